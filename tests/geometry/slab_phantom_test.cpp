// The slab phantom model: validation, the slab list, the build and the
// macro path, on the test program folder (curve (0, 0.001), (1000, 1),
// (2000, 1.6); water 1.0, bone 1.85).
#include "geometry/ProjectCTImport.h"
#include "geometry/SlabPhantom.h"

#include "geometry_testing.h"
#include "model/Format.h"
#include "model/MacroScript.h"
#include "model/Project.h"

#include <gtest/gtest.h>

using namespace voren;
namespace fs = std::filesystem;

namespace {

MaterialListData Mat(const std::string& name, double density) {
    MaterialListData m;
    m.Name = name;
    m.FileExt = name + ".mat";
    m.density = density;
    return m;
}

// A project folder that records what the build asks of the project.
class FakeProject : public ISlabPhantomProject {
public:
    explicit FakeProject(fs::path folder) : folder_(std::move(folder)) {}
    ProjectGeometry Geometry() const override { return {folder_, "slab", 3}; }
    bool HasCTModel() const override { return ctModel; }
    bool ConfirmDeleteCurrentCT() override {
        calls.push_back("confirm");
        return confirm;
    }
    bool DeleteCurrentCTFiles() override {
        // The two delete requests log different names but do the same work, so a test can tell
        // which one the build chose: the dialog path asks to keep the jaws, the macro path does
        // not.
        calls.push_back("delete");
        return Delete();
    }
    bool DeleteCurrentCTKeepJaws() override {
        calls.push_back("delete-keep-jaws");
        return Delete();
    }
    void SetCommonIso(const T3DFPoint& iso) override { commonIso = iso; }
    bool SaveProject() override { return true; }
    void ChangeIsoCenter() override { calls.push_back("iso"); }
    bool RequestSave() override {
        calls.push_back("save");
        return true;
    }

    bool ctModel = false, confirm = true;
    std::vector<std::string> calls;
    // Starts at -1 because a correct build sets Z to 0; a start value of 0 would hide a build that
    // never set the isocentre.
    T3DFPoint commonIso{-1, -1, -1};
    // Taken at the moment of deletion, before the files go. True means the old header was still in
    // place when the build asked for its removal.
    bool oldCTPresentAtDelete = false;

private:
    bool Delete() {
        std::error_code ec;
        // Must come before the removal below, or it would always read false.
        oldCTPresentAtDelete = fs::exists(folder_ / "slab.ctvh");
        // The error_code overload does not throw, so a project that has no such file still deletes
        // without trouble. The result is true either way.
        fs::remove(folder_ / "slab.ctvh", ec);
        fs::remove(folder_ / "slab.ctvb", ec);
        return true;
    }
    fs::path folder_;
};

struct Env {
    gtest_geo::ProgramFolder program;
    gtest_geo::RecordingUi rec;
    vtest::TempDir dir;
    // Passing true puts the recording interface in macro mode; the dialog tests use the default.
    explicit Env(bool macro = false) : rec(macro) {}
};

// The example phantom: water 10 cm, bone 2 cm, water 10 cm on 0.2 cm voxels.
void ThreeBands(TSlabPhantom& s) {
    s.FormShow();
    // A failed ASSERT in this helper only returns from the helper. The calling test goes on with
    // an incomplete slab list, so the first failure reported is the one to look at.
    ASSERT_TRUE(s.AddSlab(Mat("Water", 1.0)));
    ASSERT_TRUE(s.AddSlab(Mat("Bone", 1.85)));
    ASSERT_TRUE(s.AddSlab(Mat("Water", 1.0)));
    // A new slab comes with 10 cm, so only the bone in row 1 needs an edit. On 0.2 cm voxels that
    // gives 50 + 10 + 50 = 110 layers and a height of 22 cm.
    ASSERT_TRUE(s.SetThickness(1, "2").Ok);
}

} // namespace

