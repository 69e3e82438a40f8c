// Volume loops that run over planes in parallel give the same volumes, sums
// and extreme voxels on one thread and on many.
#include "dose/DosVolume.h"
#include "dose/Volume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
