// The Dose Evaluation window's heavy steps without widgets: loading a 256³ CT
// project with its binary dose, cutting and blending three interpolated 512²
// planes at new positions, normalising two 256³ doses, and the alignment of
// an external dose (against a NumPy reference of the same normalisation when
// python3-numpy is there).
//
// With --side-by-side: the normalisation of two 256^3 doses to their common
// maximum with the difference rebuilt, against NumPy doing the same scaling and
// difference (both timed in-process: NumPy times its own work), and ours on
// one thread against all threads. Checked: both maxima equal afterwards and
// the same difference volume on any number of threads.
//
// Where the time went: each normalisation scaled every dose twice and scanned
// it for its extremes after each scaling, on one core, then built the
// difference volume on one core. Scaling and the scan now share one pass, and
// both and the difference run over planes in parallel.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "evaluation/DoseEvalModel.h"
#include "model/Format.h"
#include "model/Project.h"
#include "model/TextFile.h"
#include "model/UiServices.h"

#include "benchutil.h"
#include "sidebyside.h"

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <algorithm>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace voren;
using namespace voren::evaluation;
using benchutil::Seconds;

struct NullSlice : views::PanelBase, views::ISlicePanel {
    views::SliceFields f;
    void SetImage(bool) override {}
    void SetImageViewPort(double, double, double, double) override {}
    views::SliceFields& Slice() override { return f; }
    void Initialize() override { PanelBase::Initialize(); }
    void Clean() override {}
    void SetDoseWindow(double, double, bool) override {}
    void SetCTWindow(double wc, double ww, bool a, bool b) override { PanelBase::SetCTWindow(wc, ww, a, b); }
    views::PanelState& State() override { return state_; }
    void Repaint() override {}
};

struct Window {
    NullSlice a, s, c;
    DoseEvalModel m{{&a, &s, &c}, nullptr, DoseViewsHost{}, DoseEvalHost{}};
};

std::unique_ptr<TDosVolume> Dose(int n, double res, double scale) {
    const double h = n * res / 2;
    auto d = std::make_unique<TDosVolume>("", "d", TVolume::Bounds{-h, h, -h, h, 0, 2 * h}, n, n, n, kodRaw);
    double* p = d->dose();
#pragma omp parallel for schedule(static)
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double x = (i - n / 2.0) * res, y = (j - n / 2.0) * res;
                p[i + int64_t(n) * (j + int64_t(n) * k)] =
                    scale * (x * x + y * y < 25 ? 1.0 : 0.05) * std::exp(-0.02 * k * res);
            }
    d->SetMaxMin();
    return d;
}

std::unique_ptr<TCTVolume> CT(const std::string& path, const std::string& id, int n, double res) {
    const double h = n * res / 2;
    auto ct = std::make_unique<TCTVolume>(path, id, TVolume::Bounds{-h, h, -h, h, 0, 2 * h}, n, n, n, lbCT, 1000,
                                          TCTVolume::Margin::None);
    int16_t* v = ct->ct();
    for (int64_t q = 0; q < ct->VoxelCount(); ++q) v[q] = int16_t(1000 + (q % 7) * 10);
    ct->SetMaxMin();
    return ct;
}

void LoadProject() {
    const fs::path dir = fs::temp_directory_path() / "voren-bench-doseeval";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const int n = 256;
    auto ct = CT(dir.string(), "BENCH", n, 0.2);
    ct->SaveToFile();
    auto d = Dose(n, 0.2, 1e-15);
    auto u = Dose(n, 0.2, 1e-17);
    d->SaveBinary(dir / "BENCH-dose.bin", *u);
    TProject p("BENCH", "Bench", "BENCH.vpj", 7, 2);
    p.Path = dir.string();
    p.Id = "BENCH";
    p.Patient.Model = pmCT;
    p.ChangeStatus(Segments::s3, StatusCalculated, false); // the dose is the project's
    Window w;
    bool ok = false;
    const double t = Seconds([&] { ok = w.m.RefreshAnalysis(p); });
    std::printf("256^3 CT project with binary dose: load and first render %.2f s (%s; target <= 2 s)\n", t,
                ok && w.m.flgDose ? "dose loaded" : "FAILED");
    fs::remove_all(dir);
}

