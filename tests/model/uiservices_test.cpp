#include "model/UiServices.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace voren;

namespace {

// Fresh headless services with a console, installed for one test.
class UiTest : public ::testing::Test {
protected:
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    HeadlessMacroConsole& con = ui.ConsoleLog;
};

TEST(UiServicesInstall, ScopedServicesAreRestored) {
    UiServices& before = CurrentUi();
    {
        HeadlessUiServices mine;
        ScopedUiServices s(mine);
        EXPECT_EQ(&CurrentUi(), &mine);
        {
            HeadlessUiServices inner;
            ScopedUiServices s2(inner);
            EXPECT_EQ(&CurrentUi(), &inner);
        }
        EXPECT_EQ(&CurrentUi(), &mine);
    }
    EXPECT_EQ(&CurrentUi(), &before);
}

TEST_F(UiTest, MessagesAreRecordedWithTheirKind) {
    ShowInfoMessage("Done");
    ShowWarningMessage("Careful");
    ShowErrorMessage("Error: Missing configuration file: /x");
    ASSERT_EQ(ui.Messages.size(), 3u);
    EXPECT_EQ(ui.Messages[0].Kind, MessageKind::Information);
    EXPECT_EQ(ui.Messages[1].Kind, MessageKind::Warning);
    EXPECT_EQ(ui.Messages[2].Kind, MessageKind::Error);
    EXPECT_EQ(ui.Messages[2].Text, "Error: Missing configuration file: /x");
}

TEST_F(UiTest, QuestionsTakeQueuedAnswersThenTheSafeDefault) {
    ui.Answers = {Answer::Yes, Answer::Cancel};
    EXPECT_EQ(ui.AskQuestion("Save?"), Answer::Yes);
    EXPECT_EQ(ui.AskQuestion("Delete?", QuestionButtons::YesNo), Answer::No); // no Cancel button
    EXPECT_EQ(ui.AskQuestion("Again?"), Answer::Cancel);
    EXPECT_EQ(ui.AskQuestion("Sure?", QuestionButtons::YesNo), Answer::No);
    ASSERT_EQ(ui.Questions.size(), 4u);
    EXPECT_EQ(ui.Questions[1].Text, "Delete?");
    EXPECT_EQ(ui.Questions[1].Buttons, QuestionButtons::YesNo);
    EXPECT_EQ(ui.Questions[1].Given, Answer::No);
}

TEST_F(UiTest, MacroFlagsAreIndependent) {
    EXPECT_FALSE(MacroMode());
    EXPECT_FALSE(MacroRunning());
    EXPECT_FALSE(SimulationByMacro());
    ui.SetMacroMode(true);
    EXPECT_TRUE(MacroMode());
    EXPECT_FALSE(MacroRunning());
    ui.SetSimulationByMacro(true);
    EXPECT_TRUE(SimulationByMacro());
    ui.SetMacroRunning(true);
    ui.SetMacroMode(false);
    EXPECT_TRUE(MacroRunning());
    EXPECT_FALSE(MacroMode());
}

TEST_F(UiTest, MacroOutputWritesLinesAndJoinsNoNewLineParts) {
    MacroOutput("Loading project...", true, koText);
    MacroOutput("Ok", false, koText);
    MacroOutput("", false, koText);
    MacroOutput("Error: no CT", false, koError);
    ASSERT_EQ(con.Lines.size(), 3u);
    EXPECT_EQ(con.Lines[0].Text, "Loading project...Ok");
    EXPECT_EQ(con.Lines[1].Text, "");
    EXPECT_EQ(con.Lines[2].Kind, koError);
}

TEST_F(UiTest, ConsoleWritesWithoutConsoleAreDropped) {
    ui.SetConsole(nullptr);
    MacroOutput("x");
    BeginProgressLine("Loading ");
    UpdateProgressLine("", "", "50 %", 50);
    EndProgressLine();
    EXPECT_FALSE(ProgressLineOpen());
    EXPECT_TRUE(con.Lines.empty());
}

TEST(ProgressLine, BlocksPerPercent) {
    struct Row {
        int32_t percent, blocks;
    };
    const Row rows[] = {{0, 0}, {9, 0}, {10, 1}, {45, 4}, {99, 9}, {100, 10}, {250, 10}, {INT32_MAX, 10}};
    for (const Row& r : rows) EXPECT_EQ(ProgressBlocks(r.percent), r.blocks) << r.percent;
}

TEST_F(UiTest, ProgressLineBarRewritesOneLine) {
    MacroOutput("before");
    BeginProgressLine("Loading dose ");
    EXPECT_TRUE(ProgressLineOpen());
    UpdateProgressLine("", "", " 45 %", 45);
    UpdateProgressLine("", "Other ", "100 %", 100);
    EndProgressLine();
    MacroOutput("after");
    EXPECT_FALSE(ProgressLineOpen());
    ASSERT_EQ(con.Updates.size(), 2u);
    EXPECT_EQ(con.Updates[0].Caption, "Loading dose ");
    EXPECT_EQ(con.Updates[0].Blocks, 4);
    EXPECT_EQ(con.Updates[0].Tail, "  45 %");
    EXPECT_EQ(con.Updates[1].Caption, "Other ");
    EXPECT_EQ(con.Updates[1].Blocks, 10);
    EXPECT_EQ(con.Text(), "before\nOther ########## 100 %\nafter");
}

TEST_F(UiTest, SpinnerGrowsByOneBlockPerCall) {
    BeginProgressLine("Importing: ");
    for (int i = 0; i < 3; ++i) UpdateProgressLine(" 12 images", "", "ignored", -1);
    ASSERT_EQ(con.Updates.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(con.Updates[static_cast<size_t>(i)].Blocks, i);
        EXPECT_EQ(con.Updates[static_cast<size_t>(i)].Tail, " 12 images");
    }
    // A new line starts its spinner from zero.
    EndProgressLine();
    BeginProgressLine("Again: ");
    UpdateProgressLine("*", "", "", -5);
    EXPECT_EQ(con.Updates.back().Blocks, 0);
}

TEST_F(UiTest, UpdateWithoutOpenLineDoesNothing) {
    UpdateProgressLine("", "Cap", "10 %", 10);
    EndProgressLine();
    EXPECT_TRUE(con.Updates.empty());
    EXPECT_TRUE(con.Lines.empty());
}

TEST_F(UiTest, BeginningANewLineEndsTheOpenOne) {
    BeginProgressLine("first ");
    BeginProgressLine("second ");
    UpdateProgressLine("", "", "x", 20);
    EndProgressLine();
    EXPECT_EQ(con.Text(), "first \nsecond ## x");
}

TEST_F(UiTest, NoAbortOutsideMacroModeOrWithoutRequest) {
    int pumped = 0;
    struct Counting : HeadlessUiServices {
        int* n;
        void ProcessPendingEvents() override { ++*n; }
    } counting;
    counting.n = &pumped;
    ScopedUiServices s(counting);
    counting.SetMacroAbortRequested(true); // not in macro mode
    EXPECT_FALSE(CheckMacroAbort(true));
    counting.SetMacroMode(true);
    counting.SetMacroAbortRequested(false);
    EXPECT_FALSE(CheckMacroAbort(true));
    EXPECT_FALSE(IsMacroAborted());
    EXPECT_EQ(pumped, 3); // events run on every check
}

TEST_F(UiTest, AbortWithoutRaiseClosesTheProgressLine) {
    ui.SetMacroMode(true);
    BeginProgressLine("Computing ");
    UpdateProgressLine("", "", "30 %", 30);
    ui.SetMacroAbortRequested(true);
    EXPECT_TRUE(CheckMacroAbort(false));
    EXPECT_FALSE(ProgressLineOpen());
    MacroOutput("next");
    EXPECT_EQ(con.Text(), "Computing ### 30 %\nnext");
}

TEST_F(UiTest, AbortWithRaiseWritesErrorLineAndThrows) {
    ui.SetMacroMode(true);
    BeginProgressLine("Computing ");
    ui.SetMacroAbortRequested(true);
    try {
        CheckMacroAbort(true);
        FAIL() << "no exception";
    } catch (const MacroAborted& e) {
        EXPECT_STREQ(e.what(), "Macro aborted");
    }
    EXPECT_FALSE(ProgressLineOpen());
    ASSERT_EQ(con.Lines.size(), 2u);
    EXPECT_EQ(con.Lines[1].Text, "Abort command received!");
    EXPECT_EQ(con.Lines[1].Kind, koError);
}

// ReportToUser: a console line of the kind in macro mode, else a box.
TEST_F(UiTest, ReportToUserRoutesByMode) {
    struct Case {
        bool macro;
        KindOfOutput kind;
        bool box;
        MessageKind boxKind;
    };
    const Case cases[] = {
        {false, koError, true, MessageKind::Error},
        {false, koWarning, true, MessageKind::Warning},
        {false, koText, true, MessageKind::Information},
        {false, koParam, true, MessageKind::Information},
        {true, koError, false, MessageKind::Error},
        {true, koWarning, false, MessageKind::Warning},
        {true, koText, false, MessageKind::Information},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "macro " << c.macro << " kind " << c.kind);
        ui.Messages.clear();
        con.Clear();
        ui.SetMacroMode(c.macro);
        ReportToUser(c.kind, "Cannot read the file");
        if (c.box) {
            ASSERT_EQ(ui.Messages.size(), 1u);
            EXPECT_EQ(ui.Messages[0].Kind, c.boxKind);
            EXPECT_EQ(ui.Messages[0].Text, "Cannot read the file");
            EXPECT_TRUE(con.Lines.empty());
        } else {
            EXPECT_TRUE(ui.Messages.empty());
            ASSERT_EQ(con.Lines.size(), 1u);
            EXPECT_EQ(con.Lines[0].Text, "Cannot read the file");
            EXPECT_EQ(con.Lines[0].Kind, c.kind);
        }
    }
}

