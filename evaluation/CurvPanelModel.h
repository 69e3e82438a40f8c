#pragma once
// The curve view of the Dose Evaluation window without Qt: DVHs of every
// structure for the project and the external dose, or x/y/z profiles through
// the cursor voxel with uncertainty bars, external and difference profiles.
// The model decides the series (held by role, not by chart position), their
// visibility, the axis settings and rules, what a click reports and the
// selection mark; the widget (evaluation/ui/CurvPanel.h) copies it into its chart.
#include "dose/CurveCharting.h"
#include "dose/DVH.h"
#include "evaluation/DataReportModel.h"
#include "model/Messages.h"
#include "views/ChartRules.h"
#include "views/DVHPanelModel.h"
#include "views/ViewPanel.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voren {
class TCTVolume;
}

namespace voren::evaluation {

using views::CurveTypes;
using views::ctDVH;
using views::ctProfileX;
using views::ctProfileY;
using views::ctProfileZ;
using views::ctDifference;
using views::ctNone;

// What the window writes on the panel before it asks for an update.
struct CurvFields {
    CurveTypes curvtype = ctProfileX;
    DVHModes hmode = dmCumulative;
    bool AbsVolFlg = false;
    bool DVHUpdatedFlg = false; // the DVHs are current; the window clears it
    bool ShowRefFlg = true, ShowExtFlg = true, ShowDifFlg = true, ShowSigFlg = true;
    int32_t rgn = -1;                  // structure restricting the profiles, -1: none
    TDosVolume* DosVol = nullptr;      // project dose (extremes recomputed for DVHs); not owned
    TDosVolume* eDosVol = nullptr;     // external dose on the project grid, or null; not owned
    const TDosVolume* stuVol = nullptr; // project dose uncertainty, or null; not owned
    const TCTVolume* CTVol = nullptr;  // not owned
    TStrucVolume* StVol = nullptr;     // not owned
};

// The marked point: a dose band (y1Val or y2Val negative) or the two DVH points.
struct CurrentSelection {
    bool Selection = false;
    double x1Val = 0, y1Val = 0, x2Val = 0, y2Val = 0, Bin = 0;
};

enum class CurvRole { DVH, ExtDVH, Profile, ExtProfile, DifProfile, STU };

// One chart series as the model wants it. Group: the structure index of a DVH
// series, the profile axis (0 x, 1 y, 2 z) of a profile series.
struct CurvSeries {
    CurvRole Role = CurvRole::DVH;
    int Group = 0;
    std::string Title;
    TColor Colour = 0;
    int Width = 2;
    bool Dotted = false;
    bool ErrorBars = false;
    views::ChartAxisPos YAxis = views::ChartAxisPos::Left;
    bool Active = true;
    CurvePoints Points;
};

using CurvAxes = views::DVHAxes;

// The selection as drawn, in data coordinates of the bottom and left axes.
struct SelectionMark {
    bool Band = true;       // a band from x1 to x2 over the whole plot height
    double x1 = 0, x2 = 0;  // band ends; or the mark's dose and the line's end
    double y1 = 0, y2 = 0;  // the mark's two volumes; the line lies at y1
};

// What a DVH click asks the panel to show.
struct DVHReport {
    std::string Caption;
    TReportData Data;
};

inline constexpr TColor CurvBackground = 0x333333;
inline constexpr TColor CurvSelectionColour = 0xFFFF00; // RGB (0, 255, 255)
inline constexpr TColor ProfileColour = 0xFF4433;       // RGB (51, 68, 255)
inline constexpr TColor ExtProfileColour = 0x3344FF;    // RGB (255, 68, 51)
inline constexpr TColor DifProfileColour = 0x008000;    // RGB (0, 128, 0)
inline constexpr TColor STUColour = 0xBBBB00;           // RGB (0, 187, 187)
inline constexpr int32_t MsgCurveClick = 1054;

class CurvPanelModel {
public:
    explicit CurvPanelModel(views::PanelState& state) : state_(state) {}

    CurvFields f;
    DVHArray DVHs, eDVHs;
    using ProfileSet = std::array<std::unique_ptr<TDoseCurve>, 3>;
    ProfileSet Profiles, eProfiles, sProfiles, huProfiles;
    double fMax = 0;   // project dose maximum of the last DVH computation
    double CommMax = 0; // common maximum of the project and external doses
    std::vector<CurvSeries> Series;
    CurvAxes Axes;
    CurrentSelection CurSel;

