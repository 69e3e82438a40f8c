/*
 * Runs short macros through a runner and checks what each run leaves behind: the outcome it
 * returns, the lines on the interpreter and command consoles, the data-exchange file DEX.xml and
 * the rtf copy of the console. The fixture opens macro mode on a project in a temporary folder,
 * and tests register small handlers in place of real commands to make a step fail, abort, stop or
 * switch project. The macro engine, the current project and the UI services are process-wide
 * state, so setup and teardown order matters. Tests outside the fixture cover the dispatch table,
 * parameter printing, macro file reading and console colours.
 */
#include "model/Messages.h"
#include "model/Project.h"
#include "model/StringUtils.h"
#include "model/UiServices.h"
#include "shell/ConsoleFiles.h"
#include "shell/DataEx.h"
#include "shell/MacroEnvCommands.h"
#include "shell/MacroRunner.h"
#include "shell/MacroState.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;
using namespace voren;

namespace {

// Handlers registered by a test usually capture its locals by reference, so they may only run
// inside an Exec or LoadnExec call made by that same test.
class RunnerTest : public ::testing::Test {
protected:
    // The engine is set up before the runner is used, and the project gets its folder before
    // OpenMacroMode reads it. With an interval of an hour, elapsed time plays no part in when a
    // test sees the console saved.
    RunnerTest() {
        InitMacroEngine();
        project.Path = dir.path().string();
        RegisterEnvironmentCommands(runner);
        runner.SaveInterval = std::chrono::hours(1);
        // Opening macro mode also sets both import paths to this folder, which is why tests
        // compare DicomImportPath() with project.Path to show that a command did not run.
        runner.OpenMacroMode(project.Path);
    }
    // Runs before the members are destroyed, so the runner, the project and the folder still exist
    // while macro mode closes; the engine goes last, mirroring the constructor.
    ~RunnerTest() override {
        runner.CloseMacroMode();
        DoneMacroEngine();
    }

    std::vector<std::string> Interp() const {
        std::vector<std::string> out;
        for (const ConsoleLine& l : runner.Interpreter().Doc().Lines()) out.push_back(l.Text());
        return out;
    }
    // Compares whole lines, so a prefix or a stray space makes it false. Tests of the command
    // console search for substrings in Command() instead.
    bool InterpHas(const std::string& text) const {
        for (const auto& l : Interp())
            if (l == text) return true;
        return false;
    }
    std::string Command() const { return runner.CommandConsole().PlainText(); }
    // Reads the file from disk again at each call, so a test sees what was really written and not
    // an object the runner still holds.
    std::unique_ptr<TDataEx> Dex() const { return TDataEx::CreateFromFile(dir.path().string()); }
    // Directory order is unspecified, so callers check that there is exactly one file before they
    // rely on element 0.
    std::vector<fs::path> RtfFiles() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().extension() == ".rtf") out.push_back(e.path());
        return out;
    }

    // Declaration order is construction order: the folder comes first and is removed last, ui must
    // outlive the scope that refers to it, and project must outlive current. The runner is
    // destroyed before all of them.
    vtest::TempDir dir;
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    TProject project{"P1", "P1", "P1.vpj", 6, 2};
    ScopedCurrentProject current{project};
    TMacroRunner runner;
};

// A run with no lines still writes its start and end lines and its data-exchange file. Afterwards
// the global state must be back at rest: nothing running, status idle and no current data-exchange
// object.
TEST_F(RunnerTest, EmptyMacroStartsAndEndsWithStatusFour) {
    MacroEngine().MacName = "empty.vma";
    EXPECT_EQ(runner.Exec({}), RunOutcome::Finished);
    const auto lines = Interp();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Macro START");
    EXPECT_EQ(lines[1], "Executing macro: empty.vma");
    EXPECT_EQ(lines[2], "Macro END");
    EXPECT_EQ(lines[3], "OK");
    auto dex = Dex();
    ASSERT_FALSE(dex->IntErr);
    EXPECT_EQ(dex->dexStatus, 4);
    EXPECT_EQ(dex->dexErrMsg, "None");
    EXPECT_EQ(dex->dexProjName, (dir.path() / "P1").string());
    EXPECT_FALSE(MacroRunning());
    EXPECT_EQ(MacroEngine().Status, msIdle);
    EXPECT_EQ(CurrentDataEx(), nullptr);
    EXPECT_EQ(ExitStatusOf(runner.LastOutcome()), 0);
}

