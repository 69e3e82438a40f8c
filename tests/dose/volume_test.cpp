/*
 * Checks the voxel grid: how it is built and refused, read at voxels and points, cut into planes,
 * and reshaped. Most tests fill a grid with a formula of the indices, run one operation, and
 * compare voxels with values computed from the same formula. Failures are reported through the
 * Error field of the volume, which a later successful call sets back to 0, so it has to be read
 * right after the call it belongs to.
 */
#include "dose/Slice.h"
#include "dose/Volume.h"

#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voren;
using B = TVolume::Bounds;

namespace {
// A dose volume whose voxel (i, j, k) holds f(i, j, k).
template <class F> std::unique_ptr<TVolume> DoseGrid(int nx, int ny, int nz, F f, B b = {0, 0, 0, 0, 0, 0}) {
    // Bounds with no width in x, as in the default, stand for voxels of size 1 with the grid
    // starting at 0. Voxel i then has its centre at i + 0.5.
    if (b.xMax == b.xMin) b = {0, double(nx), 0, double(ny), 0, double(nz)};
    auto v = std::make_unique<TVolume>("/tmp", "grid", b, nx, ny, nz, lbDose);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) v->SetValueAtVoxel(i, j, k, f(i, j, k));
    return v;
}
} // namespace

TEST(Volume, ConstructorRulesAndOrigins) {
    TVolume a("p", "f", B{-10, 10, -10, 10, -10, 10}, 10, 10, 10, lbDose);
    EXPECT_EQ(a.Error, 0);
    EXPECT_DOUBLE_EQ(a.resX, 2.0);
    // The origin index is the distance from xMin to 0 in voxels: 10 / 2 = 5.
    EXPECT_EQ(a.iOrg, 5);
    EXPECT_EQ(a.SizeInBytes, 8000);
    TVolume b("p", "f", B{0, 20, 0, 20, 0, 20}, 10, 10, 10, lbCT);
    EXPECT_EQ(b.iOrg, 0);
    EXPECT_EQ(b.SizeInBytes, 2000);
    TVolume c("p", "f", B{5, 25, 5, 25, 5, 25}, 10, 10, 10, lbDose);
    // Here 0 lies 5 / 2 = 2.5 voxels below the grid; the index keeps neither the sign nor the
    // fraction.
    EXPECT_EQ(c.iOrg, 2);

    // Arguments of type double select the constructor that takes voxel sizes, while int arguments
    // are counts. 10 / 3 = 3.33 is rounded up to 4 voxels and the bounds stay as given; 10 / 2.5
    // is exactly 4 and gets no extra voxel.
    TVolume r("p", "f", B{0, 10, 0, 10, 0, 10}, 3.0, 3.0, 3.0, lbDose);
    EXPECT_EQ(r.Error, 0);
    EXPECT_EQ(r.SizeX, 4);
    EXPECT_DOUBLE_EQ(r.xMax, 10);
    TVolume r2("p", "f", B{0, 10, 0, 10, 0, 10}, 2.5, 2.5, 2.5, lbDose);
    EXPECT_EQ(r2.SizeX, 4);
    // A voxel size equal to the whole extent is refused here, although a count of 1 given as an
    // int is accepted below.
    TVolume r3("p", "f", B{0, 1, 0, 10, 0, 10}, 1.0, 1.0, 1.0, lbDose);
    EXPECT_EQ(r3.Error, 100);
    EXPECT_FALSE(r3.HasBuffer());

    EXPECT_EQ(TVolume("p", "f", B{0, 1, 0, 1, 0, 1}, 0, 1, 1, lbDose).Error, 100);
    EXPECT_EQ(TVolume("p", "f", B{1, 1, 0, 1, 0, 1}, 1, 1, 1, lbDose).Error, 100);
    EXPECT_EQ(TVolume("p", "f", B{0, 1, 0, 1, 0, 1}, 1, 1, 1, lbDose).Error, 0);
    EXPECT_EQ(TVolume("p", "f", B{0, 1, 0, 1, 0, 1}, 1.0, 1.0, 1.0, 1, 5, 5, lbDose).Error, 100);

    // CreateFrom recomputes voxel sizes from bounds and counts.
    auto from = TVolume::CreateFrom(r);
    // 10 / 4 = 2.5, not the 3.0 that r was built with.
    EXPECT_DOUBLE_EQ(from->resX, 2.5);
    EXPECT_EQ(from->SizeX, 4);
}

