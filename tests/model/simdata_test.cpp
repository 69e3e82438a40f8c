/*
 * Checks the simulation settings kept for each segment and how they become the run parameters of
 * one process. TSimData is tested alone for its defaults and for its text form, which is read back
 * line by line and must leave the settings untouched when a line is refused. The fixture tests go
 * through TProject instead: they switch on the segments they need, then ask for the first active
 * segment's raw values or for the configuration of process k of P. That configuration combines the
 * stop mode, the split by fields and processes and the seed jumps, which are checked against wide
 * arithmetic.
 */
#include "project_testing.h"

#include "model/SeedJumps.h"
#include "support/modpow.h"

#include <gtest/gtest.h>

#include <string>

using namespace voren;

namespace {

// Starts each test with no active segment. By default segment 1 is active and, being first, would
// decide the parameters whatever a test sets in a later segment.
class SimConfig : public ::testing::Test {
protected:
    void SetUp() override {
        vproj::UseProgramFolder();
        for (Segments s : AllSegments) p.SimData.Setup(s).Active = false;
    }
    HeadlessUiServices ui;
    // Members are built in this order and destroyed in reverse, so the services are in place
    // before the project is made and outlive it.
    ScopedUiServices scope{ui};
    TProject p{"p", "p", "p.vpj", 7, 1};
};

} // namespace

TEST(SimData, DefaultsPerSegment) {
    TSimData d;
    struct Want {
        Segments s;
        bool active;
        int32_t model, times;
    };
    // Of the checked defaults only the active flag and the splitting's model and times differ by
    // segment; the rest are common to all four.
    for (const Want& w : {Want{Segments::s1, true, 2, 15}, Want{Segments::s2, false, 7, 16},
                          Want{Segments::s2e, false, 0, 1}, Want{Segments::s3, false, 1, 1}}) {
        const TSimSetup& x = d.Setup(w.s);
        EXPECT_EQ(x.Active, w.active);
        EXPECT_FALSE(x.Simulated);
        EXPECT_FALSE(x.Calculated);
        EXPECT_EQ(x.Seed1, 1);
        EXPECT_EQ(x.Seed2, 1);
        EXPECT_EQ(x.StopMode, 4);
        EXPECT_EQ(x.nHistories, 1e9);
        EXPECT_EQ(x.tTime, 4000000.0);
        EXPECT_EQ(x.tRefresh, 60u);
        EXPECT_FALSE(x.Splitting.Active);
        EXPECT_EQ(x.Splitting.Model, w.model);
        EXPECT_EQ(x.Splitting.Particle, 2);
        EXPECT_EQ(x.Splitting.Times, w.times);
        EXPECT_EQ(x.SimEngine, 0);
        EXPECT_FALSE(x.Coarse);
    }
}

TEST(SimData, SetDefaultsKeepsCoarse) {
    TSimData d;
    d.Setup(Segments::s3).Coarse = true;
    d.Setup(Segments::s3).Seed1 = 99;
    d.Setup(Segments::s1).Active = false;
    d.SetDefaults();
    EXPECT_TRUE(d.Setup(Segments::s3).Coarse);
    // Coarse is kept for each segment by itself: the flag set in s3 must not spread to s1.
    EXPECT_FALSE(d.Setup(Segments::s1).Coarse);
    EXPECT_EQ(d.Setup(Segments::s3).Seed1, 1);
    EXPECT_TRUE(d.Setup(Segments::s1).Active);
}

