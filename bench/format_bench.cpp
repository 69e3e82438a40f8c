// Formatting and parsing throughput of the number formats the result files use.
#include "model/Format.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>

static void BM_FormatExponent(benchmark::State& st) {
    double v = 1.2345678e-5;
    for (auto _ : st) {
        benchmark::DoNotOptimize(voren::Format("%12.5e", {v}));
        v *= 1.0000001;
    }
}
BENCHMARK(BM_FormatExponent);

static void BM_FormatFixed(benchmark::State& st) {
    double v = 12.345678;
    for (auto _ : st) {
        benchmark::DoNotOptimize(voren::Format("%3.4f", {v}));
        v *= 1.0000001;
    }
}
BENCHMARK(BM_FormatFixed);

// Reference: the C library's printf in the "C" locale.
static void BM_SnprintfExponent(benchmark::State& st) {
    double v = 1.2345678e-5;
    char buf[64];
    for (auto _ : st) {
        std::snprintf(buf, sizeof buf, "%12.4E", v);
        benchmark::DoNotOptimize(std::string(buf));
        v *= 1.0000001;
    }
}
BENCHMARK(BM_SnprintfExponent);

static void BM_ParseDouble(benchmark::State& st) {
    const char* text = " 1.23456E-005";
    for (auto _ : st) {
        double d = 0;
        benchmark::DoNotOptimize(voren::ParseDouble(text, d));
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_ParseDouble);
BENCHMARK_MAIN();
