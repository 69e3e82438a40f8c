// The Field Edit dialog and the Simulation Setup workspace offscreen: typing,
// clicking, the leaf loader through Ok into the saved project, the segment
// boxes, the grids and the logs; their screenshots.
#include "model/DialogFolder.h"
#include "model/Linacs.h"
#include "model/Project.h"
#include "model/TextFile.h"
#include "setup/PlanImportModel.h"
#include "setup/ui/FieldDlg.h"
#include "setup/ui/FormSetupPh.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/testsupport.h"
#include "support/uitest.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

using namespace voren;
using voren::setup::TFieldDlg;
using voren::setup::TFormSetupPh;
using FM = TFieldDlgModel;

namespace {

// The old text is deleted first so the typed text replaces it. The keys go in one at a time, so
// the dialog also sees each intermediate text: "22.5" passes through "2", "22" and "22.". Real key
// events are needed because setText does not emit textEdited.
void Retype(QLineEdit* e, const QString& text) {
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
}

class FieldSetupTest : public vtest::UiFixture {
protected:
    // Declared before the project, so it is destroyed after it and the folder outlives everything
    // that points into it.
    vtest::TempDir dir;
    TProject p{"Case1", "Case 1", "", 7, 2};
    void SetUp() override {
        p.Path = dir.path().string();
        p.IdToFilename();
        p.Linac().ResetFields(3);
        // Each field gets values of its own, so a mixed-up index shows: the gantry angles are 0,
        // 120 and 240, and the last two jaws are 4, 5 and 6, while the first two stay at 5.
        for (int i = 0; i < 3; ++i) {
            p.Linac().Field(i).Direction.G = 120.0 * i;
            p.Linac().Field(i).Jaws.Move(5, 5, 4 + i, 4 + i);
        }
    }
};

} // namespace

// Follows field 0 from an untouched dialog, where Ok is still disabled, through a valid edit, an
// out-of-range one and its correction.
TEST_F(FieldSetupTest, FieldDialogTypingPaintsAndEnablesOk) {
    p.Patient.Model = pmCT;
    FM model(p.Linac(), 0, true);
    TFieldDlg dlg(model);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Field Edit");
    EXPECT_EQ(dlg.stField->text(), "Field: 1");
    for (int e = 0; e < FM::EditCount; ++e)
        EXPECT_NE(dlg.findChild<QLineEdit*>(FM::EditName(static_cast<FM::Edit>(e))), nullptr);
    EXPECT_FALSE(dlg.okBtn->isEnabled());
    // The fixture chooses no MLC, so there are no leaves to load.
    EXPECT_FALSE(dlg.btLoadMLC->isEnabled());
    EXPECT_FALSE(dlg.Edit(FM::leSID)->isEnabled());

    // The full width is split evenly over the two jaws: 10 gives 5.00 each.
    Retype(dlg.Edit(FM::leX), "10");
    EXPECT_EQ(dlg.Edit(FM::lex1)->text(), "5.00");
    EXPECT_TRUE(dlg.okBtn->isEnabled());
    // Typing passes through the valid "2" before "21" goes out of range, so Ok has to be
    // reconsidered on each key and not only when the edit loses focus.
    Retype(dlg.Edit(FM::lex1), "21");
    EXPECT_FALSE(dlg.okBtn->isEnabled());
    EXPECT_EQ(dlg.Edit(FM::lex1)->palette().color(QPalette::Base), QColor(Qt::red));
    EXPECT_EQ(dlg.Edit(FM::lex1)->palette().color(QPalette::Text), QColor(Qt::white));
    // Leaves the jaws unequal, 6 and 5, which the opposed beam below needs to show its swap.
    Retype(dlg.Edit(FM::lex1), "6");
    EXPECT_TRUE(dlg.okBtn->isEnabled());
    EXPECT_NE(dlg.Edit(FM::lex1)->palette().color(QPalette::Base), QColor(Qt::red));

    // The button turns the field into its opposed beam: gantry 0 becomes 180 and the X jaws change
    // places, so 6 and 5 become 5.00 and 6.00.
    QTest::mouseClick(dlg.BitBtn1, Qt::LeftButton);
    EXPECT_EQ(dlg.Edit(FM::leGantry)->text(), "180.0");
    EXPECT_EQ(dlg.Edit(FM::lex1)->text(), "5.00");
    EXPECT_EQ(dlg.Edit(FM::leX2)->text(), "6.00");
    dlg.cbcone->click();
    EXPECT_TRUE(dlg.Edit(FM::leAp)->isEnabled());
}

