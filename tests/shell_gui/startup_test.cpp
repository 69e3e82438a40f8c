// Start-up offscreen: the started main window, only a project parameter, the
// Macro Mode page of a batch, simulation mode at 900 x 420 and back, and the
// close rule while a macro runs; pictures "startup", "batch" and "simmode".
#include "shell/ui/Startup.h"

#include "model/Version.h"
#include "run/ui/KXREngineForm.h"
#include "run/ui/SimuManager.h"
#include "run_sim/sim_support.h"
#include "run_sim/kxr_support.h"
#include "shell/MacroState.h"
#include "shell/TerminationSignals.h"
#include "shell/shell_testing.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/uitest.h"

#include <QScreen>
#include <QStackedWidget>
#include <QTableView>
#include <QStatusBar>
#include <QTabBar>
#include <QTreeWidget>
#include <QToolBar>
#include <QPlainTextEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

using namespace voren;
using namespace voren::shell;
namespace fs = std::filesystem;

namespace {

class FakeRunner : public ISimulationRunner {
public:
    Finished fin;
    bool running = false;
    bool Run(TProject&, int32_t, Finished f) override {
        fin = std::move(f);
        running = true;
        return true;
    }
    bool InProgress() const override { return running; }
    bool Merging() const override { return false; }
    bool ProcsRunning() const override { return running; }
    bool AnyProcsSimulating() const override { return running; }
    bool ProcsHalted() const override { return false; }
    bool MasterReset() override {
        running = false;
        return true;
    }
    bool ChangeOnFlight() override { return false; }
    void NotifyTheEnd() override {}
};

class StartupTest : public vtest::UiFixture {
protected:
    void SetUp() override {
        vshell::UseProgramFolder();
        InitMacroEngine();
    }
    void TearDown() override {
        app.reset();
        SetCurrentProject(nullptr);
        vtest::UiFixture::TearDown();
    }
    TVorenApp& Start(StartupParams p = {}) {
        app = std::make_unique<TVorenApp>(p);
        return *app;
    }
    // A new project `name` in the test folder with only its first segment
    // active (and `procs` processes when given), written.
    bool NewOneSegmentProject(TVorenApp& a, const char* name, int procs = 0) {
        ShellCommands& c = a.Main().Commands();
        if (!c.DirectNewProject((dir / name).string(), 6, 2)) return false;
        TProject& pr = a.Main().Model().Project();
        for (Segments s : AllSegments) pr.SimData.Setup(s).Active = s == Segments::s1;
        if (procs > 0) pr.SimProcs = procs;
        return c.WriteProject();
    }
    vtest::TempDir dir;
    std::unique_ptr<TVorenApp> app;
};

TEST_F(StartupTest, ShotStartedMainWindow) {
    TVorenApp& a = Start();
    a.Main().show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isVisible(); }));
    EXPECT_EQ(a.Main().windowTitle().toStdString(), std::string("VOREN ") + ProgramVersion() + " (Empty)");
    EXPECT_FALSE(a.Main().ChildPages->isVisible());
    EXPECT_FALSE(a.Main().PanelPages->isVisible());
    // Without a project the run commands stay disabled.
    EXPECT_FALSE(a.Main().Act(Action::Run)->isEnabled());
    vtest::Shot(&a.Main(), "startup");
}

// Every command the loop dispatches reaches exactly one handler: none ends a
// run with "The command ... is not available".
TEST_F(StartupTest, EveryMacroCommandHasExactlyOneHandler) {
    TVorenApp& a = Start();
    std::string missing;
    for (int32_t i : a.Runner().DispatchFaults()) missing += std::string(MacroCommands[static_cast<size_t>(i)]) + " ";
    EXPECT_EQ(missing, "");
    for (int32_t i = 0; i < mc::Count; ++i)
        if (i != mc::Pause && i != mc::Resume) { EXPECT_TRUE(a.Runner().HasHandler(i)) << MacroCommands[static_cast<size_t>(i)]; }
}

TEST_F(StartupTest, OnlyAProjectParameterStartsMinimised) {
    StartupParams p;
    p.ParamVPJ = (dir / "some.vpj").string();
    TVorenApp& a = Start(p);
    a.ShowMain();
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isMinimized(); }));
    EXPECT_EQ(a.Main().PanelText(1).toStdString(), "Project: " + p.ParamVPJ);
    EXPECT_EQ(a.Main().Model().Project().Id, "Empty");
}

