#include "model/Geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <tuple>

using namespace voren;

namespace {

constexpr double kPi = std::numbers::pi;

// ---- Rotations ------------------------------------------------------------------

using Mat = std::array<std::array<double, 3>, 3>;

Mat product(const Mat& a, const Mat& b) {
    Mat r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}
Mat rz(double deg) {
    const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
    return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}
Mat ry(double deg) {
    const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
    return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}

TEST(Rotation, QuarterTurnAboutYHasExactZeros) {
    const TMatrix3 m = RotationMatrix(0, 90, 0);
    const TMatrix3 expect = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(m[k], expect[k]) << k; // exact, no 6e-17 left
    TMatrix3 viaRef;
    RotationMatrix(0, 90, 0, viaRef);
    EXPECT_EQ(viaRef, m);
}

TEST(Rotation, SnappingGivesExactMatricesForRightAngles) {
    for (double a1 : {0.0, 90.0, 180.0, 270.0, -90.0})
        for (double a2 : {0.0, 90.0, 180.0, -90.0})
            for (double a3 : {0.0, 90.0, 270.0}) {
                const TMatrix3 m = RotationMatrix(a1, a2, a3);
                for (double v : m) EXPECT_TRUE(v == 0 || v == 1 || v == -1) << a1 << " " << a2 << " " << a3;
            }
}

TEST(Rotation, MatchesRzRyRzProduct) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> ang(-360, 360);
    for (int n = 0; n < 200; ++n) {
        const double a1 = ang(rng), a2 = ang(rng), a3 = ang(rng);
        const Mat ref = product(rz(a3), product(ry(a2), rz(a1)));
        const TMatrix3 m = RotationMatrix(a1, a2, a3);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                ASSERT_NEAR(m[3 * i + j], ref[i][j], 1e-12) << a1 << " " << a2 << " " << a3;
    }
}

TEST(Rotation, PointsAndVectors) {
    T3DFPoint p{0, 0, -100};
    RotatePoint3D(p, 0, 90, 0);
    EXPECT_EQ(p.X, -100);
    EXPECT_EQ(p.Y, 0);
    EXPECT_EQ(p.Z, 0);

    // a1 about z first, then a3 about z: two z turns add up.
    T3DFPoint q{1, 2, 3};
    RotatePoint3D(q, 30, 0, 60);
    EXPECT_NEAR(q.X, -2, 1e-12);
    EXPECT_NEAR(q.Y, 1, 1e-12);
    EXPECT_NEAR(q.Z, 3, 1e-12);

    T3DFPoint v{1, 0, 0};
    RotateVector(v, {0, 1, 0, 1, 0, 0, 0, 0, 2});
    EXPECT_EQ(v.X, 0);
    EXPECT_EQ(v.Y, 1);
    EXPECT_EQ(v.Z, 0);

    T2DFPoint r{1, 0};
    Rotate2D(r, 90);
    EXPECT_NEAR(r.X, 0, 1e-15);
    EXPECT_NEAR(r.Y, 1, 1e-15);
    T2DFPoint s{2, 1};
    Rotate2D(s, -45);
    EXPECT_NEAR(s.X, 3 / std::sqrt(2.0), 1e-14);
    EXPECT_NEAR(s.Y, -1 / std::sqrt(2.0), 1e-14);

    T3DFPoint a{1, 2, 3};
    AddToPoint3D(a, 0.5, -2, 1);
    EXPECT_EQ(a.X, 1.5);
    EXPECT_EQ(a.Y, 0);
    EXPECT_EQ(a.Z, 4);
    T2DFPoint b{1, 2};
    AddToPoint2D(b, -1, 3);
    EXPECT_EQ(b.X, 0);
    EXPECT_EQ(b.Y, 5);
}

