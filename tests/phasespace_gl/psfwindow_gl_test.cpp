// The Phase Space Analysis window on a generated phase space: the set-up
// dialog, the run, map clicks and zoom, graph modes, the text dialog, and
// screenshots of the window and its dialogs.
#include "model/Project.h"
#include "phasespace/ui/FormPSFOGL.h"
#include "support/iaea_generator.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/testsupport.h"
#include "support/uitest.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <set>

using namespace voren;
using namespace voren::phasespace;
namespace gen = vtest::iaea;

namespace {

// Runs the Phase Space Analysis window on a generated pair of 20000 histories in a temporary
// folder, from the dropped segment to the drawn maps and curves. The window's hooks RunSetup,
// RunAnalysis, RunText and RunCurves take the place of its dialogs, so the code of a test runs
// inside the window's own call. AcceptWithTwoRings has to come before Drop, because the drop calls
// RunSetup. Drop also shows the window and waits for its layout, which the later clicks and pixel
// positions depend on. Panels 0 to 2 are the maps and 3 to 5 the curves, in the order electrons,
// photons, positrons.
class PSFWindowTest : public vtest::UiFixture {
protected:
    vtest::TempDir dir;
    std::unique_ptr<TProject> project;
    // Declared last and so destroyed first: the window is given a plain pointer to the project,
    // which must outlive it.
    std::unique_ptr<TFormPSFOGL> w;

    void SetUp() override {
        const gen::Layout L = gen::Layout::Linac();
        gen::GenOptions o;
        o.histories = 20000;
        o.seed = 5;
        // A share of other particle types gives the run records to skip, which DropSetUpAndRun
        // looks for in the histories text.
        o.otherTypes = 0.01;
        // The stem is the project ID T followed by the segment s1, so that dropping Segments::s1
        // finds this pair in the project's folder.
        gen::WritePair(dir.path(), "Ts1", L, gen::Generate(L, o));
        project = std::make_unique<TProject>("T", "Test project", "", 1, 1);
        project->Path = dir.path().string();
        w = std::make_unique<TFormPSFOGL>();
        w->resize(1100, 800);
        w->RefreshProject(project.get());
    }

    // Types a text into an edit of the set-up dialog as a user would.
    static void Type(TAnalysisCfgDlg& d, const char* name, const QString& text) {
        auto* e = d.findChild<QLineEdit*>(name);
        // A failed ASSERT leaves only this helper, and the caller goes on.
        ASSERT_TRUE(e) << name;
        // With the old text selected the first key replaces it; otherwise the digits would be
        // added to the default value.
        e->selectAll();
        QTest::keyClicks(e, text);
    }

    // A set-up with R2 12 and RBin 5, accepted with the OK button.
    void AcceptWithTwoRings() {
        // The hook stays installed after the drop, so a later ConfigureAndAnalyze accepts the same
        // set-up again. Its return value tells the window whether to go on.
        w->RunSetup = [](TAnalysisCfgDlg& d) {
            d.show();
            Type(d, "leR2", "12");
            // The label follows the keys at once, before OK: a radius of 12 holds two whole rings
            // of 5, and the remaining 2 make no ring.
            EXPECT_EQ(d.findChild<QLabel*>("stRings")->text(), "No. of rings: 2");
            QTest::mouseClick(d.findChild<QPushButton*>("NewOkBtn"), Qt::LeftButton);
            return d.result() == QDialog::Accepted;
        };
    }

    void Drop() {
        // Starts as true, so that the check below proves the call has cleared it.
        bool fabort = true;
        w->PSFDropped(Segments::s1, 0, fabort);
        ASSERT_FALSE(fabort);
        ASSERT_TRUE(w->HoldsAnalysis());
        w->show();
        // Visibility alone is not enough: the width shows that the layout has given the map panel
        // its real size.
        ASSERT_TRUE(vtest::WaitUntil([&] { return w->isVisible() && w->MapPanel(0)->width() > 50; }));
    }
};

} // namespace

