// RT Dose import onto the CT grid. The fixtures (tools/make_rtdose_fixtures.py)
// hold a dose that is linear in the patient coordinates on a grid inside each
// CT series of tests/fixtures/ctseries: trilinear interpolation must give it
// back exactly at every CT voxel inside the grid, and 0 away from it.
#include "geometry/CTImport.h"
#include "geometry/DoseImport.h"
#include "geometry/PatientFrame.h"
#include "geometry_testing.h"
#include "model/Format.h"
#include "model/MacroScript.h"
#include "support/ctimportproject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

using namespace voren;
using gtest_geo::ProgramFolder;
using gtest_geo::RecordingUi;
namespace fs = std::filesystem;

namespace {

// The dose the fixture script wrote (Gy, patient mm).
double LinearDose(const T3DFPoint& p) { return 10 + 0.02 * p.X + 0.03 * p.Y - 0.01 * p.Z; }

// A scratch project named "di"; ImportCT has to open the volume under that same name.
class ImportProject : public vtest::ScratchCTProject {
public:
    explicit ImportProject(fs::path folder) : ScratchCTProject(std::move(folder), "di", 5) {}
};

fs::path DoseFile(const std::string& name) { return vtest::fixturesDir() / "rtdose" / (name + ".dcm"); }

// The CT of one position series, imported without reduction.
std::unique_ptr<TCTVolume> ImportCT(const std::string& position, const fs::path& project) {
    // The project, the recorder and the importer live only for this call. The volume is read back
    // from the project folder afterwards, so the tests work on what the import stored, and
    // messages of the CT import do not mix with those of a recorder made later.
    ImportProject p(project);
    RecordingUi rec(true);
    TDicomImport imp(p);
    if (!imp.Auto_Process({false, false, false}, vtest::fixturesDir() / "ctseries" / position)) return nullptr;
    auto vol = std::make_unique<TCTVolume>(project.string(), "di");
    vol->LoadFromFile();
    // A failed load is told by Error, not by the call itself. It is turned into a null pointer, so
    // callers have one thing to assert for both the import and the load.
    if (vol->Error != 0) return nullptr;
    return vol;
}

struct Grid {
    // ip is the patient point (mm) of the centre of the first pixel. row is the direction in which
    // the column index grows, with step dx; col the direction in which the row index grows, with
    // step dy.
    T3DFPoint ip, row, col, normal;
    double dx = 0, dy = 0;
    int nc = 0, nr = 0, nf = 0;
    // Frame offsets along the normal (mm): the lowest and highest, and the
    // spacing next to each.
    double wLo = 0, wHi = 0, gapLo = 0, gapHi = 0;
};

double Dot(const T3DFPoint& a, const T3DFPoint& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }

// The geometry of a fixture grid as pydicom wrote it (relative offsets).
Grid FixtureGrid(const fs::path& file) {
    dicom::RTDoseDecoder d(file);
    d.decEngine();
    const auto& a = d.Attrib;
    Grid g;
    g.ip = {a.ipX, a.ipY, a.ipZ};
    g.row = {a.iorX, a.iorY, a.iorZ};
    g.col = {a.iocX, a.iocY, a.iocZ};
    // Row direction cross column direction. Rows along +x and columns along +y give (0, 0, 1);
    // turning the columns to -y gives (0, 0, -1), so the frame offsets then count towards lower z.
    g.normal = {a.iorY * a.iocZ - a.iorZ * a.iocY, a.iorZ * a.iocX - a.iorX * a.iocZ, a.iorX * a.iocY - a.iorY * a.iocX};
    g.dx = a.sizeX;
    g.dy = a.sizeY;
    g.nc = a.nCols;
    g.nr = a.nRows;
    g.nf = a.nImages;
    // Only the first nImages entries belong to frames. Taking at least one keeps front() and
    // back() valid when the frame count is 0.
    std::vector<double> off(a.zPosition.begin(), a.zPosition.begin() + std::max(1, a.nImages));
    // Sorting makes the limits independent of the order in which the frames are stored.
    std::sort(off.begin(), off.end());
    g.wLo = off.front();
    g.wHi = off.back();
    // With a single frame both gaps stay 0; ExpectLinearDose does not use them in that case. On
    // the irregular grid the two differ, one being 2.5 mm and the other 5 mm, which is why each
    // end has its own.
    if (off.size() > 1) {
        g.gapLo = off[1] - off[0];
        g.gapHi = off[off.size() - 1] - off[off.size() - 2];
    }
    return g;
}

struct Checked {
    // The number of voxels compared in each class. Callers ask for a minimum, since a grid that
    // missed the CT would otherwise pass with nothing checked inside it.
    int64_t inside = 0, outside = 0;
};

// The grid coordinates of a patient point: column, row (pixels), offset (mm).
struct GridPoint {
    double u, v, w;
};
GridPoint InGrid(const Grid& g, const T3DFPoint& p) {
    // The axes are perpendicular unit vectors, so plain projections undo the grid's placement. u
    // and v are whole numbers at pixel centres: a point 5 mm along the row from ip has u = 2 with
    // 2.5 mm pixels. w stays in mm because the frames need not be evenly spaced.
    const T3DFPoint d{p.X - g.ip.X, p.Y - g.ip.Y, p.Z - g.ip.Z};
    return {Dot(d, g.row) / g.dx, Dot(d, g.col) / g.dy, Dot(d, g.normal)};
}

// The patient point of the centre of CT voxel (i, j, k).
T3DFPoint VoxelPoint(const PatientFrame& frame, const TCTVolume& ct, int32_t i, int32_t j, int32_t k) {
    // The half step leads from the voxel's lower edge to its centre: with xMin 0 and resX 0.25,
    // voxel 1 lies at 0.375. The CT is in cm in its own axes; ToPatient gives patient mm.
    return frame.ToPatient(
        {ct.xMin + (i + 0.5) * ct.resX, ct.yMin + (j + 0.5) * ct.resY, ct.zMin + (k + 0.5) * ct.resZ});
}

// Every CT voxel inside the grid holds the linear dose, every voxel more than
// one dose pixel or frame spacing away from it holds 0.
Checked ExpectLinearDose(const TDosVolume& dose, const TCTVolume& ct, const Grid& g, double tol) {
    const PatientFrame frame = PatientFrame::FromVolume(ct);
    Checked n;
    for (int32_t k = 0; k < ct.SizeZ; ++k)
        for (int32_t j = 0; j < ct.SizeY; ++j)
            for (int32_t i = 0; i < ct.SizeX; ++i) {
                const T3DFPoint p = VoxelPoint(frame, ct, i, j, k);
                const GridPoint q = InGrid(g, p);
                // x runs fastest, then y, then z. The products are formed in 64 bits so that a
                // large volume cannot overflow the index.
                const double value = dose.dose()[i + int64_t(ct.SizeX) * (j + int64_t(ct.SizeY) * k)];
                const double e = 1e-9;
                // Inside means between the outermost pixel centres: with 10 columns u runs from 0
                // to 9, and below -1 or above 10 counts as outside. The border between the two is
                // left unchecked. e absorbs rounding for voxels lying exactly on the edge. A
                // single frame has no extent along the normal, so w is not tested for it.
                if (q.u >= -e && q.u <= g.nc - 1 + e && q.v >= -e && q.v <= g.nr - 1 + e &&
                    (g.nf == 1 || (q.w >= g.wLo - e && q.w <= g.wHi + e))) {
                    EXPECT_NEAR(value, LinearDose(p), tol) << "voxel " << i << " " << j << " " << k;
                    ++n.inside;
                } else if (q.u < -1 || q.u > g.nc || q.v < -1 || q.v > g.nr ||
                           (g.nf > 1 && (q.w < g.wLo - g.gapLo || q.w > g.wHi + g.gapHi))) {
                    EXPECT_EQ(value, 0.0) << "voxel " << i << " " << j << " " << k;
                    ++n.outside;
                }
                // One wrong voxel usually means thousands, so the scan ends at the first.
                // HasFailure also sees failures from earlier in the same test; the counts are then
                // cut short too.
                if (::testing::Test::HasFailure()) return n;
            }
    return n;
}

// The parameter names both the CT series folder and the dose file made for it.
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
    // The importer gets a raw pointer. ct is declared before imp and so outlives it.
    imp.CTVol = ct.get();
    imp.DCMFileName = DoseFile(pos);
    ASSERT_TRUE(imp.DecodeDoseFile()) << (rec.Errors().empty() ? "" : rec.Errors()[0]);
    ASSERT_TRUE(imp.exDosVol);
    EXPECT_EQ(imp.exDoseUnits, "GY");
    EXPECT_EQ(imp.exDosVol->SizeX, ct->SizeX);
    EXPECT_EQ(imp.exDosVol->SizeY, ct->SizeY);
    EXPECT_EQ(imp.exDosVol->SizeZ, ct->SizeZ);
    EXPECT_FALSE(imp.ImpLog.empty()); // the element report
    // The expected geometry is read from the dose file again and worked out by this file's own
    // helpers, so a placement error in the importer cannot cancel itself out.
    const Checked n = ExpectLinearDose(*imp.exDosVol, *ct, FixtureGrid(DoseFile(pos)), 1e-4);
    EXPECT_GT(n.inside, 200);
    EXPECT_GT(n.outside, 1000);
}

