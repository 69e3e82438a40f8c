// The MLC board, the leaf positioning prompt and the fit-to-structure form
// offscreen: presses, Shift selection, drags, a double click; screenshots.
#include "dose/StrucVolume.h"
#include "model/Field.h"
#include "model/Linacs.h"
#include "model/Machine.h"
#include "setup/ui/FieldDlg.h"
#include "setup/ui/MLCDlg.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/testsupport.h"
#include "support/uitest.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <functional>

using namespace voren;
using voren::setup::TFormStrMarg;
using voren::setup::TMLCDlgForm;

namespace {

// Field 0 gets the 60-pair MLC with its leaves parked at 20, behind X jaws at 6 and Y jaws at 8.
// The tests rely on these numbers.
std::unique_ptr<TMachine> Millennium() {
    auto m = CreateLinac(nullptr, 7, 2);
    m->Field(0).ChangeMLC(300);
    m->Field(0).MLC.Park();
    m->Field(0).Jaws.Move(6, 6, 8, 8);
    return m;
}

// Gives the middle of a leaf in board pixels. The rectangle depends on the size of the board, so
// the tests wait until the board is laid out before they ask for it.
QPoint CentreOf(const TMLCBoardModel& m, int bank, int leaf) {
    const BoardRect r = m.LeafRect(bank, leaf);
    return QPoint(static_cast<int>(r.x + r.w / 2), static_cast<int>(r.y + r.h / 2));
}

class MLCDlgTest : public vtest::UiFixture {};

// A two-field plan on the Millennium MLC, leaves parked.
std::unique_ptr<TMachine> TwoFields() {
    // Both fields start out the same, so any difference found later was made by the dialog under
    // test.
    auto m = CreateLinac(nullptr, 7, 2);
    m->ResetFields(2);
    for (int i = 0; i < 2; ++i) {
        m->Field(i).ChangeMLC(300);
        m->Field(i).MLC.Park();
        m->Field(i).Jaws.Move(6, 6, 8, 8);
    }
    return m;
}

// Clicks "MLC Configuration" and runs `drive` on the board once it is shown;
// a board left open by `drive` is cancelled.
void DriveBoard(voren::setup::TFieldDlg& dlg, const std::function<void(TMLCDlgForm&)>& drive) {
    bool seen = false;
    QTimer poll;
    // The click below blocks while the board is open, so the board has to be driven from this
    // timer, which fires inside the board's own event loop.
    QObject::connect(&poll, &QTimer::timeout, &dlg, [&] {
        auto* board = qobject_cast<TMLCDlgForm*>(QApplication::activeModalWidget());
        if (!board || !board->isVisible()) return;
        // Stopped before driving: events handled inside drive could otherwise fire the timer again
        // and start a second run on the same board.
        poll.stop();
        seen = true;
        drive(*board);
        // Without this a board left open would keep the click below from ever returning.
        if (board->isVisible()) board->reject();
    });
    poll.start(10);
    QTest::mouseClick(dlg.btMLCBoard, Qt::LeftButton);
    // Fails the test if no board came up, since the checks inside drive would then have been
    // skipped silently.
    EXPECT_TRUE(seen);
}

} // namespace

