// Rules of the simulation core with a fake engine whose life, CPU time and
// files the test controls: the report schedule, the not-responding rule, the
// end of a run, in-flight commands, time texts and estimates.
#include "sim_support.h"

#include "model/TextFile.h"
#include "model/UiServices.h"
#include "run/SimSplitMerge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <utility>

using namespace voren;
using namespace simtest;

namespace {

// What the fake engine does; the test changes it between ticks.
struct FakeProgram {
    bool running = true;
    ExitStatus status;
    std::optional<int64_t> cpuMs = 0;
    bool terminated = false;
};

class FakeProcess : public IEngineProcess {
public:
    explicit FakeProcess(std::shared_ptr<FakeProgram> p) : p_(std::move(p)) {}
    bool IsRunning() override { return p_->running; }
    ExitStatus Status() const override { return p_->status; }
    bool ReadFromStdOut(std::string&, bool) override { return true; }
    std::optional<int64_t> CpuTimeMs() override { return p_->cpuMs; }
    void Terminate() override {
        p_->terminated = true;
        p_->running = false;
        p_->status.kind = ExitStatus::Kind::Terminated;
    }

private:
    std::shared_ptr<FakeProgram> p_;
};

// A run whose tarvex writes "DynSQ.in" and ends at once, and whose engine is `engine`.
struct FakeRun {
    std::unique_ptr<TProject> project;
    std::shared_ptr<SimRun> run;
    std::shared_ptr<FakeProgram> engine = std::make_shared<FakeProgram>();
    int engineStarts = 0;

    FakeRun(const fs::path& folder, const ProjectOptions& o = {}) {
        project = MakeProject(folder, o);
        run = MakeRun(*project);
        run->timing.firstReportMs = 10000;
        run->launch = [this](const ChildProcessOptions& opt,
                             std::string&) -> std::unique_ptr<IEngineProcess> {
            if (opt.program.filename() == "tarvex") {
                vtest::writeFile(opt.workDir / "DynSQ.in", "END\n");
                auto done = std::make_shared<FakeProgram>();
                done->running = false;
                done->status.kind = ExitStatus::Kind::Exited;
                return std::make_unique<FakeProcess>(done);
            }
            ++engineStarts;
            return std::make_unique<FakeProcess>(engine);
        };
    }
};

TSimParams Params(double refresh) {
    TSimParams sP;
    sP.sHist = 1e6;
    sP.sTime = UnlimitedTime;
    sP.uTime = refresh;
    sP.ssMode = smHistories;
    sP.s1 = 3;
    sP.s2 = 4;
    return sP;
}

std::string Report(int64_t histories, double seconds, bool complete = true, double sigma = -1) {
    std::string r = "# [SECTION REPORT VOXEL DOSE]\n# padding line of the report header\n";
    r += "# Performance report\n#   No. of histories simulated [N]:\n#      " + std::to_string(histories) +
         "\n";
    r += "#   CPU time [t] (s):\n#      " + std::to_string(seconds) + "\n";
    if (complete) r += "#   Speed (histories/s):\n#      " + std::to_string(histories / seconds) + "\n";
    if (sigma > 0)
        r += "#   Average uncertainty (above 1/2 max score) in % [uncert]:\n#      " + std::to_string(sigma) +
             "\n";
    return r + "# End of report\n";
}

// Writes the report with a new modification time.
void WriteReport(const TSimCore& core, const std::string& text) {
    static int64_t bump = 0;
    const fs::path f = core.StrRepFile;
    vtest::writeFile(f, text);
    fs::last_write_time(f, fs::file_time_type::clock::now() + std::chrono::seconds(++bump));
}

// Starts the core and its fake engine up to the engine step.
void StartEngine(TSimCore& core) {
    core.ProcStart();
    ASSERT_EQ(core.subProcInfo.Status, ssInit) << LogText(core);
    core.tick(1000);
    ASSERT_EQ(core.subProcInfo.Status, ssRunning) << LogText(core);
    ASSERT_EQ(core.TimerInterval(), 3000);
}

void Initialise(TSimCore& core) {
    vtest::writeFile(core.GetSubProcPath() / "Init.out", "done\n");
    core.tick(3000);
    ASSERT_TRUE(core.subProcInfo.Simulating);
    ASSERT_EQ(core.subProcInfo.StatusMsg, "Simulating...");
}

} // namespace

