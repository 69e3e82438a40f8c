/*
 * Checks that the Qt view of the macro console follows the console's content in text, colours and
 * paragraph count. The output functions reach the fixture's console through the UI services in
 * scope, and the view built on that console must show the result, so tests compare the view with
 * the console's own text or read colours from the document. A separate test covers the Qt services
 * with their progress window and event pumping, and the last one compares a picture with a stored
 * golden.
 */
#include "model/UiServices.h"
#include "run/ui/BusyWindows.h"
#include "shell/ui/MacroConsoleView.h"
#include "shell/ui/QtUiServices.h"
#include "support/shots.h"
#include "support/waituntil.h"

#include <QApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <gtest/gtest.h>

using namespace voren;
using namespace voren::shell;
using voren::run::ProgressWindowSink;

namespace {

// The colours of the character at `pos` of paragraph `block`.
std::pair<QColor, QColor> ColorsAt(const QPlainTextEdit& v, int block, int pos) {
    const QTextBlock b = v.document()->findBlockByNumber(block);
    // Fragment positions count from the start of the document, so the block's position is
    // subtracted first: in a block at 10, a fragment at 12 starts at character 2.
    for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const int start = f.position() - b.position();
        if (pos >= start && pos < start + f.length()) {
            return {f.charFormat().foreground().color(), f.charFormat().background().color()};
        }
    }
    // No fragment covers the position: both colours are invalid and equal none of the expected
    // ones.
    return {};
}

class ConsoleViewTest : public ::testing::Test {
protected:
    // The services keep a pointer to the console, so it is set once the members exist and cleared
    // before they are destroyed.
    ConsoleViewTest() { ui.SetConsole(&con); }
    ~ConsoleViewTest() override { ui.SetConsole(nullptr); }
    HeadlessUiServices ui;
    // Declared after the services it refers to, so it is destroyed before them.
    ScopedUiServices scope{ui};
    TMacroConsole con;
};

TEST_F(ConsoleViewTest, ShowsTheConsoleLinesInTheirColours) {
    // Written before the view exists, so the view has to take over what the console already holds;
    // with the three later lines that makes four paragraphs.
    MacroOutput("before the view", false, koText);
    TMacroConsoleView view(con);
    view.show();
    MacroOutput("Command: simulate", false, koCommand);
    MacroOutput("Error: Wrong stop condition", false, koError);
    MacroOutput(" Integer: 8", false, koParam);
    EXPECT_EQ(view.toPlainText().toStdString(), con.PlainText());
    EXPECT_EQ(view.document()->blockCount(), 4);
    auto [fore, back] = ColorsAt(view, 2, 0); // the prefix
    EXPECT_EQ(fore, QColor(192, 192, 192));
    EXPECT_EQ(back, QColor(64, 24, 0));
    // A prefix such as "000 . " takes six characters, so position 8 lies in the message itself.
    std::tie(fore, back) = ColorsAt(view, 2, 8);
    EXPECT_EQ(back, QColor(128, 0, 0));
    std::tie(fore, back) = ColorsAt(view, 3, 8);
    EXPECT_EQ(fore, QColor(255, 255, 0));
    EXPECT_EQ(back, QColor(Qt::black));
    const ConsoleColor w = view.WindowColor();
    EXPECT_EQ(QColor(w.r, w.g, w.b), QColor(Qt::black));
}

// "Ok" is silver on the console's black, whatever the application's palette.
TEST_F(ConsoleViewTest, OkSitsOnTheConsoleBackground) {
    const QPalette before = QApplication::palette();
    QPalette light = before;
    light.setColor(QPalette::Base, Qt::white);
    // The view is built while the application's base colour is white, so a background taken from
    // the palette would show up as white.
    QApplication::setPalette(light);
    TMacroConsoleView view(con);
    MacroOutput("Saving the project... ", true, koText);
    OutputOk();
    // Restored before the assertions, since a failed ASSERT leaves the test at once and the white
    // palette would stay for later tests.
    QApplication::setPalette(before);
    const int okAt = view.document()->findBlockByNumber(0).text().indexOf("Ok");
    ASSERT_GT(okAt, 0);
    const auto [fore, back] = ColorsAt(view, 0, okAt);
    EXPECT_EQ(fore, QColor(192, 192, 192));
    EXPECT_EQ(back, QColor(Qt::black));
}

