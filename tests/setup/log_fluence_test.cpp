/*
 * Checks the fluence maps computed from machine logs and the small tables behind them: leaf edges,
 * row lookup, rounding and colour indices. The fixture loads the three-beam set against a matching
 * plan and fills LogGlobals before a test body runs. CalcFluence then combines the logs, those
 * globals, the machine and the leaf edges into an expected, an actual and a difference map, which
 * are compared with reference files or with a value worked out by hand.
 */
#include "model/Field.h"
#include "model/Linacs.h"
#include "model/Format.h"
#include "model/Machine.h"
#include "model/TextFile.h"
#include "setup/LogFluence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace fs = std::filesystem;
using namespace voren;

namespace {

const fs::path kSet = fs::path(VOREN_FIXTURES_DIR) / "machinelogs" / "dlg" / "order312";

TEST(LogFluenceTables, LeafStackIsCentred) {
    // The stack is centred on 20. For code 400 it spans 9 to 31: 14 leaves reach from 9 to 16, the
    // next 16 from 16 to 20, so the inner leaves are half as wide. An unknown code gives no
    // widths.
    const auto hd = LeafWidthsOfCode(400, 60);
    ASSERT_EQ(hd.size(), 60u);
    const auto e = LeafEdges(hd);
    EXPECT_DOUBLE_EQ(e[59], 31.0);
    EXPECT_DOUBLE_EQ(e[0], 9.5); // leaf 0's upper edge; its lower edge at 9
    EXPECT_DOUBLE_EQ(e[13], 16.0);
    const auto mil = LeafEdges(LeafWidthsOfCode(300, 60));
    EXPECT_DOUBLE_EQ(mil[59], 40.0);
    EXPECT_DOUBLE_EQ(mil[0], 1.0);
    EXPECT_TRUE(LeafWidthsOfCode(999, 60).empty());
    const struct {
        double y;
        int32_t k;
    } rows[] = {{31.0, 59}, {31.01, -1}, {9.5, -1}, {9.51, 1}, {10.0, 1}, {16.0, 13}, {16.1, 14}, {20.0, 29}, {20.01, 30}};
    // Row k means e[k-1] < y <= e[k]: 16.0 is still leaf 13 and 16.1 is leaf 14. A y at or below
    // e[0], or above the last edge, gives -1, and so does an empty edge list.
    for (const auto& r : rows) EXPECT_EQ(LeafRowAt(e, r.y), r.k) << r.y;
    EXPECT_EQ(LeafRowAt({}, 20.0), -1);
}

TEST(LogFluenceTables, RoundingAndColours) {
    const struct {
        double v, r;
    } rounds[] = {{1.234, 1.23}, {1.235, 1.24}, {-0.004, -0.0}, {19.995, 20.0}, {20.125, 20.12}}; // half to even on the hundredths
    // EXPECT_DOUBLE_EQ takes -0.0 and 0.0 as equal, so the sign of the rounded -0.004 is not
    // pinned here.
    for (const auto& c : rounds) EXPECT_DOUBLE_EQ(Round2(c.v), c.r) << c.v;
    const struct {
        double v, lo, hi;
        int32_t index;
    } colours[] = {{0, 0, 1, -1},   {1, 0, 1, 255},   {0.5, 0, 1, 127}, {-3, -3, 3, 0},  {3, -3, 3, 255},
                   {9, -3, 3, 255}, {-9, -3, 3, 0},   {0, -3, 3, 127},  {2, 2, 2, 255},  {1.5, 2, 2, 127},
                   {NAN, 0, 1, -1}, {0.001, 0, 1, 0}};
    // The index is the truncated share of 255, clamped at both ends: 0.5 of 0 to 1 is 127.5, so
    // 127. Zero gives -1 in a range starting at 0, but 127 in -3 to 3. With lo = hi = 2 the
    // results fit a range from 1 to 2.
    for (const auto& c : colours) EXPECT_EQ(MapColourIndex(c.v, c.lo, c.hi), c.index) << c.v << " " << c.lo << " " << c.hi;
}

class Fluence : public ::testing::Test {
protected:
    std::unique_ptr<TMachine> linac = CreateLinac(nullptr, 6, 2);
    MachineLogSet set;
    LogGlobals g;

