// Writers of volumes, structures, dose results and plane exports on a full
// disk (a file size limit in a forked child) and in a folder that cannot
// exist (its parent is a regular file): each reports the failure and leaves
// the old files byte for byte, with no temporary file left.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/DoseReport.h"
#include "dose/Slice.h"
#include "dose/StrucVolume.h"
#include "model/UiServices.h"
#include "support/write_failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace voren;
namespace fs = std::filesystem;

namespace {

// Version 0 is small; version 1 has larger files (a voxel or mask file of
// several kilobytes beside a header of a few hundred bytes).
int GridSize(int version) {
    return version == 0 ? 2 : 16;
}

TVolume::Bounds Box() {
    return {-2, 2, -2, 2, 0, 4};
}

std::unique_ptr<TCTVolume> CT(const fs::path& folder, int version) {
    const int n = GridSize(version);
    return std::make_unique<TCTVolume>(folder.string(), "case1", Box(), n, n, 4, lbCT, 1000 + version,
                                       TCTVolume::Margin::None);
}

std::unique_ptr<TDosVolume> Dose(const fs::path& folder, int version, KindOfData kod) {
    const int n = GridSize(version);
    auto d = std::make_unique<TDosVolume>(folder.string(), "case1", Box(), n, n, 4, kod);
    for (int64_t i = 0; i < d->VoxelCount(); ++i) d->dose()[i] = 0.5 * double(i % 7) + version;
    return d;
}

DoseReportGrid Grid(int version) {
    const int n = GridSize(version);
    return {n, n, 4, -2, -2, 0, 4.0 / n, 4.0 / n, 1};
}

std::vector<double> Values(int version, double f) {
    const DoseReportGrid g = Grid(version);
    std::vector<double> v(static_cast<size_t>(g.VoxelCount()));
    for (size_t i = 0; i < v.size(); ++i) v[i] = f * double(i % 5) + version;
    return v;
}

std::unique_ptr<TSlice> Plane(int version) {
    const int n = GridSize(version);
    auto s = std::make_unique<TSlice>(AxisZ, n, n, 0.25, 0.25, n / 2, n / 2, lbDose);
    for (int64_t i = 0; i < s->PixelCount(); ++i) s->SetValueAtOffset(i, 1.5 * double(i % 3) + version);
    return s;
}

struct Writer {
    const char* name;
    // Writes into `folder` (version 0 or 1); true when the writer reports success.
    std::function<bool(const fs::path& folder, int version)> write;
};

std::vector<Writer> Writers() {
    return {
        {"CT volume header and voxels",
         [](const fs::path& folder, int version) {
             auto v = CT(folder, version);
             if (v->Error != 0) return false;
             v->SaveToFile();
             return v->Error == 0;
         }},
        {"structure descriptor, contours and masks",
         [](const fs::path& folder, int version) {
             auto ct = CT(folder, version);
             TStrucVolume s(*ct, folder.string(), "case1");
             if (s.Error != 0) return false;
             s.StrCount = 2;
             s.StrList[0].ID = "BODY";
             s.StrList[1].ID = version == 0 ? "LUNG" : "A longer lung name";
             for (int32_t k = 0; k < s.SizeZ; ++k)
                 for (int32_t j = 0; j < s.SizeY; ++j)
                     for (int32_t i = 0; i < s.SizeX; ++i) s.SetStrucValueAtVoxel(i, j, k, (i + j) % 2, true);
             s.StrList[0].cpolyg.resize(1);
             s.StrList[0].cpolyg[0].pVertices = {{-1, 0.5, 0}, {1, 0.5, 0}, {1, 0.5, 2.0 + version}};
             s.StrList[0].cpolyg[0].nVertices = 3;
             s.SaveToFile();
             return s.Error == 0;
         }},
        {"tally dose report",
         [](const fs::path& folder, int version) {
             return WriteTallyReport(folder / "case1-dose.f0", Grid(version), Values(version, 1.5),
                                     Values(version, 0.1), 1000 + version);
         }},
        {"CT dose report",
         [](const fs::path& folder, int version) {
             return WriteCTDoseReport(folder / "case1-dose.f0", Grid(version), Values(version, 2.5),
                                      Values(version, 0.2), 1000 + version);
         }},
        {"binary dose",
         [](const fs::path& folder, int version) {
             auto d = Dose(folder, version, kodRaw);
             auto u = Dose(folder, version, kodSTU);
             d->SaveBinary(folder / "case1-dose.bin", *u);
             return d->Error == 0;
         }},
        {"dose text export",
         [](const fs::path& folder, int version) {
             auto d = Dose(folder, version, kodRaw);
             auto u = Dose(folder, version, kodSTU);
             d->SaveAsText(folder / "case1-dose.txt", u.get(), "Gy",
                           DoseTextInfo{"case1", "Test", "Linac", 2, 6});
             return d->Error == 0;
         }},
        {"plane text with its uncertainty",
         [](const fs::path& folder, int version) {
             auto s = Plane(version);
             auto u = Plane(version);
             std::string name = (folder / "plane").string();
             s->SaveAsText(name, 3, 1.5, u.get(), "Gy", false, PlaneExportInfo{});
             return s->Error == 0;
         }},
        {"plane OmniPro file",
         [](const fs::path& folder, int version) {
             auto s = Plane(version);
             s->SaveAsMTXX((folder / "plane.opg").string(), 1.5, "Gy", "ws");
             return s->Error == 0;
         }},
    };
}

class WriteFailure : public ::testing::Test {
protected:
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir dir;
};

} // namespace

