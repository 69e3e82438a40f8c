#pragma once
// The main window without its widgets: the command table and the rule that
// enables each command, the workspace pages and their switch, the status bar
// texts, the caption, the colour table choice, the project and structures
// trees, and the current project the shell owns.
//
// The window renders this state; the workspace windows plug in through
// IWorkspace, the dialogs through the entry points of shell/commands.
#include "model/Messages.h"
#include "model/Project.h"
#include "model/ProjectLock.h"
#include "shell/TreeModels.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace voren::shell {

// The caption's mark of a project open for viewing only (another VOREN held it).
inline constexpr const char* ViewingOnlySuffix = " - [viewing only]";

// Pages of the workspace area; the first five have a tab.
enum class Page : int32_t { Setup = 0, Plan = 1, Dose = 2, PhaseSpace = 3, Macro = 4, Simulation = 5 };
inline constexpr int32_t PageCount = 6;
inline constexpr int32_t TabCount = 5;

// Every command of the window: menu, tool bars, pop-ups and the commands no
// control opens.
enum class Action : int32_t {
    New,
    Open,
    Save,
    SaveAs,
    CTImport,
    ImpPh,
    StrImport,
    PlanImp,
    PSFLink,
    DynaLog,
    NewSlabs,
    Seg,
    Exit,
    Config,
    VRd,
    SP,
    Calib,
    Run,
    Comm,
    Reset,
    Stop,
    Analyze,
    Comp,
    Profile,
    About,
    Docu,
    QGuide,
    QGuideVer,
    ProjPP,
    PhspPP,
    PSFAnalyze,
    DosePP,
    DoseAnalyze,
    DoseExport,
    Default,
    Show3D,
};
inline constexpr int32_t ActionCount = static_cast<int32_t>(Action::Show3D) + 1;
inline constexpr int32_t ActionIndex(Action a) {
    return static_cast<int32_t>(a);
}

enum class Menu : int32_t { None, File, Setup, Simulation, Analysis, Help };
enum class Bar : int32_t { None, File, Conf, Simulation, PSF };
enum class Popup : int32_t { None, Project, PhaseSpace, Dose };

// One row of the command table.
struct CommandInfo {
    Action Id;
    const char* Name;        // object name of the action
    const char* Caption;     // the action's caption
    const char* MenuCaption; // the menu item's caption (empty: none, or the action's)
    const char* Hint;
    const char* Shortcut; // portable key sequence text; empty for none
    Menu InMenu;
    Bar OnBar;
    Popup InPopup;
    bool NeedsEntry;      // disabled (a pop-up item hidden) without a registered entry point
};

const CommandInfo& Command(Action a);
const std::array<CommandInfo, ActionCount>& CommandTable();

// Everything the enabling rules read.
struct MainState {
    bool P = false;                // a project is open
    bool U = true;                 // no unsaved changes
    Page Active = Page::Setup;     // the active page of the workspace area
    bool OnSimulation = false;     // R is its negation
    bool SimuWaitToClose = false;  // the run call has returned
    bool SimEnding = false;        // an in-flight change asked the processes to stop
    bool MacroMode = false;        // M is its negation
    std::array<bool, SegmentCount> A{}; // segment Active flags s1, s2, s2e, s3
    bool PlanOn = false;           // the Plan and Dose window is open
    bool DoseOn = false;           // the Dose Evaluation window is open
    bool PsfHoldsAnalysis = false; // the Phase Space Analysis window holds an analysis
    bool PsfFocusedMap = false;    // ... and its focused map panel shows a distribution
    bool PlanShowsDose = false;    // the Plan and Dose window shows a dose
    bool ProcsRunning = false;     // the simulation manager has processes
    bool AnyProcsSimulating = false;
    bool PsfWorkspace = false;  // page 3 has a window
    bool DoseWorkspace = false; // page 2 has a window
    std::bitset<ActionCount> Entries; // registered entry points
};