TEST(SimCoreRules, NotRespondingComesFromAStaleReportAndNoCpuTime) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    auto core = MakeCore(f.run, 1, 1, Params(10));
    StartEngine(*core);
    Initialise(*core);
    SimuProcInfo& pi = core->subProcInfo;

    // The first report is read 10 s (the configured first report) after "Init.out".
    WriteReport(*core, Report(1000, 1.0));
    for (int i = 0; i < 3; ++i) core->tick(3000);
    EXPECT_EQ(pi.lastHist, 0);
    core->tick(3000);
    EXPECT_EQ(pi.lastHist, 1000);
    EXPECT_EQ(pi.Status, ssRunning);
    EXPECT_EQ(pi.updatecd, 10000);

    // No new report for longer than the window (two refresh intervals and the
    // margin, 30 s), but the engine is busy: still running (reading the same
    // report twice is no sign of a stall).
    for (int i = 0; i < 15; ++i) {
        f.engine->cpuMs = *f.engine->cpuMs + 2500;
        core->tick(3000);
        ASSERT_EQ(pi.Status, ssRunning) << i;
        ASSERT_EQ(pi.StatusMsg, "Simulating...");
    }
    // A report with more histories.
    WriteReport(*core, Report(2000, 2.0));
    core->tick(3000);
    ASSERT_EQ(pi.lastHist, 2000);
    // It stops using CPU time: not responding once a whole window (two
    // refresh intervals and the margin, 30 s) went by without CPU time, so a
    // busy engine that got no CPU between two checks is not flagged.
    int64_t idle = 0;
    while (pi.Status == ssRunning && idle < 60000) {
        core->tick(3000);
        idle += 3000;
    }
    EXPECT_GT(idle, 30000);
    EXPECT_LE(idle, 33000);
    EXPECT_EQ(pi.Status, ssNotResponding);
    EXPECT_EQ(pi.StatusMsg, "Not responding!");
    EXPECT_NE(LogText(*core).find("the engine is not responding"), std::string::npos);
    // Busy again: back to running even before a report.
    f.engine->cpuMs = *f.engine->cpuMs + 100;
    core->tick(3000);
    EXPECT_EQ(pi.Status, ssRunning);

    // A new report with more histories keeps it running ...
    WriteReport(*core, Report(5000, 5.0));
    core->tick(3000);
    EXPECT_EQ(pi.lastHist, 5000);
    EXPECT_EQ(pi.Status, ssRunning);
    // ... a new report with the same count means a stalled engine.
    WriteReport(*core, Report(5000, 15.0));
    for (int i = 0; i < 4; ++i) core->tick(3000);
    EXPECT_EQ(pi.Status, ssNotResponding);
    EXPECT_EQ(pi.StatusMsg, "Not responding!");
    // ... and a moving count brings it back.
    WriteReport(*core, Report(9000, 25.0));
    for (int i = 0; i < 4; ++i) core->tick(3000);
    EXPECT_EQ(pi.lastHist, 9000);
    EXPECT_EQ(pi.Status, ssRunning);
}

TEST(SimCoreRules, ABusyEngineWhoseHistoriesStayIsNotRespondingAfterFiveRefreshIntervals) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    auto core = MakeCore(f.run, 1, 1, Params(10));
    StartEngine(*core);
    Initialise(*core);
    SimuProcInfo& pi = core->subProcInfo;
    WriteReport(*core, Report(1000, 1.0));
    for (int i = 0; i < 4; ++i) core->tick(3000);
    ASSERT_EQ(pi.lastHist, 1000);
    // Busy at full CPU, no new report: the CPU time keeps it running for five
    // refresh intervals (50 s) after its count last moved, then it is not
    // responding however busy it is.
    int64_t stalled = 0;
    while (pi.Status == ssRunning && stalled < 120000) {
        f.engine->cpuMs = *f.engine->cpuMs + 3000;
        core->tick(3000);
        stalled += 3000;
    }
    EXPECT_EQ(stalled, 51000);
    EXPECT_EQ(pi.Status, ssNotResponding);
    EXPECT_EQ(pi.StatusMsg, "Not responding!");
    EXPECT_NE(LogText(*core).find("> The history count has not moved for 51 s (5 refresh intervals)"),
              std::string::npos)
        << LogText(*core);
    for (int i = 0; i < 10; ++i) {
        f.engine->cpuMs = *f.engine->cpuMs + 3000;
        core->tick(3000);
        ASSERT_EQ(pi.Status, ssNotResponding) << "CPU time alone does not bring it back";
    }
    // A report whose count moved does.
    WriteReport(*core, Report(3000, 3.0));
    core->tick(3000);
    EXPECT_EQ(pi.lastHist, 3000);
    EXPECT_EQ(pi.Status, ssRunning);
    EXPECT_EQ(pi.StatusMsg, "Simulating...");
}

TEST(SimCoreRules, AStopEndsANotRespondingProcessAtOnce) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    auto core = MakeCore(f.run, 1, 1, Params(10));
    StartEngine(*core);
    Initialise(*core);
    f.engine->cpuMs.reset(); // CPU time unknown: the report alone decides
    WriteReport(*core, Report(1000, 1.0));
    for (int i = 0; i < 4; ++i) core->tick(3000);
    ASSERT_EQ(core->subProcInfo.Status, ssRunning);
    for (int i = 0; i < 12; ++i) core->tick(3000);
    ASSERT_EQ(core->subProcInfo.Status, ssNotResponding);
    ASSERT_TRUE(core->StopChangeOnFlight(true));
    EXPECT_EQ(core->subProcInfo.Status, ssNotResponding);
    EXPECT_EQ(core->subProcInfo.StatusMsg, "Process not responding. Tally is lost!");
    EXPECT_TRUE(f.engine->terminated);
    EXPECT_FALSE(core->TimerEnabled());
    EXPECT_FALSE(fs::exists(core->GetSubProcPath() / "Command.in"));
}

