/*
 * Ties the macro editor, its dialogs and the runner together for the Macro Mode window. Actions
 * first check that no macro is running, then ask or open a dialog, and finally change the editor
 * or hand lines to the runner. The runner reports back through two callbacks that refill or empty
 * the editor. MacroModified decides whether the user is asked to save, and Loading keeps the
 * model's own filling of the editor from counting as an edit.
 */
#include "shell/MacroForm.h"

#include "model/Format.h"
#include "model/Messages.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "shell/ConsoleFiles.h"
#include "shell/MacroState.h"

#include <filesystem>
#include <system_error>

namespace voren::shell {

MacroLineColour ColourOfMacroLine(std::string_view line) {
    // The "#" may stand anywhere: a command followed by a comment is lime over its whole length.
    return line.find('#') != std::string_view::npos ? MacroLineColour::Lime : MacroLineColour::Silver;
}

MacroEditMenu EditMenuFor(bool modified, bool clipboardHasText, std::size_t textLength,
                          std::size_t selectionLength) {
    MacroEditMenu m;
    const bool selected = selectionLength > 0;
    m.Undo = modified;
    m.Cut = selected;
    m.Copy = selected;
    m.Delete = selected;
    m.Paste = clipboardHasText;
    // Off for an empty text and when everything is selected already: 10 of 10 characters gives
    // false, 4 of 10 gives true.
    m.SelectAll = textLength > 0 && selectionLength < textLength;
    return m;
}

namespace {

// A macro that was never saved has no file of its own.
bool NeverSaved(const std::string& name) {
    // The folder actions turn an empty name into "default", so both forms mean that saving has to
    // ask for a file.
    return name.empty() || name == "default";
}

std::string FolderOf(const std::string& file) {
    return std::filesystem::path(file).parent_path().string();
}

} // namespace

TFormMacroModel::TFormMacroModel(TMacroRunner& runner, IMacroEditor& editor, IMacroFormDialogs& dialogs)
    : runner_(runner), editor_(editor), dialogs_(dialogs) {
    runner_.MacroCleared = [this] {
        // Loading is raised around SetLines because the editor may report the change through
        // EditorChanged, which would mark the macro modified.
        Loading = true;
        editor_.SetLines({});
        Loading = false;
        AnaSyntax = true;
        MacroModified = false;
    };
    runner_.MacroLoaded = [this](const std::vector<std::string>& lines) {
        FillEditor(lines);
        // Comes after FillEditor, whose appended line is a change made with Loading off and may
        // set the flag.
        MacroModified = false;
    };
}

TFormMacroModel::~TFormMacroModel() {
    // The callbacks hold this object's address, so they must not stay in the runner after it is
    // gone.
    runner_.MacroCleared = nullptr;
    runner_.MacroLoaded = nullptr;
}

const std::string& TFormMacroModel::MacName() const {
    return MacroEngine().MacName;
}

TFormMacroView TFormMacroModel::View() const {
    TFormMacroView v;
    v.Title = Format(macroform::EditorTitle, {MacroBaseName(MacName())});
    const bool running = MacroRunning();
    v.NewEnabled = v.OpenEnabled = v.ExecEnabled = v.HelpEnabled = !running;
    v.SaveEnabled = MacroModified && !running;
    v.Folder1Enabled = v.Folder2Enabled = v.PsfEnabled = !running;
    // Stop follows the simulation and Abort the macro run, so during a run without a simulation
    // only Abort is available.
    v.StopEnabled = SimulationByMacro();
    v.AbortEnabled = running;
    v.InsertPaths = insertPaths_;
    return v;
}

EditCheck TFormMacroModel::SetInsertPaths(bool on) {
    insertPaths_ = on;
    return EditCheck::Accept();
}

void TFormMacroModel::EditorChanged() {
    if (!Loading) MacroModified = true;
}

void TFormMacroModel::FillEditor(const std::vector<std::string>& lines) {
    Loading = true;
    editor_.SetLines(lines);
    Loading = false;
    // The appended line is a change of its own: the whole text is coloured once.
    AnaSyntax = true;
    // Gives the editor an empty last line, which SaveTo drops again, so loading and saving do not
    // lengthen the file. Callers reset MacroModified afterwards.
    editor_.AppendLine("");
}

bool TFormMacroModel::SaveTo(const std::string& file) {
    std::vector<std::string> lines = editor_.Lines();
    // The editor's last line is the end of the text, not a line of the macro.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (!SaveTextLines(file, lines, LineEnd::LF)) {
        ShowErrorMessage(Format(macroform::CannotSave, {file}));
        return false;
    }
    // Name and flag change only after a successful write, so a failed save leaves the macro
    // modified under its old name. The message goes last, when receivers can already read the new
    // name.
    MacroEngine().MacName = file;
    MacroModified = false;
    SendVorenMessage(this, msg::MacroFileChanged, 1, 0);
    return true;
}

