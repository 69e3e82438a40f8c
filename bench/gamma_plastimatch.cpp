// Gamma engine against plastimatch on the same two smooth doses (3 %/3 mm
// global, 10 % reference-only threshold): wall times, their ratio, both pass
// rates and the counts of analysed points of both (the same voxels: both judge
// each voxel at its centre, the MetaImage origin being the first voxel centre). Usage: bench_gamma_plastimatch [small|large|both] [threads-list]
//
// With --side-by-side: plastimatch and ours both as whole processes on the
// same two MetaImage files, alternately; ours on one thread against ours on
// all threads the same way. Checked: the same number of analysed points in
// both programs, pass rates above 90 %, and the same counts on any number of
// threads. The scaling is shown twice: whole child processes (which read and
// convert the two files serially) and the analysis timed inside them.
//
// In-process mode, per thread count: min and median of VOREN_BENCH_REPEATS
// runs (3 or more), the process CPU time, the speed-up over the first count,
// and the scan alone (the same run with a threshold above every dose: each
// voxel's reference value, threshold test and result voxel, no search). Then
// the runs with a new result volume each time (as the program does), with
// VOREN_BENCH_GAMMA_LINEAR=1 the time against the analysed points over
// thresholds of 10-90 %, and the machine's own ceiling at the moment: an
// arithmetic loop and a read-and-write pass over one volume's bytes on 1 and
// on the last thread count.
//
// Where the time goes (timers and perf, 400 x 400 x 300, one thread):
// - before: 2.2 s, of which the scan 1.2 s: every voxel's reference value went
//   through getValueAtPoint (three divisions, three out-of-line axis splits);
//   the search 1.0 s, again getValueAtPoint for each of up to 26 points per
//   shell (getValueAtPoint and the axis split 70 % of the samples).
// - now: 0.85 s, scan 0.41 s, search 0.44 s. The axes of a trilinear sample
//   are independent: the engine splits each axis once (the voxel centres'
//   x once per run, y and z once per row, the shells' x - r and x + r once
//   per shell) and combines them with the same arithmetic as getValueAtPoint,
//   so every value is the same to the bit. The scan is now the loads of two
//   planes of the reference and the write of the result volume: memory, about
//   25 bytes per voxel.
// - threads: rows used to be handed out one at a time with three atomic
//   counters on one cache line (120 000 rows, a few microseconds each): at 16
//   threads the process used 15 % more CPU time than on one. Pieces of about
//   4096 voxels now, each counter on a cache line of its own: the CPU time on
//   16 threads is that of one thread, so the speed-up is what the machine's
//   free cores allow (see the "machine" line: on a loaded machine its ceiling
//   is far below 16).
// - new volumes: their buffers used to be advised for huge pages; on a virtual
//   machine that hands free 2 MiB blocks back to its host, each first write of
//   such a page waited for the host (page zeroing 88 % of a one-thread child;
//   the analysis 3.4-7.1 s on one thread, 0.12-1.2 s on 16). Plain pages: 1.15-
//   1.3 s and 0.11-0.13 s (load 5-10, the child alternately with and without).
//   Where free 2 MiB blocks go back to a hypervisor, the one-thread gamma
//   took 0.5-7 s instead of 1.2 s with advised pages, nine tenths of it
//   zeroing pages; on a freshly booted guest advised pages were faster (new
//   volumes on 16 threads: gamma 0.11-0.15 s against 0.19-0.23 s, ConvertDose
//   1.47 s against 1.9 s). The stalls probably came from the usual defrag
//   setting ("madvise"): an advised fault compacts memory itself when no free
//   2 MiB block is left. So large buffers stay plain pages (model/Records.cpp).
// - scaling of the analysis in child processes, quiet guest: 200 x 200 x 150,
//   one thread 115-148 ms, 16 threads 13.5-16 ms (9.1 x); 400 x 400 x 300,
//   1.35 s and 0.14-0.16 s (8.6 x). In minutes when the host took time from
//   the guest, 16 threads 31-40 ms on the small grid (3.9 x). A freshly
//   booted guest: 8.9 x (small) and 9.1 x (large), 16 threads 9.0 and 87 ms
//   (medians); minutes later, while the host slowed the guest, 3.5 x and 6.6 x.
//   The whole
//   children scale 1.5-1.7 x: reading and converting the two files is serial.
#include "benchutil.h"
#include "sidebyside.h"
#include "dose/Gamma.h"
#include "mha.h"

