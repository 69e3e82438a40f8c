/*
 * Runs the CT and structure imports into temporary project folders and checks the results on disk,
 * in the console lines and in the project's counters. SphereProject imports a CT and copies its
 * structure set. RunCommand then runs the macro command on a StructProject, and the tests reload
 * the CT and the structures to compare them voxel by voxel. The CT has to be imported before the
 * structures, and both projects share one folder and the name "sph", by which the volumes are
 * found again. The later tests call parts of the import directly, without a sphere.
 */
#include "geometry/CTImport.h"
#include "geometry/DoseImport.h"
#include "geometry/RTStructDecoder.h"
#include "geometry/StructImport.h"
#include "geometry_testing.h"
#include "model/Format.h"
#include "model/MacroScript.h"
#include "model/StringUtils.h"
#include "support/ctimportproject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <set>

using namespace voren;
using gtest_geo::ProgramFolder;
using gtest_geo::RecordingUi;
namespace fs = std::filesystem;

namespace {

fs::path Sphere(const std::string& name) {
    return vtest::fixturesDir() / "rtstruct" / "sphere" / name;
}

class CTProject : public vtest::ScratchCTProject {
public:
    // The name and the number equal those StructProject::Geometry returns. With another name the
    // structure import would look for a CT that was not written.
    explicit CTProject(fs::path folder) : ScratchCTProject(std::move(folder), "sph", 5) {}
};

// A minimal project for the structure import: it reports a fixed geometry and counts the calls of
// SegmentsChanged, so that a test can tell whether a change was announced and how often.
class StructProject : public IStructImportProject {
public:
    explicit StructProject(fs::path folder) : folder_(std::move(folder)) {}
    ProjectGeometry Geometry() const override { return {folder_, "sph", 5}; }
    bool SegmentationCalculated() const override { return calculated; }
    // Reports success on each call, so the import goes on after the announcement.
    bool SegmentsChanged() override {
        ++changes;
        return true;
    }
    // Set by a test before the import, to act as a project whose segmentation is already
    // calculated.
    bool calculated = false;
    int changes = 0;

private:
    fs::path folder_;
};

// Compares whole lines, so a message with anything added before or after it does not count.
bool HasLine(const RecordingUi& rec, const std::string& text) {
    for (const auto& l : rec.ui.ConsoleLog.Lines)
        if (l.Text == text) return true;
    return false;
}

// A project with the sphere CT of `set` imported (no reduction).
struct SphereProject {
    // Members are built in this order and before the constructor body, so the program folder is in
    // place when the import below runs, and it outlives the directory.
    ProgramFolder pf;
    vtest::TempDir dir;
    fs::path rtss;
    explicit SphereProject(const std::string& set, bool segment = false) {
        // Lives until the end of the constructor. The recorder a test makes later therefore starts
        // without the lines of the CT import.
        RecordingUi rec(true);
        CTProject p(dir.path());
        TDicomImport imp(p);
        EXPECT_TRUE(imp.Auto_Process({false, segment, false}, Sphere(set) / "ct")) << rec.ui.ConsoleLog.Text();
        // The structure set gets a folder of its own, which a test can pass to the command, and a
        // copy it can replace without touching the fixture.
        fs::create_directories(dir / "rt");
        fs::copy_file(Sphere(set) / "rtss.dcm", dir / "rt" / "rtss.dcm");
        rtss = dir / "rt";
    }
};

bool RunCommand(StructProject& project, const fs::path& folder, bool air, bool fill, bool segment) {
    // Declared before the scope that refers to it, so it is destroyed after that scope has ended.
    TSCRIPTparams params;
    ScopedScriptParams scope(params);
    params.SP_bools[0] = air;
    params.SP_bools[1] = fill;
    params.SP_bools[2] = segment;
    const bool ok = ImportStructuresCommand(project, folder);
    // A macro learns of a failure through the parameters as well as the return value, so the two
    // have to agree on success and on failure.
    EXPECT_EQ(params.Failed(), !ok);
    return ok;
}

} // namespace

