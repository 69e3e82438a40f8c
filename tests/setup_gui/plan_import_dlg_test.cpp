// The plan import dialog and the cone dialog offscreen: decoding started
// once visible, the MLC choice, the factor veto, the radiosurgery case, a
// corrupt file, the entry point and the screenshots.
#include "dose/Volume.h"
#include "model/Project.h"
#include "setup/ui/PlanImportDlg.h"
#include "setup/ui/SRSConeDlg.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/testsupport.h"
#include "support/uitest.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace voren;
using voren::setup::TFormSRS;
using voren::setup::TPlanImportDlg;

namespace {

// Feeds RTPLAN fixture files to the plan import dialog and checks the log, the controls and the
// fields that end up in the project's linac. Model() ties a plan file to the fixture's project and
// CT volume, both of which must outlive it. Decoding starts when the dialog is shown, so tests
// wait for Decoded() before they use the controls, and the Import button then writes the fields
// into the project. For a radiosurgery plan the cone dialog opens during decoding, and further
// tests build that dialog directly.
std::string Plan(const std::string& name) { return (vtest::fixturesDir() / "rtplan" / name).string(); }

class PlanImportGui : public vtest::UiFixture {
protected:
    PlanImportGui() {
        ct.xMin = ct.yMin = ct.zMin = -20;
        ct.xMax = ct.yMax = ct.zMax = 20;
        ct.vTransform.Orientation = {1, 0, 1, 0, 1, 1}; // head first supine
        // A static flag, shared by all dialogs of the process. Setting it for each test undoes the
        // change made by the preview test.
        TPlanImportDlg::SkipPreviewWait = true;
    }
    std::unique_ptr<PlanImportModel> Model(const std::string& file) {
        auto m = std::make_unique<PlanImportModel>(p);
        m->PlanFileName = Plan(file);
        // Only the address is handed over, so the volume is a member of the fixture and not a
        // local here.
        m->CTVol = &ct;
        return m;
    }
    // The dialog must be shown first, because decoding waits for the window. A failed ASSERT
    // leaves just this helper, not the test that called it.
    static void Decode(TPlanImportDlg& dlg) {
        dlg.show();
        ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.Decoded(); }));
    }
    static void Click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }
    // Sends keys instead of setting the text, so the field reacts to each step: "60" passes
    // through an empty field and "6".
    static void Retype(QLineEdit* e, const QString& text) {
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }

    TProject p{"P", "P", "", 7, 2};
    TVolume ct{"", "ct"};
};

TEST_F(PlanImportGui, StaticPlanWithFactorThree) {
    auto m = Model("static_mlc60.dcm");
    TPlanImportDlg dlg(*m);
    // Cancel is locked until decoding has ended.
    EXPECT_FALSE(dlg.btCancel->isEnabled());
    EXPECT_FALSE(dlg.Decoded()); // the start waits for the window
    Decode(dlg);
    EXPECT_TRUE(dlg.btCancel->isEnabled());
    EXPECT_TRUE(dlg.btImport->isEnabled());
    EXPECT_TRUE(dlg.btImport->isDefault());
    EXPECT_FALSE(dlg.lbWarn2->isVisible());
    EXPECT_TRUE(dlg.lbWarn1->isVisible());
    EXPECT_EQ(dlg.lbPlanID->text(), "Plan ID: Plan1"); // without the label's padding
    ASSERT_EQ(dlg.cbMLC->count(), 2);
    EXPECT_EQ(dlg.cbMLC->itemText(0), "Millennium 120 MLC");
    // The log names the MLC of the plan itself, code 300 with 60 leaves, whichever one is picked
    // in the list.
    EXPECT_TRUE(dlg.mmLog->toPlainText().contains("MLC (code, #leaves): 300 60"));
    EXPECT_EQ(dlg.lbCount->text(), "6 control points");
    dlg.udCP->stepBy(1);
    dlg.udCP->stepBy(1);
    EXPECT_EQ(dlg.udCP->value(), 3);
    // The factor divides the gaps between control points and does not multiply the points, so 6
    // points at factor 3 give 14 and not 18.
    EXPECT_EQ(dlg.lbCount->text(), "14 control points");
    dlg.cbMLC->setCurrentIndex(1);
    Click(dlg.btImport);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(p.Linac().nFields(), 14);
    // Code 400 comes from the second list entry picked above, not from the 300 that the log
    // reports for the plan.
    EXPECT_EQ(p.Linac().Field(0).MLC.Code, 400);
    double w = 0;
    for (int32_t i = 0; i < p.Linac().nFields(); ++i) w += p.Linac().Field(i).weight;
    // Splitting control points must share out their weight, so that the 14 fields still add up to
    // 1.
    EXPECT_NEAR(w, 1.0, 1e-12);
}

