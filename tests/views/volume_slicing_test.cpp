// View-aligned slicing of the unit cube: viewing direction, edge set-up,
// polygon points on the cube, drag turning and the raw volume file.
#include "views/VolumeSlicing.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <set>

using namespace voren::views;

namespace {

float MaxAbs(const TGLVectorf3& p) {
    return std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
}

} // namespace

TEST(VolumeSlicing, NoTurnLooksAlongZWithPlanesPerpendicularToIt) {
    const TGLVectorf3 v = ViewDirection(0, 0);
    EXPECT_FLOAT_EQ(v.x, 0);
    EXPECT_FLOAT_EQ(v.y, 0);
    EXPECT_FLOAT_EQ(v.z, 1);
    const SlicePlan p = PlanSlices(v, 256);
    // Vertex 4 is the first of the largest distance (z = 0.5).
    EXPECT_EQ(p.Nearest, 4);
    EXPECT_FLOAT_EQ(p.MinD, -0.5001f);
    EXPECT_FLOAT_EQ(p.MaxD, 0.5001f);
    // The edges along x and y lie in the planes: never hit.
    for (int k = 0; k < 12; ++k) {
        const int e = p.Edge[size_t(k)];
        const bool alongZ = e >= 4 && e <= 7;
        if (!alongZ) {
            EXPECT_EQ(p.Lambda0[size_t(k)], -1) << e;
            EXPECT_EQ(p.DLambda[size_t(k)], 0) << e;
        } else {
            EXPECT_GT(p.DLambda[size_t(k)], 0) << e;
        }
    }
    std::vector<TGLVectorf3> out;
    SliceVolume(v, 256, out);
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.size() % 12, 0u);
    // The lowest plane (at the margin) cuts nothing: 255 slices.
    EXPECT_EQ(out.size(), 255u * 12);
    for (size_t s = 0; s < out.size(); s += 12) {
        for (size_t k = 0; k < 12; ++k) EXPECT_FLOAT_EQ(out[s + k].z, out[s].z);
        if (s > 0) { EXPECT_LT(out[s].z, out[s - 12].z); } // back to front: decreasing distance
    }
    // Each slice is the full square.
    std::set<std::pair<float, float>> corners;
    for (size_t k = 0; k < 12; ++k) corners.insert({out[k].x, out[k].y});
    EXPECT_EQ(corners.size(), 4u);
}

TEST(VolumeSlicing, FourEdgesParallelToThePlanesInATurnAboutY) {
    const TGLVectorf3 v = ViewDirection(0, 30);
    EXPECT_NEAR(v.x, -0.5, 1e-6);
    EXPECT_NEAR(v.y, 0, 1e-6);
    EXPECT_NEAR(v.z, std::sqrt(3.0) / 2, 1e-6);
    const SlicePlan p = PlanSlices(v, 256);
    int parallel = 0;
    for (int k = 0; k < 12; ++k)
        if (p.Lambda0[size_t(k)] == -1 && p.DLambda[size_t(k)] == 0) {
            ++parallel;
            const int e = p.Edge[size_t(k)];
            EXPECT_TRUE(e == 1 || e == 3 || e == 9 || e == 11) << e; // the edges along y
        }
    EXPECT_EQ(parallel, 4);
}

class SlicingDirections : public ::testing::TestWithParam<std::pair<double, double>> {};

