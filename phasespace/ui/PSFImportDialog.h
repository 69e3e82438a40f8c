#pragma once
// "Phase space import": runs the import of the model on a worker thread once
// the dialog is visible and shows its numbers ten times a second. Ok closes
// after a successful import; Cancel stops a running import (the dialog closes
// once it has returned) or closes after an error.
//
// "Phase Space Properties": the extended summary of one phase-space file.
#include "phasespace/PSFImport.h"

#include <QDialog>

#include <array>
#include <thread>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace voren::phasespace {

class TFormPSFImport : public QDialog {
public:
    explicit TFormPSFImport(TPSFImportModel& model, QWidget* parent = nullptr);
    ~TFormPSFImport() override;

    bool Running() const { return worker_.joinable(); }
    void Refresh();

    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void StartImport();
    void Poll();
    void EndImport();

    TPSFImportModel& model_;
    std::thread worker_;
    bool started_ = false;
    bool closeWhenDone_ = false;
    QTimer* timer_;
    QLabel *name_, *histories_, *particles_, *avez_, *zrange_, *discard_, *status_;
    std::array<QLabel*, 5> current_{}, total_{};
    QProgressBar *currentBar_, *totalBar_;
    QPushButton *ok_, *cancel_;
};

class TPSFPropDlg : public QDialog {
public:
    // psfName with or without folder; a bare name is looked up in projectFolder.
    TPSFPropDlg(std::string psfName, bool isFullName, std::string projectFolder, QWidget* parent = nullptr);

    std::string PSFName;
    bool IsFullName = false; // kept for the caller; not read

protected:
    void showEvent(QShowEvent* e) override;

private:
    std::string folder_;
    QPlainTextEdit* memo_;
};

} // namespace voren::phasespace
