/*
 * Checks the simulate and link.psf macro commands with the simulation engines replaced by lambdas
 * that record their calls. The fixture starts the macro engine, registers the commands, opens
 * macro mode on a temporary project folder and answers save requests as a main window would.
 * simulate chooses an engine from the first active segment, and link.psf stores the path and
 * history count of a phase space before it asks for a save. The tests then read the recorded calls
 * and messages, the console, and the status kept in the project folder.
 */
#include "model/Format.h"
#include "model/Messages.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "shell/DataEx.h"
#include "shell/MacroEnvCommands.h"
#include "shell/MacroRunner.h"
#include "shell/MacroRunCommands.h"
#include "shell/MacroState.h"
#include "support/iaea_generator.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace voren;

namespace {

class MacroRunCommandsTest : public ::testing::Test {
protected:
    MacroRunCommandsTest() {
        InitMacroEngine();
        // Set before macro mode is opened on this path, which is also where the status is read
        // back from.
        project.Path = dir.path().string();
        RegisterEnvironmentCommands(runner);
        SimulateEngines e;
        // Captures the fixture, so a test can change managerResult after registration and still
        // have it returned. The id in the recorded call shows which project was passed.
        e.Manager = [this](TProject& p) {
            calls.push_back("manager:" + p.Id);
            MacroOutput("manager ran", false, koText);
            return managerResult;
        };
        e.FastEngine = [this](TProject&) {
            calls.push_back("fast");
            return SimulateResult::Ok;
        };
        e.LogsChanged = [this] { ++logsChanged; };
        RegisterRunCommands(runner, e);
        runner.SaveInterval = std::chrono::hours(1);
        runner.OpenMacroMode(project.Path);
        // Records the bus; a save request is answered as the main window would.
        sub = MessageManager::Default().Subscribe([this](const VORENMessage& m) {
            // Recorded before it is answered, so failed saves are counted too.
            sent.push_back(m);
            if (m.MsgCode == msg::SaveRequest) {
                // The side that saves prints the error, so the commands only have to stop.
                if (!saveWorks) MacroOutput("Error: Cannot save the project: p.vpj", false, koError);
                AnswerVorenRequest(saveWorks);
            }
        });
        // Starts with nothing to simulate; each test switches on the segments it needs.
        for (Segments s : AllSegments) project.SimData.Setup(s).Active = false;
    }
    ~MacroRunCommandsTest() override {
        // Undoes the constructor in reverse: macro mode is closed while the engine still exists.
        runner.CloseMacroMode();
        DoneMacroEngine();
    }
    std::string Command() const { return runner.CommandConsole().PlainText(); }
    bool Has(const std::string& text) const { return Command().find(text) != std::string::npos; }

