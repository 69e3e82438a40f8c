#include "dose/CTVolume.h"
#include "dose/Gamma.h"

#include "dose/ProjectVolumes.h"
#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <omp.h>
#include <set>
#include <tuple>

using namespace voren;
using B = TVolume::Bounds;

namespace {
// A dose on a 0.1 cm grid from a function of the voxel's lower corner.
template <class F> std::unique_ptr<TDosVolume> Dose(int nx, int ny, int nz, F f, double res = 0.1) {
    auto v =
        std::make_unique<TDosVolume>("", "d", B{0, nx * res, 0, ny * res, 0, nz * res}, nx, ny, nz, kodRaw);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) v->SetValueAtVoxel(i, j, k, f(i * res, j * res, k * res));
    v->SetMaxMin();
    return v;
}
std::unique_ptr<TDosVolume> MapFor(const TDosVolume& r) {
    return std::make_unique<TDosVolume>("", "g", r.GetBounds(), r.SizeX, r.SizeY, r.SizeZ, kodRaw);
}
double Gauss(double x, double y, double z) {
    return 200 * std::exp(-((x - 1.2) * (x - 1.2) + (y - 1.0) * (y - 1.0) + (z - 1.1) * (z - 1.1)) / 0.5);
}
struct Quiet {
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
};
} // namespace

TEST(Gamma, ShellHasAll26DirectionsOnce) {
    std::set<std::tuple<int, int, int>> seen;
    for (auto d : GammaShellDirections()) seen.insert({d.dx, d.dy, d.dz});
    EXPECT_EQ(seen.size(), 26u);
    EXPECT_FALSE(seen.count({0, 0, 0}));
    EXPECT_TRUE(seen.count({1, 0, -1}));
    EXPECT_TRUE(seen.count({-1, 0, 1}));
}

TEST(Gamma, IdenticalDosesPassEverywhere) {
    Quiet q;
    auto r = Dose(24, 20, 22, Gauss);
    auto e = Dose(24, 20, 22, Gauss);
    auto g = MapFor(*r);
    TGammaResults res;
    ASSERT_TRUE(RunGamma3D(*r, *r, nullptr, *e, *g, nullptr, -1, 0.3, 3, 0.1, 0, 0, false, res));
    EXPECT_GT(res.ganalyzed, 100);
    EXPECT_EQ(res.gpass, res.ganalyzed);
    int half = 0;
    for (int64_t n = 0; n < g->VoxelCount(); ++n) half += g->dose()[n] == 0.5;
    EXPECT_EQ(half, res.ganalyzed);
}

TEST(Gamma, WholeVoxelShiftWithinDistancePasses) {
    Quiet q;
    auto r = Dose(30, 24, 26, Gauss);
    auto e = Dose(30, 24, 26, [](double x, double y, double z) { return Gauss(x - 0.2, y, z); });
    auto g = MapFor(*r);
    TGammaResults res;
    ASSERT_TRUE(RunGamma3D(*r, *r, nullptr, *e, *g, nullptr, -1, 0.3, 0.5, 0.1, 0, 0, false, res));
    EXPECT_GT(res.ganalyzed, 100);
    EXPECT_EQ(res.gpass, res.ganalyzed);
    // Shifted by more than the distance criterion with a tight dose criterion: failures appear.
    auto far = Dose(30, 24, 26, [](double x, double y, double z) { return Gauss(x - 0.6, y, z); });
    ASSERT_TRUE(RunGamma3D(*r, *r, nullptr, *far, *g, nullptr, -1, 0.3, 0.5, 0.1, 0, 0, false, res));
    EXPECT_LT(res.gpass, res.ganalyzed);
}

TEST(Gamma, DiagonalAgreementInTheXZPlaneIsFound) {
    Quiet q;
    // A sharp ridge along x + z, moved by (0.2, 0, 0.2): the only agreement
    // within 0.3 cm lies on the x-z diagonal, at a true distance of 0.28 cm.
    auto edge = [](double s) { return 100 + 900 / (1 + std::exp(-(s - 2.0) / 0.05)); };
    auto r = Dose(20, 6, 20, [&](double x, double, double z) { return edge(x + z); });
    auto e = Dose(20, 6, 20, [&](double x, double, double z) { return edge(x + z - 0.4); });
    auto g = MapFor(*r);
    TGammaResults res;
    ASSERT_TRUE(RunGamma3D(*r, *r, nullptr, *e, *g, nullptr, -1, 0.3, 1, 0, 0, 0, false, res));
    EXPECT_LT(res.gpass, res.ganalyzed) << "points whose agreement lies beyond the upper faces fail";
    // Every point whose diagonal partner lies inside the grid passes.
    for (int k = 0; k < 18; ++k)
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 18; ++i) EXPECT_NE(g->dose()[i + 20 * j + 120 * k], 1.5) << i << " " << k;
}