// The parameter is the name of a folder below the sphere fixtures and also the stem of its
// plastimatch text file.
class SphereSets : public ::testing::TestWithParam<const char*> {};

// The mask is checked from several sides: it holds the dense voxels, exceeds them by at most one
// voxel in the plane, has nearly the same centroid, keeps its contours on slice planes and
// contains plastimatch's mask.
TEST_P(SphereSets, ForegroundCoversTheDenseVoxelsInEveryPosition) {
    const std::string set = GetParam();
    SphereProject sp(set);
    StructProject project(sp.dir.path());
    RecordingUi rec(true);
    ASSERT_TRUE(RunCommand(project, sp.rtss, false, false, true)) << rec.ui.ConsoleLog.Text();
    EXPECT_TRUE(HasLine(rec, "Import DICOM-RTSTRUCT...OK!"));
    EXPECT_TRUE(HasLine(rec, "Body region identfied as Foreground"));
    EXPECT_TRUE(rec.Errors().empty()) << rec.ui.ConsoleLog.Text();

    TCTVolume ct(sp.dir.path().string(), "sph");
    ct.LoadFromFile();
    ASSERT_EQ(ct.Error, 0);
    TStrucVolume sv(ct, sp.dir.path().string(), "sph");
    sv.LoadFromFile();
    ASSERT_EQ(sv.Error, 0);
    ASSERT_EQ(sv.StrCount, 1);
    EXPECT_EQ(sv.StrList[0].ID.substr(0, 10), "Foreground");
    EXPECT_EQ(sv.StrList[0].HU, 1001);
    const PatientFrame frame = PatientFrame::FromVolume(ct);

    // Index into the voxel array with i running fastest, then j, then k. In a grid 4 wide and 3
    // high, voxel (1, 2, 1) is 1 + 8 + 12 = 21. The casts make the products 64-bit.
    auto at = [&](int i, int j, int k) { return int64_t(i) + int64_t(j) * ct.SizeX + int64_t(k) * ct.SizeX * ct.SizeY; };
    auto centre = [&](int i, int j, int k) {
        return T3DFPoint{ct.xMin + (i + 0.5) * ct.resX, ct.yMin + (j + 0.5) * ct.resY, ct.zMin + (k + 0.5) * ct.resZ};
    };
    // Dense voxels and the mask, their centroids in patient coordinates.
    T3DFPoint dense{}, mask{};
    int64_t nDense = 0, nMask = 0;
    for (int k = 0; k < ct.SizeZ; ++k)
        for (int j = 0; j < ct.SizeY; ++j)
            for (int i = 0; i < ct.SizeX; ++i) {
                // The sums are taken in patient coordinates, so one expected centre serves all the
                // positions, although the model axes point differently in each.
                const T3DFPoint p = frame.ToPatient(centre(i, j, k));
                const bool d = ct.ct()[at(i, j, k)] >= 900, m = sv.GetStrucValueAtVoxel(i, j, k, 0);
                if (d) {
                    dense = {dense.X + p.X, dense.Y + p.Y, dense.Z + p.Z};
                    ++nDense;
                    ASSERT_TRUE(m) << "dense voxel outside the mask " << i << "," << j << "," << k;
                }
                if (m) {
                    mask = {mask.X + p.X, mask.Y + p.Y, mask.Z + p.Z};
                    ++nMask;
                    if (!d) { // a rim voxel: a dense one next to it in the plane, on any side
                        bool rim = false;
                        for (int di = -1; di <= 1; ++di)
                            for (int dk = -1; dk <= 1; ++dk) {
                                // Contours lie in planes of constant j, so just i and k vary. The
                                // bounds are tested before the voxel is read, which keeps the
                                // lookup inside the array at the edges of the CT.
                                const int ii = i + di, kk = k + dk;
                                rim = rim || (ii >= 0 && ii < ct.SizeX && kk >= 0 && kk < ct.SizeZ &&
                                              ct.ct()[at(ii, j, kk)] >= 900);
                            }
                        ASSERT_TRUE(rim) << "surplus beyond the rim " << i << "," << j << "," << k;
                    }
                }
            }
    // Keeps the divisions below from dividing by zero. It covers nMask too, because each dense
    // voxel was asserted to be in the mask.
    ASSERT_GT(nDense, 1000);
    dense = {dense.X / nDense, dense.Y / nDense, dense.Z / nDense};
    mask = {mask.X / nMask, mask.Y / nMask, mask.Z / nMask};
    EXPECT_NEAR(dense.X, 10, 1.0);
    EXPECT_NEAR(dense.Y, -15, 1.0);
    EXPECT_NEAR(dense.Z, 5, 1.25);
    // The mask grows by its rim on every side. plastimatch's contours run
    // through pixel centres and pixel edges, where the half-open corner test
    // leans the rim to one side: well under half a voxel (1 mm).
    EXPECT_NEAR(mask.X, dense.X, 0.6);
    EXPECT_NEAR(mask.Y, dense.Y, 0.6);
    EXPECT_NEAR(mask.Z, dense.Z, 0.6);

    // Every stored contour lies in the plane of the CT slice at its height.
    std::set<long> sliceZ;
    for (const auto& e : fs::directory_iterator(Sphere(set) / "ct")) {
        dicom::CTImageDecoder d(e.path());
        d.decEngine();
        // Heights are kept as whole hundredths, so rounding noise does not prevent a match: 2.5
        // and 2.4999999 both give 250.
        sliceZ.insert(std::lround(d.Attrib.ipZ * 100));
    }
    dicom::RTStructDecoder rt(Sphere(set) / "rtss.dcm");
    rt.decEngine();
    ASSERT_GT(rt.Attrib.At(0).ROICont.nContours(), 0);
    // Equal counts show that no contour was skipped as out of range or as a second height on an
    // occupied plane.
    EXPECT_EQ(sv.StrList[0].npolyg(), rt.Attrib.At(0).ROICont.nContours());
    for (const auto& c : rt.Attrib.At(0).ROICont.Contours) {
        const double z = c.Triplets[0].z;
        EXPECT_TRUE(sliceZ.count(std::lround(z * 100))) << z;
        // The slices are stacked along model Y, which depends on the patient's z alone in these
        // positions, so x and y can be 0.
        const T3DFPoint m = frame.ToModel({0, 0, z});
        // With yMin -2 and resY 0.25, a height of Y = -1.375 gives 2.5 - 0.5 = 2, the centre of
        // plane 2.
        const double plane = (m.Y - ct.yMin) / ct.resY - 0.5; // whole at the voxel centres
        EXPECT_NEAR(plane, std::round(plane), 1e-6);
        // The slice's voxels and the contour's plane agree: some dense voxel in that plane.
        const int j = int(std::lround(plane));
        bool any = false;
        for (int k = 0; k < ct.SizeZ && !any; ++k)
            for (int i = 0; i < ct.SizeX && !any; ++i) any = sv.GetStrucValueAtVoxel(i, j, k, 0);
        EXPECT_TRUE(any) << z;
    }

    // plastimatch's own rasterisation lies inside our mask.
    std::ifstream in(Sphere(set + "-plastimatch.txt"));
    // Counted so that a file that is missing or has no points fails at the end instead of passing
    // with nothing compared.
    int64_t theirs = 0;
    for (std::string line; std::getline(in, line);) {
        const auto w = SplitWords(line);
        // Lines that are not three words, such as blank ones, are no points and are passed over.
        if (w.size() != 3) continue;
        double p[3];
        for (int n = 0; n < 3; ++n) ASSERT_TRUE(ParseDouble(w[size_t(n)], p[n]));
        const T3DFPoint m = frame.ToModel({p[0], p[1], p[2]});
        // plastimatch's voxel centres are the CT's pixel centres: the centres of our voxels.
        const int i = int(std::floor((m.X - ct.xMin) / ct.resX)), j = int(std::floor((m.Y - ct.yMin) / ct.resY)),
                  k = int(std::floor((m.Z - ct.zMin) / ct.resZ));
        // Being half a cell away from the boundaries also means that the floor above cannot slip
        // into a neighbouring voxel through rounding.
        EXPECT_NEAR((m.X - ct.xMin) / ct.resX, i + 0.5, 1e-6) << line;
        EXPECT_NEAR((m.Z - ct.zMin) / ct.resZ, k + 0.5, 1e-6) << line;
        EXPECT_TRUE(sv.GetStrucValueAtVoxel(i, j, k, 0)) << line;
        ++theirs;
    }
    EXPECT_GT(theirs, 1000);
    EXPECT_LE(theirs, nMask);
}

