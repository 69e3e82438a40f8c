#pragma once
// The data report window: a stay-on-top tool window with one grid listing the
// values of a clicked DVH point. Callers fill Model().ReportData, then UpdateGrid.
#include "evaluation/DataReportModel.h"

#include <QWidget>

class QTableWidget;

namespace voren::evaluation {

class TFormDataReport : public QWidget {
public:
    explicit TFormDataReport(QWidget* parent = nullptr);
    DataReportModel& Model() { return model_; }
    // Copies the report into the grid and sizes the window (position kept).
    void UpdateGrid();
    // Moves the top-left corner to a screen point, at the grid's size.
    void Relocate(QPoint position);
    QTableWidget* Grid() const { return grid_; }

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    DataReportModel model_;
    QTableWidget* grid_;
};

} // namespace voren::evaluation
