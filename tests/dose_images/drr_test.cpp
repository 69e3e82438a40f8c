#include "dose/DRR.h"

#include "dose/CTVolume.h"
#include "dose/StrucVolume.h"
#include "model/UiServices.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace voren;

namespace {

using B = TVolume::Bounds;

// A CT of nx x ny x nz voxels of rx x ry x rz cm with its lower corner at (x0, y0, z0) cm.
std::unique_ptr<TCTVolume> MakeCTAt(double x0, double y0, double z0, int nx, int ny, int nz, double rx, double ry,
                                    double rz, const std::function<int(int, int, int)>& f) {
    auto v = std::make_unique<TCTVolume>("", "ct", B{x0, x0 + nx * rx, y0, y0 + ny * ry, z0, z0 + nz * rz}, nx, ny,
                                         nz, lbCT, 0, TCTVolume::Margin::None);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) v->ct()[i + j * nx + k * nx * ny] = int16_t(f(i, j, k));
    v->SetMaxMin();
    return v;
}

// A CT of nx x ny x nz voxels of `res` cm with its lower corner at (-3, 2, -1) cm.
std::unique_ptr<TCTVolume> MakeCT(int nx, int ny, int nz, double res,
                                  const std::function<int(int, int, int)>& f) {
    return MakeCTAt(-3, 2, -1, nx, ny, nz, res, res, res, f);
}

T3DFPoint Centre(const TCTVolume& ct) {
    return {ct.SizeX * ct.resX / 2, ct.SizeY * ct.resY / 2, ct.SizeZ * ct.resZ / 2};
}

// The attenuation sum of a pixel.
double Sum(double pixel) {
    return -std::log(1 - pixel / 10000);
}

struct Image {
    DRRGeometry g;
    std::vector<double> pix;
    std::vector<uint64_t> mask;
    double at(int c, int r) const { return pix[size_t(c + r * g.W)]; }
};

Image Render(const TCTVolume& ct, const T3DAngles& ang, const DRRCfgArray& cfg,
             const TStrucVolume* sv = nullptr, T3DFPoint iso = {-1, -1, -1}) {
    Image im;
    if (iso.X < 0) iso = Centre(ct);
    im.g = DRRSetup(ct, iso, 100, ang);
    im.pix.assign(size_t(im.g.W) * size_t(im.g.H), -1);
    im.mask.assign(im.pix.size(), 99);
    for (int r = 0; r < im.g.H; ++r)
        DRRRow(im.g, ct, sv, cfg, r, im.pix.data() + r * im.g.W, im.mask.data() + r * im.g.W);
    return im;
}

// The marches DRRRows can take on this processor (the scalar one always).
std::vector<DRRMarch> Marches() {
    std::vector<DRRMarch> all = {DRRMarch::Auto, DRRMarch::Scalar};
    for (const DRRMarch m : {DRRMarch::AVX2, DRRMarch::AVX512})
        if (DRRMarchAvailable(m))
            all.push_back(m);
        else
            std::printf("this processor has no %s march: not compared\n",
                        m == DRRMarch::AVX2 ? "AVX2" : "AVX-512");
    return all;
}

const char* Name(DRRMarch m) {
    switch (m) {
    case DRRMarch::Auto:
        return "auto";
    case DRRMarch::Scalar:
        return "scalar";
    case DRRMarch::AVX2:
        return "AVX2";
    default:
        return "AVX-512";
    }
}

size_t DifferingBits(const std::vector<double>& a, const std::vector<double>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += std::memcmp(&a[i], &b[i], sizeof(double)) != 0;
    return n + (a.size() != b.size());
}

} // namespace