void RenderPlanes() {
    const int n = 512;
    Window w;
    auto ct = CT("", "ct", n, 0.1);
    auto d = Dose(n, 0.1, 1.0);
    auto e = Dose(n, 0.1, 0.97);
    TProject p("BENCH", "Bench", "BENCH.vpj", 7, 2);
    w.m.Adopt(std::move(ct), std::move(d), nullptr, nullptr, 0);
    w.m.Begin(p);
    w.m.LoadExternalDicom(std::move(e), "GY", "bench.dcm", p);
    auto& v = w.m.Views;
    const int rounds = 20;
    const double t = Seconds([&] {
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < 3; ++i) v.ViewPlanes[size_t(i)].Position = 100.25 + 7.5 * r + i;
            v.RenderNextImage(true, true, false, false);
        }
    });
    std::printf("512^3 blend: new interpolated cuts of three 512^2 planes (CT, dose, external) %.1f ms a render "
                "(cutting and panel data; the OpenGL upload is timed in bench_slicepanel_gl; target < 30 ms)\n",
                1000 * t / rounds);
}

void Normalise() {
    const int n = 256;
    Window w;
    TProject p("BENCH", "Bench", "BENCH.vpj", 7, 2);
    w.m.Adopt(CT("", "ct", n, 0.2), Dose(n, 0.2, 1.0), nullptr, nullptr, 0);
    w.m.Begin(p);
    // Alignment: 21 shifted copies compared with the MC dose.
    const double ta = Seconds([&] { w.m.LoadExternalDicom(Dose(n, 0.2, 0.5), "RELATIVE", "b.dcm", p); });
    std::printf("256^3 external dose load with alignment: %.2f s (target <= 3 s)\n", ta);
    const double t1 = Seconds([&] { w.m.Normalize(1); });
    const double t0 = Seconds([&] { w.m.Normalize(0); });
    std::printf("256^3 normalisation of two doses: to common maximum %.0f ms, none %.0f ms (target <= 100 ms; "
                "difference volume rebuilt in each)\n",
                1000 * t1, 1000 * t0);
    // The same work on two 256^3 arrays in NumPy: common maximum, scaling, difference.
    const fs::path py = fs::temp_directory_path() / "voren-bench-norm.py";
    const fs::path out = fs::temp_directory_path() / "voren-bench-norm.txt";
    if (std::FILE* f = std::fopen(py.string().c_str(), "w")) {
        std::fputs("import sys, time\n"
                   "import numpy as np\n"
                   "a=np.random.rand(256,256,256); b=np.random.rand(256,256,256)\n"
                   "t=time.perf_counter(); m=max(a.max(),b.max()); a*=m/a.max(); b*=m/b.max(); d=a-b\n"
                   "open(sys.argv[1],'w').write('%.0f' % (1000*(time.perf_counter()-t)))\n",
                   f);
        std::fclose(f);
    }
    fs::remove(out);
    if (benchutil::RunQuiet({"/usr/bin/python3", py.string(), out.string()}) == 0) {
        std::vector<std::string> lines;
        double ms = 0;
        if (ReadTextLines(out, lines) && !lines.empty() && ParseDouble(lines[0], ms) && ms > 0)
            std::printf("NumPy, the same scaling and difference: %.0f ms (ours / NumPy %.2f)\n", ms, 1000 * t1 / ms);
    } else {
        std::printf("NumPy reference not run (python3-numpy missing)\n");
    }
    fs::remove(py);
    fs::remove(out);
}

} // namespace

