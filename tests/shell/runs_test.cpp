/*
 * Drives TSimulationRuns through starting, ending, resetting and leaving a simulation, and through
 * closing the window, with fake runners in place of the engines. A test prepares the project,
 * starts a run by the command or by runs.Run(), and lets the fake report the end through the
 * callback it was handed. The checks then compare the flags of env.model, the calls noted by the
 * mode view and the project file on disk. Questions are answered from the queue env.ui.Answers,
 * which has to be filled before the call that asks. Listeners are reached through messages, not
 * direct calls.
 */
#include "model/Field.h"
#include "model/Machine.h"
#include "shell/MacroState.h"
#include "shell/SimulationRuns.h"
#include "shell_testing.h"
#include "support/projectholder.h"

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::shell;

namespace {

// A run that takes no time and does nothing: Run only stores the callback, and the run stays in
// progress until the test calls Finish or a reset is accepted. The public flags are both the
// answers to the interface's questions and the knobs a test turns, so a test can put the runner
// into a state such as merging without going through a run.
class FakeRunner : public ISimulationRunner {
public:
    bool startOk = true;
    bool resetAnswer = true;
    // The answer of ChangeOnFlight; true makes the caller treat the run as ending.
    bool changeStops = false;
    bool inProgress = false, merging = false, procs = false, simulating = false;
    int runs = 0, resets = 0, notified = 0, lastProcs = 0;
    // Kept after the run ends or is reset, so that a test can deliver an end that comes too late.
    Finished fin;

    // Counts the attempt before deciding whether it starts, so runs also includes failed starts.
    bool Run(TProject&, int32_t processes, Finished finished) override {
        ++runs;
        lastProcs = processes;
        if (!startOk) {
            // The failure is reported while the caller is still inside its own call of Run, so the
            // caller must cope with the end arriving before the return value.
            finished(false);
            return false;
        }
        fin = std::move(finished);
        inProgress = procs = simulating = true;
        return true;
    }
    // Ends the run as the engines would: the flags drop first, so that code called back already
    // sees an idle runner. Without an earlier successful Run there is no callback and only the
    // flags change.
    void Finish(bool ok) {
        inProgress = procs = simulating = false;
        // Calls a copy, because the callback could start another run and so replace fin while it
        // is executing.
        auto f = fin;
        if (f) f(ok);
    }
    bool InProgress() const override { return inProgress; }
    bool Merging() const override { return merging; }
    bool ProcsRunning() const override { return procs; }
    bool AnyProcsSimulating() const override { return simulating; }
    bool ProcsHalted() const override { return false; }
    // Stands for the question whether to stop the run. A refusal is counted but leaves the flags
    // as they were; an acceptance clears them without calling fin, so leaving simulation mode is
    // up to the caller.
    bool MasterReset() override {
        ++resets;
        if (!resetAnswer) return false;
        inProgress = procs = simulating = false;
        return true;
    }
    bool ChangeOnFlight() override { return changeStops; }
    void NotifyTheEnd() override { ++notified; }
};

// A fast engine whose whole run is one blocking call, with ok as its outcome.
class FakeFast : public IFastEngineRunner {
public:
    bool ok = true;
    int calls = 0;
    bool onSimulationSeen = false;
    MainModel* model = nullptr;
    bool RunModal(TProject&) override {
        ++calls;
        // Sampled during the call, since the flag is down again by the time the test can look.
        // Without a model it reads false.
        onSimulationSeen = model && model->OnSimulation;
        return ok;
    }
};

// Notes each change of mode with its caption in one list, so that the tests check order and number
// as well as text.
class FakeMode : public ISimulationModeView {
public:
    std::vector<std::string> calls;
    void EnterSimulationMode(const std::string& caption) override { calls.push_back("enter " + caption); }
    void LeaveSimulationMode(const std::string& caption) override { calls.push_back("leave " + caption); }
};

// Gives each test a fresh project R1 with one active segment, s1, and three processes. The fast
// runner and the mode view are installed here; the main runner is left to the test, because being
// without one is itself a case.
class RunsTest : public ::testing::Test {
protected:
    RunsTest() {
        vshell::UseProgramFolder();
        InitMacroEngine();
        env.CreateProject("R1");
        runs.SetModeView(&mode);
        fast.model = &env.model;
        runs.SetFastRunner(&fast);
        TProject& p = env.model.Project();
        for (Segments s : AllSegments) p.SimData.Setup(s).Active = false;
        p.SimData.Setup(Segments::s1).Active = true;
        p.SimProcs = 3;
        // Writes the set-up to the file, so that tests comparing file and project start from the
        // same state.
        env.commands.WriteProject();
    }
    TProject& P() { return env.model.Project(); }
    // The segment flags as the project file holds them.
    bool FileSaysSimulated(Segments seg) {
        // Loads into a separate project, so that a flag set only in memory cannot pass for a saved
        // one.
        TProject q("", "", "", 1, 1);
        EXPECT_TRUE(q.LoadFromFile(std::filesystem::path(P().Path) / "R1.vpj"));
        return q.SimData.Setup(seg).Simulated;
    }
    std::string ProjectFile() { return vtest::readFile(std::filesystem::path(P().Path) / "R1.vpj"); }

