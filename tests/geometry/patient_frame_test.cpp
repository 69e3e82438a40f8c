#include "dicom_bytes.h"
#include "geometry/CTImport.h"
#include "geometry/PatientFrame.h"
#include "geometry_testing.h"
#include "model/Format.h"
#include "support/ctimportproject.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>

using namespace voren;
using gtest_geo::ProgramFolder;
using gtest_geo::RecordingUi;
namespace fs = std::filesystem;

namespace {

class ImportProject : public vtest::ScratchCTProject {
public:
    explicit ImportProject(fs::path folder) : ScratchCTProject(std::move(folder), "pf", 5) {}
};

// A `size` x `size` (4 x 4 unless given; `rows` rows when given) explicit
// little-endian CT image whose pixel n (row-major) holds 1000 + 37 n + 3 slice.
std::string Image(int slice, double z, const std::array<double, 6>& cos, const std::array<double, 2>& ip,
                  const std::string& position, const std::string& spacing = "30\\30 ", int size = 4,
                  int rows = 0) {
    if (rows == 0) rows = size;
    using namespace dtest;
    auto ds = [](const std::string& v) { return v.size() % 2 ? v + " " : v; };
    auto ui = [](const std::string& v) { return v.size() % 2 ? v + std::string(1, '\0') : v; };
    std::string s(128, '\0');
    s += "DICM";
    s += ex(0x0002, 0x0010, "UI", ui("1.2.840.10008.1.2.1"));
    s += ex(0x0008, 0x0018, "UI", ui("2.25.9." + std::to_string(slice)));
    s += ex(0x0008, 0x0060, "CS", "CT");
    s += ex(0x0018, 0x0088, "DS", "2.5 ");
    s += ex(0x0018, 0x5100, "CS", ds(position));
    s += ex(0x0020, 0x000D, "UI", ui("2.25.100"));
    s += ex(0x0020, 0x000E, "UI", ui("2.25.101"));
    s += ex(0x0020, 0x0032, "DS", ds(Format("%.4f\\%.4f\\%.4f", {ip[0], ip[1], z})));
    s += ex(0x0020, 0x0037, "DS",
            ds(Format("%g\\%g\\0\\%g\\%g\\0", {cos[0], cos[1], cos[3], cos[4]})));
    s += ex(0x0028, 0x0002, "US", u16(1));
    s += ex(0x0028, 0x0010, "US", u16(static_cast<uint16_t>(rows)));
    s += ex(0x0028, 0x0011, "US", u16(static_cast<uint16_t>(size)));
    s += ex(0x0028, 0x0030, "DS", spacing);
    s += ex(0x0028, 0x0100, "US", u16(16));
    s += ex(0x0028, 0x0101, "US", u16(16));
    s += ex(0x0028, 0x0103, "US", u16(1));
    s += ex(0x0028, 0x1052, "DS", "0 ");
    s += ex(0x0028, 0x1053, "DS", "1 ");
    std::string pixels;
    for (int i = 0; i < size * rows; ++i) put16(pixels, static_cast<uint16_t>(1000 + 37 * i + 3 * slice));
    s += ex(0x7FE0, 0x0010, "OW", pixels);
    return s;
}

// Every pixel centre of every image of `folder`, mapped by the frame of the
// imported volume, lands exactly on the centre of the voxel that holds that
// pixel's CT number; the mapping goes back; and it is a rotation of the
// patient (determinant +1), never a mirror image.
void ExpectPixelsOnTheirVoxels(const fs::path& folder, bool reduce = false) {
    ProgramFolder pf;
    vtest::TempDir proj;
    ImportProject project(proj.path());
    RecordingUi rec(true);
    TDicomImport imp(project);
    ASSERT_TRUE(imp.Auto_Process({reduce, false, false}, folder)) << rec.ui.ConsoleLog.Text()
                                                                   << (rec.Errors().empty() ? "" : rec.Errors()[0]);
    TCTVolume vol(proj.path().string(), "pf");
    vol.LoadFromFile();
    ASSERT_EQ(vol.Error, 0);
    const PatientFrame frame = PatientFrame::FromVolume(vol);
    int checked = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        dicom::CTImageDecoder d(e.path());
        d.decEngine();
        ASSERT_EQ(d.Status, 0);
        const auto& a = d.Attrib;
        for (int j = 0; j < a.nRows; ++j)
            for (int k = 0; k < a.nCols; ++k) {
                const T3DFPoint p{a.ipX + a.sizeX * a.iorX * k + a.sizeY * a.iocX * j,
                                  a.ipY + a.sizeX * a.iorY * k + a.sizeY * a.iocY * j,
                                  a.ipZ + a.sizeX * a.iorZ * k + a.sizeY * a.iocZ * j};
                const T3DFPoint m = frame.ToModel(p);
                // Indices on the image grid (a reduced volume keeps its bounds),
                // whole numbers at the voxel centres.
                const double fi = (m.X - vol.xMin) / a.sizeX * 10 - 0.5;
                const double fj = (m.Y - vol.yMin) / (vol.yMax - vol.yMin) * imp.imgCount - 0.5;
                const double fk = (m.Z - vol.zMin) / a.sizeY * 10 - 0.5;
                ASSERT_NEAR(fi, std::round(fi), 1e-3) << e.path() << " " << k << "," << j;
                ASSERT_NEAR(fj, std::round(fj), 2e-2) << e.path(); // slice positions hold 4 decimals
                ASSERT_NEAR(fk, std::round(fk), 1e-3) << e.path() << " " << k << "," << j;
                const T3DFPoint back = frame.ToPatient(m);
                EXPECT_NEAR(back.X, p.X, 1e-6);
                EXPECT_NEAR(back.Y, p.Y, 1e-6);
                EXPECT_NEAR(back.Z, p.Z, 1e-6);
                if (reduce) continue;
                const auto i = int32_t(std::lround(fi)), jj = int32_t(std::lround(fj)), kk = int32_t(std::lround(fk));
                ASSERT_TRUE(i >= 0 && i < vol.SizeX && jj >= 0 && jj < vol.SizeY && kk >= 0 && kk < vol.SizeZ);
                const auto raw = static_cast<int16_t>(uint16_t(a.imgPtr[size_t(2 * (j * a.nCols + k))]) |
                                                      uint16_t(a.imgPtr[size_t(2 * (j * a.nCols + k) + 1)]) << 8);
                const int32_t ctNumber =
                    std::min(std::max(int32_t(std::trunc(raw * a.ResM + a.ResB)), -1000) + 1000, 32767);
                ASSERT_EQ(vol.ct()[i + int64_t(jj) * vol.SizeX + int64_t(kk) * vol.SizeX * vol.SizeY], ctNumber)
                    << e.path() << " pixel " << k << "," << j;
                ++checked;
            }
    }
    if (!reduce) {
        EXPECT_EQ(checked, vol.VoxelCount());
    }
    // The map's linear part (the pixel check above ties it to the voxels).
    const T3DFPoint o = frame.ToModel({0, 0, 0}), ex = frame.ToModel({10, 0, 0}), ey = frame.ToModel({0, 10, 0}),
                    ez = frame.ToModel({0, 0, 10});
    const double J[3][3] = {{ex.X - o.X, ey.X - o.X, ez.X - o.X},
                            {ex.Y - o.Y, ey.Y - o.Y, ez.Y - o.Y},
                            {ex.Z - o.Z, ey.Z - o.Z, ez.Z - o.Z}};
    const double det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
                       J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                       J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
    EXPECT_NEAR(det, 1, 1e-9) << "the volume is the patient's mirror image";
}

} // namespace

