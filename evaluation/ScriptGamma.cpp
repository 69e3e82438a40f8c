#include "evaluation/ScriptGamma.h"


#include "dose/CTVolume.h"
#include "dose/DoseShift.h"
#include "dose/Gamma.h"
#include "dose/Iron.h"
#include "dose/ProjectVolumes.h"
#include "dose/StrucVolume.h"
#include "evaluation/CurvReportModel.h"
#include "evaluation/DoseEvalModel.h"
#include "evaluation/GammaPageModel.h"
#include "geometry/DoseImport.h"
#include "geometry/EarlierFrame.h"
#include "model/ClaimedResults.h"
#include "model/DoseCalib.h"
#include "model/Format.h"
#include "model/MacroScript.h"
#include "model/Project.h"
#include "model/StringUtils.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <new>
#include <system_error>

namespace voren::evaluation {

namespace fs = std::filesystem;

std::string DoseReportFileName(const std::string& folder, const std::string& id) {
    return (fs::path(folder) / (id + "-dose_report.pdf")).string();
}

namespace {

void Text(const std::string& s) {
    MacroOutput(s, false, koText);
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// A dose to load, or one the project may not read (the load says why).
bool DoseFilePresent(const TProject& p) {
    const ProjectDose d = ProjectDoseOf(p);
    return d.Found() || !d.Refusal.empty();
}

} // namespace

bool LoadExternalProjectDose(const fs::path& file, const TDosVolume& refGrid,
                             std::unique_ptr<TDosVolume>& dose, std::unique_ptr<TDosVolume>& unc,
                             double uncLimit, bool keepUnc, bool* outdated) {
    if (outdated) *outdated = false;
    if (!MacroMode()) return false;
    std::string error;
    bool ok = false;
    try {
        // The other project lives in its own object; the current one is never touched.
        auto other = std::make_unique<TProject>("", "", "", 1, 2);
        std::string why;
        if (!other->LoadForReading(file, &why)) {
            // The reason (file and line) is the last error line: the exchange file keeps it.
            MacroOutput("Error: The file is not a valid VOREN project", false, koError);
            error = why;
        } else if (std::string refused = ProjectDoseOf(*other).Refusal; !refused.empty()) {
            // Only a dose its project file claims is the other project's.
            error = std::move(refused);
        } else {
            Text("Loading the external dose distribution...");
            std::unique_ptr<TCTVolume> ct;
            std::unique_ptr<TDosVolume> d, u;
            bool lct = false, ldose = DoseFilePresent(*other), lunc = ldose;
            if (ldose && keepUnc)
                LoadProjectVolumes(*other, ct, d, u, lct, ldose, lunc, uncLimit, 0);
            else if (ldose)
                LoadProjectDoseCut(*other, d, ldose, lunc, uncLimit, 0);
            if (!ldose || !d || !d->HasBuffer()) {
                error = "Error: Unable to load a dose distribution in of the external project ";
            } else if (!SameDoseGrid(*d, refGrid)) {
                error = "Error: The external dose distribution does not match the one in the current project";
            } else {
                dose.reset();
                unc.reset();
                // The loaded volumes are released right after: their
                // buffers move into the new ones instead of being copied.
                auto dc = TakeDose(*d);
                std::unique_ptr<TDosVolume> uc;
                const bool withUnc = lunc && u && u->HasBuffer();
                if (withUnc) uc = TakeDose(*u);
                if (!dc || (withUnc && !uc)) {
                    error = "Error: Not enough memory to load the external dose";
                } else {
                    dose = std::move(dc);
                    unc = std::move(uc);
                    if (outdated) *outdated = other->DoseIsOutdated();
                    ok = true;
                }
            }
        }
    } catch (const MacroAborted&) {
        throw;
    } catch (const std::bad_alloc&) {
        error = "Error: Not enough memory to load the external dose";
        ok = false;
    } catch (const std::exception& e) {
        error = std::string("Error: ") + e.what();
        ok = false;
    }
    if (!ok) {
        dose.reset();
        unc.reset();
    }
    if (!error.empty()) MacroOutput(error, false, koError);
    return ok;
}

namespace {

// The analysis' volumes (and the uncertainty test worked out ahead). When
// the analysis ends they are released on a thread of their own: nothing
// needs their memory at once, and returning it takes longer than the rest of
// the command (about 40 ms on this guest at 200 x 200 x 150).
struct Volumes {
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc, ext, extUnc;
    std::unique_ptr<TStrucVolume> str;
    std::vector<uint8_t> uncMask;

