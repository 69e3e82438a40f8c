// The "Dose calibration" dialog offscreen: typed values commit with Enter,
// a mouse click elsewhere drops them, "Ok" saves or stays open, and its picture.
#include "evaluation/ui/DoseCalDlg.h"

#include "model/DoseCalib.h"
#include "model/Project.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/testsupport.h"
#include "support/uitest.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::evaluation;

namespace {

class DoseCalDialog : public vtest::UiFixture {
protected:
    vtest::TempDir dir;
    std::unique_ptr<TProject> p;
    std::unique_ptr<TDoseCalDlg> dlg;

    void SetUp() override {
        p = std::make_unique<TProject>("CalGui", "Calibration", "CalGui.vpj", 6, 2);
        // Path and Id are set before IdToFilename, and the calibration file is then expected as
        // CalGui.cal in the temporary directory.
        p->Path = dir.path().string();
        p->Id = "CalGui";
        p->IdToFilename();
        // The callback returns a reference to *p, so the project has to outlive the dialog.
        // TearDown resets the dialog while the project still exists.
        dlg = std::make_unique<TDoseCalDlg>([this]() -> const TProject& { return *p; });
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get(), 60000));
        dlg->activateWindow();
        // Key events and the focus checks on the grid's editor need an active window; being
        // exposed is not enough.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get(), 60000));
    }
    void TearDown() override {
        dlg.reset();
        UiFixture::TearDown();
    }
    QString Cell(int r, int c) const { return dlg->sgCalib->item(r, c)->text(); }
    // Opens the value cell of a row and returns its in-place editor with the old text selected, so
    // that typed keys replace it. ASSERT macros need a void function, so a timeout is reported
    // with EXPECT here and the result may be null: the caller has to check it.
    QLineEdit* Edit(int row) {
        dlg->sgCalib->setCurrentCell(row, 1);
        dlg->sgCalib->editItem(dlg->sgCalib->item(row, 1));
        QLineEdit* e = nullptr;
        EXPECT_TRUE(vtest::WaitUntil([&] {
            e = dlg->sgCalib->findChild<QLineEdit*>("sgCalibEditor");
            return e && e->isVisible();
        }));
        if (e) {
            e->setFocus();
            e->selectAll();
        }
        return e;
    }
    // Enters a value as a user would, with Return as the commit. A failed ASSERT in here leaves
    // this helper but not the calling test.
    void Type(int row, const char* text) {
        QLineEdit* e = Edit(row);
        ASSERT_TRUE(e);
        QTest::keyClicks(e, text);
        QTest::keyClick(e, Qt::Key_Return);
        // The view need not delete the editor at once, so a hidden one counts as closed too.
        ASSERT_TRUE(vtest::WaitUntil([&] { return !dlg->sgCalib->findChild<QLineEdit*>("sgCalibEditor") ||
                                                  !dlg->sgCalib->findChild<QLineEdit*>("sgCalibEditor")->isVisible(); }));
    }
};

} // namespace

// Without a calibration file the values are empty and marked: no stand-in
// that "Ok" could write.
TEST_F(DoseCalDialog, OpensWithTheGridTextsAndNoValuesWithoutAFile) {
    EXPECT_EQ(dlg->windowTitle(), "Dose calibration");
    EXPECT_EQ(dlg->size(), QSize(772, 171));
    EXPECT_EQ(Cell(0, 0), "    Reference dose (measured): ");
    EXPECT_EQ(Cell(2, 2), " [eV/g]");
    EXPECT_EQ(Cell(3, 3), " Correction for the backscattered radiation to monitor chamber");
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(Cell(r, 1), "") << r;
        EXPECT_EQ(dlg->sgCalib->item(r, 1)->toolTip().toStdString(), dosecal_msg::TipNoFile) << r;
    }
    EXPECT_EQ(dlg->fcal->text(), "No calibration factor: the project has no calibration file");
    EXPECT_LE(QFontMetrics(dlg->fcal->font()).horizontalAdvance(dlg->fcal->text()), dlg->fcal->width());
    for (int c = 0; c < 4; ++c) EXPECT_EQ(dlg->sgCalib->columnWidth(c), DoseCalColWidths[size_t(c)]);
    EXPECT_EQ(dlg->BitBtn1->text(), "Estimate");
    EXPECT_EQ(dlg->BitBtn1->geometry(), QRect(16, 70, 65, 25));
}