#include "model/Format.h"
#include "model/UiServices.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <omp.h>

namespace {
namespace fs = std::filesystem;
using voren::TDosVolume;
using B = voren::TVolume::Bounds;

std::unique_ptr<TDosVolume> MakeDose(int n, int nz, double res, double amp, double sx, double sy, double sz,
                                     double dx, double dy, double dz) {
    const double half = n * res / 2, halfz = nz * res / 2;
    auto v = std::make_unique<TDosVolume>("", "d", B{-half, half, -half, half, -halfz, halfz}, n, n, nz,
                                          voren::kodRaw);
    double* d = v->dose();
#pragma omp parallel for schedule(static)
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double x = -half + (i + 0.5) * res - dx, y = -half + (j + 0.5) * res - dy,
                             z = -halfz + (k + 0.5) * res - dz;
                d[i + int64_t(j) * n + int64_t(k) * n * n] =
                    amp * std::exp(-0.5 * (x * x / (sx * sx) + y * y / (sy * sy) + z * z / (sz * sz)));
            }
    v->SetMaxMin();
    return v;
}

void WriteMha(const TDosVolume& v, const fs::path& file) {
    std::vector<float> f(static_cast<size_t>(v.VoxelCount()));
    for (size_t n = 0; n < f.size(); ++n) f[n] = static_cast<float>(v.dose()[n]);
    benchmha::WriteMha(v, f, "MET_FLOAT", file);
}

double RunPlastimatch(const fs::path& dir, bool interp, std::string& passText) {
    std::vector<std::string> args = {"plastimatch",
                                     "gamma",
                                     "--ref-only-threshold",
                                     "--analysis-threshold",
                                     "0.1",
                                     "--dose-tolerance",
                                     "0.03",
                                     "--dta-tolerance",
                                     "3",
                                     "--output-text",
                                     (dir / "gamma.txt").string(),
                                     (dir / "ref.mha").string(),
                                     (dir / "cmp.mha").string()};
    if (interp) args.insert(args.begin() + 2, "--interp-search");
    int rc = -1;
    const double secs = benchutil::Seconds([&] { rc = benchutil::RunQuiet(args); });
    if (rc < 0) {
        passText = "(plastimatch not found)";
        return -1;
    }
    std::ifstream in(dir / "gamma.txt");
    std::string line, rate = "?", analysed = "?", pass = "?";
    auto value = [&] { return line.substr(line.find('\t') + 1); };
    while (std::getline(in, line)) {
        if (line.rfind("pass_rate(%)", 0) == 0) rate = value();
        if (line.rfind("number_of_analysis_voxels", 0) == 0) analysed = value();
        if (line.rfind("number_of_pass_voxels", 0) == 0) pass = value();
    }
    passText = "pass rate " + rate + " % (" + pass + " of " + analysed + " analysed)";
    return secs;
}

// Process CPU time (user + system) in seconds.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct Timing {
    std::vector<double> wall, cpu;
    voren::TGammaResults r;
};

// `repeats` runs of ours on `t` threads with the reference threshold `thr`.
Timing TimeOurs(const TDosVolume& ref, const TDosVolume& cmp, TDosVolume& map, int t, double thr, int repeats) {
    omp_set_num_threads(t);
    Timing m;
    for (int n = 0; n < repeats; ++n) {
        const double c0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        voren::RunGamma3D(ref, ref, nullptr, cmp, map, nullptr, -1, 0.3, 3, thr, 0, 0, false, m.r);
        m.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        m.cpu.push_back(CpuSeconds() - c0);
    }
    return m;
}

