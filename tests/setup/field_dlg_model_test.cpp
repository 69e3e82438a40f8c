/*
 * Drives the model behind the field dialog through its setters and reads back the shown texts,
 * enabled flags and red marks from its view. Entries go into a working copy of the machine; Ok
 * carries them to the original, and a model dropped without Ok leaves the original as it was. Some
 * entries act on the field the model was opened for and others on every field, so several tests
 * look at the neighbouring fields too. Messages to the user land in the headless services, where
 * the leaf file test counts and compares them.
 */
#include "model/Format.h"
#include "model/Linacs.h"
#include "model/TextStream.h"
#include "model/UiServices.h"
#include "setup/FieldDlgModel.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using namespace voren;
using M = TFieldDlgModel;

namespace {

// A Clinac 2300 photon plan of `n` fields with distinct isocentres.
std::unique_ptr<TMachine> Plan(int n, int model = 7, int opMode = 2) {
    auto m = CreateLinac(nullptr, model, opMode);
    m->ResetFields(n);
    for (int i = 0; i < n; ++i) {
        // Each field gets values derived from its index, so a value read from or written to the
        // wrong field shows up: field 1 sits at (1, 2, -1).
        m->Field(i).SetIsocenter(i, 2.0 * i, -i);
        // The order is collimator, gantry, couch: field 1 gets collimator 10, gantry 20 and couch
        // 5.
        m->Field(i).Direction = T3DAngles{10.0 * i, 20.0 * i, 5.0 * i};
        m->Field(i).Jaws.Move(4, 4, 3, 3);
    }
    return m;
}

// Installs the headless services for the length of each test, so messages are collected in ui. The
// scope is built from ui and therefore has to be declared after it; dir holds the leaf files a
// test writes.
class FieldDlg : public ::testing::Test {
protected:
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir dir;
};

} // namespace

TEST_F(FieldDlg, ShowsTheFieldForACtModelAndZerosOtherwise) {
    auto org = Plan(3);
    org->exSID = 100.0;
    M ct(*org, 1, true);
    const M::View& v = ct.GetView();
    // The title counts fields from one, while the model takes the index from zero.
    EXPECT_EQ(v.Title, "Field: 2");
    EXPECT_EQ(v.Text[M::leGantry], "20.0");
    EXPECT_EQ(v.Text[M::leColl], "10.0");
    EXPECT_EQ(v.Text[M::leCouch], "5.0");
    EXPECT_EQ(v.Text[M::leIsoY], "2.00");
    EXPECT_EQ(v.Text[M::leIsoZ], "-1.00");
    // The field size is the sum of the two jaw positions, here 4 + 4.
    EXPECT_EQ(v.Text[M::leX], "8.00");
    EXPECT_EQ(v.Text[M::leY2], "3.00");
    EXPECT_EQ(v.Text[M::leSID], "100.00");
    EXPECT_EQ(v.Text[M::lezpos], "62.50");
    EXPECT_TRUE(v.Enabled[M::leGantry]);
    // The SID is shown with a CT but cannot be edited there.
    EXPECT_FALSE(v.Enabled[M::leSID]);
    EXPECT_FALSE(v.Enabled[M::lezpos]); // cone not inserted
    EXPECT_TRUE(v.GroupEnabled);
    EXPECT_FALSE(v.GroupChecked);
    EXPECT_FALSE(v.OkEnabled);
    EXPECT_TRUE(v.MLCEnabled);
    EXPECT_FALSE(v.ApplEnabled);
    EXPECT_FALSE(v.LoadEnabled); // "None" selected

    // Without a CT the angles and the isocentre read zero and are locked, although field 1 of the
    // plan has nonzero values for them.
    M phantom(*org, 1, false);
    for (auto e : {M::leGantry, M::leColl, M::leCouch, M::leIsoX, M::leIsoY, M::leIsoZ}) {
        EXPECT_EQ(phantom.GetView().Text[e], "0.0");
        EXPECT_FALSE(phantom.GetView().Enabled[e]);
    }
    EXPECT_FALSE(phantom.GetView().GroupEnabled);

    auto one = Plan(1);
    EXPECT_FALSE(M(*one, 0, true).GetView().GroupEnabled);
    EXPECT_TRUE(M(*one, 0, true).GetView().GroupChecked); // one field is always grouped
    // Operating mode 1 turns the choices round: the applicator can be picked, while the MLC and
    // the cone panel are locked.
    auto el = Plan(2, 7, 1);
    M e(*el, 0, true);
    EXPECT_TRUE(e.GetView().ApplEnabled);
    EXPECT_FALSE(e.GetView().MLCEnabled);
    EXPECT_FALSE(e.GetView().ConePanelEnabled);
}

