/*
 * Runs the macro commands config.simu and config.vr on a project and checks the simulation setup
 * records they leave in its segments. Tables of accepted lines compare the records, the console
 * lines and the saved project; tables of refused lines check that nothing is saved and that the
 * records stay as they were, apart from segment activation where noted. The fixture gives each
 * segment a different splitting record and known seeds, so a value written to the wrong segment
 * shows up. Segment s2e cannot be chosen by these commands in any row, and its splitting must
 * survive them.
 */
#include "macro_fixture.h"

#include "model/Format.h"
#include "model/SeedJumps.h"
#include "setup/SimCfgModel.h"
#include "support/modpow.h"

#include <algorithm>

namespace fs = std::filesystem;
using namespace voren;
using namespace macrotest;

namespace {

class SimTest : public MacroProjectTest {
protected:
    // Runs after the base fixture has built the project, and sets the values that the tables below
    // take as their starting point.
    SimTest() {
        // Distinct splitting records, so each segment's own record is seen coming back.
        for (Segments s : AllSegments) {
            TSimSetup& r = project.SimData.Setup(s);
            // The index drives each field: s1 gets {on, 1, 2, 10} and s2 gets {off, 2, 2, 11}, so
            // no two segments share a record.
            r.Splitting = TSplitting{SegIndex(s) % 2 == 0, static_cast<int32_t>(SegIndex(s)) + 1, 2,
                                     10 + static_cast<int32_t>(SegIndex(s))};
            r.Seed1 = 12345;
            r.Seed2 = 67890;
            // A line that gives neither histories nor time keeps these two, which is why most rows
            // expect 1e6, 0 and a stop by histories.
            r.nHistories = 1e6;
            r.tTime = 0;
        }
    }
};

// One accepted line with the state it must produce. The engine, stop mode, histories and time are
// expected in each segment the line activates; sigma belongs to the patient and is checked once.
struct SimCase {
    std::string line;
    bool s1, s2, s3;
    int32_t engine, stopMode;
    double histories, time, sigma;
    const char* extra; // a line the console must hold
};

class ConfigSimu : public SimTest, public ::testing::WithParamInterface<SimCase> {};

TEST_P(ConfigSimu, WritesTheRecordIntoTheActiveSegments) {
    const SimCase& c = GetParam();
    // The splitting records and the whole s2e record are copied before the run, because
    // config.simu must leave them alone whatever the line says.
    std::array<TSplitting, SegmentCount> splitting;
    for (Segments s : AllSegments) splitting[SegIndex(s)] = project.SimData.Setup(s).Splitting;
    const TSimSetup s2eBefore = project.SimData.Setup(Segments::s2e);
    EXPECT_EQ(runner.Exec({c.line}), RunOutcome::Finished) << Command();
    EXPECT_TRUE(Has(c.extra)) << Command();
    // Indexed by SegIndex, where s2e comes third. Its false is only a filler that keeps s3 in
    // fourth place; the loop leaves s2e before reading it.
    const bool active[] = {c.s1, c.s2, false, c.s3};
    for (Segments s : AllSegments) {
        const TSimSetup& r = project.SimData.Setup(s);
        EXPECT_EQ(r.Splitting, splitting[SegIndex(s)]);
        if (s == Segments::s2e) {
            EXPECT_EQ(r, s2eBefore);
            continue;
        }
        EXPECT_EQ(r.Active, active[SegIndex(s)]) << SegIndex(s);
        // Records of inactive segments are not compared any further, so this test does not say
        // whether the command also writes to them.
        if (!r.Active) continue;
        EXPECT_EQ(r.SimEngine, c.engine);
        EXPECT_EQ(r.StopMode, c.stopMode);
        EXPECT_EQ(r.nHistories, c.histories);
        EXPECT_EQ(r.tTime, c.time);
        // No row asks for new seeds or a refresh time, so the seeds must stay put and the refresh
        // must be 60.
        EXPECT_EQ(r.Seed1, 12345);
        EXPECT_EQ(r.tRefresh, 60u);
    }
    EXPECT_EQ(project.Patient.Sigma, c.sigma);
    EXPECT_TRUE(Has("Simulation configuration...OK!"));
    EXPECT_EQ(saves, 1);
    ExpectSavedEqualsCurrent();
    // The configuration dialog shows what the macro wrote and accepts it
    // (it checks the histories also when they are not a stop condition).
    SimCfgModel dialog;
    // A fresh dialog model reads the project back, which ties the macro's stop mode and engine to
    // what the dialog understands.
    dialog.Begin(project, 4);
    EXPECT_EQ(dialog.StopMode(), c.stopMode);
    EXPECT_EQ(dialog.Row().SimEngine, c.engine);
    // The macro accepts few histories when another condition stops the run, but the dialog does
    // not. The row with 0 histories and 100 seconds therefore runs, yet is expected to fail the
    // dialog's check.
    EXPECT_EQ(dialog.Validated(), c.histories >= SimCfgModel::MinHistories);
}

// Without \seg the line acts on s1. Adding a time to nonzero histories gives "time or histories",
// but with KXR the time is stored and the stop mode falls back to histories with a warning. A
// sigma counts only in the rows that simulate s3: there it wins even over \histories=5, while for
// s1s2 it is dropped, stored as 0, and reported.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigSimu,
    ::testing::Values(
        SimCase{"config.simu", true, false, false, 0, smHistories, 1e6, 0, 0, "Setting up segment s1"},
        SimCase{"config.simu \\seg=s2s3", false, true, true, 0, smHistories, 1e6, 0, 0, "Setting up segment s2 and s3"},
        SimCase{"config.simu \\seg=S2S3 \\engine=kxr", false, true, true, 1, smHistories, 1e6, 0, 0,
                "  Simulation engine = KXR"},
        SimCase{"config.simu \\seg=s2s3 \\engine=kxr \\histories=1000", false, true, true, 1, smHistories, 1000, 0,
                0, "   Histories =  1000"},
        SimCase{"config.simu \\seg=s3 \\sigma=2 \\histories=5", false, false, true, 0, smUncertainty, 5, 0, 2,
                "  Stop condition = Uncertainty"},
        SimCase{"config.simu \\seg=s1s2s3 \\time=3600 \\histories=1e9", true, true, true, 0, smTimeOrHistories, 1e9,
                3600, 0, "  Stop condition = Time or Histories"},
        SimCase{"config.simu \\seg=s2s3 \\engine=KXR \\time=3600 \\histories=1e9", false, true, true, 1, smHistories,
                1e9, 3600, 0, "Warning: KXR cannot stop by time. The stop condition has been set to histories"},
        SimCase{"config.simu \\seg=s1s2 \\sigma=2", true, true, false, 0, smHistories, 1e6, 0, 0,
                "Warning: Stop condition based on uncertainty has beendisabled"},
        SimCase{"config.simu \\seg=s3 \\sigma=2", false, false, true, 0, smUncertainty, 1e6, 0, 2,
                "   Uncertainty (2 sigma) = 2.0 %"},
        SimCase{"config.simu \\seg=s2 \\histories=0 \\time=100", false, true, false, 0, smTime, 0, 100, 0,
                "   Time = 100 seconds"},
        SimCase{"config.simu \\seg=s2s3 \\engine=kxr \\coarse", false, true, true, 1, smHistories, 1e6, 0, 0,
                "  Coarse simulation = enabled"},
        SimCase{"config.simu \\coarse", true, false, false, 0, smHistories, 1e6, 0, 0,
                "Warning: Coarse simulation is not valid for ZELVORAN. It was disabled!"}));