INSTANTIATE_TEST_SUITE_P(FourPositions, DoseImportPositions, ::testing::Values("hfs", "ffs", "hfp", "ffp"));

// Encodings of the HFS grid that hold the same dose.
class DoseImportVariants : public ::testing::TestWithParam<std::pair<const char*, double>> {};

// The first half of the parameter is the file, the second the tolerance in Gy.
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
    // The comparison uses the geometry of the plain hfs file, not of the variant: absolute or
    // reversed offsets must end up at the same patient points.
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
    // The inverse of the voxel centre formula. For this series the frames are stacked along the
    // model's y axis, hence m.Y. With yMin 0, resY 0.5 and m.Y 1.3 it gives 2.6 - 0.5 = 2.1, so
    // plane 2, whose centre is at 1.25.
    const auto plane = int32_t(std::lround((m.Y - ct->yMin) / ct->resY - 0.5));
    int32_t planesWithDose = 0;
    for (int32_t j = 0; j < ct->SizeY; ++j) {
        // One voxel with dose is enough to count the plane; the loop conditions then end both
        // inner loops.
        bool any = false;
        for (int32_t k = 0; k < ct->SizeZ && !any; ++k)
            for (int32_t i = 0; i < ct->SizeX && !any; ++i)
                any = imp.exDosVol->dose()[i + int64_t(ct->SizeX) * (j + int64_t(ct->SizeY) * k)] != 0;
        planesWithDose += any;
    }
    // The frame lies between two slices: it reaches at most the two around it.
    EXPECT_GE(planesWithDose, 1);
    EXPECT_LE(planesWithDose, 2);
    // The count alone would also accept dose in the wrong planes, so the plane nearest the frame
    // must hold some itself.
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
    // A valid DICOM file of another kind: it must be refused with the same message as a corrupt
    // dose file.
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
        // A fresh recorder and importer for each case, so no message or volume of the case before
        // can satisfy the checks.
        RecordingUi rec(false);
        TDoseImport imp;
        imp.CTVol = ct.get();
        imp.DCMFileName = c.file;
        EXPECT_FALSE(imp.DecodeDoseFile());
        EXPECT_TRUE(imp.ImportError);
        EXPECT_FALSE(imp.exDosVol);
        ASSERT_FALSE(rec.Errors().empty());
        // The refusal has to be the last message, on the screen and in ImpLog alike; earlier lines
        // may say more. The assertions on empty() come first because back() on an empty list is
        // undefined.
        EXPECT_EQ(rec.Errors().back(), c.message);
        ASSERT_FALSE(imp.ImpLog.empty());
        EXPECT_EQ(imp.ImpLog.back().Text, c.message);
    }
}

