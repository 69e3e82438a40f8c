// The run control with 240 processes of the stand-ins: each starts only once
// the previous one has left ssInit, all complete, nothing is left behind.
#include "dose/DosVolume.h"
#include "run_manager/manager_support.h"

using namespace voren;
using namespace mgrtest;

TEST(RunControl, TwoHundredFortyProcessesStartOneAfterTheOther) {
    vtest::TempDir tmp;
    simtest::ScopedEnv env(std::map<std::string, std::string>{
        {"STANDIN_TIME_SCALE", "0.01"}, {"STANDIN_FAULT", ""}, {"STANDIN_FAULT_PROC", ""}});
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    const int32_t n = limits::MaxProcesses;
    // The total is n times 20000 histories, so each of the 240 processes gets 20000 and the merged
    // dose file must report 4,800,000 at the end.
    auto project = MakeRunProject(tmp / "project", {}, n * 20000.0, n);
    TSimRunControl rc(Settings());
    HookView view;
    rc.SetView(&view);
    int maxInit = 0, maxRunning = 0;
    // The counts are taken at each view change because an overlap in ssInit is brief: the states
    // after the run would show ssStop only. The two maxima keep the worst moment seen.
    view.onChange = [&] {
        int init = 0, running = 0;
        for (int32_t i = 0; i < rc.ChildCount(); ++i) {
            init += rc.Core(i).subProcInfo.Status == ssInit;
            running += rc.Core(i).subProcInfo.Status == ssRunning;
        }
        maxInit = std::max(maxInit, init);
        maxRunning = std::max(maxRunning, running);
    };
    // Two flags tell a callback that never came from one that reported a failed run.
    bool called = false, ok = false;
    rc.Run(*project, n, [&](bool r) {
        called = true;
        ok = r;
    });
    // A slower clock: 240 engines share the machine.
    DriveRun(rc, 36000000, {}, 0.05);
    ASSERT_TRUE(called);
    ASSERT_TRUE(ok) << rc.RunStatus();
    EXPECT_EQ(maxInit, 1) << "a process starts only once the previous one has left ssInit";
    // A run that went strictly one process at a time would also satisfy the ssInit check, so some
    // overlap while running is required too.
    EXPECT_GT(maxRunning, 1);
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(rc.Core(i).subProcInfo.Status, ssStop) << i;
    EXPECT_TRUE(ProcFolders(tmp / "project").empty());
    EXPECT_TRUE(NoChildLeft());
    EXPECT_EQ(TDosVolume::ReadHistories(tmp / "project" / "proj-dose.f0"), n * 20000.0);
}

