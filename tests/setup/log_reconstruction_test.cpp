/*
 * Checks how logged records are rebuilt into the fields of a new machine. The fixture makes a plan
 * and opens either a fixture folder or a synthetic Dynalog pair; GetGlobalParams then collects the
 * maxima that DoConvert uses to scale the weights. The tests compare the result with the plan,
 * with directly decoded records and with counts from WalkRecords, and cover another plan, a beam
 * split over two pairs, the field limit and an abort.
 */
#include "model/Field.h"
#include "model/Linacs.h"
#include "model/Machine.h"
#include "model/TextFile.h"
#include "setup/LogReconstruction.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fs = std::filesystem;
using namespace voren;

namespace {

const fs::path kLogs = fs::path(VOREN_FIXTURES_DIR) / "machinelogs";
const std::string kUID = "1.2.826.0.1.3680043.9.7777.1.2";

class Rebuild : public ::testing::Test {
protected:
    std::unique_ptr<TMachine> linac = CreateLinac(nullptr, 6, 2);
    MachineLogSet set;
    std::vector<std::string> said;
    vtest::TempDir dir;

    void SetUp() override {
        set.OnMessage = [this](LogMsgKind, const std::string& s) { said.push_back(s); };
        Plan(3, kUID, 60);
    }
    // Gives each field its own dose and couch angle, 100 and 10 for the first, 101 and 20 for the
    // second, so that values taken from the wrong beam show up. The leaf count must be that of the
    // logs to be opened, since LoadLogs compares the two.
    void Plan(int beams, const std::string& uid, int leaves) {
        linac->ResetFields(beams);
        linac->nBeams = beams;
        linac->PlanUID = uid;
        for (int i = 0; i < beams; ++i) {
            linac->Field(i).MLC.NLeaves = leaves;
            linac->Field(i).weight = 1.0;
            linac->Field(i).bdose = 100.0 + i;
            linac->Field(i).Direction.T = 10.0 * (i + 1);
            linac->Field(i).SetIsocenter(1, 2, 3);
        }
    }
    bool Open(const fs::path& folder) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".dlg") files.push_back(e.path());
        return set.SelectFiles(files) && set.LoadLogs(*linac);
    }
    // A Dynalog pair of one beam with `records` records of 2 leaves, each its own segment.
    void WritePair(int records) {
        std::vector<std::string> a{"B", "Doe, John, PAT01", kUID + ",1", "0", "2", "0"};
        for (int r = 0; r < records; ++r)
            a.push_back(std::to_string(r) + "," + std::to_string(r) + ",0,1,0,1,1800,1800,50,50,50,50,0,0,512,512,512,512,1024,1024,1024,1024");
        ASSERT_TRUE(SaveTextLines(dir / "A20240101100000_PAT01.dlg", a, LineEnd::LF));
        ASSERT_TRUE(SaveTextLines(dir / "B20240101100000_PAT01.dlg", a, LineEnd::LF));
    }
};

TEST(LogAngles, PlanAngleOfALoggedAngle) {
    const struct {
        double logged, plan;
    } cases[] = {{181, 359}, {179, 1}, {180, 0}, {0, 180}, {359.5, 180.5}, {90, 90}};
    // The plan angle is 180 minus the logged one, wrapped into 0 to 360 without rounding: 359.5
    // gives -179.5 and so 180.5.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(LogAngleToPlan(c.logged), c.plan) << c.logged;
}

