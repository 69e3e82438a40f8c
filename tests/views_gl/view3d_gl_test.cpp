// The volume view under Xvfb: the background, the textured sphere phantom,
// the drag that turns it, and untextured slices without a volume file.
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/testsupport.h"
#include "views/ui/Form3dView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

using namespace voren::views;

namespace {

// Runs the volume window on a sphere phantom written to a temporary file and judges the picture by
// a few pixels, the vertex count and the share of pixels that differ between frames. PhantomFile()
// supplies the data, Frame() waits for the canvas and grabs it, and Mouse() drives the drag. The
// canvas belongs to one showing of the window: Frame() must come after show(), and a pointer from
// Canvas() is good only until close().
std::filesystem::path PhantomFile(const vtest::TempDir& dir) {
    const auto file = dir / "View3D.raw";
    const std::vector<uint8_t> v = SpherePhantom(100);
    vtest::writeFile(file, std::string(v.begin(), v.end()));
    return file;
}

QImage Frame(TForm3dView& w) {
    EXPECT_TRUE(vtest::WaitUntil([&] { return w.Canvas() && w.Canvas()->Ready(); }));
    // Without a canvas the result is a null image, which a caller can test with isNull(); ASSERT
    // cannot be used in a function that returns a value.
    return w.Canvas() ? w.Canvas()->grabFramebuffer() : QImage();
}

int Sum(const QColor& c) {
    return c.red() + c.green() + c.blue();
}

void Mouse(QWidget* w, QEvent::Type type, QPoint pos) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), Qt::LeftButton, held, Qt::NoModifier);
    // sendEvent() delivers at once, so the model can be checked on the next line.
    QApplication::sendEvent(w, &e);
}

void ExpectBackground(const QColor& c) {
    // Eight bits cannot hold 0.5 exactly: 127 and 128 read as 0.498 and 0.502, both within the
    // tolerance.
    EXPECT_NEAR(c.redF(), 0.5, 0.01);
    EXPECT_NEAR(c.greenF(), 0.5, 0.01);
    EXPECT_NEAR(c.blueF(), 1.0, 0.01);
}

} // namespace

TEST(View3DGl, SpherePhantomIsBrighterThanTheBackground) {
    vtest::TempDir dir;
    TForm3dView w(nullptr, PhantomFile(dir));
    EXPECT_EQ(w.windowTitle(), "Form3dView");
    w.show();
    const QImage img = Frame(w);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(w.size(), QSize(667, 619));
    EXPECT_TRUE(w.Canvas()->HasTexture());
    ExpectBackground(img.pixelColor(3, 3));
    ExpectBackground(img.pixelColor(img.width() - 4, img.height() - 4));
    const QColor centre = img.pixelColor(img.width() / 2, img.height() / 2);
    // The background adds up to about 128 + 128 + 255 = 511, so the centre must reach more than
    // 571 of 765.
    EXPECT_GT(Sum(centre), Sum(img.pixelColor(3, 3)) + 60);
    // Inside the cube but outside the sphere the background shows through.
    ExpectBackground(img.pixelColor(img.width() / 2 - img.width() * 23 / 100, img.height() / 2 - img.height() * 23 / 100));
    EXPECT_EQ(w.Canvas()->DrawnVertices(), int(w.Model().vTextureSlices.size()));
    EXPECT_EQ(w.Canvas()->DrawnVertices(), 255 * 12);
}

TEST(View3DGl, DragTurnsTheVolume) {
    vtest::TempDir dir;
    TForm3dView w(nullptr, PhantomFile(dir));
    w.show();
    const QImage before = Frame(w);
    TView3DCanvas* c = w.Canvas();
    Mouse(c, QEvent::MouseButtonPress, {200, 300});
    Mouse(c, QEvent::MouseMove, {350, 300});
    // 150 pixels to the right turn the volume by 30 degrees, 0.2 degrees a pixel.
    EXPECT_DOUBLE_EQ(w.Model().rY, 30);
    EXPECT_TRUE(w.Model().viewRotated);
    const QImage turned = c->grabFramebuffer();
    Mouse(c, QEvent::MouseButtonRelease, {350, 300});
    EXPECT_FALSE(w.Model().viewRotated);
    EXPECT_EQ(c->DrawnVertices(), int(w.Model().vTextureSlices.size()));
    // The dense ball off the centre moves: the pictures differ, the turn stays after the release.
    EXPECT_GT(vtest::DiffFraction(before, turned, 8), 0.001);
    const QImage released = c->grabFramebuffer();
    EXPECT_LT(vtest::DiffFraction(turned, released, 8), 0.001);
}

TEST(View3DGl, MissingFileDrawsUntexturedSlicesAtEveryShowing) {
    vtest::TempDir dir;
    TForm3dView w(nullptr, dir / "none.raw");
    // The second pass shows that close() drops the canvas and a new show() builds one that draws
    // the same.
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        w.show();
        const QImage img = Frame(w);
        ASSERT_FALSE(img.isNull());
        EXPECT_FALSE(w.Canvas()->HasTexture());
        ExpectBackground(img.pixelColor(3, 3));
        const QColor centre = img.pixelColor(img.width() / 2, img.height() / 2);
        EXPECT_EQ(centre, QColor(255, 255, 255));
        EXPECT_EQ(w.Canvas()->DrawnVertices(), 255 * 12);
        w.close();
        EXPECT_EQ(w.Canvas(), nullptr);
    }
}

TEST(View3DGl, ShotView3D) {
    vtest::TempDir dir;
    TForm3dView w(nullptr, PhantomFile(dir));
    w.show();
    Frame(w);
    TView3DCanvas* c = w.Canvas();
    Mouse(c, QEvent::MouseButtonPress, {200, 300});
    Mouse(c, QEvent::MouseMove, {350, 300}); // 30 degrees about y
    Mouse(c, QEvent::MouseButtonRelease, {350, 300});
    EXPECT_DOUBLE_EQ(w.Model().rY, 30);
    const QImage turned = c->grabFramebuffer();
    const QImage shot = vtest::Shot(&w, "view3d");
    // The picture shows the turned phantom: the canvas as it draws it, the
    // dense ball brighter than the background around it.
    const QRect at(c->mapTo(&w, QPoint(0, 0)), c->size());
    // QImage::copy() fills what lies outside the picture with blank pixels, so a misplaced
    // rectangle is caught here first.
    ASSERT_TRUE(shot.rect().contains(at));
    const QImage canvas = shot.copy(at);
    // The earlier grab is brought to the shot's format so that the pixels compare like for like.
    EXPECT_LT(vtest::DiffFraction(canvas, turned.convertToFormat(QImage::Format_ARGB32), 8), 0.001);
    ExpectBackground(canvas.pixelColor(3, 3));
    EXPECT_GT(Sum(canvas.pixelColor(canvas.width() / 2, canvas.height() / 2)), Sum(canvas.pixelColor(3, 3)) + 60);
}
