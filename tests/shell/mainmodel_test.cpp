// The command table's enabling rules, the workspace switch, the texts of the
// caption and status bar, the colour choice and the forced save.
#include "shell_testing.h"

#include "model/Version.h"
#include "model/ColorLUT.h"

#include <gtest/gtest.h>

using namespace voren::shell;
using A = Action;

namespace {

// Tries the numbers 0 to ActionCount - 1 as Actions, so it relies on the enum being numbered from
// 0 without gaps. A command is in the set exactly when Enabled accepts it for this state.
std::set<Action> EnabledSet(const MainState& s) {
    std::set<Action> out;
    for (int32_t i = 0; i < ActionCount; ++i)
        if (Enabled(static_cast<Action>(i), s)) out.insert(static_cast<Action>(i));
    return out;
}

// The tests compare these strings rather than the sets, so a failure prints command names instead
// of enum numbers. A std::set iterates in enum order, so the order in which an expected list is
// written doesn't matter.
std::string Names(const std::set<Action>& s) {
    std::string out;
    for (Action a : s) out += std::string(Command(a).Name) + " ";
    return out;
}

// Works on a copy and opens the conditions that depend on registered entry points and analysis
// windows. A command that is still disabled afterwards is therefore off because of the rest of the
// state.
MainState AllEntries(MainState s) {
    s.Entries.set();
    s.PsfWorkspace = true;
    s.DoseWorkspace = true;
    return s;
}

// A project open on the set-up page, saved, s1 active, every entry point there.
MainState Base() {
    MainState s;
    s.P = true;
    s.U = true;
    // The case labels below give the order of the four flags: s1, s2, s2e, s3. For example, {true,
    // false, true, false} is "s1 and s2e active".
    s.A = {true, false, false, false};
    return AllEntries(s);
}

// The 28 commands enabled in Base(). Save is absent because U is true there. Stop, Comm, Reset,
// Analyze, Profile and Comp are absent too, and each appears in a case below that sets up the
// state it needs. The "base" case checks this list itself, so if that one fails, look here before
// the others.
const std::set<Action> kBase{A::New,      A::Open,     A::SaveAs,     A::CTImport,    A::ImpPh,     A::StrImport,
                             A::PlanImp,  A::PSFLink,  A::DynaLog,    A::NewSlabs,    A::Seg,       A::Exit,
                             A::Config,   A::VRd,      A::SP,         A::Calib,       A::Run,       A::About,
                             A::Docu,     A::QGuide,   A::QGuideVer,  A::ProjPP,      A::PhspPP,    A::PSFAnalyze,
                             A::DosePP,   A::DoseAnalyze, A::DoseExport, A::Default};

// Erases first and inserts second, so a command named in both lists ends up in the result. Erasing
// a command that isn't in the set does nothing and goes unreported. Example: kBase has 28
// commands, kNeedRM takes away 17 of them, and {A::Comm, A::Reset} adds 2, which leaves 13 for
// "running processes".
std::set<Action> Minus(std::set<Action> s, std::initializer_list<Action> off, std::initializer_list<Action> on = {}) {
    for (Action a : off) s.erase(a);
    for (Action a : on) s.insert(a);
    return s;
}

// Everything that needs R and M (the plan import too: no set-up change
// reaches a running simulation).
const std::initializer_list<Action> kNeedRM{A::New,     A::Open,    A::SaveAs,   A::CTImport, A::ImpPh,
                                            A::StrImport, A::PlanImp, A::PSFLink, A::DynaLog, A::NewSlabs,
                                            A::Seg,     A::Config,  A::VRd,      A::SP,       A::Calib,
                                            A::Run,     A::Default};

} // namespace

// A default MainState with all entry points present must give the same nine commands that the "not
// P" case below leaves: 28 of kBase less 19.
TEST(EnabledRules, PlaceholderProjectEnablesOnlyTheFileOpenersAndHelp) {
    MainState s = AllEntries(MainState{});
    EXPECT_EQ(Names(EnabledSet(s)), Names({A::New, A::Open, A::Exit, A::About, A::Docu, A::QGuide, A::QGuideVer,
                                           A::PhspPP, A::PSFAnalyze}));
}