TEST_F(PSFWindowTest, DropSetUpAndRun) {
    AcceptWithTwoRings();
    Drop();
    const TSetUp& s = w->Model().AnEngine->iSetup;
    // The accepted radius is cut to whole rings: 12 typed becomes 2 * 5 = 10.
    EXPECT_EQ(s.R2, 10);
    // The map reaches 0.1 beyond the outer ring on both sides. Its 20.2 span over 101 bins makes
    // bins of 0.2, and the odd count puts the middle of one bin on the axis.
    EXPECT_NEAR(s.x1, -10.1, 1e-12);
    EXPECT_NEAR(s.y2, 10.1, 1e-12);
    EXPECT_EQ(w->Model().Rings(), 2);
    auto* updo = w->findChild<QSpinBox*>("updoRings");
    EXPECT_EQ(updo->maximum(), 2);
    EXPECT_TRUE(updo->isEnabled());
    EXPECT_EQ(w->findChild<QLabel*>("stRings")->text(), "1 [0.000-5.000]");
    for (int t = 0; t < 3; ++t) {
        const TSlice* m = w->MapPanel(t)->View().Image();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->Wdt, 101);
        // The first profiles go through the central bin, (101 - 1) / 2 = 50, counted from 0.
        EXPECT_EQ(w->CurvePanel(t)->Model().iPos.X, 50);
        EXPECT_EQ(w->CurvePanel(t)->Model().Series[TCurveModel::kProfileX].Points.size(), 101u);
    }
    EXPECT_EQ(w->Frame(3)->Caption, "  ELECTRONS - PROFILES");
    const std::string hist = w->findChild<QLabel*>("stShowers")->text().toStdString();
    // A position of 0 from rfind means that the text starts with these words.
    EXPECT_EQ(hist.rfind("Histories: ", 0), 0u);
    EXPECT_NE(hist.find("records of other particle types skipped"), std::string::npos);
    EXPECT_EQ(w->findChild<QTableWidget*>("sgStat")->item(2, 0)->text(), " Photons");
    EXPECT_FALSE(w->findChild<QTableWidget*>("sgStat")->item(2, 1)->text().isEmpty());

    // Ring 2 and back; ring 3 is refused.
    updo->setValue(2);
    // The spin box passes its value on within setValue, so the model can be read without waiting.
    EXPECT_EQ(w->Model().cRing, 2);
    EXPECT_EQ(w->findChild<QLabel*>("stRings")->text(), "2 [5.000-10.000]");
    // The model counts rings from 1 and the view from 0, so ring 2 is sRing 1.
    EXPECT_EQ(w->MapPanel(1)->View().sRing, 1);
    // Calls the window directly, because the spin box would clip the 3 to its maximum before the
    // window saw it.
    w->SetRing(3);
    EXPECT_EQ(w->Model().cRing, 2);

    // Dropping the same phase space again does nothing.
    bool fabort = true;
    // Replaces the accepting hook, so that a second set-up dialog is reported as a failure and
    // cancelled.
    w->RunSetup = [](TAnalysisCfgDlg&) {
        ADD_FAILURE() << "set-up shown again";
        return false;
    };
    w->PSFDropped(Segments::s1, 0, fabort);
    EXPECT_TRUE(fabort);
}

