// The "Plan and Dose" window under Xvfb/llvmpipe (run under xvfb-run -a):
//  - tab switch, from the show event to the first complete paint of the three
//    slice panels, on a 256 x 256 x 150 CT with dose and 10 structures
//    (target 1.5 s), beside LoadProjectVolumes alone on the same files, and
//    the uncertainty threshold's "Apply" on the same project (target 1.5 s);
//  - a navigate drag step (re-cut and repaint of the three slice panels) on a
//    512 x 512 x 200 CT with dose (target 100 ms), and the same with the 3-D
//    panel's slice display on (its planes and dose cloud repainted too).
// Medians of several runs. The projects are written to a temporary folder.
#include "../tests/support/plandoseproject.h"
#include "../tests/support/slicescene.h"
#include "dose/ProjectVolumes.h"
#include "model/UiServices.h"
#include "views/ui/PlanDoseView.h"
#include "views/ui/Scene3DPanel.h"
#include "views/ui/ViewPanels.h"

#include <QApplication>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Runs events until `n` frames were swapped by the watched panels (or 30 s).
struct FrameCounter {
    int frames = 0;
    void Watch(QOpenGLWidget* w) {
        QObject::connect(w, &QOpenGLWidget::frameSwapped, [this] { ++frames; });
    }
    bool WaitFor(int n) {
        const auto t0 = Clock::now();
        while (frames < n && Ms(t0, Clock::now()) < 30000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        return frames >= n;
    }
};

} // namespace