    vshell::ShellEnv env;
    // Built from members of env, so env has to be declared before it.
    TSimulationRuns runs{env.model, env.commands, env.entries};
    FakeRunner runner;
    FakeFast fast;
    FakeMode mode;
};

TEST_F(RunsTest, CommandsNeedAnInstalledRunner) {
    env.model.SwitchTo(Page::Setup);
    EXPECT_FALSE(Enabled(Action::Run, env.model.State()));
    runs.SetRunner(&runner);
    EXPECT_TRUE(Enabled(Action::Run, env.model.State()));
    runs.SetRunner(nullptr);
    EXPECT_FALSE(Enabled(Action::Run, env.model.State()));
    // Removing the runner also takes back the entry for Reset, which would otherwise still lead to
    // a runner that is gone.
    EXPECT_FALSE(env.entries.Reset);
}

// Follows a good run through its three states: running (Reset enabled, Stop disabled), ended and
// waiting to close (Stop enabled), and left. The segment counts as simulated in the file once Stop
// has been executed.
TEST_F(RunsTest, RunExitUpdatesTheSegmentsAndLeavesSimulationMode) {
    runs.SetRunner(&runner);
    env.commands.Execute(Action::Run);
    ASSERT_EQ(runner.runs, 1);
    EXPECT_EQ(runner.lastProcs, 3);
    EXPECT_TRUE(env.model.OnSimulation);
    EXPECT_FALSE(env.model.SimuWaitToClose);
    ASSERT_EQ(mode.calls.size(), 1u);
    EXPECT_EQ(mode.calls[0], "enter " + env.model.Caption() + " - [Simulation mode]");
    EXPECT_FALSE(Enabled(Action::Run, env.model.State()));
    // Carries the runner's state into the model, on which the enabling of the commands is then
    // judged.
    runs.SyncState();
    EXPECT_TRUE(Enabled(Action::Reset, env.model.State()));
    EXPECT_FALSE(Enabled(Action::Stop, env.model.State()));

    // Evaluating during the run must not announce its end; the same call after Finish does so,
    // once.
    env.model.Evaluate();
    EXPECT_EQ(runner.notified, 0);
    runner.Finish(true);
    EXPECT_TRUE(env.model.SimuWaitToClose);
    env.model.Evaluate();
    EXPECT_EQ(runner.notified, 1);
    EXPECT_TRUE(Enabled(Action::Stop, env.model.State()));
    env.commands.Execute(Action::Stop);
    EXPECT_FALSE(env.model.OnSimulation);
    EXPECT_TRUE(P().SimData.Setup(Segments::s1).Simulated);
    EXPECT_TRUE(FileSaysSimulated(Segments::s1));
    EXPECT_FALSE(P().Changed);
    ASSERT_EQ(mode.calls.size(), 2u);
    EXPECT_EQ(mode.calls[1], "leave " + env.model.Caption());
    EXPECT_EQ(env.model.ActivePage(), Page::Setup);
}

TEST_F(RunsTest, FailedRunExitsWithoutTouchingTheProject) {
    runs.SetRunner(&runner);
    // The whole text is compared, so that any rewriting with other content shows, not just a
    // changed flag.
    const std::string before = ProjectFile();
    runs.Run();
    runner.Finish(false);
    EXPECT_TRUE(env.model.SimHalted);
    runs.Exit();
    EXPECT_FALSE(env.model.SimHalted);
    EXPECT_FALSE(P().SimData.Setup(Segments::s1).Simulated);
    EXPECT_EQ(ProjectFile(), before);
}

// The runner calls back with false from within Run, and the model must end up halted and waiting
// to close just as after a run that failed later.
TEST_F(RunsTest, RunThatCannotStartIsHalted) {
    runner.startOk = false;
    runs.SetRunner(&runner);
    runs.Run();
    EXPECT_TRUE(env.model.SimHalted);
    EXPECT_TRUE(env.model.SimuWaitToClose);
}

TEST_F(RunsTest, UnsavedChangesAnsweredNoStartNothing) {
    runs.SetRunner(&runner);
    P().Changed = true;
    const std::string before = ProjectFile();
    // No to saving gives up the start as well: the runner is not called, the mode is not entered
    // and the file keeps its old content.
    env.ui.Answers.push_back(Answer::No);
    runs.Run();
    EXPECT_EQ(runner.runs, 0);
    EXPECT_TRUE(mode.calls.empty());
    EXPECT_EQ(ProjectFile(), before);
}

// Three starts differ in one condition at a time: s1 and s2 active without rotation runs, the same
// segments with a G of 90 in field 0 is refused, and adding s3 runs again. The runner's count
// therefore goes 1, 1, 2.
TEST_F(RunsTest, RotationalPlanWithAPhaseSpaceAtS2IsRefused) {
    runs.SetRunner(&runner);
    P().SimData.Setup(Segments::s2).Active = true;
    env.commands.WriteProject();
    ASSERT_GT(P().Linac().nFields(), 0);
    // No rotation: the run starts.
    runs.Run();
    EXPECT_EQ(runner.runs, 1);
    // Leaves simulation mode, so that the later check of OnSimulation speaks of the refused start
    // and not of this run.
    runs.Reset();
    for (Segments s : AllSegments) P().SimData.Setup(s).Active = s == Segments::s1 || s == Segments::s2;
    P().Linac().Field(0).Direction.G = 90;
    env.commands.WriteProject();
    // Drops the enter and leave of the first run; an empty list below then proves that the refused
    // one never entered the mode.
    mode.calls.clear();
    runs.Run();
    EXPECT_EQ(runner.runs, 1);
    ASSERT_FALSE(env.ui.Messages.empty());
    EXPECT_EQ(env.ui.Messages.back().Text, runtext::RotationRefused);
    // A refusal is shown as a halted run waiting to close, although simulation mode was not
    // entered.
    EXPECT_TRUE(env.model.SimHalted);
    EXPECT_TRUE(env.model.SimuWaitToClose);
    EXPECT_FALSE(env.model.OnSimulation);
    EXPECT_TRUE(mode.calls.empty());
    // With s3 active the plan runs.
    P().SimData.Setup(Segments::s3).Active = true;
    env.commands.WriteProject();
    runs.Run();
    EXPECT_EQ(runner.runs, 2);
}

TEST_F(RunsTest, ResetAnsweredNoKeepsTheRun) {
    runs.SetRunner(&runner);
    runs.Run();
    runner.resetAnswer = false;
    runs.Reset();
    EXPECT_TRUE(env.model.OnSimulation);
    EXPECT_EQ(mode.calls.size(), 1u);
    runner.resetAnswer = true;
    runs.Reset();
    EXPECT_FALSE(env.model.OnSimulation);
    EXPECT_EQ(mode.calls.size(), 2u);
    EXPECT_FALSE(P().SimData.Setup(Segments::s1).Simulated);
    // A late end of the reset run changes nothing.
    runner.Finish(true);
    // The fake still holds the callback of the reset run, so Finish does reach it; the call must
    // be ignored because that run is over.
    EXPECT_FALSE(env.model.SimuWaitToClose);
}

// Once ChangeOnFlight answers true the run is marked as ending and Comm is disabled, even before
// the next SyncState. Merging reaches the model only through SyncState, hence the second call.
TEST_F(RunsTest, MergingKeepsResetDisabledAndChangeKeepsItsAnswer) {
    runs.SetRunner(&runner);
    runs.Run();
    runs.SyncState();
    EXPECT_TRUE(Enabled(Action::Comm, env.model.State()));
    runner.changeStops = true;
    runs.Change();
    EXPECT_TRUE(env.model.SimEnding);
    EXPECT_FALSE(Enabled(Action::Comm, env.model.State()));
    runner.merging = true;
    runs.SyncState();
    EXPECT_FALSE(Enabled(Action::Reset, env.model.State()));
}

// With s3 as the only active segment and its SimEngine at 1, the run goes to the fast runner and
// the main one is not called. The model is on simulation only during the modal call, and the mode
// view hears nothing.
TEST_F(RunsTest, FastEngineRunsModallyWithoutSimulationMode) {
    runs.SetRunner(&runner);
    P().SimData.Setup(Segments::s1).Active = false;
    P().SimData.Setup(Segments::s3).Active = true;
    P().SimData.Setup(Segments::s3).SimEngine = 1;
    env.commands.WriteProject();
    runs.Run();
    EXPECT_EQ(fast.calls, 1);
    EXPECT_TRUE(fast.onSimulationSeen);
    EXPECT_EQ(runner.runs, 0);
    EXPECT_FALSE(env.model.OnSimulation);
    EXPECT_TRUE(mode.calls.empty());
    for (Segments seg : AllSegments) EXPECT_EQ(FileSaysSimulated(seg), P().SimData.Setup(seg).Simulated);
    EXPECT_TRUE(FileSaysSimulated(Segments::s3));
    // The second run fails, so the cleared flag of s3 must stay cleared in the file.
    fast.ok = false;
    P().SimData.Setup(Segments::s3).Active = true;
    P().SimData.Setup(Segments::s3).Simulated = false;
    env.commands.WriteProject();
    env.ui.Answers = {Answer::Yes, Answer::Yes};
    runs.Run();
    EXPECT_EQ(fast.calls, 2);
    EXPECT_FALSE(FileSaysSimulated(Segments::s3));
    EXPECT_FALSE(env.model.OnSimulation);
}

// Runners that record their runs themselves (the results with the project
// file that claims them, as one change): leaving simulation mode, the end of
// a fast-engine run and the end of a macro's run write nothing again, and the
// project stays as the run recorded it.
TEST_F(RunsTest, ARunTheRunnerRecordedIsLeftAsItIs) {
    class SelfRecording : public FakeRunner {
    public:
        bool RecordsItsRuns() const override { return true; }
    };
    class SelfRecordingFast : public FakeFast {
    public:
        bool RecordsItsRuns() const override { return true; }
        // Saves straight through the project instead of env.commands.SaveFile, so the test's
        // counter sees only what the window saves. The record is made before the base call reports
        // the outcome.
        bool RunModal(TProject& p) override {
            p.SetSimulationStatus();
            return p.SaveToFile() && FakeFast::RunModal(p);
        }
    };
    SelfRecording recording;
    runs.SetRunner(&recording);
    int saves = 0;
    // Counts the saves made through the commands while still writing the file.
    env.commands.SaveFile = [&saves](TProject& p) {
        ++saves;
        return p.SaveToFile();
    };
    runs.Run();
    ASSERT_EQ(recording.runs, 1);
    // Forgets whatever the start saved; from here on a save would be one made after the run.
    saves = 0;
    // The run recorded as the run control records it.
    P().SetSimulationStatus();
    ASSERT_TRUE(P().SaveToFile());
    const std::string recorded = ProjectFile();
    recording.Finish(true);
    runs.Exit();
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(ProjectFile(), recorded);
    EXPECT_FALSE(env.model.OnSimulation);
    EXPECT_FALSE(runs.InSimulationMode());
    EXPECT_TRUE(FileSaysSimulated(Segments::s1));
    EXPECT_FALSE(P().Changed);

    // The end of a macro's run that its runner recorded.
    env.model.OnSimulation = true;
    // The RunRecorded argument tells the listener that the results are already in the file, so it
    // leaves simulation mode and answers Done without saving.
    EXPECT_EQ(SendVorenRequest(nullptr, msg::MacroSimulationFinished, msg::RunRecorded), RequestAnswer::Done);
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(env.model.OnSimulation);
    EXPECT_EQ(ProjectFile(), recorded);

    // The fast engine's window.
    SelfRecordingFast fastRecording;
    runs.SetFastRunner(&fastRecording);
    P().SimData.Setup(Segments::s3).Active = true;
    P().SimData.Setup(Segments::s3).SimEngine = 1;
    env.commands.WriteProject();
    saves = 0;
    runs.Run();
    EXPECT_EQ(fastRecording.calls, 1);
    EXPECT_EQ(saves, 1) << "the save before the run, and none after it";
    EXPECT_TRUE(FileSaysSimulated(Segments::s3));
    // fastRecording is local to this test, so the fixture's own runner is put back before it goes.
    runs.SetFastRunner(&fast);
}

// Each row gives a situation and what closing must do in it. A running macro refuses first, so
// neither the runner nor the save question is reached. A kept run refuses after one reset request,
// without a save question. With the reset accepted, the save question follows, and Cancel there
// still keeps the window open although the run is already stopped.
TEST_F(RunsTest, CloseRules) {
    struct Case {
        const char* name;
        bool macroRunning;
        bool running;      // a run is in progress
        bool resetAnswer;  // the manager's question
        bool changed;
        std::vector<Answer> answers; // the save question
        bool closes;
        // How often the runner must have been asked to reset: 1 only in the rows with a run.
        int resets;
        bool saved;
    };
    const Case cases[] = {
        {"macro running", true, false, true, true, {}, false, 0, false},
        {"run kept", false, true, false, false, {}, false, 1, false},
        {"reset yes, then cancel", false, true, true, true, {Answer::Cancel}, false, 1, false},
        {"unchanged", false, false, true, false, {}, true, 0, false},
        {"changed, yes", false, false, true, true, {Answer::Yes}, true, 0, true},
        {"changed, no", false, false, true, true, {Answer::No}, true, 0, false},
        {"changed, cancel", false, false, true, true, {Answer::Cancel}, false, 0, false},
    };
    runs.SetRunner(&runner);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner.resets = 0;
        runner.resetAnswer = c.resetAnswer;
        env.ui.Messages.clear();
        // Cleared before the run starts, so that starting raises no save question; the row's own
        // value is set afterwards.
        P().Changed = false;
        if (c.running) runs.Run();
        ASSERT_EQ(env.model.OnSimulation, c.running);
        env.ui.SetMacroRunning(c.macroRunning);
        // A name of its own for each row: finding it in the file later proves that this very row
        // was saved.
        P().Name = std::string("name ") + c.name;
        P().Changed = c.changed;
        for (Answer a : c.answers) env.ui.Answers.push_back(a);
        EXPECT_EQ(runs.CloseQuery(), c.closes);
        EXPECT_EQ(AppClosing(), c.closes);
        EXPECT_EQ(runner.resets, c.resets);
        if (c.running) {
            EXPECT_EQ(runner.inProgress, !c.resetAnswer); // Yes stopped the processes
        }
        EXPECT_EQ(ProjectFile().find(P().Name) != std::string::npos, c.saved);
        if (c.macroRunning) {
            ASSERT_EQ(env.ui.Messages.size(), 1u);
            EXPECT_EQ(env.ui.Messages[0].Text, runtext::CannotCloseMacro);
        }
        env.ui.SetMacroRunning(false);
        env.ui.Answers.clear();
        // A refused reset leaves the run going; it is stopped here so that the next row starts
        // idle.
        if (env.model.OnSimulation) {
            runner.resetAnswer = true;
            runs.Reset();
        }
        // The closing flag is global and would carry over into the next row and the next test.
        SetAppClosing(false);
    }
}

