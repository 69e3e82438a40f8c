// The pure parts of the drawing kit and the recording canvas.
#include "views/RecordingCanvas.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voren;

TEST(GLColours, Conversions) {
    EXPECT_EQ(TColorToARGB(0x00FF0000), 0xFF0000FFu) << "TColor $FF0000 is blue";
    EXPECT_EQ(TColorToARGB(0x000000FF), 0xFFFF0000u);
    EXPECT_EQ(ARGBToTColor(0xFF123456), 0x563412u);
    TColorVector v = ARGBToColorVector(0xA0F0F0F0);
    EXPECT_FLOAT_EQ(v.a, 0xA0 / 255.0f);
    EXPECT_FLOAT_EQ(v.r, 0xF0 / 255.0f);
    TColorVector w = TColorToColorVector(0x00FF0000, 128);
    EXPECT_FLOAT_EQ(w.b, 1.0f);
    EXPECT_FLOAT_EQ(w.r, 0.0f);
    EXPECT_FLOAT_EQ(w.a, 128 / 255.0f);
}

TEST(GLColours, PenCacheKeepsAlphaOfWinColour) {
    PenState p;
    p.SetPenColorWin(0x0000FF, 112, true); // red with alpha 112
    EXPECT_EQ(p.cachedARGB, 0xFFFF0000u);
    p.SetPenColor(0xFFFF0000); // same colour, opaque: the cache matches, alpha stays
    EXPECT_FLOAT_EQ(p.color.a, 112 / 255.0f);
    p.SetPenColor(0x80FF0000);
    EXPECT_FLOAT_EQ(p.color.a, 128 / 255.0f);
    p.SetPenColorWin(0x00FF00, 50, false); // no sync: the cache is not touched
    EXPECT_EQ(p.cachedARGB, 0x80FF0000u);
    EXPECT_FLOAT_EQ(p.color.g, 1.0f);
}

TEST(GLArc, FullCircleQuarterAndClockwise) {
    auto full = ArcBezierPoints(100, 100, 50, 50, 0, 360);
    ASSERT_EQ(full.size(), 13u);
    EXPECT_NEAR(full.front().X, 150, 1e-3);
    EXPECT_NEAR(full.front().Y, 100, 1e-3);
    EXPECT_NEAR(full.back().X, 150, 1e-3);
    EXPECT_NEAR(full.back().Y, 100, 1e-3);

    auto quarter = ArcBezierPoints(10, 20, 4, 2, 0, 90);
    ASSERT_EQ(quarter.size(), 4u);
    EXPECT_NEAR(quarter.front().X, 14, 1e-5);
    EXPECT_NEAR(quarter.front().Y, 20, 1e-5);
    EXPECT_NEAR(quarter.back().X, 10, 1e-5);
    EXPECT_NEAR(quarter.back().Y, 22, 1e-5);

    auto cw = ArcBezierPoints(10, 20, 4, 2, 0, -90);
    ASSERT_EQ(cw.size(), 4u);
    EXPECT_NEAR(cw.back().X, 10, 1e-5);
    EXPECT_NEAR(cw.back().Y, 18, 1e-5);

    EXPECT_TRUE(ArcBezierPoints(10, 20, 4, 2, 30, 0).empty());
    // Degenerate radii stay finite or draw nothing.
    for (const auto& p : ArcBezierPoints(0, 0, 0, 5, 10, 100)) {
        EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y));
    }
}

TEST(GLArc, FlattenedCircleStaysOnTheCircle) {
    auto pts = ArcBezierPoints(200, 200, 100, 100, 0, 360);
    auto flat = FlattenPolyBezier(pts, int(pts.size()));
    ASSERT_GT(flat.size(), 16u);
    ASSERT_LE(flat.size(), 4u * 256 + 1);
    for (const auto& p : flat) EXPECT_NEAR(std::hypot(p.X - 200, p.Y - 200), 100, 1.0);
}

