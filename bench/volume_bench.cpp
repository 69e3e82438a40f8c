// Volume file throughput (512 x 512 x 300 CT) against cat of the same file,
// and the speed of trilinear sampling.
#include "dose/Volume.h"

#include "benchutil.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using benchutil::CatToNull;
using benchutil::Seconds;
using B = voren::TVolume::Bounds;

void FileThroughput() {
    const fs::path dir = fs::temp_directory_path() / "voren-bench-volume";
    fs::create_directories(dir);
    voren::TVolume v(dir.string(), "ct", B{-25.6, 25.6, -15, 15, -25.6, 25.6}, 512, 300, 512, voren::lbCT);
    for (int64_t n = 0; n < v.VoxelCount(); ++n) v.ct()[n] = int16_t(n % 2000);
    const double mb = v.SizeInBytes / 1e6;
    v.SaveToFile(); // warm the page cache and the folder
    const double save = Seconds([&] { v.SaveToFile(); });
    CatToNull(dir / "ct.ctvb");
    const double cat = Seconds([&] { CatToNull(dir / "ct.ctvb"); });
    voren::TVolume w(dir.string(), "ct");
    const double load = Seconds([&] { w.LoadFromFile(); });
    std::printf("512x512x300 CT (%.0f MB): save %.0f MB/s, load %.0f MB/s, cat %.0f MB/s, load/cat %.0f %%\n",
                mb, mb / save, mb / load, mb / cat, 100.0 * cat / load);
    fs::remove_all(dir);
}
} // namespace

static void BM_TrilinearDose(benchmark::State& st) {
    voren::TVolume v("/tmp", "d", B{0, 20, 0, 20, 0, 20}, 100, 100, 100, voren::lbDose);
    for (int64_t n = 0; n < v.VoxelCount(); ++n) v.dose()[n] = double(n % 977);
    double x = 0.1, acc = 0;
    bool out;
    for (auto _ : st) {
        acc += v.getValueAtPoint(x, 19.9 - x, 7.3, out);
        x += 0.00137;
        if (x > 19.9) x = 0.1;
    }
    benchmark::DoNotOptimize(acc);
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_TrilinearDose);

int main(int argc, char** argv) {
    FileThroughput();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
}