TEST(Volume, HugeGridIsRefusedNotWrapped) {
    // 2^31 doses would wrap a 32-bit size; the 64-bit size is checked against the memory budget.
    TVolume v("p", "f", B{0, 1, 0, 1, 0, 1}, 1 << 16, 1 << 16, 1 << 12, lbDose);
    // The counts ask for 2^16 * 2^16 * 2^12 = 2^44 voxels, or 2^47 bytes. Cut to 32 bits that size
    // would be 0 and would pass any upper limit.
    EXPECT_EQ(v.Error, 1);
    EXPECT_FALSE(v.HasBuffer());
}

TEST(Volume, AssignCopiesGridAndVoxelsKeepsOwnUids) {
    auto src = DoseGrid(3, 3, 3, [](int i, int j, int k) { return i + 10 * j + 100 * k; });
    src->vTransform.sx = 4;
    TVolume dst("q", "g", B{0, 1, 0, 1, 0, 1}, 2, 2, 2, lbCT);
    dst.UIDList = std::make_unique<std::vector<std::string>>(std::vector<std::string>{"1.2.3"});
    dst.vTransform.Orientation = {9, 9, 9, 9, 9, 9};
    // The target changes size and voxel kind, from 2 x 2 x 2 CT to 3 x 3 x 3 dose, so its buffer
    // cannot be kept. Path, UIDList and the orientation stay those of the target, while the shift
    // sx comes from the source.
    dst.Assign(*src);
    EXPECT_EQ(dst.SizeX, 3);
    EXPECT_EQ(dst.BytesPerVox, lbDose);
    EXPECT_DOUBLE_EQ(dst.GetValueAtVoxel(2, 1, 2), 212);
    EXPECT_EQ(dst.Path, "q");
    EXPECT_DOUBLE_EQ(dst.vTransform.sx, 4);
    EXPECT_DOUBLE_EQ(dst.vTransform.Orientation[0], 9);
    ASSERT_TRUE(dst.UIDList);
    EXPECT_EQ(dst.UIDList->size(), 1u);
}

TEST(Volume, ShowErrorTextsAndMacroConsole) {
    EXPECT_EQ(VolumeErrorText(220), " Error: Wrong number of columns in dose file");
    EXPECT_EQ(VolumeErrorText(11), " Error: Dose file is incomplete");
    EXPECT_EQ(VolumeErrorText(221), " Error: Unknown");
    EXPECT_EQ(VolumeErrorText(104), " Error: Unable to load the volume data");
    HeadlessUiServices ui;
    HeadlessMacroConsole console;
    // Declared after ui and console, so it is destroyed first and both outlive the scope that uses
    // them.
    ScopedUiServices scope(ui);
    TVolume v("p", "f");
    v.Error = 30;
    v.ShowError();
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, " Error: Wrong slice index");
    ui.SetConsole(&console);
    ui.SetMacroMode(true);
    v.ShowError();
    EXPECT_EQ(ui.Messages.size(), 1u) << "no message box in macro mode";
    ASSERT_FALSE(console.Lines.empty());
    EXPECT_EQ(console.Lines.back().Kind, koError);
    // Showing an error does not clear it.
    EXPECT_EQ(v.Error, 30);
}

