// The chart helper and the DVH and profile panel, offscreen with real mouse events.
#include "views/ui/ChartView.h"
#include "views/ui/DVHPanel.h"
#include "views/ui/ViewDialogs.h"
#include "views/ui/ViewPanels.h"

#include "dose/CTVolume.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/uitest.h"

#include <QCategoryAxis>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace voren;
using namespace voren::views;
using B = TVolume::Bounds;

namespace {

// Checks the chart helper and the DVH and profile panel built on it, through real mouse events and
// the Qt Charts objects underneath. Both fixtures show the widget and wait until LaidOut() finds a
// plot area over 50 pixels each way, because ToClient() and clicks depend on the layout. In a
// chart test, series and axis settings go to the chart, Refresh() turns them into Qt series and
// axes, and Shown(), Lines() or a click report back. The panel tests instead fill volumes, choose
// a curve type and let UpdateCurves() feed the chart.
bool LaidOut(TChartView* c) {
    return c->chart()->plotArea().width() > 50 && c->chart()->plotArea().height() > 50;
}

struct Chart : vtest::UiFixture {
    QWidget host;
    TChartView* c = nullptr;
    void SetUp() override {
        host.resize(500, 340);
        c = new TChartView(&host);
        c->resize(500, 340);
        host.show();
        // A failed ASSERT in SetUp() makes gtest skip the test body, so no test works on a chart
        // without a layout.
        ASSERT_TRUE(vtest::WaitUntil([&] { return c->isVisible() && LaidOut(c); }));
    }
    // Lists the line series in the chart's order. With one plain or stair series the result has
    // two entries, the dummy at 0 and the data at 1, which is why the tests below read Lines()[1].
    std::vector<QLineSeries*> Lines() const {
        std::vector<QLineSeries*> out;
        for (QAbstractSeries* s : c->chart()->series())
            if (auto* l = qobject_cast<QLineSeries*>(s)) out.push_back(l);
        return out; // the dummy series first
    }
};

} // namespace

TEST_F(Chart, StairSeriesAreExpandedIntoPoints) {
    const int s = c->AddSeries({.Title = "stairs", .Colour = 0x0000FF, .Kind = SeriesKind::Stairs});
    // Three points become 2 * 3 - 1 = 5: (0, 1), (1, 1), (1, 3), (2, 3), (2, 2). A value is held
    // up to the next x and then jumps, so two points share x = 1.
    c->SetPoints(s, {{0, 1}, {1, 3}, {2, 2}});
    c->Refresh();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    const QList<QPointF> pts = lines[1]->points();
    ASSERT_EQ(pts.size(), 5);
    EXPECT_EQ(pts[1], QPointF(1, 1));
    EXPECT_EQ(pts[2], QPointF(1, 3));
    // Series colours keep red in the low byte, so 0x0000FF comes out as pure red.
    EXPECT_EQ(lines[1]->pen().color(), QColor(255, 0, 0));
    EXPECT_EQ(c->Points(s).size(), 3u) << "the given points are kept";
}

TEST_F(Chart, ColouredPointsBecomeRunsOfOneColour) {
    const int s = c->AddSeries({.Title = "gamma"});
    c->SetPoints(s, *GraphBySegments(
                        [] {
                            World3d ws;
                            ws.xbin = 1;
                            TDoseCurve g("g", ws, 3);
                            // With the limits 0 and 1 set below, 0.5 is green, 1.2 red and 0.8
                            // green again: three runs, and four series with the dummy.
                            g.pDose = {0.5, 1.2, 0.8};
                            return g;
                        }(),
                        [] {
                            HistoSegments h;
                            h.Count = 2;
                            h.Segments[0] = {0x00FF00, 0};
                            h.Segments[1] = {0x0000FF, 1};
                            return h;
                        }()));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u) << "green, red, green";
    EXPECT_EQ(lines[2]->pen().color(), QColor(255, 0, 0));
    // The y of 1 is none of the three doses but the limit between the colours: the red run begins
    // where the rise at x = 1 crosses it.
    EXPECT_EQ(lines[2]->points().front(), QPointF(1, 1)) << "a run starts where the one before ended";
}

