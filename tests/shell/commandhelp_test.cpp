/*
 * Follows the macro command reference from its text to the "?" command that shows it, together
 * with the rich text reader that loads it. A reference is written into a console, turned into file
 * bytes, and read back into the console by HelpCommand. The outcome is left in the SP_Macomm field
 * of the macro engine, so the engine has to be started before the command and ended after it. A
 * failed load must leave the console's earlier lines in place.
 */
#include "model/PathsConfig.h"
#include "model/Project.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "shell/CommandHelp.h"
#include "shell/ConsoleFiles.h"
#include "shell/MacroEnvCommands.h"
#include "shell/MacroRunner.h"
#include "shell/MacroState.h"
#include "shell/ScriptManager.h"
#include "shell_testing.h"
#include "support/testsupport.h"
#include "support/runtool.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace voren;

namespace {

// Drops colours and run borders, so a comparison of these lists covers the text alone.
std::vector<std::string> TextLines(const TMacroConsole& c) {
    std::vector<std::string> out;
    for (const ConsoleLine& l : c.Lines()) out.push_back(l.Text());
    return out;
}

TEST(ConsoleRtfReader, ReadsBackWhatTheWriterWrites) {
    TMacroConsole src;
    src.WriteRaw("plain ", concolor::Silver, concolor::Black, false);
    src.WriteRaw("yellow on teal", concolor::Yellow, concolor::DarkTeal, true);
    src.WriteRaw("", concolor::Silver, concolor::Black, true);
    src.WriteRaw("braces {x} back\\slash\ttab", ConsoleColor::Rgb(0, 255, 0), concolor::Maroon, true);
    // Holds UTF-8 characters of two, three and four bytes. The four-byte one does not fit the
    // 16-bit number of an RTF Unicode escape and has to travel as a surrogate pair.
    src.WriteRaw("D\xc3\xa9j\xc3\xa0 vu \xe2\x82\xac \xf0\x9f\x98\x80", concolor::Silver, concolor::Window, true);
    const std::string rtf = ConsoleToRtf(src, ConsoleColor::Rgb(45, 45, 45));
    TMacroConsole read;
    ASSERT_TRUE(ConsoleFromRtf(rtf, read)) << rtf;
    // This stops the test on a mismatch, because the loop below indexes both consoles with the
    // same numbers.
    ASSERT_EQ(TextLines(read), TextLines(src));
    for (size_t i = 0; i < src.LineCount(); ++i) {
        const auto& a = src.Lines()[i].Runs;
        const auto& b = read.Lines()[i].Runs;
        ASSERT_EQ(a.size(), b.size()) << i;
        for (size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(b[k].Text, a[k].Text);
            EXPECT_EQ(b[k].Fore, a[k].Fore);
            // The window background is a marker rather than a colour. The file can only hold the
            // real colour given to the writer, so the marker comes back as 45, 45, 45.
            const ConsoleColor back = a[k].Back.window ? ConsoleColor::Rgb(45, 45, 45) : a[k].Back;
            EXPECT_EQ(b[k].Back, back) << i << " " << k;
        }
    }
}

TEST(ConsoleRtfReader, SubsetOfOtherWriters) {
    // Font table and an ignorable destination skipped, code-page escapes, an
    // automatic colour, a line break, \uc0 Unicode without stand-ins (the
    // blank after the number ends the control word).
    const std::string rtf =
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Courier;}}{\\*\\generator Other 1.0;}"
        "{\\colortbl;\\red255\\green0\\blue0;}\n"
        "\\pard caf\\'e9 {\\cf1 red}\\line {\\uc0 \\u8364 x}\\par}";
    TMacroConsole c;
    ASSERT_TRUE(ConsoleFromRtf(rtf, c));
    // The escape e9 is é in the code page and becomes two bytes of UTF-8. The number 8364 is the
    // euro sign and becomes three, with the x after it kept as ordinary text.
    ASSERT_EQ(TextLines(c), (std::vector<std::string>{"caf\xc3\xa9 red", "\xe2\x82\xacx"}));
    // The red ends with its group. Text with the automatic colour is read as silver, so the first
    // line splits into two runs.
    ASSERT_EQ(c.Lines()[0].Runs.size(), 2u);
    EXPECT_EQ(c.Lines()[0].Runs[0].Fore, concolor::Silver);
    EXPECT_EQ(c.Lines()[0].Runs[1].Fore, ConsoleColor::Rgb(255, 0, 0));
}

TEST(ConsoleRtfReader, RejectsWhatIsNotRichTextAndKeepsTheConsole) {
    // In order: empty text, no header, a group never closed, one brace too many, and an escape
    // that is not hexadecimal. Some of these fail only after valid text, and even then nothing may
    // reach the console.
    const char* bad[] = {"", "plain text\n", "{\\rtf1 never closed", "{\\rtf1 x}}", "{\\rtf1 \\'zz}"};
    for (const char* text : bad) {
        TMacroConsole c;
        c.WriteRaw("kept", concolor::Silver, concolor::Black, true);
        EXPECT_FALSE(ConsoleFromRtf(text, c)) << text;
        EXPECT_EQ(TextLines(c), (std::vector<std::string>{"kept"})) << text;
    }
}

