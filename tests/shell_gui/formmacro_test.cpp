// The Macro Mode window offscreen: the tool bar's hints and enabled states
// before, during and after a run, Stop and Abort, the editor's comment
// colouring and context menu, the save flow through Ctrl+S, the one-line
// macros, and a picture after a run ("macromode").
#include "model/Project.h"
#include "model/TextFile.h"
#include "shell/MacroEnvCommands.h"
#include "shell/MacroState.h"
#include "shell/MacroWorkspace.h"
#include "shell/ui/FormMacro.h"
#include "shell/ui/QtUiServices.h"
#include "shell/shell_testing.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/uitest.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>

using namespace voren;
using namespace voren::shell;
namespace fs = std::filesystem;

namespace {

// Answers the form's file and folder questions from a queue instead of opening dialogs. The three
// kinds of question share that one queue, so a test lists its answers in the order in which the
// form will ask, whatever the kind.
class QueuedDialogs : public IMacroFormDialogs {
public:
    std::deque<std::string> Answers;
    // Filled even when no answer is left, so a test can look at what was asked as well as at what
    // came of it.
    std::vector<MacroFileRequest> Requests;
    std::string SaveFile(const MacroFileRequest& r) override { return Take(r); }
    std::string OpenFile(const MacroFileRequest& r) override { return Take(r); }
    std::string ChooseFolder(const MacroFileRequest& r) override { return Take(r); }

private:
    // Notes the request first, then hands out the front answer and removes it. With {taken, mine}
    // queued the first call returns taken, the second mine and a third an empty string, so an
    // extra question returns at once instead of blocking the test.
    std::string Take(const MacroFileRequest& r) {
        Requests.push_back(r);
        if (Answers.empty()) return {};
        std::string a = Answers.front();
        Answers.pop_front();
        return a;
    }
};

// Holds a runner, a workspace and a shown form over a project in a temporary folder. The form is
// declared last because it works with the runner and the dialogs, and members are destroyed in
// reverse order: what it points to outlives it.
class FormMacroTest : public vtest::UiFixture {
protected:
    // The engine comes first and the project folder exists before anything runs, since commands
    // write into it (one test looks for DEX.xml there). The closing assertion makes sure that a
    // test starts with the window on screen.
    void SetUp() override {
        InitMacroEngine();
        project.Path = (dir.path() / "proj").string();
        fs::create_directories(project.Path);
        RegisterEnvironmentCommands(runner);
        // An hour is far longer than a test takes, so nothing timed by this interval should come
        // due during one.
        runner.SaveInterval = std::chrono::hours(1);
        form = std::make_unique<TFormMacro>(runner);
        form->SetDialogs(&dialogs);
        // The callback goes through form, so it may run only while form is set.
        ws.Closing = [this] { form->Model().CloseQuery(); };
        ws.Show();
        form->resize(1180, 640);
        form->show();
        ASSERT_TRUE(vtest::WaitUntil([&] { return form->isVisible(); }));
    }
    // The workspace closes while the form is still there, because its Closing callback reaches
    // into the form's model. The form then goes before the engine is shut down, and the base
    // fixture is torn down last.
    void TearDown() override {
        ws.Close();
        form.reset();
        DoneMacroEngine();
        vtest::UiFixture::TearDown();
    }
    QAction* Act(const char* name) const { return form->Action(name); }
    QString Title() const { return form->findChild<QLabel*>("paEditor")->text(); }
    QPlainTextEdit* Pane(const char* name) const { return form->findChild<QPlainTextEdit*>(name); }
    // Names of the enabled tool bar actions.
    std::vector<std::string> Enabled() const {
        // The names come out in the order of macroform::ToolBar, so an expected list must be
        // written in that order too.
        std::vector<std::string> on;
        for (const auto& a : macroform::ToolBar)
            if (Act(a.Name)->isEnabled()) on.push_back(a.Name);
        return on;
    }

