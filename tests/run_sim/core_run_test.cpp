// Simulation cores against the stand-in engines on a scaled clock: normal
// runs to each stop condition and changes in flight.
#include "sim_support.h"

#include "engines/inputs.h"
#include "model/TextFile.h"
#include "run/EngineReports.h"

#include <gtest/gtest.h>

using namespace voren;
using namespace simtest;

namespace {

// 1 engine second = 10 ms; the core's ticks are scaled alike.
constexpr double Scale = 0.01;
const std::map<std::string, std::string> FastEngine = {
    {"STANDIN_TIME_SCALE", "0.01"}, {"STANDIN_FAULT", ""}, {"STANDIN_FAULT_PROC", ""}};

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

TEST(SimCoreRun, RunsToTheHistoryLimitAndReportsTheEnginesSeeds) {
    vtest::TempDir tmp;
    ScopedEnv env(FastEngine);
    auto project = MakeProject(tmp / "project");
    auto run = MakeRun(*project);
    auto core = MakeCore(run, 1, 1, Params(2.0e6, 1e8, 10, smHistories));

    core->ProcStart();
    ASSERT_EQ(core->subProcInfo.Status, ssInit) << LogText(*core);
    std::vector<int64_t> reported;
    bool sawSimulating = false;
    Drive(*core, Scale, 3600000, [&] {
        if (core->subProcInfo.Status == ssRunning && core->subProcInfo.lastHist > 0 &&
            (reported.empty() || reported.back() != core->subProcInfo.lastHist))
            reported.push_back(core->subProcInfo.lastHist);
        sawSimulating |= core->subProcInfo.StatusMsg == "Simulating...";
        return false;
    });
    const SimuProcInfo& pi = core->subProcInfo;
    ASSERT_EQ(pi.Status, ssStop) << LogText(*core);
    EXPECT_EQ(pi.StatusMsg, "Completed");
    EXPECT_TRUE(sawSimulating);
    // Reports were read while the engine ran (every 10 engine seconds after the first at 60 s).
    ASSERT_GE(reported.size(), 2u);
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
    EXPECT_EQ(fs::path(core->logFile).filename(), "projs3.log");
    // The engine's start-up leftovers go once it has initialised.
    const fs::path dir = core->GetSubProcPath();
    EXPECT_FALSE(fs::exists(dir / "Geomin.out"));
    EXPECT_FALSE(fs::exists(dir / "Fort.c99"));
    EXPECT_TRUE(fs::exists(dir / "Init.out"));
}
