// Gamma engine against plastimatch on the same two smooth doses (3 %/3 mm
// global, 10 % reference-only threshold): wall times, their ratio, both pass
// rates and the counts of analysed points of both (the same voxels: both judge
// each voxel at its centre, the MetaImage origin being the first voxel centre). Usage: bench_gamma_plastimatch [small|large|both] [threads-list]
#include "benchutil.h"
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
    std::printf("%s grid %dx%dx%d at %.3f cm\n", label, n, n, nz, res);
    std::printf("  plastimatch:               %8.2f s   %s\n", tp, pm.c_str());
    if (tpi >= 0) std::printf("  plastimatch --interp-search: %6.2f s   %s\n", tpi, pmi.c_str());
    TDosVolume map("", "g", ref->GetBounds(), n, n, nz, voren::kodRaw);
    for (int t : threads) {
        omp_set_num_threads(t);
        voren::TGammaResults r;
        auto t0 = std::chrono::steady_clock::now();
        voren::RunGamma3D(*ref, *ref, nullptr, *cmp, map, nullptr, -1, 0.3, 3, 0.1, 0, 0, false, r);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf(
            "  VOREN, %2d thread(s):       %8.2f s   pass rate %.2f %% (%d of %d analysed)   time ratio %.1f %%\n", t,
            secs, r.ganalyzed ? 100.0 * r.gpass / r.ganalyzed : 0.0, r.gpass, r.ganalyzed,
            tp > 0 ? 100.0 * secs / tp : 0.0);
    }
    if (!std::getenv("VOREN_BENCH_KEEP")) fs::remove_all(dir);
}
} // namespace

int main(int argc, char** argv) {
    voren::HeadlessUiServices ui;
    voren::ScopedUiServices scope(ui);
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
