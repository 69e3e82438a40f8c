// The figures of a run (rows, overall row, console block) and the project's
// simulation data after a merged run.
#include "model/Format.h"
#include "model/SeedJumps.h"
#include "run/SimRunControl.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voren;

namespace {

// Checks the arithmetic and the texts of a run's figures on hand-filled records, with no engine or
// window. One path feeds process records to ComputeOverall and passes its result to the functions
// for the overall row and the console block. The other builds merge records and a project with the
// two helpers here, lets UpdateProjectAfterRun write into the project's segments, and compares
// them with the values they started from.
TMergeProcess Proc(int32_t k, bool completed, double hist, double time, bool seeds, uint32_t s1 = 0,
                   uint32_t s2 = 0) {
    TMergeProcess p;
    p.Proc = k;
    p.Completed = completed;
    p.sumHist = hist;
    p.sumTime = time;
    p.lastHist = static_cast<int64_t>(hist);
    p.lastSeedsRead = seeds;
    p.lastS1 = s1;
    p.lastS2 = s2;
    return p;
}

// The start values 1, 7, 11 and 22 differ from what the updates write, so an untouched segment can
// be told from a written one.
std::unique_ptr<TProject> Project(std::array<bool, 4> active) {
    auto p = std::make_unique<TProject>("p", "p", "", 6, 2);
    for (int s = 0; s < 4; ++s) {
        TSimSetup& seg = p->SimData.SimSetups[static_cast<size_t>(s)];
        seg.Active = active[static_cast<size_t>(s)];
        seg.nHistories = 1;
        seg.tTime = 7;
        seg.Seed1 = 11;
        seg.Seed2 = 22;
    }
    return p;
}

} // namespace

TEST(RunFigures, ProcessRowTexts) {
    SimuProcInfo pi;
    pi.elapsedTimeMsg = "000:01:05";
    pi.estimatedTimeMsg = "---:--:--";
    pi.lastHist = 123456;
    pi.lastSpeed = 2345.67;
    pi.StatusMsg = "Simulating...";
    pi.prog = 142.9;
    const auto t = ProcessRowTexts(pi, 7);
    EXPECT_EQ(t[0], "  7");
    EXPECT_EQ(t[1], " 000:01:05");
    EXPECT_EQ(t[2], " ---:--:--");
    EXPECT_EQ(t[3], " 123456");
    EXPECT_EQ(t[4], " 2345.7");
    EXPECT_EQ(t[5], " Simulating...");
    EXPECT_EQ(t[6], " 100%") << "progress above 100 is shown as 100";
    // The percentage is cut, not rounded: 42.99 gives 42, so a run just short of its end does not
    // read 100%.
    pi.prog = 42.99;
    EXPECT_EQ(ProcessRowTexts(pi, 1)[6], " 42%");
}

// Between "Init.out" and the engine's first report the histories, speed and
// progress are unknown: the rows, the overall figures and the console say
// the first report is awaited; the first report read (even of 0 histories)
// ends that.
TEST(RunFigures, BeforeTheFirstReportTheFiguresAreAwaited) {
    SimuProcInfo pi;
    pi.Status = ssRunning;
    pi.Simulating = true;
    pi.StatusMsg = "Simulating...";
    pi.elapsedTimeMsg = "000:00:20";
    ASSERT_TRUE(AwaitingFirstReport(pi));
    auto t = ProcessRowTexts(pi, 2);
    EXPECT_EQ(t[1], " 000:00:20");
    EXPECT_EQ(t[3], " -");
    EXPECT_EQ(t[4], " -");
    EXPECT_EQ(t[5], " Waiting for the engine's first report");
    EXPECT_EQ(t[6], " -");
    SimuProcInfo starting; // not initialised yet: its own status
    starting.Status = ssRunning;
    starting.StatusMsg = "Simulation is initiating...";
    EXPECT_FALSE(AwaitingFirstReport(starting));
    EXPECT_EQ(ProcessRowTexts(starting, 1)[5], " Simulation is initiating...");

    // One engine awaits its report and the other is still starting, so no figure is known and the
    // whole overall row waits. The elapsed time is passed in as 20000 ms and is shown regardless.
    OverallFigures f = ComputeOverall({&pi, &starting}, false, 20000);
    EXPECT_TRUE(f.awaitingFirstReport);
    const auto o = OverallRowTexts(f);
    EXPECT_EQ(o[0], " 000:00:20");
    EXPECT_EQ(o[1], " -");
    EXPECT_EQ(o[8], " -");
    const auto lines = OverallConsoleLines(f);
    ASSERT_EQ(lines.size(), 6u) << "the console block keeps its size";
    EXPECT_EQ(lines[1], "            Simulated histories: - (Waiting for the engine's first report)");
    EXPECT_EQ(lines[5], Format("%35s", {"Progress"}) + ": -");

    // The first report: figures as read.
    pi.reportRead = true;
    pi.lastHist = 0;
    EXPECT_FALSE(AwaitingFirstReport(pi));
    t = ProcessRowTexts(pi, 2);
    EXPECT_EQ(t[3], " 0");
    EXPECT_EQ(t[5], " Simulating...");
    EXPECT_EQ(t[6], " 0%");
    // A single report is enough to end the waiting, even one of 0 histories and with the other
    // engine not yet initialised.
    f = ComputeOverall({&pi, &starting}, false, 20000);
    EXPECT_FALSE(f.awaitingFirstReport);
    EXPECT_EQ(OverallRowTexts(f)[1], " 0");
    // One engine reported, another still waits: the known figures show.
    SimuProcInfo later = pi;
    // Copied before pi gets its 500, so this one still holds 0 histories and adds nothing to the
    // sum.
    later.reportRead = false;
    pi.lastHist = 500;
    EXPECT_EQ(OverallRowTexts(ComputeOverall({&pi, &later}, false, 20000))[1], " 500");
}

