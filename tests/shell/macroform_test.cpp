/*
 * Drives the macro form's model as a user would, with an in-memory editor and scripted dialogs in
 * place of widgets, and checks editor text, console lines, saved files and button states. The
 * fixture closes the loop: an edit in the fake editor calls the model back, and closing the
 * workspace lets the model ask about unsaved changes. Actions take paths from the dialog queue and
 * replies from the headless UI, so a test loads both before it calls an action. Commands run on
 * one runner, whose console the tests read afterwards.
 */
#include "model/Messages.h"
#include "model/Project.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "shell/DataEx.h"
#include "shell/MacroEnvCommands.h"
#include "shell/MacroForm.h"
#include "shell/MacroRunCommands.h"
#include "shell/MacroRunner.h"
#include "shell/MacroState.h"
#include "shell/MacroWorkspace.h"
#include "support/iaea_generator.h"
#include "support/testsupport.h"
#include "support/runtool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>

namespace fs = std::filesystem;
using namespace voren;
using namespace voren::shell;

namespace {

// Its own methods report each change through OnChange, including changes the model makes itself,
// so loading a file looks like typing until the model clears its flag. Writing Text directly would
// bypass that.
class FakeEditor : public IMacroEditor {
public:
    std::vector<std::string> Text{""};
    std::size_t Caret = 0; // line of the caret
    std::function<void()> OnChange;

    std::vector<std::string> Lines() const override { return Text; }
    // An empty list becomes one empty line, so index 0 stays valid for Type. The caret returns to
    // the first line, so a test that needs another position sets Caret after this call.
    void SetLines(const std::vector<std::string>& lines) override {
        Text = lines.empty() ? std::vector<std::string>{""} : lines;
        Caret = 0;
        Changed();
    }
    void AppendLine(const std::string& line) override {
        Text.push_back(line);
        Changed();
    }
    // The index is clamped to the line count, so a caret past the end appends. Advancing Caret
    // keeps it on the same text: with the caret at 1 in {first, second}, the new line takes index
    // 1 and the caret moves to 2, still on "second".
    void InsertLineBeforeCaret(const std::string& line) override {
        Text.insert(Text.begin() + static_cast<std::ptrdiff_t>(std::min(Caret, Text.size())), line);
        ++Caret;
        Changed();
    }
    // Adds to the end of the given line, whatever the caret says, and leaves the caret alone. The
    // line must exist, because the index is not checked.
    void Type(std::size_t lineIndex, const std::string& s) {
        Text[lineIndex] += s;
        Changed();
    }

private:
    void Changed() {
        if (OnChange) OnChange();
    }
};

// Kinds and Requests grow together, so the same index in both describes one dialog.
class FakeDialogs : public IMacroFormDialogs {
public:
    std::deque<std::string> Answers; // "" cancels
    std::vector<MacroFileRequest> Requests;
    std::vector<std::string> Kinds;

    std::string SaveFile(const MacroFileRequest& r) override { return Take("save", r); }
    std::string OpenFile(const MacroFileRequest& r) override { return Take("open", r); }
    std::string ChooseFolder(const MacroFileRequest& r) override { return Take("folder", r); }

private:
    // The request is recorded before an answer is looked up, so cancelled dialogs count too. An
    // exhausted queue returns an empty path, which acts as a cancel: a dialog the test did not
    // expect cannot pick a file.
    std::string Take(const char* kind, const MacroFileRequest& r) {
        Kinds.push_back(kind);
        Requests.push_back(r);
        if (Answers.empty()) return {};
        std::string a = Answers.front();
        Answers.pop_front();
        return a;
    }
};

// Members are declared in dependency order: the model holds on to the runner, editor and dialogs,
// so they come before it and are destroyed after it.
class MacroFormTest : public ::testing::Test {
protected:
    MacroFormTest() {
        InitMacroEngine();
        // The path has to be set before Show at the end of the constructor, since opening the mode
        // takes the import paths from it. The project gets a subfolder, which keeps the macro
        // files made by File() apart from the project's own.
        project.Path = (dir.path() / "proj").string();
        fs::create_directories(project.Path);
        RegisterEnvironmentCommands(runner);
        runner.SaveInterval = std::chrono::hours(1);
        editor.OnChange = [this] { model.EditorChanged(); };
        // The save request is answered inside the callback with the result of the write, so a
        // command that asks for a save has its reply when the send returns.
        sub = MessageManager::Default().Subscribe([this](const VORENMessage& m) {
            if (m.MsgCode == msg::MacroFileChanged) ++fileMessages;
            // Stands in for the main window's listener: writes the project at once.
            if (m.MsgCode == msg::SaveRequest) AnswerVorenRequest(project.SaveToFile());
        });
        ws.Closing = [this] { model.CloseQuery(); };
        ws.Show();
    }
    ~MacroFormTest() override {
        // Closing runs the Closing callback, which needs the model and the UI, so it happens here
        // while the members are still alive, and before the engine is shut down.
        ws.Close();
        DoneMacroEngine();
    }
    std::vector<std::string> Interp() const {
        std::vector<std::string> out;
        for (const ConsoleLine& l : runner.Interpreter().Doc().Lines()) out.push_back(l.Text());
        return out;
    }
    // Compares whole lines, so a test has to give the complete console text and not just a part of
    // it.
    bool InterpHas(const std::string& t) const {
        for (const auto& l : Interp())
            if (l == t) return true;
        return false;
    }
    std::string File(const std::string& name) const { return (dir.path() / name).string(); }
    std::string Read(const std::string& file) const { return vtest::readFile(file); }

