// The fast engine's heavy steps on a 512 x 512 x 300 CT of 0.125 cm voxels:
// the coarse re-segmentation (CT load, block means to 0.25 cm, binary voxel
// files), the dose conversion back to the CT grid, and the block means alone
// against numpy's block mean of the same volume in the same run.
//
// With --side-by-side: the dose conversion alone (256 x 256 x 150 dose and
// uncertainty to 512 x 512 x 300, written back) on one thread against all
// threads, in-process, alternately; checked: the written file has the size of
// the fine grid and the same bytes on any number of threads. Target: 3 s.
//
// Where the time goes: the trilinear growth of the two volumes (now in
// parallel over output planes) and the 1.26 GB write.
#include "dose/CTVolume.h"
#include "dose/ProjectVolumes.h"
#include "geometry/GeometryFiles.h"
#include "geometry/Materials.h"
#include "geometry/WaterGeometry.h"
#include "model/Format.h"
#include "model/PathsConfig.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "run/KXRRun.h"

#include "benchutil.h"
#include "sidebyside.h"

#include <omp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace voren;

namespace {

constexpr int32_t N = 512, NZ = 300;
constexpr double Res = 0.125;

void WriteBytes(const fs::path& p, const void* data, size_t bytes) {
    std::ofstream(p, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

// numpy's block mean of the raw volume, timed inside Python; -1 without numpy.
double NumpyBlockMean(const fs::path& raw, const fs::path& out) {
    const std::string script =
        "import sys, time\n"
        "import numpy as np\n"
        "a = np.fromfile(sys.argv[1], dtype='<i2').reshape(300, 512, 512)\n"
        "t = time.perf_counter()\n"
        "b = a.reshape(150, 2, 256, 2, 256, 2).mean(axis=(1, 3, 5))\n"
        "t = time.perf_counter() - t\n"
        "open(sys.argv[2], 'w').write(repr(t))\n";
    if (benchutil::RunQuiet({"/usr/bin/python3", "-c", script, raw.string(), out.string()}) != 0) return -1;
    std::ifstream in(out);
    double t = -1;
    std::string s;
    if (!std::getline(in, s) || !ParseDouble(s, t)) return -1;
    return t;
}

} // namespace

int ConvertSideBySide() {
    const fs::path root = fs::temp_directory_path() / ("voren-kxr-sbs-" + std::to_string(::getpid()));
    fs::create_directories(root);
    ReSegData r;
    r.bounds = {-N * Res / 2, N * Res / 2, -N * Res / 2, N * Res / 2, 0, NZ * Res};
    r.oSizeX = r.oSizeY = N;
    r.oSizeZ = NZ;
    r.Fx = r.Fy = r.Fz = 2.0;
    r.nSizeX = r.nSizeY = N / 2;
    r.nSizeZ = NZ / 2;
    {
        std::vector<double> dose(static_cast<size_t>(r.nSizeX) * r.nSizeY * r.nSizeZ * 2);
        for (size_t i = 0; i < dose.size(); ++i) dose[i] = (i % 2) ? 0.01 : 1e-6 * double(i % 977);
        WriteBytes(root / "coarse.bin", dose.data(), dose.size() * sizeof(double));
    }
    const fs::path work = root / "bench-dose.bin.part", first = root / "one-thread.bin";
    const uintmax_t fine = uintmax_t(N) * N * NZ * 16;
    const int all = omp_get_num_procs();
    double secs = 0;
    auto convert = [&](int threads) {
        std::error_code ec;
        fs::copy_file(root / "coarse.bin", work, fs::copy_options::overwrite_existing, ec);
        if (ec) return false;
        std::string error;
        omp_set_num_threads(threads);
        const double t0 = sidebyside::Now();
        const bool ok = ConvertCoarseDose(r, work, error);
        secs = sidebyside::Now() - t0;
        omp_set_num_threads(all);
        return ok && fs::file_size(work) == fine;
    };
    auto one = [&] {
        if (!convert(1)) return false;
        std::error_code ec;
        fs::rename(work, first, ec);
        return !ec;
    };
    auto many = [&] { return convert(all) && sidebyside::SameBytes(work.string(), first.string()); };
    sidebyside::Compare("kxr", "ConvertDose 256x256x150 -> 512x512x300 (1.26 GB written)", sidebyside::kInProcess,
                        {"ours, 1 thread", one, [&] { return secs; }},
                        {Format("ours, %d threads", {all}), many, [&] { return secs; }}, "ours <= 3 s", 0, 0, all);
    std::error_code ec;
    fs::remove_all(root, ec);
    return sidebyside::ExitCode();
}

int main(int argc, char** argv) {
    benchutil::UseProgramWaitPolicy(argv);
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    if (argc > 1 && std::string(argv[1]) == "--side-by-side") return ConvertSideBySide();
    const fs::path root = fs::temp_directory_path() / ("voren-kxr-bench-" + std::to_string(::getpid()));
    const fs::path project = root / "project", sim = project / "KXRProc";
    fs::create_directories(sim);
    if (const char* dir = std::getenv("VOREN_PROGRAM_FOLDER")) LoadPathsConfig(dir);

    const TVolume::Bounds b{-N * Res / 2, N * Res / 2, -N * Res / 2, N * Res / 2, 0, NZ * Res};
    {
        TCTVolume ct(project.string(), "bench", b, N, N, NZ, lbCT, 1000, TCTVolume::Margin::None);
        int16_t* v = ct.ct();
        for (int64_t i = 0; i < ct.VoxelCount(); ++i) v[i] = static_cast<int16_t>(900 + (i * 7919) % 400);
        ct.SaveToFile();
        WriteBytes(root / "ct.raw", v, static_cast<size_t>(ct.VoxelCount()) * 2);
        TCTCalibration calibration(true);
        ShortMaterialList list;
        ClearShortMaterialList(list);
        FindWaterMaterial(list);
        list.Count = 1;
        list.Entry[0].slow = -1000;
        list.Entry[0].shi = 3000;
        WriteSegmentationFile(ProjectGeometry{project, "bench", 0}, list, calibration);
    }
    TProject p("bench", "bench", "", 6, 2);
    p.Path = project.string();
    p.IdToFilename();
    p.Patient.Model = pmCT;

    ReSegData r;
    r.bounds = b;
    r.oSizeX = r.oSizeY = N;
    r.oSizeZ = NZ;
    r.Fx = r.Fy = r.Fz = 2.0;
    r.nSizeX = r.nSizeY = N / 2;
    r.nSizeZ = NZ / 2;

    // Re-segmentation: the CT load, the block means and the voxel files.
    bool ok = false;
    const double reseg = benchutil::Seconds([&] {
        std::unique_ptr<TCTVolume> ct;
        std::unique_ptr<TDosVolume> d, u;
        bool lc = true, ld = false, lu = false;
        LoadProjectVolumes(p, ct, d, u, lc, ld, lu, 0, 0);
        std::vector<std::string> lines;
        ok = ct && WriteCoarseGeometry(*ct, r, project, "bench", 0, sim, lines);
    });
    std::printf("ResegmentGeometry 512x512x300 -> 256x256x150: %.3f s%s\n", reseg, ok ? "" : " (failed)");

    // Dose conversion from the coarse grid.
    {
        std::vector<double> dose(static_cast<size_t>(r.nSizeX) * r.nSizeY * r.nSizeZ * 2);
        for (size_t i = 0; i < dose.size(); ++i) dose[i] = (i % 2) ? 0.01 : 1e-6 * double(i % 977);
        WriteBytes(project / "bench-dose.bin.part", dose.data(), dose.size() * sizeof(double));
    }
    std::string error;
    const double convert =
        benchutil::Seconds([&] { ok = ConvertCoarseDose(r, project / "bench-dose.bin.part", error); });
    std::printf("ConvertDose 256x256x150 -> 512x512x300: %.3f s%s\n", convert, ok ? "" : " (failed)");

    // The block means alone against numpy.
    TCTVolume ct(project.string(), "bench", b, N, N, NZ, lbCT, 1000, TCTVolume::Margin::None);
    {
        std::ifstream in(root / "ct.raw", std::ios::binary);
        in.read(reinterpret_cast<char*>(ct.ct()), ct.VoxelCount() * 2);
    }
    const double pack = benchutil::Seconds([&] { ct.PackVoxs(N / 2, N / 2, NZ / 2); });
    const double numpy = NumpyBlockMean(root / "ct.raw", root / "numpy.txt");
    if (numpy > 0)
        std::printf("PackVoxs factor 2: %.3f s; numpy block mean: %.3f s; ratio %.2f\n", pack, numpy, pack / numpy);
    else
        std::printf("PackVoxs factor 2: %.3f s; numpy not available\n", pack);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