TEST(SimCoreRules, IncompleteReportsAreRetriedAtTheNextTick) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    auto core = MakeCore(f.run, 1, 1, Params(10));
    StartEngine(*core);
    Initialise(*core);
    SimuProcInfo& pi = core->subProcInfo;
    for (int i = 0; i < 4; ++i) core->tick(3000);
    EXPECT_EQ(core->repList, std::vector<std::string>{"Report file not found"});
    WriteReport(*core, Report(1000, 1.0, false));
    core->tick(3000);
    EXPECT_EQ(pi.lastHist, 0); // no speed line: not complete yet
    EXPECT_EQ(pi.updatecd, 0);
    WriteReport(*core, Report(1000, 1.0));
    core->tick(3000);
    EXPECT_EQ(pi.lastHist, 1000);
    EXPECT_EQ(pi.updatecd, 10000);
}

TEST(SimCoreRules, MillisecondsAreSixtyFourBit) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    auto core = MakeCore(f.run, 1, 1, Params(2e7)); // the largest refresh time of the in-flight dialog
    StartEngine(*core);
    Initialise(*core);
    // The engine is asked for its first report at the first read (10 s here, 60 s in the program).
    EXPECT_EQ(vtest::readFile(core->GetSubProcPath() / "Command.in"), " 3\n 10\n");
    WriteReport(*core, Report(1000, 1.0));
    for (int i = 0; i < 4; ++i) core->tick(3000);
    EXPECT_EQ(core->subProcInfo.lastHist, 1000);
    EXPECT_EQ(core->subProcInfo.updatecd, 20000000000LL);
    // Stop mode 2 with 1e6 histories at 1000 per second: 1000 s plus 1 % margin.
    EXPECT_EQ(core->subProcInfo.estimatedTime, (1010 + core->initTime) * 1000);
}

