// Whole runs of the run control on the stand-in engines with a scaled clock:
// merges, sequential start, in-flight change and stop, resets, failing and
// hung engines, failed merges and refusals.
#include "dose/DosVolume.h"
#include "dose/ProjectVolumes.h"
#include "geometry/WaterGeometry.h"
#include "engines/inputs.h"
#include "manager_support.h"
#include "model/Format.h"
#include "model/Messages.h"
#include "model/ResultFiles.h"
#include "model/StagedFile.h"
#include "model/TextFile.h"
#include "phasespace/IAEAPhaseSpace.h"
#include "run/ChildProcess.h"
#include "run/EngineReports.h"
#include "run/StaleEngines.h"
#include "support/projectholder.h"
#include "support/iaea_generator.h"

#include <cmath>
#include <map>
#include <sys/wait.h>
#include <sstream>

using namespace voren;
using namespace mgrtest;
namespace gen = vtest::iaea;

namespace {

// Builds the variables that a ScopedEnv sets for the engines: their clock scale, the fault to play
// and the process folder that plays it. The default scale "0.01" equals Scale, so engine time and
// the control's ticks run at one pace. A test that passes another scale here must hand the same
// number to DriveRun, as those with "0.05" do, or the control's time drifts from the engines'.
std::map<std::string, std::string> Env(const std::string& fault = "", const std::string& proc = "",
                                       const std::string& scale = "0.01") {
    return {{"STANDIN_TIME_SCALE", scale}, {"STANDIN_FAULT", fault}, {"STANDIN_FAULT_PROC", proc}};
}

// What the finish callback of a run left behind. `ok` says something only once `called` is true,
// as both start as false. `calls` shows whether the callback came more than once, which the two
// flags can't tell.
struct Outcome {
    bool called = false;
    bool ok = false;
    int calls = 0;
};

// The returned callback holds a reference to `o`, not a copy, so the Outcome must still exist
// whenever the run control calls it. Use a fresh Outcome for each run: the callback never resets
// the count.
ISimulationRunner::Finished Record(Outcome& o) {
    return [&o](bool ok) {
        o.called = true;
        o.ok = ok;
        ++o.calls;
    };
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The numbers of the data lines of a dose report ("dose unc").
std::vector<std::pair<double, double>> DoseLines(const fs::path& f) {
    // Lines with a '#' anywhere and blank lines are skipped. A line whose first two words don't
    // both parse as numbers is dropped without an error, and further words are ignored: "1.5 0.2
    // x" gives (1.5, 0.2). Callers therefore check the number of pairs before they compare values.
    std::vector<std::pair<double, double>> v;
    std::vector<std::string> lines;
    ReadTextLines(f, lines);
    for (const std::string& l : lines) {
        if (l.find('#') != std::string::npos || l.find_first_not_of(" \t") == std::string::npos) continue;
        std::istringstream in(l);
        std::string a, b;
        in >> a >> b;
        double x = 0, y = 0;
        if (ParseDouble(a, x) && ParseDouble(b, y)) v.emplace_back(x, y);
    }
    return v;
}

// Starts a program with its standard output sent to `out`, and polls every 5 ms until it has
// ended. There is no time limit, so the program must end by itself. The callers here ask the
// result only for Success().
ExitStatus RunToEnd(const fs::path& program, const std::vector<std::string>& args, const fs::path& out) {
    ChildProcessOptions o;
    o.program = program;
    o.args = args;
    o.stdoutFile = out;
    ChildProcess p;
    // A program that can't be started gives a default ExitStatus, so the caller sees a status and
    // not an exception from here.
    if (!p.Start(o)) return {};
    while (p.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return p.Status();
}

} // namespace

// ---- merged runs ----------------------------------------------------------------

TEST(RunControl, FourProcessDoseIsMergedLikeTheNumpyOracleAndFoldersGo) {
    // The order of these declarations matters in every test here: locals are destroyed in reverse,
    // so the temporary folder goes last, after the control and the project that use files in it.
    vtest::TempDir tmp;
    // Set before Run, because a child process takes its environment at the moment it is started.
    simtest::ScopedEnv env(Env());
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    // The histories are the total of the run: 240000 over 4 processes gives the 60000 that each
    // process is checked for below.
    auto project = MakeRunProject(tmp / "project", {}, 4 * 60000.0, 4);
    // An old dose under the result's name. Its text holds no numbers, so DoseLines would return 0
    // pairs if the merge left it in place, and the check for 48 would fail.
    vtest::writeFile(tmp / "project" / "proj-dose.f0", "an older dose\n");
    TSimRunControl rc(Settings());
    HookView view;
    rc.SetView(&view);
    // The reports as the merge reads them, kept aside for the oracle.
    fs::create_directories(tmp / "aside");
    std::vector<int64_t> hist;
    // Merging is the moment when the engines' reports are final but their folders still exist;
    // after a good merge the folders are gone. The view is told of many changes, so a filled
    // `hist` marks the copy as done and keeps it to the first call in that phase.
    view.onChange = [&] {
        if (rc.Phase() != RunPhase::Merging || !hist.empty()) return;
        for (int32_t i = 0; i < rc.ChildCount(); ++i) {
            const TSimCore& c = rc.Core(i);
            fs::copy_file(c.GetReportName(), tmp / "aside" / ("r" + std::to_string(i)));
            // The history count of each process goes to the oracle together with its report, in
            // the same order, as the two are paired by index there.
            hist.push_back(c.subProcInfo.lastHist);
        }
    };
    Outcome o;
    ASSERT_TRUE(rc.Run(*project, 4, Record(o)));
    EXPECT_TRUE(rc.InProgress());
    DriveRun(rc);
    ASSERT_TRUE(o.called);
    EXPECT_EQ(o.calls, 1);
    ASSERT_TRUE(o.ok) << rc.RunStatus() << AllLogs(rc);
    EXPECT_EQ(rc.Phase(), RunPhase::Finished);
    EXPECT_EQ(rc.RunStatus(), "Simulation completed");
    // Proves that the hook ran and saw all four processes. Without it, an empty `hist` would only
    // show up later as an oracle call without reports.
    ASSERT_EQ(hist.size(), 4u);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rc.Core(i).subProcInfo.Status, ssStop);
        EXPECT_EQ(rc.Core(i).subProcInfo.lastHist, 60000);
    }
    EXPECT_TRUE(ProcFolders(tmp / "project").empty());
    EXPECT_TRUE(NoChildLeft());
    EXPECT_GT(view.displays, 0);
    // The log of the run joins the four process logs.
    const std::string log = vtest::readFile(tmp / "project" / "projs3.log");
    for (int k = 1; k <= 4; ++k) EXPECT_TRUE(Contains(log, Format(" Simulation Process number: %d", {k})));
    EXPECT_TRUE(Contains(log, ">..............End of log file...................."));
    // s3 is the last segment: the project's simulation data stay.
    EXPECT_EQ(project->SimData.Setup(Segments::s3).nHistories, 4 * 60000.0);
    // The streamed part is evaluated only when the check fails, thus only when there is a message,
    // so front() is never called on an empty list.
    EXPECT_TRUE(ui.Messages.empty()) << ui.Messages.front().Text;

    // The merged dose against the independent numpy merge.
    const auto merged = DoseLines(tmp / "project" / "proj-dose.f0");
    // Stops before the comparison by index below if the merged file lacks voxels or has too many.
    ASSERT_EQ(merged.size(), 48u);
    const fs::path py = "/usr/bin/python3";
    // The skip stands after all checks that need no Python, so a machine without numpy still tests
    // the run, the folders and the log; only the comparison with the oracle is left out.
    if (!fs::exists(py) || !RunToEnd(py, {"-c", "import numpy"}, tmp / "np.txt").Success())
        GTEST_SKIP() << "python3 with numpy is not available: the oracle did not run";
    // Three fixed places: the script, the file it writes and an empty text that the loop turns
    // into the list of history counts. The report paths follow from index 3 on.
    std::vector<std::string> args{(fs::path(VOREN_SOURCE_DIR) / "tests/run_merge/dose_oracle.py").string(),
                                  (tmp / "ref.txt").string(), ""};
    for (size_t k = 0; k < hist.size(); ++k) {
        // Joins the counts with commas and none in front: four processes of 60000 give
        // "60000,60000,60000,60000".
        args[2] += (k ? "," : "") + std::to_string(hist[k]);
        args.push_back((tmp / "aside" / ("r" + std::to_string(k))).string());
    }
    ASSERT_TRUE(RunToEnd(py, args, tmp / "oracle.log").Success()) << vtest::readFile(tmp / "oracle.log");
    const auto ref = DoseLines(tmp / "ref.txt");
    ASSERT_EQ(ref.size(), merged.size());
    for (size_t i = 0; i < ref.size(); ++i) {
        // The bound is relative to the reference: for a dose of 2.0 it is 0.000012. The
        // uncertainties on the next line get a bound a thousand times wider. The added 1e-300
        // keeps the bound above zero where the reference is zero.
        EXPECT_NEAR(merged[i].first, ref[i].first, 6e-6 * std::fabs(ref[i].first) + 1e-300) << i;
        EXPECT_NEAR(merged[i].second, ref[i].second, 6e-3 * std::fabs(ref[i].second) + 1e-300) << i;
    }
}

// One row of the test below. `s2` switches the second segment on, and so decides which segment is
// the last active one and which segments after it the run has to update.
struct TallyCase {
    const char* name;
    int32_t procs;
    bool s2;
};

