// A project of 3000 fields is about 440,000 key=value lines: writing them into
// a line list and reading them back positionally should take well under 0.3 s.
#include "model/Format.h"
#include "model/TextStream.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

constexpr int kFields = 3000;
constexpr int kLeaves = 60;

// Per field: about 20 scalar lines and two banks of leaf positions.
void WriteProject(voren::TStreamedList& l) {
    l.Clear();
    l.ResetIndex();
    for (int f = 1; f <= kFields; ++f) {
        for (int k = 0; k < 10; ++k) l.Add(voren::Format("F(%d)PAR%d=%d", {f, k, f * 10 + k}));
        for (int k = 0; k < 10; ++k) l.Add(voren::Format("F(%d)VAL%d=%3.4f", {f, k, 0.25 * k + f}));
        for (int b = 0; b < 2; ++b) {
            for (int i = 1; i <= kLeaves; ++i) {
                l.Add(voren::Format("F(%d)MLC%sbank(%d)=", {f, b ? "b" : "a", i}) +
                      voren::FloatToStrF(0.01 * i - 0.3 * b, 8));
            }
        }
    }
}

bool ReadProject(voren::TStreamedList& l, double& sum) {
    l.ResetIndex();
    sum = 0;
    for (int f = 1; f <= kFields; ++f) {
        for (int k = 0; k < 10; ++k) {
            if (!l.GetNextValue(voren::stInteger)) return false;
            sum += l.IValue;
        }
        for (int k = 0; k < 10; ++k) {
            if (!l.GetNextValue(voren::stFloat)) return false;
            sum += l.FValue;
        }
        for (int b = 0; b < 2; ++b) {
            for (int i = 1; i <= kLeaves; ++i) {
                if (!l.KeyIs(voren::Format("F(%d)MLC%sbank(%d)", {f, b ? "b" : "a", i}))) return false;
                if (!l.GetNextValue(voren::stFloat)) return false;
                sum += l.FValue;
            }
        }
    }
    return true;
}

void BM_WriteProjectLines(benchmark::State& st) {
    voren::TStreamedList l;
    for (auto _ : st) {
        WriteProject(l);
        benchmark::DoNotOptimize(l.Strings.data());
    }
    st.counters["lines"] = static_cast<double>(l.Count());
}
BENCHMARK(BM_WriteProjectLines)->Unit(benchmark::kMillisecond);

void BM_ReadProjectLines(benchmark::State& st) {
    voren::TStreamedList l;
    WriteProject(l);
    for (auto _ : st) {
        double sum = 0;
        if (!ReadProject(l, sum)) st.SkipWithError("read failed");
        benchmark::DoNotOptimize(sum);
    }
    st.counters["lines"] = static_cast<double>(l.Count());
}
BENCHMARK(BM_ReadProjectLines)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