TEST(SimCoreRules, EndOfTheEngine) {
    struct Case {
        const char* what;
        bool initOut;
        ExitStatus::Kind kind;
        int code;
        bool summary;
        std::string report;
        SimulationStatus final;
        const char* logLine;
    };
    const std::string summary =
        "No. of histories simulated:\n 2000\nElapsed CPU time (s), excluding init:\n 2.00\n"
        "CPU Speed (histories/s):\n 1000.00\nLast random seeds:\n 11 22\n";
    const std::vector<Case> cases = {
        {"normal", true, ExitStatus::Kind::Exited, 0, true, Report(2000, 2.0, true, 1.5), ssStop,
         "Completed"},
        {"no init", false, ExitStatus::Kind::Exited, 0, true, Report(2000, 2.0), ssError,
         "zelEasy execution error"},
        {"crash", true, ExitStatus::Kind::Signaled, 0, true, Report(2000, 2.0), ssError, "signal 11"},
        {"exit 1", true, ExitStatus::Kind::Exited, 1, true, Report(2000, 2.0), ssError, "exit code 1"},
        {"no summary", true, ExitStatus::Kind::Exited, 0, false, Report(2000, 2.0), ssError,
         "summary is missing"},
        {"incomplete", true, ExitStatus::Kind::Exited, 0, true, Report(2000, 2.0, false), ssError,
         "final tally report is incomplete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vtest::TempDir tmp;
        FakeRun f(tmp / "project");
        auto core = MakeCore(f.run, 1, 1, Params(10));
        StartEngine(*core);
        if (c.initOut) vtest::writeFile(core->GetSubProcPath() / "Init.out", "done\n");
        vtest::writeFile(core->StdOutFile(), "engine\n" + (c.summary ? summary : std::string()));
        WriteReport(*core, c.report);
        f.engine->running = false;
        f.engine->status.kind = c.kind;
        f.engine->status.code = c.code;
        f.engine->status.signal = c.kind == ExitStatus::Kind::Signaled ? 11 : 0;
        core->tick(3000);
        EXPECT_EQ(core->subProcInfo.Status, c.final);
        const std::string log = LogText(*core) + core->subProcInfo.StatusMsg;
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        if (c.final == ssStop) {
            EXPECT_EQ(core->subProcInfo.lastHist, 2000);
            EXPECT_DOUBLE_EQ(core->subProcInfo.sumSigma, (2000 * 1.5) * (2000 * 1.5));
            EXPECT_EQ(core->subProcInfo.lastS1, 11u);
        } else {
            EXPECT_DOUBLE_EQ(core->subProcInfo.sumHist, 0);
        }
    }
}

TEST(SimCoreRules, APhaseSpaceRunEndsWithTheParticlesOfItsLastReport) {
    ProjectOptions o;
    o.s2 = false;
    o.s3 = false;
    vtest::TempDir tmp;
    FakeRun f(tmp / "project", o);
    auto core = MakeCore(f.run, 1, 1, Params(10));
    StartEngine(*core);
    Initialise(*core);
    auto psfReport = [](int64_t histories, int e, int p, int q) {
        std::string r = Report(histories, histories / 1000.0);
        r.resize(r.find("# End of report"));
        return r + "# No. of electrons/photons/positrons/total written to PSF:\n#      " + std::to_string(e) +
               "\n#      " + std::to_string(p) + "\n#      " + std::to_string(q) + "\n#      " +
               std::to_string(e + p + q) + "\n# End of report\n";
    };
    WriteReport(*core, psfReport(1000, 10, 200, 1));
    for (int i = 0; i < 4; ++i) core->tick(3000);
    SimuProcInfo& pi = core->subProcInfo;
    ASSERT_EQ(pi.lastHist, 1000);
    ASSERT_EQ(pi.pho, 200);
    // The engine wrote its final report after the last one read, then ended.
    vtest::writeFile(core->StdOutFile(),
                     "No. of histories simulated:\n 2000\nElapsed CPU time (s), excluding init:\n 2.00\n"
                     "CPU Speed (histories/s):\n 1000.00\nLast random seeds:\n 11 22\n");
    WriteReport(*core, psfReport(2000, 25, 410, 3));
    f.engine->running = false;
    f.engine->status.kind = ExitStatus::Kind::Exited;
    core->tick(3000);
    ASSERT_EQ(pi.Status, ssStop) << LogText(*core);
    EXPECT_EQ(pi.elec, 25);
    EXPECT_EQ(pi.pho, 410);
    EXPECT_EQ(pi.posi, 3);
    EXPECT_EQ(pi.lastHist, 2000);
}

TEST(SimCoreRules, MissingFinalValuesKeepTheLastReport) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    auto core = MakeCore(f.run, 1, 1, Params(10));
    StartEngine(*core);
    Initialise(*core);
    WriteReport(*core, Report(1500, 1.5, true, 4.0));
    for (int i = 0; i < 4; ++i) core->tick(3000);
    SimuProcInfo& pi = core->subProcInfo;
    ASSERT_EQ(pi.lastHist, 1500);
    // The summary's values cannot be read; the final report has no uncertainty.
    vtest::writeFile(core->StdOutFile(),
                     "No. of histories simulated:\n n/a\nElapsed CPU time (s), excluding init:\n"
                     " 3.00\nCPU Speed (histories/s):\n ?\nLast random seeds:\n 1\n");
    WriteReport(*core, Report(1600, 1.6, true));
    f.engine->running = false;
    f.engine->status.kind = ExitStatus::Kind::Exited;
    core->tick(3000);
    ASSERT_EQ(pi.Status, ssStop) << LogText(*core);
    EXPECT_EQ(pi.lastHist, 1500); // not 0
    EXPECT_DOUBLE_EQ(pi.sumHist, 1500);
    EXPECT_DOUBLE_EQ(pi.lastTime, 1.6);
    EXPECT_FALSE(pi.lastSeedsRead);
    EXPECT_EQ(pi.lastS1, 0u); // never (1, 1)
    // The uncertainty of the last report (4 %) counts; a missing one would not.
    EXPECT_DOUBLE_EQ(pi.sumSigma, (1500 * 4.0) * (1500 * 4.0));
    const std::string log = LogText(*core);
    EXPECT_NE(log.find("\"No. of histories simulated:\" missing or unreadable"), std::string::npos) << log;
    EXPECT_NE(log.find("\"Last random seeds:\" missing or malformed"), std::string::npos) << log;
}

TEST(SimCoreRules, AMissingUncertaintyAddsNothing) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    auto core = MakeCore(f.run, 1, 1, Params(10));
    StartEngine(*core);
    vtest::writeFile(core->GetSubProcPath() / "Init.out", "done\n");
    vtest::writeFile(core->StdOutFile(),
                     "No. of histories simulated:\n 2000\nElapsed CPU time (s), excluding init:\n"
                     " 2.00\nCPU Speed (histories/s):\n 1000\nLast random seeds:\n 1 2\n");
    WriteReport(*core, Report(2000, 2.0));
    f.engine->running = false;
    f.engine->status.kind = ExitStatus::Kind::Exited;
    core->tick(3000);
    ASSERT_EQ(core->subProcInfo.Status, ssStop) << LogText(*core);
    EXPECT_EQ(core->subProcInfo.lastSigma, -1);
    EXPECT_DOUBLE_EQ(core->subProcInfo.sumSigma, 0);
}