TEST(Rays, MakeAdvanceTransform) {
    TRay r = MakeRay({1, 2, 3}, 0.5, -1, 2);
    EXPECT_EQ(r.X, 1);
    EXPECT_EQ(r.dZ, 2);
    AdvanceRay(r, 2, 3, 0.5); // per-component scaling
    EXPECT_EQ(r.X, 2);
    EXPECT_EQ(r.Y, -1);
    EXPECT_EQ(r.Z, 4);
    EXPECT_EQ(r.dX, 0.5); // direction unchanged
    TransformRay(r, RotationMatrix(0, 90, 0));
    EXPECT_EQ(r.X, 4);
    EXPECT_EQ(r.Y, -1);
    EXPECT_EQ(r.Z, -2);
    EXPECT_EQ(r.dX, 2);
    EXPECT_EQ(r.dY, -1);
    EXPECT_EQ(r.dZ, -0.5);
}

// ---- Rectangles and polygons --------------------------------------------------------

TEST(Rect, BoundsInclusive) {
    const TRect r{1, 2, 4, 6};
    EXPECT_TRUE(PointInRect(r, 1, 2));
    EXPECT_TRUE(PointInRect(r, 4, 6));
    EXPECT_TRUE(PointInRect(r, 2, 3));
    EXPECT_FALSE(PointInRect(r, 0, 3));
    EXPECT_FALSE(PointInRect(r, 5, 3));
    EXPECT_FALSE(PointInRect(r, 2, 1));
    EXPECT_FALSE(PointInRect(r, 2, 7));
}

TEST(Polygon, EdgeLines) {
    const std::vector<T3DFPoint> pts = {{0, 0, 0}, {2, 0, 0}, {3, 2, 0}};
    std::vector<T3DFPoint> c;
    PolygonEdges(pts, c);
    ASSERT_EQ(c.size(), 3u);
    // edge 0 from (3,2) to (0,0): x = 1.5 y
    EXPECT_DOUBLE_EQ(c[0].X, 0);
    EXPECT_DOUBLE_EQ(c[0].Y, 1.5);
    // edge 1 horizontal: a = x of vertex 1, b = 0
    EXPECT_EQ(c[1].X, 2);
    EXPECT_EQ(c[1].Y, 0);
    // edge 2 from (2,0) to (3,2): x = 2 + 0.5 y
    EXPECT_DOUBLE_EQ(c[2].X, 2);
    EXPECT_DOUBLE_EQ(c[2].Y, 0.5);
}

TEST(Polygon, UnitSquare) {
    const std::vector<T3DFPoint> sq = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<T3DFPoint> c;
    PolygonEdges(sq, c);
    struct Case {
        double x, y;
        bool inside;
    };
    const std::vector<Case> cases = {
        {0.5, 0.5, true},   {1.5, 0.5, false}, {0.5, 1.5, false},
        {-0.5, 0.5, false}, {0.0, 0.5, false}, // on the left edge: outside
        {1.0, 0.5, true},                      // on the right edge: inside
        {0.5, 0.0, false},                     // lower end of the vertical edges excluded
        {0.5, 1.0, true},                      // upper end included
    };
    for (const auto& k : cases) EXPECT_EQ(PointInPolygon(sq, c, k.x, k.y), k.inside) << k.x << "," << k.y;
    EXPECT_FALSE(PointInPolygon(sq, std::span(c).first(2), 0.5, 0.5)); // too few edge lines
}

// Classic even-odd ray casting, written independently.
bool pnpoly(const std::vector<T3DFPoint>& p, double x, double y) {
    bool c = false;
    for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        if (((p[i].Y > y) != (p[j].Y > y)) &&
            (x < (p[j].X - p[i].X) * (y - p[i].Y) / (p[j].Y - p[i].Y) + p[i].X))
            c = !c;
    }
    return c;
}

