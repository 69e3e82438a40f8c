#include "benchutil.h"
// Text dose report parsing: a 200 x 200 x 200 voxel CT-model report (8 M data
// lines) loaded as dose and as uncertainty, and the per-field tally report of
// the same grid; MB/s of report text on one core, with cat of the same file
// in the same run for reference.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/DoseReport.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
namespace fs = std::filesystem;
using benchutil::CatToNull;
using benchutil::Seconds;

} // namespace

int main() {
    const int32_t n = 200;
    const fs::path dir = fs::temp_directory_path() / "voren-bench-dose-report";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const voren::TVolume::Bounds b{-20, 20, -20, 20, 0, 40};
    voren::TCTVolume ct(dir.string(), "P", b, n, n, n, voren::lbCT, 1000, voren::TCTVolume::Margin::None);
    ct.SaveToFile();
    const int64_t N = ct.VoxelCount();
    std::vector<double> dose(N), unc(N);
    for (int64_t i = 0; i < N; ++i) {
        dose[i] = 1e-3 * double((i * 7919) % 100003) + 1e-6;
        unc[i] = dose[i] * 0.013;
    }
    const voren::DoseReportGrid g{n, n, n, -20, -20, 0, 0.2, 0.2, 0.2};
    const double writeCT =
        Seconds([&] { voren::WriteCTDoseReport(dir / "P-dose.f0", g, dose, unc, 1000000); });
    const double mbCT = double(fs::file_size(dir / "P-dose.f0")) / 1e6;
    std::printf("CT report written: %.0f MB in %.2f s\n", mbCT, writeCT);

    CatToNull(dir / "P-dose.f0");
    const double cat = Seconds([&] { CatToNull(dir / "P-dose.f0"); });
    for (voren::KindOfData kod : {voren::kodRaw, voren::kodSTU}) {
        voren::TDosVolume v(dir.string(), "P", b, 2, 2, 2, kod);
        v.LoadInfo.Model = 1;
        const double t = Seconds([&] { v.LoadFromFile(); });
        std::printf("200^3 CT report (8 M lines) as %s: %.2f s, %.0f MB/s (cat %.0f MB/s), error %d\n",
                    kod == voren::kodRaw ? "dose" : "uncertainty", t, mbCT / t, mbCT / cat, v.Error);
    }
    fs::remove(dir / "P-dose.f0");

    const double writeTally =
        Seconds([&] { voren::WriteTallyReport(dir / "P-dose.f0", g, dose, unc, 1000000); });
    const double mbTally = double(fs::file_size(dir / "P-dose.f0")) / 1e6;
    std::printf("tally report written: %.0f MB in %.2f s\n", mbTally, writeTally);
    CatToNull(dir / "P-dose.f0");
    const double catTally = Seconds([&] { CatToNull(dir / "P-dose.f0"); });
    voren::TDosVolume v(dir.string(), "P", b, n, n, n, voren::kodRaw);
    v.LoadInfo.Model = 0;
    v.LoadInfo.FieldWeights = {1.0};
    const double t = Seconds([&] { v.LoadFromFile(); });
    std::printf(
        "200^3 tally report (8 M lines, 11 columns) as dose: %.2f s, %.0f MB/s (cat %.0f MB/s), error %d\n",
        t, mbTally / t, mbTally / catTally, v.Error);
    fs::remove_all(dir);
    return 0;
}