TEST(DoseImport, VariableFrameSpacingWarnsAndGoesOn) {
    // Hand-made grid: 2 x 2 pixels, 4 frames at 0, 2.5, 5, 7.5 or 8 mm.
    ProgramFolder pf;
    auto ct = gtest_geo::MakeCT(8, 8, 8, 0.25, 0.25, 0.25, std::vector<int16_t>(512, 1000));
    ASSERT_TRUE(ct);
    // The attributes are filled by hand and go straight to DoseOnCTGrid, without a file or the
    // decoder. Each field the resampling needs must therefore be set here.
    dicom::DoseAttributes d;
    d.nCols = d.nRows = 2;
    d.nImages = 4;
    d.nzPosition = 4;
    d.sizeX = d.sizeY = 2.5;
    d.iorX = d.iocY = 1;
    d.bytesPerPix = 2;
    // 2 bytes for each of 2 x 2 x 4 = 16 pixels. The dose is 0 throughout, as only the warning is
    // of interest.
    d.imgPtr.assign(2 * 16, 0);
    for (const auto& [offsets, warns] : {std::pair{std::array<double, 4>{0, 2.5, 5, 7.5}, false},
                                         std::pair{std::array<double, 4>{0, 2.5, 5, 8}, true}}) {
        // The steps are 2.5, 2.5, 2.5 in the first round and 2.5, 2.5, 3 in the second.
        for (size_t i = 0; i < 4; ++i) d.zPosition[i] = offsets[i];
        std::string error, warning;
        auto v = DoseOnCTGrid(d, *ct, error, warning);
        // The warning must not cost the dose: a volume comes back in both rounds.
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
    // One recorder serves all the blocks, so its errors pile up and each block looks at the last
    // one.
    RecordingUi rec(true);
    {
        // No RT Dose in the folder.
        vtest::TempDir empty;
        // SP_Macomm outlives the call. Without clearing it, the error left by one block would make
        // the next pass without having set anything.
        CurrentScriptParams().SP_Macomm.clear();
        EXPECT_FALSE(ImportRTDoseCommand(*ct, empty.path()));
        EXPECT_EQ(CurrentScriptParams().SP_Macomm, script::Error);
        ASSERT_FALSE(rec.Errors().empty());
        EXPECT_EQ(rec.Errors().back(), "Error: DICOM-RTDOSE files not found! The folder holds no DICOM files");
    }
    {
        // A refused file: the decoder's reason beside the refusal, on the console.
        vtest::TempDir folder;
        fs::copy_file(DoseFile("hfs-fewoffsets"), folder / "d.dcm");
        CurrentScriptParams().SP_Macomm.clear();
        EXPECT_FALSE(ImportRTDoseCommand(*ct, folder.path()));
        EXPECT_EQ(CurrentScriptParams().SP_Macomm, script::Error);
        ASSERT_FALSE(rec.Errors().empty());
        // The path is that of the copy in the scratch folder. The reason in brackets is extra to
        // the dialog's message for this same file, which ends at the exclamation mark.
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
        // Success is told by the absence of the error mark, so the test does not depend on what
        // else the command leaves there.
        EXPECT_NE(CurrentScriptParams().SP_Macomm, script::Error);
        EXPECT_EQ(units, "GY");
        ExpectLinearDose(*dose, *ct, FixtureGrid(DoseFile("hfs")), 1e-4);
    }
}

TEST(DoseImport, ADoseOnTheCTLatticeComesBackUnchanged) {
    // A dose grid whose pixels are the CT's own voxel points.
    auto ct = gtest_geo::MakeCT(5, 4, 3, 0.3, 0.5, 0.4, std::vector<int16_t>(60, 1000));
    ASSERT_TRUE(ct);
    const PatientFrame frame = PatientFrame::FromVolume(*ct);
    const T3DFPoint p0 = VoxelPoint(frame, *ct, 0, 0, 0);
    // Direction from the first voxel to p, with length 1. p must be another point than p0, or the
    // division is by 0.
    auto unit = [&](const T3DFPoint& p) {
        const T3DFPoint d{p.X - p0.X, p.Y - p0.Y, p.Z - p0.Z};
        const double l = std::sqrt(Dot(d, d));
        return T3DFPoint{d.X / l, d.Y / l, d.Z / l};
    };
    // Rows follow the CT's x axis and columns its z axis, which leaves y for the frames. That is
    // why nRows comes from SizeZ and nImages from SizeY below.
    const T3DFPoint row = unit(VoxelPoint(frame, *ct, 1, 0, 0)), col = unit(VoxelPoint(frame, *ct, 0, 0, 1));
    const T3DFPoint normal{row.Y * col.Z - row.Z * col.Y, row.Z * col.X - row.X * col.Z, row.X * col.Y - row.Y * col.X};
    dicom::DoseAttributes d;
    d.nCols = ct->SizeX;
    d.nRows = ct->SizeZ;
    d.nImages = d.nzPosition = ct->SizeY;
    // From the CT's cm to the dose grid's mm: 0.3 becomes 3 mm, and 0.4 for z becomes 4 mm.
    d.sizeX = ct->resX * 10;
    d.sizeY = ct->resZ * 10;
    d.ipX = p0.X;
    d.ipY = p0.Y;
    d.ipZ = p0.Z;
    d.iorX = row.X, d.iorY = row.Y, d.iorZ = row.Z;
    d.iocX = col.X, d.iocY = col.Y, d.iocZ = col.Z;
    for (int32_t j = 0; j < ct->SizeY; ++j) {
        const T3DFPoint p = VoxelPoint(frame, *ct, 0, j, 0);
        // The offset is projected on the normal and keeps its sign, so the frames land on the CT
        // planes even where the normal points against the CT's y axis.
        d.zPosition[size_t(j)] = Dot({p.X - p0.X, p.Y - p0.Y, p.Z - p0.Z}, normal);
    }
    d.bytesPerPix = 4;
    d.imgPtr.assign(size_t(4 * ct->VoxelCount()), 0);
    // Values from 1 to 17, never 0, so a voxel left empty shows. One step along any axis changes
    // the value, so a shift by one voxel shows as well: (0, 0, 0) gives 1, (1, 0, 0) gives 8 and
    // (0, 1, 0) gives 14.
    auto pattern = [](int32_t i, int32_t j, int32_t k) { return uint32_t((i * 7 + j * 13 + k * 29) % 17 + 1); };
    for (int32_t j = 0; j < ct->SizeY; ++j)
        for (int32_t k = 0; k < ct->SizeZ; ++k)
            for (int32_t i = 0; i < ct->SizeX; ++i) {
                // Pixels are stored column first, then row, then frame. For i = 1, k = 2, j = 1
                // this is pixel 1 + 5 * (2 + 3 * 1) = 26, so byte 104.
                const size_t at = 4 * size_t(i + d.nCols * (k + d.nRows * j));
                const uint32_t v = pattern(i, j, k);
                // Lowest byte first.
                for (size_t b = 0; b < 4; ++b) d.imgPtr[at + b] = uint8_t(v >> (8 * b));
            }
    std::string error, warning;
    // sfactor is left at its default, and the stored integers are expected back as they are. At
    // pixel centres interpolation has nothing to blend, hence the tight tolerance.
    auto out = DoseOnCTGrid(d, *ct, error, warning);
    ASSERT_TRUE(out) << error;
    for (int32_t k = 0; k < ct->SizeZ; ++k)
        for (int32_t j = 0; j < ct->SizeY; ++j)
            for (int32_t i = 0; i < ct->SizeX; ++i)
                EXPECT_NEAR(out->dose()[i + int64_t(ct->SizeX) * (j + int64_t(ct->SizeY) * k)], pattern(i, j, k),
                            1e-9)
                    << i << " " << j << " " << k;
}

// Grids the axes of the CT do not follow: turned 20 degrees about z, and 15
// frames 2.5 mm apart then 10 frames 5 mm apart. The linear dose comes back at
// every CT voxel inside them.
class DoseImportGrids : public ::testing::TestWithParam<const char*> {};

TEST_P(DoseImportGrids, LinearDoseComesBackOnEveryCTVoxelOfTheGrid) {
    ProgramFolder pf;
    vtest::TempDir proj;
    auto ct = ImportCT("hfs", proj.path());
    ASSERT_TRUE(ct);
    RecordingUi rec(false);
    TDoseImport imp;
    imp.CTVol = ct.get();
    imp.DCMFileName = DoseFile(GetParam());
    ASSERT_TRUE(imp.DecodeDoseFile()) << (rec.Errors().empty() ? "" : rec.Errors()[0]);
    // The irregular grid gives a warning, which must not be recorded as an error.
    EXPECT_TRUE(rec.Errors().empty());
    // Unlike the variants above, these files have a geometry of their own, so the expected grid is
    // read from the file under test.
    const Checked n = ExpectLinearDose(*imp.exDosVol, *ct, FixtureGrid(DoseFile(GetParam())), 1e-4);
    EXPECT_GT(n.inside, 100);
    EXPECT_GT(n.outside, 1000);
}

INSTANTIATE_TEST_SUITE_P(Hfs, DoseImportGrids, ::testing::Values("hfs-oblique20", "hfs-irregular"));

// The oblique grid is said to be resampled, the irregular one warns.
TEST(DoseImport, ObliqueAndIrregularGridsAreSaidSo) {
    ProgramFolder pf;
    vtest::TempDir proj;
    auto ct = ImportCT("hfs", proj.path());
    ASSERT_TRUE(ct);
    RecordingUi rec(true);
    // The directions are those of a 20 degree turn: cos 20 = 0.9397 and sin 20 = 0.3420, with four
    // decimals as the console prints them.
    for (const auto& [name, line, kind] :
         {std::tuple{"hfs-oblique20", std::string("The dose grid is oblique (rows along 0.9397 0.3420 0.0000, columns "
                                                   "along -0.3420 0.9397 0.0000): it is resampled in 3D onto the CT grid"),
                     koText},
          std::tuple{"hfs-irregular", std::string("WARNING: The dose slice thickness is variable on the z-axis."),
                     koWarning}}) {
        SCOPED_TRACE(name);
        vtest::TempDir folder;
        fs::copy_file(DoseFile(name), folder / "d.dcm");
        CurrentScriptParams().SP_Macomm.clear();
        // The recorder is shared by both rounds; without this a line of the first could be found
        // in the second.
        rec.ui.ConsoleLog.Lines.clear();
        ASSERT_TRUE(ImportRTDoseCommand(*ct, folder.path()));
        bool found = false;
        // Text and kind must match on the same line. Other lines are let through.
        for (const auto& l : rec.ui.ConsoleLog.Lines) found = found || (l.Text == line && l.Kind == kind);
        EXPECT_TRUE(found) << rec.ui.ConsoleLog.Text();
    }
}

// A Gaussian peak on a turned grid and on an irregular one: every CT voxel
// holds the peak's dose at its patient point (within the interpolation error
// of 5 mm pixels), the hottest voxel is the one nearest the peak, and the sum
// over the CT is numpy's integral of the stored dose.
TEST(DoseImport, PeaksOfTurnedAndIrregularGridsStayInPlace) {
    ProgramFolder pf;
    vtest::TempDir proj;
    auto ct = ImportCT("hfs", proj.path());
    ASSERT_TRUE(ct);
    const PatientFrame frame = PatientFrame::FromVolume(*ct);
    std::ifstream in(vtest::fixturesDir() / "rtdose" / "peaks.txt");
    std::string line;
    int files = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name;
        // In file order: the peak's x, y and z (patient mm), its sigma (mm), its height and the
        // integral of the stored dose.
        std::string v[6];
        words >> name >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5];
        double x[6];
        // The words are read as text first, so a number that does not parse stops the test and is
        // shown.
        for (int i = 0; i < 6; ++i) ASSERT_TRUE(ParseDouble(v[i], x[i])) << v[i];
        const T3DFPoint c{x[0], x[1], x[2]};
        const double sigma = x[3], peak = x[4], integral = x[5] / 1000; // Gy cm3
        SCOPED_TRACE(name);
        ++files;
        RecordingUi rec(false);
        TDoseImport imp;
        imp.CTVol = ct.get();
        imp.DCMFileName = DoseFile(name);
        ASSERT_TRUE(imp.DecodeDoseFile());
        const TDosVolume& dose = *imp.exDosVol;
        // hottest starts below any dose, so the first voxel sets it, along with trueAtHottest.
        double sum = 0, hottest = -1, bestTrue = 0, trueAtHottest = 0;
        for (int32_t k = 0; k < ct->SizeZ; ++k)
            for (int32_t j = 0; j < ct->SizeY; ++j)
                for (int32_t i = 0; i < ct->SizeX; ++i) {
                    const T3DFPoint p = VoxelPoint(frame, *ct, i, j, k);
                    const T3DFPoint d{p.X - c.X, p.Y - c.Y, p.Z - c.Z};
                    // The dose falls with the distance from the centre: one sigma away it is peak
                    // * exp(-0.5), about 0.61 of the peak.
                    const double truth = peak * std::exp(-Dot(d, d) / (2 * sigma * sigma));
                    const double value = dose.dose()[i + int64_t(ct->SizeX) * (j + int64_t(ct->SizeY) * k)];
                    // The tolerance is a share of the peak and not of the local value, which far
                    // from the centre is close to 0.
                    ASSERT_NEAR(value, truth, 0.03 * peak) << "voxel " << i << " " << j << " " << k;
                    sum += value;
                    bestTrue = std::max(bestTrue, truth);
                    if (value > hottest) {
                        hottest = value;
                        trueAtHottest = truth;
                    }
                }
        // Compares the true dose at the hottest voxel with the best any voxel could have, not the
        // voxel indices: two voxels almost equally near the peak may swap places through
        // interpolation.
        EXPECT_GE(trueAtHottest, 0.97 * bestTrue);
        // The voxel volume is in cm3, matching the integral, which was divided by 1000 to come
        // from mm3.
        EXPECT_NEAR(sum * ct->resX * ct->resY * ct->resZ, integral, 0.01 * integral);
    }
    // Guards against a missing or empty list, with which the loop would never run and nothing
    // would be checked.
    EXPECT_EQ(files, 2);
}

