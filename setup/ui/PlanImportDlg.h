#pragma once
// "Import a DICOM RT Plan": decodes the plan once the window is visible,
// shows the decoding log and steps a beam's-eye preview of each control
// point by a timer, then offers the MLC models matching the plan, the
// control-point factor (a change beyond the field limit is refused) or, for a
// radiosurgery plan, the cone dialog. "Import PLAN" replaces the project's
// fields through PlanImportModel.
#include "setup/PlanImportModel.h"
#include "setup/SRSConeModel.h"

#include <QDialog>
#include <QImage>
#include <QSpinBox>

#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace voren {
class TCTVolume;
class TProject;
} // namespace voren

namespace voren::setup {

// The factor's up-down: a step is taken only when `Allowed` accepts the new value.
class FactorSpinBox : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;
    std::function<bool(int)> Allowed;
    void stepBy(int steps) override;
    // The text is not typed: the factor changes by the arrows only.
    void LockText();
};

class TPlanImportDlg : public QDialog {
    Q_OBJECT
public:
    TPlanImportDlg(PlanImportModel& model, QWidget* parent = nullptr);

    // No wait between preview frames (tests).
    static bool SkipPreviewWait;

    QLabel* imPreview = nullptr;
    QPlainTextEdit* mmLog = nullptr;
    QLabel* lbPlanID = nullptr;
    QLabel* lbMLC = nullptr;
    QComboBox* cbMLC = nullptr;
    QLabel* lbFactor = nullptr;
    FactorSpinBox* udCP = nullptr;
    QLabel* lbCount = nullptr;
    QLabel* lbWarn1 = nullptr;
    QLabel* lbWarn2 = nullptr;
    QPushButton* btcone = nullptr;
    QPushButton* btCancel = nullptr;
    QPushButton* btImport = nullptr;

    // True once the decoding and the preview have ended.
    bool Decoded() const { return decoded_; }
    // The cone dialog (the radiosurgery case); `show` runs it modally.
    std::function<void(QDialog&)> ShowCone = [](QDialog& d) { d.exec(); };

protected:
    void showEvent(QShowEvent* e) override;

private:
    struct Frame {
        int32_t beam, point, waitMs;
    };
    void ResetPlanDialog();
    void DecodePlan();
    void NextFrame();
    void FinishDecoding();
    void Paint(int32_t beam, int32_t point);
    void ShowCount();
    void ConeClicked();
    void ImportClicked();
    void UpdateImport();

    PlanImportModel& m_;
    SRSConeModel cone_;
    QImage image_;
    QTimer* timer_ = nullptr;
    std::vector<Frame> frames_;
    size_t frame_ = 0;
    bool started_ = false;
    bool decoded_ = false;
};

// The main window's plan import: the dialog on the file and the CT; true on OK.
std::function<bool(const std::string& file, const TCTVolume* ct)>
PlanImportEntry(QWidget* owner, std::function<TProject&()> project);

} // namespace voren::setup