TEST(DRRTemplate, Presets) {
    const DRRCfgArray bones = DRRTemplate(dtpBones);
    EXPECT_EQ(bones[1].CTmin, 1160);
    EXPECT_EQ(bones[1].CTmax, 5500);
    EXPECT_EQ(bones[1].Wght, 1);
    EXPECT_EQ(bones[0].Wght, 0);
    EXPECT_EQ(bones[2].clipMax, 5);
    const DRRCfgArray soft = DRRTemplate(dtpSoft);
    EXPECT_EQ(soft[0].CTmin, 200);
    EXPECT_EQ(soft[1].CTmin, 901);
    EXPECT_EQ(soft[2].CTmin, 1159);
    EXPECT_EQ(soft[0].clipMax, 10);
    const DRRCfgArray lung = DRRTemplate(dtpLung);
    EXPECT_EQ(lung[0].CTmin, 50);
    EXPECT_EQ(lung[0].CTmax, 400);
    EXPECT_EQ(lung[1].Wght, 0);
    EXPECT_EQ(DRRTemplate(dtpBreast)[0].CTmax, 850);
    EXPECT_EQ(DRRTemplate(dtpPhantom)[2].Wght, 1);
    for (auto t : {dtpBones, dtpSoft, dtpPhantom, dtpLung, dtpBreast})
        for (const DRRCfgPar& w : DRRTemplate(t)) {
            EXPECT_FALSE(w.clipFlg);
            EXPECT_EQ(w.clipMin, 1);
        }
    for (const DRRCfgPar& w : DRRTemplate(dtpNone)) EXPECT_EQ(w.Wght, 0);
}

TEST(DRRSetup, DetectorFromTheVoxelSizesAndTheBeam) {
    auto ct = MakeCT(10, 10, 10, 1, [](int, int, int) { return 1000; });
    ct->resX = 0.2, ct->resY = 0.3, ct->resZ = 0.5;
    const T3DFPoint iso{1, 2, 3};
    struct Case {
        double G, T;
        double pw, ph;
        T3DFPoint source;
    };
    const Case cases[] = {
        {0, 0, 0.15, 0.225, {1, 2, -97}},
        // Gantry 90: the beam comes along x, the detector columns run along z.
        {90, 0, 0.375, 0.225, {101, 2, 3}},
        {270, 0, 0.375, 0.225, {-99, 2, 3}},
        // Table 90 turns the gantry plane: the beam comes along y, columns along z, rows along x.
        {90, 90, 0.375, 0.15, {1, -98, 3}},
    };
    for (const Case& c : cases) {
        const DRRGeometry g = DRRSetup(*ct, iso, 100, {30, c.G, c.T});
        ASSERT_TRUE(g.Valid);
        EXPECT_NEAR(g.pw, c.pw, 1e-12) << c.G << " " << c.T;
        EXPECT_NEAR(g.ph, c.ph, 1e-12) << c.G << " " << c.T;
        EXPECT_EQ(g.W, int(60 / g.pw));
        EXPECT_EQ(g.H, int(60 / g.ph));
        EXPECT_NEAR(g.W, 60 / c.pw, 1.0);
        EXPECT_NEAR(g.Source.X, c.source.X, 1e-9);
        EXPECT_NEAR(g.Source.Y, c.source.Y, 1e-9);
        EXPECT_NEAR(g.Source.Z, c.source.Z, 1e-9);
        EXPECT_EQ(g.Step, 0.2);
        EXPECT_NEAR(g.EX, 2, 1e-12);
        EXPECT_NEAR(g.EY, 3, 1e-12);
        EXPECT_NEAR(g.EZ, 5, 1e-12);
    }
}

TEST(DRRRow, UniformBoxGivesThePathLength) {
    // 10 x 8 x 12 cm of CT number 1000 in 0.5 cm voxels; the source 100 cm before the centre.
    auto ct = MakeCT(20, 16, 24, 0.5, [](int, int, int) { return 1000; });
    const Image im = Render(*ct, {0, 0, 0}, DRRTemplate(dtpNone));
    ASSERT_EQ(im.g.W, 160);
    ASSERT_EQ(im.g.H, 160);
    const double mu = 0.1278;
    int throughZ = 0, missed = 0;
    for (int r = 0; r < im.g.H; ++r)
        for (int c = 0; c < im.g.W; ++c) {
            // Ray from the source to the detector point (x, y, 150 cm beyond the source).
            const double x = -80 * im.g.pw + c * im.g.pw, y = -80 * im.g.ph + r * im.g.ph;
            const double sx = 5, sy = 4; // box half widths
            // Position at depth z in the frame of the box centre (source at z = -100).
            auto at = [&](double z) { return std::pair{x * (z + 100) / 150, y * (z + 100) / 150}; };
            const auto [x0, y0] = at(-6);
            const auto [x1, y1] = at(6);
            const double len = 12 * std::sqrt(x * x + y * y + 150 * 150) / 150;
            const double v = im.at(c, r);
            if (std::fabs(x0) < sx - 1e-3 && std::fabs(y0) < sy - 1e-3 && std::fabs(x1) < sx - 1e-3 &&
                std::fabs(y1) < sy - 1e-3) {
                // Enters and leaves through the z faces: the path is 12 cm stretched by the slant.
                ASSERT_NEAR(Sum(v) / mu, len, 3e-4) << c << " " << r;
                EXPECT_EQ(im.mask[size_t(c + r * im.g.W)], 0u);
                ++throughZ;
            } else if (std::fabs(x0) > sx + 1e-3 && std::fabs(x1) > sx + 1e-3 && x0 * x1 > 0) {
                ASSERT_EQ(v, 0) << c << " " << r;
                ++missed;
            } else if (std::fabs(y0) > sy + 1e-3 && std::fabs(y1) > sy + 1e-3 && y0 * y1 > 0) {
                ASSERT_EQ(v, 0) << c << " " << r;
                ++missed;
            }
        }
    EXPECT_GT(throughZ, 1000);
    EXPECT_GT(missed, 10000);
}