    vtest::TempDir dir;
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    TProject project{"P1", "P1", "P1.vpj", 6, 2};
    ScopedCurrentProject current{project};
    TMacroRunner runner;
    FakeEditor editor;
    FakeDialogs dialogs;
    TFormMacroModel model{runner, editor, dialogs};
    TMacroWorkspace ws{runner, [this] { return project.Path; }};
    MessageManager::Subscription sub;
    int fileMessages = 0;
};

TEST(MacroFormRules, LineColours) {
    // A # anywhere in the line gives Lime, not only one that starts a comment: the last case has
    // it inside a path, "run#1". Lines without one, the empty line included, are Silver.
    const std::pair<const char*, MacroLineColour> cases[] = {
        {"", MacroLineColour::Silver},
        {"simulate", MacroLineColour::Silver},
        {"# a comment", MacroLineColour::Lime},
        {"config.simu \\seg=s1 # note", MacroLineColour::Lime},
        {"link.psf \\path=/data/run#1", MacroLineColour::Lime},
    };
    for (const auto& [line, colour] : cases) EXPECT_EQ(ColourOfMacroLine(line), colour) << line;
}

TEST(MacroFormRules, ContextMenu) {
    // The first flag follows modified. The last one needs text that is not yet fully selected: it
    // is on for 0 of 10 and 4 of 10, and off for 0 of 0 and 10 of 10.
    struct Case {
        bool modified, clip;
        std::size_t len, sel;
        MacroEditMenu want;
    } cases[] = {
        {false, false, 0, 0, {false, false, false, false, false, false}},
        {true, false, 10, 0, {true, false, false, false, false, true}},
        {false, true, 10, 4, {false, true, true, true, true, true}},
        {true, true, 10, 10, {true, true, true, true, true, false}},
    };
    for (const Case& c : cases) {
        const MacroEditMenu m = EditMenuFor(c.modified, c.clip, c.len, c.sel);
        EXPECT_EQ(m.Undo, c.want.Undo);
        EXPECT_EQ(m.Cut, c.want.Cut);
        EXPECT_EQ(m.Copy, c.want.Copy);
        EXPECT_EQ(m.Paste, c.want.Paste);
        EXPECT_EQ(m.Delete, c.want.Delete);
        EXPECT_EQ(m.SelectAll, c.want.SelectAll) << c.len << " " << c.sel;
    }
}

// The view is a snapshot, so it is fetched again after the edit; v would still show Save disabled.
TEST_F(MacroFormTest, OpeningTheModeStartsADefaultMacro) {
    const TFormMacroView v = model.View();
    EXPECT_EQ(v.Title, "MACRO EDITOR [default]");
    EXPECT_TRUE(v.NewEnabled && v.OpenEnabled && v.ExecEnabled && v.HelpEnabled);
    EXPECT_TRUE(v.Folder1Enabled && v.Folder2Enabled && v.PsfEnabled);
    EXPECT_FALSE(v.SaveEnabled || v.StopEnabled || v.AbortEnabled);
    EXPECT_TRUE(v.InsertPaths);
    EXPECT_TRUE(model.AnaSyntax);
    EXPECT_FALSE(model.MacroModified);
    EXPECT_EQ(DicomImportPath(), project.Path);
    EXPECT_EQ(ProjectImportPath(), project.Path);
    editor.Type(0, "get.env");
    EXPECT_TRUE(model.MacroModified);
    EXPECT_TRUE(model.View().SaveEnabled);
}

TEST_F(MacroFormTest, EnabledStatesDuringARun) {
    TFormMacroView during;
    bool stopDuring = false;
    // The handler runs inside ActExec, which is the only moment when the state during a run can be
    // seen. It copies the view out before stopping, because ActStop clears the simulation flag.
    runner.Register(mc::Simulate, [&] {
        CurrentUi().SetSimulationByMacro(true);
        during = model.View();
        stopDuring = during.StopEnabled;
        model.ActStop();
        EXPECT_FALSE(SimulationByMacro());
    });
    editor.SetLines({"simulate", "get.env"});
    EXPECT_EQ(model.ActExec(), RunOutcome::Stopped);
    // Save is off as well, although SetLines has just changed the text: a run in progress
    // overrides the modified state.
    EXPECT_FALSE(during.NewEnabled || during.OpenEnabled || during.SaveEnabled || during.ExecEnabled ||
                 during.HelpEnabled || during.Folder1Enabled || during.Folder2Enabled || during.PsfEnabled);
    EXPECT_TRUE(during.AbortEnabled);
    EXPECT_TRUE(stopDuring);
    EXPECT_TRUE(InterpHas("Macro STOPPED!"));
    // Stopping during the first command keeps the second from being started at all.
    EXPECT_FALSE(InterpHas("Command: get.env"));
    const TFormMacroView after = model.View();
    EXPECT_TRUE(after.ExecEnabled && after.PsfEnabled && !after.AbortEnabled && !after.StopEnabled);
}

TEST_F(MacroFormTest, AbortDuringARunAndNoSecondRun) {
    // Starts as Finished so that the later check for None fails both if the handler never ran and
    // if the nested run went through.
    RunOutcome nested = RunOutcome::Finished;
    runner.Register(mc::Simulate, [&] {
        nested = model.ActExec();
        EXPECT_EQ(model.ActHelp(), RunOutcome::None);
        EXPECT_FALSE(model.ActNewMacro());
        model.ActAbort();
    });
    editor.SetLines({"simulate", "get.env"});
    EXPECT_EQ(model.ActExec(), RunOutcome::Aborted);
    EXPECT_EQ(nested, RunOutcome::None);
    EXPECT_TRUE(InterpHas("Macro manually ABORTED!"));
}

TEST_F(MacroFormTest, SaveFlowWithTheOverwriteQuestion) {
    const std::string taken = File("taken.vma");
    ASSERT_TRUE(SaveTextLines(taken, {"old"}, LineEnd::LF));
    const std::string mine = File("mine.vma");
    editor.SetLines({"# my macro", "get.env", ""});
    // taken exists: No shows the dialog again, then a free name is saved.
    dialogs.Answers = {taken, mine};
    // One reply is enough: No on the first name leads back to the dialog, and the second name is
    // free, so no further question comes up.
    ui.Answers = {Answer::No};
    const int before = fileMessages;
    ASSERT_TRUE(model.ActSave());
    ASSERT_EQ(ui.Questions.size(), 1u);
    EXPECT_EQ(ui.Questions[0].Text, "Macro file:" + taken + " exists\rOverwrite?");
    EXPECT_EQ(ui.Questions[0].Default, Answer::No);
    EXPECT_EQ(Read(taken), "old\n");
    // The editor's trailing empty line is not written: three lines in the editor give two in the
    // file.
    EXPECT_EQ(Read(mine), "# my macro\nget.env\n");
    EXPECT_EQ(dialogs.Requests[0].Title, "Save VOREN macro file");
    EXPECT_EQ(dialogs.Requests[0].Filter, "VOREN macro file (*.vma)|*.vma|Any file (*.*)|*.*");
    // The second dialog starts from the name that was just refused, so the user can edit it
    // instead of typing it again.
    EXPECT_EQ(dialogs.Requests[1].File, taken);
    EXPECT_EQ(model.MacName(), mine);
    EXPECT_EQ(model.View().Title, "MACRO EDITOR [mine]");
    EXPECT_FALSE(model.MacroModified);
    EXPECT_EQ(fileMessages, before + 1);

    // Saving under its own name asks nothing; Cancel on the question abandons; Yes overwrites.
    editor.Type(1, " ");
    dialogs.Answers = {mine};
    ASSERT_TRUE(model.ActSave());
    EXPECT_EQ(ui.Questions.size(), 1u);
    editor.Type(1, "x");
    dialogs.Answers = {taken};
    ui.Answers = {Answer::Cancel};
    // Cancel differs from No: the dialog does not come back, the action fails and the macro stays
    // modified.
    EXPECT_FALSE(model.ActSave());
    EXPECT_EQ(Read(taken), "old\n");
    EXPECT_TRUE(model.MacroModified);
    dialogs.Answers = {taken};
    ui.Answers = {Answer::Yes};
    EXPECT_TRUE(model.ActSave());
    EXPECT_EQ(Read(taken), "# my macro\nget.env x\n");
    // A cancelled dialog saves nothing.
    editor.Type(0, "!");
    dialogs.Answers = {""};
    EXPECT_FALSE(model.ActSave());
    EXPECT_TRUE(model.MacroModified);
}

// A name typed without an extension is saved as a macro file; another extension stays.
TEST_F(MacroFormTest, SaveAddsTheMacroExtensionWhenNoneIsTyped) {
    editor.SetLines({"get.env", ""});
    struct Row {
        const char* typed;
        const char* saved;
    };
    for (const Row& r : {Row{"run", "run.vma"}, Row{"run.vma", "run.vma"}, Row{"notes.txt", "notes.txt"}}) {
        SCOPED_TRACE(r.typed);
        dialogs.Answers = {File(r.typed)};
        // Set anew on each pass, so a Yes that was not needed does not pile up for the next one.
        // The second row saves to the name the macro already has.
        ui.Answers = {Answer::Yes};
        ASSERT_TRUE(model.ActSave());
        EXPECT_EQ(model.MacName(), File(r.saved));
        // A prefix test, because the line gains one space per pass: the files end up with none,
        // one and two spaces after "get.env".
        EXPECT_EQ(Read(File(r.saved)).rfind("get.env", 0), 0u);
        editor.Type(0, " ");
    }
    EXPECT_FALSE(std::filesystem::exists(File("run")));
}

TEST_F(MacroFormTest, SaveFailureKeepsTheMacroModified) {
    // A parent path that is a regular file cannot hold the macro.
    const std::string blocker = File("blocker");
    ASSERT_TRUE(SaveTextLines(blocker, {"x"}, LineEnd::LF));
    editor.SetLines({"get.env"});
    dialogs.Answers = {blocker + "/m.vma"};
    EXPECT_FALSE(model.ActSave());
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, "Error: Cannot save the macro file " + blocker + "/m.vma");
    EXPECT_TRUE(model.MacroModified);
    // The name changes only with a successful save; otherwise the title would show a file that
    // does not exist.
    EXPECT_EQ(model.MacName(), "default");
}