// One refused line with the error it must print. The flag separates refusals made before the
// segments are switched from those made after.
struct SimRefusal {
    std::string line;
    const char* error;
    bool keepsActivation; // the segments of the line stay active after the failure
};

class ConfigSimuRefused : public SimTest, public ::testing::WithParamInterface<SimRefusal> {};

TEST_P(ConfigSimuRefused, WritesNothingButTheActivation) {
    const SimRefusal& c = GetParam();
    // Starts with s1 active, so that a line naming other segments has an activation to change and
    // a premature change can be seen.
    project.ChangeStatus(Segments::s1, StatusActive, false);
    const TSimData before = project.SimData;
    const auto procs = project.SimProcs;
    EXPECT_EQ(runner.Exec({c.line}), RunOutcome::Error);
    EXPECT_TRUE(Has(c.error)) << Command();
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(project.SimProcs, procs);
    for (Segments s : AllSegments) {
        // Works on copies, so that Active can be made equal on both sides before the comparison.
        // For such rows the test accepts either activation and still demands that each other field
        // be unchanged; the next test checks the activation itself.
        TSimSetup r = project.SimData.Setup(s);
        TSimSetup b = before.Setup(s);
        if (c.keepsActivation) {
            r.Active = b.Active;
        }
        EXPECT_EQ(r, b) << SegIndex(s);
    }
}

