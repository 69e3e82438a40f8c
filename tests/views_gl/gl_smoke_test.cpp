// Proves the Qt + OpenGL road: a QOpenGLWidget with a compatibility context
// draws one triangle in immediate mode and the pixel is read back.
#include <GL/gl.h>
#include <QImage>
#include <QOpenGLWidget>
#include <gtest/gtest.h>

namespace {
class TriangleWidget : public QOpenGLWidget {
protected:
    void paintGL() override {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, width(), 0, height(), -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glColor3f(1.0f, 0.0f, 0.0f);
        glBegin(GL_TRIANGLES);
        glVertex2f(0, 0);
        glVertex2f(float(width()), 0);
        glVertex2f(0, float(height()));
        glEnd();
    }
};
} // namespace

TEST(GlSmoke, DrawsTriangleAndReadsPixelBack) {
    TriangleWidget w;
    w.resize(64, 64);
    w.show();
    QImage img = w.grabFramebuffer();
    ASSERT_FALSE(img.isNull());
    // Bottom-left corner (image row 63) is inside the triangle, top-right is not.
    QColor inside = img.pixelColor(4, 59);
    QColor outside = img.pixelColor(60, 4);
    EXPECT_GT(inside.red(), 200);
    EXPECT_LT(inside.green(), 50);
    EXPECT_LT(outside.red(), 50);
}
