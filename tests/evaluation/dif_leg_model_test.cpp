// Difference legend: binning, the symmetric rescale, the bar image and the ticks.
#include "evaluation/DifLegModel.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voren;
using namespace voren::evaluation;

namespace {
constexpr int H = DifLegModel::Height;
constexpr int W = DifLegModel::Width;
} // namespace

TEST(DifLegModel, Creation) {
    DifLegModel m;
    EXPECT_EQ(m.ColMin, -10);
    EXPECT_EQ(m.ColMax, 10);
    EXPECT_EQ(m.Ticks, 4);
    // There is one bin more than there are bar rows, because the top end of the scale itself falls
    // into bin H.
    EXPECT_EQ(int(m.Histogram.size()), H + 1);
    EXPECT_EQ(m.HistoMax, 0);
    TColorLUT lut;
    for (uint32_t p : m.BuildColorMap(lut)) ASSERT_EQ(p, 0u); // no counts: all transparent
}

TEST(DifLegModel, BinningSkipsZerosBinZeroAndBeyondTheTop) {
    // Scale -103..103: bin width 1, bin = Trunc(v + 103). Five values in the top
    // bin keep the scale through the rescale.
    struct Case { double v; bool counted; };
    // Truncation puts -102.5 into bin 0 (0.5) and -101.01 into bin 1 (1.99). 103.5 still lands in
    // the last bin, 206, while 104.0 would need bin 207. An exact 0.0 would belong to bin 103 but
    // is skipped by value.
    const Case cases[] = {{0.0, false}, {-102.5, false}, {-106, false}, {-102.0, true}, {-101.01, true},
                          {-2.5, true}, {102.9, true}, {103.0, true}, {103.5, true}, {104.0, false},
                          {NAN, false}};
    for (const Case& c : cases) {
        DifLegModel m;
        // The zero filler is never counted, so the total is the five top values plus at most the
        // one under test.
        std::vector<double> v(300, 0.0);
        for (int i = 0; i < 5; ++i) v[size_t(i)] = 103.5;
        v[10] = c.v;
        m.SetDifMinMax(v.data(), int64_t(v.size()), -103, 103, -1, 1);
        // The bin index computed below holds only while the scale is still -103..103.
        ASSERT_EQ(m.ColMax, 103) << c.v;
        double total = 0;
        for (double h : m.Histogram) total += h;
        EXPECT_EQ(total, c.counted ? 6 : 5) << c.v;
        EXPECT_EQ(m.Histogram[0], 0) << c.v;
        if (c.counted && std::isfinite(c.v)) {
            EXPECT_GE(m.Histogram[size_t(int(c.v + 103))], 1) << c.v;
        }
    }
}

TEST(DifLegModel, FullSpreadKeepsTheScale) {
    DifLegModel m;
    std::vector<double> v;
    // Each value sits in the middle of its bin, away from rounding at the edges. The last one, for
    // b = H, lies slightly above 10 and still counts.
    for (int b = 1; b <= H; ++b) v.push_back(-10 + (b + 0.5) * 20.0 / H);
    v.push_back(-10 + 0.5 * 20.0 / H); // bin 0: not counted
    m.SetDifMinMax(v.data(), int64_t(v.size()), -10, 10, -5, 5);
    EXPECT_NEAR(m.ColMin, -10, 1e-12);
    EXPECT_NEAR(m.ColMax, 10, 1e-12);
    EXPECT_NEAR(m.PMax, 5, 1e-12);
    EXPECT_EQ(m.Histogram[0], 0);
    EXPECT_EQ(m.HistoMax, 1);
}

