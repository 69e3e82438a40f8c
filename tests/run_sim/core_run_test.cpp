// Simulation cores against the stand-in engines on a scaled clock: normal
// runs to each stop condition and changes in flight.
#include "sim_support.h"

#include "engines/inputs.h"
#include "model/TextFile.h"
#include "run/EngineReports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace voren;
using namespace simtest;

namespace {

// 1 engine second = 10 ms; the core's ticks are scaled alike.
constexpr double Scale = 0.01;
// The scale here must equal Scale above. The engines take theirs from the environment while Drive
// ticks the core by Scale, so changing just one makes the two clocks drift apart.
const std::map<std::string, std::string> FastEngine = {
    {"STANDIN_TIME_SCALE", "0.01"}, {"STANDIN_FAULT", ""}, {"STANDIN_FAULT_PROC", ""}};

// The seeds are fixed so that a run can be repeated. The first test passes the same pair, 12345
// and 67890, to referenceSeeds, so the two places must change together.
TSimParams Params(double hist, double time, double refresh, int32_t mode) {
    TSimParams sP;
    sP.sHist = hist;
    sP.sTime = time;
    sP.uTime = refresh;
    sP.ssMode = mode;
    sP.s1 = 12345;
    sP.s2 = 67890;
    return sP;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// At 20000 histories per engine second, 2000000 histories take 100 engine seconds, about one
// second of real time. That is long enough for several reports to be read before the end.
TEST(SimCoreRun, RunsToTheHistoryLimitAndReportsTheEnginesSeeds) {
    vtest::TempDir tmp;
    ScopedEnv env(FastEngine);
    auto project = MakeProject(tmp / "project");
    auto run = MakeRun(*project);
    // The time limit of 1e8 seconds is far beyond the 100 needed, so the history limit is what
    // ends the run.
    auto core = MakeCore(run, 1, 1, Params(2.0e6, 1e8, 10, smHistories));

    core->ProcStart();
    ASSERT_EQ(core->subProcInfo.Status, ssInit) << LogText(*core);
    std::vector<int64_t> reported;
    bool sawSimulating = false;
    Drive(*core, Scale, 3600000, [&] {
        // The callback sees the same count many times between two reports, so a value is kept just
        // when it differs from the last one kept. Counts of 0, 1200000, 1200000, 1400000 leave two
        // entries.
        if (core->subProcInfo.Status == ssRunning && core->subProcInfo.lastHist > 0 &&
            (reported.empty() || reported.back() != core->subProcInfo.lastHist))
            reported.push_back(core->subProcInfo.lastHist);
        // The flag latches because the message has become "Completed" by the time the checks below
        // look at it.
        sawSimulating |= core->subProcInfo.StatusMsg == "Simulating...";
        return false;
    });
    const SimuProcInfo& pi = core->subProcInfo;
    ASSERT_EQ(pi.Status, ssStop) << LogText(*core);
    EXPECT_EQ(pi.StatusMsg, "Completed");
    EXPECT_TRUE(sawSimulating);
    // Reports were read while the engine ran (every 10 engine seconds after the first at 60 s).
    ASSERT_GE(reported.size(), 2u);
    // Equal neighbours were already dropped while collecting, so this fails when a report shows
    // fewer histories than the one before it.
    for (std::size_t i = 1; i < reported.size(); ++i) EXPECT_GT(reported[i], reported[i - 1]);
    EXPECT_EQ(pi.lastHist, 2000000);
    EXPECT_DOUBLE_EQ(pi.sumHist, 2.0e6);
    EXPECT_NEAR(pi.lastTime, 100.0, 0.01); // 20000 histories per engine second
    EXPECT_NEAR(pi.lastSpeed, 20000.0, 1.0);
    EXPECT_DOUBLE_EQ(pi.prog, 100.0);
    EXPECT_FALSE(pi.Simulating);
    EXPECT_FALSE(core->TimerEnabled());

    // The engine's last seeds: each history draws 100 numbers of each component.
    int64_t s1 = 0, s2 = 0;
    etest::referenceSeeds(12345, 67890, 100ULL * 2000000ULL, s1, s2);
    EXPECT_TRUE(pi.lastSeedsRead);
    EXPECT_EQ(pi.lastS1, static_cast<uint32_t>(s1));
    EXPECT_EQ(pi.lastS2, static_cast<uint32_t>(s2));

    // The dose run's final dose figures: the sum of (N x uncertainty)^2.
    ASSERT_GT(pi.lastSigma, 0);
    // With a single process the sum has one term. A final uncertainty of 1.5 would give (2.0e6 x
    // 1.5)^2 = 9e12.
    EXPECT_DOUBLE_EQ(pi.sumSigma, (2.0e6 * pi.lastSigma) * (2.0e6 * pi.lastSigma));

    const std::string log = LogText(*core);
    for (const char* l : {" S i m u l a t i o n   L o g   F i l e ", " VOREN version 1.2.3.4",
                          " Simulation Process number: 1", " Project Id           : proj",
                          " Segment(s) included in this simulation: (s1,s2,s3)", "> Executing tarvex...",
                          "*** Dynamic sequence input file ***", "> Executing ZelEasy...",
                          "[SECTION CONFIG v.2012-06-02]", "> ZelEasy copied to the process folder: ",
                          "> Material file copied to the process folder: Muscle.mat "})
        EXPECT_TRUE(Contains(log, l)) << l << "\n" << log;
    EXPECT_FALSE(Contains(log, " Field number")) << "s1 takes part";
    // The log file holds every line of the log, appended as it grew.
    EXPECT_EQ(vtest::readFile(core->logFile), log);
    // The name joins the project id, proj, to s3, the last of the segments simulated.
    EXPECT_EQ(fs::path(core->logFile).filename(), "projs3.log");
    // The engine's start-up leftovers go once it has initialised.
    const fs::path dir = core->GetSubProcPath();
    EXPECT_FALSE(fs::exists(dir / "Geomin.out"));
    EXPECT_FALSE(fs::exists(dir / "Fort.c99"));
    EXPECT_TRUE(fs::exists(dir / "Init.out"));
}

// The history limit is out of reach here, so time ends the run: 40 engine seconds at 20000
// histories per second give the 800000 checked below.
TEST(SimCoreRun, RunsToTheTimeLimitWithOneEstimate) {
    vtest::TempDir tmp;
    ScopedEnv env(FastEngine);
    auto project = MakeProject(tmp / "project");
    auto run = MakeRun(*project);
    // The usual first report at 60 s would fall after the 40 s limit, so it is brought forward to
    // get reports while the engine runs.
    run->timing.firstReportMs = 10000;
    auto core = MakeCore(run, 1, 1, Params(UnlimitedHistories, 40, 10, smTime));
    core->ProcStart();
    std::vector<int32_t> counts;
    Drive(*core, Scale, 3600000, [&] {
        counts.push_back(core->EstimatedTimeCount);
        return false;
    });
    const SimuProcInfo& pi = core->subProcInfo;
    ASSERT_EQ(pi.Status, ssStop) << LogText(*core);
    EXPECT_NEAR(pi.lastTime, 40.0, 0.01);
    EXPECT_EQ(pi.lastHist, 800000);
    // Stop mode 1: one estimate (the limit itself plus the initialisation time), then no more.
    EXPECT_EQ(core->EstimatedTimeCount, -5);
    // The limit and the initialisation time are in seconds, the estimate in milliseconds.
    EXPECT_EQ(pi.estimatedTime, (40 + core->initTime) * 1000);
}

TEST(SimCoreRun, RunsToTheRequestedUncertainty) {
    vtest::TempDir tmp;
    ScopedEnv env(FastEngine);
    ProjectOptions o;
    o.sigma = 2.0;
    auto project = MakeProject(tmp / "project", o);
    project->SimData.Setup(Segments::s3).StopMode = smUncertainty;
    auto run = MakeRun(*project);
    run->timing.firstReportMs = 10000;
    // Histories and time are both unlimited, so just the uncertainty can bring this run to its
    // end.
    auto core = MakeCore(run, 1, 1, Params(UnlimitedHistories, UnlimitedTime, 10, smUncertainty));
    core->ProcStart();
    Drive(*core, Scale, 36000000);
    const SimuProcInfo& pi = core->subProcInfo;
    ASSERT_EQ(pi.Status, ssStop) << LogText(*core);
    EXPECT_NE(LogText(*core).find("\n2.00\n[END OF VDD SECTION]"), std::string::npos);
    EXPECT_GT(pi.lastSigma, 0);
    EXPECT_LE(pi.lastSigma, 2.0);
    EXPECT_LT(pi.lastHist, 1e9);
    EXPECT_DOUBLE_EQ(pi.sumSigma, std::pow(static_cast<double>(pi.lastHist) * pi.lastSigma, 2));
}

// The refresh time is set to 120 s so that a first report at 60 s can be told from an ordinary
// one. The run needs 3.0e6 / 20000 = 150 engine seconds and so outlasts both moments.
TEST(SimCoreRun, AsksForTheFirstReportAfterOneMinute) {
    // 1 engine second = 40 ms: 60 s and 120 s lie 2.4 s of real time apart,
    // more than a crowded machine delays an engine's start.
    constexpr double SlowScale = 0.04;
    vtest::TempDir tmp;
    // FastEngine cannot be used here, as its scale is 0.01. This value has to match SlowScale.
    ScopedEnv env({{"STANDIN_TIME_SCALE", "0.04"}, {"STANDIN_FAULT", ""}, {"STANDIN_FAULT_PROC", ""}});
    auto project = MakeProject(tmp / "project");
    auto run = MakeRun(*project);
    auto core = MakeCore(run, 1, 1, Params(3.0e6, UnlimitedTime, 120, smHistories));
    core->ProcStart();
    int64_t firstRead = 0;
    // Drive returns the engine milliseconds it has ticked. The callback ends it at the first
    // report that holds histories, which leaves the core running for the second Drive below.
    const int64_t ticked = Drive(*core, SlowScale, 3600000, [&] { return core->subProcInfo.lastHist > 0; });
    firstRead = ticked;
    // Item 3 of the command file is the refresh time, here lowered to 60 s for the first report.
    // The check comes before the core is driven on, while the file still holds this request.
    EXPECT_EQ(vtest::readFile(core->GetSubProcPath() / "Command.in"), " 3\n 60\n");
    EXPECT_GT(core->subProcInfo.lastHist, 0);
    // The report asked for at 60 s after the initialisation, not at 120 s.
    EXPECT_LT(firstRead, 100000);
    Drive(*core, SlowScale, 3600000);
    EXPECT_EQ(core->subProcInfo.Status, ssStop) << LogText(*core);
    EXPECT_EQ(core->subProcInfo.lastHist, 3000000);
}

TEST(SimCoreRun, ChangesHistoriesInFlight) {
    vtest::TempDir tmp;
    ScopedEnv env(FastEngine);
    auto project = MakeProject(tmp / "project");
    auto run = MakeRun(*project);
    run->timing.firstReportMs = 5000;
    // Left alone, 1e9 histories would take 50000 engine seconds, so a run that ends soon must have
    // obeyed the new target.
    auto core = MakeCore(run, 1, 1, Params(1e9, UnlimitedTime, 5, smHistories));
    core->ProcStart();
    // Returning true at the first report hands control back with the engine still at work, which a
    // change in flight needs.
    Drive(*core, Scale, 3600000, [&] { return core->subProcInfo.lastHist > 0; });
    ASSERT_EQ(core->subProcInfo.Status, ssRunning) << LogText(*core);
    // Far enough ahead that the engine cannot pass it before it reads the change
    // (100 engine seconds, a second of real time).
    const int64_t target = core->subProcInfo.lastHist + 2000000;
    core->subProcInfo.sP.sHist = static_cast<double>(target);
    // The value -5 marks estimating as finished, as in the time limit test. Setting it by hand
    // lets the check below show that a change restarts the estimates from 0.
    core->EstimatedTimeCount = -5;
    // The argument selects the action: false sends the limits now held in sP, true asks for a
    // stop.
    ASSERT_TRUE(core->StopChangeOnFlight(false));
    EXPECT_EQ(core->EstimatedTimeCount, 0); // estimates resume
    // All three limits are written, not just the changed one. The file is checked before the next
    // Drive lets the engine act on it.
    EXPECT_EQ(vtest::readFile(core->GetSubProcPath() / "Command.in"),
              " 1     # Histories\n " + std::to_string(target) +
                  "\n 2     # Time \n 100000000\n 3     # Refresh time for report\n 5\n");
    Drive(*core, Scale, 3600000);
    const SimuProcInfo& pi = core->subProcInfo;
    ASSERT_EQ(pi.Status, ssStop) << LogText(*core);
    EXPECT_EQ(pi.lastHist, target);
    EXPECT_NE(LogText(*core).find("> Simulation conditions were changed in flight for this process:\n"
                                  " 1     # Histories\n"),
              std::string::npos);
}

TEST(SimCoreRun, StopsInFlightAndRefusesStopsOnceEnded) {
    vtest::TempDir tmp;
    ScopedEnv env(FastEngine);
    auto project = MakeProject(tmp / "project");
    auto run = MakeRun(*project);
    run->timing.firstReportMs = 5000;
    auto core = MakeCore(run, 1, 1, Params(1e9, UnlimitedTime, 5, smHistories));
    core->ProcStart();
    Drive(*core, Scale, 3600000, [&] { return core->subProcInfo.lastHist > 0; });
    SimuProcInfo& pi = core->subProcInfo;
    ASSERT_EQ(pi.Status, ssRunning) << LogText(*core);
    // pi is a reference to the live state, so the count and speed are copied before the stop
    // request and the later reports alter it.
    const int64_t seen = pi.lastHist;
    const double speed = pi.lastSpeed;
    ASSERT_GT(speed, 0);
    ASSERT_TRUE(core->StopChangeOnFlight(true));
    EXPECT_EQ(pi.StatusMsg, "Waiting next update to complete...");
    // A stop is made by pulling both limits in to one refresh time, 5 s, from now. With 12000 ms
    // elapsed, 100000 histories seen and a speed of 20000, the new limits are 17 s and 200000
    // histories.
    EXPECT_DOUBLE_EQ(pi.sP.sTime, pi.elapsedTime / 1000.0 + 5);
    EXPECT_DOUBLE_EQ(pi.sP.sHist, seen + speed * 5);
    Drive(*core, Scale, 3600000);
    ASSERT_EQ(pi.Status, ssStop) << LogText(*core);
    EXPECT_GE(pi.lastHist, seen);
    EXPECT_LT(pi.lastHist, 100000000); // far below its target of 1e9

    // A completed process takes no more commands: nothing is written, nothing changes.
    std::filesystem::remove(core->GetSubProcPath() / "Command.in");
    std::string error;
    EXPECT_FALSE(core->StopChangeOnFlight(true, &error));
    EXPECT_FALSE(error.empty());
    // A change is refused like a stop, and the error argument may be left out.
    EXPECT_FALSE(core->StopChangeOnFlight(false));
    EXPECT_EQ(pi.StatusMsg, "Completed");
    EXPECT_EQ(pi.Status, ssStop);
    EXPECT_FALSE(std::filesystem::exists(core->GetSubProcPath() / "Command.in"));
}

TEST(SimCoreRun, TwoProcessesGetTheirOwnFoldersAndSeeds) {
    vtest::TempDir tmp;
    ScopedEnv env(FastEngine);
    auto project = MakeProject(tmp / "project");
    project->SimData.Setup(Segments::s1).Seed1 = 4242;
    project->SimData.Setup(Segments::s1).Seed2 = 2424;
    // An odd total shows where the remainder goes: 300001 over two processes gives 150000 to the
    // first and 150001 to the second.
    project->SimData.Setup(Segments::s1).nHistories = 300001;
    project->SimData.Setup(Segments::s1).StopMode = smHistories;
    auto run = MakeRun(*project);
    std::vector<std::unique_ptr<TSimCore>> cores;
    for (int32_t k = 1; k <= 2; ++k) {
        TSimParams sP;
        // Seeds and history share come from the project for process k of 2, instead of from
        // Params, since the split itself is under test.
        ASSERT_TRUE(project->GetSimConfig(sP, 1, k, 2));
        cores.push_back(MakeCore(run, k, 2, sP));
        cores.back()->ProcStart();
    }
    // Both run side by side on one clock.
    auto last = std::chrono::steady_clock::now();
    // Drive handles one core at a time, so this loop ticks both by hand. It ends when both timers
    // are off, or after 100000 passes so that a stuck run fails instead of hanging.
    for (int i = 0; i < 100000 && (cores[0]->TimerEnabled() || cores[1]->TimerEnabled()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto now = std::chrono::steady_clock::now();
        // Dividing microseconds by 10 gives engine milliseconds at a scale of 0.01: a 10 ms sleep
        // is 10000 microseconds, or 1000 engine milliseconds. The divisor must change if
        // FastEngine's scale does.
        const int64_t ms = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count() / 10;
        last = now;
        for (auto& c : cores) c->tick(ms);
    }
    for (int32_t k = 1; k <= 2; ++k) {
        const SimuProcInfo& pi = cores[static_cast<std::size_t>(k - 1)]->subProcInfo;
        ASSERT_EQ(pi.Status, ssStop) << LogText(*cores[static_cast<std::size_t>(k - 1)]);
        EXPECT_EQ(pi.lastHist, k == 1 ? 150000 : 150001);
        int64_t r1 = 0, r2 = 0;
        // Each process is checked from its own starting seeds and its own count, so an error in
        // one cannot be hidden by the other.
        etest::referenceSeeds(pi.sP.s1, pi.sP.s2, 100ULL * static_cast<uint64_t>(pi.lastHist), r1, r2);
        EXPECT_EQ(pi.lastS1, static_cast<uint32_t>(r1));
        EXPECT_EQ(pi.lastS2, static_cast<uint32_t>(r2));
    }
    // Process 2 starts 10^15 numbers further on in both components.
    int64_t j1 = 0, j2 = 0;
    // A process draws about 1.5e7 numbers of each component here, far fewer than the 10^15 between
    // the starting points, so the two sequences do not overlap.
    etest::referenceSeeds(4242, 2424, 1000000000000000ULL, j1, j2);
    EXPECT_EQ(cores[1]->subProcInfo.sP.s1, j1);
    EXPECT_EQ(cores[1]->subProcInfo.sP.s2, j2);
    EXPECT_NE(cores[0]->logFile, cores[1]->logFile);
}