// Takes leaf positions the whole way: text file, Field Edit, its Ok, the project, the saved file
// and a second project read from it.
TEST_F(FieldSetupTest, LeafFileThroughEditFieldOkAndSave) {
    std::string leaves = "# index A B\n";
    // One line for each of the 26 leaf pairs: index, bank A, bank B. Pair 4 alone has 1.75 in bank
    // B ("4 3.25 1.75"), so swapped banks or an index off by one would show in the values read
    // back.
    for (int i = 0; i < 26; ++i) leaves += std::to_string(i) + " 3.25 " + (i == 4 ? "1.75" : "2.5") + "\n";
    vtest::writeFile(dir / "leaves.txt", leaves);
    // Code 100 is the MLC that the dialog lists as "MLC-52". Without an MLC the load button would
    // stay disabled.
    for (int i = 0; i < 3; ++i) p.Linac().Field(i).ChangeMLC(100);
    TSetupModel sm(p);
    TFormSetupPh form(sm);
    form.show();
    // Replaces the step in which the form opens its field dialog. The dialog is shown without
    // exec, so the clicks run straight through. The return value tells the form whether the field
    // was changed.
    form.FieldEditor = [&](TMachine& m, int32_t fn, bool ct) {
        FM model(m, fn, ct);
        TFieldDlg dlg(model, &form);
        // Hands over the path directly, so no file dialog opens and blocks the test.
        dlg.SetFileChooser([&](QWidget*) { return QString::fromStdString((dir / "leaves.txt").string()); });
        dlg.show();
        EXPECT_EQ(dlg.cbMLC->currentText(), "MLC-52");
        EXPECT_TRUE(dlg.btLoadMLC->isEnabled());
        QTest::mouseClick(dlg.btLoadMLC, Qt::LeftButton);
        EXPECT_TRUE(dlg.okBtn->isEnabled());
        QTest::mouseClick(dlg.okBtn, Qt::LeftButton);
        if (dlg.result() != QDialog::Accepted) return false;
        // Accepting the dialog does not write the field by itself; the model's Ok copies the
        // edited values into the machine, so it has to run before true is returned.
        model.Ok();
        return true;
    };
    // Row 0 holds the headings, so row 1 is field 0, the one read back below.
    form.sgS2->setCurrentCell(1, 0);
    form.ActnEdit->trigger();
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Text, "MLC leaves positions read sucessfully!");
    EXPECT_TRUE(p.Changed);
    EXPECT_TRUE(p.segHasChanged(Segments::s2));
    ASSERT_TRUE(p.SaveToFile());
    // Created with other names than the saved project, so the values compared below can only come
    // from the file.
    TProject back{"x", "x", "", 7, 2};
    ASSERT_TRUE(back.LoadFromFile(p.Filename));
    EXPECT_DOUBLE_EQ(back.Linac().Field(0).MLC.bA[0], 3.25);
    EXPECT_DOUBLE_EQ(back.Linac().Field(0).MLC.bB[4], 1.75);
    EXPECT_DOUBLE_EQ(back.Linac().Field(0).MLC.bB[5], 2.5);
}