TEST(SimCoreRules, ChangesGoOnlyToLiveProcesses) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    auto core = MakeCore(f.run, 1, 1, Params(10));
    std::string error;
    EXPECT_FALSE(core->StopChangeOnFlight(true, &error)); // idle
    StartEngine(*core);
    Initialise(*core);
    SimuProcInfo& pi = core->subProcInfo;
    // A stop of a process whose speed is 0 changes only its time limit.
    ASSERT_TRUE(core->StopChangeOnFlight(true));
    EXPECT_DOUBLE_EQ(pi.sP.sHist, 1e6);
    EXPECT_DOUBLE_EQ(pi.sP.sTime, pi.elapsedTime / 1000.0 + 10);
    EXPECT_EQ(vtest::readFile(core->GetSubProcPath() / "Command.in"), " 1     # more histories:\n 0\n");
    // A folder that is gone: the command fails and says so, nothing raises.
    fs::remove_all(core->GetSubProcPath());
    EXPECT_FALSE(core->StopChangeOnFlight(false, &error));
    EXPECT_FALSE(error.empty());
    core->StopProcess(ssReset);
    EXPECT_EQ(pi.StatusMsg, "Simulation halted by user");
    EXPECT_TRUE(f.engine->terminated);
    EXPECT_FALSE(core->StopChangeOnFlight(true));
    EXPECT_EQ(pi.StatusMsg, "Simulation halted by user");
}

TEST(SimCoreRules, NoEngineInputWithoutMaterials) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    f.project->MatSimTable.nMat = 0;
    auto core = MakeCore(f.run, 1, 1, Params(10));
    core->ProcStart();
    core->tick(1000);
    EXPECT_EQ(core->subProcInfo.Status, ssError);
    EXPECT_EQ(core->subProcInfo.StatusMsg, "Error creating the engine input file");
    EXPECT_EQ(f.engineStarts, 0);
    EXPECT_FALSE(fs::exists(core->GetSubProcPath() / "Linvex.in"));
    EXPECT_FALSE(core->TimerEnabled());
    // Without the transport table likewise.
    vtest::TempDir tmp2;
    FakeRun g(tmp2 / "project");
    fs::remove(tmp2 / "project" / "proj.dspt");
    auto core2 = MakeCore(g.run, 1, 1, Params(10));
    core2->ProcStart();
    core2->tick(1000);
    EXPECT_EQ(core2->subProcInfo.Status, ssError);
    EXPECT_EQ(g.engineStarts, 0);
}

TEST(SimCoreRules, FailedCopiesNeverCleanTheSharedEngineFolder) {
    struct Case {
        std::string outPath;
        bool outputCleaned;
    };
    for (const Case& c :
         {Case{"", false}, Case{"/output", true}, Case{"output", true}, Case{"/../elsewhere", false},
          Case{"/", false}}) {
        SCOPED_TRACE(c.outPath);
        vtest::TempDir tmp;
        FakeRun f(tmp / "project");
        const fs::path eng = tmp / "engine";
        fs::create_directories(eng / "output");
        fs::create_directories(eng / "empty");
        fs::create_directories(tmp / "elsewhere");
        for (const char* n : {"keep.geo", "keep.rep", "zelEasy_VOREN_dyna"}) vtest::writeFile(eng / n, "x");
        vtest::writeFile(eng / "output" / "old.txt", "x");
        vtest::writeFile(tmp / "elsewhere" / "other.txt", "x");
        f.run->paths.ZelLinvexPath = eng.string();
        f.run->paths.ZelLinvexOutPath = c.outPath;
        for (auto& d : f.run->paths.LinacMaterialDirs) d = (eng / "empty").string(); // nothing to copy
        auto core = MakeCore(f.run, 1, 1, Params(10));
        core->ProcStart();
        core->tick(1000);
        EXPECT_EQ(core->subProcInfo.Status, ssError);
        EXPECT_NE(LogText(*core).find("> Error copying input files. "), std::string::npos);
        for (const char* n : {"keep.geo", "keep.rep", "zelEasy_VOREN_dyna"})
            EXPECT_TRUE(fs::exists(eng / n)) << n;
        EXPECT_TRUE(fs::exists(tmp / "elsewhere" / "other.txt"));
        EXPECT_EQ(fs::exists(eng / "output" / "old.txt"), !c.outputCleaned);
    }
}

