// The in-flight change dialog offscreen: controls, ranges through typing,
// the stop box, OK and Cancel; its screenshot.
#include "setup/ui/SimCmdDlg.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/uitest.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace voren;
using voren::setup::TSimCmdDlg;

namespace {

// Checks the dialog that changes the stop conditions of a running simulation. SetUp loads the
// model with known parameters before each test builds its dialog on it. A valid entry goes into
// model.csP as it is typed, while an invalid one locks OK and leaves the last valid value in
// place. Ticking the stop box opens OK in spite of invalid entries.
class SimCmdDlgTest : public vtest::UiFixture {
protected:
    SimCmdModel model;
    void SetUp() override {
        TSimParams p;
        p.sHist = 4000000;
        p.sTime = 3600;
        p.uTime = 60;
        p.ssMode = smTimeOrHistories;
        model.Begin(p, 1.5, false);
    }
    static void Retype(QLineEdit* e, const QString& text) {
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }
};

} // namespace

TEST_F(SimCmdDlgTest, ControlsTitleAndNoCloseButton) {
    TSimCmdDlg dlg(model);
    EXPECT_EQ(dlg.windowTitle(), "In flight simulation control");
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(dlg.windowFlags() & Qt::CustomizeWindowHint);
    for (const char* n : {"cbHist", "cbTime", "cbSig", "cbStop", "edHist", "edTime", "edSig", "edRTime"})
        EXPECT_NE(dlg.findChild<QWidget*>(n), nullptr) << n;
    EXPECT_TRUE(dlg.cbHist->isChecked());
    // Ticked but locked: the box shows the condition in force and cannot be switched here.
    EXPECT_FALSE(dlg.cbHist->isEnabled());
    EXPECT_EQ(dlg.edHist->maxLength(), 15);
    EXPECT_EQ(dlg.edSig->text(), "1.50");
    EXPECT_FALSE(dlg.edSig->isEnabled());
    // OK is locked at opening; the next test shows a valid change unlocking it.
    EXPECT_FALSE(dlg.btOk->isEnabled());
}

TEST_F(SimCmdDlgTest, TypingAndTheStopBox) {
    TSimCmdDlg dlg(model);
    dlg.show();
    // One below the lower limit of 30 seconds.
    Retype(dlg.edRTime, "29");
    EXPECT_FALSE(dlg.btOk->isEnabled());
    EXPECT_EQ(dlg.edRTime->palette().color(QPalette::Text), QColor(Qt::red));
    Retype(dlg.edRTime, "30");
    EXPECT_TRUE(dlg.btOk->isEnabled());
    EXPECT_EQ(model.csP.uTime, 30);
    // Written with an exponent, the count is refused.
    Retype(dlg.edHist, "1e15");
    EXPECT_FALSE(dlg.btOk->isEnabled());
    QTest::mouseClick(dlg.cbStop, Qt::LeftButton);
    EXPECT_TRUE(dlg.btOk->isEnabled());
    QTest::mouseClick(dlg.cbStop, Qt::LeftButton);
    EXPECT_FALSE(dlg.btOk->isEnabled()) << "unchecking does not let the invalid entry through";
    Retype(dlg.edHist, "2500000");
    ASSERT_TRUE(dlg.btOk->isEnabled());
    QTest::mouseClick(dlg.btOk, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(model.csP.sHist, 2500000);
    // The box was ticked and cleared again, so OK sends the new values without a stop.
    EXPECT_FALSE(model.comStop);
}

TEST_F(SimCmdDlgTest, CancelClosesWithInvalidEntries) {
    TSimCmdDlg dlg(model);
    QTimer::singleShot(0, &dlg, [&] {
        Retype(dlg.edTime, "abc");
        QTest::mouseClick(dlg.btCancel, Qt::LeftButton);
    });
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    // The text never reached the model, which still holds the value from SetUp.
    EXPECT_EQ(model.csP.sTime, 3600);
}

TEST_F(SimCmdDlgTest, ShotSimCmdDlg) {
    TSimCmdDlg dlg(model);
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.isVisible(); }));
    Retype(dlg.edHist, "6000000");
    // Refused on purpose, so that the picture shows a red entry beside a valid one.
    Retype(dlg.edRTime, "29");
    const QImage img = vtest::Shot(&dlg, "SimCmdDlg");
    EXPECT_FALSE(img.isNull());
}
