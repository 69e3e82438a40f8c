// The "Dynalog decoding" dialog offscreen: the start once visible, the beam
// list, the sampling panel and its count, a click on the fluence picture,
// "Save TXT", "Create Plan from dynalogs", a cancelled file choice, refused
// files, and the screenshots.
#include "model/Field.h"
#include "model/Machine.h"
#include "model/Messages.h"
#include "model/Project.h"
#include "setup/ui/DynaDecDlg.h"
#include "support/dlglogs.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/testsupport.h"
#include "support/uitest.h"
#include "views/ui/ChartView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <cmath>
#include <set>

namespace fs = std::filesystem;
using namespace voren;
using voren::setup::TDynaDecDlg;

namespace {

// The member order matters, since destruction runs backwards: the dialog goes before the model it
// was built on, and the model before the project. Tests act on the dialog's widgets and compare
// them with m, the same model the dialog shows.
class DynaDecGui : public vtest::UiFixture {
protected:
    vtest::TempDir dir;
    TProject p{"P", "P", "", 6, 2};
    std::vector<VORENMessage> sent;
    // The callback writes into sent, so sent is declared first and outlives the subscription.
    MessageManager::Subscription sub =
        MessageManager::Default().Subscribe([this](const VORENMessage& m) { sent.push_back(m); });
    DynaDecModel m{p};
    std::unique_ptr<TDynaDecDlg> dlg;

    void SetUp() override {
        // Files saved by the dialog go to the project's path, here a temporary folder.
        p.Path = dir.path().string();
        vtest::SetDlgLogPlan(p.Linac());
        dlg = std::make_unique<TDynaDecDlg>(m);
    }
    // The file choice is replaced before show, because the start runs once the dialog is visible
    // and asks for the files then. The lambda copies the list, as the parameter may be gone when
    // it is called. It can be called again on the same dialog after a close.
    void Open(std::vector<fs::path> files = vtest::DlgLogFiles()) {
        dlg->ChooseFiles = [files] { return files; };
        dlg->show();
        ASSERT_TRUE(vtest::WaitUntil([&] { return dlg->StartDone(); }));
    }
    // The click lands 6 pixels from the left edge, on the indicator of a check box or radio
    // button; the middle of a wide one can lie beyond its label, where Qt ignores the click.
    static void Click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }
};