// "Ok" is the default button: Return in the dialog, or a click, writes no
// value the user did not enter. With a damaged file the good values are
// shown and kept, the damaged one is marked and must be entered.
TEST_F(DoseCalDialog, OkWritesNoValueTheUserDidNotEnter) {
    // Being the default button is what lets the Return sent to the dialog below act as a click on
    // it.
    ASSERT_TRUE(dlg->btOK->isDefault());
    const std::string enter = "Enter the measured reference dose, the reference MU, the calculated reference dose and "
                              "the backscatter factor";
    ExpectError(enter);
    QTest::keyClick(dlg.get(), Qt::Key_Return);
    ASSERT_TRUE(vtest::WaitUntil([&] { return !Ui.Messages.empty(); }));
    // With a start of 0, rfind can match at position 0 only, so this checks that the message
    // begins with the list and leaves the rest of its text free.
    EXPECT_EQ(Ui.Messages.back().Text.rfind(enter, 0), 0u) << Ui.Messages.back().Text;
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(std::filesystem::exists(dir / "CalGui.cal"));
    dlg->reject(); // after "Ok" the close box waits for the values, as for invalid ones
    EXPECT_TRUE(dlg->isVisible());
    QTest::mouseClick(dlg->btCancel, Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(std::filesystem::exists(dir / "CalGui.cal"));

    const std::string damaged = "# VOREN DOSE CALIBRATION FILE\r\nD-REF-MEAS=0.8000\r\nD-REF-CAL=0.0040\r\n"
                                "MU-REF=1,5\r\nBSF=1.0050\r\n# End-of-file\r\n";
    vtest::writeFile(DoseCalibrationFile(*p), damaged);
    ExpectError("line 4: the value \"1,5\" of MU-REF is not a number");
    ExpectError("Enter the reference MU: ");
    Ui.Messages.clear();
    // Showing the dialog again is what reads the damaged file, as there is no call of Load here.
    dlg->show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return Cell(1, 1) == "1,5"; })) << Cell(1, 1).toStdString();
    EXPECT_EQ(Cell(0, 1), "0.8000");
    EXPECT_EQ(Cell(2, 1), "0.0040");
    EXPECT_EQ(Cell(3, 1), "1.0050");
    EXPECT_EQ(dlg->sgCalib->item(1, 1)->toolTip().toStdString(),
              "Line 4 of the calibration file: the value \"1,5\" of MU-REF is not a number: enter the value");
    EXPECT_EQ(dlg->sgCalib->item(0, 1)->toolTip(), "");
    EXPECT_EQ(dlg->fcal->text(), "No calibration factor: the file is damaged at line 4");
    QTest::mouseClick(dlg->btOK, Qt::LeftButton);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(Ui.Messages.back().Text, "Enter the reference MU: the calibration is saved only with values read from "
                                       "its file or entered");
    // The refused "Ok" must leave the file byte for byte as it was.
    EXPECT_EQ(vtest::readFile(DoseCalibrationFile(*p)), damaged);
    // The value entered: "Ok" saves it with the three the file gave.
    Type(1, "100");
    // The factor is the measured dose over the product of MU and calculated dose, times the
    // backscatter factor: 0.8 / (100 * 0.004) * 1.005 = 2.01.
    EXPECT_EQ(dlg->fcal->text(), "Calibration factor: 2.0100 [Gy/MU g/eV]");
    EXPECT_EQ(dlg->sgCalib->item(1, 1)->toolTip(), "");
    QTest::mouseClick(dlg->btOK, Qt::LeftButton);
    ASSERT_TRUE(vtest::WaitUntil([&] { return !dlg->isVisible(); }));
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    TDoseCalib c;
    ASSERT_TRUE(LoadDoseCalibration(*p, c));
    // The exact comparisons demand that saving and reading back lose nothing of these short
    // decimals.
    EXPECT_EQ(c.D_ref_meas, 0.8);
    EXPECT_EQ(c.D_ref_cal, 0.004);
    EXPECT_EQ(c.MU_ref, 100);
    EXPECT_EQ(c.BSF, 1.005);
}

