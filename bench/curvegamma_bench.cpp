// The curve gamma search: 300 measured points at 2 % / 2 mm on a 2 mm dose
// grid (51^3 trilinear samples per point), on one thread and on 16, as
// samples per second beside the plain trilinear sampling rate of the same
// volume measured in the same run. Usage: bench_curvegamma_bench [threads-list]
#include "benchutil.h"

#include "dose/DosVolume.h"
#include "evaluation/CurveGamma.h"
#include "model/Format.h"
#include "model/UiServices.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <omp.h>

namespace {
using namespace voren;
using namespace voren::evaluation;

constexpr int N = 100; // 20 cm at 2 mm

void Fill(TDosVolume& d) {
    for (int k = 0; k < N; ++k)
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < N; ++i) {
                const double x = -10 + (i + 0.5) * 0.2, y = -10 + (j + 0.5) * 0.2, z = (k + 0.5) * 0.2;
                const double f = 0.5 * (std::erf((5 - x) / 0.4) + std::erf((5 + x) / 0.4)) *
                                 0.5 * (std::erf((5 - y) / 0.4) + std::erf((5 + y) / 0.4));
                d.dose()[i + int64_t(j) * N + int64_t(k) * N * N] =
                    (1 - std::exp(-z / 0.8)) * std::exp(-0.045 * z) * (0.97 * f + 0.03);
            }
}
} // namespace

int main(int argc, char** argv) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    std::vector<int> threads = {1, 16};
    if (argc > 1) {
        threads.clear();
        std::stringstream ss(argv[1]);
        for (std::string t; std::getline(ss, t, ',');)
            if (int32_t v = 0; ParseInt(t, v) && v > 0) threads.push_back(v);
    }
    TDosVolume vol("", "d", {-10, 10, -10, 10, 0, 20}, N, N, N, kodRaw);
    Fill(vol);
    vol.SetMaxMin();

    // Plain sampling at random points of the grid.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> ux(-9.9, 9.9), uz(0.1, 19.9);
    std::vector<double> px(4000000), py(px.size()), pz(px.size());
    for (size_t i = 0; i < px.size(); ++i) px[i] = ux(rng), py[i] = ux(rng), pz[i] = uz(rng);
    double sink = 0;
    const double ts = benchutil::Seconds([&] {
        for (size_t i = 0; i < px.size(); ++i) {
            bool out = false;
            sink += vol.getValueAtPoint(px[i], py[i], pz[i], out);
        }
    });
    const double sampleRate = double(px.size()) / ts;
    std::printf("trilinear sampling: %.3g samples/s (one thread, checksum %.3f)\n", sampleRate, sink);

    // 300 measured points across a profile at 10 cm depth.
    World3d w;
    w.axis = AxisX;
    w.xMin = -7.475;
    w.xbin = 0.05;
    w.zMin = 10.05;
    TDoseCurve e("Measured curve", w, 300);
    for (int i = 0; i < e.Count; ++i) {
        bool out = false;
        e.pDose[size_t(i)] = 1.01 * vol.getValueAtPoint(w.xMin + i * w.xbin + 0.03, 0.05, 10.05, out);
    }
    e.SetMaxMin();
    const GammaLattice L = MakeGammaLattice(0.2, vol);
    const double samples = double(L.SamplesPerPoint()) * e.Count;
    for (int t : threads) {
        omp_set_num_threads(t);
        TDoseCurve g("g", w, e.Count), d("d", w, e.Count), r("r", w, e.Count), v("v", w, e.Count);
        TGammaEngine eng;
        eng.eCr = &e;
        eng.gCr = &g;
        eng.dodCr = &d;
        eng.didCr = &r;
        eng.gdCr = &v;
        eng.vDos = &vol;
        const double sec = benchutil::Seconds([&] { eng.InitProcess(100.0 / (e.Count + 1)); });
        int passed = 0;
        for (double x : g.pDose) passed += x <= 1;
        std::printf("gamma search, %2d thread(s): %.3f s, %.3g samples/s (%.2f of the sampling rate), "
                    "%d of %d points pass\n",
                    t, sec, samples / sec, samples / sec / sampleRate, passed, e.Count);
    }
    return 0;
}
