/*
 * Checks dose curves: rows of samples at evenly spaced positions along an axis or a diagonal, with
 * optional uncertainties. Curves are filled from volumes, from two other curves, from text files
 * or directly with small hand-made numbers whose results can be worked out by hand. The tests then
 * look up, scale, shift, clip, fit and integrate them. Several tests carry one curve through a
 * chain of calls, so the order of the lines matters there.
 */
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/DoseCurve.h"

#include "model/TextFile.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voren;
using B = TVolume::Bounds;

namespace {
// Sets only the start and bin width of the chosen axis; the rest keeps the defaults of World3d.
// The comma puts both assignments under the one condition.
World3d AxisSetup(Axes a, double min, double bin) {
    World3d w;
    w.axis = a;
    if (a == AxisX) w.xMin = min, w.xbin = bin;
    if (a == AxisY) w.yMin = min, w.ybin = bin;
    if (a == AxisZ) w.zMin = min, w.zbin = bin;
    return w;
}
// Sample i lies at min + i * bin on the x axis. The values are assigned directly, so SetMaxMin has
// to follow to bring the stored extremes up to date.
TDoseCurve Values(std::vector<double> v, double min = 0, double bin = 1) {
    TDoseCurve c("c", AxisSetup(AxisX, min, bin), int32_t(v.size()));
    c.pDose = v;
    c.SetMaxMin();
    return c;
}
} // namespace

TEST(DoseCurve, ConstructionRules) {
    World3d w;
    w.xbin = 0;
    w.ybin = 0;
    w.zbin = -1;
    TDoseCurve bad("b", w, 10);
    EXPECT_EQ(bad.Error, 1);
    EXPECT_EQ(bad.Count, 0);
    World3d y = AxisSetup(AxisY, -5, 0.5);
    // The end of the curve's own axis is worked out and not taken over: -5 + 20 * 0.5 = 5 replaces
    // 99. The end of another axis stays as given.
    y.yMax = 99;
    y.xMax = 7;
    TDoseCurve c("y", y, 21);
    EXPECT_DOUBLE_EQ(c.wsetup.yMax, 5);
    EXPECT_DOUBLE_EQ(c.wsetup.xMax, 7);
    EXPECT_EQ(c.tag, -1);
}

TEST(DoseCurve, ProfilesFromVolumes) {
    TDosVolume d("", "d", B{0, 10, 0, 2, 0, 2}, 10, 2, 2, kodRaw);
    TDosVolume u("", "u", B{0, 10, 0, 2, 0, 2}, 10, 2, 2, kodRaw);
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) {
                d.SetValueAtVoxel(i, j, k, i < 5 ? 0.0 : double(i));
                u.SetValueAtVoxel(i, j, k, 0.5);
            }
    // Starts at the centre of the first voxel, so sample 7 at 7.5 reads voxel 7. Samples 10 and 11
    // lie past the volume's edge at 10.
    TDoseCurve c("x", AxisSetup(AxisX, 0.5, 1), 12);
    c.wsetup.yMin = 1;
    c.wsetup.zMin = 1;
    c.ProcessDoseVolume(&d, 0);
    // Follows the dose, because the result depends on it: the uncertainty volume holds 0.5
    // everywhere, yet sample 2 must get 0.
    c.ProcessSTUVolume(&u, 0);
    EXPECT_DOUBLE_EQ(c.pDose[7], 7);
    EXPECT_DOUBLE_EQ(c.pDose[11], 0) << "outside the volume";
    EXPECT_DOUBLE_EQ(c.doseMin, 0);
    EXPECT_DOUBLE_EQ(c.pdSTU[7], 0.5);
    EXPECT_DOUBLE_EQ(c.pdSTU[2], 0) << "no uncertainty where the dose is 0";
    TDoseCurve v("v", AxisSetup(AxisX, 0, 1), 10);
    v.ProcessDoseVolumeCoarse(&d, 0, 1, 1);
    EXPECT_DOUBLE_EQ(v.pDose[9], 9);
    TDoseCurve none("n", AxisSetup(AxisX, 0, 1), 3);
    none.pDose = {4, 4, 4};
    // A null volume is accepted and leaves the samples as they were.
    none.ProcessDoseVolume(nullptr, 0);
    EXPECT_DOUBLE_EQ(none.pDose[1], 4);
}