    vtest::TempDir dir;
    TProject project{"P1", "P1", "P1.vpj", 6, 2};
    ScopedCurrentProject current{project};
    TMacroRunner runner;
    // The folder is handed over as a function because the workspace is constructed before SetUp
    // gives the project its path; a string taken here would miss that path.
    TMacroWorkspace ws{runner, [this] { return project.Path; }};
    QueuedDialogs dialogs;
    std::unique_ptr<TFormMacro> form;
};

TEST_F(FormMacroTest, ToolBarHintsTitlesAndLook) {
    auto* bar = form->findChild<QToolBar*>("ToolBar1");
    ASSERT_TRUE(bar);
    // Separators and actions without an object name are left out, so the comparison with the table
    // covers the named actions and their order.
    std::vector<std::string> order;
    for (QAction* a : bar->actions())
        if (!a->isSeparator() && !a->objectName().isEmpty()) order.push_back(a->objectName().toStdString());
    std::vector<std::string> want;
    for (const auto& a : macroform::ToolBar) {
        want.push_back(a.Name);
        const std::string hint = Act(a.Name)->toolTip().toStdString();
        // The Save button alone carries its key in the hint: its table text followed by "
        // (Ctrl+S)".
        EXPECT_EQ(hint, std::string(a.Hint) + (std::string(a.Name) == "ActSave" ? " (Ctrl+S)" : ""));
    }
    EXPECT_EQ(order, want);
    auto* cb = form->findChild<QCheckBox*>("cbPaths");
    ASSERT_TRUE(cb);
    EXPECT_EQ(cb->text(), "Insert paths in macro");
    EXPECT_TRUE(cb->isChecked());
    EXPECT_EQ(Title(), "MACRO EDITOR [default]");
    EXPECT_EQ(form->findChild<QLabel*>("meOutputTitle")->text(), "COMMAND OUTPUT");
    EXPECT_EQ(form->findChild<QLabel*>("reScriptTitle")->text(), "INTERPRETER OUTPUT");
    // The cast gives the three pointers one type. Editor() returns a class of its own, and a
    // braced list of mixed pointer types cannot be looped over.
    for (QPlainTextEdit* e : {static_cast<QPlainTextEdit*>(form->Editor()), Pane("meOutput"), Pane("reScript")}) {
        ASSERT_TRUE(e);
        EXPECT_EQ(e->palette().color(QPalette::Base), QColor(Qt::black)) << e->objectName().toStdString();
        EXPECT_EQ(e->lineWrapMode(), QPlainTextEdit::NoWrap);
        // QFontInfo describes the font really in use, not the one asked for, so a substituted
        // proportional font would fail here.
        EXPECT_TRUE(QFontInfo(e->font()).fixedPitch()) << e->objectName().toStdString();
    }
    EXPECT_EQ(form->Editor()->palette().color(QPalette::Text), QColor(192, 192, 192));
    EXPECT_TRUE(Pane("reScript")->toPlainText().contains("VOREN Macro Mode v.0.1.0"));
    // Nothing modified: everything but Save, Stop and Abort.
    EXPECT_EQ(Enabled(), (std::vector<std::string>{"ActNewMacro", "ActOpen", "BrowseForFolder2", "BrowseForFolder1",
                                                   "ActPSF", "ActExec", "ActHelp"}));
}

TEST_F(FormMacroTest, EnabledStatesDuringARunStopAndAbort) {
    // The handler registered for simulate runs in the middle of the macro, which is the moment to
    // read the tool bar. It stores the two lists, and they are compared once the run is over.
    std::vector<std::string> during, duringSim;
    bool stopped = false;
    runner.StopSimulation = [&] { stopped = true; };
    runner.Register(mc::Simulate, [&] {
        // Read before the simulation flag is set: a macro is running but no simulation, so Abort
        // is the one enabled action. The second reading, after the flag, has Stop as well.
        during = Enabled();
        CurrentUi().SetSimulationByMacro(true);
        // The window follows the running simulation by itself.
        EXPECT_TRUE(vtest::WaitUntil([&] { return Act("ActStop")->isEnabled(); }));
        duringSim = Enabled();
        Act("ActExec")->trigger(); // disabled: nothing happens
        Act("ActStop")->trigger();
    });
    // The second command is there to be skipped. Stop is pressed during the first, so the
    // interpreter pane must not show "Command: get.env" afterwards.
    form->SetLines({"simulate", "get.env"});
    Act("ActExec")->trigger();
    EXPECT_EQ(during, (std::vector<std::string>{"ActAbort"}));
    EXPECT_EQ(duringSim, (std::vector<std::string>{"ActStop", "ActAbort"}));
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(Pane("reScript")->toPlainText().contains("Macro STOPPED!"));
    EXPECT_FALSE(Pane("reScript")->toPlainText().contains("Command: get.env"));
    EXPECT_FALSE(Act("ActAbort")->isEnabled());
    EXPECT_FALSE(Act("ActStop")->isEnabled());
    EXPECT_TRUE(Act("ActExec")->isEnabled());

    // The second run presses Abort from inside the command. Its message is waited for rather than
    // expected at once, and the outcome is read after that.
    runner.Register(mc::Simulate, [&] { Act("ActAbort")->trigger(); });
    Act("ActExec")->trigger();
    EXPECT_TRUE(vtest::WaitUntil([&] { return Pane("reScript")->toPlainText().contains("Macro manually ABORTED!"); }));
    EXPECT_EQ(runner.LastOutcome(), RunOutcome::Aborted);
}

TEST_F(FormMacroTest, CommentLinesAreLimeAndEnterKeepsTheRule) {
    // The third line has its "#" in the middle of a path and is still expected in lime: a "#"
    // anywhere colours the whole line, not just the text behind it.
    form->SetLines({"# header", "get.env", "set.dicom.repository \\path=/a#b", ""});
    // Finds the colour that covers a line from end to end. A block's length counts its closing
    // separator, so "# header" has length 9 and needs a range of 8 characters from 0. Without such
    // a range the result is silver, which means a line coloured only in part also reads as silver.
    auto colourOf = [&](int line) {
        const QTextBlock b = form->Editor()->document()->findBlockByNumber(line);
        for (const QTextLayout::FormatRange& r : b.layout()->formats())
            if (r.start == 0 && r.length == b.length() - 1) return r.format.foreground().color();
        return QColor(192, 192, 192);
    };
    EXPECT_EQ(colourOf(0), QColor(0, 255, 0));
    EXPECT_EQ(colourOf(1), QColor(192, 192, 192));
    EXPECT_EQ(colourOf(2), QColor(0, 255, 0));
    // Typing a "#" colours the line; Enter starts a silver line.
    QTextCursor c = form->Editor()->textCursor();
    // The caret goes behind "get.env", so the typed text makes the line "get.env # note".
    c.setPosition(form->Editor()->document()->findBlockByNumber(1).position());
    c.movePosition(QTextCursor::EndOfBlock);
    form->Editor()->setTextCursor(c);
    form->Editor()->setFocus();
    QTest::keyClicks(form->Editor(), " # note");
    EXPECT_EQ(colourOf(1), QColor(0, 255, 0));
    QTest::keyClick(form->Editor(), Qt::Key_Return);
    QTest::keyClicks(form->Editor(), "simulate");
    EXPECT_TRUE(form->Model().AnaSyntax);
    EXPECT_EQ(form->Lines()[2], "simulate");
    EXPECT_EQ(colourOf(2), QColor(192, 192, 192));
    EXPECT_TRUE(form->Model().MacroModified);
    EXPECT_TRUE(Act("ActSave")->isEnabled());
}

TEST_F(FormMacroTest, ContextMenuFollowsTheEditor) {
    // The clipboard is shared by the whole process, so text left by an earlier test would enable
    // Paste.
    QApplication::clipboard()->clear();
    // Builds a fresh menu on each call and returns one digit per entry, in the order Cut, Copy,
    // Paste, Delete, Select All. The menu has no parent, so the unique_ptr deletes it.
    auto states = [&] {
        std::unique_ptr<QMenu> m(form->Editor()->BuildEditMenu(nullptr));
        std::string s;
        for (const char* n : {"miCut", "miCopy", "miPaste", "miDelete", "miSelectAll"}) {
            QAction* a = m->findChild<QAction*>(n);
            EXPECT_TRUE(a) << n;
            // A failed EXPECT does not leave the lambda, so the pointer is tested again here; a
            // missing entry counts as disabled.
            s += a && a->isEnabled() ? '1' : '0';
        }
        return s;
    };
    EXPECT_EQ(states(), "00000"); // empty editor, empty clipboard
    form->SetLines({"get.env"});
    EXPECT_EQ(states(), "00001");
    form->Editor()->selectAll();
    // With all text selected Cut, Copy and Delete are on. Paste is off because nothing has been
    // copied yet, and Select All is off because there is nothing more to select.
    EXPECT_EQ(states(), "11010");
    form->Editor()->copy();
    QTextCursor c = form->Editor()->textCursor();
    // Selects the two characters ".e" of "get.env". A partial selection together with the filled
    // clipboard is the state in which all five entries are enabled.
    c.setPosition(3);
    c.setPosition(5, QTextCursor::KeepAnchor);
    form->Editor()->setTextCursor(c);
    EXPECT_EQ(states(), "11111");
}

TEST_F(FormMacroTest, SaveWithCtrlSAndTheOverwriteQuestion) {
    const std::string taken = (dir.path() / "taken.vma").string();
    const std::string mine = (dir.path() / "mine.vma").string();
    vtest::writeFile(taken, "old\n");
    // A shortcut is delivered only in the active window, so Ctrl+S below would be lost without
    // this. The 60 seconds are an upper limit; the wait ends as soon as the window is active.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 60000));
    form->Editor()->setFocus();
    QTest::keyClicks(form->Editor(), "get.env");
    ASSERT_TRUE(Act("ActSave")->isEnabled());
    // Two file names for one save: the first exists, the overwrite question is answered with No,
    // and the form then asks for a name again and gets the second.
    dialogs.Answers = {taken, mine};
    Ui.Answers = {Answer::No};
    QTest::keyClick(form->Editor(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(vtest::WaitUntil([&] { return fs::exists(mine); }));
    // The text was typed without Enter, yet the file ends with a line break: saving closes the
    // last line.
    EXPECT_EQ(vtest::readFile(mine), "get.env\n");
    EXPECT_EQ(vtest::readFile(taken), "old\n");
    ASSERT_EQ(Ui.Questions.size(), 1u);
    EXPECT_EQ(Ui.Questions[0].Text, "Macro file:" + taken + " exists\rOverwrite?");
    EXPECT_EQ(dialogs.Requests[0].Title, "Save VOREN macro file");
    EXPECT_EQ(Title(), "MACRO EDITOR [mine]");
    EXPECT_FALSE(Act("ActSave")->isEnabled());
    // Ctrl+Z undoes the typing; the macro is modified again.
    QTest::keyClick(form->Editor(), Qt::Key_Z, Qt::ControlModifier);
    // An empty editor still has one line, so the result is a list with one empty string and not an
    // empty list.
    EXPECT_EQ(form->Lines(), (std::vector<std::string>{""}));
    EXPECT_TRUE(Act("ActSave")->isEnabled());
}

TEST_F(FormMacroTest, EnterAtTheOverwriteQuestionKeepsTheFile) {
    const std::string taken = (dir.path() / "taken.vma").string();
    const std::string mine = (dir.path() / "mine.vma").string();
    vtest::writeFile(taken, "old\n");
    form->Editor()->setFocus();
    QTest::keyClicks(form->Editor(), "get.env");
    dialogs.Answers = {taken, mine};
    TQtUiServices qt;
    // Puts real message boxes in place of the fixture's recorded answers. qt is declared first, so
    // it is still alive when the scope ends.
    ScopedUiServices scope(qt);
    // Presses Enter at the question box when it comes up.
    std::vector<std::string> asked;
    // A plain pointer could mistake a second box for the first if it were allocated at the same
    // address.
    QPointer<QMessageBox> last; // null once that box has gone
    QTimer enter;
    enter.setInterval(5);
    // ActSave blocks while the box is open, but timers go on firing in the box's own event loop,
    // so the key is pressed from here. A box not yet visible is left for the next tick, and a box
    // already handled is passed over, so each gets one Enter.
    QObject::connect(&enter, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == last || !box->isVisible()) return;
        last = box;
        asked.push_back(box->text().toStdString());
        QTest::keyClick(box, Qt::Key_Return);
    });
    enter.start();
    ASSERT_TRUE(form->Model().ActSave());
    // Exactly one question: Enter declines to overwrite the first file, and the second does not
    // exist yet.
    EXPECT_EQ(asked, std::vector<std::string>{"Macro file:" + taken + " exists\rOverwrite?"});
    EXPECT_EQ(vtest::readFile(taken), "old\n");
    EXPECT_EQ(vtest::readFile(mine), "get.env\n");
}

TEST_F(FormMacroTest, FolderAndHelpActionsRunOneLineMacros) {
    const std::string folder = (dir.path() / "dicom").string();
    fs::create_directories(folder);
    form->SetLines({"# keep", "get.env"});
    QTextCursor c = form->Editor()->textCursor();
    // The caret stands inside "get.env", two characters in. The new command must come in as a line
    // of its own above it, without splitting that line.
    c.setPosition(form->Editor()->document()->findBlockByNumber(1).position() + 2);
    form->Editor()->setTextCursor(c);
    dialogs.Answers = {folder};
    Act("BrowseForFolder1")->trigger();
    EXPECT_EQ(form->Lines(),
              (std::vector<std::string>{"# keep", "set.dicom.repository \\path=" + folder, "get.env"}));
    EXPECT_EQ(DicomImportPath(), folder);
    EXPECT_TRUE(Pane("meOutput")->toPlainText().contains(QString::fromStdString("DICOM Import path set to: " + folder)));
    EXPECT_TRUE(fs::exists(fs::path(project.Path) / "DEX.xml"));
    // Unticked: the editor stays as it is.
    QTest::mouseClick(form->findChild<QCheckBox*>("cbPaths"), Qt::LeftButton);
    EXPECT_FALSE(form->findChild<QCheckBox*>("cbPaths")->isChecked());
    dialogs.Answers = {folder};
    // The path is set although the editor keeps its three lines, so the one-line macro does not
    // depend on being written into the editor.
    Act("BrowseForFolder2")->trigger();
    EXPECT_EQ(form->Lines().size(), 3u);
    EXPECT_EQ(ProjectImportPath(), folder);
    // Help: without a program folder's reference nothing is shown, the run ends well.
    Act("ActHelp")->trigger();
    EXPECT_TRUE(Pane("reScript")->toPlainText().contains("Command: ?"));
    EXPECT_TRUE(Pane("reScript")->toPlainText().contains("Macro END"));
}

TEST_F(FormMacroTest, ShotMacroModeAfterARun) {
    vshell::UseProgramFolder(); // the program folder with the command reference
    form->SetLines({"# Macro Mode: set the import folders and list them",
                    "set.dicom.repository \\path=/data/dicom/patient-017",
                    "set.voren.repository \\path=/data/voren", "get.env", "", "# then simulate",
                    "pause", "simulate", "resume", "stop", ""});
    // The macro goes into the run as unmodified, whatever filling the editor did to the flag.
    form->Model().MacroModified = false;
    Act("ActExec")->trigger();
    ASSERT_TRUE(vtest::WaitUntil([&] { return Pane("reScript")->toPlainText().contains("Macro END"); }));
    EXPECT_TRUE(Pane("reScript")->toPlainText().contains("Executing macro: default"));
    EXPECT_TRUE(Pane("meOutput")->toPlainText().contains("VOREN Import path: /data/voren"));
    // The panes paint a run's burst of lines once it has settled.
    ASSERT_TRUE(vtest::WaitUntil(
        [&] { return Pane("meOutput")->updatesEnabled() && Pane("reScript")->updatesEnabled(); }));
    vtest::Shot(form.get(), "macromode");
}

} // namespace