void NormaliseSideBySide() {
    const int n = 256;
    Window w;
    TProject p("BENCH", "Bench", "BENCH.vpj", 7, 2);
    w.m.Adopt(CT("", "ct", n, 0.2), Dose(n, 0.2, 1.0), nullptr, nullptr, 0);
    w.m.Begin(p);
    w.m.LoadExternalDicom(Dose(n, 0.2, 0.5), "RELATIVE", "b.dcm", p);
    const int all = omp_get_num_procs();
    double secs = 0;
    std::vector<double> difference;
    // Normalises to the common maximum (timed), checks it, and goes back (not
    // timed). keep: 1 keeps the difference volume, 2 compares with the one kept.
    auto normalise = [&](int threads, int keep) {
        omp_set_num_threads(threads);
        const double t0 = sidebyside::Now();
        const bool ok = w.m.Normalize(1);
        secs = sidebyside::Now() - t0;
        const TDosVolume* d = w.m.Dose();
        const TDosVolume* e = w.m.Ext();
        const TDosVolume* s = w.m.Difference();
        bool right = ok && d && e && s && d->fMax == e->fMax;
        if (right && keep == 1) difference.assign(s->dose(), s->dose() + s->VoxelCount());
        if (right && keep == 2)
            right = int64_t(difference.size()) == s->VoxelCount() &&
                    std::equal(difference.begin(), difference.end(), s->dose());
        w.m.Normalize(0);
        omp_set_num_threads(all);
        return right;
    };
    const fs::path py = fs::temp_directory_path() / ("voren-bench-norm-" + std::to_string(getpid()) + ".py");
    const fs::path out = py.string() + ".txt";
    if (std::FILE* f = std::fopen(py.string().c_str(), "w")) {
        std::fputs("import sys, time\n"
                   "import numpy as np\n"
                   "a=np.random.rand(256,256,256); b=np.random.rand(256,256,256)\n"
                   "t=time.perf_counter(); m=max(a.max(),b.max()); a*=m/a.max(); b*=m/b.max(); d=a-b\n"
                   "e=time.perf_counter()-t\n"
                   "open(sys.argv[1],'w').write('%.6f %d' % (e, abs(a.max()-b.max()) <= 1e-12*m))\n",
                   f);
        std::fclose(f);
    }
    double numpy = 0;
    auto numpyRun = [&] {
        std::vector<std::string> lines;
        fs::remove(out);
        if (!sidebyside::Run({"/usr/bin/python3", py.string(), out.string()}) || !ReadTextLines(out, lines) || lines.empty())
            return false;
        const auto sp = lines[0].find(' ');
        return ParseDouble(lines[0].substr(0, sp), numpy) && lines[0].substr(sp + 1) == "1";
    };
    const std::string work = "256^3 normalisation of two doses to their common maximum, difference rebuilt";
    if (numpyRun())
        sidebyside::Compare("doseeval", work, sidebyside::kInProcess, {"NumPy", numpyRun, [&] { return numpy; }},
                            {Format("ours, %d threads", {all}), [&] { return normalise(all, 0); },
                             [&] { return secs; }},
                            "ours <= 100 ms");
    else
        sidebyside::Note("doseeval", "NumPy not run (python3-numpy missing)");
    sidebyside::Compare("doseeval", work + ", scaling", sidebyside::kInProcess,
                        {"ours, 1 thread", [&] { return normalise(1, 1); }, [&] { return secs; }},
                        {Format("ours, %d threads", {all}), [&] { return normalise(all, 2); }, [&] { return secs; }},
                        "ours <= 100 ms", 0, 0, all);
    fs::remove(py);
    fs::remove(out);
}

int main(int argc, char** argv) {
    benchutil::UseProgramWaitPolicy(argv);
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    if (argc > 1 && std::string(argv[1]) == "--side-by-side") {
        NormaliseSideBySide();
        return sidebyside::ExitCode();
    }
    LoadProject();
    RenderPlanes();
    Normalise();
    return 0;
}
