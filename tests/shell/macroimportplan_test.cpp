// import.plan after import.ct on the plastimatch lung CT in each patient
// position, and the command's failures.
#include "macro_fixture.h"

#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/ProjectVolumes.h"
#include "model/TextFile.h"
#include "shell/DataEx.h"
#include "shell/MacroImportPlan.h"

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;
using namespace voren;
using namespace macrotest;

namespace {

class ImportPlanTest : public MacroProjectTest {
protected:
    ImportPlanTest() {
        RegisterPlanImportCommand(runner);
        fs::create_directories(project.Path);
    }
    // A repository with the CT series of `position` and the plan `plan`.
    fs::path Repository(const std::string& position, const std::string& plan) {
        const fs::path repo = dir.path() / ("repo_" + position);
        fs::create_directories(repo);
        for (const auto& e : fs::directory_iterator(vtest::fixturesDir() / "ctseries" / position))
            fs::copy_file(e.path(), repo / e.path().filename());
        if (!plan.empty()) fs::copy_file(vtest::fixturesDir() / "rtplan" / plan, repo / "plan.dcm");
        return repo;
    }
    std::unique_ptr<TCTVolume> LoadCT() {
        std::unique_ptr<TCTVolume> ct;
        std::unique_ptr<TDosVolume> d, u;
        bool lc = true, ld = false, lu = false;
        EXPECT_TRUE(LoadProjectVolumes(project, ct, d, u, lc, ld, lu, 0, 0));
        return ct;
    }
};

// Voxels from the voxel of p (a pixel centre lands on its voxel's centre)
// to the first air voxel, or out of the volume, along model z in direction dz.
int Depth(const TCTVolume& ct, const T3DFPoint& p, int dz) {
    const auto i = int32_t(std::floor((p.X - ct.xMin) / ct.resX));
    const auto j = int32_t(std::floor((p.Y - ct.yMin) / ct.resY));
    auto k = int32_t(std::floor((p.Z - ct.zMin) / ct.resZ));
    EXPECT_TRUE(i >= 0 && i < ct.SizeX && j >= 0 && j < ct.SizeY && k >= 0 && k < ct.SizeZ);
    int n = 0;
    for (; k >= 0 && k < ct.SizeZ; k += dz, ++n)
        if (ct.ct()[(int64_t(k) * ct.SizeY + j) * ct.SizeX + i] < 150) return n;
    return n;
}

class ImportPlanPosition : public ImportPlanTest, public ::testing::WithParamInterface<const char*> {};

// The plan's isocentre lies in the lung, anterior of the middle of the
// chest: a supine patient's gantry-0 beam reaches it through the short
// anterior depth, a prone patient's through the long posterior one.
TEST_P(ImportPlanPosition, GantryZeroEntersWhereThePlanIntends) {
    const std::string pos = GetParam();
    std::string upper = pos;
    for (char& ch : upper) ch = char(ch - 'a' + 'A');
    const fs::path repo = Repository(pos, "pos_" + upper + ".dcm");
    ASSERT_EQ(runner.Exec({"set.dicom.repository \\path=" + repo.string(), "import.ct",
                           "import.plan \\mlc=300 \\cpmul=2"}),
              RunOutcome::Finished)
        << Command();
    EXPECT_TRUE(Has("DICOM-RTPLAN files found: "));
    EXPECT_TRUE(Has("    plan.dcm"));
    EXPECT_TRUE(Has("1 files found"));
    EXPECT_TRUE(Has("The number of control points was increased 2 times"));
    EXPECT_TRUE(Has("The new plan was added to the project!"));
    EXPECT_TRUE(Has("DICOM-RTPLAN import...OK!"));
    const TMachine& L = project.Linac();
    ASSERT_EQ(L.nFields(), 1); // a static beam: one field whatever the factor
    EXPECT_EQ(L.Field(0).MLC.Code, 0); // no leaves: no MLC
    const TField& f = L.Field(0);
    ASSERT_TRUE(f.Direction.G == 0 || f.Direction.G == 180) << f.Direction.G;
    auto ct = LoadCT();
    ASSERT_TRUE(ct);
    const int dz = f.Direction.G == 0 ? -1 : 1; // towards the source
    const int depth = Depth(*ct, f.IsoPos, dz), back = Depth(*ct, f.IsoPos, -dz);
    ASSERT_GT(depth, 0);
    if (upper[2] == 'S')
        EXPECT_LT(depth, back);
    else
        EXPECT_GT(depth, back);
    // The project file holds the imported fields.
    ExpectSavedEqualsCurrent();
}

INSTANTIATE_TEST_SUITE_P(Positions, ImportPlanPosition, ::testing::Values("hfs", "ffs", "hfp", "ffp"));

TEST_F(ImportPlanTest, Failures) {
    const struct {
        const char* plan;
        const char* line;
        const char* error;
    } cases[] = {
        {"", "import.plan", "Error: DICOM-RTPLAN files not found! The folder holds no DICOM files"},
        // What the folder holds instead.
        {"../frame/hfs/dose.dcm", "import.plan",
         "Error: DICOM-RTPLAN files not found! The folder holds 1 RTDOSE file (series "
         "1.2.826.0.1.3680043.9.7433.60.1.10)"},
        {"arc_2cp.dcm", "import.plan \\cpmul=3001",
         "Error: The number of control points exceeds the maximum allowed. The plan will be not imported"},
        {"srs_cw.dcm", "import.plan \\cone=50,11,0.4",
         "Error: The cone parameters are out of range"},
        {"static_mlc60.dcm", "import.plan \\mlc=100",
         "Error: None of the supported MLC models matches the one in the plan. The plan cannot be imported."},
        // The decoder's reason beside the refusal.
        {"rtplan_truncated.dcm", "import.plan",
         "Error: The file is not a DICOM RTPLAN formatted file! (The file is not DICOM or is corrupt)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const fs::path repo = dir.path() / ("r" + std::to_string(n++));
        fs::create_directories(repo);
        if (*c.plan) fs::copy_file(vtest::fixturesDir() / "rtplan" / c.plan, repo / "plan.dcm");
        // The CT of the project, once.
        if (n == 1) {
            const fs::path ct = Repository("hfs", "");
            ASSERT_EQ(runner.Exec({"set.dicom.repository \\path=" + ct.string(), "import.ct"}),
                      RunOutcome::Finished);
        }
        const std::vector<std::string> before = TextOf(project);
        EXPECT_EQ(runner.Exec({"set.dicom.repository \\path=" + repo.string(), c.line}), RunOutcome::Error)
            << Command();
        EXPECT_TRUE(Has(c.error)) << Command();
        EXPECT_EQ(TextOf(project), before);
    }
}

// Plans as DICOM allows them: control points that list only the jaw pairs
// that move, beams without Source-Axis Distance or Beam Meterset.
TEST_F(ImportPlanTest, OptionalAttributesAndListedJawPairs) {
    const struct {
        const char* plan;
        int32_t beams, fields;
        const char* warning; // "" none
    } cases[] = {
        {"jaws_partial.dcm", 1, 4, ""},
        {"no_sad.dcm", 3, 3, ""}, // static beams: one field each
        {"no_sad_last.dcm", 3, 3, ""},
        {"no_meterset.dcm", 3, 5, // beam 2 an arc of three points
         "Warning: Beam 2 has no meterset in the plan. Its fields keep their relative weights and the beam is "
         "weighted as the mean of the other beams (60.0 MU)"},
    };
    const fs::path ct = Repository("hfs", "");
    ASSERT_EQ(runner.Exec({"set.dicom.repository \\path=" + ct.string(), "import.ct"}), RunOutcome::Finished);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        const fs::path repo = dir.path() / ("opt" + std::to_string(n++));
        fs::create_directories(repo);
        fs::copy_file(vtest::fixturesDir() / "rtplan" / c.plan, repo / "plan.dcm");
        ASSERT_EQ(runner.Exec({"set.dicom.repository \\path=" + repo.string(), "import.plan \\mlc=300"}),
                  RunOutcome::Finished)
            << Command();
        EXPECT_TRUE(Has("DICOM-RTPLAN import...OK!")) << Command();
        if (*c.warning) {
            EXPECT_TRUE(Has(c.warning)) << Command();
        }
        const TMachine& L = project.Linac();
        ASSERT_EQ(L.nBeams, c.beams);
        ASSERT_EQ(L.nFields(), c.fields);
        for (int32_t i = 0; i < L.nFields(); ++i) {
            const TJaws& j = L.Field(i).Jaws;
            // Distances from the axis: no jaw past it.
            EXPECT_GT(j.x1 + j.x2, 0.0) << i;
            EXPECT_GT(j.y1 + j.y2, 0.0) << i;
            EXPECT_GE(j.y1, 0.0) << i;
            EXPECT_GE(j.x1, 0.0) << i;
        }
        if (std::string(c.plan) == "jaws_partial.dcm") {
            EXPECT_DOUBLE_EQ(L.Field(1).Jaws.y1, 4.5); // ASYMY [-45, 25] without ASYMX
            EXPECT_DOUBLE_EQ(L.Field(2).Jaws.x1, 3.0); // ASYMX [-30, 35] without ASYMY
            EXPECT_DOUBLE_EQ(L.Field(2).Jaws.y1, 4.5);
        }
        double w = 0;
        for (int32_t b = 0; b < L.nBeams; ++b) {
            EXPECT_GT(L.GetTotalWeight(b), 0.0) << b;
            w += L.GetTotalWeight(b);
        }
        EXPECT_NEAR(w, 1.0, 1e-9);
        ExpectSavedEqualsCurrent();
    }
}

// An Elekta Agility-style beam (devices ASYMY and MLCX only) is imported with
// its X jaws open and a warning on the console; a beam whose first control
// point lacks a jaw pair it has is still refused.
TEST_F(ImportPlanTest, BeamWithoutXJawsImportsWithThemOpen) {
    ASSERT_TRUE(project.ReCreateLinac(2, 2)); // Elekta (config.linac takes Varian models only)
    const fs::path ct = Repository("hfs", "");
    ASSERT_EQ(runner.Exec({"set.dicom.repository \\path=" + ct.string(), "import.ct"}), RunOutcome::Finished)
        << Command();
    const fs::path repo = dir.path() / "agility";
    fs::create_directories(repo);
    fs::copy_file(vtest::fixturesDir() / "rtplan" / "agility.dcm", repo / "plan.dcm");
    ASSERT_EQ(runner.Exec({"set.dicom.repository \\path=" + repo.string(), "import.plan \\mlc=1"}),
              RunOutcome::Finished)
        << Command();
    EXPECT_TRUE(Has("Warning: Beam 1 has no X jaws in the plan. They are set open at \u00B120.0 cm"))
        << Command();
    EXPECT_TRUE(Has("DICOM-RTPLAN import...OK!")) << Command();
    const TMachine& L = project.Linac();
    ASSERT_EQ(L.nFields(), 3);
    const double y1[] = {6.0, 4.5, 4.5}, y2[] = {4.0, 2.5, 2.5}; // ASYMY [-60, 40], then [-45, 25]
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TJaws& j = L.Field(i).Jaws;
        EXPECT_DOUBLE_EQ(j.x1, 20.0);
        EXPECT_DOUBLE_EQ(j.x2, 20.0);
        EXPECT_DOUBLE_EQ(j.y1, y1[i]);
        EXPECT_DOUBLE_EQ(j.y2, y2[i]);
        EXPECT_EQ(L.Field(i).MLC.Code, 1);
    }
    ExpectSavedEqualsCurrent();
    // The console holds the lines of the last run.
    const std::string refused = "Error: The plan has no jaw positions. The plan will be not imported";
    EXPECT_FALSE(Has(refused));
    for (const char* plan : {"nojaws_y.dcm", "nojaws_listed.dcm"}) {
        SCOPED_TRACE(plan);
        const fs::path broken = dir.path() / plan;
        fs::create_directories(broken);
        fs::copy_file(vtest::fixturesDir() / "rtplan" / plan, broken / "plan.dcm");
        const std::vector<std::string> before = TextOf(project);
        EXPECT_EQ(runner.Exec({"set.dicom.repository \\path=" + broken.string(), "import.plan \\mlc=1"}),
                  RunOutcome::Error)
            << Command();
        EXPECT_TRUE(Has(refused)) << Command();
        EXPECT_EQ(TextOf(project), before);
    }
}