TEST_F(Chart, ErrorBarsAreClickableAlongTheirLength) {
    const int line = c->AddSeries({.Title = "dose", .Kind = SeriesKind::Stairs});
    const int bars = c->AddSeries({.Title = "STU", .Colour = 0xBBBB00, .Width = 1, .Kind = SeriesKind::ErrorBars});
    CurvePoints pts;
    // The values cycle through 5, 6 and 7 with bars of 1.5 either way, so the left axis has to
    // reach from 5 - 1.5 = 3.5 to 7 + 1.5 = 8.5.
    for (int i = 0; i < 10; ++i) pts.push_back({double(i), 5.0 + i % 3, 1.5});
    c->SetPoints(line, pts);
    c->SetPoints(bars, pts);
    c->Refresh();
    EXPECT_LE(c->Shown(ChartAxisPos::Left).lo, 3.5) << "automatic range includes the bars";
    EXPECT_GE(c->Shown(ChartAxisPos::Left).hi, 8.5);
    std::vector<ChartClick> got;
    c->OnSeriesClick = [&](const ChartClick& k) { got.push_back(k); };
    const QPointF top = c->ToClient(bars, 4, 6 + 1.2); // on the bar, above the point
    QTest::mouseClick(c->viewport(), Qt::LeftButton, {}, top.toPoint());
    ASSERT_EQ(got.size(), 1u);
    // The stairs share the same points; the hit must be credited to the bars because the click
    // lies 1.2 above the value, inside the bar's 1.5.
    EXPECT_EQ(got[0].Series, bars);
    EXPECT_EQ(got[0].Index, 4);
    EXPECT_DOUBLE_EQ(got[0].Err, 1.5);
    EXPECT_FALSE(c->Zoomed()) << "a click does not zoom";
}

TEST_F(Chart, ClickReportsTheNearestPoint) {
    const int s = c->AddSeries({.Title = "a"});
    CurvePoints pts;
    for (int i = 0; i <= 20; ++i) pts.push_back({i * 0.5, std::sin(i * 0.3) + 2});
    c->SetPoints(s, pts);
    c->Refresh();
    std::vector<ChartClick> got;
    c->OnSeriesClick = [&](const ChartClick& k) { got.push_back(k); };
    // Index 7 is x = 7 * 0.5 = 3.5. The click is 2 pixels off in both directions to show that a
    // near miss counts; ClientX then holds the click's place, X the point's.
    const QPoint p = c->ToClient(s, 3.5, pts[7].y).toPoint() + QPoint(2, -2);
    QTest::mouseClick(c->viewport(), Qt::LeftButton, {}, p);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Index, 7);
    EXPECT_DOUBLE_EQ(got[0].X, 3.5);
    EXPECT_EQ(got[0].ClientX, p.x());
    // Far from every point: no click.
    QTest::mouseClick(c->viewport(), Qt::LeftButton, {}, c->ToClient(s, 3.5, 0.2).toPoint());
    // The curve is at about 2.86 here and never drops below 1, so 0.2 is well away from it.
    EXPECT_EQ(got.size(), 1u);
    // The same pixel hit the series a moment ago, so a silent click now is due to the hiding
    // alone. It works without a Refresh().
    c->SetSeriesVisible(s, false);
    QTest::mouseClick(c->viewport(), Qt::LeftButton, {}, p);
    EXPECT_EQ(got.size(), 1u) << "hidden series are not clicked";
}

TEST_F(Chart, LogarithmicLeftAxisSkipsZeros) {
    const int s = c->AddSeries({.Title = "counts"});
    c->SetPoints(s, {{0, 0}, {1, 10}, {2, 1000}, {3, 0}, {4, 100}});
    c->Axis(ChartAxisPos::Left).Logarithmic = true;
    c->Refresh();
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    // A logarithm has no value for 0, so points 0 and 3 are dropped from the drawn line and the
    // axis runs over the remaining 10 to 1000.
    EXPECT_EQ(lines[1]->count(), 3);
    auto* log = qobject_cast<QLogValueAxis*>(c->chart()->axes(Qt::Vertical, lines[1]).value(0));
    ASSERT_TRUE(log);
    EXPECT_DOUBLE_EQ(c->Shown(ChartAxisPos::Left).lo, 10);
    EXPECT_DOUBLE_EQ(c->Shown(ChartAxisPos::Left).hi, 1000);
    c->Axis(ChartAxisPos::Left).Logarithmic = false;
    c->Refresh();
    // Read again, as the refresh may have replaced the line objects behind the old pointers.
    lines = Lines();
    EXPECT_EQ(lines[1]->count(), 5) << "back on a linear axis with every point";
    EXPECT_TRUE(qobject_cast<QCategoryAxis*>(c->chart()->axes(Qt::Vertical, lines[1]).value(0)));
}