// The machine's own ceiling: a loop of arithmetic only (no memory traffic) and
// a pass that writes and reads a buffer as large as one dose volume, each on
// 1 and on `t` threads; the ratios of the times.
void MachineCeiling(int t, int64_t voxels) {
    auto compute = [] {
        double s = 0;
#pragma omp parallel reduction(+ : s)
        {
            double x = 1.0 + 1e-9 * omp_get_thread_num();
            for (int i = 0; i < 40000000; ++i) x = x * 0.999999 + 1e-7;
            s += x;
        }
        return s;
    };
    std::vector<double> buf(static_cast<size_t>(voxels));
    auto memory = [&] {
        double s = 0;
        const int64_t n = voxels;
        double* d = buf.data();
#pragma omp parallel for schedule(static) reduction(+ : s)
        for (int64_t i = 0; i < n; ++i) {
            s += d[i];
            d[i] = 0.5 * double(i & 7);
        }
        return s;
    };
    double sink = 0;
    auto best = [&](int threads, const std::function<double()>& f) {
        omp_set_num_threads(threads);
        double b = 1e30;
        for (int r = 0; r < 3; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            sink += f();
            b = std::min(b, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        return b;
    };
    memory(); // first touch
    // The compute loop does the same work per thread: its ideal is equal times.
    const double c1 = best(1, compute), ct = best(t, compute);
    const double m1 = best(1, memory), mt = best(t, memory);
    std::fputs(voren::Format("  machine: arithmetic loop, %d threads do %d x the work of 1 in %.2f x its time "
                             "(ceiling %.1f x); %.0f MB read and written: %.1f GB/s on 1 thread, %.1f GB/s on %d "
                             "(%.1f x)%s\n",
                             {t, t, ct / c1, t * c1 / ct, 8e-6 * double(voxels), 16e-9 * double(voxels) / m1,
                              16e-9 * double(voxels) / mt, t, m1 / mt, sink == 1.2345 ? " " : ""})
                   .c_str(),
               stdout);
}

void Compare(const char* label, int n, int nz, double res, const std::vector<int>& threads) {
    const fs::path dir = fs::temp_directory_path() / "voren-gamma-bench";
    fs::create_directories(dir);
    auto ref = MakeDose(n, nz, res, 2.0, 8, 6, 7, 0, 0, 0);
    auto cmp = MakeDose(n, nz, res, 2.03, 8.2, 6, 7, 0.2, -0.1, 0.1);
    WriteMha(*ref, dir / "ref.mha");
    WriteMha(*cmp, dir / "cmp.mha");
    std::string pm, pmi;
    const double tp = RunPlastimatch(dir, false, pm);
    // The interpolating search takes minutes on these grids: only on request.
    const double tpi = std::getenv("VOREN_BENCH_INTERP") ? RunPlastimatch(dir, true, pmi) : -1;
    std::fputs(voren::Format("%s grid %dx%dx%d at %.3f cm (load %s)\n", {label, n, n, nz, res, sidebyside::LoadAverage()})
                   .c_str(),
               stdout);
    std::printf("  plastimatch:               %8.2f s   %s\n", tp, pm.c_str());
    if (tpi >= 0) std::printf("  plastimatch --interp-search: %6.2f s   %s\n", tpi, pmi.c_str());
    const int repeats = sidebyside::Repeats();
    TDosVolume map("", "g", ref->GetBounds(), n, n, nz, voren::kodRaw);
    TimeOurs(*ref, *cmp, map, threads.front(), 0.1, 1); // pages and caches warm for every count alike
    double base = 0, baseScan = 0, baseMin = 0;
    int64_t firstAnalysed = -1, firstPassed = -1;
    for (int t : threads) {
        const Timing m = TimeOurs(*ref, *cmp, map, t, 0.1, repeats);
        // The same pass with a threshold above every dose: the scan of all
        // voxels (reference value, threshold, result volume) without a search.
        const Timing s = TimeOurs(*ref, *cmp, map, t, 2.0, repeats);
        const double med = sidebyside::Median(m.wall), best = sidebyside::Min(m.wall);
        if (base == 0) base = med, baseMin = best, baseScan = sidebyside::Median(s.wall);
        if (firstAnalysed < 0) firstAnalysed = m.r.ganalyzed, firstPassed = m.r.gpass;
        if (m.r.ganalyzed != firstAnalysed || m.r.gpass != firstPassed)
            sidebyside::Fail(voren::Format("gamma %s: counts on %d threads differ from those on %d", {label, t, threads.front()}));
        std::fputs(voren::Format("  VOREN, %2d thread(s): min %6.3f s median %6.3f s (cpu %6.2f s)  speed-up %4.1f x (min %4.1f x)"
                    "   scan only %6.3f s (%4.1f x)   pass rate %.2f %% (%d of %d)   time ratio %.1f %%\n",
                    {t, best, med, sidebyside::Median(m.cpu), base / med, baseMin / best, sidebyside::Median(s.wall),
                     baseScan / sidebyside::Median(s.wall), m.r.ganalyzed ? 100.0 * m.r.gpass / m.r.ganalyzed : 0.0,
                     m.r.gpass, m.r.ganalyzed, tp > 0 ? 100.0 * med / tp : 0.0})
                       .c_str(),
                   stdout);
        std::fflush(stdout);
    }
    // As the program runs it: a new result volume for each analysis, its
    // allocation timed with the analysis.
    for (int t : {threads.front(), threads.back()}) {
        omp_set_num_threads(t);
        std::vector<double> wall;
        for (int r = 0; r < repeats; ++r) {
            voren::TGammaResults res;
            const auto t0 = std::chrono::steady_clock::now();
            TDosVolume fresh("", "g", ref->GetBounds(), n, n, nz, voren::kodRaw);
            voren::RunGamma3D(*ref, *ref, nullptr, *cmp, fresh, nullptr, -1, 0.3, 3, 0.1, 0, 0, false, res);
            wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            if (res.ganalyzed != firstAnalysed || res.gpass != firstPassed)
                sidebyside::Fail(voren::Format("gamma %s: counts with a new result volume differ", {label}));
        }
        std::fputs(voren::Format("  new result volume each run, %2d thread(s): min %6.3f s median %6.3f s\n",
                                 {t, sidebyside::Min(wall), sidebyside::Median(wall)})
                       .c_str(),
                   stdout);
    }
    // Time against the analysed points: thresholds from 10 % to 90 %.
    if (std::getenv("VOREN_BENCH_GAMMA_LINEAR")) {
        for (int t : {threads.front(), threads.back()}) {
            const double scan = sidebyside::Median(TimeOurs(*ref, *cmp, map, t, 2.0, repeats).wall);
            for (double thr : {0.1, 0.3, 0.5, 0.7, 0.9}) {
                const Timing m = TimeOurs(*ref, *cmp, map, t, thr, repeats);
                const double med = sidebyside::Median(m.wall);
                std::fputs(voren::Format("  %2d thread(s), threshold %2.0f %%: %9d analysed, median %6.3f s, "
                            "beyond the scan %6.3f s = %6.3f us per analysed point\n",
                            {t, 100 * thr, m.r.ganalyzed, med, med - scan,
                             m.r.ganalyzed ? 1e6 * (med - scan) / m.r.ganalyzed : 0.0})
                               .c_str(),
                           stdout);
            }
        }
    }
    MachineCeiling(threads.back(), ref->VoxelCount());
    std::fputs(("  load now " + sidebyside::LoadAverage() + "\n").c_str(), stdout);
    if (!std::getenv("VOREN_BENCH_KEEP")) fs::remove_all(dir);
}
} // namespace

// Reads one of the MetaImage files written above (MET_FLOAT, LOCAL data).
std::unique_ptr<TDosVolume> ReadMha(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    int32_t dims[3] = {0, 0, 0};
    double off[3] = {0, 0, 0}, sp[3] = {0, 0, 0};
    auto numbers = [](const std::string& text, double* out) {
        std::stringstream ss(text.substr(text.find('=') + 1));
        std::string w;
        for (int i = 0; i < 3 && ss >> w; ++i) voren::ParseDouble(w, out[i]);
    };
    while (std::getline(in, line)) {
        double d[3] = {0, 0, 0};
        if (line.rfind("DimSize", 0) == 0) {
            numbers(line, d);
            for (int i = 0; i < 3; ++i) dims[i] = static_cast<int32_t>(d[i]);
        }
        if (line.rfind("Offset", 0) == 0) numbers(line, off);
        if (line.rfind("ElementSpacing", 0) == 0) numbers(line, sp);
        if (line.rfind("ElementDataFile", 0) == 0) break;
    }
    if (dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0) return nullptr;
    // Millimetres to centimetres; the offset is the first voxel centre.
    B b{};
    b.xMin = (off[0] - sp[0] / 2) / 10;
    b.xMax = b.xMin + dims[0] * sp[0] / 10;
    b.yMin = (off[1] - sp[1] / 2) / 10;
    b.yMax = b.yMin + dims[1] * sp[1] / 10;
    b.zMin = (off[2] - sp[2] / 2) / 10;
    b.zMax = b.zMin + dims[2] * sp[2] / 10;
    auto v = std::make_unique<TDosVolume>("", "d", b, dims[0], dims[1], dims[2], voren::kodRaw);
    std::vector<float> f(static_cast<size_t>(v->VoxelCount()));
    in.read(reinterpret_cast<char*>(f.data()), static_cast<std::streamsize>(f.size() * sizeof(float)));
    if (!in) return nullptr;
    for (size_t n = 0; n < f.size(); ++n) v->dose()[n] = f[n];
    v->SetMaxMin();
    return v;
}

// Child mode: ours on the MetaImage pair of `dir` with `threads` threads; the
// counts go to <dir>/ours-<threads>.txt.
int GammaChild(const fs::path& dir, int threads) {
    auto ref = ReadMha(dir / "ref.mha");
    auto cmp = ReadMha(dir / "cmp.mha");
    if (!ref || !cmp) return 2;
    omp_set_num_threads(threads);
    TDosVolume map("", "g", ref->GetBounds(), ref->SizeX, ref->SizeY, ref->SizeZ, voren::kodRaw);
    voren::TGammaResults r;
    const double t0 = sidebyside::Now();
    if (!voren::RunGamma3D(*ref, *ref, nullptr, *cmp, map, nullptr, -1, 0.3, 3, 0.1, 0, 0, false, r)) return 3;
    const double secs = sidebyside::Now() - t0;
    std::ofstream(dir / ("ours-" + std::to_string(threads) + ".txt"))
        << voren::Format("%d %d %d %d %.6f\n", {r.ganalyzed, r.gpass, r.goutside, r.gbelow, secs});
    return 0;
}

std::string Slurp(const fs::path& f) {
    std::ifstream in(f);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void SideBySide(const char* label, int n, int nz, double res) {
    const fs::path dir = fs::temp_directory_path() / ("voren-gamma-sbs-" + std::to_string(getpid()));
    fs::create_directories(dir);
    auto ref = MakeDose(n, nz, res, 2.0, 8, 6, 7, 0, 0, 0);
    auto cmp = MakeDose(n, nz, res, 2.03, 8.2, 6, 7, 0.2, -0.1, 0.1);
    WriteMha(*ref, dir / "ref.mha");
    WriteMha(*cmp, dir / "cmp.mha");
    ref.reset();
    cmp.reset();
    const int all = omp_get_num_procs();
    const std::string workload =
        voren::Format("%s: %dx%dx%d, 3 %%/3 mm global, 10 %% threshold", {label, n, n, nz});
    // Counts of ours on t threads: analysed, passed, outside, below.
    auto ours = [&](int t) {
        fs::remove(dir / ("ours-" + std::to_string(t) + ".txt"));
        return sidebyside::RunSelf({"--gamma-child", dir.string(), std::to_string(t)});
    };
    auto oursCounts = [&](int t) {
        int64_t c[4] = {-1, -1, -1, -1};
        std::stringstream ss(Slurp(dir / ("ours-" + std::to_string(t) + ".txt")));
        std::string w;
        for (int i = 0; i < 4 && ss >> w; ++i) voren::ParseInt64(w, c[i]);
        return std::vector<int64_t>(c, c + 4);
    };
    std::string pmText;
    int64_t pmAnalysed = -1;
    auto plastimatch = [&] {
        if (RunPlastimatch(dir, false, pmText) < 0) return false;
        const std::string t = Slurp(dir / "gamma.txt");
        const size_t a = t.find("number_of_analysis_voxels");
        return a != std::string::npos &&
               voren::ParseInt64(t.substr(t.find('\t', a) + 1, t.find('\n', a) - t.find('\t', a) - 1),
                                 pmAnalysed);
    };
    auto checked = [&](int t) {
        if (!ours(t)) return false;
        const auto c = oursCounts(t);
        const bool rate = c[0] > 0 && c[1] > 0.9 * double(c[0]);
        return rate && (pmAnalysed < 0 || c[0] == pmAnalysed);
    };
    if (benchutil::RunQuiet({"plastimatch", "--version"}) < 0) {
        sidebyside::Note("gamma", "plastimatch not found: only ours on 1 and all threads");
    } else {
        // The engine alone, in a child of this benchmark that reads the two
        // MetaImage files: not the program (its gamma macro against
        // plastimatch, start-up and loads included, is a row of mainroad).
        sidebyside::Compare("gamma", workload + ", the engine alone (a benchmark child, not the program)",
                            sidebyside::kProcesses, {"plastimatch gamma", plastimatch},
                            {voren::Format("ours, %d threads", {all}), [&] { return checked(all); }},
                            "ratio > 1");
        std::printf("  plastimatch: %s\n", pmText.c_str());
    }
    sidebyside::Compare("gamma", workload + ", scaling", sidebyside::kProcesses,
                        {"ours, 1 thread", [&] { return checked(1); }},
                        {voren::Format("ours, %d threads", {all}),
                         [&] { return checked(all) && oursCounts(all) == oursCounts(1); }},
                        "ratio >= 8 on a quiet machine", 0, 0, all);
    // The same child runs, timed by the analysis alone (reading the two files
    // and converting them is serial work of the benchmark, not of the engine).
    auto analysis = [&](int t) {
        double secs = -1;
        std::stringstream ss(Slurp(dir / ("ours-" + std::to_string(t) + ".txt")));
        std::string w;
        for (int i = 0; i < 5 && ss >> w; ++i)
            if (i == 4) voren::ParseDouble(w, secs);
        return secs;
    };
    sidebyside::Compare("gamma", workload + ", scaling of the analysis", "analysis timed inside each child process",
                        {"ours, 1 thread", [&] { return checked(1); }, [&] { return analysis(1); }},
                        {voren::Format("ours, %d threads", {all}),
                         [&] { return checked(all) && oursCounts(all) == oursCounts(1); },
                         [&] { return analysis(all); }},
                        "ratio >= 8 on a quiet machine", 0, 0, all);
    fs::remove_all(dir);
}

int main(int argc, char** argv) {
    benchutil::UseProgramWaitPolicy(argv);
    voren::HeadlessUiServices ui;
    voren::ScopedUiServices scope(ui);
    if (argc > 3 && std::string(argv[1]) == "--gamma-child") {
        int32_t t = 1;
        voren::ParseInt(argv[3], t);
        return GammaChild(argv[2], t);
    }
    if (argc > 1 && std::string(argv[1]) == "--side-by-side") {
        const char* g = std::getenv("VOREN_BENCH_GAMMA_GRIDS");
        const std::string grids = g && *g ? g : "both";
        if (grids != "large") SideBySide("first", 200, 150, 0.25);
        if (grids != "small") SideBySide("second", 400, 300, 0.125);
        return sidebyside::ExitCode();
    }
    const std::string which = argc > 1 ? argv[1] : "both";
    std::vector<int> threads = {1, 16};
    if (argc > 2) {
        threads.clear();
        std::stringstream ss(argv[2]);
        std::string t;
        while (std::getline(ss, t, ','))
            if (int32_t v = 0; voren::ParseInt(t, v) && v > 0) threads.push_back(v);
    }
    if (which == "small" || which == "both") Compare("first", 200, 150, 0.25, threads);
    if (which == "large" || which == "both") Compare("second", 400, 300, 0.125, threads);
    return 0;
}