TEST(SimCoreRules, InputsAreLinkedOrCopiedWithTheirPermissions) {
    for (bool link : {true, false}) {
        SCOPED_TRACE(link);
        vtest::TempDir tmp;
        FakeRun f(tmp / "project");
        f.run->linkInputs = link;
        auto core = MakeCore(f.run, 1, 1, Params(10));
        StartEngine(*core);
        const fs::path installed =
            fs::path(f.run->paths.ZelLinvexPath + f.run->paths.ZelEasyPath) / "zelEasy_VOREN_dyna";
        const fs::path placed = core->GetSubProcPath() / "zelEasy_VOREN_dyna";
        struct stat a {
        }, b{};
        ASSERT_EQ(::stat(installed.c_str(), &a), 0);
        ASSERT_EQ(::stat(placed.c_str(), &b), 0);
        EXPECT_EQ(a.st_ino == b.st_ino, link);
        EXPECT_TRUE(b.st_mode & S_IXUSR);
        EXPECT_EQ(vtest::readFile(core->GetSubProcPath() / "Muscle.mat"),
                  vtest::readFile(fs::path(f.run->paths.ZelLinvexPath + f.run->paths.CTMaterialsPath) /
                                  "Muscle.mat"));
        const std::string log = LogText(*core);
        EXPECT_NE(log.find("> Material file copied to the process folder: Bone.mat "), std::string::npos);
        EXPECT_NE(log.find("> Total material files copied to the process folder: "), std::string::npos);
    }
}

TEST(SimCoreRules, EachLinacTakesTheMaterialsOfItsOwnModelAndMode) {
    struct Case {
        int32_t model, mode, folder;
    };
    const std::vector<Case> cases = {
        {1, 1, 1}, {2, 1, 2}, {1, 2, 1}, {2, 2, 2},   // Elekta: one folder for both modes
        {3, 2, 3}, {4, 2, 4}, {5, 2, 5},              // Clinac 600: photons only
        {6, 2, 6}, {7, 2, 7}, {8, 2, 8}, {9, 2, 9},   // Clinac 2100 family, photons
        {6, 1, 10}, {7, 1, 11}, {8, 1, 12}, {9, 1, 13} // ... and electrons
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model) + " mode " + std::to_string(c.mode));
        vtest::TempDir tmp;
        ProjectOptions o;
        o.model = c.model;
        o.opMode = c.mode;
        FakeRun f(tmp / "project", o);
        for (size_t i = 0; i < f.run->paths.LinacMaterialDirs.size(); ++i) {
            const fs::path d = tmp / ("materials" + std::to_string(i));
            fs::create_directories(d);
            vtest::writeFile(d / ("folder" + std::to_string(i) + ".mat"), "x");
            f.run->paths.LinacMaterialDirs[i] = d.string();
        }
        auto core = MakeCore(f.run, 1, 1, Params(10));
        core->ProcStart();
        core->tick(1000);
        for (size_t i = 0; i < f.run->paths.LinacMaterialDirs.size(); ++i)
            EXPECT_EQ(fs::exists(core->GetSubProcPath() / ("folder" + std::to_string(i) + ".mat")),
                      static_cast<int32_t>(i) == c.folder)
                << i << "\n"
                << LogText(*core);
    }
}

TEST(SimCoreRules, MaterialNamesFromTheTableStayInTheirFolder) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    auto core = MakeCore(f.run, 1, 1, Params(10));
    core->subProcInfo.matfNames[1] = "../CTMaterials/Bone.mat";
    core->ProcStart();
    core->tick(1000);
    EXPECT_EQ(core->subProcInfo.Status, ssError);
    EXPECT_EQ(f.engineStarts, 0);
}

TEST(SimCoreRules, ALogThatCannotBeWrittenIsSaidOnce) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    HeadlessMacroConsole console;
    ui.SetConsole(&console);
    auto core = MakeCore(f.run, 1, 1, Params(10));
    // A folder where the log file belongs: every append fails.
    const fs::path log = core->GetSubProcPath() / core->GetLogFileName();
    fs::create_directories(log / "blocked");
    StartEngine(*core);
    Initialise(*core);
    for (int i = 0; i < 5; ++i) core->tick(3000);
    const std::string warning = "Warning: The log of process 1 cannot be written to " + log.string();
    ASSERT_EQ(console.Lines.size(), 1u);
    EXPECT_EQ(console.Lines[0].Text, warning);
    EXPECT_EQ(console.Lines[0].Kind, koWarning);
    EXPECT_EQ(std::count(core->logList.begin(), core->logList.end(), "> " + warning), 1);
    EXPECT_TRUE(core->LogWriteFailed());
    EXPECT_TRUE(MergeProcessOf(*core).logWriteFailed); // the run's log will say so
    EXPECT_EQ(core->subProcInfo.Status, ssRunning);   // the run goes on
}

TEST(SimCoreRules, TheLogIsAppended) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    auto core = MakeCore(f.run, 1, 1, Params(10));
    core->ProcStart();
    const std::string header = vtest::readFile(core->logFile);
    ASSERT_FALSE(header.empty());
    // A line added behind the core's back survives: nothing is rewritten.
    std::ofstream(core->logFile, std::ios::app) << "MARKER\n";
    core->tick(1000);
    const std::string after = vtest::readFile(core->logFile);
    EXPECT_EQ(after.rfind(header + "MARKER\n", 0), 0u);
    EXPECT_GT(after.size(), header.size() + 7);
}