// With s3 off, the result of a run is a phase space and not a dose. One process is run with s1 as
// the last segment and four with s2, so both ways of bringing the tally into the project folder
// are covered.
TEST(RunControl, PhaseSpaceTalliesAreCopiedOrMergedAndTheNextSegmentsUpdated) {
    for (const TallyCase& c : {TallyCase{"1 process, s1 tally copied", 1, false},
                               TallyCase{"4 processes, s2 tally merged", 4, true}}) {
        SCOPED_TRACE(c.name);
        vtest::TempDir tmp;
        simtest::ScopedEnv env(Env());
        HeadlessUiServices ui;
        ScopedUiServices scope(ui);
        simtest::ProjectOptions po;
        po.s2 = c.s2;
        po.s3 = false;
        // The total grows with the process count, so each process runs 40000 histories in both
        // cases. This is why the time expected below is the same 2.0 for one process and for four.
        auto project = MakeRunProject(tmp / "project", po, c.procs * 40000.0, c.procs);
        // The two segments get stop modes other than smHistories, and different ones. The checks
        // below expect histories, seeds and time in both, so the update must not depend on the
        // mode.
        project->SimData.Setup(Segments::s3).StopMode = smTimeOrHistories;
        project->SimData.Setup(Segments::s2e).StopMode = smTime;
        const std::string tally = GetTallyPSFName(*project, 0);
        // The single process runs without the worker thread and the four with it, so this test
        // goes through both settings.
        TSimRunControl rc(Settings(c.procs > 1));
        Outcome o;
        // The result of Run needs no check of its own here: a refused run also calls the callback,
        // with false, and the check of `o.ok` then fails.
        rc.Run(*project, c.procs, Record(o));
        DriveRun(rc);
        ASSERT_TRUE(o.ok) << rc.RunStatus() << AllLogs(rc);
        auto psf = TIAEAPhaseSpace::Create(tmp / "project", tally);
        ASSERT_EQ(psf->Error, 0) << psf->ErrorMessage();
        EXPECT_TRUE(psf->SizeMatches()) << psf->SizeWarning();
        // The header must carry the total of the run, 160000 for four processes, and not the 40000
        // of one of them.
        EXPECT_EQ(psf->SrcParticles, c.procs * 40000);
        EXPECT_TRUE(ProcFolders(tmp / "project").empty());
        EXPECT_TRUE(NoChildLeft());
        // The segments after the last active one: histories, the last process's seeds, the mean time.
        const SimuProcInfo& last = rc.Core(c.procs - 1).subProcInfo;
        // The seeds are compared only if they were read from the last process; otherwise lastS1
        // and lastS2 would hold nothing to compare with.
        ASSERT_TRUE(last.lastSeedsRead);
        for (Segments s : {Segments::s2e, Segments::s3}) {
            const TSimSetup& seg = project->SimData.Setup(s);
            EXPECT_EQ(seg.nHistories, c.procs * 40000.0);
            EXPECT_EQ(seg.Seed1, static_cast<int32_t>(last.lastS1));
            EXPECT_EQ(seg.Seed2, static_cast<int32_t>(last.lastS2));
            EXPECT_NEAR(seg.tTime, 2.0, 0.05) << "40000 histories at 20000 per second";
        }
        // With s1 as the last active segment, s2 comes after it too and must be updated. In the
        // other case s2 is itself the last active segment, so it isn't checked as a following one.
        if (!c.s2) {
            EXPECT_EQ(project->SimData.Setup(Segments::s2).nHistories, c.procs * 40000.0);
        }
    }
}

// With s1 off the run needs a phase space as its source. The test writes one, lets three processes
// share it and compares what the split gave each process with what its engine was asked for and
// what it ran.
TEST(RunControl, PhaseSpaceSourceIsSplitAndEachEngineAsksItsPart) {
    vtest::TempDir tmp;
    simtest::ScopedEnv env(Env());
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    simtest::ProjectOptions po;
    po.s1 = false;
    // The 0 is a placeholder: the histories are set to 30000 for all segments further down, once
    // the source has been written.
    auto project = MakeRunProject(tmp / "project", po, 0, 3);
    const std::string source = GetSourcePSFName(*project, 0, false);
    // The source files below are written under this name, so the test stops here if the project
    // would look for another.
    ASSERT_EQ(source, "projs1");
    gen::GenOptions go;
    go.histories = 30000;
    const gen::Layout L = gen::Layout::Linac(project->Linac().ScreenPlane);
    // The header and the particle file must be made from the same records and the same layout, as
    // the header describes the contents of the other file.
    const auto recs = gen::Generate(L, go);
    gen::HeaderOptions h;
    h.origHistories = go.histories;
    gen::WriteFile(tmp / "project" / (source + ".IAEAheader"), gen::MakeHeader(L, recs, h));
    gen::WriteFile(tmp / "project" / (source + ".IAEAphsp"), gen::Encode(L, recs));
    for (TSimSetup& s : project->SimData.SimSetups) s.nHistories = 30000;
    // The s1 phase space is the project's, as the run that made it leaves it.
    project->ChangeStatus(Segments::s1, StatusSimulated, false);
    TSimRunControl rc(Settings());
    HookView view;
    rc.SetView(&view);
    std::vector<std::string> linvex;
    // The input files live in the process folders, which are gone after a good run, so they are
    // read at the first report of the merging phase. The test on `linvex` keeps later reports from
    // adding them again.
    view.onChange = [&] {
        if (rc.Phase() != RunPhase::Merging || !linvex.empty()) return;
        for (int32_t i = 0; i < rc.ChildCount(); ++i)
            linvex.push_back(vtest::readFile(rc.GetSubProcPath(i) / "Linvex.in"));
    };
    Outcome o;
    rc.Run(*project, 3, Record(o));
    DriveRun(rc);
    ASSERT_TRUE(o.ok) << rc.RunStatus() << AllLogs(rc) << (ui.Messages.empty() ? "" : ui.Messages[0].Text);
    ASSERT_EQ(linvex.size(), 3u);
    double total = 0;
    for (int32_t i = 0; i < 3; ++i) {
        const SimuProcInfo& pi = rc.Core(i).subProcInfo;
        // `sHist` is the share of one process. The sum is compared at the end with the histories
        // in the file, so a part that is lost or given out twice shows up there.
        total += pi.sP.sHist;
        EXPECT_GT(pi.sP.sHist, 0);
        EXPECT_EQ(static_cast<double>(pi.lastHist), pi.sP.sHist) << "the engine ran its part's histories";
        // The engine's input holds the share as a whole number without decimals: a share of
        // 10000.0 is looked for as "10000".
        EXPECT_TRUE(Contains(linvex[static_cast<size_t>(i)], Format("%.0f", {pi.sP.sHist})))
            << linvex[static_cast<size_t>(i)];
    }
    // The parts' histories as the split counts them (a part may begin with empty histories).
    EXPECT_NEAR(total, static_cast<double>(gen::Histories(L, recs)), 3.0);
    EXPECT_TRUE(fs::exists(tmp / "project" / (source + ".IAEAphsp"))) << "the source stays";
    EXPECT_TRUE(ProcFolders(tmp / "project").empty());
}

// Each case spoils one thing in a project that is otherwise fit to run, and expects one message, a
// callback with false and no process folder. No engine is started, so no engine variables are set.
TEST(RunControl, ProcessCountsOutsideTheLimitsAreRefusedBeforeAnyFolder) {
    vtest::TempDir tmp;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto project = MakeRunProject(tmp / "project", {}, 1000, 1);
    struct Case {
        const char* name;
        int32_t procs;
        // Applied to the project just before the run. Left empty when the process count alone is
        // wrong, and the loop tests for that before it calls it.
        std::function<void(TProject&)> change;
        const char* message;
    };
    // The order matters: the last case deletes the parameter table from the disk, and the loop
    // puts back only the path and the patient model. A case added after it would run without that
    // file. The counts 0 and 241 lie just outside the allowed 1 to 240.
    const std::vector<Case> cases = {
        {"no process", 0, {}, "must lie between 1 and 240"},
        {"241 processes", 241, {}, "must lie between 1 and 240"},
        {"relative folder", 2, [](TProject& p) { p.Path = "relative/folder"; }, "no folder to simulate in"},
        {"empty folder", 2, [](TProject& p) { p.Path.clear(); }, "no folder to simulate in"},
        {"water phantom not converted", 2, [](TProject& p) { p.Patient.Model = pmPhantom; },
         "Error: Unable to read the simulation parameters file. Possible cause: the voxelized geometry has not "
         "been generated. "},
        {"no parameter table", 2, [&](TProject&) { fs::remove(tmp / "project" / "proj.dspt"); },
         "Error: Unable to read the simulation parameters file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the check for exactly one message counts this refusal and
        // not those before it.
        ui.Messages.clear();
        // Two of the cases overwrite the path, so it is kept here and put back at the end of the
        // round.
        const std::string path = project->Path;
        if (c.change) c.change(*project);
        TSimRunControl rc(Settings());
        Outcome o;
        EXPECT_FALSE(rc.Run(*project, c.procs, Record(o)));
        // A refusal is reported twice: Run returns false and the callback is called with false. A
        // caller that waits only for the callback is therefore not left waiting.
        EXPECT_TRUE(o.called);
        EXPECT_FALSE(o.ok);
        EXPECT_FALSE(rc.InProgress());
        ASSERT_EQ(ui.Messages.size(), 1u);
        EXPECT_TRUE(Contains(ui.Messages[0].Text, c.message)) << ui.Messages[0].Text;
        EXPECT_TRUE(ProcFolders(tmp / "project").empty());
        project->Path = path;
        project->Patient.Model = pmCT;
    }
}

// A phase space under the project's source name that its project file does
// not claim (s1 not simulated: put back after a discard) is no source: the
// run is refused before any folder is made.
TEST(RunControl, ASourceTheProjectFileDoesNotClaimIsRefused) {
    // Both files of the phase space are written below, so the refusal can't come from a missing
    // file; what is lacking is the status of s1 in the project.
    vtest::TempDir tmp;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    simtest::ProjectOptions po;
    po.s1 = false;
    auto project = MakeRunProject(tmp / "project", po, 1000, 2);
    vtest::writeFile(tmp / "project" / "projs1.IAEAheader", "header");
    vtest::writeFile(tmp / "project" / "projs1.IAEAphsp", "particles");
    // The precondition of the test: if the project already counted s1 as simulated, the files
    // would be claimed and the run refused for another reason or not at all.
    ASSERT_FALSE(project->QueryStatus(Segments::s1, StatusSimulated));
    TSimRunControl rc(Settings());
    Outcome o;
    EXPECT_FALSE(rc.Run(*project, 2, Record(o)));
    EXPECT_FALSE(o.ok);
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, "Error: The segment S1 of the project proj is not simulated: the file " +
                                       (tmp / "project" / "projs1.IAEAheader").string() +
                                       " is not the project's phase space");
    EXPECT_TRUE(ProcFolders(tmp / "project").empty());
    // The refusal must leave the particles as they were, although the project doesn't claim them.
    EXPECT_EQ(vtest::readFile(tmp / "project" / "projs1.IAEAphsp"), "particles");
}

