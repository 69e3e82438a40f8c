// The curve view of the dose evaluation run offscreen with real mouse events.
#include "evaluation/ui/CurvPanel.h"
#include "evaluation/ui/DataReportForm.h"

#include "dose/CTVolume.h"
#include "model/Format.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/uitest.h"

#include <QLabel>
#include <QPainter>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace voren;
using namespace voren::evaluation;
using B = TVolume::Bounds;

namespace {

// A 10 cm cube at 2.5 mm: a smooth field around the centre, an external dose
// a few percent off, 2 % uncertainties, and three structures.
struct Curves : vtest::UiFixture {
    // Forty voxels over 10 cm give 0.25 cm spacing: the centres run from -5 + 0.5 * 0.25 = -4.875
    // to 4.875 cm, and none lies exactly on an axis.
    static constexpr int N = 40;
    TCTVolume ct{"", "c", B{-5, 5, -5, 5, -5, 5}, N, N, N, lbCT};
    TDosVolume dose{"", "d", B{-5, 5, -5, 5, -5, 5}, N, N, N, kodRaw};
    TDosVolume ext{"", "e", B{-5, 5, -5, 5, -5, 5}, N, N, N, kodRaw};
    TDosVolume stu{"", "u", B{-5, 5, -5, 5, -5, 5}, N, N, N, kodSTU};
    TStrucVolume st{ct, "", "s"};
    // Declared after the volumes, so it is destroyed before them: the panel inside it holds
    // pointers to those members.
    QWidget host;
    TCurvPanel* panel = nullptr;
    std::vector<VORENMessage> sent;

    void SetUp() override {
        for (int k = 0; k < N; ++k)
            for (int j = 0; j < N; ++j)
                for (int i = 0; i < N; ++i) {
                    const double x = -5 + (i + 0.5) * 0.25, y = -5 + (j + 0.5) * 0.25, z = -5 + (k + 0.5) * 0.25;
                    const double r2 = x * x + y * y + z * z;
                    const int64_t n = i + j * N + int64_t(k) * N * N;
                    // A cylinder along z with a soft edge: about 2.05 near the axis, 2 / 2 + 0.05
                    // = 1.05 at 2.5 cm from it for z = 0, and 0.05 far outside. The z factor tilts
                    // it by 4 % per cm, so the depth profile is not flat.
                    const double d = 2.0 / (1 + std::exp((std::sqrt(x * x + y * y) - 2.5) / 0.3)) * (1 - 0.04 * z) +
                                     0.05;
                    dose.dose()[n] = d;
                    // The factor runs from about 0.951 at the low x end to 1.009 at the high one
                    // and passes 1 near x = 3.4, so the difference between the two doses changes
                    // its sign along x.
                    ext.dose()[n] = d * (1 + 0.03 * x / 5) * 0.98;
                    stu.dose()[n] = 0.02 * d;
                    ct.ct()[n] = int16_t(r2 < 20 ? 1000 : 0);
                    // Bit s stands for StrList[s], in the order of the ids below, and bits may
                    // overlap: a voxel at the centre gets 1 | 2 = 3. The OAR starts at x = 2 cm
                    // and so stays clear of the PTV, which ends at 1.6 cm.
                    uint64_t m = 0;
                    if (r2 < 4.6 * 4.6) m |= 1;                                   // Body
                    if (r2 < 1.6 * 1.6) m |= 2;                                   // PTV
                    if ((x - 3) * (x - 3) + y * y + z * z < 1.0) m |= 4;          // OAR
                    st.masks()[n] = m;
                }
        // The maxima have to be taken after the voxels are filled, since ComMax is built from them
        // below.
        dose.SetMaxMin();
        ext.SetMaxMin();
        st.StrCount = 3;
        const char* ids[3] = {"Body", "PTV", "OAR"};
        const uint8_t rgb[3][3] = {{230, 200, 60}, {255, 60, 60}, {60, 200, 255}};
        for (int s = 0; s < 3; ++s) {
            st.StrList[s].ID = ids[s];
            st.StrList[s].IsActive = true;
            st.StrList[s].ColorR = rgb[s][0];
            st.StrList[s].ColorG = rgb[s][1];
            st.StrList[s].ColorB = rgb[s][2];
        }
        host.resize(900, 360);
        panel = new TCurvPanel(&host, 3);
        panel->State().imgD.DoseUnits = "Gy";
        panel->State().imgD.ComMax = std::max(dose.fMax, ext.fMax);
        panel->State().imgD.iPos = {20.2, 20.4, 20.6};
        panel->State().OnMouseAction = [this](const VORENMessage& m) { sent.push_back(m); };
        CurvFields& f = panel->Fields();
        f.DosVol = &dose;
        f.eDosVol = &ext;
        f.stuVol = &stu;
        f.CTVol = &ct;
        f.StVol = &st;
        host.show();
        // Clicks are aimed with the chart's own mapping, so the window has to be on screen before
        // a test body runs. If this fails, gtest skips the body but still calls TearDown, which
        // needs the panel set by then.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 60000));
    }
    void TearDown() override {
        if (panel->DataReport()) panel->DataReport()->close();
        vtest::UiFixture::TearDown();
    }
    views::TChartView* chart() { return panel->Chart(); }
    // Pixels of the selection colour in the chart's picture.
    int CyanPixels() {
        const QImage img = chart()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The limits leave room for smoothed edges of a cyan (0, 255, 255) mark yet exclude the
        // similar OAR colour: (60, 200, 255) fails on both red and green.
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (const QRgb c = img.pixel(x, y); qRed(c) < 40 && qGreen(c) > 220 && qBlue(c) > 220) ++n;
        return n;
    }
    QPoint ClientOf(int series, int point) {
        // The mapping depends on the present axis ranges, so call this after UpdateCurves and do
        // not keep the position over an update. Both indices must exist. The result is rounded to
        // whole pixels.
        const CurvePoint& p = panel->Model().Series[size_t(series)].Points[size_t(point)];
        return chart()->ToClient(series, p.x, p.y).toPoint();
    }
};

} // namespace