TEST(SimCoreRules, FilesOfAnEarlierRunAreNotTakenForThisOne) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    auto core = MakeCore(f.run, 1, 1, Params(10));
    const fs::path dir = core->GetSubProcPath();
    vtest::writeFile(dir / "Init.out", "old\n");
    vtest::writeFile(dir / "Command.in", " 1     # more histories:\n 0\n");
    vtest::writeFile(dir / "voxel-dose.rep", Report(999, 1.0));
    StartEngine(*core);
    EXPECT_FALSE(fs::exists(dir / "Command.in"));
    EXPECT_FALSE(fs::exists(dir / "voxel-dose.rep"));
    core->tick(3000);
    EXPECT_FALSE(core->subProcInfo.Simulating); // no "Init.out" of this engine yet
    Initialise(*core);
    for (int i = 0; i < 4; ++i) core->tick(3000);
    EXPECT_EQ(core->subProcInfo.lastHist, 0);
    EXPECT_EQ(core->repList, std::vector<std::string>{"Report file not found"});
}

TEST(SimCoreRules, TheFirstReportRequestKeepsAnEarlierStop) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    auto core = MakeCore(f.run, 1, 1, Params(120));
    StartEngine(*core);
    // Stopped while the engine initialises; then "Init.out" brings the report request.
    ASSERT_TRUE(core->StopChangeOnFlight(true));
    Initialise(*core);
    EXPECT_EQ(vtest::readFile(core->GetSubProcPath() / "Command.in"),
              " 1     # more histories:\n 0\n 3\n 10\n");
}

namespace {

// Services whose event processing runs a hook (the window commands that may
// come while the core checks for a macro abort).
struct PumpingUi : HeadlessUiServices {
    std::function<void()> onEvents;
    void ProcessPendingEvents() override {
        if (onEvents) std::exchange(onEvents, nullptr)();
    }
};

} // namespace

TEST(SimCoreRules, AStopDuringTheAbortCheckKeepsTheEngineFromStarting) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    auto core = MakeCore(f.run, 1, 1, Params(10));
    PumpingUi ui;
    ScopedUiServices scope(ui);
    core->ProcStart();
    ASSERT_EQ(core->subProcInfo.Status, ssInit);
    ui.onEvents = [&] { core->StopProcess(ssReset); };
    core->tick(1000);
    EXPECT_EQ(core->subProcInfo.Status, ssReset);
    EXPECT_EQ(f.engineStarts, 0);
    EXPECT_FALSE(core->TimerEnabled());
}

TEST(SimCoreRules, AnAbortedMacroRaisesBeforeTheEngineStarts) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    auto core = MakeCore(f.run, 1, 1, Params(10));
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    core->ProcStart();
    ui.SetMacroMode(true);
    ui.SetMacroAbortRequested(true);
    EXPECT_THROW(core->tick(1000), MacroAborted);
    EXPECT_EQ(f.engineStarts, 0);
    EXPECT_FALSE(core->TimerEnabled());
    EXPECT_NE(ui.ConsoleLog.Text().find("Abort command received!"), std::string::npos);
}

TEST(SimCoreRules, InitOutIsFoundWhateverItsLetterCase) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    auto core = MakeCore(f.run, 1, 1, Params(10));
    StartEngine(*core);
    vtest::writeFile(core->GetSubProcPath() / "INIT.OUT", "done\n");
    vtest::writeFile(core->GetSubProcPath() / "GEOMIN.OUT", "x\n");
    core->tick(3000);
    EXPECT_TRUE(core->subProcInfo.Simulating);
    EXPECT_FALSE(fs::exists(core->GetSubProcPath() / "GEOMIN.OUT"));
}

TEST(SimCoreRules, TimeTexts) {
    struct Case {
        int64_t ms;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "000:00:00"}, Case{3725000, "001:02:05"}, Case{36000000, "010:00:00"},
          Case{360000000, "100:00:00"}, Case{3599999, "000:59:59"}, Case{20000000000LL, "5555:33:20"}})
        EXPECT_EQ(TSimCore::GetTimeStr(c.ms), c.text) << c.ms;
}

