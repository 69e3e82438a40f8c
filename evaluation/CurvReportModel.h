#pragma once
// The DVH chart of a dose report without its drawing: the DVHs of a
// reference and an external dose over the active structures on their common
// maximum, the line series the chart shows (reference solid, external dotted
// and a little darker), the axis ranges the chart applies before drawing, and
// the per-structure questions the report asks (agreement index, the dose at a
// given volume). Structures are looked up by index, never by name.
#include "dose/CurveCharting.h"
#include "dose/DVH.h"
#include "dose/DosVolume.h"
#include "dose/StrucVolume.h"

#include <cstdint>
#include <string>
#include <vector>

namespace voren::evaluation {

// One axis of the chart.
struct ReportAxis {
    bool Visible = true;
    bool Automatic = true;
    double Min = 0, Max = 0, Increment = 0; // manual range
    std::string Title;
    bool TitleVisible = true;
    bool Labels = true;
    bool Grid = false;    // dashed silver grid lines
    std::string ValueFormat; // "#,##0.##" style
};

// One line series of the chart.
struct ReportSeries {
    std::string Title;
    int32_t Structure = -1; // structure index
    uint8_t R = 0, G = 0, B = 0;
    bool Dotted = false;
    int32_t Width = 2;
    CurvePoints Points;
};

class CurvReportModel {
public:
    CurvReportModel();

    // Set by the caller before ForceUpdate (not owned).
    TStrucVolume* StVol = nullptr;
    TDosVolume* DosVol = nullptr;  // reference dose
    TDosVolume* eDosVol = nullptr; // external dose
    std::string DoseUnits = "eV/g per history";
    DVHModes hmode = dmCumulative;
    bool AbsVolFlg = false;

    // Filled by ForceUpdate.
    DVHArray DVHs, eDVHs;
    int32_t dvhcount = 0;
    // Group i: the reference series of DVH i, then its external series when there is one.
    std::vector<std::vector<ReportSeries>> Groups;
    ReportAxis Left, Right, Top, Bottom;

    static constexpr int32_t ChartWidth = 600, ChartHeight = 300;

    // Recomputes the DVHs and rebuilds the series; nothing unless the
    // reference dose, the external dose and the structures are all set.
    void ForceUpdate();
    // The axis ranges applied before every drawing.
    void ChartBeforeDraw();

    // DVH slot of a structure index; -1 when it has no DVH.
    int32_t SlotOf(int32_t structure) const;
    // Agreement index of the reference and external DVH of a structure; -1
    // when the structure has no DVH (or a curve is missing).
    double GetAI(int32_t structure) const;
    // The doses at which the reference and the external DVH of a structure
    // fall to `vol`; false when the structure has no pair of series.
    bool getDoseFromVol(double vol, int32_t structure, double& dosref, double& dosext) const;
    // The dose at which a DVH series falls to `vol` (from the high-dose end;
    // 0 when no point lies above `vol`).
    static double DoseAtVolume(const CurvePoints& pts, double vol);

private:
    void UpdateAxisTitles();
    void CalculateDVHs();
    void BuildSeries();
};

} // namespace voren::evaluation