TEST(EnabledRules, EachTermAlone) {
    struct Case {
        const char* what;
        std::function<void(MainState&)> change;
        std::set<Action> expected;
    };
    // Expected sets are written as differences from kBase, so a command added to kBase is expected
    // in each case that doesn't take it off. Some terms act together: "not U" removes PlanImp on
    // the set-up page, but "W1 and not U" keeps it, and "W2 and not U" removes it again together
    // with Calib.
    const std::vector<Case> cases{
        {"base", [](MainState&) {}, kBase},
        {"not P", [](MainState& s) { s.P = false; },
         Minus(kBase, {A::SaveAs, A::CTImport, A::ImpPh, A::StrImport, A::PlanImp, A::PSFLink, A::DynaLog,
                       A::NewSlabs, A::Seg, A::Config, A::VRd, A::SP, A::Calib, A::Run, A::ProjPP, A::DosePP,
                       A::DoseAnalyze, A::DoseExport, A::Default})},
        {"not U", [](MainState& s) { s.U = false; },
         Minus(kBase, {A::CTImport, A::ImpPh, A::StrImport, A::PlanImp, A::PSFLink, A::DynaLog}, {A::Save})},
        // The dose calibration stays where the dose is looked at.
        {"W1", [](MainState& s) { s.Active = Page::Plan; },
         Minus(kBase, {A::CTImport, A::ImpPh, A::StrImport, A::PSFLink, A::DynaLog, A::NewSlabs, A::Config,
                       A::VRd, A::SP, A::Run, A::Default})},
        {"W1 and not U", [](MainState& s) { s.Active = Page::Plan; s.U = false; },
         Minus(kBase, {A::CTImport, A::ImpPh, A::StrImport, A::PSFLink, A::DynaLog, A::NewSlabs, A::Config,
                       A::VRd, A::SP, A::Run, A::Default}, {A::Save})},
        {"W2 and not U", [](MainState& s) { s.Active = Page::Dose; s.U = false; },
         Minus(kBase, {A::CTImport, A::ImpPh, A::StrImport, A::PlanImp, A::PSFLink, A::DynaLog, A::NewSlabs,
                       A::Config, A::VRd, A::SP, A::Calib, A::Run, A::Default}, {A::Save})},
        {"not R", [](MainState& s) { s.OnSimulation = true; }, Minus(kBase, kNeedRM)},
        {"not M", [](MainState& s) { s.MacroMode = true; }, Minus(kBase, kNeedRM)},
        {"only s2 active", [](MainState& s) { s.A = {false, true, false, false}; },
         Minus(kBase, {A::ImpPh, A::PSFLink, A::VRd})},
        {"only s3 active", [](MainState& s) { s.A = {false, false, false, true}; },
         Minus(kBase, {A::ImpPh, A::PSFLink, A::SP})},
        {"s1 and s2e active", [](MainState& s) { s.A = {true, false, true, false}; },
         Minus(kBase, {A::ImpPh, A::PSFLink})},
        {"no segment active", [](MainState& s) { s.A = {}; },
         Minus(kBase, {A::ImpPh, A::PSFLink, A::Config, A::VRd, A::SP, A::Run, A::Default})},
        {"Plan and Dose open", [](MainState& s) { s.PlanOn = true; }, Minus(kBase, {A::SaveAs})},
        {"Dose Evaluation open", [](MainState& s) { s.DoseOn = true; }, Minus(kBase, {A::SaveAs})},
        {"W3 holding an analysis", [](MainState& s) { s.Active = Page::PhaseSpace; s.PsfHoldsAnalysis = true; },
         Minus(kBase, {A::CTImport, A::ImpPh, A::StrImport, A::PlanImp, A::PSFLink, A::DynaLog, A::NewSlabs,
                       A::Config, A::VRd, A::SP, A::Calib, A::Run, A::Default}, {A::Analyze})},
        {"W3 with a focused map", [](MainState& s) {
             // Profile needs all three settings: the page, the analysis and the focused map. The
             // cases "focused map without analysis" and "focused map off W3" each drop one of them
             // and expect no Profile.
             s.Active = Page::PhaseSpace; s.PsfHoldsAnalysis = true; s.PsfFocusedMap = true; },
         Minus(kBase, {A::CTImport, A::ImpPh, A::StrImport, A::PlanImp, A::PSFLink, A::DynaLog, A::NewSlabs,
                       A::Config, A::VRd, A::SP, A::Calib, A::Run, A::Default}, {A::Analyze, A::Profile})},
        {"focused map without analysis", [](MainState& s) { s.Active = Page::PhaseSpace; s.PsfFocusedMap = true; },
         Minus(kBase, {A::CTImport, A::ImpPh, A::StrImport, A::PlanImp, A::PSFLink, A::DynaLog, A::NewSlabs,
                       A::Config, A::VRd, A::SP, A::Calib, A::Run, A::Default})},
        {"focused map off W3", [](MainState& s) { s.PsfHoldsAnalysis = true; s.PsfFocusedMap = true; }, kBase},
        {"W3 without analysis", [](MainState& s) { s.Active = Page::PhaseSpace; },
         Minus(kBase, {A::CTImport, A::ImpPh, A::StrImport, A::PlanImp, A::PSFLink, A::DynaLog, A::NewSlabs,
                       A::Config, A::VRd, A::SP, A::Calib, A::Run, A::Default})},
        {"W1 showing a dose", [](MainState& s) { s.Active = Page::Plan; s.PlanShowsDose = true; },
         Minus(kBase, {A::CTImport, A::ImpPh, A::StrImport, A::PSFLink, A::DynaLog, A::NewSlabs, A::Config,
                       A::VRd, A::SP, A::Run, A::Default}, {A::Comp})},
        {"running processes", [](MainState& s) {
             // OnSimulation alone removes the kNeedRM commands, as "not R" shows; the two process
             // flags bring in Comm and Reset.
             s.OnSimulation = true; s.ProcsRunning = true; s.AnyProcsSimulating = true; },
         Minus(kBase, kNeedRM, {A::Comm, A::Reset})},
        {"run stopping", [](MainState& s) {
             // The same state as the case above plus SimEnding, which takes Comm away again but
             // leaves Reset.
             s.OnSimulation = true; s.ProcsRunning = true; s.AnyProcsSimulating = true; s.SimEnding = true; },
         Minus(kBase, kNeedRM, {A::Reset})},
        {"run returned", [](MainState& s) { s.OnSimulation = true; s.SimuWaitToClose = true; },
         Minus(kBase, kNeedRM, {A::Stop})},
        {"run returned in macro mode", [](MainState& s) {
             // Differs from "run returned" by MacroMode alone, which withholds Stop. The kNeedRM
             // commands go only once, although both of their conditions fail here.
             s.OnSimulation = true; s.SimuWaitToClose = true; s.MacroMode = true; },
         Minus(kBase, kNeedRM)},
        {"no entry points", [](MainState& s) { s.Entries.reset(); },
         Minus(kBase, {A::New, A::SaveAs, A::CTImport, A::ImpPh, A::StrImport, A::PlanImp, A::DynaLog,
                       A::NewSlabs, A::Seg, A::Config, A::VRd, A::SP, A::Calib, A::Run, A::About, A::ProjPP,
                       A::PhspPP, A::DosePP, A::DoseExport})},
        {"no analysis windows", [](MainState& s) { s.PsfWorkspace = false; s.DoseWorkspace = false; },
         Minus(kBase, {A::PSFAnalyze, A::DoseAnalyze})},
    };
    for (const Case& c : cases) {
        // A fresh state for each case, so that no change carries over into the next.
        MainState s = Base();
        c.change(s);
        EXPECT_EQ(Names(EnabledSet(s)), Names(c.expected)) << c.what;
    }
}

