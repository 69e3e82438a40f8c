// The curve gamma engine against a brute-force numpy search over the same
// lattice (tools/curve_compare_reference.py), its edge rules, the region
// averages and the histogram.
#include "curvecomp_support.h"
#include "evaluation/CurveGamma.h"

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::evaluation;
using namespace curvetest;

namespace {

struct GammaRun {
    std::unique_ptr<TDoseCurve> e, g, dd, di, gd;
    ProcessResult result = ProcessResult::NotRun;
};

std::unique_ptr<TDoseCurve> Like(const std::string& t, const TDoseCurve& e) {
    auto c = std::make_unique<TDoseCurve>(t, e.wsetup, e.Count);
    c->wsetup.isDiag = e.wsetup.isDiag;
    return c;
}

GammaRun RunGamma(const TVolume& vol, std::unique_ptr<TDoseCurve> e, double dd, double dist, double nVal) {
    GammaRun r;
    r.e = std::move(e);
    r.g = Like("g", *r.e);
    r.dd = Like("d", *r.e);
    r.di = Like("r", *r.e);
    r.gd = Like("v", *r.e);
    TGammaEngine eng;
    eng.deltadose = dd;
    eng.deltadist = dist;
    eng.eCr = r.e.get();
    eng.gCr = r.g.get();
    eng.dodCr = r.dd.get();
    eng.didCr = r.di.get();
    eng.gdCr = r.gd.get();
    eng.vDos = &vol;
    eng.nVal = nVal;
    r.result = eng.InitProcess(100.0 / (r.e->Count + 1));
    return r;
}

std::unique_ptr<TDoseCurve> Load(const std::string& file) {
    auto c = std::make_unique<TDoseCurve>("Measured curve", World3d{.xbin = 0.5}, 100);
    int32_t err = -1;
    c->LoadFromFile(Dir() / file, err);
    EXPECT_EQ(err, 0) << file;
    return c;
}

// A curve of the given values along x from x0 in steps of `step`.
std::unique_ptr<TDoseCurve> Values(const std::vector<double>& v, double x0 = 0, double step = 1) {
    World3d w;
    w.axis = AxisX;
    w.xMin = x0;
    w.xbin = step;
    auto c = std::make_unique<TDoseCurve>("c", w, int32_t(v.size()));
    c->pDose = v;
    c->SetMaxMin();
    return c;
}

} // namespace

struct GammaCase {
    const char* key;
    const char* volume;
    const char* file;
    double dd, dist, nVal;
    int lattice;
    bool diag;
};

class CurveGammaReference : public ::testing::TestWithParam<GammaCase> {};

TEST_P(CurveGammaReference, PointsMatchBruteForce) {
    const GammaCase& c = GetParam();
    const auto ref = Reference();
    auto vol = MakeVolume(c.volume);
    auto e = Load(c.file);
    EXPECT_EQ(e->wsetup.isDiag, c.diag);
    const GammaLattice L = MakeGammaLattice(c.dist, *vol);
    const auto lat = One(ref, std::string(c.key) + ".lattice");
    ASSERT_EQ(lat.size(), 3u);
    EXPECT_EQ(L.nx, int(lat[0]));
    EXPECT_EQ(L.ny, int(lat[1]));
    EXPECT_EQ(L.nz, int(lat[2]));
    EXPECT_EQ(L.nz, c.lattice);
    GammaRun r = RunGamma(*vol, std::move(e), c.dd, c.dist, c.nVal);
    ASSERT_EQ(r.result, ProcessResult::Completed);
    int seen = 0;
    auto [lo, hi] = ref.equal_range(std::string(c.key) + ".point");
    for (auto it = lo; it != hi; ++it, ++seen) {
        const auto& p = it->second; // index, gamma, dose difference, distance, calculated dose
        const int32_t i = int32_t(p[0]);
        ASSERT_LT(i, r.g->Count);
        EXPECT_NEAR(r.g->GetValueAtIndex(i), p[1], 1e-9) << "point " << i;
        EXPECT_NEAR(r.dd->GetValueAtIndex(i), p[2], 1e-9) << "point " << i;
        EXPECT_NEAR(r.di->GetValueAtIndex(i), p[3], 1e-9) << "point " << i;
        EXPECT_NEAR(r.gd->GetValueAtIndex(i), p[4], 1e-9) << "point " << i;
    }
    EXPECT_EQ(seen, r.e->Count);
    const auto rows = GammaGridRows(*r.g, *r.e);
    ExpectCell(rows[5], One(ref, std::string(c.key) + ".pass")[0], "pass rate");
}