// A file dialog given no folder opens in the open project's folder, not in
// the folder the program was started from.
TEST_F(FieldSetupTest, TheLeafFileDialogOpensInTheProjectFolder) {
    for (int i = 0; i < 3; ++i) p.Linac().Field(i).ChangeMLC(100);
    SetDialogFolder(p.Path);
    FM model(p.Linac(), 0, false);
    TFieldDlg dlg(model);
    dlg.show();
    ASSERT_TRUE(dlg.btLoadMLC->isEnabled());
    QString shown;
    // The click on the load button does not return while the modal file dialog is open. The timer
    // keeps firing in that dialog's event loop, where it notes the folder and rejects the dialog
    // so that the click can return.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            shown = fd->directory().absolutePath();
            fd->reject();
        }
    });
    poll.start();
    QTest::mouseClick(dlg.btLoadMLC, Qt::LeftButton);
    poll.stop();
    // Done ahead of the ASSERT, which leaves the test at once when it fails; the temporary folder
    // would then stay set for later tests.
    SetDialogFolder("");
    ASSERT_FALSE(shown.isEmpty()) << "no file dialog";
    // Compares the folders on disk and not their spelling, so a temporary path reached through a
    // symbolic link still matches.
    EXPECT_TRUE(std::filesystem::equivalent(shown.toStdString(), dir.path())) << shown.toStdString();
    EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(FieldSetupTest, SetupSegmentsGridsAndLogs) {
    // Leaves s1 calculated but not active, the state that the check box tests below depend on.
    p.ChangeStatus(Segments::s1, StatusClearActive, false);
    p.ChangeStatus(Segments::s1, StatusCalculated, false);
    // The case differs from the project's "Case1" on purpose: the log must be found all the same.
    // It has to exist before InitLogs, which fills the log pages.
    vtest::writeFile(dir / "case1S2.LOG", "run of s2\n");
    TSetupModel sm(p);
    TFormSetupPh form(sm);
    form.InitLogs();
    form.show();
    // Three fields and the heading row. Row 2 is therefore field 1, with its gantry at 120.
    EXPECT_EQ(form.sgS2->rowCount(), 4);
    EXPECT_EQ(form.sgS2->item(0, 4)->text(), "Gantry start\n(deg)");
    EXPECT_EQ(form.sgS2->item(2, 4)->text(), "120.0");
    EXPECT_EQ(form.sgS2->rowHeight(0), 45);
    EXPECT_FALSE(form.Panels2e->isVisible());
    EXPECT_FALSE(form.ActnfAdd->isEnabled()); // water phantom
    EXPECT_TRUE(form.ActnfDel->isEnabled());
    EXPECT_FALSE(form.ActCP->isEnabled());
    EXPECT_TRUE(form.CalcInd[0]->isEnabled());
    EXPECT_FALSE(form.CalcInd[1]->isEnabled());
    // Log pages and memos are indexed by segment from 0, so index 1 is s2. Only s2 has a log, and
    // the page of s1 stays hidden.
    EXPECT_TRUE(form.pgLogs->isTabVisible(1));
    EXPECT_FALSE(form.pgLogs->isTabVisible(0));
    EXPECT_EQ(form.Memos[1]->toPlainText(), "run of s2");
    EXPECT_EQ(form.sgs3->item(1, 0)->text(), "Sagittal");

    // s1 has results: s2 may be checked although s1 is inactive; s3 may not.
    EXPECT_TRUE(form.CheckBoxes[1]->isEnabled());
    EXPECT_FALSE(form.CheckBoxes[2]->isEnabled());
    // Queued before the click, because the question is asked and answered while the click is being
    // handled.
    Ui.Answers = {Answer::Yes};
    QTest::mouseClick(form.CheckBoxes[0], Qt::LeftButton);
    EXPECT_EQ(Ui.Questions.size(), 1u);
    EXPECT_TRUE(p.QueryStatus(Segments::s1, StatusActive));
    EXPECT_TRUE(form.ImgLinacPhs[0]->isVisible());
    EXPECT_TRUE(form.CheckBoxes[1]->isEnabled());
    // With s2 active, s3 becomes available even though s2 has no results yet.
    QTest::mouseClick(form.CheckBoxes[1], Qt::LeftButton);
    EXPECT_TRUE(p.QueryStatus(Segments::s2, StatusActive));
    EXPECT_TRUE(form.CheckBoxes[2]->isEnabled());

    // A bad focal spot paints red; a good one is stored.
    form.pcSetup->setCurrentIndex(0);
    Retype(form.S1Edits[2], "0.9");
    EXPECT_EQ(form.S1Edits[2]->palette().color(QPalette::Base), QColor(Qt::red));
    Retype(form.S1Edits[2], "0.2");
    // The valid value reaches the project while it is typed; this page has no Ok to wait for.
    EXPECT_DOUBLE_EQ(p.Linac().Beam.rFWHM, 0.2);

    form.pcSetup->setCurrentIndex(1);
    // Row 2 is field 1. Deleting it takes the fields from 3 to 2 and the rows from 4 to 3.
    form.sgS2->setCurrentCell(2, 3);
    form.ActnfDel->trigger();
    EXPECT_EQ(p.Linac().nFields(), 2);
    EXPECT_EQ(form.sgS2->rowCount(), 3);
}

