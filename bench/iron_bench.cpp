// IRON denoising of a noisy dose with about one million free voxels: wall
// time on each thread count. Usage: bench_iron_bench [threads-list] (default "1,16")
//
// With --side-by-side: ours on one thread against ours on all threads, both
// in-process, alternately; timed: the IRONDenoise call alone (set-up,
// minimisation, write-back), not the making of the noisy dose; checked: the
// objective goes down and the denoised dose is the same bytes on any number of
// threads. The program's OpenMP wait policy (PASSIVE) is set as the program
// sets it, unless one is given. Without it each line prints a digest of the
// denoised dose: equal digests, equal bytes.
//
// Where the time goes (16-core EPYC guest, 1 MB L2 per core, 32 MB L3; timers
// in the code, perf for the hot instructions; 1 064 348 free voxels, 41
// iterations, about 15 values along each line). Per iteration, one thread /
// 16 threads:
//   values along the line (Brent)  15 x 1.9 ms / 15 x 0.37 ms
//   line set-up                     13 ms / 2.5 ms
//   gradient                         9.5 ms / 2.2 ms
//   conjugate-gradient vectors       2.8 ms / 1.7 ms
//   once: set-up 106 ms / 31 ms; the rest (extremes, write-back) about 25 ms.
// A value along the line is one pass over six numbers per free voxel (51 MB):
// on one thread at the one-core memory speed. On 16 threads every loop gives
// each thread the same blocks and the passes run forwards and backwards by
// turns, so each thread's 3 MB of line data stays in its L2 and its share of
// the L3 from pass to pass (in the old order every pass came from memory).
// The line set-up, the gradient and the vector loops stream 150-200 bytes per
// free voxel from memory and run at the machine's memory speed on 16 threads.
//
// The machine's ceilings, measured beside this benchmark (load 5 from other
// programs): memory, a triad over three 128 MB arrays: one thread 20-21 GB/s,
// 16 threads 65-83 GB/s (a plain read of the 51 MB line data from memory:
// 27 GB/s on one thread), so loops bound by memory gain at most 3-4 times;
// arithmetic alone (three running sums of absolute values in registers, the
// shape of a pass along the line): 16 threads 7.1 times one thread, 12
// threads 8.4 times (load 6.6 from other programs).
// Parallel regions: with the program's wait policy (PASSIVE) an empty region
// costs 190-270 us in this guest, against 3.5 us with spinning threads; a
// denoising runs about 900 loops. The minimiser therefore runs them on one
// crew whose members spin about 50 us, then yield their cores for about
// 0.5 ms, then sleep. A loop (up to three phases over the same blocks of 4096
// free voxels) ends when its blocks are done, not when every member has come
// by: each member takes its own run of blocks first, then the blocks others
// have not started; a member the host has descheduled holds a loop up by the
// one block it is working on at most, and one that comes late finds the
// blocks taken and waits for the next loop. Before, every loop ended at a
// barrier of all 16, and one member taken off its core held up the rest.
// The crew is 16 threads (Team()); binding threads to cores (OMP_PROC_BIND
// close or spread) made no measurable difference.
//
// Measured (OMP_WAIT_POLICY PASSIVE; one run per process, 1 then 16 threads):
// barrier at each loop, 1 thread 3.1-3.6 s, 16 threads 1.0-1.3 s (load 6, 7-10
// % of the time stolen by the host), loops ending on blocks done 0.61-0.84 s
// in the same minutes. On another guest of the same kind, quiet, 1 thread
// 3.4-3.7 s, 16 threads 0.47-0.67 s (5.5-7.5 x); in minutes when the host
// took 19-31 % of the time (vmstat "st", nothing else running in the guest)
// 16 threads took 1.1-2.0 s, and --side-by-side gave 3.5-3.8 x (16 threads
// 0.62-0.68 s at best, medians 0.96-1.13 s). A freshly booted guest (load
// 1-6, 1-12 % stolen): 16 threads 0.33-0.54 s, one thread 2.6-3.3 s;
// --side-by-side four times 7.18, 6.91, 7.17 and 5.02 x (the last with 12 %
// stolen), and 1.63 x in five minutes when every benchmark ran two to three
// times slower, 3.85 x in a later full table. There a 16-thread run spent 1.1-2.3 s of system time (CPU
// seconds of all threads, 0.55-1.07 s wall): 84,000 first-touch page faults
// of the new arrays at 13-28 us each, while the host took 7-18 % of the time;
// a run right after another took 0.55 s, one after 15 s idle 0.8-3.1 s.
// perf, 16 threads: values along
// the line 36 %, line set-up 19 %, gradient 16 %, the crew's waiting about
// 10 % (spinning, yields). Bound: the streaming loops
// alone take about 6.4 ms per iteration on 16 threads (0.26 s), the values
// along the line at least 15 x 0.12 ms if they scaled perfectly, the set-up
// and the rest about 0.05 s: about 0.38 s, a ratio near 6 at best on the
// first guest (one thread 2.3-2.7 s there) with the objective summed as it is.
// Kept bit for bit: the objective's sums (per block of 4096 free voxels in
// order, the blocks added in order), the search path (MnBrak, Brent) and the
// result (79842.5 -> 15239.8, digest d911fa8827a8c455). Tried and dropped:
// working out the neighbours' gradient terms again instead of storing them in
// three grids (41 MB less memory, 15 % faster on 16 threads, 35 % slower on
// one); folding terms whose sign cannot change in Brent's bracket into a line
// per block (the folding passes cost more than they saved). Not done: a team
// sized by the cores other programs leave idle. Under load 8, teams of 8, 12
// and 16 threads took the same time; with one other program busy on one core
// (load 1.9), 14 threads took 0.37-0.43 s against 0.51-0.63 s on 16 (one
// thread 2.34 s): teams stay fixed at the number of cores.
#include "dose/DosVolume.h"
#include "dose/Iron.h"

