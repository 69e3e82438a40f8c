/*
 * Checks how macro output turns into console lines and how these lines reach text and rich text
 * files. MacroOutput and its relatives find their console through the current services, so one has
 * to be set there first and detached before it is destroyed. Progress lines and output blocks are
 * rewritten in place while open, which is why the text writer holds them back until they close and
 * the saver limits how often it writes. Error lines additionally go into the current data exchange
 * object, which the tests set after starting the macro engine.
 */
#include "model/Format.h"
#include "model/UiServices.h"
#include "shell/ConsoleFiles.h"
#include "shell/DataEx.h"
#include "shell/MacroConsole.h"
#include "shell/MacroState.h"
#include "support/testsupport.h"
#include "support/runtool.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace voren;

namespace {

// Headless services whose console is the shell's console model.
class ConsoleTest : public ::testing::Test {
protected:
    ConsoleTest() { ui.SetConsole(&con); }
    // The console is destroyed before the services, as it is declared after them, so it is
    // detached first.
    ~ConsoleTest() override { ui.SetConsole(nullptr); }
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    TMacroConsole con;

    // Uses at, so a line that was never written raises an exception instead of reading past the
    // end.
    std::string Line(std::size_t i) const { return con.Lines().at(i).Text(); }
};

TEST_F(ConsoleTest, EveryLineCarriesASixCharacterPrefix) {
    for (int i = 0; i < 12; ++i) MacroOutput("line " + std::to_string(i), false, koText);
    ASSERT_EQ(con.LineCount(), 12u);
    EXPECT_EQ(Line(0), "000 . line 0");
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(Line(static_cast<std::size_t>(i)), "    . line " + std::to_string(i));
    EXPECT_EQ(Line(10), "010 . line 10");
    EXPECT_EQ(Line(11), "    . line 11");
    const ConsoleRun& prefix = con.Lines()[0].Runs[0];
    EXPECT_EQ(prefix.Text, "000 . ");
    EXPECT_EQ(prefix.Fore, concolor::Silver);
    EXPECT_EQ(prefix.Back, concolor::DarkBrown);
    EXPECT_EQ(TMacroConsole::LinePrefix(120), "120 . ");
    MacroOutput("", false, koText); // an empty line keeps its prefix
    EXPECT_EQ(Line(12), "    . ");
}

// A message of two lines keeps its line break: one console line each, of its kind.
TEST_F(ConsoleTest, LineBreaksInsideAMessageStartNewLines) {
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"spatial range.\rThe CT has been enlarged", {"spatial range.", "The CT has been enlarged"}},
        {"zero or negative.\n\rIt will be set to 1.0", {"zero or negative.", "It will be set to 1.0"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"one line", {"one line"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new console for each case restarts the numbering at 0, so the expected prefix follows
        // from the index alone.
        TMacroConsole fresh;
        ui.SetConsole(&fresh);
        MacroOutput(c.text, false, koWarning);
        MacroOutput("next", false, koText);
        // The extra line is the "next" written afterwards. It proves that the last part of the
        // message closed its line.
        ASSERT_EQ(fresh.LineCount(), c.lines.size() + 1);
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const ConsoleLine& l = fresh.Lines()[i];
            EXPECT_EQ(l.Text(), TMacroConsole::LinePrefix(i) + c.lines[i]);
            // An empty part carries no text run to check the colour of, so its prefix is all that
            // is compared.
            if (!c.lines[i].empty()) {
                ASSERT_EQ(l.Runs.size(), 2u);
                EXPECT_EQ(l.Runs[1].Back, concolor::DarkOlive);
            }
        }
        EXPECT_EQ(fresh.Lines().back().Text(), TMacroConsole::LinePrefix(c.lines.size()) + "next");
        // The services must not keep pointing at the console of this case, which ends with the
        // loop body.
        ui.SetConsole(&con);
    }
}

TEST_F(ConsoleTest, KindsHaveTheirColours) {
    struct Case {
        KindOfOutput kind;
        ConsoleColor fore, back;
    };
    const Case cases[] = {
        {koError, concolor::Silver, concolor::Maroon},
        {koWarning, concolor::Silver, concolor::DarkOlive},
        {koParam, concolor::Yellow, concolor::Window},
        {koText, concolor::Silver, concolor::Black},
        {koUnderLined, concolor::Silver, concolor::Window},
        {koMacro, concolor::Silver, concolor::DarkBrown},
        {koCommand, concolor::Silver, concolor::DarkBrown},
        {koDisabled, concolor::Silver, concolor::DarkBrown},
    };
    for (const Case& c : cases) {
        MacroOutput("x", false, c.kind);
        const auto& runs = con.Lines().back().Runs;
        // Text with the same colours as the prefix joins its run. Kinds shown in silver on dark
        // brown therefore give one run, all others two.
        ASSERT_EQ(runs.size(), c.back == concolor::DarkBrown && c.fore == concolor::Silver ? 1u : 2u);
        EXPECT_EQ(runs.back().Fore, c.fore) << c.kind;
        EXPECT_EQ(runs.back().Back, c.back) << c.kind;
    }
    // Commands alternate the prefix colour.
    con.ToggleCommandColor();
    MacroOutput("Command: simulate", false, koCommand);
    // After the toggle the prefix and the command text both take the other colour, so they still
    // merge into a single run.
    EXPECT_EQ(con.Lines().back().Runs[0].Back, concolor::DarkViolet);
    EXPECT_EQ(con.Lines().back().Runs.size(), 1u);
    con.ToggleCommandColor();
    EXPECT_EQ(con.CommandColor(), concolor::DarkBrown);
}

TEST_F(ConsoleTest, NoNewLineIsContinuedAndClosedByOk) {
    MacroOutput("Loading project...", true, koText);
    // The true passed before kept the line open, so Ok is appended to it without a prefix and
    // closes it. The next output then starts a new line.
    OutputOk();
    MacroOutput("Saving...", true, koText);
    MacroOutput(" 3 files", true, koWarning);
    MacroOutput(" done", false, koText);
    OutputOk(); // on a fresh line: no prefix
    ASSERT_EQ(con.LineCount(), 3u);
    EXPECT_EQ(Line(0), "000 . Loading project...Ok");
    // Ok has a background of its own, so it can be told from the text it was appended to.
    EXPECT_EQ(con.Lines()[0].Runs.back().Back, concolor::Window);
    EXPECT_EQ(Line(1), "    . Saving... 3 files done");
    EXPECT_EQ(Line(2), "Ok");
}

TEST_F(ConsoleTest, ProgressLinesAreRewrittenInPlace) {
    MacroOutput("before", false, koText);
    BeginProgressLine("Computing DVHs: ");
    EXPECT_EQ(Line(1), "    . Computing DVHs: ");
    struct Step {
        int32_t percent;
        int blocks;
    };
    // One block stands for a full ten percent, rounded down and limited to ten: 45 gives 4, 9
    // gives 0 and 250 gives 10. The printed number is not limited.
    for (const Step s : {Step{45, 4}, Step{100, 10}, Step{9, 0}, Step{0, 0}, Step{250, 10}}) {
        UpdateProgressLine("", "", Format("%3.0f %%", {double(s.percent)}), s.percent);
        ASSERT_EQ(con.LineCount(), 2u);
        const auto& runs = con.Lines()[1].Runs;
        std::size_t teal = 0;
        for (const auto& r : runs) {
            // The blocks are blanks on a teal background, so the bar's length is the number of
            // characters in runs of that colour.
            if (r.Back == concolor::DarkTeal) teal += r.Text.size();
        }
        EXPECT_EQ(teal, static_cast<std::size_t>(s.blocks)) << s.percent;
        EXPECT_EQ(runs.back().Back, concolor::Black);
        EXPECT_EQ(runs.back().Text, " " + Format("%3.0f %%", {double(s.percent)}));
    }
    EXPECT_EQ(Line(1), "    . Computing DVHs: " + std::string(10, ' ') + " 250 %");
    // A spinner grows by one block per call: 0, 1, 2 blocks before the step text.
    for (int i = 0; i < 3; ++i) {
        // A percentage of -1 selects the spinner. The text passed here replaces the one given at
        // the start, but just for this call: the update to 50 percent below shows the first text
        // again.
        UpdateProgressLine("|", "Waiting ", "", -1);
        EXPECT_EQ(Line(1), "    . Waiting " + std::string(static_cast<std::size_t>(i), ' ') + "|");
    }
    // A line written meanwhile goes below; the progress line stays in place.
    MacroOutput("a warning", false, koWarning);
    UpdateProgressLine("", "", " 50 %", 50);
    // Five blocks, one separating blank and the leading blank of the step text explain the spaces
    // in front of 50.
    EXPECT_EQ(Line(1), "    . Computing DVHs: " + std::string(5, ' ') + "  50 %");
    EXPECT_EQ(Line(2), "    . a warning");
    EndProgressLine();
    MacroOutput("after", false, koText);
    // Closing adds no line of its own: before, the progress line, the warning and after make four.
    ASSERT_EQ(con.LineCount(), 4u);
    EXPECT_EQ(Line(3), "    . after");
}

TEST_F(ConsoleTest, OutputBlocksReserveLinesAndRewriteThem) {
    for (int i = 0; i < 7; ++i) MacroOutput("x", false, koText);
    BeginOutputBlock("Processes", 4);
    EXPECT_TRUE(OutputBlockOpen());
    ASSERT_EQ(con.LineCount(), 12u);
    EXPECT_EQ(Line(7), "    . Processes");
    // The rows are reserved at once as six blanks. They get their real prefix with the first
    // update.
    for (std::size_t i = 8; i < 12; ++i) EXPECT_EQ(Line(i), "      ");
    // The block has four rows, so the fifth text is dropped instead of running into the lines
    // below.
    UpdateOutputBlock({"P1 running 10 %", "P2 running 20 %", "P3 waiting", "P4 done", "P5 beyond the block"});
    EXPECT_EQ(Line(8), "    .  P1 running 10 %");
    EXPECT_EQ(Line(9), "    .  P2 running 20 %");
    EXPECT_EQ(Line(10), "010  . P3 waiting");
    EXPECT_EQ(Line(11), "    .  P4 done");
    EXPECT_EQ(con.LineCount(), 12u);
    // A shorter list rewrites just the rows it covers; the others keep their last text.
    UpdateOutputBlock({"P1 done"});
    EXPECT_EQ(Line(8), "    .  P1 done");
    EXPECT_EQ(Line(9), "    .  P2 running 20 %");
    EndOutputBlock();
    EXPECT_FALSE(OutputBlockOpen());
    // Unlike a progress line, a block is closed by a line of its own that holds just the prefix.
    ASSERT_EQ(con.LineCount(), 13u);
    EXPECT_EQ(Line(12), "    . ");
    UpdateOutputBlock({"late"}); // closed: nothing changes
    EXPECT_EQ(Line(8), "    .  P1 done");
}

TEST_F(ConsoleTest, AbortClosesAnOpenLineOrBlock) {
    ui.SetMacroMode(true);
    BeginProgressLine("Gamma ");
    UpdateProgressLine("", "", " 30 %", 30);
    ui.SetMacroAbortRequested(true);
    // With false the check reports the abort by its return value; with true it throws. Both close
    // whatever is open first, so later output starts on a clean line.
    EXPECT_TRUE(CheckMacroAbort(false));
    EXPECT_FALSE(ProgressLineOpen());
    EXPECT_EQ(con.LineCount(), 1u);
    BeginOutputBlock("Processes", 2);
    EXPECT_THROW(CheckMacroAbort(true), MacroAborted);
    EXPECT_FALSE(OutputBlockOpen());
    // The count is 1 progress line, 1 title, 2 rows, 1 closing line and 1 error line.
    ASSERT_EQ(con.LineCount(), 6u);
    EXPECT_EQ(Line(4), "    . ");                        // the block's closing line
    EXPECT_EQ(Line(5), "    . Abort command received!"); // as an error line
    EXPECT_EQ(con.Lines()[5].Runs.back().Back, concolor::Maroon);
    ui.SetMacroMode(false);
    EXPECT_FALSE(CheckMacroAbort(true)); // outside macro mode never
}

TEST_F(ConsoleTest, ErrorLinesBecomeTheErrorMessageOfTheRun) {
    vtest::TempDir dir;
    InitMacroEngine();
    SetCurrentDataEx(std::make_unique<TDataEx>(dir.path().string(), "P", "M"));
    MacroOutput("Error: The images do not belong to the same study!", false, koError);
    // The whole line, including the word Error, becomes the message, and it is in the file right
    // after the output call. Ordinary text afterwards must not overwrite it.
    EXPECT_EQ(CurrentDataEx()->dexErrMsg, "Error: The images do not belong to the same study!");
    EXPECT_NE(vtest::readFile(dir / "DEX.xml").find("<ErrorMsg>Error: The images do not belong"),
              std::string::npos);
    MacroOutput("just text", false, koText);
    EXPECT_EQ(CurrentDataEx()->dexErrMsg, "Error: The images do not belong to the same study!");
    // The object is released before the engine is ended, and while the temporary folder it writes
    // to still exists.
    SetCurrentDataEx(nullptr);
    DoneMacroEngine();
}

TEST_F(ConsoleTest, AnUnwritableDataExchangeFileIsReportedOnceBelowTheErrorLine) {
    vtest::TempDir dir;
    InitMacroEngine();
    // The folder does not exist, so creating the object already fails to write and puts one
    // warning on the console.
    SetCurrentDataEx(std::make_unique<TDataEx>((dir / "missing").string(), "P", "M"));
    ASSERT_EQ(con.LineCount(), 1u); // the warning of the first write
    EXPECT_EQ(con.Lines()[0].Runs.back().Back, concolor::DarkOlive);
    MacroOutput("Loading...", true, koText);
    MacroOutput("Error: no CT", false, koError);
    MacroOutput("Error: again", false, koError);
    // Both errors try to write again, yet no second warning appears. The first error continues the
    // open loading line, so three lines are all there are.
    ASSERT_EQ(con.LineCount(), 3u);
    EXPECT_EQ(Line(1), "    . Loading...Error: no CT");
    EXPECT_EQ(Line(2), "    . Error: again");
    // The message is kept in memory although the file cannot be written, and the latest error
    // wins.
    EXPECT_EQ(CurrentDataEx()->dexErrMsg, "Error: again");
    SetCurrentDataEx(nullptr);
    DoneMacroEngine();
}

TEST_F(ConsoleTest, PlainTextWriterWritesEachFinalLineOnce) {
    std::vector<std::string> out;
    // The writer passes a line on once it can no longer change, so text that is still being
    // rewritten never reaches the output twice.
    TConsoleTextWriter writer(con, [&](std::string_view l) { out.emplace_back(l); });
    MacroOutput("one", false, koText);
    MacroOutput("two...", true, koText);
    // The second line is still open and is therefore held back until Ok closes it.
    EXPECT_EQ(out, std::vector<std::string>{"000 . one"});
    OutputOk();
    BeginProgressLine("Work ");
    for (int p = 0; p <= 100; p += 10) UpdateProgressLine("", "", Format("%d %%", {p}), p);
    // Eleven updates rewrote the progress line without a single one being passed on.
    EXPECT_EQ(out.size(), 2u);
    EndProgressLine();
    BeginOutputBlock("Table", 2);
    UpdateOutputBlock({"a", "b"});
    UpdateOutputBlock({"a2", "b2"});
    // The title is final at once, but the rows wait for the end of the block. That is why a2 and
    // b2 come out and the first a and b do not.
    EXPECT_EQ(out.size(), 4u); // up to the block title
    EndOutputBlock();
    MacroOutput("tail", true, koText);
    // The tail was never closed, so only this call can bring it out.
    writer.Flush();
    const std::vector<std::string> expected = {"000 . one",   "    . two...Ok", "    . Work ########## 100 %",
                                               "    . Table", "    .  a2",      "    .  b2",
                                               "    . ",      "    . tail"};
    ASSERT_EQ(out.size(), expected.size());
    // The number signs in the expected list merely picture the ten blocks, which are blanks in the
    // real text. The line is checked here and then swapped, so that the lists can be compared as a
    // whole.
    EXPECT_EQ(out[2], "    . Work " + std::string(10, ' ') + " 100 %");
    out[2] = expected[2];
    EXPECT_EQ(out, expected);
}

// ---- files ----

TEST(ConsoleFiles, NamesAndDeletesOnlyThisMacrosCopies) {
    // Both kinds of slash separate folders on any platform, and a name without an extension stays
    // as it is.
    EXPECT_EQ(MacroBaseName("/data/macros/run.vmc"), "run");
    EXPECT_EQ(MacroBaseName("C:\\macros\\Run 2.txt"), "Run 2");
    EXPECT_EQ(MacroBaseName("default"), "default");
    EXPECT_EQ(MacroOutputFile("/p/P1", "/m/run.vmc", "Mar07-2024@142305"),
              fs::path("/p/P1/run-output-Mar07-2024@142305.rtf"));

    vtest::TempDir dir;
    // Near misses that must survive: other macros, other extensions, free text in place of the
    // time stamp, and stamps with one digit too few or too many.
    const char* keep[] = {"report.rtf",
                          "other-output-Jan01-2024@000000.rtf",
                          "run-output-x.txt",
                          "runx-output-a.rtf",
                          "notes.RTF",
                          "run-output-notes.rtf",
                          "run-output-Jan01-2024@00000.rtf",
                          "run-output-Jan01-2024@0000000.rtf",
                          "run-output-Jan1-2024@000000.rtf",
                          "run-output-Jan01-24@000000.rtf",
                          "run-output-Jan01-2024@000000 copy.rtf",
                          "run-output-.rtf"};
    // The match ignores case in the macro name, the fixed part and the extension.
    const char* drop[] = {"run-output-Jan01-2024@000000.rtf", "RUN-OUTPUT-Feb02-2024@101010.RTF"};
    for (const char* n : keep) vtest::writeFile(dir / n, "x");
    for (const char* n : drop) vtest::writeFile(dir / n, "x");
    fs::create_directory(dir / "run-output-folder.rtf");
    EXPECT_EQ(DeleteMacroOutputFiles(dir.path(), "/m/run.vmc"), 2);
    for (const char* n : keep) EXPECT_TRUE(fs::exists(dir / n)) << n;
    for (const char* n : drop) EXPECT_FALSE(fs::exists(dir / n)) << n;
    EXPECT_TRUE(fs::exists(dir / "run-output-folder.rtf"));
    // A folder that does not exist counts as nothing deleted.
    EXPECT_EQ(DeleteMacroOutputFiles(dir / "missing", "run"), 0);
}

TEST(ConsoleFiles, RtfCopyIsReadableByUnrtf) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    TMacroConsole con;
    ui.SetConsole(&con);
    MacroOutput("Command: config.simu", false, koCommand);
    MacroOutput("Parameters:", false, koText);
    MacroOutput(" Float: 100000000.00000", false, koParam);
    MacroOutput("Error: braces {x} and back\\slash", false, koError);
    MacroOutput("Größe 5 µm – done", false, koWarning);
    // This becomes the last line of the console, which the text comparison further down leaves
    // out.
    BeginProgressLine("Work ");
    UpdateProgressLine("", "", " 50 %", 50);
    EndProgressLine();
    ui.SetConsole(nullptr);

