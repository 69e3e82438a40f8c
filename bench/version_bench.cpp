// Placeholder-free smoke benchmark: formatting the program version.
#include "model/Version.h"

#include <benchmark/benchmark.h>
#include <string>

static void BM_ProgramVersion(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(std::string(voren::ProgramVersion()));
}
BENCHMARK(BM_ProgramVersion);
BENCHMARK_MAIN();