TEST(SlabPhantom, StatusAfterOpeningNamesTheTotalThickness) {
    Env env;
    TSlabPhantom s;
    s.FormShow();
    const auto v = s.GetView();
    // With no slab the total is 0, and the minimum of 0.00 is itself not allowed, so an empty
    // phantom holds back OK while adding stays possible.
    EXPECT_EQ(v.Status, "The total thickness is lower than the minimum allowed 0.00");
    EXPECT_FALSE(v.OkEnabled);
    EXPECT_TRUE(v.AddEnabled);
    EXPECT_FALSE(v.CutEnabled);
    EXPECT_EQ(v.SizeX, "40.20");
    EXPECT_EQ(v.BinZ, "0.200");
    s.AddSlab(Mat("Water", 1.0));
    EXPECT_EQ(s.GetView().Status, "");
    EXPECT_TRUE(s.GetView().OkEnabled);
    EXPECT_EQ(s.GetView().SizeZ, "10.00");
    EXPECT_EQ(s.GetView().Rows[0].Thickness, "10.000");
    EXPECT_EQ(s.GetView().Rows[0].Density, "1.0000");
    // The default grid: 201 x 201 voxels.
    s.VoxelCount();
    // Nx and Ny are read after the VoxelCount call, whose result is dropped here. 40.20 / 0.2
    // gives 201, and the one slab gives 10 / 0.2 = 50 layers.
    EXPECT_EQ(Trunc(s.Nx), 201);
    EXPECT_EQ(Trunc(s.Ny), 201);
    EXPECT_EQ(s.SlabLayers(0), 50);
}

TEST(SlabPhantom, EditsAreCheckedInOrder) {
    struct Case {
        const char* field;
        const char* text;
        const char* status;
    };
    // Upper limits are allowed values (10 and 200 pass), while the lower limit 0 is not. Size X
    // need not be a multiple of its voxel size: 40.2 on 10 cm voxels passes. Z is stricter, as 10
    // / 0.3 is no whole number. A voxel size Z of 20 would also be larger than the 10 cm slab, but
    // the range message comes first.
    const Case cases[] = {
        {"binX", "10", ""},
        {"binX", "0", "The voxel size by X is lower than the minimum allowed 0.00"},
        {"binX", "10.01", "The voxel size by X exceeds the maximum allowed 10.00"},
        {"binX", "x", "Invalid voxel size X"},
        {"binY", "-1", "The voxel size by Y is lower than the minimum allowed 0.00"},
        {"binY", "", "Invalid voxel size Y"},
        {"binZ", "11", "The voxel size by Z exceeds the maximum allowed 10.00"},
        {"binZ", "0,2", "Invalid voxel size Z"},
        {"sizeX", "200", ""},
        {"sizeX", "200.01", "The size by X exceeds the maximum allowed 200.00"},
        {"sizeX", "abc", "Invalid size X"},
        {"sizeY", "0", "The size by Y is lower than the minimum allowed 0.00"},
        {"sizeY", "1e", "Invalid size Y"},
        {"binZ", "0.3", "Slab thickness must be a multiple of the voxel size Z"},
        {"binZ", "20", "The voxel size by Z exceeds the maximum allowed 10.00"},
    };
    Env env;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.text);
        // A new phantom for each row keeps a refused edit from colouring the next one. The single
        // 10 cm slab makes the rest valid, so the status comes from the edited field alone.
        TSlabPhantom s;
        s.FormShow();
        s.AddSlab(Mat("Water", 1.0));
        const std::string f = c.field;
        // The last branch takes every other name, so a new field in the table needs its own branch
        // here or it would edit size Y.
        const EditCheck r = f == "binX"    ? s.SetBinX(c.text)
                            : f == "binY"  ? s.SetBinY(c.text)
                            : f == "binZ"  ? s.SetBinZ(c.text)
                            : f == "sizeX" ? s.SetSizeX(c.text)
                                           : s.SetSizeY(c.text);
        // An empty expected status stands for an accepted edit; the returned check, the status
        // text and the OK button must then agree.
        EXPECT_EQ(s.Status, c.status);
        EXPECT_EQ(r.Ok, std::string(c.status).empty());
        EXPECT_EQ(s.GetView().OkEnabled, std::string(c.status).empty());
    }
}