// Started minimised with a project file alone, then a project opened and
// run: the window the user has up is not minimised again by the run nor by
// the end of simulation mode.
TEST_F(StartupTest, AWindowStartedMinimisedIsNotMinimisedAgainByARun) {
    StartupParams p;
    p.ParamVPJ = (dir / "some.vpj").string();
    TVorenApp& a = Start(p);
    a.ShowMain();
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isMinimized(); }));
    ASSERT_TRUE(NewOneSegmentProject(a, "opened.vpj")); // opened as File > Open opens it
    FakeRunner runner;
    a.Runs().SetRunner(&runner);
    a.Main().UpdateActions();
    a.Runs().Run();
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isVisible(); }));
    EXPECT_TRUE(a.Main().windowTitle().endsWith(" - [Simulation mode]"));
    EXPECT_FALSE(a.Main().isMinimized());
    EXPECT_EQ(a.Main().size(), QSize(900, 420));
    runner.running = false;
    runner.fin(true);
    a.Main().UpdateActions();
    a.Runs().Exit();
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isVisible(); }));
    EXPECT_FALSE(a.Main().windowTitle().endsWith(" - [Simulation mode]"));
    EXPECT_FALSE(a.Main().isMinimized());
    // And the next run alike.
    a.Runs().Run();
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isVisible(); }));
    EXPECT_FALSE(a.Main().isMinimized());
    runner.running = false;
    runner.fin(true);
    a.Main().UpdateActions();
    a.Runs().Exit();
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isVisible(); }));
    EXPECT_FALSE(a.Main().isMinimized());
    a.Runs().SetRunner(nullptr);
}

TEST_F(StartupTest, ShotBatchShowsTheMacroPageAndHidesTheTabs) {
    vtest::writeFile(dir / "m.vma", "set.dicom.repository \\path=/data\nget.env\n");
    StartupParams p;
    p.ParamVPJ = (dir / "b.vpj").string();
    p.ParamVMA = (dir / "m.vma").string();
    TVorenApp& a = Start(p);
    a.Main().show();
    EXPECT_EQ(a.RunBatch(), exitcode::Finished);
    EXPECT_EQ(a.Main().Model().Project().Id, "b");
    // Created at the missing path with linac model 6 in photon mode.
    EXPECT_EQ(a.Main().Model().Project().Linac().Id, 6);
    EXPECT_EQ(a.Main().Model().Project().Linac().OpMode, 2);
    EXPECT_EQ(a.Main().ChildPages->currentIndex(), static_cast<int>(Page::Macro));
    EXPECT_FALSE(a.Main().PanelPages->isVisible());
    EXPECT_TRUE(MacroMode());
    auto* out = a.MacroForm().findChild<QPlainTextEdit*>("meOutput");
    auto* interp = a.MacroForm().findChild<QPlainTextEdit*>("reScript");
    ASSERT_TRUE(out && interp);
    EXPECT_TRUE(out->toPlainText().contains("DICOM Import path: /data"));
    EXPECT_TRUE(interp->toPlainText().contains("Macro END"));
    EXPECT_TRUE(fs::exists(dir / "DEX.xml"));
    // The window's editor holds the batch's macro and one empty line.
    EXPECT_EQ(a.MacroForm().Lines(),
              (std::vector<std::string>{"set.dicom.repository \\path=/data", "get.env", ""}));
    EXPECT_EQ(a.MacroForm().findChild<QLabel*>("paEditor")->text(), "MACRO EDITOR [m]");
    EXPECT_FALSE(a.MacroForm().Model().MacroModified);
    a.Main().resize(1000, 640);
    // The panes paint a run's burst of lines once it has settled.
    ASSERT_TRUE(vtest::WaitUntil([&] { return out->updatesEnabled() && interp->updatesEnabled(); }));
    vtest::Shot(&a.Main(), "batch");
}

