// The DVH panel offscreen: UpdateCurves with 20 DVHs of 1000 points each
// (curves computed, so the series and axes are rebuilt), then one paint.
#include "dose/CTVolume.h"
#include "model/UiServices.h"
#include "model/ui/Look.h"
#include "views/ui/DVHPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <cstdio>

using namespace voren;
using namespace voren::views;

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    model::ApplyVorenLook(app);
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    const TVolume::Bounds b{0, 4, 0, 4, 0, 4};
    TCTVolume ct("", "c", b, 20, 20, 20, lbCT);
    TDosVolume dose("", "d", b, 20, 20, 20, kodRaw);
    for (int64_t n = 0; n < dose.VoxelCount(); ++n) dose.dose()[n] = 1 + double(n % 97) / 50;
    dose.SetMaxMin();
    TStrucVolume st(ct, "", "s");
    st.StrCount = 20;
    for (int s = 0; s < 20; ++s) {
        st.StrList[size_t(s)].ID = "S" + std::to_string(s);
        st.StrList[size_t(s)].IsActive = true;
        st.StrList[size_t(s)].ColorR = uint8_t(40 + 10 * s);
        st.StrList[size_t(s)].ColorG = uint8_t(250 - 10 * s);
        st.StrList[size_t(s)].ColorB = 128;
    }
    QWidget host;
    host.resize(640, 440);
    TDVHPanel p(&host, 4);
    p.State().imgD.DoseUnits = "Gy";
    p.CTVol() = &ct;
    p.STVol() = &st;
    p.DOSVOL() = &dose;
    p.curvtype() = ctDVH;
    for (int s = 0; s < 20; ++s) {
        World3d ws;
        ws.xbin = dose.fMax / 1000;
        auto c = std::make_unique<TDoseCurve>("S", ws, 1000);
        for (int i = 0; i < 1000; ++i) c->pDose[size_t(i)] = 100 / (1 + std::exp((i - 500.0 - 10 * s) / 40));
        c->tag = s;
        p.Model().DVHs[size_t(s)] = std::move(c);
    }
    p.UpdateDVHFlg() = true;
    host.show();
    if (!QTest::qWaitForWindowExposed(&host)) return 2;
    p.UpdateCurves(true);
    const int runs = 20;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < runs; ++i) p.UpdateCurves(true);
    const double upd = double(t.nsecsElapsed()) / 1e6 / runs;
    t.restart();
    for (int i = 0; i < runs; ++i) (void)p.Chart()->ToImage();
    const double paint = double(t.nsecsElapsed()) / 1e6 / runs;
    std::printf("UpdateCurves, 20 DVHs x 1000 points: %.2f ms (limit 50 ms)\n", upd);
    std::printf("chart paint to image: %.2f ms\n", paint);
    return upd < 50 ? 0 : 1;
}