// A run makes its folders Proc1, Proc2 and so on afresh. If the source lies in one of them,
// clearing that folder would destroy the run's own input, so the refusal has to come before any
// folder is cleared.
TEST(RunControl, SourceInsideAProcessFolderIsRefusedAndNothingDeleted) {
    vtest::TempDir tmp;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    simtest::ProjectOptions po;
    po.s1 = false;
    auto project = MakeRunProject(tmp / "project", po, 1000, 2);
    fs::create_directories(tmp / "project" / "Proc1");
    fs::create_directories(tmp / "project" / "Proc2");
    vtest::writeFile(tmp / "project" / "Proc1" / "src.IAEAphsp", "precious");
    vtest::writeFile(tmp / "project" / "Proc1" / "src.IAEAheader", "header");
    // Proc2 holds no source, only another file. That it survives shows that no folder is cleared
    // first, not just that the one with the source is spared.
    vtest::writeFile(tmp / "project" / "Proc2" / "other.txt", "kept too");
    // The name is relative to the project folder and leads into the folder of the first process.
    project->Linac().Beam.PSFname = "Proc1/src";
    project->ChangeStatus(Segments::s1, StatusSimulated, false); // linked, as the link leaves it
    ASSERT_EQ(GetSourcePSFName(*project, 0, false), "Proc1/src");
    TSimRunControl rc(Settings());
    Outcome o;
    EXPECT_FALSE(rc.Run(*project, 2, Record(o)));
    EXPECT_FALSE(o.ok);
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_TRUE(Contains(ui.Messages[0].Text, "Error: Unable to partition the source PSF")) << ui.Messages[0].Text;
    EXPECT_EQ(vtest::readFile(tmp / "project" / "Proc1" / "src.IAEAphsp"), "precious");
    EXPECT_EQ(vtest::readFile(tmp / "project" / "Proc2" / "other.txt"), "kept too");
}

// ---- one owner per project ----------------------------------------------------------

// Another VOREN holds the project: the run is refused naming it, before any
// folder or result is touched.
TEST(RunControl, AProjectAnotherVorenHoldsIsNotRunAndNothingIsTouched) {
    // Proc1 and the dose are put there as if the holder's own run were going. They must survive
    // with their contents, and no Proc2 may appear although two processes are asked for.
    vtest::TempDir tmp;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto project = MakeRunProject(tmp / "project", {}, 1000, 2);
    fs::create_directories(tmp / "project" / "Proc1");
    vtest::writeFile(tmp / "project" / "Proc1" / "Linvex.in", "the other run's input");
    vtest::writeFile(tmp / "project" / "proj-dose.f0", "the other run's dose");
    const fs::path file = ProjectSaveFile(project->Path, project->Id);
    // Holds the project from another process, whose number the expected message names. The claim
    // must stand before Run is called, and it is checked on the next line.
    vtest::ProjectHolder other(file);
    ASSERT_TRUE(other.Held());
    TSimRunControl rc(Settings());
    Outcome o;
    EXPECT_FALSE(rc.Run(*project, 2, Record(o)));
    EXPECT_TRUE(o.called);
    EXPECT_FALSE(o.ok);
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, "Error: The project " + file.string() + " cannot be simulated here: in use by "
                                       "VOREN process " + std::to_string(other.Pid()) + " on host " + HostName());
    EXPECT_EQ(ProcFolders(tmp / "project"), std::vector<std::string>{"Proc1"});
    EXPECT_EQ(vtest::readFile(tmp / "project" / "Proc1" / "Linvex.in"), "the other run's input");
    EXPECT_EQ(vtest::readFile(tmp / "project" / "proj-dose.f0"), "the other run's dose");
}

