// The curve view of the dose evaluation offscreen, on two 256^3 doses with 20
// structures: UpdateCurves computing the DVHs of both doses and filling the
// chart, a profile rebuild (project, external, difference, uncertainty), and
// the difference legend's SetDifMinMax over the 256^3 differences.
#include "dose/CTVolume.h"
#include "evaluation/DifLegModel.h"
#include "evaluation/ui/CurvPanel.h"
#include "model/UiServices.h"
#include "model/ui/Look.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <cstdio>

using namespace voren;
using namespace voren::evaluation;

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    model::ApplyVorenLook(app);
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    constexpr int N = 256;
    const TVolume::Bounds b{-25.6, 25.6, -25.6, 25.6, -25.6, 25.6};
    TCTVolume ct("", "c", b, N, N, N, lbCT);
    TDosVolume dose("", "d", b, N, N, N, kodRaw);
    TDosVolume ext("", "e", b, N, N, N, kodRaw);
    TDosVolume stu("", "u", b, N, N, N, kodSTU);
    TStrucVolume st(ct, "", "s");
    const int S = 20;
#pragma omp parallel for schedule(static)
    for (int k = 0; k < N; ++k)
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < N; ++i) {
                const double x = -25.6 + (i + 0.5) * 0.2, y = -25.6 + (j + 0.5) * 0.2, z = -25.6 + (k + 0.5) * 0.2;
                const int64_t n = i + int64_t(j) * N + int64_t(k) * N * N;
                const double d = 2.0 / (1 + std::exp((std::hypot(x, y) - 8) / 1.5)) * (1 - 0.01 * z) + 0.02;
                dose.dose()[n] = d;
                ext.dose()[n] = d * (0.98 + 0.001 * x);
                stu.dose()[n] = 0.02 * d;
                uint64_t m = 0;
                for (int s = 0; s < S; ++s) {
                    const double cx = -15 + 1.5 * s, r = 2 + 0.6 * s;
                    if ((x - cx) * (x - cx) + y * y + z * z < r * r) m |= uint64_t(1) << s;
                }
                st.masks()[n] = m;
            }
    st.StrCount = S;
    for (int s = 0; s < S; ++s) {
        StructureItem& it = st.StrList[size_t(s)];
        it.ID = "S" + std::to_string(s);
        it.IsActive = true;
        it.ColorR = uint8_t(40 + 10 * s);
        it.ColorG = uint8_t(250 - 10 * s);
        it.ColorB = 128;
    }
    dose.SetMaxMin();
    ext.SetMaxMin();

    QWidget host;
    host.resize(900, 360);
    TCurvPanel p(&host, 3);
    p.State().imgD.DoseUnits = "Gy";
    p.State().imgD.ComMax = std::max(dose.fMax, ext.fMax);
    p.State().imgD.iPos = {128.3, 120.6, 140.2};
    CurvFields& f = p.Fields();
    f.DosVol = &dose;
    f.eDosVol = &ext;
    f.stuVol = &stu;
    f.CTVol = &ct;
    f.StVol = &st;
    host.show();
    if (!QTest::qWaitForWindowExposed(&host)) return 2;

    f.curvtype = ctDVH;
    double best = 1e9;
    for (int r = 0; r < 3; ++r) {
        f.DVHUpdatedFlg = false;
        QElapsedTimer t;
        t.start();
        p.UpdateCurves(true);
        QCoreApplication::processEvents();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    std::printf("UpdateCurves, DVHs of %d structures for two %d^3 doses (%zu series): best of 3 %.3f s (target <= 1 s)\n",
                S, N, p.Model().Series.size(), best);

    f.curvtype = ctProfileX;
    const int runs = 50;
    QElapsedTimer t;
    t.start();
    for (int r = 0; r < runs; ++r) {
        p.State().imgD.iPos.Y = 100 + r;
        p.UpdateCurves(false);
    }
    QCoreApplication::processEvents();
    std::printf("Profile rebuild (12 series): %.2f ms each (target < 20 ms)\n", t.nsecsElapsed() / 1e6 / runs);

    std::vector<double> dif(size_t(dose.VoxelCount()));
    const double norm = 100 / std::max(dose.fMax, ext.fMax);
#pragma omp parallel for schedule(static)
    for (int64_t n = 0; n < dose.VoxelCount(); ++n) dif[size_t(n)] = (dose.dose()[n] - ext.dose()[n]) * norm;
    DifLegModel leg;
    best = 1e9;
    for (int r = 0; r < 5; ++r) {
        QElapsedTimer u;
        u.start();
        leg.SetDifMinMax(dif.data(), int64_t(dif.size()), -10, 10, -10, 10);
        best = std::min(best, u.nsecsElapsed() / 1e6);
    }
    std::printf("SetDifMinMax on %d^3 differences: best of 5 %.1f ms (target < 50 ms), scale %.3f..%.3f\n", N, best,
                leg.ColMin, leg.ColMax);
    return 0;
}
