/*
 * Checks how logged beam records become statistics: the binning of gantry angles and leaf errors,
 * the text grid, and the histograms and RMS figures of a beam. The free functions are tested from
 * tables of inputs. The fixture drives the longer path of SelectFiles, LoadLogs, GetGlobalParams
 * and SetActiveFile in that order, because the histogram range and the test for moving leaves rest
 * on the filled LogGlobals.
 */
#include "model/Field.h"
#include "model/Linacs.h"
#include "model/Machine.h"
#include "model/TextFile.h"
#include "setup/LogAnalysis.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace fs = std::filesystem;
using namespace voren;

namespace {

const fs::path kLogs = fs::path(VOREN_FIXTURES_DIR) / "machinelogs";
const std::string kUID = "1.2.826.0.1.3680043.9.7777.1.2";

// The bin is 180 minus the rounded angle, wrapped into 0 to 359: 181 gives -1 and so 359. Halves
// round to even, which is why 0.5 and 1.5 land two bins apart, on 180 and 178.
TEST(LogAnalysisBins, AngleBin) {
    const struct {
        double gantry;
        int32_t bin;
    } cases[] = {{180, 0}, {0, 180}, {181, 359}, {179, 1}, {540, 0}, {-180, 0},
                 {359.6, 180}, {0.5, 180}, {1.5, 178}, {720.25, 180}, {NAN, 0}};
    for (const auto& c : cases) EXPECT_EQ(AngleBin(c.gantry), c.bin) << c.gantry;
}

// Bins run from 0 at -|m| to 450 at +|m| and clamp outside; a zero range or a NaN error gives -1.
// The index is truncated: 0.5 in a range of 1 gives 225 + 112.5 = 337.5, so 337.
TEST(LogAnalysisBins, ErrorBin) {
    const struct {
        double e, m;
        int32_t bin;
    } cases[] = {{0, 0, -1}, {0.3, 0, -1}, {-1, 1, 0}, {1, 1, 450}, {0, 1, 225}, {2, 1, 450},
                 {-2, 1, 0}, {0.5, -1, 337}, {NAN, 1, -1}};
    for (const auto& c : cases) EXPECT_EQ(ErrorBin(c.e, c.m), c.bin) << c.e << " " << c.m;
}

TEST(LogAnalysisBins, GridHeaderAndRow) {
    const auto h = LogGridHeader();
    // Eleven general columns, then four per leaf for 60 leaves, so leaf k starts at column 11 +
    // 4k. The row below is asked for 2 leaves and has 11 + 8 = 19 cells, with leaf 1 starting at
    // cell 15.
    ASSERT_EQ(h.size(), 11u + 240u);
    EXPECT_EQ(h[10], "X2");
    EXPECT_EQ(h[11], "EA(0)");
    EXPECT_EQ(h[250], "AB(59)");
    LogRecord r;
    r.Line = 7;
    r.DoseFraction = 1234.56;
    r.Gantry = 181.24;
    r.ExpA[1] = 1.23456;
    const auto row = LogGridRow(r, 2);
    ASSERT_EQ(row.size(), 19u);
    EXPECT_EQ(row[0], "7");
    EXPECT_EQ(row[1], "1234.6");
    EXPECT_EQ(row[5], "181.2");
    EXPECT_EQ(row[15], "1.235");
}

class Stats : public ::testing::Test {
protected:
    std::unique_ptr<TMachine> linac = CreateLinac(nullptr, 6, 2);
    MachineLogSet set;
    vtest::TempDir dir;
    LogGlobals g;

    // The leaf count must match the logs, or LoadLogs refuses the set. The && chain keeps the call
    // order and stops at the first step that fails.
    bool Open(const fs::path& folder, int leaves) {
        linac->ResetFields(3);
        linac->nBeams = 3;
        linac->PlanUID = kUID;
        for (int i = 0; i < 3; ++i) linac->Field(i).MLC.NLeaves = leaves;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".dlg") files.push_back(e.path());
        return set.SelectFiles(files) && set.LoadLogs(*linac) && GetGlobalParams(set, g);
    }
};