TEST_F(Rebuild, GlobalFiguresAndFieldsFollowTheWalk) {
    ASSERT_TRUE(Open(kLogs / "dlg" / "order312"));
    LogGlobals g;
    ASSERT_TRUE(GetGlobalParams(set, g));
    // Every record after a beam-on record and not held: 27 of 36.
    EXPECT_EQ(g.MaxSeg, 27);
    EXPECT_DOUBLE_EQ(g.MaX1, 4.8);
    EXPECT_DOUBLE_EQ(g.MaY1, 5.3);
    // Beam 2 ends held: its largest emitted dose fraction is that of record 10 of 12.
    EXPECT_EQ(g.MaxDose, (std::vector<double>{25000, 22917, 25000}));
    EXPECT_GT(g.oRMS, 0.0);
    // 80 units of 1/512 times 10 give 1.5625, the error of a single leaf in beam 1. It is a lower
    // bound, because the maximum runs over the whole set.
    EXPECT_GE(g.MaxLErr, 10.0 * 80 / 512);
    EXPECT_EQ(GlobalParamLines(g).at(2), "Total records in dynalogs: 27");

    ReconstructOptions o;
    o.Uniform = false;
    o.ToleranceOn = true;
    // Has to be set before the records are counted and converted; both must sample with the same
    // tolerance for the field count to agree.
    set.Tolerance = 0.3;
    const int32_t count = set.UpdateRealSegs(1, true, false);
    std::unique_ptr<TMachine> out;
    int32_t last = 0;
    ASSERT_EQ(DoConvert(set, g, *linac, o, out, [&](int32_t n) { last = n; }), ReconstructResult::Done);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->nFields(), count);
    EXPECT_EQ(last, count);
    EXPECT_EQ(out->PlanName, "DynaLogs");
    EXPECT_EQ(out->nBeams, 3);
    EXPECT_EQ(linac->nFields(), 3); // the project's linac is not touched
    // Weights: RW (3 x 1) x MU / (3 x 25000); each beam's MUs add up to its last emitted dose fraction.
    double sum = 0;
    for (int i = 0; i < out->nFields(); ++i) sum += out->Field(i).weight;
    EXPECT_GT(sum, 0.0);
    // A beam adds at most 3 x 25000 / (3 x 25000) = 1, so three beams stay within 3. The small
    // margin takes up rounding in the sum.
    EXPECT_LE(sum, 3.0 + 1e-9);
    const TField& f0 = out->Field(0);
    EXPECT_EQ(f0.beamg, 0);
    EXPECT_DOUBLE_EQ(f0.bdose, 100.0);
    EXPECT_DOUBLE_EQ(f0.Direction.T, 10.0);
    EXPECT_DOUBLE_EQ(f0.IsoPos.Z, 3.0);
    // Beam 1's first emitted record is line 3: gantry from line 2 (1800 + 100 + 6 tenths).
    EXPECT_DOUBLE_EQ(f0.Direction.G, LogAngleToPlan(190.6));
    EXPECT_DOUBLE_EQ(f0.Direction.C, 90.0);
    EXPECT_DOUBLE_EQ(f0.Jaws.y1, 5.1);
    LogRecord r;
    // Record 3 is the one behind the first field, so decoding it directly gives the leaf positions
    // to expect, here the actual ones and further down the expected ones.
    ASSERT_TRUE(set.DecodeRecord(0, 3, r));
    EXPECT_DOUBLE_EQ(f0.MLC.bA[5], r.ActA[5]);
    EXPECT_DOUBLE_EQ(f0.MLC.bB[59], r.ActB[59]);
    EXPECT_EQ(out->Field(out->nFields() - 1).beamg, 2);

    // Expected positions, angles reset.
    o.FromExpected = true;
    o.ResetAngles = true;
    // The same pointer is passed again; the new machine takes the place of the first.
    ASSERT_EQ(DoConvert(set, g, *linac, o, out), ReconstructResult::Done);
    EXPECT_DOUBLE_EQ(out->Field(0).MLC.bA[5], r.ExpA[5]);
    EXPECT_DOUBLE_EQ(out->Field(0).Direction.G, 0.0);
    // Resetting the angles drops the isocentre too: the plan has X = 1.
    EXPECT_DOUBLE_EQ(out->Field(0).IsoPos.X, 0.0);
}