// Runs through the board's main gestures in turn; each step starts from the leaf positions left by
// the one before.
TEST_F(MLCDlgTest, ShiftSelectDragFieldAndOk) {
    auto lin = Millennium();
    TMLCBoardModel model(*lin, 0);
    TMLCDlgForm dlg(model);
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.Board->isVisible() && dlg.Board->width() > 100; }));
    // The leaves are parked already, so there is nothing for Park to do, and Move needs a
    // selection first.
    EXPECT_FALSE(dlg.btPark->isEnabled());
    EXPECT_TRUE(dlg.btClose->isEnabled());
    EXPECT_FALSE(dlg.btMove->isEnabled());
    ASSERT_EQ(dlg.edBankB->rowCount(), 60);
    EXPECT_EQ(dlg.edBankB->item(3, 1)->text(), " 20.00");

    // Drag the leaves in first so that they can be dragged both ways.
    dlg.findChild<QToolButton*>("ActnClose")->click();
    EXPECT_EQ(dlg.edBankB->item(3, 1)->text(), "  0.00");
    // A click selects one leaf and a Shift click extends the selection to the second, both ends
    // included: 10 to 20 is 11 leaves.
    QTest::mouseClick(dlg.Board, Qt::LeftButton, {}, CentreOf(model, 2, 10));
    QTest::mouseClick(dlg.Board, Qt::LeftButton, Qt::ShiftModifier, CentreOf(model, 2, 20));
    EXPECT_EQ(model.Bank, 2);
    EXPECT_EQ(model.Leaf1, 10);
    EXPECT_EQ(model.Leaf2, 20);
    EXPECT_TRUE(dlg.btMove->isEnabled());
    EXPECT_EQ(dlg.edBankB->selectionModel()->selectedRows().size(), 11);

    // Pressing on a leaf inside the selection keeps the selection, so the whole range moves
    // together. At this board size 20 pixels come out as 2.00, and leaf 9, just outside the range,
    // stays at 0.00.
    const QPoint from = CentreOf(model, 2, 15);
    QTest::mousePress(dlg.Board, Qt::LeftButton, {}, from);
    QTest::mouseMove(dlg.Board, from + QPoint(20, 0));
    QTest::mouseRelease(dlg.Board, Qt::LeftButton, {}, from + QPoint(20, 0));
    for (int i = 10; i <= 20; ++i) EXPECT_EQ(dlg.edBankB->item(i, 1)->text(), "  2.00") << i;
    EXPECT_EQ(dlg.edBankB->item(9, 1)->text(), "  0.00");
    EXPECT_EQ(dlg.edLeaf->text(), "2.00");

    // MoveTo with a non-number changes nothing.
    dlg.edLeaf->setText("abc");
    dlg.btMove->click();
    EXPECT_EQ(dlg.edBankB->item(10, 1)->text(), "  2.00");

    // Fits the leaves to the jaws: leaf 30, in the middle, goes to the X jaw at 6, while leaf 0
    // lies beyond the Y jaw at 8 and stays closed.
    dlg.btField->click();
    EXPECT_EQ(dlg.edBankA->item(30, 1)->text(), "  6.00");
    EXPECT_EQ(dlg.edBankA->item(0, 1)->text(), "  0.00");
    // Only now do the positions reach the machine; until then they live in the board's model.
    dlg.findChild<QPushButton*>("OkBtn")->click();
    EXPECT_EQ(lin->Field(0).MLC.bB[30], 6.0);
    EXPECT_EQ(lin->Field(0).MLC.bA[0], 0.0);
}

TEST_F(MLCDlgTest, DoubleClickOpensThePositioningPrompt) {
    auto lin = Millennium();
    TMLCBoardModel model(*lin, 0);
    TMLCDlgForm dlg(model);
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.Board->width() > 100; }));
    QString seenMsg, seenText;
    QTimer poll;
    // Set up before the double click, which does not return until the prompt is closed. The prompt
    // object exists from the start, so the timer waits for it to become visible.
    QObject::connect(&poll, &QTimer::timeout, &dlg, [&] {
        if (!dlg.PosDlg->isVisible()) return;
        poll.stop();
        seenMsg = dlg.PosDlg->smsg->text();
        seenText = dlg.PosDlg->leds->text();
        dlg.PosDlg->leds->setText("4.5");
        dlg.PosDlg->findChild<QPushButton*>("OkBtn")->click();
    });
    poll.start(10);
    QTest::mouseDClick(dlg.Board, Qt::LeftButton, {}, CentreOf(model, 1, 7));
    EXPECT_EQ(seenMsg, "Bank A, leaf 7");
    EXPECT_EQ(seenText, "20.00");
    EXPECT_EQ(dlg.PosDlg->eds, "4.5");
    EXPECT_EQ(model.Position(1, 7), 4.5);
    EXPECT_EQ(dlg.edBankA->item(7, 1)->text(), "  4.50");
    // The prompt's Ok changed the board's model only, so cancelling the board leaves the machine's
    // leaf at 20.
    dlg.findChild<QPushButton*>("CancelBtn")->click();
    EXPECT_EQ(lin->Field(0).MLC.bA[7], 20.0);
}