TEST_F(PSFWindowTest, ClickProfilesAndZoomTogether) {
    AcceptWithTwoRings();
    Drop();
    TOGLDisplayPanel* m = w->MapPanel(1);
    // Off the centre on both axes, so that the click has to move the profiles away from their
    // starting bin.
    const QPoint p(m->width() / 2 + 20, m->height() / 2 - 15);
    QTest::mouseClick(m, Qt::LeftButton, {}, p);
    // The expected cell comes from the view's own mapping at the current zoom and pan, so the
    // check holds for whatever size the layout gave the panel.
    const T2DFPoint cell = m->View().ScreenToImage({static_cast<double>(p.x()), static_cast<double>(p.y())});
    EXPECT_NEAR(w->CurvePanel(1)->Model().iPos.X, cell.X, 1e-9);
    EXPECT_NEAR(w->CurvePanel(1)->Model().iPos.Y, cell.Y, 1e-9);
    EXPECT_EQ(w->Model().FocusedPanel(), 1);
    // "Activate zoom", then a drag 10 pixels up: all three maps at 1.1.
    w->findChild<QAction*>("AcZoom")->trigger();
    EXPECT_EQ(m->View().State().dstate, views::dsZoom);
    // Ten pixels up turn a factor of 1 into 1.1, a hundredth per pixel. The drag happens on the
    // photon map alone, and the window has to pass it on to the other two.
    QTest::mousePress(m, Qt::LeftButton, {}, p);
    QTest::mouseMove(m, p - QPoint(0, 10));
    QTest::mouseRelease(m, Qt::LeftButton, {}, p - QPoint(0, 10));
    for (int t = 0; t < 3; ++t) EXPECT_NEAR(w->MapPanel(t)->View().iTr.zf, 1.1, 1e-12);
    // The release ends zoom mode, so the action serves for one drag.
    EXPECT_EQ(m->View().State().dstate, views::dsNavigate);
    // A pan moves all three maps; the colour scale's window reaches every map panel.
    w->MouseActionMsg(MakeVorenMessage(msg::MouseMove, views::mflag::Pan, 1, 7, 4));
    // The vertical value arrives with its sign turned: 7 and 4 in the message give dx 7 and dy -4.
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(w->MapPanel(t)->View().iTr.dx, 7);
        EXPECT_EQ(w->MapPanel(t)->View().iTr.dy, -4);
    }
    // The last two values are the lower and upper ends of the dose window, and the maps take both
    // over unchanged.
    w->MouseActionMsg(MakeVorenMessage(msg::MouseUp, views::mflag::ColorScale, 0, 10, 90));
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(w->MapPanel(t)->View().State().ldose, 10);
        EXPECT_EQ(w->MapPanel(t)->View().State().hdose, 90);
    }
    // Zoom stays within 0.2 and 5.
    w->MouseActionMsg(MakeVorenMessage(msg::MouseMove, views::mflag::Zoom, 0, 0, 1000));
    // A value of 1000 would drive the factor far below zero; it stops at the lower limit.
    for (int t = 0; t < 3; ++t) EXPECT_NEAR(w->MapPanel(t)->View().iTr.zf, 0.2, 1e-12);
    w->findChild<QAction*>("AcUnTr")->trigger();
    for (int t = 0; t < 3; ++t) {
        // Compared exactly, because the reset has to put back 1 and 0 themselves and not undo the
        // moves step by step.
        EXPECT_EQ(w->MapPanel(t)->View().iTr.zf, 1);
        EXPECT_EQ(w->MapPanel(t)->View().iTr.dx, 0);
    }
    // Maximize and restore the focused panel.
    const QRect cell4 = w->Frame(1)->geometry();
    // The action works on the focused panel, which is still the photon map clicked at the start;
    // cell4 keeps its place in the grid for the comparison after restoring.
    w->findChild<QAction*>("AcMagnify")->trigger();
    EXPECT_GT(w->Frame(1)->width(), cell4.width());
    EXPECT_FALSE(w->Frame(0)->isVisible());
    w->findChild<QAction*>("AcRestore")->trigger();
    EXPECT_EQ(w->Frame(1)->geometry(), cell4);
    EXPECT_TRUE(w->Frame(0)->isVisible());
}