TEST(DRRRow, CentralRayAlongTheBeam) {
    // Box 10 x 8 x 12 cm; the central ray crosses it along the beam axis.
    auto ct = MakeCT(20, 16, 24, 0.5, [](int, int, int) { return 1500; });
    struct Case {
        double G, T, path;
    };
    const Case cases[] = {{0, 0, 12}, {180, 0, 12}, {90, 0, 10}, {270, 0, 10}, {90, 90, 8}, {0, 90, 12}};
    for (const Case& c : cases) {
        const Image im = Render(*ct, {0, c.G, c.T}, DRRTemplate(dtpNone));
        ASSERT_EQ(im.g.W % 2, 0);
        ASSERT_EQ(im.g.H % 2, 0);
        EXPECT_NEAR(Sum(im.at(im.g.W / 2, im.g.H / 2)) / (0.1278 * 1.5), c.path, 3e-4) << c.G << " " << c.T;
    }
}

TEST(DRRRow, SymmetricPhantomGivesASymmetricImage) {
    // A ball of CT number 2000 in water, centred in the box.
    auto ct = MakeCT(24, 24, 20, 0.5, [](int i, int j, int k) {
        const double x = i - 11.5, y = j - 11.5, z = k - 9.5;
        return x * x + y * y + z * z < 36 ? 2000 : 1000;
    });
    const Image im = Render(*ct, {0, 0, 0}, DRRTemplate(dtpNone));
    const int W = im.g.W, H = im.g.H;
    for (int r = 1; r < H; ++r)
        for (int c = 1; c < W; ++c) {
            ASSERT_NEAR(im.at(c, r), im.at(W - c, r), 1e-6) << c << " " << r;
            ASSERT_NEAR(im.at(c, r), im.at(c, H - r), 1e-6) << c << " " << r;
        }
    // The ball shows: more attenuation through its centre than beside it.
    EXPECT_GT(im.at(W / 2, H / 2), im.at(W / 2 + 30, H / 2) + 1000);
}

TEST(DRRRow, WindowsWeighTheSamples) {
    // Left half CT number 300, right half 1000, along the whole beam path.
    auto ct = MakeCT(40, 16, 24, 0.5, [](int i, int, int) { return i < 20 ? 300 : 1000; });
    const double mu = 0.1278, path = 12;
    const DRRCfgArray none = DRRTemplate(dtpNone);
    DRRCfgArray off = none;
    for (DRRCfgPar& w : off) w = {50, 400, 0, 1, 5, false}; // weights 0: every window off
    DRRCfgArray half = none;
    half[0] = {200, 500, 0.5, 0, 0, false};
    const Image plain = Render(*ct, {0, 0, 0}, none);
    const Image offIm = Render(*ct, {0, 0, 0}, off);
    const Image lung = Render(*ct, {0, 0, 0}, DRRTemplate(dtpLung));
    const Image halfIm = Render(*ct, {0, 0, 0}, half);
    EXPECT_EQ(plain.pix, offIm.pix);
    // Rays about 3 cm left and right of the boundary between the halves.
    const int r = plain.g.H / 2, cL = plain.g.W / 2 - 12, cR = plain.g.W / 2 + 12;
    EXPECT_NEAR(Sum(plain.at(cL, r)), mu * 0.3 * path, 1e-3);
    EXPECT_NEAR(Sum(plain.at(cR, r)), mu * 1.0 * path, 1e-3);
    // Lung: only 50 < CT < 400 counts.
    EXPECT_NEAR(lung.at(cL, r), plain.at(cL, r), 1e-9);
    EXPECT_EQ(lung.at(cR, r), 0);
    // A window of weight 0.5 for 200 < CT < 500; other samples count 0.
    EXPECT_NEAR(Sum(halfIm.at(cL, r)), 0.5 * mu * 0.3 * path, 1e-3);
    EXPECT_EQ(halfIm.at(cR, r), 0);
    // Bones: 1160 < CT < 5500 only.
    const Image bones = Render(*ct, {0, 0, 0}, DRRTemplate(dtpBones));
    EXPECT_EQ(bones.at(cL, r), 0);
    EXPECT_EQ(bones.at(cR, r), 0);
}

