// The Phase Space Analysis window under Xvfb/llvmpipe (run under xvfb-run -a):
// the paint of one map panel (101 x 101 map at 400 x 300, median of 100
// paints, beside the empty canvas frame), Force2Update of the three curve
// panels with 15 rings (median of 20), and ConfigureAndAnalyze on a file of
// VOREN_BENCH_RECORDS records (default 1e7) beside DoAnalyze alone with the
// same layout in the same run.
#include "../tests/support/iaea_generator.h"
#include "model/Format.h"
#include "model/Project.h"
#include "phasespace/ui/FormPSFOGL.h"

#include <QApplication>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace gen = vtest::iaea;
using namespace voren;
using namespace voren::phasespace;

namespace {

double ms(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Calls f once untimed, to take first-use costs out, then n times timed. n must be at least 1,
// since the middle element is read without a check. For an even n it is the upper of the two
// middle values: with n = 100, index 50, the 51st smallest.
template <class F> double Median(int n, F&& f) {
    std::vector<double> t;
    f();
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        t.push_back(ms(t0));
    }
    // Only the middle element has to be in its sorted place, so a full sort is not needed.
    std::nth_element(t.begin(), t.begin() + long(t.size() / 2), t.end());
    return t[t.size() / 2];
}

void print(const std::string& s) { std::fputs((s + "\n").c_str(), stdout); }

} // namespace