TEST_F(StartupTest, ClosingIsRefusedWhileAMacroRuns) {
    TVorenApp& a = Start();
    a.Main().show();
    ExpectError("Cannot close while executing a macro");
    Ui.SetMacroRunning(true);
    EXPECT_FALSE(a.Main().close());
    EXPECT_TRUE(a.Main().isVisible());
    Ui.SetMacroRunning(false);
    EXPECT_TRUE(a.Main().close());
}

// The main window closed with the splash still up, before the event loop
// runs (a close box clicked while a slow start is still busy): the program's
// event loop ends as soon as it runs, not only when the last window is gone.
TEST_F(StartupTest, ClosingTheMainWindowEndsTheEventLoopEvenBeforeItRunsWithTheSplashUp) {
    TVorenApp& a = Start();
    a.ShowMain();
    ASSERT_TRUE(a.Main().isVisible());
    ASSERT_TRUE(a.Main().close());
    bool ended = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(120000); // only ends a loop that would not end
    ended = QCoreApplication::exec() == 0;
    EXPECT_TRUE(ended) << "the program went on without its main window";
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "Splash") w->close();
}

TEST_F(StartupTest, ASignalThatStopsAMacroLeavesTheWindowOpenAndTheNextOneIsAFirstOneAgain) {
    ASSERT_TRUE(InstallTerminationSignals());
    TVorenApp& a = Start();
    a.Main().show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isVisible(); }));
    Ui.SetMacroRunning(true);
    ::raise(SIGTERM);
    ASSERT_TRUE(TakeTerminationRequest());
    a.OnSignal();
    // The clean-up runs until the aborted macro has ended.
    EXPECT_TRUE(TerminationCleanUpRunning());
    Ui.SetMacroRunning(false);
    ASSERT_TRUE(vtest::WaitUntil([] { return !TerminationCleanUpRunning(); }));
    EXPECT_TRUE(a.Main().isVisible());
    // Any time later, a signal asks for the normal clean-up again (an
    // emergency exit would end this process here).
    ::raise(SIGTERM);
    ASSERT_TRUE(TakeTerminationRequest());
    // Without a macro the window closes and the program ends: that end is
    // the clean-up, during which a further signal ends the program at once.
    a.OnSignal();
    EXPECT_FALSE(a.Main().isVisible());
    EXPECT_TRUE(TerminationCleanUpRunning());
}

TEST_F(StartupTest, ShotSimulationMode) {
    TVorenApp& a = Start();
    ASSERT_TRUE(NewOneSegmentProject(a, "sim.vpj"));
    a.Main().show();
    a.Main().resize(1100, 760);
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isVisible(); }));
    const QSize before = a.Main().size();
    FakeRunner runner;
    a.Runs().SetRunner(&runner);
    a.Main().UpdateActions();
    a.Runs().Run();
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isVisible(); }));
    EXPECT_EQ(a.Main().size(), QSize(900, 420));
    EXPECT_TRUE(a.Main().windowTitle().endsWith(" - [Simulation mode]"));
    EXPECT_EQ(a.Main().ChildPages->currentIndex(), static_cast<int>(Page::Simulation));
    EXPECT_FALSE(a.Main().tBarFile->isVisible());
    EXPECT_FALSE(a.Main().paTree->isVisible());
    EXPECT_FALSE(a.Main().StatusBar1->isVisible());
    EXPECT_TRUE(a.Main().tBarSimulation->isVisible());
    EXPECT_LE(a.Main().tBarSimulation->x(), 5);
    vtest::Shot(&a.Main(), "simmode");
    runner.running = false;
    runner.fin(true);
    a.Main().UpdateActions();
    EXPECT_TRUE(a.Main().Act(Action::Stop)->isEnabled());
    a.Runs().Exit();
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isVisible(); }));
    EXPECT_EQ(a.Main().size(), before);
    EXPECT_TRUE(a.Main().tBarFile->isVisible());
    EXPECT_TRUE(a.Main().paTree->isVisible());
    EXPECT_GT(a.Main().tBarSimulation->x(), 5);
    EXPECT_FALSE(a.Main().windowTitle().endsWith(" - [Simulation mode]"));
    a.Runs().SetRunner(nullptr);
}


