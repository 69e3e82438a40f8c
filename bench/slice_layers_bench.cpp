// Layer pictures of the slice panel: a 512 x 512 plane laid out in a 600 x 600
// panel, one thread (target: under 4 ms per layer).
#include "../tests/support/slicescene.h"
#include "views/SliceLayers.h"

#include <benchmark/benchmark.h>

using namespace voren;
using namespace voren::views;

namespace {
// The scene is built on the first call and then shared by the benchmarks below, so repeated runs
// of a benchmark function reuse one set of planes.
const vtest::SliceScene& Scene() {
    static const vtest::SliceScene s(512);
    return s;
}
// Centres the plane in the panel: (600 - 512) / 2 = 44 on each side.
const ImageViewPort kVP{44, 44, 512, 512};

void BM_CTLayer(benchmark::State& st) {
    ColorWindow w;
    ComputeColorWindow(w, 0, 0, 1100, 600, true);
    TColorLUT grey;
    grey.FillGray();
    // Window and grey table are filled before the loop, so their cost stays out of the timing;
    // DoNotOptimize keeps the compiler from dropping the unused bitmap.
    for (auto _ : st) benchmark::DoNotOptimize(MakeLayerBitmap(*Scene().ct, kVP, w, grey, true, false, false));
}
BENCHMARK(BM_CTLayer)->Unit(benchmark::kMillisecond);

void BM_DoseWashLayer(benchmark::State& st) {
    ColorWindow w;
    ComputeColorWindow(w, Scene().dose->sMin, Scene().dose->sMax, 2, 100, false);
    TColorLUT lut;
    // The three components differ at nearly every index, for example 0, 255, 0 at i = 0 and 255,
    // 0, 127 at i = 255.
    for (int i = 0; i < 256; ++i) lut.FillColor(uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), i);
    lut.Gray = false;
    for (auto _ : st) benchmark::DoNotOptimize(MakeLayerBitmap(*Scene().dose, kVP, w, lut, false, false, false));
}
BENCHMARK(BM_DoseWashLayer)->Unit(benchmark::kMillisecond);

void BM_BlendLayer(benchmark::State& st) {
    ColorWindow w;
    ComputeColorWindow(w, Scene().dose->sMin, Scene().dose->sMax, 2, 100, false);
    // The same dose plane serves as both inputs, by reference and by pointer, so no second plane
    // is needed.
    for (auto _ : st) benchmark::DoNotOptimize(MakeBlendBitmap(*Scene().dose, Scene().dose.get(), kVP, w, 0.5));
}
BENCHMARK(BM_BlendLayer)->Unit(benchmark::kMillisecond);

void BM_StructureLayer(benchmark::State& st) {
    StructList list{};
    list[0].IsActive = list[1].IsActive = true;
    list[0].ColorR = 230;
    list[1].ColorG = 220;
    for (auto _ : st) benchmark::DoNotOptimize(MakeStructureBitmap(*Scene().stru, kVP, list, 2));
}
BENCHMARK(BM_StructureLayer)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