TEST(EnabledRules, EachMissingEntryDisablesOnlyItsCommands) {
    EntryPoints e;
    EXPECT_TRUE(e.Present().none());
    e.CTImport = [](const std::vector<std::string>&) { return true; };
    MainState s = Base();
    // Replaces the full set of entries from Base(), so from here on just the CT import counts as
    // present.
    s.Entries = e.Present();
    EXPECT_TRUE(Enabled(A::CTImport, s));
    EXPECT_FALSE(Enabled(A::StrImport, s));
    EXPECT_FALSE(Enabled(A::New, s));
    // One dialog entry serves several commands: New, SaveAs and ProjPP all become enabled by it.
    e.ProjectDialog = [](ProjectDialogForm, ProjectDialogValues&) { return true; };
    // The state holds the result of the earlier Present() call, so it has to be taken again after
    // an entry is assigned.
    s.Entries = e.Present();
    EXPECT_TRUE(Enabled(A::New, s));
    EXPECT_TRUE(Enabled(A::SaveAs, s));
    EXPECT_TRUE(Enabled(A::ProjPP, s));
    EXPECT_FALSE(Enabled(A::DoseExport, s));
}

// Profile still has an enabling rule, tested above with a focused map; what it lacks is a place on
// a menu, bar or popup.
TEST(CommandTable, MakeAProfileSitsOnNoMenu) {
    EXPECT_EQ(Command(A::Profile).InMenu, Menu::None);
    EXPECT_EQ(Command(A::Profile).OnBar, Bar::None);
    EXPECT_EQ(Command(A::Profile).InPopup, Popup::None);
}