TEST(DifLegModel, RescalesSymmetricallyAroundTheOccupiedBins) {
    // All values in -2..2 on a -10..10 scale, percent ends ±4.
    DifLegModel m;
    std::vector<double> v;
    for (int i = 0; i < 4000; ++i) v.push_back(-2 + 4.0 * (i + 0.5) / 4000);
    v.push_back(0);
    m.SetDifMinMax(v.data(), int64_t(v.size()), -10, 10, -4, 4);
    const double w = 20.0 / H;
    // With w about 0.0971 the occupied bins are 82 to 123. Their outer edges are about -2.039 and
    // 2.039, so R is about 2.039; the 1e-3 mirrors the largest value lying just below 2.
    const int first = int((-2 + 10) / w), last = int((2 - 1e-3 + 10) / w);
    const double R = std::max(std::fabs(-10 + first * w), std::fabs(-10 + (last + 1) * w));
    EXPECT_NEAR(m.ColMax, R, 1e-12);
    EXPECT_NEAR(m.ColMin, -R, 1e-12);
    EXPECT_GT(R, 1.9);
    EXPECT_LT(R, 2.1);
    // The percent ends shrink by the same ratio as the scale, and 4 / 10 gives the factor 0.4.
    EXPECT_NEAR(m.PMax, 0.4 * R, 1e-12);
    EXPECT_NEAR(m.PMin, -0.4 * R, 1e-12);
    // Binned again on the new scale: the counts now spread over most bins.
    int occupied = 0;
    double total = 0;
    for (double h : m.Histogram) { occupied += h > 0; total += h; }
    EXPECT_GT(occupied, H * 9 / 10);
    // The added 0 is not counted, so the total cannot exceed 4000.
    EXPECT_GT(total, 3900);
}

TEST(DifLegModel, WithoutAVolumeOnlyTheScaleChanges) {
    DifLegModel m;
    std::vector<double> v(10, 3.0);
    m.SetDifMinMax(v.data(), 10, -10, 10, -1, 1);
    const double hm = m.HistoMax;
    EXPECT_GT(hm, 0);
    m.SetDifMinMax(nullptr, 0, -5, 5, -2, 2);
    EXPECT_EQ(m.ColMax, 5);
    EXPECT_EQ(m.PMin, -2);
    // A call without a volume clears the bins but leaves HistoMax as it was, so after such a call
    // it is not the maximum of the current bins.
    EXPECT_EQ(m.HistoMax, hm);
    for (double h : m.Histogram) ASSERT_EQ(h, 0);
}

TEST(DifLegModel, ValuesOfTheLastOccupiedBinStayOnTheRescaledScale) {
    DifLegModel m;
    std::vector<double> v(10, 3.0);
    m.SetDifMinMax(v.data(), 10, -10, 10, -1, 1);
    // 3.0 falls into bin 133, which spans about 2.913 to 3.010, and the new end is the bin's upper
    // edge. With the lower edge as the end, 3.0 would map to bin 209, past the last one, and all
    // ten values would be lost.
    EXPECT_GT(m.ColMax, 3.0);
    EXPECT_LT(m.ColMax, 3.1);
    EXPECT_EQ(m.HistoMax, 10);
}

TEST(DifLegModel, ADegenerateScaleCountsNothing) {
    DifLegModel m;
    std::vector<double> v(10, 1.0);
    // Equal ends give a bin width of 0 and the reversed ends below a negative one; neither can
    // place a value in a bin.
    m.SetDifMinMax(v.data(), 10, 0, 0, 0, 0);
    EXPECT_EQ(m.HistoMax, 0);
    m.SetDifMinMax(v.data(), 10, 5, -5, 1, -1);
    EXPECT_EQ(m.HistoMax, 0);
}

TEST(DifLegModel, ColourRowsFollowThePolarTable) {
    struct Case { int r, idx; };
    // Integer division truncates twice: row 103 gives 103 * 255 * 1024 / 206 = 130560, then 130560
    // / 1024 = 127, and 255 - 127 = 128. The last row, 205, stops at entry 2.
    for (const Case c : {Case{0, 255}, Case{1, 254}, Case{103, 128}, Case{204, 3}, Case{205, 2}})
        EXPECT_EQ(DifLegModel::ColorIndex(c.r), c.idx) << c.r;
    for (int r = 0; r < H; ++r) EXPECT_EQ(DifLegModel::ColorIndex(r), 255 - (r * 255 * 1024 / H) / 1024);
}

