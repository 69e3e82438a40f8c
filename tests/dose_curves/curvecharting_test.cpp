#include "dose/CurveCharting.h"

#include <gtest/gtest.h>

using namespace voren;

namespace {
TDoseCurve Curve(std::vector<double> v, double start = 0, double step = 1, Axes axis = AxisX) {
    World3d ws;
    ws.axis = axis;
    ws.xMin = ws.yMin = ws.zMin = start;
    ws.xbin = ws.ybin = ws.zbin = step;
    TDoseCurve c("c", ws, int32_t(v.size()));
    for (size_t i = 0; i < v.size(); ++i) c.pDose[i] = v[i];
    return c;
}
constexpr TColor Green = 0x00FF00, Red = 0x0000FF;
HistoSegments GammaSegments() {
    HistoSegments s;
    s.axis = AxisY;
    s.Count = 2;
    s.Segments[0] = {Green, 0};
    s.Segments[1] = {Red, 1};
    return s;
}
} // namespace

TEST(CurveCharting, EmptyCurveLeavesTheSeriesAsItWas) {
    World3d ws;
    TDoseCurve empty("e", ws, 0); // no step: no points
    ASSERT_EQ(empty.Count, 0);
    EXPECT_FALSE(Graph(empty));
    EXPECT_FALSE(GraphAsALine(empty, true));
    EXPECT_FALSE(GraphAsAHisto(empty));
    EXPECT_FALSE(GraphPolar(empty, true));
    EXPECT_FALSE(STUGraph(empty, true));
    EXPECT_FALSE(GraphBySegments(empty, GammaSegments()));
}

TEST(CurveCharting, LinePointsFollowTheAxis) {
    const TDoseCurve c = Curve({1, 2, 3}, -1.5, 0.5, AxisZ);
    const auto p = Graph(c);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ((*p)[i].x, -1.5 + 0.5 * double(i));
        EXPECT_DOUBLE_EQ((*p)[i].y, double(i + 1));
        EXPECT_EQ((*p)[i].colour, clSeriesColor);
    }
    EXPECT_EQ(GraphAsAHisto(c)->size(), 3u);
}

TEST(CurveCharting, DiagonalCurvesUseTheirLengthAxis) {
    TDoseCurve c = Curve({1, 2});
    c.wsetup.isDiag = true;
    c.wsetup.lmin = 10;
    c.wsetup.lbin = 2;
    const auto p = Graph(c);
    EXPECT_DOUBLE_EQ((*p)[0].x, 10);
    EXPECT_DOUBLE_EQ((*p)[1].x, 12);
}

TEST(CurveCharting, AlternateKeepsEvenPointsAtTheirAbscissae) {
    const auto p = GraphAsALine(Curve({10, 11, 12, 13, 14}, 0, 2), true);
    ASSERT_EQ(p->size(), 3u);
    const double xs[] = {0, 4, 8}, ys[] = {10, 12, 14};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ((*p)[i].x, xs[i]);
        EXPECT_DOUBLE_EQ((*p)[i].y, ys[i]);
    }
}

TEST(CurveCharting, PolarSkipsNearZeroValuesButAdvancesTheAngle) {
    TDoseCurve c = Curve({0, 3, 0.000001, 2}, 0, 90, AxisY); // angles from xMin by xbin whatever the axis
    c.wsetup.xMin = 5;
    c.wsetup.xbin = 90;
    const auto p = GraphPolar(c, true);
    ASSERT_EQ(p->size(), 2u);
    EXPECT_DOUBLE_EQ((*p)[0].x, 95);
    EXPECT_DOUBLE_EQ((*p)[0].y, 3);
    EXPECT_DOUBLE_EQ((*p)[1].x, 275);
    EXPECT_EQ(GraphPolar(c, false)->size(), 4u);
}

TEST(CurveCharting, ErrorBarsAtBinCentresWithTheStoredUncertainty) {
    TDoseCurve c = Curve({5, 6, 7});
    auto p = STUGraph(c, true);
    ASSERT_EQ(p->size(), 3u);
    EXPECT_DOUBLE_EQ((*p)[0].x, 0.5);
    EXPECT_DOUBLE_EQ((*p)[1].x, 1.5);
    EXPECT_EQ((*p)[1].err, 0) << "no uncertainties: zero bars";
    c.pdSTU = {0.1, 0.2, 0.3};
    p = STUGraph(c, false);
    EXPECT_DOUBLE_EQ((*p)[2].x, 2);
    EXPECT_DOUBLE_EQ((*p)[2].y, 7);
    EXPECT_DOUBLE_EQ((*p)[2].err, 0.3);
}

TEST(CurveCharting, SegmentsByValueInsertBoundaryPoints) {
    const auto p = GraphBySegments(Curve({0.5, 1.2, 0.8}), GammaSegments());
    ASSERT_TRUE(p);
    struct E {
        double x, y;
        TColor c;
    };
    const E want[] = {{0, 0.5, Green}, {1, 1, Green}, {1, 1.2, Red}, {1, 1, Red}, {2, 0.8, Green}};
    ASSERT_EQ(p->size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_DOUBLE_EQ((*p)[i].x, want[i].x) << i;
        EXPECT_DOUBLE_EQ((*p)[i].y, want[i].y) << i;
        EXPECT_EQ((*p)[i].colour, want[i].c) << i;
    }
}

TEST(CurveCharting, SegmentsCrossingSeveralBoundaries) {
    HistoSegments s;
    s.axis = AxisY;
    s.Count = 3;
    s.Segments[0] = {1, 0};
    s.Segments[1] = {2, 10};
    s.Segments[2] = {3, 20};
    const auto p = GraphBySegments(Curve({5, 25}, 0, 4), s);
    ASSERT_EQ(p->size(), 4u);
    // Rising from range 0 to 2: boundaries 10 and 20, colours of ranges 0 and 1.
    EXPECT_DOUBLE_EQ((*p)[1].y, 10);
    EXPECT_EQ((*p)[1].colour, 1u);
    EXPECT_DOUBLE_EQ((*p)[1].x, 4 + 4 * (10.0 - 2) / 2);
    EXPECT_DOUBLE_EQ((*p)[2].y, 20);
    EXPECT_EQ((*p)[2].colour, 2u);
    EXPECT_EQ((*p)[3].colour, 3u);
}

TEST(CurveCharting, SegmentsByPositionAndOddCases) {
    HistoSegments s;
    s.axis = AxisX;
    s.Count = 2;
    s.Segments[0] = {Green, 1};
    s.Segments[1] = {Red, 2};
    const auto p = GraphBySegments(Curve({9, 9, 9, 9}), s);
    ASSERT_EQ(p->size(), 4u) << "no boundary points by position";
    // x = 0 lies below every boundary: range 0.
    const TColor want[] = {Green, Green, Red, Red};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ((*p)[i].colour, want[i]) << i;
    s.axis = AxisZ;
    EXPECT_TRUE(GraphBySegments(Curve({1}), s)->empty()) << "any other axis draws nothing";
    s.axis = AxisY;
    s.Count = 0;
    EXPECT_TRUE(GraphBySegments(Curve({1}), s)->empty());
}