TEST(RunFigures, OverallFiguresOverEndedAndRunningSteps) {
    SimuProcInfo ended, running, idle;
    ended.sumHist = 1000;
    ended.sumTime = 10;
    // An ended step keeps its sigma as the square of histories times sigma: 1000 at 2 % gives
    // 4,000,000. The running step holds the plain percentage, so ComputeOverall has to scale and
    // square that one itself.
    ended.sumSigma = (1000 * 2.0) * (1000 * 2.0);
    ended.prog = 100;
    running.Simulating = true;
    running.lastHist = 3000;
    running.lastTime = 20;
    running.lastSigma = 1.0;
    running.prog = 50;
    const OverallFigures f = ComputeOverall({&ended, &running, &idle}, false, 3000);
    EXPECT_DOUBLE_EQ(f.histories, 4000);
    // The mean is weighted by histories: (10,000 + 60,000) / 4000 = 17.5, where a plain mean would
    // give 15.
    EXPECT_DOUBLE_EQ(f.meanTime, (10 * 1000 + 20 * 3000) / 4000.0);
    // The squares are summed before the root: sqrt(4,000,000 + 9,000,000) / 4000 is about 0.90.
    EXPECT_DOUBLE_EQ(f.uncertainty, std::sqrt(2000.0 * 2000.0 + 3000.0 * 3000.0) / 4000.0);
    // Averaging only the two engines that have progress would give 75, so the expected 50 rules
    // that out.
    EXPECT_DOUBLE_EQ(f.progress, 50);
    const auto t = OverallRowTexts(f);
    EXPECT_EQ(t[0], " 000:00:03");
    EXPECT_EQ(t[1], " 4000");
    EXPECT_EQ(t[2], "-") << "particle columns are inactive for a dose tally";
    EXPECT_EQ(t[5], Format(" %.1f", {4000 / f.meanTime}));
    EXPECT_EQ(t[6], Format(" %3.1f", {f.uncertainty}));
    // With a time of 17.5 and a squared uncertainty of 0.8125 the efficiency is about 0.0703,
    // hence the exponent form.
    EXPECT_EQ(t[7], Format(" %3.3e", {1.0 / (f.meanTime * f.uncertainty * f.uncertainty)}));
    EXPECT_EQ(t[8], " 50%");
    EXPECT_TRUE(OverallColumnActive(f, 6));
    EXPECT_FALSE(OverallColumnActive(f, 3));

    const auto lines = OverallConsoleLines(f);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "   Elapsed time [hh:mm:ss]: 000:00:03");
    EXPECT_EQ(lines[1], "            Simulated histories: 4000");
    EXPECT_EQ(lines[3], Format("%34s", {"Uncertainty (2 sigma)"}) + Format(": %3.1f %%", {f.uncertainty}));
    EXPECT_EQ(lines[5], Format("%35s", {"Progress"}) + ": 50 %");
    EXPECT_EQ(OverallBlockTitle(4), Format("%-70s", {"Simulating"}) + " [4 processes]");
}

TEST(RunFigures, PhaseSpaceTallyShowsParticlesAndNoEfficiency) {
    SimuProcInfo a;
    a.Simulating = true;
    a.lastHist = 10;
    // With a time of 0 the speed would be 10 / 0; the row must show 0.0 instead.
    a.lastTime = 0; // no time yet
    a.elec = 5;
    a.pho = 70;
    // A negative count means unknown and is shown as a dash, not as a number.
    a.posi = -1; // not reported
    const OverallFigures f = ComputeOverall({&a}, true, 0);
    const auto t = OverallRowTexts(f);
    EXPECT_EQ(t[2], " 5");
    EXPECT_EQ(t[3], " 70");
    EXPECT_EQ(t[4], "-");
    EXPECT_EQ(t[5], "0.0");
    EXPECT_EQ(t[6], "-");
    EXPECT_EQ(t[7], "-");
    // One line more than the six of a dose tally.
    EXPECT_EQ(OverallConsoleLines(f).size(), 7u);
    EXPECT_EQ(ClearedOverallRowTexts()[0], " ---:--:--");
}