TEST_F(WriteFailure, AFullDiskIsReportedAndKeepsTheOldFiles) {
    for (const Writer& w : Writers()) {
        const fs::path folder = dir / w.name;
        fs::create_directory(folder);
        ASSERT_TRUE(w.write(folder, 0)) << w.name;
        const auto before = vtest::Snapshot(folder);
        ASSERT_FALSE(before.empty()) << w.name;
        // Nothing fits; then the small files fit and the large ones do not.
        for (rlim_t limit : {rlim_t{8}, rlim_t{1024}}) {
            // 2: the writer reported success although not everything could be written.
            EXPECT_EQ(vtest::WithFileSizeLimit(limit, [&] { return w.write(folder, 1) ? 2 : 0; }), 0)
                << w.name << " at " << limit;
            EXPECT_EQ(vtest::Snapshot(folder), before) << w.name << " at " << limit;
        }
        // Without the limit the same write goes through.
        EXPECT_TRUE(w.write(folder, 1)) << w.name;
        EXPECT_NE(vtest::Snapshot(folder), before) << w.name;
    }
}

TEST_F(WriteFailure, AFolderUnderARegularFileIsReportedAndChangesNothing) {
    for (const Writer& w : Writers()) {
        const fs::path folder = dir / w.name;
        fs::create_directory(folder);
        vtest::writeFile(folder / "file", "old");
        EXPECT_FALSE(w.write(folder / "file", 1)) << w.name;
        EXPECT_FALSE(w.write(folder / "file" / "sub", 1)) << w.name;
        EXPECT_EQ(vtest::Snapshot(folder), (std::map<std::string, std::string>{{"file", "old"}})) << w.name;
    }
}

TEST_F(WriteFailure, APlaneAndItsUncertaintyAreReplacedTogether) {
    // Version 1 has uncertainties of more digits: its uncertainty file is the larger one.
    auto write = [](const fs::path& folder, int version) {
        auto s = Plane(version);
        auto u = Plane(version);
        if (version == 1)
            for (int64_t i = 0; i < u->PixelCount(); ++i) u->SetValueAtOffset(i, 1.0e6 + double(i));
        std::string name = (folder / "plane").string();
        s->SaveAsText(name, 3, 1.5, u.get(), "Gy", false, PlaneExportInfo{});
        return s->Error == 0 && u->Error == 0;
    };
    const fs::path sizes = dir / "sizes", folder = dir / "pair";
    fs::create_directory(sizes);
    fs::create_directory(folder);
    ASSERT_TRUE(write(sizes, 1));
    const auto planeBytes = fs::file_size(sizes / "plane.dat");
    ASSERT_GT(fs::file_size(sizes / "plane-unc.dat"), planeBytes);
    ASSERT_TRUE(write(folder, 0));
    const auto before = vtest::Snapshot(folder);
    // The plane fits, its uncertainty does not.
    EXPECT_EQ(vtest::WithFileSizeLimit(planeBytes, [&] { return write(folder, 1) ? 2 : 0; }), 0);
    EXPECT_EQ(vtest::Snapshot(folder), before);
    EXPECT_TRUE(write(folder, 1));
    EXPECT_EQ(vtest::Snapshot(folder), vtest::Snapshot(sizes));
}