TEST(VolumeSampling, VoxelAccessTestsOnlyTheLinearIndex) {
    auto v = DoseGrid(4, 3, 2, [](int i, int j, int k) { return 1 + i + 10 * j + 100 * k; });
    EXPECT_EQ(v->GetValueAtVoxel(-1, 0, 0), 0);
    // Offset 4 is the first voxel of the next row, so i = 4 reads (0, 1, 0). Only offsets outside
    // the buffer give 0: -1 above, and 2 * 12 = 24 below.
    EXPECT_EQ(v->GetValueAtVoxel(4, 0, 0), v->GetValueAtVoxel(0, 1, 0));
    EXPECT_EQ(v->GetValueAtVoxel(0, 0, 2), 0);
    TVolume ct("p", "f", B{0, 1, 0, 1, 0, 1}, 2, 2, 2, lbCT);
    ct.SetValueAtVoxel(1, 1, 1, -7.9);
    // Storing into a 16-bit voxel cuts the fraction towards zero; rounding would give -8.
    EXPECT_EQ(ct.GetValueAtVoxel(1, 1, 1), -7);
    ct.SetValueAtVoxel(0, 0, 0, 70000); // low 16 bits kept
    EXPECT_EQ(ct.GetValueAtVoxel(0, 0, 0), 70000 - 65536);
    TVolume s("p", "f", B{0, 1, 0, 1, 0, 1}, 2, 2, 2, lbStruct);
    s.masks()[0] = uint64_t(1) << 63; // structure 63 is a set bit, not a negative sentinel
    EXPECT_GT(s.GetValueAtVoxel(0, 0, 0), 0);
}

TEST(VolumeSampling, TrilinearReproducesLinearFieldsUpToTheFaces) {
    // A field linear in the voxel centres: trilinear sampling is exact everywhere inside
    // the centres of the first and last voxels, the last voxel included.
    auto f = [](double x, double y, double z) { return 3 + 2 * x - 0.5 * y + 0.25 * z; };
    B b{-2, 3, 1, 5, 0, 3};
    const double rx = 5.0 / 10, ry = 4.0 / 8, rz = 3.0 / 6;
    auto v = DoseGrid(
        10, 8, 6,
        [&](int i, int j, int k) { return f(-2 + (i + 0.5) * rx, 1 + (j + 0.5) * ry, (k + 0.5) * rz); }, b);
    // Starts as true so that the check in the loop proves that the call itself writes false.
    bool out = true;
    for (double x : {-1.75, -1.1, 0.0, 1.3, 2.6, 2.75})
        for (double y : {1.25, 2.2, 4.7, 4.75})
            for (double z : {0.25, 1.0, 2.74}) {
                EXPECT_NEAR(v->getValueAtPoint(x, y, z, out), f(x, y, z), 1e-12) << x << " " << y << " " << z;
                EXPECT_FALSE(out);
            }
    // Beyond the last centre the value of the last voxel holds; at the face the point is outside.
    EXPECT_NEAR(v->getValueAtPoint(2.9, 2.2, 1.0, out), f(2.75, 2.2, 1.0), 1e-12);
    // The range in x is half open: xMin = -2 is inside and takes the value of the first centre,
    // -1.75, while xMax = 3 is outside and gives 0.
    EXPECT_NEAR(v->getValueAtPoint(-2.0, 2.2, 1.0, out), f(-1.75, 2.2, 1.0), 1e-12)
        << "x = xMin samples voxel 0";
    EXPECT_EQ(v->getValueAtPoint(3.0, 2.2, 1.0, out), 0);
    EXPECT_TRUE(out);
    EXPECT_EQ(v->getValueAtPoint(-2.01, 2.2, 1.0, out), 0);
    EXPECT_TRUE(out);
}

TEST(VolumeSampling, LastVoxelContributes) {
    // Squares are not linear in i, so a wrong neighbour or weight changes the result. The point
    // 9.2 lies between the centres 8.5 and 9.5, which gives weight 0.7 to voxel 9 and 0.3 to voxel
    // 8.
    auto v = DoseGrid(10, 2, 2, [](int i, int, int) { return i * i; });
    bool out;
    EXPECT_DOUBLE_EQ(v->getValueAtPoint(9.8, 0.5, 0.5, out), 81);
    EXPECT_DOUBLE_EQ(v->getValueAtPoint(9.2, 0.5, 0.5, out), 0.7 * 81 + 0.3 * 64);
    EXPECT_DOUBLE_EQ(v->getValueAtPoint(8.45, 0.5, 0.5, out), 0.95 * 64 + 0.05 * 49);
    EXPECT_DOUBLE_EQ(v->getValueAtPoint(0.2, 0.5, 0.5, out), 0);
}

