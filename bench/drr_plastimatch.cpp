// DRR of 800 x 800 pixels (a 60 cm detector) through a 200 x 200 x 150 CT of
// 2.5 mm voxels: our time on each thread count and plastimatch's uniform-step
// DRR of the same CT numbers on the same detector, in the same run.
// Usage: bench_drr_plastimatch [threads-list]   (default "1,16")
//
// With --side-by-side (tools/bench.sh), both as whole processes, the order
// turned each round: plastimatch drr -i uniform on a MetaImage of the CT
// numbers against a child of this benchmark that loads the same CT from the
// program's CT files with the program's loader, computes the DRR on all
// threads and writes it (the program has the DRR in its BEV window only, so
// the child is the engine with the loader, not the program). Checked after
// every run: our picture is the first run's to the bit, and plastimatch's
// line integrals match ours (Pearson r over the rays with a long path through
// the phantom, and the mean ratio of the two scales). Two rows: the phantom
// with air of CT number 0, and with the air of a scan (CT numbers 0-20, as a
// scanner's air is never exactly 0). --prepare DIR [scan] writes the files and
// keeps them, for --drr-child DIR OUT under perf or strace.
#include "sidebyside.h"

#include "dose/CTVolume.h"
#include "dose/DRR.h"

#include "model/Format.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <omp.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {
namespace fs = std::filesystem;
using namespace voren;

constexpr int NX = 200, NY = 200, NZ = 150, DET = 800;
constexpr double RES = 0.25;

// A thorax-like phantom: water ellipse, two lungs, a spine and a tumour, air
// outside: CT number 0 in the phantom, or with `scanAir` the noise of a scan
// (0-20, a fixed pattern), which leaves no cell of the volume empty.
std::unique_ptr<TCTVolume> MakeCT(bool scanAir = false) {
    const double hx = NX * RES / 2, hy = NY * RES / 2, hz = NZ * RES / 2;
    auto ct = std::make_unique<TCTVolume>("", "bench", TVolume::Bounds{-hx, hx, -hy, hy, -hz, hz}, NX, NY, NZ,
                                          lbCT, 0, TCTVolume::Margin::None);
    int16_t* v = ct->ct();
#pragma omp parallel for schedule(static)
    for (int k = 0; k < NZ; ++k)
        for (int j = 0; j < NY; ++j)
            for (int i = 0; i < NX; ++i) {
                const double x = -hx + (i + 0.5) * RES, y = -hy + (j + 0.5) * RES, z = -hz + (k + 0.5) * RES;
                const int64_t at = i + int64_t(j) * NX + int64_t(k) * NX * NY;
                int n = scanAir ? int((uint64_t(at) * 0x9E3779B97F4A7C15ull) >> 59) % 21 : 0;
                if ((x * x) / (20 * 20) + (z * z) / (15 * 15) < 1) n = 1000;
                if (((x - 8) * (x - 8) + z * z) / 36 < 1 || ((x + 8) * (x + 8) + z * z) / 36 < 1) n = 250;
                if (x * x + (z - 10) * (z - 10) < 4) n = 1700;
                if ((x - 7) * (x - 7) + (y - 3) * (y - 3) + z * z < 4) n = 1050;
                v[at] = int16_t(n);
            }
    return ct;
}

void WriteMha(const TCTVolume& ct, const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    out << "ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
        << "CompressedData = False\nTransformMatrix = 1 0 0 0 1 0 0 0 1\n"
        << Format("Offset = %.6f %.6f %.6f\n",
                  {(ct.xMin + RES / 2) * 10, (ct.yMin + RES / 2) * 10, (ct.zMin + RES / 2) * 10})
        << "CenterOfRotation = 0 0 0\nAnatomicalOrientation = RAI\n"
        << Format("ElementSpacing = %.6f %.6f %.6f\n", {RES * 10, RES * 10, RES * 10})
        << Format("DimSize = %d %d %d\n", {NX, NY, NZ})
        << "ElementType = MET_FLOAT\nElementDataFile = LOCAL\n";
    std::vector<float> f(size_t(ct.VoxelCount()));
    for (size_t n = 0; n < f.size(); ++n) f[n] = ct.ct()[n];
    out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size() * sizeof(float)));
}

