/*
 * Exercises the dialog model behind creating, saving as and showing the properties of a project,
 * without any window. A test puts the model in one of three modes with ShowAsNew, ShowAsSaveAs or
 * ShowAsProperties, plays the user through the setters, and then compares the view, the answer of
 * Ok or the collected Result. The order of calls matters, because linac choice, notes and the
 * permission to close carry over from one showing to the next. Message texts are compared to the
 * letter, so odd wording and spacing in them is part of what is checked.
 */
#include "model/Project.h"
#include "setup/NewProjectModel.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace voren;
using Model = TNewProjectModel;

namespace {

// Follows "The project " and the ID as typed. The \r is a line break inside the message and takes
// part in the exact comparison.
const std::string Exists = " already exists.\rUse a different ID.";

// GoogleTest builds a new fixture for each test, so the model starts unshown, with no button
// pressed, and the folder starts empty.
class NewProject : public ::testing::Test {
protected:
    vtest::TempDir dir;
    Model m;
    const Model::View& v() const { return m.GetView(); }
};

} // namespace

// The expected order is empty, then blank, then forbidden characters. A tab does not count as a
// blank and falls through to the character check. For "caf\xC3\xA9" the message must quote both
// bytes of the UTF-8 character, since one byte alone would be broken text.
TEST(NewProjectId, ChecksRunInOrderWithTheirTexts) {
    struct Case {
        const char* id;
        const char* hint; // empty: accepted
    } cases[] = {
        {"", " The field ID cannot be empty."},
        {"my plan", " The field ID cannot contains space characters"},
        {" ", " The field ID cannot contains space characters"},
        {"a.b c", " The field ID cannot contains space characters"}, // the blank is checked first
        {".", " The field ID contains no-allowed characters (\".\")"},
        {"v1.2", " The field ID contains no-allowed characters (\".\")"},
        {"..", " The field ID contains no-allowed characters (\".\")"},
        {"/", " The field ID contains no-allowed characters (\"/\")"},
        {"a/b", " The field ID contains no-allowed characters (\"/\")"},
        {"a\\b", " The field ID contains no-allowed characters (\"\\\")"},
        {"c:x", " The field ID contains no-allowed characters (\":\")"},
        {"tab\there", " The field ID contains no-allowed characters (\"\t\")"},
        {"caf\xC3\xA9", " The field ID contains no-allowed characters (\"\xC3\xA9\")"},
        {"a-b_c", ""},
        {"-", ""},
        {"_", ""},
        {"Case7", ""},
    };
    for (const auto& c : cases) {
        const EditCheck r = CheckNewProjectId(c.id);
        // An empty hint starts with its terminating zero, so acceptance is expected exactly when
        // there is no message.
        EXPECT_EQ(r.Ok, *c.hint == 0) << c.id;
        EXPECT_EQ(r.Hint, c.hint) << c.id;
        // What the rule accepts is always a safe file stem.
        if (r.Ok) {
            EXPECT_TRUE(IsValidProjectId(c.id)) << c.id;
        }
    }
}

TEST_F(NewProject, OkChecksTheIdThenThePlaceInTheParentFolder) {
    // One folder and one plain file occupy names in the parent folder, because either kind must
    // block a new project. "CASE1" must be refused even on a file system that tells letter cases
    // apart, so a plain existence test would not be enough there.
    fs::create_directory(dir / "Case1");
    vtest::writeFile(dir / "plan7", "x");
    struct Case {
        const char* id;
        std::string hint;
    } cases[] = {
        {"", " The field ID cannot be empty."},
        {"my plan", " The field ID cannot contains space characters"},
        {".", " The field ID contains no-allowed characters (\".\")"},
        {"/", " The field ID contains no-allowed characters (\"/\")"},
        {"CASE1", "The project CASE1" + Exists}, // a folder in another letter case
        {"case1", "The project case1" + Exists},
        {"plan7", "The project plan7" + Exists}, // a file of that name
        {"a-b_c", ""},
        {"Case2", ""},
    };
    for (const auto& c : cases) {
        m.ShowAsNew(dir.path());
        m.SetId(c.id);
        const EditCheck r = m.Ok();
        EXPECT_EQ(r.Ok, c.hint.empty()) << c.id;
        EXPECT_EQ(r.Hint, c.hint) << c.id;
        EXPECT_EQ(m.CanClose(), r.Ok) << c.id;
    }
    // A parent folder that does not exist yet takes any valid Id.
    m.ShowAsSaveAs(dir / "new" / "deeper", 6, 2);
    // "Case1" is taken in the temporary folder but not in the chosen parent, which shows that the
    // lookup follows the folder given to the last showing.
    m.SetId("Case1");
    EXPECT_TRUE(m.Ok().Ok);
}