TEST_F(DoseCalDialog, ShotDoseCalibrationWithoutAFile) {
    dlg->sgCalib->setCurrentCell(0, 1);
    EXPECT_EQ(dlg->fcal->text(), "No calibration factor: the project has no calibration file");
    vtest::Shot(dlg.get(), "dosecalibration-no-file");
}

// A calculated reference dose of 1.71e-5 eV/g reads "1.71E-5" on one line
// of its cell, in the bold face of the current cell too.
TEST_F(DoseCalDialog, ATinyReferenceDoseFitsItsCell) {
    TDoseCalib c;
    c.D_ref_cal = 1.71e-5;
    ASSERT_TRUE(SaveDoseCalibration(*p, c));
    // Hiding and showing the dialog makes it read the file just saved.
    dlg->hide();
    dlg->show();
    // With the four decimals used for larger values this dose would read 0.0000, hence the
    // exponent form.
    ASSERT_TRUE(vtest::WaitUntil([&] { return Cell(2, 1) == "1.71E-5"; })) << Cell(2, 1).toStdString();
    dlg->sgCalib->setCurrentCell(2, 1);
    // The width is measured in a 9 point bold face, the wider case of the current cell, and 4
    // pixels of the column are kept free.
    QFont f = dlg->sgCalib->font();
    f.setPointSize(9);
    f.setBold(true);
    EXPECT_LE(QFontMetrics(f).horizontalAdvance(Cell(2, 1)), dlg->sgCalib->columnWidth(1) - 4);
    vtest::Shot(dlg.get(), "dosecalibration-tiny-dose");
}

TEST_F(DoseCalDialog, TypedValuesGiveTheFactorAndOkSaves) {
    // The rows from the top are measured dose, MU, calculated dose and backscatter factor, so 0.8
    // / (100 * 0.004) * 1 gives the 2.0000 below.
    Type(0, "0.8");
    Type(1, "100");
    Type(2, "0.004");
    Type(3, "1");
    EXPECT_EQ(dlg->fcal->text(), "Calibration factor: 2.0000 [Gy/MU g/eV]");
    EXPECT_EQ(dlg->Model().Calib.MU_ref, 100);
    QTest::mouseClick(dlg->btOK, Qt::LeftButton);
    ASSERT_TRUE(vtest::WaitUntil([&] { return !dlg->isVisible(); }));
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    TDoseCalib c;
    LoadDoseCalibration(*p, c);
    EXPECT_DOUBLE_EQ(c.D_ref_meas, 0.8);
    EXPECT_DOUBLE_EQ(c.MU_ref, 100);
    EXPECT_DOUBLE_EQ(c.D_ref_cal, 0.004);
}

TEST_F(DoseCalDialog, ClickingAnotherRowDropsTheTypedText) {
    // The default calibration has a measured dose of 1, so a 7.5 that was committed after all
    // would show in both the model and the cell.
    ASSERT_TRUE(SaveDoseCalibration(*p, TDoseCalib{}));
    dlg->Load();
    QLineEdit* e = Edit(0);
    ASSERT_TRUE(e);
    QTest::keyClicks(e, "7.5");
    // visualItemRect gives viewport coordinates, so the click has to go to the viewport and not to
    // the table.
    const QRect target = dlg->sgCalib->visualItemRect(dlg->sgCalib->item(2, 1));
    QTest::mouseClick(dlg->sgCalib->viewport(), Qt::LeftButton, {}, target.center());
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg->sgCalib->currentRow() == 2; }));
    EXPECT_EQ(dlg->Model().Calib.D_ref_meas, 1.0);
    EXPECT_EQ(Cell(0, 1), "1.0000");
    EXPECT_FALSE(dlg->Model().IsEditing);
    // A click on a read-only column does not move the cursor there.
    const QRect label = dlg->sgCalib->visualItemRect(dlg->sgCalib->item(1, 3));
    QTest::mouseClick(dlg->sgCalib->viewport(), Qt::LeftButton, {}, label.center());
    EXPECT_EQ(dlg->sgCalib->currentColumn(), 1);
}

