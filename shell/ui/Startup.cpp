#include "shell/ui/Startup.h"

#include "evaluation/ui/VorenReport.h"
#include "geometry/WaterGeometry.h"
#include "model/PathsConfig.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "model/ui/Look.h"
#include "run/ChildProcess.h"
#include "run/KXRRun.h"
#include "run/ui/BusyWindows.h"
#include "run/ui/KXREngineForm.h"
#include "run/ui/SimuManager.h"
#include "setup/ui/PlanDoseDialogs.h"
#include "shell/EvalCommands.h"
#include "shell/MacroEnvCommands.h"
#include "shell/MacroGeometryCommands.h"
#include "shell/MacroLogCommands.h"
#include "shell/MacroPlanCommands.h"
#include "shell/MacroProjectCommands.h"
#include "shell/MacroRunCommands.h"
#include "shell/MacroImportPlan.h"
#include "shell/MacroSimCommands.h"
#include "shell/MacroState.h"
#include "shell/TerminationSignals.h"
#include "shell/ui/AboutBox.h"
#include "shell/ui/PhaseSpaceWorkspace.h"
#include "shell/ui/SimulationWorkspace.h"
#include "views/SetupDialogs.h"
#include "views/ui/GLCanvas.h"

#include <QApplication>
#include <QCloseEvent>
#include <QShowEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <dlfcn.h>

