#pragma once
// The DVH and profile chart panel of "Plan and Dose": binds the Qt-free
// DVHPanelModel to the chart helper.
#include "views/DVHPanelModel.h"
#include "views/ui/ChartViewPanel.h"

namespace voren::views {

class TDVHPanel : public ChartViewPanel, public IDVHPanel {
public:
    TDVHPanel(QWidget* parent, int child0);
    ~TDVHPanel() override;

    void Initialize() override;
    void Clean() override;
    DVHFields& Fields() override { return model_.f; }
    void UpdateCurves(bool ResetZoom) override;
    const DVHArray& DVHs() const override { return model_.DVHs; }

    DVHPanelModel& Model() { return model_; }
    const std::array<std::unique_ptr<TDoseCurve>, 3>& Profiles() const { return model_.Profiles; }

private:
    void ApplySeries();
    void ApplyAxes();
    void ClickSeries(const ChartClick& k);
    DVHPanelModel model_;
};

} // namespace voren::views
