// The dose curve comparison dialog offscreen: opening on a water-phantom
// project's dose with a chosen measured curve, the mode list, the criteria
// and "Apply", a click on a gamma point, the save flow and the closing.
#include "evaluation/ui/DoseCompForm.h"

#include "model/Format.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/testsupport.h"
#include "support/uitest.h"
#include "views/ui/ChartView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsRectItem>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QFontMetrics>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

using namespace voren;
using namespace voren::evaluation;
namespace fs = std::filesystem;

namespace {

// Drives the dose curve comparison dialog through its widgets and checks the texts, chart contents
// and CurveComparison model behind them. Open builds a small project folder, creates the model and
// then the dialog on that model, shows it and waits until the curves are loaded. Tests then click
// or type in the widgets and compare what is displayed with the model's values. The model asks for
// files through callbacks that the tests supply, and questions and messages are recorded in Ui, so
// no real file dialog is needed.
fs::path Fixture(const std::string& name) {
    return vtest::fixturesDir() / "curvecomp" / name;
}

// Members are destroyed in reverse order: the dialog goes before the model it was built on, and
// the folder goes after both.
struct DoseComp : vtest::UiFixture {
    vtest::TempDir dir;
    std::unique_ptr<CurveComparison> model;
    std::unique_ptr<TDoseCompDlg> dlg;
    std::string measured;

    // The project "WPH" (a CT-model dose report on its grid) in a fresh folder,
    // its doses times `scale`, the measured doses times `measuredScale`.
    void Open(const std::string& curve, double scale = 1, double measuredScale = 1) {
        // copy_file fails when the target exists, so Open can run only once per test.
        fs::copy_file(Fixture("WPH.ctvh"), dir / "WPH.ctvh");
        if (scale == 1) {
            fs::copy_file(Fixture("WPH-dose.f0"), dir / "WPH-dose.f0");
        } else {
            std::vector<std::string> lines;
            ASSERT_TRUE(ReadTextLines(Fixture("WPH-dose.f0"), lines));
            for (std::string& l : lines) {
                if (l.empty() || l[0] == '#') continue;
                const auto w = SplitWords(l);
                double d = 0, u = 0;
                ASSERT_TRUE(w.size() == 2 && ParseDouble(w[0], d) && ParseDouble(w[1], u)) << l;
                // Both columns take the same factor, so the ratio between them is kept.
                l = Format("%e %e", {d * scale, u * scale});
            }
            ASSERT_TRUE(SaveTextLines(dir / "WPH-dose.f0", lines, LineEnd::LF));
        }
        ProjectVolumeInfo info;
        info.Path = dir.path().string();
        info.Id = "WPH";
        info.Model = 1;
        // The bounds and the counts below give voxels of size 1 on each axis, for example (12 -
        // -12) / 24 = 1 along x.
        info.Grid = {-12, 12, -6, 6, 0, 32};
        info.Nx = 24;
        info.Ny = 12;
        info.Nz = 32;
        model = std::make_unique<CurveComparison>(info);
        model->Version = "1.0";
        measured = Fixture(curve).string();
        if (measuredScale != 1) {
            std::vector<std::string> lines;
            ASSERT_TRUE(ReadTextLines(measured, lines));
            for (std::string& l : lines) {
                if (l.empty() || l[0] == '#') continue;
                const auto w = SplitWords(l);
                double v[4] = {};
                // The size check comes first in the condition, so a short line fails the assertion
                // before w[i] is read out of range.
                for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(w.size() == 4 && ParseDouble(w[i], v[i])) << l;
                // Only the fourth column is scaled. It is written with %e because scaled values
                // can be as small as 1e-7 and must keep their digits.
                l = Format("%g %g %g %e", {v[0], v[1], v[2], v[3] * measuredScale});
            }
            // The scaled copy goes into the test's own folder under the same file name, which
            // leaves the shared fixture untouched.
            measured = (dir / curve).string();
            ASSERT_TRUE(SaveTextLines(measured, lines, LineEnd::LF));
        }
        // The callback reads `measured` at the moment of the call, so a test can change it after
        // Open: a wrong path makes loading fail, and an empty one counts as a cancelled choice.
        model->ChooseMeasured = [this](std::string& f) {
            f = measured;
            return !f.empty();
        };
        dlg = std::make_unique<TDoseCompDlg>(*model);
        dlg->show();
        // The dialog closes itself when opening fails, so the wait also ends on that. The next
        // assertion tells the two outcomes apart and prints the first message.
        ASSERT_TRUE(vtest::WaitUntil([&] { return (model->eCurve && !model->OnInit) || !dlg->isVisible(); }, 60000));
        ASSERT_TRUE(dlg->isVisible()) << Ui.Messages.size() << " " << (Ui.Messages.empty() ? "" : Ui.Messages[0].Text);
    }

