/*
 * Imports one RT Plan in two layers: ImportPlanCommand owns the model and the CT and turns a false
 * result into the macro's error state, while ImportPlan runs the steps. The file search comes
 * first, then the CT load, the decoding and matching, the limit checks and last DoImport, so a
 * failed check returns before the import has run. The model sends its messages to the macro output
 * through the callback given to its constructor.
 */
#include "shell/MacroImportPlan.h"

#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/ProjectVolumes.h"
#include "geometry/DicomHelpers.h"
#include "model/Format.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "setup/PlanImportModel.h"
#include "setup/SRSConeModel.h"
#include "shell/DataEx.h"
#include "shell/MacroCommandFrame.h"
#include "shell/MacroState.h"

#include <memory>

namespace voren {

namespace {

using namespace macroframe;

void Text(const std::string& s) { MacroOutput(s, false, koText); }

constexpr MacroHandlerEntry kPlanImportCommands[] = {
    {mc::ImportPlan, ImportPlanCommand},
};

// The search, the CT and the import; false after an error line.
bool ImportPlan(PlanImportModel& m, std::unique_ptr<TCTVolume>& ct) {
    TSCRIPTparams& prm = Params();
    TProject& project = CurrentProject();
    m.SRSfound = false;
    m.AutoCode = prm.SP_Integers[0];
    m.cpf = prm.SP_Integers[1];
    m.SRSCone0 = PlanCone{prm.SP_floats[0], prm.SP_floats[1], prm.SP_floats[2]};
    // The folder set for DICOM import wins; the project's own folder is used when none is set.
    const std::string folder = DicomImportPath().empty() ? project.Path : DicomImportPath();
    Text("Searching the DICOM-RTPLAN file in " + folder);
    std::vector<std::string> files;
    dicom::DicomFolderSurvey survey;
    dicom::FindDICOMFiles(folder, files, "RTPLAN", {}, &survey);
    if (files.empty()) {
        // What the folder holds goes on the error line, so that the data-exchange file carries it.
        MacroOutput(dicom::FilesNotFoundText("RTPLAN", survey), false, koError);
        return false;
    }
    Text("DICOM-RTPLAN files found: ");
    for (const std::string& f : files) Text("    " + std::filesystem::path(f).filename().string());
    Text(Format("%d files found", {int64_t(files.size())}));
    if (files.size() > 1)
        Text(Format("The file: %s will be imported", {std::filesystem::path(files[0]).filename().string()}));
    m.PlanFileName = files[0];
    std::unique_ptr<TDosVolume> dose, unc;
    // The CT alone is requested, so dose and unc are there to satisfy the call. A load that
    // reports success but leaves ct null is refused as well.
    bool loadCT = true, loadDose = false, loadUnc = false;
    if (!LoadProjectVolumes(project, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0) || !ct) {
        MacroOutput("Error: Cannot load the CT volume!", false, koError);
        return false;
    }
    // The model gets a plain pointer while the caller's ct keeps ownership, so ct must stay filled
    // until DoImport has returned.
    m.CTVol = ct.get();
    // The macro's factor is carried across ResetPlanDialog, so that the checks below see it
    // whatever the reset leaves in cpf.
    const int32_t factor = m.cpf;
    m.ResetPlanDialog();
    m.cpf = factor;
    if (!m.Decode()) return false;
    if (!m.MatchMLCModel() || !m.CheckPlan()) return false;
    // The cone limits matter for an SRS plan alone: when DetectSRS returns false, cone values out
    // of range are ignored.
    if (m.DetectSRS() && (!SRSConeModel::DistanceOk(m.SRSCone0.Top, m.SRSCone0.Len) ||
                          !SRSConeModel::ApertureOk(m.SRSCone0.NomAp))) {
        MacroOutput("Error: The cone parameters are out of range", false, koError);
        return false;
    }
    m.InvertJawSigns();
    // The factor is checked against the field limit before anything changes.
    if (!m.FactorAllowed(m.SRSfound ? m.SRScp : m.cpf)) {
        MacroOutput("Error: The number of control points exceeds the maximum allowed. The plan will be not imported",
                    false, koError);
        return false;
    }
    // The callback gives the import a place to notice a macro abort while it works.
    if (!m.DoImport(m.AutoCode, [] { CheckMacroAbort(true); })) return false;
    // What the fields do not carry goes to the data-exchange file too, one table a warning.
    if (TDataEx* dex = CurrentDataEx())
        for (const PlanBeamNote& n : m.Notes) {
            if (n.Level != koWarning) continue;
            TXMLData t;
            t.res_type = "VEX_PLAN_WARNING";
            t.region_id = n.BeamName;
            t.region_type = n.Kind;
            t.dose_mode = n.Text;
            t.setting[0] = n.Beam;
            dex->AddDataTable(t);
        }
    return true;
}

} // namespace

void ImportPlanCommand() {
    Title("DICOM-RTPLAN import");
    PlanImportModel m(CurrentProject(), [](KindOfOutput k, const std::string& t) { MacroOutput(t, false, k); });
    m.Macro = true;
    // The CT is freed on every way out, an abort included.
    std::unique_ptr<TCTVolume> ct;
    if (!ImportPlan(m, ct)) Params().SetError();
}

void RegisterPlanImportCommand(TMacroRunner& runner) { RegisterTable(runner, kPlanImportCommands); }

} // namespace voren