TEST_F(DynaDecGui, OpensListsBeamsInOrderAndCountsRecords) {
    EXPECT_FALSE(dlg->btCreate->isEnabled());
    EXPECT_EQ(dlg->edLeaves->text(), "0");
    Open();
    ASSERT_TRUE(dlg->isVisible());
    ASSERT_EQ(dlg->cbBeam->count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(dlg->cbBeam->itemText(i).startsWith(QString::number(i + 1) + " / "));
    // The patient name stays masked until the button is clicked, which then offers "Hide".
    EXPECT_EQ(dlg->edPatName->text(), "*************");
    Click(dlg->btShow);
    EXPECT_EQ(dlg->edPatName->text(), "John Doe");
    EXPECT_EQ(dlg->btShow->text(), "Hide");
    EXPECT_EQ(dlg->edPatID->text(), "PAT01");
    EXPECT_EQ(dlg->edLeaves->text(), "60");
    EXPECT_FALSE(dlg->edRMS->text().isEmpty());
    EXPECT_FALSE(dlg->edMaxErr->text().isEmpty());
    EXPECT_TRUE(dlg->rbSegment->isChecked());
    EXPECT_TRUE(dlg->rbActual->isChecked());
    EXPECT_TRUE(dlg->rbMaxErr->isChecked());
    EXPECT_EQ(dlg->edTolerance->text(), "0.1");
    EXPECT_FALSE(dlg->seSampling->isEnabled());
    EXPECT_EQ(dlg->edActualRec->text(), "6");
    EXPECT_TRUE(dlg->btCreate->isEnabled());
    EXPECT_TRUE(dlg->pcPages->isVisible());
    EXPECT_FALSE(dlg->pbProgress->isVisible());
    // Uniform sampling at 150 ms: a step of 3 records.
    Click(dlg->rbUniform);
    EXPECT_TRUE(dlg->seSampling->isEnabled());
    EXPECT_FALSE(dlg->chkTolerance->isEnabled());
    EXPECT_EQ(dlg->edActualRec->text(), "27");
    EXPECT_EQ(dlg->seSampling->minimum(), 50);
    EXPECT_EQ(dlg->seSampling->singleStep(), 50);
    // Records are 50 ms apart, so 150 / 50 gives the step of 3, and the count drops from 27 to 10.
    dlg->seSampling->setValue(150);
    EXPECT_EQ(dlg->edActualRec->text(), "10");
    // Expected positions leave segment sampling off.
    Click(dlg->rbExpected);
    EXPECT_FALSE(dlg->rbSegment->isEnabled());
    EXPECT_TRUE(dlg->rbUniform->isChecked());
    // Going back to actual positions enables segment sampling again but does not select it, hence
    // the extra click on rbSegment.
    Click(dlg->rbActual);
    EXPECT_TRUE(dlg->rbSegment->isEnabled());
    Click(dlg->rbSegment);
    Click(dlg->chkTolerance);
    // Selecting the old "0.1" makes the typed text replace it instead of being added to it.
    dlg->edTolerance->selectAll();
    QTest::keyClicks(dlg->edTolerance, "0.3");
    EXPECT_EQ(dlg->edActualRec->text(), "12");
}

TEST_F(DynaDecGui, BeamChangeRefreshesThePages) {
    Open();
    Click(dlg->rbUniform);
    // Index 2 is the third beam, with 11 records; the data page has one row for each of them.
    dlg->cbBeam->setCurrentIndex(2);
    EXPECT_EQ(dlg->edBeamRec->text(), "11");
    EXPECT_EQ(dlg->dgData->model()->rowCount(), 11);
    EXPECT_EQ(dlg->dgData->model()->columnCount(), 255);
    EXPECT_EQ(dlg->dgData->model()->headerData(11, Qt::Horizontal).toString(), "EA(0)");
    EXPECT_EQ(dlg->dgData->model()->index(0, 0).data().toString(), QString::fromStdString(m.Stats().Grid[0][0]));
    // One point per leaf, matching the 60 leaves of the plan.
    EXPECT_EQ(dlg->chRmsA->Points(0).size(), 60u);
    // A step of 0 means there is no histogram, and then the chart has to be empty.
    EXPECT_EQ(dlg->chErrA->Points(0).size(), m.Stats().HistStep > 0 ? 451u : 0u);
    Click(dlg->chkLog);
    EXPECT_TRUE(dlg->chErrA->Axis(views::ChartAxisPos::Left).Logarithmic);
    Click(dlg->rbAvgErr);
    EXPECT_EQ(m.View().Method, ErrorMethod::Average);
    ASSERT_EQ(dlg->plA->Values().size(), 361u);
    // 361 values cover 0 to 360 with both ends, and they must follow the method just chosen with
    // rbAvgErr.
    for (int t = 0; t < 361; ++t) EXPECT_DOUBLE_EQ(dlg->plA->Values()[size_t(t)], m.Stats().AngleValue(true, t, ErrorMethod::Average));
}

TEST_F(DynaDecGui, ClickOnTheMapShowsTheLeafProfiles) {
    Open();
    const int s = m.Scale();
    const int rows = s * m.Fluence().Expected.H;
    // Find a row with a leaf, click it and read the profiles from the chart.
    bool clicked = false;
    // The search starts a quarter of the way down, moves two pixels at a time and stops after its
    // first click.
    for (int y = rows / 4; y < rows && !clicked; y += 2) {
        // Turns a picture row into a height on the plan: y / s undoes the zoom, kFluencePixelY
        // scales it to plan units, and the result is taken from the top edge because rows count
        // downwards.
        const double height = 20.0 + std::trunc(m.Fluence().my) - y * kFluencePixelY / s;
        const int k = LeafRowAt(m.LeafEdgesOfPlan(), height);
        // Below 1 there is no leaf at this height. The leaf already marked is skipped too, since
        // clicking it would not show that the mark moves.
        if (k < 1 || k == m.Mark().Leaf) continue;
        QTest::mouseClick(dlg->imFluence, Qt::LeftButton, {}, QPoint(200, y));
        EXPECT_EQ(m.Mark().Leaf, k);
        clicked = true;
    }
    ASSERT_TRUE(clicked);
    ASSERT_EQ(dlg->chProfiles->Points(0).size(), m.ActualProfile().size());
    EXPECT_EQ(dlg->chProfiles->Points(1).size(), m.ExpectedProfile().size());
    EXPECT_EQ(dlg->chProfiles->Points(2).size(), m.DifferenceProfile().size());
    EXPECT_DOUBLE_EQ(dlg->chProfiles->Points(0)[5].y, m.ActualProfile()[5]);
    // The aqua band is drawn on the picture.
    const QImage img = dlg->imFluence->Image();
    // The reverse of the conversion above, from the mark's top to a picture row; the sample is
    // taken 5 pixels inside the first map.
    const int y0 = static_cast<int>(std::lround(m.Mark().Top / kFluencePixelY * s));
    EXPECT_EQ(img.pixelColor(kFluenceMapX[0] + 5, y0), QColor(0, 255, 255));
    // Save TXT writes both profiles into the project folder.
    Click(dlg->btSaveTxt);
    EXPECT_TRUE(fs::exists(dir / "expected.dat"));
    EXPECT_TRUE(fs::exists(dir / "actual.dat"));
}

TEST_F(DynaDecGui, CreatePlanClosesWithOk) {
    Open();
    Click(dlg->btCreate);
    ASSERT_TRUE(vtest::WaitUntil([&] { return !dlg->isVisible(); }));
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    // The plan starts with 3 fields, as the cancel test shows, and creation brings it to 6 with a
    // single message sent.
    EXPECT_EQ(p.Linac().nFields(), 6);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].MsgCode, 1047);
}

