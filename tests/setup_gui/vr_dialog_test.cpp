// The variance reduction / transport dialog offscreen: both faces, the
// exclusions clicked, the grid's selectable cells, bad cells keeping the
// dialog open, the empty table closing it, the entries and the screenshots.
#include "setup/ui/VRDialog.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/testsupport.h"
#include "support/uitest.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <memory>

using namespace voren;
using voren::setup::TVRDialog;

namespace {

// Builds a project with three active segments and a material table read from the fixture folder.
// Changed is cleared as the last step, so a true seen later in a test comes from what the test
// itself did.
std::unique_ptr<TProject> MakeProject(int32_t opMode = 2) {
    auto p = std::make_unique<TProject>("P", "P", "", 7, opMode);
    p->SimData.Setup(Segments::s1).Active = true;
    p->SimData.Setup(Segments::s2).Active = true;
    p->SimData.Setup(Segments::s3).Active = true;
    p->MatSimTable.BuildFromText(vtest::fixturesDir() / "programfolder", "C2100x.ZEL");
    p->Changed = false;
    return p;
}

class VRDialogGui : public vtest::UiFixture {
protected:
    // Types through key events, so the edit's own handlers run as they do for a user. Each
    // character is a separate event, so the dialog also sees the half-typed texts on the way.
    static void Retype(QLineEdit* e, const QString& text) {
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }
    // Clicks near the left edge, on the indicator. A check box or radio button stretched wider
    // than its label ignores a click in the empty part, which is where its centre may lie.
    static void Click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }
    // Runs `body` on the modal dialog the entry shows.
    static void OnModal(std::function<void(TVRDialog&)> body) {
        // The entry blocks in the dialog's own event loop, so OnModal has to be called before it.
        // The timer fires inside that loop, after this function has returned, which is why body is
        // captured by value.
        QTimer::singleShot(0, [body] {
            ASSERT_TRUE(vtest::WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
            auto* dlg = qobject_cast<TVRDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            body(*dlg);
            // A dialog the body left open would keep the entry from ever returning, and the test
            // would hang.
            if (dlg->isVisible()) dlg->done(QDialog::Rejected);
        });
    }
};

} // namespace

TEST_F(VRDialogGui, VarianceReductionFace) {
    auto p = MakeProject();
    // Model 7 shows up as forcing: below, the forcing box is checked and its edit holds the last
    // value, 4, while the radio group stays on none.
    p->SimData.Setup(Segments::s2).Splitting = {true, 7, 2, 4};
    VRDialogModel m;
    m.BeginVR(*p);
    TVRDialog dlg(m, true);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Variance Reduction Configuration");
    ASSERT_EQ(dlg.pgVR->count(), 1);
    EXPECT_EQ(dlg.pgVR->tabText(0), "Variance Reduction");
    EXPECT_EQ(dlg.size(), QSize(700, 400));
    // The widgets are looked up by object name, so renaming one breaks this loop even if the
    // member pointer still works. The grid belongs to the other face and must not exist here.
    for (const char* n : {"rgVR", "rgSize", "cbForce", "leForce", "cbSplit", "leFactor", "leEABS", "btOk"})
        EXPECT_NE(dlg.findChild<QWidget*>(n), nullptr) << n;
    EXPECT_EQ(dlg.findChild<QWidget*>("sgTable"), nullptr);
    EXPECT_TRUE(dlg.vrGroup->button(VRDialogModel::vrNone)->isChecked());
    EXPECT_FALSE(dlg.rgSize->isEnabled());
    EXPECT_TRUE(dlg.cbForce->isChecked());
    EXPECT_EQ(dlg.leForce->text(), "4");

    // Roulette and forcing exclude each other in both directions: choosing roulette clears the
    // forcing box, and checking that box again sets the group back to none. Rotational
    // additionally locks splitting and its factor.
    Click(dlg.vrGroup->button(VRDialogModel::vrRoulette));
    EXPECT_FALSE(dlg.cbForce->isChecked());
    EXPECT_FALSE(dlg.leForce->isEnabled());
    EXPECT_TRUE(dlg.rgSize->isEnabled());
    EXPECT_TRUE(dlg.cbSplit->isEnabled());
    Click(dlg.cbForce);
    EXPECT_TRUE(dlg.vrGroup->button(VRDialogModel::vrNone)->isChecked());
    Click(dlg.vrGroup->button(VRDialogModel::vrRotational));
    EXPECT_FALSE(dlg.cbSplit->isEnabled());
    EXPECT_FALSE(dlg.leFactor->isEnabled());

    // The forcing factor has to be a whole number. 2.5 turns the text red and locks OK, and 25
    // releases it again.
    Retype(dlg.leForce, "2.5");
    EXPECT_FALSE(dlg.btOk->isEnabled());
    EXPECT_EQ(dlg.leForce->palette().color(QPalette::Text), QColor(Qt::red));
    Retype(dlg.leForce, "25");
    EXPECT_TRUE(dlg.btOk->isEnabled());
    // A bad value in this other field locks OK too, and repairing it leaves the 25 typed before
    // untouched.
    Retype(dlg.leEABS, "x");
    EXPECT_FALSE(dlg.btOk->isEnabled());
    Retype(dlg.leEABS, "0.2");
    EXPECT_TRUE(dlg.btOk->isEnabled());
    EXPECT_EQ(dlg.leForce->text(), "25");
}

