/*
 * Checks the chart helpers that turn a data range into axis scales, ticks, labels and pixels, and
 * curves into drawable points. The helpers are called as free functions on literal values, so no
 * test depends on another or on a panel. Label tests chain AxisTicks into FormatAxisValue with the
 * same step, because the step decides how many decimals a label needs. Exact comparison is used
 * where a helper must return a value untouched, and tolerant comparison where arithmetic is
 * involved.
 */
#include "views/ChartRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace voren;
using namespace voren::views;

// Halves round away from zero, so -12.25 with one decimal reads "-12.3", and a value that rounds
// to zero loses its sign, so -0.004 reads "0". A # decimal is dropped when it is zero while a 0
// decimal stays. In exponent form the mantissa is renormalised after rounding: 9.999 becomes
// 1.00x10^1, not 10.00x10^0.
TEST(ChartRules, AxisValueFormats) {
    struct Case {
        double v;
        const char* pattern;
        const char* want;
    } cases[] = {
        {1234.5678, "#,##0.##", "1,234.57"}, {1234.5, "#,##0.##", "1,234.5"},  {1000000, "#,##0.##", "1,000,000"},
        {0, "#,##0.##", "0"},                {-0.004, "#,##0.##", "0"},        {-12.25, "#,##0.#", "-12.3"},
        {12.04, "#,##0.#", "12"},            {5, "0.00", "5.00"},              {999, "#,##0", "999"},
        {1250, AxisFormatExp, "1.25x10^3"},  {-0.000123, AxisFormatExp, "-1.23x10^-4"},
        {9.999, AxisFormatExp, "1.00x10^1"}, {0, AxisFormatExp, "0.00"},
        {0.0025, "0.000x10^", "2.500x10^-3"}, {-0.04, "0.x10^", "-4x10^-2"}, {0, "0.0x10^", "0.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatAxisValue(c.v, c.pattern), c.want) << c.v << " " << c.pattern;
    EXPECT_EQ(FormatAxisValue(NAN, "#,##0.##"), "");
}

// Ticks a step apart keep the decimals that tell them apart: the ticks of
// axes up to 0.001 .. 0.05 no longer all read "0"; coarse steps keep the
// pattern's own form.
TEST(ChartRules, TickLabelsOfSmallStepsKeepTheirDecimals) {
    struct Case {
        double lo, hi, step;
        std::vector<std::string> want;
    } cases[] = {
        {0, 0.01, 0.002, {"0", "0.002", "0.004", "0.006", "0.008", "0.01"}},
        {0, 0.05, 0.01, {"0", "0.01", "0.02", "0.03", "0.04", "0.05"}},
        {0, 0.001, 0.00025, {"0", "0.00025", "0.0005", "0.00075", "0.001"}},
        {-0.004, 0.004, 0.002, {"-0.004", "-0.002", "0", "0.002", "0.004"}},
        {0, 1.5, 0.5, {"0", "0.5", "1", "1.5"}},
        {0, 3000, 1000, {"0", "1,000", "2,000", "3,000"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (double t : AxisTicks(c.lo, c.hi, c.step)) got.push_back(FormatAxisValue(t, "#,##0.##", c.step));
        EXPECT_EQ(got, c.want) << c.hi << " by " << c.step;
    }
    // A step that is not round (a dose axis tied to its percent axis) keeps
    // the pattern's two decimals, not every digit of the step.
    EXPECT_EQ(FormatAxisValue(2 * 0.441452, "#,##0.##", 0.441452), "0.88");
    // The step 0.0441452 needs three decimals to separate its ticks, so 0.0882904 is cut to
    // "0.088".
    EXPECT_EQ(FormatAxisValue(2 * 0.0441452, "#,##0.##", 0.0441452), "0.088");
    // A pattern with more decimals than the step needs keeps them.
    EXPECT_EQ(FormatAxisValue(0.5, "0.000", 0.5), "0.500");
}

// The exponent comes from the larger magnitude of the two ends: -2.5e-15 outweighs 1e-16 and gives
// -15. Ranges whose largest magnitude is 1e-3 or 999999 still print unscaled, and a non-finite end
// gives exponent 0 with an empty suffix.
TEST(ChartRules, ScaleOfTinyAndHugeRanges) {
    struct Case {
        double lo, hi;
        int exponent;
        const char* suffix;
    } cases[] = {
        {0, 3e-15, -15, " x10^-15"}, {-2.5e-15, 1e-16, -15, " x10^-15"}, {0, 9.9e-4, -4, " x10^-4"},
        {0, 1e-3, 0, ""},            {-15, 15, 0, ""},                   {0, 999999, 0, ""},
        {0, 2.5e6, 6, " x10^6"},     {-4e20, 1, 20, " x10^20"},         {0, 0, 0, ""},
        {0, INFINITY, 0, ""},        {NAN, 1e-9, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AxisScaleExponent({c.lo, c.hi}), c.exponent) << c.lo << " " << c.hi;
        EXPECT_EQ(AxisScaleSuffix(AxisScaleExponent({c.lo, c.hi})), c.suffix) << c.lo << " " << c.hi;
    }
}

TEST(ChartRules, TicksAndSteps) {
    EXPECT_DOUBLE_EQ(NiceStep(100, 10), 10);
    // The raw step 1.1 / 10 = 0.11 is raised to the next round value, 0.2; likewise 7 / 2 = 3.5
    // becomes 5.
    EXPECT_DOUBLE_EQ(NiceStep(1.1, 10), 0.2);
    EXPECT_DOUBLE_EQ(NiceStep(7, 2), 5);
    EXPECT_DOUBLE_EQ(NiceStep(0, 10), 1);
    const auto t = AxisTicks(0, 110, 11);
    ASSERT_EQ(t.size(), 11u);
    EXPECT_DOUBLE_EQ(t.back(), 110);
    const auto u = AxisTicks(-0.25, 0.5, 0.25);
    ASSERT_EQ(u.size(), 4u);
    // Compared exactly: a tiny rounding residue in place of zero would fail here.
    EXPECT_EQ(u[1], 0.0);
    EXPECT_TRUE(AxisTicks(0, 1, 0).empty());
    EXPECT_EQ(AxisTicks(0, 1e12, 1).size(), 200u) << "bounded";
    const auto l = LogTicks(0.5, 1000);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_DOUBLE_EQ(l[0], 1);
    EXPECT_DOUBLE_EQ(l[3], 1000);
    EXPECT_TRUE(LogTicks(0, 10).empty());
}

TEST(ChartRules, AutomaticRanges) {
    AxisRange r = AutoRange({3, -1, 2}, false);
    EXPECT_EQ(r.lo, -1);
    EXPECT_EQ(r.hi, 3);
    // The second argument selects a log axis, which has no place for zero.
    r = AutoRange({0, 5, 0.1}, true);
    EXPECT_EQ(r.lo, 0.1) << "a log axis skips zeros";
    r = AutoRange({}, false);
    EXPECT_LT(r.lo, r.hi);
    // Equal values would give a zero-width axis, so the range is widened on both sides.
    r = AutoRange({2, 2}, false);
    EXPECT_LT(r.lo, 2);
    EXPECT_GT(r.hi, 2);
    r = AutoRange({NAN, INFINITY, 1, 4}, false);
    EXPECT_EQ(r.lo, 1);
    EXPECT_EQ(r.hi, 4);
}

TEST(ChartRules, StairsAndLogPoints) {
    const CurvePoints pts{{0, 1}, {1, 3}, {2, 2}};
    const CurvePoints s = ExpandStairs(pts);
    // Each y holds until the next x and then jumps, so n points become 2n - 1.
    const double want[][2] = {{0, 1}, {1, 1}, {1, 3}, {2, 3}, {2, 2}};
    ASSERT_EQ(s.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(s[i].x, want[i][0]) << i;
        EXPECT_EQ(s[i].y, want[i][1]) << i;
    }
    EXPECT_TRUE(ExpandStairs({}).empty());
    // Points are dropped for y at or below zero; a tiny positive y such as 1e-9 stays.
    const CurvePoints l = ForLogAxis({{0, 0}, {1, 5}, {2, -1}, {3, 1e-9}});
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].x, 1);
    EXPECT_EQ(l[1].x, 3);
}

TEST(ChartRules, MappingAndNearestPoint) {
    AxisMap m{0, 10, false, 100, 200};
    EXPECT_DOUBLE_EQ(m.ToPixel(5), 150);
    EXPECT_DOUBLE_EQ(m.FromPixel(120), 2);
    AxisMap y{1, 100, true, 300, 100}; // y grows upwards
    // 10 is halfway between 1 and 100 in decades, hence halfway between pixels 300 and 100.
    EXPECT_DOUBLE_EQ(y.ToPixel(10), 200);
    EXPECT_NEAR(y.FromPixel(200), 10, 1e-9);
    EXPECT_TRUE(std::isnan(y.ToPixel(0)));

    // The third point has an error bar from pixel y 20 to 80 at x 40. A click at (41, 30) is 20 px
    // from the point itself but 1 px from its bar, within the reach of 6.
    std::vector<PixelPoint> pts{{0, 0, 10, 10}, {0, 1, 20, 10}, {1, 0, 40, 50, true, 20, 80}};
    auto n = NearestPoint(pts, 18, 12, 6);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->index, 1);
    n = NearestPoint(pts, 41, 30, 6);
    ASSERT_TRUE(n) << "anywhere along an error bar";
    EXPECT_EQ(n->series, 1);
    EXPECT_FALSE(NearestPoint(pts, 60, 60, 6));
}

TEST(ChartRules, CrowdedIncrementsGrowByWholeMultiples) {
    EXPECT_DOUBLE_EQ(FitIncrement(10, 100, 300, 25), 10) << "30 px apart: fits";
    EXPECT_DOUBLE_EQ(FitIncrement(10, 100, 200, 25), 20) << "20 px apart: every second tick";
    // One unit covers 3 px, and 25 / 3 = 8.3 rounds up to 9 increments.
    EXPECT_DOUBLE_EQ(FitIncrement(1, 100, 300, 25), 9);
    EXPECT_DOUBLE_EQ(FitIncrement(0, 100, 300, 25), 0);
}