TEST(Gamma, CornerPointsUseTheirTrueDistance) {
    Quiet q;
    // A ridge along x + y + z moved by (0.2, 0.2, 0.2): the nearest agreement is
    // 0.35 cm away, beyond a 0.3 cm criterion, so points on the edge fail.
    auto edge = [](double s) { return 100 + 900 / (1 + std::exp(-(s - 3.0) / 0.02)); };
    auto r = Dose(20, 20, 20, [&](double x, double y, double z) { return edge(x + y + z); });
    auto e = Dose(20, 20, 20, [&](double x, double y, double z) { return edge(x + y + z - 0.6); });
    auto g = MapFor(*r);
    TGammaResults res;
    ASSERT_TRUE(RunGamma3D(*r, *r, nullptr, *e, *g, nullptr, -1, 0.3, 1, 0, 0, 0, false, res));
    EXPECT_LT(res.gpass, res.ganalyzed);
}

TEST(Gamma, LowEvaluatedDoseFailsInsteadOfLeavingTheStatistics) {
    Quiet q;
    auto r = Dose(10, 10, 10, [](double, double, double) { return 50.0; });
    auto e = Dose(10, 10, 10, [](double x, double, double) { return x < 0.5 ? 50.0 : 0.0; });
    auto g = MapFor(*r);
    TGammaResults res;
    ASSERT_TRUE(RunGamma3D(*r, *r, nullptr, *e, *g, nullptr, -1, 0.3, 3, 0, 0, 0, false, res));
    EXPECT_EQ(res.ganalyzed, 1000) << "every point with a reference dose is judged";
    EXPECT_EQ(res.ganalyzed - res.gpass, 200) << "beyond 0.3 cm of the dose edge nothing agrees";
}

TEST(Gamma, ThresholdsAndUncertainty) {
    Quiet q;
    auto r = Dose(8, 8, 8, [](double x, double, double) { return x < 0.35 ? 0.0 : 10 * x; });
    auto g = MapFor(*r);
    TGammaResults all, some;
    ASSERT_TRUE(RunGamma3D(*r, *r, nullptr, *r, *g, nullptr, -1, 0.3, 3, 0, 0, 0, false, all));
    for (int64_t n = 0; n < g->VoxelCount(); ++n) {
        bool out;
        const int i = int(n % 8);
        const double ref = r->getValueAtPoint(i * 0.1, 0, 0, out);
        if (ref == 0) {
            EXPECT_EQ(g->dose()[n], 0) << "a reference dose of 0 is never analysed";
        }
    }
    // An uncertainty limit of 0 disables the test; a tight one excludes points.
    auto u = Dose(8, 8, 8, [](double, double, double) { return 1.0; });
    ASSERT_TRUE(RunGamma3D(*r, *r, u.get(), *r, *g, nullptr, -1, 0.3, 3, 0, 0, 0, false, some));
    EXPECT_EQ(some.ganalyzed, all.ganalyzed);
    ASSERT_TRUE(RunGamma3D(*r, *r, u.get(), *r, *g, nullptr, -1, 0.3, 3, 0, 0, 0.2, false, some));
    EXPECT_LT(some.ganalyzed, all.ganalyzed);
    EXPECT_GT(some.ganalyzed, 0);
}