TEST(CommandReference, ListsEveryCommandWithItsParameters) {
    TMacroConsole c;
    WriteCommandHelp(c);
    const std::vector<std::string> lines = TextLines(c);
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    // The loop runs over the command table itself, so a command added there without a help entry
    // fails here.
    for (std::string_view word : MacroCommands) EXPECT_TRUE(has(" " + std::string(word))) << word;
    // One sample of each form: a number with a default, a mandatory text, a flag and a list. Whole
    // lines are compared, including the indent.
    EXPECT_TRUE(has("     \\histories=  number, default -1"));
    EXPECT_TRUE(has("     \\id=  text, mandatory"));
    EXPECT_TRUE(has("     \\path=  text, mandatory"));
    EXPECT_TRUE(has("     \\rotationalfull  flag"));
    EXPECT_TRUE(has("     \\cone=  list of numbers, default 62.5,11,0.4"));
}

// The console is declared last and therefore destroyed first, so the destructor has to detach it
// from the services before the members go.
class HelpCommandTest : public ::testing::Test {
protected:
    HelpCommandTest() {
        InitMacroEngine();
        console.WriteRaw("earlier", concolor::Silver, concolor::Black, true);
        ui.SetConsole(&console);
    }
    ~HelpCommandTest() override {
        ui.SetConsole(nullptr);
        DoneMacroEngine();
    }
    vtest::TempDir dir;
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    TMacroConsole console;
};

TEST_F(HelpCommandTest, Table) {
    const fs::path good = dir.path() / "good.rtf";
    const fs::path broken = dir.path() / "broken.rtf";
    const fs::path folder = dir.path() / "folder.rtf";
    ASSERT_TRUE(SaveFileAtomic(good, CommandHelpRtf()));
    ASSERT_TRUE(SaveFileAtomic(broken, "{\\rtf1 cut short"));
    fs::create_directories(folder);
    struct Case {
        fs::path file;
        const char* result;
        const char* firstLine; // of the console afterwards
        // A missing file counts as success and changes nothing. A damaged file or a folder of that
        // name gives an error result and an error line below the kept text.
        bool errorLine;
    } cases[] = {
        {dir.path() / "missing.rtf", "Script.OK", "earlier", false},
        {good, "Script.OK", " VOREN macro command reference", false},
        {broken, "Script.Error", "earlier", true},
        {folder, "Script.Error", "earlier", true},
    };
    for (const Case& k : cases) {
        // The console is refilled for each case, since a successful load replaces its content and
        // would spoil the next one.
        console.Clear();
        console.WriteRaw("earlier", concolor::Silver, concolor::Black, true);
        HelpCommand(k.file, console);
        EXPECT_EQ(MacroEngine().SCRIPTparams.SP_Macomm, k.result) << k.file;
        ASSERT_GT(console.LineCount(), 0u);
        EXPECT_EQ(console.Lines()[0].Text(), k.firstLine) << k.file;
        const std::string all = console.PlainText();
        EXPECT_EQ(all.find("Error: Cannot load the help file") != std::string::npos, k.errorLine) << k.file;
    }
}

// The program folder of the build carries the reference; "?" in a macro
// shows it through the run loop and unrtf reads the file.
TEST(CommandReferenceFile, BuiltIntoTheProgramFolderAndShownByTheRunLoop) {
    vshell::UseProgramFolder();
    const fs::path file = CommandHelpFile();
    ASSERT_TRUE(fs::exists(file)) << file;
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(file, bytes));
    // The file is compared byte for byte with freshly generated text, so any change to the
    // commands requires the file to be built again.
    EXPECT_EQ(bytes, CommandHelpRtf()) << "the program folder's reference is out of date";

    vtest::TempDir dir;
    const auto text = vtest::RunTool("/usr/bin/unrtf", {"--text", file.string()}, dir.path());
    // Starting the tool is checked apart from its exit code, which tells a missing program from a
    // file it cannot read.
    ASSERT_TRUE(text.started) << "unrtf (Debian unrtf) is needed";
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.output.find("config.simu"), std::string::npos);
    EXPECT_NE(text.output.find("\\histories="), std::string::npos);

    InitMacroEngine();
    {
        // The inner block makes the runner, the project and the services go away before the engine
        // is ended below.
        HeadlessUiServices ui;
        ScopedUiServices scope(ui);
        TProject project{"P1", "P1", "P1.vpj", 6, 2};
        project.Path = dir.path().string();
        ScopedCurrentProject current(project);
        TMacroRunner runner;
        RegisterEnvironmentCommands(runner);
        runner.OpenMacroMode(project.Path);
        EXPECT_EQ(runner.Exec({"?"}), RunOutcome::Finished);
        ASSERT_GT(runner.CommandConsole().LineCount(), 2u);
        EXPECT_EQ(runner.CommandConsole().Lines()[0].Text(), " VOREN macro command reference");
        runner.CloseMacroMode();
    }
    DoneMacroEngine();
}

} // namespace
