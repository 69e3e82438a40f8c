/*
 * Runs the import.dynalogs macro command over a temporary copy of log files and checks the rebuilt
 * plan, the console text and, in places, the saved project. The fixture prepares a three-beam plan
 * that fits those logs and points the shared import path at the copy. The tests then vary the
 * options, the plan or the folder before calling Exec. The expected field counts and messages
 * belong to that set of logs, so changing the fixture files changes the numbers here.
 */
#include "macro_fixture.h"

#include "model/Field.h"
#include "shell/MacroLogCommands.h"

namespace fs = std::filesystem;
using namespace voren;
using namespace macrotest;

namespace {

// Only read from: the fixture copies the logs out of it, so a test may delete its copies freely.
const fs::path kSet = fs::path(VOREN_FIXTURES_DIR) / "machinelogs" / "dlg" / "order312";

class ImportDynalogs : public MacroProjectTest {
protected:
    // The fields must exist before they are given leaves, hence ResetFields first. Three fields
    // for three beams make one field per beam, and 60 leaves is what the logs need: with 40 in one
    // field the import is refused.
    ImportDynalogs() {
        RegisterLogCommands(runner);
        TMachine& m = project.Linac();
        m.ResetFields(3);
        m.nBeams = 3;
        m.PlanUID = "1.2.826.0.1.3680043.9.7777.1.2";
        for (int i = 0; i < 3; ++i) m.Field(i).MLC.NLeaves = 60;
        fs::create_directories(logs);
        for (const auto& e : fs::directory_iterator(kSet))
            if (e.path().extension() == ".dlg") fs::copy_file(e.path(), logs / e.path().filename());
        // Shared state that outlives the fixture, so the destructor clears it again for the tests
        // that follow.
        DicomImportPath() = logs.string();
    }
    ~ImportDynalogs() override { DicomImportPath().clear(); }
    // Initialised before the constructor body runs and after the base class has made dir, so the
    // body can already create this folder.
    fs::path logs = dir.path() / "logs";
};

TEST_F(ImportDynalogs, SegmentSamplingRebuildsAndSavesThePlan) {
    EXPECT_EQ(runner.Exec({"import.dynalogs \\timeres=100"}), RunOutcome::Finished) << Command();
    for (const char* line : {"Dynalog/trajectory files decoding", "Dynalog files found: ",
                             "    A20240101100000_PAT01.dlg", "Total records in dynalogs: 27",
                             "Actual records in reconstruction: 27",
                             "Reconstruction by segment plus records exceding tolerance: 0.10 mm",
                             "The plan was modified and saved!", "Plan reconstruction from dynalog/trajectory files...OK"})
        EXPECT_TRUE(Has(line) || Command().find(line) != std::string::npos) << line << "\n" << Command();
    // One field per reconstructed record, while the beam count stays 3: fields are control points
    // here, several to a beam.
    EXPECT_EQ(project.Linac().nFields(), 27);
    EXPECT_EQ(project.Linac().nBeams, 3);
    EXPECT_EQ(project.InvalidDose, 1);
    EXPECT_GE(saves, 1);
    ExpectSavedEqualsCurrent();
}

TEST_F(ImportDynalogs, UniformSamplingAndAngles) {
    EXPECT_EQ(runner.Exec({"import.dynalogs \\uniform \\timeres=150 \\resetangles"}), RunOutcome::Finished)
        << Command();
    EXPECT_NE(Command().find("Uniform reconstruction with time resolution: 150 ms"), std::string::npos) << Command();
    EXPECT_NE(Command().find("All angles were reset to 0 degrees"), std::string::npos);
    EXPECT_EQ(project.Linac().nFields(), 10);
    // Index 3 exists only after the rebuild, since the plan started with fields 0 to 2.
    EXPECT_EQ(project.Linac().Field(3).Direction.G, 0.0);
}

TEST_F(ImportDynalogs, OtherPlanAndRefusals) {
    // A foreign UID does not stop the import; it costs a warning and the plan's couch angle and
    // isocentre. The negative tolerance is reported as 0.30, without its sign.
    project.Linac().PlanUID = "9.9";
    EXPECT_EQ(runner.Exec({"import.dynalogs \\tolerance=-0.3"}), RunOutcome::Finished) << Command();
    EXPECT_NE(Command().find("  Warning: The UID in the dynalog files does not match the one of the Plan"),
              std::string::npos);
    EXPECT_NE(Command().find("The table angle was set to 0 degrees and the isocenter was positioned at (0,0,0) cm"),
              std::string::npos);
    EXPECT_NE(Command().find("exceding tolerance: 0.30 mm"), std::string::npos);
    EXPECT_EQ(project.Linac().nFields(), 12);
    // No logs in the folder: the plan stays, the step fails.
    const auto before = TextOf(project);
    for (const auto& e : fs::directory_iterator(logs)) fs::remove(e.path());
    EXPECT_EQ(runner.Exec({"import.dynalogs"}), RunOutcome::Error);
    EXPECT_NE(Command().find("  Error: Unable to find dynalog or trajectory files in the specified path"),
              std::string::npos);
    EXPECT_EQ(TextOf(project), before);
}

TEST_F(ImportDynalogs, ProjectWithoutMatchingMlcIsLeftAlone) {
    // Fields 1 and 2 keep their 60 leaves: one field that does not fit is enough to refuse the
    // import.
    project.Linac().Field(0).MLC.NLeaves = 40;
    const auto before = TextOf(project);
    EXPECT_EQ(runner.Exec({"import.dynalogs"}), RunOutcome::Error);
    EXPECT_NE(Command().find("does not match the one of the MLC in the current plan"), std::string::npos);
    EXPECT_EQ(TextOf(project), before);
}

// A beam delivered in two parts (two pairs of beam 2) with the plan's UID:
// the plan's beams keep their isocentre, couch and weights.
TEST_F(ImportDynalogs, BeamInTwoPartsIsRebuiltAtThePlansIsocentre) {
    for (const auto& e : fs::directory_iterator(logs)) fs::remove(e.path());
    for (const auto& e : fs::directory_iterator(kSet.parent_path() / "split"))
        if (e.path().extension() == ".dlg") fs::copy_file(e.path(), logs / e.path().filename());
    TMachine& m = project.Linac();
    m.ResetFields(2);
    m.nBeams = 2;
    m.PlanUID = "1.2.826.0.1.3680043.9.7777.1.2";
    // Each beam gets its own couch angle, 15 and 30 degrees, so that a rebuilt field can be traced
    // to the beam it came from.
    for (int i = 0; i < 2; ++i) {
        m.Field(i).beamg = i;
        m.Field(i).MLC.NLeaves = 60;
        m.Field(i).weight = 0.5;
        m.Field(i).Direction.T = 15.0 * (i + 1);
        m.Field(i).SetIsocenter(1.5, -2.5, 3.5);
    }
    EXPECT_EQ(runner.Exec({"import.dynalogs \\uniform \\timeres=150"}), RunOutcome::Finished) << Command();
    EXPECT_EQ(Command().find("Warning: The UID in the dynalog files does not match"), std::string::npos) << Command();
    EXPECT_EQ(Command().find("the isocenter was positioned at (0,0,0) cm"), std::string::npos) << Command();
    const TMachine& L = project.Linac();
    ASSERT_EQ(L.nBeams, 2);
    // Without more fields than at the start, the loop below could pass on a plan that was never
    // rebuilt.
    ASSERT_GT(L.nFields(), 2);
    for (int32_t i = 0; i < L.nFields(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(L.Field(i).IsoPos.X, 1.5);
        EXPECT_DOUBLE_EQ(L.Field(i).IsoPos.Z, 3.5);
        // A control point of beam 1 must have 15 * (1 + 1) = 30 degrees.
        EXPECT_DOUBLE_EQ(L.Field(i).Direction.T, 15.0 * (L.Field(i).beamg + 1));
    }
    ExpectSavedEqualsCurrent();
}

// The save that follows the reconstruction may write progress lines of its
// own (a phantom turned into its CT geometry): the reconstruction's line keeps
// its last rewrite with the number of fields.
TEST_F(ImportDynalogs, ProgressLineKeepsItsCountWhenTheSaveReportsProgress) {
    auto nested = MessageManager::Default().Subscribe([](const VORENMessage& m) {
        if (m.MsgCode != msg::SaveRequest) return;
        // Opened while the import is still waiting for its save, and closed when the handler
        // returns.
        ScopedProgressLine line("Segmenting: ");
        UpdateProgressLine("", "", " 50 %", 50);
    });
    EXPECT_EQ(runner.Exec({"import.dynalogs \\timeres=100"}), RunOutcome::Finished) << Command();
    // Guards against a console with no such line, where the loop would check nothing.
    bool found = false;
    for (const ConsoleLine& l : runner.CommandConsole().Lines()) {
        const std::string t = l.Text();
        if (t.find("Reconstructing: ") != std::string::npos) {
            EXPECT_NE(t.find(" 27 control points"), std::string::npos) << t;
            found = true;
        }
    }
    EXPECT_TRUE(found) << Command();
    EXPECT_TRUE(Has("The plan was modified and saved!"));
}

} // namespace
