// The fields grid of the Simulation Setup workspace on a static plan of 3000
// beams (one row per beam; target: under 200 ms).
#include "model/Project.h"
#include "setup/SetupModel.h"

#include <benchmark/benchmark.h>

namespace {

void BM_UpdateS2Static3000(benchmark::State& state) {
    voren::TProject p("Bench", "Bench", "", 7, 2);
    p.Linac().ResetFields(voren::limits::MaxFields);
    for (int f = 0; f < p.Linac().nFields(); ++f) p.Linac().Field(f).Direction.G = 0.1 * f;
    voren::TSetupModel m(p);
    for (auto _ : state) {
        m.UpdateS2();
        benchmark::DoNotOptimize(m.GetView().FieldRows.data());
    }
    state.counters["rows"] = static_cast<double>(m.GetView().FieldRows.size());
}
BENCHMARK(BM_UpdateS2Static3000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