// Three levels hold the leaves: the board's model, Field Edit's working copy and the plan. Each Ok
// passes them on by one level only.
TEST_F(MLCDlgTest, FieldEditBoardWritesTheWorkingCopyOnlyOnOk) {
    auto lin = TwoFields();
    TFieldDlgModel model(*lin, 1, false);
    voren::setup::TFieldDlg dlg(model);
    dlg.show();
    EXPECT_EQ(dlg.btMLCBoard->text(), "MLC Configuration");
    ASSERT_TRUE(dlg.btMLCBoard->isEnabled());

    // Cancel after a change: the working copy keeps its leaves and MLC.
    DriveBoard(dlg, [&](TMLCDlgForm& b) {
        EXPECT_EQ(b.Model().LeafCount(), 60);
        b.btClose->click();
        EXPECT_EQ(b.edBankA->item(0, 1)->text(), "  0.00");
        b.findChild<QPushButton*>("CancelBtn")->click();
    });
    EXPECT_EQ(model.WorkingCopy().Field(1).MLC.bA[0], 20.0);
    // Closed with the window's close (Escape): the same.
    DriveBoard(dlg, [&](TMLCDlgForm& b) {
        b.cbMLC->setCurrentIndex(b.cbMLC->findText("HD 120 MLC"));
        // setCurrentIndex does not emit textActivated, which Qt sends only for a choice made by
        // the user, so the test emits it itself.
        emit b.cbMLC->textActivated(b.cbMLC->currentText());
        QTest::keyClick(&b, Qt::Key_Escape);
    });
    // Code 300 is entry 2 of the MLC list; the code, the list's selection and the combo box must
    // all still agree after the board is dropped.
    EXPECT_EQ(model.WorkingCopy().Field(1).MLC.Code, 300);
    EXPECT_EQ(model.WorkingCopy().mlcList.GetSelection(), 2);
    EXPECT_EQ(dlg.cbMLC->currentIndex(), 2);

    // Ok: the edited field of the working copy only; the plan waits for Field Edit's Ok.
    DriveBoard(dlg, [&](TMLCDlgForm& b) {
        QTest::mouseClick(b.Board, Qt::LeftButton, {}, CentreOf(b.Model(), 2, 5));
        b.edLeaf->setText("3.5");
        b.btMove->click();
        b.findChild<QPushButton*>("OkBtn")->click();
    });
    // After the board's Ok the new position is in field 1 of the working copy, but neither in
    // field 0 nor in the plan.
    EXPECT_EQ(model.WorkingCopy().Field(1).MLC.bB[5], 3.5);
    EXPECT_EQ(model.WorkingCopy().Field(0).MLC.bB[5], 20.0);
    EXPECT_EQ(lin->Field(1).MLC.bB[5], 20.0);
    ASSERT_TRUE(dlg.okBtn->isEnabled());
    dlg.okBtn->click();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    // The caller's part after an accepted dialog: this copies the working copy into the plan.
    model.Ok();
    EXPECT_EQ(lin->Field(1).MLC.bB[5], 3.5);
    EXPECT_EQ(lin->Field(1).MLC.bB[4], 20.0);
}

// The MLC type belongs to the whole machine, so changing it on the board for field 0 changes field
// 1 as well. Field 0 takes the board's leaves, closed at 0, and field 1 gets the new MLC parked at
// 20.
TEST_F(MLCDlgTest, FieldEditBoardWithAnotherMlcMovesEveryField) {
    auto lin = TwoFields();
    TFieldDlgModel model(*lin, 0, false);
    voren::setup::TFieldDlg dlg(model);
    dlg.show();
    DriveBoard(dlg, [&](TMLCDlgForm& b) {
        b.cbMLC->setCurrentIndex(b.cbMLC->findText("HD 120 MLC"));
        emit b.cbMLC->textActivated(b.cbMLC->currentText());
        b.btClose->click();
        b.findChild<QPushButton*>("OkBtn")->click();
    });
    const TMachine& w = model.WorkingCopy();
    EXPECT_EQ(dlg.cbMLC->currentText(), "HD 120 MLC");
    EXPECT_EQ(w.Field(0).MLC.Code, w.mlcList[dlg.cbMLC->currentIndex()].Code);
    EXPECT_EQ(w.Field(1).MLC.Code, w.Field(0).MLC.Code);
    EXPECT_EQ(w.Field(0).MLC.bA[0], 0.0);  // the board's leaves
    EXPECT_EQ(w.Field(1).MLC.bA[0], 20.0); // parked
    // Field Edit itself was not accepted, so the plan still has its old MLC.
    EXPECT_EQ(lin->Field(0).MLC.Code, 300);
}