    const std::string rtf = ConsoleToRtf(con);
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
    EXPECT_NE(rtf.find("\\red192\\green192\\blue192;"), std::string::npos);
    EXPECT_NE(rtf.find("\\red128\\green0\\blue0;"), std::string::npos);
    EXPECT_NE(rtf.find("\\red0\\green70\\blue70;"), std::string::npos);
    EXPECT_NE(rtf.find("braces \\{x\\} and back\\\\slash"), std::string::npos);
    int depth = 0;
    for (std::size_t i = 0; i < rtf.size(); ++i) {
        // A backslash protects the next character, so both are skipped. Otherwise the escaped
        // braces of the error line would be counted as groups.
        if (rtf[i] == '\\') {
            ++i;
            continue;
        }
        depth += rtf[i] == '{' ? 1 : rtf[i] == '}' ? -1 : 0;
        // A closing brace without its partner would end the document early, even if the total came
        // out even.
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);

    vtest::TempDir dir;
    ASSERT_TRUE(SaveMacroOutput(con, dir.path(), "/m/run.vmc", "Mar07-2024@142305"));
    const fs::path file = dir / "run-output-Mar07-2024@142305.rtf";
    ASSERT_TRUE(fs::exists(file));
    // unrtf's text output folds blanks and writes "?" for text beyond ASCII:
    // compare without blanks.
    auto fold = [](std::string t) {
        std::erase(t, ' ');
        return t;
    };
    const auto r = vtest::RunTool("/usr/bin/unrtf", {"--text", file.string()}, dir.path());
    ASSERT_TRUE(r.started) << "unrtf (Debian unrtf) is needed";
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (std::size_t i = 0; i + 1 < con.LineCount(); ++i) {
        if (i == 4) continue; // the line beyond ASCII
        const std::string expect = fold(con.Lines()[i].Text());
        EXPECT_NE(fold(r.output).find(expect + "\n"), std::string::npos) << expect << "\n" << r.output;
    }
    EXPECT_NE(r.output.find("Error: braces {x} and back\\slash"), std::string::npos) << r.output;
    // The HTML output names characters beyond ASCII, so the line skipped above can be checked
    // here.
    const auto html = vtest::RunTool("/usr/bin/unrtf", {"--html", file.string()}, dir.path());
    EXPECT_EQ(html.exitCode, 0);
    EXPECT_NE(html.output.find("Gr&ouml;&szlig;e 5 &micro;m &ndash; done"), std::string::npos) << html.output;
    // A folder that cannot be written: false, nothing thrown.
    EXPECT_FALSE(SaveMacroOutput(con, dir / "no" / "folder", "run", "tag"));
}