namespace {

TEST_F(FormMacroTest, ShotCommandReference) {
    vshell::UseProgramFolder(); // the program folder with the command reference
    Act("ActHelp")->trigger();
    ASSERT_TRUE(vtest::WaitUntil([&] { return Pane("reScript")->toPlainText().contains("Macro END"); }));
    const QString out = Pane("meOutput")->toPlainText();
    EXPECT_TRUE(out.startsWith(" VOREN macro command reference")) << out.left(80).toStdString();
    EXPECT_TRUE(out.contains("config.simu"));
    ASSERT_TRUE(vtest::WaitUntil(
        [&] { return Pane("meOutput")->updatesEnabled() && Pane("reScript")->updatesEnabled(); }));
    // Back to the top, so the picture shows the start of the reference wherever the output left
    // the pane scrolled.
    Pane("meOutput")->verticalScrollBar()->setValue(0);
    vtest::Shot(form.get(), "macrohelp");
}

// A window that is filled before it is ever shown (the batch's) makes its
// editor only when it is shown or its text is asked for; the editor then
// holds what one filled while shown holds: the same lines and colours, the
// caret at the same place, the same undo steps, and an appended line counts
// as a change in both.
class FormMacroFillTest : public vtest::UiFixture {
protected:
    // The engine is all that is prepared here. Runners and forms are locals of the test, so they
    // are gone before TearDown shuts the engine down.
    void SetUp() override { InitMacroEngine(); }
    void TearDown() override {
        DoneMacroEngine();
        vtest::UiFixture::TearDown();
    }
};

TEST_F(FormMacroFillTest, AnEditorMadeLaterHoldsWhatItWasGiven) {
    TMacroRunner shownRunner, hiddenRunner;
    TFormMacro shown(shownRunner), hidden(hiddenRunner);
    shown.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return shown.isVisible(); }));
    // Both runners announce the same clearing and loading, so the windows differ only in whether
    // they were shown at the time.
    for (TMacroRunner* r : {&shownRunner, &hiddenRunner}) {
        r->MacroCleared();
        r->MacroLoaded({"get.env", "# a note", "set.dicom.repository \\path=/data"});
    }
    hidden.AppendLine("quit");
    shown.AppendLine("quit");
    // Must come before the first call of Lines() or Editor() on the hidden form, since asking for
    // the text makes the editor. The same search further down then finds it.
    EXPECT_EQ(hidden.findChild<TMacroEditor*>(), nullptr);
    EXPECT_TRUE(hidden.Model().MacroModified);
    EXPECT_TRUE(shown.Model().MacroModified);
    // The loaded text leaves an empty last line, and the appended command goes below it, hence the
    // "" before "quit".
    const std::vector<std::string> want = {"get.env", "# a note", "set.dicom.repository \\path=/data", "", "quit"};
    EXPECT_EQ(hidden.Lines(), want);
    EXPECT_EQ(shown.Lines(), want);
    ASSERT_NE(hidden.findChild<TMacroEditor*>(), nullptr);
    // Caret and undo steps are compared between the two windows and not with fixed numbers, as it
    // is their agreement that counts.
    EXPECT_EQ(hidden.Editor()->textCursor().position(), shown.Editor()->textCursor().position());
    EXPECT_EQ(hidden.Editor()->document()->availableUndoSteps(), shown.Editor()->document()->availableUndoSteps());
    // The comment line in lime, in both.
    for (TFormMacro* f : {&shown, &hidden}) {
        const QTextLayout* line = f->Editor()->document()->findBlockByNumber(1).layout();
        ASSERT_FALSE(line->formats().isEmpty());
        EXPECT_EQ(line->formats().front().format.foreground().color(), QColor(0, 255, 0));
    }
    // Showing the window now must not fill the editor a second time: the lines stay the same five.
    hidden.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return hidden.Editor()->isVisible(); }));
    EXPECT_EQ(hidden.Lines(), want);
}

} // namespace