    Volumes() = default;
    Volumes(const Volumes&) = delete;
    Volumes& operator=(const Volumes&) = delete;
    ~Volumes() {
        struct Rest {
            std::unique_ptr<TCTVolume> ct;
            std::unique_ptr<TDosVolume> dose, unc, ext, extUnc;
            std::unique_ptr<TStrucVolume> str;
            std::vector<uint8_t> uncMask;
        };
        try {
            auto rest =
                std::make_shared<Rest>(Rest{std::move(ct), std::move(dose), std::move(unc), std::move(ext),
                                            std::move(extUnc), std::move(str), std::move(uncMask)});
            ReleaseInBackground([rest]() mutable { rest.reset(); });
        } catch (...) {
            // No memory to hand them over: released here, by the members.
        }
    }
};

// Aligns the DICOM dose `ext` to the project dose. A shift other than zero is
// a warning naming it in mm; the dose where its file puts it then goes to
// `asInFile` and `ext` becomes the moved copy. False when no copy could be made.
bool AlignExternal(const TDosVolume& dose, std::unique_ptr<TDosVolume>& ext, std::unique_ptr<TDosVolume>& asInFile,
                   const TCTVolume& ct, ScriptGammaOutcome& out) {
    out.Aligned = true;
    out.Shift = FindAlignment(dose, *ext);
    out.ShiftMm = AlignmentMm(out.Shift, *ext);
    out.ShiftText = AlignmentShiftText(out.ShiftMm, ct.vTransform.Orientation);
    out.ShiftPatientMm = AlignmentPatientMm(out.ShiftMm, ct.vTransform.Orientation);
    if (out.Shift.Zero()) {
        Text("  No shift: the external dose is compared where its file puts it");
        return true;
    }
    MacroOutput(AlignmentWarning(out.Shift, *ext, ct.vTransform.Orientation) +
                    "; the pass rate of the dose where its file puts it is given beside the aligned one",
                false, koWarning);
    auto moved = CopyDose(*ext);
    if (!moved) {
        MacroOutput("Error: Not enough memory for the gamma analysis", false, koError);
        return false;
    }
    ApplyAlignment(*moved, out.Shift);
    moved->SetMaxMin();
    asInFile = std::move(ext);
    ext = std::move(moved);
    return true;
}

bool Analyse(const TProject& project, ScriptGammaArgs& a, TGammaResults& results, ScriptGammaOutcome& out,
             const DoseReportWriter& writer) {
    Volumes v;
    // 1. Results cleared.
    for (size_t s = 0; s < size_t(limits::MaxStructures); ++s) {
        results.sNames[s].clear();
        results.sTypes[s].clear();
        results.analyzed[s] = 0;
        results.passed[s] = 0;
    }
    results.gTotal = 0;
    out = ScriptGammaOutcome{};
    const bool extended = a.Extended || a.Report;

    // 2. The project's volumes. A plain run on another project's dose (no
    // extended analysis, no report, no region) reads neither the structures
    // nor the CT voxels, which serve only those (the CT's files are checked
    // as its load checks them). When the project's uncertainty serves only
    // the run's uncertainty test and the dose comes from its binary file, the
    // dose is read with its cut made, the uncertainty never held: the test is
    // worked out from the file (step 4b).
    Text("Loading the project dose distribution...");
    const bool plain = a.FromProject && !extended && a.Region.empty();
    const bool projectSmoothed = a.Smoothing == 2 || (a.Smoothing == 1 && !a.ExternalIsReference);
    const bool maskFromFile = plain && !a.ExternalIsReference && !projectSmoothed &&
                              TDosVolume::LoadsFromBinaryFile(fs::path(project.Path) / project.Id);
    bool cutByUnc = false;
    {
        bool lct = !plain, ldose = DoseFilePresent(project), lunc = ldose;
        try {
            // A damaged CT is found before the dose is read; its own load says what is wrong with it.
            if (ldose && plain && project.Patient.Model == pmCT && !TVolume(project.Path, project.Id).FilesWhole()) {
                lct = true;
                bool noDose = false, noUnc = false;
                std::unique_ptr<TDosVolume> d, u;
                LoadProjectVolumes(project, v.ct, d, u, lct, noDose, noUnc, ScriptDoseLoadLimit, 0);
                return false;
            }
            if (ldose && maskFromFile) {
                // A dose that loads has been cut by its uncertainty as it was read.
                cutByUnc = LoadProjectDoseCut(project, v.dose, ldose, lunc, ScriptDoseLoadLimit, 0) && ldose;
                lunc = false;
            } else if (ldose) {
                LoadProjectVolumes(project, v.ct, v.dose, v.unc, lct, ldose, lunc, ScriptDoseLoadLimit, 0);
            }
        } catch (const MacroAborted&) {
            throw;
        } catch (const std::exception&) {
            return false;
        }
        if (!ldose || !v.dose || !v.dose->HasBuffer() || (!plain && !v.ct)) return false;
        if (!lunc) v.unc.reset();
    }
    // An outdated dose is analysed all the same (the user may look at it),
    // and every result of it says so.
    const bool outdated = project.DoseIsOutdated();
    bool extOutdated = false;
    if (outdated) {
        std::string w = OutdatedDoseWarning();
        MacroOutput(w, false, koWarning);
        out.DoseWarnings.push_back({"OUTDATED", std::move(w), project.Filename});
    }
    // 3. Mean uncertainty of the project dose.
    if (a.Report && v.unc) out.Sigma = v.unc->ComputeSigma(*v.dose);
    // 4. Smoothing of the project dose.
    if (a.Smoothing == 2 || (a.Smoothing == 1 && !a.ExternalIsReference)) {
        Text("Smoothing the project dose distribution...");
        if (IRONDenoise(*v.dose, v.unc.get()) != 0)
            Text("Error: Found while smoothing the project dose distribution");
    }
    // 4b. The test from the dose file, the uncertainty read again (nothing
    // of it held), on a thread of its own while the external dose loads (the
    // project dose does not change meanwhile); a file that no longer holds
    // the dose loaded ends the run.
    bool maskRead = false;
    std::future<std::vector<uint8_t>> fileMask;
    if (maskFromFile && cutByUnc && a.UncLimit > 0) {
        const auto work = [&v, &a, &maskRead] {
            const TDosVolume::UncertaintyCut cut = ProjectDoseCut(nullptr, ScriptDoseLoadLimit, 0);
            return Gamma3DEngine::UncertaintyMaskFromFile(*v.dose, &cut, a.RefThr, a.UncLimit, maskRead);
        };
        try {
            fileMask = std::async(std::launch::async, work);
        } catch (const std::system_error&) {
            // No thread: here.
            std::promise<std::vector<uint8_t>> here;
            here.set_value(work());
            fileMask = here.get_future();
        }
    }
    const auto takeFileMask = [&]() {
        if (!fileMask.valid()) return true;
        v.uncMask = fileMask.get();
        if (maskRead) return true;
        MacroOutput("Error: The dose file of the project changed while it was read: " +
                        fs::path(v.dose->GetFullFileName()).concat("-dose.bin").string(),
                    false, koError);
        return false;
    };
    // The project's uncertainty serves a comparison with another project's
    // dose, the project dose the reference and no report, only in the gamma
    // run's uncertainty test: the test is worked out now and the uncertainty freed.
    if (a.FromProject && !a.ExternalIsReference && !a.Report && v.unc) {
        if (a.UncLimit > 0)
            v.uncMask = Gamma3DEngine::UncertaintyMask(*v.dose, *v.dose, *v.unc, a.RefThr, a.UncLimit);
        if (a.UncLimit <= 0 || !v.uncMask.empty()) v.unc.reset();
    }
    // 5. Structures.
    std::string refusal;
    const bool hasStr =
        !plain && LoadStructureVolume(project, v.str, v.ct.get(), &refusal) && v.str && v.str->StrCount > 0;
    // Damaged structure files are not "no structures": the analysis would lose its regions.
    if (!refusal.empty()) return false;
    if (!hasStr) v.str.reset();
    // The CT serves only the structures and a DICOM import.
    if (a.FromProject) v.ct.reset();

    // 6. The external dose.
    double uncLimit = a.UncLimit;
    bool gyCalibrated = true;
    // A DICOM dose where its file puts it, kept when the alignment moved it.
    std::unique_ptr<TDosVolume> asInFile;
    if (a.FromProject) {
        // Its uncertainty, once it has cut the dose, serves only the report,
        // its smoothing and a run with the external dose as the reference.
        const bool keepExtUnc = a.Report || a.ExternalIsReference || a.Smoothing == 2;
        const bool extLoaded = LoadExternalProjectDose(a.ExternalFile, *v.dose, v.ext, v.extUnc, ScriptDoseLoadLimit,
                                                       keepExtUnc, &extOutdated);
        if (!takeFileMask() || !extLoaded) return false;
        if (extOutdated) {
            std::string w = OutdatedDoseWarning("the external project " + a.ExternalFile);
            MacroOutput(w, false, koWarning);
            out.DoseWarnings.push_back({"OUTDATED", std::move(w), a.ExternalFile});
        }
        if (a.Report && v.extUnc) out.ExtSigma = v.extUnc->ComputeSigma(*v.ext);
        if (a.Smoothing == 2 || (a.Smoothing == 1 && a.ExternalIsReference)) {
            Text("Smoothing the external project dose distribution...");
            if (IRONDenoise(*v.ext, v.extUnc.get()) != 0)
                Text("Error: Found while smoothing the external project dose distribution");
        }
    } else {
        // A CT that is the patient's mirror image takes no RT Dose, as it takes
        // no structures or plan; one of which that cannot be told takes it
        // with the warning (its series may be in the DICOM folder to tell).
        const EarlierFrameDoseCheck frame =
            EarlierFrameRTDose(*v.ct, project.Path, project.Id, a.DicomFolder);
        if (!frame.Refusal.empty()) {
            MacroOutput(frame.Refusal, false, koError);
            CurrentScriptParams().SetError();
            return false;
        }
        if (!frame.Warning.empty()) {
            MacroOutput(frame.Warning, false, koWarning);
            out.DoseWarnings.push_back({"CT_FRAME", frame.Warning, {}});
        }
        TDoseImport imp;
        imp.CTVol = v.ct.get();
        bool ok = false;
        try {
            ok = imp.Auto_Process(a.DicomFolder);
        } catch (const MacroAborted&) {
            CurrentScriptParams().SetError();
            throw;
        }
        if (!ok || !imp.exDosVol) {
            CurrentScriptParams().SetError();
            return false;
        }
        a.ExternalFile = imp.DCMFileName.string();
        out.DoseType = imp.exDoseType;
        out.DoseUnits = imp.exDoseUnits;
        out.DoseSummation = imp.exDoseSummation;
        // The import's warnings of what the dose is go to the data-exchange file too.
        if (std::string w = PlanDoseWarning(imp.exDoseUnits, imp.exDoseSummation); !w.empty())
            out.DoseWarnings.push_back({"SUMMATION_UNITS", std::move(w), {}});
        if (std::string w = CheckDoseType(imp.exDoseType).Warning; !w.empty())
            out.DoseWarnings.push_back({"DOSE_TYPE", std::move(w), {}});
        v.ext = std::move(imp.exDosVol);
        if (!SameDoseGrid(*v.ext, *v.dose)) {
            MacroOutput("Error: The external dose distribution does not match the one in the current project",
                        false, koError);
            return false;
        }
        v.ext->SetMaxMin();
        if (a.ExternalIsReference) uncLimit = 0;
        MacroOutput("Converting the project dose to Gy:", false, koUnderLined);
        TDoseCalib cal;
        std::string why;
        gyCalibrated = LoadDoseCalibration(project, cal, &why);
        if (!why.empty()) {
            MacroOutput(why, false, koError);
            return false;
        }
        cal.planMU = TotalMUs(project.Linac());
        const int32_t fractions = project.Linac().PlanFractions;
        Text(Format("  MUs: %4.0f", {cal.planMU}));
        Text(Format("  Fractions: %d", {int64_t(fractions)}));
        // No Gy, no comparison with a dose in Gy: the analysis (and its report) stops here.
        const TGyFactor gy = GyFactorOf(cal, fractions, cal.planMU);
        if (!gy.Usable()) {
            MacroOutput(gy.Error(), false, koError);
            return false;
        }
        Text(Format("  Calibration factor: %4.0f", {gy.Factor}));
        if (!gyCalibrated) MacroOutput(kNoDoseCalibration, false, koWarning);
        v.dose->ConvertUnits(gy.Factor);
        if (v.unc) v.unc->ConvertUnits(gy.Factor);
        MacroOutput("Applying fine displacements to the external dose:", false, koUnderLined);
        if (!AlignExternal(*v.dose, v.ext, asInFile, *v.ct, out)) return false;
    }

    // 7. No gamma map: nothing here reads it.
    // 8. The region: the last structure whose ID or Name holds the name.
    int32_t reg = -1;
    if (v.str && !a.Region.empty()) {
        const std::string key = Upper(a.Region);
        for (int32_t s = 0; s < v.str->StrCount && s < limits::MaxStructures; ++s) {
            const StructureItem& it = v.str->StrList[size_t(s)];
            if (Upper(it.ID).find(key) != std::string::npos || Upper(it.Name).find(key) != std::string::npos)
                reg = s;
        }
    }
    out.RegionIndex = reg;
    // 9. Active structures by ROI type.
    if (extended && v.str)
        for (int32_t s = 0; s < v.str->StrCount && s < limits::MaxStructures; ++s)
            v.str->StrList[size_t(s)].IsActive = GammaRoiType(v.str->StrList[size_t(s)].ROIType);

    // 10. The printout.
    MacroOutput("Gamma analysis with parameters:", false, koUnderLined);
    Text(a.ExternalIsReference ? "   Refrence is the external dose" : "   Refrence is the project dose");
    Text(Format(a.Local ? "   Dose difference: %3.1f %% (Local)" : "   Dose difference: %3.1f %% (Global)",
                {a.DoseCrit}));
    Text(Format("   DTA: %3.1f cm", {a.DTA}));
    Text(Format("   Dose threshold: %3.1f %%", {a.RefThr * 100}));
    Text(Format("   Evaluated dose threshold: %3.1f %%", {a.EvalThr * 100}));
    Text(Format("   Uncertainty limit (2 sigma): %3.1f %%", {uncLimit * 100}));
    if (reg < 0) a.Region = "Whole distribution";
    Text("   Region: " + a.Region);

    // 11. The gamma engine.
    const TDosVolume* ref = v.dose.get();
    const TDosVolume* mc = v.dose.get();
    const TDosVolume* unc = v.unc.get();
    const TDosVolume* eval = v.ext.get();
    if (a.ExternalIsReference) {
        ref = v.ext.get();
        eval = v.dose.get();
        if (v.extUnc) {
            mc = v.ext.get();
            unc = v.extUnc.get();
        }
    }
    const bool ran =
        RunGamma3D(*ref, *mc, unc, v.uncMask.empty() ? nullptr : &v.uncMask, *eval, nullptr, v.str.get(), reg,
                   a.DTA, a.DoseCrit, a.RefThr, a.EvalThr, uncLimit, a.Local, results);
    results.gaLocal = a.Local;
    // An aborted run keeps the counts so far; refused inputs end the analysis.
    if (!ran && !IsMacroAborted()) return false;
    // The same analysis on the external dose where its file puts it; without
    // a shift it is the analysis above.
    out.AsInFile = results;
    if (asInFile && !IsMacroAborted()) {
        Text("Gamma analysis of the external dose where its file puts it:");
        const TDosVolume* fileRef = a.ExternalIsReference ? asInFile.get() : ref;
        const TDosVolume* fileMc = a.ExternalIsReference && v.extUnc ? asInFile.get() : mc;
        const TDosVolume* fileEval = a.ExternalIsReference ? eval : asInFile.get();
        if (!RunGamma3D(*fileRef, *fileMc, unc, v.uncMask.empty() ? nullptr : &v.uncMask, *fileEval, nullptr,
                        v.str.get(), reg, a.DTA, a.DoseCrit, a.RefThr, a.EvalThr, uncLimit, a.Local, out.AsInFile) &&
            !IsMacroAborted())
            return false;
        out.AsInFile.gaLocal = a.Local;
    }

    // 12. Plain gamma analysis.
    if (!extended) return true;
    // 13. Nothing more without structures.
    if (!v.str) {
        results.gTotal = 0;
        out.AgreementCount = 0;
        MacroOutput("No structures were found in the project. ", false, koWarning);
        MacroOutput("No extended analysis was done and the report was not created", false, koWarning);
        return true;
    }
    // 14. Names, types and the DVH agreement by structure index.
    for (int32_t s = 0; s < limits::MaxStructures; ++s)
        if (results.analyzed[size_t(s)] > 0 && s < v.str->StrCount) {
            results.sNames[size_t(s)] = v.str->StrList[size_t(s)].ID;
            results.sTypes[size_t(s)] = v.str->StrList[size_t(s)].ROIType;
            ++results.gTotal;
        }
    // A TPS dose in Gy: only the project's dose may lack its calibration. A
    // relative one shares no Gy with it: the axis is relative, as the Dose
    // Evaluation window's read-out of such a dose and its shared axis.
    const bool relativeTps = !a.FromProject && !DoseUnitsInGy(out.DoseUnits);
    const std::string units = a.FromProject ? "eV/g" : relativeTps ? "Rel." : SharedGyUnits(gyCalibrated, true);
    CurvReportModel chart;
    chart.StVol = v.str.get();
    chart.DosVol = v.dose.get();
    chart.eDosVol = v.ext.get();
    chart.DoseUnits = units;
    chart.ForceUpdate();
    for (int32_t s = 0; s < v.str->StrCount && s < limits::MaxStructures; ++s)
        if (v.str->StrList[size_t(s)].IsActive) out.Agreement[size_t(s)] = chart.GetAI(s);
    out.AgreementCount = results.gTotal;
    if (!a.Report) return true;

    // The report.
    DoseReportData r;
    r.report_name = DoseReportFileName(project.Path, project.Id);
    out.ReportFile = r.report_name;
    r.ProjectId = project.Id;
    r.exprojname = a.ExternalFile;
    r.doseunits = units;
    r.SVol = v.str.get();
    r.DosVol = v.dose.get();
    r.eDosVol = v.ext.get();
    r.DosUnc = v.unc.get();
    r.eDosUnc = v.extUnc.get();
    r.IsVoren = a.FromProject;
    r.greg = reg;
    r.gdta = a.DTA;
    r.gdos = a.DoseCrit;
    r.gunc = uncLimit;
    r.gthr = a.RefThr;
    r.DVHchart = &chart;
    r.rep_sigma = out.Sigma;
    r.rep_esigma = out.ExtSigma;
    r.gtotal = results.ganalyzed;
    r.gpass = results.gpass;
    r.gLoc = a.Local;
    r.grate = ReportPassRate(results.gpass, results.ganalyzed);
    r.gResults.analyzed = results.analyzed;
    r.gResults.passed = results.passed;
    if (outdated) r.DoseWarnings.push_back(OutdatedDoseWarning());
    if (extOutdated)
        r.DoseWarnings.push_back(
            OutdatedDoseWarning("the external project " + fs::path(a.ExternalFile).filename().string()));
    if (std::any_of(out.DoseWarnings.begin(), out.DoseWarnings.end(),
                    [](const ScriptGammaOutcome::Warning& w) { return w.Kind == "CT_FRAME"; }))
        r.DoseWarnings.emplace_back(CTFrameReportWarning);
    if (!a.FromProject) {
        r.exdosetype = DoseKindText(out.DoseType, out.DoseUnits, out.DoseSummation);
        SetReportAlignment(r, out.ShiftMm, v.ct->vTransform.Orientation, out.Moved(), out.AsInFile);
    }
    if (writer) out.ReportWritten = writer(r);
    if (!out.ReportWritten) {
        if (!writer)
            MacroOutput("Error: The report cannot be saved in the file: " + r.report_name + " ", false, koError);
        return false;
    }
    Text(ReportSavedText + r.report_name);
    return true;
}

} // namespace

bool ScriptGammaAnalysis(const TProject& project, ScriptGammaArgs& args, TGammaResults& results,
                         ScriptGammaOutcome& outcome, const DoseReportWriter& writer) {
    try {
        return Analyse(project, args, results, outcome, writer);
    } catch (const MacroAborted&) {
        throw;
    } catch (const std::bad_alloc&) {
        MacroOutput("Error: Not enough memory for the gamma analysis", false, koError);
    } catch (const std::exception& e) {
        MacroOutput(std::string("Error: ") + e.what(), false, koError);
    }
    return false;
}

} // namespace voren::evaluation
