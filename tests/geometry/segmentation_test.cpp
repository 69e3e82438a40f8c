// The segmentation dialog's model on the test program folder (curve (0,
// 0.001), (1000, 1), (2000, 1.6); default materials air, lung, water, bone).
#include "geometry/Segmentation.h"

#include "geometry_testing.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voren;
namespace fs = std::filesystem;

namespace {

// Replaces the project that the dialog's model calls back. It records whether the dose was marked
// invalid and how often a save was asked for, so a test can check that a failed write triggers
// neither. The name seg it hands out is the stem of the files written, such as seg.vox.
class FakeProject : public ISegmentationProject {
public:
    explicit FakeProject(fs::path folder) : folder_(std::move(folder)) {}
    ProjectGeometry Geometry() const override { return {folder_, "seg", 2}; }
    void SetInvalidDose() override { invalid = true; }
    bool SaveProject() override {
        ++saves;
        return true;
    }
    bool invalid = false;
    int saves = 0;

private:
    fs::path folder_;
};

// A 4 x 2 x 5 CT with numbers from 0 to 2000.
std::unique_ptr<TCTVolume> Ramp() {
    std::vector<int16_t> v;
    // Integer division gives 0, 51, 102 and so on, with exactly 2000 at i = 39. The ends matter,
    // because hMin and hMax are taken from the volume and the expected CT values are fractions of
    // that span.
    for (int i = 0; i < 40; ++i) v.push_back(int16_t(i * 2000 / 39));
    return gtest_geo::MakeCT(4, 2, 5, 0.5, 0.5, 0.5, v);
}

// Members are built in the order written. The program folder and the message recorder come before
// the model that is tested, and project takes its path from dir, so dir has to stay above it.
struct Env {
    gtest_geo::ProgramFolder program;
    gtest_geo::RecordingUi rec;
    vtest::TempDir dir;
    FakeProject project{dir.path()};
    std::unique_ptr<TCTVolume> vol = Ramp();
    TSegmentation s;
    bool Open() { return s.Open(*vol, project.Geometry()); }
};

} // namespace

TEST(Segmentation, WithoutSegFileOpensWithDefaultMaterialsInEqualBands) {
    Env e;
    ASSERT_TRUE(e.Open());
    EXPECT_EQ(e.s.hMin, 0);
    EXPECT_EQ(e.s.hMax, 2000);
    const int32_t n = e.s.Materials();
    ASSERT_EQ(n, 4);
    EXPECT_EQ(e.s.smList.Entry[0].Name, "Air");
    // There is one marker more than there are materials, because both ends are markers too. Over a
    // span of 2000 a step of 0.25 is 500 CT numbers, which gives the intervals and range texts
    // below.
    for (int32_t k = 0; k <= n; ++k) EXPECT_DOUBLE_EQ(e.s.cScale.Percentages[size_t(k)], k / 4.0);
    EXPECT_EQ(e.s.cScale.nLevels, 5);
    EXPECT_DOUBLE_EQ(e.s.smList.Entry[1].slow, 500);
    EXPECT_EQ(e.s.dPoints, 3);
    EXPECT_TRUE(e.s.Modified);
    EXPECT_EQ(e.s.RangeTexts(), (std::vector<std::string>{"0-500", "500-1000", "1000-1500", "1500-2000"}));
    EXPECT_EQ(e.s.matLUT[0], DefaultMaterialColors[0]);
    EXPECT_EQ(e.s.matLUT[255], DefaultMaterialColors[3]);
    EXPECT_EQ(e.s.hSegs.size(), 4u);
    // One pass over the volume: every voxel counted once.
    int64_t total = 0;
    for (int64_t c : e.s.HistoCount) total += c;
    EXPECT_EQ(total, 40);
    EXPECT_EQ(e.s.HistoCount.size(), size_t(MaxHistogramBins));
    EXPECT_TRUE(e.rec.Errors().empty());
}