TEST_F(VRDialogGui, ElectronModeDisablesSplittingAndForcing) {
    // With mode 1 the radio group, the size group and forcing are all locked, and the splitting
    // box is the one control tested here that stays usable.
    auto p = MakeProject(1);
    VRDialogModel m;
    m.BeginVR(*p);
    TVRDialog dlg(m, true);
    dlg.show();
    EXPECT_FALSE(dlg.rgVR->isEnabled());
    EXPECT_FALSE(dlg.rgSize->isEnabled());
    EXPECT_FALSE(dlg.cbForce->isEnabled());
    EXPECT_FALSE(dlg.leForce->isEnabled());
    EXPECT_TRUE(dlg.cbSplit->isEnabled());
}

TEST_F(VRDialogGui, VarianceReductionEntry) {
    auto p = MakeProject();
    // The entry fetches the project through a callback when it runs, so the same entry serves both
    // the cancelled and the accepted round.
    auto entry = setup::VarianceReductionEntry(nullptr, [&]() -> TProject& { return *p; });
    OnModal([](TVRDialog& d) {
        Click(d.vrGroup->button(VRDialogModel::vrRoulette));
        QTest::mouseClick(d.btCancel, Qt::LeftButton);
    });
    entry();
    // Cancel must leave no trace: neither the changed mark nor the splitting of the first segment
    // may move, although roulette had been clicked.
    EXPECT_FALSE(p->Changed);
    EXPECT_FALSE(p->SimData.Setup(Segments::s1).Splitting.Active);
    OnModal([](TVRDialog& d) {
        Click(d.vrGroup->button(VRDialogModel::vrRoulette));
        QTest::mouseClick(d.btOk, Qt::LeftButton);
    });
    entry();
    EXPECT_TRUE(p->Changed);
    EXPECT_TRUE(p->SimData.Setup(Segments::s1).Splitting.Active);
    // Roulette is stored as model 6. ShotVRDialog goes the other way and gets the roulette button
    // checked from a stored 6.
    EXPECT_EQ(p->SimData.Setup(Segments::s1).Splitting.Model, 6);
}

TEST_F(VRDialogGui, TransportFace) {
    auto p = MakeProject();
    VRDialogModel m;
    // Begun with false, the table opens locked: the grid and the defaults button stay disabled
    // until the edit box is clicked.
    m.BeginTransport(p->MatSimTable, false);
    TVRDialog dlg(m, false);
    dlg.DefaultFolder = vtest::fixturesDir() / "programfolder";
    dlg.DefaultFile = "C2100x.ZEL";
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Transport Parameters Configuration");
    EXPECT_EQ(dlg.pgVR->tabText(0), "Transport Parameters");
    EXPECT_EQ(dlg.size(), QSize(820, 500));
    QTableWidget* g = dlg.sgTable;
    ASSERT_EQ(g->rowCount(), p->MatSimTable.nMat);
    EXPECT_EQ(g->columnCount(), 10);
    EXPECT_TRUE(g->isColumnHidden(0));
    EXPECT_EQ(g->columnWidth(1), 180);
    EXPECT_EQ(g->horizontalHeaderItem(9)->text(), "dsMax (cm)");
    // The number in the hidden first column is padded with blanks on the left, so code that
    // compares this text must expect the padding.
    EXPECT_EQ(g->item(0, 0)->text(), "         1");
    EXPECT_FALSE(g->isEnabled());
    EXPECT_FALSE(dlg.Btndef->isEnabled());
    EXPECT_FALSE(g->item(0, 3)->flags() & Qt::ItemIsSelectable);
    Click(dlg.cbEdit);
    EXPECT_TRUE(g->isEnabled());
    EXPECT_TRUE(dlg.Btndef->isEnabled());
    // Unlocking frees the parameter cells but not the first two columns, which stay unselectable
    // in either state.
    EXPECT_FALSE(g->item(0, 1)->flags() & Qt::ItemIsSelectable);
    EXPECT_FALSE(g->item(0, 0)->flags() & Qt::ItemIsSelectable);
    EXPECT_TRUE(g->item(0, 3)->flags() & Qt::ItemIsSelectable);
    EXPECT_TRUE(g->item(0, 3)->flags() & Qt::ItemIsEditable);
    // Clicking the edit box is enough to raise the flag; no cell has been altered at this point.
    EXPECT_TRUE(m.ChangedFlag());
}