TEST(SlabPhantom, SlabRules) {
    Env env;
    TSlabPhantom s;
    s.FormShow();
    s.AddSlab(Mat("Water", 1.0));
    // 0.5 / 0.2 = 2.5 layers, which is refused. The next value, 0.1, is no multiple either, but
    // being thinner than one voxel is reported first. Exactly one voxel, 0.2, is accepted.
    EXPECT_FALSE(s.SetThickness(0, "0.5").Ok);
    EXPECT_EQ(s.Status, "Slab thickness must be a multiple of the voxel size Z");
    EXPECT_FALSE(s.SetThickness(0, "0.1").Ok);
    EXPECT_EQ(s.Status, "One slab thickness is smaller than the voxel size Z");
    EXPECT_TRUE(s.SetThickness(0, "0.2").Ok);
    // Total thickness limit.
    for (int i = 1; i < 10; ++i) s.AddSlab(Mat("Water", 1.0));
    // Ten slabs of 50 cm make 500 cm, which is still allowed.
    for (int i = 0; i < 10; ++i) s.SetThickness(i, "50");
    EXPECT_EQ(s.Status, "");
    // 50.2 is a multiple of 0.2 (251 layers), so only the total of 500.2 cm can be the reason for
    // the refusal.
    s.SetThickness(9, "50.2");
    EXPECT_EQ(s.Status, "The total thickness exceeds the maximum allowed 500.00");
    // Voxel count over 10^10 (by the unrounded ratios).
    TSlabPhantom big;
    big.FormShow();
    big.AddSlab(Mat("Water", 1.0));
    big.SetSizeX("200");
    big.SetSizeY("200");
    big.SetBinX("0.01");
    big.SetBinY("0.01");
    // The grid is now 20000 x 20000 x 1000 = 4 x 10^11 voxels. Each single value is within its own
    // range; only the product is too large.
    big.SetBinZ("0.01");
    EXPECT_EQ(big.Status, "The number of voxels is larger than allowed");
    EXPECT_FALSE(big.GetView().OkEnabled);
}

TEST(SlabPhantom, TextThatIsNoNumberKeepsTheThicknessAndHoldsOk) {
    Env env;
    TSlabPhantom s;
    s.FormShow();
    s.AddSlab(Mat("Water", 1.0));
    // Unreadable text leaves the model's thickness at 10 and marks the row as bad. The mark alone
    // holds back OK, since the kept value would be valid, and the next readable entry clears it.
    const EditCheck r = s.SetThickness(0, "ten");
    EXPECT_FALSE(r.Ok);
    EXPECT_DOUBLE_EQ(s.slabList[0].thick, 10.0);
    EXPECT_TRUE(s.GetView().Rows[0].Bad);
    EXPECT_FALSE(s.GetView().OkEnabled);
    EXPECT_TRUE(s.SetThickness(0, "4").Ok);
    EXPECT_FALSE(s.GetView().Rows[0].Bad);
    EXPECT_TRUE(s.GetView().OkEnabled);
    EXPECT_EQ(s.GetView().SizeZ, "4.00");
}

TEST(SlabPhantom, TenSlabsAtMostAndDeleteMovesTheLaterUp) {
    Env env;
    TSlabPhantom s;
    s.FormShow();
    // Each name carries its index, so the rows can be followed after a deletion; the densities run
    // from 1.00 to 1.09.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(s.AddSlab(Mat("M" + std::to_string(i), 1.0 + i * 0.01)));
    EXPECT_FALSE(s.GetView().AddEnabled);
    EXPECT_FALSE(s.AddSlab(Mat("Eleven", 3)));
    EXPECT_EQ(s.slabList.size(), 10u);
    // DeleteSlab works on SelectedRow. Removing row 3 moves M4 to row 3 and M9 to row 8, and the
    // total falls to 9 x 10 = 90 cm.
    s.SelectedRow = 3;
    ASSERT_TRUE(s.DeleteSlab());
    ASSERT_EQ(s.slabList.size(), 9u);
    EXPECT_EQ(s.slabList[3].matEntry.Name, "M4");
    EXPECT_EQ(s.slabList[8].matEntry.Name, "M9");
    EXPECT_DOUBLE_EQ(s.zSize, 90.0);
    // A row of -1 means no selection, and the deletion is refused.
    s.SelectedRow = -1;
    EXPECT_FALSE(s.DeleteSlab());
}

