#pragma once
// A synthetic patient for the 3-D scene and the beam's-eye view in tests,
// screenshots and benchmarks: a CT volume (elliptic body, lungs, spine), a
// structure volume (target, spinal cord) with contours, a dose volume around
// the target, the three planes through the cursor, and a plan of a static
// beam and a counter-clockwise arc.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/Slice.h"
#include "dose/StrucVolume.h"
#include "model/Machine.h"
#include "views/ViewPanel.h"

#include <cmath>
#include <memory>

namespace vtest {

struct VolumeScene {
    int nx, ny, nz;
    double res;
    std::unique_ptr<voren::TCTVolume> ct;
    std::unique_ptr<voren::TStrucVolume> sv;
    std::unique_ptr<voren::TDosVolume> dose;
    std::unique_ptr<voren::TSlice> ctAx, ctSag, ctCor, dAx, dSag, dCor;
    voren::TMachine linac{nullptr, 1, 2};
    int ci, cj, ck; // cursor voxel

    static double E(double u, double v, double w) { return u * u + v * v + w * w; }

    // n x n x nz voxels of `res` cm, centred on the origin; the dose volume on the same grid.
    VolumeScene(int n = 96, int nz0 = 48, double res0 = 0.4) : nx(n), ny(n), nz(nz0), res(res0) {
        using namespace voren;
        const double hx = nx * res / 2, hy = ny * res / 2, hz = nz * res / 2;
        const TVolume::Bounds b{-hx, hx, -hy, hy, -hz, hz};
        ct = std::make_unique<TCTVolume>("", "ct", b, nx, ny, nz, lbCT, 0, TCTVolume::Margin::None);
        dose = std::make_unique<TDosVolume>("", "dose", b, nx, ny, nz, kodRaw);
        sv = std::make_unique<TStrucVolume>(*ct, "", "demo");
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    const double x = -hx + (i + 0.5) * res, y = -hy + (j + 0.5) * res, z = -hz + (k + 0.5) * res;
                    int16_t v = 0;
                    if (E(x / (0.45 * 2 * hx), y / (0.32 * 2 * hy), 0) <= 1) v = 1000;
                    if (E((x + 0.18 * 2 * hx) / (0.12 * 2 * hx), (y + 0.02 * 2 * hy) / (0.16 * 2 * hy), 0) <= 1 ||
                        E((x - 0.18 * 2 * hx) / (0.12 * 2 * hx), (y + 0.02 * 2 * hy) / (0.16 * 2 * hy), 0) <= 1)
                        v = 280;
                    if (E(x / (0.05 * 2 * hx), (y - 0.22 * 2 * hy) / (0.05 * 2 * hy), 0) <= 1) v = 1700;
                    const int64_t n3 = i + int64_t(j) * nx + int64_t(k) * nx * ny;
                    ct->ct()[n3] = v;
                    const double t = E((x - 0.1 * 2 * hx) / (0.12 * 2 * hx), (y + 0.05 * 2 * hy) / (0.12 * 2 * hy),
                                       z / (0.3 * 2 * hz));
                    dose->dose()[n3] = v > 0 ? 2.0 * std::exp(-0.7 * t) : 0.0;
                    if (t <= 1) sv->SetStrucValueAtVoxel(i, j, k, 0, true);
                    if (E(x / (0.025 * 2 * hx), (y - 0.22 * 2 * hy) / (0.025 * 2 * hy), 0) <= 1)
                        sv->SetStrucValueAtVoxel(i, j, k, 1, true);
                }
        ct->SetMaxMin();
        dose->SetMaxMin();
        ci = nx / 2;
        cj = ny / 2;
        ck = nz / 2;
        MakePlanes();
        MakePlan();
    }

