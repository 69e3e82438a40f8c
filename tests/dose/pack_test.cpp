// Block averaging of a CT volume against the exact block means of
// tools/make_pack_reference.py (numpy, rounded half to even), on voxel sizes
// whose multiples do not come out exactly in floating point.
#include "dose/Volume.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace voren;
using B = TVolume::Bounds;

namespace {

std::vector<int16_t> ReadRaw(const std::string& name) {
    const std::string bytes = vtest::readFile(vtest::fixturesDir() / "pack" / name);
    std::vector<int16_t> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

} // namespace

TEST(PackVoxs, WholeRatiosGiveTheExactBlockMean) {
    const std::vector<int16_t> input = ReadRaw("pack-input.raw");
    ASSERT_EQ(input.size(), 12u * 10u * 8u);
    struct Target {
        int nx, ny, nz;
    };
    for (const double res : {0.1, 0.0976563, 0.13, 0.2734, 1.0 / 3.0}) {
        for (const Target t : {Target{6, 10, 4}, Target{12, 5, 8}, Target{6, 5, 4}, Target{4, 10, 8}}) {
            const std::string name = "pack-" + std::to_string(t.nx) + "x" + std::to_string(t.ny) + "x" +
                                     std::to_string(t.nz) + ".raw";
            SCOPED_TRACE(name + " at " + std::to_string(res));
            const std::vector<int16_t> expected = ReadRaw(name);
            TVolume v("", "p", B{-0.7, -0.7 + 12 * res, 1.3, 1.3 + 10 * res * 1.1, -2.1, -2.1 + 8 * res * 0.9}, 12,
                      10, 8, lbCT);
            ASSERT_EQ(v.VoxelCount(), int64_t(input.size()));
            std::memcpy(v.ct(), input.data(), input.size() * 2);
            v.PackVoxs(t.nx, t.ny, t.nz);
            ASSERT_EQ(v.Error, 0);
            ASSERT_EQ(v.VoxelCount(), int64_t(expected.size()));
            int differ = 0;
            for (size_t n = 0; n < expected.size(); ++n) differ += v.ct()[n] != expected[n];
            EXPECT_EQ(differ, 0);
        }
    }
}

TEST(PackVoxs, UniformVolumesStayUniform) {
    // Whole and fractional ratios alike: every block of value v averages to v.
    struct Case {
        int nx, ny, nz, tx, ty, tz;
    };
    for (const Case c : {Case{12, 10, 8, 6, 5, 4}, Case{15, 7, 9, 7, 3, 4}, Case{10, 10, 10, 3, 10, 7}}) {
        for (const int16_t value : {int16_t(1000), int16_t(1), int16_t(2047)}) {
            TVolume v("", "u", B{0, c.nx * 0.0976563, 0, c.ny * 0.13, 0, c.nz * 0.3}, c.nx, c.ny, c.nz, lbCT);
            for (int64_t n = 0; n < v.VoxelCount(); ++n) v.ct()[n] = value;
            v.PackVoxs(c.tx, c.ty, c.tz);
            ASSERT_EQ(v.Error, 0);
            ASSERT_EQ(v.SizeX, c.tx);
            for (int64_t n = 0; n < v.VoxelCount(); ++n) ASSERT_EQ(v.ct()[n], value) << c.nx << " " << n;
        }
    }
}

TEST(PackVoxs, FractionalRatiosKeepTheBoundaryWeights) {
    // Five voxels into two (ratio 2.5): block 0 takes voxels 0, 1 and half of
    // 2; block 1 starts at voxel 2 (the last of block 0) and takes 2, 3, 4
    // whole. Values 0, 10, 20, 30, 40.
    TVolume v("", "f", B{0, 5 * 0.13, 0, 0.13, 0, 0.13}, 5, 1, 1, lbCT);
    for (int i = 0; i < 5; ++i) v.ct()[i] = int16_t(10 * i);
    v.PackVoxs(2, 1, 1);
    ASSERT_EQ(v.Error, 0);
    EXPECT_EQ(v.ct()[0], 8);  // (0 + 10 + 0.5 * 20) / 2.5
    EXPECT_EQ(v.ct()[1], 30); // (20 + 30 + 40) / 3
}