TEST(Gamma, RegionsAndStructure63) {
    Quiet q;
    auto r = Dose(6, 6, 6, [](double, double, double) { return 10.0; });
    auto g = MapFor(*r);
    TCTVolume ct("", "c", B{0, 0.6, 0, 0.6, 0, 0.6}, 6, 6, 6, lbCT);
    TStrucVolume s(ct, "", "s");
    s.StrCount = 64;
    for (auto& it : s.StrList) it.IsActive = true;
    for (int64_t n = 0; n < s.VoxelCount(); ++n) {
        if (n % 2) s.masks()[n] |= uint64_t(1) << 2;
        if (n % 3 == 0) s.masks()[n] |= uint64_t(1) << 63;
    }
    TGammaResults res;
    ASSERT_TRUE(RunGamma3D(*r, *r, nullptr, *r, *g, &s, 2, 0.3, 3, 0, 0, 0, false, res));
    EXPECT_EQ(res.analyzed[2], 108);
    EXPECT_EQ(res.analyzed[63], 72) << "structure 63 counts like any other";
    EXPECT_EQ(res.ganalyzed, 108);
    for (int64_t n = 0; n < g->VoxelCount(); ++n) EXPECT_EQ(g->dose()[n], n % 2 ? 0.5 : 0.0);
    TGammaResults none;
    ASSERT_TRUE(RunGamma3D(*r, *r, nullptr, *r, *g, nullptr, 2, 0.3, 3, 0, 0, 0, false, none));
    EXPECT_EQ(none.ganalyzed, 0);
}

TEST(Gamma, SameResultsOnOneAndManyThreads) {
    Quiet q;
    auto r = Dose(26, 22, 18, Gauss);
    auto e =
        Dose(26, 22, 18, [](double x, double y, double z) { return 1.04 * Gauss(x - 0.13, y + 0.07, z); });
    auto g1 = MapFor(*r), g16 = MapFor(*r);
    TGammaResults a, b;
    const int keep = omp_get_max_threads();
    omp_set_num_threads(1);
    ASSERT_TRUE(RunGamma3D(*r, *r, nullptr, *e, *g1, nullptr, -1, 0.3, 3, 0.1, 0, 0, true, a));
    omp_set_num_threads(16);
    // Many rows of many planes run at once: repeated runs must all agree.
    for (int run = 0; run < 5; ++run) {
        ASSERT_TRUE(RunGamma3D(*r, *r, nullptr, *e, *g16, nullptr, -1, 0.3, 3, 0.1, 0, 0, true, b));
        ASSERT_EQ(a.ganalyzed, b.ganalyzed);
        ASSERT_EQ(a.gpass, b.gpass);
    }
    omp_set_num_threads(keep);
    EXPECT_LT(a.gpass, a.ganalyzed);
    for (int64_t n = 0; n < g1->VoxelCount(); ++n) ASSERT_EQ(g1->dose()[n], g16->dose()[n]);
}

TEST(Gamma, RefusesCriteriaThatCannotBeComputed) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto r = Dose(4, 4, 4, Gauss);
    auto zero = Dose(4, 4, 4, [](double, double, double) { return 0.0; });
    auto g = MapFor(*r);
    TGammaResults res;
    EXPECT_FALSE(RunGamma3D(*r, *r, nullptr, *r, *g, nullptr, -1, 0.0, 3, 0.1, 0, 0, false, res));
    EXPECT_FALSE(RunGamma3D(*r, *r, nullptr, *r, *g, nullptr, -1, 0.3, 0, 0.1, 0, 0, false, res));
    EXPECT_FALSE(RunGamma3D(*zero, *zero, nullptr, *r, *g, nullptr, -1, 0.3, 3, 0.1, 0, 0, false, res));
    auto small = Dose(3, 4, 4, Gauss);
    EXPECT_FALSE(RunGamma3D(*r, *r, nullptr, *r, *small, nullptr, -1, 0.3, 3, 0.1, 0, 0, false, res));
    EXPECT_EQ(ui.Messages.size(), 4u);
    EXPECT_EQ(res.ganalyzed, 0);
}

TEST(Gamma, MacroAbortKeepsCountsOfFinishedPlanes) {
    HeadlessUiServices ui;
    HeadlessMacroConsole console;
    ui.SetConsole(&console);
    ui.SetMacroMode(true);
    ui.SetMacroRunning(true);
    ui.SetMacroAbortRequested(true);
    ScopedUiServices scope(ui);
    auto r = Dose(6, 6, 6, [](double, double, double) { return 10.0; });
    auto g = MapFor(*r);
    Gamma3DEngine e;
    e.rDosVol = e.mcDosVol = e.eDosVol = r.get();
    e.gDosVol = g.get();
    e.DosThr = 0;
    e.FlgExtended = true;
    e.VoxelsPerBlock = 36; // one plane per block
    EXPECT_EQ(e.InitProcess(100.0 / 6), ProcessResult::Aborted);
    EXPECT_EQ(e.wanalyzed, 36) << "the first plane was done before the abort";
    EXPECT_NE(console.Text().find("Abort command received!"), std::string::npos);
}

