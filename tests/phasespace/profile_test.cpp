/*
 * Checks how a profile, a list of points with position, value, uncertainty and signed distance, is
 * read, changed and evaluated. Points come from a text file or from Add, and From3DVol replaces
 * their values with samples of a dose volume. After Add the helper builders run AbsMinMax and
 * PosMinMax, which derive the extrema and the bounding box, and cdistan can then compute the
 * distances from the positions. Interpolation, threshold search and integrals work along those
 * distances, so their tests set them directly.
 */
#include "phasespace/Profile.h"

#include "dose/DosVolume.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace voren;
using namespace voren::phasespace;

namespace {

TProfile FromPoints(std::initializer_list<profdat> pts) {
    TProfile p("P");
    for (const profdat& d : pts) p.Add(d);
    p.AbsMinMax();
    p.PosMinMax();
    return p;
}

// A profile with the given distances and values (positions along x = ds).
TProfile ByDistance(std::initializer_list<std::pair<double, double>> dv) {
    TProfile p("D");
    for (auto [d, v] : dv) p.Add(profdat{d, 0, 0, v, 0, d});
    p.AbsMinMax();
    p.PosMinMax();
    return p;
}

} // namespace

// err is 0 for a good file, -1 when there is no file, -2 for a line without four or five words and
// -3 for a word that is no number. After an error count is 0: points read before the bad line are
// dropped too.
struct ReadCase {
    const char* name;
    const char* text;
    int32_t err;
    int32_t count;
};

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, ErrorsAndPointCounts) {
    const ReadCase& c = GetParam();
    vtest::TempDir dir;
    vtest::writeFile(dir / "m.dat", c.text);
    int32_t err = 99;
    TProfile p(dir / "m.dat", err);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(p.count(), c.count);
}