// The enabling rule of a command (a pure function of the state).
bool Enabled(Action a, const MainState& s);
// All commands at once (bit i is action i).
std::bitset<ActionCount> EnabledAll(const MainState& s);

// A docked workspace window as the main window sees it. A page without a
// registered window stays empty; every call has a harmless default.
class IWorkspace {
public:
    virtual ~IWorkspace() = default;
    virtual void Show() {}
    virtual void Close() {}
    // The project was replaced or changed (the analysis windows close their analysis).
    virtual void RefreshProject() {}
    // Re-read the analysis (message 1041 with Param1 <= 0).
    virtual void RefreshAnalysis() {}
    virtual void ChangeColorNotify() {}
    virtual bool IsOn() const { return false; }
    // Phase Space Analysis: an analysis is held; Plan and Dose: a dose is shown.
    virtual bool HoldsAnalysis() const { return false; }
    // Phase Space Analysis: the focused map panel shows a distribution.
    virtual bool HasFocusedMap() const { return false; }
    virtual bool ShowsDose() const { return false; }
    // Plan and Dose: the project's dose calibration was saved.
    virtual void CalibrationChanged() {}
    virtual void CloseAnalysis() {}
    // Simulation Setup.
    virtual void InitInterface() {}
    virtual void InitLogs() {}
    // Macro Mode: the logs changed while a macro ran (cleared by the reader).
    virtual bool LogsChanged() const { return false; }
    virtual void ClearLogsChanged() {}
    // Dose Evaluation: the gamma self-test (F3).
    virtual void TestGamma() {}
    // Phase Space Analysis: analyse the phase space of a segment and field.
    virtual void PSFDropped(int32_t segment, int32_t field, bool& cancelled) { cancelled = true; (void)segment; (void)field; }
    // Phase Space Analysis: set up and run the analysis again ("Analyze phase space").
    virtual bool ConfigureAndAnalyze() { return false; }
};

// What the model asks of the window.
class IMainView {
public:
    virtual ~IMainView() = default;
    // Selects tab `page` (when it has one) and the page of the workspace area.
    virtual void SelectPage(Page page) = 0;
    virtual void SetToolAreaVisible(bool visible) = 0; // tree panel and tool bars
    virtual void ShowWorkspaces() = 0;                  // workspace area and tab strip
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void TreesChanged() = 0;
    virtual void StatusChanged() = 0;
    // Runs `work` once after the current event has been handled.
    virtual void Post(std::function<void()> work) = 0;
};

// A view that does nothing; Post runs the work at once.
class NullMainView : public IMainView {
public:
    void SelectPage(Page page) override { (void)page; }
    void SetToolAreaVisible(bool visible) override { (void)visible; }
    void ShowWorkspaces() override {}
    void SetCaption(const std::string& caption) override { (void)caption; }
    void TreesChanged() override {}
    void StatusChanged() override {}
    void Post(std::function<void()> work) override { work(); }
};

class MainModel {
public:
    // Creates the placeholder project (Id "Empty") and installs it as the
    // current project; `startFolder` is the current folder until a project opens.
    explicit MainModel(std::string startFolder);
    ~MainModel();
    MainModel(const MainModel&) = delete;
    MainModel& operator=(const MainModel&) = delete;

    TProject& Project() { return *project_; }
    const TProject& Project() const { return *project_; }
    // The hold of the current project's file (one owner per project): taken
    // when a project is opened or made, released when another replaces it or
    // the program ends.
    const ProjectClaim& Claim() const { return claim_; }
    void SetClaim(ProjectClaim claim) { claim_ = std::move(claim); }

    void SetView(IMainView* view) { view_ = view ? view : &nullView_; }
    IMainView& View() { return *view_; }

