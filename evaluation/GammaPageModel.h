#pragma once
// The "Gamma" page of the Dose Evaluation window without its widgets: the
// gamma criteria and restrictions, the reference choice, the analysis over
// the window's doses, the overall and per-structure pass rates with the DVH
// agreement, the PDF report, the self-test on synthetic doses, and the
// point-list gamma of the "Gamma Exp." page.
#include "dose/GammaPoints.h"
#include "evaluation/DoseEvalModel.h"
#include "evaluation/DoseReportData.h"
#include "model/Records.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace voren::evaluation {

class GammaPageModel {
public:
    explicit GammaPageModel(DoseEvalModel& m) : m_(m) {}

    // ---- settings (the fields the analysis reads)
    double GDos = 3;       // percent
    double DTA = 0.3;      // cm
    double GUncThr = 0.7;  // fraction
    double GDosThr = 0.01; // fraction
    double eGDosThr = 0;   // fraction
    bool GRefMC = true;
    int32_t sreg = -1;
    TGammaResults GResults;
    // The same analysis on the DICOM dose where its file puts it, when the
    // alignment or applied shifts moved the compared one (FileMoved); else
    // the results above.
    TGammaResults FileResults;
    bool FileMoved = false;
    std::array<double, 3> FileShiftMm{}; // the move, mm along x, y, z

    // ---- what the page shows
    std::string edGDose = "3.0", edDTA = "0.3";
    int32_t seGUnc = 70, seDosTh = 1, seEDosTh = 0;
    bool cbgLocal = false;
    int32_t rgref = 0; // 0 "Monte Carlo", 1 "External"
    std::string stGammaStr, stgLocal;
    // Beside the pass rate: the pass rate of the DICOM dose where its file
    // puts it and, on a second line, the shift that moved it ("" for another
    // project's dose).
    std::string stFilePass;
    bool ExtendedExpanded = false, ExtendedEnabled = false;
    std::vector<std::array<std::string, 3>> sgResults; // rows below the header
    // Below an empty table of a project with structures: why it is empty.
    std::string stResultsNote;
    // The doses were replaced by the self-test: report and exports stay off
    // until the next refresh.
    bool TestData = false;

    // ---- the point-list page
    std::string edg1dose = "3.0", edg1dta = "0.3";
    int32_t rgg1 = 0; // 0 "Monte Carlo", 1 "External"
    std::filesystem::path PointFile;
    arbdose indose;
    multresults gres;
    std::string edg1;
    std::vector<std::array<std::string, 3>> sgg1; // label, gamma index, "Passed"/"Failed"

    // Defaults at every refresh.
    void ReInit();
    // Forgets every result of the last analysis (pass rates, the rate of the
    // dose where its file puts it, the structure rows) when the doses it
    // compared were replaced: another external dose, or another project's.
    void Sync();

    // ---- changes (each marks a setting as changed)
    void SetGUnc(int32_t v);
    void SetDosTh(int32_t v);
    void SetEDosTh(int32_t v);
    void SetDoseText(const std::string& t);
    void SetDTAText(const std::string& t);
    void SetLocal(bool on);
    void SetReference(int32_t item);

    // ---- enabling rules
    // Both criteria are numbers (the edits show red otherwise).
    bool DoseTextValid() const;
    bool DTATextValid() const;
    bool CanApply() const;
    bool CanReport() const;
    bool EditsEnabled() const { return m_.Ext() != nullptr; }
    bool RegionEnabled() const { return m_.Ext() != nullptr && m_.flgStr; }

    // "Apply": reads the settings, runs the analysis, broadcasts the active
    // structures (bus message 1040). False when a criterion is not a number.
    bool ActRestrExecute();
    // The analysis itself; false without an external dose.
    bool ActGammaExecute();
    // The active-structure mask (bit i: structure i is active).
    uint64_t ActiveMask() const;
    // The report file: "<folder>/<Id>-dose_report.pdf".
    static std::string ReportFile(const std::string& folder, const std::string& id);
    // Fills the report data for the window's analysis.
    DoseReportData ReportData(const std::string& folder, const std::string& id) const;
    // Writes the report through `writer`, then broadcasts the active
    // structures and tells where the file went. False when the report was
    // not written.
    bool ActReportExecute(const std::string& folder, const std::string& id, const DoseReportWriter& writer);
    // Self-test: MC dose 100 plus standard normal noise, uncertainty 0,
    // external dose 104, then "Apply". Returns the statistics message.
    std::string TestGamma(uint64_t seed);

    // ---- the point-list page
    bool CanG1Apply() const;
    bool CanGSave() const { return gres.np > 0 && !indose.vox.empty(); }
    // Runs the point-list gamma on the chosen dose. False when the criteria
    // are not numbers or the file gave no point.
    bool ActG1Apply(const std::filesystem::path& file);
    bool Actgsave(const std::string& projectId);

private:
    std::unique_ptr<TDoseCurve> OwnDVH(const TDosVolume& d, int32_t s, double commMax) const;
    double Agreement(int32_t s) const;

    DoseEvalModel& m_;
    void ForgetResults();
    uint64_t analysedDoses_ = 0; // DoseGeneration of the doses the results belong to
};

// ROI types whose structures take part in the gamma and DVH analysis.
bool GammaRoiType(const std::string& roiType);

} // namespace voren::evaluation