TEST_F(NewProject, PropertiesOkSkipsTheChecks) {
    // The folder of an open project already exists, so the check made for a new project would
    // refuse "P1" here.
    fs::create_directory(dir / "P1");
    m.FillFrom("P1", "Plan one", {"a note"}, 6, 2, dir.path());
    m.ShowAsProperties();
    EXPECT_TRUE(m.Ok().Ok);
    EXPECT_TRUE(m.CanClose());
}

TEST_F(NewProject, LinacListOffersModelsThreeToEight) {
    const auto items = Model::LinacItems();
    const std::vector<std::string> names = {"Varian Clinac 600C", "Varian Clinac 600CD", "Varian Unique",
                                            "Varian Clinac 2100", "Varian Clinac 2300", "FakeBeam"};
    EXPECT_EQ(items, names);
    // Item and model differ by a fixed 3: item 0 is model 3 and item 5 is model 8. Models outside
    // that range map to -1.
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(Model::ModelOfItem(k), k + 3);
        EXPECT_EQ(Model::ItemOfModel(k + 3), k);
    }
    for (int model : {0, 1, 2, 9, 10}) EXPECT_EQ(Model::ItemOfModel(model), -1) << model;
}

TEST_F(NewProject, LinacRuleOverModelsAndModes) {
    // In New mode the choice of a model sets the operation-mode group.
    for (int model = 3; model <= 8; ++model) {
        for (int startMode : {0, 1}) {
            m.ShowAsNew(dir.path());
            // Model 6 must come first. New keeps the last choice, so the previous round may have
            // left a model that disables the group, and the mode change on the next line would
            // then be refused.
            m.SetLinacItem(Model::ItemOfModel(6));
            ASSERT_TRUE(m.SetOpModeIndex(startMode).Ok);
            EXPECT_TRUE(m.SetLinacItem(Model::ItemOfModel(model)).Ok);
            const bool electrons = model == 6 || model == 7;
            EXPECT_EQ(v().OpModeEnabled, electrons) << model;
            // Only models 6 and 7 leave the user's mode alone; the others force index 1. Starting
            // from index 0, model 7 stays at 0 and yields OpMode 1, while model 3 moves to 1 and
            // yields OpMode 2.
            EXPECT_EQ(v().OpModeIndex, electrons ? startMode : 1) << model;
            EXPECT_EQ(m.Result().LinacModel, model);
            EXPECT_EQ(m.Result().OpMode, electrons ? startMode + 1 : 2);
        }
    }
    // In Save As mode the project's values are shown and the group stays disabled.
    for (int model = 3; model <= 8; ++model) {
        for (int opMode : {1, 2}) {
            m.ShowAsSaveAs(dir.path(), model, opMode);
            EXPECT_EQ(v().LinacItem, model - 3);
            EXPECT_EQ(v().OpModeIndex, opMode - 1);
            EXPECT_FALSE(v().OpModeEnabled);
            EXPECT_FALSE(v().LinacEnabled);
            // Model 6 would enable the group in New mode, so it is the telling choice for showing
            // that Save As keeps it disabled.
            m.SetLinacItem(Model::ItemOfModel(6));
            EXPECT_FALSE(v().OpModeEnabled) << model;
            // 1 minus the index names the other button, so the refused request is a real change.
            EXPECT_FALSE(m.SetOpModeIndex(1 - v().OpModeIndex).Ok);
        }
    }
    EXPECT_FALSE(m.SetLinacItem(-1).Ok);
    // The last item is 5, so 6 is the first index past the end.
    EXPECT_FALSE(m.SetLinacItem(6).Ok);
    EXPECT_FALSE(m.SetOpModeIndex(2).Ok);
}