// With a foreign UID the logs still load and convert, but the couch angle and isocentre of the
// plan, 10 and (1, 2, 3) for the first beam, must not be carried over.
TEST_F(Rebuild, OtherPlanGetsTableZeroAndCentredIsocentre) {
    Plan(3, "9.9.9", 60);
    ASSERT_TRUE(Open(kLogs / "dlg" / "order312"));
    ASSERT_TRUE(set.ArbitraryPlanFlg);
    LogGlobals g;
    ASSERT_TRUE(GetGlobalParams(set, g));
    std::unique_ptr<TMachine> out;
    ASSERT_EQ(DoConvert(set, g, *linac, ReconstructOptions{}, out), ReconstructResult::Done);
    for (int i = 0; i < out->nFields(); ++i) {
        EXPECT_DOUBLE_EQ(out->Field(i).Direction.T, 0.0);
        EXPECT_DOUBLE_EQ(out->Field(i).IsoPos.Y, 0.0);
    }
}

TEST_F(Rebuild, BeamInTwoPairsIsOneBeamWithARunningCounter) {
    Plan(2, kUID, 60);
    ASSERT_TRUE(Open(kLogs / "dlg" / "split"));
    LogGlobals g;
    ASSERT_TRUE(GetGlobalParams(set, g));
    ReconstructOptions o;
    o.Uniform = true;
    o.ToleranceOn = false;
    o.Step = 3;
    std::unique_ptr<TMachine> out;
    ASSERT_EQ(DoConvert(set, g, *linac, o, out), ReconstructResult::Done);
    EXPECT_EQ(out->nBeams, 2);
    EXPECT_EQ(out->Field(out->nFields() - 1).beamg, 1);
    // Beam 1: 9 records, step 3 → lines 2, 5, 8. Beam 2 runs on over 6 + 7 records (first held):
    // lines 2, 5 of the first file, then the counter continues: 3rd record of the second file... as walked.
    int32_t fresh = 0;
    // Here the counter starts anew in each file, which gives 3 + 2 + 2 = 7 records.
    for (int32_t s = 0; s < set.nF2; ++s) set.WalkRecords(s, 3, [&](const LogRecord&) { ++fresh; }, false, true, false);
    int32_t kept = 0;
    for (int32_t s = 0; s < set.nF2; ++s)
        set.WalkRecords(s, 3, [&](const LogRecord&) { ++kept; }, false, true, s == 2);
    EXPECT_EQ(out->nFields(), kept);
    EXPECT_EQ(fresh, 7);
}

// Beam 2 delivered in two parts, both with the plan's UID: the plan's two
// beams, their weights, isocentres and couch angles.
TEST_F(Rebuild, BeamInTwoPartsKeepsThePlansGeometry) {
    Plan(2, kUID, 60);
    linac->Field(1).weight = 3.0;
    linac->Field(1).SetIsocenter(-4, 5, -6);
    ASSERT_TRUE(Open(kLogs / "dlg" / "split"));
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(said.empty()) << said.front();
    ASSERT_FALSE(set.ArbitraryPlanFlg);
    // Two beams times the field weight of each. The split beam counts once, although the folder
    // holds three pairs.
    EXPECT_EQ(set.RW.at(0), 2 * 1.0);
    EXPECT_EQ(set.RW.at(1), 2 * 3.0);
    LogGlobals g;
    ASSERT_TRUE(GetGlobalParams(set, g));
    ReconstructOptions o;
    o.Uniform = true;
    o.ToleranceOn = false;
    o.Step = 3;
    std::unique_ptr<TMachine> out;
    ASSERT_EQ(DoConvert(set, g, *linac, o, out), ReconstructResult::Done);
    ASSERT_EQ(out->nBeams, 2);
    const struct {
        int32_t beam;
        double table, x, y, z, bdose;
    } beams[] = {{0, 10.0, 1, 2, 3, 100.0}, {1, 20.0, -4, 5, -6, 101.0}};
    int32_t seen[2] = {0, 0};
    for (int32_t i = 0; i < out->nFields(); ++i) {
        const TField& f = out->Field(i);
        ASSERT_GE(f.beamg, 0);
        ASSERT_LE(f.beamg, 1);
        // The two assertions above keep this index inside the table.
        const auto& b = beams[f.beamg];
        SCOPED_TRACE(i);
        ++seen[f.beamg];
        EXPECT_DOUBLE_EQ(f.Direction.T, b.table);
        EXPECT_DOUBLE_EQ(f.IsoPos.X, b.x);
        EXPECT_DOUBLE_EQ(f.IsoPos.Y, b.y);
        EXPECT_DOUBLE_EQ(f.IsoPos.Z, b.z);
        EXPECT_DOUBLE_EQ(f.bdose, b.bdose);
    }
    EXPECT_EQ(seen[0], 3);
    EXPECT_GT(seen[1], 0);
    // Beam weights from the plan (1 and 3) times the MU each beam's records carry.
    double mu[2] = {0, 0};
    for (int32_t s = 0; s < set.nF2; ++s)
        ASSERT_TRUE(set.WalkRecords(s, 3, [&](const LogRecord& r) { mu[s == 0 ? 0 : 1] += r.MU; }, false, true, s == 2));
    // The scale shared by both beams cancels in the ratio, which leaves the plan weights 3 and 1
    // times the MU sums.
    EXPECT_NEAR(out->GetTotalWeight(1) / out->GetTotalWeight(0), 3.0 * mu[1] / mu[0], 1e-12);
}

