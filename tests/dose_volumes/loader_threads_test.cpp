// The dose loaders that fill fresh volumes in whole regions on several
// threads: the same voxels and extremes on any number of threads, and a dose
// cut by its uncertainty while it is read the same as one cut after loading.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/DoseReport.h"
#include "dose/ProjectVolumes.h"
#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <omp.h>

using namespace voren;
namespace fs = std::filesystem;

namespace {

struct Threads {
    explicit Threads(int n) : was(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~Threads() { omp_set_num_threads(was); }
    int was;
};

// The extremes and their voxels.
std::vector<double> Extremes(const TDosVolume& v) {
    return {v.fMin,         v.fMax,         double(v.iMin), double(v.jMin),
            double(v.kMin), double(v.iMax), double(v.jmax), double(v.kmax)};
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::vector<double> Voxels(const TDosVolume& v) {
    return v.dose() ? std::vector<double>(v.dose(), v.dose() + v.VoxelCount()) : std::vector<double>{};
}

// A project of a CT grid that is no whole number of the loaders' regions
// (2 MiB of voxels), with a dose and uncertainty of every kind of value the
// cut meets: zeros of both signs, negative doses, ratios right at the limit
// (0.25), NaN uncertainties, and CT numbers on both sides of a threshold.
struct Project {
    vtest::TempDir dir;
    ProjectVolumeInfo info;
    std::vector<double> dose, unc;
    Project(int32_t nx, int32_t ny, int32_t nz) {
        info.Path = dir.path().string();
        info.Id = "P";
        info.Model = 1;
        info.Grid = {-0.05 * nx, 0.05 * nx, -0.05 * ny, 0.05 * ny, 0, 0.1 * nz};
        info.Nx = nx;
        info.Ny = ny;
        info.Nz = nz;
        TCTVolume ct(info.Path, "P", info.Grid, nx, ny, nz, lbCT, 1000, TCTVolume::Margin::None);
        for (int64_t n = 0; n < ct.VoxelCount(); ++n) ct.ct()[n] = int16_t(n % 3 ? 1000 : 2000);
        ct.SaveToFile();
        TDosVolume d(info.Path, "P", info.Grid, nx, ny, nz, kodRaw),
            u(info.Path, "P", info.Grid, nx, ny, nz, kodSTU);
        const int64_t N = d.VoxelCount();
        for (int64_t n = 0; n < N; ++n) {
            double x = 4.0 * double((n * 7919) % 1000) / 1000.0;
            double s = x * 0.01 * double(n % 40);
            switch (n % 13) {
            case 0:
                x = 0.0, s = 1;
                break;
            case 1:
                x = -0.0, s = 1;
                break;
            case 2:
                x = -1.5, s = 0.1;
                break;
            case 3:
                x = 4.0, s = 1.0;
                break; // exactly at the limit: kept
            case 4:
                s = std::nan("");
                break;
            default:
                break;
            }
            d.dose()[n] = x;
            u.dose()[n] = s;
        }
        d.SaveBinary(dir / "P-dose.bin", u);
        EXPECT_EQ(d.Error, 0);
        dose = Voxels(d);
        unc = Voxels(u);
    }
};

} // namespace

// A binary dose and its uncertainty, alone and from one read, on 1 to 16
// threads: every voxel the file's, and the extremes those SetMaxMin finds.
TEST(LoaderThreads, BinaryDoseOnAnyNumberOfThreads) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    ui.SetMacroMode(true);
    Project p(131, 127, 61);
    for (int threads : {1, 3, 8, 16}) {
        SCOPED_TRACE(threads);
        Threads t(threads);
        for (bool pair : {false, true}) {
            auto d = std::make_unique<TDosVolume>(p.info.Path, "P", TVolume::Bounds{0, 1, 0, 1, 0, 1}, 2, 2,
                                                  2, kodRaw);
            auto u = std::make_unique<TDosVolume>(p.info.Path, "P", TVolume::Bounds{0, 1, 0, 1, 0, 1}, 2, 2,
                                                  2, kodSTU);
            d->LoadInfo.Model = u->LoadInfo.Model = 1;
            if (pair) {
                TDosVolume::LoadDoseAndUncertainty(*d, u.get());
            } else {
                d->LoadFromFile();
                u->LoadFromFile();
            }
            ASSERT_EQ(d->Error, 0);
            ASSERT_EQ(u->Error, 0);
            EXPECT_TRUE(SameBits(Voxels(*d), p.dose));
            EXPECT_TRUE(SameBits(Voxels(*u), p.unc));
            for (TDosVolume* v : {d.get(), u.get()}) {
                const std::vector<double> loaded = Extremes(*v);
                v->SetMaxMin();
                EXPECT_TRUE(SameBits(loaded, Extremes(*v)));
            }
        }
    }
}

// The dose of a project cut by its uncertainty while the binary file is read
// (the uncertainty not kept) against the load of both and the cut after it:
// the same voxels, extremes and console; on 1 and 16 threads, in macro mode
// (the file read once) and outside it (both loaded, the uncertainty freed),
// and from a CT report, where the uncertainty is loaded and freed.
TEST(LoaderThreads, DoseCutWhileReadIsTheDoseCutAfterTheLoad) {
    Project p(67, 59, 41);
    {
        // The same grid as a CT report beside it, in another folder.
        fs::create_directories(p.dir / "report");
        for (const char* ext : {".ctvh", ".ctvb"})
            fs::copy_file(p.dir / ("P" + std::string(ext)), p.dir / "report" / ("P" + std::string(ext)));
        const DoseReportGrid g{67, 59, 41, p.info.Grid.xMin, p.info.Grid.yMin, 0, 0.1, 0.1, 0.1};
        std::vector<double> d = p.dose, u = p.unc;
        for (double& x : u)
            if (std::isnan(x)) x = 1; // the report's text holds numbers only
        std::string error;
        ASSERT_TRUE(WriteCTDoseReport(p.dir / "report" / "P-dose.f0", g, d, u, 1000, &error)) << error;
    }
    for (bool macro : {true, false})
        for (bool report : {false, true})
            for (int threads : {1, 16}) {
                SCOPED_TRACE(testing::Message()
                             << (macro ? "macro" : "windows") << (report ? ", report" : ", binary") << ", "
                             << threads << " threads");
                Threads t(threads);
                ProjectVolumeInfo info = p.info;
                if (report) info.Path = (p.dir / "report").string();
                std::string console[2];
                std::vector<double> voxels[2], extremes[2];
                for (int way = 0; way < 2; ++way) {
                    HeadlessUiServices ui;
                    ScopedUiServices scope(ui);
                    ui.SetMacroMode(macro);
                    std::unique_ptr<TDosVolume> dose;
                    bool loadDose = true, cut = true;
                    if (way == 0) {
                        std::unique_ptr<TCTVolume> ct;
                        std::unique_ptr<TDosVolume> unc;
                        bool loadCT = false;
                        ASSERT_TRUE(
                            LoadProjectVolumes(info, ct, dose, unc, loadCT, loadDose, cut, 0.25, 0.5));
                        ASSERT_TRUE(unc);
                    } else {
                        ASSERT_TRUE(LoadProjectDoseCut(info, dose, loadDose, cut, 0.25, 0.5));
                        EXPECT_FALSE(cut); // the uncertainty is not kept
                    }
                    ASSERT_TRUE(dose && loadDose);
                    console[way] = ui.ConsoleLog.Text();
                    voxels[way] = Voxels(*dose);
                    extremes[way] = Extremes(*dose);
                }
                EXPECT_EQ(console[0], console[1]);
                EXPECT_TRUE(SameBits(voxels[0], voxels[1]));
                EXPECT_TRUE(SameBits(extremes[0], extremes[1]));
                // The cut did replace voxels (0.5), and kept the one at the limit.
                EXPECT_EQ(voxels[1][3], 4.0);
                EXPECT_EQ(voxels[1][2], 0.5);
            }
}

// The cut made while the binary file is read, with a CT on the grid whose
// numbers above the threshold keep their doses, against NullHighSTUsAndSetMaxMin.
TEST(LoaderThreads, CutWhileReadKeepsTheVoxelsOfTheCTAboveItsThreshold) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    ui.SetMacroMode(true);
    Project p(70, 50, 40);
    TCTVolume ct(p.info.Path, "P", p.info.Grid, 70, 50, 40, lbCT);
    ct.LoadFromFile();
    ASSERT_EQ(ct.Error, 0);
    auto volumes = [&] {
        auto d = std::make_unique<TDosVolume>(p.info.Path, "P", p.info.Grid, 70, 50, 40, kodRaw);
        auto u = std::make_unique<TDosVolume>(p.info.Path, "P", p.info.Grid, 70, 50, 40, kodSTU);
        d->LoadInfo.Model = u->LoadInfo.Model = 1;
        return std::make_pair(std::move(d), std::move(u));
    };
    auto [d0, u0] = volumes();
    EXPECT_FALSE(TDosVolume::LoadDoseAndUncertainty(*d0, u0.get()));
    d0->NullHighSTUsAndSetMaxMin(&ct, *u0, 1500, 0.2, 0.75);
    auto [d1, u1] = volumes();
    const TDosVolume::UncertaintyCut cut{&ct, 1500, 0.2, 0.75};
    EXPECT_TRUE(TDosVolume::LoadDoseAndUncertainty(*d1, u1.get(), &cut));
    EXPECT_FALSE(u1->HasBuffer());
    EXPECT_TRUE(SameBits(Voxels(*d0), Voxels(*d1)));
    EXPECT_TRUE(SameBits(Extremes(*d0), Extremes(*d1)));
    // Voxels of CT 2000 keep a negative dose; those of CT 1000 lose it.
    EXPECT_EQ(d1->dose()[15], -1.5);
    EXPECT_EQ(d1->dose()[2], 0.75);
}
