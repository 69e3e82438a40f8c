#include "dose/DRR.h"

#include "dose/CTVolume.h"
#include "dose/StrucVolume.h"
#include "model/Format.h"
#include "model/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <limits>
#include <vector>

namespace voren {

DRRCfgArray DRRTemplate(DRRTemplateNames name) {
    auto win = [](int32_t lo, int32_t hi, double w, double cmin, double cmax) {
        return DRRCfgPar{lo, hi, w, cmin, cmax, false};
    };
    switch (name) {
    case dtpBones:
        return {win(400, 600, 0, 1, 35), win(1160, 5500, 1, 1, 35), win(800, 1100, 0, 1, 5)};
    case dtpSoft:
        return {win(200, 900, 1, 1, 10), win(901, 1159, 0, 1, 10), win(1159, 5500, 1, 1, 5)};
    case dtpPhantom:
        return {win(10, 5500, 1, 1, 65), win(10, 5500, 1, 1, 65), win(10, 5500, 1, 1, 65)};
    case dtpLung:
        return {win(50, 400, 1, 1, 65), win(10, 5500, 0, 1, 65), win(10, 5500, 0, 1, 65)};
    case dtpBreast:
        return {win(100, 850, 1, 1, 65), win(10, 5500, 0, 1, 65), win(10, 5500, 0, 1, 65)};
    default:
        return {};
    }
}

DRRGeometry DRRSetup(const TCTVolume& CT, const T3DFPoint& IsoPoint, double exSID, const T3DAngles& Ang) {
    DRRGeometry g;
    g.Step = std::min({CT.resX, CT.resY, CT.resZ});
    g.EX = CT.SizeX * CT.resX;
    g.EY = CT.SizeY * CT.resY;
    g.EZ = CT.SizeZ * CT.resZ;
    g.R = RotationMatrix(0, -Ang.G, -Ang.T);
    g.Iso = IsoPoint;
    auto pixel = [&](T3DFPoint v) {
        RotateVector(v, g.R);
        return std::hypot(v.X * CT.resX, v.Y * CT.resY, v.Z * CT.resZ) / 2;
    };
    g.pw = pixel({DRRMagnification, 0, 0});
    g.ph = pixel({0, DRRMagnification, 0});
    T3DFPoint s{0, 0, -exSID};
    RotateVector(s, g.R);
    g.Source = {IsoPoint.X + s.X, IsoPoint.Y + s.Y, IsoPoint.Z + s.Z};
    g.Valid = CT.ct() && g.Step > 0 && std::isfinite(g.Step) && g.pw > 0 && g.ph > 0 &&
              TruncToInt32(DRRMagnification * 40 / g.pw, g.W) &&
              TruncToInt32(DRRMagnification * 40 / g.ph, g.H) && g.W > 0 && g.H > 0;
    if (!g.Valid) g.W = g.H = 0;
    return g;
}

namespace {

// Trilinear interpolation between voxel centres along one axis: the voxel
// below, the one above and the weight of the one above (clamped at the ends).
struct AxisPos {
    int64_t i0, i1;
    double f;
};
inline AxisPos Axis(double u, int32_t count) {
    double t = std::clamp(u, 0.5, count - 0.5) - 0.5;
    int32_t i = static_cast<int32_t>(t);
    if (i > count - 1) i = count - 1;
    return {i, std::min(i + 1, count - 1), t - i};
}

// Where the CT is 0. A cell is the voxel below a point and the next one along
// each axis (clamped at the ends as Axis clamps); a sample in a cell whose eight
// CT numbers are 0 has the value 0 and adds exactly nothing, so the march skips
// its interpolation. A block is kBlock cells along each axis; inside a block of
// such cells only the position is carried on.
struct EmptySpace {
    static constexpr int32_t kBlock = 8;
    int32_t nx = 0, ny = 0, nz = 0, bx = 0, by = 0;
    std::vector<uint8_t> occupied; // per cell: 1 when one of its CT numbers is not 0
    std::vector<uint8_t> emptyBlock; // per block: 1 when none of its cells is occupied
    bool Cell(int64_t i, int64_t j, int64_t k) const { return occupied[size_t(i + j * nx + k * nx * int64_t(ny))]; }
    bool Block(int32_t i, int32_t j, int32_t k) const {
        return emptyBlock[size_t(i / kBlock + (j / kBlock) * int64_t(bx) + (k / kBlock) * int64_t(bx) * by)];
    }
};

EmptySpace FindEmptySpace(const TCTVolume& CT) {
    EmptySpace e;
    e.nx = CT.SizeX;
    e.ny = CT.SizeY;
    e.nz = CT.SizeZ;
    const int32_t nx = e.nx, ny = e.ny, nz = e.nz;
    const int64_t sxy = int64_t(nx) * ny;
    e.occupied.assign(size_t(sxy * nz), 0);
    const int16_t* ct = CT.ct();
    // A plane's cells from its own CT numbers and those of the next plane.
    const auto flags = [&](int32_t k, int32_t from, bool widen) {
        const int16_t* plane = ct + from * sxy;
        uint8_t* out = e.occupied.data() + k * sxy;
        for (int32_t j = 0; j < ny; ++j) {
            const int16_t* row = plane + int64_t(j) * nx;
            const int16_t* next = plane + int64_t(std::min(j + 1, ny - 1)) * nx;
            uint8_t* o = out + int64_t(j) * nx;
            for (int32_t i = 0; i < nx; ++i) {
                const int32_t i1 = std::min(i + 1, nx - 1);
                const uint8_t f = (row[i] | row[i1] | next[i] | next[i1]) != 0;
                o[i] = widen ? uint8_t(o[i] | f) : f;
            }
        }
    };
#pragma omp parallel for schedule(static)
    for (int32_t k = 0; k < nz; ++k) {
        flags(k, k, false);
        flags(k, std::min(k + 1, nz - 1), true);
    }
    e.bx = (nx + EmptySpace::kBlock - 1) / EmptySpace::kBlock;
    e.by = (ny + EmptySpace::kBlock - 1) / EmptySpace::kBlock;
    const int32_t bz = (nz + EmptySpace::kBlock - 1) / EmptySpace::kBlock;
    e.emptyBlock.assign(size_t(int64_t(e.bx) * e.by * bz), 1);
#pragma omp parallel for schedule(static)
    for (int32_t kb = 0; kb < bz; ++kb)
        for (int32_t k = kb * EmptySpace::kBlock; k < std::min(nz, (kb + 1) * EmptySpace::kBlock); ++k)
            for (int32_t j = 0; j < ny; ++j)
                for (int32_t i = 0; i < nx; ++i)
                    if (e.occupied[size_t(i + j * int64_t(nx) + k * sxy)])
                        e.emptyBlock[size_t(i / EmptySpace::kBlock + (j / EmptySpace::kBlock) * int64_t(e.bx) +
                                            kb * int64_t(e.bx) * e.by)] = 0;
    return e;
}

void MarchRow(const DRRGeometry& g, const TCTVolume& CT, const TStrucVolume* SVOL, const DRRCfgArray& CFG,
              int32_t r, double* pixels, uint64_t* masks, const EmptySpace* empty);

} // namespace

void DRRRow(const DRRGeometry& g, const TCTVolume& CT, const TStrucVolume* SVOL, const DRRCfgArray& CFG,
            int32_t r, double* pixels, uint64_t* masks) {
    MarchRow(g, CT, SVOL, CFG, r, pixels, masks, nullptr);
}

namespace {

void MarchRow(const DRRGeometry& g, const TCTVolume& CT, const TStrucVolume* SVOL, const DRRCfgArray& CFG,
              int32_t r, double* pixels, uint64_t* masks, const EmptySpace* empty) {
    const int16_t* ct = CT.ct();
    const int32_t nx = CT.SizeX, ny = CT.SizeY, nz = CT.SizeZ;
    const int64_t sx = nx, sxy = int64_t(nx) * ny;
    const double ext[3] = {g.EX, g.EY, g.EZ};
    const double s = g.Step;
    const uint64_t* smask = SVOL && masks ? SVOL->masks() : nullptr;
    // Structure voxel of a point of the CT frame: the structure grid in the same frame.
    const double so[3] = {SVOL ? CT.xMin - SVOL->xMin : 0, SVOL ? CT.yMin - SVOL->yMin : 0,
                          SVOL ? CT.zMin - SVOL->zMin : 0};
    const double sres[3] = {SVOL ? SVOL->resX : 1, SVOL ? SVOL->resY : 1, SVOL ? SVOL->resZ : 1};
    const int32_t scount[3] = {SVOL ? SVOL->SizeX : 0, SVOL ? SVOL->SizeY : 0, SVOL ? SVOL->SizeZ : 0};
    bool windows = false;
    for (const DRRCfgPar& w : CFG) windows = windows || w.clipFlg || w.Wght > 0;
    const double mu = DRRAttenuation / 1000;
    // The samples' values are needed where structures are collected.
    if (smask) empty = nullptr;
    const double res[3] = {CT.resX, CT.resY, CT.resZ};
    const int32_t count[3] = {nx, ny, nz};
    const __m128d resXY = _mm_set_pd(CT.resY, CT.resX), countXY = _mm_set_pd(ny, nx), zero = _mm_setzero_pd();
    const __m128d half = _mm_set1_pd(0.5), topXY = _mm_set_pd(ny - 0.5, nx - 0.5);
    // The edges of block b along an axis in the CT frame, drawn in by a
    // millionth of a millionth so that a point strictly inside them surely
    // has its cell in the block: its cells' values are 0 from the lower edge
    // of the block's first cell (the box face for the first block) up to that
    // of the next block (the box face for the last).
    const auto blockEdges = [&](int a, int32_t cell, double& lo, double& hi) {
        const int32_t first = cell / EmptySpace::kBlock * EmptySpace::kBlock;
        const int32_t next = first + EmptySpace::kBlock;
        const double from = first == 0 ? 0.0 : first + 0.5;
        const double to = next >= count[a] ? double(count[a]) : next + 0.5;
        lo = from * res[a] * (1 + 1e-12);
        hi = to * res[a] * (1 - 1e-12);
    };

    for (int32_t c = 0; c < g.W; ++c) {
        double& pixel = pixels[c];
        pixel = 0;
        if (masks) masks[c] = 0;
        T3DFPoint P{-g.W * g.pw / 2 + c * g.pw, -g.H * g.ph / 2 + r * g.ph, DRRDetectorDepth};
        RotateVector(P, g.R);
        const double S[3] = {g.Source.X, g.Source.Y, g.Source.Z};
        const double dir[3] = {P.X + g.Iso.X - S[0], P.Y + g.Iso.Y - S[1], P.Z + g.Iso.Z - S[2]};
        const double E = std::hypot(dir[0], dir[1], dir[2]);
        if (!(E > 0)) continue;
        // Entry and exit of the box along t (0 at the source, 1 at the detector point).
        double tin = 0, tout = std::numeric_limits<double>::infinity();
        for (int a = 0; a < 3; ++a) {
            if (dir[a] == 0) continue;
            const double t1 = (0 - S[a]) / dir[a], t2 = (ext[a] - S[a]) / dir[a];
            tin = std::max(tin, std::min(t1, t2));
            tout = std::min(tout, std::max(t1, t2));
        }
        const double K = (tout - tin) * E;
        const double u[3] = {dir[0] / E, dir[1] / E, dir[2] / E};
        double p[3];
        bool inside = true;
        for (int a = 0; a < 3; ++a) {
            p[a] = S[a] + u[a] * (tin * E + DRRFirstStep);
            inside = inside && p[a] >= 0 && p[a] < ext[a];
        }
        if (!inside) continue;

        // The march in SSE2 pairs: x and y of the position, its quotients by the
        // voxel sizes and their axis splits go together, z alone; the eight CT
        // numbers as four pairs. Each lane does the scalar arithmetic in the
        // same order, so every sample has the same bits.
        double m = DRRFirstStep, sum = 0;
        uint64_t mask = 0;
        __m128d pxy = _mm_set_pd(p[1], p[0]);
        double pz = p[2];
        // The step: the first one short, then the march step.
        const __m128d uxy = _mm_set_pd(u[1], u[0]);
        const __m128d firstXY = _mm_mul_pd(_mm_set1_pd(DRRFirstStep), uxy), stepXY = _mm_mul_pd(_mm_set1_pd(s), uxy);
        const double firstZ = DRRFirstStep * u[2], stepZ = s * u[2];
        __m128d dxy = firstXY;
        double dz = firstZ;
        // The empty block the march was last found in (none at first).
        __m128d loXY = _mm_set1_pd(1), hiXY = _mm_set1_pd(0);
        double loZ = 1, hiZ = 0;
        for (;;) {
            pxy = _mm_add_pd(pxy, dxy);
            pz += dz;
            dxy = stepXY;
            dz = stepZ;
            if (_mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(pxy, loXY), _mm_cmplt_pd(pxy, hiXY))) == 3 && pz > loZ &&
                pz < hiZ) {
                // Inside the box and in a cell of 0: nothing to add, the step goes on.
                m += s;
                if (m > K) break;
                continue;
            }
            const __m128d fxy = _mm_div_pd(pxy, resXY);
            const double fw = pz / CT.resZ;
            if (_mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(fxy, zero), _mm_cmplt_pd(fxy, countXY))) != 3 ||
                !(fw >= 0 && fw < nz))
                break;
            // Axis for x and y: clamp between the outer voxel centres, split.
            const __m128d txy = _mm_sub_pd(_mm_min_pd(_mm_max_pd(fxy, half), topXY), half);
            const __m128i ixy = _mm_cvttpd_epi32(txy);
            const __m128d wxy = _mm_sub_pd(txy, _mm_cvtepi32_pd(ixy));
            const int32_t ai0 = _mm_cvtsi128_si32(ixy), bi0 = _mm_cvtsi128_si32(_mm_shuffle_epi32(ixy, 0x55));
            const int32_t ai1 = std::min(ai0 + 1, nx - 1), bi1 = std::min(bi0 + 1, ny - 1);
            const AxisPos e = Axis(fw, nz);
            if (empty && !empty->Cell(ai0, bi0, e.i0)) {
                if (empty->Block(ai0, bi0, int32_t(e.i0))) {
                    double lo[3], hi[3];
                    blockEdges(0, ai0, lo[0], hi[0]);
                    blockEdges(1, bi0, lo[1], hi[1]);
                    blockEdges(2, int32_t(e.i0), lo[2], hi[2]);
                    loXY = _mm_set_pd(lo[1], lo[0]);
                    hiXY = _mm_set_pd(hi[1], hi[0]);
                    loZ = lo[2];
                    hiZ = hi[2];
                }
                m += s;
                if (m > K) break;
                continue;
            }
            const int16_t* z0 = ct + e.i0 * sxy;
            const int16_t* z1 = ct + e.i1 * sxy;
            const int64_t y0 = bi0 * sx, y1 = bi1 * sx;
            // Lower x of (y0 z0), (y0 z1), (y1 z0), (y1 z1), and the upper x less the lower.
            __m128i lower, upper;
            if (ai1 == ai0 + 1) {
                // Both x of a row in one 32-bit load: the lower in the low half.
                const auto pair = [](const int16_t* q) {
                    int32_t v;
                    std::memcpy(&v, q, sizeof v);
                    return _mm_cvtsi32_si128(v);
                };
                const __m128i both =
                    _mm_unpacklo_epi64(_mm_unpacklo_epi32(pair(z0 + y0 + ai0), pair(z1 + y0 + ai0)),
                                       _mm_unpacklo_epi32(pair(z0 + y1 + ai0), pair(z1 + y1 + ai0)));
                lower = _mm_srai_epi32(_mm_slli_epi32(both, 16), 16);
                upper = _mm_srai_epi32(both, 16);
            } else {
                lower = _mm_set_epi32(z1[y1 + ai0], z0[y1 + ai0], z1[y0 + ai0], z0[y0 + ai0]);
                upper = _mm_set_epi32(z1[y1 + ai1], z0[y1 + ai1], z1[y0 + ai1], z0[y0 + ai1]);
            }
            const __m128i rise = _mm_sub_epi32(upper, lower);
            const __m128d wx = _mm_unpacklo_pd(wxy, wxy), wy = _mm_unpackhi_pd(wxy, wxy);
            // (c00, c01) and (c10, c11): along x.
            const __m128d c0y = _mm_add_pd(_mm_cvtepi32_pd(lower), _mm_mul_pd(wx, _mm_cvtepi32_pd(rise)));
            const __m128d c1y = _mm_add_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(lower, lower)),
                                           _mm_mul_pd(wx, _mm_cvtepi32_pd(_mm_unpackhi_epi64(rise, rise))));
            // (c0, c1): along y; then along z.
            const __m128d cz = _mm_add_pd(c0y, _mm_mul_pd(wy, _mm_sub_pd(c1y, c0y)));
            const double c0 = _mm_cvtsd_f64(cz), c1 = _mm_cvtsd_f64(_mm_unpackhi_pd(cz, cz));
            const double v = c0 + e.f * (c1 - c0);

            if (smask) {
                double at[3];
                _mm_storeu_pd(at, pxy);
                at[2] = pz;
                int32_t idx[3];
                bool in = true;
                for (int k = 0; k < 3 && in; ++k)
                    in = TruncToInt32((at[k] + so[k]) / sres[k], idx[k]) && idx[k] >= 0 && idx[k] < scount[k];
                // Every bit is a structure, bit 63 included.
                if (in)
                    mask |=
                        smask[idx[0] + idx[1] * int64_t(scount[0]) + idx[2] * int64_t(scount[0]) * scount[1]];
            }

            double O = 1;
            if (windows) {
                for (const DRRCfgPar& w : CFG) {
                    if (w.clipFlg && (m < w.clipMin || m > w.clipMax)) {
                        O = 0;
                        break;
                    }
                    if (w.Wght > 0) {
                        if (w.CTmin < v && v < w.CTmax) {
                            O = w.Wght;
                            break;
                        }
                        O = 0;
                    }
                }
            }
            // Each sample stands for the step ahead of it; the part of the
            // last step beyond the box exit is taken off again.
            m += s;
            sum += s * mu * O * v;
            if (m > K) {
                sum -= (m - K) * mu * O * v;
                break;
            }
        }
        pixel = (1 - std::exp(-sum)) * 10000;
        if (masks) masks[c] = mask;
    }
}

} // namespace

