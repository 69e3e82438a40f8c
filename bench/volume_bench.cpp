// Volume file throughput (512 x 512 x 300 CT) against cat of the same file,
// and the speed of trilinear sampling.
//
// With --side-by-side: saving a CT (a whole process, synced) against cp + sync
// of the same bytes, alternately; checked: the saved file against the source
// by cmp. (Loading it against cat is a row of mainroad.)
//
// Where the save's time goes (strace -T, 157 MB, disk shared with other jobs):
// start of the process 7 ms, the load (read into the volume's buffer), then
// the disk: the voxels leave memory in one write straight from the volume's
// memory, in 4 MiB pieces whose write-back is started as each is written
// (sync_file_range), into blocks reserved in one piece (fallocate, size
// kept); once the device queue fills the writes go at the disk's pace
// (~100 ms). The syncs then wait only for the last pieces: header 1-30 ms
// (its journal commit waits for voxel data in flight), voxels 4-12 ms,
// folder ~1 ms. cp + sync: copy_file_range into the page cache 57-66 ms,
// then one sync of the whole file 50-70 ms. Before (one 157 MB write, then
// the syncs): the write 55-305 ms and the voxels' sync 50-68 ms. The disk is
// shared, so single runs vary by 2-10x; the ratio of medians is the figure.
// The syncs of a save are ordered so that one journal commit takes both files
// (both written before the first sync). The check of the saved bytes (cmp
// of 2 x 157 MB, 50-100 ms) used to be timed with ours only; it is not timed
// now, nor the removal of the last copy on either side.
#include "dose/Volume.h"

#include "benchutil.h"
#include "sidebyside.h"

#include "model/Format.h"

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

namespace {

constexpr int32_t kN = 512, kZ = 300;

// Child modes: load dir/ct (exit 0 when every 1021st voxel and the last one
// hold what was written: a check that adds little to the time), or load it and
// save it as dir/out/ct.
int LoadChild(const fs::path& dir, bool save) {
    voren::TVolume v(dir.string(), "ct");
    v.LoadFromFile();
    if (v.Error != 0 || v.VoxelCount() != int64_t(kN) * kN * kZ) return 2;
    if (save) {
        v.Path = (dir / "out").string();
        v.SaveToFile();
        return v.Error == 0 ? 0 : 3;
    }
    const int16_t* c = v.ct();
    for (int64_t n = 0; n < v.VoxelCount(); n += 1021)
        if (c[n] != int16_t(n % 2000)) return 1;
    const int64_t last = v.VoxelCount() - 1;
    return c[last] == int16_t(last % 2000) ? 0 : 1;
}

int SideBySide() {
    const fs::path dir = fs::temp_directory_path() / ("voren-volume-sbs-" + std::to_string(getpid()));
    fs::create_directories(dir / "out");
    {
        voren::TVolume v(dir.string(), "ct", B{-25.6, 25.6, -15, 15, -25.6, 25.6}, kN, kZ, kN, voren::lbCT);
        for (int64_t n = 0; n < v.VoxelCount(); ++n) v.ct()[n] = int16_t(n % 2000);
        v.SaveToFile();
    }
    const fs::path voxels = dir / "ct.ctvb", copy = dir / "out" / "cp.ctvb";
    const std::string work = voren::Format("512 x 512 x 300 CT, %.0f MB", {double(fs::file_size(voxels)) / 1e6});
    // The load against cat is a row of mainroad (every voxel checked).
    // Timed: the processes alone; the removal of the last copy and the check
    // of the saved bytes are left out on both sides.
    double cpSecs = 0, saveSecs = 0;
    sidebyside::Compare(
        "volume", "CT save, " + work, sidebyside::kProcesses,
        {"cp + sync",
         [&] {
             fs::remove(copy);
             const double t0 = sidebyside::Now();
             const bool ok = sidebyside::Run({"cp", voxels.string(), copy.string()}) &&
                             sidebyside::Run({"sync", copy.string()});
             cpSecs = sidebyside::Now() - t0;
             return ok;
         },
         [&] { return cpSecs; }},
        {"ours: load + save (synced)",
         [&] {
             fs::remove(dir / "out" / "ct.ctvb");
             const double t0 = sidebyside::Now();
             const bool ok = sidebyside::RunSelf({"--save-child", dir.string()});
             saveSecs = sidebyside::Now() - t0;
             return ok && sidebyside::SameBytes((dir / "out" / "ct.ctvb").string(), voxels.string());
         },
         [&] { return saveSecs; }},
        "ratio >= 0.8");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return sidebyside::ExitCode();
}

} // namespace

int main(int argc, char** argv) {
    benchutil::UseProgramWaitPolicy(argv);
    if (argc > 2 && std::string(argv[1]) == "--load-child") return LoadChild(argv[2], false);
    if (argc > 2 && std::string(argv[1]) == "--save-child") return LoadChild(argv[2], true);
    if (argc > 1 && std::string(argv[1]) == "--side-by-side") return SideBySide();
    FileThroughput();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
}
