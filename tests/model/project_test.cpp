/*
 * Drives TProject through its life: creation, choice of linac class and default material table,
 * copying, resetting, table loading, the current-project switch and status changes. The fixture
 * first loads the fake program folder's paths, then each test builds projects straight from an id,
 * a name, a file name, a model code and a mode. Results are checked member by member, or as the
 * whole text that Textify writes when two projects must match. Several tests first set values that
 * differ from the expected outcome, so that a pass shows the call did the work.
 */
#include "project_testing.h"

#include "model/Linacs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <typeinfo>

using namespace voren;
namespace fs = std::filesystem;

namespace {

// The scope refers to the services object, so it is declared after it: members are destroyed in
// reverse order, and the reference stays valid until the scope has ended.
class Project : public ::testing::Test {
protected:
    // A failed ASSERT in the helper returns from the helper alone, but googletest then skips the
    // test body because the failure arose during SetUp.
    void SetUp() override { vproj::UseProgramFolder(); }
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
};

// Gives the project's file text as one string per line, so that a comparison covers what the file
// holds without naming each member.
std::vector<std::string> TextOf(const TProject& p) {
    TStreamedList l;
    p.Textify(l);
    return l.Strings;
}

} // namespace

TEST_F(Project, CreateBuildsADefaultProject) {
    TProject p("case1", "Case one", "case1.vpj", 4, 2);
    EXPECT_EQ(p.Id, "case1");
    EXPECT_EQ(p.Name, "Case one");
    EXPECT_EQ(p.Filename, "case1.vpj");
    EXPECT_EQ(p.Path, "");
    EXPECT_TRUE(p.Notes.empty());
    EXPECT_EQ(p.SimProcs, 1);
    EXPECT_EQ(p.ProcPerField, 1);
    EXPECT_EQ(p.InvalidDose, 0);
    EXPECT_TRUE(p.Changed);
    EXPECT_FALSE(p.ForcedToSave);
    EXPECT_EQ(p.sChFlg, (std::array<bool, 4>{}));
    EXPECT_EQ(p.Patient.Model, pmPhantom);
    // The linac points back to the project that owns it. The same link is checked again after
    // Assign, where it has to name the copy and not the source.
    EXPECT_EQ(p.Linac().Ancestor, &p);
    // Model 4 is a Clinac 600: "C600C.ZEL " with its trailing blank is found.
    EXPECT_NE(dynamic_cast<TCl600Linac*>(&p.Linac()), nullptr);
    EXPECT_EQ(p.GetDefSPT(), "C600C.ZEL ");
    EXPECT_TRUE(p.MatSimTable.Usable());
    EXPECT_EQ(p.MatSimTable.nMat, 22);
    // A fresh project has s1 active with the default run.
    const TSimSetup& s1 = p.SimData.Setup(Segments::s1);
    EXPECT_TRUE(s1.Active);
    EXPECT_EQ(s1.Seed1, 1);
    EXPECT_EQ(s1.Seed2, 1);
    EXPECT_EQ(s1.nHistories, 1e9);
    EXPECT_EQ(s1.tTime, 4000000.0);
    EXPECT_EQ(s1.tRefresh, 60u);
    EXPECT_EQ(s1.StopMode, 4);
    for (Segments s : {Segments::s2, Segments::s2e, Segments::s3}) {
        EXPECT_FALSE(p.QueryStatus(s, StatusActive));
        EXPECT_FALSE(p.QueryStatus(s, StatusSimulated));
        EXPECT_FALSE(p.QueryStatus(s, StatusCalculated));
    }
}