namespace {

// Another program that saves the project once its lock file has gone: a
// second VOREN, which found no lock. False when it could not.
bool AnotherProgramSaves(const fs::path& file) {
    // The lock file goes first, in the parent, so that the child's claim below finds none.
    fs::remove(ProjectLockFile(file));
    const pid_t pid = ::fork();
    // The child begins with a copy of this process's memory, the claims it holds included. They
    // are forgotten first, so that the child takes its claim as a separate program would.
    if (pid == 0) {
        ProjectLockTesting::ForgetInheritedClaims();
        const ProjectClaim claim = ProjectClaim::Take(file);
        StagedFile f(file);
        // The claim is asked before the write, and the added line end makes the file differ from
        // the one the test's own process saved. A copy with the same contents would leave no
        // change to notice.
        const bool ok = claim.MayWrite() && StageAndCommit(f, vtest::readFile(file) + "\r\n");
        ::_exit(ok ? 0 : 1);
    }
    int status = -1;
    // True only if the fork worked, this very child was waited for, and it ended normally with
    // code 0. After a failed fork the first test is false and waitpid isn't called.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// The project saved by another program while a run goes (its lock file
// removed meanwhile): the run may no longer save it. Lost before the merge,
// nothing of the run is merged; lost while the results are merged, they are
// not brought into the project folder (only the run's log is there). Either
// way the results wait in the kept process folders, the project's old dose
// and simulation data stay and the refusal names why.
TEST(RunControl, ARunThatMayNoLongerSaveItsProjectKeepsItsResultsInItsProcessFolders) {
    // `when` is the phase in which the other program saves. `merged` says whether the merge was
    // reached, and so whether the run's log is expected in the project folder. `said` is the end
    // of the one message shown.
    struct Case {
        const char* name;
        RunPhase when;
        bool merged;
        const char* said;
    };
    const Case cases[] = {
        {"before the merge", RunPhase::Waiting, false,
         "The results of the run were not merged: they stay in the process folders until the next simulation of "
         "the project."},
        {"while the results are merged", RunPhase::Merging, true,
         "The merged results were not brought into the project folder; the process folders were kept until the "
         "next simulation of the project."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir tmp;
        simtest::ScopedEnv env(Env());
        HeadlessUiServices ui;
        ScopedUiServices scope(ui);
        auto project = MakeRunProject(tmp / "project", {}, 2 * 50000.0, 2);
        // Saved before the claim is taken, so that there is a project file for the other program
        // to replace and for the run to compare.
        ASSERT_TRUE(project->SaveToFile());
        const fs::path file = ProjectSaveFile(project->Path, project->Id);
        // Held until the end of the round: the run goes on in a process that has a claim and loses
        // it on the way, which is the situation tested.
        const ProjectClaim held = ProjectClaim::Take(file);
        ASSERT_TRUE(held.MayWrite());
        vtest::writeFile(tmp / "project" / "proj-dose.f0", "an older dose\n");
        // A copy from before the run. A good run would change the segments after the last active
        // one or the project's state; this one must leave every segment's set-up equal to the
        // copy.
        const TSimData before = project->SimData;
        TSimRunControl rc(Settings());
        HookView view;
        rc.SetView(&view);
        bool saved = false, tried = false;
        std::string theirs;
        view.onChange = [&] {
            // `tried` is set before the save and apart from `saved`: a save that fails isn't tried
            // again at the next change, and the check after the run then reports it.
            if (tried || rc.Phase() != c.when) return;
            tried = true;
            saved = AnotherProgramSaves(file);
            // Read right after the other program's save, so the later comparison shows whether the
            // run wrote over it.
            theirs = vtest::readFile(file);
        };
        Outcome o;
        ASSERT_TRUE(rc.Run(*project, 2, Record(o)));
        DriveRun(rc);
        // Checked before everything else, as the rest has a meaning only if the project file was
        // in fact replaced during the run.
        ASSERT_TRUE(saved);
        ASSERT_TRUE(o.called);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(vtest::readFile(file), theirs);
        EXPECT_EQ(vtest::readFile(tmp / "project" / "proj-dose.f0"), "an older dose\n");
        EXPECT_EQ(fs::exists(tmp / "project" / "projs3.log"), c.merged);
        for (const auto& e : fs::directory_iterator(tmp / "project"))
            EXPECT_NE(e.path().filename().string().front(), '.') << e.path() << " (a staging folder left)";
        EXPECT_EQ(ProcFolders(tmp / "project"), (std::vector<std::string>{"Proc1", "Proc2"}));
        // The results can be picked up later only if both are there: the mark that says the folder
        // was kept, and the report in it.
        for (int32_t i = 0; i < rc.ChildCount(); ++i) {
            EXPECT_TRUE(fs::exists(rc.Core(i).GetSubProcPath() / ProcKeptFileName)) << i;
            EXPECT_TRUE(fs::exists(rc.Core(i).GetReportName())) << i;
        }
        for (int i = 0; i < SegmentCount; ++i) EXPECT_EQ(project->SimData.SimSetups[i], before.SimSetups[i]);
        // One message in all. It joins the reason why the project can't be saved with what became
        // of the results, parted by a carriage return. The lock file's path is the resolved one,
        // hence the canonical() for a temporary folder that may be reached through a link.
        ASSERT_EQ(ui.Messages.size(), 1u);
        EXPECT_EQ(ui.Messages[0].Text,
                  "Error: Cannot save the project: " + file.string() + " (its lock file " +
                      (fs::canonical(tmp / "project") / "proj.vpj.lock").string() +
                      " was removed while this VOREN held the project, and the project file has changed since "
                      "(another program may have saved it); open it again to save or run it)\r" + c.said);
        EXPECT_TRUE(NoChildLeft());
    }
}

// A process folder of a run still going (another VOREN of this computer), or
// of one that cannot be checked from here (another boot or computer), is
// never emptied: the run is refused naming it, and no folder is touched.
TEST(RunControl, ProcessFoldersOfALiveOrUncheckableRunAreKeptAndTheRunRefused) {
    vtest::TempDir tmp;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto project = MakeRunProject(tmp / "project", {}, 1000, 2);
    // The holder claims a file unrelated to the project. If it held the project itself, the run
    // would be refused for that and never get to the check of the process folders.
    vtest::ProjectHolder live(tmp / "unrelated.vpj"); // a live process standing for the other VOREN
    const std::optional<ProcessIdentity> id = IdentifyProcess(live.Pid());
    ASSERT_TRUE(id);
    // Writes the two lines of an owner file. For process 4321 started at tick 987 they are "voren
    // 4321 987" followed by the boot id, and "host" followed by the computer's name.
    auto line = [](const ProcessIdentity& i, const std::string& host) {
        return "voren " + std::to_string(i.pid) + " " + std::to_string(i.startTicks) + " " + i.bootId + "\nhost " +
               host + "\n";
    };
    // The same process number and start time under another boot id: the number alone would point
    // to a live process, but it can't be compared across boots.
    ProcessIdentity otherBoot = *id;
    otherBoot.bootId = "00000000-0000-0000-0000-000000000000";
    const std::string who = "VOREN process " + std::to_string(id->pid);
    struct Case {
        const char* name;
        std::string owner;
        std::string why;
    };
    // The three cases differ in one part of the owner file at a time. The first can be checked and
    // is found alive; the other two can't be checked, and the folder is kept for that reason.
    const std::vector<Case> cases = {
        {"a live VOREN", line(*id, HostName()), who + " on host " + HostName() + " that is still going"},
        {"another boot", line(otherBoot, HostName()),
         "(" + who + " on host " + HostName() + ") that cannot be checked from here; it is kept."},
        {"another computer", line(*id, "elsewhere"), "(" + who + " on host elsewhere) that cannot be checked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.Messages.clear();
        // Proc2 is made afresh for each case, so nothing from the round before can explain the
        // result. Proc1 doesn't exist: the run would be free to make it, but may not make any
        // folder once it is refused.
        fs::remove_all(tmp / "project" / "Proc2");
        fs::create_directories(tmp / "project" / "Proc2");
        vtest::writeFile(tmp / "project" / "Proc2" / ProcOwnerFileName, c.owner);
        vtest::writeFile(tmp / "project" / "Proc2" / "Linvex.in", "the other run's input");
        TSimRunControl rc(Settings());
        Outcome o;
        EXPECT_FALSE(rc.Run(*project, 2, Record(o)));
        EXPECT_FALSE(o.ok);
        ASSERT_EQ(ui.Messages.size(), 1u);
        const std::string& text = ui.Messages[0].Text;
        EXPECT_TRUE(Contains(text, "Error: Unable to create simulation folders: The process folder " +
                                       (tmp / "project" / "Proc2").string() + " belongs to a run")) << text;
        EXPECT_TRUE(Contains(text, c.why)) << text;
        EXPECT_EQ(ProcFolders(tmp / "project"), std::vector<std::string>{"Proc2"});
        EXPECT_EQ(vtest::readFile(tmp / "project" / "Proc2" / "Linvex.in"), "the other run's input");
        EXPECT_EQ(vtest::readFile(tmp / "project" / "Proc2" / ProcOwnerFileName), c.owner);
    }
}

// ---- in flight -----------------------------------------------------------------

TEST(RunControl, ChangeInFlightReachesEveryEngine) {
    vtest::TempDir tmp;
    simtest::ScopedEnv env(Env());
    // Slow engines: the new limit lies far ahead of every engine when it arrives, even on a loaded machine.
    simtest::ScopedEnv speed(std::map<std::string, std::string>{{"STANDIN_SPEED", "2000"}});
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    // Far more histories than the engines can run in the test. The run ends with success only if
    // the lower limit set in flight gets through to the engines.
    auto project = MakeRunProject(tmp / "project", {}, 4 * 1.0e8, 4);
    TSimRunControl rc(Settings());
    std::vector<InFlightRequest> shown;
    // The request is stored before it is changed, so `shown` keeps what the control offered. The
    // histories are those of the whole run: 1600000 over 4 processes gives the 400000 that each
    // one is checked for.
    rc.SetInFlightDialog([&](InFlightRequest& r) {
        shown.push_back(r);
        r.csP.sHist = 4 * 400000.0;
        r.csP.uTime = 20;
        return true;
    });
    // Without a run the call returns false, and the dialog isn't opened: `shown` holds a single
    // entry at the end.
    EXPECT_FALSE(rc.ChangeOnFlight()) << "no run";
    Outcome o;
    rc.Run(*project, 4, Record(o));
    bool changed = false;
    std::vector<std::string> stdoutText;
    // The condition serves as a hook that runs after each tick. It returns false in every branch,
    // so DriveRun goes on to the end of the run and doesn't stop at the change.
    DriveRun(rc, 36000000, [&] {
        if (changed || rc.Phase() != RunPhase::Waiting) return false;
        for (int32_t i = 0; i < 4; ++i)
            if (!rc.Core(i).subProcInfo.Simulating) return false;
        // True is the answer for a stop only, so an accepted change of limits gives false as well.
        // `changed` then keeps the request from being sent again at the next tick.
        EXPECT_FALSE(rc.ChangeOnFlight()) << "a change is no stop";
        changed = true;
        return false;
    });
    ASSERT_TRUE(changed);
    ASSERT_TRUE(o.ok) << rc.RunStatus() << AllLogs(rc);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].csP.sHist, 4 * 1.0e8) << "the first change starts from the project";
    EXPECT_FALSE(shown[0].upTimeOnly);
    EXPECT_EQ(shown[0].csigma, project->Patient.Sigma);
    EXPECT_EQ(rc.cofCount(), 1);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rc.Core(i).subProcInfo.lastHist, 400000) << i;
        EXPECT_EQ(rc.Core(i).subProcInfo.sP.uTime, 20);
        EXPECT_TRUE(Contains(simtest::LogText(rc.Core(i)), "> Simulation conditions were changed in flight"));
    }
    EXPECT_TRUE(NoChildLeft());
}