TEST(DifLegModel, BarPixels) {
    TColorLUT polar;
    polar.Gray = false;
    // Red differs for every entry and the channels follow different formulas, so a wrong row index
    // or swapped channels would show up in the pixels.
    for (int i = 0; i < 256; ++i) polar.LUT[size_t(i)] = {i, 255 - i, (i * 7) % 256};
    DifLegModel m;
    // Scale -103..103: bin = Trunc(v + 103). Bin 205 (row 0) full, bin 100
    // (row 105) half, the rest of the rows empty; two values in bin 206 keep the scale.
    std::vector<double> v;
    for (int i = 0; i < 44; ++i) v.push_back(102.5);
    for (int i = 0; i < 22; ++i) v.push_back(-2.5);
    v.push_back(103.5);
    v.push_back(103.5);
    m.SetDifMinMax(v.data(), int64_t(v.size()), -103, 103, -1, 1);
    ASSERT_EQ(m.ColMax, 103);
    // The highest count sets the full bar length, so the 22 values in bin 100 reach exactly half
    // the width.
    ASSERT_EQ(m.HistoMax, 44);
    const auto img = m.BuildColorMap(polar);
    // Pixels are stored row by row, W to a row, and row r shows bin 205 - r.
    auto px = [&](int x, int r) { return img[size_t(r) * W + size_t(x)]; };
    auto rowColour = [&](int r) {
        const cRGB& e = polar.LUT[size_t(DifLegModel::ColorIndex(r))];
        return 0xFF000000u | uint32_t(e.Red) << 16 | uint32_t(e.Green) << 8 | uint32_t(e.Blue);
    };
    const uint32_t yellow = 0xFFC8C805u;
    EXPECT_EQ(px(0, 0), yellow); // full length: the mark at column 0
    EXPECT_EQ(px(1, 0), rowColour(0));
    EXPECT_EQ(px(W - 1, 0), rowColour(0));
    // Bars grow from the right edge: left of the mark the pixel is transparent, the mark sits at
    // the bar's left end, and the row colour fills the rest.
    EXPECT_EQ(px(W / 2 - 1, 105), 0u);
    EXPECT_EQ(px(W / 2, 105), yellow);
    EXPECT_EQ(px(W / 2 + 1, 105), rowColour(105));
    EXPECT_EQ(px(W - 2, 50), 0u); // empty bin: length 1, only the mark
    EXPECT_EQ(px(W - 1, 50), yellow);
}

TEST(DifLegModel, TicksAndTheirLabels) {
    DifLegModel m;
    m.SetDifMinMax(nullptr, 0, -10, 10, -4, 5);
    const auto t = m.TickLabels();
    ASSERT_EQ(t.size(), 5u);
    struct Case { int off; const char* left; const char* right; };
    // Zero comes first, then the inner pair and the outer pair, upper tick before lower; negative
    // offsets lie above the middle. The outer offset is twice 51, so 102 and not H / 2 = 103. Each
    // side divides its own end: the right labels take +2.5 from 5 but -2.0 from -4.
    const Case want[] = {{0, "0.0", "0.0"},          {-51, "+5.000", "+2.5"}, {51, "-5.000", "-2.0"},
                         {-102, "+10.000", "+5.0"}, {102, "-10.000", "-4.0"}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(t[i].Offset, want[i].off) << i;
        EXPECT_EQ(t[i].Left, want[i].left) << i;
        EXPECT_EQ(t[i].Right, want[i].right) << i;
    }
    // Only the sides the scale reaches get ticks.
    m.SetDifMinMax(nullptr, 0, 0, 2, 0, 1);
    const auto up = m.TickLabels();
    ASSERT_EQ(up.size(), 3u);
    // A one-sided scale keeps the same offsets from zero; the ticks are not spread over the whole
    // bar.
    EXPECT_EQ(up[1].Offset, -51);
    EXPECT_EQ(up[2].Left, "+2.000");
    m.SetDifMinMax(nullptr, 0, -3, 0, -1, 0);
    const auto down = m.TickLabels();
    ASSERT_EQ(down.size(), 3u);
    EXPECT_EQ(down[2].Offset, 102);
    EXPECT_EQ(down[2].Left, "-3.000");
}