TEST_F(Chart, FixedAxesWithFormattedLabels) {
    const int s = c->AddSeries({.Title = "a"});
    c->SetPoints(s, {{0, 0}, {5000, 50}});
    // Axis() gives a reference into the chart: changes made through b and l are picked up by the
    // next Refresh().
    ChartAxis& b = c->Axis(ChartAxisPos::Bottom);
    b.Automatic = false;
    b.Minimum = 0;
    b.Maximum = 11000;
    b.Increment = 2200;
    b.Title = "Dose [%]";
    ChartAxis& l = c->Axis(ChartAxisPos::Left);
    l.Format = AxisFormatExp;
    c->Refresh();
    EXPECT_DOUBLE_EQ(c->Shown(ChartAxisPos::Bottom).hi, 11000);
    auto* bottom = qobject_cast<QCategoryAxis*>(c->chart()->axes(Qt::Horizontal, Lines()[1]).value(0));
    ASSERT_TRUE(bottom);
    EXPECT_EQ(bottom->categoriesLabels().size(), 6);
    EXPECT_TRUE(bottom->categoriesLabels().contains("11,000"));
    EXPECT_EQ(bottom->titleText(), "Dose [%]");
    auto* left = qobject_cast<QCategoryAxis*>(c->chart()->axes(Qt::Vertical, Lines()[1]).value(0));
    EXPECT_TRUE(left->categoriesLabels().contains("5.00x10^1"));
    // An increment too dense for the axis shows every n-th label only.
    b.Increment = 110;
    c->Refresh();
    // A step of 110 would put 101 ticks on the axis. The pointer dates from before the refresh, so
    // this also counts on the chart keeping its axis object.
    EXPECT_LT(bottom->categoriesLabels().size(), 20);
    EXPECT_TRUE(bottom->categoriesLabels().contains("0"));
}

// A dose axis whose maximum lies between 0.001 and 0.05 (doses of a short run
// in eV/g per history) has labels that tell its ticks apart, none of them "0"
// but the first.
TEST_F(Chart, LabelsOfASmallAxisTellTheTicksApart) {
    for (double top : {0.01, 0.003, 0.05}) {
        SCOPED_TRACE(top);
        c->ClearSeries();
        const int s = c->AddSeries({.Title = "profile"});
        c->SetPoints(s, {{0, 0}, {1, top / 2}, {2, top}});
        c->Refresh();
        // Even the smallest of these ranges is drawn unscaled, so the label text itself must carry
        // enough decimals.
        ASSERT_EQ(c->ScaleExponent(ChartAxisPos::Left), 0);
        auto* left = qobject_cast<QCategoryAxis*>(c->chart()->axes(Qt::Vertical, Lines()[1]).value(0));
        ASSERT_TRUE(left);
        const QStringList labels = left->categoriesLabels();
        ASSERT_GE(labels.size(), 3) << labels.join('|').toStdString();
        int zeros = 0;
        for (const QString& l : labels) {
            zeros += l.trimmed() == "0";
            // A QCategoryAxis accepts a label text once; blanks added to make a label unique would
            // hide two ticks with equal text, and trimming brings them out.
            EXPECT_EQ(l, l.trimmed()) << "two ticks with the same text: " << labels.join('|').toStdString();
        }
        EXPECT_EQ(zeros, 1) << labels.join('|').toStdString();
        // Each label reads back as its tick's value.
        const QList<qreal> ends = [&] {
            QList<qreal> e;
            for (const QString& l : labels) e << left->endValue(l);
            return e;
        }();
        for (int i = 0; i < labels.size(); ++i)
            EXPECT_NEAR(labels[i].toDouble(), ends[i], 1e-12) << labels[i].toStdString();
    }
}

// Without a top axis the highest label of the left axis, centred on the top
// of the plot area, stays whole inside the chart; with one the top axis holds it.
TEST_F(Chart, TheHighestLeftLabelStaysInsideTheChart) {
    const int s = c->AddSeries({.Title = "a"});
    c->SetPoints(s, {{0, 0}, {5, 1.31e-3}});
    c->Axis(ChartAxisPos::Left).Format = AxisFormatExp;
    for (bool top : {false, true}) {
        c->Axis(ChartAxisPos::Top).Visible = top;
        c->Axis(ChartAxisPos::Right).Visible = false;
        c->Refresh();
        auto* left = c->chart()->axes(Qt::Vertical, Lines()[1]).value(0);
        ASSERT_NE(left, nullptr);
        // Half of the text's height reaches above the tick at the top of the plot; it is rounded
        // up, so a height of 15 asks for 8 pixels.
        const int half = (QFontMetrics(left->labelsFont()).height() + 1) / 2;
        // Waits because the plot area changes when Qt lays the chart out again, which may be after
        // Refresh() returns.
        EXPECT_TRUE(vtest::WaitUntil([&] { return c->chart()->plotArea().top() >= half; }))
            << top << ": plot area from " << c->chart()->plotArea().top() << ", half a label " << half;
    }
}

