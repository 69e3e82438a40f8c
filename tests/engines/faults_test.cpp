// The fault knobs of the main stand-in engine, from a table.
#include "engine_common.h"

#include <csignal>

namespace fs = std::filesystem;
using namespace etest;

namespace {

DynaOptions plan(const fs::path& geometry) {
    DynaOptions d;
    d.geometryPath = geometry.string();
    d.fields[0].iso[0] = 2, d.fields[0].iso[1] = 2, d.fields[0].iso[2] = 1;
    return d;
}

fs::path prepared(const vtest::TempDir& tmp, const std::string& name, double histories = 1e12) {
    const fs::path dir = tmp / name;
    LinvexOptions l;
    l.histories = histories;
    l.timeLimit = 6;
    l.refresh = 1;
    prepare(dir, plan(tmp.path()), l, voxFile(4, 4, 3, 1.0));
    return dir;
}

} // namespace

TEST(EngineFaults, EndingsBeforeAndAfterTheInitialisation) {
    struct Case {
        const char* fault;
        int signal; // 0: ends with exitCode
        int exitCode;
        bool initOut;
    };
    const std::vector<Case> cases = {
        {"crash_before_init", SIGABRT, -1, false},
        {"crash_after_init", SIGABRT, -1, true},
        {"exit2_after_init", 0, 2, true},
    };
    vtest::TempDir tmp;
    for (const auto& c : cases) {
        const fs::path dir = prepared(tmp, c.fault);
        Process p;
        ASSERT_TRUE(p.start(engineExe(), dir, dir / "Linvex.in", dir / "zelEasy.out",
                            fastEnv({{"STANDIN_FAULT", c.fault}})));
        ASSERT_TRUE(p.wait(60)) << c.fault;
        EXPECT_EQ(p.signal(), c.signal) << c.fault;
        if (!c.signal) {
            EXPECT_EQ(p.exitCode(), c.exitCode) << c.fault;
        }
        EXPECT_TRUE(fs::exists(dir / "Geomin.out")) << c.fault;
        EXPECT_EQ(fs::exists(dir / "Init.out"), c.initOut) << c.fault;
        EXPECT_FALSE(fs::exists(dir / "voxel-dose.rep")) << c.fault;
        EXPECT_EQ(vtest::readFile(dir / "zelEasy.out").find("No. of histories simulated:"), std::string::npos)
            << c.fault;
    }
}

TEST(EngineFaults, HangsStayAliveUntilTerminated) {
    struct Case {
        const char* fault;
        bool initOut;
        bool report;
    };
    vtest::TempDir tmp;
    for (const Case& c : {Case{"hang_before_init", false, false}, Case{"hang_after_init", true, true},
                          Case{"busy_after_init", true, true}}) {
        const fs::path dir = prepared(tmp, c.fault);
        Process p;
        ASSERT_TRUE(p.start(engineExe(), dir, dir / "Linvex.in", dir / "zelEasy.out",
                            fastEnv({{"STANDIN_FAULT", c.fault}, {"STANDIN_TIME_SCALE", "0.01"}})));
        if (c.report) {
            ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "voxel-dose.rep"); }, 60)) << c.fault;
        }
        // The time limit (6 engine seconds, 0.06 s) has long passed.
        EXPECT_FALSE(p.wait(0.5)) << c.fault;
        const std::string report = vtest::readFile(dir / "voxel-dose.rep");
        EXPECT_FALSE(p.wait(0.2)) << c.fault;
        EXPECT_EQ(vtest::readFile(dir / "voxel-dose.rep"), report) << c.fault << ": report rewritten";
        EXPECT_EQ(fs::exists(dir / "Init.out"), c.initOut) << c.fault;
        p.terminate(SIGTERM);
        ASSERT_TRUE(p.wait(60));
        EXPECT_EQ(p.signal(), SIGTERM);
    }
}

TEST(EngineFaults, StalledHistoriesKeepTheCountOfTheFirstReport) {
    vtest::TempDir tmp;
    const fs::path dir = prepared(tmp, "Proc1");
    ASSERT_EQ(runEngine(dir, fastEnv({{"STANDIN_FAULT", "stall_histories"}})), 0);
    const std::string out = vtest::readFile(dir / "zelEasy.out");
    for (const char* l :
         {"Report at engine time 1.00 s: 1000 histories", "Report at engine time 2.00 s: 1000 histories",
          "Report at engine time 5.00 s: 1000 histories", "Report at engine time 6.00 s: 1000 histories"})
        EXPECT_NE(out.find(l), std::string::npos) << l << "\n" << out;
    EXPECT_EQ(valueAfter(out, "No. of histories simulated:"), " 1000");
}