INSTANTIATE_TEST_SUITE_P(SevenSeries, SphereSets,
                         ::testing::Values("hfs", "ffs", "hfp", "ffp", "hfp_scanner", "ffs_scanner", "ffp_scanner"));

TEST(StructImport, OverridesAirOutsideBodyAndGeometry) {
    SphereProject sp("ffs", true);
    StructProject project(sp.dir.path());
    RecordingUi rec(true);
    ASSERT_TRUE(RunCommand(project, sp.rtss, true, true, true)) << rec.ui.ConsoleLog.Text();
    EXPECT_TRUE(HasLine(rec, "The region outside the body was set to air"));
    EXPECT_TRUE(HasLine(rec, "The region inside the body was set to HU: 1001"));
    EXPECT_TRUE(HasLine(rec, "The CT was saved!"));
    EXPECT_TRUE(HasLine(rec, "Import DICOM-RTSTRUCT...OK!"));
    TCTVolume ct(sp.dir.path().string(), "sph");
    ct.LoadFromFile();
    TStrucVolume sv(ct, sp.dir.path().string(), "sph");
    sv.LoadFromFile();
    ASSERT_EQ(sv.Error, 0);
    // Bit 0 belongs to structure 0, the body here. Fill and air together leave two values, 1001
    // inside and 0 outside, so nothing of the original CT may remain.
    for (int64_t n = 0; n < ct.VoxelCount(); ++n)
        ASSERT_EQ(ct.ct()[n], (sv.MaskAt(n) & 1) ? 1001 : 0) << n;
    EXPECT_TRUE(fs::exists(sp.dir / "sph.vox")); // a new default geometry
}