TEST_F(Rebuild, ThreeThousandFieldsAtMost) {
    Plan(1, kUID, 2);
    // The limit is inclusive: 3000 records give 3000 fields, and one more is refused with no
    // machine returned. The second round writes the same file names and reuses the log set.
    for (int records : {3000, 3001}) {
        SCOPED_TRACE(records);
        WritePair(records);
        ASSERT_TRUE(Open(dir.path()));
        LogGlobals g;
        ASSERT_TRUE(GetGlobalParams(set, g));
        ReconstructOptions o; // segment sampling: every record is a segment of its own
        EXPECT_EQ(set.UpdateRealSegs(1, true, false), records);
        std::unique_ptr<TMachine> out;
        const auto r = DoConvert(set, g, *linac, o, out);
        if (records == 3000) {
            ASSERT_EQ(r, ReconstructResult::Done);
            EXPECT_EQ(out->nFields(), 3000);
        } else {
            EXPECT_EQ(r, ReconstructResult::TooManyRecords);
            EXPECT_FALSE(out);
        }
    }
}

TEST_F(Rebuild, AbortLeavesNoMachine) {
    ASSERT_TRUE(Open(kLogs / "dlg" / "order312"));
    LogGlobals g;
    ASSERT_TRUE(GetGlobalParams(set, g));
    int calls = 0;
    // Attached after GetGlobalParams, so the counter sees only the calls made by DoConvert. The
    // fifth call answers false and ends the conversion.
    set.KeepGoing = [&] { return ++calls < 5; };
    std::unique_ptr<TMachine> out;
    EXPECT_EQ(DoConvert(set, g, *linac, ReconstructOptions{}, out), ReconstructResult::Aborted);
    EXPECT_FALSE(out);
}

TEST_F(Rebuild, StillLeafLeavesNoTravel) {
    // Both leaves of the synthetic pair never move.
    Plan(1, kUID, 2);
    WritePair(5);
    ASSERT_TRUE(Open(dir.path()));
    LogGlobals g;
    ASSERT_TRUE(GetGlobalParams(set, g));
    EXPECT_EQ(g.movA[0], 0.0);
    EXPECT_EQ(g.movB[1], 0.0);
    EXPECT_EQ(g.MaxLErr, 0.0);
    EXPECT_EQ(g.oRMS, 0.0);
    // The dose fraction is the record index, so five records end at 4.
    EXPECT_EQ(g.MaxDose, std::vector<double>{4});
}

} // namespace
