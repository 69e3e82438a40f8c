#include "model/ProcessEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace voren;

namespace {

// An engine whose work is a function of the test.
class FnEngine : public TProcessEngine {
public:
    FnEngine(std::string_view title, bool bar, std::function<void(FnEngine&)> work)
        : TProcessEngine(title, bar), work_(std::move(work)) {}
    void DoProcess() override {
        ++doProcessCalls;
        work_(*this);
    }
    int doProcessCalls = 0;

private:
    std::function<void(FnEngine&)> work_;
};

class ExtEngine : public TProcessEngine {
public:
    ExtEngine() : TProcessEngine("", true) {}
    void DoProcess() override {
        plain = true;
        StopProcess();
    }
    void DoProcessExt() override {
        extended = true;
        StopProcess();
    }
    bool plain = false, extended = false;
};

// A windowed sink stand-in: runs the work on a worker thread and waits, as the
// modal progress window does, recording what it could poll.
class ThreadSink : public IProgressSink {
public:
    void Run(TProcessEngine& engine) override {
        titles.push_back(engine.Title);
        std::thread worker([&] {
            workerId = std::this_thread::get_id();
            engine.Execute();
        });
        worker.join();
        finalPosition = engine.Position;
        stoppedWhenDone = engine.Stoped;
    }
    void Stepped(TProcessEngine&) override { ++steps; }
    void Stopped(TProcessEngine&) override { ++stops; }
    std::vector<std::string> titles;
    std::thread::id workerId;
    double finalPosition = -1;
    bool stoppedWhenDone = false;
    std::atomic<int> steps{0}, stops{0};
};

class WindowedUi : public HeadlessUiServices {
public:
    IProgressSink& WindowProgress() override { return sink; }
    ThreadSink sink;
};

TEST(ProcessEngine, CreateDefaults) {
    TProcessEngine e("", true);
    EXPECT_EQ(e.Title, "Calculating");
    EXPECT_TRUE(e.ProgressBarFlg);
    EXPECT_FALSE(e.FlgExtended);
    EXPECT_FALSE(e.Stoped);
    TProcessEngine t("Computing DVHs: ", false);
    EXPECT_EQ(t.Title, "Computing DVHs: ");
    EXPECT_FALSE(t.ProgressBarFlg);
    t.ProgressBarFlg = true;
    t.HideProgress();
    EXPECT_FALSE(t.ProgressBarFlg);
}

TEST(ProcessEngine, BaseWorkStopsAtOnce) {
    HeadlessUiServices ui;
    ScopedUiServices s(ui);
    TProcessEngine e("", true);
    EXPECT_EQ(e.InitProcess(10), ProcessResult::Completed);
    EXPECT_TRUE(e.Stoped);
    EXPECT_EQ(e.Position, 0.0);
}

TEST(ProcessEngine, HeadlessRunStepsOnTheCallingThread) {
    HeadlessUiServices ui;
    ScopedUiServices s(ui);
    std::thread::id ran;
    FnEngine e("Work", true, [&](FnEngine& me) {
        ran = std::this_thread::get_id();
        for (int i = 0; i < 4; ++i) me.StepIt();
        me.StopProcess();
    });
    EXPECT_EQ(e.InitProcess(25), ProcessResult::Completed);
    EXPECT_EQ(ran, std::this_thread::get_id());
    EXPECT_EQ(e.Position, 100.0);
    EXPECT_EQ(e.PrgStep, 25.0);
    EXPECT_TRUE(e.Stoped);
    EXPECT_TRUE(ui.ConsoleLog.Lines.empty()); // no console outside macro mode
}

TEST(ProcessEngine, ExtendedFlagChoosesTheEntry) {
    HeadlessUiServices ui;
    ScopedUiServices s(ui);
    ExtEngine plain;
    plain.InitProcess(1);
    EXPECT_TRUE(plain.plain);
    EXPECT_FALSE(plain.extended);
    ExtEngine ext;
    ext.FlgExtended = true;
    ext.InitProcess(1);
    EXPECT_FALSE(ext.plain);
    EXPECT_TRUE(ext.extended);
}

TEST(ProcessEngine, WorkThatForgetsToStopEndsStopped) {
    WindowedUi ui;
    ScopedUiServices s(ui);
    FnEngine e("Forgetful", true, [](FnEngine& me) { me.StepIt(); });
    EXPECT_EQ(e.InitProcess(5), ProcessResult::Completed);
    EXPECT_TRUE(ui.sink.stoppedWhenDone); // set before the window could wait for it
    EXPECT_EQ(ui.sink.stops, 1);
}

TEST(ProcessEngine, WindowedSinkRunsTheWorkOnAWorkerAndCarriesTheFailureBack) {
    WindowedUi ui;
    ScopedUiServices s(ui);
    FnEngine e("Refreshing the DRR", false, [](FnEngine& me) {
        me.StepIt();
        me.StepIt();
        throw std::runtime_error("not enough memory");
    });
    EXPECT_EQ(e.InitProcess(30), ProcessResult::Failed);
    EXPECT_NE(ui.sink.workerId, std::this_thread::get_id());
    EXPECT_EQ(ui.sink.titles, std::vector<std::string>{"Refreshing the DRR"});
    EXPECT_EQ(ui.sink.finalPosition, 60.0);
    EXPECT_TRUE(ui.sink.stoppedWhenDone);
    EXPECT_EQ(ui.sink.steps, 2);
    EXPECT_TRUE(e.Stoped);
    EXPECT_EQ(e.ErrorText(), "not enough memory");
    ASSERT_TRUE(e.Error());
    EXPECT_THROW(std::rethrow_exception(e.Error()), std::runtime_error);
}

TEST(ProcessEngine, NonStandardExceptionIsCaughtToo) {
    HeadlessUiServices ui;
    ScopedUiServices s(ui);
    FnEngine e("x", true, [](FnEngine&) { throw 42; });
    EXPECT_NO_THROW(EXPECT_EQ(e.InitProcess(1), ProcessResult::Failed));
    EXPECT_TRUE(e.Stoped);
}

TEST(ProcessEngine, NestedRunUnderTheWindowDoesNotRun) {
    HeadlessUiServices ui;
    ScopedUiServices s(ui);
    ProcessResult inner = ProcessResult::Completed;
    FnEngine second("inner", true, [](FnEngine& me) { me.Position = 77; });
    FnEngine first("outer", true, [&](FnEngine& me) {
        inner = second.InitProcess(50);
        me.StopProcess();
    });
    EXPECT_EQ(first.InitProcess(1), ProcessResult::Completed);
    EXPECT_EQ(inner, ProcessResult::NotRun);
    EXPECT_EQ(second.doProcessCalls, 0);
    EXPECT_FALSE(second.Stoped); // its fields keep their initial values
    EXPECT_EQ(second.PrgStep, 0.0);
    // Once the first has ended, the second runs.
    EXPECT_EQ(second.InitProcess(50), ProcessResult::Completed);
    EXPECT_EQ(second.doProcessCalls, 1);
}

TEST(ProcessEngine, EngineRerunsAfterFailure) {
    HeadlessUiServices ui;
    ScopedUiServices s(ui);
    int runs = 0;
    FnEngine e("x", true, [&](FnEngine& me) {
        if (++runs == 1) throw std::runtime_error("first");
        me.StopProcess();
    });
    EXPECT_EQ(e.InitProcess(1), ProcessResult::Failed);
    EXPECT_EQ(e.InitProcess(1), ProcessResult::Completed);
    EXPECT_EQ(e.ErrorText(), "");
    EXPECT_FALSE(e.Error());
}

TEST(ProcessEngine, MacroModeWritesAConsoleProgressLine) {
    HeadlessUiServices ui;
    ScopedUiServices s(ui);
    ui.SetMacroMode(true);
    FnEngine e("Computing DVHs: ", true, [](FnEngine& me) {
        for (int i = 0; i < 3; ++i) me.StepIt();
        me.StopProcess();
    });
    EXPECT_EQ(e.InitProcess(45), ProcessResult::Completed);
    EXPECT_FALSE(ProgressLineOpen());
    const auto& up = ui.ConsoleLog.Updates;
    ASSERT_EQ(up.size(), 3u);
    EXPECT_EQ(up[0].Caption, "Computing DVHs: ");
    EXPECT_EQ(up[0].Tail, "  45 %");
    EXPECT_EQ(up[0].Blocks, 4);
    EXPECT_EQ(up[1].Tail, "  90 %");
    EXPECT_EQ(up[1].Blocks, 9);
    EXPECT_EQ(up[2].Tail, " 135 %");
    EXPECT_EQ(up[2].Blocks, 10);
    MacroOutput("next");
    EXPECT_EQ(ui.ConsoleLog.Text(), "Computing DVHs: ########## 135 %\nnext");
}

TEST(ProcessEngine, MacroModeRunsNestedEnginesStraightThrough) {
    HeadlessUiServices ui;
    ScopedUiServices s(ui);
    ui.SetMacroMode(true);
    FnEngine inner("inner ", true, [](FnEngine& me) { me.StopProcess(); });
    ProcessResult innerResult = ProcessResult::NotRun;
    FnEngine outer("outer ", true, [&](FnEngine& me) {
        innerResult = inner.InitProcess(1);
        me.StepIt();
        me.StopProcess();
    });
    EXPECT_EQ(outer.InitProcess(10), ProcessResult::Completed);
    EXPECT_EQ(innerResult, ProcessResult::Completed);
    EXPECT_FALSE(ProgressLineOpen());
}

TEST(ProcessEngine, MacroAbortEndsTheEngineWithPartialResults) {
    HeadlessUiServices ui;
    ScopedUiServices s(ui);
    ui.SetMacroMode(true);
    ui.SetMacroRunning(true);
    int planesDone = 0;
    FnEngine e("Performing extended 3D gamma analysis ", true, [&](FnEngine& me) {
        for (int k = 0; k < 10; ++k) {
            ++planesDone;
            me.StepIt();
            if (k == 2) ui.SetMacroAbortRequested(true); // the user presses Abort
            CheckMacroAbort(true);
        }
        me.StopProcess();
    });
    EXPECT_NO_THROW(EXPECT_EQ(e.InitProcess(10), ProcessResult::Aborted));
    EXPECT_EQ(planesDone, 3);
    EXPECT_TRUE(e.Stoped);
    EXPECT_EQ(e.Position, 30.0);
    EXPECT_EQ(e.ErrorText(), "Macro aborted");
    EXPECT_FALSE(ProgressLineOpen());
    const auto& lines = ui.ConsoleLog.Lines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Text, "Performing extended 3D gamma analysis ###  30 %");
    EXPECT_EQ(lines[1].Text, "Abort command received!");
    EXPECT_EQ(lines[1].Kind, koError);
}

