#pragma once
// Panels that record what the Dose Evaluation models ask of them, and small
// volumes with known voxels.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/StrucVolume.h"
#include "evaluation/DoseViewsModel.h"

#include <memory>
#include <string>

namespace dosetest {

using namespace voren;
using namespace voren::evaluation;

struct FakeSlice : views::PanelBase, views::ISlicePanel {
    views::SliceFields f;
    int repaints = 0, images = 0, inits = 0, cleans = 0;
    double lo = -1, hi = -1;
    void Initialize() override {
        ++inits;
        PanelBase::Initialize();
        f.iTr = {};
    }
    void Clean() override { ++cleans; }
    void SetDoseWindow(double l, double h, bool) override {
        lo = l;
        hi = h;
    }
    void SetCTWindow(double wc, double ww, bool a, bool b) override { PanelBase::SetCTWindow(wc, ww, a, b); }
    views::PanelState& State() override { return state_; }
    void Repaint() override { ++repaints; }
    void SetImage(bool) override { ++images; }
    void SetImageViewPort(double, double, double, double) override {}
    views::SliceFields& Slice() override { return f; }
};

struct FakeCurves : views::PanelBase, ICurveView {
    CurvPanelModel model{state_};
    CurveFields& c = model.f;
    int updates = 0, unzooms = 0, reports = 0;
    std::string unitsAtUpdate; // the dose units the panel had when it last rebuilt its curves
    // Whether the external dose's curve and the difference were on when it last rebuilt them.
    bool extAtUpdate = false, difAtUpdate = false;
    const TDosVolume* extVolAtUpdate = nullptr;
    CurvPanelModel& Curves() override { return model; }
    void CloseDataReport() override { ++reports; }
    void Initialize() override { PanelBase::Initialize(); }
    void Clean() override {}
    void SetDoseWindow(double, double, bool) override {}
    void SetCTWindow(double wc, double ww, bool a, bool b) override { PanelBase::SetCTWindow(wc, ww, a, b); }
    views::PanelState& State() override { return state_; }
    void Repaint() override {}
    CurveFields& Fields() override { return c; }
    void UpdateCurves(bool unzoom) override {
        ++updates;
        unitsAtUpdate = state_.imgD.DoseUnits;
        extAtUpdate = c.ShowExtFlg;
        difAtUpdate = c.ShowDifFlg;
        extVolAtUpdate = c.eDosVol;
        if (unzoom) ++unzooms;
    }
};

// nx x ny x nz voxels of `res` cm from (x0, y0, z0).
inline TVolume::Bounds Box(int nx, int ny, int nz, double res, double x0 = 0, double y0 = 0, double z0 = 0) {
    return {x0, x0 + nx * res, y0, y0 + ny * res, z0, z0 + nz * res};
}

// CT value i + 10 j + 100 k.
inline std::unique_ptr<TCTVolume> MakeCT(int nx, int ny, int nz, double res = 1) {
    auto ct = std::make_unique<TCTVolume>("", "ct", Box(nx, ny, nz, res), nx, ny, nz, lbCT, 0,
                                          TCTVolume::Margin::None);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) ct->SetValueAtVoxel(i, j, k, int16_t(i + 10 * j + 100 * k));
    ct->SetMaxMin();
    return ct;
}

// Dose f(i, j, k) on the same grid.
template <class F>
std::unique_ptr<TDosVolume> MakeDose(int nx, int ny, int nz, F f, double res = 1) {
    auto d = std::make_unique<TDosVolume>("", "dose", Box(nx, ny, nz, res), nx, ny, nz, kodRaw);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) d->SetValueAtVoxel(i, j, k, f(i, j, k));
    d->SetMaxMin();
    return d;
}

// `count` structures, structure s marking voxel (s, s, s).
inline std::unique_ptr<TStrucVolume> MakeStructures(const TCTVolume& ct, int count) {
    auto sv = std::make_unique<TStrucVolume>(ct, "", "s");
    for (int s = 0; s < count; ++s) {
        sv->SetStrucValueAtVoxel(s % ct.SizeX, s % ct.SizeY, s % ct.SizeZ, s, true);
        sv->StrList[size_t(s)].ID = "S" + std::to_string(s);
    }
    sv->StrCount = count;
    return sv;
}

} // namespace dosetest
