// Volume loops that run over planes in parallel give the same volumes, sums
// and extreme voxels on one thread and on many.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/Volume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <omp.h>

using namespace voren;

namespace {

std::unique_ptr<TDosVolume> Dose(int32_t nx, int32_t ny, int32_t nz, double scale, uint32_t seed) {
    auto d = std::make_unique<TDosVolume>("", "d", TVolume::Bounds{-5, 5, -4, 4, 0, 6}, nx, ny, nz, kodRaw);
    uint32_t s = seed;
    for (int64_t n = 0; n < d->VoxelCount(); ++n) {
        s = s * 1664525u + 1013904223u;
        d->dose()[n] = scale * double(s >> 8) / double(1u << 24);
    }
    d->SetMaxMin();
    return d;
}

struct Threads {
    explicit Threads(int n) { omp_set_num_threads(n); }
    ~Threads() { omp_set_num_threads(omp_get_num_procs()); }
};

bool SameBytes(const TDosVolume& a, const TDosVolume& b) {
    return a.VoxelCount() == b.VoxelCount() &&
           std::memcmp(a.dose(), b.dose(), size_t(a.VoxelCount()) * sizeof(double)) == 0;
}

} // namespace

TEST(ParallelVolumes, ExtremesAreTheFirstVoxelsOfTheirValue) {
    // Ties across planes: the first voxel in z, then y, then x order wins.
    TDosVolume d("", "d", TVolume::Bounds{0, 4, 0, 3, 0, 5}, 4, 3, 5, kodRaw);
    for (int64_t n = 0; n < d.VoxelCount(); ++n) d.dose()[n] = 1;
    auto at = [&](int i, int j, int k) -> double& { return d.dose()[i + 4 * (j + 3 * k)]; };
    at(3, 2, 1) = 7;
    at(0, 1, 3) = 7;
    at(2, 0, 1) = -2;
    at(1, 1, 4) = -2;
    at(1, 1, 0) = std::nan("");
    for (int t : {1, 3, 8}) {
        SCOPED_TRACE(t);
        Threads threads(t);
        d.SetMaxMin();
        EXPECT_EQ(d.fMax, 7);
        EXPECT_EQ(d.iMax, 3);
        EXPECT_EQ(d.jmax, 2);
        EXPECT_EQ(d.kmax, 1);
        EXPECT_EQ(d.fMin, -2);
        EXPECT_EQ(d.iMin, 2);
        EXPECT_EQ(d.jMin, 0);
        EXPECT_EQ(d.kMin, 1);
    }
}

// The extremes as one pass over the voxels finds them: strict comparisons in
// volume order (a NaN never taken, of equal values the first, its own sign
// kept for 0 and -0; values at or beyond +-1e30 never taken).
struct OnePass {
    double lo = 1e30, hi = -1e30;
    int64_t iLo = -1, iHi = -1;
};

OnePass ExtremesInOnePass(const double* v, int64_t n) {
    OnePass r;
    for (int64_t i = 0; i < n; ++i) {
        if (v[i] < r.lo) r.lo = v[i], r.iLo = i;
        if (v[i] > r.hi) r.hi = v[i], r.iHi = i;
    }
    if (r.lo > 0 && r.lo < 1e-10) r.lo = 0;
    return r;
}

