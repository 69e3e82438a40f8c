// Analytic pixel probes of the OpenGL canvas (run under Xvfb).
#include "GLTestWidget.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

using namespace voren;
using voren::views::TGLCanvas;

namespace {
bool Near(const QColor& c, int r, int g, int b, int tol = 3) {
    return std::abs(c.red() - r) <= tol && std::abs(c.green() - g) <= tol && std::abs(c.blue() - b) <= tol;
}
} // namespace

TEST(GLCanvas, ClearsToTColorBackgroundAndNestedBeginIsIgnored) {
    GLTestWidget w;
    w.draw = [](TGLCanvas& c) {
        c.RenderingBegin(0x00FF0000); // blue
        c.RenderingBegin(0x000000FF); // ignored: the frame stays blue
        c.RenderingEnd();
    };
    QImage img = w.render(40, 30);
    EXPECT_TRUE(Near(GLTestWidget::at(img, 5, 5), 0, 0, 255))
        << GLTestWidget::at(img, 5, 5).name().toStdString();
}

TEST(GLCanvas, OriginIsBottomLeftAndLinesUsePenColour) {
    GLTestWidget w;
    w.draw = [](TGLCanvas& c) {
        c.RenderingBegin(0x000000);
        c.SetPenColor(0xFFFF0000);
        c.BeginLines();
        for (int y = 0; y < 10; ++y) c.Lines(0, y + 0.5f, 20, y + 0.5f); // a red block at the bottom left
        c.EndLines();
        c.RenderingEnd();
    };
    QImage img = w.render(64, 64);
    EXPECT_TRUE(Near(GLTestWidget::at(img, 5, 5), 255, 0, 0, 40));
    EXPECT_TRUE(Near(GLTestWidget::at(img, 40, 40), 0, 0, 0));
    EXPECT_TRUE(Near(GLTestWidget::at(img, 5, 50), 0, 0, 0)) << "y runs upwards";
}

TEST(GLCanvas, HalfTransparentPenBlends) {
    GLTestWidget w;
    w.draw = [](TGLCanvas& c) {
        c.RenderingBegin(0xFFFFFF);
        c.SetPenColor(0x80FF0000);
        c.BeginLines();
        for (int y = 0; y < 10; ++y) c.Lines(0, y + 0.5f, 30, y + 0.5f);
        c.EndLines();
        c.RenderingEnd();
    };
    QImage img = w.render(40, 40);
    QColor p = GLTestWidget::at(img, 10, 5);
    EXPECT_NEAR(p.red(), 255, 4);
    EXPECT_NEAR(p.green(), 127, 20);
}

TEST(GLCanvas, FrameRectOutlinesOnly) {
    GLTestWidget w;
    w.draw = [](TGLCanvas& c) {
        c.RenderingBegin(0x000000);
        c.SetPenColor(0xFF00FF00);
        c.FrameRect(10, 10, 30, 30);
        c.RenderingEnd();
    };
    QImage img = w.render(40, 40);
    EXPECT_TRUE(Near(GLTestWidget::at(img, 20, 20), 0, 0, 0)) << "inside stays clear";
    int green = 0;
    for (int x = 8; x <= 32; ++x)
        for (int y : {9, 10}) green += GLTestWidget::at(img, x, y).green() > 100;
    EXPECT_GT(green, 15) << "the bottom edge is drawn";
}