TEST_F(PSFWindowTest, AllRingsEnergyAndText) {
    AcceptWithTwoRings();
    Drop();
    QTest::mouseClick(w->findChild<QRadioButton*>("rbEnergyDist"), Qt::LeftButton);
    QTest::mouseClick(w->findChild<QCheckBox*>("cbAllRings"), Qt::LeftButton);
    // The reference stays in use to the end of the test and shows each later change of the mode.
    TCurveModel& c = w->CurvePanel(1)->Model();
    EXPECT_EQ(c.ChartMode, cmEnergy);
    // Ring 1 is the current one and has series kEnergy0; the series after it belongs to ring 2 and
    // takes the colour of the rings that are not current.
    EXPECT_EQ(c.Series[TCurveModel::kEnergy0].Colour, TCurveModel::kEnergyCurrent);
    EXPECT_EQ(c.Series[TCurveModel::kEnergy0 + 1].Colour, TCurveModel::kEnergyOther);
    EXPECT_FALSE(c.Series[TCurveModel::kEnergy0 + 1].Points.empty());
    EXPECT_EQ(w->Frame(4)->Caption, "  PHOTONS - ENERGY DISTRIBUTION");
    // The axis leaves a tenth of headroom above the higher of the two spectra: a peak of 0.5 gives
    // a maximum of 0.55. Scaling by the current ring alone could cut off the other.
    const double hi = std::max(c.EnergyOf(0)->dMax, c.EnergyOf(1)->dMax);
    EXPECT_DOUBLE_EQ(w->CurvePanel(1)->Chart()->Axis(views::ChartAxisPos::Left).Maximum, hi + 0.1 * hi);
    // "Save as text" from the focused curve panel shows three pages.
    w->MouseActionMsg(MakeVorenMessage(msg::MouseDown, views::mflag::Caption, 4));
    // A press reported from the caption of panel 4 is enough to focus the photon curves. The text
    // action depends on this panel and on its chart mode.
    EXPECT_EQ(w->Model().FocusedPanel(), 4);
    // Brings the enabled and checked states up to date before they are read.
    w->UpdateActions();
    EXPECT_TRUE(w->findChild<QAction*>("AcTextify")->isEnabled());
    EXPECT_TRUE(w->findChild<QAction*>("AcLog")->isEnabled());
    int shown = 0;
    // Runs inside the trigger() call below, so the captured locals are still alive. The counter
    // proves that it ran; without it the checks inside could be skipped unnoticed.
    w->RunText = [&](TShowPDDlg& d) {
        ++shown;
        for (const char* n : {"MemoEle", "MemoPho", "MemoPos"}) {
            const QString t = d.findChild<QPlainTextEdit*>(n)->toPlainText();
            EXPECT_TRUE(t.startsWith("# VOREN version ")) << n;
            EXPECT_TRUE(t.contains("# Project ID  : T")) << n;
        }
        // Save the photons' page; the second name is refused and the first overwritten.
        const auto file = dir.path() / "e.dat";
        // The file has to exist beforehand, or the overwrite question would not come up.
        vtest::writeFile(file, "old");
        // No to the overwrite question asks for a name again; cancelling that keeps the file.
        Ui.Answers = {Answer::No};
        // Two calls are expected: the first offers the existing file, and after the No the second
        // returns nothing, which cancels the save.
        int asked = 0;
        d.ChooseFile = [&]() -> std::optional<std::filesystem::path> {
            if (asked++ == 0) return file;
            return std::nullopt;
        };
        d.SaveBtnClick();
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(vtest::readFile(file), "old");
        // The save takes the page in front: index 1 is the photons' page, which the search for
        // "Photon" confirms.
        d.findChild<QTabWidget*>("PageControl")->setCurrentIndex(1);
        Ui.Answers = {Answer::Yes};
        d.ChooseFile = [file] { return std::optional<std::filesystem::path>(file); };
        d.SaveBtnClick();
        const std::string text = vtest::readFile(file);
        EXPECT_NE(text.find("Photon"), std::string::npos);
        // The file is written with carriage return and line feed, whatever the platform.
        EXPECT_NE(text.find("\r\n"), std::string::npos);
        // A file that cannot be written: a message, nothing thrown.
        ExpectError("Cannot write the file");
        // Uses the existing plain file as if it were a folder, so opening the path fails without
        // any change of access rights.
        d.ChooseFile = [file] { return std::optional<std::filesystem::path>(file / "x.dat"); };
        d.SaveBtnClick();
    };
    w->findChild<QAction*>("AcTextify")->trigger();
    EXPECT_EQ(shown, 1);
    // On the profiles of the energy fluence map: the curve save dialog with its unit.
    // (on the indicator: the buttons are wider than their texts)
    for (const char* b : {"rbEnergy", "rbProfileDist"}) {
        auto* r = w->findChild<QRadioButton*>(b);
        QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(6, r->height() / 2));
    }
    int curves = 0;
    // The same action now leads here and not to RunText, because the focused panel has gone from
    // energy to profile mode.
    w->RunCurves = [&](views::TSaveCurveForm&) {
        ++curves;
        EXPECT_EQ(w->CurveSaveModel().Units, "MeV per history/cm2");
        EXPECT_EQ(w->CurveSaveModel().QName, "Prob. Dist.");
        // An ASSERT because the next line dereferences the pointer; it leaves the hook and not the
        // test.
        ASSERT_TRUE(w->CurveSaveModel().xCrv);
        // One point for each of the 101 bins across the map.
        EXPECT_EQ(w->CurveSaveModel().xCrv->Count, 101);
    };
    EXPECT_TRUE(w->findChild<QRadioButton*>("rbProfileDist")->isChecked());
    EXPECT_TRUE(w->findChild<QRadioButton*>("rbEnergy")->isChecked());
    EXPECT_EQ(w->CurvePanel(1)->Model().ChartMode, cmProfile);
    EXPECT_EQ(w->Model().FocusedPanel(), 4);
    EXPECT_TRUE(w->findChild<QAction*>("AcTextify")->isEnabled());
    w->findChild<QAction*>("AcTextify")->trigger();
    EXPECT_EQ(curves, 1);
    // "Normalize to cosine" twice in angle mode returns the first values.
    QTest::mouseClick(w->findChild<QRadioButton*>("rbAngleDist"), Qt::LeftButton);
    const double v0 = c.AngleOf(0)->GetValueAt(30);
    // The action starts out checked, so v0 is the normalized value and the first trigger takes the
    // normalization off.
    w->UpdateActions();
    EXPECT_TRUE(w->findChild<QAction*>("ActNormalize")->isChecked());
    w->findChild<QAction*>("ActNormalize")->trigger();
    // Shows that the toggle has an effect; without this the comparison with v0 at the end would
    // also pass for an action that did nothing.
    EXPECT_NE(c.AngleOf(0)->GetValueAt(30), v0);
    EXPECT_FALSE(w->findChild<QAction*>("ActNormalize")->isChecked());
    w->findChild<QAction*>("ActNormalize")->trigger();
    EXPECT_DOUBLE_EQ(c.AngleOf(0)->GetValueAt(30), v0);
}