// Doses in eV/g per particle are of the order of 1e-15: Qt Charts takes such a
// span for an empty one, so the chart hands it values scaled by a power of ten
// and writes the factor after the title; clicks, maps and ranges stay unscaled.
TEST_F(Chart, TinyRangesAreShownScaledByAPowerOfTen) {
    const int prof = c->AddSeries({.Title = "profile"});
    c->SetPoints(prof, {{-15, 0}, {15, 100}});
    c->Axis(ChartAxisPos::Bottom).Title = "X [cm]";
    c->Refresh();
    // The profile has left a range of -15 to 15 on the bottom axis; the tiny curve that follows
    // must replace it.
    c->ClearSeries();
    const int s = c->AddSeries({.Title = "PTV", .Colour = 0x0000FF, .Kind = SeriesKind::Stairs});
    CurvePoints dvh;
    // Runs from (0, 100) to (3e-15, 0). Point 15 is (1.5e-15, 50), the one clicked further down.
    for (int i = 0; i <= 30; ++i) dvh.push_back({i * 1e-16, 100.0 * (1 - i / 30.0)});
    c->SetPoints(s, dvh);
    c->Axis(ChartAxisPos::Bottom).Title = "Dose [eV/g]";
    c->Refresh();
    EXPECT_DOUBLE_EQ(c->Shown(ChartAxisPos::Bottom).lo, 0);
    EXPECT_DOUBLE_EQ(c->Shown(ChartAxisPos::Bottom).hi, 3e-15);
    // With exponent -15 the value 3e-15 is passed to Qt as 3, while Shown() and Points() stay in
    // the caller's units.
    ASSERT_EQ(c->ScaleExponent(ChartAxisPos::Bottom), -15);
    EXPECT_EQ(c->ScaleExponent(ChartAxisPos::Left), 0);
    auto* bottom = qobject_cast<QCategoryAxis*>(c->chart()->axes(Qt::Horizontal, Lines()[1]).value(0));
    ASSERT_TRUE(bottom);
    // The axis Qt draws holds the data's range, not the stale -15..15.
    EXPECT_NEAR(bottom->min() * 1e-15, 0, 1e-20);
    EXPECT_NEAR(bottom->max() * 1e-15, 3e-15, 1e-20);
    EXPECT_EQ(bottom->titleText(), "Dose [eV/g] x10^-15");
    EXPECT_TRUE(bottom->categoriesLabels().contains("1")) << bottom->categoriesLabels().join('|').toStdString();
    EXPECT_NEAR(Lines()[1]->points().back().x(), 3, 1e-9);
    EXPECT_EQ(c->Points(s)[30].x, 3e-15) << "the given points are kept";
    // Where the point is drawn, a click finds it, with unscaled values.
    const QImage img = c->ToImage();
    const QPoint at = c->ToClient(s, 1.5e-15, 50).toPoint();
    bool drawn = false;
    for (int dx = -3; dx <= 3 && !drawn; ++dx)
        for (int dy = -3; dy <= 3 && !drawn; ++dy)
            drawn = img.pixelColor(at + QPoint(dx, dy)).red() > 200;
    EXPECT_TRUE(drawn);
    std::vector<ChartClick> got;
    c->OnSeriesClick = [&](const ChartClick& k) { got.push_back(k); };
    QTest::mouseClick(c->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_DOUBLE_EQ(got[0].X, 1.5e-15);
    // A zoom keeps working in unscaled values; so does a fixed range.
    c->ZoomToRect(QRectF(c->ToClient(s, 1e-15, 90), c->ToClient(s, 2e-15, 10)).normalized());
    EXPECT_NEAR(c->Shown(ChartAxisPos::Bottom).lo, 1e-15, 2e-17);
    EXPECT_NEAR(bottom->max() * 1e-15, c->Shown(ChartAxisPos::Bottom).hi, 1e-20);
    // A zoom survives Refresh(), so it has to be undone before the fixed range can show.
    c->UndoZoom();
    ChartAxis& b = c->Axis(ChartAxisPos::Bottom);
    b.Automatic = false;
    b.Minimum = 0;
    b.Maximum = 4e-15;
    b.Increment = 1e-15;
    c->Refresh();
    EXPECT_EQ(bottom->categoriesLabels().size(), 5);
    EXPECT_NEAR(bottom->max(), 4, 1e-12);
    // Back to ordinary values: no factor.
    b.Automatic = true;
    b.Title = "X [cm]";
    c->SetPoints(s, {{-15, 0}, {15, 100}});
    c->Refresh();
    EXPECT_EQ(c->ScaleExponent(ChartAxisPos::Bottom), 0);
    EXPECT_EQ(bottom->titleText(), "X [cm]");
    EXPECT_DOUBLE_EQ(bottom->max(), 15);
    EXPECT_NEAR(Lines()[1]->points().back().x(), 15, 1e-9);
    // Exponent labels carry the factor themselves.
    b.Format = AxisFormatExp;
    c->SetPoints(s, dvh);
    c->Refresh();
    // With the exponent in the labels, a factor after the title would count it twice.
    EXPECT_EQ(bottom->titleText(), "X [cm]");
    EXPECT_TRUE(bottom->categoriesLabels().contains("1.00x10^-15")) << bottom->categoriesLabels().join('|').toStdString();
}

TEST_F(Chart, RubberBandZoomAndItsUndo) {
    const int s = c->AddSeries({.Title = "a"});
    c->SetPoints(s, {{0, 0}, {10, 10}});
    int hooks = 0;
    c->BeforeDraw = [&] { ++hooks; };
    c->Refresh();
    EXPECT_EQ(hooks, 1);
    const AxisRange full = c->Shown(ChartAxisPos::Bottom);
    QWidget* vp = c->viewport();
    // a is the upper left corner and b the lower right one. Pressing at a and releasing at b zooms
    // in; the way back, from b to a, undoes it.
    const QPoint a = c->ToClient(s, 2, 8).toPoint(), b = c->ToClient(s, 6, 3).toPoint();
    QTest::mousePress(vp, Qt::LeftButton, {}, a);
    QTest::mouseMove(vp, (a + b) / 2);
    QTest::mouseMove(vp, b);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, b);
    ASSERT_TRUE(c->Zoomed());
    // Mouse positions are whole pixels. Ten units on a plot narrower than 500 pixels make a pixel
    // more than 0.02 units wide, hence the tolerance of 0.1.
    EXPECT_NEAR(c->Shown(ChartAxisPos::Bottom).lo, 2, 0.1);
    EXPECT_NEAR(c->Shown(ChartAxisPos::Bottom).hi, 6, 0.1);
    EXPECT_NEAR(c->Shown(ChartAxisPos::Left).lo, 3, 0.1);
    c->Refresh();
    EXPECT_NEAR(c->Shown(ChartAxisPos::Bottom).hi, 6, 0.1) << "a refresh keeps the zoom";
    // Dragging up-left undoes the zoom.
    QTest::mousePress(vp, Qt::LeftButton, {}, b);
    QTest::mouseMove(vp, a);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, a);
    EXPECT_FALSE(c->Zoomed());
    EXPECT_EQ(c->Shown(ChartAxisPos::Bottom).hi, full.hi);
    // The right button neither zooms nor zooms out; it is reported.
    std::vector<MouseButton> presses;
    c->OnMouseDown = [&](MouseButton m, QPoint, QPoint) { presses.push_back(m); };
    c->ZoomToRect(QRectF(a, b).normalized());
    QTest::mouseClick(vp, Qt::RightButton, {}, a);
    EXPECT_TRUE(c->Zoomed());
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0], MouseButton::Right);
    c->UndoZoom();
    EXPECT_FALSE(c->Zoomed());
}