TEST_F(PlanImportGui, FactorVetoAtTheFieldLimit) {
    auto m = Model("vmat178.dcm");
    TPlanImportDlg dlg(*m);
    Decode(dlg);
    // Twenty steps up from 1 would reach 21, but the steps beyond the limit are refused and the
    // value stays.
    for (int i = 0; i < 20; ++i) dlg.udCP->stepBy(1);
    EXPECT_EQ(dlg.udCP->value(), 16); // 17 would make 3010 fields
    // 178 control points have 177 gaps, and 177 x 16 + 1 = 2833. At 17 it would be 177 x 17 + 1 =
    // 3010.
    EXPECT_EQ(dlg.lbCount->text(), "2833 control points");
    dlg.udCP->stepBy(-20);
    EXPECT_EQ(dlg.udCP->value(), 16); // below 1 is refused as a whole
    // 16 - 15 = 1 lands exactly on the lower limit and is accepted.
    dlg.udCP->stepBy(-15);
    EXPECT_EQ(dlg.udCP->value(), 1);
}

TEST_F(PlanImportGui, PreviewSteppedByTheTimer) {
    // Turns the preview's waiting back on, and has to come before the dialog starts decoding.
    TPlanImportDlg::SkipPreviewWait = false;
    auto m = Model("vmat178.dcm");
    TPlanImportDlg dlg(*m);
    dlg.show(); // 177 frames, 2 s in all
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.Decoded(); }, 60000));
    EXPECT_EQ(dlg.imPreview->pixmap().size(), QSize(250, 250));
    // A point near the top in the middle must not be black, which shows that something was drawn
    // into the picture.
    EXPECT_FALSE(dlg.imPreview->pixmap().toImage().pixelColor(125, 2) == QColor(Qt::black));
}

TEST_F(PlanImportGui, StereotacticPlanOpensTheConeDialog) {
    auto m = Model("srs_cw.dcm");
    TPlanImportDlg dlg(*m);
    int shown = 0;
    // Called in the middle of decoding, so it has to be set before Decode. It types into the cone
    // dialog instead of running it as a modal one.
    dlg.ShowCone = [&](QDialog& d) {
        auto& cone = static_cast<TFormSRS&>(d);
        ++shown;
        EXPECT_EQ(cone.stacp->text(), "The average No. of control points per arc is 2.\rIt must be increased to at least 10");
        EXPECT_EQ(cone.lecp->text(), "10");
        Retype(cone.lezpos, "60");
        Retype(cone.leAp, "1.5");
    };
    Decode(dlg);
    EXPECT_EQ(shown, 1);
    // For a cone plan the cone button is there, and the factor and MLC controls are hidden.
    EXPECT_TRUE(dlg.btcone->isVisible());
    EXPECT_FALSE(dlg.udCP->isVisible());
    EXPECT_FALSE(dlg.cbMLC->isVisible());
    Click(dlg.btImport);
    // The number of points per arc goes up from 2 to 10, so 20 fields are two arcs of 10.
    ASSERT_EQ(p.Linac().nFields(), 20);
    EXPECT_EQ(p.Linac().Field(0).RSCone.Top, 60.0);
    EXPECT_EQ(p.Linac().Field(0).RSCone.NomAp, 1.5);
    // Ten points over 20 degrees are 20/9 apart, starting at 350. Point 5 lies at 350 + 11.11 =
    // 361.11, which wraps round to 1.11.
    EXPECT_NEAR(p.Linac().Field(5).Direction.G, std::fmod(350 + 20.0 * 5 / 9, 360.0), 1e-9);
}