TEST_F(DynaDecGui, CancelledChoiceAndCancelLeaveTheProject) {
    // An empty choice still finishes the start, after which the dialog closes itself as rejected
    // without having shown a beam.
    Open({});
    ASSERT_TRUE(vtest::WaitUntil([&] { return !dlg->isVisible(); }));
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(dlg->Showings(), 0);
    // The same dialog object can be opened again after the cancelled choice and then works
    // normally.
    Open();
    EXPECT_EQ(dlg->edActualRec->text(), "6");
    Click(dlg->btCancel);
    ASSERT_TRUE(vtest::WaitUntil([&] { return !dlg->isVisible(); }));
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(p.Linac().nFields(), 3);
    EXPECT_TRUE(sent.empty());
}

TEST_F(DynaDecGui, RefusedFilesShowTheError) {
    // The expectation has to be set before Open, because the error is raised during the start.
    ExpectError("wrong files selected");
    auto files = vtest::DlgLogFiles();
    // One file short makes the set incomplete, and the whole choice is refused.
    files.pop_back();
    Open(files);
    EXPECT_TRUE(dlg->pnError->toPlainText().contains("  Error: wrong files selected"));
    EXPECT_FALSE(dlg->btCreate->isEnabled());
    EXPECT_FALSE(dlg->pcPages->isVisible());
}

TEST_F(DynaDecGui, ShotDynalogFluence) {
    Open();
    Click(dlg->rbUniform);
    dlg->seSampling->setValue(100);
    Click(dlg->btRefresh);
    // The fluence map of the refreshed sampling, as the picture shows it.
    ASSERT_TRUE(dlg->imFluence->isVisible());
    const QImage map = dlg->imFluence->Image().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(map.isNull());
    std::set<QRgb> colours;
    for (int y = 0; y < map.height(); ++y)
        for (int x = 0; x < map.width(); ++x) colours.insert(map.pixel(x, y));
    // More than 20 different colours rule out a blank or single-coloured picture.
    EXPECT_GT(colours.size(), 20u);
    const QImage shot = vtest::Shot(dlg.get(), "dynalog_fluence");
    // Locates the picture within the dialog's screenshot. The size is cut to the widget, so a map
    // larger than its widget is compared only where it can be seen.
    const QRect at(dlg->imFluence->mapTo(dlg.get(), QPoint(0, 0)),
                   map.size().boundedTo(dlg->imFluence->size()));
    // Fewer than one pixel in a thousand may differ between the screenshot and the map.
    EXPECT_LT(vtest::DiffFraction(shot.copy(at), map.copy(QRect(QPoint(0, 0), at.size()))), 0.001);
}

TEST_F(DynaDecGui, ShotDynalogErrorVsAngle) {
    Open();
    Click(dlg->rbUniform);
    Click(dlg->btRefresh);
    dlg->pcPages->setCurrentIndex(4);
    vtest::Shot(dlg.get(), "dynalog_error_vs_angle");
    // Pages 1 to 3 are captured just when this environment variable is set; the normal run takes
    // page 4 alone.
    if (std::getenv("VOREN_SHOT_ALL_PAGES"))
        for (int page : {1, 2, 3}) {
            dlg->pcPages->setCurrentIndex(page);
            vtest::Shot(dlg.get(), "dynalog_page" + std::to_string(page));
        }
    // Checked after the screenshot, so that the plot has been painted by then.
    EXPECT_GT(dlg->plA->Drawn(), 0);
}

} // namespace
