#pragma once
// The Macro Mode window without Qt: the editor's macro (name, modified flag,
// colouring rule), the tool bar's actions with their enabled rules, the
// one-line macros of the folder, phase-space and help actions, the save and
// open flows and the question when the window closes. The run itself and the
// macro state belong to TMacroRunner; the window's editor and its file
// dialogs are reached through the two interfaces below.
#include "model/EditCheck.h"
#include "shell/MacroRunner.h"

#include <string>
#include <string_view>
#include <vector>

namespace voren::shell {

// The macro editor as the model sees it.
class IMacroEditor {
public:
    virtual ~IMacroEditor() = default;
    // The editor's text, one entry per line.
    virtual std::vector<std::string> Lines() const = 0;
    // Replaces the text (an empty list empties the editor).
    virtual void SetLines(const std::vector<std::string>& lines) = 0;
    // Appends one line at the end.
    virtual void AppendLine(const std::string& line) = 0;
    // Inserts `line` as a line of its own before the caret's line.
    virtual void InsertLineBeforeCaret(const std::string& line) = 0;
};

// A file or folder dialog of the window.
struct MacroFileRequest {
    std::string Title;
    std::string Filter; // "Name (*.ext)|*.ext|Any file (*.*)|*.*"; empty: none
    std::string Folder; // where the dialog opens
    std::string File;   // the name it proposes
};

// The window's dialogs: each returns the chosen path, or empty when cancelled.
class IMacroFormDialogs {
public:
    virtual ~IMacroFormDialogs() = default;
    virtual std::string SaveFile(const MacroFileRequest& r) = 0;
    virtual std::string OpenFile(const MacroFileRequest& r) = 0;
    virtual std::string ChooseFolder(const MacroFileRequest& r) = 0;
};

namespace macroform {
inline constexpr const char* EditorTitle = "MACRO EDITOR [%s]";
inline constexpr const char* SaveTitle = "Save VOREN macro file";
inline constexpr const char* SaveFilter = "VOREN macro file (*.vma)|*.vma|Any file (*.*)|*.*";
inline constexpr const char* PsfTitle = "Select a phase space header file";
inline constexpr const char* PsfFilter = "Phase space header file (*.IAEAheader)|*.IAEAheader|Any file (*.*)|*.*";
inline constexpr const char* DicomCaption = "Define the DICOM import path ";
inline constexpr const char* VorenCaption = "Define the VOREN import path ";
inline constexpr const char* Modified = "Macro %s has been modified, save the changes?";
inline constexpr const char* Exists = "Macro file:%s exists\rOverwrite?";
inline constexpr const char* CannotSave = "Error: Cannot save the macro file %s";

// The tool bar, left to right: each action's name and hint.
struct MacroAction {
    const char* Name;
    const char* Hint;
};
inline constexpr MacroAction ToolBar[] = {
    {"ActNewMacro", "Create a new macro"},
    {"ActOpen", "Open a macro"},
    {"ActSave", "Save current macro"},
    {"BrowseForFolder2", "Run \"set.voren.repository\" command"},
    {"BrowseForFolder1", "Run \"set.dicom.repository\" command"},
    {"ActPSF", "Run \"link.psf\" command"},
    {"ActExec", "Execute current macro"},
    {"ActStop", "Stop ZELVORAN execution"},
    {"ActAbort", "Abort macro execution"},
    {"ActHelp", "Command reference"},
};
inline constexpr const char* InsertPaths = "Insert paths in macro";
} // namespace macroform

// The colour of an editor line: lime when it holds "#" (a comment), else silver.
enum class MacroLineColour { Silver, Lime };
MacroLineColour ColourOfMacroLine(std::string_view line);

// Enabled entries of the editor's context menu.
struct MacroEditMenu {
    bool Undo = false, Cut = false, Copy = false, Paste = false, Delete = false, SelectAll = false;
};
// `textLength` and `selectionLength` in characters.
MacroEditMenu EditMenuFor(bool modified, bool clipboardHasText, std::size_t textLength,
                          std::size_t selectionLength);

// What the window shows.
struct TFormMacroView {
    std::string Title; // "MACRO EDITOR [name]"
    bool NewEnabled = false, OpenEnabled = false, SaveEnabled = false;
    bool Folder1Enabled = false, Folder2Enabled = false, PsfEnabled = false;
    bool ExecEnabled = false, StopEnabled = false, AbortEnabled = false, HelpEnabled = false;
    bool InsertPaths = true;
};

class TFormMacroModel {
public:
    // Follows the runner's ClearMacro and LoadnExec with the editor.
    TFormMacroModel(TMacroRunner& runner, IMacroEditor& editor, IMacroFormDialogs& dialogs);
    ~TFormMacroModel();
    TFormMacroModel(const TFormMacroModel&) = delete;
    TFormMacroModel& operator=(const TFormMacroModel&) = delete;

    TFormMacroView View() const;

    // ---- state
    bool AnaSyntax = true;      // recolour the editor on its next change
    bool Loading = false;       // the editor is being filled from a file
    bool MacroModified = false; // the editor changed since the last load or save
    // cbPaths: the one-line macros of the folder and phase-space actions go
    // into the editor too.
    EditCheck SetInsertPaths(bool on);
    // The macro's name (MacName): a file, or "default" when never saved.
    const std::string& MacName() const;

    // Every change of the editor's text.
    void EditorChanged();

    // ---- actions
    // New: asks to save a modified macro, then an empty macro. False when cancelled.
    bool ActNewMacro();
    // Open: asks to save, then reads a chosen file into the editor. False when
    // cancelled or the file cannot be read (the macro left as it was).
    bool ActOpen();
    // Save: the save dialog with its overwrite question. False when nothing was saved.
    bool ActSave();
    // Runs the editor's text (ignored while a run is in progress).
    RunOutcome ActExec();
    // Runs the one-line macro "?".
    RunOutcome ActHelp();
    // The DICOM (1) and VOREN (2) folder actions and the phase-space action:
    // a chosen folder or file runs its one-line macro. None when cancelled.
    RunOutcome BrowseForFolder1();
    RunOutcome BrowseForFolder2();
    RunOutcome ActPSF();
    void ActStop();
    void ActAbort();

    // Asks to save a modified macro (Yes, No, Cancel). False on Cancel, or when
    // Yes was answered and the macro was not saved.
    bool AskSaveMacro();
    // The window closes: a modified macro may be saved (Yes, No); never refused.
    void CloseQuery();

    // Reads `file` and runs it (the runner's LoadnExec, the editor following).
    bool LoadnExec(const std::string& file);

private:
    void FillEditor(const std::vector<std::string>& lines);
    bool SaveTo(const std::string& file);
    RunOutcome RunOneLine(const std::string& line, bool insert);

    TMacroRunner& runner_;
    IMacroEditor& editor_;
    IMacroFormDialogs& dialogs_;
    bool insertPaths_ = true;
};

} // namespace voren::shell