TEST_F(PlanImportGui, CorruptFileRefused) {
    ExpectError("Error: The file selected is not a DICOM RTPLAN formatted file or it is corrupt!");
    auto m = Model("rtplan_truncated.dcm");
    TPlanImportDlg dlg(*m);
    Decode(dlg);
    EXPECT_FALSE(dlg.btImport->isEnabled());
    EXPECT_TRUE(dlg.btCancel->isEnabled());
    EXPECT_TRUE(dlg.mmLog->toPlainText().contains("Error: The file selected is not a DICOM RTPLAN formatted file"));
    // A refused file leaves the linac with the single field it had.
    EXPECT_EQ(p.Linac().nFields(), 1);
}

// An Elekta Agility-style plan (devices ASYMY and MLCX only): the decoding log
// says the X jaws are set open, and the import gives them open beside the
// plan's Y jaws.
TEST_F(PlanImportGui, PlanWithoutXJawsImportsThemOpen) {
    // Rebuilds the linac with 2, 2 in place of the fixture's 7, 2. This comes before the import
    // model is made from the project.
    ASSERT_TRUE(p.ReCreateLinac(2, 2));
    auto m = Model("agility.dcm");
    TPlanImportDlg dlg(*m);
    Decode(dlg);
    const QString log = dlg.mmLog->toPlainText();
    EXPECT_TRUE(
        log.contains(QString::fromUtf8("Warning: Beam 1 has no X jaws in the plan. They are set open at "
                                       "\u00B120.0 cm")))
        << log.toStdString();
    EXPECT_TRUE(log.contains("Jaws (x1,x2,y1,y2) [cm]:20.00 20.00 6.00 4.00")) << log.toStdString();
    ASSERT_TRUE(dlg.btImport->isEnabled());
    ASSERT_GE(dlg.cbMLC->count(), 1);
    EXPECT_EQ(dlg.cbMLC->itemText(0), "40-pairs");
    Click(dlg.btImport);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(p.Linac().nFields(), 3);
    const TJaws& j = p.Linac().Field(1).Jaws;
    EXPECT_DOUBLE_EQ(j.x1, 20.0);
    EXPECT_DOUBLE_EQ(j.x2, 20.0);
    // Millimetres become centimetres, and y1 counts outward from the axis, so -45 gives 4.5 and
    // not -4.5.
    EXPECT_DOUBLE_EQ(j.y1, 4.5); // ASYMY [-45, 25]
    EXPECT_DOUBLE_EQ(j.y2, 2.5);
}

// A beam whose first control point lacks the Y pair it has is refused.
TEST_F(PlanImportGui, FirstPointWithoutItsJawsRefused) {
    const std::string refused = "Error: The plan has no jaw positions. The plan will be not imported";
    ExpectError(refused);
    ASSERT_TRUE(p.ReCreateLinac(2, 2));
    auto m = Model("nojaws_y.dcm");
    TPlanImportDlg dlg(*m);
    Decode(dlg);
    EXPECT_FALSE(dlg.btImport->isEnabled());
    bool said = false;
    // Searches all messages, so the test does not depend on how many there are or on their order.
    for (const auto& msg : Ui.Messages)
        said = said || (msg.Kind == MessageKind::Error && msg.Text == refused);
    EXPECT_TRUE(said);
    EXPECT_EQ(p.Linac().nFields(), 1);
}

