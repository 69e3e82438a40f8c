#include "dose/ProjectVolumes.h"

#include "dose/FileProgress.h"
#include "model/ClaimedResults.h"
#include "model/Format.h"
#include "model/ProcessEngine.h"
#include "model/UiServices.h"

#include <algorithm>

namespace voren {

namespace {

// One volume through the file progress sink (the dose loading progress
// window); true when it loaded.
bool LoadThroughWindow(TDosVolume& vol, std::string_view title) {
    TDoseLoadEngine engine(title, vol);
    const ProcessResult r = engine.InitProcess(0, CurrentUi().FileProgress());
    if (r == ProcessResult::Aborted) throw MacroAborted();
    return r == ProcessResult::Completed && vol.Error == 0;
}


} // namespace

TDosVolume::UncertaintyCut ProjectDoseCut(const TCTVolume* CT, double StdErrLimit, double NewDose) {
    return {CT, 50000, StdErrLimit <= 0 ? 300 : StdErrLimit, NewDose};
}

namespace {

bool LoadDoseCut(const TCTVolume* CT, std::unique_ptr<TDosVolume>& Dose, std::unique_ptr<TDosVolume>& Unc,
                 bool& LoadDose, bool& LoadUnc, double StdErrLimit, double NewDose, bool keepUnc) {
    if (!Dose) {
        LoadDose = false;
        LoadUnc = false;
        return false;
    }
    if (LoadUnc && !Unc) LoadUnc = false;
    // Every dose loader that succeeds ends with the volume's extremes found
    // (SetMaxMin): they stand until a voxel changes, so they are not looked
    // for again here before the uncertainty cut changes voxels.
    bool cutInLoad = false;
    if (!MacroMode()) {
        if (!LoadThroughWindow(*Dose, "Loading the 3D dose distribution")) {
            Dose->ShowError();
            Dose.reset();
            LoadDose = false;
            LoadUnc = false;
            return false;
        }
        if (LoadUnc) {
            if (!LoadThroughWindow(*Unc, "Loading the 3D dose uncertainties")) {
                Unc->ShowError();
                Unc.reset();
                LoadUnc = false;
                return false;
            }
        }
    } else {
        // An uncertainty that is not kept is read only for the cut, when the file allows.
        const TDosVolume::UncertaintyCut cut = ProjectDoseCut(CT, StdErrLimit, NewDose);
        cutInLoad = TDosVolume::LoadDoseAndUncertainty(*Dose, LoadUnc ? Unc.get() : nullptr,
                                                       LoadUnc && !keepUnc ? &cut : nullptr);
        if (Dose->Error != 0) {
            LoadDose = false;
            LoadUnc = false;
            return false;
        }
        if (LoadUnc && Unc->Error != 0) {
            LoadUnc = false;
            return false;
        }
    }
    if (StdErrLimit <= 0) StdErrLimit = 300;
    if (LoadUnc) {
        // The cut and the new extremes in one pass over the voxels (made
        // already when the uncertainty was read for the cut alone).
        if (!cutInLoad) Dose->NullHighSTUsAndSetMaxMin(CT, *Unc, 50000, StdErrLimit, NewDose);
        if (Dose->fMax == Dose->fMin) Dose->fMax = Dose->fMin + 1;
        if (!keepUnc) {
            Unc.reset();
            LoadUnc = false;
        }
    }
    return true;
}

} // namespace

bool LoadDoseWithProgress(const TCTVolume* CT, std::unique_ptr<TDosVolume>& Dose,
                          std::unique_ptr<TDosVolume>& Unc, bool& LoadDose, bool& LoadUnc, double StdErrLimit,
                          double NewDose) {
    return LoadDoseCut(CT, Dose, Unc, LoadDose, LoadUnc, StdErrLimit, NewDose, true);
}

namespace {

bool LoadVolumes(const ProjectVolumeInfo& project, std::unique_ptr<TCTVolume>& CT,
                 std::unique_ptr<TDosVolume>& Dose, std::unique_ptr<TDosVolume>& Unc, bool& LoadCT,
                 bool& LoadDose, bool& LoadUnc, double StdErrLimit, double NewDose, bool keepUnc) {
    CT.reset();
    if (LoadCT) {
        if (project.Model == 0) {
            CT = std::make_unique<TCTVolume>(project.Path, project.Id, project.Grid, project.Nx, project.Ny,
                                             project.Nz, lbCT, 1000, TCTVolume::Margin::None);
            if (CT->Error > 0) {
                CT->ShowError();
                CT.reset();
                LoadCT = false;
                return false;
            }
        } else if (project.Model == 1) {
            CT = std::make_unique<TCTVolume>(project.Path, project.Id, project.Grid, project.Nx, project.Ny,
                                             project.Nz, lbCT);
            if (CT->Error == 0) CT->LoadFromFile();
            if (CT->Error > 0) {
                CT->ShowError();
                CT.reset();
                LoadCT = false;
                return false;
            }
            CT->SetMaxMin();
        } else {
            ReportToUser(koError, "Error: Unknown patient model");
            LoadCT = false;
            return false;
        }
    }
    if (!LoadDose) return true;
    if (!project.DoseRefusal.empty()) {
        Dose.reset();
        if (LoadUnc) Unc.reset();
        ReportToUser(koError, project.DoseRefusal);
        LoadDose = false;
        LoadUnc = false;
        return false;
    }
    Dose = std::make_unique<TDosVolume>(project.Path, project.Id, project.Grid, project.Nx, project.Ny,
                                        project.Nz, kodRaw);
    if (Dose->Error >= 1) {
        Dose->ShowError();
        Dose.reset();
        LoadDose = false;
        LoadUnc = false;
        return false;
    }
    Dose->LoadInfo = DoseLoadInfo{project.Model, project.FieldWeights};
    if (LoadUnc) {
        Unc = std::make_unique<TDosVolume>(project.Path, project.Id, project.Grid, project.Nx, project.Ny,
                                           project.Nz, kodSTU);
        if (Unc->Error > 0) {
            Unc->ShowError();
            Unc.reset();
            // No unloaded dose is left behind as if it were one.
            Dose.reset();
            LoadUnc = false;
            LoadDose = false;
            return false;
        }
        Unc->LoadInfo = Dose->LoadInfo;
    }
    return LoadDoseCut(CT.get(), Dose, Unc, LoadDose, LoadUnc, StdErrLimit, NewDose, keepUnc);
}

} // namespace

bool LoadProjectVolumes(const ProjectVolumeInfo& project, std::unique_ptr<TCTVolume>& CT,
                        std::unique_ptr<TDosVolume>& Dose, std::unique_ptr<TDosVolume>& Unc, bool& LoadCT,
                        bool& LoadDose, bool& LoadUnc, double StdErrLimit, double NewDose) {
    return LoadVolumes(project, CT, Dose, Unc, LoadCT, LoadDose, LoadUnc, StdErrLimit, NewDose, true);
}

bool LoadProjectDoseCut(const ProjectVolumeInfo& project, std::unique_ptr<TDosVolume>& Dose, bool& LoadDose,
                        bool& CutByUnc, double StdErrLimit, double NewDose) {
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> unc;
    bool noCT = false;
    return LoadVolumes(project, ct, Dose, unc, noCT, LoadDose, CutByUnc, StdErrLimit, NewDose, false);
}

bool LoadStructureVolume(const ProjectVolumeInfo& project, std::unique_ptr<TStrucVolume>& StrVol,
                         const TCTVolume* CTVol, std::string* refusal) {
    if (refusal) refusal->clear();
    if (!CTVol) return false;
    StrVol = std::make_unique<TStrucVolume>(*CTVol, project.Path, project.Id);
    if (StrVol->Error == 0) StrVol->LoadFromFile();
    if (StrVol->Error > 0) {
        // No structure file is no structure; files that are there but refused are said.
        const bool none = StrVol->Error == 104 && StrVol->ErrorMessage() == VolumeErrorText(104);
        if (!none) {
            StrVol->ShowError();
            if (refusal) *refusal = StrVol->ErrorMessage();
        }
        StrVol.reset();
        return false;
    }
    for (StructureItem& it : StrVol->StrList) it.IsActive = true;
    StrVol->UpdateStrVolume();
    return true;
}

bool WriteWaterGeometry(const ProjectVolumeInfo& project, const TVolume& Vol) {
    IGeometryServices* services = GeometryServices();
    return services != nullptr &&
           services->WriteWaterGeometry(ProjectFiles{project.Path, project.Id, project.LinacMaterials}, Vol);
}

bool CreateWaterPhantomVolume(ProjectVolumeInfo& project, std::unique_ptr<TCTVolume>& Vol,
                              const std::filesystem::path& into) {
    Vol.reset();
    if (project.Model != 0) return false;
    ProjectVolumeInfo where = project;
    if (!into.empty()) where.Path = into.string();
    auto vol = std::make_unique<TStagedCTVolume>(where.Path, project.Id, project.Grid, project.Nx, project.Ny,
                                                  project.Nz, lbCT, 1000, TCTVolume::Margin::None);
    vol->StoredPath = project.Path;
    Vol = std::move(vol);
    if (Vol->Error > 0) {
        Vol->ShowError();
        return false;
    }
    Vol->SaveToFile();
    if (Vol->Error != 0) return false;
    if (!WriteWaterGeometry(where, *Vol)) return false;
    project.CommonIso = T3DFPoint{-Vol->xMin, -Vol->yMin, -Vol->zMin};
    project.Model = 1;
    project.ForcedToSave = true;
    return true;
}

ProjectVolumeInfo VolumeInfoOf(const TProject& project) {
    ProjectVolumeInfo info;
    info.Path = project.Path;
    info.Id = project.Id;
    info.Model = project.Patient.Model;
    const TPhantom& ph = project.Patient.Phantom;
    info.Grid = {ph.Xmin, ph.Xmax, ph.Ymin, ph.Ymax, ph.Zmin, ph.Zmax};
    info.Nx = ph.Nx;
    info.Ny = ph.Ny;
    info.Nz = ph.Nz;
    const TMachine& linac = project.Linac();
    for (int32_t i = 0; i < linac.nFields(); ++i) info.FieldWeights.push_back(linac.Field(i).weight);
    info.CommonIso = linac.CommonIso;
    info.LinacMaterials = project.MatSimTable.nMat;
    info.ForcedToSave = project.ForcedToSave;
    info.DoseRefusal = ProjectDoseOf(project).Refusal;
    info.DoseOutdated = project.DoseIsOutdated();
    return info;
}

DoseTextInfo DoseTextInfoOf(const TProject& project) {
    const TMachine& linac = project.Linac();
    DoseTextInfo info{project.Id, project.Name, linac.Name, linac.OpMode, 0};
    if (const TEnergyItem* e = linac.EnergyList.Selected()) info.NominalEnergy = e->Value;
    return info;
}

bool LoadProjectVolumes(const TProject& project, std::unique_ptr<TCTVolume>& CT,
                        std::unique_ptr<TDosVolume>& Dose, std::unique_ptr<TDosVolume>& Unc, bool& LoadCT,
                        bool& LoadDose, bool& LoadUnc, double StdErrLimit, double NewDose) {
    return LoadProjectVolumes(VolumeInfoOf(project), CT, Dose, Unc, LoadCT, LoadDose, LoadUnc, StdErrLimit,
                              NewDose);
}

bool LoadProjectDoseCut(const TProject& project, std::unique_ptr<TDosVolume>& Dose, bool& LoadDose,
                        bool& CutByUnc, double StdErrLimit, double NewDose) {
    return LoadProjectDoseCut(VolumeInfoOf(project), Dose, LoadDose, CutByUnc, StdErrLimit, NewDose);
}

bool LoadStructureVolume(const TProject& project, std::unique_ptr<TStrucVolume>& StrVol,
                         const TCTVolume* CTVol, std::string* refusal) {
    return LoadStructureVolume(VolumeInfoOf(project), StrVol, CTVol, refusal);
}

bool CreateWaterPhantomVolume(TProject& project, std::unique_ptr<TCTVolume>& Vol,
                              const std::filesystem::path& into) {
    ProjectVolumeInfo info = VolumeInfoOf(project);
    if (!CreateWaterPhantomVolume(info, Vol, into)) return false;
    project.Patient.Model = pmCT;
    project.Linac().CommonIso = info.CommonIso;
    project.ForcedToSave = true;
    return true;
}

} // namespace voren
