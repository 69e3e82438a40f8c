#include "dose/CTVolume.h"
#include "dose/Slice.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace voren;

namespace {

const TVolume::Bounds kCube{-10, 10, -10, 10, -10, 10};

struct UniformCase {
    int32_t ctval; // the callers' signed form: negative means no margin
    int32_t nx, ny;
    int32_t wantNx, wantNy;
    double wantXMin, wantYMax;
    int16_t wantFill;
};

class UniformCT : public ::testing::TestWithParam<UniformCase> {};

TEST_P(UniformCT, GridAndFill) {
    const UniformCase& c = GetParam();
    auto v = TCTVolume::CreateUniform("p", "id", kCube, c.nx, c.ny, 10, lbCT, c.ctval);
    ASSERT_EQ(v->Error, 0);
    EXPECT_EQ(v->SizeX, c.wantNx);
    EXPECT_EQ(v->SizeY, c.wantNy);
    EXPECT_EQ(v->SizeZ, 10);
    EXPECT_DOUBLE_EQ(v->xMin, c.wantXMin);
    EXPECT_DOUBLE_EQ(v->yMax, c.wantYMax);
    // z is never padded; the voxel size stays that of the request.
    EXPECT_DOUBLE_EQ(v->zMin, -10);
    EXPECT_DOUBLE_EQ(v->zMax, 10);
    EXPECT_NEAR(v->resX, 20.0 / c.nx, 1e-8);
    EXPECT_NEAR(v->resY, 20.0 / c.ny, 1e-8);
    EXPECT_EQ(v->BytesPerVox, lbCT);
    EXPECT_EQ(v->SizeInBytes, int64_t(c.wantNx) * c.wantNy * 10 * 2);
    const int16_t* p = v->ct();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(std::all_of(p, p + v->VoxelCount(), [&](int16_t x) { return x == c.wantFill; }));
    EXPECT_EQ(v->iMax, 2000);
    EXPECT_EQ(v->iMin, 0);
    EXPECT_EQ(v->UIDCount, 0);
    EXPECT_EQ(v->UIDList, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, UniformCT,
                         ::testing::Values(
                             // water phantom: no margin, CT number 1000
                             UniformCase{-1000, 10, 10, 10, 10, -10, 10, 1000},
                             // 10 % margin: 10 -> 12 voxels, 2 cm more on each side
                             UniformCase{1000, 10, 10, 12, 12, -12, 12, 1000},
                             // Trunc(5 * 1.1) - 5 = 0: no margin along x
                             UniformCase{1, 5, 10, 5, 12, -10, 12, 1},
                             // 100 voxels over 20 cm: pad 10, shift 2 cm
                             UniformCase{0, 100, 100, 120, 120, -12, 12, 0},
                             // slab phantom form: no margin, CT number 1
                             UniformCase{-1, 10, 10, 10, 10, -10, 10, 1}));

TEST(CTVolume, ExplicitMarginArgumentMatchesSignedForm) {
    TCTVolume a("p", "id", kCube, 10, 10, 10, lbCT, 1000, TCTVolume::Margin::None);
    TCTVolume b("p", "id", kCube, 10, 10, 10, lbCT, 1000, TCTVolume::Margin::Pad);
    EXPECT_EQ(a.SizeX, 10);
    EXPECT_EQ(b.SizeX, 12);
    EXPECT_EQ(a.ct()[0], 1000);
}

TEST(CTVolume, FailedConstructionFillsNothing) {
    auto v = TCTVolume::CreateUniform("p", "id", kCube, 0, 10, 10, lbCT, 1000);
    EXPECT_EQ(v->Error, 100);
    EXPECT_FALSE(v->HasBuffer());
    EXPECT_EQ(v->iMax, 0);
    EXPECT_EQ(v->iMin, 0);
}

TEST(CTVolume, SetMaxMinStartsAtMinus32767) {
    TCTVolume v("p", "id", kCube, 4, 4, 4, lbCT, 0, TCTVolume::Margin::None);
    std::fill_n(v.ct(), v.VoxelCount(), int16_t(-32768));
    v.SetMaxMin();
    EXPECT_EQ(v.iMax, -32767);
    EXPECT_EQ(v.iMin, -32768);

    std::fill_n(v.ct(), v.VoxelCount(), int16_t(1000));
    v.ct()[5] = -200;
    v.ct()[63] = 3071;
    v.SetMaxMin();
    EXPECT_EQ(v.iMin, -200);
    EXPECT_EQ(v.iMax, 3071);
}

TEST(CTVolume, PlaneCarriesTheVolumeRange) {
    TCTVolume v("p", "id", kCube, 4, 4, 4, lbCT, 1000, TCTVolume::Margin::None);
    v.SetValueAtVoxel(0, 0, 3, 2500); // not in plane y = 1
    v.SetValueAtVoxel(1, 0, 0, 10);
    v.SetMaxMin();
    std::unique_ptr<TSlice> s;
    v.CreateSlice(s, AxisY, 1, lbCT, true);
    ASSERT_EQ(v.Error, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sMin, 10);
    EXPECT_EQ(s->sMax, 2500);
    EXPECT_EQ(s->GetValueAt(0, 0), 1000);

    // A failed cut leaves no plane.
    v.CreateSlice(s, AxisY, 4, lbCT, true);
    EXPECT_EQ(v.Error, 30);
    EXPECT_FALSE(s);
}

TEST(CTVolume, AssignCopiesRangeFromCTOnly) {
    TCTVolume a("p", "a", kCube, 4, 4, 4, lbCT, 7, TCTVolume::Margin::None);
    a.SetMaxMin();
    TCTVolume b("p", "b", kCube, 2, 2, 2, lbCT, 0, TCTVolume::Margin::None);
    b.Assign(a);
    EXPECT_EQ(b.iMin, 7);
    EXPECT_EQ(b.iMax, 7);
    EXPECT_EQ(b.SizeX, 4);
    EXPECT_EQ(b.ct()[10], 7);
    EXPECT_EQ(b.FileName, "b");

    // From a volume of the base class: geometry and voxels only.
    TVolume plain("p", "c", kCube, 2, 2, 2, lbCT);
    b.Assign(plain);
    EXPECT_EQ(b.SizeX, 2);
    EXPECT_EQ(b.iMax, 7);
}

} // namespace