TEST_F(NewProject, FirstNewShowsModelSixWithPhotons) {
    EXPECT_EQ(v().Caption, "New Simulation Project");
    m.ShowAsNew(dir.path());
    // The trailing space belongs to the expected caption.
    EXPECT_EQ(v().Caption, "New Project ");
    EXPECT_EQ(v().LinacItem, 3);
    EXPECT_EQ(v().OpModeIndex, 1);
    EXPECT_TRUE(v().OpModeEnabled);
    EXPECT_TRUE(v().LinacEnabled);
    EXPECT_TRUE(v().IdEnabled);
    EXPECT_TRUE(v().BrowseEnabled);
    // While the ID is empty the path label shows the parent folder alone; once there is an ID, its
    // folder name is appended.
    EXPECT_EQ(v().TextPath, dir.path().string());
    EXPECT_EQ(v().TextFname, "");
    // The next New keeps the last choice; the rule applies to it.
    m.SetLinacItem(Model::ItemOfModel(4));
    m.ShowAsNew(dir.path());
    EXPECT_EQ(v().LinacItem, 1);
    EXPECT_FALSE(v().OpModeEnabled);
}

TEST_F(NewProject, ShowRulesPerMode) {
    m.ShowAsNew(dir.path());
    m.SetId("A1");
    m.SetName("First");
    m.SetNotes("line 1\nline 2");
    // Save As keeps the notes, clears Id, name and file name.
    m.ShowAsSaveAs(dir / "other", 7, 1);
    EXPECT_EQ(v().Caption, "Project Save As");
    EXPECT_EQ(v().Notes, "line 1\nline 2");
    EXPECT_EQ(v().Id, "");
    EXPECT_EQ(v().Name, "");
    EXPECT_EQ(v().TextFname, "");
    EXPECT_EQ(v().TextPath, (dir / "other").string());
    EXPECT_TRUE(v().IdEnabled);
    EXPECT_TRUE(v().BrowseEnabled);
    EXPECT_TRUE(m.SaveAs());
    // An electron project shows "Electron" in the disabled group.
    EXPECT_EQ(v().OpModeIndex, 0);
    EXPECT_FALSE(v().OpModeEnabled);
    // The project's own notes may be passed in.
    const std::vector<std::string> notes = {"project note"};
    // Without the fourth argument the notes already in the dialog stay, as checked above; with it
    // they are replaced.
    m.ShowAsSaveAs(dir.path(), 6, 2, &notes);
    EXPECT_EQ(v().Notes, "project note");
    // New clears the notes.
    m.ShowAsNew(dir.path());
    EXPECT_EQ(v().Notes, "");
    EXPECT_FALSE(m.SaveAs());
    EXPECT_FALSE(m.ShowLtd());
    // Properties disables Id, list, group and Browse and keeps what the caller filled.
    m.FillFrom("P9", "Nine", {"n1", "n2"}, 5, 2, dir.path());
    m.ShowAsProperties();
    EXPECT_EQ(v().Caption, "Project Properties");
    EXPECT_TRUE(m.ShowLtd());
    EXPECT_FALSE(v().IdEnabled);
    EXPECT_FALSE(v().LinacEnabled);
    EXPECT_FALSE(v().OpModeEnabled);
    EXPECT_FALSE(v().BrowseEnabled);
    EXPECT_EQ(v().Id, "P9");
    EXPECT_EQ(v().Name, "Nine");
    EXPECT_EQ(v().Notes, "n1\nn2");
    EXPECT_EQ(v().LinacItem, 2);
    EXPECT_EQ(v().TextPath, (dir / "P9").string());
}

TEST_F(NewProject, ModelOutsideTheListShowsNoItemAndIsKept) {
    m.FillFrom("P1", "One", {}, 1, 1, dir.path());
    m.ShowAsProperties();
    EXPECT_EQ(v().LinacItem, -1);
    // The list cannot show model 1, yet the result must still carry it, or confirming the
    // properties of such a project would change its linac.
    EXPECT_EQ(m.Result().LinacModel, 1);
    m.ShowAsSaveAs(dir.path(), 9, 2);
    EXPECT_EQ(v().LinacItem, -1);
    EXPECT_EQ(m.Result().LinacModel, 9);
    // New never goes without a model of the list.
    m.ShowAsNew(dir.path());
    EXPECT_EQ(v().LinacItem, 3);
    EXPECT_EQ(m.Result().LinacModel, 6);
}

