#pragma once
// The fast-engine runner window "KXR simulation": a modal window over a
// TKXRRun that starts the run once it is visible, drives it with its poll
// timer and shows the progress grid, the status line, an animation and the
// run log.
#include "run/KXRRun.h"

#include <QDialog>
#include <QPixmap>

#include <array>
#include <chrono>
#include <memory>

class QCheckBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace voren::run {

class TFormKXREng : public QDialog {
    Q_OBJECT
public:
    // Modal results besides Accepted (OK) and Rejected (cancel).
    static constexpr int AbortResult = 3;

    explicit TFormKXREng(KXRRunSettings settings = {}, QWidget* parent = nullptr);
    ~TFormKXREng() override;

    // Shows the window modally and runs a simulation of `project`.
    KXRResult RunModal(TProject& project);
    // Without the modal loop (tests): opens the window and starts the run.
    void Open(TProject& project);

    TKXRRun& Run() { return run_; }
    // Renders the run's state.
    void Refresh();
    // The frame the animation shows (-1: hidden).
    int Frame() const { return frame_; }
    // Drawn animation frames: 0 .. 7 running, 9 error.
    static QPixmap AnimationFrame(int frame);

    QTableWidget* sgProg = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* stLabel = nullptr;
    QLabel* ImgRad = nullptr;
    QPushButton* btShowHide = nullptr;
    QCheckBox* cbAutoClose = nullptr;
    QPlainTextEdit* LogMemo = nullptr;
    QPushButton* btCancel = nullptr;
    QPushButton* Button1 = nullptr;
    QTimer* KXRTimer = nullptr;
    QTimer* AnimateTimer = nullptr;

    // The Reset action (asks first while a program runs).
    void actResetExecute();
    void ActExitExecute();
    void btShowHideClick();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

public:
    void reject() override;

private:
    void WMRunSimulation();
    void Tick();
    void Animate(int step);
    void EndWith(KXRResult r);
    void InitProgressGrid();

    TKXRRun run_;
    TProject* project_ = nullptr;
    bool started_ = false;
    bool closing_ = false;
    int frame_ = -1;
    int animCount_ = 0;
    std::size_t logShown_ = 0;
    uint64_t logVersion_ = 0;
    std::chrono::steady_clock::time_point last_;
    KXRResult result_ = KXRResult::None;
};

} // namespace voren::run
