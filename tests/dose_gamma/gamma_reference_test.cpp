// The gamma engine against searches written here: at voxel centres, with the
// evaluated threshold deciding only which points are analysed, and a table of
// doses checked against a brute-force search on the grid points and on a fine
// lattice around each point.
#include "dose/Gamma.h"

#include "model/UiServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace voren;
using B = TVolume::Bounds;

namespace {
struct Quiet {
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
};

// A dose whose voxel (i, j, k) holds f at the voxel's centre.
std::unique_ptr<TDosVolume> CentreDose(int nx, int ny, int nz, double res,
                                       const std::function<double(double, double, double)>& f) {
    auto v =
        std::make_unique<TDosVolume>("", "d", B{0, nx * res, 0, ny * res, 0, nz * res}, nx, ny, nz, kodRaw);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) v->SetValueAtVoxel(i, j, k, f((i + 0.5) * res, (j + 0.5) * res, (k + 0.5) * res));
    v->SetMaxMin();
    return v;
}
std::unique_ptr<TDosVolume> MapFor(const TDosVolume& r) {
    return std::make_unique<TDosVolume>("", "g", r.GetBounds(), r.SizeX, r.SizeY, r.SizeZ, kodRaw);
}
double Blob(double x, double y, double z, double cx, double cy, double cz, double w) {
    return 100 * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy) + 0.6 * (z - cz) * (z - cz)) / w);
}
} // namespace

TEST(GammaThreshold, ADoseComparedWithItselfPassesAtEveryEvaluatedThreshold) {
    Quiet q;
    auto r = CentreDose(20, 18, 16, 0.1, [](double x, double y, double z) { return Blob(x, y, z, 1, 0.9, 0.8, 0.4); });
    auto g = MapFor(*r);
    const double* d = r->dose();
    for (double eThr : {0.0, 0.1, 0.2, 0.5}) {
        TGammaResults res;
        ASSERT_TRUE(RunGamma3D(*r, *r, nullptr, *r, *g, nullptr, -1, 0.3, 3, 0.05, eThr, 0, false, res));
        int64_t refOk = 0, below = 0;
        for (int64_t n = 0; n < r->VoxelCount(); ++n) {
            if (d[n] == 0 || d[n] < 0.05 * r->fMax) continue;
            ++refOk;
            if (eThr > 0 && d[n] <= eThr * r->fMax) ++below;
        }
        EXPECT_EQ(res.gpass, res.ganalyzed) << "evaluated threshold " << eThr;
        EXPECT_EQ(res.gbelow, below) << "evaluated threshold " << eThr;
        EXPECT_EQ(res.ganalyzed + res.gbelow, refOk) << "evaluated threshold " << eThr;
        if (eThr >= 0.2) {
            EXPECT_GT(res.gbelow, 0);
        }
    }
}

TEST(GammaThreshold, SearchSamplesBelowTheEvaluatedThresholdStillAgree) {
    Quiet q;
    // Reference: 100 for x < 1, 30 beyond. Evaluated: the same shifted by one
    // voxel (0.1 cm) towards -x. A point at x = 0.95 has evaluated 30 at r = 0
    // (above a 20 % threshold) and finds its 100 0.1 cm away; a point at
    // x = 1.05 finds 30 at r = 0. With an evaluated threshold of 35 % the points
    // whose own evaluated dose is 30 are counted apart, the others all pass.
    auto ref = CentreDose(20, 4, 4, 0.1, [](double x, double, double) { return x < 1 ? 100.0 : 30.0; });
    auto ev = CentreDose(20, 4, 4, 0.1, [](double x, double, double) { return x < 0.9 ? 100.0 : 30.0; });
    auto g = MapFor(*ref);
    TGammaResults res;
    ASSERT_TRUE(RunGamma3D(*ref, *ref, nullptr, *ev, *g, nullptr, -1, 0.3, 3, 0, 0.35, 0, false, res));
    EXPECT_EQ(res.gbelow, 11 * 16) << "columns 9..19 have an evaluated dose of 30";
    EXPECT_EQ(res.ganalyzed, 9 * 16);
    EXPECT_EQ(res.gpass, res.ganalyzed);
    // Column 9 (reference 30, evaluated 30 at r = 0, 100 at r = 0.1): a low
    // threshold analyses it; its own sample agrees.
    ASSERT_TRUE(RunGamma3D(*ref, *ref, nullptr, *ev, *g, nullptr, -1, 0.3, 3, 0, 0.2, 0, false, res));
    EXPECT_EQ(res.gbelow, 0);
    EXPECT_EQ(res.ganalyzed, 20 * 16);
    // Column 8: reference 100, evaluated 30 at r = 0 and 100 at r = 0.1 cm,
    // a sample found during the search: it passes.
    EXPECT_EQ(res.gpass, res.ganalyzed);
}