// The segments are switched before the stop condition is checked and are not switched back: s1
// goes off, s2 and s3 stay on, though the line as a whole fails and histories=0 is not stored.
TEST_F(SimTest, LaterFailureKeepsTheSegmentActivation) {
    project.ChangeStatus(Segments::s1, StatusActive, false);
    EXPECT_EQ(runner.Exec({"config.simu \\seg=s2s3 \\histories=0"}), RunOutcome::Error);
    EXPECT_TRUE(Has("Error: Wrong stop condition"));
    EXPECT_FALSE(project.SimData.Setup(Segments::s1).Active);
    EXPECT_TRUE(project.SimData.Setup(Segments::s2).Active);
    EXPECT_TRUE(project.SimData.Setup(Segments::s3).Active);
}

// The process count, the refresh time and the segment name are checked before any segment is
// switched, hence the false flags. The values sit next to the limits: 241 processes and 29 seconds
// fail, while 240 and 30 pass in the seeds test. KXR needs s2 and s3 together, so either one alone
// is refused, and so is a set with s1. Histories of 999 are refused even beside a valid time.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigSimuRefused,
    ::testing::Values(SimRefusal{"config.simu \\seg=s3s2", "Error: Wrong simulation segment S3S2", false},
                      SimRefusal{"config.simu \\seg=s1 \\engine=kxr", "Error: KXR cannot simulate segment s1 ", true},
                      SimRefusal{"config.simu \\seg=s3 \\engine=other", "Error: Unknown simulation engine OTHER", true},
                      SimRefusal{"config.simu \\seg=s3 \\histories=0", "Error: Wrong stop condition", true},
                      SimRefusal{"config.simu \\seg=s2s3 \\engine=kxr \\histories=0 \\time=10",
                                 "Error: KXR cannot stop by time or uncertainty", true},
                      SimRefusal{"config.simu \\seg=s2s3 \\engine=kxr \\sigma=1",
                                 "Error: KXR cannot stop by time or uncertainty", true},
                      SimRefusal{"config.simu \\seg=s1s2 \\engine=kxr", "Error: KXR cannot simulate segment s1 ", true},
                      SimRefusal{"config.simu \\seg=s1s2s3 \\engine=kxr", "Error: KXR cannot simulate segment s1 ",
                                 true},
                      SimRefusal{"config.simu \\seg=s2 \\engine=kxr", "Error: KXR simulates segments s2 and s3 together",
                                 true},
                      SimRefusal{"config.simu \\seg=s3 \\engine=kxr", "Error: KXR simulates segments s2 and s3 together",
                                 true},
                      SimRefusal{"config.simu \\seg=s3 \\histories=999", "Error: The number of histories is out of range",
                                 true},
                      SimRefusal{"config.simu \\seg=s2s3 \\engine=kxr \\histories=999 \\time=10",
                                 "Error: The number of histories is out of range", true},
                      SimRefusal{"config.simu \\seg=s1 \\histories=1.1e14", "Error: The number of histories is out of range",
                                 true},
                      SimRefusal{"config.simu \\seg=s1 \\histories=0 \\time=1.1e14", "Error: The time is out of range",
                                 true},
                      SimRefusal{"config.simu \\seg=s1 \\histories=999 \\time=10",
                                 "Error: The number of histories is out of range", true},
                      SimRefusal{"config.simu \\seg=s3 \\cpus=0", "Error: The number of processes is out of range", false},
                      SimRefusal{"config.simu \\seg=s3 \\cpus=241", "Error: The number of processes is out of range", false},
                      SimRefusal{"config.simu \\seg=s3 \\refresh=29", "Error: The refresh time is out of range", false},
                      SimRefusal{"config.simu \\seg=s3 \\refresh=20000001", "Error: The refresh time is out of range",
                                 false}));

