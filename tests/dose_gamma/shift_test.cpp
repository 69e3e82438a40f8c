#include "dose/DoseShift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace voren;
using B = TVolume::Bounds;

namespace {
std::unique_ptr<TDosVolume> Rows(std::vector<double> v, int nx, int ny, int nz) {
    auto d = std::make_unique<TDosVolume>("", "d", B{0, double(nx), 0, double(ny), 0, double(nz)}, nx, ny, nz,
                                          kodRaw);
    std::copy(v.begin(), v.end(), d->dose());
    d->SetMaxMin();
    return d;
}
std::vector<double> Values(const TDosVolume& d) {
    return {d.dose(), d.dose() + d.VoxelCount()};
}
} // namespace

TEST(DoseShift, QuarterVoxelShiftsAlongX) {
    struct Case {
        int k;
        std::vector<double> out;
    } cases[] = {
        {2, {1, 1.5, 2.5, 3.5, 5, 5.5, 6.5, 7.5}},
        {4, {1, 1, 2, 3, 5, 5, 6, 7}},
        {-1, {1.25, 2.25, 3.25, 4, 5.25, 6.25, 7.25, 8}},
        {-4, {2, 3, 4, 4, 6, 7, 8, 8}},
        {9, {1, 1, 1, 1.75, 5, 5, 5, 5.75}},
    };
    for (const auto& c : cases) {
        auto d = Rows({1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, 1); // two rows: no value crosses between them
        EXPECT_TRUE(parallel_shvox(*d, 0, c.k));
        EXPECT_EQ(Values(*d), c.out) << "k = " << c.k;
        EXPECT_DOUBLE_EQ(d->fMax, *std::max_element(c.out.begin(), c.out.end()))
            << "extremes follow the shift";
    }
    auto d = Rows({1, 2, 3, 4}, 4, 1, 1);
    EXPECT_FALSE(parallel_shvox(*d, 0, 0));
    EXPECT_EQ(Values(*d), (std::vector<double>{1, 2, 3, 4}));
}

TEST(DoseShift, InteriorFormulaAlongYAndZ) {
    std::vector<double> v(5 * 6 * 7);
    for (size_t n = 0; n < v.size(); ++n) v[n] = double((n * 37) % 101);
    auto d = Rows(v, 5, 6, 7);
    parallel_shvox(*d, 1, 3);
    for (int z = 0; z < 7; ++z)
        for (int y = 1; y < 6; ++y)
            for (int x = 0; x < 5; ++x) {
                const size_t p = x + 5 * y + 30 * z;
                EXPECT_DOUBLE_EQ(d->dose()[p], (3 * v[p - 5] + v[p]) / 4);
            }
    auto e = Rows(v, 5, 6, 7);
    parallel_shvox(*e, 2, 40); // far beyond the planes: every line takes its first value
    for (int x = 0; x < 30; ++x) EXPECT_EQ(e->dose()[x + 30 * 6], v[x]);
}

TEST(DoseShift, AlignFindsTheShiftThatMadeTheReference) {
    std::vector<double> v(8 * 9 * 10);
    for (size_t n = 0; n < v.size(); ++n) {
        const int x = int(n % 8), y = int(n / 8 % 9), z = int(n / 72);
        v[n] = 100 * std::exp(-((x - 4) * (x - 4) + (y - 4.5) * (y - 4.5) + (z - 5) * (z - 5)) / 6.0);
    }
    auto ref = Rows(v, 8, 9, 10);
    parallel_shvox(*ref, 1, 2);
    auto vol = Rows(v, 8, 9, 10);
    AlignShifts s = AlignDoseVolumes(*ref, *vol);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 2);
    EXPECT_EQ(s.z, 0);
    EXPECT_EQ(Values(*vol), Values(*ref));
    auto same = Rows(v, 8, 9, 10);
    auto self = Rows(v, 8, 9, 10);
    s = AlignDoseVolumes(*same, *self);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 0);
    EXPECT_EQ(s.z, 0);
    EXPECT_EQ(Values(*self), v);
}

// Along an axis where the dose does not change every shift fits alike: the
// alignment then moves nothing (it once took the most negative shift, -3/4
// voxel, and so moved a dose that needed no move).
TEST(DoseShift, TiedShiftsMoveNothing) {
    std::vector<double> v(12 * 3 * 4);
    for (size_t n = 0; n < v.size(); ++n) {
        const int x = int(n % 12);
        v[n] = std::exp(-(x - 6.0) * (x - 6.0) / 8.0); // along x only
    }
    auto ref = Rows(v, 12, 3, 4);
    auto vol = Rows(v, 12, 3, 4);
    parallel_shvox(*vol, 0, -2);
    const AlignShifts s = AlignDoseVolumes(*ref, *vol);
    EXPECT_EQ(s.x, 2);
    EXPECT_EQ(s.y, 0);
    EXPECT_EQ(s.z, 0);
    EXPECT_FALSE(s.Zero());
    auto same = Rows(v, 12, 3, 4);
    EXPECT_TRUE(FindAlignment(*ref, *same).Zero());
    // Quarter voxels of 1 cm in mm.
    EXPECT_EQ(AlignmentMm({2, -1, 3}, *ref), (std::array<double, 3>{5, -2.5, 7.5}));
    EXPECT_EQ(AlignmentMmText({5, -2.5, 0}), "x 5.00 mm, y -2.50 mm, z 0.00 mm");
}