TEST(VolumeSampling, CircleSamplesHalfCircle) {
    // With 1.0 in every voxel, a result shows just the number of samples against the divisor.
    auto v = DoseGrid(
        8, 8, 2, [](int, int, int) { return 1.0; }, B{-4, 4, -4, 4, 0, 2});
    bool out;
    // Five samples at t = -2..2 on the upper half circle, divided by (2 + 1)^2 - 4.
    EXPECT_DOUBLE_EQ(v->getValueAtCircle(2, 0, 1, out, false), 5.0 / 5.0);
    EXPECT_DOUBLE_EQ(v->getValueAtCircle(-2, 0, 1, out, false), 0.0);
    EXPECT_DOUBLE_EQ(v->getValueAtCircle(1, 1, 1, out, false), 1.0);
}

TEST(VolumeSlices, CutInsertAndGeometry) {
    auto v = DoseGrid(4, 3, 5, [](int i, int j, int k) { return 1 + i + 10 * j + 100 * k; });
    std::unique_ptr<TSlice> s;
    // Index 5 is one past the last plane. With true the plane is filled from the volume, so the
    // index must exist; with false a blank plane of the right size is made and the index is not
    // checked.
    v->CreateSlice(s, AxisZ, 5, lbDose, true);
    EXPECT_EQ(v->Error, 30);
    EXPECT_FALSE(s);
    v->CreateSlice(s, AxisZ, 5, lbDose, false);
    EXPECT_EQ(v->Error, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Wdt, 4);
    EXPECT_EQ(s->Hgt, 3);
    EXPECT_EQ(s->GetValueAt(1, 1), 0);
    v->CreateSlice(s, AxisX, -1, lbDose, true);
    EXPECT_EQ(v->Error, 30);

    // AxisX: width along z, height along y.
    v->CreateSlice(s, AxisX, 2, lbDose, true);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Wdt, 5);
    EXPECT_EQ(s->Hgt, 3);
    // Column 4 is k and row 1 is j: 1 + 2 + 10 * 1 + 100 * 4 = 413.
    EXPECT_EQ(s->GetValueAt(4, 1), 1 + 2 + 10 + 400);

    // AxisY cut and insert is the identity; AxisX is not (its plane is read reversed).
    auto copy = DoseGrid(4, 3, 5, [](int i, int j, int k) { return 1 + i + 10 * j + 100 * k; });
    for (int j = 0; j < 3; ++j) {
        v->CreateSlice(s, AxisY, j, lbDose, true);
        v->InsertASlice(*s, j);
        EXPECT_EQ(v->Error, 0);
    }
    for (int n = 0; n < 60; ++n) ASSERT_EQ(v->dose()[n], copy->dose()[n]);
    // An AxisX plane of a grid with SizeY != SizeZ does not fit back in.
    v->CreateSlice(s, AxisX, 1, lbDose, true);
    // The cut plane is 5 wide (z) and 3 high (y), but inserting along x expects the width along y
    // and the height along z, so 3 by 5.
    v->InsertASlice(*s, 1);
    EXPECT_EQ(v->Error, 30);
    auto cube = DoseGrid(3, 3, 3, [](int i, int j, int k) { return 1 + i + 10 * j + 100 * k; });
    auto cubeCopy = DoseGrid(3, 3, 3, [](int i, int j, int k) { return 1 + i + 10 * j + 100 * k; });
    // In a cube both layouts have the same size, so the plane is accepted, but its voxels land in
    // other places. Success in Error therefore does not mean that an AxisX plane went back
    // unchanged.
    cube->CreateSlice(s, AxisX, 1, lbDose, true);
    cube->InsertASlice(*s, 1);
    EXPECT_EQ(cube->Error, 0);
    bool differs = false;
    for (int n = 0; n < 27; ++n) differs |= cube->dose()[n] != cubeCopy->dose()[n];
    EXPECT_TRUE(differs);

    // A plane smaller than the sub-volume cross-section is refused.
    TSlice small(AxisY, 2, 2, 1, 1, 0, 0, lbDose);
    v->InsertASlice(small, 0);
    EXPECT_EQ(v->Error, 30);
}

