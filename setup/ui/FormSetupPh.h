#pragma once
// "Simulation Setup": the docked workspace over TSetupModel. Segment boxes
// with their indicators and the linac picture on the left, the three set-up
// pages on the right and the run logs below.
#include "setup/SetupModel.h"

#include <QWidget>

#include <array>
#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolButton;

namespace voren::setup {

class TFormSetupPh : public QWidget {
    Q_OBJECT
public:
    explicit TFormSetupPh(TSetupModel& model, QWidget* parent = nullptr);

    // Renders the model's view.
    void Refresh();
    // The main window's calls.
    void RefreshProject(TProject& project);
    void InitLogs();
    TSetupModel& Model() { return model_; }

    // Opens the Field Edit dialog (machine, field, CT model); true on Ok.
    // Tests put their own in place.
    std::function<bool(TMachine&, int32_t, bool)> FieldEditor;
    // Shows the "Control Points" dialog for the machine.
    std::function<void(const TMachine&)> ControlPoints;

    QWidget* PanelImage = nullptr;
    QLabel* ImgLinacPh = nullptr;
    QLabel* ImgLinacEl = nullptr;
    std::array<QLabel*, 3> ImgLinacPhs{}; // ImgLinacPhs1..3
    std::array<QLabel*, 3> ImgLinacEls{}; // ImgLinacEls1..3
    std::array<QWidget*, 3> Panels{};     // Panels1, Panels2, Panels3
    QWidget* Panels2e = nullptr;
    std::array<QCheckBox*, 3> CheckBoxes{}; // CheckBox1..3
    std::array<QAction*, 3> ActS{};         // ActS1..3
    std::array<QToolButton*, 3> SimInd{};   // simulated indicators
    std::array<QToolButton*, 3> CalcInd{};  // results indicators
    QTabWidget* pcSetup = nullptr;
    QWidget* PanelS1 = nullptr;
    QComboBox* NomEList = nullptr;
    QLabel* lbNomEnergy = nullptr;
    std::array<QLineEdit*, 4> S1Edits{}; // InEnergy, EWidth, InRadius, edTheta
    QAction* ActnDef = nullptr;
    QAction* ActnfAdd = nullptr;
    QAction* ActnfDel = nullptr;
    QAction* ActnEdit = nullptr;
    QAction* ActCP = nullptr;
    QTableWidget* sgS2 = nullptr;
    QTableWidget* sgs3 = nullptr;
    QTabWidget* pgLogs = nullptr;
    std::array<QPlainTextEdit*, 3> Memos{};
    QTimer* IdleTimer = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void RenderEnabled();
    void RenderS1();
    void RenderS2();
    void RenderS3();
    void RenderLogs();
    void EditField();

    TSetupModel& model_;
};

} // namespace voren::setup