    // The order of the members matters. The scope objects refer to ui and project and so come
    // after them, and the subscription is last, so it is destroyed before the vector its handler
    // writes to.
    vtest::TempDir dir;
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    TProject project{"P1", "P1", "P1.vpj", 6, 2};
    ScopedCurrentProject current{project};
    TMacroRunner runner;
    std::vector<std::string> calls;
    SimulateResult managerResult = SimulateResult::Ok;
    int logsChanged = 0;
    std::vector<VORENMessage> sent;
    bool saveWorks = true;
    MessageManager::Subscription sub;
};

TEST_F(MacroRunCommandsTest, SimulateRunsTheEngineOfTheFirstActiveSegment) {
    // The segments to switch on with their engine numbers, and what simulate should then do.
    struct Case {
        std::vector<std::pair<Segments, int32_t>> active; // segment, engine
        std::string call;                                 // empty: nothing runs
        RunOutcome outcome;
        std::string error;
    };
    // Engine 0 is the manager and 1 the fast one; other numbers are an error. In the second case
    // s2 decides and the 0 of s3 is ignored. In the third, s2e wins although it is listed after
    // s3, so the order of the segments counts and not the order of activation.
    const std::vector<Case> cases = {
        {{{Segments::s1, 0}}, "manager:P1", RunOutcome::Finished, ""},
        {{{Segments::s2, 1}, {Segments::s3, 0}}, "fast", RunOutcome::Finished, ""},
        {{{Segments::s3, 0}, {Segments::s2e, 1}}, "fast", RunOutcome::Finished, ""},
        {{}, "", RunOutcome::Error, simtext::NoActiveSegment},
        {{{Segments::s1, 2}}, "", RunOutcome::Error, simtext::UnknownEngine},
        {{{Segments::s1, -1}}, "", RunOutcome::Error, simtext::UnknownEngine},
    };
    for (const Case& c : cases) {
        // Back to the defaults first, or the engine number of the previous case would remain in
        // its segment.
        for (Segments s : AllSegments) project.SimData.Setup(s) = DefaultSimSetup(s);
        for (Segments s : AllSegments) project.SimData.Setup(s).Active = false;
        for (const auto& [seg, engine] : c.active) {
            project.SimData.Setup(seg).Active = true;
            project.SimData.Setup(seg).SimEngine = engine;
        }
        calls.clear();
        logsChanged = 0;
        // get.env is a marker: its heading appears only if the run got past simulate.
        EXPECT_EQ(runner.Exec({"simulate", "get.env"}), c.outcome) << c.call << c.error;
        if (c.call.empty()) {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(logsChanged, 0);
            EXPECT_TRUE(Has(c.error)) << Command();
            EXPECT_FALSE(Has("Macro environment"));
            auto dex = TDataEx::CreateFromFile(project.Path);
            // The status in the folder must tell of the failure too, with the same error text
            // behind a fixed prefix.
            EXPECT_EQ(dex->dexStatus, -1);
            EXPECT_EQ(dex->dexErrMsg, "Macro aborted unexpectedly: " + c.error);
        } else {
            EXPECT_EQ(calls, std::vector<std::string>{c.call});
            EXPECT_EQ(logsChanged, 1);
            EXPECT_TRUE(Has("Macro environment"));
        }
    }
}

TEST_F(MacroRunCommandsTest, FailedSimulationEndsTheRunOnAnError) {
    project.SimData.Setup(Segments::s1).Active = true;
    managerResult = SimulateResult::Error;
    EXPECT_EQ(runner.Exec({"simulate", "get.env"}), RunOutcome::Error);
    // The logs are announced as changed even after a failure, because the engine did run.
    EXPECT_EQ(logsChanged, 1);
    EXPECT_FALSE(Has("Macro environment"));
}

TEST_F(MacroRunCommandsTest, StopDuringSimulateEndsAsStopped) {
    project.SimData.Setup(Segments::s1).Active = true;
    int stops = 0;
    runner.StopSimulation = [&] { ++stops; };
    managerResult = SimulateResult::Error;
    SimulateEngines e;
    // Registering again replaces the fixture's engines. This manager stops the run from inside and
    // then returns an error, yet the outcome must be Stopped: the stop takes precedence over the
    // engine's result.
    e.Manager = [&](TProject&) {
        ui.SetSimulationByMacro(true);
        runner.Stop(); // the window's Stop action while the manager waits
        return SimulateResult::Error;
    };
    RegisterRunCommands(runner, e);
    EXPECT_EQ(runner.Exec({"simulate", "get.env"}), RunOutcome::Stopped);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(ExitStatusOf(runner.LastOutcome()), 2);
    // A stopped run leaves -2, which sets it apart from the -1 of a failed one.
    EXPECT_EQ(TDataEx::CreateFromFile(project.Path)->dexStatus, -2);
}

TEST_F(MacroRunCommandsTest, FastEngineNotAvailable) {
    project.SimData.Setup(Segments::s1).Active = true;
    project.SimData.Setup(Segments::s1).SimEngine = 1;
    // FastEngine stays empty. Engine 1 is a known number, so the error must be the one for an
    // engine that is not available and not the one for an unknown engine.
    SimulateEngines e;
    e.Manager = [&](TProject&) { return SimulateResult::Ok; };
    RegisterRunCommands(runner, e);
    EXPECT_EQ(runner.Exec({"simulate"}), RunOutcome::Error);
    EXPECT_TRUE(Has(simtext::NoFastEngine));
}

TEST_F(MacroRunCommandsTest, LinkPsfTable) {
    namespace gen = vtest::iaea;
    const auto L = gen::Layout::Linac();
    gen::GenOptions go;
    // Far fewer than the 123456 histories written to the header, so the test shows that the
    // command takes its count from the header and not from the particles.
    go.histories = 200;
    gen::HeaderOptions ho;
    ho.origHistories = 123456;
    gen::WritePair(dir.path(), "good", L, gen::Generate(L, go), ho);
    fs::create_directories(dir / "other");
    gen::HeaderOptions hoOther;
    hoOther.origHistories = 777;
    gen::WritePair(dir / "other", "far", L, gen::Generate(L, go), hoOther);
    gen::HeaderOptions hoEmpty;
    hoEmpty.origHistories = 5000;
    // No particles at all, but a readable header with 5000 histories, which is enough to link.
    gen::WritePair(dir.path(), "empty", L, {}, hoEmpty);
    // A header without usable content and with no particle file beside it.
    gen::WriteFile(dir / "broken.IAEAheader", "$IAEA_INDEX:\nnothing\n");

    // stored is the full path expected in the project: a bare file name is looked up in the
    // project folder, and a full path is kept.
    struct Case {
        std::string written;
        bool linked;
        double histories;
        fs::path stored;
    };
    const std::vector<Case> cases = {
        {"good.IAEAphsp", true, 123456, dir / "good.IAEAphsp"},
        {(dir / "other" / "far.IAEAphsp").string(), true, 777, dir / "other" / "far.IAEAphsp"},
        {"empty.IAEAphsp", true, 5000, dir / "empty.IAEAphsp"},
        {"missing.IAEAphsp", false, 0, {}},
        {(dir / "broken.IAEAphsp").string(), false, 0, {}},
        {"", false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        for (Segments s : AllSegments) {
            project.SimData.Setup(s) = DefaultSimSetup(s);
            // Switched on everywhere, so that both a successful link, which switches them off, and
            // a refused one, which must not, can be told apart.
            project.SimData.Setup(s).Active = true;
        }
        project.Linac().Beam.PSFname = "before";
        project.SetAllAsUnchanged();
        // Leaves only the messages of this one command to be counted.
        sent.clear();
        const RunOutcome r = runner.Exec({"link.psf \\path=" + c.written});
        // The title line on every outcome.
        EXPECT_TRUE(Has(Format("%-80s", {"Phase space link"}))) << Command();
        if (c.linked) {
            EXPECT_EQ(r, RunOutcome::Finished);
            for (Segments s : AllSegments) EXPECT_EQ(project.SimData.Setup(s).nHistories, c.histories);
            EXPECT_EQ(project.Linac().Beam.PSFname, c.stored.string());
            // The phase space takes the place of the first segment's simulation, so s1 counts as
            // done and unchanged. The later segments lose their results and are left for the user
            // to activate.
            const TSimSetup& s1 = project.SimData.Setup(Segments::s1);
            EXPECT_FALSE(s1.Active);
            EXPECT_TRUE(s1.Simulated);
            EXPECT_TRUE(s1.Calculated);
            EXPECT_FALSE(project.segHasChanged(Segments::s1));
            for (Segments s : {Segments::s2, Segments::s2e, Segments::s3}) {
                const TSimSetup& x = project.SimData.Setup(s);
                EXPECT_FALSE(x.Active || x.Simulated || x.Calculated);
            }
            // Has to hold before the first element is read.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].MsgCode, msg::SaveRequest);
            EXPECT_EQ(sent[0].Param1, 1);
            EXPECT_EQ(sent[0].Param2, 1);
            EXPECT_EQ(sent[0].dParam1, 1.0);
            // The message names the file without its extension: good.IAEAphsp is reported as good
            // with its folder.
            EXPECT_TRUE(Has(" The PSF " + (c.stored.parent_path() / c.stored.stem()).string() +
                            " has been linked to the project"));
            EXPECT_TRUE(Has(" The project was saved!"));
        } else {
            EXPECT_EQ(r, RunOutcome::Error);
            EXPECT_TRUE(Has(simtext::PsfNotLoaded)) << Command();
            // A refused file must leave the segments, their history counts and the earlier file
            // name alone, and must not ask for a save.
            for (Segments s : AllSegments) {
                EXPECT_TRUE(project.SimData.Setup(s).Active);
                EXPECT_EQ(project.SimData.Setup(s).nHistories, DefaultSimSetup(s).nHistories);
            }
            EXPECT_EQ(project.Linac().Beam.PSFname, "before");
            EXPECT_TRUE(sent.empty());
        }
    }
}

TEST_F(MacroRunCommandsTest, LinkPsfWhoseSaveFailsEndsTheRunWithoutItsLines) {
    namespace gen = vtest::iaea;
    const auto L = gen::Layout::Linac();
    gen::GenOptions go;
    go.histories = 20;
    gen::WritePair(dir.path(), "good", L, gen::Generate(L, go), {});
    // The file itself is valid, so the save is the one step that fails. The success lines may be
    // printed only after it is answered.
    saveWorks = false;
    EXPECT_EQ(runner.Exec({"link.psf \\path=good.IAEAphsp", "get.env"}), RunOutcome::Error);
    EXPECT_TRUE(Has("Error: Cannot save the project: p.vpj"));
    for (const char* line : {"has been linked", "The project was saved", "Macro environment variables"})
        EXPECT_FALSE(Has(line)) << line << "\n" << Command();
}

} // namespace
