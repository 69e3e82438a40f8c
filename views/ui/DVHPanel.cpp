/*
 * Carries curves and axis settings from DVHPanelModel to the chart and series clicks back to it.
 * UpdateCurves lets the model rebuild its series, copies them into the chart and refreshes, and
 * that refresh calls the before-draw hook, where the model sets the axes for the current zoom
 * state. A click returns hair lines and hint text to show.
 */
#include "views/ui/DVHPanel.h"

#include "model/ui/SlotGuard.h"
#include "views/ui/ViewDialogs.h"

namespace voren::views {

TDVHPanel::TDVHPanel(QWidget* parent, int child0) : ChartViewPanel(parent, child0, true), model_(state_) {
    Chart()->SetBackground(DVHBackground);
    Chart()->BeforeDraw = [this] {
        model_.ChartBeforeDraw(Chart()->Zoomed());
        ApplyAxes();
    };
    Chart()->OnSeriesClick = [this](const ChartClick& k) { model::SlotGuard([&] { ClickSeries(k); }); };
    Initialize();
}

TDVHPanel::~TDVHPanel() {
    // The hooks use model_, which is destroyed before the chart owned by the base.
    Chart()->BeforeDraw = nullptr;
    Chart()->OnSeriesClick = nullptr;
}

void TDVHPanel::Initialize() {
    PanelBase::Initialize();
    model_.Initialize();
    Chart()->ClearSeries();
    ApplyAxes();
}

void TDVHPanel::Clean() {
    Chart()->ClearSeries();
    for (auto& d : model_.DVHs) d.reset();
    for (auto& p : model_.Profiles) p.reset();
    model_.Series.clear();
}

void TDVHPanel::UpdateCurves(bool ResetZoom) {
    model::SlotGuard([&] {
        const DVHFields& f = model_.f;
        if (!f.DOSVOL || (f.curvtype == ctDVH && !f.STVol)) return;
        // The zoom goes first, because a refresh applies axis ranges only while the chart is not
        // zoomed.
        if (ResetZoom && Chart()->Zoomed()) Chart()->UndoZoom();
        if (!model_.UpdateCurves()) return;
        ApplySeries();
        Chart()->Refresh();
    });
}

void TDVHPanel::ApplySeries() {
    TChartView* c = Chart();
    c->ClearSeries();
    // Series are added to the emptied chart in the model's order, so the index in a later click
    // names the same entry in both lists.
    for (const DVHSeries& s : model_.Series) {
        ChartSeriesStyle st;
        st.Title = s.Title;
        st.Colour = s.Colour;
        st.Width = s.Width;
        st.Kind = s.ErrorBars ? SeriesKind::ErrorBars : (s.Stairs ? SeriesKind::Stairs : SeriesKind::Line);
        const int i = c->AddSeries(st);
        c->SetPoints(i, s.Points);
        c->SetSeriesVisible(i, s.Active);
    }
}

void TDVHPanel::ApplyAxes() {
    TChartView* c = Chart();
    c->Axis(ChartAxisPos::Left) = model_.Axes.Left;
    c->Axis(ChartAxisPos::Bottom) = model_.Axes.Bottom;
    c->Axis(ChartAxisPos::Top) = model_.Axes.Top;
    c->Axis(ChartAxisPos::Right) = model_.Axes.Right;
}

void TDVHPanel::ClickSeries(const ChartClick& k) {
    TChartView* c = Chart();
    const auto r = model_.ChartClickSeries(k.Series, k.Index, k.X, k.Y, c->Shown(ChartAxisPos::Bottom),
                                           c->Shown(ChartAxisPos::Left));
    if (!r) return;
    c->ClearDashedLines();
    for (const DVHClick::Line& l : r->Lines) c->AddDashedLine(l.x1, l.y1, l.x2, l.y2, DVHHairColour);
    Hint()->Hint.CurveName = r->Hint.CurveName;
    Hint()->Hint.ValueText = r->Hint.ValueText;
    // The hint opens 3 pixels right of the press, so it does not cover the clicked point.
    ShowHintAt(QPoint(k.ClientX + 3, k.ClientY));
}

} // namespace voren::views