TEST_F(PlanImportGui, ConeDialogValidation) {
    SRSConeModel model;
    // The cone is given as top, length and aperture. The 10 is the starting number of control
    // points per arc and also the lowest one accepted.
    TFormSRS dlg(model, PlanCone{62.5, 11, 0.4}, 10, "note");
    dlg.show();
    const QColor base = dlg.lezpos->palette().color(QPalette::Base);
    dlg.leLen->setText("23");
    // A bad length marks the position field too, although that text was not touched.
    EXPECT_EQ(dlg.lezpos->palette().color(QPalette::Base), QColor(Qt::red));
    EXPECT_EQ(dlg.leLen->palette().color(QPalette::Text), QColor(Qt::white));
    EXPECT_EQ(model.Cone.Len, 11.0); // the last valid value
    dlg.leLen->setText("15");
    EXPECT_EQ(dlg.leLen->palette().color(QPalette::Base), base);
    // One above the upper limit; 120 is accepted further down.
    dlg.lecp->setText("121");
    EXPECT_EQ(dlg.lecp->palette().color(QPalette::Base), QColor(Qt::red));
    dlg.lecp->setText("9");
    EXPECT_EQ(model.acp, 10); // below the value at opening
    dlg.lecp->setText("120");
    Click(dlg.btOk);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(model.Cone.Len, 15.0);
    EXPECT_EQ(model.acp, 120);
}

TEST_F(PlanImportGui, EntryPointImports) {
    auto entry = setup::PlanImportEntry(nullptr, [this]() -> TProject& { return p; });
    // Queued before entry() is called, because entry() blocks in the modal loop of a dialog that
    // it creates itself. The steps therefore have to look that dialog up.
    QTimer::singleShot(0, [] {
        ASSERT_TRUE(vtest::WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
        auto* dlg = qobject_cast<TPlanImportDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        ASSERT_TRUE(vtest::WaitUntil([dlg] { return dlg->Decoded(); }));
        dlg->btImport->click();
    });
    // The second argument is null, so this import runs without a CT.
    EXPECT_TRUE(entry(Plan("two_beams.dcm"), nullptr));
    EXPECT_EQ(p.Linac().nFields(), 2); // two static beams
    EXPECT_EQ(p.Linac().Field(0).IsoPos.X, 0.0); // without a CT the isocentre is reset
}

TEST_F(PlanImportGui, ShotPlanImport) {
    auto m = Model("static_mlc60.dcm");
    TPlanImportDlg dlg(*m);
    Decode(dlg);
    // Two steps in one call lead from 1 to 3, the same factor that the static plan test reaches in
    // single steps.
    dlg.udCP->stepBy(2);
    // The decoded plan with the MLC choice and the control points at factor 3.
    EXPECT_EQ(dlg.lbPlanID->text(), "Plan ID: Plan1");
    EXPECT_EQ(dlg.cbMLC->currentText(), "Millennium 120 MLC");
    EXPECT_EQ(dlg.udCP->value(), 3);
    EXPECT_EQ(dlg.lbCount->text(), "14 control points");
    EXPECT_TRUE(dlg.mmLog->toPlainText().contains("MLC (code, #leaves): 300 60"));
    EXPECT_TRUE(dlg.btImport->isEnabled());
    vtest::Shot(&dlg, "planimport");
}

TEST_F(PlanImportGui, ShotSRSCone) {
    SRSConeModel model;
    TFormSRS dlg(model, PlanCone{62.5, 11, 0.4}, 10, "The average No. of control points per arc is 12");
    dlg.show();
    const QColor base = dlg.lezpos->palette().color(QPalette::Base);
    // The field is empty and then "1" on the way to "15". The checks below look at the state after
    // the last key.
    Retype(dlg.leLen, "15");
    // The cone of the plan with its new length, every value valid, and the note.
    EXPECT_EQ(model.Cone.Len, 15.0);
    for (QLineEdit* e : {dlg.lezpos, dlg.leLen, dlg.leAp, dlg.lecp})
        EXPECT_EQ(e->palette().color(QPalette::Base), base) << e->objectName().toStdString();
    EXPECT_TRUE(dlg.btOk->isEnabled());
    EXPECT_TRUE(dlg.stacp->text().contains("The average No. of control points per arc is 12"));
    vtest::Shot(&dlg, "srscone");
}

} // namespace
