#pragma once
// "Simulation Configuration": the form of SimCfgModel, in four collapsible
// categories ("Simulation Seeds" always open, "Simulation processes"
// collapsed with the fast engine). OK closes only while the model validates
// and the user agrees to more processes than processors; Cancel asks the same.
// The caller applies the model to the project after OK.
#include "setup/SimCfgModel.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QWidget;

namespace voren {
class TProject;
}

namespace voren::setup {

class TSimCfg : public QDialog {
    Q_OBJECT
public:
    TSimCfg(SimCfgModel& model, QWidget* parent = nullptr);

    void Refresh();
    // The category's header button (its object name is the category's with "Btn").
    QToolButton* CategoryButton(const QString& name) const;
    // The category's content is shown.
    bool CategoryOpen(const QString& name) const;

    QLabel* lbSegs = nullptr;
    QLineEdit* edProcs = nullptr;
    QLabel* lbProcs = nullptr;
    QLabel* stMaxCPU = nullptr;
    QCheckBox* cbHist = nullptr;
    QCheckBox* cbTime = nullptr;
    QCheckBox* cbSig = nullptr;
    QLineEdit* edHist = nullptr;
    QLineEdit* edTime = nullptr;
    QLineEdit* edSig = nullptr;
    QLabel* panStop = nullptr;
    QLabel* lbRTime = nullptr;
    QLineEdit* edRTime = nullptr;
    QLineEdit* eds1 = nullptr;
    QLineEdit* eds2 = nullptr;
    QPushButton* bts1 = nullptr;
    QRadioButton* rbZel = nullptr;
    QRadioButton* rbKXR = nullptr;
    QCheckBox* cbCoarse = nullptr;
    QPushButton* btOk = nullptr;
    QPushButton* btCancel = nullptr;

public slots:
    void accept() override;
    void reject() override;

private:
    SimCfgModel& model_;
    bool lastCollapsed_ = false;
};

// The main window's "Configure" entry: shows the dialog over the project the
// function returns and applies it on OK.
std::function<void()> ConfigureEntry(QWidget* owner, std::function<TProject&()> project);

} // namespace voren::setup
