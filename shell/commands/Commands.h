#pragma once
// The main window's commands, one source file per menu: File (project and
// import commands), Setup, Simulation, Analysis, Help and the tree pop-ups.
// They work on the model's current project, ask through the installed
// UiServices and reach dialogs through the entry points.
#include "shell/MainModel.h"
#include "shell/commands/EntryPoints.h"

#include <functional>
#include <string>
#include <vector>

namespace voren {
struct SettledChange;
}

namespace voren::shell {

class ShellCommands {
public:
    ShellCommands(MainModel& model, EntryPoints& entries, IShellHost& host);

    // Runs the command of an action (nothing for one without an effect).
    void Execute(Action a);
    // Refreshes the model's entry-point bits from the entry points.
    void SyncEntries();

    // ---- project persistence (File)
    Answer AskSaveChanges();
    // The current project's unsaved changes before it is replaced or the
    // program ends: "save the changes?" (Yes saves; Cancel, or a save that
    // fails, stops); for a project open for viewing only, which cannot be
    // saved here, only whether to discard them (No, the default, stops).
    // True when the caller may go on.
    bool LeaveUnsavedChanges();
    bool ConfirmResultsDeletion(bool Ask);
    // False when the user declined the deletion or the project could not be written.
    bool SaveProject(bool Discard, bool Force);
    // Writes the current project (a water phantom becomes a CT first; the
    // CT files, and the DICOM reference data of a project saved for the
    // first time or without them, are committed with the project file).
    bool WriteProject();
    bool WriteProject(TProject& p);
    bool EnsureProjectFolder(const TProject& p);
    // Opens a project file as the current project. False, the current project
    // unchanged and `why` set to the reason (file and line), when it cannot be
    // read or is refused (cut, damaged, its material table refused). A change
    // cut short in its folder that the open settled is told once, a warning.
    bool DirectOpen(const std::string& fileName, std::string* why = nullptr);
    // True when the project file (letter case ignored) exists.
    bool ProjectFileExists(const std::string& fileName) const;
    bool DirectNewProject(const std::string& fileName, int32_t linacModel, int32_t opMode);

    void FileNew();
    void FileOpen();
    // False when it was declined or failed (the failure has been reported).
    bool FileSave();
    void FileSaveAs();
    void ProjectProperties();
    void ImportCT();
    void ImportStructures();
    void ImportPlan();
    void ImportPSF();
    void LinkPSF();
    void LinkPSFFile(const std::string& file);
    void NewSlabs();
    void VoxelGeometry();
    void DynaLog();

    // ---- Setup
    void Configure();
    void VarianceReduction();
    void Transport();
    void Calibration();

    // ---- Simulation
    void Run();
    void Change();
    void Reset();
    void StopSimulation();

    // ---- Analysis
    void AnalyzePhaseSpace();
    void CompareCurves();
    void MakeProfile();

    // ---- Help
    void About();
    void UserManual();
    void QuickGuide();
    void QuickGuideVersion();

    // ---- tree pop-ups (on the selected node)
    int32_t SelectedNode = -1;
    void PhaseSpaceProperties();
    void PhaseSpaceAnalyze();
    void DoseProperties();
    void DoseAnalyze();
    void DoseExport();

    // Writes a project's files (replaceable to inject a failure in tests).
    std::function<bool(TProject&)> SaveFile = [](TProject& p) { return p.SaveToFile(); };

private:
    void OpenDoc(const char* relative, const char* failText);
    // "The document is <path>" (or "should be" when the file is missing).
    static std::string DocumentPlace(const std::filesystem::path& file);
    std::string ProjectFolderOf(const TProject& p) const;

    MainModel& m_;
    EntryPoints& e_;
    IShellHost& host_;
};

// The busy timer for the length of a scope.
class BusyCursor {
public:
    explicit BusyCursor(IShellHost& host) : host_(host) { host_.SetBusy(true); }
    ~BusyCursor() { host_.SetBusy(false); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    IShellHost& host_;
};

// Tells the user of the changes cut short that an open settled, in one
// warning; nothing when there were none.
void ReportSettledChanges(const std::vector<SettledChange>& settled);

// Texts of the project commands.
namespace texts {
inline constexpr const char* SaveChanges =
    "There are modified data in the current project.\rDo you want to save the changes? ";
inline constexpr const char* OpenError = "Error loading the Project. Possible causes are:       \r"
                                         " - The selected file is not a project file.          \r"
                                         " - The file is corrupt. ";
inline constexpr const char* FolderNotCreated = "Error: The project folder cannot be created";
inline constexpr const char* SaveAsFolder = "Error: Unable to create the project folder";
inline constexpr const char* ResultsNotDeleted = "Simulation results can not be deleted";
inline constexpr const char* PhantomNotConverted = "Warning: Unable to convert the phantom to a CT volume";
inline constexpr const char* SecondDeletionWarning = "Simulation results will be permanently DELETED!\rAre you sure? ";
inline constexpr const char* ManualFailed = "Unable to open the VOREN User's Manual";
inline constexpr const char* GuideFailed = "Unable to open the VOREN Quick Start Guide";
inline constexpr const char* GuideVerFailed = "Unable to open the VOREN Quick Start Guide to this version";
std::string FirstDeletionWarning(const std::string& id);
// The question before the unsaved changes of a project open for viewing only go.
std::string DiscardViewingOnly(const std::string& id, const std::string& reason);
} // namespace texts

} // namespace voren::shell