TEST(ConsoleFiles, SaverWritesAtMostOncePerIntervalAndOnceAtTheEnd) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    TMacroConsole con;
    ui.SetConsole(&con);
    using namespace std::chrono;
    // The saver reads this variable as its clock, so the test moves time by hand and never has to
    // sleep.
    steady_clock::time_point now{};
    std::vector<std::string> saved;
    TConsoleSaver saver(
        con,
        [&](const TMacroConsole& c) {
            saved.push_back(ConsoleToRtf(c));
            return true;
        },
        milliseconds(1000), [&] { return now; });

    MacroOutput("first", false, koText); // the first change is written at once
    EXPECT_EQ(saver.Writes(), 1);
    BeginProgressLine("Work ");
    for (int p = 0; p < 1000; ++p) {
        UpdateProgressLine("", "", Format("%d", {p}), p / 10);
        now += milliseconds(10); // 10 s of steps
    }
    EndProgressLine();
    // The first write is at 0 ms and the updates end at 9990 ms, which allows nine more, one for
    // each full second. Closing the line at 10000 ms may add an eleventh.
    EXPECT_GE(saver.Writes(), 10);
    EXPECT_LE(saver.Writes(), 11);
    MacroOutput("last", false, koText);
    // Whatever the interval held back is written now, regardless of the time passed.
    saver.Finish();
    const int writes = saver.Writes();
    EXPECT_EQ(saved.back(), ConsoleToRtf(con)); // the final content
    saver.Finish();
    EXPECT_EQ(saver.Writes(), writes); // nothing new: no write
    // A change inside the interval waits for Poll or the end.
    MacroOutput("more", false, koText);
    // The clock has not moved since the last write, so the change has to wait. Exactly 1000 ms
    // later the interval is over and Poll writes it.
    EXPECT_TRUE(saver.Pending());
    now += milliseconds(1000);
    saver.Poll();
    EXPECT_FALSE(saver.Pending());
    ui.SetConsole(nullptr);
}

} // namespace