// The dose units, the summation type and the Dose Type are shown; a dose
// that is not a plan dose in Gy is said to be so, an uncertainty grid (Dose
// Type ERROR) is refused as a dose, naming the type, and a biologically
// weighted one (EFFECTIVE) imported with a warning naming it: in the dialog
// and on the macro console alike (tools/make_rtdose_fixtures.py), and the
// import hands the type on.
TEST(DoseImport, SummationTypeUnitsAndDoseTypeAreShownAndChecked) {
    ProgramFolder pf;
    vtest::TempDir proj;
    auto ct = ImportCT("hfs", proj.path());
    ASSERT_TRUE(ct);
    const struct {
        const char* file;
        const char* shown;
        const char* type;
        const char* warning; // "" none
        const char* error;   // "" none
    } cases[] = {
        {"hfs", "Dose units: GY, dose summation type: PLAN", "PHYSICAL", "", ""},
        {"hfs-fraction", "Dose units: GY, dose summation type: FRACTION", "PHYSICAL",
         "Warning: The RT Dose is not a plan dose in Gy (dose summation type FRACTION, dose units GY)", ""},
        {"hfs-relative", "Dose units: RELATIVE, dose summation type: PLAN", "PHYSICAL",
         "Warning: The RT Dose is not a plan dose in Gy (dose summation type PLAN, dose units RELATIVE)", ""},
        {"hfs-effective", "Dose units: GY, dose summation type: PLAN", "EFFECTIVE",
         "Warning: The RT Dose is of dose type EFFECTIVE (a biologically weighted dose), not PHYSICAL: it is "
         "compared as it stands",
         ""},
        {"hfs-error", "Dose units: GY, dose summation type: PLAN", "ERROR", "",
         "Error: The RT Dose is of dose type ERROR: an uncertainty grid, not a dose to evaluate"},
    };
    // Turns a message into the full list expected: no entry for an empty text, one otherwise.
    // Comparing whole lists also catches a message too many.
    const auto only = [](const char* text) {
        return *text ? std::vector<std::string>{text} : std::vector<std::string>{};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string type = std::string("Dose type: ") + c.type;
        {
            RecordingUi rec(false);
            TDoseImport imp;
            imp.CTVol = ct.get();
            imp.DCMFileName = DoseFile(c.file);
            // An empty error text in the table means that the import must succeed, so !*c.error is
            // the expected result.
            EXPECT_EQ(imp.DecodeDoseFile(), !*c.error);
            EXPECT_EQ(imp.exDosVol != nullptr, !*c.error);
            // Checked for the refused file too: type and summation are filled in before the
            // refusal.
            EXPECT_EQ(imp.exDoseType, c.type);
            EXPECT_EQ(imp.exDoseSummation, std::string(c.file) == "hfs-fraction" ? "FRACTION" : "PLAN");
            bool shown = false, typed = false;
            for (const auto& l : imp.ImpLog) {
                shown = shown || l.Text == c.shown;
                typed = typed || l.Text == type;
            }
            EXPECT_TRUE(shown);
            EXPECT_TRUE(typed);
            std::vector<std::string> warnings, errors;
            for (const auto& m : rec.ui.Messages) {
                if (m.Kind == MessageKind::Warning) warnings.push_back(m.Text);
                if (m.Kind == MessageKind::Error) errors.push_back(m.Text);
            }
            EXPECT_EQ(warnings, only(c.warning));
            EXPECT_EQ(errors, only(c.error));
        }
        {
            // The same file through the folder command, where the messages arrive as console lines
            // with a kind.
            RecordingUi rec(true);
            vtest::TempDir folder;
            fs::copy_file(DoseFile(c.file), folder / "d.dcm");
            CurrentScriptParams().SP_Macomm.clear();
            std::string handed, summation;
            EXPECT_EQ(ImportRTDoseCommand(*ct, folder.path(), nullptr, &handed, &summation) != nullptr, !*c.error);
            EXPECT_EQ(CurrentScriptParams().SP_Macomm == script::Error, *c.error != 0);
            // What the command hands out is compared only when it returned a dose.
            if (!*c.error) {
                EXPECT_EQ(handed, c.type);
                EXPECT_EQ(summation, std::string(c.file) == "hfs-fraction" ? "FRACTION" : "PLAN");
            }
            bool shown = false, typed = false, warned = false, erred = false;
            for (const auto& l : rec.ui.ConsoleLog.Lines) {
                shown = shown || (l.Text == c.shown && l.Kind == koText);
                typed = typed || (l.Text == type && l.Kind == koText);
                warned = warned || (l.Text == c.warning && l.Kind == koWarning);
                erred = erred || (l.Text == c.error && l.Kind == koError);
            }
            EXPECT_TRUE(shown);
            EXPECT_TRUE(typed);
            // The flag must agree with the table in both directions: set where a text is given,
            // clear where it is empty.
            EXPECT_EQ(warned, *c.warning != 0);
            EXPECT_EQ(erred, *c.error != 0);
        }
    }
}

