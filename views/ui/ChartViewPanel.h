#pragma once
// The base of every panel that shows a chart: a widget with the panel core
// (PanelBase) and the chart helper filling it below its parent's caption bar,
// and the value hint (TFadingDialog) that any press on the chart closes. A
// right press sends 1044 with flag 4 and the screen point.
#include "views/ViewPanel.h"
#include "views/ui/ChartView.h"

#include <QWidget>

namespace voren::views {

class TFadingDialog;

class ChartViewPanel : public QWidget, public PanelBase {
public:
    // Fills `parent` below its caption bar (23 pixels with thickcaption, else 18).
    ChartViewPanel(QWidget* parent, int child0, bool thickcaption);
    ~ChartViewPanel() override;

    void Repaint() override;
    TChartView* Chart() const { return chart_; }
    TFadingDialog* Hint() const { return hint_; }
    // Shows the hint with its top-left corner at a client point of the chart.
    void ShowHintAt(QPoint client);

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void FitToParent();
    TChartView* chart_;
    TFadingDialog* hint_;
    int top_;
};

} // namespace voren::views
