#pragma once
// The dose curve comparison without Qt: a measured curve read from a text
// file against the project's dose sampled on the same points; seven
// normalisations, the difference curve, depth-dose and profile metrics, the
// evaluation at a position and at a percentage, the curve gamma analysis and
// the text report. The dialog (evaluation/ui/DoseCompForm.h) shows View()
// and the curves and forwards every control to one operation here.
#include "dose/CurveCharting.h"
#include "dose/DosVolume.h"
#include "dose/DoseCurve.h"
#include "dose/Iron.h"
#include "dose/ProjectVolumes.h"
#include "evaluation/CurveGamma.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voren::evaluation {

// Texts of the dialog.
inline constexpr const char* CompOpenTitle = "Open a measured dose curve";
inline constexpr const char* CompSaveTitle = "Save results as text file";
inline constexpr const char* CompFileFilter = "Text Data File (*.dat)|*.dat|Any file (*.*)|*.*";
inline constexpr const char* CompLoadError =
    "Error: Unable to load the measured curve. Check the file format is correct";
inline constexpr const char* CompIntervalError =
    "Error: the measured curve interval does not match the volume dimensions";
inline constexpr const char* CompNormError = "Unable to find a normalization point";

// The items of the normalisation list, in index order.
const std::array<std::string, 7>& NormalizationItems();
// The row and column captions of the grids (captions keep their leading blanks).
const std::array<std::string, 7>& DataRowCaptions();
const std::array<std::string, 2>& DataColCaptions();
const std::array<std::string, 6>& CompRowCaptions();
const std::array<std::string, 2>& CompColCaptions();
const std::array<std::string, 3>& PercRowCaptions();
const std::array<std::string, 6>& GammaRowCaptions();
const std::array<std::string, 6>& EvaluateRowCaptions();

// A measured curve is a profile when its set-up starts at a negative x or y.
bool IsProfile(const TDoseCurve& c);

// Axis settings of one chart axis as the model decides them.
struct CompAxis {
    bool Automatic = false;
    double Min = 0, Max = 1, Increment = 0;
    std::string Format = "0.0#"; // a pattern of the chart helper
};

class CurveComparison {
public:
    // How the dialog must end after an operation.
    enum class Ending { None, Close, Abort };

    explicit CurveComparison(ProjectVolumeInfo project);

    // Injected file choosers (open: CompOpenTitle; save: CompSaveTitle, both
    // with CompFileFilter); false when the user cancelled.
    std::function<bool(std::string& file)> ChooseMeasured;
    std::function<bool(std::string& file)> ChooseSaveFile;
    // How the denoising runs (a busy window in the program).
    IronHooks Iron;
    // The version text the report prints.
    std::string Version;

    ProjectVolumeInfo Project;
    std::unique_ptr<TDosVolume> VolDose, uncDose;
    std::unique_ptr<TDoseCurve> eCurve, cCurve, dCurve;
    std::unique_ptr<TDoseCurve> gCurve, gdodCurve, gdidCurve, gmdCurve, hCurve;
    bool OnInit = false;
    bool ExtCurve = false;
    double NormCurPos = 0;
    double CurPos = 0;
    double CurPerc = 100;
    int32_t lastItem = 0;
    double bdeltax = 0, bdeltay = 0, bdeltaz = 0;
    TGammaEngine GEngine;
    HistoSegments GamSeg, gHistoSeg;

    // Control state.
    int32_t NormMode = 0;      // cbnorm
    bool ShiftChecked = false; // cbShift
    bool ShiftEnabled = false;
    bool SmoothChecked = false; // cbSmooth
    int32_t DoseIndex = 1, DistIndex = 1; // cbDose, cbdistance: "1".."10"
    bool ApplyEnabled = false;
    std::string FileName;  // the measured file
    std::string EvaluateText, CompText; // leEvaluate, leComp
    Ending End = Ending::None;

    // Grid contents (rows x columns as shown).
    std::array<std::array<std::string, 2>, 7> Data;
    std::array<std::array<std::string, 2>, 6> Comp;
    std::array<std::array<std::string, 2>, 3> Perc;
    std::array<std::string, 6> GammaGrid;
    std::array<std::string, 6> EvalGrid;
    std::string LabInt, LabDelta;
    // Bumped whenever the charts must be redrawn.
    int32_t DrawCount = 0;

    // ---- the opening and the operations of the dialog
    // Once the dialog shows: loads the dose and the first measured curve.
    // False (End = Close) when the dialog must close itself.
    bool StartComparison();
    bool LoadDoseVolume(bool withUnc);
    bool doOpenAndSearch();
    // The Load button; false (End = Abort) when the dialog must end.
    bool OpenMeasuredAndAnalyze();
    bool SearchVolume();
    bool SampleVolume();
    bool Normalize();
    void GraphAndAnalyze();
    void CalculateDifference();
    void Analyze();
    std::string PracticalRange(const TDoseCurve& c) const;
    void EvaluateAtPercentage();
    void Evaluate();
    void doShift(bool bCalculate);
    void GammaAnalysis();
    void gHistogram();
    // Frees every curve and both volumes (the dialog closed).
    void Close();

    // ---- controls
    void DropDownNorm() { lastItem = NormMode; }
    // A mode chosen in the list (mode 5 waits for NormApply).
    void SelectNorm(int32_t mode);
    bool NormApplyEnabled() const { return NormMode == 5; }
    void NormApply();
    void SetShift(bool on);
    void SetSmooth(bool on);
    void SetDoseIndex(int32_t i);
    void SetDistIndex(int32_t i);
    void ApplyCriteria();
    // Text typed into leEvaluate / leComp (not a number: nothing changes).
    void SetEvaluateText(const std::string& text);
    void SetCompText(const std::string& text);
    // A click on point `index` of a comparison series / on a gamma point at x.
    void ClickComparison(int32_t index);
    void ClickGamma(double x);

    // ---- report
    std::vector<std::string> ReportLines() const;
    // The save dialog, the overwrite question and the write; false when
    // nothing was written.
    bool SaveAsText();
    bool WriteReport(const std::filesystem::path& file) const;

    // ---- charts
    struct ChartAxes {
        CompAxis Bottom, Left, Right;
        bool ProfileLayout = false; // the value axis belongs at 50 % of the width
    };
    ChartAxes ComparisonAxes() const;
    // The comparison chart's dose axis title: "Dose (%)" where both curves are
    // normalised to 100, else what the values are (fractions, raw values).
    std::string DoseAxisTitle() const;
    ChartAxes GammaAxes() const;
    ChartAxes HistogramAxes() const;
    // The cursor band in data units along the position axis.
    struct Band {
        double x1 = 0, x2 = 0;
    };
    Band CursorBand(bool gammaChart) const;
    bool BandVisible() const { return !OnInit && eCurve != nullptr; }
    std::string FileLabel() const { return "File: " + FileName; }
    // The calculated curve comes from an outdated dose (ProjectVolumeInfo::
    // DoseOutdated): the warning the dialog shows and the report holds;
    // empty when it is not.
    std::string OutdatedWarning() const;

private:
    bool LoadMeasured(const std::string& file);
    void AfterNewMeasured();
    std::unique_ptr<TDoseCurve> CurveLike(const std::string& title, const TDoseCurve& like) const;
    void FillData();
    void FillComp();
    bool centred_ = false;
};

} // namespace voren::evaluation
