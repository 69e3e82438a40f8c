// Decoding a 200-slice 512 x 512 CT series (generated here) with CTImageDecoder,
// and scanning it for its series (generic-only decoding), against dcmdump
// (dcmtk) reading the same files in the same run.
//
// With --side-by-side: dcmdump -q of the 200 files against a small program
// of ours (bench_dicom_series_child) that decodes them one after another on one
// thread, both whole processes, the order turned each round (goal: ours at
// least 3 x as fast). Checked after every run: the child's pixel sum of every
// slice, the first run's against pydicom's (bench/dicom_reference.py), every
// later run's the same bytes; dcmdump's exit code.
#include "geometry/DicomDecoder.h"
#include "geometry/DicomHelpers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

#include "dicom_write.h"
#include "sidebyside.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSlices = 200;
constexpr int kSize = 512;

using benchdicom::el;
using benchdicom::put16;
using benchdicom::put32;
using benchdicom::us;

struct Series {
    fs::path dir;
    std::vector<std::string> files;
    Series() {
        const char* d = std::getenv("VOREN_BENCH_DIR");
        dir = fs::path(d && *d ? d : fs::temp_directory_path().string()) /
              ("voren-dicom-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string root = std::string(voren::dicom::DicomUidRoot()) + ".98";
        std::string pixels(static_cast<size_t>(kSize) * kSize * 2, '\0');
        for (int i = 0; i < kSlices; ++i) {
            // Every slice its own pixels, so that a slice read for another is seen.
            for (size_t k = 0; k < pixels.size() / 2; ++k) {
                const uint16_t v = static_cast<uint16_t>((k * 37 + size_t(i) * 101) % 3000);
                pixels[2 * k] = static_cast<char>(v & 0xFF);
                pixels[2 * k + 1] = static_cast<char>(v >> 8);
            }
            const std::string sop = root + ".3." + std::to_string(i + 1);
            std::string metaBody = el(0x0002, 0x0001, "OB", std::string("\0\1", 2)) +
                                   el(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.2") +
                                   el(0x0002, 0x0003, "UI", sop) +
                                   el(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
            std::string meta;
            put32(meta, static_cast<uint32_t>(metaBody.size()));
            std::string file = std::string(128, '\0') + "DICM" + el(0x0002, 0x0000, "UL", meta) + metaBody;
            file += el(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2") + el(0x0008, 0x0018, "UI", sop) +
                    el(0x0008, 0x0060, "CS", "CT") + el(0x0010, 0x0010, "PN", "Bench^Patient") +
                    el(0x0010, 0x0020, "LO", "BENCH") + el(0x0010, 0x0030, "DA", "19700101") +
                    el(0x0010, 0x0040, "CS", "O") + el(0x0018, 0x0088, "DS", "1.25") +
                    el(0x0018, 0x5100, "CS", "HFS") + el(0x0020, 0x000D, "UI", root + ".1") +
                    el(0x0020, 0x000E, "UI", root + ".2") + el(0x0020, 0x0010, "SH", "1") +
                    el(0x0020, 0x0032, "DS", "-250\\-250\\" + std::to_string(1.25 * i)) +
                    el(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0") + el(0x0020, 0x0052, "UI", root + ".4") +
                    el(0x0028, 0x0002, "US", us(1)) + el(0x0028, 0x0004, "CS", "MONOCHROME2") +
                    el(0x0028, 0x0010, "US", us(kSize)) +
                    el(0x0028, 0x0011, "US", us(kSize)) + el(0x0028, 0x0030, "DS", "0.9765625\\0.9765625") +
                    el(0x0028, 0x0100, "US", us(16)) + el(0x0028, 0x0101, "US", us(12)) +
                    el(0x0028, 0x0102, "US", us(11)) + el(0x0028, 0x0103, "US", us(0)) +
                    el(0x0028, 0x1052, "DS", "-1024") + el(0x0028, 0x1053, "DS", "1") +
                    el(0x7FE0, 0x0010, "OW", pixels);
            char name[32];
            std::snprintf(name, sizeof name, "CT%04d.dcm", i + 1);
            const fs::path p = dir / name;
            std::ofstream(p, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
            files.push_back(p.string());
        }
    }
    ~Series() {
        // VOREN_BENCH_KEEP=1 keeps the series for the child mode under a profiler.
        if (const char* k = std::getenv("VOREN_BENCH_KEEP"); k && *k == '1') {
            std::printf("kept %s\n", dir.c_str());
            return;
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Series& series() {
    static Series s;
    return s;
}

double g_decode = 0, g_scan = 0, g_dumpDecode = 0, g_dumpScan = 0; // seconds per series

// Runs dcmdump over every file of the series in one process, output discarded.
bool runDcmdump(const std::vector<std::string>& extra) {
    const char* exe = "/usr/bin/dcmdump";
    if (::access(exe, X_OK) != 0) return false;
    std::vector<std::string> args = {exe, "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), series().files.begin(), series().files.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <class F> double timed(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DecodeCTSeries200(benchmark::State& st) {
    const auto& files = series().files;
    double total = 0;
    int64_t bytes = 0;
    for (auto _ : st) {
        total += timed([&] {
            for (const auto& f : files) {
                voren::dicom::CTImageDecoder d(f);
                d.decEngine();
                if (d.Status != 0 || d.Attrib.imgPtr.size() != size_t{kSize} * kSize * 2) std::abort();
                bytes += static_cast<int64_t>(d.Attrib.imgPtr.size());
                benchmark::DoNotOptimize(d.Attrib.imgPtr.data());
            }
        });
    }
    g_decode = total / static_cast<double>(st.iterations());
    st.counters["slices/s"] =
        benchmark::Counter(kSlices * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
    st.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DecodeCTSeries200)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_DcmdumpCTSeries200(benchmark::State& st) {
    double total = 0;
    for (auto _ : st) {
        bool ok = true;
        total += timed([&] { ok = runDcmdump({}); });
        if (!ok) {
            st.SkipWithError("dcmdump is not available");
            return;
        }
    }
    g_dumpDecode = total / static_cast<double>(st.iterations());
    st.counters["slices/s"] =
        benchmark::Counter(kSlices * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DcmdumpCTSeries200)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ScanSeries200(benchmark::State& st) {
    std::vector<std::string> found;
    double total = 0;
    for (auto _ : st) {
        total += timed([&] { voren::dicom::FindDICOMFiles(series().dir, found, "CT"); });
        if (found.size() != static_cast<size_t>(kSlices)) std::abort();
    }
    g_scan = total / static_cast<double>(st.iterations());
    st.counters["files/s"] =
        benchmark::Counter(kSlices * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanSeries200)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_DcmdumpSeriesTag200(benchmark::State& st) {
    double total = 0;
    for (auto _ : st) {
        bool ok = true;
        total += timed([&] { ok = runDcmdump({"+P", "0020,000e"}); });
        if (!ok) {
            st.SkipWithError("dcmdump is not available");
            return;
        }
    }
    g_dumpScan = total / static_cast<double>(st.iterations());
    st.counters["files/s"] =
        benchmark::Counter(kSlices * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DcmdumpSeriesTag200)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The small program that decodes the series (bench/dicom_series_child.cpp),
// beside this one.
std::string ChildProgram() {
    return (fs::read_symlink("/proc/self/exe").parent_path() / "bench_dicom_series_child").string();
}

int SideBySide() {
    const Series& s = series();
    const fs::path list = s.dir / "files.txt", sums = s.dir / "sums.txt", first = s.dir / "sums-first.txt";
    {
        std::ofstream l(list);
        for (const auto& f : s.files) l << f << "\n";
    }
    if (::access("/usr/bin/dcmdump", X_OK) != 0) {
        sidebyside::Note("dicom", "dcmdump not found (dcmtk): ours alone");
    }
    bool referenced = false;
    const auto checked = [&] {
        if (!referenced) {
            const fs::path py = fs::path(VOREN_BENCH_SOURCE_DIR) / "bench" / "dicom_reference.py";
            if (!sidebyside::Run({"/usr/bin/python3", py.string(), list.string(), sums.string()}, false)) return false;
            referenced = true;
            fs::copy_file(sums, first, fs::copy_options::overwrite_existing);
            return true;
        }
        return sidebyside::SameBytes(sums.string(), first.string());
    };
    double took = 0;
    const auto ours = [&] {
        fs::remove(sums);
        const double t0 = sidebyside::Now();
        const bool ok = sidebyside::Run({ChildProgram(), list.string(), sums.string()}, false);
        took = sidebyside::Now() - t0;
        return ok && checked();
    };
    std::vector<std::string> dump = {"/usr/bin/dcmdump", "-q"};
    dump.insert(dump.end(), s.files.begin(), s.files.end());
    const sidebyside::Side anchor = ::access("/usr/bin/dcmdump", X_OK) == 0
                                        ? sidebyside::Side{"dcmdump -q, 200 files", [&] { return sidebyside::Run(dump); }}
                                        : sidebyside::Side{"", {}};
    sidebyside::Compare("dicom", voren::Format("CT series decode, %d slices of %d x %d", {kSlices, kSize, kSize}),
                        sidebyside::kProcesses, anchor,
                        {"ours: the series decoded, one thread", ours, [&] { return took; }}, "ratio >= 3");
    std::error_code ec;
    fs::remove(list, ec);
    return sidebyside::ExitCode();
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--side-by-side") {
        const int rc = SideBySide();
        return rc;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    series();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_decode > 0 && g_dumpDecode > 0)
        std::printf("CT series decode: %.1f slices/s, dcmdump %.1f slices/s; dcmdump time / ours = %.2f\n",
                    kSlices / g_decode, kSlices / g_dumpDecode, g_dumpDecode / g_decode);
    if (g_scan > 0 && g_dumpScan > 0)
        std::printf("Series scan: %.1f files/s, dcmdump +P %.1f files/s; dcmdump time / ours = %.2f\n",
                    kSlices / g_scan, kSlices / g_dumpScan, g_dumpScan / g_scan);
    return 0;
}
