// Timings of the Dose Evaluation window's tools on large grids: the shift of
// a 256^3 external dose along three axes (restore from the unshifted copy,
// three quarter-voxel shifts, extremes), the difference analysis on 256^3,
// and the cut and ".opg" export of a 512 x 512 plane.
#include "dose/DoseShift.h"
#include "dose/DosVolume.h"
#include "evaluation/DoseExports.h"
#include "evaluation/SysDifAnalysis.h"
#include "model/UiServices.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

namespace {
using namespace voren;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void Fill(TDosVolume& v, int n, double scale, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0, 1);
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double x = (i - n / 2.0) / (n / 4.0), y = (j - n / 2.0) / (n / 4.0);
                v.dose()[i + int64_t(n) * (j + int64_t(n) * k)] =
                    scale * std::exp(-0.01 * k) * (x * x + y * y < 1 ? 1.0 : 0.1) * (1 + 0.01 * g(rng));
            }
    v.SetMaxMin();
}

} // namespace

int main() {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    const int n = 256;
    const TVolume::Bounds b{0, n * 0.2, 0, n * 0.2, 0, n * 0.2};
    TDosVolume dose("", "d", b, n, n, n, kodRaw), ext("", "e", b, n, n, n, kodRaw), unc("", "u", b, n, n, n, kodRaw),
        unshifted("", "s", b, n, n, n, kodRaw);
    Fill(dose, n, 1.0, 1);
    Fill(unshifted, n, 0.98, 2);
    for (int64_t i = 0; i < unc.VoxelCount(); ++i) unc.dose()[i] = 0.02 * dose.dose()[i];
    ext.Assign(unshifted);

    for (int rep = 0; rep < 3; ++rep) {
        const auto t0 = Clock::now();
        ext.Assign(unshifted);
        parallel_shvox(ext, 0, 2);
        parallel_shvox(ext, 1, -1);
        parallel_shvox(ext, 2, 3);
        ext.SetMaxMin();
        const auto t1 = Clock::now();
        std::printf("apply shifts 256^3 (three axes): %.1f ms\n", Ms(t0, t1));
    }
    for (int rep = 0; rep < 3; ++rep) {
        const auto t0 = Clock::now();
        const evaluation::SysDifResult r = evaluation::AnalyzeSysDif(dose, ext, &unc, nullptr, nullptr, -1, 50, 10);
        const auto t1 = Clock::now();
        std::printf("difference analysis 256^3: %.1f ms (%s voxels, %zu components)\n", Ms(t0, t1),
                    r.edVoxels.c_str(), r.Peeling.Components.size());
    }
    const int m = 512;
    const TVolume::Bounds pb{-25.6, 25.6, -25.6, 25.6, 0, 0.4};
    TDosVolume plane("", "p", pb, m, m, 4, kodRaw);
    for (int64_t i = 0; i < plane.VoxelCount(); ++i) plane.dose()[i] = 1 + double(i % 977);
    plane.SetMaxMin();
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "voren-bench-plane.opg";
    for (int rep = 0; rep < 3; ++rep) {
        const auto t0 = Clock::now();
        evaluation::DosePlaneCut cut = evaluation::CutDosePlane(plane, 2, 1.5, false);
        const auto t1 = Clock::now();
        evaluation::WriteDosePlane(cut, file.string(), true, "eV/g", "MC", {});
        const auto t2 = Clock::now();
        std::printf("512^2 plane: cut %.1f ms, cut and .opg export %.1f ms\n", Ms(t0, t1), Ms(t0, t2));
    }
    std::filesystem::remove(file);
    return 0;
}