TEST_F(Curves, ClickOnADVHPointOpensTheReportAtItsPlace) {
    panel->Fields().curvtype = ctDVH;
    panel->UpdateCurves(true);
    CurvPanelModel& m = panel->Model();
    // Three structures times two dose volumes, the project's and the external one.
    ASSERT_EQ(m.Series.size(), 6u);
    EXPECT_EQ(chart()->SeriesCount(), 6);
    EXPECT_TRUE(chart()->Style(1).Dotted);
    EXPECT_EQ(chart()->Axis(views::ChartAxisPos::Top).Maximum, 110);
    EXPECT_EQ(CyanPixels(), 0);
    // The external curve of the PTV: reported first, under the structure's name.
    const int ptv = m.Find(CurvRole::ExtDVH, 1);
    const CurvePoint pt = m.Series[size_t(ptv)].Points[300];
    QTest::mouseClick(chart()->viewport(), Qt::LeftButton, {}, ClientOf(ptv, 300));
    TFormDataReport* r = panel->DataReport();
    ASSERT_TRUE(r);
    ASSERT_TRUE(vtest::WaitUntil([&] { return r->isVisible(); }));
    EXPECT_EQ(r->windowTitle(), "PTV");
    EXPECT_EQ(r->pos(), chart()->mapToGlobal(QPoint(70, 50)));
    // The five rows of the report.
    QTableWidget* g = r->Grid();
    ASSERT_EQ(g->rowCount(), 5);
    // The report is stored by columns and the grid is read by rows, so the indices swap: grid cell
    // (1, 2) is compared with entry 1 of column 2.
    const auto& cols = r->Model().ReportData.Columns;
    const char* first[5] = {"", "Selected (External)", "Monte Carlo", "Difference", "Rel. Difference [%]"};
    for (int row = 0; row < 5; ++row) {
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(g->item(row, c)->text().trimmed().toStdString(), QString::fromStdString((*cols[size_t(c)])[size_t(row)]).trimmed().toStdString())
                << row << " " << c;
        EXPECT_EQ(g->item(row, 0)->text().trimmed().toStdString(), first[row]);
    }
    // Column 2 shows the x of the clicked point with three decimals, column 1 its y with two.
    EXPECT_EQ(g->item(1, 2)->text().trimmed().toStdString(), Format("%3.3f", {pt.x}));
    EXPECT_EQ(g->item(1, 1)->text().trimmed().toStdString(), Format("%2.2f", {pt.y}));
    EXPECT_NE(g->item(2, 1)->text().trimmed(), "-");
    // The mark is drawn; closing the report removes it.
    EXPECT_TRUE(m.CurSel.Selection);
    EXPECT_GT(CyanPixels(), 5);
    r->close();
    EXPECT_FALSE(m.CurSel.Selection);
    EXPECT_EQ(CyanPixels(), 0);
    // Rebuilding the DVHs closes an open report.
    QTest::mouseClick(chart()->viewport(), Qt::LeftButton, {}, ClientOf(ptv, 300));
    // The pointer from the first click is used again, so closing the report must hide its window
    // and not delete it.
    ASSERT_TRUE(r->isVisible());
    panel->UpdateCurves(false);
    EXPECT_FALSE(r->isVisible());
}

