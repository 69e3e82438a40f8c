/*
 * Exercises the set-up page's model without a window: first the free rules for segment boxes and
 * beam values, then the view the model builds from a project. The fixture holds a project in a
 * temporary folder, scripted answers to questions and a record of the message codes sent. A test
 * prepares the project, builds the model on it, edits through the model and then compares the
 * view, the project and the codes. When fields or patient data are changed directly after that,
 * UpdateS2 or UpdateS3 runs before the view is read again.
 */
#include "dose/CTVolume.h"
#include "model/Messages.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "setup/SetupModel.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace voren;
using M = TSetupModel;

namespace {

// Declaration order matters: `scope` refers to `ui` and the callback of `sub` writes to `sent`, so
// each stands after the member it uses and is destroyed before it.
class Setup : public ::testing::Test {
protected:
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir dir;
    TProject p{"Case1", "Case 1", "", 7, 2};
    std::vector<int32_t> sent;
    // Keeps the codes in order of arrival. Tests that count them clear `sent` first, so that codes
    // from building the model are left out.
    MessageManager::Subscription sub =
        MessageManager::Default().Subscribe([this](const VORENMessage& m) { sent.push_back(m.MsgCode); });

    void SetUp() override {
        // The CT volume and the log files of later tests are written to this folder, so the
        // project has to point there before a model looks for them.
        p.Path = dir.path().string();
        p.Linac().ResetFields(3);
    }
    // A dynamic plan: `beams` beams of `cps` control points; `arc` turns the gantry.
    void Dynamic(int beams, int cps, bool arc) {
        TMachine& m = p.Linac();
        m.ResetFields(beams * cps);
        // Fields lie beam by beam. With 2 beams of 3 points, beamg runs 0, 0, 0, 1, 1, 1; an arc
        // of 4 points has G at 0, 10, 20 and 30.
        for (int i = 0; i < beams * cps; ++i) {
            m.Field(i).beamg = i / cps;
            m.Field(i).Direction.G = arc ? 10.0 * (i % cps) : 90.0;
        }
        // A dynamic plan has fewer beams than fields, for example 2 beams over 6 fields, and the
        // grid then shows one row per beam.
        m.nBeams = beams;
    }
};

SegmentState S(bool a, bool calc = false) {
    return {a, calc, calc};
}

} // namespace