// Each row is tried in mode 1 (e) and mode 2 (x). Model 9, for example, expects C2100e.ZEL in mode
// 1 and TBFFx.ZEL with 23 rows in mode 2. Model 4 is covered by the test above.
TEST_F(Project, LinacClassAndDefaultTableByModelAndMode) {
    struct Case {
        int32_t model;
        // A type_info object lives until the program ends, so the table can hold a reference to
        // it.
        const std::type_info& cls;
        const char* electrons;
        const char* photons;
        int32_t rowsPhotons;
    };
    const Case cases[] = {
        {1, typeid(TElektaLinac), "Elekta.ZEL", "Elekta.ZEL", 22},
        {2, typeid(TElektaLinac), "Elekta.ZEL", "Elekta.ZEL", 22},
        {3, typeid(TCl600Linac), "C600C.ZEL ", "C600C.ZEL ", 22},
        {5, typeid(TCl600Linac), "C600C.ZEL ", "C600C.ZEL ", 22},
        {6, typeid(TCl2300Linac), "C2100e.ZEL", "C2100x.ZEL", 23},
        {7, typeid(TCl2300Linac), "C2100e.ZEL", "C2100x.ZEL", 23},
        {8, typeid(TCl2300Linac), "TBx.ZEL", "TBx.ZEL", 24},
        {9, typeid(TCl2300Linac), "C2100e.ZEL", "TBFFx.ZEL", 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model));
        TProject e("e", "e", "e", c.model, 1);
        TProject x("x", "x", "x", c.model, 2);
        EXPECT_EQ(vproj::LinacType(e), c.cls);
        EXPECT_EQ(vproj::LinacType(x), c.cls);
        EXPECT_EQ(x.Linac().Id, c.model);
        // The Clinac 600 models run photons only.
        EXPECT_EQ(e.GetDefSPT(), c.cls == typeid(TCl600Linac) ? c.photons : c.electrons);
        EXPECT_EQ(x.GetDefSPT(), c.photons);
        EXPECT_EQ(x.MatSimTable.nMat, c.rowsPhotons);
        EXPECT_TRUE(e.MatSimTable.Usable());
    }
}

TEST_F(Project, ReCreateLinacKeepsTheLinacForAnUnknownCode) {
    TProject p("p", "p", "p.vpj", 7, 2);
    ASSERT_TRUE(p.ReCreateLinac(1, 1));
    EXPECT_EQ(vproj::LinacType(p), typeid(TElektaLinac));
    EXPECT_EQ(p.Linac().OpMode, 1);
    // Taken after the successful change, because that call has put a linac of another class in
    // place and an older pointer would no longer serve.
    TMachine* before = &p.Linac();
    // Models 1 to 9 are known, so 0 and 10 are the values just outside the range. The address must
    // stay the same, which shows that a refused code leaves the present linac in place.
    for (int32_t code : {0, 10, 12, -1}) {
        EXPECT_FALSE(p.ReCreateLinac(code, 2));
        EXPECT_EQ(&p.Linac(), before);
    }
    // An unknown code at creation gives model 1.
    TProject q("q", "q", "q.vpj", 12, 2);
    EXPECT_EQ(q.Linac().Id, 1);
    // Edits of the plan mark the project changed.
    p.Changed = false;
    // This linac came from ReCreateLinac, not from the constructor, so the check also shows that a
    // replaced linac still reports its edits to the project.
    p.Linac().ChangeENominal(0);
    EXPECT_TRUE(p.Changed);
}

TEST_F(Project, AssignCopiesTheProjectButNotPPF) {
    TProject src("golden", "Golden", "/p/golden.vpj", 7, 2);
    vproj::BuildGoldenProject(src);
    src.Path = "/p";
    src.sChFlg = {true, false, true, false};
    src.ForcedToSave = true;
    // One extra line sets this table apart from any default, so finding it in the copy proves that
    // the table was copied and not loaded afresh.
    src.MatSimTable.dList.push_back("# extra");

    // Model 2 in mode 1 against model 7 in mode 2: Assign has to replace the linac with one of
    // another class, not just fill in values.
    TProject dst("d", "d", "d.vpj", 2, 1);
    dst.ProcPerField = 9;
    dst.Changed = false;
    dst.Linac().actF = 0;
    dst.Assign(src);
    EXPECT_EQ(dst.Id, "golden");
    EXPECT_EQ(dst.Name, "Golden");
    EXPECT_EQ(dst.Filename, "/p/golden.vpj");
    EXPECT_EQ(dst.Path, "/p");
    EXPECT_EQ(dst.SimProcs, 8);
    EXPECT_EQ(dst.InvalidDose, 1);
    // The source holds 4 here, so 9 is the target's own value, kept through the copy.
    EXPECT_EQ(dst.ProcPerField, 9);
    EXPECT_FALSE(dst.ForcedToSave);
    // The flag was cleared before the copy, which therefore leaves the target marked as unsaved.
    EXPECT_TRUE(dst.Changed);
    EXPECT_EQ(dst.sChFlg, src.sChFlg);
    EXPECT_EQ(dst.Notes, src.Notes);
    EXPECT_EQ(dst.MatSimTable.dList, src.MatSimTable.dList);
    EXPECT_EQ(vproj::LinacType(dst), typeid(TCl2300Linac));
    EXPECT_NE(&dst.Linac(), &src.Linac());
    EXPECT_EQ(dst.Linac().Ancestor, &dst);
    EXPECT_EQ(dst.Linac().nFields(), 3);
    EXPECT_EQ(dst.Linac().Field(2).RSCone.Code, 3);
    // Everything the file holds is the same, except PPF, the field selection
    // and the fields' run status, which the linac copy leaves out.
    auto a = TextOf(dst), b = TextOf(src);
    // Both lists lose the same kinds of line, so the remaining lines still match by index.
    for (auto* t : {&a, &b})
        std::erase_if(*t, [](const std::string& s) {
            return s.starts_with("PPF=") || s.starts_with("AFIELD=") || s.find(")STAT=") != std::string::npos;
        });
    // The loop below indexes both lists by the size of the first, so a difference in length has to
    // end the test here.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "line " << i;
    // The copy is deep.
    src.Linac().Field(0).MLC.bA[0] = 9.0;
    src.Notes.clear();
    // Leaf 0 of field 0 was -0.5 in the golden project (0.125 * 0 - 0.5 + 0). Seeing 9.0 here
    // would mean that both projects share one leaf array.
    EXPECT_NE(dst.Linac().Field(0).MLC.bA[0], 9.0);
    EXPECT_EQ(dst.Notes.size(), 3u);
}

