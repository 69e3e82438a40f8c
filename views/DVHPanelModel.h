#pragma once
// The DVH and profile chart panel without Qt: the panel interface a window
// holds, and the model that decides the chart's series, axis titles and
// ranges, the profiles through the cursor and the value hint of a click. The
// widget (views/ui/DVHPanel.h) only copies this into its chart.
#include "dose/CurveCharting.h"
#include "dose/DVH.h"
#include "views/ChartRules.h"
#include "views/ViewDialogs.h"
#include "views/ViewPanel.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voren {
class TCTVolume;
}

namespace voren::views {

enum CurveTypes : int32_t { ctDVH, ctProfileX, ctProfileY, ctProfileZ, ctDifference, ctNone };

// What the window sets on the panel.
struct DVHFields {
    const TCTVolume* CTVol = nullptr;   // not owned
    TStrucVolume* STVol = nullptr;      // not owned
    const TDosVolume* DOSVOL = nullptr; // not owned
    const TDosVolume* STUVOL = nullptr; // uncertainties, may be null; not owned
    DVHModes hmode = dmCumulative;
    bool AbsVolFlg = false;
    bool ShowSigFlg = true;
    bool UpdateDVHFlg = false; // the DVHs are current; the window clears it
    CurveTypes curvtype = ctProfileX;
};

class IDVHPanel : public virtual IViewPanel {
public:
    virtual DVHFields& Fields() = 0;
    virtual void UpdateCurves(bool ResetZoom) = 0;
    virtual const DVHArray& DVHs() const = 0;

    const TCTVolume*& CTVol() { return Fields().CTVol; }
    TStrucVolume*& STVol() { return Fields().STVol; }
    const TDosVolume*& DOSVOL() { return Fields().DOSVOL; }
    const TDosVolume*& STUVOL() { return Fields().STUVOL; }
    DVHModes& hmode() { return Fields().hmode; }
    bool& AbsVolFlg() { return Fields().AbsVolFlg; }
    bool& ShowSigFlg() { return Fields().ShowSigFlg; }
    bool& UpdateDVHFlg() { return Fields().UpdateDVHFlg; }
    CurveTypes& curvtype() { return Fields().curvtype; }
};

// One chart series as the model wants it.
struct DVHSeries {
    std::string Title;
    TColor Colour = 0;
    int Width = 2;
    bool Stairs = false;
    bool ErrorBars = false;
    bool Active = true;
    CurvePoints Points;
};

struct DVHAxes {
    ChartAxis Left, Bottom, Top, Right;
};

// The axes of a dose chart before any curve: volume in per cent on the left,
// dose below, dose in per cent on top.
DVHAxes InitialDVHAxes();

// A differential or absolute-volume histogram takes automatic volume and dose
// axes (false); otherwise the volume axis is fixed from 0 to 100 %, labelled
// every `step` (0: chosen from the range), and the answer is true.
bool FixVolumeAxis(DVHAxes& a, DVHModes hmode, bool absVolume, double step);

// The value hint of a click and its dashed lines (data coordinates of the
// bottom and left axes).
struct DVHClick {
    FadingHint Hint;
    struct Line {
        double x1, y1, x2, y2;
    };
    std::vector<Line> Lines;
};

inline constexpr TColor DVHBackground = 0x333333;
inline constexpr TColor DVHHairColour = 0xCCCC00;
inline constexpr const char* ProfileNames[3] = {"Lateral dose profile X", "Lateral dose profile Y",
                                                "Depth dose profile Z"};

class DVHPanelModel {
public:
    explicit DVHPanelModel(PanelState& state) : state_(state) {}

    DVHFields f;
    DVHArray DVHs;
    std::array<std::unique_ptr<TDoseCurve>, 3> Profiles;
    // The chart's series: in DVH mode one per structure (index = structure
    // number); in profile modes X, Y, depth, then their "STU" series.
    std::vector<DVHSeries> Series;
    DVHAxes Axes;

    // The chart set-up of a new panel.
    void Initialize();
    // Brings Series and Axes up to date; false when there is nothing to show
    // (no dose; DVH mode without structures). The caller undoes a zoom first.
    bool UpdateCurves();
    void SetAxisTitles();
    void ComputeDVHCurves();
    void RebuildDVHSeries();
    void SyncSeriesVisibility();
    void ComputeProfiles();
    void RebuildProfiles();
    void ShowProfileSeries();
    // The axis rules before a paint; nothing when zoomed or without a dose.
    void ChartBeforeDraw(bool zoomed);
    // A click on point `index` of chart series `series` at (x, y); shownX and
    // shownY are the ranges the bottom and left axes show.
    std::optional<DVHClick> ChartClickSeries(int series, int index, double x, double y, AxisRange shownX,
                                             AxisRange shownY) const;
    // The end of the dose axes in percent of the dose maximum (cumulative
    // relative DVHs): the first of 110, 120, ... reaching r; 110 when r is not a number.
    static double DoseAxisEnd(double r);

    const std::string& DoseUnits() const { return state_.imgD.DoseUnits; }
    // The DVH of structure i (the curve tagged i, else slot i), or null.
    const TDoseCurve* DVHOf(int32_t i) const;

private:
    PanelState& state_;
};

} // namespace voren::views