TEST_F(MacroFormTest, NewAndOpenAskToSaveAModifiedMacro) {
    const std::string file = File("load.vma");
    ASSERT_TRUE(SaveTextLines(file, {"# loaded", "get.env"}, LineEnd::LF));
    editor.SetLines({"unsaved"});
    // Cancel abandons.
    ui.Answers = {Answer::Cancel};
    EXPECT_FALSE(model.ActNewMacro());
    EXPECT_EQ(editor.Text, (std::vector<std::string>{"unsaved"}));
    EXPECT_EQ(ui.Questions.back().Text, "Macro default has been modified, save the changes?");
    EXPECT_EQ(ui.Questions.back().Default, Answer::Yes); // Yes keeps the edits
    // Yes with a cancelled save dialog abandons too: nothing is lost.
    ui.Answers = {Answer::Yes};
    // The Yes leads into the save dialog, so the empty answer is used up there and the open dialog
    // is never reached.
    dialogs.Answers = {""};
    EXPECT_FALSE(model.ActOpen());
    EXPECT_EQ(editor.Text, (std::vector<std::string>{"unsaved"}));
    // No opens without saving: the editor holds the file and one empty line.
    ui.Answers = {Answer::No};
    dialogs.Answers = {file};
    const int before = fileMessages;
    ASSERT_TRUE(model.ActOpen());
    EXPECT_EQ(editor.Text, (std::vector<std::string>{"# loaded", "get.env", ""}));
    // The extra empty line belongs to the editor alone; the list the runner executes has just the
    // lines of the file.
    EXPECT_EQ(runner.MacroList, (std::vector<std::string>{"# loaded", "get.env"}));
    EXPECT_EQ(model.MacName(), file);
    EXPECT_EQ(model.View().Title, "MACRO EDITOR [load]");
    EXPECT_FALSE(model.MacroModified);
    EXPECT_GE(fileMessages, before + 1);
    // Not modified: New asks nothing.
    const std::size_t asked = ui.Questions.size();
    EXPECT_TRUE(model.ActNewMacro());
    EXPECT_EQ(ui.Questions.size(), asked);
    EXPECT_EQ(model.MacName(), "default");
    EXPECT_EQ(editor.Text, (std::vector<std::string>{""}));
    // A file that cannot be read leaves the macro as it was.
    editor.SetLines({"kept"});
    // SetLines has marked the macro modified. Clearing the flag by hand lets ActOpen go straight
    // to the dialog, so only the read failure is tested.
    model.MacroModified = false;
    dialogs.Answers = {File("missing.vma")};
    EXPECT_FALSE(model.ActOpen());
    EXPECT_EQ(editor.Text, (std::vector<std::string>{"kept"}));
    EXPECT_EQ(ui.Messages.back().Text, "Macro " + File("missing.vma") + " not found");
}