TEST_F(FieldDlg, ValidationTable) {
    struct Case {
        M::Edit edit;
        const char* text;
        bool ok;                 // the whole form
        std::vector<M::Edit> red; // edits painted red
    } cases[] = {
        {M::leSID, "100", true, {}},
        {M::leSID, "600", true, {}},
        {M::leSID, "99.9", false, {M::leSID}},
        {M::leSID, "600.1", false, {M::leSID}},
        {M::leIsoZ, "100", false, {M::leIsoZ}},
        {M::leIsoZ, "-99.99", true, {}},
        {M::leIsoX, "500", true, {}},
        {M::leGantry, "360", true, {}},
        {M::leGantry, "360.1", false, {M::leGantry}},
        {M::leCouch, "-1", false, {M::leCouch}},
        {M::lezpos, "57", true, {}},
        {M::lezpos, "56.9", false, {M::lezpos, M::leLen}},
        {M::leAp, "0", false, {M::leAp}},
        {M::leAp, "5", true, {}},
        {M::leAp, "5.01", false, {M::leAp}},
        {M::lex1, "20.1", false, {M::lex1}},
        {M::lex1, "abc", false, {M::lex1}},
        {M::leY2, "-2.1", false, {M::leY2}},
    };
    // The bounds are probed from both sides, for example SID 600 against 600.1. The checks also
    // cover edits that are disabled in the view, such as the SID with a CT or the cone distance
    // without a cone.
    for (const auto& c : cases) {
        auto org = Plan(2);
        M m(*org, 0, true);
        // Distance 57 and length 11 pass together, so whatever turns red comes from the text of
        // the case. The two are judged as a pair, which is why distance 56.9 reddens the length as
        // well.
        m.SetText(M::lezpos, "57");
        m.SetText(M::leLen, "11");
        const EditCheck r = m.SetText(c.edit, c.text);
        EXPECT_EQ(m.IsValid(), c.ok) << M::EditName(c.edit) << " " << c.text;
        EXPECT_EQ(m.GetView().OkEnabled, c.ok) << c.text;
        // Going through all edits also proves that nothing else turned red: jaw x1 at 20.1 leaves
        // the size X alone, as 20.1 + 4 = 24.1 is still accepted.
        for (int e = 0; e < M::EditCount; ++e) {
            const bool red = std::find(c.red.begin(), c.red.end(), static_cast<M::Edit>(e)) != c.red.end();
            EXPECT_EQ(m.GetView().Ok[e], !red) << M::EditName(c.edit) << " " << c.text << " edit " << e;
        }
        // The hint belongs to the edit that was typed into, even when a second edit turns red with
        // it.
        if (!r.Ok) {
            EXPECT_EQ(r.Hint, M::EditHint(c.edit));
        }
    }
}