TEST(GammaCentre, EachVoxelIsAnalysedAtItsCentre) {
    Quiet q;
    // Dose only in columns 4..9: exactly those voxels are analysed (a point at
    // a lower corner would see half the dose of its lower neighbour).
    auto r = CentreDose(14, 3, 3, 0.1, [](double x, double, double) { return x > 0.4 && x < 1.0 ? 80.0 : 0.0; });
    auto g = MapFor(*r);
    TGammaResults res;
    ASSERT_TRUE(RunGamma3D(*r, *r, nullptr, *r, *g, nullptr, -1, 0.3, 3, 0, 0, 0, false, res));
    EXPECT_EQ(res.ganalyzed, 6 * 9);
    EXPECT_EQ(res.gpass, res.ganalyzed);
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 14; ++i)
                EXPECT_EQ(g->dose()[i + 14 * (j + 3 * k)], i >= 4 && i <= 9 ? 0.5 : 0.0) << i << " " << j << " " << k;
    // The uncertainty test reads the Monte Carlo dose at the same place:
    // alternating columns of 100 and 10 with a 1.5 % uncertainty pass a 2 %
    // limit everywhere (at a corner the dose would be 55 and 100's voxel fail).
    auto alt = CentreDose(10, 3, 3, 0.1, [](double x, double, double) { return int(x * 10) % 2 ? 10.0 : 100.0; });
    auto unc = CentreDose(10, 3, 3, 0.1, [](double x, double, double) { return int(x * 10) % 2 ? 0.15 : 1.5; });
    auto ga = MapFor(*alt);
    ASSERT_TRUE(RunGamma3D(*alt, *alt, unc.get(), *alt, *ga, nullptr, -1, 0.3, 3, 0, 0, 0.02, false, res));
    EXPECT_EQ(res.ganalyzed, 90);
    EXPECT_EQ(res.gpass, 90);
}

// The table: a brute-force search written here for every reference voxel.
// grid: the evaluated values at voxel centres within the distance criterion;
// lattice: the interpolated evaluated dose at every point of the cube lattice
// of the engine's radius step around the point (a superset of the engine's
// own samples) within the criterion.
namespace {
struct BruteCounts {
    int analysed = 0, gridPass = 0, latticePass = 0, below = 0;
};
struct GammaCase {
    const char* name;
    double res, dta, dd, thr, eThr;
    bool local;
    std::function<double(double, double, double)> ref, ev;
};

void Brute(const GammaCase& c, const TDosVolume& R, const TDosVolume& E, const TDosVolume& map, BruteCounts& out,
           int& contradictions) {
    const int nx = R.SizeX, ny = R.SizeY, nz = R.SizeZ;
    const double step = std::min(c.res, c.dta) / 5.0;
    const int reach = static_cast<int>(std::floor(c.dta / step + 1e-9));
    const int greach = static_cast<int>(std::floor(c.dta / c.res + 1e-9));
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const double ref = R.GetValueAtVoxel(i, j, k);
                if (ref == 0 || ref < c.thr * R.fMax) continue;
                const double e0 = E.GetValueAtVoxel(i, j, k);
                if (c.eThr > 0 && e0 <= c.eThr * E.fMax) {
                    ++out.below;
                    continue;
                }
                ++out.analysed;
                const double n = c.local ? 100.0 / (ref * c.dd) : 100.0 / (c.dd * R.fMax);
                auto g2 = [&](double e, double dist2) {
                    const double t = (ref - e) * n;
                    return t * t + dist2 / (c.dta * c.dta);
                };
                double gridMin = 1e300;
                for (int c3 = -greach; c3 <= greach; ++c3)
                    for (int b = -greach; b <= greach; ++b)
                        for (int a = -greach; a <= greach; ++a) {
                            const int ii = i + a, jj = j + b, kk = k + c3;
                            if (ii < 0 || jj < 0 || kk < 0 || ii >= nx || jj >= ny || kk >= nz) continue;
                            const double dist2 = (a * a + b * b + c3 * c3) * c.res * c.res;
                            if (dist2 > c.dta * c.dta) continue;
                            gridMin = std::min(gridMin, g2(E.GetValueAtVoxel(ii, jj, kk), dist2));
                        }
                const double x = R.xMin + (i + 0.5) * R.resX, y = R.yMin + (j + 0.5) * R.resY,
                             z = R.zMin + (k + 0.5) * R.resZ;
                double latMin = 1e300;
                for (int c3 = -reach; c3 <= reach && latMin > 1; ++c3)
                    for (int b = -reach; b <= reach && latMin > 1; ++b)
                        for (int a = -reach; a <= reach && latMin > 1; ++a) {
                            const double dist2 = (a * a + b * b + c3 * c3) * step * step;
                            if (dist2 > c.dta * c.dta * (1 + 1e-9)) continue;
                            bool outside = false;
                            const double e = E.getValueAtPoint(x + a * step, y + b * step, z + c3 * step, outside);
                            if (!outside) latMin = std::min(latMin, g2(e, dist2));
                        }
                const double m = map.GetValueAtVoxel(i, j, k);
                const bool enginePass = m == 0.5;
                out.gridPass += gridMin <= 1;
                out.latticePass += latMin <= 1;
                // The engine's samples are lattice points: engine passes => lattice passes.
                if (enginePass && !(latMin <= 1 + 1e-9)) ++contradictions;
                // Grid points within the criterion lie on the engine's shells: grid passes => engine passes.
                if (gridMin <= 1 - 1e-9 && !enginePass) ++contradictions;
                if (m != 0.5 && m != 1.5) ++contradictions;
            }
}
} // namespace