TEST(StructImport, WithoutSegmentTheOldGeometryGoesWhenTheCTChanged) {
    SphereProject sp("hfs", true);
    // Without this check the last one would also pass if there had never been a geometry to
    // delete.
    ASSERT_TRUE(fs::exists(sp.dir / "sph.vox"));
    StructProject project(sp.dir.path());
    // With a calculated segmentation the changed CT has to be announced to the project, which the
    // count of 1 below confirms.
    project.calculated = true;
    RecordingUi rec(true);
    ASSERT_TRUE(RunCommand(project, sp.rtss, true, false, false));
    EXPECT_EQ(project.changes, 1);
    EXPECT_TRUE(HasLine(rec, "The project was saved!"));
    EXPECT_TRUE(HasLine(rec, "The CT was saved!")) << "the changed CT is written with its structures";
    EXPECT_TRUE(HasLine(rec, "The simulation geometry was deleted!"));
    EXPECT_FALSE(fs::exists(sp.dir / "sph.vox"));
}

TEST(StructImport, PydicomSetOutsideTheCT) {
    SphereProject sp("hfs");
    // Removed first because copy_file, without an overwrite option, fails when the target exists.
    fs::remove(sp.rtss / "rtss.dcm");
    fs::copy_file(vtest::fixturesDir() / "rtstruct" / "pydicom_rtstruct.dcm", sp.rtss / "rtss.dcm");
    StructProject project(sp.dir.path());
    RecordingUi rec(true);
    // Contours outside the CT and a foreign frame of reference give warnings, and the command
    // still succeeds.
    ASSERT_TRUE(RunCommand(project, sp.rtss, false, false, false)) << rec.ui.ConsoleLog.Text();
    EXPECT_TRUE(HasLine(rec, "Warning: Some contours are out the CT range and were not imported"));
    EXPECT_TRUE(HasLine(rec, "Body region identfied as patient"));
    EXPECT_TRUE(HasLine(rec, "Warning: The structure set does not refer to the frame of reference of the project's CT"));
}

