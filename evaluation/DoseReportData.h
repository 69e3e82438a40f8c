#pragma once
// What a PDF dose report is written from, and the hook through which the
// Qt-free analyses hand it to the window layer that draws the report.
#include "dose/DosVolume.h"
#include "dose/DoseShift.h"
#include "dose/StrucVolume.h"
#include "model/Records.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace voren::evaluation {

// Written in an empty structure table (the report's and the window's): the
// table takes only these ROI types.
inline constexpr const char* EmptyTableNote =
    "No structure listed: the table shows only ROI types PTV, EXTERNAL, ORGAN and AVOIDANCE";
// Written in place of the report's DVH chart when it would have no curve.
inline constexpr const char* NoStructuresNote =
    "No structures: the project has no structures, so there are no dose-volume histograms";
inline constexpr const char* NoListedStructureNote =
    "No dose-volume histograms: no structure of the table's ROI types";

class CurvReportModel;

struct DoseReportData {
    std::string report_name; // full name of the PDF file
    std::string ProjectId;   // the reference project's Id
    std::string exprojname;  // external project file or dose file (only its file name is printed)
    std::string doseunits;   // dose unit of the chart
    TStrucVolume* SVol = nullptr; // structures (their active marks are set by the report)
    TDosVolume* DosVol = nullptr;  // reference dose
    TDosVolume* eDosVol = nullptr; // external dose
    const TDosVolume* DosUnc = nullptr;
    const TDosVolume* eDosUnc = nullptr;
    bool IsVoren = true; // the external dose comes from another project
    int32_t greg = -1;   // structure the gamma analysis was restricted to; < 0 the whole CT volume
    double gdta = 0;     // cm
    double gdos = 0;     // percent
    double gunc = 0;     // fraction
    double gthr = 0;     // fraction
    // The DVH chart (not owned); null: the report computes its own.
    CurvReportModel* DVHchart = nullptr;
    double rep_sigma = -1, rep_esigma = -1; // mean 2-sigma uncertainties (percent); -1 not computed
    int32_t gtotal = 0, gpass = 0;
    bool gLoc = false;
    std::optional<double> grate; // percent; none when no point was analysed
    TGammaResults gResults; // analysed and passed counts per structure
    // A DICOM external dose: its Dose Type as shown, whether the alignment
    // moved it (by gshiftmm, mm along x, y, z; gshifttext as shown: in the
    // patient's terms, then along the volume's axes) and the gamma of the
    // dose where its file puts it (the figures above when it was not moved).
    std::string exdosetype;
    bool gmoved = false;
    std::array<double, 3> gshiftmm{};
    std::string gshifttext;
    int32_t gtotalfile = 0, gpassfile = 0;
    std::optional<double> gratefile;
    // Warnings the page carries above everything else: a dose compared that
    // is outdated (the lines as the console gives them), a DICOM dose placed
    // on a CT that may be a mirror image (CTFrameReportWarning).
    std::vector<std::string> DoseWarnings;
};

// The report's line for a DICOM dose placed on an earlier version's CT of
// which it cannot be told whether it is the patient's mirror image.
inline constexpr std::string_view CTFrameReportWarning =
    "Warning: Whether the CT (of an earlier version) is a mirror image cannot be told: import it again to check";

// The pass rate of a report: 100 passed / analysed; none when nothing was analysed.
inline std::optional<double> ReportPassRate(int32_t passed, int32_t analyzed) {
    if (analyzed <= 0) return std::nullopt;
    return 100.0 * passed / analyzed;
}
// Shown for the pass rate of a gamma that analysed no point.
inline constexpr const char* NoPassRateText = "none, no point was analyzed";

// The alignment figures of a report on a DICOM dose (the shift named by the
// CT's orientation record).
inline void SetReportAlignment(DoseReportData& r, const std::array<double, 3>& mm,
                               const std::array<double, 6>& ctOrientation, bool moved,
                               const TGammaResults& asInFile) {
    r.gmoved = moved;
    r.gshiftmm = moved ? mm : std::array<double, 3>{};
    r.gshifttext = moved ? AlignmentShiftText(mm, ctOrientation) : std::string();
    r.gtotalfile = moved ? asInFile.ganalyzed : r.gtotal;
    r.gpassfile = moved ? asInFile.gpass : r.gpass;
    r.gratefile = ReportPassRate(r.gpassfile, r.gtotalfile);
}

// Followed by the report's file name once the report is written.
inline constexpr const char* ReportSavedText = "The report has been saved in the file: ";

// "<folder>/<Id>-dose_report.pdf".
std::string DoseReportFileName(const std::string& folder, const std::string& id);

// Writes the report; true when the whole file was written (the writer shows
// its own error otherwise, and leaves an existing file as it was).
using DoseReportWriter = std::function<bool(DoseReportData& data)>;

} // namespace voren::evaluation
