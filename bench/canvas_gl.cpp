// Frame times of the OpenGL canvas at 400 x 400 (run under xvfb-run -a):
// an empty frame, and a frame with a 512 x 512 three-layer blend.
#include "views/ui/GLCanvas.h"

#include <QApplication>
#include <QOpenGLWidget>

#include <GL/gl.h>

#include <chrono>
#include <cstdio>

namespace {
template <class F> double MsPerFrame(QOpenGLWidget& w, int frames, F&& frame) {
    w.makeCurrent();
    frame();
    glFinish();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        frame();
        glFinish(); // each frame completes, as before presenting
    }
    glFinish();
    auto t1 = std::chrono::steady_clock::now();
    w.doneCurrent();
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / frames;
}
} // namespace

int main(int argc, char** argv) {
    voren::views::SetDefaultGLSurfaceFormat();
    QApplication app(argc, argv);
    QOpenGLWidget w;
    w.resize(400, 400);
    w.show();
    app.processEvents();
    voren::views::TGLCanvas canvas(&w);

    voren::RgbaImage ct(512, 512), dose(512, 512), structs(512, 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            ct.setPixel(x, y, uint8_t(x / 2), uint8_t(x / 2), uint8_t(x / 2), 255);
            dose.setPixel(x, y, 255, uint8_t(y / 2), 0, uint8_t((x + y) % 200));
            structs.setPixel(x, y, 0, 255, 0, (x % 64 == 0) ? 255 : 0);
        }
    const double empty = MsPerFrame(w, 200, [&] {
        canvas.RenderingBegin(0x000000);
        canvas.RenderingEnd();
    });
    const double blend = MsPerFrame(w, 50, [&] {
        canvas.RenderingBegin(0x000000);
        canvas.Draw3BlendBitmapTex(&ct, &dose, &structs, 0, 0, 0, 400, 400, false);
        canvas.RenderingEnd();
    });
    const double clearOnly = MsPerFrame(w, 200, [&] {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    });
    std::printf("bare glClear 400x400 (reference): %.3f ms\n", clearOnly);
    std::printf("empty frame 400x400:              %.3f ms\n", empty);
    std::printf("3-layer 512x512 blend at 400x400: %.3f ms\n", blend);
    return 0;
}