TEST_F(Curves, ProfileClickSendsTheAxisAndPosition) {
    panel->Fields().curvtype = ctProfileZ;
    panel->UpdateCurves(true);
    CurvPanelModel& m = panel->Model();
    // For profile curves the second argument is the axis, 0 for x, 1 for y and 2 for z, whereas
    // for DVH curves it is the structure index.
    const int z = m.Find(CurvRole::Profile, 2);
    ASSERT_GE(z, 0);
    EXPECT_TRUE(chart()->SeriesVisible(z));
    // Series of the axes not chosen stay in the model and are merely hidden, so Find still gives a
    // valid index for them.
    EXPECT_FALSE(chart()->SeriesVisible(m.Find(CurvRole::Profile, 0)));
    EXPECT_TRUE(chart()->SeriesVisible(m.Find(CurvRole::STU, 2)));
    EXPECT_EQ(chart()->Axis(views::ChartAxisPos::Bottom).Title, "Depth [cm]");
    const CurvePoint pt = m.Series[size_t(z)].Points[12];
    QTest::mouseClick(chart()->viewport(), Qt::LeftButton, {}, ClientOf(z, 12));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].MsgCode, 1054);
    EXPECT_EQ(sent[0].Param1, 0);
    EXPECT_EQ(sent[0].Param2, 2);
    // The clicked pixel is a rounded position, so an equal double means that the panel sends the x
    // of the curve point itself and not the pixel mapped back to the axis.
    EXPECT_DOUBLE_EQ(sent[0].dParam1, pt.x);
    EXPECT_FALSE(panel->DataReport()) << "profiles open no report";
    EXPECT_GT(CyanPixels(), 20) << "the band over the plot";
    // A right press asks for the context menu at the screen point.
    const QPoint at(300, 120);
    QTest::mousePress(chart()->viewport(), Qt::RightButton, {}, at);
    QTest::mouseRelease(chart()->viewport(), Qt::RightButton, {}, at);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].MsgCode, 1044);
    EXPECT_EQ(sent[1].Param1, 4);
    EXPECT_EQ(sent[1].Param2, 3);
    const QPoint g = chart()->viewport()->mapToGlobal(at);
    EXPECT_EQ(sent[1].dParam1, g.x());
    EXPECT_EQ(sent[1].dParam2, g.y());
    // Switching the axis shows only that axis' series.
    panel->Fields().curvtype = ctProfileX;
    panel->Fields().ShowSigFlg = false;
    panel->UpdateCurves(false);
    EXPECT_TRUE(chart()->SeriesVisible(m.Find(CurvRole::Profile, 0)));
    EXPECT_FALSE(chart()->SeriesVisible(m.Find(CurvRole::STU, 0)));
    // This index was found before the update, so the check relies on a change of axis keeping the
    // order of the series.
    EXPECT_FALSE(chart()->SeriesVisible(z));
    EXPECT_EQ(CyanPixels(), 0) << "a new update clears the selection";
}