TEST(DRRRow, DepthClipping) {
    auto ct = MakeCT(40, 32, 48, 0.25, [](int, int, int) { return 1000; });
    DRRCfgArray cfg = DRRTemplate(dtpNone);
    cfg[0] = {0, 5000, 1, 1, 5, true};
    const Image im = Render(*ct, {0, 0, 0}, cfg);
    // Only the samples 1 to 5 cm deep count.
    EXPECT_NEAR(Sum(im.at(im.g.W / 2, im.g.H / 2)) / 0.1278, 4, 0.25 + 1e-9);
    // Clipping in a later window is reached only when earlier windows are off.
    cfg[0] = {0, 5000, 0, 1, 5, false};
    cfg[1] = {0, 5000, 1, 2, 4, true};
    const Image im2 = Render(*ct, {0, 0, 0}, cfg);
    EXPECT_NEAR(Sum(im2.at(im.g.W / 2, im.g.H / 2)) / 0.1278, 2, 0.25 + 1e-9);
}

TEST(DRRRow, StructuresCrossedAlongTheRay) {
    auto ct = MakeCT(20, 16, 24, 0.5, [](int, int, int) { return 1000; });
    TStrucVolume sv(*ct, "", "p");
    ASSERT_EQ(sv.Error, 0);
    // Structure 63: a block around the centre; structure 2: a block 3 cm to the +x side, deep in z.
    for (int k = 8; k < 16; ++k)
        for (int j = 6; j < 10; ++j)
            for (int i = 8; i < 12; ++i) sv.SetStrucValueAtVoxel(i, j, k, 63, true);
    for (int k = 18; k < 22; ++k)
        for (int j = 6; j < 10; ++j)
            for (int i = 15; i < 18; ++i) sv.SetStrucValueAtVoxel(i, j, k, 2, true);
    const Image im = Render(*ct, {0, 0, 0}, DRRTemplate(dtpNone), &sv);
    const int W = im.g.W, H = im.g.H;
    const uint64_t top = 1ull << 63;
    EXPECT_EQ(im.mask[size_t(W / 2 + H / 2 * W)], top);
    // 4.5 cm to +x on the detector: about 3.1 cm from the centre at the depth of structure 2.
    const int c2 = W / 2 + 12;
    EXPECT_EQ(im.mask[size_t(c2 + H / 2 * W)], 4u);
    EXPECT_EQ(im.mask[size_t(W / 2 + 40 + (H / 2 + 40) * W)], 0u);
    int any = 0;
    for (uint64_t m : im.mask) {
        EXPECT_EQ(m & ~(top | 4u), 0u);
        any += m != 0;
    }
    EXPECT_GT(any, 100);
    // The pictures are the same with and without structures.
    const Image plain = Render(*ct, {0, 0, 0}, DRRTemplate(dtpNone));
    EXPECT_EQ(plain.pix, im.pix);
}

