#pragma once
// "Dose calibration": the four calibration values in a grid whose second
// column is edited in place, the calibration factor, the back-scatter
// estimate and the save into the project's calibration file. The form binds
// its controls to DoseCalModel.
#include "evaluation/DoseCalModel.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QTableWidget;

namespace voren {
class TProject;
}

namespace voren::evaluation {

class TDoseCalDlg : public QDialog {
public:
    explicit TDoseCalDlg(std::function<const TProject&()> project, QWidget* parent = nullptr);
    ~TDoseCalDlg() override;

    DoseCalModel& Model() { return model_; }
    // Loads the project's values (every showing).
    void Load();
    // Writes the model into the controls.
    void Refresh();

    QTableWidget* sgCalib = nullptr;
    QLabel* fcal = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;

public:
    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void OnCurrentCellChanged(int row, int col, int prevRow, int prevCol);
    std::function<const TProject&()> project_;
    DoseCalModel model_;
    bool moving_ = false;
    bool destroying_ = false;
};

// Shows the dialog modally on the current project; true when it saved.
bool RunDoseCalibration(std::function<const TProject&()> project, QWidget* parent = nullptr);

} // namespace voren::evaluation
