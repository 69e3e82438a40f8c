/*
 * Joins the chart, its value hint and the panel core in one widget. The core's repaint request
 * goes to the chart's Refresh, and a chart press closes the hint, drops the dashed lines and, for
 * the right button, notifies through the core. Size runs the other way: a parent resize refits
 * this widget, whose own resize updates the core's client size.
 */
#include "views/ui/ChartViewPanel.h"

#include "model/ui/SlotGuard.h"
#include "views/ui/ViewDialogs.h"

#include <QEvent>
#include <QVBoxLayout>

namespace voren::views {

ChartViewPanel::ChartViewPanel(QWidget* parent, int child0, bool thickcaption)
    : QWidget(parent), chart_(new TChartView(this)), hint_(new TFadingDialog(this)), top_(thickcaption ? 23 : 18) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(chart_);
    state_.Tag = child0;
    RepaintHook = [this] { chart_->Refresh(); };
    chart_->OnMouseDown = [this](MouseButton b, QPoint, QPoint global) {
        model::SlotGuard([&] {
            hint_->close();
            chart_->ClearDashedLines();
            if (b == MouseButton::Right) state_.Notify(1044, mflag::Context, global.x(), global.y());
        });
    };
    if (parent) {
        parent->installEventFilter(this);
        FitToParent();
    }
    SetClientSize(width(), height());
}

ChartViewPanel::~ChartViewPanel() {
    // Both hooks capture this, and the chart, a child widget, lives on until the QWidget base is
    // destroyed, so they are cut here first.
    RepaintHook = nullptr;
    chart_->OnMouseDown = nullptr;
    if (parentWidget()) parentWidget()->removeEventFilter(this);
}

void ChartViewPanel::Repaint() {
    chart_->Refresh();
}

void ChartViewPanel::ShowHintAt(QPoint client) {
    const QPoint g = chart_->mapToGlobal(client);
    hint_->Hint.PosX = g.x();
    hint_->Hint.PosY = g.y();
    hint_->ShowHint();
}

void ChartViewPanel::FitToParent() {
    QWidget* p = parentWidget();
    if (!p) return;
    // One pixel stays free at the left, right and bottom: a 300 x 200 parent with top_ 23 gives
    // 298 x 176 at (1, 23).
    setGeometry(1, top_, std::max(0, p->width() - 2), std::max(0, p->height() - top_ - 1));
}

bool ChartViewPanel::eventFilter(QObject* o, QEvent* e) {
    if (o == parentWidget() && e->type() == QEvent::Resize) FitToParent();
    return QWidget::eventFilter(o, e);
}

void ChartViewPanel::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    SetClientSize(width(), height());
}

} // namespace voren::views
