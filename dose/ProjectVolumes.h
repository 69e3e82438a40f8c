#pragma once
// Loading a project's volumes: the CT (or, for a water phantom, a CT volume
// of water on the phantom grid), the dose, its uncertainty and the
// structures; turning a water phantom into a CT model with its geometry files.
//
// The project is passed explicitly (never a process-wide current project);
// the caller fills ProjectVolumeInfo from its project and copies back what
// CreateWaterPhantomVolume changes.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/GeometryServices.h"
#include "dose/StrucVolume.h"
#include "model/Project.h"
#include "model/Records.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace voren {

struct ProjectVolumeInfo {
    std::string Path;  // project folder
    std::string Id;    // base name of its files
    int32_t Model = 0; // patient model: 0 water phantom, 1 CT
    // The phantom grid: bounds (cm) and counts.
    TVolume::Bounds Grid;
    int32_t Nx = 0, Ny = 0, Nz = 0;
    // Weights of the linac's fields, in order (per-field dose reports).
    std::vector<double> FieldWeights;
    // Material rows of the linac's geometry (the voxel materials follow them).
    int32_t LinacMaterials = 0;
    // Set by CreateWaterPhantomVolume when the conversion succeeded.
    T3DFPoint CommonIso;
    bool ForcedToSave = false;
    // Why the project's dose may not be read as its own (ProjectDoseOf: its
    // project file does not claim one, or the file is a link or another
    // user's), the error line the loads below give instead of reading it;
    // empty when it may be (VolumeInfoOf fills it from the project).
    std::string DoseRefusal;
    // The dose is outdated (TProject::DoseIsOutdated): a reader of it says so.
    bool DoseOutdated = false;
};

// Recreates the CT (always freed first; loaded when LoadCT), then, when
// LoadDose, the dose and (LoadUnc) uncertainty on the phantom grid and loads
// them with LoadDoseWithProgress. A flag is cleared when its volume could not
// be had; errors are shown with the volume's message. A dose the project may
// not read (DoseRefusal) is not read: its refusal is shown. True when
// everything asked for was loaded.
bool LoadProjectVolumes(const ProjectVolumeInfo& project, std::unique_ptr<TCTVolume>& CT,
                        std::unique_ptr<TDosVolume>& Dose, std::unique_ptr<TDosVolume>& Unc, bool& LoadCT,
                        bool& LoadDose, bool& LoadUnc, double StdErrLimit, double NewDose);

// The cut of a project dose by its uncertainty as the loads below make it:
// up to CT number 50000, the limit StdErrLimit (300 when 0 or less), NewDose
// for the voxels cut.
TDosVolume::UncertaintyCut ProjectDoseCut(const TCTVolume* CT, double StdErrLimit, double NewDose);

// LoadProjectVolumes of the dose alone (no CT), cut by its uncertainty
// (when CutByUnc) as LoadProjectVolumes cuts it, the uncertainty not kept: in
// macro mode, from a binary dose file, it is read for the cut and never held
// whole; otherwise it is loaded, used and freed. Dose is the same as
// LoadProjectVolumes leaves it. CutByUnc is cleared when the uncertainty
// could not be had (as LoadUnc is).
bool LoadProjectDoseCut(const ProjectVolumeInfo& project, std::unique_ptr<TDosVolume>& Dose, bool& LoadDose,
                        bool& CutByUnc, double StdErrLimit, double NewDose);

// Loads the created Dose and (LoadUnc) Unc from the project's result files:
// outside macro mode through the user interface's progress sink (titles
// "Loading the 3D dose distribution" and "Loading the 3D dose
// uncertainties"), in macro mode directly. A failed volume is shown and freed
// (outside macro mode) or left with its Error (macro mode). Then voxels with
// an unusable uncertainty are replaced (StdErrLimit <= 0 means 300) and a
// flat dose gets fMax = fMin + 1. A macro abort propagates as MacroAborted.
bool LoadDoseWithProgress(const TCTVolume* CT, std::unique_ptr<TDosVolume>& Dose,
                          std::unique_ptr<TDosVolume>& Unc, bool& LoadDose, bool& LoadUnc, double StdErrLimit,
                          double NewDose);

// A new structure volume on the grid of CTVol, loaded from the project's
// structure files; every structure active and its volume computed. False
// (StrVol null) without a CT or when the files cannot be loaded; structure
// files that are there but refused (damaged, unreadable) are reported
// (ShowError) and their refusal, naming the file, goes to `refusal`.
bool LoadStructureVolume(const ProjectVolumeInfo& project, std::unique_ptr<TStrucVolume>& StrVol,
                         const TCTVolume* CTVol, std::string* refusal = nullptr);

// For a water-phantom project: writes the project's CT volume of water on the
// phantom grid and its geometry files, into the project folder or, when
// `into` is given, into that folder (a staging folder, the volume's header
// still naming the project folder). Only when everything was written does
// the project become a CT model with CommonIso = (-xMin, -yMin, -zMin) of the
// volume and ForcedToSave set. Vol keeps the volume (null for another model).
bool CreateWaterPhantomVolume(ProjectVolumeInfo& project, std::unique_ptr<TCTVolume>& Vol,
                              const std::filesystem::path& into = {});

// The segmentation, transport table and voxel geometry files of a volume of
// water, through the installed geometry services; false without them.
bool WriteWaterGeometry(const ProjectVolumeInfo& project, const TVolume& Vol);

// ---- the same for a project object

// The project's folder, Id, patient model, phantom grid and field weights,
// and whether its dose may be read.
ProjectVolumeInfo VolumeInfoOf(const TProject& project);
// The project lines of the dose text export (energy of the selected item).
DoseTextInfo DoseTextInfoOf(const TProject& project);
bool LoadProjectVolumes(const TProject& project, std::unique_ptr<TCTVolume>& CT,
                        std::unique_ptr<TDosVolume>& Dose, std::unique_ptr<TDosVolume>& Unc, bool& LoadCT,
                        bool& LoadDose, bool& LoadUnc, double StdErrLimit, double NewDose);
bool LoadProjectDoseCut(const TProject& project, std::unique_ptr<TDosVolume>& Dose, bool& LoadDose,
                        bool& CutByUnc, double StdErrLimit, double NewDose);
bool LoadStructureVolume(const TProject& project, std::unique_ptr<TStrucVolume>& StrVol,
                         const TCTVolume* CTVol, std::string* refusal = nullptr);
// On success the project becomes a CT model with the common isocentre of the
// volume and ForcedToSave set; on failure it is left as it was.
bool CreateWaterPhantomVolume(TProject& project, std::unique_ptr<TCTVolume>& Vol,
                              const std::filesystem::path& into = {});

} // namespace voren