TEST_F(FieldDlg, JawsAndFieldSizesCouple) {
    auto org = Plan(2);
    M m(*org, 0, true);
    // A jaw may cross the axis, which makes its position negative. With x1 = -2 and x2 = 2 the
    // opening is -2 + 2 = 0, and that still counts as valid.
    m.SetText(M::lex1, "-2");
    m.SetText(M::leX2, "2");
    EXPECT_TRUE(m.IsValid());
    EXPECT_EQ(m.GetView().Text[M::leX], "0.00");
    EXPECT_DOUBLE_EQ(m.WorkingCopy().Field(0).Jaws.x1, -2.0);

    // Typing a size splits it evenly over both jaws, so the earlier offset of -2 and 2 is lost and
    // 10 becomes 5 and 5.
    m.SetText(M::leX, "10");
    EXPECT_EQ(m.GetView().Text[M::lex1], "5.00");
    EXPECT_EQ(m.GetView().Text[M::leX2], "5.00");
    EXPECT_DOUBLE_EQ(m.WorkingCopy().Field(0).Jaws.x2, 5.0);

    // Invalid jaws stay on the form but do not reach the working copy, which keeps 5. The size is
    // judged by the jaws' sum, 20.5 + 20.5 = 41, while its text still says 10.
    m.SetText(M::lex1, "20.5");
    m.SetText(M::leX2, "20.5");
    EXPECT_FALSE(m.GetView().Ok[M::lex1]);
    EXPECT_FALSE(m.GetView().Ok[M::leX2]);
    EXPECT_FALSE(m.GetView().Ok[M::leX]); // 41
    EXPECT_EQ(m.GetView().Text[M::leX], "10"); // as typed: not rewritten while invalid
    EXPECT_DOUBLE_EQ(m.WorkingCopy().Field(0).Jaws.x1, 5.0); // last valid state

    m.SetText(M::leY, "7");
    EXPECT_EQ(m.GetView().Text[M::leY1], "3.50");
    // Cone length 23 with distance 57: both red even though no cone is inserted.
    m.SetText(M::leX, "10");
    // Typing the size again has put the jaws back to 5 and 5, so the form is valid and only the
    // cone pair can fail below: 57 + 22.9 = 79.9 passes, 57 + 23 = 80 does not.
    m.SetText(M::lezpos, "57");
    m.SetText(M::leLen, "22.9");
    EXPECT_TRUE(m.IsValid());
    m.SetText(M::leLen, "23");
    EXPECT_FALSE(m.GetView().Ok[M::lezpos]);
    EXPECT_FALSE(m.GetView().Ok[M::leLen]);
}

TEST_F(FieldDlg, MlcRuleOnModels2And6) {
    auto org = Plan(3, 6, 2);
    M m(*org, 0, true);
    // Picked on field 0 without grouping, yet every field gets the MLC, with its leaves opened to
    // 20.
    m.SetMLC(2); // Millennium
    for (int i = 0; i < 3; ++i) {
        const TMLC& mlc = m.WorkingCopy().Field(i).MLC;
        EXPECT_EQ(mlc.Code, 300);
        EXPECT_EQ(mlc.NLeaves, 60);
        EXPECT_DOUBLE_EQ(mlc.bA[0], 20.0);
        EXPECT_DOUBLE_EQ(mlc.bB[59], 20.0);
    }
    EXPECT_TRUE(m.GetView().OkEnabled);
    EXPECT_TRUE(m.GetView().LoadEnabled);
    m.SetMLC(0);
    EXPECT_FALSE(m.GetView().LoadEnabled);
    EXPECT_EQ(org->Field(0).MLC.Code, 0); // nothing before Ok

    auto elekta = Plan(2, 2, 2);
    for (int i = 0; i < 2; ++i) elekta->Field(i).ChangeMLC(1);
    // One leaf is moved off its default, so that a rebuilt MLC would be noticed even if its code
    // stayed the same.
    elekta->Field(1).MLC.bA[3] = 1.5;
    M e(*elekta, 0, true);
    e.SetMLC(0); // "None" chosen, the model keeps its MLC
    for (int i = 0; i < 2; ++i) EXPECT_EQ(e.WorkingCopy().Field(i).MLC.Code, 1);
    EXPECT_DOUBLE_EQ(e.WorkingCopy().Field(1).MLC.bA[3], 1.5); // leaves untouched
    // The selection goes back to the MLC in use instead of staying on the rejected "None".
    EXPECT_EQ(e.GetView().MLCIndex, 1);
}

TEST_F(FieldDlg, ApplicatorSetsOutputPlaneAndJaws) {
    auto org = Plan(2, 7, 1);
    M m(*org, 1, true);
    m.SetAppl(3); // 10x10
    const TMachine& w = m.WorkingCopy();
    EXPECT_EQ(w.Field(1).eAppl.Code, 1010);
    // The output plane belongs to the machine, not to the field, and follows from the applicator
    // chosen.
    EXPECT_DOUBLE_EQ(w.OutputPlane, w.ScreenPlane + 27.1);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    // The expected jaws come from the machine's own calculation, run on a clone so that the
    // working copy under test is not involved.
    auto probe = CloneLinac(w);
    probe->CalcFieldForAppl(x1, x2, y1, y2);
    EXPECT_DOUBLE_EQ(w.Field(1).Jaws.x1, x1);
    EXPECT_EQ(m.GetView().Text[M::lex1], Format("%3.2f", {x1}));
    EXPECT_DOUBLE_EQ(w.Field(0).Jaws.x1, 4.0); // other fields keep theirs
    EXPECT_TRUE(m.GetView().OkEnabled);

    M none(*org, 0, true);
    // Choosing no applicator leaves the jaws where they were.
    none.SetAppl(0);
    EXPECT_DOUBLE_EQ(none.WorkingCopy().Field(0).Jaws.x1, 4.0);
}