TEST_F(Chart, DashedLinesAndPictures) {
    const int s = c->AddSeries({.Title = "a"});
    c->SetPoints(s, {{0, 0}, {10, 10}});
    c->Refresh();
    c->AddDashedLine(0, 5, 5, 5, 0xCCCC00);
    c->AddDashedLine(5, 5, 5, 0, 0xCCCC00);
    EXPECT_EQ(c->DashedLineCount(), 2);
    const QImage img = c->ToImage();
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), c->size() * img.devicePixelRatio());
    // The dashed line is drawn in its colour on the plot.
    const QPoint on = c->ToClient(s, 2.5, 5).toPoint();
    bool found = false;
    // The sampled pixel may fall in a gap between two dashes, so the search runs 6 pixels along
    // the line each way and 1 across it for rounding.
    for (int dx = -6; dx <= 6 && !found; ++dx)
        for (int dy = -1; dy <= 1 && !found; ++dy)
        {
            const QColor q = img.pixelColor(on + QPoint(dx, dy));
            found = q.green() > q.red() + 40 && q.blue() > q.red() + 40; // $CCCC00 is cyan
        }
    EXPECT_TRUE(found);
    c->CopyToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), img.size());
    // Clearing the series takes the dashed lines with it, though they were added separately.
    c->ClearSeries();
    EXPECT_EQ(c->SeriesCount(), 0);
    EXPECT_EQ(c->DashedLineCount(), 0);
}