class PatientFrameSeries : public ::testing::TestWithParam<const char*> {};

TEST_P(PatientFrameSeries, PixelCentresLandOnTheVoxelsTheImportFilled) {
    ExpectPixelsOnTheirVoxels(vtest::fixturesDir() / "ctseries" / GetParam());
}

INSTANTIATE_TEST_SUITE_P(FourPositions, PatientFrameSeries, ::testing::Values("hfs", "ffs", "hfp", "ffp"));

TEST(PatientFrame, EveryOrientationAndPosition) {
    struct Case {
        std::array<double, 6> cos;
        const char* position;
    };
    // Rows along +-x with columns along +-y, and rows along +-y with columns
    // along +-x, in every position (head or feet first), on square images of
    // square pixels and on 5 x 3 images of 30 x 20 mm pixels.
    std::vector<Case> cases;
    for (const char* position : {"HFS", "HFP", "FFS", "FFP", "HFDR", "HFDL", "FFDR", "FFDL"})
        for (double r : {1.0, -1.0})
            for (double c : {1.0, -1.0}) {
                cases.push_back({{r, 0, 0, 0, c, 0}, position});
                cases.push_back({{0, r, 0, c, 0, 0}, position});
            }
    for (const bool square : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(Format("%s %g %g %g %g %s", {c.position, c.cos[0], c.cos[1], c.cos[3], c.cos[4],
                                                      std::string(square ? "square" : "5 x 3")}));
            vtest::TempDir dir;
            const std::array<double, 2> ip{c.cos[0] + c.cos[3] < 0 ? 40.0 : -50.0, 7.5};
            for (int s = 0; s < 14; ++s)
                vtest::writeFile(dir / Format("s%d.dcm", {s}),
                                 square ? Image(s, -20 + 2.5 * s, c.cos, ip, c.position)
                                        : Image(s, -20 + 2.5 * s, c.cos, ip, c.position, "20\\30 ", 5, 3));
            ExpectPixelsOnTheirVoxels(dir.path());
            if (HasFailure()) return;
        }
}