// Wall time of plastimatch and the total time it reports itself; -1 when it does not run.
double RunPlastimatch(const fs::path& dir, double& reported) {
    std::vector<std::string> args = {"plastimatch",
                                     "drr",
                                     "-i",
                                     "uniform",
                                     "-P",
                                     "none",
                                     "-t",
                                     "raw",
                                     "-O",
                                     (dir / "pm").string(),
                                     "-r",
                                     Format("%d %d", {DET, DET}),
                                     "-z",
                                     "600 600",
                                     "-c",
                                     Format("%d %d", {DET / 2, DET / 2}),
                                     "--nrm",
                                     "0 0 -1",
                                     "--vup",
                                     "0 1 0",
                                     "-o",
                                     "0 0 0",
                                     (dir / "ct.mha").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = (dir / "pm.log").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    const int rc = posix_spawnp(&pid, "plastimatch", &fa, nullptr, argv.data(), benchutil::AnchorEnvironment());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    reported = -1;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Total time: ", 0) == 0) {
            std::string t = line.substr(12);
            t = t.substr(0, t.find(' '));
            ParseDouble(t, reported);
        }
    return secs;
}

DRRGeometry Geometry(const TCTVolume& ct) {
    DRRGeometry g = DRRSetup(ct, {NX * RES / 2, NY * RES / 2, NZ * RES / 2}, 100, {});
    g.W = g.H = DET;
    g.pw = g.ph = 60.0 / DET;
    return g;
}

// The child: the CT of `dir` loaded by the program's loader, the DRR on all
// threads, written to `out` as W x H doubles.
int DrrChild(const fs::path& dir, const fs::path& out) {
    TCTVolume ct(dir.string(), "drr");
    ct.LoadFromFile();
    if (ct.Error != 0 || !ct.ct() || ct.SizeX != NX || ct.SizeY != NY || ct.SizeZ != NZ) return 2;
    const DRRGeometry g = Geometry(ct);
    std::vector<double> image(size_t(g.W) * size_t(g.H));
    DRRRows(g, ct, nullptr, DRRTemplate(dtpNone), image.data(), nullptr);
    std::ofstream f(out, std::ios::binary);
    f.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size() * sizeof(double)));
    return f.good() ? 0 : 2;
}

double Pearson(const std::vector<double>& a, const std::vector<double>& b) {
    const double n = double(a.size());
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sa += a[i], sb += b[i], saa += a[i] * a[i], sbb += b[i] * b[i], sab += a[i] * b[i];
    }
    return (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
}

std::string Slurp(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The program's CT files ("drr") and the MetaImage of the same numbers in `dir`.
bool Prepare(const fs::path& dir, bool scanAir) {
    fs::create_directories(dir);
    auto ct = MakeCT(scanAir);
    ct->Path = dir.string();
    ct->FileName = "drr";
    ct->SetMaxMin();
    ct->SaveToFile();
    if (ct->Error != 0) return false;
    WriteMha(*ct, dir / "ct.mha");
    return true;
}

// One row: the phantom with air of CT number 0, or with the air of a scan.
void SideBySideRow(bool scanAir) {
    const char* where = std::getenv("VOREN_BENCH_DIR");
    const fs::path dir = fs::path(where && *where ? where : fs::temp_directory_path().string()) /
                         ("voren-drr-side-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    if (!Prepare(dir, scanAir)) {
        sidebyside::Fail("drr: the CT could not be written to " + dir.string());
        fs::remove_all(dir);
        return;
    }
    const std::string work =
        Format("DRR %d x %d through a %d x %d x %d CT of %.1f mm voxels, uniform steps, %s",
               {DET, DET, NX, NY, NZ, RES * 10,
                std::string(scanAir ? "air of a scan (CT numbers 0-20)" : "air of CT number 0")});
    double pmReported = -1;
    if (RunPlastimatch(dir, pmReported) < 0) {
        sidebyside::Note("drr", work + ": plastimatch drr not found or failed, not compared");
        fs::remove_all(dir);
        return;
    }
    const fs::path ours = dir / "ours.raw", pm = dir / "pm0000.raw";
    std::string first; // our first picture
    std::string agreement;
    // plastimatch's picture against ours: the same detector turned by half a
    // turn (both indices counted from the far end), its sums per cm.
    const auto agrees = [&](const std::string& oursBytes) {
        const std::string raw = Slurp(pm);
        if (raw.size() != size_t(DET) * DET * 4 || oursBytes.size() != size_t(DET) * DET * 8) return false;
        std::vector<float> theirs(size_t(DET) * DET);
        std::vector<double> mine(size_t(DET) * DET);
        std::memcpy(theirs.data(), raw.data(), raw.size());
        std::memcpy(mine.data(), oursBytes.data(), oursBytes.size());
        double most = 0;
        for (double& v : mine) most = std::max(most, v = -std::log(1 - v / 1e4));
        std::vector<double> a, b;
        double ratio = 0;
        for (int r = 1; r < DET; ++r)
            for (int c = 1; c < DET; ++c) {
                const double v = mine[size_t(c + r * DET)];
                if (v < 0.3 * most) continue;
                a.push_back(v);
                b.push_back(theirs[size_t((DET - c) + (DET - r) * DET)]);
                ratio += b.back() / v;
            }
        if (a.size() < size_t(DET) * DET / 8) return false;
        ratio = ratio / double(a.size()) * DRRAttenuation / 1000;
        const double rho = Pearson(a, b);
        agreement = Format("plastimatch against ours over %d rays: Pearson r %.6f, scale ratio %.4f",
                           {int64_t(a.size()), rho, ratio});
        return rho > 0.999 && std::fabs(ratio - 1) < 0.01;
    };
    // Only the process is timed (`took`): the output of the run before is
    // removed first, the new one checked after.
    double took = 0;
    const auto reported = [&took] { return took; };
    auto plastimatch = [&] {
        fs::remove(pm);
        double r = -1;
        const double t0 = sidebyside::Now();
        const bool ran = RunPlastimatch(dir, r) >= 0;
        took = sidebyside::Now() - t0;
        return ran && (first.empty() || agrees(first));
    };
    auto child = [&] {
        fs::remove(ours);
        const double t0 = sidebyside::Now();
        const bool ran = sidebyside::RunSelf({"--drr-child", dir.string(), ours.string()});
        took = sidebyside::Now() - t0;
        if (!ran) return false;
        const std::string bytes = Slurp(ours);
        if (first.empty()) {
            if (!agrees(bytes)) return false;
            first = bytes;
            return true;
        }
        return bytes == first;
    };
    sidebyside::Compare("drr", work + "; ours a benchmark child (CT loaded by the program's loader, all threads)",
                        sidebyside::kProcesses, {"plastimatch drr -i uniform", plastimatch, reported},
                        {"ours: load CT, DRR, write", child, reported}, "ratio >= 4", 0, 1);
    sidebyside::Note("drr", agreement);
    fs::remove_all(dir);
}

int SideBySide() {
    SideBySideRow(false);
    SideBySideRow(true);
    return sidebyside::ExitCode();
}

} // namespace