TEST_F(Stats, WalkOfABeam) {
    ASSERT_TRUE(Open(kLogs / "dlg" / "order312", 60));
    ReconstructOptions o;
    o.Uniform = true;
    o.ToleranceOn = false;
    LogBeamStats s;
    ASSERT_TRUE(SetActiveFile(set, g, 0, o, ErrorMethod::Average, s));
    EXPECT_EQ(s.Records, 8);
    ASSERT_EQ(s.Grid.size(), 8u);
    EXPECT_EQ(s.Grid[0][0], "3");
    EXPECT_DOUBLE_EQ(s.HistStart, -g.MaxLErr);
    EXPECT_DOUBLE_EQ(s.HistStep, 2 * g.MaxLErr / 450);
    // Every moving leaf enters the histograms once per record.
    int32_t moving = 0;
    for (int k = 0; k < 60; ++k) moving += g.movA[static_cast<size_t>(k)] >= kLeafStill;
    EXPECT_EQ(std::accumulate(s.histA.begin(), s.histA.end(), 0), moving * 8);
    EXPECT_EQ(std::accumulate(s.countA.begin(), s.countA.end(), 0), moving * 8);
    // RMS of leaf 0 by hand from the decoded records.
    double sum = 0;
    int32_t n = 0;
    set.WalkRecords(0, 1, [&](const LogRecord& r) {
        const double e = 10 * (r.ExpA[0] - r.ActA[0]);
        sum += e * e;
        ++n;
    }, false, true, false);
    EXPECT_DOUBLE_EQ(s.rmsA[0], std::sqrt(sum / n));
    // Average per angle bin is the accumulated error over its count.
    for (int b = 0; b < kAngleBins; ++b)
        if (s.countA[static_cast<size_t>(b)] > 0) {
            EXPECT_DOUBLE_EQ(s.AngleValue(true, b, ErrorMethod::Average), s.accA[static_cast<size_t>(b)] / s.countA[static_cast<size_t>(b)]);
        }
    // Bin 400 lies beyond the 0 to 359 that AngleBin yields; the answer must be 0.
    EXPECT_EQ(s.AngleValue(true, 400, ErrorMethod::RMS), 0.0);
}

TEST_F(Stats, StillLeavesLeaveTheHistogramsEmpty) {
    std::vector<std::string> a{"B", "Doe, John, PAT01", kUID + ",1", "0", "2", "0"};
    // Leaf 0 is expected at 512 and found at 500 in each record: a constant lag without travel.
    // The histograms skip leaves that do not move, while the RMS and the largest error still count
    // the lag.
    for (int r = 0; r < 6; ++r)
        a.push_back(std::to_string(r) + ",0,0,1,0,1,1800,0,50,50,50,50,0,0,512,500,512,500,1024,1024,1024,1024");
    ASSERT_TRUE(SaveTextLines(dir / "A20240101100000_PAT01.dlg", a, LineEnd::LF));
    ASSERT_TRUE(SaveTextLines(dir / "B20240101100000_PAT01.dlg", a, LineEnd::LF));
    ASSERT_TRUE(Open(dir.path(), 2));
    EXPECT_GT(g.MaxLErr, 0.0); // the first leaf lags 12 units all along
    LogBeamStats s;
    ASSERT_TRUE(SetActiveFile(set, g, 0, ReconstructOptions{1, true, false}, ErrorMethod::Maximum, s));
    EXPECT_EQ(s.Records, 6);
    EXPECT_EQ(std::accumulate(s.histA.begin(), s.histA.end(), 0), 0);
    EXPECT_EQ(std::accumulate(s.countA.begin(), s.countA.end(), 0), 0);
    EXPECT_DOUBLE_EQ(s.rmsA[0], 10 * 12 / 512.0);
}

} // namespace
