/*
 * Shows the curves, axes and selection mark held by the Qt-free model on the chart widget and
 * hands clicks back to it. UpdateCurves lets the model work out its series and ApplySeries copies
 * them to the chart, while the chart's draw hooks copy the axes beforehand and place the mark
 * afterwards. A DVH click fills the data report window, whose close callback drops the selection;
 * a profile click goes out through state_. The hooks and the callback capture the panel, so they
 * are detached before its model is destroyed.
 */
#include "evaluation/ui/CurvPanel.h"

#include "evaluation/ui/DataReportForm.h"
#include "model/ui/SlotGuard.h"

#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace voren::evaluation {

using views::ChartAxisPos;

namespace {
// Red is the lowest byte and blue the third: 0xFF8000 gives red 0, green 128, blue 255.
QColor FromTColor(TColor c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}
} // namespace

TCurvPanel::TCurvPanel(QWidget* parent, int child0) : ChartViewPanel(parent, child0, true), model_(state_) {
    setObjectName("CurvPanel");
    views::TChartView* c = Chart();
    c->SetBackground(CurvBackground);
    QPen pen(FromTColor(CurvSelectionColour), 1, Qt::SolidLine);
    pen.setCosmetic(true);
    // The overlay layer is the parent of both items and deletes them; the panel only keeps
    // pointers.
    selBox_ = new QGraphicsRectItem(c->OverlayLayer());
    selBox_->setPen(pen);
    selBox_->setBrush(Qt::NoBrush);
    selBox_->setZValue(20);
    selBox_->hide();
    selLine_ = new QGraphicsLineItem(c->OverlayLayer());
    selLine_->setPen(pen);
    selLine_->setZValue(20);
    selLine_->hide();
    c->BeforeDraw = [this] {
        // The model goes first, since ApplyAxes copies the axes as this call leaves them for the
        // current zoom state.
        model_.ChartBeforeDrawChart(Chart()->Zoomed());
        ApplyAxes();
    };
    c->AfterDraw = [this] { DrawSelection(); };
    c->OnSeriesClick = [this](const views::ChartClick& k) { model::SlotGuard([&] { ChartClickSeries(k); }); };
    Initialize();
}

TCurvPanel::~TCurvPanel() {
    Chart()->BeforeDraw = nullptr;
    Chart()->AfterDraw = nullptr;
    Chart()->OnSeriesClick = nullptr;
    // The report window is a child widget, deleted by the QWidget base after model_ is gone, so
    // its callback must not be left pointing here.
    if (report_) report_->Model().OnClose = nullptr;
}

void TCurvPanel::Initialize() {
    PanelBase::Initialize();
    model_.Initialize();
    Chart()->ClearSeries();
    ApplyAxes();
    Chart()->Refresh();
}

void TCurvPanel::Clean() {
    if (report_) {
        // The callback is dropped before closing, so the close does not clear the selection and
        // repaint halfway through the cleaning. The next DVH click sets it again.
        report_->Model().OnClose = nullptr;
        report_->close();
    }
    Chart()->ClearSeries();
    model_.Clean();
    DrawSelection();
}

void TCurvPanel::CloseDataReport() {
    if (report_ && report_->isVisible()) report_->close();
}

void TCurvPanel::UpdateCurves(bool UnZoom) {
    model::SlotGuard([&] {
        if (!model_.CanUpdate()) return;
        if (UnZoom && Chart()->Zoomed()) Chart()->UndoZoom();
        // An open report describes a point of the old DVH curves, so it is closed before they are
        // recalculated. Updates stay off until the new series are in, so no half-filled chart is
        // painted.
        const bool dvh = model_.f.curvtype == ctDVH;
        if (dvh) {
            CloseDataReport();
            Chart()->setUpdatesEnabled(false);
        }
        model_.UpdateCurves();
        ApplySeries();
        if (dvh) Chart()->setUpdatesEnabled(true);
        Repaint();
    });
}