// A wedge and a jaw sweeping across the field are not in the fields: the
// console says so per beam, and DEX.xml holds one table per warning.
TEST_F(ImportPlanTest, ModifiersNotRepresentedAreSaidAndGoToDEX) {
    runner.ProjectFolderAndId = [this] { return std::make_pair(project.Path, project.Id); };
    const fs::path ct = Repository("hfs", "");
    ASSERT_EQ(runner.Exec({"set.dicom.repository \\path=" + ct.string(), "import.ct"}), RunOutcome::Finished)
        << Command();
    const struct {
        const char* plan;
        const char* kind;
        const char* warning;
    } cases[] = {
        {"wedge30.dcm", "WEDGE",
         "Warning: Beam 1 (Beam 1): the wedge W30 (STANDARD, 30 deg) is not represented: the fields are imported "
         "without it"},
        {"jaw_sweep.dcm", "JAWS",
         "Warning: Beam 1 (Beam 1): jaw Y2 moves 9.5 cm from one field to the next: its motion between control "
         "points is not represented (increase the control points)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        const fs::path repo = dir.path() / c.kind;
        fs::create_directories(repo);
        fs::copy_file(vtest::fixturesDir() / "rtplan" / c.plan, repo / "plan.dcm");
        ASSERT_EQ(runner.Exec({"set.dicom.repository \\path=" + repo.string(), "import.plan \\mlc=300"}),
                  RunOutcome::Finished)
            << Command();
        EXPECT_TRUE(Has(c.warning)) << Command();
        EXPECT_TRUE(Has("DICOM-RTPLAN import...OK!"));
        auto dex = TDataEx::CreateFromFile(project.Path);
        ASSERT_FALSE(dex->IntErr);
        ASSERT_EQ(dex->dexTables.size(), 1u);
        const TXMLData& t = dex->dexTables[0];
        EXPECT_EQ(t.res_type, "VEX_PLAN_WARNING");
        EXPECT_EQ(t.region_id, "Beam 1");
        EXPECT_EQ(t.region_type, c.kind);
        EXPECT_EQ(t.dose_mode, c.warning);
        EXPECT_EQ(t.setting[0], 1.0);
    }
}

// DICOM texts are padded to an even length: the project file and the DICOM
// reference data hold them without the padding.
TEST_F(ImportPlanTest, DicomTextsAreStoredWithoutTheirPadding) {
    const fs::path repo = Repository("hfs", "pos_HFS.dcm");
    ASSERT_EQ(runner.Exec({"set.dicom.repository \\path=" + repo.string(), "import.ct", "import.plan \\mlc=300"}),
              RunOutcome::Finished)
        << Command();
    EXPECT_EQ(project.Linac().PlanName, "Plan1"); // "Plan1 " in the file
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadTextLines(fs::path(project.Path) / (project.Id + ".vpj"), lines));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "PLANNAME=Plan1"), lines.end());
    ASSERT_TRUE(ReadTextLines(fs::path(project.Path) / (project.Id + "-ixdicom.dta"), lines));
    ASSERT_GE(lines.size(), 10u);
    for (const std::string& l : lines) {
        ASSERT_FALSE(l.empty());
        EXPECT_NE(l.back(), ' ') << l;
        EXPECT_EQ(l.find('\0'), std::string::npos) << l;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ID=VOREN-CT-01"), lines.end());
}

} // namespace
