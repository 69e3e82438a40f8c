// The profile window and its text window, and the measured-versus-calculated
// profile window, offscreen.
#include "dose/DoseReport.h"
#include "model/Format.h"
#include "model/Project.h"
#include "phasespace/ui/FormPTest.h"
#include "phasespace/ui/ProfileDlg.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/testsupport.h"
#include "support/uitest.h"
#include "views/ui/ChartView.h"
#include "views/ui/ViewDialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace voren;
using namespace voren::phasespace;

namespace {

// Checks two profile windows against fields whose values are known. For the first, Field tallies
// particles made by at() into a 40 by 40 map, and ProfileDlgTest opens the dialog on it, so lines,
// labels, curves and the text window can be compared with bin numbers and map values. For the
// second, DoseProject writes a calculated dose and a measured file into a temporary folder, and
// the FormPTestTest cases let the window ask for that file. File choices and the text dialog go
// through hooks, which have to be set before the window is shown or the action is run.
TParticle at(double x, double y) {
    TParticle p;
    // Has to match the kPar of the set-up in Field.
    p.kPar = 1;
    p.E = 1;
    p.X = static_cast<float>(x);
    p.Y = static_cast<float>(y);
    p.Wt = 1;
    p.W = 1;
    return p;
}

// A round field with a soft edge over [-4, 4]², bins of 0.2 cm.
std::unique_ptr<T2DProbDistrib> Field() {
    TSetUp s;
    s.x1 = s.y1 = -4;
    s.x2 = s.y2 = 4;
    s.Bin = 0.2;
    s.kPar = 1;
    s.Title = "Photons";
    auto d = std::make_unique<T2DProbDistrib>(s);
    EXPECT_TRUE(d->InitProcessing());
    int64_t h = 0;
    // Starts half a bin inside the edge and steps by one bin, so particles land on bin centres: 40
    // values from -3.9 to 3.9. The small errors of repeated adding stay far from a bin border and
    // from the limit of 4.
    for (double x = -3.9; x < 4; x += 0.2)
        for (double y = -3.9; y < 4; y += 0.2) {
            const double r = std::sqrt(x * x + y * y);
            // Inside 2.5 the count leans with x: 22 at x = 1.1 and 18 at x = -1.1, as the cast
            // cuts towards zero. The ring up to 3 gets 8 and the rest 1, so no bin is empty and
            // the X and Y profiles differ.
            const int n = r < 2.5 ? 20 + static_cast<int>(2 * x) : (r < 3 ? 8 : 1);
            // Every particle gets a history number of its own, so the repeats in a bin count as
            // separate histories.
            for (int k = 0; k < n; ++k) d->ProcessParticle(at(x, y), ++h);
        }
    // Equals the number of particles, and is set before EndProcessing closes the tally.
    d->nShower = double(h);
    d->EndProcessing();
    return d;
}

// Delivers one mouse event straight to the widget and returns when it has been handled. The
// position is relative to the widget where it stands now, which matters for lines that move under
// the drag.
void Mouse(QWidget* w, QEvent::Type type, QPoint pos) {
    // Qt reports the buttons still down after the event, so a release carries none while a press
    // and a move carry the left one.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

class ProfileDlgTest : public vtest::UiFixture {
protected:
    // The map, the model and the dialog are declared in the order in which they depend on each
    // other, so they are destroyed from the dialog back to the map.
    std::unique_ptr<T2DProbDistrib> map = Field();
    DistProfileModel model;
    std::unique_ptr<TProfileDlg> dlg;
    void SetUp() override {
        model.SetDistribution(map.get(), nullptr);
        dlg = std::make_unique<TProfileDlg>(nullptr, model);
        dlg->show();
        // Waits for the profiles as well as the window, since the tests read the curves straight
        // away.
        ASSERT_TRUE(vtest::WaitUntil([&] { return dlg->isVisible() && model.PXD(); }));
    }
    template <class T>
    T* child(const char* name) {
        T* c = dlg->findChild<T*>(name);
        // An EXPECT, because an ASSERT cannot be used in a function that returns a value; after a
        // failure the caller still receives the null.
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
};

} // namespace

TEST_F(ProfileDlgTest, ShowsTheMapWithTheCrossHairAtTheCentre) {
    EXPECT_EQ(dlg->windowTitle(), "Profile of the spatial distribution");
    auto* image = child<QLabel>("Image1");
    EXPECT_EQ(image->geometry(), QRect(70, 40, 320, 321));
    auto* lineX = child<QWidget>("lineX");
    auto* lineY = child<QWidget>("lineY");
    // 320 pixels over 40 bins make 8 per bin, so the line at bin 20 starts at 70 + 160 = 230 and
    // is one bin wide.
    EXPECT_EQ(lineX->geometry(), QRect(70 + 20 * 8, 40, 8, 321));
    EXPECT_EQ(lineY->geometry(), QRect(70, 40 + 20 * 8, 320, 8));
    EXPECT_EQ(lineX->cursor().shape(), Qt::SizeHorCursor);
    // The label gives the lower edge of the bin and not its middle: -4 + 20 * 0.2 = 0.00.
    EXPECT_EQ(child<QLabel>("xLabel")->text(), "x = 0.00");
    EXPECT_EQ(child<QLabel>("yLabel")->text(), "y = 0.00");
    EXPECT_TRUE(child<QCheckBox>("cbX")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("cbY")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("cbSTU")->isChecked());
    EXPECT_FALSE(child<QWidget>("ShapeHi")->isVisible());
    views::TChartView* c = dlg->Chart();
    // Series 0 and 1 are the X and Y profiles, 2 and 3 their uncertainties in the same order. The
    // tests below use these numbers.
    ASSERT_EQ(c->SeriesCount(), 4);
    EXPECT_EQ(c->Style(0).Title, "X");
    EXPECT_EQ(c->Style(3).Title, "STUY");
    EXPECT_EQ(c->Points(0).size(), 40u);
    EXPECT_TRUE(c->SeriesVisible(0) && c->SeriesVisible(1));
    EXPECT_FALSE(c->SeriesVisible(2) || c->SeriesVisible(3));
    EXPECT_EQ(c->Axis(views::ChartAxisPos::Left).Title, "p(X/Y) [1/cm2 per history]");
    // Closing frees the profiles.
    QTest::mouseClick(child<QPushButton>("OkBtn"), Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(model.PXD(), nullptr);
    EXPECT_EQ(model.PYD(), nullptr);
}

TEST_F(ProfileDlgTest, DraggingTheVerticalLineUpdatesTheYProfileOnRelease) {
    auto* lineX = child<QWidget>("lineX");
    // A copy, because the series is replaced when the line is released.
    const auto before = dlg->Chart()->Points(1);
    // The press notes where the line was gripped, 3 pixels in; moves count from there.
    Mouse(lineX, QEvent::MouseButtonPress, {3, 100});
    Mouse(lineX, QEvent::MouseMove, {3 + 8 * 5, 100}); // five bins right
    // 43 - 3 = 40 pixels are five bins, so the line goes from bin 20 to 25, whose lower edge is -4
    // + 25 * 0.2 = 1.00.
    EXPECT_EQ(lineX->x(), 70 + 25 * 8);
    EXPECT_EQ(child<QLabel>("xLabel")->text(), "x = 1.00");
    // Relative to the moved line, far beyond the last bin.
    Mouse(lineX, QEvent::MouseMove, {3 + 8 * 100, 100});
    // Bin 25 + 100 would be far outside, so the line stops at 39, the last of the 40 bins.
    EXPECT_EQ(lineX->x(), 70 + 39 * 8);
    // Released at the grip offset, so the release itself adds no movement.
    Mouse(lineX, QEvent::MouseButtonRelease, {3, 100});
    EXPECT_EQ(model.Get().IndX, 39);
    const auto& after = dlg->Chart()->Points(1);
    ASSERT_EQ(after.size(), 40u);
    // Series 1 runs down the column under the vertical line: the point number is the row, and the
    // column is 39.
    EXPECT_DOUBLE_EQ(after[20].y, map->GetValueAt(39, 20));
    // Row 20 got 20 particles in the middle column and 1 in column 39, so an unchanged curve
    // cannot pass.
    EXPECT_NE(after[20].y, before[20].y);
    // The horizontal line.
    auto* lineY = child<QWidget>("lineY");
    Mouse(lineY, QEvent::MouseButtonPress, {100, 2});
    Mouse(lineY, QEvent::MouseMove, {100, 2 - 25}); // 3.1 bins of 8.025 pixels
    Mouse(lineY, QEvent::MouseButtonRelease, {100, 2});
    // 25 / 8.025 is 3.1, which moves the line three whole bins up, from 20 to 17: -4 + 17 * 0.2 =
    // -0.60.
    EXPECT_EQ(child<QLabel>("yLabel")->text(), "y = -0.60");
    // Series 0 runs along the row under the horizontal line, so the point number is now the
    // column.
    EXPECT_DOUBLE_EQ(dlg->Chart()->Points(0)[5].y, map->GetValueAt(5, 17));
}

TEST_F(ProfileDlgTest, CheckBoxesKeepOneProfile) {
    auto* cbX = child<QCheckBox>("cbX");
    auto* cbY = child<QCheckBox>("cbY");
    auto* cbSTU = child<QCheckBox>("cbSTU");
    EXPECT_EQ(cbSTU->text(), QString::fromUtf8("\u00b12\u03c3"));
    QTest::mouseClick(cbSTU, Qt::LeftButton);
    EXPECT_TRUE(dlg->Chart()->SeriesVisible(2) && dlg->Chart()->SeriesVisible(3));
    QTest::mouseClick(cbX, Qt::LeftButton);
    EXPECT_FALSE(dlg->Chart()->SeriesVisible(0));
    // The uncertainty goes with its profile, though its own box is still checked.
    EXPECT_FALSE(dlg->Chart()->SeriesVisible(2));
    QTest::mouseClick(cbY, Qt::LeftButton);
    // Y was the last profile shown, so the click that would uncheck it is refused and X stays off.
    EXPECT_TRUE(cbY->isChecked());
    EXPECT_FALSE(cbX->isChecked());
    EXPECT_TRUE(dlg->Chart()->SeriesVisible(1));
    EXPECT_TRUE(dlg->Chart()->SeriesVisible(3));
}

TEST_F(ProfileDlgTest, SeriesClickShowsTheHintAndMarksTheBin) {
    QTest::mouseClick(child<QCheckBox>("cbSTU"), Qt::LeftButton);
    // Calls the handler directly with series and row, so no pixel has to be hit.
    dlg->ChartClickSeries(3, 12, QPoint(50, 50)); // STUY, row 12
    views::TFadingDialog* hint = dlg->HintWindow();
    ASSERT_TRUE(vtest::WaitUntil([&] { return hint->isVisible(); }));
    EXPECT_EQ(hint->CurveName()->text(), "STUY");
    const CurvePoint& p = dlg->Chart()->Points(3)[12];
    // For an uncertainty series the hint gives the point's err and not its y.
    EXPECT_EQ(hint->ValueText()->text().toStdString(), Format("%3.2f, %8.4e (2\u03c3)", {p.x, p.err}));
    auto* mark = child<QWidget>("ShapeHi");
    EXPECT_TRUE(mark->isVisible());
    // The Y curves run down the cross-hair's column, so the mark sits at column 20, row 12. It is
    // the 8-pixel bin with 3 pixels added on each side: 8 + 6 = 14.
    EXPECT_EQ(mark->geometry(), QRect(70 + 20 * 8 - 3, 40 + 12 * 8 - 3, 14, 14));
    hint->close();
    EXPECT_TRUE(vtest::WaitUntil([&] { return !mark->isVisible(); }));
    // A click on the chart itself hands the nearest point to the same path
    // (only X shown, so that it is the nearest).
    QTest::mouseClick(child<QCheckBox>("cbSTU"), Qt::LeftButton);
    QTest::mouseClick(child<QCheckBox>("cbY"), Qt::LeftButton);
    ASSERT_FALSE(dlg->Chart()->SeriesVisible(1));
    // Turns the data point into chart pixels, so the click lands on the curve whatever the axis
    // scaling is.
    const QPointF px = dlg->Chart()->ToClient(0, dlg->Chart()->Points(0)[30].x, dlg->Chart()->Points(0)[30].y);
    QTest::mouseClick(dlg->Chart()->viewport(), Qt::LeftButton, {}, px.toPoint());
    ASSERT_TRUE(vtest::WaitUntil([&] { return hint->isVisible(); }));
    EXPECT_EQ(hint->CurveName()->text(), "X");
    // On the X curve the point number is the column, so the mark moves to column 30: 70 + 240 - 3
    // = 307.
    EXPECT_EQ(mark->geometry().x(), 70 + 30 * 8 - 3);
}

TEST_F(ProfileDlgTest, PopupAndTheTextWindowSavesTheActivePage) {
    QMenu* menu = dlg->Popup();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{"Copy to clipboard", "Save as text"}));
    dlg->ActnCopyExecute();
    EXPECT_FALSE(QApplication::clipboard()->image().isNull());

    vtest::TempDir dir;
    vtest::writeFile(dir / "old.dat", "old");
    // Proves that the hook has run; otherwise its checks could be left out without a failure.
    bool ran = false;
    dlg->RunText = [&](TProfTxtDlg& t) {
        ran = true;
        t.show();
        EXPECT_EQ(t.windowTitle(), "Save profiles as text");
        auto* pages = t.findChild<QTabWidget*>("PageControl");
        ASSERT_NE(pages, nullptr);
        EXPECT_EQ(pages->tabText(0), "X Profile");
        EXPECT_EQ(pages->tabText(1), "Y Profile");
        EXPECT_EQ(pages->currentIndex(), 0);
        auto* memoX = t.findChild<QPlainTextEdit*>("MemoX");
        auto* memoY = t.findChild<QPlainTextEdit*>("MemoY");
        // The header stands on the X page only; the Y page is checked to be without it.
        EXPECT_TRUE(memoX->toPlainText().startsWith("# V O R E N  ver 1.0.0\n# \n"));
        EXPECT_FALSE(memoY->toPlainText().contains("V O R E N"));
        pages->setCurrentIndex(1);
        // The existing file: No asks again, the second name is saved.
        Ui.Answers.push_back(Answer::No);
        int asked = 0;
        // The first call names the existing file and the second a new one, so exactly one question
        // is expected.
        t.ChooseFile = [&]() -> std::optional<std::filesystem::path> {
            return ++asked == 1 ? dir / "old.dat" : dir / "y.dat";
        };
        QTest::mouseClick(t.findChild<QPushButton*>("SaveBtn"), Qt::LeftButton);
        EXPECT_EQ(asked, 2);
        // A successful save also closes the dialog with Accepted.
        EXPECT_EQ(t.result(), QDialog::Accepted);
        // An ASSERT, because the next lines index the first question.
        ASSERT_EQ(Ui.Questions.size(), 1u);
        EXPECT_EQ(Ui.Questions[0].Text, "File:\r" + (dir / "old.dat").string() + "\rexists\rOverwrite it?");
        EXPECT_EQ(Ui.Questions[0].Default, Answer::No);
        // The text of the page in front, with one line end added after the last line.
        EXPECT_EQ(vtest::readFile(dir / "y.dat"), memoY->toPlainText().toStdString() + "\n");
    };
    dlg->ActnTextExecute();
    EXPECT_TRUE(ran);
    EXPECT_EQ(vtest::readFile(dir / "old.dat"), "old");
}

TEST_F(ProfileDlgTest, ShotProfileDlg) {
    QTest::mouseClick(child<QCheckBox>("cbSTU"), Qt::LeftButton);
    model.SetCross(14, 22);
    // The cross was set on the model directly, so the dialog has to be told to redraw.
    dlg->Refresh();
    dlg->ChartClickSeries(0, 10, QPoint(200, 150));
    const QImage img = vtest::Shot(dlg.get(), "profiledlg");
    EXPECT_FALSE(img.isNull());
}

// ---- the measured-versus-calculated window

namespace {

// A project with a calculated dose and a measured profile that nearly agree, written into a folder
// that is removed together with the object.
struct DoseProject {
    vtest::TempDir dir;
    TProject p{"PRJ", "Profile test", "PRJ.vpj", 1, 1};
    DoseProject() {
        p.Path = dir.path().string();
        p.Patient.Model = pmPhantom;
        TPhantom& ph = p.Patient.Phantom;
        ph.Xmin = -10, ph.Xmax = 10, ph.Ymin = -1, ph.Ymax = 1, ph.Zmin = 0, ph.Zmax = 2;
        ph.Nx = 40, ph.Ny = 2, ph.Nz = 2;
        // The grid has to describe the same box as the phantom: 40 voxels of 0.5 from -10 to 10,
        // and two of 1 in each of the other directions.
        const DoseReportGrid g{40, 2, 2, -10, -1, 0, 0.5, 1, 1};
        std::vector<double> dose, unc;
        // The values go into the report with i running fastest, then j, then k, so the loops have
        // to be nested this way round.
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 40; ++i) {
                    // The middle of the voxel: i = 0 gives -9.75 and i = 39 gives 9.75.
                    const double x = -10 + (i + 0.5) * 0.5;
                    // A flat field with soft edges: close to 1 in the middle and exactly one half
                    // at a distance of 5.
                    dose.push_back(1 / (1 + std::exp((std::fabs(x) - 5) / 0.6)));
                    unc.push_back(0.01);
                }
        EXPECT_TRUE(WriteTallyReport(dir / "PRJ-dose.f0", g, dose, unc, 100));
        p.ChangeStatus(Segments::s3, StatusCalculated, false); // the project's dose
        std::string m = "# measured crossline\n";
        // From -9 to 9 in steps of 0.5 with both ends, 18 / 0.5 + 1 = 37 lines, the number of
        // points the window has to show. The curve is slightly wider and steeper than the
        // calculated one and levels off at 102.
        for (double x = -9; x <= 9.01; x += 0.5)
            m += Format("%.2f 0 1 %.3f 1\n", {x, 102 / (1 + std::exp((std::fabs(x) - 5.1) / 0.5))});
        vtest::writeFile(dir / "m.dat", m);
    }
};

} // namespace