// One runner takes the cases in turn, so a case that follows a failed one also shows that the
// failure does not block the next run. Status 4 goes with a finished run and exit 0, status -1
// with an error and exit 1.
TEST_F(RunnerTest, OutcomesTable) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        RunOutcome outcome;
        int32_t status;
        std::string message;
        std::vector<std::string> interp; // lines the interpreter console holds
        int exit;
    };
    // The two failing words differ: "frobnicate" is no command, so no "Command:" line is expected,
    // while "simulate" is a known command that has no handler here, so it is echoed first and then
    // fails. In both, the message is the fixed prefix followed by the console's error line.
    const Case cases[] = {
        {"stop ends as finished", {"get.env", "stop", "set.dicom.repository \\path=/never"},
         RunOutcome::Finished, 4, "None", {"Command: stop", "Macro END", "OK"}, 0},
        {"unrecognised word", {"get.env", "frobnicate now", "get.env"}, RunOutcome::Error, -1,
         "Macro aborted unexpectedly: Unrecognized command: frobnicate now",
         {"Unrecognized command: frobnicate now", "", "Macro ABORTED!"}, 1},
        {"command without a handler", {"simulate"}, RunOutcome::Error, -1,
         "Macro aborted unexpectedly: Error: The command simulate is not available",
         {"Command: simulate", "Macro ABORTED!"}, 1},
        {"comments and blank lines", {"# a comment", "", "   ", "get.env"}, RunOutcome::Finished, 4, "None",
         {"# a comment", "Command: get.env", "Macro END"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MacroEngine().MacName = "m.vma";
        EXPECT_EQ(runner.Exec(c.lines), c.outcome);
        auto dex = Dex();
        EXPECT_EQ(dex->dexStatus, c.status);
        EXPECT_EQ(dex->dexErrMsg, c.message);
        for (const auto& l : c.interp) EXPECT_TRUE(InterpHas(l)) << l;
        EXPECT_EQ(ExitStatusOf(c.outcome), c.exit);
    }
}

// An error line of a step that does not fail is the data-exchange file's error
// message while the run goes on; a finished run says "None".
TEST_F(RunnerTest, FinishedRunEndsWithNoErrorMessage) {
    std::string during;
    // The message is copied inside the handler because CurrentDataEx() is null again once Exec
    // returns. If it were null here too, the empty string would fail the comparison instead of
    // crashing the test.
    runner.Register(mc::Simulate, [&] {
        MacroOutput("Error: a step's complaint", false, koError);
        during = CurrentDataEx() ? CurrentDataEx()->dexErrMsg : std::string();
    });
    MacroEngine().MacName = "m.vma";
    EXPECT_EQ(runner.Exec({"simulate", "get.env"}), RunOutcome::Finished);
    EXPECT_EQ(during, "Error: a step's complaint");
    auto dex = Dex();
    EXPECT_EQ(dex->dexStatus, 4);
    EXPECT_EQ(dex->dexErrMsg, "None");
}

// The first path proves that lines before the stop did run; without it, a run that did nothing
// would pass as well.
TEST_F(RunnerTest, LinesAfterStopAreNotRun) {
    runner.Exec({"set.dicom.repository \\path=/first", "stop", "set.dicom.repository \\path=/second"});
    EXPECT_EQ(DicomImportPath(), "/first");
    EXPECT_EQ(Command().find("/second"), std::string::npos);
}

// The two repository commands set different paths, so one run shows both sides: the skipped one
// leaves the DICOM path at the project folder, the one after resume takes effect.
TEST_F(RunnerTest, PausedLinesAreGreyAndNotRun) {
    runner.Exec({"pause", "set.dicom.repository \\path=/skipped", "# note", "resume",
                 "set.voren.repository \\path=/run"});
    EXPECT_EQ(ProjectImportPath(), "/run");
    EXPECT_EQ(DicomImportPath(), project.Path);
    const auto& doc = runner.Interpreter().Doc().Lines();
    // Counts pause, the skipped command and resume, one line each, so a line that is missing or
    // written twice changes the total from 3. The note is not counted.
    int grey = 0;
    for (const ConsoleLine& l : doc) {
        if (l.Text() == "set.dicom.repository \\path=/skipped" || l.Text() == "pause" || l.Text() == "resume") {
            ASSERT_FALSE(l.Runs.empty());
            EXPECT_EQ(l.Runs.front().Fore, icolor::Grey);
            ++grey;
        }
    }
    EXPECT_EQ(grey, 3);
    EXPECT_FALSE(MacroPaused());
}

// DispatchFaults lists command numbers that have no handler or more than one. Pause and Resume are
// left out of the expected list: they are not reported even with nothing registered for them.
TEST(RunnerDispatch, FaultsAreMissingAndDoubleRegistrations) {
    TMacroRunner r;
    std::vector<int32_t> all;
    for (int32_t i = 0; i < mc::Count; ++i)
        if (i != mc::Pause && i != mc::Resume) all.push_back(i);
    EXPECT_EQ(r.DispatchFaults(), all);
    for (int32_t i : all) r.Register(i, [] {});
    EXPECT_TRUE(r.DispatchFaults().empty());
    // A second handler for the same number is reported as a fault. Numbers outside 0 to Count - 1
    // must neither be stored nor show up in the list.
    r.Register(mc::Gamma, [] {});
    r.Register(mc::Count, [] {}); // outside the table: ignored
    r.Register(-1, [] {});
    EXPECT_EQ(r.DispatchFaults(), std::vector<int32_t>{mc::Gamma});
}

// The abort is asked for during the first step but that step completes; the run ends before the
// second line, hence one call and not two. The request is also cleared at the end, or it would
// abort the next run.
TEST_F(RunnerTest, AbortBetweenLines) {
    int runs = 0;
    runner.Register(mc::List, [&] {
        ++runs;
        runner.Abort();
    });
    EXPECT_EQ(runner.Exec({"list", "list", "get.env"}), RunOutcome::Aborted);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(InterpHas("Macro manually ABORTED!"));
    auto dex = Dex();
    EXPECT_EQ(dex->dexStatus, -2);
    EXPECT_EQ(dex->dexErrMsg, "Macro manually aborted");
    EXPECT_FALSE(ui.MacroAbortRequested());
}

TEST_F(RunnerTest, AbortInsideAStepEndsAsAborted) {
    runner.Register(mc::List, [&] {
        runner.Abort();
        // Control leaves the handler here once an abort is pending, after the abort line is
        // written, so the output that follows is not reached.
        CheckMacroAbort(true);
        MacroOutput("never", false, koText);
    });
    EXPECT_EQ(runner.Exec({"list", "get.env"}), RunOutcome::Aborted);
    EXPECT_EQ(Command().find("never"), std::string::npos);
    EXPECT_NE(Command().find("Abort command received!"), std::string::npos);
    // The abort line is an error line, but the outcome is the manual abort.
    EXPECT_EQ(Dex()->dexErrMsg, "Macro manually aborted");
}

// The handler marks the simulation as started by the macro before it stops, and the run must then
// call StopSimulation once and drop that mark. Status is -2 as for an abort; the outcome and exit
// status 2 tell the two apart.
TEST_F(RunnerTest, StopActionStopsTheSimulationAndTheRun) {
    int stops = 0;
    runner.StopSimulation = [&] { ++stops; };
    runner.Register(mc::Simulate, [&] {
        ui.SetSimulationByMacro(true);
        runner.Stop();
    });
    EXPECT_EQ(runner.Exec({"simulate", "get.env"}), RunOutcome::Stopped);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(SimulationByMacro());
    EXPECT_TRUE(InterpHas("Macro STOPPED!"));
    EXPECT_EQ(Command().find("Macro environment"), std::string::npos);
    EXPECT_EQ(Dex()->dexStatus, -2);
    EXPECT_EQ(ExitStatusOf(RunOutcome::Stopped), 2);
}

TEST_F(RunnerTest, ErrorMessagePrefersTheParserMessage) {
    // A failing step with an error line: the line becomes the detail.
    runner.Register(mc::List, [] {
        // The error line alone would not end the run, as the finished-run test shows; SetError is
        // what fails the step. The line written before it then follows the fixed prefix in the
        // message.
        MacroOutput("Error: list failed", false, koError);
        MacroEngine().SCRIPTparams.SetError();
    });
    EXPECT_EQ(runner.Exec({"list"}), RunOutcome::Error);
    EXPECT_EQ(Dex()->dexErrMsg, "Macro aborted unexpectedly: Error: list failed");
}

// An exception from a handler must not escape Exec: its text becomes an error line on the command
// console and the run returns Error.
TEST_F(RunnerTest, ExceptionsOfAHandlerEndTheRunOnAnError) {
    runner.Register(mc::List, [] { throw std::runtime_error("boom"); });
    EXPECT_EQ(runner.Exec({"list", "get.env"}), RunOutcome::Error);
    EXPECT_NE(Command().find("Error: boom"), std::string::npos);
}

TEST_F(RunnerTest, EnvironmentCommandsWriteTheirLines) {
    runner.Exec({"set.dicom.repository \\path=/data/ct", "set.voren.repository \\path=/data/prj", "get.env"});
    const std::string text = Command();
    EXPECT_NE(text.find("DICOM Import path set to: /data/ct"), std::string::npos);
    EXPECT_NE(text.find("VOREN Import path set to: /data/prj"), std::string::npos);
    // The heading has 27 characters and is padded to a width of 80, so 53 spaces must follow it.
    EXPECT_NE(text.find("Macro environment variables" + std::string(80 - 27, ' ')), std::string::npos);
    EXPECT_NE(text.find("DICOM Import path: /data/ct"), std::string::npos);
    EXPECT_NE(text.find("VOREN Import path: /data/prj"), std::string::npos);
    EXPECT_TRUE(InterpHas("Command: set.dicom.repository"));
    EXPECT_TRUE(InterpHas("Parameters:"));
    EXPECT_TRUE(InterpHas(" Text: /data/ct"));
}

// SP_ParSeq gives the order of kinds, and each kind has its own array with its own position. The
// fifth parameter is the second logical one, so it takes SP_bools[1] and prints False, although it
// stands last among five.
TEST(RunnerParameters, PrintParametersByKindInStoringOrder) {
    TSCRIPTparams p;
    p.SP_pCount = 5;
    p.SP_ParSeq[0] = spLogical;
    p.SP_ParSeq[1] = spFloat;
    p.SP_ParSeq[2] = spText;
    p.SP_ParSeq[3] = spInteger;
    p.SP_ParSeq[4] = spLogical;
    p.SP_bools[0] = true;
    p.SP_bools[1] = false;
    p.SP_floats[0] = 1.5;
    p.SP_Integers[0] = -7;
    p.SP_Strings = {"s3"};
    const std::vector<std::string> want = {" Logical: True", " Float: 1.50000", " Text: s3", " Integer: -7",
                                           " Logical: False"};
    EXPECT_EQ(TMacroRunner::ParameterLines(p), want);
}

TEST_F(RunnerTest, TheCopyFollowsTheConsoleWithTraceOnOrOff) {
    for (const char* trace : {"trace.out", "trace.out \\off"}) {
        SCOPED_TRACE(trace);
        runner.Exec({trace, "get.env"});
        EXPECT_EQ(TraceOut(), std::string(trace) == "trace.out");
        // Still one file after the second pass, so the copies of successive runs do not pile up in
        // the folder.
        ASSERT_EQ(RtfFiles().size(), 1u);
        // Every change of the console is saved: the copy ends with the run's last lines.
        EXPECT_NE(vtest::readFile(RtfFiles()[0]).find("VOREN Import path"), std::string::npos);
    }
}

// An older copy that carries this macro's name is removed by the new run, while an rtf file with
// another name stays.
TEST_F(RunnerTest, ConsoleCopyWrittenAtOnceAndAtTheEnd) {
    MacroEngine().MacName = "/somewhere/job.vma";
    vtest::writeFile(dir.path() / "job-output-Jan01-2020@101010.rtf", "old");
    vtest::writeFile(dir.path() / "notes.rtf", "keep");
    bool seenDuringRun = false;
    runner.Register(mc::List, [&] {
        MacroOutput("first line", false, koText);
        // The first output must be on disk while the handler is still running. The second line is
        // only looked for after the run, since it may be saved as late as the end.
        const fs::path f = MacroOutputFile(dir.path(), MacroEngine().MacName, MacroEngine().StartTag);
        seenDuringRun = fs::exists(f) && vtest::readFile(f).find("first line") != std::string::npos;
        MacroOutput("second line", false, koText);
    });
    runner.Exec({"list"});
    EXPECT_TRUE(seenDuringRun);
    EXPECT_FALSE(fs::exists(dir.path() / "job-output-Jan01-2020@101010.rtf"));
    EXPECT_TRUE(fs::exists(dir.path() / "notes.rtf"));
    // The bare name gives the same file as the full macro path did inside the handler: folder and
    // extension play no part in the copy's name.
    const fs::path f = MacroOutputFile(dir.path(), "job", MacroEngine().StartTag);
    ASSERT_TRUE(fs::exists(f));
    EXPECT_NE(vtest::readFile(f).find("second line"), std::string::npos);
}

TEST_F(RunnerTest, RunFilesStayInTheFolderOfTheRunStart) {
    vtest::TempDir other;
    TProject second{"P2", "P2", "P2.vpj", 6, 2};
    second.Path = other.path().string();
    // The error line comes after the switch on purpose, because it changes the data-exchange
    // message while the other project is current. The files must still go to the folder where the
    // run began.
    runner.Register(mc::NewProject, [&] {
        SetCurrentProject(&second);
        MacroOutput("Error: late", false, koError);
    });
    runner.Exec({"new.project \\id=P2"});
    // second is a local of this test, so the global must stop pointing at it before it is
    // destroyed.
    SetCurrentProject(&project);
    EXPECT_TRUE(fs::exists(dir.path() / "DEX.xml"));
    EXPECT_FALSE(fs::exists(other.path() / "DEX.xml"));
    EXPECT_EQ(RtfFiles().size(), 1u);
}

TEST_F(RunnerTest, LoadnExecOfAMissingFileRunsNothing) {
    EXPECT_FALSE(runner.LoadnExec((dir.path() / "missing.vma").string()));
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, "Macro " + (dir.path() / "missing.vma").string() + " not found");
    EXPECT_FALSE(fs::exists(dir.path() / "DEX.xml"));
}