TEST(DoseCurve, CTHistogramAndDifference) {
    TCTVolume ct("", "c", B{0, 10, 0, 10, 0, 10}, 10, 10, 10, lbCT);
    // There are 1000 voxels, so the remainder is n itself and each CT number from 0 to 999 occurs
    // once.
    for (int64_t n = 0; n < ct.VoxelCount(); ++n) ct.ct()[n] = int16_t(n % 1001);
    TDoseCurve h("h", ct, 1000, true, 0, 999);
    EXPECT_EQ(h.Count, 1000);
    EXPECT_DOUBLE_EQ(h.wsetup.xbin, 1);
    double total = 0;
    for (double v : h.pDose) total += v;
    EXPECT_DOUBLE_EQ(total, 1000 - 0) << "the voxel of CT number 1000 is not counted";
    EXPECT_DOUBLE_EQ(h.pDose[999], 1);
    // A bin count that does not divide the range keeps every bin.
    TDoseCurve h3("h3", ct, 3, true, 0, 999);
    EXPECT_EQ(h3.Count, 3);

    TDoseCurve a = Values({1, 2, 3, 4}), b = Values({0, 1});
    // Each result is (a - b) * 2: (2 - 1) * 2 = 2 for the second sample, and (3 - 0) * 2 = 6 for
    // the third, where b has ended.
    TDoseCurve d("d", a, b, 2);
    EXPECT_FALSE(d.HasSTU());
    EXPECT_EQ(d.pDose, (std::vector<double>{2, 2, 6, 8})) << "a shorter second curve reads 0";
    std::vector<std::string> lines;
    d.Textify(lines, true, false, "Gy", "Dose");
    EXPECT_EQ(lines[6], "# X(cm)\t         Y(cm)\t  Z(cm)\tDose [Gy]");
}

TEST(CurveOps, PositionsAndValues) {
    TDoseCurve c = Values({0, 10, 20, 30}, 0, 0.5);
    // Starts as true to show that a successful call clears it.
    bool err = true;
    EXPECT_EQ(c.AbsToIndex(-0.2), 0);
    // The position is 0.4 of a bin before the first sample, and the first segment is extended to
    // it: 0 - 0.4 * 10 = -4. Position 2.0 is a whole bin past the end and fails.
    EXPECT_DOUBLE_EQ(c.GetValueAtPos(-0.2, err), -4);
    EXPECT_FALSE(err);
    EXPECT_DOUBLE_EQ(c.GetValueAtPos(1.5, err), 30);
    c.GetValueAtPos(2.0, err);
    EXPECT_TRUE(err);
    // A value of 15 lies halfway between the samples at 0.5 and 1.0, hence 0.75. The end values 0
    // and 30, and 25 in the last segment, count as not found, and the position is then 0.
    struct Case {
        double val;
        sDirections dir;
        bool fails;
        double pos;
    } cases[] = {{15, sForward, false, 0.75},
                 {25, sForward, true, 0},
                 {30, sForward, true, 0},
                 {0, sForward, true, 0},
                 {15, sBackward, true, 0}};
    for (const auto& k : cases) {
        bool e = false;
        const double p = c.GetPosAt(k.val, k.dir, e);
        EXPECT_EQ(e, k.fails) << k.val;
        EXPECT_DOUBLE_EQ(p, k.pos) << k.val;
    }
    TDoseCurve peak = Values({0, 10, 20, 10, 0});
    bool e = true;
    // Searching from the far end finds the falling side, halfway between samples 2 and 3.
    EXPECT_DOUBLE_EQ(peak.GetPosAt(15, sBackward, e), 2.5);
    EXPECT_FALSE(e);
    // The distance from position 2 to the nearest place with the value 15, at 1.5 or 2.5. A value
    // the curve never reaches is an error.
    EXPECT_DOUBLE_EQ(peak.GetDTA(15, 2, e), 0.5);
    EXPECT_FALSE(e);
    EXPECT_DOUBLE_EQ(peak.GetDTA(5, 0, e), 0.5);
    peak.GetDTA(50, 2, e);
    EXPECT_TRUE(e);
    double x, y, z;
    EXPECT_TRUE(c.GetTriplePos(0.75, x, y, z));
    EXPECT_DOUBLE_EQ(x, 0.75);
}

