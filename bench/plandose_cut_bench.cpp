// The plane cuts of a "Plan and Dose" navigate step on a 512 x 200 x 512
// volume (x, y, z; the axial panel cuts y): one CT, dose and structure plane
// per axis at a fractional position (two planes interpolated).
#include "views/PlanDoseModel.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace voren;
using namespace voren::views;

struct Volumes {
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose;
    std::unique_ptr<TStrucVolume> str;
    Volumes() {
        const TVolume::Bounds b{-25.6, 25.6, -10, 10, -25.6, 25.6};
        ct = std::make_unique<TCTVolume>("", "ct", b, 512, 200, 512, lbCT, 0, TCTVolume::Margin::None);
        dose = std::make_unique<TDosVolume>("", "dose", b, 512, 200, 512, kodRaw);
        str = std::make_unique<TStrucVolume>(*ct, "", "s");
        for (int64_t n = 0; n < ct->VoxelCount(); ++n) {
            ct->ct()[n] = int16_t(n % 1500);
            dose->dose()[n] = double(n % 997);
        }
        for (int k = 100; k < 400; ++k)
            for (int j = 50; j < 150; ++j)
                for (int i = 100; i < 400; i += 2) str->SetStrucValueAtVoxel(i, j, k, (i + k) % 10, true);
        str->StrCount = 10;
        ct->SetMaxMin();
        dose->SetMaxMin();
    }
};

Volumes& V() {
    static Volumes v;
    return v;
}

int32_t Last(const TVolume& v, Axes a) {
    return (a == AxisX ? v.SizeX : a == AxisY ? v.SizeY : v.SizeZ) - 1;
}

void BM_CutCT(benchmark::State& s) {
    const auto a = static_cast<Axes>(s.range(0));
    for (auto _ : s) benchmark::DoNotOptimize(SliceTheVolume(*V().ct, a, 99.4, Last(*V().ct, a)));
}
void BM_CutDose(benchmark::State& s) {
    const auto a = static_cast<Axes>(s.range(0));
    for (auto _ : s) benchmark::DoNotOptimize(SliceTheVolume(*V().dose, a, 99.4, Last(*V().dose, a)));
}
void BM_CutStructures(benchmark::State& s) {
    const auto a = static_cast<Axes>(s.range(0));
    for (auto _ : s) benchmark::DoNotOptimize(SliceTheStrVolume(*V().str, a, 99.4, Last(*V().str, a)));
}

} // namespace

// Arguments: 0 x (sagittal panel), 1 y (axial), 2 z (coronal).
BENCHMARK(BM_CutCT)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutDose)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutStructures)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