TEST(SlabPhantom, DensityIsFree) {
    Env env;
    TSlabPhantom s;
    s.FormShow();
    s.AddSlab(Mat("Water", 1.0));
    EXPECT_TRUE(s.DensityIsFree(Mat("Water", 1.0)));      // the same material again
    // The build tells materials apart by CT number, so two different materials of one density
    // could not be separated. Between 1000 and 2000 the curve rises by 0.0006 per CT unit: 1.0004
    // lies less than one unit above water and counts as the same, while 1.01 lies over 16 units
    // away.
    EXPECT_FALSE(s.DensityIsFree(Mat("Plastic", 1.0)));   // another one of that density
    EXPECT_FALSE(s.DensityIsFree(Mat("Plastic", 1.0004))); // the same CT number
    EXPECT_TRUE(s.DensityIsFree(Mat("Plastic", 1.01)));
    // Above the curve: each density gets its own appended point.
    s.AddSlab(Mat("Bone", 1.85));
    EXPECT_TRUE(s.DensityIsFree(Mat("Aluminum", 2.699)));
    // The checked variant reports the clash once and leaves the list at two slabs.
    EXPECT_FALSE(s.AddSlabChecked(Mat("Plastic", 1.0)));
    ASSERT_EQ(env.rec.Errors().size(), 1u);
    EXPECT_EQ(env.rec.Errors()[0], TSlabPhantom::SameDensityMessage);
    EXPECT_EQ(s.slabList.size(), 2u);
}

TEST(SlabPhantom, MaterialsSortedByDensityWithoutRepeats) {
    Env env;
    TSlabPhantom s;
    s.FormShow();
    s.AddSlab(Mat("Bone", 1.85));
    s.AddSlab(Mat("Water", 1.0));
    s.AddSlab(Mat("Lung", 0.26));
    s.AddSlab(Mat("Water", 1.0));
    ShortMaterialList list;
    s.SortSlabMaterials(list);
    // Sorting keeps repeats: Lung, Water, Water, Bone. Only the next step merges the two Waters.
    EXPECT_EQ(list.Count, 4);
    TSlabPhantom::RemoveDuplicateMaterials(list);
    ASSERT_EQ(list.Count, 3);
    EXPECT_EQ(list.Entry[0].Name, "Lung");
    EXPECT_EQ(list.Entry[1].Name, "Water");
    EXPECT_EQ(list.Entry[2].Name, "Bone");
    // Bone moved from slot 3 to slot 2, and the slot it left must be emptied rather than keep a
    // stale copy.
    EXPECT_EQ(list.Entry[3].Name, "");
}

TEST(SlabPhantom, BuildsTheThreeBandPhantom) {
    Env env;
    FakeProject project(env.dir.path());
    TSlabPhantom s;
    ThreeBands(s);
    std::vector<int32_t> percents;
    ASSERT_EQ(s.Ok(project, [&](int32_t p) { percents.push_back(p); }), TSlabPhantom::OkResult::Built);
    EXPECT_TRUE(env.rec.Errors().empty());
    // ctModel is false here, so the build neither asks for confirmation nor deletes.
    EXPECT_EQ(project.calls, (std::vector<std::string>{"iso"})); // no CT before: nothing deleted
    // Half of the 40.2 cm width. The common isocentre is counted from the edge of the volume,
    // whereas the volume's own X axis starts at -20.1.
    EXPECT_DOUBLE_EQ(project.commonIso.X, 20.1);
    EXPECT_DOUBLE_EQ(project.commonIso.Y, 20.1);
    EXPECT_DOUBLE_EQ(project.commonIso.Z, 0.0);
    for (const char* f : {"slab.ctvh", "slab.ctvb", "slab.vox", "slab.vxh", "Material.bin", "Density.bin",
                          "slab.seg", "slab.dspt"})
        EXPECT_TRUE(fs::exists(env.dir / f)) << f;
    // No staging folder is left behind.
    for (const auto& e : fs::directory_iterator(env.dir.path())) EXPECT_FALSE(e.is_directory()) << e.path();

    TCTVolume vol(env.dir.path().string(), "slab");
    vol.LoadFromFile();
    ASSERT_EQ(vol.Error, 0);
    EXPECT_EQ(vol.SizeX, 201);
    EXPECT_EQ(vol.SizeY, 201);
    EXPECT_EQ(vol.SizeZ, 110);
    EXPECT_NEAR(vol.xMin, -20.1, 1e-9);
    EXPECT_NEAR(vol.zMax, 22.0, 1e-9);
    const int16_t* ct = vol.ct();
    const int64_t plane = 201 * 201;
    // Water: CT 1000 on the curve; bone above its end: a point appended at 2100.
    for (int k = 0; k < 110; ++k) {
        // The bone fills layers 50 to 59, after the 50 water layers.
        const int16_t want = (k >= 50 && k < 60) ? 2100 : 1000;
        // Only the first and last voxel of each layer are compared here; the reference test at the
        // end compares them all.
        ASSERT_EQ(ct[k * plane], want) << "layer " << k;
        ASSERT_EQ(ct[k * plane + plane - 1], want) << "layer " << k;
    }
    // Three slabs but two materials, as both water slabs share one entry. The order is by density,
    // which also fixes the indices 0 and 1 checked below.
    ASSERT_EQ(s.ssList.Count, 2);
    EXPECT_EQ(s.ssList.Entry[0].Name, "Water");
    EXPECT_EQ(s.ssList.Entry[1].Name, "Bone");
    // The segmentation holds the two materials with the appended curve point.
    ShortMaterialList seg;
    TCTCalibration cal;
    ASSERT_TRUE(ReadSegmentationFile({env.dir.path(), "slab", 3}, {}, seg, &cal, 0, 2100));
    EXPECT_EQ(seg.Count, 2);
    // The three points of the default curve plus the one appended for bone.
    EXPECT_EQ(cal.dPoints, 4);
    EXPECT_EQ(MaterialIndexOfCT(seg, 1000), 0);
    EXPECT_EQ(MaterialIndexOfCT(seg, 2100), 1);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
}