int main(int argc, char** argv) {
    // Set before QApplication exists, because Qt applies a default surface format only to contexts
    // made afterwards and on some platforms wants it before the application object.
    views::SetDefaultGLSurfaceFormat();
    QApplication app(argc, argv);
    int64_t n = 10000000;
    if (const char* m = std::getenv("VOREN_BENCH_RECORDS"); m && *m) n = std::max(1L, std::atol(m));
    const char* d = std::getenv("VOREN_BENCH_DIR");
    const fs::path dir = fs::path(d && *d ? d : fs::temp_directory_path().string()) /
                         ("voren-psfwin-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const gen::Layout L = gen::Layout::Linac();
    gen::GenOptions o;
    o.histories = 400000;
    const auto recs = gen::Generate(L, o);
    const std::string chunk = gen::Encode(L, recs);
    // The file is one encoded chunk written over and over, so memory use stays that of a single
    // chunk. The header's histories and particles below are scaled by the same factor.
    const int64_t chunks = std::max<int64_t>(1, n / static_cast<int64_t>(recs.size()));
    {
        std::ofstream f(dir / "Bs1.IAEAphsp", std::ios::binary);
        for (int64_t i = 0; i < chunks; ++i) f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    gen::HeaderOptions h;
    h.origHistories = chunks * o.histories;
    h.particles = chunks * static_cast<int64_t>(recs.size());
    gen::WriteFile(dir / "Bs1.IAEAheader", gen::MakeHeader(L, recs, h));
    print(Format("records: %d", {chunks * static_cast<int64_t>(recs.size())}));

    // DoAnalyze alone, default set-up (one ring), twice (the first warms the cache).
    double alone = 0;
    for (int pass = 0; pass < 2; ++pass) {
        // A new analysis for each pass, so no sums carry over. Its distributions are built before
        // the clock starts, and the second pass overwrites the first one's time.
        auto a = TAnalysis::Create(dir, "Bs1");
        BuildDistributions(*a);
        const auto t0 = std::chrono::steady_clock::now();
        a->DoAnalyze();
        alone = ms(t0);
    }

    // Declared before the window, which is given its address, so it is destroyed after the window.
    TProject project{"B", "Bench", "", 1, 2};
    project.Path = dir.string();
    TFormPSFOGL w;
    w.resize(1300, 900);
    w.RefreshProject(&project);
    // Stands in for the set-up dialog and accepts it unchanged, so the run needs no user and keeps
    // the default set-up of the run above.
    w.RunSetup = [](TAnalysisCfgDlg&) { return true; };
    w.Model().psfName = "Bs1";
    w.show();
    app.processEvents();
    double run = 0;
    // The progress dialog still runs modally as in normal use; the hook only adds a stopwatch. Its
    // time is therefore a part of the whole ConfigureAndAnalyze time.
    w.RunAnalysis = [&run](TAnalyzeDlg& dlg) {
        const auto t1 = std::chrono::steady_clock::now();
        const bool accepted = dlg.exec() == QDialog::Accepted;
        run = ms(t1);
        return accepted;
    };
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = w.ConfigureAndAnalyze();
    const double window = ms(t0);
    // The ratio compares the whole call with the bare analysis: 500 ms alone and 550 ms through
    // the window give 1.1.
    print(Format("DoAnalyze alone: %.1f ms; ConfigureAndAnalyze: %.1f ms (%s; the progress dialog %.1f ms), ratio %.3f "
                 "(target at most 1.2)",
                 {alone, window, ok ? "ok" : "failed", run, window / alone}));

    // One map panel of 400 x 300 with the 101 x 101 map.
    views::TOGLParentPanel parent(nullptr, 0, " PHOTONS");
    auto* panel = new TOGLDisplayPanel(&parent, 0);
    parent.resize(402, 319);
    parent.show();
    // Lets Qt handle the show and resize events first, since the panel's width and height are read
    // next.
    app.processEvents();
    TMapView& v = panel->View();
    v.SetClientSize(panel->width(), panel->height());
    // Without an engine, as after a failed analysis, a default set-up is used instead of following
    // a null pointer.
    v.dSetup = w.Model().AnEngine ? w.Model().AnEngine->iSetup : TSetUp{};
    v.SetImage(w.Model().maps[0][1].get());
    const TFit f = FitMap(101, 101, panel->width(), panel->height());
    v.SetImageViewPort(f.L, f.T, f.W, f.H);
    views::TGLCanvas& c = panel->Canvas();
    // The canvas is used here outside Qt's own paint call, so the panel's context has to be made
    // current by hand; doneCurrent gives it up once both series are done.
    panel->makeCurrent();
    // The same frame without a map: the part of the paint time that the map itself does not cause.
    const double empty = Median(100, [&] {
        c.Recreate();
        c.RenderingBegin(0x000000);
        c.RenderingEnd();
        glFinish();
    });
    const double paint = Median(100, [&] {
        c.Recreate();
        v.Paint(c);
        // GL calls may return before the drawing is done; glFinish waits for it, so the time
        // covers the rendering and not just the queueing.
        glFinish();
    });
    panel->doneCurrent();
    print(Format("map panel %dx%d, map 101x101, median of 100 paints: %.3f ms (target 5), empty frame %.3f ms",
                 {int64_t{panel->width()}, int64_t{panel->height()}, paint, empty}));

    // Force2Update of the three curve panels with 15 rings, all rings in energy mode.
    project.Path = dir.string();
    // Types the values through the model's own validation: 7.5 cm in steps of 0.5 cm gives 15
    // rings. The hook returns the model's verdict instead of a fixed true.
    w.RunSetup = [](TAnalysisCfgDlg& dlg) {
        dlg.Model().ValidateEdit(TAnalysisCfgModel::fR2, "7.5");
        dlg.Model().ValidateEdit(TAnalysisCfgModel::fRBin, "0.5");
        return dlg.Model().Ok();
    };
    // A smaller file is enough for the curves.
    {
        std::ofstream s(dir / "Cs1.IAEAphsp", std::ios::binary);
        s.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        gen::HeaderOptions hc;
        // One chunk only, so histories and particles go in unscaled.
        hc.origHistories = o.histories;
        hc.particles = static_cast<int64_t>(recs.size());
        gen::WriteFile(dir / "Cs1.IAEAheader", gen::MakeHeader(L, recs, hc));
    }
    // The name must change before the call, which then analyses the new file in the same window.
    // The timing hook is still in place and overwrites run, already printed by then.
    w.Model().psfName = "Cs1";
    w.ConfigureAndAnalyze();
    for (int t = 0; t < 3; ++t) {
        w.CurvePanel(t)->Model().ChartMode = cmEnergy;
        w.CurvePanel(t)->Model().ShowAllFlg = true;
    }
    // Events are processed inside the timed part because Qt widgets usually repaint from the event
    // loop; without it, repaints put off by the update would be missed.
    const double curves = Median(20, [&] {
        for (int t = 0; t < 3; ++t) w.CurvePanel(t)->Force2Update();
        app.processEvents();
    });
    print(Format("Force2Update of 3 curve panels, %d rings, all rings: %.1f ms (target 100)",
                 {int64_t{w.Model().Rings()}, curves}));
    // The window's analysis is closed before the files it was made from are removed.
    w.CloseAnalysis();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