// ---- The DVH and profile panel -------------------------------------------------------------

namespace {

// A 10 cm cube at 2.5 mm: a target sphere near the dose maximum, an organ in
// the fall-off, the body; the dose falls off around the target.
struct DVHScene : vtest::UiFixture {
    TCTVolume ct{"", "c", B{0, 10, 0, 10, 0, 10}, 40, 40, 40, lbCT};
    TDosVolume dose{"", "d", B{0, 10, 0, 10, 0, 10}, 40, 40, 40, kodRaw};
    TDosVolume stu{"", "u", B{0, 10, 0, 10, 0, 10}, 40, 40, 40, kodSTU};
    // Built from ct, which must therefore be declared, and so constructed, before it.
    TStrucVolume st{ct, "", "s"};
    TOGLParentPanel* parent = nullptr;
    TDVHPanel* p = nullptr;
    QWidget host;
    std::vector<VORENMessage> got;

    void SetUp() override {
        for (int k = 0; k < 40; ++k)
            for (int j = 0; j < 40; ++j)
                for (int i = 0; i < 40; ++i) {
                    // Voxel centres: 10 cm over 40 voxels is 0.25 cm, so index 0 lies at 0.125 cm
                    // and index 39 at 9.875 cm.
                    const double x = (i + 0.5) * 0.25, y = (j + 0.5) * 0.25, z = (k + 0.5) * 0.25;
                    const double r = std::hypot(x - 5, y - 5, z - 5);
                    // Both branches give 2.8 at r = 2, so the dose runs on without a step: 3.0 at
                    // the centre, 2.8 at the target's edge, then a Gaussian tail.
                    double d = r < 2 ? 3.0 - 0.1 * r : 2.8 * std::exp(-(r - 2) * (r - 2) / 2.5);
                    d *= 1 - 0.035 * z / 10; // depth fall-off
                    const int64_t n = i + j * 40 + k * 1600;
                    dose.dose()[n] = d;
                    stu.dose()[n] = 0.01 + 0.02 * d;
                    uint64_t m = 0;
                    // Bit s of the mask belongs to StrList[s]. Structures may overlap: a voxel
                    // near the centre has r < 2 and gets 1 | 2 = 3, body and PTV.
                    if (r < 4.8) m |= 1;
                    if (r < 2) m |= 2;
                    if (std::hypot(x - 7.2, y - 5, z - 5) < 1.4) m |= 4;
                    st.masks()[n] = m;
                }
        // The voxels were written directly, so the maximum must be worked out before a test reads
        // dose.fMax.
        dose.SetMaxMin();
        st.StrCount = 3;
        const char* ids[3] = {"Body", "PTV", "Organ"};
        const uint8_t rgb[3][3] = {{80, 200, 255}, {255, 60, 60}, {240, 220, 40}};
        for (int s = 0; s < 3; ++s) {
            st.StrList[s].ID = ids[s];
            st.StrList[s].IsActive = true;
            st.StrList[s].ColorR = rgb[s][0];
            st.StrList[s].ColorG = rgb[s][1];
            st.StrList[s].ColorB = rgb[s][2];
        }
        host.resize(560, 400);
        parent = new TOGLParentPanel(&host, 4, " DVHs");
        parent->setGeometry(0, 0, 560, 400);
        p = new TDVHPanel(parent, 4);
        p->State().imgD.DoseUnits = "eV/g";
        p->State().imgD.iPos = {20, 20, 20};
        p->State().OnMouseAction = [this](const VORENMessage& m) { got.push_back(m); };
        p->CTVol() = &ct;
        p->STVol() = &st;
        p->DOSVOL() = &dose;
        host.show();
        ASSERT_TRUE(vtest::WaitUntil([&] { return p->isVisible() && LaidOut(p->Chart()); }));
    }
    // Client position of a series point under the axes now shown; a zoom or a new range makes an
    // earlier result stale.
    QPoint At(int series, int index) {
        const CurvePoint& q = p->Chart()->Points(series)[size_t(index)];
        return p->Chart()->ToClient(series, q.x, q.y).toPoint();
    }
};

} // namespace