// A project open for viewing only (another VOREN holds it) is neither run nor
// saved here: Run refuses at once with the reason and asks nothing; closing
// the window and leaving a page ask only whether to discard its unsaved
// changes (No, the default, keeps them; nothing is saved).
TEST_F(RunsTest, AViewingOnlyProjectRefusesRunsAndIsOnlyAskedToDiscard) {
    runs.SetRunner(&runner);
    const std::filesystem::path file = std::filesystem::path(P().Path) / "R1.vpj";
    const std::string savedName = P().Name;
    env.CreateProject("R2");
    // Takes R1 while R2 is the open project, so that opening R1 again finds it held and gives a
    // viewing-only project.
    vtest::ProjectHolder other(file);
    ASSERT_TRUE(other.Held());
    env.host.ProjectFiles = {file.string()};
    env.commands.FileOpen();
    ASSERT_EQ(P().Id, "R1");
    ASSERT_TRUE(env.model.ViewingOnly());
    const std::string why = env.model.ViewingOnlyReason();
    const std::string before = ProjectFile();

    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "with unsaved changes" : "saved");
        P().Changed = changed;
        env.ui.Questions.clear();
        env.ui.Messages.clear();
        env.commands.Execute(Action::Run);
        // The text after the check is evaluated only when the check fails, so the empty list is
        // not indexed.
        EXPECT_TRUE(env.ui.Questions.empty()) << env.ui.Questions[0].Text;
        EXPECT_EQ(env.Errors(), std::vector<std::string>{ProjectRunRefusal(env.model.Claim().File(), why)});
        EXPECT_NE(env.Errors().at(0).find(file.string()), std::string::npos);
        EXPECT_EQ(runner.runs, 0);
        EXPECT_FALSE(env.model.OnSimulation);
    }

    P().Name = "changed here";
    P().Changed = true;
    env.ui.Messages.clear();
    // Yes lets the window close but does not reload the project: the changed name is still in
    // memory when the page loop below starts.
    for (Answer a : {Answer::No, Answer::Yes}) {
        SCOPED_TRACE(a == Answer::Yes ? "close, discarded" : "close, kept");
        env.ui.Questions.clear();
        env.ui.Answers = {a};
        EXPECT_EQ(runs.CloseQuery(), a == Answer::Yes);
        ASSERT_EQ(env.ui.Questions.size(), 1u);
        EXPECT_EQ(env.ui.Questions[0].Text, texts::DiscardViewingOnly("R1", why));
        EXPECT_EQ(env.ui.Questions[0].Default, Answer::No);
        SetAppClosing(false);
    }
    // Leaving the Plan and Dose page with changes: kept, or dropped by reading the file again.
    for (Answer a : {Answer::No, Answer::Yes}) {
        SCOPED_TRACE(a == Answer::Yes ? "page left, discarded" : "page left, kept");
        env.ui.Questions.clear();
        env.ui.Answers = {a};
        SendVorenMessage(nullptr, msg::SaveRequest, 1, 1, 0.0);
        ASSERT_EQ(env.ui.Questions.size(), 1u);
        EXPECT_EQ(env.ui.Questions[0].Text, texts::DiscardViewingOnly("R1", why));
        // No has to be tried before Yes, because Yes brings back the saved name and leaves no
        // changes to ask about.
        EXPECT_EQ(P().Name, a == Answer::Yes ? savedName : "changed here");
        EXPECT_EQ(P().Changed, a == Answer::No);
    }
    EXPECT_TRUE(env.Errors().empty()) << env.Errors()[0];
    EXPECT_EQ(ProjectFile(), before);
}

