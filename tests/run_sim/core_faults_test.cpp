// Each fault of the stand-in engines ends the core in the right state with
// the right log line.
#include "sim_support.h"

#include <gtest/gtest.h>

using namespace voren;
using namespace simtest;

namespace {

constexpr double Scale = 0.01;

TSimParams Params(double hist, double time, double refresh, int32_t mode) {
    TSimParams sP;
    sP.sHist = hist;
    sP.sTime = time;
    sP.uTime = refresh;
    sP.ssMode = mode;
    sP.s1 = 5;
    sP.s2 = 7;
    return sP;
}

struct FaultCase {
    const char* fault;
    bool s3;                // a dose run (else the phase-space tally of s1)
    SimulationStatus final; // state when the engine has ended
    const char* logLine;    // a line the log must hold
    const char* absentLine; // one it must not hold
};

} // namespace

TEST(SimCoreFaults, EngineFaultsEndInTheirState) {
    const std::vector<FaultCase> cases = {
        {"crash_before_init", true, ssError, "zelEasy execution error", "Completed"},
        {"crash_after_init", true, ssError, "> Error: the engine ended with signal 6",
         "zelEasy execution error"},
        {"exit2_after_init", true, ssError,
         "> Error: the engine ended with exit code 2 after its initialisation", "zelEasy execution error"},
        {"no_summary", true, ssError, "> Error: the engine's summary is missing from its output", "Warning"},
        {"bad_seeds", true, ssStop, "\"Last random seeds:\" missing or malformed in the engine's output",
         "> Error"},
        {"truncated_report", true, ssError, "> Error: the final tally report is incomplete", "Warning"},
        {"speed_outside_window", true, ssError, "> Error: the final tally report is incomplete",
         "not responding"},
        {"extra_header_line", true, ssStop, "> Executing ZelEasy...", "> Error"},
        {"no_psf_header", false, ssStop, "> Executing ZelEasy...", "> Error"},
        {"slow_init", true, ssStop, "> Executing ZelEasy...", "> Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        vtest::TempDir tmp;
        ScopedEnv env(
            {{"STANDIN_TIME_SCALE", "0.01"}, {"STANDIN_FAULT", c.fault}, {"STANDIN_FAULT_PROC", ""}});
        ProjectOptions o;
        o.s2 = c.s3;
        o.s3 = c.s3;
        auto project = MakeProject(tmp / "project", o);
        auto run = MakeRun(*project);
        auto core = MakeCore(run, 1, 1, Params(100000, 1e8, 2, smHistories));
        core->ProcStart();
        ASSERT_EQ(core->subProcInfo.Status, ssInit) << LogText(*core);
        Drive(*core, Scale, 3600000);
        const std::string log = LogText(*core);
        EXPECT_EQ(core->subProcInfo.Status, c.final) << log;
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        EXPECT_EQ(log.find(c.absentLine), std::string::npos) << log;
        EXPECT_FALSE(core->TimerEnabled());
        if (c.final == ssError) {
            EXPECT_EQ(core->subProcInfo.StatusMsg, "Simulation halted. Error found (see log file)");
            EXPECT_DOUBLE_EQ(core->subProcInfo.sumHist, 0);
        }
    }
}

TEST(SimCoreFaults, SeedsThatCannotBeReadAreNotReported) {
    vtest::TempDir tmp;
    ScopedEnv env(
        {{"STANDIN_TIME_SCALE", "0.01"}, {"STANDIN_FAULT", "bad_seeds"}, {"STANDIN_FAULT_PROC", ""}});
    auto project = MakeProject(tmp / "project");
    auto core = MakeCore(MakeRun(*project), 1, 1, Params(100000, 1e8, 2, smHistories));
    core->ProcStart();
    Drive(*core, Scale, 3600000);
    const SimuProcInfo& pi = core->subProcInfo;
    ASSERT_EQ(pi.Status, ssStop);
    EXPECT_FALSE(pi.lastSeedsRead);
    EXPECT_EQ(pi.lastS1, 0u); // never the (1, 1) of a failed read
    EXPECT_EQ(pi.lastS2, 0u);
    EXPECT_EQ(pi.lastHist, 100000); // the other values were read
    EXPECT_DOUBLE_EQ(pi.sumHist, 100000);
}

TEST(SimCoreFaults, AnEngineHungBeforeItsInitialisationIsEndedWhenSilentForTheWindow) {
    vtest::TempDir tmp;
    ScopedEnv env(
        {{"STANDIN_TIME_SCALE", "0.01"}, {"STANDIN_FAULT", "hang_before_init"}, {"STANDIN_FAULT_PROC", ""}});
    auto project = MakeProject(tmp / "project");
    auto run = MakeRun(*project);
    auto core = MakeCore(run, 1, 1, Params(100000, 1e8, 2, smHistories));
    core->ProcStart();
    // Ended by the not-responding window (2 x 2 s + 10 s without CPU time or
    // output), not by the initialisation limit of a working engine (its
    // message), and not before the window.
    Drive(*core, Scale, 2 * RunTiming{}.engineInitLimitMs);
    const SimuProcInfo& pi = core->subProcInfo;
    EXPECT_EQ(pi.Status, ssError);
    EXPECT_EQ(pi.StatusMsg, "Simulation halted. Error found (see log file)");
    EXPECT_GT(pi.elapsedTime, 14000);
    EXPECT_NE(LogText(*core).find("> Error: the engine did not initialise: no Init.out, no output and no CPU time for "),
              std::string::npos)
        << LogText(*core);
    EXPECT_EQ(core->FailCause().rfind("the engine did not initialise: no Init.out", 0), 0u) << core->FailCause();
}

TEST(SimCoreFaults, TarvexFaults) {
    struct Case {
        const char* fault;
        bool executionError; // "tarvex execution error" in the log
        bool timedOut;       // stopped at its limit
    };
    for (const Case& c : {Case{"tarvex_hang", false, true}, Case{"tarvex_no_dynsq", true, false},
                          Case{"tarvex_partial_dynsq_crash", true, false}}) {
        SCOPED_TRACE(c.fault);
        vtest::TempDir tmp;
        ScopedEnv env(
            {{"STANDIN_TIME_SCALE", "0.01"}, {"STANDIN_FAULT", c.fault}, {"STANDIN_FAULT_PROC", ""}});
        auto project = MakeProject(tmp / "project");
        auto run = MakeRun(*project);
        // The hung one is stopped at a short limit (it never ends by itself).
        if (c.timedOut) run->timing.tarvexLimitMs = 30000;
        auto core = MakeCore(run, 1, 1, Params(100000, 1e8, 2, smHistories));
        core->ProcStart();
        const int64_t ticked = Drive(*core, Scale, 3600000);
        const std::string log = LogText(*core);
        EXPECT_EQ(core->subProcInfo.Status, ssError) << log;
        EXPECT_EQ(core->subProcInfo.StatusMsg, "Simulation halted. Error found (see log file)");
        if (c.timedOut) { EXPECT_GE(ticked, 30000); }
        EXPECT_EQ(log.find("tarvex did not end within 30 s") != std::string::npos, c.timedOut) << log;
        EXPECT_EQ(log.find("tarvex execution error") != std::string::npos, c.executionError) << log;
        EXPECT_EQ(log.find("> Executing ZelEasy..."), std::string::npos) << log;
    }
}

TEST(SimCoreFaults, HungEngineIsNotRespondingAndAStopLetsItGo) {
    vtest::TempDir tmp;
    ScopedEnv env(
        {{"STANDIN_TIME_SCALE", "0.01"}, {"STANDIN_FAULT", "hang_after_init"}, {"STANDIN_FAULT_PROC", ""}});
    auto project = MakeProject(tmp / "project");
    auto run = MakeRun(*project);
    run->timing.firstReportMs = 5000;
    // A window of 64 s on the engines' clock, 0.64 s of real time: a start
    // slowed by a busy machine is not taken for a hang before "Init.out".
    run->timing.notRespondingSlackMs = 60000;
    auto core = MakeCore(run, 1, 1, Params(1e9, 1e8, 2, smHistories));
    core->ProcStart();
    const SimuProcInfo& pi = core->subProcInfo;
    // Not responding after its one report. On a busy machine that report may
    // come after the window has run out once (not responding until it is read).
    Drive(*core, Scale, 6000000, [&] { return pi.Status == ssNotResponding && pi.lastHist > 0; });
    ASSERT_EQ(pi.Status, ssNotResponding) << LogText(*core);
    EXPECT_EQ(pi.StatusMsg, "Not responding!");
    EXPECT_GT(pi.lastHist, 0); // its one report was read
    EXPECT_NE(LogText(*core).find("the engine is not responding"), std::string::npos);
    ASSERT_TRUE(core->StopChangeOnFlight(true));
    EXPECT_EQ(pi.Status, ssNotResponding);
    EXPECT_EQ(pi.StatusMsg, "Process not responding. Tally is lost!");
    EXPECT_FALSE(core->TimerEnabled());
    EXPECT_DOUBLE_EQ(pi.sumHist, 0);
}

TEST(SimCoreFaults, ABusyEngineWithoutNewReportsKeepsRunningForFiveRefreshIntervals) {
    // The engine works at full CPU after its first report and writes no
    // other: its CPU time shows it is alive long after the report is stale,
    // but not for ever.
    vtest::TempDir tmp;
    ScopedEnv env(
        {{"STANDIN_TIME_SCALE", "0.3"}, {"STANDIN_FAULT", "busy_after_init"}, {"STANDIN_FAULT_PROC", ""}});
    auto project = MakeProject(tmp / "project");
    auto run = MakeRun(*project);
    run->timing.firstReportMs = 5000;
    run->timing.notRespondingSlackMs = 5000;
    constexpr int64_t RefreshMs = 4000;
    auto core = MakeCore(run, 1, 1, Params(1e9, 1e8, RefreshMs / 1000, smHistories));
    core->ProcStart();
    const SimuProcInfo& pi = core->subProcInfo;
    // Up to the first report, when the history count moved.
    Drive(*core, 0.3, 600000, [&] { return pi.lastHist > 0; });
    ASSERT_GT(pi.lastHist, 0) << LogText(*core);
    const int64_t movedAt = pi.elapsedTime;
    // The core's own clock: the engine step's elapsed time since the count moved.
    int64_t before = 0, flaggedAt = -1;
    Drive(*core, 0.3, 600000, [&] {
        const int64_t stalled = pi.elapsedTime - movedAt;
        if (pi.Status == ssNotResponding) {
            flaggedAt = stalled;
            return true;
        }
        before = stalled;
        return false;
    });
    ASSERT_GT(flaggedAt, 0) << LogText(*core);
    // Running beyond the not-responding window (2 x 4 s + 5 s) without a
    // report, and not responding at the first look after five refresh intervals.
    EXPECT_LE(before, StalledRefreshIntervals * RefreshMs);
    EXPECT_GT(before, 2 * RefreshMs + 5000);
    EXPECT_GT(flaggedAt, StalledRefreshIntervals * RefreshMs);
    EXPECT_EQ(pi.StatusMsg, "Not responding!");
    EXPECT_EQ(LogText(*core).find("no CPU time used"), std::string::npos) << LogText(*core);
    EXPECT_NE(LogText(*core).find("> The history count has not moved"), std::string::npos) << LogText(*core);
}

TEST(SimCoreFaults, StalledHistoriesAreNotRespondingUntilTheEngineEnds) {
    vtest::TempDir tmp;
    ScopedEnv env(
        {{"STANDIN_TIME_SCALE", "0.01"}, {"STANDIN_FAULT", "stall_histories"}, {"STANDIN_FAULT_PROC", ""}});
    auto project = MakeProject(tmp / "project");
    auto run = MakeRun(*project);
    run->timing.firstReportMs = 5000;
    auto core = MakeCore(run, 1, 1, Params(1e9, 60, 2, smTimeOrHistories));
    core->ProcStart();
    bool notResponding = false;
    Drive(*core, Scale, 600000, [&] {
        notResponding |=
            core->subProcInfo.Status == ssNotResponding && core->subProcInfo.StatusMsg == "Not responding!";
        return false;
    });
    const SimuProcInfo& pi = core->subProcInfo;
    EXPECT_TRUE(notResponding);
    // The engine itself ends at its time limit with the count it stalled at.
    ASSERT_EQ(pi.Status, ssStop) << LogText(*core);
    EXPECT_EQ(pi.lastHist, 40000); // two engine seconds of 20000 histories
    EXPECT_NEAR(pi.lastTime, 60.0, 0.01);
}
