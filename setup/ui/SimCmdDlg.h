#pragma once
// "In flight simulation control": the form of SimCmdModel. Modal, without
// title-bar buttons; OK closes only while the model allows it, Cancel always.
#include "setup/SimCmdModel.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace voren::setup {

class TSimCmdDlg : public QDialog {
    Q_OBJECT
public:
    TSimCmdDlg(SimCmdModel& model, QWidget* parent = nullptr);

    // Renders the model's view.
    void Refresh();

    QCheckBox* cbHist = nullptr;
    QCheckBox* cbTime = nullptr;
    QCheckBox* cbSig = nullptr;
    QCheckBox* cbStop = nullptr;
    QLineEdit* edHist = nullptr;
    QLineEdit* edTime = nullptr;
    QLineEdit* edSig = nullptr;
    QLineEdit* edRTime = nullptr;
    QPushButton* btOk = nullptr;
    QPushButton* btCancel = nullptr;

public slots:
    void accept() override;
    void reject() override;

private:
    SimCmdModel& model_;
};

} // namespace voren::setup