// A run started before the window was ever shown: simulation mode hides the
// status bar, trees and file tool bar made for that first showing as well.
TEST_F(StartupTest, SimulationModeBeforeTheWindowWasEverShown) {
    TVorenApp& a = Start();
    ASSERT_TRUE(NewOneSegmentProject(a, "first.vpj"));
    FakeRunner runner;
    a.Runs().SetRunner(&runner);
    a.Main().UpdateActions();
    a.Runs().Run();
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isVisible(); }));
    EXPECT_EQ(a.Main().ChildPages->currentIndex(), static_cast<int>(Page::Simulation));
    ASSERT_NE(a.Main().StatusBar1, nullptr);
    EXPECT_FALSE(a.Main().StatusBar1->isVisible());
    EXPECT_FALSE(a.Main().paTree->isVisible());
    EXPECT_FALSE(a.Main().tBarFile->isVisible());
    EXPECT_TRUE(a.Main().tBarSimulation->isVisible());
    runner.running = false;
    runner.fin(true);
    a.Main().UpdateActions();
    a.Runs().Exit();
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isVisible() && a.Main().StatusBar1->isVisible(); }));
    EXPECT_TRUE(a.Main().paTree->isVisible());
    EXPECT_TRUE(a.Main().TreeViewPrj->isVisible());
    EXPECT_EQ(a.Main().pgMain->count(), 5);
    EXPECT_TRUE(a.Main().PanelText(1).endsWith(QString::fromStdString((dir / "first.vpj").string())));
    a.Runs().SetRunner(nullptr);
}

// The compact window of simulation mode shows every process row of the run,
// with the log below them, from the first run on: it is as high as they need
// (at least 420 pixels, at most the screen).
TEST_F(StartupTest, SimulationModeShowsEveryProcessRow) {
    simtest::ScopedEnv env({{"STANDIN_TIME_SCALE", "0.02"}, {"STANDIN_FAULT", "hang_after_init"},
                            {"STANDIN_FAULT_PROC", ""}});
    TVorenApp& a = Start();
    ASSERT_TRUE(NewOneSegmentProject(a, "rows.vpj", 8));
    a.Main().show();
    a.Main().resize(1100, 760);
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isVisible(); }));
    auto* manager = a.Main().ChildPages->widget(static_cast<int>(Page::Simulation))->findChild<run::TFSimuManager*>();
    ASSERT_NE(manager, nullptr);
    a.Runs().Run();
    ASSERT_TRUE(a.Main().Model().OnSimulation);
    QTableView* grid = manager->sgCPUs;
    const auto rowsShown = [&] {
        const int n = grid->model()->rowCount();
        for (int r = 0; r < n; ++r)
            if (grid->visualRect(grid->model()->index(r, 0)).bottom() >= grid->viewport()->height()) return r;
        return n;
    };
    EXPECT_TRUE(vtest::WaitUntil([&] { return grid->model()->rowCount() == 8 && rowsShown() == 8; }))
        << rowsShown() << " of " << grid->model()->rowCount() << " rows shown in " << a.Main().height() << " px";
    EXPECT_EQ(a.Main().width(), 900);
    EXPECT_GE(a.Main().height(), 420);
    EXPECT_LE(a.Main().frameGeometry().height(), a.Main().screen()->availableGeometry().height());
    EXPECT_GE(manager->Output->height(), 100);
    vtest::Shot(&a.Main(), "simmode-eight-processes");
    Ui.Answers.push_back(Answer::Yes);
    a.Runs().Reset();
    ASSERT_TRUE(vtest::WaitUntil([&] { return !a.Main().Model().OnSimulation; }));
    EXPECT_EQ(a.Main().size(), QSize(1100, 760));
}

