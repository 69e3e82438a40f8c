#include "model/UiServices.h"

#include <gtest/gtest.h>

using namespace voren;

namespace {

TEST(UiServicesBlocks, HeadlessConsoleKeepsTheBlockRowsAndOk) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    MacroOutput("Loading...", true, koText);
    OutputOk();
    EXPECT_FALSE(OutputBlockOpen());
    BeginOutputBlock("Processes", 2);
    EXPECT_TRUE(OutputBlockOpen());
    UpdateOutputBlock({"P1 10 %", "P2 20 %", "P3 ignored"});
    UpdateOutputBlock({"P1 30 %"});
    EndOutputBlock();
    EXPECT_FALSE(OutputBlockOpen());
    UpdateOutputBlock({"after"});
    EXPECT_EQ(ui.ConsoleLog.Text(), "Loading...Ok\nProcesses\nP1 30 %\nP2 20 %\n");
    EXPECT_EQ(ui.ConsoleLog.Lines[1].Kind, koUnderLined);
}

TEST(UiServicesBlocks, AbortClosesAnOpenBlock) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    ui.SetMacroMode(true);
    BeginOutputBlock("Processes", 1);
    EXPECT_FALSE(CheckMacroAbort(true));
    EXPECT_TRUE(OutputBlockOpen());
    ui.SetMacroAbortRequested(true);
    EXPECT_THROW(CheckMacroAbort(true), MacroAborted);
    EXPECT_FALSE(OutputBlockOpen());
    EXPECT_EQ(ui.ConsoleLog.Text(), "Processes\n\n\nAbort command received!");
}

} // namespace