// A run from a file takes the full path as its macro name, while the rtf copy uses only "m". The
// first MacroFileChanged message must carry 1 and 0.
TEST_F(RunnerTest, LoadnExecRunsTheFileAndNamesTheRun) {
    vtest::writeFile(dir.path() / "m.vma", "# header\r\nset.dicom.repository \\path=/x\r\nget.env\r\n");
    std::vector<VORENMessage> seen;
    auto sub = MessageManager::Default().Subscribe([&](const VORENMessage& m) {
        if (m.MsgCode == msg::MacroFileChanged) seen.push_back(m);
    });
    EXPECT_TRUE(runner.LoadnExec((dir.path() / "m.vma").string()));
    EXPECT_EQ(runner.LastOutcome(), RunOutcome::Finished);
    EXPECT_EQ(DicomImportPath(), "/x");
    EXPECT_EQ(MacroEngine().MacName, (dir.path() / "m.vma").string());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].Param1, 1);
    EXPECT_EQ(seen[0].Param2, 0);
    EXPECT_EQ(RtfFiles().size(), 1u);
    // rfind with position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(RtfFiles()[0].filename().string().rfind("m-output-", 0), 0u);
}

// A long line costs no more than its own bytes: the consoles and the
// data-exchange file show its first 1000 bytes and its size; a line too long
// for any command is refused when its turn comes, and a file holding one is
// not run at all.
TEST_F(RunnerTest, LongLinesAreShownBoundedAndOverlongOnesRefused) {
    const std::string word(60000, 'a');
    // The bound of 1000 bytes covers the whole line: "xyz " takes 4, which leaves 996 letters, and
    // the size given is 4 + 60000 = 60004.
    const std::string shown = std::string(1000 - 4, 'a') + " ... (60004 bytes in all)";
    struct Case {
        std::string line, interp, dex;
    };
    // The second line's parameter is 6 + 59994 = 60000 bytes long, and the bound applies to the
    // error text that holds it. The third line is 8 bytes past the limit, so it fails for its
    // length before get.env can run.
    const Case cases[] = {
        {"xyz " + word, "Unrecognized command: xyz " + shown,
         "Macro aborted unexpectedly: Unrecognized command: xyz " + shown},
        {"config.simu \\time=" + word.substr(0, 59994), "",
         "Macro aborted unexpectedly: " +
             BoundedText("Error in parameter: \\time=" + word.substr(0, 59994), 1000)},
        {"get.env " + std::string(MaxMacroLineLength, 'z'), "",
         "Macro aborted unexpectedly: Error: The line is longer than 65536 characters"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runner.Exec({"# " + word, c.line, "get.env"}), RunOutcome::Error);
        EXPECT_TRUE(InterpHas("# " + word.substr(0, 998) + " ... (60002 bytes in all)"));
        if (!c.interp.empty()) {
            EXPECT_TRUE(InterpHas(c.interp)) << c.line.substr(0, 20);
        }
        // Leaves room for a prefix and the size note around the 1000 bytes: the first case gives
        // 22 + 1000 + 25 = 1047.
        for (const std::string& l : Interp()) EXPECT_LE(l.size(), 1100u);
        EXPECT_EQ(Dex()->dexErrMsg, c.dex) << c.line.substr(0, 20);
        EXPECT_EQ(Command().find("Macro environment"), std::string::npos);
    }
    // Any error text the file keeps is bounded.
    TDataEx dex(dir.path().string(), "p", "m");
    // The file has its own, wider bound of 4096 bytes, which applies even when a caller passes in
    // a text that nobody has shortened.
    dex.SetErrMsg(std::string(20000, 'e'));
    EXPECT_EQ(Dex()->dexErrMsg, std::string(4096, 'e') + " ... (20000 bytes in all)");

    vtest::writeFile(dir.path() / "long.vma", "get.env\n" + std::string(MaxMacroLineLength + 1, 'x') + "\n");
    // Earlier runs left a DEX.xml and messages may remain, so both are cleared; otherwise the
    // checks below could not show that the refused file ran nothing, not even its valid first
    // line.
    fs::remove(dir.path() / "DEX.xml");
    ui.Messages.clear();
    EXPECT_FALSE(runner.LoadnExec((dir.path() / "long.vma").string()));
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text,
              "Line 2 of the macro " + (dir.path() / "long.vma").string() + " is longer than 65536 characters");
    EXPECT_FALSE(fs::exists(dir.path() / "DEX.xml"));
}