// A maximised window leaves its maximised state for the compact window of
// simulation mode, so the manager fills what is shown, and takes it back after Exit.
TEST_F(StartupTest, SimulationModeOfAMaximisedWindow) {
    TVorenApp& a = Start();
    ASSERT_TRUE(NewOneSegmentProject(a, "sim.vpj"));
    a.Main().showMaximized();
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isVisible() && a.Main().isMaximized(); }));
    FakeRunner runner;
    a.Runs().SetRunner(&runner);
    a.Main().UpdateActions();
    a.Runs().Run();
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isVisible(); }));
    EXPECT_FALSE(a.Main().isMaximized());
    EXPECT_EQ(a.Main().size(), QSize(900, 420));
    // The manager's page reaches the window's right and bottom edges.
    const auto pages = [&] {
        return QRect(a.Main().ChildPages->mapTo(&a.Main(), QPoint(0, 0)), a.Main().ChildPages->size());
    };
    EXPECT_TRUE(vtest::WaitUntil([&] {
        return pages().right() >= a.Main().width() - 3 && pages().bottom() >= a.Main().height() - 3;
    })) << pages().right() << " " << pages().bottom();
    runner.running = false;
    runner.fin(true);
    a.Main().UpdateActions();
    a.Runs().Exit();
    ASSERT_TRUE(vtest::WaitUntil([&] { return a.Main().isVisible() && a.Main().isMaximized(); }));
    a.Runs().SetRunner(nullptr);
}


// The fast engine through start-up's connections: "simulate" in a macro and
// Run of the main window, both on the stand-ins.
const std::map<std::string, std::string> FastClock = {{"STANDIN_TIME_SCALE", "0.01"},
                                                      {"STANDIN_INIT_SECONDS", "1"},
                                                      {"STANDIN_SPEED", "2000"},
                                                      {"STANDIN_FAULT", ""},
                                                      {"STANDIN_FAULT_PROC", ""}};

TEST_F(StartupTest, SimulateRunsTheFastEngine) {
    simtest::ScopedEnv env(FastClock);
    TVorenApp& a = Start();
    simtest::FastProject fp;
    // The main window holds no project: the run's end must not write one.
    const fs::path stray = fs::current_path() / (std::string(EmptyProjectId) + ".vpj");
    fs::remove(stray);
    ScopedCurrentProject current(*fp.project);
    a.Runner().OpenMacroMode(fp.dir.string());
    EXPECT_EQ(a.Runner().Exec({"simulate"}), RunOutcome::Finished) << a.Runner().CommandConsole().PlainText();
    const std::string console = a.Runner().CommandConsole().PlainText();
    EXPECT_NE(console.find("KXR simulation...OK"), std::string::npos) << console;
    a.Runner().CloseMacroMode();
    EXPECT_TRUE(fs::exists(fp.dir / "proj-dose.bin"));
    EXPECT_TRUE(fs::exists(fp.dir / "projs3.log"));
    EXPECT_FALSE(fs::exists(fp.dir / "KXRProc"));
    EXPECT_FALSE(fs::exists(stray));
}

TEST_F(StartupTest, RunOpensTheFastEngineWindow) {
    simtest::ScopedEnv env(FastClock);
    TVorenApp& a = Start();
    simtest::FastProject fp;
    ASSERT_TRUE(fp.project->SaveToFile());
    ASSERT_TRUE(a.Main().Commands().DirectOpen((fp.dir / "proj.vpj").string()));
    TProject& pr = a.Main().Model().Project();
    for (Segments s : AllSegments) pr.SimData.Setup(s).Active = s != Segments::s1;
    pr.SimData.Setup(Segments::s2).SimEngine = 1;
    a.Main().show();
    // The window runs modally: leave it with Exit once the run finished.
    bool sawWindow = false;
    std::string failedLog;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* f = qobject_cast<run::TFormKXREng*>(w);
            if (!f || !f->isVisible()) continue;
            sawWindow = true;
            if (f->Button1->isEnabled()) f->Button1->click();
            if (f->Run().status() == ssError && f->Run().Ended()) {
                for (const auto& l : f->Run().Log()) failedLog += l + "\n";
                f->close();
            }
        }
    });
    poll.start(20);
    a.Runs().Run();
    poll.stop();
    EXPECT_TRUE(sawWindow);
    EXPECT_EQ(failedLog, "");
    EXPECT_TRUE(fs::exists(fp.dir / "proj-dose.bin"));
    EXPECT_FALSE(fs::exists(fp.dir / "KXRProc"));
    EXPECT_FALSE(a.Main().Model().OnSimulation);
}

} // namespace

