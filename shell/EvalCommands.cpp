#include "shell/EvalCommands.h"

#include "dose/Iron.h"
#include "dose/ProjectVolumes.h"
#include "dose/Slice.h"
#include "evaluation/BSFEstimate.h"
#include "evaluation/DoseExports.h"
#include "evaluation/ScriptGamma.h"
#include "model/DoseCalib.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "shell/DataEx.h"
#include "shell/MacroCommandFrame.h"
#include "shell/MacroState.h"

#include <cmath>
#include <filesystem>
#include <memory>

namespace voren {

namespace fs = std::filesystem;
using namespace macroframe;

namespace {

void Line(const std::string& text, KindOfOutput kind = koText) {
    MacroOutput(text, false, kind);
}

// The four lines that report an estimated back-scatter factor.
void ReportEstimate(const TBSFEstimate& e) {
    Line("The backscatter factor (" + Format(" %3.4f ", {e.BSF}) + ") was estimated for: ");
    Line("   a " + e.LinacName + " machine");
    Line("   a nominal energy of" + Format(" %f ", {e.Energy}) + "MeV");
    Line("   a field size of" + Format(" %fx%f cm² ", {e.X, e.Y}));
}

struct PlaneAxis {
    Axes axis;
    const char* name;
};

// Direction 0 axial (across y), 1 sagittal (across x), 2 coronal (across z).
bool AxisOfDirection(int32_t dir, PlaneAxis& out) {
    static constexpr PlaneAxis kAxes[] = {{AxisY, "axial"}, {AxisX, "sagittal"}, {AxisZ, "coronal"}};
    if (dir < 0 || dir > 2) return false;
    out = kAxes[dir];
    return true;
}

double LowerBound(const TVolume& v, Axes a) {
    return a == AxisX ? v.xMin : a == AxisY ? v.yMin : v.zMin;
}
double VoxelSize(const TVolume& v, Axes a) {
    return a == AxisX ? v.resX : a == AxisY ? v.resY : v.resZ;
}
int32_t PlaneCount(const TVolume& v, Axes a) {
    return a == AxisX ? v.SizeX : a == AxisY ? v.SizeY : v.SizeZ;
}

// "\Gy": the dose converted with the project's calibration and plan; its unit
// ("Gy", or "Gy (not calibrated)" without a calibration file). Empty, after
// the error line, when the calibration file is refused or the plan and the
// calibration give no usable factor: the step fails and writes nothing.
std::string ConvertToGy(const TProject& project, TDosVolume& dose) {
    Line("Converting the project dose to Gy:", koUnderLined);
    TDoseCalib cal;
    std::string why;
    const bool calibrated = LoadDoseCalibration(project, cal, &why);
    if (!why.empty()) {
        Line(why, koError);
        return {};
    }
    const TMachine& linac = project.Linac();
    const double mus = TotalMUs(linac);
    const int32_t fractions = linac.PlanFractions;
    Line(Format("  MUs: %4.0f", {mus}));
    Line(Format("  Fractions: %d", {fractions}));
    const TGyFactor gy = GyFactorOf(cal, fractions, mus);
    if (!gy.Usable()) {
        Line(gy.Error(), koError);
        return {};
    }
    Line(Format("  Calibration factor: %4.0f", {gy.Factor}));
    if (!calibrated) Line(kNoDoseCalibration, koWarning);
    dose.ConvertUnits(gy.Factor);
    return calibrated ? "Gy" : kGyNotCalibrated;
}

// One "VEX_DOSE_WARNING" table of DEX.xml: the file the warning is of as
// region, its kind as region type and its line as dose mode.
void AddDoseWarningTable(const std::string& file, const std::string& kind, const std::string& text) {
    TDataEx* dex = CurrentDataEx();
    if (!dex) return;
    TXMLData t;
    t.res_type = "VEX_DOSE_WARNING";
    t.region_id = file;
    t.region_type = kind;
    t.dose_mode = text;
    dex->AddDataTable(t);
}

} // namespace

void CalibrateCommand(TProject& project) {
    TSCRIPTparams& prm = Params();
    Title("Dose calibration");
    TDoseCalib cal;
    LoadDoseCalibration(project, cal);
    cal.D_ref_meas = prm.SP_floats[0];
    cal.MU_ref = prm.SP_floats[1];
    cal.D_ref_cal = prm.SP_floats[2];
    cal.BSF = prm.SP_floats[3];
    if (!(cal.MU_ref > 0 && cal.D_ref_cal > 0 && cal.D_ref_meas > 0)) {
        Fail(evaltext::WrongParameters);
        return;
    }
    if (!(cal.BSF > 0)) {
        // Only some machines have tables; a factor of 0 or less is never stored.
        const TBSFEstimate e = EstimateBSF(project.Linac(), cal.BSF);
        if (!e.Estimated) {
            Fail(evaltext::WrongParameters);
            return;
        }
        cal.BSF = e.BSF;
        ReportEstimate(e);
    }
    // Values too small to compute with, or whose factor under- or overflows
    // the doses in Gy, calibrate nothing: the line says which.
    if (const std::string fault = CalibrationValuesFault(cal); !fault.empty()) {
        Line("Error: " + fault, koError);
        Fail(evaltext::WrongParameters);
        return;
    }
    const double factor = CalibrationFactor(cal);
    Line(Format("New dose calibration factor: %3.4f [Gy/MU g/eV]", {factor}));
    std::string why;
    if (!SaveDoseCalibration(project, cal, &why)) {
        Fail(std::string(evaltext::CalibrationNotSaved) + (why.empty() ? std::string() : ": " + why));
        return;
    }
    Line("The dose calibration table was saved!");
    Line("Dose calibration...OK!");
    Succeed();
}

void SaveDosePlaneCommand(TProject& project) {
    TSCRIPTparams& prm = Params();
    Title("Save dose plane");
    const int32_t dir = prm.SP_Integers[0];
    const std::string format = prm.SP_Strings.empty() ? std::string() : prm.SP_Strings.front();
    const double position = prm.SP_floats[0];
    const bool smooth = prm.SP_bools[0];
    const bool gy = prm.SP_bools[1];
    PlaneAxis pa{};
    if (!AxisOfDirection(dir, pa)) {
        Fail(evaltext::BadDirection);
        return;
    }

    Line("Loading the project dose distribution...");
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = true, loadDose = true, loadUnc = smooth;
    if (!LoadProjectVolumes(project, ct, dose, unc, loadCT, loadDose, loadUnc, 1.0, 0.0) || !dose) {
        // In macro mode the loader leaves a failed volume's error to its caller.
        if (dose && dose->Error != 0) dose->ShowError();
        else if (unc && unc->Error != 0) unc->ShowError();
        prm.SetError();
        return;
    }
    ct.reset();
    // An outdated dose is exported all the same (the user may look at it),
    // and said to be outdated.
    if (project.DoseIsOutdated()) {
        const std::string w = OutdatedDoseWarning();
        Line(w, koWarning);
        AddDoseWarningTable(project.Filename, "OUTDATED", w);
    }
    if (smooth && unc) {
        Line("Smoothing the project dose distribution...");
        IRONDenoise(*dose, unc.get());
        if (dose->Error != 0) Line("Error: Found while smoothing the project dose distribution");
    }
    unc.reset();

    std::string units = "eV/g";
    if (gy) units = ConvertToGy(project, *dose);
    if (units.empty()) {
        prm.SetError();
        return;
    }

    const int32_t count = PlaneCount(*dose, pa.axis);
    const double res = VoxelSize(*dose, pa.axis);
    const double index = res > 0 ? (position - LowerBound(*dose, pa.axis)) / res : -1.0;
    if (!(index >= 0) || !(index < count)) {
        Fail(evaltext::PlaneOutside);
        return;
    }
    evaluation::DosePlaneCut cut = evaluation::CutDosePlane(*dose, static_cast<int32_t>(pa.axis), index, false);
    std::unique_ptr<TSlice>& plane = cut.Plane;
    if (!plane) {
        Fail(evaltext::PlaneNotSaved);
        return;
    }
    if (format == "opg" && !gy) {
        plane->Normalize(plane->sMax / 100);
        units = "1/10%";
    }

    std::string file =
        (std::filesystem::path(project.Path) / Format("%s-dose-plane-(%d)", {pa.name, Trunc(position * 100)}))
            .string();
    if (format == "opg") {
        file += ".opg";
        plane->SaveAsMTXX(file, position, units, "Monte Carlo");
    } else {
        plane->SaveAsText(file, index, position, nullptr, units, false, evaluation::PlaneExportInfoOf(project));
    }
    if (plane->Error != 0) {
        Fail(evaltext::PlaneNotSaved);
        return;
    }
    Line("The dose plane was saved in the file: " + file);
    Line("");
    Succeed();
}

namespace {

evaluation::DoseReportWriter& ReportWriter() {
    static evaluation::DoseReportWriter writer;
    return writer;
}

// "\voren": the external project is the first "*.vpj" of the import folder
// (the project folder when none is set) in name order, the project's own
// file left out. False (and the error line) when there is none.
bool FindExternalProject(const TProject& project, std::string& file) {
    std::string folder = ProjectImportPath();
    if (folder.empty()) folder = project.Path;
    Line("Searching the external project file in: " + folder);
    std::vector<std::string> listed, found;
    ListFolderFiles(folder, "*.vpj", listed);
    std::error_code ec;
    for (const std::string& f : listed) {
        if (!project.Filename.empty() && fs::equivalent(f, project.Filename, ec)) continue;
        found.push_back(f);
    }
    if (found.empty()) {
        Fail(evaltext::NoExternalProject);
        return false;
    }
    Line("Project files found: ");
    for (const std::string& f : found) Line("    " + fs::path(f).filename().string());
    Line(Format("%d files found", {static_cast<int64_t>(found.size())}));
    if (found.size() > 1) Line(Format("The file: %s will be imported", {fs::path(found.front()).filename().string()}));
    file = found.front();
    return true;
}

// The pass rate in percent; none (dex::NoValue) when no point was analysed.
double PassRate(int32_t passed, int32_t analysed) {
    return analysed > 0 ? passed * 100.0 / analysed : dex::NoValue;
}

std::string RateText(double rate) {
    return dex::HasValue(rate) ? Format("%2.2f", {rate}) : std::string(evaluation::NoPassRateText);
}

// "PA[%]  GPR[%]  Structure" row: the two figures padded to a column.
std::string AgreementRow(double agreement, double rate, const std::string& name) {
    const std::string a = Format("%2.2f", {agreement}), g = Format("%2.2f", {rate});
    std::string s = a + "  " + g;
    const size_t width = a.size() <= 5 && g.size() <= 5 ? 21 : 20;
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s + name;
}

} // namespace

void SetGammaReportWriter(evaluation::DoseReportWriter writer) { ReportWriter() = std::move(writer); }

void GammaCommand(TProject& project) {
    TSCRIPTparams& prm = Params();
    Title("Gamma analysis");
    const bool voren = prm.SP_bools[0], extRef = prm.SP_bools[1], report = prm.SP_bools[2],
               extended = prm.SP_bools[3], local = prm.SP_bools[4];
    evaluation::ScriptGammaArgs args;
    args.FromProject = voren;
    if (voren && !FindExternalProject(project, args.ExternalFile)) return;

    TXMLData table;
    table.res_type = "VEX_GAMMA";
    for (size_t i = 0; i < 5; ++i) table.setting[i] = prm.SP_floats[i];

    args.DicomFolder = DicomImportPath();
    args.DoseCrit = prm.SP_floats[0];
    args.DTA = prm.SP_floats[1];
    args.RefThr = prm.SP_floats[2] / 100;
    args.EvalThr = prm.SP_floats[4] / 100;
    args.UncLimit = prm.SP_floats[3] / 100;
    args.Region = prm.SP_Strings.empty() ? std::string() : prm.SP_Strings.front();
    args.ExternalIsReference = extRef;
    args.Smoothing = prm.SP_iCount > 0 ? prm.SP_Integers[0] : 0;
    args.Extended = extended;
    args.Report = report;
    args.Local = local;
    TGammaResults res;
    evaluation::ScriptGammaOutcome outcome;
    if (!evaluation::ScriptGammaAnalysis(project, args, res, outcome, ReportWriter())) {
        prm.SetError();
        return;
    }

    MacroOutput(Format("%-60s", {"Gamma analysis results:"}), false, koUnderLined);
    res.gaLocal = local;
    Line("For region: " + args.Region);
    Line(Format("Points analized: %d", {res.ganalyzed}));
    Line(Format("Points passing the criteria: %d", {res.gpass}));
    TDataEx* dex = CurrentDataEx();
    // Beside the figures of the three first results: the pass rate of the
    // external dose where its file puts it and the length of the alignment's
    // shift in mm (0 when nothing moved it). A gamma that analysed no point
    // has no pass rate: its table says so with empty rates.
    const TGammaResults& asInFile = outcome.AsInFile;
    const double shiftMm = std::hypot(outcome.ShiftMm[0], outcome.ShiftMm[1], outcome.ShiftMm[2]);
    const double rate = PassRate(res.gpass, res.ganalyzed);
    const double fileRate = outcome.Moved() ? PassRate(asInFile.gpass, asInFile.ganalyzed) : rate;
    Line("Gamma pass rate [%]: " + RateText(rate));
    if (outcome.Moved())
        Line("Gamma pass rate of the dose where its file puts it [%]: " + RateText(fileRate) +
             " (the alignment moved it by " + outcome.ShiftText + ")");
    else if (outcome.Aligned)
        Line("Gamma pass rate of the dose where its file puts it [%]: " + RateText(fileRate) +
             " (the same: no alignment shift)");
    table.region_id = args.Region;
    table.dose_mode = res.gaLocal ? "DM_LOCAL" : "DM_GLOBAL";
    table.results[0] = res.ganalyzed;
    table.results[1] = res.gpass;
    table.results[2] = rate;
    table.results[3] = fileRate;
    table.results[4] = outcome.Moved() ? shiftMm : 0.0;
    if (dex) {
        dex->dexeProjName = args.ExternalFile;
        dex->ModifyPrefix();
        dex->AddDataTable(table);
    }

    if (extended && res.gTotal > 0) {
        TXMLData pa;
        pa.res_type = "VEX_PA";
        MacroOutput(Format("%-50s", {"Extended analysis:"}), false, koUnderLined);
        MacroOutput(Format("%-50s", {"PA[%]  GPR[%]  Structure"}), false, koUnderLined);
        for (size_t i = 0; i < res.analyzed.size(); ++i) {
            if (res.analyzed[i] <= 0) continue;
            const double rate = PassRate(res.passed[i], res.analyzed[i]);
            Line(AgreementRow(outcome.Agreement[i], rate, res.sNames[i]));
            TXMLData s = table;
            s.region_id = res.sNames[i];
            s.region_type = res.sTypes[i];
            s.results[0] = res.analyzed[i];
            s.results[1] = res.passed[i];
            s.results[2] = rate;
            s.results[3] = outcome.Moved() ? PassRate(asInFile.passed[i], asInFile.analyzed[i]) : rate;
            if (dex) dex->AddDataTable(s);
        }
        for (size_t i = 0; i < res.analyzed.size(); ++i) {
            if (res.analyzed[i] <= 0) continue;
            TXMLData s = pa;
            s.region_id = res.sNames[i];
            s.region_type = res.sTypes[i];
            s.dose_mode = "DM_GLOBAL";
            s.results[0] = outcome.Agreement[i];
            if (dex) dex->AddDataTable(s);
        }
    }
    // A DICOM dose the alignment moved: the shift as the console names it,
    // in the patient's terms (dose mode), and along DICOM's patient axes in
    // mm (results 0 to 2: towards the left, posterior, the head; result 3
    // its length, as result 4 of the gamma table).
    if (dex && outcome.Moved()) {
        TXMLData t;
        t.res_type = "VEX_ALIGNMENT";
        t.region_id = args.ExternalFile;
        t.region_type = "PATIENT_LPS";
        t.dose_mode = outcome.ShiftText;
        for (size_t a = 0; a < 3; ++a) t.results[a] = outcome.ShiftPatientMm[a];
        t.results[3] = shiftMm;
        dex->AddDataTable(t);
    }
    // What the doses compared are, one table a warning: an outdated dose
    // (its project file as region), what the import warned of the DICOM dose
    // (the dose file as region); the kind as region type, the line as dose mode.
    for (const evaluation::ScriptGammaOutcome::Warning& w : outcome.DoseWarnings)
        AddDoseWarningTable(w.File.empty() ? args.ExternalFile : w.File, w.Kind, w.Text);
    Line("");
    // A pass rate relied on must not stand for no analysis at all (a stopped
    // run ends as stopped).
    if (res.ganalyzed <= 0 && !IsMacroAborted()) {
        Fail(evaltext::NoPointAnalyzedError);
        return;
    }
    Succeed();
}

namespace {

void Gamma() { GammaCommand(CurrentProject()); }
void Calibrate() { CalibrateCommand(CurrentProject()); }
void SaveDosePlane() { SaveDosePlaneCommand(CurrentProject()); }

constexpr MacroHandlerEntry kEvalCommands[] = {
    {mc::Gamma, Gamma},
    {mc::Calibrate, Calibrate},
    {mc::SaveDosePlane, SaveDosePlane},
};

} // namespace

void RegisterEvalCommands(TMacroRunner& runner) { RegisterTable(runner, kEvalCommands); }

} // namespace voren