TEST(CurveOps, ExtremesScalingShiftClip) {
    TDoseCurve c = Values({1, 5, 5, 2});
    // Of two equal maxima the later one is reported.
    EXPECT_EQ(c.doseXmax, 2);
    EXPECT_EQ(c.doseMax, 5);
    // Values beyond +-1e30 are the extrema too (the search started from those).
    const TDoseCurve huge = Values({3e33, 2e31}), deep = Values({-2e31, -3e33});
    EXPECT_EQ(huge.doseMin, 2e31);
    EXPECT_EQ(huge.doseXMin, 1);
    EXPECT_EQ(deep.doseMax, -2e31);
    EXPECT_EQ(deep.doseXmax, 0);
    c.Normalize(2);
    // The divisor applies to the original values and does not build up: 5 / 2 = 2.5, not 1.25.
    // Shift works the same way, so 0.3 followed by 0.1 gives 0.1.
    c.Normalize(2);
    EXPECT_DOUBLE_EQ(c.pDose[1], 2.5);
    c.Normalize(1);
    EXPECT_DOUBLE_EQ(c.pDose[1], 5);
    c.Normalize(0); // ignored
    EXPECT_DOUBLE_EQ(c.pDose[1], 5);
    c.Shift(0.3);
    c.Shift(0.1);
    EXPECT_DOUBLE_EQ(c.wsetup.xMin, 0.1);
    // Puts the curve back at 0, which the limits of the clips below rely on.
    c.Shift(0);
    EXPECT_TRUE(c.Clip(-5, 50));
    EXPECT_EQ(c.Count, 4);
    // No sample lies in this range, so the call fails and must leave the curve whole for the next
    // clip.
    EXPECT_FALSE(c.Clip(10, 20));
    EXPECT_TRUE(c.Clip(1, 2));
    EXPECT_EQ(c.Count, 2);
    EXPECT_DOUBLE_EQ(c.wsetup.xMin, 1);
    EXPECT_EQ(c.pDose, (std::vector<double>{5, 5}));
    // Limits between samples keep only the samples inside them.
    TDoseCurve d = Values({1, 2, 3, 4, 5, 6}, -1, 0.5);
    EXPECT_TRUE(d.Clip(-0.75, 0.9));
    EXPECT_EQ(d.pDose, (std::vector<double>{2, 3, 4}));
    EXPECT_DOUBLE_EQ(d.wsetup.xMin, -0.5);
    TDoseCurve line = Values({1, 3, 5, 7, 9}, 0, 0.5);
    double a, b, r;
    // The limits are sample indices. The values rise by 2 per bin of 0.5, so the line is 1 + 4x.
    line.LeastSquaresFit(0, 4, a, b, r);
    EXPECT_DOUBLE_EQ(a, 1);
    EXPECT_DOUBLE_EQ(b, 4);
    EXPECT_DOUBLE_EQ(r, 1);
    // Limits in reverse order are accepted. The result is the plain sum times the bin width; the
    // trapezoid rule would give 20 * 0.5.
    EXPECT_DOUBLE_EQ(line.Integrate(4, 0), 25 * 0.5);
    // The steps are 1, 4, 4, 1, and the result is the start of the first of the largest.
    EXPECT_EQ(Values({10, 9, 5, 1, 0}).MaxStepAt(), 1);
}