INSTANTIATE_TEST_SUITE_P(Cases, CurveGammaReference,
                         ::testing::Values(GammaCase{"g_fine", "fine", "gamma_depth.dat", 0.02, 0.2, 1.0, 25, false},
                                           GammaCase{"g_coarse", "coarse", "gamma_profile.dat", 0.01, 0.1, 2.0, 5,
                                                     false},
                                           GammaCase{"g_diag", "coarse", "gamma_diag.dat", 0.02, 0.2, 1.0, 10, true}),
                         [](const auto& info) { return std::string(info.param.key); });

TEST(CurveGamma, LatticeHalfWidthIsCapped) {
    TDosVolume v("", "v", {0, 4, 0, 4, 0, 4}, 20, 20, 20, kodRaw); // 2 mm voxels
    const GammaLattice a = MakeGammaLattice(0.2, v);
    EXPECT_EQ(a.nx, 25);
    EXPECT_NEAR(a.sx, 0.04, 1e-15);
    EXPECT_EQ(a.SamplesPerPoint(), 51 * 51 * 51);
    const GammaLattice b = MakeGammaLattice(1.0, v); // 10 mm: 1.5 cm, not 5 cm
    EXPECT_EQ(b.nx, 37);
    TDosVolume big("", "v", {0, 40, 0, 40, 0, 40}, 4, 4, 4, kodRaw); // 10 cm voxels: fewer than one step
    EXPECT_EQ(MakeGammaLattice(0.1, big).nx, 5);
}

TEST(CurveGamma, ExactMatchGivesZero) {
    auto vol = MakeVolume("fine");
    std::vector<double> m;
    for (int i = 0; i < 10; ++i) {
        bool out = false;
        m.push_back(vol->getValueAtPoint(-1.0 + 0.2 * i, 0.1, 2.0, out) / 2.0);
    }
    auto e = Values(m, -1.0, 0.2);
    e->wsetup.yMin = 0.1;
    e->wsetup.zMin = 2.0;
    GammaRun r = RunGamma(*vol, std::move(e), 0.02, 0.2, 2.0);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(r.g->GetValueAtIndex(i), 0.0) << i;
        EXPECT_EQ(r.di->GetValueAtIndex(i), 0.0) << i;
        EXPECT_EQ(r.dd->GetValueAtIndex(i), 0.0) << i;
    }
}

TEST(CurveGamma, FirstMinimumInLoopOrderWinsTies) {
    // Along x, voxel centres hit by the lattice: one voxel to the left (r = 0.5)
    // with m + 1, two voxels to the right (r = 1) with m + 0.5. With both
    // criteria 1 both give a squared gamma of exactly 1.25; the left one comes
    // first in the loop (smaller kx) and stays.
    const double m = 10;
    TDosVolume v("", "v", {0, 5, 0, 5, 0, 5}, 10, 10, 10, kodRaw);
    for (int k = 0; k < 10; ++k)
        for (int j = 0; j < 10; ++j)
            for (int i = 0; i < 10; ++i) {
                const double val = i == 3 ? m + 1 : (i == 4 || i == 5) ? m + 3 : i == 6 ? m + 0.5 : m + 100;
                v.dose()[i + 10 * j + 100 * k] = val;
            }
    const GammaLattice L = MakeGammaLattice(1.0, v);
    ASSERT_EQ(L.nx, 15);
    const GammaPointResult p = SearchGammaPoint(v, L, 2.25, 2.25, 2.25, m, 1.0, 1.0, 1.0, 0, 0, 0);
    EXPECT_EQ(p.g2, 1.25);
    EXPECT_EQ(p.dd, -1.0);
    EXPECT_EQ(p.r2, 0.25);
    EXPECT_EQ(p.v, m + 1);
}

