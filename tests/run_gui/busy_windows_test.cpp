/*
 * Tests the windows shown while work runs: the progress window of an engine, the busy window with
 * its animation and the info window closed by a flag. Engine work runs on a worker thread while an
 * Observer timer on the GUI thread samples the open window into a Seen. In those tests the work
 * waits on atomics set by the samples before it goes on, so what should be seen has been seen when
 * it ends. The test bodies read the recorded frames after InitProcess has returned. The last tests
 * take pictures of the windows.
 */
#include "run/ui/BusyWindows.h"
#include "support/shots.h"
#include "support/waituntil.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace voren;
using namespace voren::run;
using namespace std::chrono_literals;

namespace {

// Waits on the worker until `pred` holds; the limit only guards against a hang.
template <class Pred> bool WaitFor(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Sleeps without handling events. Called on the GUI thread it would hold up the very
        // timers that are to make the predicate true.
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Headless services, except that window progress goes to the real progress window. Tests install
// it with ScopedUiServices, so that running an engine opens a TProgDlg that can be observed.
class WindowUi : public HeadlessUiServices {
public:
    IProgressSink& WindowProgress() override { return ProgressWindowSink(); }
};

// Searches the top-level widgets and takes the first visible TProgDlg; a hidden one counts as
// closed and gives null. It touches widgets, so call it from the GUI thread only.
TProgDlg* OpenProgressWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<TProgDlg*>(w); d && d->isVisible()) return d;
    }
    return nullptr;
}

// What the GUI thread saw of the progress window while the work ran.
struct Seen {
    struct Frame {
        bool barVisible;
        int bar;
        std::string label;
        bool operator==(const Frame&) const = default;
    };
    // Not guarded by a lock: the Observer fills it on the GUI thread and the tests read it on that
    // thread too. Work on the worker must use the atomics below instead.
    std::vector<Frame> frames;
    // Bar value at the latest sample, or -1 before the first sample and while the bar is hidden.
    std::atomic<int> bar{-1};
    std::atomic<bool> sawWindow{false};
    std::atomic<int> polls{0};
    // Optional hook, called on the GUI thread at the end of each poll that found a window.
    std::function<void(TProgDlg&)> onPoll;
};

// Polls the open progress window from the GUI thread every few milliseconds.
class Observer {
public:
    // Keeps a reference, so the Seen must be declared before the Observer and outlive it. The
    // timer is a member, so polling ends with the Observer.
    explicit Observer(Seen& seen) : seen_(seen) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            TProgDlg* d = OpenProgressWindow();
            if (!d) return;
            seen_.sawWindow = true;
            EXPECT_TRUE(d->IamActive());
            EXPECT_TRUE(d->windowFlags() & Qt::FramelessWindowHint);
            EXPECT_EQ(d->size(), QSize(456, 88));
            Seen::Frame f{d->pbProgress->isVisible(), d->pbProgress->value(),
                          d->lbProg->text().toStdString()};
            // Stores changes only: a bar that stands at 20 for many polls gives one frame.
            if (seen_.frames.empty() || !(seen_.frames.back() == f)) seen_.frames.push_back(f);
            // Set after the frame is stored, so a worker that sees the value 20 here knows that
            // its frame is already recorded.
            seen_.bar = f.barVisible ? f.bar : -1;
            ++seen_.polls;
            if (seen_.onPoll) seen_.onPoll(*d);
        });
        timer_.start(2);
    }

private:
    Seen& seen_;
    QTimer timer_;
};

// Engine whose work is a function given by the test. The function receives the engine itself, so
// that it can call StepIt and StopProcess or throw in their place.
class FnEngine : public TProcessEngine {
public:
    FnEngine(std::string_view title, bool bar, std::function<void(FnEngine&)> work)
        : TProcessEngine(title, bar), work_(std::move(work)) {}
    void DoProcess() override { work_(*this); }

private:
    std::function<void(FnEngine&)> work_;
};