TEST_F(Curves, CleanEmptiesThePanel) {
    panel->Fields().curvtype = ctDVH;
    panel->UpdateCurves(true);
    QTest::mouseClick(chart()->viewport(), Qt::LeftButton, {}, ClientOf(0, 100));
    ASSERT_TRUE(panel->DataReport() && panel->DataReport()->isVisible());
    panel->Clean();
    // Clean hides the report but keeps the window object, as the pointer is still used here.
    EXPECT_FALSE(panel->DataReport()->isVisible());
    EXPECT_EQ(chart()->SeriesCount(), 0);
    EXPECT_FALSE(panel->Model().DVHs[0]);
    EXPECT_FALSE(panel->Model().CurSel.Selection);
    panel->Initialize();
    EXPECT_EQ(panel->Fields().curvtype, ctProfileX);
    EXPECT_EQ(panel->Fields().rgn, -1);
}

TEST_F(Curves, ShotCurvesDVH) {
    panel->Fields().curvtype = ctDVH;
    panel->UpdateCurves(true);
    // A point on the fall of the PTV's project curve.
    const int ptv = panel->Model().Find(CurvRole::DVH, 1);
    const CurvePoints& pts = panel->Model().Series[size_t(ptv)].Points;
    // The walk stops at the first point with a y of 55 or less: for 100, 80, 50 that is index 2.
    // If the curve stays above 55, the bound on the index ends it at the last point.
    size_t at = 0;
    while (at + 1 < pts.size() && pts[at].y > 55) ++at;
    QTest::mouseClick(chart()->viewport(), Qt::LeftButton, {}, ClientOf(ptv, int(at)));
    TFormDataReport* r = panel->DataReport();
    ASSERT_TRUE(r && r->isVisible());
    QCoreApplication::processEvents();
    // The panel with the report window over it, as the user sees them.
    QPixmap pic = host.grab();
    {
        // The report is a top-level window, which host.grab() does not include, so it is painted
        // in at its screen position converted to the host's coordinates. The enclosing block ends
        // the painter before the pixmap is handed on.
        QPainter p(&pic);
        p.drawPixmap(host.mapFromGlobal(r->pos()), r->grab());
    }
    QLabel shot;
    shot.setPixmap(pic);
    shot.resize(pic.size());
    shot.show();
    const QImage img = vtest::Shot(&shot, "curves-dvh");
    EXPECT_EQ(img.size(), host.size());
}

TEST_F(Curves, ShotCurvesProfile) {
    panel->Fields().curvtype = ctProfileX;
    panel->UpdateCurves(true);
    const QImage img = vtest::Shot(&host, "curves-profile");
    // The project profile in blue and the difference in green are drawn.
    int blue = 0, green = 0;
    // Pure blue (0, 0, 255) counts for the first and a mid green (0, 128, 0) for the second, while
    // white fails both on its red part.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            if (qBlue(c) > 200 && qRed(c) < 90 && qGreen(c) < 110) ++blue;
            if (qGreen(c) > 100 && qRed(c) < 40 && qBlue(c) < 40) ++green;
        }
    EXPECT_GT(blue, 100);
    EXPECT_GT(green, 50);
}

TEST_F(Curves, UnZoomUndoesAZoomOnlyWhenAsked) {
    panel->Fields().curvtype = ctProfileY;
    panel->UpdateCurves(true);
    const QRectF pa = chart()->chart()->plotArea();
    // The rectangle is 120 by 80 pixels about the middle of the plot area.
    chart()->ZoomToRect(QRectF(pa.center() - QPointF(60, 40), pa.center() + QPointF(60, 40)));
    ASSERT_TRUE(chart()->Zoomed());
    const views::AxisRange zoomed = chart()->Shown(views::ChartAxisPos::Left);
    panel->UpdateCurves(false);
    EXPECT_TRUE(chart()->Zoomed());
    EXPECT_DOUBLE_EQ(chart()->Shown(views::ChartAxisPos::Left).hi, zoomed.hi) << "the rules wait while zoomed";
    panel->UpdateCurves(true);
    EXPECT_FALSE(chart()->Zoomed());
    EXPECT_DOUBLE_EQ(chart()->Shown(views::ChartAxisPos::Left).hi, panel->Model().Axes.Left.Maximum);
    // The left axis leaves 10 % above the higher of the two y profiles: maxima of 2.0 and 1.9
    // would give 2.2.
    EXPECT_DOUBLE_EQ(panel->Model().Axes.Left.Maximum, 1.1 * std::max(panel->Model().Profiles[1]->doseMax,
                                                                        panel->Model().eProfiles[1]->doseMax));
}