TEST_F(PSFWindowTest, CancelledAndFailedRunsKeepThePrevious) {
    AcceptWithTwoRings();
    Drop();
    // Kept for comparing addresses and never dereferenced, since a later successful run replaces
    // the analysis.
    TAnalysis* first = w->Model().AnEngine.get();
    // The click only asks the run to end. The dialog closes some time later, so its result is read
    // after it has gone.
    w->RunAnalysis = [](TAnalyzeDlg& d) {
        d.show();
        QTest::mouseClick(d.findChild<QPushButton*>("AbortBtn"), Qt::LeftButton);
        EXPECT_TRUE(vtest::WaitUntil([&] { return !d.isVisible(); }));
        return d.result() == QDialog::Accepted;
    };
    // The set-up is accepted again by the hook from AcceptWithTwoRings, so the false comes from
    // the aborted run.
    EXPECT_FALSE(w->ConfigureAndAnalyze());
    EXPECT_EQ(w->Model().AnEngine.get(), first);
    // Segment s3 has no phase space: the file's error, the analysis stays.
    ExpectError("");
    // Starts as false here, the reverse of Drop, so that the check proves the failed drop has set
    // it.
    bool fabort = false;
    w->PSFDropped(Segments::s3, 0, fabort);
    EXPECT_TRUE(fabort);
    EXPECT_EQ(w->Model().AnEngine.get(), first);
    // Stop keeps the analysis (partial when the run was still going); the
    // new analysis shows the profiles of the current ring again.
    w->Model().psfName = "Ts1";
    // Puts the curves into a state other than the one a new analysis starts with, so that the
    // return to profiles can be seen.
    QTest::mouseClick(w->findChild<QRadioButton*>("rbEnergyDist"), Qt::LeftButton);
    QTest::mouseClick(w->findChild<QCheckBox*>("cbAllRings"), Qt::LeftButton);
    // Without this precondition the check for a cleared flag after the run would prove nothing.
    ASSERT_TRUE(w->CurvePanel(2)->Model().ShowAllFlg);
    // Unlike the abort above, a stop ends with Accepted, and so does a run that had finished
    // before the click; the test does not depend on which came first.
    w->RunAnalysis = [](TAnalyzeDlg& d) {
        d.show();
        QTest::mouseClick(d.findChild<QPushButton*>("btStop"), Qt::LeftButton);
        EXPECT_TRUE(vtest::WaitUntil([&] { return !d.isVisible(); }));
        return d.result() == QDialog::Accepted;
    };
    EXPECT_TRUE(w->ConfigureAndAnalyze());
    EXPECT_NE(w->Model().AnEngine.get(), first);
    EXPECT_EQ(w->CurvePanel(2)->Model().ChartMode, cmProfile);
    EXPECT_FALSE(w->CurvePanel(2)->Model().ShowAllFlg);
    w->CloseAnalysis();
    EXPECT_FALSE(w->HoldsAnalysis());
    // The curve model holds a plain pointer to the analysis, so closing has to clear it along with
    // the window's own.
    EXPECT_EQ(w->CurvePanel(0)->Model().PSFEngine, nullptr);
}

