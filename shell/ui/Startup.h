#pragma once
// The program's start-up with its windows: the main window with the Macro
// Mode window, the simulation runs and close rules, the batch run of a project
// and a macro given on the command line, and the signals that end a batch.
#include "shell/MacroRunner.h"
#include "shell/MacroWorkspace.h"
#include "shell/SimulationRuns.h"
#include "shell/Startup.h"
#include "shell/ui/FormMacro.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/QtUiServices.h"

#include <QWidget>

#include <memory>

namespace voren::run {
class TFSimuManager;
}

class QSocketNotifier;
class QTimer;

namespace voren::shell {

// The user-interface services of the program. With `ToStderr` (a batch
// before macro mode, or a platform nobody sees) messages go to standard
// error and questions take their default answer instead of a box.
class TStartupUiServices : public TQtUiServices {
public:
    bool ToStderr = false;
    void ShowMessage(MessageKind kind, const std::string& text) override;
    Answer AskQuestion(const std::string& text, QuestionButtons buttons = QuestionButtons::YesNoCancel,
                       Answer defaultButton = Answer::Yes) override;
};

// Simulation mode on the main window: only the Simulation Manager page and
// the simulation tool bar, at the left edge, in a client area 900 wide and
// 420 high, or higher where the run's process rows need it (up to the screen).
class TMainFormSimulationMode : public ISimulationModeView {
public:
    // `manager`: the Simulation Manager docked on the window's simulation page.
    TMainFormSimulationMode(TMainForm& form, run::TFSimuManager& manager) : f_(form), manager_(manager) {}
    void EnterSimulationMode(const std::string& caption) override;
    void LeaveSimulationMode(const std::string& caption) override;

private:
    TMainForm& f_;
    run::TFSimuManager& manager_;
    QSize saved_;
    QSize savedMin_;
    Qt::WindowStates savedState_;
    int toolbarIndex_ = -1;
};

// What start-up builds around the main window, alive until the program ends.
class TVorenApp : public QObject {
    Q_OBJECT
public:
    explicit TVorenApp(const StartupParams& params);
    ~TVorenApp() override;

    TMainForm& Main() { return *main_; }
    TMacroRunner& Runner() { return runner_; }
    TSimulationRuns& Runs() { return *runs_; }
    TFormMacro& MacroForm() { return *form_; }

    // Shows the main window as start-up leaves it (minimised with a project
    // parameter, else with the splash).
    void ShowMain();
    // The batch; the exit status.
    int RunBatch();
    // The first termination signal: aborts a running macro, else asks the
    // main window to close. Once that is done and the program goes on, the
    // next signal is a first one again (shell/TerminationSignals.h).
    void OnSignal();
    bool SignalBeforeBatch() const { return signalBeforeBatch_; }
    // The program has decided to end.
    void SetEnding() { ending_ = true; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    StartupParams params_;
    std::unique_ptr<TMainForm> main_;
    TMacroRunner runner_;
    std::unique_ptr<TMacroWorkspace> macroWs_;
    TFormMacro* form_ = nullptr;
    std::unique_ptr<TSimulationRuns> runs_;
    std::unique_ptr<TMainFormSimulationMode> mode_;
    std::unique_ptr<IFastEngineRunner> fast_;
    QTimer* sync_ = nullptr;
    bool batchStarted_ = false;
    bool inBatch_ = false;
    bool signalBeforeBatch_ = false;
    bool answering_ = false; // a signal's clean-up runs
    bool ending_ = false;

    // Called by the state timer: the clean-up of a signal has ended and the
    // program goes on.
    void SignalAnswered();
};

// The program: VOREN [project-file [macro-file]].
int VorenMain(int argc, char** argv);

} // namespace voren::shell