TEST_F(ConsoleViewTest, ProgressLinesAndBlocksAreRewrittenInPlace) {
    TMacroConsoleView view(con);
    view.show();
    MacroOutput("start", false, koText);
    BeginProgressLine("Computing DVHs: ");
    // 21 updates, from 0 to 100 in steps of 5, must leave two paragraphs: the start line and one
    // progress line.
    for (int p = 0; p <= 100; p += 5) UpdateProgressLine("", "", std::to_string(p) + " %", p);
    EXPECT_EQ(view.document()->blockCount(), 2);
    // Six characters of prefix and the 16 of "Computing DVHs: " put position 22 on the first
    // character after the label.
    auto [fore, back] = ColorsAt(view, 1, 22); // inside the bar
    EXPECT_EQ(back, QColor(0, 70, 70));
    EndProgressLine();
    BeginOutputBlock("Processes", 3);
    UpdateOutputBlock({"P1", "P2", "P3"});
    // Fewer lines than the three the block was opened with; the view must still agree with the
    // console.
    UpdateOutputBlock({"P1 done"});
    EndOutputBlock();
    MacroOutput("end", false, koText);
    EXPECT_EQ(view.toPlainText().toStdString(), con.PlainText());
    EXPECT_EQ(view.document()->blockCount(), static_cast<int>(con.LineCount()));
    con.Clear();
    EXPECT_EQ(view.toPlainText(), QString());
    MacroOutput("again", false, koText);
    // Clearing also restarts the line numbers, so the next line is 000 again.
    EXPECT_EQ(view.toPlainText().toStdString(), "000 . again");
}

TEST(QtUiServicesGui, RunsEnginesUnderTheProgressWindowAndPumpsEvents) {
    TQtUiServices ui;
    ScopedUiServices scope(ui);
    EXPECT_EQ(&ui.WindowProgress(), static_cast<IProgressSink*>(&ProgressWindowSink()));
    bool ran = false;
    // A zero-delay timer fires only when events are processed, so the flag proves that the call
    // below pumps them.
    QTimer::singleShot(0, [&] { ran = true; });
    ui.ProcessPendingEvents();
    EXPECT_TRUE(ran);
    TProcessEngine e("", true);
    EXPECT_EQ(e.InitProcess(1), ProcessResult::Completed);
}

} // namespace

// The console defines the look of macro runs: its picture is kept as a golden.
TEST_F(ConsoleViewTest, ShotMacroConsole) {
    TMacroConsoleView view(con);
    // A fixed size, because the picture is compared with a stored one.
    view.resize(560, 260);
    view.show();
    con.ToggleCommandColor();
    MacroOutput("Command: open project", false, koCommand);
    MacroOutput(" File: lung.vpj", false, koParam);
    MacroOutput("Loading the project... ", true, koText);
    OutputOk();
    con.ToggleCommandColor();
    MacroOutput("Command: compute DVHs", false, koCommand);
    BeginProgressLine("Computing DVHs: ");
    UpdateProgressLine("", "", "60 %", 60);
    EndProgressLine();
    MacroOutput("Warning: 2 structures are empty", false, koWarning);
    MacroOutput("Error: Wrong stop condition", false, koError);
    MacroOutput("Results", false, koUnderLined);
    MacroOutput("disabled line", false, koDisabled);
    MacroOutput("macro: end", false, koMacro);
    ASSERT_TRUE(vtest::WaitUntil([&] { return view.isVisible(); }));
    // Puts the first line at the top, wherever the added output left the scroll position.
    view.verticalScrollBar()->setValue(0);
    const QImage img = vtest::Shot(&view, "macro-console");
    vtest::ExpectMatchesGolden(img, "macro-console");
}
