// Decoding a 200-slice 512 x 512 CT series (generated here) with CTImageDecoder,
// and scanning it for its series (generic-only decoding), against dcmdump
// (dcmtk) reading the same files in the same run.
//
// With --side-by-side: dcmdump -q of the 200 files against a small program
// of ours (bench_dicom_series_child) that decodes them one after another on one
// thread, both whole processes, the order turned each round (goal: ours at
// least 3 x as fast). Checked after every run: the child's pixel sum of every
// slice, the first run's against pydicom's (bench/dicom_reference.py), every
// later run's the same bytes; dcmdump's exit code. Then the import of the same
// series as a user runs it (VOREN p.vpj ct.vma with "import.ct" into a new
// project) against plastimatch convert of the folder into a MetaImage of
// 16-bit numbers (the same output as ours), both whole processes, only the
// processes timed (goal: ours at most half plastimatch's time). Checked after
// every run: both volumes voxel by voxel against the series' own numbers.
//
// Where the import's time went (profile of the import of 200 slices):
// before, the images were decoded one after another and put into the volume
// voxel by voxel through the double-valued accessors on one thread (about half
// of the CPU time: SetValueAtVoxel, GetValueAtOffset, InsertASlice), each image
// with its own 64 K-entry pixel table and its own fresh plane. Now the files
// are decoded on all threads, images of the same rescale share one pixel
// table, image rows go into a plane whole, each thread fills one plane after
// another, and the volume's pages are faulted in by 2 MiB regions first. What
// is left beside the decoding: the start-up with the new project, and the save
// of the 105 MB volume (fresh page cache, slow where the host has taken the
// guest's free memory back; plastimatch writes its 105 MB as well).
// tools/bench.sh then: the import 334 ms against plastimatch convert's 583 ms
// (medians of 5, 1.74 x, load 5.6 -> 6.0): the goal of 2 x missed.
// The save of the volume (strace -T): 26 writes of 4 MiB took 217 ms, each
// write making the page cache take large folios out of the memory the host
// had taken back (their zeroing 34 % of the import's samples); in writes of
// 1 MiB (model kLargestWrite) the same 105 MB take 24 ms. The import then
// 898 -> 586 ms against plastimatch's 769 ms (7 interleaved rounds, load 50).
// What is left: the start-up and the new project (its files synced) about
// 120 ms, the decoding 180 ms (every file read into buffers of its own and
// its pixels into another: 200 MB of fresh pages), the frees at the end.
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
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

#include "benchutil.h"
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
    int rc = posix_spawn(&pid, exe, &fa, nullptr, argv.data(), benchutil::AnchorEnvironment());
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

// The raw pixel value of pixel n (row * kSize + column) of the series' slice i.
int32_t RawPixel(int64_t n, int64_t i) {
    return static_cast<int32_t>((n * 37 + i * 101) % 3000);
}