// The uncertainty test worked out ahead (UncertaintyMask, as a macro does it
// before freeing the uncertainty) and a run without a map give the counts of
// the run with the uncertainty volume, per structure too, and the same map;
// the Monte Carlo dose another volume than the reference, ratios right at the
// limit, voxels of Monte Carlo dose 0.
TEST(Gamma, UncertaintyWorkedOutAheadAndNoMapGiveTheSameResults) {
    Quiet q;
    auto r = Dose(21, 17, 13, Gauss);
    auto e =
        Dose(21, 17, 13, [](double x, double y, double z) { return 1.03 * Gauss(x - 0.11, y, z + 0.05); });
    auto mc =
        Dose(21, 17, 13, [](double x, double y, double z) { return x < 0.4 ? 0.0 : 0.98 * Gauss(x, y, z); });
    // 2-sigma uncertainties from 0 to 0.3 of the Monte Carlo dose, some exactly at the limit.
    auto u = Dose(21, 17, 13, [](double, double, double) { return 0.0; });
    for (int64_t n = 0; n < u->VoxelCount(); ++n)
        u->dose()[n] = mc->dose()[n] * (n % 7 == 0 ? 0.1 : 0.3 * double(n % 11) / 10.0);
    u->SetMaxMin();
    TCTVolume ct("", "c", r->GetBounds(), 21, 17, 13, lbCT);
    TStrucVolume s(ct, "", "s");
    s.StrCount = 3;
    for (auto& it : s.StrList) it.IsActive = true;
    for (int64_t n = 0; n < s.VoxelCount(); ++n) s.masks()[n] = uint64_t(n % 3 ? 1 : 2) | (n % 5 ? 0 : 4);
    for (double limit : {0.1, 0.2}) {
        for (int32_t region : {-1, 1}) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << ", region " << region);
            auto g1 = MapFor(*r), g2 = MapFor(*r);
            TGammaResults a, b, c;
            ASSERT_TRUE(RunGamma3D(*r, *mc, u.get(), *e, *g1, &s, region, 0.3, 3, 0.1, 0, limit, false, a));
            const std::vector<uint8_t> mask = Gamma3DEngine::UncertaintyMask(*r, *mc, *u, 0.1, limit);
            ASSERT_EQ(int64_t(mask.size()), r->VoxelCount());
            ASSERT_TRUE(RunGamma3D(*r, *mc, nullptr, &mask, *e, g2.get(), &s, region, 0.3, 3, 0.1, 0, limit,
                                   false, b));
            ASSERT_TRUE(RunGamma3D(*r, *mc, nullptr, &mask, *e, nullptr, &s, region, 0.3, 3, 0.1, 0, limit,
                                   false, c));
            for (const TGammaResults* x : {&b, &c}) {
                EXPECT_EQ(x->ganalyzed, a.ganalyzed);
                EXPECT_EQ(x->gpass, a.gpass);
                EXPECT_EQ(x->goutside, a.goutside);
                EXPECT_EQ(x->gbelow, a.gbelow);
                EXPECT_EQ(x->analyzed, a.analyzed);
                EXPECT_EQ(x->passed, a.passed);
            }
            for (int64_t n = 0; n < g1->VoxelCount(); ++n) ASSERT_EQ(g1->dose()[n], g2->dose()[n]) << n;
            // The test did exclude points, and not all of them.
            TGammaResults open;
            ASSERT_TRUE(RunGamma3D(*r, *mc, nullptr, *e, *g1, &s, region, 0.3, 3, 0.1, 0, 0, false, open));
            EXPECT_LT(a.ganalyzed, open.ganalyzed);
            EXPECT_GT(a.ganalyzed, 0);
        }
    }
    // A mask of another grid is refused like an uncertainty of another grid.
    const std::vector<uint8_t> wrong(10, 0);
    TGammaResults res;
    EXPECT_FALSE(
        RunGamma3D(*r, *mc, nullptr, &wrong, *e, nullptr, nullptr, -1, 0.3, 3, 0.1, 0, 0.1, false, res));
    EXPECT_EQ(q.ui.Messages.size(), 1u);
}