TEST_F(Project, AssignKeepsTheSourceLinacClass) {
    // A Clinac 600 linac whose name made it model 1 stays a Clinac 600.
    TProject src("s", "s", "s.vpj", 3, 2);
    src.Linac().Name = "Elekta SL";
    // Changes the number but not the object: the linac is still a TCl600Linac while its Id now
    // says 1.
    ASSERT_TRUE(src.Linac().IdFromName());
    ASSERT_EQ(src.Linac().Id, 1);
    TProject dst("d", "d", "d.vpj", 7, 2);
    dst.Assign(src);
    // Choosing the class by Id 1 would give a TElektaLinac, so Assign has to go by the source
    // object's own type.
    EXPECT_EQ(vproj::LinacType(dst), typeid(TCl600Linac));
    EXPECT_EQ(dst.Linac().Id, 1);
}

TEST_F(Project, SetDefaults) {
    TProject p("p", "p", "p.vpj", 7, 2);
    vproj::BuildGoldenProject(p);
    p.Changed = false;
    p.SetDefaults();
    EXPECT_TRUE(p.Changed);
    EXPECT_EQ(p.sChFlg, (std::array<bool, 4>{true, true, true, true}));
    // The golden project had the opposite or another value in these places: VRIFOnTarget true, jaw
    // x1 4.0, Nx 121, Sigma 1.5, s2 seed 2147483562 and s1 inactive.
    EXPECT_FALSE(p.Linac().VRIFOnTarget);
    EXPECT_EQ(p.Linac().Field(0).Jaws.x1, 5.0);
    EXPECT_EQ(p.Patient.Phantom.Nx, 81);
    EXPECT_EQ(p.Patient.Sigma, 1.0);
    EXPECT_EQ(p.SimData.Setup(Segments::s2).Seed1, 1);
    EXPECT_TRUE(p.SimData.Setup(Segments::s1).Active);
    EXPECT_TRUE(p.SimData.Setup(Segments::s3).Coarse);
    // Identity and notes stay.
    EXPECT_EQ(p.Notes.size(), 3u);
    EXPECT_EQ(p.SimProcs, 8);
}

TEST_F(Project, IdToFilename) {
    TProject p("case1", "c", "x", 1, 2);
    p.Path = "/data/p";
    // Joins Path, a slash, the Id and the extension. The old file name "x" leaves no trace.
    p.IdToFilename();
    EXPECT_EQ(p.Filename, "/data/p/case1.vpj");
}