// Last active segment x stop mode x seeds read (and the last process left out).
TEST(RunFigures, ProjectUpdateAfterAMergedRun) {
    // The numbers in updated are zero-based indexes into SimSetups, the same ones that active
    // uses.
    struct Case {
        const char* name;
        std::array<bool, 4> active;
        int32_t stopMode;
        bool lastCompleted, lastSeeds;
        std::vector<int> updated; // segments written
        bool seedsFromLast;
        bool timeWritten;
    };
    // The segments after the last active one are written: with only index 0 active these are 1, 2
    // and 3, and with index 3 active there are none. Seeds come from the last process only if it
    // completed and its seeds were read. The time is left alone when the run stops on histories
    // only.
    const std::vector<Case> cases = {
        {"s1 last, time or histories, seeds read", {true, false, false, false}, smTimeOrHistories, true, true,
         {1, 2, 3}, true, true},
        {"s1 last, histories only", {true, false, false, false}, smHistories, true, true, {1, 2, 3}, true, false},
        {"s2 last, time, seeds not read", {true, true, false, false}, smTime, true, false, {2, 3}, false, true},
        {"s2 last, last process left out", {false, true, false, false}, smTimeOrHistories, false, true, {2, 3},
         false, true},
        {"s3 last: nothing written", {true, true, false, true}, smTimeOrHistories, true, true, {}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Project(c.active);
        for (TSimSetup& s : p->SimData.SimSetups) s.StopMode = c.stopMode;
        RunUpdateInput in;
        in.maxProc = 3;
        in.runSeeds = {12345, 67890};
        // Process 2 did not complete and must add nothing, so the sums rest on processes 1 and 3.
        in.processes = {Proc(1, true, 1000, 10, true, 1, 2), Proc(2, false, 0, 0, false),
                        Proc(3, c.lastCompleted, 3000, 20, c.lastSeeds, 555, 666)};
        const auto log = UpdateProjectAfterRun(*p, in);
        // Without process 3 only the 1000 histories and the time of 10 remain; with it they are
        // 4000 and 17.5. Unread seeds do not take its histories out of the sum.
        const double H = c.lastCompleted ? 4000 : 1000;
        const double T = c.lastCompleted ? (10 * 1000 + 20 * 3000) / 4000.0 : 10;
        // The fallback when the last process gives no seeds: the run's own seeds moved on past its
        // 3 processes.
        const std::optional<SeedPair> jumped = SeedsAfterRun({12345, 67890}, 3);
        ASSERT_TRUE(jumped);
        for (int s = 0; s < 4; ++s) {
            const TSimSetup& seg = p->SimData.SimSetups[static_cast<size_t>(s)];
            const bool written = std::find(c.updated.begin(), c.updated.end(), s) != c.updated.end();
            if (!written) {
                EXPECT_EQ(seg.nHistories, 1) << s;
                EXPECT_EQ(seg.Seed1, 11) << s;
                EXPECT_EQ(seg.tTime, 7) << s;
                continue;
            }
            EXPECT_EQ(seg.nHistories, H) << s;
            EXPECT_EQ(seg.Seed1, c.seedsFromLast ? 555 : jumped->s1) << s;
            EXPECT_EQ(seg.Seed2, c.seedsFromLast ? 666 : jumped->s2) << s;
            EXPECT_DOUBLE_EQ(seg.tTime, c.timeWritten ? T : 7) << s;
        }
        // The log has something to say only when jumped seeds were written into a segment.
        EXPECT_EQ(log.empty(), c.seedsFromLast || c.updated.empty());
    }
}

// With 0 histories the weighted mean would be 0 / 0, so the time keeps its 7, while the history
// count is still written and goes from 1 to 0.
TEST(RunFigures, NoHistoriesLeaveTheTimeAlone) {
    auto p = Project({true, false, false, false});
    RunUpdateInput in;
    in.maxProc = 1;
    in.runSeeds = {1, 1};
    in.processes = {Proc(1, true, 0, 0, true, 9, 9)};
    UpdateProjectAfterRun(*p, in);
    EXPECT_EQ(p->SimData.Setup(Segments::s2).tTime, 7);
    EXPECT_EQ(p->SimData.Setup(Segments::s2).nHistories, 0);
}