TEST_F(UiTest, ScopedProgressLineEndsTheLineHoweverTheWorkEnds) {
    ui.SetMacroMode(true);
    try {
        ScopedProgressLine line("Loading ");
        EXPECT_TRUE(line.On());
        EXPECT_TRUE(ProgressLineOpen());
        UpdateProgressLine("", "", "50 %", 50);
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(ProgressLineOpen());
    ASSERT_EQ(con.Lines.size(), 1u);
    EXPECT_EQ(con.Lines[0].Text, "Loading ##### 50 %");
    // Written after the line was ended: a line of its own.
    MacroOutput("next");
    EXPECT_EQ(con.Lines.size(), 2u);
}

TEST_F(UiTest, ScopedProgressLineOffOutsideMacroModeAndEndsOnce) {
    {
        ScopedProgressLine line("Loading ");
        EXPECT_FALSE(line.On());
        EXPECT_FALSE(ProgressLineOpen());
    }
    EXPECT_TRUE(con.Lines.empty());
    ui.SetMacroMode(true);
    ScopedProgressLine line("Saving ");
    line.End();
    EXPECT_FALSE(ProgressLineOpen());
    // A line begun later by someone else is not the guard's to end.
    BeginProgressLine("Other ");
    line.End();
    EXPECT_TRUE(ProgressLineOpen());
    EndProgressLine();
}

TEST(StructureVisibilityRecord, MaskUsesAll64Bits) {
    StructureVisibility v;
    const uint64_t masks[] = {
        0, 1, 0x8000000000000000ULL, 0x8000000000000001ULL, ~0ULL, 0x0123456789ABCDEFULL};
    for (uint64_t m : masks) {
        v.SetMask(m);
        EXPECT_EQ(v.Mask(), m);
    }
    v.SetMask(0);
    v.Visible[63] = true;
    v.Visible[2] = true;
    EXPECT_EQ(v.Mask(), 0x8000000000000004ULL);
    EXPECT_EQ(&GlobalStructureVisibility(), &GlobalStructureVisibility());
}

} // namespace