// What the console warns and the report states of a dose that is not a plan
// dose in Gy (a beam's or a fraction's dose, relative units), whatever the
// blanks and letter case of the file's texts.
TEST(DoseImport, ADoseThatIsNoPlanDoseInGyIsNamedByItsSummationAndUnits) {
    // The kind is the dose type alone for a plan dose in Gy; summation and units are added only
    // otherwise. So "gy " with "plan" and no type gives no warning and the kind "not given".
    const struct {
        const char *units, *summation, *type;
        const char *warning, *kind;
    } cases[] = {
        {"GY", "PLAN", "PHYSICAL", "", "PHYSICAL"},
        {"gy ", "plan", "", "", "not given"},
        {"GY", "BEAM", "PHYSICAL", "Warning: The RT Dose is not a plan dose in Gy (dose summation type BEAM, dose units GY)",
         "PHYSICAL; summation BEAM, units GY"},
        {"GY", "FRACTION", "PHYSICAL",
         "Warning: The RT Dose is not a plan dose in Gy (dose summation type FRACTION, dose units GY)",
         "PHYSICAL; summation FRACTION, units GY"},
        {"RELATIVE", "PLAN", "EFFECTIVE",
         "Warning: The RT Dose is not a plan dose in Gy (dose summation type PLAN, dose units RELATIVE)",
         "EFFECTIVE; summation PLAN, units RELATIVE"},
        {"", "", "PHYSICAL",
         "Warning: The RT Dose is not a plan dose in Gy (dose summation type not given, dose units not given)",
         "PHYSICAL; summation not given, units not given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.units) + "/" + c.summation);
        // The two functions take their texts in different order: PlanDoseWarning starts with the
        // units, DoseKindText with the type. All are plain texts, so the compiler would not notice
        // a swap.
        EXPECT_EQ(PlanDoseWarning(c.units, c.summation), c.warning);
        EXPECT_EQ(DoseKindText(c.type, c.units, c.summation), c.kind);
    }
}

} // namespace