// CommentsAndBlanks has three lines of numbers but two points, since the one with a note after it
// is skipped whole and not cut at the #. In TabIsNoSeparator the tab joins two numbers into one
// word, which leaves three words and gives -2.
INSTANTIATE_TEST_SUITE_P(
    Files, ProfileRead,
    ::testing::Values(
        // The last data line counts with and without a line after it.
        ReadCase{"NoTrailingBlank", "0 0 1 10\n1 0 1 20\n2 0 1 30", 0, 3},
        ReadCase{"TrailingBlank", "0 0 1 10\n1 0 1 20\n2 0 1 30\n\n", 0, 3},
        ReadCase{"CommentsAndBlanks", "# head\n\n0 0 1 10 0.5\n   \n1  0   1 20 0.5  # note\n2 0 1 30 1\n", 0, 2},
        ReadCase{"CrLf", "0 0 1 10\r\n1 0 1 20\r\n", 0, 2},
        ReadCase{"ThreeNumbers", "0 0 1 10\n1 0 1\n2 0 1 30\n", -2, 0},
        ReadCase{"SixNumbers", "0 0 1 10 1 2\n", -2, 0},
        ReadCase{"TabIsNoSeparator", "0\t0 1 10\n", -2, 0},
        ReadCase{"FifthWordNoNumber", "0 0 1 10 abc\n", -3, 0},
        ReadCase{"FirstWordNoNumber", "x 0 1 10\n", -3, 0},
        ReadCase{"Empty", "", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Profile, MissingFileIsMinusOne) {
    vtest::TempDir dir;
    int32_t err = 0;
    TProfile p(dir / "none.dat", err);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(p.count(), 0);
}

TEST(Profile, ReadPointsExtremaAndBox) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "m.dat", "-1 2 3 5 0.1\n0 2 3 9\n1 2 4 9 0.3\n");
    int32_t err = 1;
    TProfile p(dir / "m.dat", err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(p.count(), 3);
    EXPECT_DOUBLE_EQ(p.Get(0).u, 0.1);
    EXPECT_DOUBLE_EQ(p.Get(1).u, 0);
    EXPECT_DOUBLE_EQ(p.vMax, 9);
    EXPECT_EQ(p.iMax, 1u); // the first of equal maxima
    EXPECT_DOUBLE_EQ(p.vMin, 5);
    EXPECT_EQ(p.iMin, 0u);
    EXPECT_DOUBLE_EQ(p.MinP.X, -1);
    EXPECT_DOUBLE_EQ(p.MaxP.X, 1);
    EXPECT_DOUBLE_EQ(p.MinP.Z, 3);
    EXPECT_DOUBLE_EQ(p.MaxP.Z, 4);
    // An axis is flagged when the points differ along it: x runs from -1 to 1 and z from 3 to 4,
    // while y is 2 throughout.
    const dimflag f = p.getdim();
    EXPECT_TRUE(f.xax);
    EXPECT_FALSE(f.yax);
    EXPECT_TRUE(f.zax);
}

// Values beyond +-1e30 are the extrema too (the search started from those).
TEST(Profile, ExtremaOfValuesBeyondTheSearchStart) {
    const TProfile big = FromPoints({{0, 0, 0, 2.2e89, 0, 0}}), low = FromPoints({{0, 0, 0, -4e40, 0, 0},
                                                                                 {1, 0, 0, -5e40, 0, 1}});
    EXPECT_EQ(big.vMin, 2.2e89);
    EXPECT_EQ(big.vMax, 2.2e89);
    EXPECT_EQ(low.vMax, -4e40);
    EXPECT_EQ(low.iMax, 0u);
    EXPECT_EQ(low.vMin, -5e40);
    EXPECT_EQ(low.iMin, 1u);
}

TEST(Profile, OriginOnTheXCrossingWithSignedDistances) {
    TProfile p("x");
    for (int i = -5; i <= 5; i += 2) p.Add(profdat{double(i), 1, 2, 1, 0, 0}); // -5, -3, ..., 5
    p.AbsMinMax();
    p.PosMinMax();
    // No point lies at x = 0, so the origin is interpolated between the third and fourth points;
    // taking the nearest point instead would shift the distances by 1.
    p.cdistan();
    // The origin lies on x = 0 between -1 and 1.
    EXPECT_DOUBLE_EQ(p.Get(0).ds, -5);
    EXPECT_DOUBLE_EQ(p.Get(2).ds, -1);
    EXPECT_DOUBLE_EQ(p.Get(3).ds, 1);
    EXPECT_DOUBLE_EQ(p.Get(5).ds, 5);
}

TEST(Profile, OriginOnTheYCrossingAndSignByTheVaryingCoordinate) {
    // x does not change: the origin is on y = 0, the sign follows y.
    TProfile p = FromPoints({{2, -2, 1, 1}, {2, 2, 3, 1}});
    p.cdistan();
    // At y = 0, halfway between the points, z is interpolated to 2, so each end is 2 away in y and
    // 1 in z.
    const double half = std::sqrt(1.0 * 1.0 + 2.0 * 2.0); // origin (2, 0, 2)
    EXPECT_DOUBLE_EQ(p.Get(0).ds, -half);
    EXPECT_DOUBLE_EQ(p.Get(1).ds, half);
    // Only z varies: the origin is the first point, the sign follows z.
    TProfile q = FromPoints({{1, 1, 5, 1}, {1, 1, 3, 1}, {1, 1, 7, 1}});
    q.cdistan();
    EXPECT_DOUBLE_EQ(q.Get(0).ds, 0);
    EXPECT_DOUBLE_EQ(q.Get(1).ds, -2);
    EXPECT_DOUBLE_EQ(q.Get(2).ds, 2);
}

TEST(Profile, AccessorsOutsideTheRange) {
    TProfile p = FromPoints({{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}});
    EXPECT_DOUBLE_EQ(p.Get(5).v, 0);
    EXPECT_DOUBLE_EQ(p.getpoint(-1).X, 0);
    EXPECT_DOUBLE_EQ(p.getpoint(1).Y, 7);
    // The valid indices are 0 and 1. Reading elsewhere gives a zero point, and Put and Delete do
    // nothing there, so the count stays 2.
    p.Put(9, profdat{1, 1, 1, 1, 1, 1});
    p.Delete(2);
    EXPECT_EQ(p.count(), 2);
    p.Put(1, profdat{0, 0, 0, 42, 0, 0});
    EXPECT_DOUBLE_EQ(p.Get(1).v, 42);
    p.Delete(0);
    ASSERT_EQ(p.count(), 1);
    EXPECT_DOUBLE_EQ(p.Get(0).v, 42);
    p.Clear();
    EXPECT_EQ(p.count(), 0);
}

TEST(Profile, NormalizeScalesValuesNotUncertainties) {
    TProfile p = FromPoints({{0, 0, 0, 10, 1}, {1, 0, 0, 4, 2}});
    // Values are multiplied by the old unit over the new one: 10 × 1 / 2 = 5 here, then 5 × 2 / 1
    // = 10 below. vMax is scaled along, so AbsMinMax need not be run again.
    p.Normalize(2);
    EXPECT_DOUBLE_EQ(p.Get(0).v, 5);
    EXPECT_DOUBLE_EQ(p.Get(1).v, 2);
    EXPECT_DOUBLE_EQ(p.Get(0).u, 1);
    EXPECT_DOUBLE_EQ(p.Get(1).u, 2);
    EXPECT_DOUBLE_EQ(p.norm, 2);
    EXPECT_DOUBLE_EQ(p.vMax, 5);
    // Renormalising is relative to the current unit.
    p.Normalize(1);
    EXPECT_DOUBLE_EQ(p.Get(0).v, 10);
    // A zero unit changes nothing.
    p.Normalize(0);
    EXPECT_DOUBLE_EQ(p.Get(0).v, 10);
    EXPECT_DOUBLE_EQ(p.norm, 1);
}

struct DistCase {
    double d;
    double expected;
};

class ProfileVatdist : public ::testing::TestWithParam<DistCase> {};

TEST_P(ProfileVatdist, LinearBetweenPoints) {
    // Two points share distance 2, a step from 20 to 30. At 2 the earlier interval answers with
    // 20; at 3 the line from 30 down to 10 gives 20. Distances outside the points yield
    // NoProfileValue and no extrapolation.
    const TProfile p = ByDistance({{0, 10}, {2, 20}, {2, 30}, {4, 10}});
    EXPECT_DOUBLE_EQ(p.vatdist(GetParam().d), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileVatdist,
                         ::testing::Values(DistCase{1, 15}, DistCase{0, 10}, DistCase{2, 20}, DistCase{3, 20},
                                           DistCase{-0.1, NoProfileValue}, DistCase{4.5, NoProfileValue}));

TEST(Profile, VatdistNeedsTwoPoints) {
    EXPECT_EQ(ByDistance({{0, 10}}).vatdist(0), NoProfileValue);
    EXPECT_EQ(TProfile("e").vatdist(0), NoProfileValue);
}

TEST(Profile, DistanceAtThreshold) {
    bool nf = true;
    const TProfile pair = ByDistance({{0, 10}, {2, 20}});
    EXPECT_DOUBLE_EQ(pair.distatthr(15, false, nf), 1);
    EXPECT_FALSE(nf);
    // A rising and falling profile: forward finds the left edge, backward the right.
    const TProfile bump = ByDistance({{-4, 0}, {-2, 100}, {2, 100}, {4, 0}});
    // The second argument chooses the end the search starts from. It stops at the first point that
    // reaches the threshold and interpolates towards the one before it: 50 lies halfway between
    // the points at -4 and -2, so the result is -3.
    EXPECT_DOUBLE_EQ(bump.distatthr(50, false, nf), -3);
    EXPECT_DOUBLE_EQ(bump.distatthr(50, true, nf), 3);
    EXPECT_FALSE(nf);
    bump.distatthr(150, false, nf);
    EXPECT_TRUE(nf);
    bump.distatthr(150, true, nf);
    EXPECT_TRUE(nf);
    // No neighbour on the search side: the crossing point's own distance.
    EXPECT_DOUBLE_EQ(pair.distatthr(5, false, nf), 0);
    EXPECT_FALSE(nf);
    // Backward starts at distance 2, whose value 20 already reaches 15, and no point lies beyond
    // it to interpolate with, so the result is 2 and not 1.
    EXPECT_DOUBLE_EQ(pair.distatthr(15, true, nf), 2);
    EXPECT_FALSE(nf);
}

TEST(Profile, PertainChecksEachAxis) {
    // The check is against the bounding box, limits included, and not against closeness to the
    // line the points form. Each failing position leaves the box along one axis alone.
    const TProfile p = FromPoints({{-1, -2, 0, 1}, {1, 2, 4, 1}});
    EXPECT_TRUE(p.pertain({1, 2, 4}));
    EXPECT_TRUE(p.pertain({0, 0, 2}));
    EXPECT_FALSE(p.pertain({1.0001, 0, 2}));
    EXPECT_FALSE(p.pertain({0, -2.1, 2}));
    EXPECT_FALSE(p.pertain({0, 0, 4.5}));
}

TEST(Profile, IntegrateTakesTheLastWidthFromItsNeighbour) {
    // Each value is multiplied by the distance to the next point, and the last one reuses the
    // width before it: 1 + 2 + 2 = 5. The arguments are indices, not distances. A lone point has
    // no neighbour and counts with width 1, which gives 7.
    const TProfile p = ByDistance({{0, 1}, {1, 1}, {3, 1}});
    EXPECT_DOUBLE_EQ(p.integrate(0, 2), 5);
    EXPECT_DOUBLE_EQ(p.integrate(2, 0), 5); // swapped
    EXPECT_DOUBLE_EQ(p.integrate(-4, 9), 5); // clamped
    EXPECT_DOUBLE_EQ(p.integrate(1, 1), 2);
    EXPECT_DOUBLE_EQ(ByDistance({{3, 7}}).integrate(0, 0), 7);
    EXPECT_DOUBLE_EQ(TProfile("e").integrate(0, 3), 0);
}

TEST(Profile, AbsintSumsSamplesInsideTheProfile) {
    // The range is cut into 20 steps and each sample is multiplied by the step, so 20 × 2 × 0.5 =
    // 20; the upper limit itself is not sampled. From 5 to 15 the 11 samples up to the last point
    // give 11 × 2 × 0.5 = 11.
    const TProfile p = ByDistance({{0, 2}, {10, 2}});
    // 20 samples of 2 at step 0.5 from 0.
    EXPECT_DOUBLE_EQ(p.absint(0, 10), 20);
    EXPECT_DOUBLE_EQ(p.absint(10, 0), 20);
    // Samples beyond the last point add nothing: 5, 5.5, ..., 10 count.
    EXPECT_DOUBLE_EQ(p.absint(5, 15), 11);
    EXPECT_DOUBLE_EQ(TProfile("e").absint(0, 1), 0);
}

TEST(Profile, CloneCopiesAllButTheName) {
    TProfile a = FromPoints({{1, 0, 0, 3}, {2, 0, 0, 7}});
    a.norm = 4;
    TProfile b("Calculated");
    b.Clone(a);
    EXPECT_EQ(b.name, "Calculated");
    EXPECT_EQ(b.count(), 2);
    EXPECT_DOUBLE_EQ(b.norm, 4);
    EXPECT_DOUBLE_EQ(b.vMax, 7);
    EXPECT_EQ(b.iMax, 1u);
    EXPECT_DOUBLE_EQ(b.MaxP.X, 2);
}

TEST(Profile, From3DVolSamplesAndDropsOutsidePoints) {
    // Dose 2x + 3 on voxel centres of a 10 x 2 x 2 grid over [0, 10] x [0, 2] x [0, 2].
    TDosVolume vol("", "d", TVolume::Bounds{0, 10, 0, 2, 0, 2}, 10, 2, 2, kodRaw);
    TDosVolume unc("", "u", TVolume::Bounds{0, 10, 0, 2, 0, 2}, 10, 2, 2, kodRaw);
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 10; ++i) {
                vol.SetValueAtVoxel(i, j, k, 2 * (i + 0.5) + 3);
                unc.SetValueAtVoxel(i, j, k, 0.25);
            }
    TProfile p("m");
    // The -7 and 9 must be overwritten. Points at -1, 10.5 and 12 lie outside the volume and are
    // removed. 2.25 falls between the voxel centres 1.5 and 2.5, where linear interpolation of a
    // linear dose gives exactly 7.5.
    for (double x : {-1.0, 0.5, 2.25, 4.5, 9.5, 10.5, 12.0}) p.Add(profdat{x, 1, 1, -7, 9, x});
    p.From3DVol(&vol, &unc);
    ASSERT_EQ(p.count(), 4);
    const double xs[] = {0.5, 2.25, 4.5, 9.5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(p.Get(i).x, xs[i]);
        EXPECT_NEAR(p.Get(i).v, 2 * xs[i] + 3, 1e-12);
        EXPECT_DOUBLE_EQ(p.Get(i).u, 0.25);
    }
    // The extrema are found anew after the removal: 2 × 9.5 + 3 = 22, at index 3 of the shortened
    // list.
    EXPECT_NEAR(p.vMax, 22, 1e-12);
    EXPECT_EQ(p.iMax, 3u);
    // Without an uncertainty volume the uncertainties stay; without a volume nothing changes.
    TProfile q("n");
    q.Add(profdat{4.5, 1, 1, 0, 0.7, 0});
    q.From3DVol(&vol, nullptr);
    EXPECT_DOUBLE_EQ(q.Get(0).u, 0.7);
    q.From3DVol(nullptr, nullptr);
    EXPECT_NEAR(q.Get(0).v, 12, 1e-12);
}

TEST(Profile, ClipRemovesPointsBeyondTheCorners) {
    TProfile p("c");
    for (int i = 0; i <= 10; ++i) p.Add(profdat{double(i), 1, 1, double(i), 0, 0});
    // The whole profile inside: nothing removed.
    EXPECT_EQ(p.Clip({-1, 0, 0}, {11, 2, 2}), 0);
    EXPECT_EQ(p.count(), 11);
    // Points below 2 in x go.
    EXPECT_EQ(p.Clip({2, 0, 0}, {11, 2, 2}), 2);
    EXPECT_EQ(p.count(), 9);
    // Lying below the lower corner in x alone is enough to remove the points 0 and 1. The list
    // closes up, so index 0 is now x = 2, and the box and vMin are renewed with it.
    EXPECT_DOUBLE_EQ(p.Get(0).x, 2);
    EXPECT_DOUBLE_EQ(p.MinP.X, 2);
    EXPECT_DOUBLE_EQ(p.vMin, 2);
    // Points at or beyond the upper corner in every coordinate go.
    EXPECT_EQ(p.Clip({0, 0, 0}, {8, 1, 1}), 2);
    // Here y and z equal the corner, so x decides: 9 and 10 go, while 8, on the corner itself,
    // stays.
    EXPECT_DOUBLE_EQ(p.MaxP.X, 8);
}

TEST(Profile, ChartPoints) {
    TProfile p = ByDistance({{-1, 5}, {0, 15}, {1, 25}});
    p.Put(1, profdat{0, 0, 0, 15, 0.5, 0});
    EXPECT_FALSE(TProfile("e").graph());
    const auto g = p.graph();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->size(), 3u);
    EXPECT_DOUBLE_EQ((*g)[0].x, -1);
    EXPECT_DOUBLE_EQ((*g)[2].y, 25);
    const auto u = p.graphunc();
    ASSERT_TRUE(u);
    EXPECT_DOUBLE_EQ((*u)[1].err, 0.5);
    // A point takes the colour of the last threshold it reaches, by value for AxisY and by
    // position for AxisX. The value 15 is past 10 but not 20, so it gets the first segment's
    // colour.
    HistoSegments seg;
    seg.axis = AxisY;
    seg.Count = 2;
    seg.Segments[0] = {0x0000FF, 10};
    seg.Segments[1] = {0x00FF00, 20};
    const auto s = p.graphsegments(seg);
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)[0].colour, clSeriesColor); // below every threshold
    EXPECT_EQ((*s)[1].colour, 0x0000FFu);
    EXPECT_EQ((*s)[2].colour, 0x00FF00u);
    seg.axis = AxisX;
    seg.Segments[0] = {0x111111, -5};
    seg.Segments[1] = {0x222222, 0.5};
    const auto sx = p.graphsegments(seg);
    EXPECT_EQ((*sx)[0].colour, 0x111111u);
    EXPECT_EQ((*sx)[1].colour, 0x111111u);
    EXPECT_EQ((*sx)[2].colour, 0x222222u);
}

TEST(Profile, TextifyMatchesTheGoldenFile) {
    TProfile p("Measured 10x10 crossline");
    p.Add(profdat{-12.5, 0, 10, 1.5e-3, 2.5e-5, 0});
    p.Add(profdat{0, 0, 10, 98.7654321, 0.123456, 0});
    p.Add(profdat{1.25e3, -3.5, 10, -0.5, 1e-12, 0});
    std::vector<std::string> lines;
    // Both calls append to the same lines, so the golden file holds the two forms one after the
    // other.
    p.Textify(lines, true, "Gy", "Dose");
    p.Textify(lines, false, "Gy", "Dose");
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    EXPECT_EQ(text, vtest::readFile(vtest::fixturesDir() / "profile" / "textify.txt"));
}
