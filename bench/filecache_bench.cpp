// Sequential reading of 28-byte records through FileCache (a 100000-record
// window) from a file in the page cache, against `cat file > /dev/null` in the
// same run. The file is 1 GB unless VOREN_BENCH_FILECACHE_MB says otherwise; it
// is written to VOREN_BENCH_DIR (default: the system's temporary folder).
#include "model/FileCache.h"
#include "model/MemBuffer.h"
#include "run/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct BenchFile {
    fs::path dir, file;
    int64_t bytes = 0;
    BenchFile() {
        const char* d = std::getenv("VOREN_BENCH_DIR");
        dir = fs::path(d && *d ? d : fs::temp_directory_path().string()) /
              ("voren-filecache-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        file = dir / "records.bin";
        int64_t mb = 1024;
        if (const char* m = std::getenv("VOREN_BENCH_FILECACHE_MB"); m && *m) mb = std::max(1L, std::atol(m));
        std::string chunk(28 << 16, '\0');
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
        std::ofstream f(file, std::ios::binary);
        for (int64_t i = 0; i < mb * (1 << 20) / static_cast<int64_t>(chunk.size()); ++i) {
            f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            bytes += static_cast<int64_t>(chunk.size());
        }
    }
    ~BenchFile() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

BenchFile& File() {
    static BenchFile f;
    return f;
}

double CatSeconds(const fs::path& file) {
    voren::ChildProcessOptions o;
    o.program = "/usr/bin/cat";
    o.args = {file.string()};
    o.stdoutFile = "/dev/null";
    voren::ChildProcess p;
    const auto t0 = std::chrono::steady_clock::now();
    if (!p.Start(o)) return 0;
    while (p.IsRunning()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto t1 = std::chrono::steady_clock::now();
    return p.Status().Success() ? std::chrono::duration<double>(t1 - t0).count() : 0;
}

void BM_FileCacheRecords28(benchmark::State& st) {
    BenchFile& f = File();
    double ours = 0, cat = 0;
    uint64_t check = 0;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        voren::FileCache fc(f.file, voren::FileCache::ReadMode, 28 * 100000);
        voren::MemBuffer rec(28);
        int64_t got = 0;
        for (int32_t n; (n = fc.cBlockRead(&rec)) > 0;) {
            got += n;
            check += rec.bpter()[0];
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (got != f.bytes || fc.IOError()) st.SkipWithError("short read");
        ours += std::chrono::duration<double>(t1 - t0).count();
        st.PauseTiming();
        cat += CatSeconds(f.file);
        st.ResumeTiming();
    }
    benchmark::DoNotOptimize(check);
    const double iters = static_cast<double>(st.iterations());
    st.counters["ours_MB/s"] = static_cast<double>(f.bytes) * iters / ours / 1e6;
    st.counters["cat_MB/s"] = cat > 0 ? static_cast<double>(f.bytes) * iters / cat / 1e6 : 0;
    st.counters["ratio_to_cat"] = cat > 0 ? cat / ours : 0;
}

} // namespace

BENCHMARK(BM_FileCacheRecords28)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