TEST(CurveGamma, PointsOutsideTheGridAndNegativeSamplesAreSkipped) {
    TDosVolume v("", "v", {0, 2, 0, 2, 0, 2}, 4, 4, 4, kodRaw);
    for (int64_t n = 0; n < v.VoxelCount(); ++n) v.dose()[n] = 5;
    const GammaLattice L = MakeGammaLattice(0.2, v);
    // The measured point (dose 0) lies 0.3 cm outside the grid in x: the
    // nearest usable samples are at the grid's face, not the 0 reported
    // outside the grid at the point itself.
    const GammaPointResult p = SearchGammaPoint(v, L, -0.3, 1.0, 1.0, 0, 0.1, 0.2, 1.0, 0, 0, 0);
    EXPECT_NEAR(p.r2, 0.09, 1e-12);
    EXPECT_EQ(p.v, 5);
    for (int64_t n = 0; n < v.VoxelCount(); ++n) v.dose()[n] = -1;
    const GammaPointResult q = SearchGammaPoint(v, L, 1.0, 1.0, 1.0, 5, 0.1, 0.2, 1.0, 0, 0, 0);
    EXPECT_EQ(q.g2, 1e30);
    EXPECT_EQ(q.dd, 0);
    EXPECT_EQ(q.r2, 0);
    // The engine finishes such a point with gamma 1e15 and zero differences.
    auto e = Values({5, 5, 5}, 0.5, 0.5);
    e->wsetup.yMin = e->wsetup.zMin = 1.0;
    GammaRun r = RunGamma(v, std::move(e), 0.02, 0.2, 1.0);
    EXPECT_EQ(r.g->GetValueAtIndex(1), 1e15);
    EXPECT_EQ(r.dd->GetValueAtIndex(1), 0);
    EXPECT_EQ(r.di->GetValueAtIndex(1), 0);
    const auto h = GammaHistogram(*r.g);
    EXPECT_EQ(h->GetValueAtIndex(h->Count - 1), 100);
}

TEST(CurveGamma, ZeroMeasuredMaximumSearchesNothing) {
    auto vol = MakeVolume("fine");
    auto e = Values({0, 0, 0}, 0, 0.2);
    e->wsetup.zMin = 1;
    GammaRun r = RunGamma(*vol, std::move(e), 0.02, 0.2, 1.0);
    ASSERT_EQ(r.result, ProcessResult::Completed);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.g->GetValueAtIndex(i), 1e15);
        EXPECT_TRUE(std::isfinite(r.dd->GetValueAtIndex(i)));
    }
}

TEST(CurveGamma, ResultsDoNotDependOnTheBlockSize) {
    auto vol = MakeVolume("coarse");
    auto run = [&](int32_t block) {
        auto e = Load("gamma_profile.dat");
        auto g = Like("g", *e), d = Like("d", *e), r = Like("r", *e), v = Like("v", *e);
        TGammaEngine eng;
        eng.deltadose = 0.01;
        eng.deltadist = 0.1;
        eng.eCr = e.get();
        eng.gCr = g.get();
        eng.dodCr = d.get();
        eng.didCr = r.get();
        eng.gdCr = v.get();
        eng.vDos = vol.get();
        eng.nVal = 2;
        eng.PointsPerBlock = block;
        eng.InitProcess(100.0 / (e->Count + 1));
        EXPECT_NEAR(eng.Position.load(), 100.0 * e->Count / (e->Count + 1), 1e-9);
        return g->pDose;
    };
    EXPECT_EQ(run(1), run(7));
    EXPECT_EQ(run(1), run(1000));
}