TEST_F(VRDialogGui, BadCellKeepsTheDialogOpenAndCancelKeepsTheTable) {
    // Two messages are announced because OK is pressed twice on a bad cell below. The count of 2
    // inside the dialog confirms that cancelling adds none.
    ExpectError("dsMax must be greater than zero");
    ExpectError("Some parameters are out of range");
    auto p = MakeProject();
    const TMatTable before = p->MatSimTable;
    auto entry = setup::TransportEntry(nullptr, [&]() -> TProject& { return *p; });
    OnModal([this](TVRDialog& d) {
        Click(d.cbEdit);
        // Zero is a readable number outside the range, while the x further down is no number at
        // all. Both must be refused with the dialog still open.
        d.sgTable->item(1, 9)->setText("0");
        QTest::mouseClick(d.btOk, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
        d.sgTable->item(1, 9)->setText("x");
        QTest::mouseClick(d.btOk, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
        QTest::mouseClick(d.btCancel, Qt::LeftButton);
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(Ui.Messages.size(), 2u);
    });
    // The entry edits the table it is given and returns whether the edit was accepted. After the
    // cancelled round this copy must still equal the original, so the second round can start from
    // it.
    TMatTable copy = p->MatSimTable;
    EXPECT_FALSE(entry(copy));
    EXPECT_FALSE(p->Changed);
    EXPECT_EQ(copy.dList, before.dList);
    EXPECT_EQ(copy.SPTxM[1].dsmax, before.SPTxM[1].dsmax);

    OnModal([](TVRDialog& d) {
        Click(d.cbEdit);
        d.sgTable->item(1, 9)->setText("0.25");
        QTest::mouseClick(d.btOk, Qt::LeftButton);
    });
    EXPECT_TRUE(entry(copy));
    EXPECT_TRUE(p->Changed);
    // 0.25 has an exact binary form, so a plain equality test is enough. The neighbouring row is
    // compared as well, to show that grid row 1 wrote to element 1 and nothing else.
    EXPECT_EQ(copy.SPTxM[1].dsmax, 0.25);
    EXPECT_EQ(copy.SPTxM[0].dsmax, before.SPTxM[0].dsmax);
}

TEST_F(VRDialogGui, EmptyTableClosesItself) {
    ExpectError("The simulation parameters table is empty for this project.");
    VRDialogModel m;
    m.BeginTransport(TMatTable{}, false);
    TVRDialog dlg(m, false);
    // No helper is set up to close this dialog, so exec returns only because the dialog rejects
    // itself when the table is empty.
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
}

TEST_F(VRDialogGui, ShotVRDialog) {
    auto p = MakeProject();
    // The three segments carry different models on purpose. The face shows roulette from the first
    // one and leaves forcing unchecked, although the second segment stores model 7.
    p->SimData.Setup(Segments::s1).Splitting = {true, 6, 2, 1};
    p->SimData.Setup(Segments::s2).Splitting = {true, 7, 2, 20};
    p->SimData.Setup(Segments::s3).Splitting = {true, 1, 2, 10};
    p->SimData.Setup(Segments::s1).Eabs[0] = 0.2;
    VRDialogModel m;
    m.BeginVR(*p);
    TVRDialog dlg(m, true);
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.isVisible(); }));
    EXPECT_TRUE(dlg.vrGroup->button(VRDialogModel::vrRoulette)->isChecked());
    EXPECT_FALSE(dlg.cbForce->isChecked());
    EXPECT_FALSE(vtest::Shot(&dlg, "vrdialog").isNull());
}

TEST_F(VRDialogGui, ShotTransport) {
    auto p = MakeProject();
    VRDialogModel m;
    m.BeginTransport(p->MatSimTable, false);
    TVRDialog dlg(m, false);
    dlg.show();
    // The picture is taken once the window is visible, as a grab before that could miss the final
    // layout.
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.isVisible(); }));
    EXPECT_FALSE(vtest::Shot(&dlg, "transport").isNull());
}