    std::string Cell(QTableWidget* g, int r, int c) {
        // A cell without an item reads as an empty string, so a missing table item does not lead
        // to a null pointer here.
        const QTableWidgetItem* it = g->item(r, c);
        return it ? it->text().toStdString() : "";
    }
};

} // namespace

TEST_F(DoseComp, OpensOnAProfile) {
    Open("phantom_profile.dat");
    EXPECT_EQ(dlg->windowTitle(), "Dose curve comparison");
    EXPECT_EQ(dlg->lbFile->text(), "File: phantom_profile.dat");
    EXPECT_EQ(dlg->cbnorm->currentText(), "100% at central axis");
    EXPECT_TRUE(dlg->cbShift->isEnabled());
    EXPECT_FALSE(dlg->btNormApply->isEnabled());
    EXPECT_FALSE(dlg->ApplyBtn->isEnabled());
    EXPECT_FALSE(dlg->cbSample->isVisible());
    EXPECT_EQ(dlg->cbDose->currentText(), "2");
    EXPECT_EQ(dlg->cbdistance->currentText(), "2");
    EXPECT_EQ(Cell(dlg->sgData, 0, 1), " Measured");
    EXPECT_EQ(Cell(dlg->sgData, 6, 0), " Left off-axis distance at 50% dose (cm)");
    // Row 0 holds the headings and column 0 the captions, so cell (6, 1) shows Data[5][0].
    EXPECT_EQ(Cell(dlg->sgData, 6, 1), model->Data[5][0]);
    // The comparison above would also hold if both sides said "n.a.", so a real value is required
    // separately.
    EXPECT_NE(Cell(dlg->sgData, 6, 1), "n.a.");
    EXPECT_EQ(Cell(dlg->sgGamma, 5, 0), " Percentage of point passing the criteria (%)");
    // This grid uses the same row index as the model, without the shift by one of sgData.
    EXPECT_EQ(Cell(dlg->sgGamma, 5, 1), model->GammaGrid[5]);
    EXPECT_GE(dlg->sgData->columnWidth(0), 220);
    EXPECT_GE(dlg->sgGamma->columnWidth(1), 122);
    EXPECT_GE(dlg->sgEvaluate1->columnWidth(1), 110);
    // Every caption and value fits its column; each grid fits its columns.
    for (QTableWidget* g : {dlg->sgData, dlg->sgComp, dlg->sgPerc, dlg->sgGamma, dlg->sgEvaluate1}) {
        const QFontMetrics fm(g->font());
        // The grid must be exactly 2 pixels wider than its columns together: columns of 220 and
        // 122 need a width of 344.
        int w = 2;
        for (int c = 0; c < g->columnCount(); ++c) {
            w += g->columnWidth(c);
            for (int r = 0; r < g->rowCount(); ++r)
                if (const QTableWidgetItem* it = g->item(r, c)) {
                    // Each text leaves at least 8 pixels of its column free, so a column of 122
                    // pixels takes a text of up to 114.
                    EXPECT_LE(fm.horizontalAdvance(it->text()) + 8, g->columnWidth(c))
                        << g->objectName().toStdString() << " " << it->text().toStdString();
                }
        }
        EXPECT_EQ(g->width(), w) << g->objectName().toStdString();
    }
    EXPECT_EQ(dlg->sgData->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_EQ(dlg->leEvaluate->text(), "-10.00");
    // Typing is limited to five characters.
    dlg->leComp->clear();
    QTest::keyClicks(dlg->leComp, "123456");
    EXPECT_EQ(dlg->leComp->text(), "12345");
    EXPECT_EQ(model->CurPerc, 12345);
    // The limit applies to typing only. Text set by code keeps all six characters, which
    // QLineEdit's own maxLength would have cut.
    dlg->leComp->setText("100.00");
    EXPECT_EQ(dlg->leComp->text(), "100.00");
    EXPECT_GT(dlg->compChart->Points(0).size(), 10u);
    EXPECT_GT(dlg->gammaChart->Points(0).size(), 10u);
    EXPECT_EQ(dlg->compChart->Axis(views::ChartAxisPos::Bottom).Minimum, -11);
    EXPECT_EQ(dlg->compChart->Axis(views::ChartAxisPos::Left).Title, "Dose (%)");
    ASSERT_TRUE(dlg->CompBand());
    EXPECT_TRUE(dlg->CompBand()->isVisible());
    EXPECT_GE(dlg->CompBand()->rect().width(), 2);
    // rgb() carries the alpha in its top byte; the mask leaves red, green and blue.
    EXPECT_EQ(dlg->CompBand()->brush().color().rgb() & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(dlg->CompBand()->pen().color(), QColor(0, 128, 255));
}

TEST_F(DoseComp, DepthCurveModeChangeApplyClickSaveAndExit) {
    Open("phantom_depth.dat");
    EXPECT_EQ(dlg->cbnorm->currentIndex(), 2);
    EXPECT_FALSE(dlg->cbShift->isEnabled());
    EXPECT_NE(Cell(dlg->sgData, 2, 1), "n.a."); // dose at 10 cm
    EXPECT_NE(Cell(dlg->sgData, 5, 1), "n.a."); // range at 50 %

    // "Integral ratio": only the calculated curve is rescaled.
    const double measuredValue = model->eCurve->GetValueAtIndex(5) * model->eCurve->normVal;
    dlg->cbnorm->setCurrentIndex(6);
    // Qt sends activated only when a user picks an entry, not on setCurrentIndex, so the test
    // emits it itself.
    emit dlg->cbnorm->activated(6);
    EXPECT_EQ(model->NormMode, 6);
    EXPECT_EQ(model->eCurve->normVal, 1);
    EXPECT_EQ(model->eCurve->GetValueAtIndex(5), measuredValue);

    // Criteria: nothing happens until "Apply".
    const auto before = model->gCurve->pDose;
    dlg->cbDose->setCurrentIndex(0);
    dlg->cbdistance->setCurrentIndex(0);
    EXPECT_TRUE(dlg->ApplyBtn->isEnabled());
    EXPECT_EQ(model->gCurve->pDose, before);
    QTest::mouseClick(dlg->ApplyBtn, Qt::LeftButton);
    EXPECT_FALSE(dlg->ApplyBtn->isEnabled());
    EXPECT_EQ(model->GEngine.deltadose, 0.01);
    EXPECT_NE(model->gCurve->pDose, before);

    // A click on a gamma point moves the evaluation position there.
    const auto& pts = dlg->gammaChart->Points(0);
    ASSERT_GT(pts.size(), 20u);
    // Copied, so that the checks after the click do not depend on what the click does to the
    // chart's list.
    const CurvePoint p = pts[20];
    const QPointF at = dlg->gammaChart->ToClient(0, p.x, p.y);
    // toPoint rounds to whole pixels, yet the position must match p.x within 1e-9. The click
    // therefore has to snap to the curve point; converting the pixel back to a value would not be
    // exact enough.
    QTest::mouseClick(dlg->gammaChart->viewport(), Qt::LeftButton, {}, at.toPoint());
    ASSERT_TRUE(vtest::WaitUntil([&] { return std::fabs(model->CurPos - p.x) < 1e-9; }));
    EXPECT_EQ(dlg->leEvaluate->text().toStdString(), Format("%3.2f", {p.x}));
    EXPECT_NE(Cell(dlg->sgEvaluate1, 3, 1), "n.a");

    // Save: the file exists, "No" offers the dialog again, "Yes" writes.
    const fs::path out = dir / "report.dat";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the save starts.
    std::ofstream(out) << "old\n";
    int asked = 0;
    model->ChooseSaveFile = [&](std::string& f) {
        f = out.string();
        // The first two calls choose the file and a third would cancel, so a save that kept asking
        // would still come to an end.
        return ++asked <= 2;
    };
    // The answers must be queued before the click. The first choice meets the existing file and
    // gets "No", the second gets "Yes", which makes two choices and two questions.
    Ui.Answers = {Answer::No, Answer::Yes};
    QTest::mouseClick(dlg->BtnSave, Qt::LeftButton);
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(Ui.Questions.size(), 2u);
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadTextLines(out, lines));
    EXPECT_EQ(lines, model->ReportLines());
    EXPECT_EQ(lines.at(2), "# Project ID: WPH");

    QTest::mouseClick(dlg->NewOkBtn, Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    // Closing releases the dose volume and the curves, although the model object itself lives on.
    EXPECT_FALSE(model->VolDose || model->eCurve || model->cCurve || model->gCurve || model->hCurve);
}

// A dose of 1e-5 eV/g per history compared without normalisation: the dose
// rows show its significant digits, not 0.00.
TEST_F(DoseComp, ShotDoseCompRawDosesKeepTheirDigits) {
    Open("phantom_depth.dat", 1.2e-4, 1.2e-7);
    // Makes sure the scaled dose really is tiny; with two fixed decimals it would read 0.00.
    ASSERT_LT(model->VolDose->fMax, 2e-5);
    dlg->cbnorm->setCurrentIndex(0);
    emit dlg->cbnorm->activated(0);
    ASSERT_EQ(model->NormMode, 0);
    // Not normalised, the dose axis is not in percent.
    EXPECT_EQ(dlg->compChart->Axis(views::ChartAxisPos::Left).Title, "Dose (not normalized)");
    // Starts as true, so the assertion below fails unless the call clears it.
    bool err = true;
    const double at10 = model->cCurve->GetValueAtPos(10, err);
    ASSERT_FALSE(err);
    ASSERT_GT(at10, 1e-6);
    ASSERT_LT(at10, 1e-4);
    // " Dose at 10 cm depth", calculated column: three significant digits.
    const std::string cell = Cell(dlg->sgData, 2, 2);
    double shown = 0;
    ASSERT_TRUE(ParseDouble(cell, shown)) << cell;
    // Rounding to three significant digits is off by at most 0.5 %, as when 1.005e-5 is shown as
    // 1.00e-5. The tolerance of 0.6 % allows that, while two digits could be off by nearly 5 %.
    EXPECT_NEAR(shown, at10, 0.006 * at10) << cell;
    // " Calculated" at the evaluation position.
    dlg->leEvaluate->selectAll();
    QTest::keyClicks(dlg->leEvaluate, "10");
    ASSERT_TRUE(vtest::WaitUntil([&] { return model->CurPos == 10; }));
    const std::string calc = Cell(dlg->sgEvaluate1, 1, 1);
    ASSERT_TRUE(ParseDouble(calc, shown)) << calc;
    EXPECT_NEAR(shown, at10, 0.006 * at10) << calc;
    // Every value still fits its column.
    for (QTableWidget* g : {dlg->sgData, dlg->sgEvaluate1}) {
        const QFontMetrics fm(g->font());
        for (int r = 0; r < g->rowCount(); ++r)
            for (int c = 0; c < g->columnCount(); ++c)
                if (const QTableWidgetItem* it = g->item(r, c)) {
                    EXPECT_LE(fm.horizontalAdvance(it->text()) + 8, g->columnWidth(c)) << it->text().toStdString();
                }
    }
    vtest::Shot(dlg.get(), "dosecomp-raw");
}

TEST_F(DoseComp, CancelledChoiceClosesAndFailedReloadAborts) {
    Open("phantom_profile.dat");
    // The callback still returns true for this path, so the reload fails on loading and not as a
    // cancelled choice.
    measured = (dir / "missing.dat").string();
    ExpectError("Unable to load the measured curve");
    QTest::mouseClick(dlg->LoadBtn, Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    // A failed reload ends with its own result code, distinct from the Rejected of a cancelled
    // choice below.
    EXPECT_EQ(dlg->result(), TDoseCompDlg::AbortResult);
    EXPECT_FALSE(model->VolDose);
    // Shown again with a cancelled choice: the dialog closes itself.
    measured.clear();
    dlg->show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return !dlg->isVisible(); }));
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

TEST_F(DoseComp, NoDoseResultClosesTheDialog) {
    ProjectVolumeInfo info;
    info.Path = dir.path().string();
    info.Id = "NONE";
    CurveComparison m(info);
    // The choice succeeds, so a cancelled choice cannot be what closes the dialog. Open is not
    // called, and the folder holds no dose files.
    m.ChooseMeasured = [](std::string&) { return true; };
    TDoseCompDlg d(m);
    d.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return !d.isVisible(); }));
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

TEST_F(DoseComp, ShotDoseComp) {
    Open("phantom_profile.dat");
    dlg->cbShift->setChecked(true);
    EXPECT_TRUE(model->ShiftChecked);
    dlg->cbDose->setCurrentIndex(0);
    dlg->cbdistance->setCurrentIndex(0);
    QTest::mouseClick(dlg->ApplyBtn, Qt::LeftButton);
    // This changes the model directly and bypasses the input field, so the dialog has to be
    // refreshed before the picture is taken.
    model->SetEvaluateText("4.5");
    dlg->Refresh();
    vtest::Shot(dlg.get(), "dosecomp");
}