// The last argument is a bit mask with one bit for each structure: 1 shifted by 40 shows number 40
// alone. Without a mask everything stays visible and only the trees are refreshed.
TEST_F(RunsTest, StructureListener) {
    StructureVisibility& v = GlobalStructureVisibility();
    v.AllVisible = true;
    v.Visible.fill(false);
    const int trees = env.view.TreesChangedCount;
    SendVorenMessage(nullptr, msg::StructuresChanged);
    EXPECT_TRUE(v.AllVisible);
    EXPECT_GT(env.view.TreesChangedCount, trees);
    SendVorenMessage(nullptr, msg::StructuresChanged, 0, 0, 0, 0, 0, 0, int64_t(1) << 40);
    EXPECT_FALSE(v.AllVisible);
    EXPECT_TRUE(v.Visible[40]);
    EXPECT_FALSE(v.Visible[0]);
    // Bit 63 is the sign bit, so the mask arrives as a negative number and must still count as a
    // mask. It is shifted as unsigned and then converted. Number 40 goes out again, since a new
    // mask replaces the old one.
    SendVorenMessage(nullptr, msg::StructuresChanged, 0, 0, 0, 0, 0, 0, static_cast<int64_t>(1ull << 63));
    EXPECT_TRUE(v.Visible[63]);
    EXPECT_FALSE(v.Visible[40]);
}