// ---- the gamma grid and the histogram

struct GridCase {
    const char* name;
    std::vector<double> measured;
    double x0;
    std::vector<double> gamma;
    std::array<const char*, 6> rows;
};

class GammaGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(GammaGrid, Rows) {
    const GridCase& c = GetParam();
    auto M = Values(c.measured, c.x0, 1);
    auto g = Values(c.gamma, c.x0, 1);
    const auto rows = GammaGridRows(*g, *M);
    for (size_t r = 0; r < 6; ++r) EXPECT_EQ(rows[r], c.rows[r]) << "row " << r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GammaGrid,
    ::testing::Values(
        // Depth curve, maximum at index 2: before = mean of 0.2, 0.4; after = mean of the rest.
        GridCase{"depth", {50, 80, 100, 70, 40}, 0, {0.2, 0.4, 1.0, 1.2, 0.5},
                 {"0.30", "0.90", "n.a.", "n.a.", "n.a.", "80.00"}},
        // Maximum on the first sample: 0.00 before it; on the last: n.a. after it.
        GridCase{"max first", {100, 80, 60}, 0, {0.5, 0.5, 0.5}, {"0.00", "0.50", "n.a.", "n.a.", "n.a.", "100.00"}},
        GridCase{"max last", {60, 80, 100}, 0, {0.5, 1.0, 2.0}, {"0.75", "n.a.", "n.a.", "n.a.", "n.a.", "66.67"}},
        // A gamma of 1e15 (no usable sample) gives the capped text.
        GridCase{"capped", {50, 100, 50}, 0, {1e15, 0.1, 0.1}, {"> 10.00", "0.10", "n.a.", "n.a.", "n.a.", "66.67"}},
        // Profile from -4: 50 % crossings at -2 and 2, 10 % at -3.5 and 3.5, 80 % at -1 and 1 (given by the samples).
        GridCase{"profile",
                 {5, 10, 30, 50, 80, 100, 80, 50, 30, 10, 5},
                 -5,
                 {3, 3, 2, 1, 0, 0, 0, 1, 2, 3, 3},
                 {"n.a.", "n.a.", "0.40", "1.50", "3.00", "45.45"}},
        // A profile that never falls below 10 %: no penumbra or outside-field average.
        GridCase{"no tail",
                 {20, 50, 100, 50, 20},
                 -2,
                 {1, 1, 1, 1, 1},
                 {"n.a.", "n.a.", "1.00", "n.a.", "n.a.", "100.00"}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST(CurveGamma, HistogramBins) {
    // All below 4: 41 bins from 0 to 4; gamma 1 falls into bin 10.
    auto g = Values({0.05, 0.15, 0.15, 1.0, 3.99});
    auto h = GammaHistogram(*g);
    ASSERT_EQ(h->Count, 41);
    EXPECT_EQ(h->GetMinPos(), 0.05);
    EXPECT_NEAR(h->GetMaxPos(), 4.05, 1e-12);
    EXPECT_EQ(h->GetValueAtIndex(0), 20);
    EXPECT_EQ(h->GetValueAtIndex(1), 40);
    EXPECT_EQ(h->GetValueAtIndex(10), 20);
    EXPECT_EQ(h->GetValueAtIndex(39), 20);
    // A gamma of 25: range capped at 10, 101 bins, counted in the last.
    auto g2 = Values({0.5, 25});
    auto h2 = GammaHistogram(*g2);
    ASSERT_EQ(h2->Count, 101);
    EXPECT_EQ(h2->GetValueAtIndex(100), 50);
    EXPECT_EQ(h2->GetValueAtIndex(5), 50);
    // A maximum of 6.5: 66 bins.
    EXPECT_EQ(GammaHistogram(*Values({6.5}))->Count, 66);
}