TEST(SlabPhantom, LayersAreRoundedPerSlabAndTheGridHoldsThemAll) {
    Env env;
    FakeProject project(env.dir.path());
    TSlabPhantom s;
    s.FormShow();
    s.SetSizeX("1");
    s.SetSizeY("1");
    s.SetBinX("0.1");
    s.SetBinY("0.1");
    s.SetBinZ("0.1");
    s.AddSlab(Mat("Water", 1.0));
    s.AddSlab(Mat("Bone", 1.85));
    ASSERT_TRUE(s.SetThickness(0, "0.3").Ok); // 0.3 / 0.1 lies just below 3
    ASSERT_TRUE(s.SetThickness(1, "0.3").Ok);
    // In floating point 0.3 / 0.1 is slightly less than 3, so cutting off the fraction would give
    // 2 layers a slab and 4 in all. Rounding each slab gives 3 + 3 = 6.
    EXPECT_EQ(s.TotalLayers(), 6);
    ASSERT_EQ(s.Ok(project), TSlabPhantom::OkResult::Built);
    TCTVolume vol(env.dir.path().string(), "slab");
    vol.LoadFromFile();
    ASSERT_EQ(vol.SizeZ, 6);
    // Layer 5 is the last of the bone and layer 2 the last of the water, so a lost or shifted
    // layer shows at either boundary.
    EXPECT_EQ(vol.ct()[5 * vol.SizeX * vol.SizeY], 2100);
    EXPECT_EQ(vol.ct()[2 * vol.SizeX * vol.SizeY], 1000);
}

TEST(SlabPhantom, ReplacingACTAsksFirstAndDeletesOnlyAfterTheBuild) {
    Env env;
    // A marker instead of a real header: the content tells whether the file was left alone or
    // replaced.
    vtest::writeFile(env.dir / "slab.ctvh", "old");
    {
        FakeProject project(env.dir.path());
        project.ctModel = true;
        project.confirm = false;
        TSlabPhantom s;
        ThreeBands(s);
        EXPECT_EQ(s.Ok(project), TSlabPhantom::OkResult::Declined);
        // After a No the build stops at the question, with no deletion and no isocentre change.
        EXPECT_EQ(project.calls, (std::vector<std::string>{"confirm"}));
        EXPECT_EQ(vtest::readFile(env.dir / "slab.ctvh"), "old");
    }
    FakeProject project(env.dir.path());
    project.ctModel = true;
    TSlabPhantom s;
    ThreeBands(s);
    EXPECT_EQ(s.Ok(project), TSlabPhantom::OkResult::Built);
    EXPECT_EQ(project.calls, (std::vector<std::string>{"confirm", "delete-keep-jaws", "iso"}));
    // The old CT still existed when its deletion was requested, so a build that fails earlier has
    // not cost the user the old data.
    EXPECT_TRUE(project.oldCTPresentAtDelete);
    EXPECT_NE(vtest::readFile(env.dir / "slab.ctvh"), "old");
}