TEST(ParallelVolumes, ExtremesAreThoseOfOnePassOverTheVoxels) {
    const double inf = HUGE_VAL, nan = std::nan("");
    struct Case {
        const char* name;
        int32_t nx, ny, nz;
        std::function<double(int64_t)> value;
    };
    const Case cases[] = {
        {"few values, many ties", 37, 11, 9, [](int64_t n) { return double((n * 7919) % 5) - 2; }},
        {"zeros of both signs", 21, 5, 4, [](int64_t n) { return (n * 31) % 3 == 0 ? -0.0 : 0.0; }},
        {"zeros, the first one negative", 9, 9, 3, [](int64_t n) { return n == 40 ? -0.0 : n % 2 ? 0.0 : 1.0; }},
        {"NaN everywhere", 8, 3, 2, [nan](int64_t) { return nan; }},
        {"NaN beside values", 13, 7, 5, [nan](int64_t n) { return n % 4 ? double(n % 97) : nan; }},
        {"at and beyond 1e30", 10, 10, 3,
         [inf](int64_t n) { return n % 3 == 0 ? 1e30 : n % 3 == 1 ? -1e30 : (n % 2 ? inf : -inf); }},
        {"one voxel", 1, 1, 1, [](int64_t) { return 0.25; }},
        {"tiny positive minimum", 17, 3, 3, [](int64_t n) { return n == 50 ? 4e-11 : 1.0 + double(n % 7); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDosVolume d("", "d", TVolume::Bounds{0, 1, 0, 1, 0, 1}, c.nx, c.ny, c.nz, kodRaw);
        for (int64_t n = 0; n < d.VoxelCount(); ++n) d.dose()[n] = c.value(n);
        const OnePass want = ExtremesInOnePass(d.dose(), d.VoxelCount());
        for (int t : {1, 4}) {
            SCOPED_TRACE(t);
            Threads threads(t);
            d.SetMaxMin();
            EXPECT_EQ(std::memcmp(&d.fMin, &want.lo, sizeof(double)), 0) << d.fMin << " " << want.lo;
            EXPECT_EQ(std::memcmp(&d.fMax, &want.hi, sizeof(double)), 0) << d.fMax << " " << want.hi;
            const int64_t plane = int64_t(c.nx) * c.ny;
            if (want.iLo >= 0) {
                EXPECT_EQ(d.iMin + int64_t(c.nx) * d.jMin + plane * d.kMin, want.iLo);
            }
            if (want.iHi >= 0) {
                EXPECT_EQ(d.iMax + int64_t(c.nx) * d.jmax + plane * d.kmax, want.iHi);
            }
        }
    }
}

// The uncertainty cut with the extremes in one pass gives what the cut and
// then SetMaxMin give: the same voxels, uncertainties and extremes.
TEST(ParallelVolumes, CutAndExtremesInOnePassAreTheCutThenTheExtremes) {
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        auto a = Dose(64, 40, 30, 3.0, 5), ua = Dose(64, 40, 30, 1.0, 9);
        for (int64_t n = 0; n < a->VoxelCount(); n += 7) a->dose()[n] = n % 2 ? -0.5 : 0.0;
        auto b = Dose(64, 40, 30, 3.0, 5), ub = Dose(64, 40, 30, 1.0, 9);
        std::copy_n(a->dose(), a->VoxelCount(), b->dose());
        TCTVolume ct("", "c", a->GetBounds(), variant == 2 ? 5 : 64, 40, 30, lbCT);
        for (int64_t n = 0; n < ct.VoxelCount(); ++n) ct.ct()[n] = int16_t((n * 31) % 3000);
        const TCTVolume* c = variant == 0 ? nullptr : &ct;
        a->NullHighSTUs(c, *ua, 1500, 0.4, 0.25);
        a->SetMaxMin();
        b->NullHighSTUsAndSetMaxMin(c, *ub, 1500, 0.4, 0.25);
        EXPECT_TRUE(SameBytes(*a, *b));
        EXPECT_TRUE(SameBytes(*ua, *ub));
        EXPECT_EQ(a->fMin, b->fMin);
        EXPECT_EQ(a->fMax, b->fMax);
        EXPECT_EQ(std::vector<int32_t>({a->iMin, a->jMin, a->kMin, a->iMax, a->jmax, a->kmax}),
                  std::vector<int32_t>({b->iMin, b->jMin, b->kMin, b->iMax, b->jmax, b->kmax}));
    }
}

// The mean uncertainty over the high-dose voxels is the one pass over the
// voxels gives, to the bit, on one thread and on many.
TEST(ParallelVolumes, MeanUncertaintyIsThatOfOnePass) {
    auto d = Dose(64, 48, 50, 3.0, 21), u = Dose(64, 48, 50, 0.2, 22);
    for (int64_t n = 0; n < u->VoxelCount(); n += 11) u->dose()[n] = 0;
    d->SetMaxMin();
    const double M = d->fMax;
    double sum = 0;
    int64_t count = 0;
    for (int64_t i = 0; i < d->VoxelCount(); ++i)
        if (d->dose()[i] >= M / 2 && u->dose()[i] / 2 > 0) {
            const double r = (u->dose()[i] / 2) / d->dose()[i];
            sum += r * r;
            ++count;
        }
    ASSERT_GT(count, 1000);
    const double want = 200 * std::sqrt(sum / static_cast<double>(count));
    for (int t : {1, 6}) {
        Threads threads(t);
        const double got = u->ComputeSigma(*d);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " vs " << want << " on " << t;
    }
}

TEST(ParallelVolumes, NormaliseDifferenceAndGrowthDoNotDependOnThreads) {
    struct Result {
        std::unique_ptr<TDosVolume> a, diff;
        std::unique_ptr<TDosVolume> grown;
    };
    auto run = [](int threads) {
        Threads t(threads);
        Result r;
        r.a = Dose(64, 48, 40, 3.0, 11);
        auto b = Dose(64, 48, 40, 2.5, 12);
        auto ua = Dose(64, 48, 40, 0.1, 13);
        r.a->Normalize(1.0 / r.a->fMax);
        b->Normalize(1.0 / b->fMax);
        r.diff = std::make_unique<TDosVolume>(*r.a, *b, ua.get(), nullptr, nullptr, -1, 0.2, 1.0);
        r.grown = Dose(32, 24, 20, 1.0, 14);
        r.grown->GrowToFlt(64, 48, 40, false);
        return r;
    };
    const Result one = run(1);
    ASSERT_EQ(one.diff->Error, 0);
    ASSERT_EQ(one.grown->Error, 0);
    EXPECT_GT(one.diff->DifData.VoxCount, 0);
    for (int t : {2, 7, 16}) {
        SCOPED_TRACE(t);
        const Result many = run(t);
        EXPECT_TRUE(SameBytes(*one.a, *many.a));
        EXPECT_EQ(one.a->fMax, many.a->fMax);
        EXPECT_EQ(one.a->fMin, many.a->fMin);
        EXPECT_TRUE(SameBytes(*one.diff, *many.diff));
        EXPECT_EQ(one.diff->DifData.VoxCount, many.diff->DifData.VoxCount);
        EXPECT_EQ(one.diff->DifData.avedif, many.diff->DifData.avedif);
        EXPECT_EQ(one.diff->DifData.avesig, many.diff->DifData.avesig);
        EXPECT_EQ(one.diff->iMax, many.diff->iMax);
        EXPECT_EQ(one.diff->kMin, many.diff->kMin);
        EXPECT_TRUE(SameBytes(*one.grown, *many.grown));
    }
}