TEST_F(DoseCalDialog, OkWithAnInvalidValueStaysOpen) {
    ASSERT_TRUE(SaveDoseCalibration(*p, TDoseCalib{}));
    const std::string before = vtest::readFile(dir / "CalGui.cal");
    dlg->Load();
    Type(3, "0");
    ExpectError("Values must be greater than zero");
    // Committing the 0 has already reported one message; "Ok" then adds the second.
    ASSERT_EQ(Ui.Messages.size(), 1u);
    QTest::mouseClick(dlg->btOK, Qt::LeftButton);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(Ui.Messages.size(), 2u);
    dlg->reject(); // the close box
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(vtest::readFile(dir / "CalGui.cal"), before);
    // Cancel closes the dialog as rejected even with the invalid value still in the grid.
    QTest::mouseClick(dlg->btCancel, Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

TEST_F(DoseCalDialog, ShotDoseCalibration) {
    // The label follows from 0.8 / (0.004 * 100) * 1.005 = 2.01; the fourth member, here 0, has no
    // part in it.
    ASSERT_TRUE(SaveDoseCalibration(*p, TDoseCalib{0.8, 0.004, 100, 0, 1.005}));
    dlg->Load();
    dlg->sgCalib->setCurrentCell(2, 1);
    EXPECT_EQ(dlg->fcal->text(), "Calibration factor: 2.0100 [Gy/MU g/eV]");
    vtest::Shot(dlg.get(), "dosecalibration");
}

// A calibration file with a BSF of 0 is refused: the message names its line,
// the label says there is no factor, the cell shows the file's 0 (not a
// stand-in), and typing a value gives the factor of the file's other values
// and it.
TEST_F(DoseCalDialog, ARefusedFileShowsWhyThereIsNoFactor) {
    vtest::writeFile(DoseCalibrationFile(*p), "# VOREN DOSE CALIBRATION FILE\r\nD-REF-MEAS=0.8000\r\n"
                                              "D-REF-CAL=0.0040\r\nMU-REF=100\r\nBSF=0\r\n# End-of-file\r\n");
    ExpectError("line 5: the value \"0\" of BSF is not above 0");
    dlg->Load();
    EXPECT_EQ(dlg->fcal->text(), "No calibration factor: the file is damaged at line 5");
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Kind, MessageKind::Error);
    EXPECT_EQ(Cell(3, 1), "0");
    EXPECT_EQ(Cell(0, 1), "0.8000");
    EXPECT_LE(QFontMetrics(dlg->fcal->font()).horizontalAdvance(dlg->fcal->text()), dlg->fcal->width());
    // The three values kept from the file give 0.8 / (100 * 0.004) = 2, so a backscatter factor of
    // 1.02 makes 2.04.
    Type(3, "1.02");
    EXPECT_EQ(dlg->fcal->text(), "Calibration factor: 2.0400 [Gy/MU g/eV]");
}

TEST_F(DoseCalDialog, ShotDoseCalibrationRefusedFile) {
    // The spaces before the 0 are absent from the expected message, so the value is trimmed before
    // it is quoted.
    vtest::writeFile(DoseCalibrationFile(*p), "# VOREN DOSE CALIBRATION FILE\r\nD-REF-MEAS=0.8000\r\n"
                                              "D-REF-CAL=0.0040\r\nMU-REF=  0\r\nBSF=1.0050\r\n# End-of-file\r\n");
    ExpectError("line 4: the value \"0\" of MU-REF is not above 0");
    dlg->Load();
    EXPECT_EQ(dlg->fcal->text(), "No calibration factor: the file is damaged at line 4");
    vtest::Shot(dlg.get(), "dosecalibration-refused-file");
    // The grid commits its cell as the focus leaves it: the same text changes nothing.
    EXPECT_EQ(dlg->fcal->text(), "No calibration factor: the file is damaged at line 4");
}

TEST_F(DoseCalDialog, RowKeysCommitAndMove) {
    ASSERT_TRUE(SaveDoseCalibration(*p, TDoseCalib{}));
    dlg->Load();
    QLineEdit* e = Edit(2);
    ASSERT_TRUE(e);
    QTest::keyClicks(e, "3");
    // Up commits the text and moves from row 2 to row 1, unlike a mouse click on another row,
    // which drops it.
    QTest::keyClick(e, Qt::Key_Up);
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg->sgCalib->currentRow() == 1; }));
    EXPECT_EQ(dlg->Model().Calib.D_ref_cal, 3);
    EXPECT_EQ(Cell(2, 1), "3.0000");
    e = Edit(3);
    ASSERT_TRUE(e);
    QTest::keyClicks(e, "2");
    // Row 3 is the last one, so Tab has no row below to go to and must still commit. The factor
    // becomes 1 / (1 * 3) * 2 = 0.6667.
    QTest::keyClick(e, Qt::Key_Tab);
    EXPECT_EQ(dlg->Model().Calib.BSF, 2);
    EXPECT_EQ(dlg->fcal->text(), "Calibration factor: 0.6667 [Gy/MU g/eV]");
}