// The new seeds lie past every stream a run from the old ones can have drawn:
// the 240 process streams of a run after it share none with a run before it.
TEST_F(SimTest, SeedsJumpAndProcessesAndRefreshAreKept) {
    // Collects the starting seed pair of each process, numbered from 1, as the project would hand
    // it out. It is called once before the run and once after, so it must read the project anew
    // each time.
    const auto streams = [this] {
        std::vector<std::pair<int32_t, int32_t>> v;
        for (int32_t k = 1; k <= limits::MaxProcesses; ++k) {
            TSimParams sp;
            EXPECT_TRUE(project.GetSimConfig(sp, 1, k, limits::MaxProcesses));
            v.emplace_back(sp.s1, sp.s2);
        }
        return v;
    };
    const auto before = streams();
    EXPECT_EQ(runner.Exec({"config.simu \\seg=s1s2s3 \\seeds \\refresh=30 \\cpus=240"}), RunOutcome::Finished)
        << Command();
    // The jump is 10^15 steps for each of the 240 processes, 2.4e17 in all, which carries the new
    // start past the last old stream.
    const vtest::u128 steps = vtest::PowerOfTen(15) * limits::MaxProcesses;
    // The expected seeds are worked out by the test support code from the multiplier, the modulus,
    // the step count and the old seed, so they do not merely repeat what the command stored.
    const auto s1 = static_cast<int32_t>(vtest::JumpReference(kSeed1Multiplier, kSeed1Modulus, steps, 12345));
    const auto s2 = static_cast<int32_t>(vtest::JumpReference(kSeed2Multiplier, kSeed2Modulus, steps, 67890));
    // Compares whole pairs, each new start with each old one. Sharing a single seed of the two
    // would not count as the same stream.
    for (const auto& s : streams()) EXPECT_EQ(std::count(before.begin(), before.end(), s), 0);
    // The three segments started from the same seeds and must end with the same new pair, so the
    // command jumps once for all of them and not once more per segment.
    for (Segments s : {Segments::s1, Segments::s2, Segments::s3}) {
        EXPECT_EQ(project.SimData.Setup(s).Seed1, s1);
        EXPECT_EQ(project.SimData.Setup(s).Seed2, s2);
        EXPECT_EQ(project.SimData.Setup(s).tRefresh, 30u);
    }
    EXPECT_EQ(project.SimProcs, 240);
    EXPECT_TRUE(Has("A new sequence of the RNG was generated"));
    EXPECT_TRUE(Has(Format("  RNG seeds: %d, %d", {s1, s2})));
    EXPECT_TRUE(Has("  Refresh time = 30 seconds"));
    EXPECT_TRUE(Has("  Number of processes = 240"));
    // Depends on the machine running the test: the warning is expected only with fewer than 240
    // cores. The request is kept in either case and the run still finishes.
    if (240 > MacroProcessorCount()) {
        EXPECT_TRUE(Has(Format("Warning: The number of processes requested (%d) exceeds the number of cores in the "
                               "computer (%d)",
                               {240, MacroProcessorCount()})));
    }
    ExpectSavedEqualsCurrent();
}

// The splitting records expected in s1, s2 and s3, a console line for each, and the absorption
// energy expected in s1.
struct VrCase {
    std::string line;
    TSplitting s1, s2, s3;
    const char* s1Line;
    const char* s2Line;
    const char* s3Line;
    double eabs;
};

class ConfigVR : public SimTest, public ::testing::WithParamInterface<VrCase> {};

TEST_P(ConfigVR, WritesTheThreeSplittingRecords) {
    const VrCase& c = GetParam();
    // Nonzero values in each segment, s2e included, make the reset visible: config.vr clears these
    // entries everywhere and then sets at most the first one of s1.
    for (Segments s : AllSegments) project.SimData.Setup(s).Eabs = {1, 2, 3};
    const TSplitting s2eBefore = project.SimData.Setup(Segments::s2e).Splitting;
    EXPECT_EQ(runner.Exec({c.line}), RunOutcome::Finished) << Command();
    // Particle is never changed.
    TSplitting s1 = c.s1, s2 = c.s2, s3 = c.s3;
    s1.Particle = s2.Particle = s3.Particle = 2;
    EXPECT_EQ(project.SimData.Setup(Segments::s1).Splitting, s1);
    EXPECT_EQ(project.SimData.Setup(Segments::s2).Splitting, s2);
    EXPECT_EQ(project.SimData.Setup(Segments::s3).Splitting, s3);
    EXPECT_EQ(project.SimData.Setup(Segments::s2e).Splitting, s2eBefore);
    for (Segments s : AllSegments) {
        const auto& e = project.SimData.Setup(s).Eabs;
        EXPECT_EQ(e[0], s == Segments::s1 ? c.eabs : 0.0);
        EXPECT_EQ(e[1], 0.0);
        EXPECT_EQ(e[2], 0.0);
    }
    EXPECT_TRUE(Has(c.s1Line)) << Command();
    EXPECT_TRUE(Has(c.s2Line));
    EXPECT_TRUE(Has(c.s3Line));
    EXPECT_TRUE(Has("Variance reduction configuration...OK!"));
    EXPECT_EQ(saves, 1);
    ExpectSavedEqualsCurrent();
}