TEST(DRRRow, SameOnAnyNumberOfThreads) {
    auto ct =
        MakeCT(30, 20, 25, 0.4, [](int i, int j, int k) { return 500 + (i * 37 + j * 11 + k * 5) % 700; });
    std::unique_ptr<TSlice> a, b;
    std::unique_ptr<TStrucSlice> sa, sb;
    const int old = omp_get_max_threads();
    omp_set_num_threads(1);
    EXPECT_EQ(ComputeDRR(*ct, nullptr, Centre(*ct), 100, {0, 30, 10}, DRRTemplate(dtpSoft), a, sa),
              ProcessResult::Completed);
    omp_set_num_threads(4);
    EXPECT_EQ(ComputeDRR(*ct, nullptr, Centre(*ct), 100, {0, 30, 10}, DRRTemplate(dtpSoft), b, sb),
              ProcessResult::Completed);
    omp_set_num_threads(old);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->PixelCount(), b->PixelCount());
    EXPECT_TRUE(std::equal(a->dose(), a->dose() + a->PixelCount(), b->dose()));
}

// The parallel radiograph skips the interpolation where the CT is 0 (cells,
// and whole blocks of 8 cells along each axis): every pixel must be the plain
// march's to the bit. A body in one corner of a grid whose sizes are no
// multiple of the block; in the air, single voxels whose cells lie just past
// the last cell of an empty block or just before the first cell of one, along
// each axis, and voxels on the box faces; beams through them both ways along
// each axis and obliquely.
TEST(DRRRows, SkippingTheAirChangesNoPixel) {
    const int nx = 37, ny = 29, nz = 43;
    auto ct = MakeCT(nx, ny, nz, 0.3, [&](int i, int j, int k) {
        const double x = (i - 26) / 8.0, y = (j - 18) / 8.0, z = (k - 30) / 10.0;
        if (x * x + y * y + z * z < 1) return 700 + (i * 7 + j * 13 + k * 3) % 600;
        const int lone[][3] = {{9, 3, 3},  {7, 3, 11},  {3, 9, 19},          {11, 7, 19},
                               {3, 19, 9}, {11, 19, 7}, {nx - 1, 3, nz - 1}, {0, ny - 1, 0}};
        for (const auto& v : lone)
            if (i == v[0] && j == v[1] && k == v[2]) return 1500;
        return 0;
    });
    std::vector<T3DAngles> beams;
    for (const double g : {0.0, 90.0, 180.0, 270.0})
        for (const double t : {0.0, 90.0}) beams.push_back({0, g, t});
    beams.push_back({0, 33, 17});
    beams.push_back({0, 200, -40});
    for (const T3DAngles& ang : beams)
        for (const DRRTemplateNames t : {dtpNone, dtpBones}) {
            SCOPED_TRACE(::testing::Message()
                         << "gantry " << ang.G << " table " << ang.T << " template " << t);
            const Image plain = Render(*ct, ang, DRRTemplate(t));
            size_t lit = 0;
            for (const double v : plain.pix) lit += v > 0;
            EXPECT_GT(lit, 100u); // the body is in the picture
            for (const DRRMarch march : Marches()) {
                std::vector<double> rows(plain.pix.size(), -1);
                DRRRows(plain.g, *ct, nullptr, DRRTemplate(t), rows.data(), nullptr, march);
                EXPECT_EQ(DifferingBits(rows, plain.pix), 0u) << Name(march);
            }
        }
}

// The pictures of a phantom from several sides with and without windows,
// pinned to the bits the march gave before it was made faster (a checksum of
// every pixel's bits): a faster march must not move any of them.
TEST(DRRRows, PicturesKeepTheirBits) {
    auto ct = MakeCT(41, 33, 27, 0.25, [](int i, int j, int k) {
        const double x = (i - 20) / 16.0, y = (j - 16) / 13.0, z = (k - 13) / 11.0;
        if (x * x + y * y + z * z >= 1) return (i + j + k) % 11 == 0 ? 3 : 0;
        return 200 + (i * 37 + j * 11 + k * 5) % 1500;
    });
    struct Case {
        T3DAngles ang;
        DRRTemplateNames t;
        uint64_t bits;
    };
    const Case cases[] = {
        {{0, 0, 0}, dtpNone, 0x726074f135f148cfull},    {{0, 90, 0}, dtpNone, 0x6e307bf9c719b10eull},
        {{0, 33, 17}, dtpBones, 0x04784b80817d19a5ull}, {{0, 200, -40}, dtpSoft, 0xb46174be51ee09a0ull},
        {{0, 270, 90}, dtpLung, 0xb13da8110b2f6b09ull}, {{0, 10, 5}, dtpPhantom, 0xed4bdd0b616c2307ull},
    };
    for (const Case& c : cases) {
        const DRRGeometry g = DRRSetup(*ct, Centre(*ct), 100, c.ang);
        for (const DRRMarch march : Marches()) {
            std::vector<double> pix(size_t(g.W) * size_t(g.H));
            DRRRows(g, *ct, nullptr, DRRTemplate(c.t), pix.data(), nullptr, march);
            uint64_t h = 1469598103934665603ull; // FNV-1a over the bytes of every pixel
            for (const double v : pix) {
                uint64_t b;
                std::memcpy(&b, &v, 8);
                for (int k = 0; k < 8; ++k) h = (h ^ ((b >> (8 * k)) & 0xFF)) * 1099511628211ull;
            }
            EXPECT_EQ(h, c.bits) << "gantry " << c.ang.G << " table " << c.ang.T << " template " << c.t << " "
                                 << Name(march);
        }
    }
}