TEST_F(MLCDlgTest, FieldEditBoardNeedsLeaves) {
    auto lin = CreateLinac(nullptr, 7, 2);
    TFieldDlgModel model(*lin, 0, false);
    voren::setup::TFieldDlg dlg(model);
    dlg.show();
    EXPECT_FALSE(dlg.btMLCBoard->isEnabled()); // no MLC
    dlg.cbMLC->setCurrentIndex(2);
    // Emitted by hand because setCurrentIndex alone does not send activated.
    emit dlg.cbMLC->activated(2);
    EXPECT_TRUE(dlg.btMLCBoard->isEnabled());
    dlg.cbMLC->setCurrentIndex(0);
    emit dlg.cbMLC->activated(0);
    EXPECT_FALSE(dlg.btMLCBoard->isEnabled());
}

TEST_F(MLCDlgTest, LoadFillsTheListsAndBadFilesChangeNothing) {
    vtest::TempDir dir;
    std::string good, bad;
    for (int i = 0; i < 60; ++i) {
        good += std::to_string(i) + (i == 12 ? " 5.5 2.0\n" : " 1.0 2.0\n");
        bad += i == 30 ? std::string("30 1.0\n") : std::to_string(i) + " 9.0 9.0\n";
    }
    vtest::writeFile(dir.path() / "good.txt", good);
    vtest::writeFile(dir.path() / "bad.txt", bad);
    auto lin = Millennium();
    TMLCBoardModel model(*lin, 0);
    TMLCDlgForm dlg(model);
    QString file;
    // Captures the path by reference, so each later assignment to file decides what the next click
    // on Load receives.
    dlg.SetFileChooser([&](QWidget*) { return file; });
    dlg.show();
    ASSERT_TRUE(dlg.btLoad->isEnabled());

    file = QString::fromStdString((dir.path() / "bad.txt").string());
    // Announced before the click that causes the error.
    ExpectError("The file format is not correct");
    dlg.btLoad->click();
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Text, "Error: The file format is not correct");
    EXPECT_EQ(dlg.edBankA->item(0, 1)->text(), " 20.00");
    EXPECT_EQ(model.Position(1, 0), 20.0);

    file.clear(); // chooser cancelled
    dlg.btLoad->click();
    // The count stays at 1: cancelling the chooser gives neither an error nor a success message.
    EXPECT_EQ(Ui.Messages.size(), 1u);

    file = QString::fromStdString((dir.path() / "good.txt").string());
    dlg.btLoad->click();
    ASSERT_EQ(Ui.Messages.size(), 2u);
    EXPECT_EQ(Ui.Messages[1].Text, "MLC leaves positions read sucessfully!");
    EXPECT_EQ(dlg.edBankA->item(12, 1)->text(), "  5.50");
    EXPECT_EQ(dlg.edBankB->item(59, 1)->text(), "  2.00");
    EXPECT_TRUE(dlg.btPark->isEnabled());
    // Loading fills the board only; the machine keeps 20 until Ok.
    EXPECT_EQ(lin->Field(0).MLC.bA[12], 20.0);
    dlg.findChild<QPushButton*>("OkBtn")->click();
    EXPECT_EQ(lin->Field(0).MLC.bA[12], 5.5);
}