TEST(CommandTable, NamesCaptionsAndShortcuts) {
    EXPECT_STREQ(Command(A::ImpPh).MenuCaption, "Import a phase space");
    EXPECT_STREQ(Command(A::ImpPh).Caption, "Import from a PSF");
    EXPECT_STREQ(Command(A::ImpPh).Shortcut, "Ctrl+H");
    EXPECT_STREQ(Command(A::Seg).Shortcut, "Alt+G");
    EXPECT_STREQ(Command(A::Stop).Hint, "Exit simulation mode");
    EXPECT_STREQ(Command(A::PSFLink).Hint, "Link a phase space file");
    std::set<std::string> names;
    for (const CommandInfo& c : CommandTable()) {
        // Compares addresses: Command must return this very row of the table. Two rows with the
        // same Id could not both pass.
        EXPECT_EQ(&Command(c.Id), &c) << c.Name;
        // insert reports false for a name already seen. Names() above relies on distinct names to
        // tell two sets apart.
        EXPECT_TRUE(names.insert(c.Name).second) << c.Name;
    }
}

// Registers one recording workspace per page with the model. They all write to one log as "page
// number.call", so a test can check the order of calls across windows: 0 is Setup, 1 Plan, 2 Dose,
// 3 PhaseSpace and 4 Macro.
class MainModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        vshell::UseProgramFolder();
        env = std::make_unique<vshell::ShellEnv>();
        for (int i = 0; i < PageCount; ++i) {
            // The model is given a plain pointer while ws keeps ownership. Holding the workspaces
            // by unique_ptr keeps their addresses valid when the vector grows.
            ws.push_back(std::make_unique<vshell::RecordingWorkspace>(i, log));
            env->model.Register(static_cast<Page>(i), ws.back().get());
        }
    }
    vshell::RecordingWorkspace& W(Page p) { return *ws[static_cast<size_t>(p)]; }
    // The order of these three members matters. They are destroyed in reverse, so the model goes
    // before the workspaces it points to, and the log they write to goes last.
    std::vector<std::string> log;
    std::vector<std::unique_ptr<vshell::RecordingWorkspace>> ws;
    std::unique_ptr<vshell::ShellEnv> env;
};

TEST_F(MainModelTest, WorkspaceSwitchClosesTheOthersAndShowsThePage) {
    struct Case {
        Page page;
        std::vector<std::string> calls;
        bool toolArea;
    };
    // Without an analysis the phase space page is closed instead of shown, as the next test
    // checks, and the PhaseSpace case would not end in "3.Show".
    W(Page::PhaseSpace).analysis = true;
    // The cases run one after another on the same model. The other windows are closed whether or
    // not they were open: the first case closes 4, 2 and 3 although none has been shown. The order
    // differs by page, the page's own Show comes last, and Setup never gets a Close.
    const std::vector<Case> cases{
        {Page::Plan, {"4.Close", "2.Close", "3.Close", "1.Show"}, true},
        {Page::Dose, {"1.Close", "4.Close", "3.Close", "2.Show"}, true},
        {Page::PhaseSpace, {"1.Close", "4.Close", "2.Close", "3.Show"}, true},
        {Page::Macro, {"1.Close", "2.Close", "3.Close", "4.Show"}, false},
        {Page::Setup, {"1.Close", "2.Close", "4.Close", "3.Close", "0.RefreshProject", "0.Show"}, true},
    };
    for (const Case& c : cases) {
        log.clear();
        env->view.ToolArea.clear();
        env->model.SwitchTo(c.page);
        EXPECT_EQ(log, c.calls) << static_cast<int>(c.page);
        EXPECT_EQ(env->model.ActivePage(), c.page);
        EXPECT_EQ(env->view.Selected.back(), c.page);
        // Exactly one tool area call per switch; its value is false for the Macro page alone.
        ASSERT_EQ(env->view.ToolArea.size(), 1u);
        EXPECT_EQ(env->view.ToolArea[0], c.toolArea);
    }
}