TEST(EngineFaults, OutputFaults) {
    vtest::TempDir tmp;
    const fs::path good = prepared(tmp, "Good", 2000);
    ASSERT_EQ(runEngine(good, fastEnv()), 0);
    const std::string goodOut = vtest::readFile(good / "zelEasy.out");
    const std::string goodRep = vtest::readFile(good / "voxel-dose.rep");
    ASSERT_EQ(dataLines(goodRep).size(), 48u);

    {
        const fs::path dir = prepared(tmp, "NoSummary", 2000);
        ASSERT_EQ(runEngine(dir, fastEnv({{"STANDIN_FAULT", "no_summary"}})), 0);
        const std::string out = vtest::readFile(dir / "zelEasy.out");
        for (const char* k : {"No. of histories simulated:", "Elapsed CPU time (s), excluding init:",
                              "CPU Speed (histories/s):", "Last random seeds:"})
            EXPECT_EQ(out.find(k), std::string::npos) << k;
        EXPECT_EQ(vtest::readFile(dir / "voxel-dose.rep"), goodRep);
    }
    {
        const fs::path dir = prepared(tmp, "BadSeeds", 2000);
        ASSERT_EQ(runEngine(dir, fastEnv({{"STANDIN_FAULT", "bad_seeds"}})), 0);
        const std::string good2 = valueAfter(goodOut, "Last random seeds:");
        const std::string bad = valueAfter(vtest::readFile(dir / "zelEasy.out"), "Last random seeds:");
        EXPECT_EQ(bad.rfind(good2 + " ", 0), 0u) << bad;
        EXPECT_GT(bad.size(), good2.size() + 1);
    }
    {
        const fs::path dir = prepared(tmp, "Truncated", 2000);
        ASSERT_EQ(runEngine(dir, fastEnv({{"STANDIN_FAULT", "truncated_report"}})), 0);
        const std::string rep = vtest::readFile(dir / "voxel-dose.rep");
        EXPECT_EQ(dataLines(rep).size(), 24u);
        EXPECT_EQ(rep.find("Performance report"), std::string::npos);
    }
    {
        const fs::path dir = prepared(tmp, "ExtraHeader", 2000);
        ASSERT_EQ(runEngine(dir, fastEnv({{"STANDIN_FAULT", "extra_header_line"}})), 0);
        const std::string rep = vtest::readFile(dir / "voxel-dose.rep");
        EXPECT_EQ(headerLines(rep), headerLines(goodRep) + 1);
        EXPECT_EQ(dataLines(rep), dataLines(goodRep));
    }
    {
        const fs::path dir = prepared(tmp, "SpeedOutside", 2000);
        ASSERT_EQ(runEngine(dir, fastEnv({{"STANDIN_FAULT", "speed_outside_window"}})), 0);
        const std::string rep = vtest::readFile(dir / "voxel-dose.rep");
        EXPECT_NE(rep.find("#   Speed (histories/s):\n"), std::string::npos);
        EXPECT_EQ(rep.substr(rep.size() - 500).find("#   Speed (histories/s):\n"), std::string::npos);
    }
    {
        // A fault for another process folder changes nothing here.
        const fs::path dir = prepared(tmp, "Proc7", 2000);
        ASSERT_EQ(runEngine(dir, fastEnv({{"STANDIN_FAULT", "no_summary,truncated_report"},
                                          {"STANDIN_FAULT_PROC", "Proc8"}})),
                  0);
        EXPECT_EQ(valueAfter(vtest::readFile(dir / "zelEasy.out"), "Last random seeds:"),
                  valueAfter(goodOut, "Last random seeds:"));
        EXPECT_EQ(vtest::readFile(dir / "voxel-dose.rep"), goodRep);
    }
    // A comma list of folders: the faults apply in each folder it names, and
    // only where a name matches whole.
    struct ProcCase {
        const char* procs;
        bool applies;
    };
    for (const ProcCase& c : {ProcCase{"Proc8, Proc9", true}, ProcCase{"Proc9,Proc", true},
                              ProcCase{"Proc99,Proc", false}}) {
        SCOPED_TRACE(c.procs);
        const fs::path dir = prepared(tmp, "Proc9", 2000);
        ASSERT_EQ(runEngine(dir, fastEnv({{"STANDIN_FAULT", "no_summary"}, {"STANDIN_FAULT_PROC", c.procs}})),
                  0);
        EXPECT_EQ(vtest::readFile(dir / "zelEasy.out").find("No. of histories simulated:") == std::string::npos,
                  c.applies);
        fs::remove_all(dir);
    }
}

TEST(EngineFaults, SlowInitialisationTakesTenTimesLonger) {
    vtest::TempDir tmp;
    const fs::path dir = prepared(tmp, "Proc1", 10);
    Process p;
    ASSERT_TRUE(p.start(
        engineExe(), dir, dir / "Linvex.in", dir / "zelEasy.out",
        fastEnv(
            {{"STANDIN_FAULT", "slow_init"}, {"STANDIN_INIT_SECONDS", "1"}, {"STANDIN_TIME_SCALE", "1"}})));
    // Without the fault Init.out would be there after one second.
    EXPECT_FALSE(waitFor([&] { return fs::exists(dir / "Init.out"); }, 3));
    p.terminate(SIGTERM);
    p.wait(60);
}
