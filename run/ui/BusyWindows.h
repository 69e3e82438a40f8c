#pragma once
// The busy-state windows: the progress window of the process engines, the
// busy window that runs one Boolean function and the info window (the global
// busy timer, used by every window, is model/ui/TaskControlTimer.h).
//
// The progress and busy windows are modal and borderless; they start their
// work once visible, run it on a worker thread and poll it with a timer, so
// the window stays live. The work must not touch widgets.
#include "model/ui/TaskControlTimer.h"
#include "run/BusyModels.h"

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QFrame;

namespace voren::run {


class TProgDlg : public QDialog {
    Q_OBJECT
public:
    explicit TProgDlg(QWidget* parent = nullptr);
    ~TProgDlg() override;

    // Shows the window modally and runs the engine's work (engine.Execute())
    // on a worker thread; returns when the work has returned and the window
    // has closed.
    void RunEngine(TProcessEngine& engine);
    // The window is showing an engine.
    bool IamActive() const { return iamActive_; }
    // Shows `v`: the bar, its value and the label.
    void Refresh(const TProgDlgModel::View& v);

    QFrame* Panel1 = nullptr;
    QLabel* lbProg = nullptr;
    QProgressBar* pbProgress = nullptr;
    QTimer* ProgTimer = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

public:
    // Escape does nothing while the work runs.
    void reject() override;

private:
    void StartEngine();
    void Tick();

    TProcessEngine* PrEng = nullptr;
    bool iamActive_ = false;
    std::unique_ptr<TBackgroundWork> work_;
};

// Runs process engines under a TProgDlg (install it as the UI services' window progress).
class TProgressWindowSink : public IProgressSink {
public:
    void Run(TProcessEngine& engine) override;
};
TProgressWindowSink& ProgressWindowSink();

class TExecDlg : public QDialog {
    Q_OBJECT
public:
    using processfunc = std::function<bool()>;

    explicit TExecDlg(QWidget* parent = nullptr);
    ~TExecDlg() override;

    // Set by the caller before showing the window modally.
    std::string CmdStr, PathStr, ParamStr;
    std::string MSGStr;
    processfunc func;
    // The work returned false (or failed).
    bool ExecErr() const { return model_.ExecErr; }

    // Calls func and returns its result; false when there is none or it throws.
    bool Execute();
    // Stops the timer and closes the window with the result OK.
    void Stop();
    // The tick interval (1000 ms).
    void SetTickInterval(int ms) { Timer1->setInterval(ms); }
    // How many times the work was started.
    int Runs() const { return runs_; }
    // Shows the model: the label and the animation frame `frame` (none when negative).
    void Refresh(int frame = -1);

    QFrame* Panel1 = nullptr;
    QLabel* lbProg = nullptr;
    QLabel* imgBird = nullptr;
    QTimer* Timer1 = nullptr;
    const TExecDlgModel& Model() const { return model_; }
    // The animation frames (64 x 64).
    static const std::vector<QPixmap>& listbirds();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

public:
    // Escape does nothing while the work runs.
    void reject() override;

private:
    void StartWork();
    void Tick();

    TExecDlgModel model_;
    std::unique_ptr<TBackgroundWork> work_;
    std::atomic<bool> result_{false};
    int runs_ = 0;
};

class TInfoDlg : public QDialog {
    Q_OBJECT
public:
    explicit TInfoDlg(QWidget* parent = nullptr);

    TInfoDlgModel Model;
    QLabel* lbInfo = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
};

} // namespace voren::run
