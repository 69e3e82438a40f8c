// Child process costs: start and reap of a small program with redirected
// standard input and output, and the non-blocking running test. Uses the test
// helper program built next to this benchmark (build/bin/vtest_child).
#include "run/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace voren;

namespace {

fs::path Helper() {
    return fs::read_symlink("/proc/self/exe").parent_path() / "vtest_child";
}

// A scratch folder removed at exit.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("voren-bench-process-" + std::to_string(::getpid()));
    Scratch() {
        fs::create_directories(dir);
        std::ofstream(dir / "in.txt") << "input line\n";
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

fs::path WorkDir() {
    static const Scratch scratch;
    return scratch.dir;
}

int OpenDescriptors() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
}

void BM_SpawnAndReap(benchmark::State& state) {
    if (!fs::exists(Helper())) {
        state.SkipWithError("vtest_child not built");
        return;
    }
    ChildProcessOptions o{Helper(), {"echo"}, WorkDir(), "in.txt", "out.txt"};
    for (auto _ : state) {
        ChildProcess p(o);
        if (!p.Started()) state.SkipWithError("spawn failed");
        while (p.IsRunning()) std::this_thread::yield();
    }
}
BENCHMARK(BM_SpawnAndReap)->Unit(benchmark::kMillisecond);

// Time to the spawn call's return only (the child runs on).
void BM_SpawnCall(benchmark::State& state) {
    if (!fs::exists(Helper())) {
        state.SkipWithError("vtest_child not built");
        return;
    }
    ChildProcessOptions o{Helper(), {"sleep", "60000"}, WorkDir(), {}, "out.txt"};
    for (auto _ : state) {
        ChildProcess p(o);
        state.PauseTiming();
        p.Terminate(std::chrono::milliseconds(0));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SpawnCall)->Unit(benchmark::kMillisecond);

void BM_IsRunning(benchmark::State& state) {
    if (!fs::exists(Helper())) {
        state.SkipWithError("vtest_child not built");
        return;
    }
    ChildProcess p(ChildProcessOptions{Helper(), {"sleep", "60000"}, WorkDir(), {}, "out.txt"});
    for (auto _ : state) benchmark::DoNotOptimize(p.IsRunning());
    p.Terminate(std::chrono::milliseconds(0));
}
BENCHMARK(BM_IsRunning)->Unit(benchmark::kMicrosecond);

// 1000 start/terminate cycles; reports the descriptor count before and after.
void BM_ThousandCyclesDescriptors(benchmark::State& state) {
    if (!fs::exists(Helper())) {
        state.SkipWithError("vtest_child not built");
        return;
    }
    ChildProcessOptions o{Helper(), {"sleep", "60000"}, WorkDir(), "in.txt", "out.txt"};
    int before = OpenDescriptors();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            ChildProcess p(o);
            p.Terminate(std::chrono::milliseconds(0));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state.counters["fd_before"] = before;
    state.counters["fd_after"] = OpenDescriptors();
}
BENCHMARK(BM_ThousandCyclesDescriptors)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
