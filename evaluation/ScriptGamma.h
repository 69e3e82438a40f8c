#pragma once
// The whole gamma comparison as a macro runs it, without user interaction:
// the project's dose, uncertainty, CT and structures; the dose to compare
// with (another project's on the same grid, or the DICOM RT Dose found in a
// folder, then the project dose in Gy and the doses aligned); optional IRON
// smoothing; the region by name; the printout; the gamma engine; the DVH
// agreement per structure and the PDF report through a writer the window
// layer passes. Every volume is the analysis' own and is released on return;
// the project passed in is never changed. Texts go to the macro console.
#include "dose/DosVolume.h"
#include "dose/DoseShift.h"
#include "evaluation/DoseReportData.h"
#include "model/Limits.h"
#include "model/Records.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace voren {
class TProject;
}

namespace voren::evaluation {

// The uncertainty cut the doses are loaded with (as in the Dose Evaluation
// window); the gamma uncertainty limit applies to the gamma test only.
inline constexpr double ScriptDoseLoadLimit = 0.7;

struct ScriptGammaArgs {
    // The external dose comes from a project file (true) or from the DICOM
    // RT Dose found in DicomFolder (false).
    bool FromProject = true;
    // The external project file; for DICOM it receives the imported file's name.
    std::string ExternalFile;
    std::filesystem::path DicomFolder;
    double DoseCrit = 3;    // dose criterion, percent
    double DTA = 0.3;       // distance criterion, cm
    double RefThr = 0.01;   // reference-dose threshold, fraction
    double EvalThr = 0;     // evaluated-dose threshold, fraction
    double UncLimit = 0.02; // uncertainty limit, fraction (set to 0 for a DICOM reference)
    // The region name (upper-cased substring of a structure's ID or Name;
    // the last matching structure wins). Receives "Whole distribution" when
    // nothing matches.
    std::string Region;
    bool ExternalIsReference = false;
    int32_t Smoothing = 0; // 0 none, 1 the reference dose, 2 both doses
    bool Extended = false; // per-structure statistics and DVH agreement
    bool Report = false;   // extended analysis plus the PDF report
    bool Local = false;    // local dose criterion
};

struct ScriptGammaOutcome {
    // Agreement index per structure index (-1 or 0 where not computed);
    // AgreementCount = number of structures with analysed points.
    int32_t AgreementCount = 0;
    std::array<double, limits::MaxStructures> Agreement{};
    int32_t RegionIndex = -1;        // the analysed structure, -1 the whole distribution
    std::string ReportFile;          // the report asked for (empty without one)
    bool ReportWritten = false;
    double Sigma = -1, ExtSigma = -1; // mean uncertainty figures of the report
    // A DICOM dose: its Dose Type, the alignment (Aligned: it ran) with its
    // shift in quarter voxels and in mm, and the gamma results of the dose
    // where its file puts it (the results themselves when nothing moved it).
    std::string DoseType;
    // Its Dose Units and Dose Summation Type, and what the import warned of
    // it: Kind "SUMMATION_UNITS" (not a plan dose in Gy), "DOSE_TYPE" (not
    // a physical dose) or "CT_FRAME" (placed on an earlier version's CT that
    // may be the patient's mirror image), Text the warning's line. First,
    // Kind "OUTDATED" for a dose of a project (the project's own, or the
    // external project's) that is outdated (TProject::DoseIsOutdated), File
    // the project file; the other warnings have no File (they are of the
    // external dose's file).
    std::string DoseUnits, DoseSummation;
    struct Warning {
        std::string Kind, Text, File;
    };
    std::vector<Warning> DoseWarnings;
    bool Aligned = false;
    AlignShifts Shift;
    std::array<double, 3> ShiftMm{};
    // The shift as shown: in the patient's terms by the CT's orientation,
    // then along the volume's axes (dose/DoseShift.h AlignmentShiftText).
    std::string ShiftText;
    // The shift along DICOM's patient axes (mm towards the left, posterior, the head).
    std::array<double, 3> ShiftPatientMm{};
    TGammaResults AsInFile;
    bool Moved() const { return Aligned && !Shift.Zero(); }
};

// Runs the analysis for `project` (its folder, Id, linac and calibration).
// Returns true when the gamma analysis ran (also when the extended part was
// skipped for want of structures); false when a dose is missing, the DICOM
// import failed, the fractions or plan MUs are zero, the gamma engine refused
// its inputs, or a report was asked for and could not be written (results
// and agreement values are filled then all the same). `writer` draws the
// report (the window layer passes VorenReportWriter() of
// evaluation/ui/VorenReport.h); without one no report can be written. The
// console lines of the results are the caller's. A macro abort propagates as
// MacroAborted; no other exception leaves it.
bool ScriptGammaAnalysis(const TProject& project, ScriptGammaArgs& args, TGammaResults& results,
                         ScriptGammaOutcome& outcome, const DoseReportWriter& writer = {});

// Loads the dose and uncertainty of the project in `file` into its own
// project object, checks that the grid matches `refGrid` (sizes, and voxel
// sizes and origin within 1e-6 cm) and hands over copies. Macro mode only
// (false otherwise); errors go to the macro console. `unc` is null when the
// other project has no uncertainty, and when `keepUnc` is false: the
// uncertainty then serves the cut alone (the dose is the same). `outdated`
// (when given) tells whether the other project's dose is outdated
// (TProject::DoseIsOutdated).
bool LoadExternalProjectDose(const std::filesystem::path& file, const TDosVolume& refGrid,
                             std::unique_ptr<TDosVolume>& dose, std::unique_ptr<TDosVolume>& unc,
                             double uncLimit, bool keepUnc = true, bool* outdated = nullptr);

} // namespace voren::evaluation
