// The window's road of a simulation on the stand-in engines: Run, the run
// control to its end, and Exit. The run's results come in with the project
// file that claims them when the run ends; leaving simulation mode writes
// nothing again. Meanwhile no set-up change reaches the project, neither by
// the window's commands nor by a macro, so that the dose is the one of the
// set-up the run started with.
#include "model/ClaimedResults.h"
#include "model/PlanDigest.h"
#include "model/StagedMove.h"
#include "run/SimRunControl.h"
#include "run_manager/manager_support.h"
#include "shell/EvalCommands.h"
#include "shell/MacroEnvCommands.h"
#include "shell/MacroGeometryCommands.h"
#include "shell/MacroImportPlan.h"
#include "shell/MacroLogCommands.h"
#include "shell/MacroPlanCommands.h"
#include "shell/MacroProjectCommands.h"
#include "shell/MacroRunCommands.h"
#include "shell/MacroRunner.h"
#include "shell/MacroSimCommands.h"
#include "shell/MacroState.h"
#include "shell/SimulationRuns.h"
#include "shell_testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace voren;
using namespace voren::shell;
namespace fs = std::filesystem;

namespace {

// The file's inode and modification time: a file written again has others.
std::pair<ino_t, int64_t> Identity(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {0, 0};
    return {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(RunRoad, ARunIsRecordedWithItsDoseAndNoSetUpChangeReachesItByWindowOrMacro) {
    vshell::UseProgramFolder();
    InitMacroEngine();
    simtest::ScopedEnv clock(std::map<std::string, std::string>{{"STANDIN_TIME_SCALE", "0.01"}});
    vshell::ShellEnv env;
    const fs::path folder = env.dir.path() / "road";
    {
        auto made = mgrtest::MakeRunProject(folder, {}, 2 * 50000.0, 2);
        ASSERT_TRUE(made->SaveToFile());
    }
    const fs::path file = folder / "proj.vpj";
    ASSERT_TRUE(env.commands.DirectOpen(file.string()));
    TProject& p = env.model.Project();
    ASSERT_EQ(p.Id, "proj");
    const TPlanDigest startPlan = DigestOfPlan(p.Linac());

    TSimulationRuns runs(env.model, env.commands, env.entries);
    TSimRunControl rc(mgrtest::Settings(false));
    runs.SetRunner(&rc);
    int saves = 0;
    env.commands.SaveFile = [&saves](TProject& q) {
        ++saves;
        return q.SaveToFile();
    };

    // A macro runner as the program has one, every command registered.
    TMacroRunner macro;
    RegisterEnvironmentCommands(macro);
    RegisterProjectCommands(macro);
    RegisterPlanCommands(macro);
    RegisterSimulationCommands(macro);
    RegisterGeometryCommands(macro);
    RegisterPlanImportCommand(macro);
    RegisterLogCommands(macro);
    RegisterEvalCommands(macro);
    int simulated = 0;
    SimulateEngines engines;
    engines.Manager = [&simulated](TProject&) {
        ++simulated;
        return SimulateResult::Ok;
    };
    RegisterRunCommands(macro, engines);
    macro.SaveInterval = std::chrono::hours(1);
    macro.SimulationRunning = [&] { return env.model.OnSimulation || rc.InProgress(); };

    runs.Run();
    ASSERT_TRUE(rc.InProgress()) << rc.RunStatus();
    saves = 0;
    mgrtest::DriveRun(rc, 36000000, [&] { return rc.Phase() == RunPhase::Waiting; });
    ASSERT_EQ(rc.Phase(), RunPhase::Waiting) << rc.RunStatus();
    runs.SyncState();

    // The window: the plan import is grey like every other set-up command,
    // on the set-up page and on the Plan and Dose page alike.
    for (Page page : {Page::Setup, Page::Plan}) {
        MainState s = env.model.State();
        s.Active = page;
        for (Action a : {Action::New, Action::Open, Action::CTImport, Action::ImpPh, Action::StrImport,
                         Action::PlanImp, Action::PSFLink, Action::DynaLog, Action::NewSlabs, Action::Seg,
                         Action::Config, Action::VRd, Action::SP, Action::Calib, Action::Run, Action::Default})
            EXPECT_FALSE(Enabled(a, s)) << Command(a).Name << " on page " << static_cast<int>(page);
    }

    // A macro: every command that changes the set-up is refused, naming itself.
    const std::string repository = (vtest::fixturesDir() / "frame" / "hfs").string();
    macro.OpenMacroMode(folder.string());
    const std::vector<std::string> tried = {
        "import.plan",          "import.ct",           "import.structures",  "import.dynalogs",
        "config.simu \\seg=s3", "config.vr", "link.psf \\path=" + (folder / "proj.IAEAphsp").string(),
        "phantom \\dim=4,4 \\bin=1,1,1 \\mats=water \\thicks=2", "config.field", "add.field", "remove.field",
        "config.beam", "config.linac \\linac=8 \\mode=2", "new.project \\id=other", "simulate"};
    for (const std::string& line : tried) {
        SCOPED_TRACE(line);
        macro.Exec({"set.dicom.repository \\path=" + repository, line});
        const std::string console = macro.CommandConsole().PlainText();
        const std::string word = line.substr(0, line.find(' '));
        EXPECT_TRUE(Has(console, "Error: The command " + word + " changes the set-up of the project while a "
                                 "simulation of it runs"))
            << console;
    }
    macro.CloseMacroMode();
    EXPECT_EQ(simulated, 0);
    EXPECT_EQ(&env.model.Project(), &p);
    EXPECT_EQ(p.Id, "proj");
    EXPECT_EQ(DigestOfPlan(p.Linac()).Plan, startPlan.Plan) << "the plan is the one the run started with";
    EXPECT_EQ(saves, 0) << "nothing saved while the run goes";

    mgrtest::DriveRun(rc);
    ASSERT_TRUE(rc.LastResult()) << rc.RunStatus();
    EXPECT_TRUE(env.model.SimuWaitToClose);
    EXPECT_FALSE(env.model.SimHalted);
    // Recorded when the run ended: the dose with the project file that claims it.
    EXPECT_TRUE(mgrtest::ProcFolders(folder).empty());
    ASSERT_TRUE(fs::exists(folder / "proj-dose.f0"));
    const std::string recorded = vtest::readFile(file);
    EXPECT_TRUE(Has(recorded, "SEGMENT(4)calculated=1")) << recorded;
    EXPECT_TRUE(Has(recorded, "INVD=0")) << recorded;
    const auto identity = Identity(file);
    const double histories = p.SimData.Setup(Segments::s3).nHistories;

    // Exit leaves simulation mode and writes nothing again.
    runs.Exit();
    EXPECT_FALSE(env.model.OnSimulation);
    EXPECT_FALSE(runs.InSimulationMode());
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(Identity(file), identity);
    EXPECT_EQ(vtest::readFile(file), recorded);
    EXPECT_FALSE(p.Changed);
    EXPECT_TRUE(p.QueryStatus(Segments::s3, StatusCalculated));
    EXPECT_EQ(p.InvalidDose, 0);
    EXPECT_FALSE(p.segHasChanged(Segments::s3));
    EXPECT_EQ(p.SimData.Setup(Segments::s3).nHistories, histories);
    EXPECT_TRUE(ProjectDoseOf(p).Readable());
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
    for (const std::string& error : env.Errors()) ADD_FAILURE() << error;
    DoneMacroEngine();
}