#include "model/Format.h"
#include "model/UiServices.h"

#include "sidebyside.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <omp.h>
#include <unistd.h>

namespace {
using namespace voren;

constexpr int N = 120;

// A broad dose peak with 3 % noise; about a million voxels above 10 % of the maximum.
void Fill(TDosVolume& dose, TDosVolume& unc) {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int k = 0; k < N; ++k)
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < N; ++i) {
                const double x = (i - N / 2.0) / 45, y = (j - N / 2.0) / 45, z = (k - N / 2.0) / 45;
                const double d = 2.0 * std::exp(-(x * x * x * x + y * y * y * y + z * z * z * z));
                const int64_t n = i + int64_t(j) * N + int64_t(k) * N * N;
                dose.dose()[n] = d * (1 + 0.03 * noise(rng));
                unc.dose()[n] = 2 * 0.03 * d;
            }
}
// FNV-1a over the bytes of the denoised dose: equal digests, equal results.
uint64_t Digest(const double* v, size_t n) {
    uint64_t h = 1469598103934665603ull;
    const auto* b = reinterpret_cast<const unsigned char*>(v);
    for (size_t i = 0; i < n * sizeof(double); ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}
} // namespace

// Seconds of the last IRONDenoise call (set-up, minimisation, write-back).
double lastSeconds = 0;

// One denoising on `threads` threads; the denoised dose in `out`. False when
// IRON fails or the objective does not go down.
bool Denoise(int threads, std::vector<double>& out) {
    const TVolume::Bounds b{0, N * 0.2, 0, N * 0.2, 0, N * 0.2};
    TDosVolume dose("", "d", b, N, N, N, kodRaw), unc("", "u", b, N, N, N, kodRaw);
    Fill(dose, unc);
    const size_t n = size_t(dose.VoxelCount());
    iron::IronProblem p;
    p.Setup({dose.dose(), n}, {unc.dose(), n}, N, N, N);
    const double f0 = p.Value(p.Start());
    omp_set_num_threads(threads);
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t err = IRONDenoise(dose, &unc, IronHooks{});
    lastSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    omp_set_num_threads(omp_get_num_procs());
    std::vector<double> x(size_t(p.FreeCount()));
    for (size_t k = 0; k < x.size(); ++k) x[k] = dose.dose()[p.Index()[k]] / p.Max();
    out.assign(dose.dose(), dose.dose() + n);
    return err == 0 && p.Value(x) < f0;
}

int main(int argc, char** argv) {
    benchutil::UseProgramWaitPolicy(argv);
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    const std::string settings = Format("OMP_WAIT_POLICY %s", {std::string(policy ? policy : "unset")});
    if (argc > 1 && std::string(argv[1]) == "--side-by-side") {
        // Timed: the denoising call alone, not the making of the noisy dose or the checks.
        const int all = omp_get_num_procs();
        std::vector<double> one, many;
        sidebyside::Compare(
            "iron", Format("%d^3 grid, about 1 M free voxels, IRONDenoise timed, %s", {N, settings}),
            sidebyside::kInProcess, {"ours, 1 thread", [&] { return Denoise(1, one); }, [] { return lastSeconds; }},
            {Format("ours, %d threads", {all}), [&] { return Denoise(all, many) && many == one; },
             [] { return lastSeconds; }},
            "ratio >= 6, steady", 0, 0, all);
        return sidebyside::ExitCode();
    }
    std::printf("%s\n", settings.c_str());
    std::vector<int> threads = {1, 16};
    if (argc > 1) {
        threads.clear();
        std::stringstream ss(argv[1]);
        for (std::string t; std::getline(ss, t, ',');)
            if (int32_t v = 0; ParseInt(t, v) && v > 0) threads.push_back(v);
    }
    const TVolume::Bounds b{0, N * 0.2, 0, N * 0.2, 0, N * 0.2};
    for (int t : threads) {
        TDosVolume dose("", "d", b, N, N, N, kodRaw), unc("", "u", b, N, N, N, kodRaw);
        Fill(dose, unc);
        const size_t n = size_t(dose.VoxelCount());
        iron::IronProblem p;
        p.Setup({dose.dose(), n}, {unc.dose(), n}, N, N, N);
        const double f0 = p.Value(p.Start());
        omp_set_num_threads(t);
        int32_t iterations = 0;
        IronHooks hooks;
        hooks.Abort = [&](int32_t it) {
            iterations = it;
            return false;
        };
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t err = IRONDenoise(dose, &unc, hooks);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::vector<double> x(size_t(p.FreeCount()));
        for (size_t k = 0; k < x.size(); ++k) x[k] = dose.dose()[p.Index()[k]] / p.Max();
        std::printf("IRON %d^3 grid, %lld free voxels, %2d thread(s): %.2f s, error %d, %d iterations, "
                    "objective %.6g -> %.6g, digest %016llx\n",
                    N, static_cast<long long>(p.FreeCount()), t, secs, err, iterations + 1, f0, p.Value(x),
                    static_cast<unsigned long long>(Digest(dose.dose(), n)));
    }
    return 0;
}