TEST(SimCoreRules, Estimates) {
    vtest::TempDir tmp;
    FakeRun f(tmp / "project");
    f.project->Patient.Sigma = 2.0;
    const std::vector<std::string> report = {"#   Speed (histories/s):", "#   100",
                                             "#   Absolute efficiency [t*uncert^2]^-1:", "#   0.0025"};
    const std::vector<std::string> noEfficiency = {"#   Speed (histories/s):", "#   100"};
    struct Case {
        int32_t mode;
        double sHist, sTime;
        int32_t tProc;
        const std::vector<std::string>* lines;
        int64_t estimated; // ms
        int32_t countAfter;
    };
    // Efficiency 0.0025 with 4 processes and 2 %: 1 / (0.0025 * 4 * 4) = 25 s.
    const std::vector<Case> cases = {
        {1, 1e6, 500, 4, &report, (500 + 7) * 1000, -5},        // time only, no margin
        {2, 1e4, 1e8, 4, &report, (101 + 7) * 1000, 1},         // 100 s + 1 %
        {4, 1e6, 300, 4, &report, (303 + 7) * 1000, 1},         // the time limit comes first
        {3, 1e14, 1e8, 4, &report, (25 + 7) * 1000, 1},         // 25.25 s, integer part
        {5, 1e3, 1e8, 4, &report, (10 + 7) * 1000, 1},          // histories first: 10.1 s
        {3, 1e14, 1e8, 4, &noEfficiency, -1000, 1},             // void estimate
        {9, 1e14, 3e9, 1, &report, (31851360LL + 7) * 1000, 1}, // mode 4; a year at most, + 1 %
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto core = MakeCore(f.run, 1, c.tProc, Params(10));
        core->subProcInfo.sP.ssMode = c.mode;
        core->subProcInfo.sP.sHist = c.sHist;
        core->subProcInfo.sP.sTime = c.sTime;
        core->initTime = 7;
        core->subProcCount = 1;
        core->EstimateProgress(*c.lines);
        EXPECT_EQ(core->subProcInfo.estimatedTime, c.estimated);
        EXPECT_EQ(core->EstimatedTimeCount, c.countAfter);
        EXPECT_EQ(core->subProcInfo.estimatedTimeMsg,
                  c.estimated < 0 ? std::string("---:--:--") : TSimCore::GetTimeStr(c.estimated));
    }
    // A speed of 0 leaves everything as it was.
    auto core = MakeCore(f.run, 1, 1, Params(10));
    core->subProcCount = 1;
    core->EstimateProgress({"#   Speed (histories/s):", "#   0"});
    EXPECT_EQ(core->subProcInfo.estimatedTime, 0);
    EXPECT_EQ(core->EstimatedTimeCount, 0);
}

// Before "Init.out" an engine shows life through its CPU time or its output;
// one that shows none for the not-responding window (two refresh intervals
// and the slack: 2 x 10 s + 10 s here) ends the process, one that keeps
// working ends at the initialisation limit (60 s here).
TEST(SimCoreRules, AnEngineWithoutLifeBeforeItsInitialisationIsEnded) {
    struct Case {
        const char* name;
        int cpuTicks;    // ticks during which its CPU time grows (-1: all)
        int outputTicks; // ticks during which its output grows (-1: all)
        bool cpuKnown;
        int endTick;     // the tick that ends it
        const char* cause;
    };
    const char* Silent = "the engine did not initialise: no Init.out, no output and no CPU time for ";
    const char* Limit = "the engine did not initialise within 60 s (no Init.out)";
    // The engine starts at 1 s of the core's clock; ticks come every 3 s from there.
    const std::vector<Case> cases = {
        {"silent", 0, 0, true, 11, Silent},               // silent from 1 s: ended at 34 s
        {"CPU time unknown", 0, 0, false, 11, Silent},    // no sign of life either
        {"busy", -1, 0, true, 21, Limit},                 // 63 s of the engine step
        {"writing", 0, -1, true, 21, Limit},
        {"busy, then silent", 5, 0, true, 16, Silent},    // last sign at 16 s: ended at 49 s
        {"writing, then silent", 0, 3, true, 14, Silent}, // last sign at 10 s: ended at 43 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir tmp;
        FakeRun f(tmp / "project");
        f.run->timing.engineInitLimitMs = 60000;
        f.engine->cpuMs = c.cpuKnown ? std::optional<int64_t>(0) : std::nullopt;
        auto core = MakeCore(f.run, 1, 1, Params(10));
        StartEngine(*core);
        const SimuProcInfo& pi = core->subProcInfo;
        std::string output;
        int tick = 0;
        while (pi.Status == ssRunning && tick < 100) {
            ++tick;
            if ((c.cpuTicks < 0 || tick <= c.cpuTicks) && c.cpuKnown) f.engine->cpuMs = *f.engine->cpuMs + 100;
            if (c.outputTicks < 0 || tick <= c.outputTicks) {
                output += "initialising\n";
                vtest::writeFile(core->StdOutFile(), output);
            }
            core->tick(3000);
        }
        EXPECT_EQ(tick, c.endTick) << LogText(*core);
        EXPECT_EQ(pi.Status, ssError);
        EXPECT_EQ(pi.StatusMsg, "Simulation halted. Error found (see log file)");
        EXPECT_TRUE(f.engine->terminated);
        EXPECT_EQ(core->FailCause().rfind(c.cause, 0), 0u) << core->FailCause();
        EXPECT_NE(LogText(*core).find(std::string("> Error: ") + c.cause), std::string::npos) << LogText(*core);
    }
}