TEST(SlabPhantom, AFailedBuildLeavesTheProjectAsItWas) {
    struct Case {
        const char* name;
        bool unwritable;
        uint64_t budget;
        bool calibration;
        const char* status;
    };
    const Case cases[] = {
        {"folder is a file", true, UINT64_MAX, true, ""},
        {"over the memory budget", false, 1000, true, "Not enough memory to create the CT volume"},
        {"no default curve", false, UINT64_MAX, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        vtest::writeFile(env.dir / "slab.ctvh", "old");
        // Done before the phantom is created, so the curve is already missing when the model
        // opens.
        if (!c.calibration) fs::remove(env.program.DefCTDen());
        // A path below a regular file can never be created as a folder, which makes writing fail
        // without relying on access rights.
        const fs::path folder = c.unwritable ? env.dir / "slab.ctvh" / "sub" : env.dir.path();
        FakeProject project(folder);
        project.ctModel = true;
        TSlabPhantom s;
        ThreeBands(s);
        // The grid needs 201 x 201 x 110 = 4,444,110 voxels, far too many for a budget of 1000.
        s.MemoryBudget = c.budget;
        EXPECT_EQ(s.Ok(project), TSlabPhantom::OkResult::Failed);
        // The question was answered with Yes, yet neither the deletion nor the isocentre change
        // was reached.
        EXPECT_EQ(project.calls, (std::vector<std::string>{"confirm"}));
        EXPECT_EQ(vtest::readFile(env.dir / "slab.ctvh"), "old");
        EXPECT_EQ(env.rec.Errors().size(), 1u);
        // Only the memory failure also sets the status text; the other two are seen just through
        // the one recorded error.
        EXPECT_EQ(s.Status, c.status);
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(env.dir.path())) {
            (void)e;
            ++entries;
        }
        // The single entry is the old header, so the staging folder must be gone after a failure
        // too.
        EXPECT_EQ(entries, 1u) << "nothing else written";
    }
}

TEST(SlabPhantom, ProjectKeepsTheJawsAndCentresTheFields) {
    Env env;
    TProject p("slab", "Slab", (env.dir / "slab.vpj").string(), 6, 2);
    p.Path = env.dir.path().string();
    p.Patient.Model = pmCT;
    ASSERT_TRUE(p.Linac().ResetFields(2));
    // Only field 0 gets these jaws and only field 1 an isocentre off the centre. The loop below
    // then shows that every field ends up with field 0's jaws and a centred position.
    p.Linac().Field(0).Jaws.Move(3, 4, 6, 7);
    p.Linac().Field(1).SetIsocenter(1, 2, 3);
    ProjectSlabPhantom adapter(p);
    // The project already has a CT model, so the build asks before replacing it; this answers that
    // question.
    env.rec.ui.Answers = {Answer::Yes};
    TSlabPhantom s;
    ThreeBands(s);
    ASSERT_EQ(s.Ok(adapter), TSlabPhantom::OkResult::Built);
    // Without this check the loop would pass on a project left with no fields.
    ASSERT_GE(p.Linac().nFields(), 1);
    for (int32_t i = 0; i < p.Linac().nFields(); ++i) {
        EXPECT_DOUBLE_EQ(p.Linac().Field(i).Jaws.x1, 3);
        EXPECT_DOUBLE_EQ(p.Linac().Field(i).Jaws.y2, 7);
        EXPECT_DOUBLE_EQ(p.Linac().Field(i).IsoPos.X, 0);
        EXPECT_DOUBLE_EQ(p.Linac().Field(i).IsoPos.Z, 0);
    }
    EXPECT_DOUBLE_EQ(p.Linac().CommonIso.X, 20.1);
    EXPECT_DOUBLE_EQ(p.Linac().CommonIso.Z, 0);
}

// ---- macro path ----

