// Paint times of the 3-D scene and the beam's-eye view under Xvfb/llvmpipe
// (run under xvfb-run -a), 600 x 600 panels: the scene with the dose cloud of
// a 128^3 and a 256^3 dose at step 1 (planes, structures, two beams, figure
// and icon), with the points drawn per second; the beam's-eye view with a
// cached DRR; beside the canvas's empty frame of the same run. Medians.
#include "../tests/support/slicescene.h"
#include "../tests/support/volumescene.h"
#include "views/ui/BEVPanel.h"
#include "views/ui/Scene3DPanel.h"

#include <QApplication>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {
// Measures paint times of two panels by running a frame callback repeatedly on the panel's current
// GL context and taking the median. main first times an empty canvas frame as the floor, then
// paints the 3-D scene for two dose sizes, and last the beam's-eye view. Costly preparation, the
// dose cloud and the DRR, is done before the timed frames. The views hold raw pointers into a test
// scene, so that scene has to outlive the painting.
template <class F> double MedianMs(voren::views::TOGLPanel& w, int frames, F&& frame) {
    w.makeCurrent();
    // One untimed frame first, so that one-off set-up work stays out of the samples.
    frame();
    glFinish();
    std::vector<double> t;
    for (int i = 0; i < frames; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        frame();
        // GL calls may return before the drawing is done; waiting here charges the rendering to
        // the frame that caused it.
        glFinish();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    w.doneCurrent();
    // A partial sort is enough for the median. With an even count the upper middle value is taken:
    // for 50 frames the 26th smallest.
    std::nth_element(t.begin(), t.begin() + long(t.size() / 2), t.end());
    return t[t.size() / 2];
}
} // namespace

int main(int argc, char** argv) {
    using namespace voren;
    using namespace voren::views;
    // A default format affects contexts created after it, so it comes before any panel exists.
    SetDefaultGLSurfaceFormat();
    QApplication app(argc, argv);
    vtest::LoadSceneTables(std::filesystem::path(VOREN_BENCH_SOURCE_DIR) / "tests/fixtures/programfolder");

    TOGLParentPanel p3(nullptr, 5, " 3D VIEW");
    auto* scene = new TOGL3DPanel(&p3, 5);
    p3.resize(602, 619);
    p3.show();
    // Lets the pending show and resize events run, so that the width and height read below are
    // settled.
    app.processEvents();
    TGLCanvas& c3 = scene->Canvas();
    Scene3DView& v = scene->View();
    v.SetClientSize(scene->width(), scene->height());
    const double empty = MedianMs(*scene, 50, [&] {
        c3.Recreate();
        c3.RenderingBegin(0x000000);
        c3.RenderingEnd();
    });
    std::printf("panels %dx%d, medians:\n", scene->width(), scene->height());
    std::printf("  empty canvas frame:                       %.3f ms\n", empty);
    for (const int n : {128, 256}) {
        // The step shrinks as the count grows, 40 / 128 = 0.3125 and 40 / 256 = 0.15625, so the
        // extent stays 40 with eight times the voxels.
        vtest::VolumeScene vs(n, n, 40.0 / n);
        vs.Apply(v.State());
        v.Planes().ct = {vs.ctAx.get(), vs.ctSag.get(), vs.ctCor.get()};
        v.Planes().dose = {vs.dAx.get(), vs.dSag.get(), vs.dCor.get()};
        v.dVol() = vs.dose.get();
        v.SetDoseWindow(2, 100, false);
        v.State().ShowFieldFlg = true;
        v.State().fldd = {1, 3, &vs.linac};
        v.polar = 30;
        v.azth = 30;
        const auto b0 = std::chrono::steady_clock::now();
        // Built once and timed apart from the paint loop.
        v.BuildDoseCloud();
        const double build = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - b0).count();
        const int frames = n == 128 ? 20 : 8;
        const double ms = MedianMs(*scene, frames, [&] {
            c3.Recreate();
            v.Paint(c3);
        });
        // Rate example: 2,000,000 points in 100 ms are 2,000,000 / 0.1 / 1e6 = 20 M points/s.
        const double pts = double(v.Cloud.Count());
        std::printf("  3-D paint, %d^3 dose, step %d (target %s): %.1f ms, %.0f points, %.1f M points/s; cloud build %.0f ms\n",
                    n, v.granularity, n == 128 ? "300 ms" : "1 s", ms, pts, pts / (ms / 1000) / 1e6, build);
        // vs is destroyed at the end of this pass while the view lives on, so the pointers set
        // above are dropped here.
        v.dVol() = nullptr;
        v.Cloud.Clear();
        v.Planes() = {};
        v.State().fldd = {};
    }

    TOGLParentPanel pb(nullptr, 3, " BEV VIEW");
    auto* bev = new TBEVPanel(&pb, 3);
    pb.resize(602, 619);
    pb.show();
    app.processEvents();
    vtest::VolumeScene vs;
    BEVView& b = bev->View();
    vs.Apply(b.State());
    b.BEV().CTVol = vs.ct.get();
    b.BEV().STVol = vs.sv.get();
    b.BEV().ShowStrFlg = true;
    b.BEV().ShowJawFlg = true;
    b.State().fldd = {0, 0, &vs.linac};
    bev->SetImageViewPort(0, 0);
    // Runs ahead of the measurement, after the volumes, field and viewport have been set.
    bev->UpdateDRR(false);
    TGLCanvas& cb = bev->Canvas();
    const double bevMs = MedianMs(*bev, 50, [&] {
        cb.Recreate();
        b.Paint(cb);
    });
    std::printf("  BEV paint, cached DRR %dx%d (target 30 ms): %.2f ms\n", b.DRR() ? b.DRR()->Wdt : 0,
                b.DRR() ? b.DRR()->Hgt : 0, bevMs);
    return 0;
}