int main(int argc, char** argv) {
    benchutil::UseProgramWaitPolicy(argv);
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    if (argc > 3 && std::string(argv[1]) == "--drr-child") return DrrChild(argv[2], argv[3]);
    if (argc > 1 && std::string(argv[1]) == "--side-by-side") return SideBySide();
    // The files of the side-by-side run ("scan": with the air of a scan), kept
    // for --drr-child under a profiler.
    if (argc > 2 && std::string(argv[1]) == "--prepare")
        return Prepare(argv[2], argc > 3 && std::string(argv[3]) == "scan") ? 0 : 2;
    std::vector<int> threads = {1, 16};
    if (argc > 1) {
        threads.clear();
        std::stringstream ss(argv[1]);
        for (std::string t; std::getline(ss, t, ',');)
            if (int32_t v = 0; ParseInt(t, v) && v > 0) threads.push_back(v);
    }
    auto ct = MakeCT();
    const fs::path dir = fs::temp_directory_path() / "voren-drr-bench";
    fs::create_directories(dir);
    WriteMha(*ct, dir / "ct.mha");

    DRRGeometry g = DRRSetup(*ct, {NX * RES / 2, NY * RES / 2, NZ * RES / 2}, 100, {});
    g.W = g.H = DET;
    g.pw = g.ph = 60.0 / DET;
    std::vector<double> image(size_t(DET) * DET);
    std::printf("DRR %d x %d through a %d x %d x %d CT of %.2f cm voxels\n", DET, DET, NX, NY, NZ, RES);
    double pmReported = -1;
    double pm = 1e30;
    for (int rep = 0; rep < 3; ++rep) {
        double rep_reported = -1;
        const double t = RunPlastimatch(dir, rep_reported);
        if (t < 0) break;
        if (t < pm) pm = t, pmReported = rep_reported;
    }
    if (pm < 1e30)
        std::printf("  plastimatch drr -i uniform:  %.3f s wall, %.3f s reported (best of 3, %d threads)\n",
                    pm, pmReported, omp_get_num_procs());
    else
        std::printf("  plastimatch: not available\n");
    const DRRCfgArray cfg = DRRTemplate(dtpNone);
    for (int t : threads) {
        omp_set_num_threads(t);
        double best = 1e30;
        for (int rep = 0; rep < 3; ++rep) {
            const auto t0 = std::chrono::steady_clock::now();
            DRRRows(g, *ct, nullptr, cfg, image.data(), nullptr);
            best =
                std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::printf("  VOREN, %2d thread(s):          %.3f s (best of 3)", t, best);
        if (pm < 1e30) std::printf("   %.2f x plastimatch's wall time", best / pm);
        std::printf("\n");
    }
    fs::remove_all(dir);
    return 0;
}