TEST_F(MacroFormTest, LoadnExecFillsTheEditorAndRuns) {
    const std::string file = File("batch.vma");
    ASSERT_TRUE(SaveTextLines(file, {"# batch", "get.env"}, LineEnd::LF));
    EXPECT_TRUE(model.LoadnExec(file));
    EXPECT_EQ(runner.LastOutcome(), RunOutcome::Finished);
    EXPECT_EQ(editor.Text, (std::vector<std::string>{"# batch", "get.env", ""}));
    EXPECT_EQ(model.View().Title, "MACRO EDITOR [batch]");
    // Filling the editor fires its change callback, yet a freshly loaded macro has to end up
    // unmodified, or closing would ask to save a file nobody edited.
    EXPECT_FALSE(model.MacroModified);
    EXPECT_TRUE(InterpHas("Executing macro: " + file));
    EXPECT_TRUE(InterpHas("Command: get.env"));
}

TEST_F(MacroFormTest, OneLineMacrosOfTheFolderAndPhaseSpaceActions) {
    // The space in the folder name checks that an unquoted path reaches the command whole.
    const std::string folder = File("dicom dir");
    fs::create_directories(folder);
    editor.SetLines({"first", "second"});
    // Set after SetLines, which resets it; the new line is then expected between the two.
    editor.Caret = 1;
    dialogs.Answers = {folder};
    EXPECT_EQ(model.BrowseForFolder1(), RunOutcome::Finished);
    EXPECT_EQ(dialogs.Requests.back().Title, "Define the DICOM import path ");
    EXPECT_EQ(dialogs.Requests.back().Folder, project.Path);
    EXPECT_EQ(DicomImportPath(), folder);
    EXPECT_EQ(editor.Text,
              (std::vector<std::string>{"first", "set.dicom.repository \\path=" + folder, "second"}));
    EXPECT_TRUE(InterpHas("Command: set.dicom.repository"));
    EXPECT_TRUE(fs::exists(fs::path(project.Path) / "DEX.xml"));

    // Without cbPaths the editor stays as it is.
    ASSERT_TRUE(model.SetInsertPaths(false));
    const auto before = editor.Text;
    dialogs.Answers = {folder};
    EXPECT_EQ(model.BrowseForFolder2(), RunOutcome::Finished);
    EXPECT_EQ(dialogs.Requests.back().Title, "Define the VOREN import path ");
    EXPECT_EQ(ProjectImportPath(), folder);
    EXPECT_EQ(editor.Text, before);

    // A cancelled dialog runs nothing.
    dialogs.Answers = {""};
    EXPECT_EQ(model.BrowseForFolder1(), RunOutcome::None);

    // The phase-space action renames the macro "default" and runs link.psf on the header.
    SimulateEngines engines;
    // Stands in for the simulation, so registering the run commands does not bring a real engine
    // into the test.
    engines.Manager = [](TProject&) { return SimulateResult::Ok; };
    RegisterRunCommands(runner, engines);
    namespace gen = vtest::iaea;
    const auto L = gen::Layout::Linac();
    gen::GenOptions go;
    go.histories = 50;
    gen::HeaderOptions ho;
    // Differs from the 50 generated histories, so the 4321 found later in each segment's setup
    // must come from the header and not from counting particles.
    ho.origHistories = 4321;
    gen::WritePair(dir.path(), "beam", L, gen::Generate(L, go), ho);
    ASSERT_TRUE(model.SetInsertPaths(true));
    const std::string header = File("beam.IAEAheader");
    dialogs.Answers = {header};
    // Gives the macro another name first; without this the check for "default" would pass even if
    // the action renamed nothing.
    MacroEngine().MacName = File("named.vma");
    EXPECT_EQ(model.ActPSF(), RunOutcome::Finished);
    EXPECT_EQ(dialogs.Requests.back().Title, "Select a phase space header file");
    EXPECT_EQ(dialogs.Requests.back().Filter,
              "Phase space header file (*.IAEAheader)|*.IAEAheader|Any file (*.*)|*.*");
    EXPECT_EQ(model.MacName(), "default");
    // The first insertion moved the caret from 1 to 2 and the second action inserted nothing, so
    // this line lands at index 2, again just before "second".
    EXPECT_EQ(editor.Text[2], "link.psf \\path=" + header);
    EXPECT_TRUE(InterpHas("Command: link.psf"));
    for (Segments s : AllSegments) EXPECT_EQ(project.SimData.Setup(s).nHistories, 4321);
    // The run's data-exchange file is well-formed and says the run finished.
    const fs::path dex = fs::path(project.Path) / "DEX.xml";
    const auto lint = vtest::RunTool("/usr/bin/xmllint", {"--noout", dex.string()}, dir.path());
    ASSERT_TRUE(lint.started) << "xmllint (Debian libxml2-utils) is needed";
    EXPECT_EQ(lint.exitCode, 0) << lint.output;
    const auto d = TDataEx::CreateFromFile(project.Path);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->dexStatus, 4);
}