TEST_F(FieldDlg, OppositeFieldTable) {
    struct Case {
        double G, C, T, G2, C2, T2;
    } cases[] = {
        {0, 0, 0, 180, 360, 0}, {90, 30, 10, 270, 330, 350}, {180, 90, 90, 0, 270, 270}, {270, 360, 360, 90, 0, 0},
        {359, 1, 45, 179, 359, 315},
    };
    // The gantry turns by 180 within one circle (270 gives 90, 359 gives 179), while collimator
    // and couch are mirrored as 360 minus the angle (30 gives 330). At zero these two differ: the
    // collimator becomes 360, the couch stays 0. The x jaws trade places.
    for (const auto& c : cases) {
        auto org = Plan(1);
        org->Field(0).Direction = T3DAngles{c.C, c.G, c.T};
        org->Field(0).Jaws.Move(3, 7, 4, 4);
        M m(*org, 0, true);
        m.OppositeField();
        const TField& f = m.WorkingCopy().Field(0);
        EXPECT_DOUBLE_EQ(f.Direction.G, c.G2) << c.G;
        EXPECT_DOUBLE_EQ(f.Direction.C, c.C2) << c.C;
        EXPECT_DOUBLE_EQ(f.Direction.T, c.T2) << c.T;
        EXPECT_DOUBLE_EQ(f.Jaws.x1, 7.0);
        EXPECT_DOUBLE_EQ(f.Jaws.x2, 3.0);
        EXPECT_TRUE(m.IsValid()) << c.G; // the result passes the dialog's own checks
        EXPECT_TRUE(m.GetView().OkEnabled);
    }
}

TEST_F(FieldDlg, LeafFiles) {
    auto write = [&](const char* name, const std::string& body) {
        vtest::writeFile(dir / name, body);
        return dir / name;
    };
    // Comment lines, indented ones included, blank lines and text after the third column must not
    // disturb the reading.
    std::string good = "# leaf positions\n\n";
    std::string shortFile, repeated, tooFar, overlap, twoNumbers;
    // Each bad file differs from a good one in a single line. The repeated index 19 keeps the
    // count at 26, so the count alone would not reveal it; in the overlap case -3 + 2 = -1 means
    // that the leaves of the pair cross.
    for (int i = 0; i < 26; ++i) {
        const std::string line = std::to_string(i) + "  " + std::to_string(1 + i % 3) + ".5  2.25 extra\n";
        good += line;
        if (i == 12) good += "  # middle comment\n";
        if (i < 25) shortFile += line;
        repeated += (i == 20 ? std::string("19  1.0  1.0\n") : line);
        tooFar += (i == 5 ? std::string("5  25  1.0\n") : line);
        overlap += (i == 7 ? std::string("7  -3.0  2.0\n") : line);
        twoNumbers += (i == 3 ? std::string("3  1.0\n") : line);
    }
    struct Case {
        const char* name;
        std::string body;
        M::LeafLoad result;
        std::string message;
    } cases[] = {
        {"good.txt", good, M::LeafLoad::Loaded, std::string(M::MsgLeavesRead)},
        {"short.txt", shortFile, M::LeafLoad::CountMismatch, std::string(M::MsgLeafCount)},
        {"repeated.txt", repeated, M::LeafLoad::BadFormat, std::string(M::MsgBadFormat)},
        {"far.txt", tooFar, M::LeafLoad::BadFormat, std::string(M::MsgBadFormat)},
        {"overlap.txt", overlap, M::LeafLoad::BadFormat, std::string(M::MsgBadFormat)},
        {"two.txt", twoNumbers, M::LeafLoad::BadFormat, std::string(M::MsgBadFormat)},
        {"index.txt", "26 1 1\n", M::LeafLoad::BadFormat, std::string(M::MsgBadFormat)},
    };
    for (const auto& c : cases) {
        ui.Messages.clear();
        auto org = Plan(2);
        M m(*org, 1, true);
        m.SetMLC(1); // MLC-52: 26 leaves per bank
        // The single line with index 26 gives BadFormat, not CountMismatch: a bad line is reported
        // ahead of a wrong count. Valid indices run from 0 to 25.
        const auto r = m.LoadLeafPositions(write(c.name, c.body));
        EXPECT_EQ(r, c.result) << c.name;
        ASSERT_EQ(ui.Messages.size(), 1u) << c.name;
        EXPECT_EQ(ui.Messages[0].Text, c.message) << c.name;
        const TMLC& mlc = m.WorkingCopy().Field(1).MLC;
        if (r == M::LeafLoad::Loaded) {
            EXPECT_DOUBLE_EQ(mlc.bA[0], 1.5);
            // Bank A repeats 1.5, 2.5, 3.5 down the file; 13 % 3 = 1 gives 2.5.
            EXPECT_DOUBLE_EQ(mlc.bA[13], 2.5);
            EXPECT_DOUBLE_EQ(mlc.bB[25], 2.25);
            EXPECT_DOUBLE_EQ(m.WorkingCopy().Field(0).MLC.bA[0], 20.0); // only field eFn
        } else {
            // Loading is all or nothing: the good lines ahead of the bad one must not have moved a
            // leaf.
            for (int i = 0; i < 26; ++i) EXPECT_DOUBLE_EQ(mlc.bA[i], 20.0) << c.name;
        }
    }
    ui.Messages.clear();
    auto org = Plan(1);
    M m(*org, 0, true);
    EXPECT_EQ(m.LoadLeafPositions(dir / "missing.txt"), M::LeafLoad::CannotOpen);
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, std::string(M::MsgCannotOpen) + (dir / "missing.txt").string());
}