TEST(GLCanvas, TextureTopLeftPixelIsPictureTopLeft) {
    RgbaImage img(2, 2);
    img.setPixel(0, 0, 255, 0, 0, 0); // top-left red (alpha ignored: drawn opaque)
    img.setPixel(1, 0, 0, 255, 0);
    img.setPixel(0, 1, 0, 0, 255);
    img.setPixel(1, 1, 255, 255, 255);
    GLTestWidget w;
    w.draw = [&](TGLCanvas& c) {
        c.RenderingBegin(0x000000);
        c.DrawBitmapTex(&img, 0, 0, 0, 40, 40, true);
        c.SetPenColor(0x80FFFFFF);
        c.BeginLines().Lines(0, 45.5f, 40, 45.5f).EndLines(); // blending is back on afterwards
        c.RenderingEnd();
    };
    QImage out = w.render(40, 50);
    EXPECT_TRUE(Near(GLTestWidget::at(out, 5, 35), 255, 0, 0)) << "top-left";
    EXPECT_TRUE(Near(GLTestWidget::at(out, 35, 35), 0, 255, 0)) << "top-right";
    EXPECT_TRUE(Near(GLTestWidget::at(out, 5, 5), 0, 0, 255)) << "bottom-left";
    QColor line = GLTestWidget::at(out, 20, 45);
    EXPECT_NEAR(line.red(), 128, 20) << "half-transparent line blended after the texture";
}

TEST(GLCanvas, ThreeLayerBlendMixesByAlpha) {
    RgbaImage ct(8, 8), dose(8, 8);
    ct.fill(100, 100, 100, 255);
    dose.fill(255, 0, 0, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) dose.setPixel(x, y, 255, 0, 0, 120); // top half
    GLTestWidget w;
    w.draw = [&](TGLCanvas& c) {
        c.RenderingBegin(0x000000);
        c.Draw3BlendBitmapTex(&ct, &dose, nullptr, 0, 0, 0, 80, 80, true);
        c.RenderingEnd();
    };
    QImage out = w.render(80, 80);
    EXPECT_TRUE(Near(GLTestWidget::at(out, 40, 10), 100, 100, 100)) << "outside the dose: CT unchanged";
    const double a = 120 / 255.0;
    QColor mix = GLTestWidget::at(out, 40, 70);
    EXPECT_NEAR(mix.red(), a * 255 + (1 - a) * 100, 4);
    EXPECT_NEAR(mix.green(), (1 - a) * 100, 4);
}

TEST(GLCanvas, TextDrawsInFontColourAndAsciiSkipsOthers) {
    GLTestWidget w;
    TGLFont font("Sans", 20);
    font.SetColor(0xFFFFFF00);
    w.draw = [&](TGLCanvas& c) {
        c.RenderingBegin(0x000000);
        c.TextOut("W\xC3\x89", 5, 10, &font);
        c.RenderingEnd();
    };
    QImage out = w.render(80, 40);
    int lit = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            QColor p = out.pixelColor(x, y);
            if (p.red() > 128) {
                ++lit;
                EXPECT_LT(p.blue(), 60);
            }
        }
    EXPECT_GT(lit, 10);
    // Text starting outside the drawing area is not drawn at all.
    w.draw = [&](TGLCanvas& c) {
        c.RenderingBegin(0x000000);
        c.TextOut("WWW", -5, 10, &font);
        c.RenderingEnd();
    };
    out = w.render(80, 40);
    lit = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) lit += out.pixelColor(x, y).red() > 128;
    EXPECT_EQ(lit, 0);
}

TEST(GLCanvas, BoxAndCylinderLeaveIdentityModelView) {
    GLTestWidget w;
    double m[16] = {};
    w.draw = [&](TGLCanvas& c) {
        c.RenderingBegin(0x000000);
        glMatrixMode(GL_MODELVIEW);
        glTranslated(5, 5, 0);
        views::DrawBox(c, 20, 20, 0, 10, 10, 0.1, 0, 0, 0, 0xFF00FF00, 0xFFFF0000);
        views::DrawCylinder(10, 10, 0, 3, 5, 0, 0, 0, 0xFF0000FF, 0xFFFFFFFF, true, false);
        glGetDoublev(GL_MODELVIEW_MATRIX, m);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        c.RenderingEnd();
    };
    QImage out = w.render(40, 40);
    for (int i = 0; i < 16; ++i) EXPECT_DOUBLE_EQ(m[i], (i % 5 == 0) ? 1.0 : 0.0) << i;
    // The box around (20, 20) is drawn in its fill colour (probed off the faces'
    // diagonals, where smoothed triangles meet).
    QColor p = GLTestWidget::at(out, 23, 18);
    EXPECT_GT(p.green(), 100);
}