// The images are put into the volume on several threads: every orientation
// and position gives the same volume file on one thread and on eight.
TEST(PatientFrame, EveryOrientationGivesTheSameVolumeOnOneAndOnManyThreads) {
    ProgramFolder pf;
    const int threads = omp_get_max_threads();
    const auto import = [](const fs::path& series, int n) {
        vtest::TempDir proj;
        ImportProject project(proj.path());
        RecordingUi rec(true);
        omp_set_num_threads(n);
        TDicomImport imp(project);
        const bool ok = imp.Auto_Process({false, false, false}, series);
        EXPECT_TRUE(ok) << rec.ui.ConsoleLog.Text();
        // The voxels, and the header but for the folder it names.
        std::string header = vtest::readFile(proj / "pf.ctvh");
        const size_t folder = header.find(proj.path().string());
        if (folder != std::string::npos) header.erase(folder, proj.path().string().size());
        return ok ? vtest::readFile(proj / "pf.ctvb") + header : std::string();
    };
    for (const char* position : {"HFS", "HFP", "FFS", "FFP", "HFDR", "HFDL", "FFDR", "FFDL"})
        for (const double r : {1.0, -1.0})
            for (const double c : {1.0, -1.0})
                for (const bool alongY : {false, true}) {
                    const std::array<double, 6> cos =
                        alongY ? std::array<double, 6>{0, r, 0, c, 0, 0} : std::array<double, 6>{r, 0, 0, 0, c, 0};
                    SCOPED_TRACE(Format("%s %g %g %g %g", {position, cos[0], cos[1], cos[3], cos[4]}));
                    vtest::TempDir dir;
                    for (int s = 0; s < 40; ++s)
                        vtest::writeFile(dir / Format("s%d.dcm", {s}),
                                         Image(s, -20 + 2.5 * s, cos, {cos[0] + cos[3] < 0 ? 40.0 : -50.0, 7.5},
                                               position, "3\\3 ", 24));
                    const std::string one = import(dir.path(), 1), many = import(dir.path(), 8);
                    EXPECT_FALSE(one.empty());
                    EXPECT_TRUE(one == many);
                }
    omp_set_num_threads(threads);
}