int main(int argc, char** argv) {
    using namespace voren;
    using namespace voren::views;
    SetDefaultGLSurfaceFormat();
    QApplication app(argc, argv);
    vtest::LoadSceneTables(std::filesystem::path(VOREN_BENCH_SOURCE_DIR) / "tests/fixtures/programfolder");
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    GlobalStructureVisibility().AllVisible = true;
    GlobalStructureVisibility().SetMask(~0ull);
    const auto root = std::filesystem::temp_directory_path() / "voren-plandose-bench";
    std::filesystem::remove_all(root);

    // ---- tab switch
    {
        vtest::PlanDoseProjectSpec spec;
        spec.nx = 256;
        spec.nz = 256;
        spec.ny = 150;
        spec.res = 0.2;
        spec.structures = 10;
        auto project = vtest::MakePlanDoseProject(root / "a", spec);
        std::vector<double> anchor;
        for (int r = 0; r < 3; ++r) {
            std::unique_ptr<TCTVolume> ct;
            std::unique_ptr<TDosVolume> dose, unc;
            bool lct = true, ldose = true, lunc = true;
            const auto t0 = Clock::now();
            LoadProjectVolumes(*project, ct, dose, unc, lct, ldose, lunc, 0.5, 0);
            anchor.push_back(Ms(t0, Clock::now()));
            if (!lct || !ldose) std::printf("load failed\n");
        }
        TOGLView view([&] { return project.get(); });
        view.resize(1400, 1000);
        FrameCounter fc;
        for (TOGLDisplayPanel* s : view.slices) fc.Watch(s);
        std::vector<double> tab, loaded;
        for (int r = 0; r < 3; ++r) {
            fc.frames = 0;
            const auto t0 = Clock::now();
            view.show();
            // Loaded, then one frame from each slice panel.
            while (!view.IsOn() && Ms(t0, Clock::now()) < 60000) QApplication::processEvents(QEventLoop::AllEvents, 5);
            loaded.push_back(Ms(t0, Clock::now()));
            fc.frames = 0;
            if (!fc.WaitFor(3)) std::printf("no paint\n");
            tab.push_back(Ms(t0, Clock::now()));
            view.hide();
            view.CloseWindow();
            QApplication::processEvents();
        }
        std::printf("Plan and Dose, CT %d x %d x %d with dose and %d structures, medians of 3:\n", spec.nx, spec.nz,
                    spec.ny, spec.structures);
        std::printf("  LoadProjectVolumes alone (anchor):            %8.1f ms\n", Median(anchor));
        std::printf("  tab switch, show to first paint (target 1.5 s): %6.1f ms\n", Median(tab));
        std::printf("    of which the load (show to loaded):          %6.1f ms\n", Median(loaded));

        // Threshold "Apply": reload, statistics, DVHs, then one frame from each slice panel.
        view.show();
        const auto l0 = Clock::now();
        while (!view.IsOn() && Ms(l0, Clock::now()) < 60000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        fc.WaitFor(3);
        std::vector<double> apply;
        for (int r = 0; r < 3; ++r) {
            view.Model().SetThresholdText(r % 2 ? "50" : "20");
            fc.frames = 0;
            const auto t0 = Clock::now();
            view.ApplyThreshold();
            if (!fc.WaitFor(3)) std::printf("no paint\n");
            apply.push_back(Ms(t0, Clock::now()));
        }
        std::printf("  threshold Apply, reload to first paint (target 1.5 s): %6.1f ms\n", Median(apply));
        view.CloseWindow();
        std::filesystem::remove_all(root / "a");
    }

    // ---- navigate drag step
    {
        vtest::PlanDoseProjectSpec spec;
        spec.nx = 512;
        spec.nz = 512;
        spec.ny = 200;
        spec.res = 0.1;
        spec.structures = 10;
        auto project = vtest::MakePlanDoseProject(root / "b", spec);
        TOGLView view([&] { return project.get(); });
        view.resize(1400, 1000);
        view.show();
        const auto t0 = Clock::now();
        while (!view.IsOn() && Ms(t0, Clock::now()) < 120000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        FrameCounter fc;
        for (TOGLDisplayPanel* s : view.slices) fc.Watch(s);
        fc.WaitFor(3);
        PlanDoseModel& m = view.Model();
        const auto steps = [&](bool with3D) {
            FrameCounter f3;
            if (with3D) f3.Watch(view.p3d);
            std::vector<double> t, cut;
            for (int k = 0; k < 15; ++k) {
                fc.frames = 0;
                f3.frames = 0;
                const auto s0 = Clock::now();
                // A drag in the axial panel: the sagittal and coronal planes move.
                m.MouseActionMsg(MakeVorenMessage(msg::MouseMove, 8, pnAxial, 200 + 4 * k + 0.3, 240 + 3 * k + 0.6));
                cut.push_back(Ms(s0, Clock::now()));
                fc.WaitFor(3);
                if (with3D) f3.WaitFor(1);
                t.push_back(Ms(s0, Clock::now()));
            }
            // The same steps painted directly: re-cut, then each panel's paint into its frame buffer.
            std::vector<double> direct;
            for (int k = 0; k < 15; ++k) {
                const auto s0 = Clock::now();
                m.MouseActionMsg(MakeVorenMessage(msg::MouseMove, 8, pnAxial, 260 - 4 * k + 0.3, 280 - 3 * k + 0.6));
                std::vector<TOGLPanel*> panels(view.slices.begin(), view.slices.end());
                if (with3D) panels.push_back(view.p3d);
                for (TOGLPanel* p : panels) {
                    p->makeCurrent();
                    p->Canvas().Recreate();
                    p->Core().Paint(p->Canvas());
                    glFinish();
                    p->doneCurrent();
                }
                direct.push_back(Ms(s0, Clock::now()));
                fc.WaitFor(3);
                if (with3D) f3.WaitFor(1);
            }
            std::printf("    re-cut alone %.1f ms; re-cut and direct paint %.1f ms; shown on screen %.1f ms\n",
                        Median(cut), Median(direct), Median(t));
            return Median(direct);
        };
        const double plain = steps(false);
        view.p3d->showsliceflg() = true;
        const double with3D = steps(true);
        std::printf("Plan and Dose, CT %d x %d x %d with dose and %d structures, medians of 15:\n", spec.nx, spec.nz,
                    spec.ny, spec.structures);
        std::printf("  navigate drag step, three slice panels (target 100 ms): %6.1f ms\n", plain);
        std::printf("  the same with the 3-D panel's slices and dose cloud:    %6.1f ms\n", with3D);
        std::printf("  (on screen: the window composed by Qt through llvmpipe after the paints)\n");
        view.CloseWindow();
    }
    std::filesystem::remove_all(root);
    return 0;
}
