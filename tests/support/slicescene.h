#pragma once
// A synthetic slice-panel scene for tests, screenshots and benchmarks: a CT
// plane (body, lungs, spine), a dose wash, two structures with their outlines
// and one beam, put into a slice panel's view data.
#include "dose/Slice.h"
#include "dose/StrucSlice.h"
#include "model/ColorLUT.h"
#include "model/Machine.h"
#include "views/ViewPanel.h"

#include <cmath>
#include <filesystem>
#include <memory>

namespace vtest {

// The process-wide colour tables from the fixture program folder.
inline void LoadSceneTables(const std::filesystem::path& programFolder) {
    using namespace voren;
    if (!ImageLUT) CreateGrayLUT();
    if (!DoseLUT && !LoadRainbowLUT(programFolder)) UseImageLUTForDose();
    if (!IsoLUT) CreateIsoLUT();
    if (!PolarLUT) LoadPolarLUT(programFolder);
}

struct SliceScene {
    int N;
    double res = 0.1; // cm
    std::unique_ptr<voren::TSlice> ct, dose;
    std::unique_ptr<voren::TStrucSlice> stru;
    voren::TMachine linac{nullptr, 1, 2};

    static bool InEllipse(double x, double y, double cx, double cy, double rx, double ry) {
        const double u = (x - cx) / rx, v = (y - cy) / ry;
        return u * u + v * v <= 1;
    }

    explicit SliceScene(int n = 512) : N(n) {
        using namespace voren;
        ct = std::make_unique<TSlice>(AxisZ, N, N, res, res, 0, 0, lbCT);
        dose = std::make_unique<TSlice>(AxisZ, N, N, res, res, 0, 0, lbDose);
        stru = std::make_unique<TStrucSlice>(AxisZ, N, N, res, res, 0, 0);
        const double c = N / 2.0, s = N / 512.0;
        for (int r = 0; r < N; ++r)
            for (int k = 0; k < N; ++k) {
                const double x = k, y = r;
                int16_t v = 0;
                if (InEllipse(x, y, c, c, 220 * s, 160 * s)) v = int16_t(1000 + ((k / 8 + r / 8) % 2) * 20);
                if (InEllipse(x, y, c - 95 * s, c - 10 * s, 70 * s, 90 * s) ||
                    InEllipse(x, y, c + 95 * s, c - 10 * s, 70 * s, 90 * s))
                    v = 280;
                if (InEllipse(x, y, c, c + 115 * s, 28 * s, 26 * s)) v = 1650;
                ct->ct()[size_t(r) * N + k] = v;
                const double dx = (x - (c + 40 * s)) / (60 * s), dy = (y - (c - 20 * s)) / (50 * s);
                dose->dose()[size_t(r) * N + k] = v > 0 ? 2.0 * std::exp(-0.5 * (dx * dx + dy * dy)) : 0.0;
                uint64_t m = 0;
                if (InEllipse(x, y, c + 40 * s, c - 20 * s, 45 * s, 38 * s)) m |= 1;
                if (InEllipse(x, y, c, c + 115 * s, 10 * s, 10 * s)) m |= 2;
                stru->masks()[size_t(r) * N + k] = m;
            }
        ct->SetMaxMin();
        dose->SetMaxMin();
        // Outlines: polygons of the two circles in cm.
        const auto ring = [&](int i, double cx, double cy, double rx, double ry) {
            const int K = 64;
            for (int j = 0; j < K; ++j) {
                const double a0 = 2 * M_PI * j / K, a1 = 2 * M_PI * (j + 1) / K;
                stru->sCtrs[size_t(i)].Segs.push_back({(cx + rx * std::cos(a0)) * res, (cy + ry * std::sin(a0)) * res,
                                                       (cx + rx * std::cos(a1)) * res, (cy + ry * std::sin(a1)) * res,
                                                       0});
            }
        };
        ring(0, c + 40 * s, c - 20 * s, 45 * s, 38 * s);
        ring(1, c, c + 115 * s, 10 * s, 10 * s);
        // One beam in the plane, turned by 90 degrees, isocentre at the plane's centre.
        linac.ResetFields(1);
        TField& f = linac.Field(0);
        f.Jaws.Move(4, 4, 4, 4);
        f.Direction = {0, 90, 0};
        f.IsoPos = {c * res, -c * res, 50 * res};
        f.weight = 1;
    }

    // Puts the scene into a panel laid out in a square viewport of the panel.
    void Apply(voren::views::ISlicePanel& p, int panelW, int panelH) const {
        using namespace voren;
        views::PanelState& st = p.State();
        views::ImageViewData& d = st.imgD;
        d.Axis = AxisZ;
        d.pimage[AxisZ] = ct.get();
        d.pdose[AxisZ] = dose.get();
        d.pstru[AxisZ] = stru.get();
        d.scount = 2;
        d.pslist[0].IsActive = true;
        d.pslist[0].Name = "PTV";
        d.pslist[0].ColorR = 230;
        d.pslist[0].ColorG = 40;
        d.pslist[0].ColorB = 40;
        d.pslist[1].IsActive = true;
        d.pslist[1].Name = "Spinal cord";
        d.pslist[1].ColorR = 40;
        d.pslist[1].ColorG = 220;
        d.pslist[1].ColorB = 60;
        d.Size3D = {double(N), double(N), 100};
        d.Res3D = {res, res, res};
        d.Min3D = {0, 0, 0};
        d.iPos = {N / 2.0 + 40, N / 2.0 - 20, 50};
        d.DoseUnits = "Gy";
        st.fldd = {0, 0, &linac};
        st.ShowFieldFlg = true;
        p.SetImageViewPort((panelW - N) / 2.0, (panelH - N) / 2.0, N, N);
        p.SetImage(true);
    }
};

} // namespace vtest