// Three ways to ask for the same thing. Each must end both engines early with status ssStop and
// lead to a merge, so the run counts as a success and not as a reset.
TEST(RunControl, StopInFlightEndsEveryEngineAtItsNextUpdateAndMerges) {
    // The stop box, the macro window's stop, and histories typed as 0 (a stop too).
    for (int how : {0, 1, 2}) {
        // The macro stop is tested in macro mode and without the worker thread; the two ways
        // through the dialog use the worker.
        const bool bySysStop = how == 1;
        SCOPED_TRACE(how == 0 ? "stop box" : how == 1 ? "macro stop" : "zero histories");
        vtest::TempDir tmp;
        simtest::ScopedEnv env(Env());
        HeadlessUiServices ui;
        ui.SetMacroMode(bySysStop);
        ScopedUiServices scope(ui);
        auto project = MakeRunProject(tmp / "project", {}, 2 * 1.0e8, 2);
        TSimRunControl rc(Settings(!bySysStop));
        // `how` is captured by value, so the dialog keeps the case it was made for. In the macro
        // case it isn't asked, as the stop comes from SysStopCommand.
        rc.SetInFlightDialog([how](InFlightRequest& r) {
            if (how == 2)
                r.csP.sHist = 0;
            else
                r.comStop = true;
            return true;
        });
        Outcome o;
        rc.Run(*project, 2, Record(o));
        bool stopped = false;
        // Waits until each engine has reported a history count above 0, so that there is something
        // to merge when the stop comes. A stop before that would test a different path.
        DriveRun(rc, 36000000, [&] {
            if (stopped || rc.Phase() != RunPhase::Waiting) return false;
            for (int32_t i = 0; i < 2; ++i)
                if (rc.Core(i).subProcInfo.lastHist <= 0) return false;
            if (bySysStop)
                rc.SysStopCommand();
            else
                EXPECT_TRUE(rc.ChangeOnFlight());
            stopped = true;
            return false;
        });
        ASSERT_TRUE(stopped);
        ASSERT_TRUE(o.ok) << rc.RunStatus() << AllLogs(rc);
        for (int32_t i = 0; i < 2; ++i) {
            // A fifth of the 1e8 histories asked for: far above what the engines reach before the
            // stop, and still clear proof that they didn't run to their limit.
            EXPECT_LT(rc.Core(i).subProcInfo.lastHist, 20000000) << "stopped long before 1e8";
            EXPECT_EQ(rc.Core(i).subProcInfo.Status, ssStop);
        }
        if (bySysStop) {
            EXPECT_TRUE(Contains(ui.ConsoleLog.Text(), "Simulation stop command received!"));
            EXPECT_TRUE(Contains(ui.ConsoleLog.Text(), "Waiting to next update to stop..."));
        }
        EXPECT_TRUE(NoChildLeft());
    }
}

// The overall elapsed time is the run's wall time: after every tick it is
// the time the run has had since it started (its preparation and the start
// of its engines included), so it is never behind the elapsed time of any
// process, displayed or not.
TEST(RunControl, OverallElapsedTimeIsTheRunsTimeAndNeverBehindAProcess) {
    // The loop below replaces DriveRun, which passes measured times to the control. Here each tick
    // passes a fixed 1100 ms, so the expected elapsed time is an exact sum.
    vtest::TempDir tmp;
    simtest::ScopedEnv env(Env());
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto project = MakeRunProject(tmp / "project", {}, 4 * 1.0e7, 4);
    TSimRunControl rc(Settings());
    HookView view;
    rc.SetView(&view);
    Outcome o;
    ASSERT_TRUE(rc.Run(*project, 4, Record(o)));
    int checked = 0;
    int64_t nominal = 0;
    std::vector<std::string> behind, off;
    // Ticks a little longer than the control asks for, as a busy machine's
    // timers come: the display's 3 s are not whole ticks.
    const int64_t tickMs = 1100;
    auto last = std::chrono::steady_clock::now();
    while (rc.NeedsTicks() && nominal < 36000000 && checked < 12) {
        // 1100 ms of nominal time are 11 ms of real time: 1100 * 0.01 * 1000 gives 11000
        // microseconds.
        std::this_thread::sleep_until(last + std::chrono::microseconds(static_cast<int64_t>(tickMs * Scale * 1000.0)));
        last = std::chrono::steady_clock::now();
        // Taken before the tick, so that a changed count afterwards tells that this very tick
        // refreshed the display.
        const int displays = view.displays;
        rc.tick(tickMs);
        nominal += tickMs;
        const int64_t overall = rc.Overall().elapsedMs;
        // Deviations are collected and reported once after the loop with their number and the
        // first one, instead of one failure for each tick.
        if (overall != nominal) off.push_back(Format("overall %d ms after %d ms", {overall, nominal}));
        for (int32_t i = 0; i < rc.ChildCount(); ++i) {
            const SimuProcInfo& pi = rc.Core(i).subProcInfo;
            if (pi.elapsedTime > overall)
                behind.push_back(Format("process %d: %d ms, overall %d ms", {int64_t(i + 1), pi.elapsedTime, overall}));
        }
        // Only ticks that refreshed the display in the waiting phase count. The loop ends after 12
        // of them, long before the 1e7 histories of a process are done.
        if (view.displays != displays && rc.Phase() == RunPhase::Waiting) ++checked;
    }
    EXPECT_TRUE(off.empty()) << off.size() << " times off, first: " << (off.empty() ? "" : off[0]);
    EXPECT_GE(checked, 3);
    EXPECT_TRUE(behind.empty()) << behind.size() << " times behind, first: " << (behind.empty() ? "" : behind[0]);
    // The run is still going here. The answer is queued before MasterReset asks its question, and
    // the ticks that follow let the control end the engines, so that no child process is left.
    ui.Answers.push_back(Answer::Yes);
    EXPECT_TRUE(rc.MasterReset());
    DriveRun(rc);
    EXPECT_TRUE(NoChildLeft());
}

// ---- resets ----------------------------------------------------------------------

TEST(RunControl, ResetWhilePreparingStartingOrWaitingLeavesNoEngineAndNoFolder) {
    enum When { Preparing, Starting, Waiting };
    for (When when : {Preparing, Starting, Waiting}) {
        SCOPED_TRACE(when == Preparing ? "preparing" : when == Starting ? "starting" : "waiting");
        vtest::TempDir tmp;
        simtest::ScopedEnv env(Env());
        HeadlessUiServices ui;
        ScopedUiServices scope(ui);
        auto project = MakeRunProject(tmp / "project", {}, 4 * 1.0e8, 4);
        // An earlier log, to tell the cases apart: a reset before any engine has started must
        // leave it alone, and a later one must replace it with the log of the halted run.
        vtest::writeFile(tmp / "project" / "projs3.log", "the log of an earlier run\n");
        TSimRunControl rc(Settings());
        HookView view;
        rc.SetView(&view);
        bool reset = false;
        // The flag is set first because the reset itself changes the run's state and so may call
        // the view's hook again, which would start a second reset. The answers are used in the
        // order they are queued: the first keeps the run, the second ends it.
        auto doReset = [&] {
            reset = true;
            ui.Answers.push_back(Answer::No);
            EXPECT_FALSE(rc.MasterReset()) << "No keeps the run";
            EXPECT_TRUE(rc.InProgress());
            ui.Answers.push_back(Answer::Yes);
            EXPECT_TRUE(rc.MasterReset());
        };
        // The preparing and starting phases can pass within a single call of the control, so these
        // resets come from inside its own report of a change. The waiting case is reset between
        // ticks instead, in the condition given to DriveRun.
        view.onChange = [&] {
            if (reset) return;
            if (when == Preparing && rc.Phase() == RunPhase::Preparing && rc.ChildCount() == 4) doReset();
            // Catches the start while the second process still has the status ssInit, so the batch
            // is only partly started. The count is tested first, as Core(1) needs two processes.
            if (when == Starting && rc.Phase() == RunPhase::Starting && rc.ChildCount() > 1 &&
                rc.Core(1).subProcInfo.Status == ssInit)
                doReset();
        };
        Outcome o;
        rc.Run(*project, 4, Record(o));
        DriveRun(rc, 36000000, [&] {
            if (when == Waiting && !reset && rc.Phase() == RunPhase::Waiting && rc.AnyProcsSimulating()) doReset();
            return false;
        });
        ASSERT_TRUE(reset);
        ASSERT_TRUE(o.called);
        EXPECT_FALSE(o.ok);
        // Two questions for the two calls, and both must offer No as the default, so that a hasty
        // key press doesn't lose a run.
        EXPECT_EQ(ui.Questions.size(), 2u);
        EXPECT_TRUE(Contains(ui.Questions[0].Text, "Any partial result will be permanently lost."));
        for (const auto& q : ui.Questions) EXPECT_EQ(q.Default, Answer::No);
        for (int32_t i = 0; i < rc.ChildCount(); ++i) {
            const SimulationStatus s = rc.Core(i).subProcInfo.Status;
            EXPECT_TRUE(s == ssError || s == ssIdle) << i << " " << s;
        }
        EXPECT_TRUE(NoChildLeft());
        EXPECT_TRUE(ProcFolders(tmp / "project").empty());
        if (when == Preparing)
            EXPECT_EQ(vtest::readFile(tmp / "project" / "projs3.log"), "the log of an earlier run\n")
                << "nothing started: the earlier log stays";
        else
            EXPECT_TRUE(Contains(vtest::readFile(tmp / "project" / "projs3.log"), "> Simulation halted"));
        // A further call when the run is already over must return true as well. No answer is
        // queued for it.
        EXPECT_TRUE(rc.MasterReset()) << "nothing left to reset";
    }
}

// ---- failing processes -------------------------------------------------------------

struct FaultCase {
    // `leftOut` holds process numbers counted from 1, while Core() counts from 0: the 2 here is
    // Core(1). `ok` says whether the run still ends with a merge of the others.
    const char* name;
    const char* fault;
    bool ok;
    std::vector<int32_t> leftOut;
};

