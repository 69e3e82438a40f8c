#pragma once
// The curve view of the Dose Evaluation window: DVHs of every structure or
// x/y/z dose profiles through the cursor, drawn by the chart helper from the
// Qt-free CurvPanelModel. A DVH click opens the data report window at the
// chart and marks the point; a profile click sends 1054 (axis, position in
// cm) and marks the voxel band; a right press sends 1044 with the screen point.
// (Not the phase-space window's curve panel.)
#include "evaluation/CurvPanelModel.h"
#include "views/ui/ChartViewPanel.h"

class QGraphicsRectItem;
class QGraphicsLineItem;

namespace voren::evaluation {

class TFormDataReport;

class TCurvPanel : public views::ChartViewPanel, public ICurvPanel {
public:
    // Fills `parent` below its caption bar; child0 becomes the panel's Tag.
    TCurvPanel(QWidget* parent, int child0);
    ~TCurvPanel() override;

    void Initialize() override;
    void Clean() override;
    CurvFields& Fields() override { return model_.f; }
    void UpdateCurves(bool UnZoom) override;
    CurvPanelModel& Curves() override { return model_; }
    void CloseDataReport() override;

    CurvPanelModel& Model() { return model_; }
    // The data report window, created at the first DVH click (null before).
    TFormDataReport* DataReport() const { return report_; }
    // The chart series index of model series i is i.
    void ChartClickSeries(const views::ChartClick& k);

private:
    void ApplySeries();
    void ApplyAxes();
    void DrawSelection();
    CurvPanelModel model_;
    TFormDataReport* report_ = nullptr;
    QGraphicsRectItem* selBox_ = nullptr;
    QGraphicsLineItem* selLine_ = nullptr;
};

} // namespace voren::evaluation