// A plane put into a sub-volume of every voxel kind and along every axis:
// plane pixel (c, r) lands on the voxel the plane's layout names (along x the
// width runs along y in reverse), every other voxel keeps its value.
TEST(VolumeSlices, PutPlanesLandWhereTheirLayoutSays) {
    const int nx = 7, ny = 6, nz = 5;
    for (const LengthInBytes kind : {lbCT, lbDose, lbStruct})
        for (const Axes axis : {AxisX, AxisY, AxisZ}) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << " axis " << axis);
            TVolume v("/tmp", "v", B{0, double(nx), 0, double(ny), 0, double(nz)}, nx, ny, nz, kind);
            ASSERT_EQ(v.Error, 0);
            for (int k = 0; k < nz; ++k)
                for (int j = 0; j < ny; ++j)
                    for (int i = 0; i < nx; ++i) v.SetValueAtVoxel(i, j, k, 7);
            // The sub-volume covers i = 1..4, j = 2..4 and k = 1..3. It stays clear of the upper
            // faces in x and z and starts at a different offset in y, so mixed-up axes or a
            // missing offset show up.
            v.svX = 1, v.svY = 2, v.svZ = 1;
            v.svSizeX = 4, v.svSizeY = 3, v.svSizeZ = 3;
            // The plane's rows are the sub-volume's width; its pixels number from 100.
            const int w = axis == AxisX ? v.svSizeY : v.svSizeX, h = axis == AxisZ ? v.svSizeY : v.svSizeZ;
            TSlice plane(axis, w, h, 1, 1, 0, 0, kind);
            // Values from 100 cannot be confused with the background of 7, and each one names its
            // pixel.
            for (int n = 0; n < w * h; ++n) plane.SetValueAtOffset(n, 100 + n);
            const int at = 2;
            EXPECT_EQ(v.PutSlice(plane, at), 0);
            for (int k = 0; k < nz; ++k)
                for (int j = 0; j < ny; ++j)
                    for (int i = 0; i < nx; ++i) {
                        // At most one of the conditions below holds for a voxel, since each tests
                        // its own axis. For AxisY, voxel (4, 2, 3) expects 100 + 3 + 2 * 4 = 111.
                        // For AxisX at k = 1, j = 2 expects 102 and j = 4 expects 100, because the
                        // width runs backwards.
                        int want = 7;
                        if (axis == AxisY && j == at && i >= 1 && i < 5 && k >= 1 && k < 4)
                            want = 100 + (i - 1) + (k - 1) * 4;
                        if (axis == AxisZ && k == at && i >= 1 && i < 5 && j >= 2 && j < 5)
                            want = 100 + (i - 1) + (j - 2) * 4;
                        if (axis == AxisX && i == at && j >= 2 && j < 5 && k >= 1 && k < 4)
                            want = 100 + (k - 1) * 3 + (2 - (j - 2));
                        ASSERT_EQ(v.GetValueAtVoxel(i, j, k), want) << i << " " << j << " " << k;
                    }
        }
}

TEST(VolumeSlices, SubVolumeCentring) {
    TVolume v("p", "f", B{0, 10, 0, 10, 0, 10}, 10, 10, 10, lbDose);
    v.svSizeX = 4;
    v.CurX = 9;
    v.CentreSubVolume();
    // Centring gives 9 - 4 / 2 = 7, but 7 + 4 passes the end of the grid, so the start is held at
    // 10 - 4 = 6. For CurX = 1 the start would be -1 and is held at 0.
    EXPECT_EQ(v.svX, 6);
    v.CurX = 1;
    v.CentreSubVolume();
    EXPECT_EQ(v.svX, 0);
    v.CurX = 5;
    v.CentreSubVolume();
    EXPECT_EQ(v.svX, 3);
    v.ResetSubVol();
    EXPECT_EQ(v.svSizeX, 10);
}

