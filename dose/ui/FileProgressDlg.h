#pragma once
// The dose loading progress window: a borderless modal window with a label,
// a bar and a small animation that runs the load of a dose volume on a worker
// thread and follows it with a 200 ms timer (its model: dose/FileProgress.h).
#include "dose/FileProgress.h"
#include "model/UiServices.h"

#include <QDialog>
#include <QPixmap>

#include <atomic>
#include <thread>
#include <vector>

class QFrame;
class QLabel;
class QProgressBar;
class QTimer;

namespace voren::dose {

class TFileProgressDlg : public QDialog {
    Q_OBJECT
public:
    explicit TFileProgressDlg(QWidget* parent = nullptr);
    ~TFileProgressDlg() override;

    // Shows the window modally (centred on its owner), runs the engine's work
    // (engine.Execute()) on a worker thread once the window is visible and
    // returns after the work has returned and the window has closed: 1 when
    // the load ended without an error, 3 (abort) otherwise.
    int RunEngine(TProcessEngine& engine);
    // A load is being shown.
    bool IAmActive() const { return iAmActive_; }
    // Renders a view of the model.
    void Refresh(const TFileProgressModel::View& v);
    const TFileProgressModel& Model() const { return model_; }

    // The animation frames (64 x 64); frames 3 and 4 alternate.
    static const std::vector<QPixmap>& listbirds();

    QFrame* Panel1 = nullptr;
    QLabel* lbTitle = nullptr;
    QProgressBar* pbFile = nullptr;
    QTimer* ProgressTimer = nullptr;
    QLabel* imgBird = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

public:
    // Escape does nothing while the load runs.
    void reject() override;

private:
    void StartFileTransfer();
    void ProgressTimerTimer();
    void StopFileTransfer(int result);
    void JoinWorker();

    TFileProgressModel model_;
    TProcessEngine* engine_ = nullptr;
    std::thread worker_;
    std::atomic<bool> finished_{false};
    bool iAmActive_ = false;
    int64_t barScale_ = 1; // bar values are divided by this to fit the bar's int range
};

// Runs the loads of result files under a TFileProgressDlg (the UI services'
// file progress of the program).
class TFileProgressSink : public IProgressSink {
public:
    void Run(TProcessEngine& engine) override;
    // The result of the last window: 1 OK, 3 abort, 0 none yet.
    int LastResult() const { return lastResult_; }

private:
    int lastResult_ = 0;
};
TFileProgressSink& FileProgressSink();

} // namespace voren::dose