TEST(Polygon, ConcaveShapesAgreeWithRayCasting) {
    const std::vector<std::vector<T3DFPoint>> shapes = {
        {{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {1, 1, 0}, {1, 3, 0}, {0, 3, 0}},          // L
        {{0, 0, 0}, {2, 1.5, 0}, {4, 0, 0}, {4, 4, 0}, {2, 2.5, 0}, {0, 4, 0}},      // bow tie-like
        {{0.3, 0.1, 0}, {3.7, 0.4, 0}, {1.9, 1.2, 0}, {3.1, 3.3, 0}, {0.2, 2.8, 0}}, // star-ish
        {{3, 3, 0}, {0, 3, 0}, {0, 0, 0}, {3, 0, 0}, {3, 2, 0}, {1, 2, 0}, {1, 1, 0}, {3, 1, 0}}, // C,
                                                                                                  // clockwise
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-0.5, 4.5);
    for (const auto& s : shapes) {
        std::vector<T3DFPoint> c;
        PolygonEdges(s, c);
        int inside = 0;
        for (int n = 0; n < 2000; ++n) {
            const double x = u(rng), y = u(rng);
            const bool got = PointInPolygon(s, c, x, y);
            ASSERT_EQ(got, pnpoly(s, x, y)) << x << "," << y;
            inside += got;
        }
        EXPECT_GT(inside, 100);
    }
}

// ---- Segment against rectangle ---------------------------------------------------------

TEST(SegmentCrossesBin, Cases) {
    const TBin2D bin{0, 0, 1, 1};
    struct Case {
        double x0, y0, x1, y1;
        bool expect;
    };
    const std::vector<Case> cases = {
        {-1, 0.5, 2, 0.5, true},       {-1, 2, 2, 2, false}, {0.5, 0.5, 0.5, 0.5, true},
        {2, -1, 2, 3, false},          {2, 3, 2, -1, false}, {0.5, -1, 0.5, 3, true},
        {-1, -1, 2, 2, true},          // diagonal through
        {-1, 0.5, -0.1, 0.5, false},   // ends before the bin
        {-1, 0.5, 0, 0.5, true},       // ends on the left side
        {1.5, 0.5, 1, 2, false},       // passes the corner (1,1) outside
        {1.5, 0.5, 0.5, 1.5, true},    // touches the corner (1,1)
        {0.2, 0.3, 0.7, 0.9, true},    // inside
        {2, 0.5, -1, 0.5, true},       // reversed direction
        {-0.5, 0.7, 0.7, -0.5, true},  // cuts the corner at (0,0)
        {-0.5, 0.5, 0.5, -0.5, true},  // touches the corner (0,0)
        {-0.5, 0.3, 0.3, -0.5, false}, // passes below the corner
        {1.1, 1.1, 1.1, 1.1, false},   // a point outside
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SegmentCrossesBin(bin, c.x0, c.y0, c.x1, c.y1), c.expect)
            << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
        EXPECT_EQ(bin.SegmentCrossesBin(c.x1, c.y1, c.x0, c.y0), c.expect); // direction does not matter
    }
}

// ---- PolyPointer ----------------------------------------------------------------

TEST(PolyPointer, TypedZeroFilledStorage) {
    PolyPointer p;
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(p.p(), nullptr);
    ASSERT_TRUE(p.Allocate(PolyPointer::Kind::Int16, 5));
    EXPECT_EQ(p.kind(), PolyPointer::Kind::Int16);
    EXPECT_EQ(p.count(), 5u);
    EXPECT_EQ(p.byteSize(), 10u);
    ASSERT_NE(p.pi(), nullptr);
    EXPECT_EQ(p.pf(), nullptr);
    EXPECT_EQ(p.p(), static_cast<void*>(p.pi()));
    for (int k = 0; k < 5; ++k) EXPECT_EQ(p.pi()[k], 0);
    p.pi()[4] = -7;
    ASSERT_TRUE(p.Allocate(PolyPointer::Kind::Float64, 3));
    EXPECT_EQ(p.pi(), nullptr);
    EXPECT_EQ(p.byteSize(), 24u);
    EXPECT_EQ(p.pf()[2], 0.0);
    ASSERT_TRUE(p.Allocate(PolyPointer::Kind::Int64, 2));
    EXPECT_EQ(p.byteSize(), 16u);
    ASSERT_NE(p.pc(), nullptr);
    ASSERT_TRUE(p.Allocate(PolyPointer::Kind::Float32, 2));
    EXPECT_EQ(p.byteSize(), 8u);
    ASSERT_NE(p.ps(), nullptr);
    EXPECT_FALSE(p.Allocate(PolyPointer::Kind::Float64, std::size_t{1} << 62)); // cannot be had
    EXPECT_TRUE(p.empty());
    p.Allocate(PolyPointer::Kind::Int16, 1);
    p.Release();
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(p.count(), 0u);
}

