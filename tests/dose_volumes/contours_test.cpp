#include "dose/CTVolume.h"
#include "dose/StrucSlice.h"
#include "dose/StrucVolume.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voren;

namespace {

// A plane of W x H pixels with the listed pixels in structure s.
TStrucSlice Plane(int32_t W, int32_t H, std::initializer_list<std::pair<int, int>> pixels, int s = 3) {
    TStrucSlice p(AxisY, W, H, 1, 1, 0, 0);
    for (auto [c, r] : pixels) p.masks()[c + r * W] |= uint64_t{1} << s;
    return p;
}

std::vector<std::pair<double, double>> Points(const std::vector<T2DFPoint>& v) {
    std::vector<std::pair<double, double>> out;
    for (const T2DFPoint& p : v) out.push_back({p.X, p.Y});
    return out;
}

TEST(StrucSlice, CreatedEmpty) {
    TStrucSlice p(AxisX, 5, 4, 0.5, 0.25, 1, 2);
    EXPECT_EQ(p.Error, 0);
    EXPECT_EQ(p.BytesPerPix, lbStruct);
    EXPECT_EQ(p.SizeInBytes, 8 * 5 * 4);
    EXPECT_FALSE(p.cloudflg);
    for (const auto& c : p.sCtrs) EXPECT_EQ(c.nSeg(), 0);
    TStrucSlice bad(AxisX, 0, 4, 0.5, 0.25, 1, 2);
    EXPECT_EQ(bad.Error, 31);
}

TEST(StrucSlice, GetContourTraces) {
    struct Case {
        const char* what;
        TStrucSlice plane;
        std::vector<std::pair<double, double>> want;
    };
    Case cases[] = {
        {"single pixel", Plane(5, 5, {{2, 3}}), {{2, 3}}},
        {"2 x 2 block", Plane(5, 5, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}), {{1, 1}, {2, 1}, {2, 2}, {1, 2}}},
        {"two islands: the first in row order", Plane(6, 6, {{4, 4}, {1, 1}, {1, 2}}), {{1, 1}, {1, 2}}},
        {"block at the plane's corner",
         Plane(2, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}),
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
        {"one-pixel-wide line visits pixels twice",
         Plane(5, 1, {{0, 0}, {1, 0}, {2, 0}}),
         {{0, 0}, {1, 0}, {2, 0}, {1, 0}}},
        {"empty plane", Plane(3, 3, {}), {}},
    };
    for (Case& c : cases) {
        std::vector<T2DFPoint> pts{{9, 9}};
        c.plane.GetContour(3, pts);
        EXPECT_EQ(Points(pts), c.want) << c.what;
    }
    // Other structures in the same pixels do not take part.
    TStrucSlice p = Plane(4, 4, {{1, 1}}, 63);
    std::vector<T2DFPoint> pts;
    p.GetContour(3, pts);
    EXPECT_TRUE(pts.empty());
    p.GetContour(63, pts);
    EXPECT_EQ(pts.size(), 1u);
}

TEST(StrucSlice, TracingIsBoundedOnThinShapes) {
    // A comb of one-pixel-wide teeth: many pixels are visited more than once.
    const int W = 41, H = 30;
    TStrucSlice p(AxisY, W, H, 1, 1, 0, 0);
    for (int c = 0; c < W; ++c) p.masks()[c] = 1;
    for (int c = 0; c < W; c += 2)
        for (int r = 0; r < H; ++r) p.masks()[c + r * W] = 1;
    std::vector<T2DFPoint> pts;
    p.GetContour(0, pts);
    EXPECT_GT(pts.size(), size_t(W * H / 2));
    EXPECT_LE(pts.size(), size_t(4 * W * H + 4));
    for (const T2DFPoint& q : pts) ASSERT_TRUE(p.GetStrucValueAt(int(q.X), int(q.Y), 0));
}

TEST(StrucSlice, IsContour) {
    TStrucSlice block = Plane(5, 5, {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}});
    EXPECT_FALSE(block.IsContour(2, 2, 3));
    EXPECT_TRUE(block.IsContour(1, 1, 3));
    EXPECT_FALSE(block.IsContour(0, 0, 3)); // not in the structure

    // Filled except one hole at (2, 3): (3, 2) sees it as its lower-left neighbour.
    TStrucSlice full(AxisY, 5, 5, 1, 1, 0, 0);
    for (int n = 0; n < 25; ++n) full.masks()[n] = uint64_t{1} << 63;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_FALSE(full.IsContour(x, y, 63)) << x << "," << y;
    full.masks()[2 + 3 * 5] = 0;
    EXPECT_TRUE(full.IsContour(3, 2, 63));
    EXPECT_TRUE(full.IsContour(1, 2, 63)); // lower right
    EXPECT_FALSE(full.IsContour(4, 1, 63));
    EXPECT_FALSE(full.GetStrucValueAt(-1, 0, 63));
    EXPECT_FALSE(full.GetStrucValueAt(5, 0, 63));
}

