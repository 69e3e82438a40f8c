// Isodose extraction on a 512 x 512 dose plane with 12 levels (one core).
#include "model/Geometry.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace {

struct Plane {
    voren::T2DArray grid;
    std::vector<double> xs, ys, levels;
};

// A dose-like plane: two overlapping fields with penumbrae, a build-up gradient and
// small noise, 0..~100; levels at the usual isodose percentages.
Plane makePlane(int n) {
    Plane p;
    p.grid.assign(n, voren::T1DArray(n));
    p.xs.resize(n);
    p.ys.resize(n);
    for (int k = 0; k < n; ++k) p.xs[k] = p.ys[k] = (k - n / 2) * 0.1; // cm
    unsigned seed = 12345;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double x = p.xs[i], y = p.ys[j];
            auto field = [](double u, double half) {
                return 0.5 * (std::erf((u + half) / 0.4) - std::erf((u - half) / 0.4));
            };
            const double d1 = field(x - 3, 6) * field(y, 8);
            const double d2 = field(x + 4, 4) * field(y + 5, 5);
            seed = seed * 1664525u + 1013904223u;
            const double noise = ((seed >> 8) / 16777216.0 - 0.5) * 0.02;
            p.grid[i][j] = 100 * (0.7 * d1 + 0.5 * d2) * (1 - 0.004 * (y + 25)) + noise;
        }
    p.levels = {2, 5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 95};
    return p;
}

void BM_ExtractIsolines512x12(benchmark::State& st) {
    const Plane p = makePlane(512);
    voren::TSegArray segs;
    int count = 0;
    for (auto _ : st) {
        count = voren::ExtractIsolines(p.grid, 0, 511, 0, 511, p.xs, p.ys, p.levels, segs);
        benchmark::DoNotOptimize(segs.data());
    }
    st.counters["segments"] = count;
}
BENCHMARK(BM_ExtractIsolines512x12)->Unit(benchmark::kMillisecond);

// The same with a new segment array every time (no capacity kept from the last call).
void BM_ExtractIsolines512x12FreshArray(benchmark::State& st) {
    const Plane p = makePlane(512);
    int count = 0;
    for (auto _ : st) {
        voren::TSegArray segs;
        count = voren::ExtractIsolines(p.grid, 0, 511, 0, 511, p.xs, p.ys, p.levels, segs);
        benchmark::DoNotOptimize(segs.data());
    }
    st.counters["segments"] = count;
}
BENCHMARK(BM_ExtractIsolines512x12FreshArray)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