namespace {

// The Macro Mode window on the main window: a macro's simulation on the
// stand-in engines, stopped with the window's Stop action.
TEST_F(StartupTest, StopInTheMacroWindowEndsASimulationOnTheStandIns) {
    // The program's own services: the run lets window events in while it waits.
    TStartupUiServices ui;
    ui.ToStderr = true;
    ScopedUiServices scope(ui);
    TVorenApp& a = Start();
    ASSERT_TRUE(NewOneSegmentProject(a, "stop.vpj"));
    a.Main().show();
    a.Main().Model().SwitchTo(Page::Macro);
    ASSERT_TRUE(MacroMode());
    TFormMacro& f = a.MacroForm();
    ASSERT_TRUE(vtest::WaitUntil([&] { return f.isVisible(); }));
    f.SetLines({"simulate", "get.env"});
    // Stop as soon as the engine has started (its process folder holds its output).
    bool stopSeen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (f.Action("ActStop")->isEnabled() && fs::exists(dir / "Proc1" / "zelEasy.out")) {
            stopSeen = true;
            EXPECT_FALSE(f.Action("ActExec")->isEnabled());
            f.Action("ActStop")->trigger();
            poll.stop();
        }
    });
    poll.start();
    // A stop that never comes must not leave the engine running.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { a.Runner().Abort(); });
    guard.start(60000);
    f.Action("ActExec")->trigger();
    auto* interp = f.findChild<QPlainTextEdit*>("reScript");
    ASSERT_TRUE(vtest::WaitUntil([&] { return !MacroRunning(); }, 60000));
    EXPECT_TRUE(stopSeen);
    EXPECT_TRUE(interp->toPlainText().contains("Macro STOPPED!")) << interp->toPlainText().toStdString();
    EXPECT_FALSE(interp->toPlainText().contains("Command: get.env"));
    const std::string dex = vtest::readFile(dir / "DEX.xml");
    EXPECT_NE(dex.find("<Status>-2</Status>"), std::string::npos) << dex;
    EXPECT_NE(dex.find("Macro manually aborted"), std::string::npos) << dex;
    // No engine outlives the stop.
    ASSERT_TRUE(vtest::WaitUntil([&] {
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string cmd = vtest::readFile(e.path() / "cmdline");
            if (cmd.find((dir / "Proc1").string()) != std::string::npos) return false;
        }
        return true;
    }));
    EXPECT_TRUE(f.Action("ActExec")->isEnabled());
    EXPECT_FALSE(f.Action("ActStop")->isEnabled());
}

} // namespace

namespace {

class OneFileDialogs : public IMacroFormDialogs {
public:
    std::string File;
    std::vector<std::string> Titles;
    std::string SaveFile(const MacroFileRequest& r) override { return Take(r); }
    std::string OpenFile(const MacroFileRequest& r) override { return Take(r); }
    std::string ChooseFolder(const MacroFileRequest& r) override { return Take(r); }

private:
    std::string Take(const MacroFileRequest& r) {
        Titles.push_back(r.Title);
        return File;
    }
};

// In the macro editor on the main window, Ctrl+S saves the macro (the main
// window's Ctrl+S, the project save, never takes it).
TEST_F(StartupTest, CtrlSInTheMacroEditorSavesTheMacro) {
    TVorenApp& a = Start();
    ASSERT_TRUE(a.Main().Commands().DirectNewProject((dir / "keys.vpj").string(), 6, 2));
    a.Main().show();
    a.Main().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&a.Main(), 60000));
    a.Main().Model().SwitchTo(Page::Macro);
    TFormMacro& f = a.MacroForm();
    ASSERT_TRUE(vtest::WaitUntil([&] { return f.isVisible(); }));
    OneFileDialogs dialogs;
    dialogs.File = (dir / "keys.vma").string();
    f.SetDialogs(&dialogs);
    f.Editor()->setFocus();
    QTest::keyClicks(f.Editor(), "get.env");
    QTest::keyClick(f.Editor(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(vtest::WaitUntil([&] { return fs::exists(dir / "keys.vma"); }));
    EXPECT_EQ(dialogs.Titles, (std::vector<std::string>{"Save VOREN macro file"}));
    EXPECT_EQ(vtest::readFile(dir / "keys.vma"), "get.env\n");
    EXPECT_EQ(f.findChild<QLabel*>("paEditor")->text(), "MACRO EDITOR [keys]");
    f.SetDialogs(nullptr);
}

} // namespace