    // ---- workspaces
    void Register(Page page, IWorkspace* ws) { workspaces_[static_cast<size_t>(page)] = ws; }
    IWorkspace* Workspace(Page page) const { return workspaces_[static_cast<size_t>(page)]; }
    Page ActivePage() const { return active_; }
    // The tab switch: selects the page, closes the others and shows it.
    void SwitchTo(Page page);
    // Project replaced: the set-up refreshes, tab 0, the analysis windows
    // refresh, macro mode closes; with logs the set-up reloads them.
    void RefreshAll(bool withLogs);
    // Workspace commands the program calls.
    void ActnWrkSim();
    void ActnWrkPhSp();
    void ActnWrkDose();
    // F3 on the Dose Evaluation page.
    void KeyF3();

    // ---- run flags (the simulation commands set them)
    bool OnSimulation = false;
    bool SimuWaitToClose = false;
    bool SimEnding = false;
    bool SimHalted = false;
    bool fDragging = false;
    bool ProcsRunning = false;
    bool AnyProcsSimulating = false;

    // ---- command-line parameters and the current folder
    std::string ParamVPJ;
    std::string ParamVMA;
    const std::string& CurrentFolder() const { return currentFolder_; }
    // The project's folder: relative names are taken from it and file dialogs open in it.
    void SetCurrentFolder(std::string folder);
    // A name relative to the current folder made absolute.
    std::string Absolute(const std::string& name) const;

    // ---- enabling
    std::bitset<ActionCount>& Entries() { return entries_; }
    MainState State() const;
    // One evaluation pass: every rule; a pending forced save is queued once.
    std::bitset<ActionCount> Evaluate();
    // Writes the project (installed by the project commands); used by the forced save.
    std::function<bool()> WriteProjectHook;
    // Called by every pass that finds the simulation mode's Exit enabled (the
    // simulation manager shows its end notice).
    std::function<void()> StopEnabledHook;

    // ---- texts
    // The project may be neither run nor saved here: another VOREN held it
    // when it was opened (until it is opened again), or no lock can be had
    // where that is not allowed.
    bool ViewingOnly() const;
    // Why, naming the owner or the lock's fault; empty when it may be run and saved.
    std::string ViewingOnlyReason() const;
    // "The project <file> is open for viewing only: it is neither run nor
    // saved here (<reason>)"; empty when it may be run and saved.
    std::string ViewingOnlyText() const;
    // "VOREN <version> (<Id>)"; this and the project panel end in
    // ViewingOnlySuffix while the project is open for viewing only.
    std::string Caption() const;
    void UpdateCaption();
    // Panel 1 and 2 of the status bar; `macName` is the macro engine's file name.
    std::string ProjectPanelText() const;
    // The hint of panel 1: its text, and for a project open for viewing only
    // why (ViewingOnlyText) on a line of its own.
    std::string ProjectPanelHint() const;
    std::string MacroPanelText(bool macroMode, const std::string& macName) const;

    // ---- colour table: 0 Gray, 1 Rainbow, 2 Polar, 3 Blue
    static constexpr std::array<const char*, 4> ColorItems{"Gray", "Rainbow", "Polar", "Blue"};
    void ColorChange(int32_t item);

    // ---- trees
    ProjectTreeModel& ProjectTree() { return projectTree_; }
    StructTreeModel& StructTree() { return structTree_; }
    void GrowTree();
    // A drop of node `node` of the project tree onto the workspace area.
    void DropNode(int32_t node);
    // Pop-up Analyze of a phase-space node.
    void AnalyzePSFNode(int32_t node);
    // Pop-up Analyze of the dose node.
    void AnalyzeDoseNode(int32_t node);

    // ActnDefault: the question, then the project's defaults and RefreshAll with logs.
    static const char* DefaultQuestion();
    void ActnDefault();

private:
    std::unique_ptr<TProject> project_;
    ProjectClaim claim_;
    std::array<IWorkspace*, PageCount> workspaces_{};
    Page active_ = Page::Setup;
    std::string currentFolder_;
    std::bitset<ActionCount> entries_;
    bool saveQueued_ = false;
    ProjectTreeModel projectTree_;
    StructTreeModel structTree_;
    NullMainView nullView_;
    IMainView* view_ = &nullView_;
};

} // namespace voren::shell