TEST(SetupRules, SegmentBoxesTruthTable) {
    // s2 unchecked: s1 active or s1 with results.
    EXPECT_FALSE(CanActivateSeg(S(false)));
    EXPECT_TRUE(CanActivateSeg(S(true)));
    EXPECT_TRUE(CanActivateSeg(S(false, true)));
    // With s3 off, s2 may be unchecked in both cases. With s3 on, it needs results of its own and
    // an inactive s1: {false, true, true} passes, while {true, true, true} fails despite the
    // results.
    struct Case {
        bool s1a, s2calc, s3a, ok;
    } cases[] = {
        {false, false, false, true}, {true, true, false, true},  {false, false, true, false},
        {true, true, true, false},   {false, true, true, true},  {true, false, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanDeactivateSeg(S(c.s1a), S(true, c.s2calc), S(c.s3a)), c.ok)
            << c.s1a << c.s2calc << c.s3a;
    // Refused when the state is active and the second argument is 1; changing either one lifts the
    // refusal.
    EXPECT_FALSE(CanDeactivateS3(S(true), 1));
    EXPECT_TRUE(CanDeactivateS3(S(true), 0));
    EXPECT_TRUE(CanDeactivateS3(S(false), 1));
}

TEST(SetupRules, ValidateS1EdgeCases) {
    // E and W share one verdict: 6.0 passes with 9.98 but not with 10.0, and 29.0 fails with 2.0.
    // The upper limits of r and t are inclusive, so 0.8 and 20 pass while 0.81 and 20.01 fail.
    // Text that is no number fails its own verdict and leaves the others alone.
    struct Case {
        const char *E, *W, *r, *t;
        bool e, rr, th;
    } cases[] = {
        {"6.0", "10.0", "0.1", "1", false, true, true}, {"6.0", "9.98", "0.1", "1", true, true, true},
        {"6.0", "0", "0.1", "1", true, true, true},     {"6.0", "-0.1", "0.1", "1", false, true, true},
        {"29.0", "2.0", "0.1", "1", false, true, true}, {"6", "0", "0.8", "20", true, true, true},
        {"6", "0", "0.81", "20.01", true, false, false}, {"abc", "0", "x", "1", false, false, true},
        {"6", "0", "-0.01", "-1", true, false, false},
    };
    for (const auto& c : cases) {
        const S1Check r = ValidateS1(c.E, c.W, c.r, c.t);
        EXPECT_EQ(r.Energy, c.e) << c.E << " " << c.W;
        EXPECT_EQ(r.Radius, c.rr) << c.r;
        EXPECT_EQ(r.Theta, c.th) << c.t;
        EXPECT_EQ(r.All(), c.e && c.rr && c.th);
    }
}

// A refresh shows the project; its unsaved changes stay marked, so that the
// save question still asks about them and Save stays available.
TEST_F(Setup, RefreshShowsSegmentsPagesAndKeepsUnsavedChanges) {
    // Leaves s1 off but with results, and s2 on, a pair that the activation rule accepts.
    p.ChangeStatus(Segments::s1, StatusClearActive, true);
    p.ChangeStatus(Segments::s2, StatusActive, true);
    p.ChangeStatus(Segments::s1, StatusCalculated, true);
    M m(p);
    const M::View& v = m.GetView();
    EXPECT_TRUE(p.Changed);
    EXPECT_TRUE(p.segHasChanged(Segments::s2));
    EXPECT_EQ(v.ActivePage, 1);
    EXPECT_TRUE(v.Segments[1].Checked);
    EXPECT_TRUE(v.Highlight[1]);
    EXPECT_FALSE(v.Highlight[0]);
    EXPECT_TRUE(v.Segments[0].CalculatedLit);
    // Just StatusCalculated was set for s1, yet the simulated light is on too.
    EXPECT_TRUE(v.Segments[0].SimulatedLit);
    EXPECT_FALSE(v.Segments[1].SimulatedLit);
    EXPECT_TRUE(v.Segments[2].Enabled); // s2 active
    EXPECT_EQ(v.NomELabel, "Nominal Energy (MV)");
    EXPECT_EQ(v.S1Text[0], "5.400");
    EXPECT_FALSE(m.FirstTime());
}

TEST_F(Setup, AreYouSureAnswers) {
    p.ChangeStatus(Segments::s1, StatusClearActive, false);
    p.ChangeStatus(Segments::s1, StatusCalculated, false);
    M m(p);
    // The answer has to be queued before the call, because the question is asked and answered
    // inside it.
    ui.Answers = {Answer::No};
    m.SetSegmentActive(0, true);
    ASSERT_EQ(ui.Questions.size(), 1u);
    EXPECT_EQ(ui.Questions[0].Text, M::AreYouSureText("Case1"));
    EXPECT_EQ(ui.Questions[0].Buttons, QuestionButtons::YesNo);
    EXPECT_EQ(ui.Questions[0].Default, Answer::No);
    EXPECT_FALSE(p.QueryStatus(Segments::s1, StatusActive));
    // After No, both the project and the box in the view are still off.
    EXPECT_FALSE(m.GetView().Segments[0].Checked);
    EXPECT_TRUE(p.Changed);
    EXPECT_FALSE(p.segHasChanged(Segments::s1));

    ui.Answers = {Answer::Yes};
    m.SetSegmentActive(0, true);
    EXPECT_TRUE(p.QueryStatus(Segments::s1, StatusActive));
    EXPECT_TRUE(m.GetView().Highlight[0]);
    // No question for a segment without results.
    m.SetSegmentActive(1, true);
    EXPECT_EQ(ui.Questions.size(), 2u);
    EXPECT_TRUE(p.QueryStatus(Segments::s2, StatusActive));
}

TEST_F(Setup, PrimaryBeamEditsWriteValidValuesAndKeepThePhaseSpaceLink) {
    M m(p);
    p.Linac().Beam.PSFname = "link.psf";
    sent.clear();
    EXPECT_TRUE(m.SetS1Text(M::InEnergy, "6.5").Ok);
    EXPECT_DOUBLE_EQ(p.Linac().Beam.Einitial, 6.5);
    EXPECT_EQ(p.Linac().Beam.PSFname, "link.psf");
    EXPECT_TRUE(p.Changed);
    EXPECT_TRUE(p.segHasChanged(Segments::s1));
    EXPECT_EQ(sent, std::vector<int32_t>{1040});

    // Just above the inclusive limit of 0.8.
    const EditCheck bad = m.SetS1Text(M::InRadius, "0.81");
    EXPECT_FALSE(bad.Ok);
    EXPECT_EQ(bad.Hint, M::S1Hint(M::InRadius));
    EXPECT_FALSE(m.GetView().S1Ok[M::InRadius]);
    EXPECT_TRUE(m.GetView().S1Ok[M::InEnergy]);
    EXPECT_DOUBLE_EQ(p.Linac().Beam.rFWHM, 0.0); // not stored
    EXPECT_TRUE(p.Changed);                       // the earlier change stays marked
    // The refused text sends a message too, so the count goes from 1 to 2 although nothing is
    // stored.
    EXPECT_EQ(sent.size(), 2u);

    sent.clear();
    // Choosing from the list loads defaults. Unlike a typed energy, this drops the phase space
    // link, and it also replaces the refused radius, which makes that box valid again.
    m.NomEListChange(2);
    EXPECT_EQ(p.Linac().EnergyList.GetSelection(), 2);
    EXPECT_EQ(m.GetView().NomEIndex, 2);
    EXPECT_TRUE(p.Linac().Beam.PSFname.empty()); // defaults clear the link
    EXPECT_TRUE(m.GetView().S1Ok[M::InRadius]);
    EXPECT_EQ(sent, std::vector<int32_t>{1040});
}

TEST_F(Setup, FieldGridRowsForStaticImrtAndArcPlans) {
    p.Linac().Field(1).Direction = T3DAngles{15, 90, 350};
    p.Linac().Field(1).Jaws.Move(3, 4, 5, 6.4);
    p.Linac().Field(1).SetIsocenter(1, -2, 3.456);
    M m(p);
    const auto& rows = m.GetView().FieldRows;
    ASSERT_EQ(rows.size(), 3u);
    // The gantry angle 90 fills two columns, first and last angle, which differ for an arc. Each
    // jaw pair is followed by its sum: 3.0 + 4.0 = 7.0 and 5.0 + 6.4 = 11.4. The isocenter is
    // rounded to two decimals, 3.456 to 3.46.
    const std::array<std::string, M::FieldCols> want{
        "2", "Varian Clinac 2300", "STATIC", "1.0000", "90.0", "90.0", "15.0", "350.0", "3.0", "4.0",
        "7.0", "5.0", "6.4", "11.4", "None", "None", "1.00", "-2.00", "3.46"};
    EXPECT_EQ(rows[1], want);
    EXPECT_TRUE(m.GetView().EditEnabled);
    EXPECT_FALSE(m.GetView().AddEnabled); // water phantom
    EXPECT_TRUE(m.GetView().DelEnabled);
    EXPECT_FALSE(m.GetView().CPEnabled);

    Dynamic(2, 3, false);
    m.UpdateS2();
    ASSERT_EQ(m.GetView().FieldRows.size(), 2u);
    EXPECT_EQ(m.GetView().FieldRows[1][2], "IMRT");
    EXPECT_EQ(m.GetView().FieldRows[1][3], "3.0000");
    EXPECT_FALSE(m.GetView().EditEnabled);
    EXPECT_FALSE(m.GetView().DelEnabled);
    EXPECT_TRUE(m.GetView().CPEnabled);
    // No single field stands behind a row of a dynamic plan, so there is no index to edit.
    EXPECT_EQ(m.EditFieldIndex(), -1);

    Dynamic(1, 4, true);
    m.UpdateS2();
    ASSERT_EQ(m.GetView().FieldRows.size(), 1u);
    EXPECT_EQ(m.GetView().FieldRows[0][2], "ARC");
    EXPECT_EQ(m.GetView().FieldRows[0][4], "0.0");
    // The last of the four control points, 10 * 3.
    EXPECT_EQ(m.GetView().FieldRows[0][5], "30.0");
}

TEST_F(Setup, FieldCommands) {
    p.Patient.Model = pmCT;
    // Marks the last field. Row 2 is selected when AddField runs, so finding 7 in the new field
    // shows that it starts from the last field and not from the selected one.
    p.Linac().Field(2).Jaws.Move(7, 7, 7, 7);
    M m(p);
    EXPECT_TRUE(m.GetView().AddEnabled);
    m.SelectRow(9);
    EXPECT_EQ(m.EditFieldIndex(), 0); // outside the rows: row 1
    // Rows count from 1 and fields from 0.
    m.SelectRow(2);
    EXPECT_EQ(m.EditFieldIndex(), 1);
    sent.clear();
    m.AddField();
    ASSERT_EQ(p.Linac().nFields(), 4);
    EXPECT_DOUBLE_EQ(p.Linac().Field(3).Jaws.x1, 7.0);
    EXPECT_EQ(p.Linac().Field(3).beamg, 3);
    EXPECT_EQ(m.GetView().SelectedRow, 4);
    EXPECT_TRUE(p.segHasChanged(Segments::s2));
    m.SelectRow(1);
    m.DeleteField();
    EXPECT_EQ(p.Linac().nFields(), 3);
    EXPECT_EQ(m.GetView().FieldRows.size(), 3u);
    // One message for the addition and one for the deletion; selecting rows sends none.
    EXPECT_EQ(sent, (std::vector<int32_t>{1040, 1040}));
    p.Linac().ResetFields(1);
    m.UpdateS2();
    // The last remaining field cannot be deleted.
    EXPECT_FALSE(m.GetView().DelEnabled);
}

// Edits outdate the results as the set-up now differs from the one they were
// computed for: a field added and deleted again, a beam value typed back,
// outdate nothing; the dose's mark follows.
TEST_F(Setup, AnEditUndoneAgainOutdatesNoResults) {
    p.Patient.Model = pmCT;
    for (Segments s : {Segments::s1, Segments::s2, Segments::s3}) {
        p.SimData.Setup(s).Active = false; // nothing to run again
        p.SimData.Setup(s).Simulated = true;
        p.SimData.Setup(s).Calculated = true;
    }
    M m(p);
    EXPECT_FALSE(p.DiscardResults());
    m.AddField();
    // The order is s1, s2, s2e, s3. A new field leaves the results of s1 valid, as they do not
    // depend on the fields.
    EXPECT_EQ(p.ChangedSegments(), (std::array<bool, 4>{false, true, true, true}));
    EXPECT_EQ(p.InvalidDose, 1);
    EXPECT_TRUE(p.DiscardResults());
    m.DeleteField(); // the added one, selected
    ASSERT_EQ(p.Linac().nFields(), 3);
    EXPECT_EQ(p.ChangedSegments(), (std::array<bool, 4>{}));
    EXPECT_EQ(p.InvalidDose, 0);
    EXPECT_FALSE(p.DiscardResults());
    // Valid results do not mean a saved project: the mark for unsaved changes stays.
    EXPECT_TRUE(p.Changed);

    // The shown text is typed back later, so the rounded display must lead to the same stored
    // value.
    const std::string energy = m.GetView().S1Text[M::InEnergy];
    ASSERT_TRUE(m.SetS1Text(M::InEnergy, "6.5").Ok);
    // The beam comes before every segment, so this edit outdates all four.
    EXPECT_EQ(p.ChangedSegments(), (std::array<bool, 4>{true, true, true, true}));
    ASSERT_TRUE(m.SetS1Text(M::InEnergy, energy).Ok);
    EXPECT_EQ(p.ChangedSegments(), (std::array<bool, 4>{}));
    EXPECT_FALSE(p.DiscardResults());
}

TEST_F(Setup, PatientGridForPhantomAndCtHeader) {
    TPhantom& ph = p.Patient.Phantom;
    ph.Xmin = -15;
    ph.Xmax = 15;
    // The grid derives the voxel size from these: (15 + 15) / 60 = 0.500.
    ph.Nx = 60;
    M m(p);
    const auto& g = m.GetView().Patient;
    EXPECT_EQ(g[0][1], "Size \r(cm)");
    EXPECT_EQ(g[1][0], "Sagittal");
    EXPECT_EQ(g[1][1], "30.00");
    EXPECT_EQ(g[1][2], "-15.00");
    EXPECT_EQ(g[1][3], "15.00");
    EXPECT_EQ(g[1][4], "0.500");
    EXPECT_EQ(g[1][5], "60");
    EXPECT_FALSE(m.GetView().CtRowHeights);

    p.Patient.Model = pmCT;
    m.UpdateS3();
    EXPECT_EQ(m.GetView().Patient[1][1], ""); // no header: empty rows
    // Voxels are 0.5 cm along each axis: 20 / 40, 10 / 20 and 8 / 16. The file goes to the
    // project's folder, where the next UpdateS3 finds it.
    TCTVolume ct(p.Path, p.Id, TVolume::Bounds{-10, 10, -5, 5, 0, 8}, 40, 20, 16, lbCT, 1000,
                 TCTVolume::Margin::None);
    ct.SaveToFile();
    ASSERT_EQ(ct.Error, 0);
    m.UpdateS3();
    EXPECT_EQ(m.GetView().Patient[1][1], "20.00");
    EXPECT_EQ(m.GetView().Patient[2][2], "-5.00");
    EXPECT_EQ(m.GetView().Patient[3][4], "0.500");
    EXPECT_EQ(m.GetView().Patient[3][5], "16");
    EXPECT_TRUE(m.GetView().CtRowHeights);
}

TEST_F(Setup, LogsInAnyLetterCaseAndPageChanges) {
    // The names differ from the project's "Case1" in letter case, and this file has CRLF line
    // ends; the shown text has plain line feeds and no final one.
    vtest::writeFile(dir / "CASE1S1.LOG", "first\r\nsecond\r\n");
    vtest::writeFile(dir / "Case1s3.log", "third\n");
    M m(p);
    m.InitLogs();
    const auto& l = m.GetView().Logs;
    EXPECT_TRUE(l[0].Visible);
    EXPECT_EQ(l[0].Text, "first\nsecond");
    EXPECT_EQ(l[0].Caption, "s1.log");
    // There is no log file for s2, so its page stays hidden.
    EXPECT_FALSE(l[1].Visible);
    EXPECT_TRUE(l[2].Visible);
    EXPECT_TRUE(m.GetView().LogsShown);

    bool closing = true;
    // Captures `closing` by reference, so the assignment below changes the answer without a new
    // callback.
    m.AppClosing = [&] { return closing; };
    m.SetPage(2);
    // While the application closes, a page change is ignored.
    EXPECT_EQ(m.GetView().ActivePage, 0);
    closing = false;
    m.SetPage(2);
    EXPECT_EQ(m.GetView().ActivePage, 2);
}
