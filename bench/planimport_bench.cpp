// Decoding and importing the 178-point VMAT plan of the fixtures with the
// control points multiplied by 16 (2833 fields), without the preview
// (target: under 200 ms).
#include "model/Project.h"
#include "setup/PlanImportModel.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

void BM_ImportVMAT2833(benchmark::State& state) {
    const std::string file =
        (std::filesystem::path(VOREN_BENCH_SOURCE_DIR) / "tests/fixtures/rtplan/vmat178.dcm").string();
    voren::TProject p("Bench", "Bench", "", 7, 2);
    int64_t fields = 0;
    for (auto _ : state) {
        voren::PlanImportModel m(p, [](voren::KindOfOutput, const std::string&) {});
        m.PlanFileName = file;
        if (!m.DecodePlan()) state.SkipWithError("the plan does not decode");
        m.cpf = 16;
        if (!m.DoImport(300)) state.SkipWithError("the import failed");
        fields = p.Linac().nFields();
    }
    state.counters["fields"] = double(fields);
}
BENCHMARK(BM_ImportVMAT2833)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