TEST(SimData, LinesAndUntestedValues) {
    TSimData d;
    // Both values lie beyond a signed 32-bit integer, so they show that histories are written with
    // all their digits and that the refresh is unsigned in both directions.
    d.Setup(Segments::s2).nHistories = 123456789012.0;
    d.Setup(Segments::s2).tRefresh = 4000000000u;
    TStreamedList l;
    d.Textify(l);
    // Four segments of 18 lines each: line i of block n is at 18 * (n - 1) + i, so the refresh of
    // the second block is at 18 + 8 = 26.
    ASSERT_EQ(l.Count(), 72);
    EXPECT_EQ(l[0], "SEGMENT(1)active=1");
    EXPECT_EQ(l[18 + 6], "SEGMENT(2)histories=123456789012");
    EXPECT_EQ(l[7], "SEGMENT(1)ttime=4000000");
    EXPECT_EQ(l[18 + 8], "SEGMENT(2)refresh=4000000000");
    EXPECT_EQ(l[71], "SEGMENT(4)EABS2=0.000");

    TSimData r;
    // Reading starts at the list's current position, so it is put back to the first line; a
    // complete read leaves it at 72, one past the last line.
    l.ResetIndex();
    ASSERT_TRUE(r.BuildFromText(l));
    EXPECT_EQ(l.StreamIndex, 72);
    EXPECT_EQ(r.Setup(Segments::s2).nHistories, 123456789012.0);
    EXPECT_EQ(r.Setup(Segments::s2).tRefresh, 4000000000u);

    // A value that does not convert, a flag other than "1" or "0" and a key
    // other than the one written fail the read at their line and change
    // nothing; a value is never taken from an earlier line.
    struct Case {
        // Index of the line that is replaced, and also the line the failure must name. Index 40 is
        // 2 * 18 + 4, in the third block, so a well-formed SEGMENT(2) key is refused there.
        int line;
        const char* text;
    } cases[] = {
        {3, "SEGMENT(1)seed1=abc"},      {5, "SEGMENT(1)stopmode=x"},     {0, "SEGMENT(1)active=yes"},
        {18 + 9, "SEGMENT(2)splitting=2"}, {15, "SEGMENT(1)EABD0=0.000"}, {14, "SEGMENT(1)COARSED=true"},
        {18 + 8, "SEGMENT(2)refresh=-2147483649"}, {71, "SEGMENT(4)EABS2=0,5"}, {40, "SEGMENT(2)seed2=7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TStreamedList bad = l;
        bad.Strings[static_cast<std::size_t>(c.line)] = c.text;
        bad.ResetIndex();
        TSimData s;
        s.Setup(Segments::s1).Seed1 = 5;
        EXPECT_FALSE(s.BuildFromText(bad));
        EXPECT_EQ(bad.Failure.Line, c.line) << bad.Failure.Text;
        EXPECT_EQ(s.Setup(Segments::s1).Seed1, 5);
    }
}

TEST(SimData, HistoriesForProcess) {
    struct Case {
        // Each process gets N / P rounded down and the last one takes what remains: 1000 over 3
        // gives 333, 333 and 1000 - 2 * 333 = 334. P = 0 counts as one process, and a K above P
        // gets the last share, as 10 - 3 * 2 = 4 for process 6 of 4.
        double N, P, K, want;
    };
    const Case cases[] = {
        {1000, 3, 1, 333},
        {1000, 3, 2, 333},
        {1000, 3, 3, 334},
        {10, 4, 1, 2},
        {10, 4, 4, 4},
        {1e9, 4, 1, 2.5e8},
        {1e9, 4, 4, 2.5e8},
        {3, 5, 1, 0},
        {3, 5, 5, 3},
        {7, 1, 1, 7},
        {1e14, 240, 240, 1e14 - 239 * 416666666666.0},
        {5, 0, 1, 5},
        {10, 4, 6, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HistoriesForProcess(c.N, c.P, c.K), c.want) << c.N << " " << c.P << " " << c.K;
    // The shares always add up to the total.
    for (double P : {1.0, 3.0, 7.0, 240.0}) {
        // Whole numbers of this size are exact in a double, so the sum can be compared without a
        // tolerance.
        double sum = 0;
        for (double K = 1; K <= P; ++K) sum += HistoriesForProcess(123456789.0, P, K);
        EXPECT_EQ(sum, 123456789.0) << P;
    }
}

TEST_F(SimConfig, CurrentParametersOfTheFirstActiveSegment) {
    // The fields are, in order, time, histories, refresh, stop mode and the two seeds; six
    // different values reveal any that a failed call overwrites.
    TSimParams c{1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(p.GetCurrSimParams(c));
    EXPECT_EQ(c, (TSimParams{1, 2, 3, 4, 5, 6}));
    TSimSetup& s2 = p.SimData.Setup(Segments::s2);
    s2.Active = true;
    s2.Seed1 = 11;
    s2.Seed2 = 22;
    s2.StopMode = 3;
    s2.nHistories = 5e6;
    s2.tTime = 1234;
    s2.tRefresh = 45;
    p.SimData.Setup(Segments::s3).Active = true;
    ASSERT_TRUE(p.GetCurrSimParams(c));
    // Raw values, no stop-mode rules.
    EXPECT_EQ(c, (TSimParams{1234, 5e6, 45, 3, 11, 22}));
}

TEST_F(SimConfig, StopModeRules) {
    struct Case {
        int32_t stop;
        bool s3Active;
        // The limit that a mode does not use is raised out of reach: 1e14 histories in mode 1, 1e8
        // for the time in mode 2, both in mode 3. Mode 3 holds only while s3 is active; otherwise
        // it becomes 4, as do values outside 1 to 4, and both limits apply.
        double hist, time;
        int32_t mode;
    };
    const double N = 4e6, t = 1000; // per process with 4 processes: 1e6 histories
    const Case cases[] = {
        {1, false, 1e14, t, 1}, {1, true, 1e14, t, 1},   {2, false, 1e6, 1e8, 2}, {2, true, 1e6, 1e8, 2},
        {3, false, 1e6, t, 4},  {3, true, 1e14, 1e8, 3}, {4, false, 1e6, t, 4},   {4, true, 1e6, t, 4},
        {5, false, 1e6, t, 4},  {5, true, 1e6, t, 4},    {0, true, 1e6, t, 4},    {-1, false, 1e6, t, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("stop mode " + std::to_string(c.stop) + (c.s3Active ? " with s3" : ""));
        TSimSetup& s2 = p.SimData.Setup(Segments::s2);
        // The project is shared by all cases, so each one sets again everything its result depends
        // on.
        s2.Active = true;
        s2.StopMode = c.stop;
        s2.nHistories = N;
        s2.tTime = t;
        p.SimData.Setup(Segments::s3).Active = c.s3Active;
        TSimParams sp;
        ASSERT_TRUE(p.GetSimConfig(sp, 1, 1, 4));
        EXPECT_EQ(sp.sHist, c.hist);
        EXPECT_EQ(sp.sTime, c.time);
        EXPECT_EQ(sp.ssMode, c.mode);
        EXPECT_EQ(sp.uTime, 60.0);
    }
}

TEST_F(SimConfig, ProcessesShareHistoriesAndJumpSeeds) {
    TSimSetup& s1 = p.SimData.Setup(Segments::s1);
    s1.Active = true;
    s1.nHistories = 1e9;
    s1.tTime = 3600;
    s1.Seed1 = 12345;
    s1.Seed2 = 54321;
    p.SimData.Setup(Segments::s2).Active = true; // the first active segment decides
    p.SimData.Setup(Segments::s2).Seed1 = 7;
    const vtest::u128 block = vtest::PowerOfTen(15);
    double total = 0;
    for (int32_t k = 1; k <= 6; ++k) {
        SCOPED_TRACE("process " + std::to_string(k));
        TSimParams sp;
        ASSERT_TRUE(p.GetSimConfig(sp, 1, k, 6));
        // Process k starts (k - 1) x 10^15 steps ahead in both components.
        EXPECT_EQ(sp.s1, vtest::JumpReference(kSeed1Multiplier, kSeed1Modulus, block * (k - 1), 12345));
        EXPECT_EQ(sp.s2, vtest::JumpReference(kSeed2Multiplier, kSeed2Modulus, block * (k - 1), 54321));
        EXPECT_EQ(sp.sTime, 3600);
        total += sp.sHist;
        // 1e9 / 6 rounds down to 166666666; process 6 takes the remaining 166666670, which makes
        // the total exact.
        EXPECT_EQ(sp.sHist, k < 6 ? 166666666.0 : 1e9 - 5 * 166666666.0);
    }
    EXPECT_EQ(total, 1e9);
    // Process 3 of 4: the seeds jumped twice, a quarter of the histories.
    TSimParams sp;
    ASSERT_TRUE(p.GetSimConfig(sp, 1, 3, 4));
    EXPECT_EQ(sp.sHist, 2.5e8);
    EXPECT_EQ(sp.s1, *JumpSeed1(12345, 2));
    EXPECT_EQ(sp.s2, *JumpSeed2(54321, 2));
}

TEST_F(SimConfig, TimeIsSplitByTheFieldCount) {
    TSimSetup& s3 = p.SimData.Setup(Segments::s3);
    s3.Active = true;
    s3.tTime = 900;
    s3.nHistories = 1200;
    TSimParams sp;
    // Three fields, process 2 of 4. The time is divided by the fields alone, 900 / 3 = 300, while
    // the histories are divided by the processes too.
    ASSERT_TRUE(p.GetSimConfig(sp, 3, 2, 4));
    EXPECT_EQ(sp.sTime, 300);
    EXPECT_EQ(sp.sHist, 100); // 1200 over 3 x 4 processes
}

TEST_F(SimConfig, WithoutActiveSegmentTheCallersValuesStay) {
    // With no active segment the structure is input as well as output: its own limits, stop mode
    // and seeds go through the same rules.
    TSimParams sp{500, 1e5, 30, 1, 100, 200};
    ASSERT_TRUE(p.GetSimConfig(sp, 1, 1, 2));
    // Stop mode 1: only the time limit stops.
    EXPECT_EQ(sp, (TSimParams{500, 1e14, 30, 1, 100, 200}));
    TSimParams sq{500, 1e5, 30, 2, 100, 200};
    ASSERT_TRUE(p.GetSimConfig(sq, 1, 2, 2));
    EXPECT_EQ(sq.sTime, 1e8);
    // Process 2 is one jump ahead of the caller's seeds.
    EXPECT_EQ(sq.s1, *JumpSeed1(100, 1));
    EXPECT_EQ(sq.s2, *JumpSeed2(200, 1));
}

TEST_F(SimConfig, SeedsOutsideTheGeneratorRangeAreRefused) {
    TSimSetup& s1 = p.SimData.Setup(Segments::s1);
    s1.Active = true;
    struct Case {
        int32_t seed1, seed2;
    };
    // Each pair has one seed just outside or well outside its range and a valid partner, so both
    // components must be checked separately.
    for (const Case& c : {Case{0, 1}, Case{1, 0}, Case{-5, 1}, Case{kSeed1Modulus, 1}, Case{1, kSeed2Modulus},
                          Case{2147483647, 1}}) {
        s1.Seed1 = c.seed1;
        s1.Seed2 = c.seed2;
        TSimParams sp{1, 2, 3, 4, 5, 6};
        EXPECT_FALSE(p.GetSimConfig(sp, 1, 2, 4)) << c.seed1 << " " << c.seed2;
        // A refusal leaves the whole structure as it was, including the time and histories, which
        // do not depend on the seeds.
        EXPECT_EQ(sp, (TSimParams{1, 2, 3, 4, 5, 6}));
        // The first process needs no jump, but its seeds are checked alike.
        EXPECT_FALSE(p.GetSimConfig(sp, 1, 1, 4)) << c.seed1 << " " << c.seed2;
        EXPECT_FALSE(p.GetSimConfig(sp, 1, 1, 1)) << c.seed1 << " " << c.seed2;
        EXPECT_EQ(sp, (TSimParams{1, 2, 3, 4, 5, 6}));
    }
    // The largest seeds in range are taken as they are by the first process.
    s1.Seed1 = kSeed1Modulus - 1;
    s1.Seed2 = kSeed2Modulus - 1;
    TSimParams first;
    ASSERT_TRUE(p.GetSimConfig(first, 1, 1, 4));
    EXPECT_EQ(first.s1, kSeed1Modulus - 1);
    EXPECT_EQ(first.s2, kSeed2Modulus - 1);
    s1.Seed1 = kSeed1Modulus - 1;
    s1.Seed2 = kSeed2Modulus - 1;
    TSimParams sp;
    // The last of 240 processes is 239 jumps from the largest seed; the result must lie in 1 .. m
    // - 1 again, or a further jump from it would be refused.
    EXPECT_TRUE(p.GetSimConfig(sp, 1, 240, 240));
    EXPECT_GE(sp.s1, 1);
    EXPECT_LT(sp.s1, kSeed1Modulus);
}
