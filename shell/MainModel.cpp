#include "shell/MainModel.h"

#include "model/ColorLUT.h"
#include "model/DialogFolder.h"
#include "model/PathsConfig.h"
#include "model/UiServices.h"
#include "model/Version.h"

#include <filesystem>

namespace voren::shell {

namespace fs = std::filesystem;

namespace {

using A = Action;
constexpr Menu mF = Menu::File, mSe = Menu::Setup, mSi = Menu::Simulation, mAn = Menu::Analysis,
               mH = Menu::Help, mN = Menu::None;
constexpr Bar bF = Bar::File, bC = Bar::Conf, bS = Bar::Simulation, bP = Bar::PSF, bN = Bar::None;
constexpr Popup pN = Popup::None;

const std::array<CommandInfo, ActionCount> kTable{{
    {A::New, "ActnNew", "New", "", "New", "Ctrl+N", mF, bF, pN, true},
    {A::Open, "ActnOpen", "Open", "", "Open", "Ctrl+O", mF, bF, pN, false},
    {A::Save, "ActnSave", "Save", "", "Save", "Ctrl+S", mF, bF, pN, false},
    {A::SaveAs, "ActnSaveAs", "Save &As...", "", "Save As", "", mF, bN, pN, true},
    {A::CTImport, "ActCTImport", "Import a CT volume", "", "Import a CT volume", "Ctrl+V", mF, bF, pN, true},
    {A::ImpPh, "ActnImpPh", "Import from a PSF", "Import a phase space", "Import from a PSF", "Ctrl+H", mF,
     bF, pN, true},
    {A::StrImport, "ActStrImport", "Import structures", "", "Import structures", "Ctrl+C", mF, bF, pN, true},
    {A::PlanImp, "ActPlanImp", "Import a Plan", "", "Import a Plan", "Ctrl+P", mF, bF, pN, true},
    {A::PSFLink, "ActPSFLink", "Link a phase space file", "", "Link a phase space file", "", mN, bF, pN,
     false},
    {A::DynaLog, "ActDynaLog", "Dynalog", "", "Reconstruct the plan from dynalog files", "", mN, bF, pN,
     true},
    {A::NewSlabs, "ActNewSlabs", "Slab phantom", "", "Create a slab phantom", "", mN, bF, pN, true},
    {A::Seg, "ActSeg", "Create voxelized geometry", "Create the voxelized geometry",
     "Create voxelized geometry", "Alt+G", mSe, bF, pN, true},
    {A::Exit, "Exit1", "E&xit", "", "", "", mF, bN, pN, false},
    {A::Config, "ActnConfig", "Configure", "Configure simulation", "Configure", "Alt+C", mSe, bC, pN, true},
    {A::VRd, "ActnVRd", "Variance Reduction", "Set Variance Reduction", "Variance Reduction", "Alt+V", mSe,
     bC, pN, true},
    {A::SP, "ActnSP", "Transport", "Configure transport", "Transport", "Alt+T", mSe, bC, pN, true},
    {A::Calib, "ActCalib", "Dose calibration", "", "Dose calibration", "", mN, bC, pN, true},
    {A::Run, "ActnRun", "Run", "", "Run", "Ctrl+R", mSi, bS, pN, true},
    {A::Comm, "ActnComm", "Change", "", "Change", "", mSi, bS, pN, true},
    {A::Reset, "ActnReset", "Reset", "", "Reset", "", mSi, bS, pN, true},
    {A::Stop, "ActnStop", "Exit", "", "Exit simulation mode", "", mN, bS, pN, true},
    {A::Analyze, "ActnAnalyze", "Analyze", "Analyze phase space", "Analyze", "", mAn, bP, pN, false},
    {A::Comp, "ActnComp", "Compare dose curves", "", "Compare dose curves", "", mAn, bP, pN, true},
    {A::Profile, "ActnProfile", "Make a profile", "", "Make a profile of a phase space 2D distribution", "",
     mN, bN, pN, true},
    {A::About, "ActnAbout", "&About...", "", "About", "", mH, bN, pN, true},
    {A::Docu, "ActnDocu", "User's Manual", "", "User's Manual", "", mH, bN, pN, false},
    {A::QGuide, "ActnQGuide", "Quick Start Guide", "", "Quick Start Guide", "", mH, bN, pN, false},
    {A::QGuideVer, "ActQGuideVer", "Quick Start Guide to this version", "",
     "Quick Start Guide to this version", "", mH, bN, pN, false},
    {A::ProjPP, "ActnProjPP", "Properties", "", "Properties", "", mN, bN, Popup::Project, true},
    {A::PhspPP, "ActnPhspPP", "Properties", "", "Properties", "", mN, bN, Popup::PhaseSpace, true},
    {A::PSFAnalyze, "ActnPSFAnalyze", "Analyze", "", "Analyze", "", mN, bN, Popup::PhaseSpace, false},
    {A::DosePP, "ActnDosePP", "Properties", "", "Properties", "", mN, bN, Popup::Dose, true},
    {A::DoseAnalyze, "ActnDoseAnalyze", "Analyze", "", "Analyze", "", mN, bN, Popup::Dose, false},
    {A::DoseExport, "AcDICOMExport", "Export in DICOM format", "", "Export in DICOM format", "", mN, bN,
     Popup::Dose, true},
    {A::Default, "ActnDefault", "Default", "", "Default", "", mN, bN, pN, false},
    {A::Show3D, "BitBtn1", "3D", "", "3D", "", mN, bN, pN, true},
}};

bool Rule(Action a, const MainState& s) {
    const bool P = s.P, U = s.U, R = !s.OnSimulation, M = !s.MacroMode;
    const bool W0 = s.Active == Page::Setup, W1 = s.Active == Page::Plan, W3 = s.Active == Page::PhaseSpace;
    const bool A1 = s.A[0], A2 = s.A[1], A2e = s.A[2], A3 = s.A[3];
    const bool anyA = A1 || A2 || A2e || A3;
    switch (a) {
    case A::New:
    case A::Open:
        return R && M;
    case A::Save:
        return !U && R && M;
    case A::SaveAs:
        return P && R && M && !s.PlanOn && !s.DoseOn;
    case A::CTImport:
    case A::StrImport:
    case A::DynaLog:
        return P && U && W0 && R && M;
    case A::ImpPh:
    case A::PSFLink:
        return P && U && W0 && R && M && A1 && !A2 && !A2e && !A3;
    case A::PlanImp:
        // Like every other set-up command, never while a simulation runs or a macro does.
        return ((P && U && W0) || W1) && R && M;
    case A::NewSlabs:
        return P && W0 && R && M;
    case A::Calib:
        // Also where the dose is looked at: the window there follows a new calibration.
        return P && (W0 || W1) && R && M;
    case A::Seg:
        return P && R && M;
    case A::Exit:
    case A::About:
    case A::Docu:
    case A::QGuide:
    case A::QGuideVer:
    case A::PhspPP:
        return true;
    case A::PSFAnalyze:
        return s.PsfWorkspace;
    case A::Config:
    case A::Run:
    case A::Default:
        return P && W0 && R && M && anyA;
    case A::VRd:
        return P && W0 && R && M && (A1 || A3);
    case A::SP:
        return P && W0 && R && M && (A1 || A2 || A2e);
    case A::Comm:
        return s.OnSimulation && s.ProcsRunning && s.AnyProcsSimulating && !s.SimEnding && M;
    case A::Reset:
        return s.OnSimulation && s.ProcsRunning && M;
    case A::Stop:
        return s.OnSimulation && s.SimuWaitToClose && M;
    case A::Analyze:
        return W3 && s.PsfHoldsAnalysis;
    case A::Profile:
        return W3 && s.PsfHoldsAnalysis && s.PsfFocusedMap;
    case A::Comp:
        return W1 && s.PlanShowsDose;
    case A::ProjPP:
    case A::DosePP:
    case A::DoseExport:
        return P;
    case A::DoseAnalyze:
        return P && s.DoseWorkspace;
    case A::Show3D:
        return false;
    }
    return false;
}

} // namespace

const std::array<CommandInfo, ActionCount>& CommandTable() {
    return kTable;
}

const CommandInfo& Command(Action a) {
    return kTable[static_cast<size_t>(ActionIndex(a))];
}

bool Enabled(Action a, const MainState& s) {
    if (Command(a).NeedsEntry && !s.Entries.test(static_cast<size_t>(ActionIndex(a)))) return false;
    return Rule(a, s);
}

std::bitset<ActionCount> EnabledAll(const MainState& s) {
    std::bitset<ActionCount> out;
    for (int32_t i = 0; i < ActionCount; ++i) out.set(static_cast<size_t>(i), Enabled(static_cast<Action>(i), s));
    return out;
}

// ---- the model

MainModel::MainModel(std::string startFolder)
    : project_(std::make_unique<TProject>(std::string(EmptyProjectId), "Default", "Default", 1, 1)),
      currentFolder_(startFolder.empty() ? std::string() : fs::absolute(startFolder).lexically_normal().string()) {
    // The placeholder lives in the folder the program started in.
    std::error_code ec;
    project_->Path = !currentFolder_.empty() ? currentFolder_ : fs::current_path(ec).string();
    project_->Changed = false;
    project_->SetAllAsUnchanged();
    SetCurrentProject(project_.get());
    GlobalStructureVisibility().AllVisible = true;
}

void MainModel::SetCurrentFolder(std::string folder) {
    currentFolder_ = std::move(folder);
    SetDialogFolder(currentFolder_);
}

MainModel::~MainModel() {
    if (&CurrentProject() == project_.get()) SetCurrentProject(nullptr);
}

std::string MainModel::Absolute(const std::string& name) const {
    if (name.empty()) return currentFolder_;
    fs::path p(name);
    if (p.is_absolute()) return p.string();
    std::error_code ec;
    if (currentFolder_.empty()) return fs::absolute(p, ec).lexically_normal().string();
    return (fs::path(currentFolder_) / p).lexically_normal().string();
}

MainState MainModel::State() const {
    MainState s;
    const TProject& p = *project_;
    s.P = p.Id != EmptyProjectId;
    s.U = !p.Changed;
    s.Active = active_;
    s.OnSimulation = OnSimulation;
    s.SimuWaitToClose = SimuWaitToClose;
    s.SimEnding = SimEnding;
    s.MacroMode = MacroMode();
    for (Segments seg : AllSegments) s.A[SegIndex(seg)] = p.QueryStatus(seg, StatusActive);
    if (IWorkspace* w = Workspace(Page::Plan)) {
        s.PlanOn = w->IsOn();
        s.PlanShowsDose = w->ShowsDose();
    }
    if (IWorkspace* w = Workspace(Page::Dose)) {
        s.DoseOn = w->IsOn();
        s.DoseWorkspace = true;
    }
    if (IWorkspace* w = Workspace(Page::PhaseSpace)) {
        s.PsfHoldsAnalysis = w->HoldsAnalysis();
        s.PsfFocusedMap = s.PsfHoldsAnalysis && w->HasFocusedMap();
        s.PsfWorkspace = true;
    }
    s.ProcsRunning = ProcsRunning;
    s.AnyProcsSimulating = AnyProcsSimulating;
    s.Entries = entries_;
    return s;
}

std::bitset<ActionCount> MainModel::Evaluate() {
    const MainState s = State();
    // A forced save asked for by another window runs once, after this pass.
    if (project_->ForcedToSave && !saveQueued_ && WriteProjectHook) {
        saveQueued_ = true;
        view_->Post([this] {
            saveQueued_ = false;
            if (!project_->ForcedToSave) return;
            // One attempt: a save that fails has said why and keeps Changed.
            project_->ForcedToSave = false;
            if (WriteProjectHook && WriteProjectHook()) project_->Changed = false;
        });
    }
    const auto on = EnabledAll(s);
    if (StopEnabledHook && on.test(static_cast<size_t>(ActionIndex(Action::Stop)))) StopEnabledHook();
    return on;
}

// ---- workspaces

void MainModel::SwitchTo(Page page) {
    active_ = page;
    view_->SelectPage(page);
    auto close = [this](std::initializer_list<Page> pages) {
        for (Page p : pages)
            if (IWorkspace* w = Workspace(p)) w->Close();
    };
    view_->SetToolAreaVisible(page != Page::Macro);
    switch (page) {
    case Page::Setup:
        close({Page::Plan, Page::Dose, Page::Macro, Page::PhaseSpace});
        if (IWorkspace* w = Workspace(Page::Setup)) {
            w->RefreshProject();
            IWorkspace* macro = Workspace(Page::Macro);
            if (macro && macro->LogsChanged()) {
                w->InitLogs();
                macro->ClearLogsChanged();
            }
            w->Show();
        }
        break;
    case Page::Plan:
        close({Page::Macro, Page::Dose, Page::PhaseSpace});
        if (IWorkspace* w = Workspace(Page::Plan)) w->Show();
        break;
    case Page::Dose:
        close({Page::Plan, Page::Macro, Page::PhaseSpace});
        if (IWorkspace* w = Workspace(Page::Dose)) w->Show();
        break;
    case Page::PhaseSpace:
        close({Page::Plan, Page::Macro, Page::Dose});
        if (IWorkspace* w = Workspace(Page::PhaseSpace)) {
            if (w->HoldsAnalysis())
                w->Show();
            else
                w->Close();
        }
        break;
    case Page::Macro:
        close({Page::Plan, Page::Dose, Page::PhaseSpace});
        if (IWorkspace* w = Workspace(Page::Macro)) w->Show();
        break;
    case Page::Simulation:
        if (IWorkspace* w = Workspace(Page::Simulation)) w->Show();
        break;
    }
    view_->StatusChanged();
}

void MainModel::RefreshAll(bool withLogs) {
    IWorkspace* setup = Workspace(Page::Setup);
    if (setup) {
        setup->RefreshProject();
        setup->Show();
    }
    active_ = Page::Setup;
    view_->SelectPage(Page::Setup);
    view_->SetToolAreaVisible(true);
    for (Page p : {Page::PhaseSpace, Page::Plan, Page::Dose})
        if (IWorkspace* w = Workspace(p)) w->RefreshProject();
    if (IWorkspace* w = Workspace(Page::Macro)) w->Close();
    if (withLogs) {
        CurrentUi().ProcessPendingEvents();
        if (setup) setup->InitLogs();
    }
    view_->StatusChanged();
}

void MainModel::ActnWrkSim() {
    active_ = Page::Setup;
    view_->SelectPage(Page::Setup);
    view_->SetToolAreaVisible(true);
}

void MainModel::ActnWrkPhSp() {
    active_ = Page::PhaseSpace;
    view_->SelectPage(Page::PhaseSpace);
    view_->SetToolAreaVisible(true);
}

void MainModel::ActnWrkDose() {
    SwitchTo(Page::Dose);
}

void MainModel::KeyF3() {
    if (active_ != Page::Dose) return;
    if (IWorkspace* w = Workspace(Page::Dose)) w->TestGamma();
}

// ---- texts

std::string MainModel::Caption() const {
    const std::string c = std::string("VOREN ") + ProgramVersion() + " (" + project_->Id + ")";
    return ViewingOnly() ? c + ViewingOnlySuffix : c;
}

bool MainModel::ViewingOnly() const { return !claim_.Empty() && !claim_.MayWrite(); }

std::string MainModel::ViewingOnlyReason() const { return ViewingOnly() ? claim_.Refusal() : std::string(); }

std::string MainModel::ViewingOnlyText() const {
    const std::string why = ViewingOnlyReason();
    if (why.empty()) return {};
    return "The project " + claim_.File().string() + " is open for viewing only: it is neither run nor saved here (" +
           why + ")";
}

void MainModel::UpdateCaption() {
    view_->SetCaption(Caption());
}

std::string MainModel::ProjectPanelText() const {
    // The project file; the placeholder, which has none, by its folder and Id.
    const fs::path folder(project_->Path);
    const std::string file = project_->Id == EmptyProjectId ? (folder / project_->Id).string()
                                                            : (folder / (project_->Id + ".vpj")).string();
    const std::string shown = ParamVPJ.empty() ? file : ParamVPJ;
    return "Project: " + shown + (ViewingOnly() ? ViewingOnlySuffix : "");
}

std::string MainModel::ProjectPanelHint() const {
    const std::string why = ViewingOnlyText();
    return ProjectPanelText() + (why.empty() ? "" : "\n" + why);
}

std::string MainModel::MacroPanelText(bool macroMode, const std::string& macName) const {
    if (!ParamVMA.empty()) return "Macro:" + ParamVMA;
    if (macroMode) return "Macro: " + macName;
    return {};
}

// ---- colour table

void MainModel::ColorChange(int32_t item) {
    if (ImageLUT) {
        if (item == 0) {
            ImageLUT->Gray = true;
        } else if (item >= 1 && item <= 3) {
            // A table that cannot be read leaves the current one as it was.
            TColorLUT t;
            int32_t err = 0;
            t.LoadFromFile(fs::path(Paths().VORENPath) / LUTFileNames[static_cast<size_t>(item)], err);
            if (err == 0) *ImageLUT = t;
        }
    }
    for (Page p : {Page::PhaseSpace, Page::Plan, Page::Dose})
        if (IWorkspace* w = Workspace(p)) w->ChangeColorNotify();
    SendVorenMessage(this, msg::ColorTableChanged);
}

// ---- trees

void MainModel::GrowTree() {
    projectTree_.Build(*project_);
    structTree_.Build(*project_, GlobalStructureVisibility());
    view_->TreesChanged();
}

void MainModel::DropNode(int32_t node) {
    if (active_ == Page::PhaseSpace) {
        const auto r = projectTree_.PhaseSpaceOf(node);
        IWorkspace* w = Workspace(Page::PhaseSpace);
        if (r && w) {
            bool cancelled = false;
            w->PSFDropped(r->Segment, r->Field, cancelled);
        }
    } else if (active_ == Page::Dose) {
        if (projectTree_.DoseOf(node)) ActnWrkDose();
    }
}

void MainModel::AnalyzePSFNode(int32_t node) {
    const auto r = projectTree_.PhaseSpaceOf(node);
    IWorkspace* w = Workspace(Page::PhaseSpace);
    if (!r || !w) return;
    bool cancelled = false;
    w->PSFDropped(r->Segment, r->Field, cancelled);
    if (!cancelled) ActnWrkPhSp();
}

void MainModel::AnalyzeDoseNode(int32_t node) {
    if (projectTree_.DoseOf(node)) ActnWrkDose();
}

const char* MainModel::DefaultQuestion() {
    return "WARNING:\rAll simulation setup parameters will be changed \rto default values.\r\rAre you sure ?";
}

void MainModel::ActnDefault() {
    if (CurrentUi().AskQuestion(DefaultQuestion(), QuestionButtons::YesNo, Answer::No) != Answer::Yes) return;
    project_->SetDefaults();
    RefreshAll(true);
}

} // namespace voren::shell