// A structure volume whose structure 0 has one square contour on each of the
// y planes 1.0, 2.0 and 3.0 cm; the square of plane y has X from y to y + 1.
std::unique_ptr<TStrucVolume> WithStoredContours(const TCTVolume& ct) {
    auto s = std::make_unique<TStrucVolume>(ct, "p", "id");
    s->StrCount = 1;
    for (double y : {1.0, 2.0, 3.0}) {
        T2DContour c;
        c.pVertices = {{y, 0, y}, {y + 1, 0, y}, {y + 1, 1, y}, {y, 1, y}};
        c.nVertices = 4;
        s->StrList[0].cpolyg.push_back(c);
    }
    return s;
}

TEST(StrucContours, AxisYSelectsTheStoredPlane) {
    TCTVolume ct("p", "id", {0, 5, 0, 5, 0, 5}, 5, 5, 5, lbCT, 0, TCTVolume::Margin::None);
    auto sp = WithStoredContours(ct);
    TStrucVolume& s = *sp;
    struct Case {
        double y;
        double shownPlane; // 0: none
    };
    const Case cases[] = {{2.4, 3.0}, {2.0, 2.0}, {1.0, 2.0}, {0.5, 0}, {3.5, 0}, {1.5, 2.0}, {3.0, 3.0}};
    for (const Case& c : cases) {
        TStrucSlice p(AxisY, 5, 5, 1, 1, 0, 0);
        const bool any = s.SliceContours(c.y, AxisY, p);
        EXPECT_EQ(any, c.shownPlane != 0) << c.y;
        if (c.shownPlane == 0) {
            EXPECT_EQ(p.sCtrs[0].nSeg(), 0) << c.y;
            continue;
        }
        ASSERT_EQ(p.sCtrs[0].nSeg(), 4) << c.y;
        const TSegment& first = p.sCtrs[0].Segs[0];
        EXPECT_EQ(first.x0, c.shownPlane) << c.y;
        EXPECT_EQ(first.x1, c.shownPlane + 1) << c.y;
        const TSegment& closing = p.sCtrs[0].Segs[3];
        EXPECT_EQ(closing.x0, c.shownPlane);
        EXPECT_EQ(closing.y0, 1);
        EXPECT_EQ(closing.x1, c.shownPlane);
        EXPECT_EQ(closing.y1, 0);
    }
}

// Structure 0 filling x in [x0, x1), z in [z0, z1) on the y planes j0..j1 of a
// grid of 0.5 cm voxels over -5..5 on every axis, with its traced contours.
std::unique_ptr<TStrucVolume> Box(const TCTVolume& ct, double x0, double x1, double z0, double z1, int j0,
                                  int j1, int s = 0) {
    auto v = std::make_unique<TStrucVolume>(ct, "p", "id");
    v->StrCount = 64;
    for (int k = 0; k < v->SizeZ; ++k)
        for (int j = j0; j <= j1; ++j)
            for (int i = 0; i < v->SizeX; ++i) {
                const double x = v->xMin + (i + 0.5) * v->resX, z = v->zMin + (k + 0.5) * v->resZ;
                if (x > x0 && x < x1 && z > z0 && z < z1) v->SetStrucValueAtVoxel(i, j, k, s, true);
            }
    v->CreateContoursFromMasks(-1);
    return v;
}

TEST(StrucContours, OffAxisOutlineFollowsTheMasksOnBothSides) {
    TCTVolume ct("p", "id", {-5, 5, -5, 5, -5, 5}, 20, 20, 20, lbCT, 0, TCTVolume::Margin::None);
    // A box left of zero (x in [-3, -1)) and one straddling it; for each the
    // outline in the plane z = 0.25 must reach the box's own x faces.
    struct Case {
        double x0, x1;
    };
    for (const Case& c : {Case{-3, -1}, Case{-1.5, 2}, Case{1, 3.5}}) {
        auto vp = Box(ct, c.x0, c.x1, -2, 2, 4, 15, 63);
        TStrucVolume& v = *vp;
        ASSERT_GT(v.StrList[63].npolyg(), 0);
        TStrucSlice p(AxisZ, 20, 20, 0.5, 0.5, 10, 10);
        ASSERT_TRUE(v.SliceContours(0.25, AxisZ, p));
        const TSegArray& segs = p.sCtrs[63].Segs;
        ASSERT_FALSE(segs.empty());
        double lo = 1e9, hi = -1e9;
        for (const TSegment& g : segs) {
            // Segments lie at row positions (x) and contour planes (y).
            lo = std::min({lo, g.x0, g.x1});
            hi = std::max({hi, g.x0, g.x1});
            EXPECT_GE(std::min(g.y0, g.y1), v.yMin + 4 * v.resY - 1e-9);
            EXPECT_LE(std::max(g.y0, g.y1), v.yMin + 15 * v.resY + 1e-9);
        }
        // Rows are about 0.2 cm apart; the level-0 line sits within a row of the face.
        EXPECT_NEAR(lo, c.x0, 0.25) << c.x0;
        EXPECT_NEAR(hi, c.x1, 0.25) << c.x1;
    }
}