TEST(PatientFrame, RowsAlongYOnImagesAndPixelsThatAreNotSquare) {
    // Turned a quarter round, the volume's x follows the image columns and its
    // z the image rows: 6 columns of 20 mm, 3 rows of 30 mm.
    ProgramFolder pf;
    vtest::TempDir dir, proj;
    for (int s = 0; s < 14; ++s)
        vtest::writeFile(dir / Format("s%d.dcm", {s}),
                         Image(s, -20 + 2.5 * s, {0, 1, 0, 1, 0, 0}, {-50, 7.5}, "HFS", "30\\20 ", 6, 3));
    ImportProject project(proj.path());
    RecordingUi rec(true);
    TDicomImport imp(project);
    ASSERT_TRUE(imp.Auto_Process({false, false, false}, dir.path())) << rec.ui.ConsoleLog.Text();
    TCTVolume vol(proj.path().string(), "pf");
    vol.LoadFromFile();
    ASSERT_EQ(vol.Error, 0);
    EXPECT_EQ(vol.SizeX, 6);
    EXPECT_EQ(vol.SizeZ, 3);
    EXPECT_NEAR(vol.resX, 2.0, 1e-9);
    EXPECT_NEAR(vol.resZ, 3.0, 1e-9);
    ExpectPixelsOnTheirVoxels(dir.path());
}

TEST(PatientFrame, ReducedImportKeepsThePixelCentres) {
    ExpectPixelsOnTheirVoxels(vtest::fixturesDir() / "ctseries" / "ffp", true);
}

// Rows along x, and rows along y on images that are not square.
class EnlargedFrame : public ::testing::TestWithParam<const char*> {};

TEST_P(EnlargedFrame, EnlargingAboutTheCentreKeepsTheMapping) {
    ProgramFolder pf;
    vtest::TempDir proj;
    ImportProject project(proj.path());
    RecordingUi rec(true);
    TDicomImport imp(project);
    ASSERT_TRUE(imp.Auto_Process({false, false, false}, vtest::fixturesDir() / GetParam()));
    TCTVolume vol(proj.path().string(), "pf");
    vol.LoadFromFile();
    ASSERT_EQ(vol.Error, 0);
    auto big = EnlargeAboutCentre(vol, 3, 2);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->SizeX, vol.SizeX + 6);
    EXPECT_EQ(big->SizeZ, vol.SizeZ + 4);
    EXPECT_EQ(big->SizeY, vol.SizeY);
    const PatientFrame a = PatientFrame::FromVolume(vol), b = PatientFrame::FromVolume(*big);
    for (const T3DFPoint p : {T3DFPoint{10, -15, 5}, T3DFPoint{-120, 33, -80}, T3DFPoint{0, 0, 0}}) {
        const T3DFPoint ma = a.ToModel(p), mb = b.ToModel(p);
        EXPECT_NEAR(ma.X, mb.X, 1e-9);
        EXPECT_NEAR(ma.Y, mb.Y, 1e-9);
        EXPECT_NEAR(ma.Z, mb.Z, 1e-9);
    }
    // The old voxels keep their places; the new ones are air.
    for (int k = 0; k < vol.SizeZ; ++k)
        for (int j = 0; j < vol.SizeY; ++j)
            for (int i = 0; i < vol.SizeX; ++i)
                ASSERT_EQ(big->ct()[(i + 3) + int64_t(j) * big->SizeX + int64_t(k + 2) * big->SizeX * big->SizeY],
                          vol.ct()[i + int64_t(j) * vol.SizeX + int64_t(k) * vol.SizeX * vol.SizeY]);
    EXPECT_EQ(big->ct()[0], 0);
    EXPECT_FALSE(EnlargeAboutCentre(vol, -1, 0));
}

INSTANTIATE_TEST_SUITE_P(PatientFrame, EnlargedFrame, ::testing::Values("ctseries/hfp", "frame/hfdr-rect/ct"));