// Every march DRRRows can take gives the plain march's pixels and masks to
// the bit: air of a scan (no CT number 0 anywhere), negative and very large
// CT numbers, voxels of three sizes, a CT of one column, windows with depth
// clips, a structure grid of its own (shifted, other voxels, partly outside
// the CT, bits 0 and 63), and detectors whose widths are no multiple of the
// lanes, wider than the CT, from several sides.
TEST(DRRRows, EveryMarchGivesThePlainMarchsBits) {
    const auto ctOf = [](int nx, int ny, int nz, double rx, double ry, double rz,
                         const std::function<int(int, int, int)>& f) {
        return MakeCTAt(-2, 1, -1, nx, ny, nz, rx, ry, rz, f);
    };
    const auto body = [](int i, int j, int k) {
        const double x = (i - 13) / 9.0, y = (j - 10) / 8.0, z = (k - 11) / 9.0;
        if (x * x + y * y + z * z < 1) {
            const int n = (i * 37 + j * 11 + k * 5) % 23;
            return n == 0 ? -900 : n == 1 ? 32000 : 300 + n * 97; // a negative and a very large one
        }
        return (i * 7 + j * 13 + k * 3) % 21; // the air of a scan: 0-20
    };
    std::vector<std::unique_ptr<TCTVolume>> cts;
    cts.push_back(ctOf(27, 21, 23, 0.3, 0.35, 0.4, body));
    cts.push_back(ctOf(1, 21, 23, 0.5, 0.3, 0.3, body));
    // The structures on a grid of its own.
    const auto sgrid = ctOf(20, 16, 30, 0.45, 0.4, 0.25, [](int, int, int) { return 0; });
    sgrid->xMin += 1.3, sgrid->xMax += 1.3, sgrid->yMin -= 0.7, sgrid->yMax -= 0.7;
    TStrucVolume sv(*sgrid, "", "s");
    ASSERT_EQ(sv.Error, 0);
    for (int k = 4; k < 24; ++k)
        for (int j = 2; j < 12; ++j)
            for (int i = 3; i < 15; ++i) {
                if ((i + j) % 3 == 0) sv.SetStrucValueAtVoxel(i, j, k, 63, true);
                if (k > 15 && i < 9) sv.SetStrucValueAtVoxel(i, j, k, 0, true);
                if (j == 5) sv.SetStrucValueAtVoxel(i, j, k, 17, true);
            }
    DRRCfgArray clips = DRRTemplate(dtpNone);
    clips[0] = {0, 5000, 0, 1.5, 6, true};   // a depth clip, no weight
    clips[1] = {200, 900, 0.7, 0, 0, false}; // soft tissue weighed 0.7
    clips[2] = {-1000, 100, 2, 0.5, 9, true};
    const std::vector<std::pair<const char*, DRRCfgArray>> cfgs = {
        {"none", DRRTemplate(dtpNone)}, {"soft", DRRTemplate(dtpSoft)}, {"clips", clips}};
    const T3DAngles beams[] = {{0, 0, 0}, {0, 90, 0}, {0, 33, 17}, {0, 200, -40}, {0, 270, 90}};
    size_t lit = 0, marked = 0;
    for (const auto& ct : cts)
        for (const T3DAngles& ang : beams)
            for (const auto& [cfgName, cfg] : cfgs)
                for (const TStrucVolume* s :
                     {static_cast<const TStrucVolume*>(nullptr), static_cast<const TStrucVolume*>(&sv)}) {
                    SCOPED_TRACE(::testing::Message()
                                 << ct->SizeX << " columns, gantry " << ang.G << " table " << ang.T << ", "
                                 << cfgName << (s ? ", structures" : ""));
                    DRRGeometry g = DRRSetup(*ct, Centre(*ct), 100, ang);
                    ASSERT_TRUE(g.Valid);
                    // 37 x 19 pixels, each twice as wide as DRRSetup's: a detector wider than the CT.
                    g.pw *= 2, g.ph *= 2, g.W = 37, g.H = 19;
                    std::vector<double> plain(size_t(g.W) * g.H);
                    std::vector<uint64_t> plainMask(plain.size());
                    for (int r = 0; r < g.H; ++r)
                        DRRRow(g, *ct, s, cfg, r, plain.data() + r * g.W, plainMask.data() + r * g.W);
                    for (const double v : plain) lit += v > 0;
                    for (const uint64_t m : plainMask) marked += m != 0;
                    for (const DRRMarch march : Marches()) {
                        std::vector<double> pix(plain.size(), -1);
                        std::vector<uint64_t> mask(plain.size(), 99);
                        DRRRows(g, *ct, s, cfg, pix.data(), mask.data(), march);
                        EXPECT_EQ(DifferingBits(pix, plain), 0u) << Name(march);
                        EXPECT_EQ(mask, plainMask) << Name(march);
                        // Without masks asked for: the same pixels.
                        std::vector<double> alone(plain.size(), -1);
                        DRRRows(g, *ct, s, cfg, alone.data(), nullptr, march);
                        EXPECT_EQ(DifferingBits(alone, plain), 0u) << Name(march) << ", no masks";
                    }
                }
    EXPECT_GT(lit, 10000u);
    EXPECT_GT(marked, 1000u);
}