    void SetUp() override {
        linac->ResetFields(3);
        linac->nBeams = 3;
        linac->PlanUID = "1.2.826.0.1.3680043.9.7777.1.2";
        for (int i = 0; i < 3; ++i) {
            linac->Field(i).ChangeMLC(400);
            linac->Field(i).MLC.NLeaves = 60;
            linac->Field(i).weight = 1.0;
        }
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(kSet))
            if (e.path().extension() == ".dlg") files.push_back(e.path());
        ASSERT_TRUE(set.SelectFiles(files) && set.LoadLogs(*linac));
        ASSERT_TRUE(GetGlobalParams(set, g));
    }
    // Reads one number per pixel, row by row, and leaves the stream just behind the map, so two
    // maps in one file must be compared in file order. The margin is relative for values above 1
    // and a flat 1e-9 below.
    void Compare(const FluenceMap& m, std::istream& in) {
        for (int32_t i = 0; i < m.H; ++i)
            for (int32_t j = 0; j < m.W; ++j) {
                std::string t;
                in >> t;
                double want = 0;
                ASSERT_TRUE(ParseDouble(t, want)) << t;
                ASSERT_NEAR(m.at(i, j), want, 1e-9 * std::max(1.0, std::fabs(want))) << i << "," << j;
            }
    }
};

TEST_F(Fluence, MapsMatchTheReference) {
    const auto edges = LeafEdges(LeafWidthsOfCode(linac->Field(0).MLC.Code, set.mlcNL));
    const struct {
        const char* file;
        int32_t slot;
        ReconstructOptions o;
        double tolerance;
    } cases[] = {{"fluence_seg.txt", 0, {1, false, true}, 0.3}, {"fluence_uni.txt", 2, {2, true, false}, 0.1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The tolerance belongs to the log set and not to the options, so it has to be in place
        // before CalcFluence samples the records.
        set.Tolerance = c.tolerance;
        BeamFluence f;
        ASSERT_TRUE(CalcFluence(set, g, *linac, c.slot, c.o, edges, f));
        std::vector<std::string> lines;
        ASSERT_TRUE(ReadTextLines(kSet / c.file, lines));
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        std::istringstream in(all);
        int32_t W = 0, H = 0;
        in >> W >> H;
        ASSERT_EQ(f.Expected.W, W);
        ASSERT_EQ(f.Expected.H, H);
        Compare(f.Expected, in);
        Compare(f.Actual, in);
        double lo = 0, hi = 0;
        f.Difference.MinMax(lo, hi);
        EXPECT_EQ(f.DifferenceLabel, Format("Difference [%.1f%% ... %.1f%%] ", {lo, hi}));
        for (size_t p = 0; p < f.Difference.v.size(); ++p)
            EXPECT_DOUBLE_EQ(f.Difference.v[p], 100 * (f.Expected.v[p] - f.Actual.v[p]));
        EXPECT_EQ(FluenceRow(f.Actual, 3).size(), static_cast<size_t>(W));
        EXPECT_TRUE(FluenceRow(f.Actual, H).empty());
    }
}

TEST_F(Fluence, PlannedFieldsForTheActualMapFromExpectedPositions) {
    // Every planned leaf pair open 1 cm to each side: the actual map is the open band inside the jaws.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 60; ++k) {
            linac->Field(i).MLC.bA[static_cast<size_t>(k)] = 1.0;
            linac->Field(i).MLC.bB[static_cast<size_t>(k)] = 1.0;
        }
    const auto edges = LeafEdges(LeafWidthsOfCode(400, 60));
    BeamFluence f;
    // Step 1, uniform sampling, no tolerance, angles kept, and the actual map taken from the
    // planned leaves.
    ReconstructOptions o{1, true, false, false, true};
    ASSERT_TRUE(CalcFluence(set, g, *linac, 0, o, edges, f));
    double total = 0;
    for (double d : g.MaxDose) total += d;
    // A pixel at x = 20 (inside every aperture): planned weight 1 x sum of MaxDose / MaxDose of the beam.
    int32_t centre = -1;
    // X(j) is a computed coordinate, hence the margin. The start value -1 makes the assertion
    // below fail if no column lies at 20.
    for (int32_t j = 0; j < f.Actual.W; ++j)
        if (std::fabs(f.Actual.X(j) - 20.0) < 1e-9) centre = j;
    ASSERT_GE(centre, 0);
    EXPECT_NEAR(f.Actual.at(f.Actual.H / 2, centre), total / g.MaxDose[0], 1e-9);
    // x = 21 lies on the leaf edge: strict inequality, not open.
    for (int32_t j = 0; j < f.Actual.W; ++j)
        if (std::fabs(f.Actual.X(j) - 21.0) < 1e-9) { EXPECT_EQ(f.Actual.at(f.Actual.H / 2, j), 0.0); }
}

} // namespace