TEST_F(DVHScene, ShotDVHChartOfThreeStructures) {
    p->curvtype() = ctDVH;
    p->UpdateCurves(true);
    TChartView* c = p->Chart();
    ASSERT_EQ(c->SeriesCount(), 3);
    EXPECT_EQ(c->Style(1).Title, "PTV");
    EXPECT_TRUE(p->UpdateDVHFlg());
    // The top axis is in percent of the maximum dose, the bottom one in dose units. 110 % and 1.1
    // * fMax end at the same place, so both scales agree along the plot.
    EXPECT_EQ(c->Axis(ChartAxisPos::Top).Maximum, 110);
    EXPECT_DOUBLE_EQ(c->Shown(ChartAxisPos::Top).hi, 110);
    EXPECT_NEAR(c->Shown(ChartAxisPos::Bottom).hi, 1.1 * dose.fMax, 1e-9);
    EXPECT_EQ(c->Shown(ChartAxisPos::Left).hi, 100);
    EXPECT_EQ(c->Axis(ChartAxisPos::Left).Title, "Volume [%]");
    EXPECT_EQ(c->Axis(ChartAxisPos::Bottom).Title, "Dose [eV/g]");
    vtest::Shot(parent, "dvh-panel-three-structures");
}

TEST_F(DVHScene, ShotClickOnADVHPointShowsTheHintAndDashedLines) {
    p->curvtype() = ctDVH;
    p->UpdateCurves(true);
    // The body's point nearest to half its volume.
    const CurvePoints& body = p->Chart()->Points(0);
    // The walk stops at the first point with 50 % or less; the bound on idx + 1 leaves idx on the
    // last point if the curve stays above.
    size_t idx = 0;
    while (idx + 1 < body.size() && body[idx].y > 50) ++idx;
    QTest::mouseClick(p->Chart()->viewport(), Qt::LeftButton, {}, At(0, int(idx)));
    TFadingDialog* h = p->Hint();
    ASSERT_TRUE(vtest::WaitUntil([&] { return h->isVisible(); }));
    EXPECT_EQ(h->CurveName()->text(), "Body");
    const QString t = h->ValueText()->text();
    EXPECT_TRUE(t.startsWith("Dose: ")) << t.toStdString();
    EXPECT_TRUE(t.contains(" % (")) << t.toStdString();
    EXPECT_TRUE(t.contains(" eV/g\nVolume: ")) << t.toStdString();
    EXPECT_TRUE(t.endsWith(" %")) << t.toStdString();
    EXPECT_EQ(p->Chart()->DashedLineCount(), 2);
    vtest::Shot(parent, "dvh-panel-click");
    // A right press closes the hint and asks for the pop-up menu.
    QTest::mouseClick(p->Chart()->viewport(), Qt::RightButton, {}, QPoint(200, 100));
    EXPECT_FALSE(h->isVisible());
    EXPECT_EQ(p->Chart()->DashedLineCount(), 0);
    // The left click on the curve sent no message; the single one comes from the right press and
    // carries its screen position.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].MsgCode, 1044);
    EXPECT_EQ(got[0].Param1, 4);
    EXPECT_EQ(got[0].Param2, 4);
    const QPoint g = p->Chart()->viewport()->mapToGlobal(QPoint(200, 100));
    EXPECT_EQ(got[0].dParam1, g.x());
    EXPECT_EQ(got[0].dParam2, g.y());
}

TEST_F(DVHScene, ShotDepthProfileWithUncertaintyBars) {
    p->STUVOL() = &stu;
    p->curvtype() = ctProfileZ;
    p->UpdateCurves(true);
    TChartView* c = p->Chart();
    // Three profiles come first and their uncertainty bars after them, so profile n has its bars
    // at n + 3. For the depth profile, 2 and 5 are shown.
    ASSERT_EQ(c->SeriesCount(), 6);
    EXPECT_TRUE(c->SeriesVisible(2));
    EXPECT_TRUE(c->SeriesVisible(5));
    EXPECT_FALSE(c->SeriesVisible(0));
    EXPECT_EQ(c->Axis(ChartAxisPos::Bottom).Title, "Depth [cm]");
    EXPECT_FALSE(c->Axis(ChartAxisPos::Top).Visible);
    EXPECT_NEAR(c->Shown(ChartAxisPos::Left).hi, 1.1 * p->Profiles()[2]->doseMax, 1e-9);
    vtest::Shot(parent, "dvh-panel-depth-profile");
    // A click on an uncertainty bar above its point names the depth profile.
    const CurvePoint q = c->Points(5)[12];
    QTest::mouseClick(c->viewport(), Qt::LeftButton, {},
                      c->ToClient(5, q.x, q.y + 0.8 * q.err).toPoint());
    ASSERT_TRUE(vtest::WaitUntil([&] { return p->Hint()->isVisible(); }));
    EXPECT_EQ(p->Hint()->CurveName()->text(), "Depth dose profile Z");
    EXPECT_TRUE(p->Hint()->ValueText()->text().contains(QString::fromUtf8("(\u00b1"))) << "with its uncertainty";
}