TEST(Segmentation, MarkersMoveOnlyBetweenTheirNeighbours) {
    Env e;
    ASSERT_TRUE(e.Open());
    struct Case {
        int32_t k;
        double p;
        bool ok;
    };
    // The cases run in order on the same state. Marker 2 cannot go to 0.3 because marker 1 has
    // just moved there, while 0.31 is accepted. A place equal to a neighbour's is refused, and the
    // end markers 0 and 4 do not move.
    const Case cases[] = {{0, 0.1, false}, {4, 0.9, false}, {1, 0.5, false}, {1, 0.0, false},
                          {1, 0.3, true},  {2, 0.3, false}, {2, 0.31, true}, {3, 1.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        const double before = e.s.cScale.Percentages[size_t(c.k)];
        EXPECT_EQ(e.s.DragMarker(c.k, c.p), c.ok);
        EXPECT_DOUBLE_EQ(e.s.cScale.Percentages[size_t(c.k)], c.ok ? c.p : before);
    }
    // The drag recolours without a new histogram; the intervals follow on release.
    EXPECT_DOUBLE_EQ(e.s.hSegs[1].StartCT, 600);
    EXPECT_DOUBLE_EQ(e.s.smList.Entry[0].shi, 500);
    e.s.IntervalsFromSliders();
    EXPECT_DOUBLE_EQ(e.s.smList.Entry[0].shi, 600);
    EXPECT_DOUBLE_EQ(e.s.smList.Entry[1].slow, 600);
    // A value on a marker belongs to the lower band.
    EXPECT_EQ(e.s.GetMaterial(600), 0);
    EXPECT_EQ(e.s.GetMaterial(601), 1);
    EXPECT_EQ(e.s.GetMaterial(2000), 3);
    // The CT value is cut to 601, not rounded to 602. That lies just above the marker at 600,
    // hence Lung.
    EXPECT_EQ(e.s.ReadOut(12, 7, 601.6, 0.6), " x: 12, z: 7, CT: 601, 0.6000 g/cm3, Lung");
}

TEST(Segmentation, HistogramClicks) {
    Env e;
    ASSERT_TRUE(e.Open());
    const auto before = e.s.cScale.Percentages;
    // The flag picks which end of the clicked band moves to the bar: true for its start, false for
    // its end. The last band's end is the fixed marker at 1.
    e.s.HistogramClick(1800, false); // last band: nothing
    EXPECT_EQ(e.s.cScale.Percentages, before);
    // The start of the first band is fixed, so its end moves instead: 200 / 2000 is 0.1.
    e.s.HistogramClick(200, true); // first band: its end moves down to the bar
    EXPECT_DOUBLE_EQ(e.s.cScale.Percentages[1], 0.1);
    EXPECT_DOUBLE_EQ(e.s.smList.Entry[0].shi, 200);
    e.s.HistogramClick(1200, false); // third band ends at the bar
    EXPECT_DOUBLE_EQ(e.s.cScale.Percentages[3], 0.6);
    // The click before left marker 3 at 1200, so 1300 now falls in the fourth band. Its start is
    // that same marker, which goes to 1300 / 2000 = 0.65.
    e.s.HistogramClick(1300, true); // fourth band starts at the bar
    EXPECT_DOUBLE_EQ(e.s.cScale.Percentages[3], 0.65);
}

TEST(Segmentation, UniformVolumeHasNoDivisionByZero) {
    Env e;
    // With the same number in every voxel, hMax - hMin is zero, and that span is what turns a CT
    // number into a marker position. One histogram bin holds all 27 voxels.
    e.vol = gtest_geo::MakeCT(3, 3, 3, 1, 1, 1, std::vector<int16_t>(27, 1000));
    ASSERT_TRUE(e.Open());
    EXPECT_EQ(e.s.hMin, e.s.hMax);
    EXPECT_EQ(e.s.HistoCount.size(), 1u);
    EXPECT_EQ(e.s.HistoCount[0], 27);
    for (int32_t k = 0; k <= e.s.Materials(); ++k) EXPECT_TRUE(std::isfinite(e.s.cScale.Percentages[size_t(k)]));
    EXPECT_GE(e.s.GetMaterial(1000), 0);
    e.s.HistogramClick(1000, false);
    for (int32_t k = 0; k <= e.s.Materials(); ++k) EXPECT_TRUE(std::isfinite(e.s.cScale.Percentages[size_t(k)]));
    FakeProject p(e.dir.path());
    EXPECT_TRUE(e.s.SaveAsZelVoxLocal(p, *e.vol));
}

TEST(Segmentation, MaterialsAddedByDensityAndDeletedDownToOne) {
    Env e;
    ASSERT_TRUE(e.Open());
    MaterialListData al;
    al.Name = "Aluminum";
    al.FileExt = "Aluminum.mat";
    al.density = 2.699;
    // The place in the list follows from the density. Aluminum at 2.699 goes to the end, and soft
    // tissue at 1.06 goes to index 3, between water and bone.
    ASSERT_TRUE(e.s.InsertListEntry(al));
    ASSERT_EQ(e.s.Materials(), 5);
    EXPECT_EQ(e.s.smList.Entry[4].Name, "Aluminum");
    EXPECT_DOUBLE_EQ(e.s.smList.Entry[4].slow, 2000); // an empty band at the top
    EXPECT_DOUBLE_EQ(e.s.smList.Entry[4].shi, 2000);
    EXPECT_EQ(e.s.cScale.nLevels, 6);
    MaterialListData soft;
    soft.Name = "Soft Tissue";
    soft.density = 1.06;
    ASSERT_TRUE(e.s.InsertListEntry(soft));
    EXPECT_EQ(e.s.smList.Entry[3].Name, "Soft Tissue");
    for (int i = 0; i < 4; ++i) {
        MaterialListData m = soft;
        m.Name = "M" + std::to_string(i);
        m.density = 3 + i;
        EXPECT_TRUE(e.s.InsertListEntry(m));
    }
    // Four default materials and six added ones make ten, where the list is full.
    EXPECT_FALSE(e.s.CanAddMaterial());
    EXPECT_FALSE(e.s.InsertListEntry(soft));
    EXPECT_FALSE(e.s.DeleteMaterial(""));
    EXPECT_TRUE(e.s.DeleteMaterial("Water"));
    EXPECT_EQ(e.s.smList.Entry[2].Name, "Soft Tissue");
    while (e.s.Materials() > 1) ASSERT_TRUE(e.s.DeleteMaterial(e.s.smList.Entry[0].Name));
    EXPECT_FALSE(e.s.CanDeleteMaterial());
    EXPECT_FALSE(e.s.DeleteMaterial(e.s.smList.Entry[0].Name));
    // The last material left takes over the whole CT span.
    EXPECT_DOUBLE_EQ(e.s.smList.Entry[0].slow, 0);
    EXPECT_DOUBLE_EQ(e.s.smList.Entry[0].shi, 2000);
}

TEST(Segmentation, CurvePointsBetweenTwoAndNineteen) {
    Env e;
    ASSERT_TRUE(e.Open());
    e.s.Modified = false;
    ASSERT_TRUE(e.s.InsertDensity(1));
    EXPECT_TRUE(e.s.Modified);
    // The new point is a copy of point 1, so two neighbouring points share CT 1000 until one is
    // edited.
    EXPECT_DOUBLE_EQ(e.s.CT[1], 1000);
    EXPECT_DOUBLE_EQ(e.s.CT[2], 1000);
    while (e.s.CanInsertDensity()) ASSERT_TRUE(e.s.InsertDensity(0));
    EXPECT_EQ(e.s.dPoints, 19);
    EXPECT_FALSE(e.s.InsertDensity(0));
    while (e.s.CanDeleteDensity()) ASSERT_TRUE(e.s.DeleteDensity(0));
    EXPECT_EQ(e.s.dPoints, 2);
    EXPECT_FALSE(e.s.DeleteDensity(0));
    // A cell that is no number is refused; the point keeps its values.
    EXPECT_FALSE(e.s.DoAfterEditingTable(0, "abc", "1.0"));
    // Filling the table put copies of CT 0 in front. Deleting from index 0 removed them and one of
    // the two points at 1000, which leaves 1000 and 2000.
    EXPECT_DOUBLE_EQ(e.s.CT[0], 1000);
    EXPECT_TRUE(e.s.DoAfterEditingTable(0, "100", "0.5"));
    EXPECT_DOUBLE_EQ(e.s.DensityOf(100), 0.5);
    // Outside the curve the density is held at the nearest end point: 0.5 below CT 100 and 1.6
    // above 2000.
    EXPECT_DOUBLE_EQ(e.s.DensityOf(0), 0.5);
    std::vector<double> plane{0, 100, 1050, 5000}, dens;
    e.s.CalcDensitySlice(plane, dens);
    // Straight-line interpolation between (100, 0.5) and (2000, 1.6). CT 1050 is half way, so the
    // result is 1.05.
    EXPECT_DOUBLE_EQ(dens[2], 0.5 + (1050 - 100) * (1.6 - 0.5) / (2000 - 100));
    EXPECT_DOUBLE_EQ(dens[3], 1.6);
    // "Default" brings the file's curve back, unmodified.
    ASSERT_TRUE(e.s.OpenDefaultCalCurve());
    EXPECT_EQ(e.s.dPoints, 3);
    EXPECT_FALSE(e.s.Modified);
}

TEST(Segmentation, SavingTheDefaultCurve) {
    Env e;
    ASSERT_TRUE(e.Open());
    e.s.DoAfterEditingTable(1, "1000", "1.01");
    ASSERT_TRUE(e.s.SaveCalCurve());
    EXPECT_FALSE(e.s.Modified);
    // A fresh object reads the curve back from disk, so the check does not rest on what the model
    // holds in memory.
    TCTCalibration back(true);
    EXPECT_DOUBLE_EQ(back.density[1], 1.01);
    // The default file's place is taken by a folder: the save fails, Modified stays.
    fs::remove(e.program.DefCTDen());
    // The inner folder keeps the outer one from being empty, so a plain remove cannot clear the
    // way for the file.
    fs::create_directories(e.program.DefCTDen() / "x");
    // The successful save above cleared Modified. It has to be set again, or the check after the
    // failed save would show nothing.
    e.s.UpdateTable();
    EXPECT_FALSE(e.s.SaveCalCurve());
    EXPECT_TRUE(e.s.Modified);
    ASSERT_EQ(e.rec.Errors().size(), 1u);
    EXPECT_EQ(e.rec.Errors()[0], "Error: Cannot save the default CT calibration file");
}

TEST(Segmentation, OkWritesTheGeometryMarksTheDoseAndSaves) {
    Env e;
    ASSERT_TRUE(e.Open());
    ASSERT_TRUE(e.s.DragMarker(2, 0.6));
    ASSERT_TRUE(e.s.SaveAsZelVoxLocal(e.project, *e.vol));
    for (const char* f : {"seg.vox", "seg.vxh", "Material.bin", "Density.bin", "seg.seg", "seg.dspt"})
        EXPECT_TRUE(fs::exists(e.dir / f)) << f;
    EXPECT_TRUE(e.project.invalid);
    EXPECT_EQ(e.project.saves, 1);
    // Opening again reads the segmentation written.
    TSegmentation again;
    ASSERT_TRUE(again.Open(*e.vol, e.project.Geometry()));
    // Without the saved file the marker would open at 0.5, the equal band position, so 0.6 shows
    // that the file was read. The tolerance allows for rounding on the way through it.
    EXPECT_NEAR(again.cScale.Percentages[2], 0.6, 1e-3);
    // Import of a ".seg" file from elsewhere; a bad one changes nothing.
    fs::copy_file(e.dir / "seg.seg", e.dir / "other.seg");
    vtest::writeFile(e.dir / "bad.seg", "nonsense\n");
    const auto before = again.cScale.Percentages;
    EXPECT_FALSE(again.LoadSegmentationLocal(e.project.Geometry(), e.dir / "bad.seg"));
    EXPECT_EQ(again.cScale.Percentages, before);
    EXPECT_TRUE(again.LoadSegmentationLocal(e.project.Geometry(), e.dir / "other.seg"));
}

TEST(Segmentation, OkInAnUnwritableFolderStopsAtTheFirstWriter) {
    Env e;
    ASSERT_TRUE(e.Open());
    vtest::writeFile(e.dir / "file", "x");
    // The path runs through an ordinary file, so the folder cannot be created whatever rights the
    // user has. Removing permissions would not stop root.
    FakeProject unwritable(e.dir / "file" / "sub");
    EXPECT_FALSE(e.s.SaveAsZelVoxLocal(unwritable, *e.vol));
    // The dose is marked and the project saved only after the files are written. A failure at the
    // first writer leaves both untouched and reports one error.
    EXPECT_FALSE(unwritable.invalid);
    EXPECT_EQ(unwritable.saves, 0);
    ASSERT_EQ(e.rec.Errors().size(), 1u);
    EXPECT_EQ(e.rec.Errors()[0], "Error: Unable to create the geometry file");
}

TEST(Segmentation, DefaultSegmentationRewritesTheSegFile) {
    Env e;
    ASSERT_TRUE(e.Open());
    // Moves the air marker to CT 200 first. The default of 32 / 2000 = 0.016 then differs both
    // from this edit and from the 0.25 of equal bands.
    ASSERT_TRUE(e.s.DragMarker(1, 0.1));
    ASSERT_TRUE(e.s.DefaultSegmentation(e.project.Geometry()));
    EXPECT_TRUE(fs::exists(e.dir / "seg.seg"));
    EXPECT_EQ(e.s.Materials(), 4);
    EXPECT_DOUBLE_EQ(e.s.cScale.Percentages[1], AirUpperCTNumber / 2000); // air ends at CT 32
}