TEST_F(FieldDlg, CancelLeavesTheMachineAndOkCarriesGroupConeAndMlc) {
    auto org = Plan(3);
    auto before = CloneLinac(*org);
    {
        // The same kinds of entries as in the Ok case below, so the comparison would catch any of
        // them writing through to the original.
        M m(*org, 1, true);
        m.SetText(M::leIsoX, "7");
        m.SetGroup(true);
        m.SetCone(true);
        m.SetMLC(3);
        m.SetText(M::leGantry, "45");
        // Cancel: the model goes away without Ok.
    }
    // Comparing the full text form covers whatever the machine writes out, not only the values
    // edited here.
    TStreamedList a, b;
    org->Textify(a);
    before->Textify(b);
    EXPECT_EQ(a.Strings, b.Strings);

    M m(*org, 1, true);
    m.SetText(M::leIsoX, "7");
    m.SetGroup(true);
    m.SetCone(true);
    m.SetMLC(3);
    m.SetText(M::leGantry, "45");
    ASSERT_TRUE(m.GetView().OkEnabled);
    m.Ok();
    // Grouping gives all fields the isocentre of field 1, both the typed X of 7 and the Y of 2 it
    // had before. The gantry angle stays with the field it was typed for.
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(org->Field(i).IsoPos.X, 7.0);
        EXPECT_DOUBLE_EQ(org->Field(i).IsoPos.Y, 2.0);
        EXPECT_EQ(org->Field(i).RSCone.Code, 1);
        EXPECT_EQ(org->Field(i).MLC.Code, 400);
    }
    EXPECT_DOUBLE_EQ(org->Field(1).Direction.G, 45.0);
    EXPECT_DOUBLE_EQ(org->Field(0).Direction.G, 0.0);
    EXPECT_TRUE(org->AreFieldsGrouped());
}

TEST_F(FieldDlg, ConeReachesEveryFieldWithoutGroupAll) {
    auto org = Plan(2);
    M m(*org, 0, false); // water phantom: "Group all" disabled
    ASSERT_FALSE(m.GetView().GroupEnabled);
    // Cone and aperture belong to all fields whatever the grouping, but the isocentres must not be
    // drawn along with them.
    m.SetCone(true);
    m.SetText(M::leAp, "1.5");
    m.Ok();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(org->Field(i).RSCone.Code, 1);
        EXPECT_DOUBLE_EQ(org->Field(i).RSCone.NomAp, 1.5);
    }
    EXPECT_DOUBLE_EQ(org->Field(1).IsoPos.X, 1.0); // isocentre of the other field kept
}