TEST_F(MainModelTest, PhaseSpacePageWithoutAnalysisStaysEmptyAndLogsReloadOnce) {
    env->model.SwitchTo(Page::PhaseSpace);
    EXPECT_EQ(log.back(), "3.Close");
    // A pending log change makes the next switch to Setup reload the logs and then clear the mark,
    // both before the page is shown. The second switch below must not reload them again.
    W(Page::Macro).logsChanged = true;
    log.clear();
    env->model.SwitchTo(Page::Setup);
    EXPECT_EQ(log, (std::vector<std::string>{"1.Close", "2.Close", "4.Close", "3.Close", "0.RefreshProject",
                                             "0.InitLogs", "4.ClearLogsChanged", "0.Show"}));
    log.clear();
    env->model.SwitchTo(Page::Setup);
    EXPECT_EQ(std::count(log.begin(), log.end(), "0.InitLogs"), 0);
}

TEST_F(MainModelTest, UnregisteredPagesAreEmpty) {
    voren::shell::MainModel& m = env->model;
    // Registering nullptr replaces the recorder from SetUp. Switching, refreshing and F3 must then
    // work without a window, and the empty log shows that no call reached the old recorders.
    for (int i = 0; i < PageCount; ++i) m.Register(static_cast<Page>(i), nullptr);
    for (int i = 0; i < PageCount; ++i) m.SwitchTo(static_cast<Page>(i));
    m.RefreshAll(true);
    m.KeyF3();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(m.State().PsfWorkspace);
}

TEST_F(MainModelTest, RefreshAllTellsEveryWindowAndSelectsTheSetup) {
    // Starts away from Setup, so that the check of the active page proves that RefreshAll changed
    // it.
    env->model.SwitchTo(Page::Dose);
    log.clear();
    env->model.RefreshAll(true);
    EXPECT_EQ(log, (std::vector<std::string>{"0.RefreshProject", "0.Show", "3.RefreshProject", "1.RefreshProject",
                                             "2.RefreshProject", "4.Close", "0.InitLogs"}));
    EXPECT_EQ(env->model.ActivePage(), Page::Setup);
    log.clear();
    // The argument decides whether the logs are reloaded; with false, InitLogs must not be called.
    env->model.RefreshAll(false);
    EXPECT_EQ(std::count(log.begin(), log.end(), "0.InitLogs"), 0);
}

TEST_F(MainModelTest, WorkspaceCommandsAndF3) {
    voren::shell::MainModel& m = env->model;
    m.ActnWrkPhSp();
    EXPECT_EQ(m.ActivePage(), Page::PhaseSpace);
    EXPECT_TRUE(log.empty()); // a direct selection, no switch
    m.ActnWrkDose();
    EXPECT_EQ(m.ActivePage(), Page::Dose);
    EXPECT_EQ(log.back(), "2.Show");
    // F3 reaches the Dose window while its page is active. After ActnWrkSim the same key must call
    // no window at all.
    m.KeyF3();
    EXPECT_EQ(log.back(), "2.TestGamma");
    m.ActnWrkSim();
    log.clear();
    m.KeyF3();
    EXPECT_TRUE(log.empty());
}

