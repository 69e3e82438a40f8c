// A plan of 3000 control points with a 60-leaf MLC: copying the machine (the
// working copy of the plan window), writing its machine section and reading it back.
#include "model/Linacs.h"

#include <benchmark/benchmark.h>

namespace {

std::unique_ptr<voren::TMachine> MakePlan() {
    auto m = voren::CreateLinac(nullptr, 7, 2);
    m->ResetFields(voren::limits::MaxFields);
    for (int f = 0; f < m->nFields(); ++f) {
        voren::TField& fl = m->Field(f);
        fl.beamg = f / 100;
        fl.ChangeMLC(300);
        for (int i = 0; i < 60; ++i) {
            fl.MLC.bA[static_cast<size_t>(i)] = 0.01 * (f % 500) + 0.1 * i;
            fl.MLC.bB[static_cast<size_t>(i)] = 2.0 - 0.05 * i;
        }
        fl.Direction.G = 181.0 + 0.1 * f;
    }
    m->nBeams = m->GetNumberOfBeams();
    return m;
}

void BM_ClonePlan(benchmark::State& state) {
    auto m = MakePlan();
    for (auto _ : state) {
        auto c = voren::CloneLinac(*m);
        benchmark::DoNotOptimize(c.get());
    }
}
BENCHMARK(BM_ClonePlan)->Unit(benchmark::kMillisecond);

void BM_WriteMachineSection(benchmark::State& state) {
    auto m = MakePlan();
    for (auto _ : state) {
        voren::TStreamedList l;
        m->Textify(l);
        benchmark::DoNotOptimize(l.Strings.data());
    }
}
BENCHMARK(BM_WriteMachineSection)->Unit(benchmark::kMillisecond);

void BM_ReadMachineSection(benchmark::State& state) {
    auto m = MakePlan();
    voren::TStreamedList l;
    m->Textify(l);
    auto dst = voren::CreateLinac(nullptr, 7, 2);
    for (auto _ : state) {
        l.ResetIndex();
        if (!dst->BuildFromText(l)) state.SkipWithError("read failed");
    }
    state.counters["lines"] = static_cast<double>(l.Count());
}
BENCHMARK(BM_ReadMachineSection)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