void TCurvPanel::ApplySeries() {
    views::TChartView* c = Chart();
    c->ClearSeries();
    for (const CurvSeries& s : model_.Series) {
        views::ChartSeriesStyle st;
        st.Title = s.Title;
        st.Colour = s.Colour;
        st.Width = s.Width;
        st.Dotted = s.Dotted;
        st.Kind = s.ErrorBars ? views::SeriesKind::ErrorBars : views::SeriesKind::Line;
        st.YAxis = s.YAxis;
        const int i = c->AddSeries(st);
        c->SetPoints(i, s.Points);
        // Inactive series are added hidden, not skipped: ChartClickSeries uses the chart's index
        // directly on the model's list.
        c->SetSeriesVisible(i, s.Active);
    }
}

void TCurvPanel::ApplyAxes() {
    views::TChartView* c = Chart();
    c->Axis(ChartAxisPos::Left) = model_.Axes.Left;
    c->Axis(ChartAxisPos::Bottom) = model_.Axes.Bottom;
    c->Axis(ChartAxisPos::Top) = model_.Axes.Top;
    c->Axis(ChartAxisPos::Right) = model_.Axes.Right;
}

void TCurvPanel::ChartClickSeries(const views::ChartClick& k) {
    if (!model_.f.DosVol || k.Series < 0 || k.Series >= int(model_.Series.size())) return;
    views::TChartView* c = Chart();
    if (model_.f.curvtype == ctDVH) {
        auto r = model_.ClickDVH(k.Series, k.X, k.Y, c->Shown(ChartAxisPos::Top).hi,
                                 c->Shown(ChartAxisPos::Bottom).hi);
        // Without a result from the model the open report and the mark stay as they are.
        if (!r) return;
        if (!report_) report_ = new TFormDataReport(this);
        // Set on every click, because the window is reused and Clean removes the callback.
        report_->Model().OnClose = [this] {
            model_.CurSel.Selection = false;
            Repaint();
        };
        TReportData& d = report_->Model().ReportData;
        d.Title = r->Data.Title;
        d.Columns = r->Data.Columns;
        report_->Relocate(c->mapToGlobal(QPoint(70, 50)));
        report_->UpdateGrid();
        report_->show();
        report_->raise();
    } else {
        // Only the horizontal position counts for a profile, whichever series was hit.
        const auto m = model_.ClickProfile(k.X);
        if (!m) return;
        if (state_.OnMouseAction) state_.OnMouseAction(*m);
    }
    Repaint();
}

void TCurvPanel::DrawSelection() {
    if (!selBox_) return;
    const auto m = model_.Mark();
    if (!m) {
        selBox_->hide();
        selLine_->hide();
        return;
    }
    views::TChartView* c = Chart();
    const views::AxisMap mx = c->MapOf(ChartAxisPos::Bottom), my = c->MapOf(ChartAxisPos::Left);
    const QRectF pa = c->chart()->plotArea();
    // On pixel centres: the one-pixel lines stay crisp under antialiasing.
    auto snap = [](double v) { return std::floor(v) + 0.5; };
    const double x1 = snap(mx.ToPixel(m->x1));
    // A position that maps to no finite pixel cannot be drawn, so both items are hidden.
    if (!std::isfinite(x1)) {
        selBox_->hide();
        selLine_->hide();
        return;
    }
    if (m->Band) {
        double x2 = snap(mx.ToPixel(m->x2));
        // The band stays at least two pixels wide: with x1 at 100.5, an x2 of 101.5 becomes 102.5.
        // An unusable x2 gets the same minimum.
        if (!std::isfinite(x2) || x2 < x1 + 2) x2 = x1 + 2;
        selBox_->setRect(QRectF(QPointF(x1, snap(pa.top())), QPointF(x2, snap(pa.bottom()) - 1)));
        selBox_->show();
        selLine_->hide();
        return;
    }
    // A point mark is a two-pixel-wide bar from y1 to y2, with a horizontal line at y1 running
    // from x1 to x2.
    const double y1 = snap(my.ToPixel(m->y1)), y2 = snap(my.ToPixel(m->y2)), x2 = snap(mx.ToPixel(m->x2));
    selBox_->setRect(QRectF(QPointF(x1, std::min(y1, y2)), QPointF(x1 + 2, std::max(y1, y2))));
    selBox_->show();
    if (std::isfinite(x2) && std::isfinite(y1)) {
        selLine_->setLine(x1, y1, x2, y1);
        selLine_->show();
    } else {
        selLine_->hide();
    }
}

} // namespace voren::evaluation