TEST_F(NewProject, LabelsFollowTheIdAndTheChosenFolder) {
    m.ShowAsNew(dir.path());
    m.SetId("Plan_1");
    EXPECT_EQ(v().TextFname, "Plan_1.vpj");
    EXPECT_EQ(v().TextFnameHint, "Plan_1.vpj");
    EXPECT_EQ(v().TextPath, (dir / "Plan_1").string());
    // The label includes the project's folder, whereas its hint names only the parent.
    EXPECT_EQ(v().TextPathHint, dir.path().string());
    m.ChooseFolder(dir / "sub");
    EXPECT_EQ(v().TextPath, (dir / "sub" / "Plan_1").string());
    EXPECT_EQ(v().TextPathHint, (dir / "sub").string());
    EXPECT_EQ(m.StrPath(), dir / "sub");
    EXPECT_EQ(m.CurrentFolder(), dir.path()); // the browser still starts here
    // Lengths are cut like the edits do.
    m.SetId(std::string(25, 'x'));
    // An ID is cut to 20 characters and a name to 80, without an error.
    EXPECT_EQ(v().Id, std::string(20, 'x'));
    m.SetName(std::string(90, 'n'));
    EXPECT_EQ(v().Name, std::string(80, 'n'));
    // A broken Id shows its message as the edit's hint; an empty one does not.
    m.SetId("a b");
    EXPECT_EQ(v().IdHint, " The field ID cannot contains space characters");
    m.SetId("");
    EXPECT_EQ(v().IdHint, "");
}

TEST_F(NewProject, CanCloseFollowsTheButtonsAndSurvivesShowing) {
    EXPECT_FALSE(m.CloseQuery()); // no button pressed yet
    m.ShowAsNew(dir.path());
    EXPECT_FALSE(m.Ok().Ok); // empty Id
    EXPECT_FALSE(m.CloseQuery());
    m.Cancel();
    EXPECT_TRUE(m.CloseQuery());
    // Not reset by the next showing.
    m.ShowAsNew(dir.path());
    EXPECT_TRUE(m.CloseQuery());
    m.SetId("bad id");
    // Called for its effect: the failed check withdraws the permission to close that Cancel had
    // given.
    m.Ok();
    EXPECT_FALSE(m.CloseQuery());
    m.SetId("good");
    EXPECT_TRUE(m.Ok().Ok);
    EXPECT_TRUE(m.CloseQuery());
    // Closing resets the Properties mode flag.
    m.ShowAsProperties();
    EXPECT_TRUE(m.ShowLtd());
    // Called for its side effect on the mode flag; the answer itself is not needed here.
    m.CloseQuery();
    EXPECT_FALSE(m.ShowLtd());
}

TEST_F(NewProject, TheCallerReadsTheValuesAfterOk) {
    m.ShowAsNew(dir.path());
    m.SetId("Water-6MV");
    m.SetName("Water phantom 6 MV");
    m.SetNotes("first\nsecond\n");
    // The model is set before the mode, since index 0 is accepted only while a model with both
    // modes is selected.
    m.SetLinacItem(Model::ItemOfModel(7));
    m.SetOpModeIndex(0);
    m.ChooseFolder(dir / "plans");
    ASSERT_TRUE(m.Ok().Ok);
    const NewProjectResult r = m.Result();
    EXPECT_EQ(r.Id, "Water-6MV");
    EXPECT_EQ(r.Name, "Water phantom 6 MV");
    // The newline at the end of the text closes the second line and does not add an empty third
    // one.
    EXPECT_EQ(r.Notes, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(r.FileName, "Water-6MV.vpj");
    EXPECT_EQ(r.Path, dir / "plans");
    // Path is the chosen parent, and Folder is that parent with the ID appended.
    EXPECT_EQ(r.Folder, dir / "plans" / "Water-6MV");
    EXPECT_EQ(r.LinacModel, 7);
    EXPECT_EQ(r.OpMode, 1);
    m.SetNotes("");
    // Empty text gives no lines at all, not a single empty one.
    EXPECT_TRUE(m.Result().Notes.empty());
}