TEST(StrucContours, OffAxisPlaneOutsideTheStructureHasNoOutline) {
    TCTVolume ct("p", "id", {-5, 5, -5, 5, -5, 5}, 20, 20, 20, lbCT, 0, TCTVolume::Margin::None);
    auto vp = Box(ct, -1, 1, -1, 1, 5, 10);
    TStrucVolume& v = *vp;
    std::unique_ptr<TStrucSlice> p;
    v.CreateSlice(p, AxisX, 18, lbStruct, true, true); // x = 4: masks empty there
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->cloudflg);
    EXPECT_EQ(p->sCtrs[0].nSeg(), 0);
    v.CreateSlice(p, AxisX, 10, lbStruct, true, true); // x = 0: through the box
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->cloudflg);
    EXPECT_GT(p->sCtrs[0].nSeg(), 0);
    // Masks copied bit for bit: width along z, height along y.
    EXPECT_TRUE(p->GetStrucValueAt(9, 7, 0));
    EXPECT_FALSE(p->GetStrucValueAt(9, 2, 0));
}

TEST(StrucContours, PlaneWithoutDataStillHasOutlines) {
    TCTVolume ct("p", "id", {0, 5, 0, 5, 0, 5}, 5, 5, 5, lbCT, 0, TCTVolume::Margin::None);
    auto sp = WithStoredContours(ct);
    TStrucVolume& s = *sp;
    std::unique_ptr<TStrucSlice> p;
    s.CreateSlice(p, AxisY, 2, lbStruct, false, true); // y = 2.0 cm
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->cloudflg);
    EXPECT_EQ(p->sCtrs[0].nSeg(), 4);
    EXPECT_EQ(p->sCtrs[0].Segs[0].x0, 2.0);
    // Out of range with data: Error 30, no plane.
    s.CreateSlice(p, AxisY, 5, lbStruct, true, true);
    EXPECT_EQ(s.Error, 30);
    EXPECT_FALSE(p);
}

TEST(StrucContours, CreateContoursFromMasks) {
    TCTVolume ct("p", "id", {-2, 2, 10, 13, 0, 4}, 4, 3, 4, lbCT, 0, TCTVolume::Margin::None);
    TStrucVolume s(ct, "p", "id");
    s.StrCount = 64;
    // Plane y = 1: two islands of structure 5 and a pixel of structure 63.
    s.SetStrucValueAtVoxel(0, 1, 0, 5, true);
    s.SetStrucValueAtVoxel(3, 1, 3, 5, true);
    s.SetStrucValueAtVoxel(2, 1, 1, 63, true);
    s.SetStrucValueAtVoxel(3, 1, 1, 63, true);
    s.StrList[7].cpolyg.resize(2); // old contours go
    s.CreateContoursFromMasks(-1);
    ASSERT_EQ(s.StrList[5].npolyg(), 1);
    const auto& v5 = s.StrList[5].cpolyg[0].pVertices;
    ASSERT_EQ(v5.size(), 1u);
    EXPECT_EQ(v5[0].X, -2.0); // pixel corners: c * resX + xMin
    EXPECT_EQ(v5[0].Y, 0.0);
    EXPECT_EQ(v5[0].Z, 11.0);
    ASSERT_EQ(s.StrList[63].npolyg(), 1);
    const auto& v63 = s.StrList[63].cpolyg[0].pVertices;
    ASSERT_EQ(v63.size(), 2u);
    EXPECT_EQ(v63[1].X, 1.0);
    EXPECT_EQ(v63[1].Y, 1.0);
    EXPECT_EQ(s.StrList[63].cpolyg[0].nVertices, 2);
    EXPECT_EQ(s.StrList[7].npolyg(), 0);

    // One structure only: the others are cleared.
    s.CreateContoursFromMasks(63);
    EXPECT_EQ(s.StrList[5].npolyg(), 0);
    EXPECT_EQ(s.StrList[63].npolyg(), 1);
}

} // namespace
