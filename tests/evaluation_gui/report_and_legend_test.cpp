// Data report window and difference legend run offscreen.
#include "evaluation/ui/DataReportForm.h"
#include "evaluation/ui/DifLegForm.h"
#include "evaluation/CurvPanelModel.h"
#include "support/shots.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace voren;
using namespace voren::evaluation;

namespace {

void FillReport(TFormDataReport& f) {
    auto& d = f.Model().ReportData;
    d.Title = "Data of PTV";
    d.Columns[0] = std::vector<std::string>{"", "Volume (%)", "Dose (Gy)", "D95 (Gy)", "D50 (Gy)"};
    d.Columns[1] = std::vector<std::string>{"Project dose of the plan", "95.0", "1.964", "1.950", "2.010"};
    d.Columns[2] = std::vector<std::string>{"External dose", "95.0", "1.942", "1.933", "1.998"};
    d.Columns[3] = std::vector<std::string>{"Difference", "0.0", "0.022", "0.017", "0.012"};
    f.UpdateGrid();
}

TColorLUT TestPolar() {
    TColorLUT t;
    t.Gray = false;
    for (int i = 0; i < 256; ++i) t.LUT[size_t(i)] = {i < 128 ? 0 : 2 * (i - 128), 40, i < 128 ? 255 - 2 * i : 0};
    return t;
}

} // namespace

TEST(DataReportForm, ShotDataReportAtItsPlaceThenClosingClearsTheSelection) {
    TFormDataReport f;
    FillReport(f);
    bool selection = true;
    int repaints = 0;
    f.Model().OnClose = [&] { selection = false; ++repaints; };
    f.Relocate(QPoint(200, 150));
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f, 60000));
    EXPECT_EQ(f.windowTitle(), "Data of PTV");
    // 4 x 95 + 45 wide, 5 x 24 + 37 high and the header row's growth.
    EXPECT_EQ(f.size(), QSize(425, 157 + f.Grid()->rowHeight(0) - 24));
    EXPECT_EQ(f.pos(), QPoint(200, 150));
    EXPECT_TRUE(f.windowFlags() & Qt::WindowStaysOnTopHint);
    QTableWidget* g = f.Grid();
    ASSERT_EQ(g->rowCount(), 5);
    ASSERT_EQ(g->columnCount(), 4);
    EXPECT_EQ(g->columnWidth(0), 120);
    EXPECT_EQ(g->columnWidth(3), 95);
    EXPECT_EQ(g->item(1, 0)->text(), "Volume (%) ");
    EXPECT_EQ(g->item(2, 1)->text(), " 1.964");
    EXPECT_EQ(g->item(4, 3)->text(), " 0.012");
    // The long header wraps: its row grew, the others kept 24.
    EXPECT_GT(g->rowHeight(0), 24);
    EXPECT_EQ(g->rowHeight(1), 24);
    vtest::Shot(&f, "data-report");
    f.close();
    EXPECT_FALSE(selection);
    EXPECT_EQ(repaints, 1);
    EXPECT_FALSE(f.Model().ReportData.Columns[1].has_value());
}

// The report of a clicked DVH point as the curve view fills it: every line
// of its wrapped headers and every row show without scrolling.
TEST(DataReportForm, EveryHeaderLineAndRowShows) {
    for (const char* units : {"eV/g", "Gy", "Rel."}) {
        SCOPED_TRACE(units);
        TFormDataReport f;
        auto& d = f.Model().ReportData;
        d.Title = "Data of PTV";
        CurvPanelModel::FillDataReport(d, units, false, 1.964, 95.0, 98.2, 1.942, 94.1, 97.1, 2.0, 100.0);
        f.UpdateGrid();
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f, 60000));
        QTableWidget* g = f.Grid();
        const QFontMetrics fm(g->font());
        for (int c = 0; c < g->columnCount(); ++c) {
            const QString t = g->item(0, c)->text();
            const int need = fm.boundingRect(QRect(0, 0, g->columnWidth(c) - 4, 10000), Qt::TextWordWrap, t).height();
            EXPECT_LE(need, g->rowHeight(0)) << t.toStdString();
            // Every figure on one line at the grid's font size.
            for (int r = 1; r < g->rowCount(); ++r)
                EXPECT_LE(fm.horizontalAdvance(g->item(r, c)->text()), g->columnWidth(c) - 4)
                    << g->item(r, c)->text().toStdString();
        }
        int rows = 0;
        for (int r = 0; r < g->rowCount(); ++r) rows += g->rowHeight(r);
        EXPECT_LE(rows, g->viewport()->height());
        EXPECT_EQ(g->verticalScrollBar()->maximum(), 0);
        if (std::string(units) == "eV/g") vtest::Shot(&f, "data-report-dvh");
    }
}

TEST(DifLegForm, ShotDifLegRescaledAroundItsData) {
    const TColorLUT polar = TestPolar();
    TFormDifLeg f(nullptr, &polar);
    f.Model().DoseUnits = "Gy";
    std::vector<double> v;
    for (int i = 0; i < 20000; ++i) {
        const double x = -2 + 4.0 * (i + 0.5) / 20000;
        for (int k = 0; k < int(8 * std::exp(-x * x)); ++k) v.push_back(x);
    }
    f.SetDifMinMax(v.data(), int64_t(v.size()), -10, 10, -5, 5);
    EXPECT_LT(f.Model().ColMax, 2.2);
    f.Relocate(QPoint(40, 40));
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f, 60000));
    EXPECT_EQ(f.size(), QSize(131, 236));
    const QImage img = vtest::Shot(&f, "difleg");
    // The side lines of the bar.
    EXPECT_EQ(QColor(img.pixel(44, 100)), QColor(128, 128, 128));
    EXPECT_EQ(QColor(img.pixel(91, 100)), QColor(128, 128, 128));
    // The centre row of the bar: the mark, then the row's colour to the right edge.
    const QImage& bar = f.ColorMap();
    const int r = 103;
    int mark = -1;
    for (int x = 0; x < bar.width(); ++x)
        if (bar.pixel(x, r) == qRgb(200, 200, 5)) { mark = x; break; }
    ASSERT_GE(mark, 0);
    EXPECT_LT(mark, 5); // the busiest bins are near the full length
    EXPECT_EQ(qAlpha(bar.pixel(0, r)) == 0, mark > 0);
    const cRGB& e = polar.LUT[size_t(DifLegModel::ColorIndex(r))];
    EXPECT_EQ(bar.pixel(bar.width() - 1, r), qRgb(e.Red, e.Green, e.Blue));
    // On the form the bar's colour shows at the image's place.
    EXPECT_EQ(QColor(img.pixel(46 + 43, 23 + r)), QColor(e.Red, e.Green, e.Blue));
    // Labels are light text left of the bar at the top tick.
    int light = 0;
    for (int y = 23 + 1 - 5; y < 23 + 1 + 5; ++y)
        for (int x = 0; x < 39; ++x) light += QColor(img.pixel(x, y)).lightness() > 120;
    EXPECT_GT(light, 5);
}

TEST(DifLegForm, AssignParentMakesAChildWindowOfTheParent) {
    QWidget owner;
    TFormDifLeg f;
    f.AssignParent(&owner);
    EXPECT_EQ(f.parentWidget(), &owner);
    EXPECT_TRUE(f.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(f.isWindow());
}