// ---- Isolines -----------------------------------------------------------------------

void expectSegment(const TSegment& s, double x0, double y0, double x1, double y1, int h) {
    EXPECT_DOUBLE_EQ(s.x0, x0);
    EXPECT_DOUBLE_EQ(s.y0, y0);
    EXPECT_DOUBLE_EQ(s.x1, x1);
    EXPECT_DOUBLE_EQ(s.y1, y1);
    EXPECT_EQ(s.h, h);
}

TEST(ExtractIsolines, TwoByTwoGrid) {
    const T2DArray grid = {{0, 0}, {1, 1}};
    const std::vector<double> pos = {0, 1}, levels = {0.5};
    TSegArray segs(3); // replaced, not appended to
    ASSERT_EQ(ExtractIsolines(grid, 0, 1, 0, 1, pos, pos, levels, segs), 2);
    ASSERT_EQ(segs.size(), 2u);
    expectSegment(segs[0], 0.5, 0.5, 0.5, 0, 0);
    expectSegment(segs[1], 0.5, 0.5, 0.5, 1, 0);
}

TEST(ExtractIsolines, CellAtTheLevelDrawsItsFourSides) {
    const T2DArray grid = {{2, 2}, {2, 2}};
    const std::vector<double> pos = {0, 1}, levels = {1, 2, 3};
    TSegArray segs;
    ASSERT_EQ(ExtractIsolines(grid, 0, 1, 0, 1, pos, pos, levels, segs), 4);
    expectSegment(segs[0], 1, 0, 0, 0, 1);
    expectSegment(segs[1], 1, 1, 1, 0, 1);
    expectSegment(segs[2], 0, 1, 1, 1, 1);
    expectSegment(segs[3], 0, 0, 0, 1, 1);
}

TEST(ExtractIsolines, CornerOnTheLevel) {
    // Corner (0,0) exactly on the level, the rest above: the level only touches one corner.
    const T2DArray grid = {{1, 3}, {3, 3}};
    const std::vector<double> pos = {0, 2}, levels = {1};
    TSegArray segs;
    EXPECT_EQ(ExtractIsolines(grid, 0, 1, 0, 1, pos, pos, levels, segs), 0);
    // Corner (0,0) on the level, its neighbours on either side: a line through the corner.
    const T2DArray g2 = {{1, 0}, {2, 1}};
    // Corners (0,0) and (1,1) and the centre are on the level: each triangle on
    // either side of that diagonal draws its half of it.
    ASSERT_EQ(ExtractIsolines(g2, 0, 1, 0, 1, pos, pos, levels, segs), 4);
    expectSegment(segs[0], 0, 0, 1, 1, 0);
    expectSegment(segs[1], 1, 1, 2, 2, 0);
    expectSegment(segs[2], 2, 2, 1, 1, 0);
    expectSegment(segs[3], 1, 1, 0, 0, 0);
}

TEST(ExtractIsolines, BadRangesGiveNothing) {
    const T2DArray grid = {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}};
    const std::vector<double> pos = {0, 1, 2}, levels = {1.5};
    TSegArray segs(2);
    EXPECT_EQ(ExtractIsolines(grid, 0, 3, 0, 2, pos, pos, levels, segs), 0); // i1 past the grid
    EXPECT_TRUE(segs.empty());
    EXPECT_EQ(ExtractIsolines(grid, -1, 2, 0, 2, pos, pos, levels, segs), 0);
    EXPECT_EQ(ExtractIsolines(grid, 0, 2, 0, 3, pos, pos, levels, segs), 0);
    EXPECT_EQ(ExtractIsolines(grid, 0, 2, 0, 2, std::span(pos).first(2), pos, levels, segs), 0);
    EXPECT_EQ(ExtractIsolines(grid, 0, 2, 0, 2, pos, pos, {}, segs), 0);
    const T2DArray ragged = {{0, 1, 2}, {1, 2}, {2, 3, 4}};
    EXPECT_EQ(ExtractIsolines(ragged, 0, 2, 0, 2, pos, pos, levels, segs), 0);
    EXPECT_GT(ExtractIsolines(grid, 0, 2, 0, 2, pos, pos, levels, segs), 0);
    EXPECT_EQ(ExtractIsolines(grid, 1, 1, 0, 2, pos, pos, levels, segs), 0); // no cell
}

