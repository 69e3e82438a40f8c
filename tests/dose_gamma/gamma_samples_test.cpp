// The engine against the search written sample by sample here: every sample
// of the reference and of the evaluated dose taken with getValueAtPoint at the
// voxel centre and on the 26 directions of each shell. The engine computes the
// samples per axis; the maps and counts must be the same to the bit, also when
// the evaluated dose lies on another grid (shifted, coarser, smaller).
#include "dose/Gamma.h"

#include "model/UiServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include <omp.h>

using namespace voren;
using B = TVolume::Bounds;

namespace {
struct Quiet {
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
};

std::unique_ptr<TDosVolume> Sampled(const B& b, int nx, int ny, int nz,
                                    const std::function<double(double, double, double)>& f) {
    auto v = std::make_unique<TDosVolume>("", "d", b, nx, ny, nz, kodRaw);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                v->SetValueAtVoxel(i, j, k,
                                   f(v->xMin + (i + 0.5) * v->resX, v->yMin + (j + 0.5) * v->resY,
                                     v->zMin + (k + 0.5) * v->resZ));
    v->SetMaxMin();
    return v;
}

double Blob(double x, double y, double z, double cx, double cy, double cz, double s) {
    return 50 * std::exp(-((x - cx) * (x - cx) + 0.8 * (y - cy) * (y - cy) + 1.2 * (z - cz) * (z - cz)) / s);
}

struct Counts {
    int analysed = 0, passed = 0, outside = 0, below = 0;
};

Counts SampleBySample(const TDosVolume& R, const TDosVolume& E, double dta, double dd, double thr, double eThr,
                      bool local, std::vector<double>& map) {
    Counts c;
    const double iDTA2 = 1.0 / (dta * dta), iDose = 100.0 / (dd * R.fMax), maxd = 1.2 * dta;
    const double step = std::min({R.resX, R.resY, R.resZ, dta}) / 5.0;
    const double dosTh = R.fMax * thr, eDosTh = E.fMax * eThr;
    map.assign(static_cast<size_t>(R.VoxelCount()), -1.0);
    for (int k = 0; k < R.SizeZ; ++k)
        for (int j = 0; j < R.SizeY; ++j)
            for (int i = 0; i < R.SizeX; ++i) {
                double& m = map[static_cast<size_t>(i + R.SizeX * (j + R.SizeY * int64_t(k)))];
                m = 0;
                const double x = R.xMin + (i + 0.5) * R.resX, y = R.yMin + (j + 0.5) * R.resY,
                             z = R.zMin + (k + 0.5) * R.resZ;
                bool out = false;
                const double ref = R.getValueAtPoint(x, y, z, out);
                if (ref == 0 || ref < dosTh) continue;
                const double n = local ? 100.0 / (ref * dd) : iDose;
                auto agrees = [&](double e, double d2) {
                    const double t = (ref - e) * n;
                    return t * t + d2 <= 1.0;
                };
                const double e0 = E.getValueAtPoint(x, y, z, out);
                if (out) {
                    ++c.outside;
                    continue;
                }
                if (eThr > 0 && e0 <= eDosTh) {
                    ++c.below;
                    continue;
                }
                ++c.analysed;
                bool pass = agrees(e0, 0.0);
                for (int s = 1; !pass; ++s) {
                    const double r = s * step;
                    if (r > maxd) break;
                    const double r2 = r * r * iDTA2;
                    if (r2 > 1.0) break;
                    for (const ShellDirection& d : GammaShellDirections()) {
                        const double d2 = r2 * (std::abs(d.dx) + std::abs(d.dy) + std::abs(d.dz));
                        if (d2 > 1.0) continue;
                        const double e = E.getValueAtPoint(x + d.dx * r, y + d.dy * r, z + d.dz * r, out);
                        if (!out && agrees(e, d2)) {
                            pass = true;
                            break;
                        }
                    }
                }
                c.passed += pass;
                m = pass ? 0.5 : 1.5;
            }
    return c;
}
} // namespace

TEST(GammaSamples, EngineEqualsTheSampleBySampleSearch) {
    Quiet q;
    struct Case {
        const char* name;
        B eBounds;
        int enx, eny, enz;
        double dta, dd, thr, eThr;
        bool local;
    };
    // The reference: 24 x 20 x 16 voxels of 0.1 cm from (0, 0, 0).
    const B rb{0, 2.4, 0, 2.0, 0, 1.6};
    const std::vector<Case> cases = {
        {"same grid", rb, 24, 20, 16, 0.15, 2, 0.1, 0, false},
        {"shifted by a fraction of a voxel", {0.037, 2.437, -0.021, 1.979, 0.013, 1.613}, 24, 20, 16, 0.25, 2, 0.05,
         0, false},
        {"coarser and smaller: points outside", {0.3, 2.25, 0.2, 1.76, 0.1, 1.4}, 15, 12, 10, 0.3, 3, 0.1, 0, false},
        {"local, evaluated threshold", {-0.05, 2.45, 0.02, 2.02, -0.03, 1.57}, 20, 25, 16, 0.2, 3, 0.2, 0.3, true},
        {"finer evaluated grid, no threshold", {0, 2.4, 0, 2.0, 0, 1.6}, 31, 27, 22, 0.15, 1, 0, 0, false},
    };
    auto ref = Sampled(rb, 24, 20, 16, [](double x, double y, double z) { return Blob(x, y, z, 1.2, 1.0, 0.8, 0.5); });
    const int keep = omp_get_max_threads();
    for (const Case& c : cases) {
        auto ev = Sampled(c.eBounds, c.enx, c.eny, c.enz,
                          [](double x, double y, double z) { return 1.08 * Blob(x, y, z, 1.33, 0.93, 0.86, 0.45); });
        std::vector<double> expected;
        const Counts want = SampleBySample(*ref, *ev, c.dta, c.dd, c.thr, c.eThr, c.local, expected);
        EXPECT_GT(want.analysed, 100) << c.name;
        EXPECT_LT(want.passed, want.analysed) << c.name;
        for (int threads : {1, 7}) {
            omp_set_num_threads(threads);
            auto map = std::make_unique<TDosVolume>("", "g", rb, 24, 20, 16, kodRaw);
            std::fill(map->dose(), map->dose() + map->VoxelCount(), -1.0);
            TGammaResults res;
            ASSERT_TRUE(RunGamma3D(*ref, *ref, nullptr, *ev, *map, nullptr, -1, c.dta, c.dd, c.thr, c.eThr, 0,
                                   c.local, res))
                << c.name;
            EXPECT_EQ(res.ganalyzed, want.analysed) << c.name << ", " << threads << " threads";
            EXPECT_EQ(res.gpass, want.passed) << c.name << ", " << threads << " threads";
            EXPECT_EQ(res.goutside, want.outside) << c.name << ", " << threads << " threads";
            EXPECT_EQ(res.gbelow, want.below) << c.name << ", " << threads << " threads";
            int differ = 0;
            for (int64_t n = 0; n < map->VoxelCount(); ++n) differ += map->dose()[n] != expected[size_t(n)];
            EXPECT_EQ(differ, 0) << c.name << ", " << threads << " threads";
        }
    }
    omp_set_num_threads(keep);
}