// An imported plan of static beams (two control points each, only the
// cumulative meterset changing) is a static plan: one row a beam, "STATIC",
// its weights and fields editable, the couch at the plan's 0. A two-point arc
// stays a dynamic plan, locked.
TEST_F(FieldSetupTest, ImportedStaticPlanStaysEditable) {
    p.Patient.Model = pmCT;
    struct Case {
        const char* file;
        const char* technique;
        bool editable;
    };
    // Both plans go into the same project, so the second pass also shows that an import replaces
    // the fields of the one before.
    for (const Case& c : {Case{"static_fields.dcm", "STATIC", true}, Case{"arc_2cp.dcm", "ARC", false}}) {
        SCOPED_TRACE(c.file);
        PlanImportModel im(p);
        im.PlanFileName = (vtest::fixturesDir() / "rtplan" / c.file).string();
        // The plan must be decoded before it is imported, and the form is built only afterwards,
        // so it starts from the imported fields.
        ASSERT_TRUE(im.DecodePlan());
        ASSERT_TRUE(im.DoImport(300));
        TSetupModel sm(p);
        TFormSetupPh form(sm);
        form.show();
        form.pcSetup->setCurrentIndex(1);
        ASSERT_TRUE(vtest::WaitUntil([&] { return form.sgS2->isVisible(); }));
        // The heading row counts too: two static beams give 3 rows, the single arc gives 2.
        ASSERT_EQ(form.sgS2->rowCount(), c.editable ? 3 : 2);
        EXPECT_EQ(form.sgS2->item(1, 2)->text(), c.technique);
        EXPECT_EQ(form.sgS2->item(1, 7)->text(), "0.0"); // couch
        EXPECT_EQ(form.ActnfAdd->isEnabled(), c.editable);
        EXPECT_EQ(form.ActnfDel->isEnabled(), c.editable);
        EXPECT_EQ(form.ActCP->isEnabled(), !c.editable);
        if (!c.editable) continue;
        // The weights are shares of the whole plan: 0.6 and 0.4 add up to 1.
        EXPECT_EQ(form.sgS2->item(1, 3)->text(), "0.6000");
        EXPECT_EQ(form.sgS2->item(2, 3)->text(), "0.4000");
        EXPECT_EQ(form.sgS2->item(2, 4)->text(), "90.0");
    }
}

TEST_F(FieldSetupTest, ShotSetupStaticPlan) {
    p.Patient.Model = pmCT;
    PlanImportModel im(p);
    im.PlanFileName = (vtest::fixturesDir() / "rtplan" / "static_fields.dcm").string();
    ASSERT_TRUE(im.DecodePlan());
    ASSERT_TRUE(im.DoImport(300));
    TSetupModel sm(p);
    TFormSetupPh form(sm);
    // Sized before it is shown, so the form is laid out for the screenshot from the start.
    form.resize(1150, 700);
    form.show();
    form.pcSetup->setCurrentIndex(1);
    ASSERT_TRUE(vtest::WaitUntil([&] { return form.sgS2->isVisible(); }));
    // Two static fields of the imported plan, editable.
    EXPECT_EQ(form.sgS2->item(2, 2)->text(), "STATIC");
    EXPECT_TRUE(form.ActnfAdd->isEnabled());
    vtest::Shot(&form, "setup-static-plan");
}

TEST_F(FieldSetupTest, ShotFieldDlg) {
    p.Patient.Model = pmCT;
    FM model(p.Linac(), 1, true);
    TFieldDlg dlg(model);
    dlg.show();
    // 22.5 is beyond the jaw's range, so the picture shows the red edit and the disabled Ok. The
    // check before the shot makes sure of that state.
    Retype(dlg.Edit(FM::lex1), "22.5");
    ASSERT_FALSE(dlg.okBtn->isEnabled());
    vtest::Shot(&dlg, "fielddlg");
}

TEST_F(FieldSetupTest, ShotSetup) {
    p.Patient.Model = pmCT;
    // Mixes the states so that one picture shows them together: s1 calculated, s2 and s3 active,
    // one field with an MLC, one with a cone and one with neither.
    p.ChangeStatus(Segments::s1, StatusCalculated, false);
    p.ChangeStatus(Segments::s2, StatusActive, false);
    p.ChangeStatus(Segments::s3, StatusActive, false);
    p.Linac().Field(1).ChangeMLC(300);
    p.Linac().Field(2).RSCone.Code = 1;
    for (int i = 0; i < 3; ++i) p.Linac().Field(i).SetIsocenter(0.5, -1.25, 2.0);
    // Written before InitLogs runs, since that call reads them into the log pages.
    vtest::writeFile(dir / "Case1s2.log", "VOREN s2 log\nHistories: 100000000\nElapsed: 1840 s\n");
    vtest::writeFile(dir / "Case1s3.log", "VOREN s3 log\nDose uncertainty: 1.2 %\n");
    TSetupModel sm(p);
    TFormSetupPh form(sm);
    form.resize(1150, 700);
    form.InitLogs();
    form.show();
    form.pcSetup->setCurrentIndex(1);
    ASSERT_TRUE(vtest::WaitUntil([&] { return form.sgS2->isVisible(); }));
    vtest::Shot(&form, "setup");
}