TEST(GLBezier, CountsAndFlatPieces) {
    TGLPointsF line{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    EXPECT_TRUE(FlattenPolyBezier(line, 5).empty());
    auto one = FlattenPolyBezier(line, 4);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[1], (TGLPointF{3, 0}));
    EXPECT_TRUE(FlattenPolyBezier(line, 7).empty()) << "count beyond the points given";
    // A strongly curved piece is subdivided at most 8 levels deep.
    TGLPointsF curve{{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}};
    auto flat = FlattenPolyBezier(curve, 4);
    EXPECT_GT(flat.size(), 8u);
    EXPECT_LE(flat.size(), 257u);
}

TEST(GLBlend3D, PlaneSelection) {
    std::array<TexVertex3D, 4> q;
    ASSERT_TRUE(BlendPlaneQuad(1, 2, 3, 1, 5, 7, q)); // x1 = x: sagittal, s along y, t along z
    EXPECT_EQ(q[2].y, 5);
    EXPECT_EQ(q[2].z, 7);
    EXPECT_EQ(q[3].s, 1);
    EXPECT_EQ(q[3].t, 0);
    EXPECT_EQ(q[3].y, 5);
    ASSERT_TRUE(BlendPlaneQuad(1, 2, 3, 4, 2, 7, q)); // y1 = y
    EXPECT_EQ(q[1].x, 4);
    EXPECT_EQ(q[3].z, 7);
    ASSERT_TRUE(BlendPlaneQuad(1, 2, 3, 4, 5, 3, q)); // z1 = z
    EXPECT_EQ(q[2].x, 4);
    EXPECT_EQ(q[2].y, 5);
    ASSERT_TRUE(BlendPlaneQuad(1, 2, 3, 1, 2, 9, q)); // x tested first
    EXPECT_EQ(q[1].z, 9);
    EXPECT_FALSE(BlendPlaneQuad(1, 2, 3, 4, 5, 6, q));
}

TEST(GLSphere, BandRanges) {
    auto b = SphereBandRange(20, 0.25);
    EXPECT_EQ(b.first, 5);
    EXPECT_EQ(b.last, 15);
    b = SphereBandRange(20, 0);
    EXPECT_EQ(b.first, 0);
    EXPECT_EQ(b.last, 20);
    b = SphereBandRange(20, 0.9);
    EXPECT_GT(b.first, b.last);
}

TEST(RecordingCanvas, RecordsFramesLinesAndLayers) {
    RecordingCanvas c(300, 200);
    c.SetPenWidth(3); // before the first frame: no effect
    c.RenderingBegin(0x00FF0000);
    c.RenderingBegin(0x000000FF); // nested: ignored
    c.SetPenColor(0xFFFF0000);
    c.BeginLines().Lines(0, 0, 10, 10).Lines(1, 1, 2, 2).EndLines();
    c.SetPenWidth(2);
    c.Arc(100, 100, 50, 50, 0, 360);
    RgbaImage img(4, 4);
    c.Draw3BlendBitmapTex(&img, nullptr, &img, 0, 0, 0, 10, 10, true);
    c.Draw3BlendBitmapTex(nullptr, &img, &img, 0, 0, 0, 10, 10, true);
    c.Draw3BlendBitmapTex3D(&img, &img, &img, 0, 0, 0, 1, 2, 3);
    c.TextOutASCII("a\xC3\xA9"
                   "b",
                   5, 5);
    c.RenderingEnd();
    ASSERT_EQ(c.calls.size(), 6u);
    EXPECT_EQ(c.calls[0].kind, CanvasCall::Kind::Begin);
    EXPECT_FLOAT_EQ(c.calls[0].color.b, 1.0f);
    EXPECT_EQ(c.calls[1].kind, CanvasCall::Kind::Lines);
    EXPECT_EQ(c.calls[1].coords.size(), 8u);
    EXPECT_FLOAT_EQ(c.calls[1].width, 1.0f) << "a width set before the first frame has no effect";
    EXPECT_EQ(c.calls[2].kind, CanvasCall::Kind::Strip);
    EXPECT_FLOAT_EQ(c.calls[2].width, 2.0f);
    EXPECT_EQ(c.calls[3].layers, 2);
    EXPECT_EQ(c.calls[4].kind, CanvasCall::Kind::Text);
    EXPECT_EQ(c.calls[4].text, "ab");
    EXPECT_EQ(c.calls[5].kind, CanvasCall::Kind::End);
}