// The fixture's records: s1 {on, 1, 2, 10}, s2 {off, 2, 2, 11}, s3 {off, 4, 2, 13}.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigVR,
    ::testing::Values(
        VrCase{"config.vr", {true, 0, 2, 10}, {false, 0, 2, 11}, {false, 0, 2, 13}, "Segment s1: Splitting disabled",
               "Segment s1: Forced interactions disabled", "Segment s3: Splitting disabled",
               0},
        VrCase{"config.vr \\force=20 \\rotational", {false, 0, 2, 10}, {true, 7, 2, 20}, {false, 0, 2, 13},
               "Segment s1: Splitting disabled", "Segment s1: Forced interactions. Factor = 20",
               "Segment s3: Splitting disabled", 0},
        VrCase{"config.vr \\rotational \\split=1", {true, 2, 2, 10}, {false, 0, 2, 11}, {false, 0, 2, 13},
               "Segment s1: Rotational splitting (fitted)", "Segment s1: Forced interactions disabled",
               "Segment s3: Splitting disabled", 0},
        VrCase{"config.vr \\rotationalfull \\split=50 \\eabs=0.7", {true, 5, 2, 10}, {false, 0, 2, 11},
               {true, 1, 2, 50}, "Segment s1: Rotational splitting (biggest)",
               "Segment s1: Forced interactions disabled", "Segment s3: Simple splitting. Factor = 50", 0.7},
        VrCase{"config.vr \\roulette", {true, 4, 2, 10}, {false, 0, 2, 11}, {false, 0, 2, 13},
               "Segment s1: Splitting roulette (fitted)", "Segment s1: Forced interactions disabled",
               "Segment s3: Splitting disabled", 0},
        VrCase{"config.vr \\roulettefull \\split=2", {true, 6, 2, 10}, {false, 0, 2, 11}, {true, 1, 2, 2},
               "Segment s1: Splitting roulette (biggest)", "Segment s1: Forced interactions disabled",
               "Segment s3: Simple splitting. Factor = 2", 0}));

// The second line has a valid \force before the bad energy, so it shows that the values are
// checked before the first write. The records are compared whole, with the nonzero energies
// showing that not even the reset took place.
TEST_F(SimTest, VrRefusalsWriteNothing) {
    for (Segments s : AllSegments) project.SimData.Setup(s).Eabs = {1, 2, 3};
    const TSimData before = project.SimData;
    for (const auto& [line, error] : {std::pair<std::string, std::string>{"config.vr \\eabs=-0.1",
                                                                          "Error: The electron absorption energy is out of range"},
                                      {"config.vr \\force=5 \\eabs=-1",
                                       "Error: The electron absorption energy is out of range"}}) {
        EXPECT_EQ(runner.Exec({line}), RunOutcome::Error) << line;
        EXPECT_TRUE(Has(error)) << Command();
        for (Segments s : AllSegments) EXPECT_EQ(project.SimData.Setup(s), before.Setup(s));
    }
    EXPECT_EQ(saves, 0);
}

// The second run gives no energy and must say so, which shows that the 0.7 of the first run is not
// carried over. The value is printed with three decimals.
TEST_F(SimTest, VrAbsorptionLines) {
    EXPECT_EQ(runner.Exec({"config.vr \\eabs=0.7"}), RunOutcome::Finished);
    EXPECT_TRUE(Has("Electron absorption energy in the linac[MeV] = 0.700"));
    EXPECT_EQ(runner.Exec({"config.vr"}), RunOutcome::Finished);
    EXPECT_TRUE(Has("Electron absorption in the linac not enabled"));
}

} // namespace