TEST(ProcessEngine, MacroModeFailureStopsAndClosesTheLine) {
    HeadlessUiServices ui;
    ScopedUiServices s(ui);
    ui.SetMacroMode(true);
    FnEngine e("Work ", true, [](FnEngine& me) {
        me.StepIt();
        throw std::runtime_error("bad plane");
    });
    EXPECT_EQ(e.InitProcess(50), ProcessResult::Failed);
    EXPECT_TRUE(e.Stoped);
    EXPECT_FALSE(ProgressLineOpen());
    EXPECT_EQ(ui.ConsoleLog.Text(), "Work #####  50 %");
}

TEST(ProcessEngine, AbortCheckOutsideMacroModeOnAWorkerDoesNotPumpEvents) {
    int pumped = 0;
    struct Ui : WindowedUi {
        int* n;
        void ProcessPendingEvents() override { ++*n; }
    } ui;
    ui.n = &pumped;
    ScopedUiServices s(ui);
    ui.SetMacroAbortRequested(true);
    bool aborted = true;
    FnEngine e("x", true, [&](FnEngine& me) {
        aborted = CheckMacroAbort(true);
        me.StopProcess();
    });
    EXPECT_EQ(e.InitProcess(1), ProcessResult::Completed);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(pumped, 0);
}

} // namespace

TEST(ProcessEngine, AGivenWindowSinkTakesThePlaceOfTheWindowProgress) {
    WindowedUi ui;
    ScopedUiServices s(ui);
    ThreadSink own;
    FnEngine e("Loading", true, [](FnEngine& me) {
        me.PrgStep = 25;
        me.StepIt();
        me.StopProcess();
    });
    EXPECT_EQ(e.InitProcess(25, own), ProcessResult::Completed);
    EXPECT_EQ(own.titles, std::vector<std::string>{"Loading"});
    EXPECT_EQ(own.steps.load(), 1);
    EXPECT_TRUE(ui.sink.titles.empty());
    // In macro mode the console line is used whatever sink is given.
    ui.SetMacroMode(true);
    EXPECT_EQ(e.InitProcess(25, own), ProcessResult::Completed);
    EXPECT_EQ(own.titles.size(), 1u);
    EXPECT_NE(ui.ConsoleLog.Text().find("Loading"), std::string::npos);
    // The UI services' default file progress is their window progress.
    ui.SetMacroMode(false);
    EXPECT_EQ(&ui.FileProgress(), &ui.sink);
}