    void MakePlanes() {
        using namespace voren;
        const auto plane = [](Axes a, int w, int h, LengthInBytes kind) {
            return std::make_unique<TSlice>(a, w, h, 1, 1, 0, 0, kind);
        };
        ctAx = plane(AxisZ, nx, ny, lbCT);
        dAx = plane(AxisZ, nx, ny, lbDose);
        ctSag = plane(AxisX, ny, nz, lbCT);
        dSag = plane(AxisX, ny, nz, lbDose);
        ctCor = plane(AxisY, nx, nz, lbCT);
        dCor = plane(AxisY, nx, nz, lbDose);
        const auto at = [&](int i, int j, int k) { return i + int64_t(j) * nx + int64_t(k) * nx * ny; };
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                ctAx->SetValueAtOffset(int64_t(j) * nx + i, ct->ct()[at(i, j, ck)]);
                dAx->SetValueAtOffset(int64_t(j) * nx + i, dose->dose()[at(i, j, ck)]);
            }
        for (int k = 0; k < nz; ++k) {
            for (int j = 0; j < ny; ++j) {
                ctSag->SetValueAtOffset(int64_t(nz - 1 - k) * ny + j, ct->ct()[at(ci, j, k)]);
                dSag->SetValueAtOffset(int64_t(nz - 1 - k) * ny + j, dose->dose()[at(ci, j, k)]);
            }
            for (int i = 0; i < nx; ++i) {
                ctCor->SetValueAtOffset(int64_t(nz - 1 - k) * nx + i, ct->ct()[at(i, cj, k)]);
                dCor->SetValueAtOffset(int64_t(nz - 1 - k) * nx + i, dose->dose()[at(i, cj, k)]);
            }
        }
        for (auto* s : {ctAx.get(), dAx.get(), ctSag.get(), dSag.get(), ctCor.get(), dCor.get()}) s->SetMaxMin();
    }

    // Beam 0: a static field at gantry 30 with an MLC; beam 1: a CCW arc 200..20.
    void MakePlan() {
        using namespace voren;
        linac.ResetFields(11);
        for (int f = 0; f < 11; ++f) {
            TField& F = linac.Field(f);
            F.beamg = f == 0 ? 0 : 1;
            F.Direction = {f == 0 ? 0.0 : 10.0, f == 0 ? 30.0 : 200.0 - 18 * (f - 1), 0};
            F.IsoPos = {0.1 * 2 * nx * res / 2, -0.05 * 2 * ny * res / 2, 0};
            F.weight = f == 0 ? 1.0 : 0.5 + 0.05 * f;
            F.Jaws.Move(7, 7, 8, 8);
            F.MLC.Code = 1;
            F.MLC.NLeaves = 40;
            for (int L = 0; L < 40; ++L) {
                const double y = (L - 20 + 0.5);
                const double open = std::abs(y) < 7 ? 5.0 + 1.5 * std::cos(y / 2) : -0.5;
                F.MLC.bA[size_t(L)] = open;
                F.MLC.bB[size_t(L)] = open;
            }
        }
        linac.nBeams = 2;
    }

    // The view data the window would set: grid, cursor, structures with contours.
    void Apply(voren::views::PanelState& st) const {
        using namespace voren;
        views::ImageViewData& d = st.imgD;
        d.Size3D = {double(nx), double(ny), double(nz)};
        d.Res3D = {res, res, res};
        d.Min3D = {ct->xMin, ct->yMin, ct->zMin};
        d.iPos = {double(ci), double(cj), double(ck)};
        d.scount = 2;
        const double hx = nx * res / 2, hy = ny * res / 2, hz = nz * res / 2;
        const struct {
            double cx, cy, rx, ry, rz;
            uint8_t r, g, b;
        } items[] = {{0.1 * 2 * hx, -0.05 * 2 * hy, 0.12 * 2 * hx, 0.12 * 2 * hy, 0.3 * 2 * hz, 255, 60, 60},
                     {0, 0.22 * 2 * hy, 0.025 * 2 * hx, 0.025 * 2 * hy, hz, 60, 160, 255}};
        for (int s = 0; s < 2; ++s) {
            StructureItem& it = d.pslist[size_t(s)];
            it.IsActive = true;
            it.ColorR = items[s].r;
            it.ColorG = items[s].g;
            it.ColorB = items[s].b;
            it.cpolyg.clear();
            for (int k = 0; k < 9; ++k) {
                const double z = -items[s].rz + (k + 0.5) * 2 * items[s].rz / 9;
                const double f = s == 0 ? std::sqrt(std::max(0.0, 1 - z * z / (items[s].rz * items[s].rz))) : 1;
                T2DContour c;
                for (int a = 0; a <= 36; ++a) {
                    const double t = a * 2 * 3.14159265358979 / 36;
                    c.pVertices.push_back(
                        {items[s].cx + f * items[s].rx * std::cos(t), items[s].cy + f * items[s].ry * std::sin(t), z});
                }
                c.nVertices = int32_t(c.pVertices.size());
                it.cpolyg.push_back(std::move(c));
            }
        }
    }
};

} // namespace vtest