// Doses per particle in eV/g (about 1e-15): after a profile the DVH's axis
// holds the DVH's range, the click hint shows the unscaled dose.
TEST_F(DVHScene, DVHOfDosesPerParticleIsDrawnOnItsOwnRange) {
    for (int64_t n = 0; n < dose.VoxelCount(); ++n) dose.dose()[n] *= 1e-15;
    // The maximum has to be taken again after scaling, because the axis ends at 1.1 * fMax, here
    // about 3.2e-15.
    dose.SetMaxMin();
    // Drawing a profile first leaves centimetres on the bottom axis, which the DVH has to replace
    // with its own range.
    p->curvtype() = ctProfileX;
    p->UpdateCurves(true);
    p->curvtype() = ctDVH;
    p->UpdateCurves(true);
    TChartView* c = p->Chart();
    // The tolerance follows the scale: 1e-9, as in the tests with ordinary doses, would accept any
    // range of this size.
    EXPECT_NEAR(c->Shown(ChartAxisPos::Bottom).hi, 1.1 * dose.fMax, 1e-24);
    const int e = c->ScaleExponent(ChartAxisPos::Bottom);
    EXPECT_EQ(e, -15);
    QCategoryAxis* bottom = nullptr;
    for (QAbstractAxis* a : c->chart()->axes(Qt::Horizontal))
        if (a->alignment() == Qt::AlignBottom) bottom = qobject_cast<QCategoryAxis*>(a);
    ASSERT_TRUE(bottom);
    EXPECT_NEAR(bottom->max() * std::pow(10.0, e), 1.1 * dose.fMax, 1e-24);
    EXPECT_EQ(bottom->titleText(), "Dose [eV/g] x10^-15");
    const CurvePoints& body = c->Points(0);
    size_t idx = 0;
    while (idx + 1 < body.size() && body[idx].y > 50) ++idx;
    QTest::mouseClick(c->viewport(), Qt::LeftButton, {}, At(0, int(idx)));
    ASSERT_TRUE(vtest::WaitUntil([&] { return p->Hint()->isVisible(); }));
    EXPECT_EQ(p->Hint()->CurveName()->text(), "Body");
    EXPECT_EQ(c->DashedLineCount(), 2);
}

TEST_F(DVHScene, ProfilesWithoutUncertaintiesHaveThreeSeries) {
    // Asking for uncertainties without an STU volume adds no bar series: three remain, against six
    // in the depth profile test.
    p->ShowSigFlg() = true;
    p->curvtype() = ctProfileX;
    p->UpdateCurves(true);
    EXPECT_EQ(p->Chart()->SeriesCount(), 3);
    EXPECT_TRUE(p->Chart()->SeriesVisible(0));
    EXPECT_EQ(p->Chart()->Style(0).Kind, SeriesKind::Stairs);
}

TEST_F(DVHScene, UpdateCurvesUndoesAZoomOnlyWhenAsked) {
    p->curvtype() = ctDVH;
    p->UpdateCurves(true);
    TChartView* c = p->Chart();
    c->ZoomToRect(QRectF(At(0, 10), At(0, 10) + QPoint(80, 60)).normalized());
    ASSERT_TRUE(c->Zoomed());
    const AxisRange z = c->Shown(ChartAxisPos::Bottom);
    // With false, both the zoom and its range survive the new curves; with true the full range,
    // 1.1 * fMax, is back.
    p->UpdateCurves(false);
    EXPECT_TRUE(c->Zoomed());
    EXPECT_EQ(c->Shown(ChartAxisPos::Bottom).hi, z.hi) << "the zoomed chart keeps its ranges";
    p->UpdateCurves(true);
    EXPECT_FALSE(c->Zoomed());
    EXPECT_NEAR(c->Shown(ChartAxisPos::Bottom).hi, 1.1 * dose.fMax, 1e-9);
}

TEST_F(DVHScene, AbsoluteVolumeHasAutomaticAxes) {
    p->curvtype() = ctDVH;
    p->AbsVolFlg() = true;
    p->UpdateCurves(true);
    EXPECT_EQ(p->Chart()->Axis(ChartAxisPos::Left).Title, "Volume [cc]");
    // No fixed 0 to 100 range applies here: the axis adapts to volumes in cc, and an end above 400
    // could not come from percentages.
    EXPECT_TRUE(p->Chart()->Axis(ChartAxisPos::Left).Automatic);
    // The body's volume (a 4.8 cm sphere, about 463 cc) is on the chart.
    EXPECT_GT(p->Chart()->Shown(ChartAxisPos::Left).hi, 400);
}
