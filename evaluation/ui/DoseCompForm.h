#pragma once
// The "Dose curve comparison" dialog: a measured curve against the project's
// dose, the metric grids, the comparison, gamma and histogram charts. The
// work is in CurveComparison (evaluation/CurveComparison.h); the dialog binds
// its controls to it and draws its curves. Shown modally; it loads the dose
// and asks for the measured curve once it is visible.
#include "evaluation/CurveComparison.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QGraphicsRectItem;

namespace voren {
class TProject;
}

namespace voren::views {
class TChartView;
}

namespace voren::evaluation {

class TDoseCompDlg : public QDialog {
public:
    // The dialog's result when a reload failed (the modal result "abort").
    static constexpr int AbortResult = 3;

    explicit TDoseCompDlg(CurveComparison& model, QWidget* parent = nullptr);

    CurveComparison& Model() { return model_; }
    // Shows the model: texts, grids, enabled states and the three charts.
    void Refresh();

    QComboBox* cbnorm = nullptr;
    QPushButton* btNormApply = nullptr;
    QCheckBox* cbShift = nullptr;
    QCheckBox* cbSmooth = nullptr;
    QCheckBox* cbSample = nullptr;
    QComboBox* cbDose = nullptr;
    QComboBox* cbdistance = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* LoadBtn = nullptr;
    QPushButton* BtnSave = nullptr;
    QPushButton* NewOkBtn = nullptr;
    QLineEdit* leEvaluate = nullptr;
    QLineEdit* leComp = nullptr;
    QLabel* lbFile = nullptr;
    QLabel* lbOutdated = nullptr;
    QLabel* LabInt = nullptr;
    QLabel* labDelta = nullptr;
    views::TChartView* compChart = nullptr;
    views::TChartView* gammaChart = nullptr;
    views::TChartView* hChart = nullptr;
    QTableWidget* sgData = nullptr;
    QTableWidget* sgComp = nullptr;
    QTableWidget* sgPerc = nullptr;
    QTableWidget* sgGamma = nullptr;
    QTableWidget* sgEvaluate1 = nullptr;

    // The cursor bands as drawn (null before the first drawing).
    QGraphicsRectItem* CompBand() const { return compBand_; }
    QGraphicsRectItem* GammaBand() const { return gammaBand_; }

protected:
    void showEvent(QShowEvent* e) override;

public:
    // Frees every curve and both volumes, then ends the dialog.
    void done(int r) override;

private:
    void StartComparison();
    void AfterAction();
    void WriteCaptions();
    void DrawCharts();
    void DrawBand(views::TChartView* chart, QGraphicsRectItem*& band, bool gamma);

    CurveComparison& model_;
    int ccSeries_ = -1, ceSeries_ = -1, dSeries_ = -1, gdSeries_ = -1;
    int gSeries_ = -1, unitySeries_ = -1, hSeries_ = -1;
    QGraphicsRectItem* compBand_ = nullptr;
    QGraphicsRectItem* gammaBand_ = nullptr;
    int drawn_ = -1;
};

// The main window's "Compare dose curves": the dialog on the current project, modal.
std::function<void()> CompareCurvesEntry(QWidget* owner, std::function<TProject&()> project);

} // namespace voren::evaluation