namespace {

// Members are initialised in the order they are declared: scope refers to params and project takes
// its folder from env, so both must stay below what they use.
struct MacroRun {
    Env env{true};
    TSCRIPTparams params;
    ScopedScriptParams scope{params};
    FakeProject project{env.dir.path()};

    bool Run(std::vector<double> numbers, std::vector<std::string> names) {
        // Preset to OK, so that an Error found after the run was set by the command.
        params.SP_Macomm = std::string(script::OK);
        params.SP_fCount = int32_t(numbers.size());
        // The order is size X, size Y, voxel sizes X, Y and Z, then one thickness for each slab.
        // Three slabs take 5 + 3 = 8 numbers, along with three material names.
        for (size_t i = 0; i < numbers.size(); ++i) params.SP_floats[i] = numbers[i];
        params.SP_Strings = std::move(names);
        return SlabPhantomCommand(project);
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (const auto& l : env.rec.ui.ConsoleLog.Lines) out.push_back(l.Text);
        return out;
    }
};

} // namespace

TEST(SlabPhantomMacro, BuildsThePhantomWithTheConsoleLines) {
    MacroRun m;
    vtest::writeFile(m.env.dir / "slab.ctvh", "old");
    ASSERT_TRUE(m.Run({40.2, 40.2, 0.2, 0.2, 0.2, 10, 2, 10}, {"water", "bone", "water"}));
    EXPECT_EQ(m.params.SP_Macomm, script::OK);
    // The macro path asks no question and uses the plain delete, even though ctModel is false
    // here. It also requests a save, which the dialog path leaves out.
    EXPECT_EQ(m.project.calls, (std::vector<std::string>{"delete", "iso", "save"}));
    EXPECT_TRUE(m.project.oldCTPresentAtDelete);
    const auto lines = m.Lines();
    const std::vector<std::string> want = {
        "",
        Format("%-80s", {"Slab phantom creation"}),
        "Materials found in data base:",
        "  - water found as Water with density 1.0000 g/cm3 ",
        "  - bone found as Bone with density 1.8500 g/cm3 ",
        "  - water found as Water with density 1.0000 g/cm3 ",
        "Total phantom thicknes: 22.0 cm ",
    };
    // Guards the indexing below. The first lines must match in order and to the letter, padding
    // and trailing blanks included; later lines are only looked for anywhere in the log.
    ASSERT_GE(lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]) << i;
    auto has = [&](const std::string& s) { return std::find(lines.begin(), lines.end(), s) != lines.end(); };
    EXPECT_TRUE(has(" Warning: The following data have been DELETED permanently:"));
    EXPECT_TRUE(has(" The field setup was reset to default."));
    EXPECT_TRUE(has("The new phantom was added to the project!"));
    EXPECT_TRUE(has("Slab phantom creation...OK!"));
    TCTVolume vol(m.env.dir.path().string(), "slab");
    vol.LoadFromFile();
    ASSERT_EQ(vol.Error, 0);
    EXPECT_EQ(vol.SizeX, 201);
    EXPECT_EQ(vol.SizeZ, 110);
    EXPECT_DOUBLE_EQ(m.project.commonIso.X, 20.1);
}

TEST(SlabPhantomMacro, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::vector<double> numbers;
        std::vector<std::string> names;
        const char* error;
    };
    const std::vector<std::string> eleven(11, "water");
    std::vector<double> elevenNumbers = {40.2, 40.2, 0.2, 0.2, 0.2};
    // Five grid values and eleven thicknesses of 1.0 make 16 numbers, so the slab limit is the
    // only thing wrong.
    elevenNumbers.resize(16, 1.0);
    // Each row breaks one rule. In "no multiple" it is 10.2 / 0.5 = 20.4 layers, and "too many
    // voxels" asks for 20000 x 20000 x 1000.
    const Case cases[] = {
        {"eleven slabs", elevenNumbers, eleven, "Error: At most 10 slabs can be defined"},
        {"unknown material", {40.2, 40.2, 0.2, 0.2, 0.2, 10}, {"steel"},
         "Error: Some materials were not found in the data base"},
        {"zero voxel size", {40.2, 40.2, 0.2, 0.0, 0.2, 10}, {"water"},
         "Error: The voxel size by Y is lower than the minimum allowed 0.00"},
        {"negative voxel size", {40.2, 40.2, 0.2, 0.2, -0.5, 10}, {"water"},
         "Error: The voxel size by Z is lower than the minimum allowed 0.00"},
        {"no multiple", {40.25, 40.25, 0.5, 0.5, 0.5, 10.2}, {"water"},
         "Error: Slab thickness must be a multiple of the voxel size Z"},
        {"too many voxels", {200, 200, 0.01, 0.01, 0.01, 10}, {"water"},
         "Error: The number of voxels is larger than allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MacroRun m;
        vtest::writeFile(m.env.dir / "slab.ctvh", "old");
        EXPECT_FALSE(m.Run(c.numbers, c.names));
        EXPECT_EQ(m.params.SP_Macomm, script::Error);
        // All checks come before the first request to the project, so a refused macro has not even
        // started to delete.
        EXPECT_TRUE(m.project.calls.empty());
        const auto errors = m.env.rec.Errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], c.error);
        EXPECT_EQ(vtest::readFile(m.env.dir / "slab.ctvh"), "old");
    }
}