// Independent checks on analytic fields sampled on a non-uniform grid.
struct Field {
    const char* name;
    std::function<double(double, double)> f;
    std::vector<double> levels;
};

std::size_t cellOf(const std::vector<double>& pos, double v) {
    auto it = std::upper_bound(pos.begin(), pos.end(), v);
    std::size_t k = static_cast<std::size_t>(it - pos.begin());
    return k == 0 ? 0 : std::min(k - 1, pos.size() - 2);
}

TEST(ExtractIsolines, AnalyticFieldsIndependentCheck) {
    const std::vector<Field> fields = {
        {"plane", [](double x, double y) { return 0.7 * x + 1.3 * y; }, {0.55, 2.05, 4.01, 7.77}},
        {"paraboloid",
         [](double x, double y) { return (x - 2.1) * (x - 2.1) + (y - 1.9) * (y - 1.9); },
         {0.31, 1.03, 2.49}},
        {"saddle", [](double x, double y) { return (x - 2.05) * (y - 1.95); }, {-1.01, -0.013, 0.021, 2.2}},
        {"waves",
         [](double x, double y) { return std::sin(1.7 * x) * std::cos(2.3 * y); },
         {-0.5, -0.1, 0.3, 0.8}},
    };
    // Non-uniform positions: finer towards the middle.
    std::vector<double> xs, ys;
    for (int i = 0; i <= 40; ++i) xs.push_back(4.2 * (i / 40.0) + 0.3 * std::sin(i / 40.0 * kPi));
    for (int j = 0; j <= 33; ++j) ys.push_back(3.9 * (j / 33.0) - 0.2 * std::sin(j / 33.0 * kPi));

    for (const auto& fd : fields) {
        SCOPED_TRACE(fd.name);
        T2DArray grid(xs.size(), T1DArray(ys.size()));
        for (std::size_t i = 0; i < xs.size(); ++i)
            for (std::size_t j = 0; j < ys.size(); ++j) grid[i][j] = fd.f(xs[i], ys[j]);
        const int i0 = 2, i1 = 38, j0 = 1, j1 = 32;
        TSegArray segs;
        const int count = ExtractIsolines(grid, i0, i1, j0, j1, xs, ys, fd.levels, segs);
        ASSERT_EQ(count, static_cast<int>(segs.size()));
        ASSERT_GT(count, 0);

        // Independent count: one segment per triangle (corner, centre, next corner)
        // whose vertex values straddle the level.
        std::vector<int> expectCount(fd.levels.size(), 0);
        for (int j = j0; j < j1; ++j)
            for (int i = i0; i < i1; ++i) {
                const double v[4] = {grid[i][j], grid[i + 1][j], grid[i + 1][j + 1], grid[i][j + 1]};
                for (std::size_t k = 0; k < fd.levels.size(); ++k) {
                    const double L = fd.levels[k];
                    const double centre = (v[0] + v[1] + v[2] + v[3]) / 4;
                    for (int m = 0; m < 4; ++m) {
                        const double t[3] = {v[m], centre, v[(m + 1) % 4]};
                        const bool above = std::any_of(t, t + 3, [&](double a) { return a > L; });
                        const bool below = std::any_of(t, t + 3, [&](double a) { return a < L; });
                        expectCount[k] += above && below;
                    }
                }
            }
        std::vector<int> gotCount(fd.levels.size(), 0);
        for (const auto& s : segs) {
            ASSERT_GE(s.h, 0);
            ASSERT_LT(s.h, static_cast<int>(fd.levels.size()));
            ++gotCount[s.h];
        }
        EXPECT_EQ(gotCount, expectCount);

        // Each end point lies on an edge of its cell's triangles (side or spoke to the
        // centre) where the linear interpolation of the values gives the level.
        std::tuple<int, int, int> lastKey{-1000000, -1000000, -1};
        for (const auto& s : segs) {
            const std::size_t i = cellOf(xs, 0.5 * (s.x0 + s.x1));
            const std::size_t j = cellOf(ys, 0.5 * (s.y0 + s.y1));
            ASSERT_GE(static_cast<int>(i), i0);
            ASSERT_LT(static_cast<int>(i), i1);
            ASSERT_GE(static_cast<int>(j), j0);
            ASSERT_LT(static_cast<int>(j), j1);
            // Visiting order: j downwards, i upwards, levels upwards.
            const std::tuple<int, int, int> key{-static_cast<int>(j), static_cast<int>(i), s.h};
            EXPECT_LE(lastKey, key);
            lastKey = key;

            const double vx[5] = {0.5 * (xs[i] + xs[i + 1]), xs[i], xs[i + 1], xs[i + 1], xs[i]};
            const double vy[5] = {0.5 * (ys[j] + ys[j + 1]), ys[j], ys[j], ys[j + 1], ys[j + 1]};
            double vv[5] = {0, grid[i][j], grid[i + 1][j], grid[i + 1][j + 1], grid[i][j + 1]};
            vv[0] = 0.25 * (vv[1] + vv[2] + vv[3] + vv[4]);
            const double L = fd.levels[s.h];
            const int edges[8][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {0, 1}, {0, 2}, {0, 3}, {0, 4}};
            for (auto [px, py] : {std::pair{s.x0, s.y0}, std::pair{s.x1, s.y1}}) {
                bool onEdge = false;
                for (const auto& e : edges) {
                    const double ax = vx[e[0]], ay = vy[e[0]], bx = vx[e[1]], by = vy[e[1]];
                    const double len2 = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
                    const double t = ((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / len2;
                    if (t < -1e-9 || t > 1 + 1e-9) continue;
                    const double dx = ax + t * (bx - ax) - px, dy = ay + t * (by - ay) - py;
                    if (dx * dx + dy * dy > 1e-20) continue;
                    const double value = vv[e[0]] + t * (vv[e[1]] - vv[e[0]]);
                    if (std::fabs(value - L) <= 1e-9 * (1 + std::fabs(L))) onEdge = true;
                }
                ASSERT_TRUE(onEdge) << "(" << px << ", " << py << ") level " << L << " cell " << i << ","
                                    << j;
            }
        }

        // The pieces join up: every end point is shared by two segments of its level,
        // except where a line leaves the covered cells.
        std::map<std::tuple<int, double, double>, int> ends;
        for (const auto& s : segs) {
            ++ends[{s.h, s.x0, s.y0}];
            ++ends[{s.h, s.x1, s.y1}];
        }
        for (const auto& [key, n] : ends) {
            const double x = std::get<1>(key), y = std::get<2>(key);
            auto near = [](double a, double b) { return std::fabs(a - b) < 1e-12; };
            const bool border = near(x, xs[i0]) || near(x, xs[i1]) || near(y, ys[j0]) || near(y, ys[j1]);
            EXPECT_EQ(n, border ? 1 : 2) << "(" << x << ", " << y << ")";
        }
    }
}

TEST(ExtractIsolines, ClosedContourOfABump) {
    // A bump inside the grid: the isoline is closed, so no end point is single.
    const int n = 30;
    std::vector<double> pos(n);
    for (int k = 0; k < n; ++k) pos[k] = k * 0.1;
    T2DArray grid(n, T1DArray(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            grid[i][j] = std::exp(-(std::pow(pos[i] - 1.45, 2) + std::pow(pos[j] - 1.5, 2)));
    const std::vector<double> levels = {0.2, 0.5, 0.9};
    TSegArray segs;
    ASSERT_GT(ExtractIsolines(grid, 0, n - 1, 0, n - 1, pos, pos, levels, segs), 0);
    std::map<std::tuple<int, double, double>, int> ends;
    for (const auto& s : segs) {
        ++ends[{s.h, s.x0, s.y0}];
        ++ends[{s.h, s.x1, s.y1}];
    }
    for (const auto& [key, count] : ends) EXPECT_EQ(count, 2);
    for (int h = 0; h < 3; ++h)
        EXPECT_TRUE(std::any_of(segs.begin(), segs.end(), [h](const TSegment& s) { return s.h == h; }));
}

} // namespace