TEST(RunControl, FailingEnginesAreLeftOutOrHaltTheBatch) {
    // The border is the engine's initialisation. A process that fails after it is left out and the
    // other three are merged; one that fails before it, or whose tarvex step fails, halts the
    // whole batch.
    const std::vector<FaultCase> cases = {
        {"crash after init", "crash_after_init", true, {2}},
        {"truncated report", "truncated_report", true, {2}},
        {"hung after init", "hang_after_init", true, {2}},
        {"crash before init", "crash_before_init", false, {}},
        {"tarvex fails", "tarvex_no_dynsq", false, {}},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir tmp;
        // A slower clock: a loaded machine must still give healthy engines CPU time
        // and reports within the not-responding window.
        simtest::ScopedEnv env(Env(c.fault, "Proc2", "0.05"));
        HeadlessUiServices ui;
        ui.SetMacroMode(true);
        ScopedUiServices scope(ui);
        auto project = MakeRunProject(tmp / "project", {}, 4 * 100000.0, 4);
        // The worker thread is off. The limit for an engine that doesn't respond is put back to
        // its default on the next line, as the very long one of Settings() would keep the run
        // waiting for the hung engine.
        RunControlSettings settings = Settings(false);
        settings.timing.notRespondingSlackMs = RunTiming{}.notRespondingSlackMs; // the hung engine is seen
        TSimRunControl rc(settings);
        Outcome o;
        rc.Run(*project, 4, Record(o));
        // Must be the scale that the engines were given above. With the default of 0.01, five
        // times as much nominal time would go by for the control as for them, and healthy engines
        // could be taken for hung.
        DriveRun(rc, 36000000, {}, 0.05);
        ASSERT_TRUE(o.called);
        EXPECT_EQ(o.ok, c.ok) << rc.RunStatus() << "\n" << ui.ConsoleLog.Text();
        EXPECT_EQ(rc.LeftOut(), c.leftOut);
        EXPECT_NE(rc.Core(1).subProcInfo.Status, ssStop) << "the faulty process never counts as completed";
        EXPECT_TRUE(NoChildLeft());
        // A halt keeps only the folders of processes that completed (their results were not merged).
        for (const std::string& f : ProcFolders(tmp / "project")) {
            EXPECT_FALSE(c.ok) << f;
            // Turns the folder's name into an index: "Proc3" without its first four letters is 3,
            // which is Core(2).
            EXPECT_EQ(rc.Core(std::stoi(f.substr(4)) - 1).subProcInfo.Status, ssStop) << f;
        }
        const std::string log = vtest::readFile(tmp / "project" / "projs3.log");
        if (c.ok) {
            // The merged dose must count 300000 histories, those of three processes. The 400000
            // asked for would mean that the failed process had been counted too.
            EXPECT_EQ(TDosVolume::ReadHistories(tmp / "project" / "proj-dose.f0"), 3 * 100000.0);
            EXPECT_TRUE(Contains(rc.RunStatus(), "Processes left out of the merge: 2")) << rc.RunStatus();
            EXPECT_TRUE(Contains(ui.ConsoleLog.Text(), "Warning: process 2")) << ui.ConsoleLog.Text();
            EXPECT_TRUE(Contains(log, "2")) << log;
        } else {
            EXPECT_FALSE(fs::exists(tmp / "project" / "proj-dose.f0"));
            EXPECT_TRUE(Contains(log, "> Simulation halted")) << log;
            EXPECT_TRUE(Contains(ui.ConsoleLog.Text(), "Simulation halted")) << ui.ConsoleLog.Text();
        }
    }
}

TEST(RunControl, HaltKeepsTheFoldersOfCompletedProcessesOnly) {
    vtest::TempDir tmp;
    // Process 2 stops reporting after its first report and is never taken for hung.
    simtest::ScopedEnv env(Env("hang_after_init", "Proc2"));
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto project = MakeRunProject(tmp / "project", {}, 4 * 50000.0, 4);
    // Nor for stalled: five refresh intervals without a moving count are never reached.
    for (TSimSetup& setup : project->SimData.SimSetups) setup.tRefresh = 1000000;
    RunControlSettings settings = Settings();
    // About 35 years in milliseconds, so this limit can't end the engine. The 64-bit type is
    // needed, as the shift by 40 doesn't fit a plain int.
    settings.timing.notRespondingSlackMs = int64_t{1} << 40;
    TSimRunControl rc(settings);
    bool reset = false;
    Outcome o;
    rc.Run(*project, 4, Record(o));
    // The reset waits for a precise mix: processes 1, 3 and 4 completed and process 2 still
    // running. The number of processes is tested before any of them is looked at.
    DriveRun(rc, 36000000, [&] {
        if (reset || rc.Phase() != RunPhase::Waiting || rc.ChildCount() != 4) return false;
        for (int32_t i : {0, 2, 3})
            if (rc.Core(i).subProcInfo.Status != ssStop) return false;
        if (rc.Core(1).subProcInfo.Status != ssRunning) return false;
        reset = true;
        ui.Answers.push_back(Answer::Yes);
        EXPECT_TRUE(rc.MasterReset());
        return false;
    });
    ASSERT_TRUE(reset) << rc.RunStatus();
    ASSERT_TRUE(o.called);
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(NoChildLeft());
    // Proc2 is gone, as its process was cut off by the reset. The three others hold finished
    // results that were never merged, and their reports are checked next.
    EXPECT_EQ(ProcFolders(tmp / "project"), (std::vector<std::string>{"Proc1", "Proc3", "Proc4"}));
    for (int32_t i : {0, 2, 3}) EXPECT_TRUE(fs::exists(rc.Core(i).GetReportName())) << i;
}

TEST(RunControl, AHaltNamesTheProcessAndItsCauseOnce) {
    // The fault always sits in the last process, so `procs` also gives the number that the message
    // must name. `tarvexLimitMs` is long except where the limit itself is tested.
    struct Case {
        const char* fault;
        int32_t procs;
        int64_t tarvexLimitMs;
        std::string cause;    // after "process N (ProcN): "
        std::string logLine;  // in the failing process's log
    };
    // In the second case the limit of 30000 ms comes back in the message as "30 s". In the others
    // it is far too long to be reached, so the cause named must be the engine's or tarvex's own
    // failure.
    const Case cases[] = {
        {"crash_before_init", 2, 3000000,
         "zelEasy execution error: the engine ended with signal 6 (Aborted) before its initialisation",
         "zelEasy execution error"},
        {"tarvex_hang", 1, 30000, "tarvex did not end within 30 s", "> Error: tarvex did not end within 30 s"},
        {"tarvex_no_dynsq", 2, 3000000, "tarvex execution error: no DynSQ.in was written", "tarvex execution error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        vtest::TempDir tmp;
        const std::string proc = "Proc" + std::to_string(c.procs);
        simtest::ScopedEnv env(Env(c.fault, proc, "0.05"));
        HeadlessUiServices ui;
        ui.SetMacroMode(true);
        ScopedUiServices scope(ui);
        auto project = MakeRunProject(tmp / "project", {}, c.procs * 100000.0, c.procs);
        RunControlSettings settings = Settings(false);
        settings.timing.tarvexLimitMs = c.tarvexLimitMs;
        TSimRunControl rc(settings);
        Outcome o;
        rc.Run(*project, c.procs, Record(o));
        DriveRun(rc, 36000000, {}, 0.05);
        ASSERT_TRUE(o.called);
        EXPECT_FALSE(o.ok);
        // For the first case this gives "process 2 (Proc2): " followed by the cause. The same text
        // is expected in the console and in the log, so the two can't drift apart.
        const std::string reason = Format("process %d (%s): ", {c.procs, proc}) + c.cause;
        // Only lines of the kind koError are collected. Exactly one is allowed, so a cause
        // reported by both the process and the batch would fail the test.
        std::vector<std::string> errors;
        for (const auto& l : ui.ConsoleLog.Lines)
            if (l.Kind == koError) errors.push_back(l.Text);
        ASSERT_EQ(errors.size(), 1u) << ui.ConsoleLog.Text();
        EXPECT_EQ(errors[0], "Error: Simulation halted. Error found (see log file): " + reason);
        const std::string log = vtest::readFile(tmp / "project" / "projs3.log");
        // The line end after the reason makes the match cover the whole line: nothing may follow
        // the cause.
        EXPECT_TRUE(Contains(log, "> Simulation halted: " + reason + "\n")) << log;
        EXPECT_TRUE(Contains(log, c.logLine)) << log;
        EXPECT_TRUE(NoChildLeft());
    }
}

TEST(RunControl, AnEngineSilentBeforeItsInitialisationHaltsTheRunOnceTheOthersHaveCompleted) {
    // Process 3 hangs before "Init.out": no output, no CPU time. It is ended
    // one not-responding window (2 x 10 s refresh + 300 s) after its last
    // sign of life, 3.2 s of real time: the others, a second of engine time
    // each, have long completed by then.
    vtest::TempDir tmp;
    simtest::ScopedEnv env(Env("hang_before_init", "Proc3"));
    HeadlessUiServices ui;
    ui.SetMacroMode(true);
    ScopedUiServices scope(ui);
    auto project = MakeRunProject(tmp / "project", {}, 3 * 20000.0, 3);
    RunControlSettings settings = Settings(false);
    // Set explicitly, as the expected time depends on it: 2 * 10 s + 300 s are the 320000 ms that
    // the elapsed time of the hung process must exceed.
    settings.timing.notRespondingSlackMs = 300000;
    TSimRunControl rc(settings);
    Outcome o;
    rc.Run(*project, 3, Record(o));
    DriveRun(rc);
    ASSERT_TRUE(o.called);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(rc.Core(0).subProcInfo.Status, ssStop) << AllLogs(rc);
    EXPECT_EQ(rc.Core(1).subProcInfo.Status, ssStop) << AllLogs(rc);
    const SimuProcInfo& hung = rc.Core(2).subProcInfo;
    EXPECT_EQ(hung.Status, ssError);
    EXPECT_GT(hung.elapsedTime, 320000);
    EXPECT_TRUE(NoChildLeft());
    // Halted with its name and cause, once, in the console and the run's log.
    const std::string reason =
        "process 3 (Proc3): the engine did not initialise: no Init.out, no output and no CPU time for ";
    std::vector<std::string> errors;
    for (const auto& l : ui.ConsoleLog.Lines)
        if (l.Kind == koError) errors.push_back(l.Text);
    ASSERT_EQ(errors.size(), 1u) << ui.ConsoleLog.Text();
    // rfind with position 0 tests whether the line starts with this text. The message goes on with
    // a duration that varies from run to run, so only its beginning can be compared.
    EXPECT_EQ(errors[0].rfind("Error: Simulation halted. Error found (see log file): " + reason, 0), 0u) << errors[0];
    const std::string log = vtest::readFile(tmp / "project" / "projs3.log");
    EXPECT_TRUE(Contains(log, "> Simulation halted: " + reason)) << log;
    // Nothing merged; the completed processes' results are kept.
    EXPECT_FALSE(fs::exists(tmp / "project" / "proj-dose.f0"));
    EXPECT_EQ(ProcFolders(tmp / "project"), (std::vector<std::string>{"Proc1", "Proc2"}));
}

TEST(RunControl, ChattyEnginesAreMergedWithABoundedRunLog) {
    // Each engine writes 4 MiB of output, half of it after its summary.
    vtest::TempDir tmp;
    auto vars = Env("chatty");
    // 4 << 20 is 4194304 bytes for each engine, thus 8 MiB for the run. The log is checked below
    // to stay under 1 MiB.
    vars["STANDIN_CHATTER_BYTES"] = std::to_string(4 << 20);
    simtest::ScopedEnv env(vars);
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto project = MakeRunProject(tmp / "project", {}, 2 * 20000.0, 2);
    TSimRunControl rc(Settings());
    Outcome o;
    rc.Run(*project, 2, Record(o));
    DriveRun(rc);
    ASSERT_TRUE(o.called);
    ASSERT_TRUE(o.ok) << rc.RunStatus() << AllLogs(rc).substr(0, 4000);
    EXPECT_EQ(TDosVolume::ReadHistories(tmp / "project" / "proj-dose.f0"), 2 * 20000.0);
    // The count and the seeds come from the engines' output, so these checks show that they are
    // still found among the 4 MiB of other text.
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rc.Core(i).subProcInfo.lastHist, 20000);
        EXPECT_TRUE(rc.Core(i).subProcInfo.lastSeedsRead);
    }
    const std::string log = vtest::readFile(tmp / "project" / "projs3.log");
    EXPECT_LT(log.size(), std::size_t{1} << 20);
    // Counts the marks that stand where output was cut. Each search starts one place after the
    // last hit, or the same mark would be found for ever. Two are expected, one for each process.
    std::size_t marks = 0;
    for (auto at = log.find(" bytes left out \u2026"); at != std::string::npos;
         at = log.find(" bytes left out \u2026", at + 1))
        ++marks;
    EXPECT_EQ(marks, 2u) << log.substr(0, 4000);
    EXPECT_TRUE(Contains(log, "> Final performance report:"));
}