class FormPTestTest : public vtest::UiFixture {};

TEST_F(FormPTestTest, AsksForTheFileOnceVisibleAndDrawsBothProfiles) {
    DoseProject prj;
    PTestModel model;
    TFormPTest w(nullptr, model, prj.p);
    int asked = 0;
    // Set before show(), because showing the window is what leads to the question.
    w.ChooseFile = [&]() -> std::optional<std::filesystem::path> {
        ++asked;
        return prj.dir / "m.dat";
    };
    views::TChartView* c = w.Chart();
    ASSERT_EQ(c->SeriesCount(), 3);
    EXPECT_EQ(c->Style(0).Title, "Calculated");
    EXPECT_EQ(c->Style(1).Title, "Measured");
    EXPECT_EQ(c->Axis(views::ChartAxisPos::Bottom).Title, "Position (cm)");
    EXPECT_EQ(c->Axis(views::ChartAxisPos::Left).Title, "Dose (%)");
    EXPECT_EQ(c->Axis(views::ChartAxisPos::Right).Title, "Difference (%)");
    EXPECT_FALSE(c->Axis(views::ChartAxisPos::Top).Visible);
    // Building the window must not ask yet.
    EXPECT_EQ(asked, 0);
    w.show();
    // The question comes from the event loop after show() has returned, so the result has to be
    // waited for.
    ASSERT_TRUE(vtest::WaitUntil([&] { return c->Points(0).size() > 0; }));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(c->Points(1).size(), 37u);
    // The calculated curve is taken at the measured positions, so it has 37 points and not one for
    // each of the 40 voxels.
    EXPECT_EQ(c->Points(0).size(), 37u);
    EXPECT_TRUE(c->Points(2).empty());
    double top = 0;
    for (const auto& p : c->Points(0)) top = std::max(top, p.y);
    // The calculated profile is scaled to a peak of 100, although the dose in the report stays
    // below 1.
    EXPECT_NEAR(top, 100, 1e-9);
    w.close();
    EXPECT_EQ(model.mprof(), nullptr);
    EXPECT_EQ(model.cprof(), nullptr);
    EXPECT_EQ(model.dose(), nullptr);
}