void DRRRows(const DRRGeometry& g, const TCTVolume& CT, const TStrucVolume* SVOL, const DRRCfgArray& CFG,
             double* pixels, uint64_t* masks) {
    const bool skip = CT.ct() && CT.VoxelCount() > 0 && !(SVOL && masks);
    const EmptySpace empty = skip ? FindEmptySpace(CT) : EmptySpace{};
#pragma omp parallel for schedule(dynamic)
    for (int32_t r = 0; r < g.H; ++r)
        MarchRow(g, CT, SVOL, CFG, r, pixels + int64_t(r) * g.W, masks ? masks + int64_t(r) * g.W : nullptr,
                 skip ? &empty : nullptr);
}

DRREngine::DRREngine(const TCTVolume& CT, std::unique_ptr<TSlice>& image,
                     std::unique_ptr<TStrucSlice>& structures)
    : TProcessEngine("Refreshing the DRR", false), VOL(CT), sDRR(image), stDRR(structures) {}

void DRREngine::DoProcess() {
    const DRRGeometry g = DRRSetup(VOL, IsoPoint, exSID, Ang);
    sDRR.reset();
    if (g.Valid) {
        sDRR = std::make_unique<TSlice>(AxisZ, g.W, g.H, g.pw, g.ph, 0, 0, lbDose);
        if (sDRR->Error > 0) sDRR.reset();
    }
    if (sDRR && SVOL) {
        stDRR.reset();
        stDRR = std::make_unique<TStrucSlice>(AxisZ, g.W, g.H, g.pw, g.ph, 0, 0);
        if (stDRR->Error > 0) sDRR.reset();
    }
    if (!sDRR) {
        // No picture: the engine still ends stopped, so a waiting window closes.
        StopProcess();
        return;
    }
    HideProgress();
    DRRRows(g, VOL, SVOL, CFG, sDRR->dose(), SVOL ? stDRR->masks() : nullptr);
    sDRR->SetMaxMin();
    StopProcess();
}

ProcessResult ComputeDRR(const TCTVolume& CTVol, const TStrucVolume* StrVol, const T3DFPoint& IsoPoint,
                         double exSID, const T3DAngles& Ang, const DRRCfgArray& CFG,
                         std::unique_ptr<TSlice>& sDRR, std::unique_ptr<TStrucSlice>& stDRR) {
    DRREngine engine(CTVol, sDRR, stDRR);
    engine.SVOL = StrVol;
    engine.IsoPoint = IsoPoint;
    engine.exSID = exSID;
    engine.Ang = Ang;
    engine.CFG = CFG;
    return engine.InitProcess(100);
}

} // namespace voren