// A line holding a NUL (typed or pasted into the editor) is refused as it
// stands, with the NUL shown: the parser would see the line cut at it.
TEST_F(RunnerTest, ALineHoldingANulIsRefused) {
    using namespace std::string_literals;
    // The s suffix keeps the full length; a plain literal turned into a string would end at the
    // NUL. One line has it in front, the other inside the command word.
    for (const std::string& line : {"\0set.dicom.repository \\path=/never"s, "set.dicom.\0repository \\path=/never"s}) {
        EXPECT_EQ(runner.Exec({"get.env", line}), RunOutcome::Error);
        EXPECT_EQ(Dex()->dexErrMsg, "Macro aborted unexpectedly: Error: The line holds a NUL character");
        std::string shown = line;
        shown.replace(shown.find('\0'), 1, "\\0");
        EXPECT_TRUE(InterpHas(shown)) << shown;
        EXPECT_EQ(DicomImportPath(), project.Path);
    }
}

// The macro file read line by line as every text file is (LF, CR LF, CR,
// a byte-order mark, Windows-1252 when a byte is not UTF-8); the bound is that
// of a line after its conversion.
TEST(MacroFile, IsReadLineByLineWithinTheBound) {
    vtest::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
        std::string error; // "" read
    };
    const std::string at = std::string(MaxMacroLineLength, 'a');
    const std::string file = (dir / "m.vma").string();
    // In the row over the bound once converted, the raw line has exactly 65536 bytes, but the last
    // one, E9, becomes two bytes in UTF-8, which makes 65537. The NUL row passes its length of 6
    // so that the bytes after the NUL are kept.
    const Case cases[] = {
        {"line ends", "a\r\nb\rc\n\nd", {"a", "b", "c", "", "d"}, ""},
        {"a final line end adds no line", "a\n", {"a"}, ""},
        {"empty", "", {}, ""},
        {"byte-order mark", "\xEF\xBB\xBFget.env\r\n", {"get.env"}, ""},
        {"Windows-1252", "# caf\xE9\nget.env\n", {"# caf\xC3\xA9", "get.env"}, ""},
        {"a line at the bound", at + "\r\nx", {at, "x"}, ""},
        {"a line over the bound", "x\n" + at + "a\ny\n", {},
         "Line 2 of the macro " + file + " is longer than 65536 characters"},
        {"over the bound once converted", "x\n" + std::string(MaxMacroLineLength - 1, 'a') + "\xE9\n", {},
         "Line 2 of the macro " + file + " is longer than 65536 characters"},
        {"a NUL", std::string("x\ny\0z\n", 6), {}, "Line 2 of the macro " + file + " holds a NUL character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::writeFile(dir / "m.vma", c.bytes);
        // Starts with a leftover entry, so a refused or empty file must clear the caller's list
        // and not merely leave it alone.
        std::vector<std::string> lines{"left"};
        std::string error;
        EXPECT_EQ(ReadMacroFile(file, lines, error), c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(lines, c.lines);
    }
    // Every split of CR LF across the reader's blocks.
    for (std::size_t pad : {65534u, 65535u, 65536u}) {
        vtest::writeFile(dir / "m.vma", "#" + std::string(pad - 1, 'p') + "\r\nget.env\r\n");
        std::vector<std::string> lines;
        std::string error;
        ASSERT_TRUE(ReadMacroFile(file, lines, error)) << error;
        ASSERT_EQ(lines.size(), 2u) << pad;
        EXPECT_EQ(lines[1], "get.env");
    }
}

// With macro mode closed, Exec returns None and writes no file. Opening it again resets both
// import paths and leaves the mode as the fixture's destructor expects it.
TEST_F(RunnerTest, MacroModeOffRunsNothing) {
    runner.CloseMacroMode();
    EXPECT_EQ(runner.Exec({"get.env"}), RunOutcome::None);
    EXPECT_FALSE(runner.MacroListOpen());
    EXPECT_FALSE(fs::exists(dir.path() / "DEX.xml"));
    runner.OpenMacroMode(project.Path);
    EXPECT_TRUE(MacroMode());
    EXPECT_EQ(DicomImportPath(), project.Path);
    EXPECT_EQ(ProjectImportPath(), project.Path);
}

TEST(InterpreterConsole, ColoursAndNumberedModeText) {
    TInterpreterConsole c;
    c.OutLine("m", koMacro);
    c.OutLine("w", koWarning); // keeps aqua
    c.OutLine("e", koError);
    c.OutLine("u", koUnderLined); // keeps white
    const auto& l = c.Doc().Lines();
    EXPECT_EQ(l[0].Runs[0].Fore, icolor::Aqua);
    EXPECT_EQ(l[1].Runs[0].Fore, icolor::Aqua);
    EXPECT_EQ(l[2].Runs[0].Back, icolor::Maroon);
    EXPECT_EQ(l[3].Runs[0].Fore, icolor::White);
    EXPECT_EQ(l[3].Runs[0].Back, icolor::Black);
    while (c.MacLineCount < 10) c.OutLine("x", koText);
    // The number shown is the count before this line: at 10 the banner becomes "010 . banner" and
    // the count moves to 11. At 11 the same call adds no number.
    c.OutText("banner", true);
    const ConsoleLine& numbered = c.Doc().Lines().back();
    EXPECT_EQ(numbered.Text(), "010 . banner");
    EXPECT_EQ(numbered.Runs[0].Fore, icolor::White);
    EXPECT_EQ(numbered.Runs[0].Back, icolor::DarkTeal);
    EXPECT_EQ(numbered.Runs[1].Fore, icolor::Lime);
    EXPECT_EQ(c.MacLineCount, 11);
    c.OutText("no number", true);
    EXPECT_EQ(c.Doc().Lines().back().Text(), "no number");
}

} // namespace