TEST_F(RunsTest, SaveRequestListener) {
    // Interactive request answered No with Param1 1: the project is reloaded.
    const std::string savedName = P().Name;
    P().Name = "unsaved name";
    P().Changed = true;
    env.ui.Answers.push_back(Answer::No);
    SendVorenMessage(nullptr, msg::SaveRequest, 1, 0, 0.0);
    EXPECT_EQ(P().Name, savedName);
    EXPECT_FALSE(P().Changed);
    // Param1 0 and No: nothing reloaded.
    P().Name = "kept";
    env.ui.Answers.push_back(Answer::No);
    SendVorenMessage(nullptr, msg::SaveRequest, 0, 0, 0.0);
    EXPECT_EQ(P().Name, "kept");
    // A macro's request saves at once without a question.
    const size_t questions = env.ui.Questions.size();
    SendVorenMessage(nullptr, msg::SaveRequest, 1, 3, 1.0);
    EXPECT_EQ(env.ui.Questions.size(), questions);
    // The name was only in memory until now, so finding it in the file shows that the macro's
    // request wrote it.
    EXPECT_NE(ProjectFile().find("kept"), std::string::npos);
}

TEST_F(RunsTest, SetupChangedAndSimulationEndListeners) {
    P().Name = "after setup change";
    P().SetChgFlg(Segments::s3, true);
    env.ui.Answers = {Answer::Yes, Answer::Yes}; // the two questions before results are deleted
    SendVorenMessage(nullptr, msg::SaveDiscardingResults, 0, 3);
    EXPECT_NE(ProjectFile().find("after setup change"), std::string::npos);
    EXPECT_FALSE(P().segHasChanged(Segments::s3));

    env.model.OnSimulation = true;
    // Sent without RunRecorded, so here the listener itself marks the active segment as simulated.
    SendVorenMessage(nullptr, msg::MacroSimulationFinished);
    EXPECT_FALSE(env.model.OnSimulation);
    EXPECT_TRUE(P().SimData.Setup(Segments::s1).Simulated);
}