    // The chart set-up and state of a new panel.
    void Initialize();
    // Frees every curve and series and clears the selection.
    void Clean();
    // Whether UpdateCurves has anything to do (a dose; structures for DVHs).
    bool CanUpdate() const;
    // Rebuilds the series for the inputs: axis titles, then profiles and their
    // visibility, or the DVHs (computed unless DVHUpdatedFlg) and their groups.
    bool UpdateCurves();
    void SetAxisTitles();

    void ComputeDVHCurves();
    void BuildDVHSeries();
    void ShowActiveStructures();
    void GraphDVHs();

    void ComputeProfiles();
    void BuildProfiles();
    void GraphProfiles();
    void ApplySeriesVisibility();

    // The axis rules before a paint; nothing while zoomed or without a dose.
    void ChartBeforeDrawChart(bool zoomed);

    // A click on a DVH series (index into Series) at dose x, volume y, with the
    // ends of the top and bottom axes shown: the selection and the report.
    std::optional<DVHReport> ClickDVH(int series, double x, double y, double topMax, double bottomMax);
    // A click on a profile series at position x: the selection and message 1054.
    std::optional<VORENMessage> ClickProfile(double x);
    // The selection to draw, if any.
    std::optional<SelectionMark> Mark() const;

    // The series of role r and group g (index into Series), or -1.
    int Find(CurvRole r, int g) const;
    bool IsProfile() const;
    // The shown profile axis (0 x, 1 y, 2 z), -1 for DVHs.
    int ProfileAxis() const;
    bool HasExternal() const { return f.eDosVol != nullptr; }
    const std::string& DoseUnits() const { return state_.imgD.DoseUnits; }

    // Dose at volume v on a (cumulative) DVH: interpolated after the last point
    // above v; 0 when no point exceeds v.
    static double DoseAtVolume(const CurvePoints& pts, double v);
    // Volume at dose d: interpolated before the first point beyond d; 0 with
    // fewer than two points or beyond the last point.
    static double VolumeAtDose(const CurvePoints& pts, double d);
    // The end of the top (percent) axis of cumulative DVHs: the first of 110,
    // 120, ... not below E / fMax x 100; 110 when fMax is not positive.
    static double TopAxisEnd(double E, double fMax);
    // A colour 5 % darker per channel: c - Trunc(0.05 c).
    static TColor Darken(TColor c);
    // The report's four columns for a DVH click (other dose negative: no other curve).
    static void FillDataReport(TReportData& d, const std::string& units, bool clickedExternal, double x, double y,
                               double rel, double otherDose, double otherVol, double otherRel, double bottomMax,
                               double topMax);

private:
    views::PanelState& state_;
};

// The curve panel as its window holds it (the widget implements it).
class ICurvPanel : public virtual views::IViewPanel {
public:
    virtual CurvFields& Fields() = 0;
    // Rebuilds the chart for the inputs; UnZoom undoes a zoom first.
    virtual void UpdateCurves(bool UnZoom) = 0;
    // The curves (DVHs, eDVHs, Profiles, eProfiles, sProfiles, huProfiles) and series.
    virtual CurvPanelModel& Curves() = 0;
    // Closes the data report window (its close clears the selection).
    virtual void CloseDataReport() = 0;

    CurveTypes& curvtype() { return Fields().curvtype; }
    DVHModes& hmode() { return Fields().hmode; }
    bool& DVHUpdatedFlg() { return Fields().DVHUpdatedFlg; }
    bool& ShowRefFlg() { return Fields().ShowRefFlg; }
    bool& ShowExtFlg() { return Fields().ShowExtFlg; }
    bool& ShowDifFlg() { return Fields().ShowDifFlg; }
    bool& ShowSigFlg() { return Fields().ShowSigFlg; }
    int32_t& rgn() { return Fields().rgn; }
};

// The titles of the profiles (two external ones have double blanks).
inline constexpr const char* ProfileTitles[3] = {"Lateral dose profile X", "Lateral dose profile Y",
                                                 "Depth dose profile Z"};
inline constexpr const char* ExtProfileTitles[3] = {"Lateral (external) dose profile X",
                                                    "Lateral  (external) dose profile Y",
                                                    "Depth  (external) dose profile Z"};
inline constexpr const char* DifProfileTitle = "Dose Difference MC-external";
inline constexpr const char* DifSeriesTitles[3] = {"Dose Difference X", "Dose Difference Y", "Dose Difference Z"};
inline constexpr const char* HUProfileTitles[3] = {"HU profile X", "HU profile Y", "HU profile Z"};

} // namespace voren::evaluation