TEST_F(MainModelTest, CaptionAndStatusTexts) {
    voren::shell::MainModel& m = env->model;
    EXPECT_EQ(m.Caption(), std::string("VOREN ") + voren::ProgramVersion() + " (Empty)");
    // No project open: the placeholder in the folder the program started in.
    EXPECT_EQ(m.ProjectPanelText(), "Project: " + (env->dir.path() / "Empty").string());
    // A project: its file.
    m.Project().Path = "/data/p";
    // The shown file is built from folder, Id and extension: "/data/p" and "p1" give
    // "/data/p/p1.vpj".
    m.Project().Id = "p1";
    EXPECT_EQ(m.ProjectPanelText(), "Project: /data/p/p1.vpj");
    EXPECT_EQ(m.MacroPanelText(false, "x.vma"), "");
    EXPECT_EQ(m.MacroPanelText(true, "/m/x.vma"), "Macro: /m/x.vma");
    // The two Param values take precedence over the open project and over the macro file passed
    // in. The macro text then has no blank after the colon, and the comparison is exact.
    m.ParamVPJ = "/c/p.vpj";
    m.ParamVMA = "/c/run.vma";
    EXPECT_EQ(m.ProjectPanelText(), "Project: /c/p.vpj");
    EXPECT_EQ(m.MacroPanelText(true, "/m/x.vma"), "Macro:/c/run.vma");
}

TEST_F(MainModelTest, ColourChangeTellsTheViewsAndTheBus) {
    // ImageLUT is global and outlives the test, so the test sets a gray table itself before
    // switching to colour, and ends with gray again.
    voren::CreateGrayLUT();
    // Has to exist before ColorChange, since it can only record messages sent while it is
    // listening.
    vshell::BusRecorder bus(voren::msg::ColorTableChanged);
    env->model.ColorChange(1);
    EXPECT_FALSE(voren::ImageLUT->Gray);
    EXPECT_EQ(log, (std::vector<std::string>{"3.ChangeColorNotify", "1.ChangeColorNotify", "2.ChangeColorNotify"}));
    ASSERT_EQ(bus.Messages.size(), 1u);
    EXPECT_EQ(bus.Messages[0].Param1, 0);
    env->model.ColorChange(0);
    EXPECT_TRUE(voren::ImageLUT->Gray);
}

TEST_F(MainModelTest, ForcedSaveRunsOnceAfterTheEvaluation) {
    env->CreateProject("forced");
    voren::TProject& p = env->model.Project();
    const auto vpj = env->dir.path() / "forced" / "forced.vpj";
    // Removes the file that creating the project left, so that its existence later proves that the
    // posted save wrote it.
    std::filesystem::remove(vpj);
    p.ForcedToSave = true;
    p.Changed = true;
    env->model.Evaluate();
    // A second evaluation before the posted work has run must not post a second save.
    env->model.Evaluate();
    EXPECT_FALSE(std::filesystem::exists(vpj)); // not inside the evaluation
    ASSERT_EQ(env->view.Posted.size(), 1u);
    env->view.RunPosted();
    EXPECT_TRUE(std::filesystem::exists(vpj));
    EXPECT_FALSE(p.ForcedToSave);
    EXPECT_FALSE(p.Changed);
    // The save has cleared ForcedToSave, so a further evaluation finds nothing to post.
    env->model.Evaluate();
    EXPECT_TRUE(env->view.Posted.empty());
}

TEST_F(MainModelTest, DefaultAsksThenResets) {
    env->CreateProject("defaults");
    voren::TProject& p = env->model.Project();
    p.SimProcs = 7;
    // Sets a value that differs from the default, so that the reset after Yes can be seen by the 5
    // being gone.
    p.SimData.Setup(voren::Segments::s2).nHistories = 5;
    // Cleared after the edits, so that the flag shows what ActnDefault itself did: it stays false
    // after No and becomes true after Yes.
    p.Changed = false;
    env->ui.Answers = {voren::Answer::No};
    env->model.ActnDefault();
    EXPECT_EQ(env->ui.Questions.back().Text, MainModel::DefaultQuestion());
    EXPECT_EQ(env->ui.Questions.back().Default, voren::Answer::No);
    EXPECT_FALSE(p.Changed);
    env->ui.Answers = {voren::Answer::Yes};
    log.clear();
    env->model.ActnDefault();
    EXPECT_TRUE(p.Changed);
    EXPECT_NE(p.SimData.Setup(voren::Segments::s2).nHistories, 5);
    EXPECT_EQ(log.back(), "0.InitLogs");
}