TEST_F(RunsTest, RefreshListener) {
    std::vector<std::string> log;
    vshell::RecordingWorkspace psf(3, log), plan(1, log), dose(2, log);
    env.model.Register(Page::PhaseSpace, &psf);
    env.model.Register(Page::Plan, &plan);
    env.model.Register(Page::Dose, &dose);
    // A first parameter of 1 refreshes nothing; 0 refreshes the three pages in the order phase
    // space, plan, dose, which the numbers 3, 1, 2 in the log show.
    SendVorenMessage(nullptr, msg::MacroFileChanged, 1, 0);
    EXPECT_TRUE(log.empty());
    SendVorenMessage(nullptr, msg::MacroFileChanged, 0, 0);
    const std::vector<std::string> want{"3.RefreshAnalysis", "1.RefreshAnalysis", "2.RefreshAnalysis"};
    EXPECT_EQ(log, want);
    // The workspaces are local, so they are unregistered before they go out of scope.
    env.model.Register(Page::PhaseSpace, nullptr);
    env.model.Register(Page::Plan, nullptr);
    env.model.Register(Page::Dose, nullptr);
}

} // namespace

namespace {

// All segments are flagged as changed, but there are no results yet to lose, so the save question
// is the only one asked.
TEST_F(RunsTest, ANewProjectStartsItsFirstRunWithoutTheDeletionWarnings) {
    runs.SetRunner(&runner);
    for (Segments s : AllSegments) P().SetChgFlg(s, true);
    P().Changed = true;
    env.ui.Answers = {Answer::Yes}; // the save question
    runs.Run();
    ASSERT_EQ(env.ui.Questions.size(), 1u);
    EXPECT_EQ(env.ui.Questions[0].Text, texts::SaveChanges);
    EXPECT_EQ(runner.runs, 1);
    runner.Finish(true);
    runs.Exit();
}

TEST_F(RunsTest, RequestsAnswerWhetherTheProjectWasWritten) {
    const std::filesystem::path folder = P().Path;
    vtest::writeFile(folder / "R1-dose.f0", "dose");
    struct Case {
        bool writes;
        RequestAnswer answer;
    };
    // The failing save comes first, because the successful one deletes the dose file and clears
    // Changed, both of which the failing case must find untouched.
    for (const Case& c : {Case{false, RequestAnswer::Failed}, Case{true, RequestAnswer::Done}}) {
        SCOPED_TRACE(c.writes);
        // With writes false SaveToFile is not even called. The flag is captured by value because
        // the function stays installed after the loop, where the last message can still call it.
        env.commands.SaveFile = [writes = c.writes](TProject& p) { return writes && p.SaveToFile(); };
        P().Changed = true;
        // A macro's save request: the dose of the changed segment goes only when the file was written.
        EXPECT_EQ(SendVorenRequest(nullptr, msg::SaveRequest, 1, 1, 1.0), c.answer);
        EXPECT_EQ(std::filesystem::exists(folder / "R1-dose.f0"), !c.writes);
        EXPECT_EQ(P().Changed, !c.writes);
        // The record of a macro's run.
        EXPECT_EQ(SendVorenRequest(nullptr, msg::MacroSimulationFinished), c.answer);
        EXPECT_EQ(P().Changed, !c.writes);
    }
    // Outside a request no answer is kept.
    SendVorenMessage(nullptr, msg::SaveRequest, 1, 1, 1.0);
}

} // namespace