TEST(ComputeDRR, ReplacesThePlanes) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto ct = MakeCT(20, 16, 24, 0.5, [](int, int, int) { return 1000; });
    TStrucVolume sv(*ct, "", "p");
    sv.SetStrucValueAtVoxel(10, 8, 12, 5, true);
    auto oldImage = std::make_unique<TSlice>(AxisX, 3, 3, 1, 1, 0, 0, lbDose);
    auto oldStruct = std::make_unique<TStrucSlice>(AxisX, 2, 2, 1, 1, 0, 0);
    TStrucSlice* kept = oldStruct.get();
    // Without a structure volume the structure plane stays as it was.
    std::unique_ptr<TSlice> image = std::move(oldImage);
    ASSERT_EQ(ComputeDRR(*ct, nullptr, Centre(*ct), 100, {}, DRRTemplate(dtpNone), image, oldStruct),
              ProcessResult::Completed);
    EXPECT_EQ(oldStruct.get(), kept);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->axis, AxisZ);
    EXPECT_EQ(image->BytesPerPix, lbDose);
    EXPECT_EQ(image->Wdt, 160);
    EXPECT_EQ(image->Hgt, 160);
    EXPECT_DOUBLE_EQ(image->wRes, 0.375);
    EXPECT_EQ(image->wOrg, 0);
    EXPECT_GT(image->sMax, 0);
    EXPECT_EQ(image->sMin, 0);
    // With one: a new structure plane of the image's size.
    ASSERT_EQ(ComputeDRR(*ct, &sv, Centre(*ct), 100, {}, DRRTemplate(dtpNone), image, oldStruct),
              ProcessResult::Completed);
    ASSERT_TRUE(oldStruct);
    EXPECT_EQ(oldStruct->Wdt, 160);
    EXPECT_EQ(oldStruct->Hgt, 160);
    EXPECT_EQ(oldStruct->BytesPerPix, lbStruct);
    EXPECT_EQ(oldStruct->masks()[80 + 80 * 160], 32u);
    // A CT without voxels gives no image.
    TCTVolume empty("", "e");
    ASSERT_EQ(ComputeDRR(empty, nullptr, {}, 100, {}, DRRTemplate(dtpNone), image, oldStruct),
              ProcessResult::Completed);
    EXPECT_FALSE(image);
}
