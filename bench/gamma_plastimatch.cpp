// Gamma engine against plastimatch on the same two smooth doses (3 %/3 mm
// global, 10 % reference-only threshold): wall times, their ratio, both pass
// rates and the counts of analysed points of both (the same voxels: both judge
// each voxel at its centre, the MetaImage origin being the first voxel centre). Usage: bench_gamma_plastimatch [small|large|both] [threads-list]
//
// With --side-by-side: plastimatch and ours both as whole processes on the
// same two MetaImage files, alternately; ours on one thread against ours on
// all threads the same way. Checked: the same number of analysed points in
// both programs, pass rates above 90 %, and the same counts on any number of
// threads.
//
// Where the time goes (perf, 400 x 400 x 300): the trilinear samples of the
// search (getValueAtPoint) take most of it; the threads used to wait at the end
// of each block of planes. The analysis now runs in one parallel region that
// hands out rows, so a slow thread holds up no one.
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
    if (!voren::RunGamma3D(*ref, *ref, nullptr, *cmp, map, nullptr, -1, 0.3, 3, 0.1, 0, 0, false, r)) return 3;
    std::ofstream(dir / ("ours-" + std::to_string(threads) + ".txt"))
        << voren::Format("%d %d %d %d\n", {r.ganalyzed, r.gpass, r.goutside, r.gbelow});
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
        sidebyside::Compare("gamma", workload, sidebyside::kProcesses, {"plastimatch gamma", plastimatch},
                            {voren::Format("ours, %d threads", {all}), [&] { return checked(all); }},
                            "ratio > 1");
        std::printf("  plastimatch: %s\n", pmText.c_str());
    }
    sidebyside::Compare("gamma", workload + ", scaling", sidebyside::kProcesses,
                        {"ours, 1 thread", [&] { return checked(1); }},
                        {voren::Format("ours, %d threads", {all}),
                         [&] { return checked(all) && oursCounts(all) == oursCounts(1); }},
                        "ratio >= 8 on a quiet machine");
    fs::remove_all(dir);
}

int main(int argc, char** argv) {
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