TEST_P(SlicingDirections, EveryPointOnTheCubeAndInItsPlane) {
    const auto [rx, ry] = GetParam();
    const TGLVectorf3 v = ViewDirection(rx, ry);
    EXPECT_NEAR(Dot(v, v), 1, 1e-6);
    std::vector<TGLVectorf3> out;
    SliceVolume(v, 256, out);
    ASSERT_GT(out.size(), 100u * 12);
    EXPECT_LE(out.size(), size_t(slicing::BufferVertices));
    const SlicePlan p = PlanSlices(v, 256);
    for (size_t s = 0; s < out.size(); s += 12) {
        const float d0 = Dot(v, out[s]);
        for (size_t k = 0; k < 12; ++k) {
            EXPECT_NEAR(MaxAbs(out[s + k]), 0.5f, 1e-5) << s + k;
            EXPECT_NEAR(Dot(v, out[s + k]), d0, 1e-5);
        }
        EXPECT_GT(d0, p.MinD);
        EXPECT_LT(d0, p.MaxD);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SlicingDirections,
                         ::testing::Values(std::pair{0.0, 0.0}, std::pair{0.0, 30.0}, std::pair{25.0, 40.0},
                                           std::pair{-60.0, 135.0}, std::pair{90.0, 0.0},
                                           std::pair{33.3, -200.0}));

TEST(VolumeSlicing, FewerSlicesAndTheBufferLimit) {
    std::vector<TGLVectorf3> out{{9, 9, 9}};
    SliceVolume(ViewDirection(10, 20), 4, out);
    EXPECT_LE(out.size(), 4u * 12);
    EXPECT_GE(out.size(), 3u * 12);
    EXPECT_NE(out.front().x, 9); // filled from the start
    SliceVolume(ViewDirection(10, 20), 100000, out);
    EXPECT_LE(out.size(), size_t(slicing::BufferVertices));
}

TEST(VolumeSlicing, DragTurnsAFifthOfADegreePerPixel) {
    View3DModel m;
    m.Init();
    EXPECT_EQ(m.vTextureSlices.size(), 255u * 12);
    m.MouseMove(100, 100); // no press: nothing
    EXPECT_FALSE(m.viewRotated);
    m.MouseDown(10, 20, false); // right button: nothing
    EXPECT_EQ(m.state, 0);
    m.MouseDown(10, 20, true);
    EXPECT_EQ(m.state, 1);
    EXPECT_TRUE(m.MouseMove(60, 20));
    EXPECT_DOUBLE_EQ(m.rY, 10);
    EXPECT_DOUBLE_EQ(m.rX, 0);
    EXPECT_TRUE(m.viewRotated);
    EXPECT_TRUE(m.MouseMove(60, -30));
    EXPECT_DOUBLE_EQ(m.rX, -10);
    m.MouseUp();
    EXPECT_FALSE(m.viewRotated);
    EXPECT_EQ(m.state, 0);
    EXPECT_FALSE(m.MouseMove(0, 0));
    m.SetupView();
    const TGLVectorf3 v = ViewDirection(-10, 10);
    EXPECT_FLOAT_EQ(m.ViewDir.x, v.x);
    EXPECT_FLOAT_EQ(m.ViewDir.y, v.y);
    // A new showing starts unturned.
    m.Init();
    EXPECT_EQ(m.rX, 0);
    EXPECT_EQ(m.rY, 0);
}

TEST(VolumeSlicing, RawVolumeFile) {
    vtest::TempDir dir;
    std::vector<uint8_t> data{1, 2, 3};
    EXPECT_FALSE(ReadRawVolume(dir / "none.raw", data));
    EXPECT_TRUE(data.empty());
    vtest::writeFile(dir / "short.raw", std::string(1000, 'a'));
    EXPECT_FALSE(ReadRawVolume(dir / "short.raw", data));
    const std::vector<uint8_t> ph = SpherePhantom(100);
    ASSERT_EQ(ph.size(), size_t(VolumeBytes));
    auto at = [&](int i, int j, int k) { return ph[(size_t(k) * VolumeSide + size_t(j)) * VolumeSide + size_t(i)]; };
    EXPECT_GT(at(128, 128, 128), 0);
    EXPECT_EQ(at(0, 0, 0), 0);
    EXPECT_EQ(at(128, 128, 10), 0);   // outside the radius along z
    EXPECT_GT(at(128, 128, 40), 0);   // inside
    EXPECT_GT(at(183, 128, 128), at(73, 128, 128)); // the dense ball lies towards +x
    vtest::writeFile(dir / "v.raw", std::string(ph.begin(), ph.end()));
    ASSERT_TRUE(ReadRawVolume(dir / "v.raw", data));
    EXPECT_EQ(data, ph);
}

// A file far longer than the volume (sparse: 64 GiB of which only the start
// is written) gives the volume from its start; the rest is never read.
TEST(VolumeSlicing, RawVolumeFileLongerThanTheVolume) {
    vtest::TempDir dir;
    const auto file = dir / "long.raw";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const char head[] = "volume";
    ASSERT_EQ(::write(fd, head, sizeof head), ssize_t(sizeof head));
    ASSERT_EQ(::ftruncate(fd, VolumeBytes << 12), 0);
    ::close(fd);
    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadRawVolume(file, data));
    ASSERT_EQ(data.size(), size_t(VolumeBytes));
    EXPECT_EQ(std::memcmp(data.data(), head, sizeof head), 0);
    EXPECT_EQ(data.back(), 0);
}