TEST(RunControl, ABusyEngineThatStopsReportingIsLeftOutInTheEnd) {
    // Process 2 works at full CPU after its first report and never writes
    // another: the batch does not wait for it for ever.
    vtest::TempDir tmp;
    simtest::ScopedEnv env(Env("busy_after_init", "Proc2", "0.05"));
    HeadlessUiServices ui;
    ui.SetMacroMode(true);
    ScopedUiServices scope(ui);
    // Long enough for a report before the end (every 10 s, 20000 histories a second).
    auto project = MakeRunProject(tmp / "project", {}, 4 * 300000.0, 4);
    RunControlSettings settings = Settings(false);
    // Back to the default limit, as the one in Settings() is meant never to be reached. The engine
    // uses CPU time all along, so it is the unmoving history count that gives it away and not its
    // silence.
    settings.timing.notRespondingSlackMs = RunTiming{}.notRespondingSlackMs;
    TSimRunControl rc(settings);
    Outcome o;
    rc.Run(*project, 4, Record(o));
    DriveRun(rc, 36000000, {}, 0.05);
    ASSERT_TRUE(o.called);
    EXPECT_TRUE(o.ok) << rc.RunStatus() << "\n" << ui.ConsoleLog.Text();
    EXPECT_EQ(rc.LeftOut(), std::vector<int32_t>{2});
    // The status differs from the ssError of an engine that never initialised: this process had
    // started well, so it is left out with a warning and the batch goes on to its merge.
    EXPECT_EQ(rc.Core(1).subProcInfo.Status, ssNotResponding);
    EXPECT_EQ(rc.Core(1).subProcInfo.StatusMsg, "Process not responding. Tally is lost!");
    EXPECT_TRUE(NoChildLeft());
    EXPECT_TRUE(ProcFolders(tmp / "project").empty());
    EXPECT_EQ(TDosVolume::ReadHistories(tmp / "project" / "proj-dose.f0"), 3 * 300000.0);
    EXPECT_TRUE(Contains(rc.RunStatus(), "Processes left out of the merge: 2")) << rc.RunStatus();
    EXPECT_TRUE(Contains(ui.ConsoleLog.Text(), "Warning: process 2 did not respond and is left out of the merge"))
        << ui.ConsoleLog.Text();
    const std::string log = vtest::readFile(tmp / "project" / "projs3.log");
    EXPECT_TRUE(Contains(log, "> The history count has not moved for")) << log;
}

// The engines all complete, and then one report is cut in half before the merge reads it. Nothing
// in the project may change: the old dose, the simulation data and the four process folders must
// all be there afterwards.
TEST(RunControl, ReportUnreadableAtMergeTimeKeepsFoldersAndProject) {
    vtest::TempDir tmp;
    simtest::ScopedEnv env(Env());
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    simtest::ProjectOptions po;
    auto project = MakeRunProject(tmp / "project", po, 4 * 50000.0, 4);
    vtest::writeFile(tmp / "project" / "proj-dose.f0", "an older dose\n");
    // Kept to compare segment by segment after the run, as a merge that fails halfway must not
    // have updated some of them.
    const TSimData before = project->SimData;
    TSimRunControl rc(Settings());
    HookView view;
    rc.SetView(&view);
    bool cut = false;
    view.onChange = [&] {
        if (cut || rc.Phase() != RunPhase::Merging) return;
        const fs::path report = rc.Core(1).GetReportName();
        // Half a file is still a file that can be opened, so the merge fails on its contents and
        // not on a missing report.
        fs::resize_file(report, fs::file_size(report) / 2);
        cut = true;
    };
    bool mergingSeen = false;
    Outcome o;
    rc.Run(*project, 4, Record(o));
    // Looks at the control between ticks. It can see the merge going on only because Settings()
    // turns the worker thread on; without the worker the merge would be done within one tick.
    DriveRun(rc, 36000000, [&] {
        if (rc.Merging()) {
            mergingSeen = true;
            // The reset is refused with false. No answer is queued for it, as the run can't be
            // given up at this point.
            EXPECT_FALSE(rc.MasterReset()) << "no reset while the results are merged";
        }
        return false;
    });
    ASSERT_TRUE(cut);
    EXPECT_TRUE(mergingSeen) << "the merge runs on the worker while ticks go on";
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(vtest::readFile(tmp / "project" / "proj-dose.f0"), "an older dose\n");
    EXPECT_EQ(ProcFolders(tmp / "project"), (std::vector<std::string>{"Proc1", "Proc2", "Proc3", "Proc4"}));
    for (int i = 0; i < SegmentCount; ++i) EXPECT_EQ(project->SimData.SimSetups[i], before.SimSetups[i]);
    ASSERT_FALSE(ui.Messages.empty());
    EXPECT_TRUE(Contains(ui.Messages[0].Text, "Error: Unable to integrate simulation results"));
    EXPECT_TRUE(Contains(rc.RunStatus(), "The process folders were kept"));
}

// The folders a failed merge kept carry a kept mark in place of the owner
// file; the next run of the project removes them all (also those beyond its
// own process count) and names them in the console and the run's log.
TEST(RunControl, FoldersKeptByAFailedMergeGoWithTheNextRun) {
    vtest::TempDir tmp;
    simtest::ScopedEnv env(Env());
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    ui.SetMacroMode(true);
    auto project = MakeRunProject(tmp / "project", {}, 4 * 50000.0, 4);
    {
        // The first control lives in a block of its own and is gone before the second run starts.
        // What the second run knows of the kept folders can therefore come only from the disk.
        TSimRunControl rc(Settings());
        HookView view;
        rc.SetView(&view);
        bool cut = false;
        view.onChange = [&] {
            if (cut || rc.Phase() != RunPhase::Merging) return;
            const fs::path report = rc.Core(1).GetReportName();
            // The same cut as in the test before, used here only to get a failed merge that keeps
            // its folders.
            fs::resize_file(report, fs::file_size(report) / 2);
            cut = true;
        };
        Outcome o;
        rc.Run(*project, 4, Record(o));
        DriveRun(rc);
        ASSERT_TRUE(cut);
        ASSERT_TRUE(o.called);
        EXPECT_FALSE(o.ok);
    }
    ASSERT_EQ(ProcFolders(tmp / "project"), (std::vector<std::string>{"Proc1", "Proc2", "Proc3", "Proc4"}));
    for (const char* name : {"Proc1", "Proc2", "Proc3", "Proc4"}) {
        // The mark replaces the owner file. A folder with an owner could belong to a run still
        // going and block the next one; a folder with the mark may be removed.
        EXPECT_EQ(vtest::readFile(tmp / "project" / name / ProcKeptFileName), "kept after a failed merge\n") << name;
        EXPECT_FALSE(fs::exists(tmp / "project" / name / ProcOwnerFileName)) << name;
    }
    TSimRunControl rc(Settings());
    Outcome o;
    // Two processes after a run of four: Proc3 and Proc4 aren't needed for the new run, but must
    // be removed and named all the same.
    ASSERT_TRUE(rc.Run(*project, 2, Record(o)));
    DriveRun(rc);
    ASSERT_TRUE(o.called);
    EXPECT_TRUE(o.ok) << rc.RunStatus();
    EXPECT_TRUE(ProcFolders(tmp / "project").empty());
    const std::string warning = "Warning: process folders kept by an earlier run were removed: Proc1, Proc2, Proc3, Proc4";
    EXPECT_TRUE(Contains(ui.ConsoleLog.Text(), warning)) << ui.ConsoleLog.Text();
    EXPECT_TRUE(Contains(vtest::readFile(tmp / "project" / "projs3.log"), "> " + warning));
}

