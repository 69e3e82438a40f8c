// Paint time of the slice panel under Xvfb/llvmpipe (run under xvfb-run -a):
// a 512 x 512 plane in a 600 x 600 panel with the CT, dose and structure
// layers, two structure outlines, overlay text, the orientation marker and a
// field; median over 100 paints with the layers rebuilt at every paint, with
// cached layers, and with 12 isodose levels instead of the wash; beside the
// canvas's empty frame of the same run.
#include "../tests/support/slicescene.h"
#include "model/Project.h"
#include "views/ui/ViewPanels.h"

#include <QApplication>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {
template <class F> double MedianMs(voren::views::TOGLDisplayPanel& w, int frames, F&& frame) {
    w.makeCurrent();
    frame();
    glFinish();
    std::vector<double> t;
    for (int i = 0; i < frames; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        frame();
        glFinish();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    w.doneCurrent();
    std::nth_element(t.begin(), t.begin() + long(t.size() / 2), t.end());
    return t[t.size() / 2];
}
} // namespace

int main(int argc, char** argv) {
    using namespace voren;
    using namespace voren::views;
    SetDefaultGLSurfaceFormat();
    QApplication app(argc, argv);
    const std::filesystem::path tables = std::filesystem::path(VOREN_BENCH_SOURCE_DIR) / "tests/fixtures/programfolder";
    vtest::LoadSceneTables(tables);
    TProject project{"Bench", "Bench", "", 1, 2};
    vtest::SliceScene scene(512);
    TOGLParentPanel parent(nullptr, 0, "Axial");
    auto* panel = new TOGLDisplayPanel(&parent, 0);
    parent.resize(602, 619);
    parent.show();
    app.processEvents();
    SliceView& v = panel->View();
    v.Slice().Project = &project;
    v.SetClientSize(panel->width(), panel->height());
    scene.Apply(*panel, panel->width(), panel->height());
    v.cipi = {300, 236};
    TGLCanvas& c = panel->Canvas();

    const double empty = MedianMs(*panel, 100, [&] {
        c.Recreate();
        c.RenderingBegin(0x000000);
        c.RenderingEnd();
    });
    const double rebuilt = MedianMs(*panel, 100, [&] {
        v.maprefresh() = true;
        c.Recreate();
        v.Paint(c);
    });
    const double cached = MedianMs(*panel, 100, [&] {
        c.Recreate();
        v.Paint(c);
    });
    v.SetDoseWindow(2, 100, true);
    const double iso = MedianMs(*panel, 100, [&] {
        c.Recreate();
        v.Paint(c);
    });
    std::printf("slice panel %dx%d, plane 512x512, median of 100 paints:\n", panel->width(), panel->height());
    std::printf("  empty canvas frame:                    %.3f ms\n", empty);
    std::printf("  layers rebuilt every paint (target 30): %.3f ms\n", rebuilt);
    std::printf("  cached layers (target 16):              %.3f ms\n", cached);
    std::printf("  12 isodose levels, no wash:             %.3f ms\n", iso);
    return 0;
}