TEST_F(PSFWindowTest, ShotPSFWindow) {
    AcceptWithTwoRings();
    Drop();
    QTest::mouseClick(w->findChild<QRadioButton*>("rbEnergyDist"), Qt::LeftButton);
    QTest::mouseClick(w->findChild<QCheckBox*>("cbAllRings"), Qt::LeftButton);
    // Every curve panel shows the spectra of both rings.
    for (int t = 0; t < 3; ++t) {
        const TCurveModel& c = w->CurvePanel(t)->Model();
        EXPECT_EQ(c.ChartMode, cmEnergy) << t;
        EXPECT_FALSE(c.Series[TCurveModel::kEnergy0].Points.empty()) << t;
        EXPECT_FALSE(c.Series[TCurveModel::kEnergy0 + 1].Points.empty()) << t;
    }
    // The uncertainty box says its coverage, whole beside the others.
    auto* sigma = w->findChild<QCheckBox*>("cbSigma");
    ASSERT_NE(sigma, nullptr);
    EXPECT_EQ(sigma->text(), QString::fromUtf8("Uncertainties (2\u03c3)"));
    // The text is whole only if the box is at least as wide as the width it asks for.
    EXPECT_LE(sigma->sizeHint().width(), sigma->width());
    const QImage shot = vtest::Shot(w.get(), "PSFWindow");
    // The picture holds the three maps as their panels draw them, and a map
    // is more than a uniform field.
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        TOGLDisplayPanel* m = w->MapPanel(t);
        // The panel's place in window coordinates, used below to cut the same area out of the
        // picture.
        const QRect at(m->mapTo(w.get(), QPoint(0, 0)), m->size());
        ASSERT_TRUE(shot.rect().contains(at));
        // Read straight from the panel's own framebuffer, so it shows what the panel draws
        // independently of how the window's picture was put together.
        const QImage drawn = m->grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
        const QImage inShot = shot.copy(at);
        // Fewer than one pixel in a thousand may differ. A map missing from the window's picture
        // would fail here.
        EXPECT_LT(vtest::DiffFraction(inShot, drawn, 8), 0.001);
        // Counts distinct colours on every second pixel of every second row, a quarter of the
        // area. This catches the case where picture and panel agree but both are blank.
        std::set<QRgb> colours;
        for (int y = 0; y < inShot.height(); y += 2)
            for (int x = 0; x < inShot.width(); x += 2) colours.insert(inShot.pixel(x, y));
        EXPECT_GT(colours.size(), 8u);
    }
}

TEST_F(PSFWindowTest, ShotPSFDialogs) {
    std::vector<TMaterialItem> mats = {{"AIR", 1}, {"WATER", 2}, {"W", 5}};
    TAnalysisCfgDlg cfg;
    // The dialog is filled through its model and then refreshed, without a window or a dropped
    // phase space.
    cfg.Model().Show(TSetUp{}, 2500000, mats);
    cfg.Refresh();
    cfg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cfg, 60000));
    // The default set-up shown: one ring of 5 cm.
    EXPECT_EQ(cfg.findChild<QLabel*>("stRings")->text(), "No. of rings: 1");
    vtest::Shot(&cfg, "PSFAnalysisSetup");

    gen::GenOptions o;
    // Many more histories than in the fixture, to keep the run going long enough for a picture of
    // its progress.
    o.histories = 1500000;
    const gen::Layout L = gen::Layout::Linac();
    gen::WritePair(dir.path(), "big", L, gen::Generate(L, o));
    auto a = TAnalysis::Create(dir.path(), "big");
    BuildDistributions(*a);
    TAnalyzeDlg prog;
    // A plain pointer: the analysis is declared before the dialog and so outlives it.
    prog.AnalyzeEng = a.get();
    prog.show();
    auto* label = prog.findChild<QLabel*>("lbProg");
    // Also ends when the dialog has closed, because a fast machine may finish before the text is
    // seen; the picture is then left out.
    EXPECT_TRUE(vtest::WaitUntil([&] { return label->text().startsWith("Calculating:") || !prog.isVisible(); }));
    if (prog.isVisible()) vtest::Shot(&prog, "PSFProgress");
    a->Process.Stoped = true;
    // The distributions are read next, so the run has to be over first. If it was already, this
    // returns at once.
    EXPECT_TRUE(vtest::WaitUntil([&] { return !prog.isVisible(); }));

    TShowPDDlg text;
    // Pointers without ownership; the analysis keeps the distributions and outlives the text
    // dialog.
    const std::array<const TProbDistrib*, 3> P = {a->Prob1D[0].get(), a->Prob1D[1].get(), a->Prob1D[2].get()};
    text.SetPages(DistributionPages(a.get(), P, "T", "Test project", "1.0.0.0"));
    text.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&text, 60000));
    // The first page shows the electrons' distributions.
    EXPECT_EQ(text.findChild<QTabWidget*>("PageControl")->currentIndex(), 0);
    EXPECT_TRUE(text.findChild<QPlainTextEdit*>("MemoEle")->toPlainText().startsWith("# VOREN version "));
    vtest::Shot(&text, "PSFText");
}