bool TFormMacroModel::ActSave() {
    if (MacroRunning()) return false;
    MacroFileRequest r{macroform::SaveTitle, macroform::SaveFilter,
                       NeverSaved(MacName()) ? ProjectImportPath() : FolderOf(MacName()),
                       NeverSaved(MacName()) ? std::string() : MacName()};
    for (;;) {
        std::string file = dialogs_.SaveFile(r);
        if (file.empty()) return false;
        // A name typed without an extension is a macro file.
        if (std::filesystem::path(file).extension().empty()) file += ".vma";
        std::error_code ec;
        // Checked after the extension is added, so the question concerns the file really written.
        // Saving over the macro's own file asks nothing. With an error code passed, exists returns
        // false on failure instead of throwing, and the save itself then reports the trouble.
        if (file != MacName() && std::filesystem::exists(file, ec)) {
            const Answer a = CurrentUi().AskQuestion(Format(macroform::Exists, {file}), QuestionButtons::YesNoCancel, Answer::No);
            if (a == Answer::Cancel) return false;
            if (a == Answer::No) {
                // No reopens the dialog at the refused name so that another can be chosen; Cancel
                // gives up the save.
                r.File = file;
                r.Folder = FolderOf(file);
                continue;
            }
        }
        return SaveTo(file);
    }
}

// True means the caller may replace the macro. After No the flag stays set, so an open that is
// then cancelled still leaves the macro marked as modified.
bool TFormMacroModel::AskSaveMacro() {
    if (!MacroModified) return true;
    const Answer a = CurrentUi().AskQuestion(Format(macroform::Modified, {MacName()}), QuestionButtons::YesNoCancel);
    if (a == Answer::Cancel) return false;
    if (a == Answer::Yes) return ActSave();
    return true;
}

bool TFormMacroModel::ActNewMacro() {
    if (MacroRunning() || !AskSaveMacro()) return false;
    // The editor is emptied, and its flag reset, through the MacroCleared callback.
    runner_.ClearMacro();
    return true;
}

bool TFormMacroModel::ActOpen() {
    if (MacroRunning() || !AskSaveMacro()) return false;
    const std::string file = dialogs_.OpenFile(
        {"Open a macro", "", NeverSaved(MacName()) ? ProjectImportPath() : FolderOf(MacName()), ""});
    if (file.empty()) return false;
    std::vector<std::string> lines;
    std::string error;
    // The file is read before anything is cleared, so a failure keeps the present macro.
    if (!ReadMacroFile(file, lines, error)) {
        ShowErrorMessage(error);
        return false;
    }
    // Must precede the lines below, because its callback empties the editor.
    runner_.ClearMacro();
    runner_.MacroList = lines;
    FillEditor(lines);
    MacroEngine().MacName = file;
    MacroModified = false;
    SendVorenMessage(this, msg::MacroFileChanged, 1, 0);
    return true;
}

RunOutcome TFormMacroModel::ActExec() {
    if (MacroRunning()) return RunOutcome::None;
    // Runs what the editor holds now, including unsaved edits.
    return runner_.Exec(editor_.Lines());
}

RunOutcome TFormMacroModel::ActHelp() {
    if (MacroRunning()) return RunOutcome::None;
    return runner_.Exec({"?"});
}

RunOutcome TFormMacroModel::RunOneLine(const std::string& line, bool insert) {
    // The line is put in the editor for later runs; only this single line is executed now, not the
    // rest of the macro.
    if (insert && insertPaths_) editor_.InsertLineBeforeCaret(line);
    return runner_.Exec({line});
}

RunOutcome TFormMacroModel::BrowseForFolder1() {
    if (MacroRunning()) return RunOutcome::None;
    const std::string folder = dialogs_.ChooseFolder({macroform::DicomCaption, "", DicomImportPath(), ""});
    if (folder.empty()) return RunOutcome::None;
    // A macro that already has a name keeps it; only an empty one becomes "default".
    if (MacName().empty()) MacroEngine().MacName = "default";
    return RunOneLine("set.dicom.repository \\path=" + folder, true);
}

RunOutcome TFormMacroModel::BrowseForFolder2() {
    if (MacroRunning()) return RunOutcome::None;
    const std::string folder = dialogs_.ChooseFolder({macroform::VorenCaption, "", ProjectImportPath(), ""});
    if (folder.empty()) return RunOutcome::None;
    if (MacName().empty()) MacroEngine().MacName = "default";
    return RunOneLine("set.voren.repository \\path=" + folder, true);
}

RunOutcome TFormMacroModel::ActPSF() {
    if (MacroRunning()) return RunOutcome::None;
    const std::string file =
        dialogs_.OpenFile({macroform::PsfTitle, macroform::PsfFilter, ProjectImportPath(), ""});
    if (file.empty()) return RunOutcome::None;
    MacroEngine().MacName = "default";
    return RunOneLine("link.psf \\path=" + file, true);
}

void TFormMacroModel::ActStop() {
    if (SimulationByMacro()) runner_.Stop();
}

void TFormMacroModel::ActAbort() {
    if (MacroRunning()) runner_.Abort();
}

void TFormMacroModel::CloseQuery() {
    if (!MacroModified) return;
    const Answer a = CurrentUi().AskQuestion(Format(macroform::Modified, {MacName()}), QuestionButtons::YesNo);
    if (a == Answer::Yes) {
        // A macro never saved has no name to write under: the save dialog asks for one.
        if (NeverSaved(MacName())) ActSave();
        else SaveTo(MacName());
    }
    // Cleared whatever the answer, so a second call does not ask again.
    MacroModified = false;
}

bool TFormMacroModel::LoadnExec(const std::string& file) {
    // The text reaches the editor through the MacroLoaded callback.
    return runner_.LoadnExec(file);
}

} // namespace voren::shell
