#pragma once
// A QOpenGLWidget whose paintGL runs a test's drawing on a TGLCanvas.
#include "views/ui/GLCanvas.h"

#include <QImage>
#include <QOpenGLWidget>

#include <functional>

class GLTestWidget : public QOpenGLWidget {
public:
    std::function<void(voren::views::TGLCanvas&)> draw;
    voren::views::TGLCanvas canvas{this};

    // Renders one frame of the given size and returns it (row 0 at the top).
    QImage render(int w, int h) {
        resize(w, h);
        show();
        return grabFramebuffer();
    }
    // Pixel (x, y) counted from the bottom-left corner, as the canvas counts.
    static QColor at(const QImage& img, int x, int y) { return img.pixelColor(x, img.height() - 1 - y); }

protected:
    void paintGL() override {
        if (draw) draw(canvas);
    }
};