TEST_F(MLCDlgTest, NoLeavesHidesThePanel) {
    auto lin = CreateLinac(nullptr, 7, 2);
    TMLCBoardModel model(*lin, 0);
    TMLCDlgForm dlg(model);
    dlg.show();
    EXPECT_FALSE(dlg.panLeaves->isVisible());
    dlg.cbMLC->setCurrentIndex(2);
    emit dlg.cbMLC->textActivated(dlg.cbMLC->currentText());
    EXPECT_TRUE(dlg.panLeaves->isVisible());
    EXPECT_EQ(dlg.edBankA->rowCount(), 60);
    dlg.findChild<QPushButton*>("CancelBtn")->click();
    // The MLC chosen on the board is dropped with it: the machine is back at entry 0, which has no
    // leaves.
    EXPECT_EQ(lin->mlcList.GetSelection(), 0);
    EXPECT_EQ(lin->Field(0).MLC.NLeaves, 0);
}

TEST_F(MLCDlgTest, StrMarginValidatesWhileTyping) {
    // The structures are filled in by hand, so no file is needed. The model keeps a pointer to
    // this volume, which is declared first and so outlives both the model and the form.
    TStrucVolume vol("/nonexistent", "s");
    vol.StrCount = 2;
    vol.StrList[0].Name = "PTV";
    vol.StrList[1].Name = "Rectum";
    TStrMarginModel model;
    model.stVol = &vol;
    model.sMargin = 1.0;
    TFormStrMarg form(model);
    form.show();
    EXPECT_EQ(form.windowTitle(), "Fit to Structure");
    EXPECT_EQ(form.cbStr->count(), 2);
    EXPECT_EQ(form.leMargin->text(), "1.00");
    form.leMargin->selectAll();
    // The first key, 8, is a valid margin and the second makes it 80, which is too large.
    // Backspace returns to 8, and that is the value Ok stores.
    QTest::keyClicks(form.leMargin, "80");
    EXPECT_FALSE(form.okBtn->isEnabled());
    QTest::keyClick(form.leMargin, Qt::Key_Backspace);
    EXPECT_TRUE(form.okBtn->isEnabled());
    form.okBtn->click();
    EXPECT_EQ(model.sMargin, 8.0);
}

TEST_F(MLCDlgTest, ShotMlcBoard) {
    auto lin = Millennium();
    TMLCBoardModel model(*lin, 0);
    TMLCDlgForm dlg(model);
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.Board->width() > 100; }));
    dlg.btField->click();
    QTest::mouseClick(dlg.Board, Qt::LeftButton, {}, CentreOf(model, 2, 25));
    QTest::mouseClick(dlg.Board, Qt::LeftButton, Qt::ShiftModifier, CentreOf(model, 2, 32));
    // Leaves 25 to 32 of bank 2 selected, no others.
    for (int leaf = 20; leaf <= 36; ++leaf) {
        EXPECT_EQ(model.IsSelected(2, leaf), leaf >= 25 && leaf <= 32) << leaf;
        EXPECT_FALSE(model.IsSelected(1, leaf)) << leaf;
    }
    vtest::Shot(&dlg, "mlcboard");
}

TEST_F(MLCDlgTest, ShotStrMargin) {
    TStrucVolume vol("/nonexistent", "s");
    vol.StrCount = 3;
    vol.StrList[0].Name = "PTV";
    vol.StrList[1].Name = "Rectum";
    vol.StrList[2].Name = "Bladder";
    TStrMarginModel model;
    model.stVol = &vol;
    model.sMargin = 0.5;
    TFormStrMarg form(model);
    form.show();
    // The three structures to choose from and the margin.
    ASSERT_EQ(form.cbStr->count(), 3);
    EXPECT_EQ(form.cbStr->itemText(0), "PTV");
    EXPECT_EQ(form.cbStr->itemText(1), "Rectum");
    EXPECT_EQ(form.cbStr->itemText(2), "Bladder");
    EXPECT_EQ(form.cbStr->currentIndex(), 0);
    EXPECT_EQ(form.leMargin->text(), "0.50");
    // The margin given by the model is already valid, so Ok is enabled without any typing, unlike
    // in Field Edit.
    EXPECT_TRUE(form.okBtn->isEnabled());
    vtest::Shot(&form, "strmargin");
}