TEST_F(MacroFormTest, HelpRunsTheOneLineMacro) {
    EXPECT_EQ(model.ActHelp(), RunOutcome::Finished);
    EXPECT_TRUE(InterpHas("Command: ?"));
    const auto d = TDataEx::CreateFromFile(project.Path);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->dexStatus, 4);
}

TEST_F(MacroFormTest, ClosingAsksAboutAModifiedMacro) {
    // Not modified: no question.
    ws.Close();
    EXPECT_TRUE(ui.Questions.empty());
    EXPECT_FALSE(MacroMode());

    // A named macro: Yes writes it under its name without a dialog.
    ws.Show();
    const std::string file = File("named.vma");
    ASSERT_TRUE(SaveTextLines(file, {"get.env"}, LineEnd::LF));
    ui.Answers = {Answer::No};
    dialogs.Answers = {file};
    ASSERT_TRUE(model.ActOpen());
    editor.Type(0, " \\x");
    ui.Answers = {Answer::Yes};
    ws.Close();
    EXPECT_EQ(ui.Questions.back().Text, "Macro " + file + " has been modified, save the changes?");
    // There is no Cancel button here, unlike with New and Open: closing the mode can save or
    // discard, but not be called off.
    EXPECT_EQ(ui.Questions.back().Buttons, QuestionButtons::YesNo);
    EXPECT_EQ(Read(file), "get.env \\x\n");
    EXPECT_FALSE(model.MacroModified);
    EXPECT_TRUE(dialogs.Kinds.size() == 1u); // only the open dialog

    // "default": Yes opens the save dialog instead of writing "default" into the current folder.
    ws.Show();
    // The file checked below holds exactly "get.env", which also shows that reopening the mode
    // starts from an empty default macro and not from the text left by the last one.
    editor.Type(0, "get.env");
    ui.Answers = {Answer::Yes};
    dialogs.Answers = {File("chosen.vma")};
    ws.Close();
    EXPECT_EQ(dialogs.Kinds.back(), "save");
    EXPECT_EQ(Read(File("chosen.vma")), "get.env\n");
    // A relative path, so this looks in the directory the test runs in, where a bare "default"
    // would have been written.
    EXPECT_FALSE(fs::exists("default"));

    // No: nothing written, the flag cleared, the mode closed.
    ws.Show();
    editor.Type(0, "x");
    ui.Answers = {Answer::No};
    const std::size_t dialogsBefore = dialogs.Kinds.size();
    ws.Close();
    EXPECT_EQ(dialogs.Kinds.size(), dialogsBefore);
    EXPECT_FALSE(model.MacroModified);
    EXPECT_FALSE(MacroMode());
}

} // namespace