TEST(SlabPhantomMacro, NamesMatchTheDatabaseWithoutBlanks) {
    MacroRun m;
    ASSERT_TRUE(m.Run({10, 10, 0.5, 0.5, 0.5, 5}, {"SoftTissue"}));
    const auto lines = m.Lines();
    // The script name has no blank, while the console line shows the name as the database spells
    // it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  - SoftTissue found as Soft Tissue with density 1.0600 g/cm3 "),
              lines.end());
}

// The CT numbers of every layer against tools/slab_reference.py, which
// computes them apart from this code from the same curve and database.
TEST(SlabPhantomMacro, LayersMatchTheReference) {
    struct Case {
        const char* name;
        std::vector<double> numbers;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"three-bands", {40.2, 40.2, 0.2, 0.2, 0.2, 10, 2, 10}, {"water", "bone", "water"}},
        {"lung-insert", {4, 3, 0.5, 0.5, 0.5, 3, 5, 1.5, 1, 2}, {"water", "lung", "softtissue", "aluminum", "bone"}},
    };
    const std::string text = vtest::readFile(gtest_geo::GeometryFixtures() / "slab_reference.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A line of the reference holds the case name, the number of layers and then one CT number
        // per layer, separated by single blanks. The blank in the search text keeps a longer name
        // that starts the same from matching.
        const size_t at = text.find(std::string(c.name) + " ");
        ASSERT_NE(at, std::string::npos);
        std::vector<int> want;
        {
            // On a last line without a newline the length becomes huge, and substr cuts it to the
            // end of the text.
            const std::string line = text.substr(at, text.find('\n', at) - at);
            size_t pos = line.find(' ') + 1;
            int32_t count = 0;
            ASSERT_TRUE(ParseInt(line.substr(pos, line.find(' ', pos) - pos), count));
            pos = line.find(' ', pos) + 1;
            // If nothing follows the count, find returns npos and adding 1 wraps pos to 0, so pos
            // > 0 skips the loop instead of reading the line from its start.
            while (pos > 0 && pos <= line.size()) {
                const size_t end = line.find(' ', pos);
                int32_t v = 0;
                ASSERT_TRUE(ParseInt(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos), v));
                want.push_back(v);
                if (end == std::string::npos) break;
                pos = end + 1;
            }
            // Catches a reference line that was cut short or has extra numbers.
            ASSERT_EQ(int32_t(want.size()), count);
        }
        MacroRun m;
        ASSERT_TRUE(m.Run(c.numbers, c.names));
        TCTVolume vol(m.env.dir.path().string(), "slab");
        vol.LoadFromFile();
        // Must hold before the loop, which uses the layer number as an index into want. For
        // lung-insert the layers are 6 + 10 + 3 + 2 + 4 = 25.
        ASSERT_EQ(vol.SizeZ, int32_t(want.size()));
        // The cast makes the product and the voxel offsets 64-bit, so they cannot overflow int on
        // a large grid.
        const int64_t plane = int64_t(vol.SizeX) * vol.SizeY;
        for (int32_t k = 0; k < vol.SizeZ; ++k)
            for (int64_t n = 0; n < plane; ++n)
                ASSERT_EQ(vol.ct()[k * plane + n], want[size_t(k)]) << "layer " << k;
    }
}