TEST_F(Project, LoadMatTableFallsBackToTheDefaultTable) {
    vtest::TempDir dir;
    TProject p("case1", "c", "x", 8, 2);
    p.Path = dir.path().string();
    // Emptied first, because the constructor has already loaded a table and the check below would
    // pass without any loading.
    p.MatSimTable.dList.clear();
    p.MatSimTable.nMat = 0;
    p.LoadMatTable();
    EXPECT_TRUE(p.MatSimTable.Usable());
    EXPECT_EQ(p.MatSimTable.nMat, 24);
    // The project's own table wins; its name is looked up with letter case ignored.
    vtest::writeFile(dir.path() / "CASE1.SPT", "1 Air.mat 1 2 3 4 5 6 7 8 air\r\n# end of table\r\n");
    EXPECT_TRUE(p.LoadMatTable());
    EXPECT_EQ(p.MatSimTable.nMat, 1);
    EXPECT_EQ(p.MatSimTable.SPTxM[0].Filename, "Air.mat");
    // A cut one is refused, never replaced by the default.
    vtest::writeFile(dir.path() / "CASE1.SPT", "1 Air.mat 1 2 3 4 5 6 7 8 air\r\n");
    // The end line is gone from the file, and without it the table counts as cut even though its
    // single row is complete.
    std::string why;
    EXPECT_FALSE(p.LoadMatTable(&why));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the rest of the message open.
    EXPECT_EQ(why.rfind("Error: The material table is incomplete: " + (dir.path() / "CASE1.SPT").string(), 0), 0u)
        << why;
    // The row comes from the earlier good load. The default table for model 8 would have shown 24.
    EXPECT_EQ(p.MatSimTable.nMat, 1);
}

TEST_F(Project, CurrentProjectIsThePlaceholderUntilOneIsInstalled) {
    TProject& placeholder = CurrentProject();
    EXPECT_EQ(placeholder.Id, "Empty");
    EXPECT_EQ(placeholder.Name, "Default");
    EXPECT_EQ(placeholder.Filename, "Default");
    EXPECT_EQ(placeholder.Linac().Id, 1);
    EXPECT_EQ(placeholder.Linac().OpMode, 1);
    EXPECT_FALSE(ProjectIsOpen());
    TProject p("open", "o", "o.vpj", 7, 2);
    {
        ScopedCurrentProject scope(p);
        EXPECT_EQ(&CurrentProject(), &p);
        EXPECT_TRUE(ProjectIsOpen());
    }
    EXPECT_EQ(&CurrentProject(), &placeholder);
    SetCurrentProject(&p);
    EXPECT_EQ(&CurrentProject(), &p);
    // Null means the placeholder again. It also keeps the global pointer from outliving p, which
    // is destroyed when the test ends.
    SetCurrentProject(nullptr);
    EXPECT_EQ(&CurrentProject(), &placeholder);
}

TEST_F(Project, OperationsWorkOnTheProjectTheyAreCalledOn) {
    // Another project is current; the one called on answers for itself.
    TProject cur("cur", "c", "c.vpj", 7, 2);
    ScopedCurrentProject scope(cur);
    TProject p("p", "p", "p.vpj", 7, 2);
    // With s3 alone active, the configuration must come from it. The current project would answer
    // with its fresh s1 values, seed 1 and stop mode 4, instead of 42 and 3.
    p.SimData.Setup(Segments::s1).Active = false;
    p.SimData.Setup(Segments::s3).Active = true;
    p.SimData.Setup(Segments::s3).StopMode = 3;
    p.SimData.Setup(Segments::s3).Seed1 = 42;
    p.InvalidDose = 1;
    TSimParams sp;
    ASSERT_TRUE(p.GetSimConfig(sp, 1, 1, 1));
    EXPECT_EQ(sp.s1, 42);
    EXPECT_EQ(sp.ssMode, 3);
    p.SetSimulationStatus();
    EXPECT_EQ(p.InvalidDose, 0);
    EXPECT_TRUE(p.QueryStatus(Segments::s3, StatusCalculated));
    EXPECT_TRUE(cur.QueryStatus(Segments::s1, StatusActive));
    EXPECT_FALSE(cur.QueryStatus(Segments::s1, StatusSimulated));
}

TEST(ProjectStatusCodes, NegativeCodesTakeTheir16BitForm) {
    EXPECT_EQ(NormaliseStatusCode(-2), StatusClearActive);
    EXPECT_EQ(NormaliseStatusCode(-3), StatusClearSimulated);
    EXPECT_EQ(NormaliseStatusCode(-7), StatusClearCalculated);
    // Codes that are not negative pass unchanged, among them 65534, which is what -2 becomes in 16
    // bits (65536 - 2).
    EXPECT_EQ(NormaliseStatusCode(6), 6);
    EXPECT_EQ(NormaliseStatusCode(65534), 65534);
}