// ---- the macro path -------------------------------------------------------------------

TEST(RunControl, AutoProcessRunsHeadlessWithTheConsoleBlockAndMessage1055) {
    vtest::TempDir tmp;
    simtest::ScopedEnv env(Env());
    HeadlessUiServices ui;
    ui.SetMacroMode(true);
    ScopedUiServices scope(ui);
    auto project = MakeRunProject(tmp / "project", {}, 2 * 300000.0, 2);
    int ends = 0;
    // Adds 1 for each message with the code 1055 and 0 for others, so the check for 1 covers both
    // a missing message and a repeated one.
    auto sub = MessageManager::Default().Subscribe([&](const VORENMessage& m) { ends += m.MsgCode == 1055; });
    TSimRunControl rc(Settings(false));
    // Auto_Process does the whole run within this call and returns at its end, which is why there
    // is no DriveRun and no callback here.
    EXPECT_EQ(rc.Auto_Process(*project), TSimRunControl::AutoResult::Ok) << ui.ConsoleLog.Text();
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(ui.SimulationByMacro());
    const std::string text = ui.ConsoleLog.Text();
    // The count of 600000 is the total of both processes, 2 * 300000.
    for (const char* l : {"zelEasy/ZELVORAN simulation", "Initializing...", "Simulating",
                          "[2 processes]", "Elapsed time [hh:mm:ss]: ", "           Simulated histories: 600000",
                          "See the log file for details", "zelEasy/ZELVORAN simulation...OK"})
        EXPECT_TRUE(Contains(text, l)) << l << "\n" << text;
    EXPECT_TRUE(ProcFolders(tmp / "project").empty());
}

// Auto_Process doesn't return until the run is over, so the test can't ask for the abort between
// ticks. It does so from the view's hook, once the engines are being waited for.
TEST(RunControl, MacroAbortDuringTheBatchStopsEverything) {
    vtest::TempDir tmp;
    simtest::ScopedEnv env(Env());
    HeadlessUiServices ui;
    ui.SetMacroMode(true);
    ScopedUiServices scope(ui);
    auto project = MakeRunProject(tmp / "project", {}, 3 * 1.0e8, 3);
    TSimRunControl rc(Settings(false));
    HookView view;
    rc.SetView(&view);
    view.onChange = [&] {
        if (rc.Phase() == RunPhase::Waiting) ui.SetMacroAbortRequested(true);
    };
    EXPECT_EQ(rc.Auto_Process(*project), TSimRunControl::AutoResult::Aborted) << ui.ConsoleLog.Text();
    // The flag must be cleared after an abort too, or later steps would still take a macro's
    // simulation to be going.
    EXPECT_FALSE(ui.SimulationByMacro());
    EXPECT_TRUE(NoChildLeft());
    EXPECT_TRUE(ProcFolders(tmp / "project").empty());
    for (int32_t i = 0; i < rc.ChildCount(); ++i) EXPECT_NE(rc.Core(i).subProcInfo.Status, ssRunning);
}

// ---- a water phantom end to end ---------------------------------------------------------

TEST(RunControl, WaterPhantomRunOfFourProcessesLoadsItsMergedDose) {
    vtest::TempDir tmp;
    simtest::ScopedEnv env(Env());
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    InstallGeometryServices();
    simtest::ProjectOptions po;
    po.patient = pmPhantom;
    auto project = simtest::MakeProject(tmp / "project", po);
    // The files of the CT model are removed, so any that the engines find later were made by the
    // conversion of the phantom. Removing one that isn't there is no error.
    for (const char* f : {"proj.ctvh", "proj.ctvb", "proj.dspt", "proj.vox"}) fs::remove(tmp / "project" / f);
    TPhantom& ph = project->Patient.Phantom;
    // The sides of 6, 4 and 5 are divided into 6, 4 and 5 cells, so each cell has a side of 1 and
    // there are 6 * 4 * 5 = 120 voxels.
    ph.Xmin = -3;
    ph.Xmax = 3;
    ph.Ymin = -2;
    ph.Ymax = 2;
    ph.Zmin = 0;
    ph.Zmax = 5;
    ph.Nx = 6;
    ph.Ny = 4;
    ph.Nz = 5;
    for (TSimSetup& s : project->SimData.SimSetups) {
        s.StopMode = smHistories;
        s.nHistories = 4 * 50000.0;
        s.tRefresh = 10;
    }
    TSimRunControl rc(Settings());
    // An Outcome of its own for the run that is refused, so the checks of the real run start from
    // a clean one. The same control is used for both, so a refusal must leave it ready for another
    // run.
    Outcome refused;
    EXPECT_FALSE(rc.Run(*project, 4, Record(refused))) << "still a water phantom: no geometry for the engines";
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_TRUE(Contains(ui.Messages[0].Text, "Unable to read the simulation parameters file"));
    EXPECT_TRUE(ProcFolders(tmp / "project").empty());

    // Saving converts the phantom into the CT model of water the engines are given.
    std::unique_ptr<TCTVolume> water;
    // Turns the project's patient model from phantom to CT, as checked next. Without this step the
    // second Run would be refused like the first.
    ASSERT_TRUE(CreateWaterPhantomVolume(*project, water));
    ASSERT_EQ(project->Patient.Model, pmCT);
    Outcome o;
    ASSERT_TRUE(rc.Run(*project, 4, Record(o)));
    DriveRun(rc);
    ASSERT_TRUE(o.ok) << rc.RunStatus() << AllLogs(rc);
    const auto merged = DoseLines(tmp / "project" / "proj-dose.f0");
    // One line for each of the 120 voxels. The loop at the end uses these lines as indices into
    // the loaded dose, so the number has to be right first.
    ASSERT_EQ(merged.size(), 6u * 4 * 5);
    // The run recorded as the main window records it: the dose is the project's.
    project->SetSimulationStatus();

    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    // The flags are handed over as variables, and `loadDose` is looked at again after the call: it
    // must still be true, which means that the dose was taken and not passed over.
    bool loadCT = true, loadDose = true, loadUnc = true;
    ASSERT_TRUE(LoadProjectVolumes(*project, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0));
    ASSERT_TRUE(loadDose);
    ASSERT_NE(dose, nullptr);
    ASSERT_EQ(dose->Error, 0);
    double sum = 0;
    for (size_t i = 0; i < merged.size(); ++i) {
        // Compares at single precision, allowing for the rounding of the last few bits, as the
        // file's text is read as double here.
        EXPECT_FLOAT_EQ(dose->dose()[i], merged[i].first) << i;
        sum += merged[i].first;
    }
    // Without this, a file full of zeros and a volume full of zeros would pass as equal.
    EXPECT_GT(sum, 0);
    EXPECT_TRUE(ProcFolders(tmp / "project").empty());
}

// With s3 off the run makes no dose, so the one in the folder belongs to an earlier set-up. In
// macro mode nobody can be asked about it: the run must remove it and finish without a question.
TEST(RunControl, MacroRunDropsResultsTheSetUpMadeInvalid) {
    vtest::TempDir tmp;
    simtest::ScopedEnv env(Env());
    HeadlessUiServices ui;
    ui.SetMacroMode(true);
    ScopedUiServices scope(ui);
    simtest::ProjectOptions po;
    po.s3 = false;
    auto project = MakeRunProject(tmp / "project", po, 40000, 1);
    // A dose of an earlier run that a new s1 + s2 run makes invalid.
    project->ChangeStatusF(Segments::s3, false, true, true);
    project->SetAllAsUnchanged();
    ASSERT_TRUE(project->DiscardResults());
    // Written after DiscardResults, so that the file is sure to be there when the run starts and
    // its absence afterwards is the run's doing.
    vtest::writeFile(tmp / "project" / "proj-dose.f0", "an older dose\n");
    TSimRunControl rc(Settings(false));
    EXPECT_EQ(rc.Auto_Process(*project), TSimRunControl::AutoResult::Ok) << ui.ConsoleLog.Text();
    EXPECT_FALSE(fs::exists(tmp / "project" / "proj-dose.f0"));
    EXPECT_FALSE(project->QueryStatus(Segments::s3, StatusSimulated));
    EXPECT_TRUE(ui.Questions.empty()) << "no question in macro mode";
}
