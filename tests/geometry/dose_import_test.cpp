// RT Dose import onto the CT grid. The fixtures (tools/make_rtdose_fixtures.py)
// hold a dose that is linear in the patient coordinates on a grid inside each
// CT series of tests/fixtures/ctseries: trilinear interpolation must give it
// back exactly at every CT voxel inside the grid, and 0 away from it.
#include "geometry/CTImport.h"
#include "geometry/DoseImport.h"
#include "geometry/PatientFrame.h"
#include "geometry_testing.h"
#include "model/MacroScript.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voren;
using gtest_geo::ProgramFolder;
using gtest_geo::RecordingUi;
namespace fs = std::filesystem;

namespace {

// The dose the fixture script wrote (Gy, patient mm).
double LinearDose(const T3DFPoint& p) { return 10 + 0.02 * p.X + 0.03 * p.Y - 0.01 * p.Z; }

class ImportProject : public ICTImportProject {
public:
    explicit ImportProject(fs::path folder) : folder_(std::move(folder)) {}
    ProjectGeometry Geometry() const override { return {folder_, "di", 5}; }
    bool HasCTModel() const override { return false; }
    bool ConfirmDeleteCurrentCT() override { return true; }
    bool DeleteCurrentCTFiles() override { return true; }
    void SetCommonIso(const T3DFPoint&) override {}
    bool SaveProject() override { return true; }

private:
    fs::path folder_;
};

fs::path DoseFile(const std::string& name) { return vtest::fixturesDir() / "rtdose" / (name + ".dcm"); }

// The CT of one position series, imported without reduction.
std::unique_ptr<TCTVolume> ImportCT(const std::string& position, const fs::path& project) {
    ImportProject p(project);
    RecordingUi rec(true);
    TDicomImport imp(p);
    if (!imp.Auto_Process({false, false, false}, vtest::fixturesDir() / "ctseries" / position)) return nullptr;
    auto vol = std::make_unique<TCTVolume>(project.string(), "di");
    vol->LoadFromFile();
    if (vol->Error != 0) return nullptr;
    return vol;
}

struct Grid {
    T3DFPoint ip, row, col, normal;
    double dx = 0, dy = 0, dz = 0;
    int nc = 0, nr = 0, nf = 0;
};

// The geometry of the fixture grid (frames ascending along the normal).
Grid FixtureGrid(const fs::path& file) {
    dicom::RTDoseDecoder d(file);
    d.decEngine();
    const auto& a = d.Attrib;
    Grid g;
    g.ip = {a.ipX, a.ipY, a.ipZ};
    g.row = {a.iorX, a.iorY, a.iorZ};
    g.col = {a.iocX, a.iocY, a.iocZ};
    g.normal = {a.iorY * a.iocZ - a.iorZ * a.iocY, a.iorZ * a.iocX - a.iorX * a.iocZ, a.iorX * a.iocY - a.iorY * a.iocX};
    g.dx = a.sizeX;
    g.dy = a.sizeY;
    g.dz = a.nImages > 1 ? a.zPosition[1] - a.zPosition[0] : 0;
    g.nc = a.nCols;
    g.nr = a.nRows;
    g.nf = a.nImages;
    return g;
}

double Dot(const T3DFPoint& a, const T3DFPoint& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }

struct Checked {
    int64_t inside = 0, outside = 0;
};

// Every CT voxel whose centre lies inside the grid holds the linear dose at
// its centre, every voxel more than one dose voxel away from it holds 0.
Checked ExpectLinearDose(const TDosVolume& dose, const TCTVolume& ct, const Grid& g, double tol) {
    const PatientFrame frame = PatientFrame::FromVolume(ct);
    Checked n;
    for (int32_t k = 0; k < ct.SizeZ; ++k)
        for (int32_t j = 0; j < ct.SizeY; ++j)
            for (int32_t i = 0; i < ct.SizeX; ++i) {
                const T3DFPoint p = frame.ToPatient({ct.xMin + (i + 0.5) * ct.resX, ct.yMin + (j + 0.5) * ct.resY,
                                                     ct.zMin + (k + 0.5) * ct.resZ});
                const T3DFPoint d{p.X - g.ip.X, p.Y - g.ip.Y, p.Z - g.ip.Z};
                const double u = Dot(d, g.row) / g.dx, v = Dot(d, g.col) / g.dy,
                             w = g.nf > 1 ? Dot(d, g.normal) / g.dz : 0;
                const double value = dose.dose()[i + int64_t(ct.SizeX) * (j + int64_t(ct.SizeY) * k)];
                const double e = 1e-9;
                if (u >= -e && u <= g.nc - 1 + e && v >= -e && v <= g.nr - 1 + e && w >= -e && w <= g.nf - 1 + e) {
                    EXPECT_NEAR(value, LinearDose(p), tol) << "voxel " << i << " " << j << " " << k;
                    ++n.inside;
                } else if (u < -1 || u > g.nc || v < -1 || v > g.nr || (g.nf > 1 && (w < -1 || w > g.nf))) {
                    EXPECT_EQ(value, 0.0) << "voxel " << i << " " << j << " " << k;
                    ++n.outside;
                }
                if (::testing::Test::HasFailure()) return n;
            }
    return n;
}

class DoseImportPositions : public ::testing::TestWithParam<const char*> {};

TEST_P(DoseImportPositions, LinearDoseComesBackOnEveryCTVoxelOfTheGrid) {
    ProgramFolder pf;
    vtest::TempDir proj;
    const std::string pos = GetParam();
    auto ct = ImportCT(pos, proj.path());
    ASSERT_TRUE(ct);
    RecordingUi rec(false);
    TDoseImport imp;
    imp.FormShow();
    imp.CTVol = ct.get();
    imp.DCMFileName = DoseFile(pos);
    ASSERT_TRUE(imp.DecodeDoseFile()) << (rec.Errors().empty() ? "" : rec.Errors()[0]);
    ASSERT_TRUE(imp.exDosVol);
    EXPECT_EQ(imp.exDoseUnits, "GY");
    EXPECT_EQ(imp.exDosVol->SizeX, ct->SizeX);
    EXPECT_EQ(imp.exDosVol->SizeY, ct->SizeY);
    EXPECT_EQ(imp.exDosVol->SizeZ, ct->SizeZ);
    EXPECT_FALSE(imp.ImpLog.empty()); // the element report
    const Checked n = ExpectLinearDose(*imp.exDosVol, *ct, FixtureGrid(DoseFile(pos)), 1e-4);
    EXPECT_GT(n.inside, 200);
    EXPECT_GT(n.outside, 1000);
}

INSTANTIATE_TEST_SUITE_P(FourPositions, DoseImportPositions, ::testing::Values("hfs", "ffs", "hfp", "ffp"));

// Encodings of the HFS grid that hold the same dose.
class DoseImportVariants : public ::testing::TestWithParam<std::pair<const char*, double>> {};

TEST_P(DoseImportVariants, SameDoseAsTheRelativeGrid) {
    ProgramFolder pf;
    vtest::TempDir proj;
    auto ct = ImportCT("hfs", proj.path());
    ASSERT_TRUE(ct);
    RecordingUi rec(false);
    TDoseImport imp;
    imp.CTVol = ct.get();
    imp.DCMFileName = DoseFile(GetParam().first);
    ASSERT_TRUE(imp.DecodeDoseFile()) << (rec.Errors().empty() ? "" : rec.Errors()[0]);
    EXPECT_TRUE(rec.Errors().empty());
    ExpectLinearDose(*imp.exDosVol, *ct, FixtureGrid(DoseFile("hfs")), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Hfs, DoseImportVariants,
                         ::testing::Values(std::pair{"hfs-abs", 1e-4}, std::pair{"hfs-reversed", 1e-4},
                                           std::pair{"hfs-u16", 1e-3}));

TEST(DoseImport, SingleFrameLandsInOnePlaneOfTheCTSliceSpacing) {
    ProgramFolder pf;
    vtest::TempDir proj;
    auto ct = ImportCT("hfs", proj.path());
    ASSERT_TRUE(ct);
    RecordingUi rec(false);
    TDoseImport imp;
    imp.CTVol = ct.get();
    imp.DCMFileName = DoseFile("hfs-single");
    ASSERT_TRUE(imp.DecodeDoseFile());
    const Grid g = FixtureGrid(DoseFile("hfs-single"));
    const PatientFrame frame = PatientFrame::FromVolume(*ct);
    // The frame's plane of the CT: the slice whose z is nearest the frame.
    const T3DFPoint m = frame.ToModel(g.ip);
    const auto plane = int32_t(std::lround((m.Y - ct->yMin) / ct->resY - 0.5));
    int32_t planesWithDose = 0;
    for (int32_t j = 0; j < ct->SizeY; ++j) {
        bool any = false;
        for (int32_t k = 0; k < ct->SizeZ && !any; ++k)
            for (int32_t i = 0; i < ct->SizeX && !any; ++i)
                any = imp.exDosVol->dose()[i + int64_t(ct->SizeX) * (j + int64_t(ct->SizeY) * k)] != 0;
        planesWithDose += any;
    }
    // The frame lies between two slices: it reaches at most the two around it.
    EXPECT_GE(planesWithDose, 1);
    EXPECT_LE(planesWithDose, 2);
    double peak = 0;
    for (int32_t k = 0; k < ct->SizeZ; ++k)
        for (int32_t i = 0; i < ct->SizeX; ++i)
            peak = std::max(peak, imp.exDosVol->dose()[i + int64_t(ct->SizeX) * (plane + int64_t(ct->SizeY) * k)]);
    EXPECT_GT(peak, 0.0);
}

TEST(DoseImport, RefusedFilesGiveTheirMessageAndNoVolume) {
    ProgramFolder pf;
    vtest::TempDir proj;
    auto ct = ImportCT("hfs", proj.path());
    ASSERT_TRUE(ct);
    const fs::path ctFile = vtest::fixturesDir() / "ctseries" / "hfs" / "ct_00.dcm";
    const struct {
        fs::path file;
        std::string message;
    } cases[] = {
        {DoseFile("hfs-nf0"), "Error: Dose data checksum failed"},
        {DoseFile("hfs-fewoffsets"), "Error: The file " + DoseFile("hfs-fewoffsets").string() +
                                         " is not a DICOM RTDOSE file or it is corrupt!"},
        {DoseFile("hfs-tiny"), "Error: The dose grid spacing is too small"},
        {ctFile, "Error: The file " + ctFile.string() + " is not a DICOM RTDOSE file or it is corrupt!"},
        {proj / "missing.dcm", "Error: Cannot create the DICOM dicoder object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        RecordingUi rec(false);
        TDoseImport imp;
        imp.CTVol = ct.get();
        imp.DCMFileName = c.file;
        EXPECT_FALSE(imp.DecodeDoseFile());
        EXPECT_TRUE(imp.ImportError);
        EXPECT_FALSE(imp.exDosVol);
        ASSERT_FALSE(rec.Errors().empty());
        EXPECT_EQ(rec.Errors().back(), c.message);
        ASSERT_FALSE(imp.ImpLog.empty());
        EXPECT_EQ(imp.ImpLog.back().Text, c.message);
    }
}

TEST(DoseImport, VariableFrameSpacingWarnsAndGoesOn) {
    // Hand-made grid: 2 x 2 pixels, 4 frames at 0, 2.5, 5, 8 mm.
    ProgramFolder pf;
    auto ct = gtest_geo::MakeCT(8, 8, 8, 0.25, 0.25, 0.25, std::vector<int16_t>(512, 1000));
    ASSERT_TRUE(ct);
    dicom::DoseAttributes d;
    d.nCols = d.nRows = 2;
    d.nImages = 4;
    d.nzPosition = 4;
    d.sizeX = d.sizeY = 2.5;
    d.iorX = d.iocY = 1;
    d.bytesPerPix = 2;
    d.imgPtr.assign(2 * 16, 0);
    for (const auto& [offsets, warns] : {std::pair{std::array<double, 4>{0, 2.5, 5, 7.5}, false},
                                         std::pair{std::array<double, 4>{0, 2.5, 5, 8}, true}}) {
        for (size_t i = 0; i < 4; ++i) d.zPosition[i] = offsets[i];
        std::string error, warning;
        auto v = BuildDoseVolume(d, *ct, error, warning);
        ASSERT_TRUE(v) << error;
        EXPECT_EQ(!warning.empty(), warns);
        if (warns) { EXPECT_EQ(warning, "WARNING: The dose slice thickness is variable on the z-axis."); }
    }
}

TEST(DoseImport, ScriptedPathSetsScriptErrorOnEveryFailure) {
    ProgramFolder pf;
    vtest::TempDir proj;
    auto ct = ImportCT("hfs", proj.path());
    ASSERT_TRUE(ct);
    RecordingUi rec(true);
    {
        // No RT Dose in the folder.
        vtest::TempDir empty;
        CurrentScriptParams().SP_Macomm.clear();
        EXPECT_FALSE(ImportRTDoseCommand(*ct, empty.path()));
        EXPECT_EQ(CurrentScriptParams().SP_Macomm, script::Error);
        ASSERT_FALSE(rec.Errors().empty());
        EXPECT_EQ(rec.Errors().back(), "Error: DICOM-RTDOSE files not found!");
    }
    {
        // A refused file: the decoder's reason beside the refusal, on the console.
        vtest::TempDir folder;
        fs::copy_file(DoseFile("hfs-fewoffsets"), folder / "d.dcm");
        CurrentScriptParams().SP_Macomm.clear();
        EXPECT_FALSE(ImportRTDoseCommand(*ct, folder.path()));
        EXPECT_EQ(CurrentScriptParams().SP_Macomm, script::Error);
        ASSERT_FALSE(rec.Errors().empty());
        EXPECT_EQ(rec.Errors().back(), "Error: The file " + (folder / "d.dcm").string() +
                                           " is not a DICOM RTDOSE file or it is corrupt! (The Grid Frame Offset "
                                           "Vector has 4 values for 10 frames)");
    }
    {
        // A refused grid.
        vtest::TempDir folder;
        fs::copy_file(DoseFile("hfs-tiny"), folder / "d.dcm");
        CurrentScriptParams().SP_Macomm.clear();
        EXPECT_FALSE(ImportRTDoseCommand(*ct, folder.path()));
        EXPECT_EQ(CurrentScriptParams().SP_Macomm, script::Error);
        EXPECT_EQ(rec.Errors().back(), "Error: The dose grid spacing is too small");
    }
    {
        vtest::TempDir folder;
        fs::copy_file(DoseFile("hfs"), folder / "d.dcm");
        CurrentScriptParams().SP_Macomm.clear();
        std::string units;
        auto dose = ImportRTDoseCommand(*ct, folder.path(), &units);
        ASSERT_TRUE(dose);
        EXPECT_NE(CurrentScriptParams().SP_Macomm, script::Error);
        EXPECT_EQ(units, "GY");
        ExpectLinearDose(*dose, *ct, FixtureGrid(DoseFile("hfs")), 1e-4);
    }
}

TEST(DoseImport, ResamplingKeepsADoseOnTheCTLattice) {
    // A dose volume on the CT's own grid comes back unchanged.
    auto ct = gtest_geo::MakeCT(5, 4, 3, 0.3, 0.5, 0.4, std::vector<int16_t>(60, 1000));
    ASSERT_TRUE(ct);
    TDosVolume v("", "", ct->GetBounds(), ct->SizeX, ct->SizeY, ct->SizeZ, kodRaw);
    ASSERT_TRUE(v.dose());
    for (int64_t n = 0; n < v.VoxelCount(); ++n) v.dose()[n] = double(n * n % 17) + 0.5;
    auto out = ResampleToCTGrid(v, *ct);
    ASSERT_TRUE(out);
    for (int64_t n = 0; n < v.VoxelCount(); ++n) EXPECT_DOUBLE_EQ(out->dose()[n], v.dose()[n]) << n;
}

} // namespace