TEST(CurveFile, TextRoundTripAndMeasuredFiles) {
    vtest::TempDir dir;
    TDoseCurve c = Values({1, 2, 4, 8}, -1, 0.5);
    c.pdSTU = {0.1, 0.2, 0.3, 0.4};
    c.Title = "profile";
    std::vector<std::string> lines;
    c.Textify(lines, true, false, "Gy", "Dose");
    EXPECT_EQ(lines[2], "# Bin width : 5.00E-001") << "precision is significant digits";
    EXPECT_EQ(lines[8], "  -1.00E+000     0.00E+000     0.00E+000    1.0000E+000    1.000E-001");
    SaveTextLines(dir / "c.dat", lines, LineEnd::CRLF);
    // Deliberately a different start, bin width and count, all of which the file must replace.
    TDoseCurve back("m", AxisSetup(AxisX, 0, 1), 100);
    int32_t err = -1;
    back.LoadFromFile(dir / "c.dat", err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(back.Count, 4);
    EXPECT_DOUBLE_EQ(back.wsetup.xMin, -1);
    EXPECT_DOUBLE_EQ(back.wsetup.xbin, 0.5);
    EXPECT_EQ(back.pDose, c.pDose);
    EXPECT_DOUBLE_EQ(back.pdSTU[3], 0.4);

    struct Case {
        const char* text;
        // In these cases 1 is given for rows with too few columns or with tabs, and 2 for
        // positions that make no usable axis, such as a diagonal through x and z or a step of
        // 1e-9.
        int err;
        // Uneven positions are resampled at the smallest step: 0 to 3 in steps of 0.5 makes 7
        // samples.
        int count;
    } files[] = {
        {"0 0 0 1\n1 0 0 2\n2 0 0 3\n2.5 0 0 4\n3 0 0 5\n", 0, 7},
        {"5 0 0 1\n4.5 0 0 2\n4 0 0 3\n", 0, 3},
        {"-2 -2 0 1\n-1 -1 0 2\n0 0 0 3\n", 0, 3},
        {"0 0 0 1\n1 0 1 2\n2 0 2 3\n", 2, 0},
        {"0 0 1\n1 0 2\n", 1, 0},
        {"0\t0\t0\t1\n", 1, 0},
        {"0 0 0 1\n1e-9 0 0 2\n1 0 0 3\n", 2, 0},
    };
    for (const auto& f : files) {
        vtest::writeFile(dir / "m.dat", f.text);
        TDoseCurve m("m", AxisSetup(AxisX, 0, 1), 100);
        m.LoadFromFile(dir / "m.dat", err);
        EXPECT_EQ(err, f.err) << f.text;
        EXPECT_EQ(m.Count, f.err == 0 ? f.count : 100)
            << f.text << " (a failed load leaves the curve as it was)";
    }
    vtest::writeFile(dir / "m.dat", "0 0 0 1 0.1\n1 0 0 2 0.2\n2 0 0 3 0.3\n2.5 0 0 4 0.4\n3 0 0 5 0.5\n");
    TDoseCurve r("r", AxisSetup(AxisX, 0, 1), 100);
    r.LoadFromFile(dir / "m.dat", err);
    ASSERT_EQ(r.Count, 7);
    // Sample 1 lies at 0.5, between the rows for 0 and 1, so it is the mean of 1 and 2.
    EXPECT_DOUBLE_EQ(r.pDose[1], 1.5);
    EXPECT_DOUBLE_EQ(r.pdSTU[1], 0.15) << "uncertainties are resampled with the values";
    EXPECT_EQ(r.pdSTU.size(), 7u);
    vtest::writeFile(dir / "m.dat", "5 0 0 1\n4.5 0 0 2\n4 0 0 3\n");
    r.LoadFromFile(dir / "m.dat", err);
    // Rows in falling order are turned round, so that the curve starts at the lowest position, 4.
    EXPECT_EQ(r.pDose, (std::vector<double>{3, 2, 1}));
    EXPECT_DOUBLE_EQ(r.wsetup.xMin, 4);
    vtest::writeFile(dir / "m.dat", "-2 -2 0 1\n-1 -1 0 2\n0 0 0 3\n");
    r.LoadFromFile(dir / "m.dat", err);
    EXPECT_TRUE(r.wsetup.isDiag);
    EXPECT_EQ(r.wsetup.axis, AxisY);
    // A diagonal step of 1 in both x and y is sqrt(2) long, measured along the line.
    EXPECT_DOUBLE_EQ(r.wsetup.lbin, std::sqrt(2.0));
    r.LoadFromFile(dir / "none.dat", err);
    EXPECT_NE(err, 0);
}