namespace voren::shell {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

template <class F>
void Guard(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

void WriteLine(std::FILE* f, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

} // namespace

// ---- services

void TStartupUiServices::ShowMessage(MessageKind kind, const std::string& text) {
    if (!ToStderr) {
        TQtUiServices::ShowMessage(kind, text);
        return;
    }
    std::string t = text;
    for (char& c : t)
        if (c == '\r') c = '\n';
    const char* head = kind == MessageKind::Error ? "VOREN error: " : kind == MessageKind::Warning ? "VOREN warning: "
                                                                                                : "VOREN: ";
    WriteLine(stderr, head + t);
}

Answer TStartupUiServices::AskQuestion(const std::string& text, QuestionButtons buttons, Answer defaultButton) {
    if (!ToStderr) return TQtUiServices::AskQuestion(text, buttons, defaultButton);
    const Answer a = buttons == QuestionButtons::YesNo ? Answer::No : Answer::Cancel;
    std::string t = text;
    for (char& c : t)
        if (c == '\r') c = '\n';
    WriteLine(stderr, "VOREN question: " + t + (a == Answer::No ? " [No]" : " [Cancel]"));
    return a;
}

// ---- simulation mode

void TMainFormSimulationMode::EnterSimulationMode(const std::string& caption) {
    // What the window keeps for its first showing is settled now, and hidden with the rest.
    f_.SettleFirstShow();
    // A maximised or full-screen window would keep its size around the
    // compact one: it goes back to a normal window while it is still shown.
    // A run is started from the window the user has up: a minimised state is
    // the one start-up gave it (a project file alone), which no showing may
    // bring back.
    const Qt::WindowStates now = f_.windowState();
    savedState_ = now & ~Qt::WindowMinimized;
    const bool large = (savedState_ & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0;
    saved_ = large ? f_.normalGeometry().size() : f_.size();
    const Qt::WindowStates compact = savedState_ & ~(Qt::WindowMaximized | Qt::WindowFullScreen);
    if (compact != now) f_.setWindowState(compact);
    f_.hide();
    for (QWidget* w : std::initializer_list<QWidget*>{f_.paTree, f_.StatusBar1, f_.PanelPages, f_.tBarFile,
                                                      f_.tbarConf, f_.tbPSF, f_.cbColor})
        if (w) w->hide();
    savedMin_ = f_.minimumSize();
    f_.setMinimumSize(0, 0);
    f_.resize(900, 420);
    f_.SelectPage(Page::Simulation);
    if (f_.ChildPages) f_.ChildPages->show();
    f_.setWindowTitle(Q(caption));
    f_.show();
    // Every process row of the run shows above the log, as far as the screen allows.
    const int want = f_.height() - manager_.height() + manager_.HeightFor(f_.Model().Project().SimProcs);
    const QScreen* screen = f_.screen();
    const int room = screen ? screen->availableGeometry().height() - (f_.frameGeometry().height() - f_.height())
                            : want;
    const int height = std::min(want, room);
    if (height > f_.height()) f_.resize(f_.width(), height);
}

void TMainFormSimulationMode::LeaveSimulationMode(const std::string& caption) {
    f_.hide();
    f_.setMinimumSize(savedMin_);
    if (saved_.isValid()) f_.resize(saved_);
    for (QWidget* w : std::initializer_list<QWidget*>{f_.paTree, f_.StatusBar1, f_.ChildPages, f_.PanelPages,
                                                      f_.tBarFile, f_.tbarConf, f_.tbPSF, f_.cbColor})
        if (w) w->show();
    f_.setWindowOpacity(1.0);
    f_.setWindowTitle(Q(caption));
    f_.setWindowState(savedState_);
    f_.show();
}

// ---- the fast-engine runner

namespace {

KXRRunSettings FastEngineSettings() {
    KXRRunSettings s;
    s.programPaths = true;
    return s;
}

class TFastEngineWindow : public IFastEngineRunner {
public:
    explicit TFastEngineWindow(QWidget* owner) : owner_(owner) {}
    bool RunModal(TProject& project) override {
        run::TFormKXREng form(FastEngineSettings(), owner_);
        return form.RunModal(project) == KXRResult::Ok;
    }
    // The run's finish saves its dose with the project file that claims it.
    bool RecordsItsRuns() const override { return true; }

private:
    QWidget* owner_;
};

} // namespace

// ---- the application's windows

TVorenApp::TVorenApp(const StartupParams& params) : params_(params) {
    main_ = std::make_unique<TMainForm>();
    TMainForm& w = *main_;
    w.Model().ParamVPJ = params.ParamVPJ;
    w.Model().ParamVMA = params.ParamVMA;
    RegisterEnvironmentCommands(runner_);
    RegisterProjectCommands(runner_);
    RegisterPlanCommands(runner_);
    RegisterSimulationCommands(runner_);
    RegisterGeometryCommands(runner_);
    RegisterPlanImportCommand(runner_);
    RegisterLogCommands(runner_);
    RegisterEvalCommands(runner_);
    SetGammaReportWriter(evaluation::VorenReportWriter());
    macroWs_ = std::make_unique<TMacroWorkspace>(runner_, [this] { return main_->Model().Project().Path; });
    form_ = new TFormMacro(runner_);
    macroWs_->Closing = [this] { form_->Model().CloseQuery(); };
    w.DockWorkspace(Page::Macro, form_, macroWs_.get());
    w.BeforeFirstShown([this] { form_->Editor(); });
    runs_ = std::make_unique<TSimulationRuns>(w.Model(), w.Commands(), w.Entries());
    TSimulationWorkspace& sim = DockSimulationManager(w);
    mode_ = std::make_unique<TMainFormSimulationMode>(w, sim.Window());
    runs_->SetModeView(mode_.get());
    new TPhaseSpaceWorkspace(w); // a child of the form
    runs_->SetRunner(&sim.Runner());
    runner_.StopSimulation = [&sim] { sim.Runner().SysStopCommand(); };
    runner_.SimulationRunning = [this, &sim] { return main_->Model().OnSimulation || sim.Runner().InProgress(); };
    SimulateEngines engines;
    engines.Manager = [&sim](TProject& project) {
        switch (sim.Runner().Auto_Process(project)) {
        case TSimRunControl::AutoResult::Ok: return SimulateResult::Ok;
        case TSimRunControl::AutoResult::Aborted: return SimulateResult::Aborted;
        default: return SimulateResult::Error;
        }
    };
    fast_ = std::make_unique<TFastEngineWindow>(&w);
    runs_->SetFastRunner(fast_.get());
    engines.FastEngine = [](TProject& project) {
        TKXRRun run(FastEngineSettings());
        switch (run.Auto_Process(project)) {
        case TKXRRun::AutoResult::Ok: return SimulateResult::Ok;
        case TKXRRun::AutoResult::Aborted: return SimulateResult::Aborted;
        default: return SimulateResult::Error;
        }
    };
    engines.LogsChanged = [this] { macroWs_->SetLogsChanged(); };
    RegisterRunCommands(runner_, std::move(engines));
    w.EntriesChanged();
    w.StatusChanged();
    w.installEventFilter(this);
    sync_ = new QTimer(this);
    sync_->setInterval(100);
    connect(sync_, &QTimer::timeout, this, [this] {
        Guard([&] { runs_->SyncState(); });
        SignalAnswered();
    });
    sync_->start();
}

TVorenApp::~TVorenApp() {
    if (main_) main_->removeEventFilter(this);
    runs_.reset();
    main_.reset();
}

bool TVorenApp::eventFilter(QObject* watched, QEvent* e) {
    if (watched == main_.get() && e->type() == QEvent::Close) {
        bool close = false;
        Guard([&] { close = runs_->CloseQuery(); });
        if (!close) {
            e->ignore();
            return true;
        }
        // A closed main window ends the program, whatever other window is
        // still up (the splash) and however early it came (even before the
        // event loop ran, when Qt would not end it by itself).
        ending_ = true;
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, e);
}

void TVorenApp::ShowMain() {
    if (params_.ParamVPJ.empty()) {
        main_->show();
        ShowSplash();
    } else {
        main_->showMinimized();
    }
}

int TVorenApp::RunBatch() {
    batchStarted_ = true;
    inBatch_ = true;
    TMainForm& w = *main_;
    int status = exitcode::CannotStart;
    Guard([&] {
        status = shell::RunBatch(w.Model(), w.Commands(), runner_, params_, [&w] { w.PanelPages->hide(); });
    });
    inBatch_ = false;
    w.UpdateActions();
    return status;
}

void TVorenApp::OnSignal() {
    answering_ = true;
    // Answered once the macro has ended (SignalAnswered).
    if (MacroRunning()) {
        runner_.Abort();
        return;
    }
    // The batch is not run; answered when the program stays on after it.
    if (params_.Batch() && !batchStarted_) {
        signalBeforeBatch_ = true;
        return;
    }
    // The splash may still be up: a closed main window ends the program.
    // (queued: the signal may be seen before the event loop runs)
    if (main_->close()) {
        ending_ = true;
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return;
    }
    answering_ = false;
    TerminationCleanUpEnded();
}

void TVorenApp::SignalAnswered() {
    if (!answering_ || ending_ || inBatch_ || MacroRunning()) return;
    answering_ = false;
    TerminationCleanUpEnded();
}

// ---- start-up

namespace {

bool Unseen() {
    const QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

// Qt's font database deletes fontconfig's current configuration when the
// application object goes, and fontconfig, asked for a configuration it has
// not loaded, first reads its whole configuration and font list: as much work
// as the rest of a batch that shows nothing. Made after the application
// object (and so gone just before it), this hands fontconfig an empty
// configuration to delete instead, unless its fonts were loaded.
class FontconfigRelease {
public:
    FontconfigRelease() = default;
    FontconfigRelease(const FontconfigRelease&) = delete;
    FontconfigRelease& operator=(const FontconfigRelease&) = delete;
    ~FontconfigRelease() {
        using Create = void* (*)();
        using Use = int (*)(void*);
        using Destroy = void (*)(void*);
        const auto create = reinterpret_cast<Create>(::dlsym(RTLD_DEFAULT, "FcConfigCreate"));
        const auto use = reinterpret_cast<Use>(::dlsym(RTLD_DEFAULT, "FcConfigSetCurrent"));
        const auto destroy = reinterpret_cast<Destroy>(::dlsym(RTLD_DEFAULT, "FcConfigDestroy"));
        if (!create || !use || !destroy || FontsLoaded()) return;
        if (void* empty = create()) {
            use(empty);     // the current one holds its own reference now
            destroy(empty); // ours
        }
    }

private:
    static bool FontsLoaded() {
        std::string maps;
        // Unknown (unreadable or empty): left to Qt.
        return !ReadFileBytes("/proc/self/maps", maps) || maps.empty() || FontCachesMapped(maps);
    }
};

} // namespace

int VorenMain(int argc, char** argv) {
    // Options are answered before anything starts: no display, no configuration.
    {
        std::vector<std::string> raw;
        for (int i = 1; i < argc; ++i) raw.emplace_back(argv[i]);
        const CommandLine c = ReadCommandLine(raw);
        switch (c.Action) {
        case CommandLineAction::Run: break;
        case CommandLineAction::Usage:
            std::fputs(UsageText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? exitcode::Finished : exitcode::CannotStart;
        case CommandLineAction::Version:
            WriteLine(stdout, VersionText());
            return exitcode::Finished;
        case CommandLineAction::Refused:
            WriteLine(stderr, "VOREN: unknown option " + c.Option);
            std::fputs(UsageText().c_str(), stderr);
            std::fflush(stderr);
            return exitcode::BadOption;
        }
    }
    // A merge keeps a file of each of up to 240 processes open.
    RaiseDescriptorLimit();
    InstallTerminationSignals();
    views::SetDefaultGLSurfaceFormat();
    QApplication app(argc, argv);
    const FontconfigRelease fonts;
    QApplication::setApplicationName("VOREN");
    model::ApplyVorenLook(app);
    InstallGeometryServices();
    setup::InstallPlanDoseDialogs();
    // Dose denoising in the "Plan and Dose" window runs under the busy window.
    views::InstallBusyRunner([](const std::string& message, const std::function<bool()>& work) {
        run::TExecDlg dlg(QApplication::activeWindow());
        dlg.MSGStr = message;
        dlg.func = work;
        dlg.exec();
        return !dlg.ExecErr();
    });

    std::vector<std::string> args;
    const QStringList qargs = QCoreApplication::arguments();
    for (qsizetype i = 1; i < qargs.size(); ++i) args.push_back(qargs[i].toStdString());
    const StartupParams params = ReadParameters(args, ExecutableFolder());
    const char* batchExitEnv = std::getenv("VOREN_BATCH_EXIT");
    const bool unseen = Unseen();
    const bool exitAfterBatch = unseen || (batchExitEnv && std::string(batchExitEnv) == "1");
    if (params.Batch()) SetEmergencyExitStatus(exitcode::MacroStopped);

    TStartupUiServices ui;
    ui.ToStderr = params.Batch() || unseen;
    ScopedUiServices uiScope(ui);

    const char* appdir = std::getenv("VOREN_APPDIR");
    if (!PrepareApplication(ApplicationFolder(appdir ? appdir : "", params))) return exitcode::CannotStart;

    int status = exitcode::Finished;
    {
        TVorenApp vapp(params);
        QSocketNotifier notifier(TerminationNotifyFd(), QSocketNotifier::Read);
        notifier.setEnabled(TerminationNotifyFd() >= 0);
        QObject::connect(&notifier, &QSocketNotifier::activated, &vapp, [&vapp] {
            if (TakeTerminationRequest()) Guard([&] { vapp.OnSignal(); });
        });
        std::unique_ptr<TConsoleTextWriter> out, err;
        if (params.Batch()) {
            out = std::make_unique<TConsoleTextWriter>(vapp.Runner().CommandConsole(),
                                                       [](std::string_view l) { WriteLine(stdout, l); });
            err = std::make_unique<TConsoleTextWriter>(vapp.Runner().Interpreter().Doc(),
                                                       [](std::string_view l) { WriteLine(stderr, l); });
        }
        // A batch nobody can see ends by itself and needs no window on screen.
        if (!(params.Batch() && unseen)) vapp.ShowMain();
        bool batchDone = false;
        if (params.Batch()) {
            QTimer::singleShot(0, &vapp, [&] {
                if (vapp.SignalBeforeBatch()) {
                    status = exitcode::MacroStopped;
                } else {
                    status = vapp.RunBatch();
                }
                batchDone = true;
                if (out) out->Flush();
                if (err) err->Flush();
                if (exitAfterBatch || status == exitcode::CannotStart) {
                    vapp.SetEnding();
                    const int code = status;
                    QMetaObject::invokeMethod(
                        qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
                } else {
                    ui.ToStderr = unseen;
                }
            });
        }
        const int result = app.exec();
        if (!params.Batch()) status = result;
        else if (!batchDone) status = exitcode::MacroStopped;
        DoneMacroEngine();
    }
    AwaitEmergencyExit();
    return status;
}

} // namespace voren::shell
