// Thread scaling of the gamma analysis and of the DRR against the machine's
// ceiling measured in the same run.
//
// With --side-by-side (in-process on both sides): rounds of six timed runs,
// their order turned each round: the ceiling kernel, the gamma analysis
// (3 %/3 mm global, 10 % threshold, two smooth doses of 200 x 200 x 150 at
// 2.5 mm) and the DRR (800 x 800 pixels through a 200 x 200 x 150 CT of 2.5 mm
// voxels), each on 1 thread and on all threads. The ceiling kernel gives every
// thread the same arithmetic (a dependent chain of multiply-adds, no memory
// traffic): its speed-up with N threads is N x its one-thread time / its
// N-thread time, what the cores the machine lets us have at the moment can
// give. Each workload's speed-up (median of the one-thread runs / median of
// the N-thread runs) is judged against 90 % of that ceiling.
// Checked after every run: the gamma map and the DRR image are bit for bit
// those of the first one-thread run, and the gamma counts the same.
// VOREN_BENCH_REPEATS (>= 5) sets the rounds.
#include "sidebyside.h"

#include "dose/CTVolume.h"
#include "dose/DRR.h"
#include "dose/DosVolume.h"
#include "dose/Gamma.h"
#include "model/Format.h"
#include "model/UiServices.h"

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {
using namespace voren;
using B = TVolume::Bounds;

// A smooth dose: a Gaussian of amplitude amp and widths s, shifted by d (cm).
std::unique_ptr<TDosVolume> MakeDose(int n, int nz, double res, double amp, double sx, double sy, double sz,
                                     double dx, double dy, double dz) {
    const double half = n * res / 2, halfz = nz * res / 2;
    auto v = std::make_unique<TDosVolume>("", "d", B{-half, half, -half, half, -halfz, halfz}, n, n, nz, kodRaw);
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

constexpr int NX = 200, NY = 200, NZ = 150, DET = 800;
constexpr double RES = 0.25;

// A thorax-like phantom: water ellipse, two lungs, a spine and a tumour, air outside.
std::unique_ptr<TCTVolume> MakeCT() {
    const double hx = NX * RES / 2, hy = NY * RES / 2, hz = NZ * RES / 2;
    auto ct = std::make_unique<TCTVolume>("", "bench", B{-hx, hx, -hy, hy, -hz, hz}, NX, NY, NZ, lbCT, 0,
                                          TCTVolume::Margin::None);
    int16_t* v = ct->ct();
#pragma omp parallel for schedule(static)
    for (int k = 0; k < NZ; ++k)
        for (int j = 0; j < NY; ++j)
            for (int i = 0; i < NX; ++i) {
                const double x = -hx + (i + 0.5) * RES, y = -hy + (j + 0.5) * RES, z = -hz + (k + 0.5) * RES;
                int n = 0;
                if ((x * x) / (20 * 20) + (z * z) / (15 * 15) < 1) n = 1000;
                if (((x - 8) * (x - 8) + z * z) / 36 < 1 || ((x + 8) * (x + 8) + z * z) / 36 < 1) n = 250;
                if (x * x + (z - 10) * (z - 10) < 4) n = 1700;
                if ((x - 7) * (x - 7) + (y - 3) * (y - 3) + z * z < 4) n = 1050;
                v[i + int64_t(j) * NX + int64_t(k) * NX * NY] = int16_t(n);
            }
    return ct;
}

// The same dependent arithmetic on every thread; a sum so that it is kept.
double Ceiling() {
    double s = 0;
#pragma omp parallel reduction(+ : s)
    {
        double x = 1.0 + 1e-9 * omp_get_thread_num();
        for (int i = 0; i < 20000000; ++i) x = x * 0.999999 + 1e-7;
        s += x;
    }
    return s;
}

struct Workload {
    std::string name;
    std::function<bool(int threads)> run; // false: the output differs from the first one-thread run's
    std::vector<double> one = {}, all = {}; // seconds
};

} // namespace

int main(int argc, char** argv) {
    benchutil::UseProgramWaitPolicy(argv);
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    if (argc < 2 || std::string(argv[1]) != "--side-by-side") {
        std::printf("usage: %s --side-by-side\n", argv[0]);
        return 2;
    }
    const int all = omp_get_num_procs();
    const int rounds = sidebyside::Repeats();

    // Gamma: the map and the counts of the first one-thread run are the reference.
    auto ref = MakeDose(200, 150, 0.25, 2.0, 8, 6, 7, 0, 0, 0);
    auto cmp = MakeDose(200, 150, 0.25, 2.03, 8.2, 6, 7, 0.2, -0.1, 0.1);
    TDosVolume map("", "g", ref->GetBounds(), 200, 200, 150, kodRaw);
    std::vector<double> gammaFirst;
    TGammaResults gammaCounts;
    bool gammaKnown = false;
    const auto gamma = [&](int) {
        TGammaResults r;
        if (!RunGamma3D(*ref, *ref, nullptr, *cmp, map, nullptr, -1, 0.3, 3, 0.1, 0, 0, false, r)) return false;
        const size_t n = static_cast<size_t>(map.VoxelCount());
        if (!gammaKnown) {
            gammaFirst.assign(map.dose(), map.dose() + n);
            gammaCounts = r;
            gammaKnown = r.ganalyzed > 0;
            return gammaKnown;
        }
        return r.ganalyzed == gammaCounts.ganalyzed && r.gpass == gammaCounts.gpass &&
               std::memcmp(map.dose(), gammaFirst.data(), n * sizeof(double)) == 0;
    };

    // DRR: the image of the first one-thread run is the reference.
    auto ct = MakeCT();
    DRRGeometry g = DRRSetup(*ct, {NX * RES / 2, NY * RES / 2, NZ * RES / 2}, 100, {});
    g.W = g.H = DET;
    g.pw = g.ph = 60.0 / DET;
    const DRRCfgArray cfg = DRRTemplate(dtpNone);
    std::vector<double> image(size_t(DET) * DET), drrFirst;
    const auto drr = [&](int) {
        std::fill(image.begin(), image.end(), -1.0);
        DRRRows(g, *ct, nullptr, cfg, image.data(), nullptr);
        if (drrFirst.empty()) {
            drrFirst = image;
            double sum = 0;
            for (double v : image) sum += v;
            return sum > 0;
        }
        return std::memcmp(image.data(), drrFirst.data(), image.size() * sizeof(double)) == 0;
    };
    double sink = 0;
    Workload ceiling{"ceiling", [&](int) {
                         sink += Ceiling();
                         return true;
                     }};
    std::vector<Workload> work = {{"gamma analysis, 200x200x150, 3 %/3 mm global, 10 % threshold", gamma},
                                  {Format("DRR %d x %d through a 200x200x150 CT", {DET, DET}), drr}};

    const std::string loadBefore = sidebyside::LoadAverage();
    // The first one-thread runs make the references (and warm pages and caches).
    bool ok = gamma(1) && drr(1);
    if (!ok) sidebyside::Fail("scaling: the first one-thread runs gave no output");
    const auto timed = [&](Workload& w, int threads) {
        omp_set_num_threads(threads);
        const double t0 = sidebyside::Now();
        const bool good = w.run(threads);
        (threads == 1 ? w.one : w.all).push_back(sidebyside::Now() - t0);
        omp_set_num_threads(all);
        if (!good) {
            ok = false;
            std::printf("  WRONG OUTPUT: %s on %d thread(s)\n", w.name.c_str(), threads);
        }
    };
    for (int r = 0; r < rounds; ++r) {
        std::vector<std::pair<Workload*, int>> order = {{&ceiling, 1}, {&ceiling, all}, {&work[0], 1},
                                                        {&work[0], all}, {&work[1], 1}, {&work[1], all}};
        if (r % 2 == 1) std::reverse(order.begin(), order.end());
        for (auto& [w, t] : order) timed(*w, t);
    }
    if (!ok) ++sidebyside::Failures();
    const std::string load = sidebyside::LoadAverage();
    const double cap = all * sidebyside::Median(ceiling.one) / sidebyside::Median(ceiling.all);
    std::printf("scaling (in-process, %d rounds, load %s -> %s): ceiling kernel %s on 1 thread, %s on %d threads: "
                "ceiling %.2f x\n",
                rounds, loadBefore.c_str(), load.c_str(), sidebyside::Ms(sidebyside::Median(ceiling.one)).c_str(),
                sidebyside::Ms(sidebyside::Median(ceiling.all)).c_str(), all, cap);
    sidebyside::AppendRow(Format("| scaling | machine ceiling: equal arithmetic on every thread | in-process | 1 thread "
                                 "| %s / %s | %d threads | %s / %s | %.2f x | (the ceiling below) | - | ok | %s → %s |",
                                 {sidebyside::Ms(sidebyside::Min(ceiling.one)),
                                  sidebyside::Ms(sidebyside::Median(ceiling.one)), all,
                                  sidebyside::Ms(sidebyside::Min(ceiling.all)),
                                  sidebyside::Ms(sidebyside::Median(ceiling.all)), cap, loadBefore, load}));
    for (Workload& w : work) {
        const double speedup = sidebyside::Median(w.one) / sidebyside::Median(w.all);
        const double share = cap > 0 ? speedup / cap : 0;
        std::printf("  %s: %s on 1 thread, %s on %d threads: %.2f x = %.0f %% of the ceiling\n", w.name.c_str(),
                    sidebyside::Ms(sidebyside::Median(w.one)).c_str(),
                    sidebyside::Ms(sidebyside::Median(w.all)).c_str(), all, speedup, 100 * share);
        sidebyside::AppendRow(Format("| scaling | %s, %d threads against 1 | in-process | 1 thread | %s / %s | %d "
                                     "threads | %s / %s | %.2f x = %.0f %% of %.2f x | >= 90 %% of the ceiling | %s | "
                                     "%s | %s → %s |",
                                     {w.name, all, sidebyside::Ms(sidebyside::Min(w.one)),
                                      sidebyside::Ms(sidebyside::Median(w.one)), all, sidebyside::Ms(sidebyside::Min(w.all)),
                                      sidebyside::Ms(sidebyside::Median(w.all)), speedup, 100 * share, cap,
                                      share >= 0.9 ? std::string("met") : std::string("missed"), ok ? "ok" : "WRONG",
                                      loadBefore, load}));
        if (share < 0.9)
            sidebyside::AppendMissed(Format("- scaling, %s: >= 90 %% of the ceiling — missed (%.2f x against a "
                                            "ceiling of %.2f x: %.0f %%; load %s → %s)",
                                            {w.name, speedup, cap, 100 * share, loadBefore, load}));
    }
    std::printf("  outputs checked: %s%s\n", ok ? "ok" : "WRONG", sink == 1.5 ? " " : "");
    return sidebyside::ExitCode();
}
