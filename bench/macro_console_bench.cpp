// Console overhead of a long macro run: 10 000 lines and progress updates,
// saved as RTF at most once a second and once at the end, against saving
// after every change.
#include "model/UiServices.h"
#include "shell/ConsoleFiles.h"
#include "shell/MacroConsole.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path BenchFolder() {
    auto p = std::filesystem::temp_directory_path() / ("voren-console-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
}

// `lines` console lines; every tenth is followed by a progress line of 20 steps.
void RunMacro(voren::TMacroConsole& con, int lines) {
    for (int i = 0; i < lines; ++i) {
        voren::MacroOutput("Command: config.field \\field=" + std::to_string(i), false, voren::koCommand);
        if (i % 10 == 0) {
            voren::BeginProgressLine("Computing DVHs: ");
            for (int p = 0; p <= 100; p += 5) voren::UpdateProgressLine("", "", std::to_string(p) + " %", p);
            voren::EndProgressLine();
        }
    }
    (void)con;
}

void BM_ConsoleRunThrottledSave(benchmark::State& st) {
    const auto dir = BenchFolder();
    const int lines = static_cast<int>(st.range(0));
    int writes = 0;
    for (auto _ : st) {
        voren::HeadlessUiServices ui;
        voren::ScopedUiServices scope(ui);
        voren::TMacroConsole con;
        ui.SetConsole(&con);
        voren::TConsoleSaver saver(con, [&](const voren::TMacroConsole& c) {
            return voren::SaveMacroOutput(c, dir, "bench.vmc", "Jan01-2024@000000");
        });
        RunMacro(con, lines);
        saver.Finish();
        writes = saver.Writes();
        ui.SetConsole(nullptr);
    }
    st.counters["writes"] = writes;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ConsoleRunThrottledSave)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reference: saving after every change, as a run did before (quadratic).
void BM_ConsoleRunSaveEveryChange(benchmark::State& st) {
    const auto dir = BenchFolder();
    const int lines = static_cast<int>(st.range(0));
    for (auto _ : st) {
        voren::HeadlessUiServices ui;
        voren::ScopedUiServices scope(ui);
        voren::TMacroConsole con;
        ui.SetConsole(&con);
        voren::TConsoleSaver saver(
            con,
            [&](const voren::TMacroConsole& c) {
                return voren::SaveMacroOutput(c, dir, "bench.vmc", "Jan01-2024@000000");
            },
            std::chrono::milliseconds(0));
        RunMacro(con, lines);
        saver.Finish();
        ui.SetConsole(nullptr);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ConsoleRunSaveEveryChange)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