TEST(StructImport, MacroFailures) {
    ProgramFolder pf;
    vtest::TempDir dir;
    // This project has no CT in either block, so the second one gets past the file search and
    // fails at loading the volume.
    StructProject project(dir.path());
    {
        RecordingUi rec(true);
        EXPECT_FALSE(RunCommand(project, dir.path(), false, false, false));
        EXPECT_TRUE(HasLine(rec, "Error: DICOM-RTSTRUCT files not found! The folder holds no DICOM files"));
    }
    fs::copy_file(vtest::fixturesDir() / "rtstruct" / "pydicom_rtstruct.dcm", dir / "a.dcm");
    {
        RecordingUi rec(true);
        EXPECT_FALSE(RunCommand(project, dir.path(), false, false, false));
        EXPECT_TRUE(HasLine(rec, "Error: Cannot load the CT volume!"));
    }
}

// An import that finds no file of its modality says, on its error line (the
// one the data-exchange file carries), what the folder holds instead.
TEST(Imports, NotFoundSaysWhatTheFolderHolds) {
    ProgramFolder pf;
    const fs::path frame = vtest::fixturesDir() / "frame" / "hfs";
    const std::string uid = "1.2.826.0.1.3680043.9.7433.60.1.";
    const struct {
        // The structure set is left out for the RTSTRUCT case, since that import would otherwise
        // find a file of its modality and not report a missing one.
        bool withStructures;
        const char* modality;
        std::string line;
    } cases[] = {
        {true, "RTDOSE",
         "Error: DICOM-RTDOSE files not found! The folder holds 1 RTPLAN file (series " + uid +
             "8), 1 RTSTRUCT file (series " + uid + "6), 9 CT files (series " + uid + "4), 1 file not DICOM"},
        {false, "RTSTRUCT",
         "Error: DICOM-RTSTRUCT files not found! The folder holds 1 RTPLAN file (series " + uid + "8), 9 CT files (series " +
             uid + "4), 1 file not DICOM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modality);
        vtest::TempDir dir;
        const fs::path folder = dir / "dicom";
        fs::create_directories(folder);
        fs::copy_file(frame / "plan.dcm", folder / "a.dcm");
        if (c.withStructures) fs::copy_file(frame / "rtss.dcm", folder / "b.dcm");
        for (const auto& e : fs::directory_iterator(frame / "ct"))
            fs::copy_file(e.path(), folder / ("c" + e.path().filename().string()));
        // Has the extension but not the content, so it must be counted as "1 file not DICOM".
        vtest::writeFile(folder / "notes.dcm", "not a DICOM file");
        RecordingUi rec(true);
        if (std::string(c.modality) == "RTDOSE") {
            TDoseImport imp;
            EXPECT_FALSE(imp.Auto_Process(folder));
        } else {
            StructProject project(dir.path());
            EXPECT_FALSE(RunCommand(project, folder, false, false, false));
        }
        ASSERT_FALSE(rec.Errors().empty());
        // The last error is compared as a whole, so the order of the modalities, the counts and
        // the singular or plural wording are part of the check.
        EXPECT_EQ(rec.Errors().back(), c.line);
    }
}

TEST(StructImport, BodyIdentification) {
    ProgramFolder pf;
    vtest::TempDir dir;
    StructProject project(dir.path());
    TStrImport imp(project);
    imp.dd = std::make_unique<dicom::RTStructDecoder>(vtest::fixturesDir() / "rtstruct" / "pydicom_rtstruct.dcm");
    imp.dd->decEngine();
    EXPECT_EQ(imp.IdentifyBODY(), 0); // EXTERNAL
    auto& set = imp.dd->Attrib.dsSet;
    // With no EXTERNAL type left to decide, the choice falls back on the number of contours, which
    // again gives index 0.
    set[0].ROIObs.oType = "ORGAN";
    EXPECT_EQ(imp.IdentifyBODY(), 0) << "the most contours";
    // A name that suggests the body wins over the number of contours, so the result moves from 0
    // to 2.
    set[2].ROISeq.ID = "Body outline";
    EXPECT_EQ(imp.IdentifyBODY(), 2);
    EXPECT_EQ(imp.ContourIndex(3), 2);
    // A number without an entry gives -1, which callers must test before using it as an index.
    EXPECT_EQ(imp.ObservationIndex(7), -1);
    EXPECT_FALSE(imp.SetHU(0, "abc").Ok);
    EXPECT_TRUE(imp.SetHU(0, "250").Ok);
    // The decoder's set holds the number as typed. In the stored structure and CT the same entry
    // appears as 1251, as the interactive selection test shows.
    EXPECT_EQ(set[0].ROIObs.hounsfield, 250);
}

// Compares ApplyCTOverrides with a plain loop that does air, then fill, then the list in order, so
// that a later step overwrites an earlier one.
TEST(StructImport, OnePassOverridesEqualTheSinglePasses) {
    // A fixed seed gives the same masks on each run, so a failure can be repeated.
    std::mt19937_64 rng(3);
    const int64_t n = 5000;
    std::vector<uint64_t> masks(static_cast<size_t>(n));
    for (auto& m : masks) m = rng() & rng(); // about a quarter of the bits
    struct Case {
        // -1 stands for no body; air and fill then have no effect even when they are true.
        int32_t body;
        bool air, fill;
        // The order of the list decides, not the bit number. A voxel in structures 3, 7 and 40
        // ends at 900 in the first case and at 1500 in the second, where the list is reversed.
        std::vector<CTOverride> list;
    } cases[] = {
        {0, true, true, {{3, 1500}, {7, 1200}, {40, 900}}},
        {5, true, false, {{40, 900}, {7, 1200}, {3, 1500}}}, // not in bit order
        {-1, true, true, {{63, 17}, {0, 5}, {63, 21}}},       // a structure twice: its later value
        {2, false, false, {}},
    };
    for (const auto& c : cases) {
        std::vector<int16_t> a(static_cast<size_t>(n)), b;
        // The values run from 0 to 2999, which fits int16_t, and differ between neighbours, so a
        // write to the wrong voxel shows up.
        for (int64_t i = 0; i < n; ++i) a[size_t(i)] = int16_t(i % 3000);
        // Copied before the call below changes a, so both methods start from the same values.
        b = a;
        ApplyCTOverrides(a.data(), masks.data(), n, c.body, c.air, c.fill, 1234, c.list);
        for (int64_t i = 0; i < n; ++i) {
            const uint64_t m = masks[size_t(i)];
            int16_t& v = b[size_t(i)];
            // The shift binds tighter than the &, so this reads bit c.body. The test for a
            // negative body comes first because a shift by -1 is undefined.
            if (c.body >= 0 && c.air && !(m >> c.body & 1)) v = 0;
            if (c.body >= 0 && c.fill && (m >> c.body & 1)) v = 1234;
            // There is no early exit, so the last matching entry stays: a voxel in structure 63
            // gets 17 and then 21.
            for (const auto& o : c.list)
                if (m >> o.structure & 1) v = o.value;
        }
        EXPECT_EQ(a, b) << c.body;
    }
}