TEST_F(FormPTestTest, ShotPTest) {
    DoseProject prj;
    PTestModel model;
    TFormPTest w(nullptr, model, prj.p);
    w.ChooseFile = [&]() -> std::optional<std::filesystem::path> { return prj.dir / "m.dat"; };
    w.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return w.Chart()->Points(0).size() > 0; }));
    vtest::Shot(&w, "ptest");
}

TEST_F(FormPTestTest, CancelOrBadFileClosesWithCancel) {
    DoseProject prj;
    // One line of two numbers, where the good file has five on each line.
    vtest::writeFile(prj.dir / "bad.dat", "1 2\n");
    // Round 0 cancels the file choice and round 1 offers the bad file. Each round has its own
    // model and window, so nothing carries over.
    for (int k = 0; k < 2; ++k) {
        PTestModel model;
        TFormPTest w(nullptr, model, prj.p);
        w.ChooseFile = [&]() -> std::optional<std::filesystem::path> {
            if (k == 0) return std::nullopt;
            return prj.dir / "bad.dat";
        };
        w.show();
        // Nobody clicks here: the window has to close by itself in both cases.
        ASSERT_TRUE(vtest::WaitUntil([&] { return !w.isVisible(); })) << k;
        EXPECT_EQ(w.result(), QDialog::Rejected);
        EXPECT_EQ(model.mprof(), nullptr);
    }
}