std::string Slurp(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The CT the program imported, against the series' own numbers: CT number =
// max(HU, -1000) + 1000 with HU = raw - 1024; slices by position, ascending,
// slice i in volume plane y = n - 1 - i, image rows along z, columns along x
// (head first supine: no mirror).
bool ImportedCTIsTheSeries(const fs::path& project) {
    const std::string v = Slurp(project / "p.ctvb");
    if (v.size() != size_t(kSize) * kSize * kSlices * 2) return false;
    const auto* ct = reinterpret_cast<const int16_t*>(v.data());
    bool ok = true;
#pragma omp parallel for reduction(&& : ok) schedule(static)
    for (int z = 0; z < kSize; ++z)
        for (int y = 0; y < kSlices; ++y)
            for (int x = 0; x < kSize; ++x) {
                const int32_t want = std::max(RawPixel(int64_t(z) * kSize + x, kSlices - 1 - y) - 1024, -1000) + 1000;
                ok = ok && ct[x + int64_t(y) * kSize + int64_t(z) * kSize * kSlices] == want;
            }
    return ok;
}

// plastimatch's MetaImage of the series: HU as 16-bit numbers, columns, rows,
// then slices by position.
bool PlastimatchVolumeIsTheSeries(const fs::path& mha) {
    const std::string m = Slurp(mha);
    const std::string tag = "ElementDataFile = LOCAL\n";
    const size_t at = m.find(tag);
    if (at == std::string::npos || m.find("ElementType = MET_SHORT") == std::string::npos ||
        m.find(voren::Format("DimSize = %d %d %d", {kSize, kSize, kSlices})) == std::string::npos)
        return false;
    const size_t from = at + tag.size();
    if (m.size() - from != size_t(kSize) * kSize * kSlices * 2) return false;
    const auto* hu = reinterpret_cast<const int16_t*>(m.data() + from);
    bool ok = true;
#pragma omp parallel for reduction(&& : ok) schedule(static)
    for (int i = 0; i < kSlices; ++i)
        for (int64_t n = 0; n < int64_t(kSize) * kSize; ++n)
            ok = ok && hu[n + int64_t(i) * kSize * kSize] == RawPixel(n, i) - 1024;
    return ok;
}

// The macro import.ct of the series into a new project (the program, as a
// user runs it in a batch) against plastimatch convert of the same folder to
// a MetaImage, whole processes; each side's output removed before its run and
// checked by value after it against the series' numbers.
void ImportSideBySide(const Series& s) {
    const std::string work =
        voren::Format("import of a %d-slice CT series of %d x %d (%.0f MB of files) into a volume file",
                      {kSlices, kSize, kSize, double(kSlices) * kSize * kSize * 2 / 1e6});
    if (benchutil::RunQuiet({"plastimatch", "--version"}) < 0) {
        sidebyside::Note("dicom", work + ": plastimatch not found, not compared");
        return;
    }
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path voren = bin / "VOREN", root = s.dir.parent_path() / (s.dir.filename().string() + "-import");
    if (!fs::exists(voren)) {
        sidebyside::Fail("dicom: the program is not built beside the benchmark (" + voren.string() + ")");
        return;
    }
    const fs::path project = root / "project", xdg = root / "xdg", mha = root / "pm.mha";
    fs::create_directories(xdg);
    ::chmod(xdg.c_str(), 0700);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("VOREN_APPDIR", ((bin.parent_path() / "programfolder").string() + "/").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
    // Only the process is timed (`took`): the output of the run before is
    // removed first, the new one checked after.
    double took = 0;
    const auto timed = [&took](const std::function<bool()>& run) {
        ::sync();
        const double t0 = sidebyside::Now();
        const bool ok = run();
        took = sidebyside::Now() - t0;
        return ok;
    };
    const auto reported = [&took] { return took; };
    const fs::path console = root / "console.txt";
    const auto ours = [&] {
        std::error_code ec;
        fs::remove_all(project, ec);
        fs::create_directories(project);
        std::ofstream(project / "ct.vma") << "set.dicom.repository \\path=" << s.dir.string() << "\nimport.ct\n";
        return timed([&] {
                   return sidebyside::RunTo(
                       {voren.string(), (project / "p.vpj").string(), (project / "ct.vma").string()},
                       console.string());
               }) &&
               Slurp(console).find("DICOM-CT Import...OK!") != std::string::npos && ImportedCTIsTheSeries(project);
    };
    const auto plastimatch = [&] {
        fs::remove(mha);
        return timed([&] {
                   return sidebyside::Run({"plastimatch", "convert", "--input", s.dir.string(), "--output-type",
                                           "short", "--output-img", mha.string()});
               }) &&
               PlastimatchVolumeIsTheSeries(mha);
    };
    sidebyside::Compare("dicom", work, sidebyside::kProcesses,
                        {"plastimatch convert --output-type short", plastimatch, reported},
                        {"VOREN p.vpj ct.vma (import.ct)", ours, reported}, "ratio >= 2", 0, 1);
    std::error_code ec;
    fs::remove_all(root, ec);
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
    ImportSideBySide(s);
    return sidebyside::ExitCode();
}

} // namespace

int main(int argc, char** argv) {
    benchutil::UseProgramWaitPolicy(argv);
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