TEST(GammaReference, TableAgainstABruteForceSearch) {
    Quiet q;
    auto blob = [](double x, double y, double z) { return Blob(x, y, z, 1.0, 0.95, 0.9, 0.35); };
    auto moved = [](double dx, double dy, double dz, double s) {
        return [=](double x, double y, double z) { return s * Blob(x - dx, y - dy, z - dz, 1.0, 0.95, 0.9, 0.35); };
    };
    // Grid-point offsets within the distance criterion all lie on the engine's
    // 26 directions: dta below sqrt(5) voxels.
    const std::vector<GammaCase> cases = {
        {"identical", 0.1, 0.21, 3, 0.1, 0, false, blob, blob},
        {"scaled 4 %", 0.1, 0.21, 3, 0.1, 0, false, blob, moved(0, 0, 0, 1.04)},
        {"moved 0.13 cm", 0.1, 0.21, 2, 0.1, 0, false, blob, moved(0.13, -0.05, 0.02, 1.0)},
        {"moved, local", 0.1, 0.21, 3, 0.2, 0, true, blob, moved(0.13, 0.07, 0, 1.02)},
        {"moved, evaluated threshold", 0.1, 0.21, 3, 0.1, 0.3, false, blob, moved(0.25, 0, 0, 0.97)},
        {"coarse grid", 0.15, 0.31, 3, 0.1, 0, false, blob, moved(0.1, 0.1, -0.2, 1.03)},
        {"far off", 0.1, 0.15, 1, 0.1, 0, false, blob, moved(0.4, 0.3, 0, 1.1)},
    };
    for (const GammaCase& c : cases) {
        const int n = static_cast<int>(std::lround(2.0 / c.res));
        auto R = CentreDose(n, n, n - 2, c.res, c.ref);
        auto E = CentreDose(n, n, n - 2, c.res, c.ev);
        auto map = MapFor(*R);
        TGammaResults res;
        ASSERT_TRUE(RunGamma3D(*R, *R, nullptr, *E, *map, nullptr, -1, c.dta, c.dd, c.thr, c.eThr, 0, c.local, res))
            << c.name;
        BruteCounts b;
        int contradictions = 0;
        Brute(c, *R, *E, *map, b, contradictions);
        EXPECT_EQ(contradictions, 0) << c.name;
        EXPECT_EQ(res.ganalyzed, b.analysed) << c.name;
        EXPECT_EQ(res.gbelow, b.below) << c.name;
        EXPECT_GT(b.analysed, 100) << c.name;
        EXPECT_GE(res.gpass, b.gridPass) << c.name;
        EXPECT_LE(res.gpass, b.latticePass) << c.name;
    }
}

TEST(GammaReference, WholeVoxelShiftEqualsTheExhaustiveCount) {
    Quiet q;
    // The evaluated dose is the reference moved by whole voxels, less than the
    // distance criterion: every reference voxel's own value lies on the
    // engine's shells, so the engine finds what an exhaustive search finds. The
    // dose lies well inside the grid so that no partner falls outside. A move
    // beyond the criterion stays between the two searches.
    struct Shift {
        int a, b, c;
        double dta;
    };
    for (const Shift s : {Shift{1, 0, 0, 0.21}, Shift{1, 1, 0, 0.21}, Shift{1, -1, 1, 0.21}, Shift{0, 0, -2, 0.21},
                          Shift{2, 0, 0, 0.15}}) {
        const double res = 0.1;
        auto f = [](double x, double y, double z) { return Blob(x, y, z, 1.0, 0.95, 0.9, 0.15); };
        auto R = CentreDose(20, 20, 18, res, f);
        auto E = CentreDose(20, 20, 18, res, [&](double x, double y, double z) {
            return f(x - s.a * res, y - s.b * res, z - s.c * res);
        });
        auto map = MapFor(*R);
        TGammaResults res0;
        ASSERT_TRUE(RunGamma3D(*R, *R, nullptr, *E, *map, nullptr, -1, s.dta, 3, 0.1, 0, 0, false, res0));
        GammaCase c{"shift", res, s.dta, 3, 0.1, 0, false, f, f};
        BruteCounts b;
        int contradictions = 0;
        Brute(c, *R, *E, *map, b, contradictions);
        EXPECT_EQ(contradictions, 0) << s.a << s.b << s.c;
        EXPECT_EQ(res0.ganalyzed, b.analysed);
        EXPECT_GT(b.analysed, 200);
        if (s.dta > std::sqrt(s.a * s.a + s.b * s.b + s.c * s.c) * res) {
            EXPECT_EQ(res0.gpass, b.latticePass) << s.a << s.b << s.c;
            EXPECT_EQ(res0.gpass, b.gridPass) << s.a << s.b << s.c;
        } else {
            EXPECT_LT(res0.gpass, res0.ganalyzed);
            EXPECT_GE(res0.gpass, b.gridPass);
            EXPECT_LE(res0.gpass, b.latticePass);
        }
    }
}