TEST(ProgressWindow, ShowsEachStepOfAnEngineRunningOnAWorker) {
    WindowUi ui;
    ScopedUiServices scope(ui);
    Seen seen;
    Observer obs(seen);
    std::thread::id workThread;
    FnEngine e("Computing DVHs", true, [&](FnEngine& me) {
        workThread = std::this_thread::get_id();
        for (int i = 1; i <= 5; ++i) {
            me.StepIt();
            // Holds each step until the window has shown it; with a step of 20, i = 3 waits for
            // 60. Without this, several steps could fall between two polls and the list of bars
            // below would have gaps.
            EXPECT_TRUE(WaitFor([&] { return seen.bar.load() == 20 * i; })) << "step " << i;
        }
        me.StopProcess();
    });
    EXPECT_EQ(e.InitProcess(20), ProcessResult::Completed);
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_TRUE(seen.sawWindow);
    EXPECT_EQ(OpenProgressWindow(), nullptr); // closed
    std::vector<int> bars;
    for (const auto& f : seen.frames) {
        // Frames also differ by label, so the same bar value can occur in a row; repeats are
        // folded into one.
        if (f.barVisible && (bars.empty() || bars.back() != f.bar)) bars.push_back(f.bar);
        if (f.barVisible && f.bar > 0) {
            EXPECT_EQ(f.label, "Computing DVHs... " + std::to_string(f.bar) + ".0 %");
        }
    }
    EXPECT_EQ(bars, (std::vector<int>{0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(e.Position, 100.0);
}

TEST(ProgressWindow, TitleOnlyEngineThatNeverSteps) {
    WindowUi ui;
    ScopedUiServices scope(ui);
    Seen seen;
    std::atomic<bool> ticked{false};
    // Without steps or a bar, seen.bar stays at -1, so the work waits for the label instead. The
    // label is the title and the dots, with no percentage.
    seen.onPoll = [&](TProgDlg& d) {
        if (d.lbProg->text() == "Refreshing the DRR... ") ticked = true;
    };
    Observer obs(seen);
    FnEngine e("Refreshing the DRR", false, [&](FnEngine& me) {
        EXPECT_TRUE(WaitFor([&] { return ticked.load(); }));
        me.StopProcess();
    });
    EXPECT_EQ(e.InitProcess(1), ProcessResult::Completed);
    ASSERT_FALSE(seen.frames.empty());
    for (const auto& f : seen.frames) EXPECT_FALSE(f.barVisible);
    EXPECT_EQ(seen.frames.back().label, "Refreshing the DRR... ");
}

TEST(ProgressWindow, BaseEngineOpensAndClosesAtOnce) {
    WindowUi ui;
    ScopedUiServices scope(ui);
    TProcessEngine e("", true);
    EXPECT_EQ(e.InitProcess(10), ProcessResult::Completed);
    // No work is supplied here, yet the base class ends as Completed with Stoped set.
    EXPECT_TRUE(e.Stoped);
    EXPECT_EQ(OpenProgressWindow(), nullptr);
}

TEST(ProgressWindow, FailingOrAbortedWorkClosesTheWindow) {
    WindowUi ui;
    ScopedUiServices scope(ui);
    {
        FnEngine e("Gamma", true, [](FnEngine& me) {
            me.StepIt();
            // The exception leaves the work on the worker; InitProcess must turn it into Failed,
            // keep its text and set Stoped although StopProcess was not reached.
            throw std::runtime_error("not enough memory"); // before StopProcess
        });
        EXPECT_EQ(e.InitProcess(10), ProcessResult::Failed);
        EXPECT_EQ(e.ErrorText(), "not enough memory");
        EXPECT_TRUE(e.Stoped);
        EXPECT_EQ(OpenProgressWindow(), nullptr);
    }
    {
        Seen seen;
        Observer obs(seen);
        FnEngine e("Gamma", true, [&](FnEngine& me) {
            me.StepIt();
            // Makes sure that the window is open and shows the step before the abort. MacroAborted
            // gives Aborted, not Failed, and the position reached, 25, is kept.
            EXPECT_TRUE(WaitFor([&] { return seen.bar.load() == 25; }));
            throw MacroAborted();
        });
        EXPECT_EQ(e.InitProcess(25), ProcessResult::Aborted);
        EXPECT_TRUE(e.Stoped);
        EXPECT_EQ(e.Position, 25.0);
        EXPECT_EQ(OpenProgressWindow(), nullptr);
    }
}

TEST(ProgressWindow, AnEngineStartedWhileTheWindowIsBusyDoesNotRun) {
    WindowUi ui;
    ScopedUiServices scope(ui);
    Seen seen;
    std::atomic<bool> nestedDone{false};
    // Starts as Completed, so the NotRun expected below can only come from the nested call.
    ProcessResult nested = ProcessResult::Completed;
    int innerRuns = 0;
    FnEngine inner("inner", true, [&](FnEngine& me) {
        ++innerRuns;
        me.StopProcess();
    });
    seen.onPoll = [&](TProgDlg&) {
        // Polls go on after the attempt; the flag limits it to one, since the inner engine would
        // otherwise be started at each poll.
        if (nestedDone) return;
        nested = inner.InitProcess(1); // from the GUI thread, while the outer runs
        nestedDone = true;
    };
    Observer obs(seen);
    FnEngine outer("outer", true, [&](FnEngine& me) {
        EXPECT_TRUE(WaitFor([&] { return nestedDone.load(); }));
        me.StopProcess();
    });
    EXPECT_EQ(outer.InitProcess(1), ProcessResult::Completed);
    EXPECT_EQ(nested, ProcessResult::NotRun);
    EXPECT_EQ(innerRuns, 0);
    // The refusal leaves nothing behind: once the window is free, the same engine runs normally.
    EXPECT_EQ(inner.InitProcess(1), ProcessResult::Completed);
    EXPECT_EQ(innerRuns, 1);
}

TEST(ProgressWindow, EscapeDoesNotCloseItWhileTheWorkRuns) {
    WindowUi ui;
    ScopedUiServices scope(ui);
    Seen seen;
    std::atomic<int> tries{0};
    seen.onPoll = [&](TProgDlg& d) {
        // reject() is what Escape calls in a QDialog. If either call closed the window, later
        // polls would find none, tries would stay below 5 and the wait in the work would fail.
        if (tries < 5) {
            d.reject();
            d.close();
            ++tries;
        }
    };
    Observer obs(seen);
    FnEngine e("Work", true, [&](FnEngine& me) {
        EXPECT_TRUE(WaitFor([&] { return tries.load() >= 5; }));
        me.StepIt();
        me.StopProcess();
    });
    EXPECT_EQ(e.InitProcess(50), ProcessResult::Completed);
    EXPECT_EQ(e.Position, 50.0); // the work ran to its end
}

// ---- busy window ----

TEST(BusyWindow, AnimatesUntilTheWorkReturnsAndRunsItOnce) {
    TExecDlg dlg;
    dlg.MSGStr = "Executing denoiser (IRON 64-bit algorithm)";
    dlg.SetTickInterval(5);
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    dlg.func = [&] {
        ++calls;
        // Keeps the work busy until the timer slot below has seen enough ticks. This works only
        // because the function runs off the GUI thread.
        EXPECT_TRUE(WaitFor([&] { return release.load(); }));
        return true;
    };
    std::vector<std::string> labels;
    std::vector<qint64> pixmaps;
    QObject::connect(dlg.Timer1, &QTimer::timeout, [&] {
        labels.push_back(dlg.lbProg->text().toStdString());
        pixmaps.push_back(dlg.imgBird->pixmap().cacheKey());
        // Another show event must not start the work a second time; calls and Runs() are both
        // expected to stay at 1.
        if (labels.size() == 3) {
            QShowEvent again;
            QApplication::sendEvent(&dlg, &again); // a second activation while working
        }
        if (labels.size() == 9) release = true;
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dlg.Runs(), 1);
    EXPECT_FALSE(dlg.ExecErr());
    ASSERT_GE(labels.size(), 9u);
    const std::string m = dlg.MSGStr;
    // The dots repeat every four ticks as 1, 2, 3, 0, so eight labels cover two full rounds. The
    // size check above must come first, as begin() + 8 needs that many entries.
    const std::vector<std::string> first(labels.begin(), labels.begin() + 8);
    EXPECT_EQ(first,
              (std::vector<std::string>{m + ".", m + "..", m + "...", m, m + ".", m + "..", m + "...", m}));
    EXPECT_NE(pixmaps[0], pixmaps[1]); // the frames change
    EXPECT_EQ(TExecDlg::listbirds().size(), 5u);
    EXPECT_EQ(TExecDlg::listbirds()[0].size(), QSize(64, 64));
}

TEST(BusyWindow, WorkThatFailsAtOnceClosesAtTheFirstTick) {
    TExecDlg dlg;
    dlg.MSGStr = "Working";
    dlg.SetTickInterval(5);
    dlg.func = [] { return false; };
    // The dialog is accepted even when the work fails; only ExecErr() tells the difference. An
    // exception, as in the second dialog, counts like a false result.
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(dlg.ExecErr());
    TExecDlg thrower;
    thrower.SetTickInterval(5);
    thrower.func = []() -> bool { throw std::runtime_error("x"); };
    EXPECT_EQ(thrower.exec(), QDialog::Accepted);
    EXPECT_TRUE(thrower.ExecErr());
}

// ---- info window and busy timer ----

TEST(InfoWindow, ClosesWhenTold) {
    TInfoDlg dlg;
    EXPECT_EQ(dlg.lbInfo->text(), "Refreshing the DRR...");
    EXPECT_EQ(dlg.size(), QSize(219, 41));
    std::thread closer([&] {
        std::this_thread::sleep_for(20ms);
        // The other thread only sets the flag and touches no widget; the dialog has to notice it
        // and end exec() itself.
        dlg.Model.CloseDlg = true;
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    closer.join();
}

} // namespace

// The progress window of a dose engine half-way: kept as a golden picture.
TEST(ProgressWindow, ShotProgressWindow) {
    TProgDlg dlg;
    // The state is set directly, without an engine, so the picture does not depend on timing.
    dlg.Refresh({true, 45, TProgDlgModel::LabelY, "Computing DVHs... 45.0 %"});
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.isVisible(); }));
    const QImage img = vtest::Shot(&dlg, "progress-window");
    vtest::ExpectMatchesGolden(img, "progress-window");
}

// The busy window while the denoiser runs, after two ticks.
TEST(BusyWindow, ShotBusyWindow) {
    TExecDlg dlg;
    dlg.MSGStr = "Executing denoiser (IRON 64-bit algorithm)";
    dlg.SetTickInterval(5);
    std::atomic<bool> release{false};
    dlg.func = [&] { return WaitFor([&] { return release.load(); }); };
    int ticks = 0;
    QObject::connect(dlg.Timer1, &QTimer::timeout, [&] {
        // The picture is taken at exactly the second tick and the work is released after it. More
        // ticks may follow before the dialog closes, hence the lower bound at the end.
        if (++ticks == 2) {
            vtest::Shot(&dlg, "busy-window");
            release = true;
        }
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_GE(ticks, 2);
}

TEST(InfoWindow, ShotInfoWindow) {
    TInfoDlg dlg;
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.isVisible(); }));
    vtest::Shot(&dlg, "info-window");
}