// The uncertainty test worked out from the binary dose file (the uncertainty
// read again, never held) against UncertaintyMask on the uncertainty volume,
// for a dose loaded with its cut made in the read, on one and on many
// threads; a file that no longer holds the dose loaded (one voxel changed,
// or cut short) is refused.
TEST(Gamma, UncertaintyMaskFromTheDoseFileIsTheMaskOfTheUncertaintyVolume) {
    Quiet q;
    vtest::TempDir dir;
    const int nx = 70, ny = 60, nz = 50; // more voxels than one run of the file's reader
    auto d = Dose(nx, ny, nz, Gauss);
    auto u = Dose(nx, ny, nz, [](double, double, double) { return 0.0; });
    for (int64_t n = 0; n < u->VoxelCount(); ++n)
        u->dose()[n] = d->dose()[n] * (n % 13 == 0 ? 0.9 : 0.3 * double(n % 11) / 10.0);
    {
        TCTVolume ct(dir.path().string(), "p", d->GetBounds(), nx, ny, nz, lbCT, 1000, TCTVolume::Margin::None);
        ct.SaveToFile();
        ASSERT_EQ(ct.Error, 0);
    }
    const std::filesystem::path bin = dir / "p-dose.bin";
    d->SaveBinary(bin, *u);
    const TDosVolume::UncertaintyCut cut = ProjectDoseCut(nullptr, 0.5, 0);
    const auto load = [&](bool withCut, std::unique_ptr<TDosVolume>& dose, std::unique_ptr<TDosVolume>& unc) {
        dose = std::make_unique<TDosVolume>(dir.path().string(), "p", d->GetBounds(), nx, ny, nz, kodRaw);
        unc = std::make_unique<TDosVolume>(dir.path().string(), "p", d->GetBounds(), nx, ny, nz, kodSTU);
        TDosVolume::LoadDoseAndUncertainty(*dose, unc.get(), withCut ? &cut : nullptr);
        ASSERT_EQ(dose->Error, 0);
    };
    // As a run that holds the uncertainty: loaded whole, then cut.
    std::unique_ptr<TDosVolume> held, heldUnc, cutInRead, none;
    load(false, held, heldUnc);
    held->NullHighSTUsAndSetMaxMin(nullptr, *heldUnc, cut.ctThr, cut.StdErr, cut.NewDose);
    load(true, cutInRead, none);
    ASSERT_FALSE(none->HasBuffer()); // the cut's uncertainty is not kept
    ASSERT_EQ(std::memcmp(held->dose(), cutInRead->dose(), size_t(held->VoxelCount()) * sizeof(double)), 0);
    const int was = omp_get_max_threads();
    for (double limit : {0.1, 0.25}) {
        const std::vector<uint8_t> want = Gamma3DEngine::UncertaintyMask(*held, *held, *heldUnc, 0.1, limit);
        ASSERT_EQ(int64_t(want.size()), held->VoxelCount());
        ASSERT_GT(std::count(want.begin(), want.end(), 1), 0);
        for (int threads : {1, 16}) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << ", " << threads << " threads");
            omp_set_num_threads(threads);
            bool ok = false;
            EXPECT_EQ(Gamma3DEngine::UncertaintyMaskFromFile(*cutInRead, &cut, 0.1, limit, ok), want);
            EXPECT_TRUE(ok);
        }
    }
    omp_set_num_threads(was);
    // One voxel's dose changed in the file: it no longer holds the dose loaded.
    {
        auto changed = Dose(nx, ny, nz, Gauss);
        changed->dose()[nx * ny * nz / 2] *= 1.0000001;
        changed->SaveBinary(bin, *u);
        bool ok = true;
        EXPECT_TRUE(Gamma3DEngine::UncertaintyMaskFromFile(*cutInRead, &cut, 0.1, 0.1, ok).empty());
        EXPECT_FALSE(ok);
    }
    d->SaveBinary(bin, *u);
    std::filesystem::resize_file(bin, std::filesystem::file_size(bin) - 16);
    bool ok = true;
    EXPECT_TRUE(Gamma3DEngine::UncertaintyMaskFromFile(*cutInRead, &cut, 0.1, 0.1, ok).empty());
    EXPECT_FALSE(ok);
}