// Tab commits the typed value and goes on to the next row's value, so the
// values can be typed one after the other; Shift+Tab goes back.
TEST_F(DoseCalDialog, TabGoesToTheNextValue) {
    QLineEdit* e = Edit(0);
    ASSERT_TRUE(e);
    // Accepts an editor only when it is visible and has the focus, as one from the row before may
    // still exist for a moment. The lookup by name does not tell the row, so the loop checks that
    // separately.
    const auto editor = [&] {
        QLineEdit* n = dlg->sgCalib->findChild<QLineEdit*>("sgCalibEditor");
        return n && n->isVisible() && n->hasFocus() ? n : nullptr;
    };
    const char* typed[] = {"0.8", "100", "0.004", "1.01"};
    // Edit was called for row 0 alone: from there on Tab itself has to open the next editor.
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        ASSERT_TRUE(vtest::WaitUntil([&] { return dlg->sgCalib->currentRow() == r && editor(); }));
        e = editor();
        e->selectAll();
        QTest::keyClicks(e, typed[r]);
        QTest::keyClick(e, Qt::Key_Tab);
    }
    EXPECT_DOUBLE_EQ(dlg->Model().Calib.D_ref_meas, 0.8);
    EXPECT_DOUBLE_EQ(dlg->Model().Calib.MU_ref, 100);
    EXPECT_DOUBLE_EQ(dlg->Model().Calib.D_ref_cal, 0.004);
    EXPECT_DOUBLE_EQ(dlg->Model().Calib.BSF, 1.01);
    EXPECT_EQ(dlg->fcal->text(), "Calibration factor: 2.0200 [Gy/MU g/eV]");
    EXPECT_EQ(dlg->sgCalib->currentColumn(), 1);
    // Back up one row with Shift+Tab.
    e = Edit(2);
    ASSERT_TRUE(e);
    // Qt reports Shift+Tab as Key_Backtab, so that key is sent together with the modifier.
    QTest::keyClick(e, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg->sgCalib->currentRow() == 1; }));
    EXPECT_EQ(dlg->sgCalib->currentColumn(), 1);
    // Nothing was typed in this row, so going back leaves its value as it was.
    EXPECT_EQ(Cell(2, 1), "0.0040");
}

TEST_F(DoseCalDialog, EstimateForAClinac2100At6MV) {
    ASSERT_TRUE(SaveDoseCalibration(*p, TDoseCalib{}));
    dlg->Load();
    TMachine& m = p->Linac();
    // The estimate uses the project's machine, so the energy, the field and its jaws are set
    // before the button is clicked.
    m.EnergyList.Select(0);
    m.ResetFields(1);
    m.Field(0).Jaws.x1 = m.Field(0).Jaws.x2 = m.Field(0).Jaws.y1 = m.Field(0).Jaws.y2 = 20;
    QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(Cell(3, 1), "1.0140");
    // The other values of the default calibration give 1, so the factor equals the estimated
    // backscatter factor.
    EXPECT_EQ(dlg->fcal->text(), "Calibration factor: 1.0140 [Gy/MU g/eV]");
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_NE(Ui.Messages[0].Text.find("a Varian Clinac 2100 machine,"), std::string::npos);
}