TEST(VolumeReshape, PackVoxsAveragesBlocks) {
    TVolume v("p", "f", B{0, 4, 0, 4, 0, 2}, 4, 4, 2, lbCT);
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                v.SetValueAtVoxel(i, j, k, 100 * (i / 2) + 10 * (j / 2) + (i % 2) * 2);
    v.PackVoxs(2, 2, 1);
    EXPECT_EQ(v.Error, 0);
    EXPECT_EQ(v.SizeX, 2);
    EXPECT_DOUBLE_EQ(v.resX, 2.0);
    EXPECT_EQ(v.SizeInBytes, 8);
    // The block holds the values 0 and 2 equally often, so its mean is 1. Block (1, 1) has 110 and
    // 112, mean 111.
    EXPECT_EQ(v.GetValueAtVoxel(0, 0, 0), 1);
    EXPECT_EQ(v.GetValueAtVoxel(1, 1, 0), 111);
    TVolume w("p", "f", B{0, 4, 0, 4, 0, 2}, 4, 4, 2, lbCT);
    w.PackVoxs(8, 2, 1); // a larger count: unchanged
    EXPECT_EQ(w.Error, 0);
    EXPECT_EQ(w.SizeX, 4);
}

TEST(VolumeReshape, GrowToFltInterpolatesCorners) {
    auto v = DoseGrid(4, 2, 2, [](int i, int, int) { return double(i); });
    v->GrowToFlt(8, 2, 2, false);
    EXPECT_EQ(v->Error, 0);
    ASSERT_EQ(v->SizeX, 8);
    // New voxel i reads the old grid at index i * 4 / 8, so i = 3 gives 1.5, halfway between
    // voxels 1 and 2.
    for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(v->GetValueAtVoxel(i, 0, 0), std::min(3.0, i * 0.5)) << i;
    auto u = DoseGrid(2, 2, 2, [](int i, int, int) { return i == 0 ? 3.0 : 4.0; });
    u->GrowToFlt(4, 2, 2, true);
    // With true the eight corners are combined as a root mean square: sqrt(100 / 8) = 3.54 instead
    // of the plain mean 3.5. Four corners hold 3 and four hold 4.
    EXPECT_DOUBLE_EQ(u->GetValueAtVoxel(1, 0, 0), std::sqrt((4 * 9 + 4 * 16) / 8.0));
    auto w = DoseGrid(4, 2, 2, [](int i, int, int) { return double(i); });
    w->GrowToFlt(2, 2, 2, false); // a smaller count: unchanged
    EXPECT_EQ(w->SizeX, 4);
}

TEST(VolumeReshape, TranslateAndEnlarge) {
    auto v = DoseGrid(
        2, 2, 2, [](int i, int j, int k) { return 1 + i + 2 * j + 4 * k; }, B{-1, 1, -1, 1, 0, 2});
    v->Translate(0.5, 0, 0, true);
    EXPECT_DOUBLE_EQ(v->xMin, -0.5);
    // The origin is now 0.5 voxels from xMin, and the fraction is dropped.
    EXPECT_EQ(v->iOrg, 0);
    EXPECT_DOUBLE_EQ(v->vTransform.sx, 0.5);
    // One voxel is added on both sides of each axis, 2 + 2 * 1 = 4, so old voxel (i, j, k) sits at
    // (i + 1, j + 1, k + 1) and the border is 0. The result is a new volume; v is still read below
    // for comparison.
    auto big = v->Enlarge(1, 1, 1);
    ASSERT_EQ(big->Error, 0);
    EXPECT_EQ(big->SizeX, 4);
    EXPECT_EQ(big->SizeY, 4);
    EXPECT_EQ(big->SizeZ, 4);
    EXPECT_EQ(big->GetValueAtVoxel(1, 1, 1), v->GetValueAtVoxel(0, 0, 0));
    EXPECT_EQ(big->GetValueAtVoxel(2, 2, 2), v->GetValueAtVoxel(1, 1, 1));
    EXPECT_EQ(big->GetValueAtVoxel(0, 0, 0), 0);
}
