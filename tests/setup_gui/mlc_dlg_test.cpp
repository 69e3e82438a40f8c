// The MLC board, the leaf positioning prompt and the fit-to-structure form
// offscreen: presses, Shift selection, drags, a double click; screenshots.
#include "dose/StrucVolume.h"
#include "model/Field.h"
#include "model/Linacs.h"
#include "model/Machine.h"
#include "setup/ui/MLCDlg.h"
#include "support/shots.h"
#include "support/uitest.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

using namespace voren;
using voren::setup::TFormStrMarg;
using voren::setup::TMLCDlgForm;

namespace {

std::unique_ptr<TMachine> Millennium() {
    auto m = CreateLinac(nullptr, 7, 2);
    m->Field(0).ChangeMLC(300);
    m->Field(0).MLC.Park();
    m->Field(0).Jaws.Move(6, 6, 8, 8);
    return m;
}

QPoint CentreOf(const TMLCBoardModel& m, int bank, int leaf) {
    const BoardRect r = m.LeafRect(bank, leaf);
    return QPoint(static_cast<int>(r.x + r.w / 2), static_cast<int>(r.y + r.h / 2));
}

class MLCDlgTest : public vtest::UiFixture {};

} // namespace

TEST_F(MLCDlgTest, ShiftSelectDragFieldAndOk) {
    auto lin = Millennium();
    TMLCBoardModel model(*lin, 0);
    TMLCDlgForm dlg(model);
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.Board->isVisible() && dlg.Board->width() > 100; }));
    EXPECT_FALSE(dlg.btPark->isEnabled());
    EXPECT_TRUE(dlg.btClose->isEnabled());
    EXPECT_FALSE(dlg.btMove->isEnabled());
    ASSERT_EQ(dlg.edBankB->rowCount(), 60);
    EXPECT_EQ(dlg.edBankB->item(3, 1)->text(), " 20.00");

    // Drag the leaves in first so that they can be dragged both ways.
    dlg.findChild<QToolButton*>("ActnClose")->click();
    EXPECT_EQ(dlg.edBankB->item(3, 1)->text(), "  0.00");
    QTest::mouseClick(dlg.Board, Qt::LeftButton, {}, CentreOf(model, 2, 10));
    QTest::mouseClick(dlg.Board, Qt::LeftButton, Qt::ShiftModifier, CentreOf(model, 2, 20));
    EXPECT_EQ(model.Bank, 2);
    EXPECT_EQ(model.Leaf1, 10);
    EXPECT_EQ(model.Leaf2, 20);
    EXPECT_TRUE(dlg.btMove->isEnabled());
    EXPECT_EQ(dlg.edBankB->selectionModel()->selectedRows().size(), 11);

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

    dlg.btField->click();
    EXPECT_EQ(dlg.edBankA->item(30, 1)->text(), "  6.00");
    EXPECT_EQ(dlg.edBankA->item(0, 1)->text(), "  0.00");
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
    dlg.findChild<QPushButton*>("CancelBtn")->click();
    EXPECT_EQ(lin->Field(0).MLC.bA[7], 20.0);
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
    EXPECT_EQ(lin->mlcList.GetSelection(), 0);
    EXPECT_EQ(lin->Field(0).MLC.NLeaves, 0);
}

TEST_F(MLCDlgTest, StrMarginValidatesWhileTyping) {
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
    vtest::Shot(&form, "strmargin");
}
