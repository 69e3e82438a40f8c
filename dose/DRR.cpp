#include "dose/DRR.h"

#include "dose/CTVolume.h"
#include "dose/StrucVolume.h"
#include "model/Format.h"
#include "model/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>
#include <limits>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#define VOREN_DRR_VECTOR 1
#else
#define VOREN_DRR_VECTOR 0
#endif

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
    std::vector<uint8_t> occupied;   // per cell: 1 when one of its CT numbers is not 0
    std::vector<uint8_t> emptyBlock; // per block: 1 when none of its cells is occupied
    bool Cell(int64_t i, int64_t j, int64_t k) const {
        return occupied[size_t(i + j * nx + k * nx * int64_t(ny))];
    }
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
                        e.emptyBlock[size_t(i / EmptySpace::kBlock +
                                            (j / EmptySpace::kBlock) * int64_t(e.bx) +
                                            kb * int64_t(e.bx) * e.by)] = 0;
    return e;
}

// The ray of pixel (c, r): its first point just inside the CT box, its
// direction and its length K inside the box; `inside` is false for a ray
// that misses the box.
struct RayStart {
    double p[3], u[3], K;
    bool inside;
};
RayStart StartRay(const DRRGeometry& g, int32_t r, int32_t c) {
    RayStart ray{};
    T3DFPoint P{-g.W * g.pw / 2 + c * g.pw, -g.H * g.ph / 2 + r * g.ph, DRRDetectorDepth};
    RotateVector(P, g.R);
    const double ext[3] = {g.EX, g.EY, g.EZ};
    const double S[3] = {g.Source.X, g.Source.Y, g.Source.Z};
    const double dir[3] = {P.X + g.Iso.X - S[0], P.Y + g.Iso.Y - S[1], P.Z + g.Iso.Z - S[2]};
    const double E = std::hypot(dir[0], dir[1], dir[2]);
    if (!(E > 0)) return ray;
    // Entry and exit of the box along t (0 at the source, 1 at the detector point).
    double tin = 0, tout = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        if (dir[a] == 0) continue;
        const double t1 = (0 - S[a]) / dir[a], t2 = (ext[a] - S[a]) / dir[a];
        tin = std::max(tin, std::min(t1, t2));
        tout = std::min(tout, std::max(t1, t2));
    }
    ray.K = (tout - tin) * E;
    ray.inside = true;
    for (int a = 0; a < 3; ++a) {
        ray.u[a] = dir[a] / E;
        ray.p[a] = S[a] + ray.u[a] * (tin * E + DRRFirstStep);
        ray.inside = ray.inside && ray.p[a] >= 0 && ray.p[a] < ext[a];
    }
    return ray;
}

void MarchRow(const DRRGeometry& g, const TCTVolume& CT, const TStrucVolume* SVOL, const DRRCfgArray& CFG,
              int32_t r, double* pixels, uint64_t* masks, const EmptySpace* empty);

} // namespace

void DRRRow(const DRRGeometry& g, const TCTVolume& CT, const TStrucVolume* SVOL, const DRRCfgArray& CFG,
            int32_t r, double* pixels, uint64_t* masks) {
    MarchRow(g, CT, SVOL, CFG, r, pixels, masks, nullptr);
}

namespace {

// The structure grid as the march reads it (no masks: smask is null).
struct StrucGrid {
    const uint64_t* smask = nullptr;
    double so[3] = {0, 0, 0}, sres[3] = {1, 1, 1};
    int32_t scount[3] = {0, 0, 0};
    StrucGrid(const TCTVolume& CT, const TStrucVolume* SVOL, const uint64_t* masks) {
        if (!SVOL || !masks) return;
        smask = SVOL->masks();
        so[0] = CT.xMin - SVOL->xMin, so[1] = CT.yMin - SVOL->yMin, so[2] = CT.zMin - SVOL->zMin;
        sres[0] = SVOL->resX, sres[1] = SVOL->resY, sres[2] = SVOL->resZ;
        scount[0] = SVOL->SizeX, scount[1] = SVOL->SizeY, scount[2] = SVOL->SizeZ;
    }
};

bool AnyWindow(const DRRCfgArray& CFG) {
    bool windows = false;
    for (const DRRCfgPar& w : CFG) windows = windows || w.clipFlg || w.Wght > 0;
    return windows;
}

void MarchRow(const DRRGeometry& g, const TCTVolume& CT, const TStrucVolume* SVOL, const DRRCfgArray& CFG,
              int32_t r, double* pixels, uint64_t* masks, const EmptySpace* empty) {
    const int16_t* ct = CT.ct();
    const int32_t nx = CT.SizeX, ny = CT.SizeY, nz = CT.SizeZ;
    const int64_t sx = nx, sxy = int64_t(nx) * ny;
    const double s = g.Step;
    // Structure voxel of a point of the CT frame: the structure grid in the same frame.
    const StrucGrid sg(CT, SVOL, masks);
    const uint64_t* smask = sg.smask;
    const auto& so = sg.so;
    const auto& sres = sg.sres;
    const auto& scount = sg.scount;
    const bool windows = AnyWindow(CFG);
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
        const RayStart ray = StartRay(g, r, c);
        if (!ray.inside) continue;
        const double K = ray.K;
        const double* u = ray.u;
        const double* p = ray.p;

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
        const __m128d firstXY = _mm_mul_pd(_mm_set1_pd(DRRFirstStep), uxy),
                      stepXY = _mm_mul_pd(_mm_set1_pd(s), uxy);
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
            if (_mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(pxy, loXY), _mm_cmplt_pd(pxy, hiXY))) == 3 &&
                pz > loZ && pz < hiZ) {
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

#if VOREN_DRR_VECTOR
// The vector marches: four (AVX2) or eight (AVX-512) neighbouring rays of a
// row at once, one in each lane. Each lane does the scalar march's arithmetic
// in the same order (this file is built without fused multiply-add), so every
// pixel and mask has the plain march's bits; a lane whose ray has ended keeps
// its sum while the others go on. Cells of CT number 0 are not skipped: their
// samples add exactly 0, as the skipping march takes them to. Both x of a CT
// row come in one 32-bit load (at the last column, the pair that ends there).
// CT and structure offsets are 32-bit: DRRRows takes the scalar march for
// larger grids.

// The rays of columns c0 .. c0 + L - 1 of row r (those past the row's end
// and those that miss the box are off); their pixels and masks start at 0.
template <int L> struct Lanes {
    alignas(64) double P[3][L] = {}, U[3][L] = {}, K[L] = {};
    unsigned on = 0;
    Lanes(const DRRGeometry& g, int32_t r, int32_t c0, double* pixels, uint64_t* masks) {
        for (int l = 0; l < L && c0 + l < g.W; ++l) {
            pixels[c0 + l] = 0;
            if (masks) masks[c0 + l] = 0;
            const RayStart ray = StartRay(g, r, c0 + l);
            if (!ray.inside) continue;
            for (int a = 0; a < 3; ++a) P[a][l] = ray.p[a], U[a][l] = ray.u[a];
            K[l] = ray.K;
            on |= 1u << l;
        }
    }
    // The pixels of the rays that were on, from their sums.
    void Finish(const double* sum, const uint64_t* mask, int32_t c0, double* pixels, uint64_t* masks) const {
        for (int l = 0; l < L; ++l)
            if (on & (1u << l)) {
                pixels[c0 + l] = (1 - std::exp(-sum[l])) * 10000;
                if (masks) masks[c0 + l] = mask[l];
            }
    }
};

__attribute__((target("avx2"))) void MarchRowAVX2(const DRRGeometry& g, const TCTVolume& CT,
                                                  const TStrucVolume* SVOL, const DRRCfgArray& CFG, int32_t r,
                                                  double* pixels, uint64_t* masks) {
    const int16_t* ct = CT.ct();
    const int32_t nx = CT.SizeX, ny = CT.SizeY, nz = CT.SizeZ;
    const double s = g.Step;
    const double mu = DRRAttenuation / 1000;
    const bool windows = AnyWindow(CFG);
    const StrucGrid sg(CT, SVOL, masks);
    const __m256d resX = _mm256_set1_pd(CT.resX), resY = _mm256_set1_pd(CT.resY),
                  resZ = _mm256_set1_pd(CT.resZ);
    const __m256d cntX = _mm256_set1_pd(nx), cntY = _mm256_set1_pd(ny), cntZ = _mm256_set1_pd(nz);
    const __m256d topX = _mm256_set1_pd(nx - 0.5), topY = _mm256_set1_pd(ny - 0.5),
                  topZ = _mm256_set1_pd(nz - 0.5);
    const __m256d zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1);
    const __m256d vs = _mm256_set1_pd(s), vmu = _mm256_set1_pd(mu), smu = _mm256_set1_pd(s * mu);
    const __m128i lastX = _mm_set1_epi32(nx - 1), lastY = _mm_set1_epi32(ny - 1),
                  lastZ = _mm_set1_epi32(nz - 1);
    const __m128i oneI = _mm_set1_epi32(1), rowI = _mm_set1_epi32(nx),
                  planeI = _mm_set1_epi32(int32_t(int64_t(nx) * ny));
    const __m256d soX = _mm256_set1_pd(sg.so[0]), soY = _mm256_set1_pd(sg.so[1]),
                  soZ = _mm256_set1_pd(sg.so[2]);
    const __m256d sresX = _mm256_set1_pd(sg.sres[0]), sresY = _mm256_set1_pd(sg.sres[1]),
                  sresZ = _mm256_set1_pd(sg.sres[2]);
    const __m128i scX = _mm_set1_epi32(sg.scount[0]), scY = _mm_set1_epi32(sg.scount[1]),
                  scZ = _mm_set1_epi32(sg.scount[2]), minus1 = _mm_set1_epi32(-1);
    const __m128i srowI = _mm_set1_epi32(sg.scount[0]),
                  splaneI = _mm_set1_epi32(int32_t(int64_t(sg.scount[0]) * sg.scount[1]));
    // The lanes of a mask of four.
    const __m256i laneBits = _mm256_set_epi64x(8, 4, 2, 1);
    const auto ld = [ct](int32_t n) {
        int v;
        std::memcpy(&v, ct + n, sizeof v);
        return v;
    };

    for (int32_t c0 = 0; c0 < g.W; c0 += 4) {
        const Lanes<4> rays(g, r, c0, pixels, masks);
        if (!rays.on) continue;
        __m256d px = _mm256_load_pd(rays.P[0]), py = _mm256_load_pd(rays.P[1]),
                pz = _mm256_load_pd(rays.P[2]);
        const __m256d ux = _mm256_load_pd(rays.U[0]), uy = _mm256_load_pd(rays.U[1]),
                      uz = _mm256_load_pd(rays.U[2]);
        const __m256d K = _mm256_load_pd(rays.K);
        // All bits set in the lanes that are on (an integer test: the lane
        // bits as doubles would be denormals, zero wherever they are flushed).
        __m256d on = _mm256_castsi256_pd(
            _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(rays.on), laneBits), laneBits));
        const __m256d first = _mm256_set1_pd(DRRFirstStep);
        __m256d dx = _mm256_mul_pd(first, ux), dy = _mm256_mul_pd(first, uy), dz = _mm256_mul_pd(first, uz);
        const __m256d sx = _mm256_mul_pd(vs, ux), sy = _mm256_mul_pd(vs, uy), sz = _mm256_mul_pd(vs, uz);
        __m256d m = first, sum = zero;
        uint64_t mask[4] = {0, 0, 0, 0};
        for (;;) {
            px = _mm256_add_pd(px, dx);
            py = _mm256_add_pd(py, dy);
            pz = _mm256_add_pd(pz, dz);
            dx = sx, dy = sy, dz = sz;
            const __m256d fx = _mm256_div_pd(px, resX), fy = _mm256_div_pd(py, resY),
                          fz = _mm256_div_pd(pz, resZ);
            const __m256d in = _mm256_and_pd(
                _mm256_and_pd(
                    _mm256_and_pd(_mm256_cmp_pd(fx, zero, _CMP_GE_OQ), _mm256_cmp_pd(fx, cntX, _CMP_LT_OQ)),
                    _mm256_and_pd(_mm256_cmp_pd(fy, zero, _CMP_GE_OQ), _mm256_cmp_pd(fy, cntY, _CMP_LT_OQ))),
                _mm256_and_pd(_mm256_cmp_pd(fz, zero, _CMP_GE_OQ), _mm256_cmp_pd(fz, cntZ, _CMP_LT_OQ)));
            on = _mm256_and_pd(on, in);
            if (_mm256_movemask_pd(on) == 0) break;
            // Clamp between the outer voxel centres and split, as Axis does.
            const __m256d tx = _mm256_sub_pd(_mm256_min_pd(_mm256_max_pd(fx, half), topX), half);
            const __m256d ty = _mm256_sub_pd(_mm256_min_pd(_mm256_max_pd(fy, half), topY), half);
            const __m256d tz = _mm256_sub_pd(_mm256_min_pd(_mm256_max_pd(fz, half), topZ), half);
            const __m128i ix = _mm256_cvttpd_epi32(tx), iy = _mm256_cvttpd_epi32(ty);
            const __m128i iz = _mm_min_epi32(_mm256_cvttpd_epi32(tz), lastZ);
            const __m256d wx = _mm256_sub_pd(tx, _mm256_cvtepi32_pd(ix));
            const __m256d wy = _mm256_sub_pd(ty, _mm256_cvtepi32_pd(iy));
            const __m256d wz = _mm256_sub_pd(tz, _mm256_cvtepi32_pd(iz));
            const __m128i iy1 = _mm_min_epi32(_mm_add_epi32(iy, oneI), lastY);
            const __m128i iz1 = _mm_min_epi32(_mm_add_epi32(iz, oneI), lastZ);
            const __m128i edge = _mm_cmpeq_epi32(ix, lastX); // -1 at the last column
            const __m128i xb = _mm_add_epi32(ix, edge);
            const __m128i z0 = _mm_mullo_epi32(iz, planeI), z1 = _mm_mullo_epi32(iz1, planeI);
            const __m128i y0 = _mm_add_epi32(_mm_mullo_epi32(iy, rowI), xb);
            const __m128i y1 = _mm_add_epi32(_mm_mullo_epi32(iy1, rowI), xb);
            // (y0 z0 | y0 z1) and (y1 z0 | y1 z1), four lanes each.
            alignas(32) int32_t at[16];
            _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                               _mm256_set_m128i(_mm_add_epi32(z1, y0), _mm_add_epi32(z0, y0)));
            _mm256_store_si256(reinterpret_cast<__m256i*>(at + 8),
                               _mm256_set_m128i(_mm_add_epi32(z1, y1), _mm_add_epi32(z0, y1)));
            const __m256i q0 = _mm256_setr_epi32(ld(at[0]), ld(at[1]), ld(at[2]), ld(at[3]), ld(at[4]),
                                                 ld(at[5]), ld(at[6]), ld(at[7]));
            const __m256i q1 = _mm256_setr_epi32(ld(at[8]), ld(at[9]), ld(at[10]), ld(at[11]), ld(at[12]),
                                                 ld(at[13]), ld(at[14]), ld(at[15]));
            const __m256i edge2 = _mm256_set_m128i(edge, edge);
            const __m256i up0 = _mm256_srai_epi32(q0, 16), up1 = _mm256_srai_epi32(q1, 16);
            const __m256i lo0 =
                _mm256_blendv_epi8(_mm256_srai_epi32(_mm256_slli_epi32(q0, 16), 16), up0, edge2);
            const __m256i lo1 =
                _mm256_blendv_epi8(_mm256_srai_epi32(_mm256_slli_epi32(q1, 16), 16), up1, edge2);
            const __m256i rise0 = _mm256_sub_epi32(up0, lo0), rise1 = _mm256_sub_epi32(up1, lo1);
            // Along x: a (y0 z0), b (y0 z1), c (y1 z0), d (y1 z1); then along y, then z.
            const __m256d a =
                _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(lo0)),
                              _mm256_mul_pd(wx, _mm256_cvtepi32_pd(_mm256_castsi256_si128(rise0))));
            const __m256d b =
                _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(lo0, 1)),
                              _mm256_mul_pd(wx, _mm256_cvtepi32_pd(_mm256_extracti128_si256(rise0, 1))));
            const __m256d c =
                _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(lo1)),
                              _mm256_mul_pd(wx, _mm256_cvtepi32_pd(_mm256_castsi256_si128(rise1))));
            const __m256d d =
                _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(lo1, 1)),
                              _mm256_mul_pd(wx, _mm256_cvtepi32_pd(_mm256_extracti128_si256(rise1, 1))));
            const __m256d e0 = _mm256_add_pd(a, _mm256_mul_pd(wy, _mm256_sub_pd(c, a)));
            const __m256d e1 = _mm256_add_pd(b, _mm256_mul_pd(wy, _mm256_sub_pd(d, b)));
            const __m256d v = _mm256_add_pd(e0, _mm256_mul_pd(wz, _mm256_sub_pd(e1, e0)));

            if (sg.smask) {
                // The structure voxel of each sample; out of range in any axis (or out of int32) collects
                // nothing.
                const __m128i jx = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_add_pd(px, soX), sresX));
                const __m128i jy = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_add_pd(py, soY), sresY));
                const __m128i jz = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_add_pd(pz, soZ), sresZ));
                const __m128i inS = _mm_and_si128(
                    _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(jx, minus1), _mm_cmpgt_epi32(scX, jx)),
                                  _mm_and_si128(_mm_cmpgt_epi32(jy, minus1), _mm_cmpgt_epi32(scY, jy))),
                    _mm_and_si128(_mm_cmpgt_epi32(jz, minus1), _mm_cmpgt_epi32(scZ, jz)));
                const int take = _mm_movemask_ps(_mm_castsi128_ps(inS)) & _mm256_movemask_pd(on);
                alignas(16) int32_t n[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(n),
                                _mm_add_epi32(_mm_add_epi32(jx, _mm_mullo_epi32(jy, srowI)),
                                              _mm_mullo_epi32(jz, splaneI)));
                for (int l = 0; l < 4; ++l)
                    if (take & (1 << l)) mask[l] |= sg.smask[n[l]];
            }

            __m256d O = one;
            if (windows) {
                __m256d decided = zero;
                for (const DRRCfgPar& w : CFG) {
                    if (w.clipFlg) {
                        const __m256d out =
                            _mm256_or_pd(_mm256_cmp_pd(m, _mm256_set1_pd(w.clipMin), _CMP_LT_OQ),
                                         _mm256_cmp_pd(m, _mm256_set1_pd(w.clipMax), _CMP_GT_OQ));
                        const __m256d now = _mm256_andnot_pd(decided, out);
                        O = _mm256_blendv_pd(O, zero, now);
                        decided = _mm256_or_pd(decided, now);
                    }
                    if (w.Wght > 0) {
                        const __m256d hit =
                            _mm256_and_pd(_mm256_cmp_pd(_mm256_set1_pd(w.CTmin), v, _CMP_LT_OQ),
                                          _mm256_cmp_pd(v, _mm256_set1_pd(w.CTmax), _CMP_LT_OQ));
                        O = _mm256_blendv_pd(_mm256_blendv_pd(zero, _mm256_set1_pd(w.Wght), hit), O, decided);
                        decided = _mm256_or_pd(decided, hit);
                    }
                }
            }
            // Each sample stands for the step ahead of it; the part of the
            // last step beyond the box exit is taken off again.
            m = _mm256_add_pd(m, vs);
            sum = _mm256_blendv_pd(sum, _mm256_add_pd(sum, _mm256_mul_pd(_mm256_mul_pd(smu, O), v)), on);
            const __m256d past = _mm256_and_pd(on, _mm256_cmp_pd(m, K, _CMP_GT_OQ));
            if (_mm256_movemask_pd(past) != 0) {
                const __m256d over =
                    _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(m, K), vmu), O), v);
                sum = _mm256_blendv_pd(sum, _mm256_sub_pd(sum, over), past);
                on = _mm256_andnot_pd(past, on);
                if (_mm256_movemask_pd(on) == 0) break;
            }
        }
        alignas(32) double sums[4];
        _mm256_store_pd(sums, sum);
        rays.Finish(sums, mask, c0, pixels, masks);
    }
}

// GCC 12 takes the AVX-512 intrinsics' undefined sources for uninitialized values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Eight lanes; the CT numbers by two gathers of sixteen 32-bit pairs, the masks by one of eight.
__attribute__((target("avx512f"))) void MarchRowAVX512(const DRRGeometry& g, const TCTVolume& CT,
                                                       const TStrucVolume* SVOL, const DRRCfgArray& CFG,
                                                       int32_t r, double* pixels, uint64_t* masks) {
    const int* ct = reinterpret_cast<const int*>(CT.ct());
    const int32_t nx = CT.SizeX, ny = CT.SizeY, nz = CT.SizeZ;
    const double s = g.Step;
    const double mu = DRRAttenuation / 1000;
    const bool windows = AnyWindow(CFG);
    const StrucGrid sg(CT, SVOL, masks);
    const __m512d resX = _mm512_set1_pd(CT.resX), resY = _mm512_set1_pd(CT.resY),
                  resZ = _mm512_set1_pd(CT.resZ);
    const __m512d cntX = _mm512_set1_pd(nx), cntY = _mm512_set1_pd(ny), cntZ = _mm512_set1_pd(nz);
    const __m512d topX = _mm512_set1_pd(nx - 0.5), topY = _mm512_set1_pd(ny - 0.5),
                  topZ = _mm512_set1_pd(nz - 0.5);
    const __m512d zero = _mm512_setzero_pd(), half = _mm512_set1_pd(0.5), one = _mm512_set1_pd(1);
    const __m512d vs = _mm512_set1_pd(s), vmu = _mm512_set1_pd(mu), smu = _mm512_set1_pd(s * mu);
    const __m256i lastX = _mm256_set1_epi32(nx - 1), lastY = _mm256_set1_epi32(ny - 1),
                  lastZ = _mm256_set1_epi32(nz - 1);
    const __m256i oneI = _mm256_set1_epi32(1), rowI = _mm256_set1_epi32(nx),
                  planeI = _mm256_set1_epi32(int32_t(int64_t(nx) * ny));
    const __m512d soX = _mm512_set1_pd(sg.so[0]), soY = _mm512_set1_pd(sg.so[1]),
                  soZ = _mm512_set1_pd(sg.so[2]);
    const __m512d sresX = _mm512_set1_pd(sg.sres[0]), sresY = _mm512_set1_pd(sg.sres[1]),
                  sresZ = _mm512_set1_pd(sg.sres[2]);
    const __m256i scX = _mm256_set1_epi32(sg.scount[0]), scY = _mm256_set1_epi32(sg.scount[1]),
                  scZ = _mm256_set1_epi32(sg.scount[2]), minus1 = _mm256_set1_epi32(-1);
    const __m256i srowI = _mm256_set1_epi32(sg.scount[0]),
                  splaneI = _mm256_set1_epi32(int32_t(int64_t(sg.scount[0]) * sg.scount[1]));

    for (int32_t c0 = 0; c0 < g.W; c0 += 8) {
        const Lanes<8> rays(g, r, c0, pixels, masks);
        if (!rays.on) continue;
        __mmask8 on = __mmask8(rays.on);
        __m512d px = _mm512_load_pd(rays.P[0]), py = _mm512_load_pd(rays.P[1]),
                pz = _mm512_load_pd(rays.P[2]);
        const __m512d ux = _mm512_load_pd(rays.U[0]), uy = _mm512_load_pd(rays.U[1]),
                      uz = _mm512_load_pd(rays.U[2]);
        const __m512d K = _mm512_load_pd(rays.K);
        const __m512d first = _mm512_set1_pd(DRRFirstStep);
        __m512d dx = _mm512_mul_pd(first, ux), dy = _mm512_mul_pd(first, uy), dz = _mm512_mul_pd(first, uz);
        const __m512d sx = _mm512_mul_pd(vs, ux), sy = _mm512_mul_pd(vs, uy), sz = _mm512_mul_pd(vs, uz);
        __m512d m = first, sum = zero;
        __m512i mask = _mm512_setzero_si512();
        for (;;) {
            px = _mm512_add_pd(px, dx);
            py = _mm512_add_pd(py, dy);
            pz = _mm512_add_pd(pz, dz);
            dx = sx, dy = sy, dz = sz;
            const __m512d fx = _mm512_div_pd(px, resX), fy = _mm512_div_pd(py, resY),
                          fz = _mm512_div_pd(pz, resZ);
            on = _mm512_mask_cmp_pd_mask(on, fx, zero, _CMP_GE_OQ);
            on = _mm512_mask_cmp_pd_mask(on, fx, cntX, _CMP_LT_OQ);
            on = _mm512_mask_cmp_pd_mask(on, fy, zero, _CMP_GE_OQ);
            on = _mm512_mask_cmp_pd_mask(on, fy, cntY, _CMP_LT_OQ);
            on = _mm512_mask_cmp_pd_mask(on, fz, zero, _CMP_GE_OQ);
            on = _mm512_mask_cmp_pd_mask(on, fz, cntZ, _CMP_LT_OQ);
            if (!on) break;
            const __m512d tx = _mm512_sub_pd(_mm512_min_pd(_mm512_max_pd(fx, half), topX), half);
            const __m512d ty = _mm512_sub_pd(_mm512_min_pd(_mm512_max_pd(fy, half), topY), half);
            const __m512d tz = _mm512_sub_pd(_mm512_min_pd(_mm512_max_pd(fz, half), topZ), half);
            const __m256i ix = _mm512_cvttpd_epi32(tx), iy = _mm512_cvttpd_epi32(ty);
            const __m256i iz = _mm256_min_epi32(_mm512_cvttpd_epi32(tz), lastZ);
            const __m512d wx = _mm512_sub_pd(tx, _mm512_cvtepi32_pd(ix));
            const __m512d wy = _mm512_sub_pd(ty, _mm512_cvtepi32_pd(iy));
            const __m512d wz = _mm512_sub_pd(tz, _mm512_cvtepi32_pd(iz));
            const __m256i iy1 = _mm256_min_epi32(_mm256_add_epi32(iy, oneI), lastY);
            const __m256i iz1 = _mm256_min_epi32(_mm256_add_epi32(iz, oneI), lastZ);
            const __m256i edge = _mm256_cmpeq_epi32(ix, lastX);
            const __m256i xb = _mm256_add_epi32(ix, edge);
            const __m256i z0 = _mm256_mullo_epi32(iz, planeI), z1 = _mm256_mullo_epi32(iz1, planeI);
            const __m256i y0 = _mm256_add_epi32(_mm256_mullo_epi32(iy, rowI), xb);
            const __m256i y1 = _mm256_add_epi32(_mm256_mullo_epi32(iy1, rowI), xb);
            const __m512i at0 = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_add_epi32(z0, y0)),
                                                   _mm256_add_epi32(z1, y0), 1);
            const __m512i at1 = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_add_epi32(z0, y1)),
                                                   _mm256_add_epi32(z1, y1), 1);
            const __m512i q0 = _mm512_i32gather_epi32(at0, ct, 2), q1 = _mm512_i32gather_epi32(at1, ct, 2);
            const unsigned e8 = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(edge)));
            const __mmask16 e16 = __mmask16(e8 | (e8 << 8));
            const __m512i up0 = _mm512_srai_epi32(q0, 16), up1 = _mm512_srai_epi32(q1, 16);
            const __m512i lo0 =
                _mm512_mask_blend_epi32(e16, _mm512_srai_epi32(_mm512_slli_epi32(q0, 16), 16), up0);
            const __m512i lo1 =
                _mm512_mask_blend_epi32(e16, _mm512_srai_epi32(_mm512_slli_epi32(q1, 16), 16), up1);
            const __m512i rise0 = _mm512_sub_epi32(up0, lo0), rise1 = _mm512_sub_epi32(up1, lo1);
            const __m512d a =
                _mm512_add_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(lo0)),
                              _mm512_mul_pd(wx, _mm512_cvtepi32_pd(_mm512_castsi512_si256(rise0))));
            const __m512d b =
                _mm512_add_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(lo0, 1)),
                              _mm512_mul_pd(wx, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(rise0, 1))));
            const __m512d c =
                _mm512_add_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(lo1)),
                              _mm512_mul_pd(wx, _mm512_cvtepi32_pd(_mm512_castsi512_si256(rise1))));
            const __m512d d =
                _mm512_add_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(lo1, 1)),
                              _mm512_mul_pd(wx, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(rise1, 1))));
            const __m512d e0 = _mm512_add_pd(a, _mm512_mul_pd(wy, _mm512_sub_pd(c, a)));
            const __m512d e1 = _mm512_add_pd(b, _mm512_mul_pd(wy, _mm512_sub_pd(d, b)));
            const __m512d v = _mm512_add_pd(e0, _mm512_mul_pd(wz, _mm512_sub_pd(e1, e0)));

            if (sg.smask) {
                const __m256i jx = _mm512_cvttpd_epi32(_mm512_div_pd(_mm512_add_pd(px, soX), sresX));
                const __m256i jy = _mm512_cvttpd_epi32(_mm512_div_pd(_mm512_add_pd(py, soY), sresY));
                const __m256i jz = _mm512_cvttpd_epi32(_mm512_div_pd(_mm512_add_pd(pz, soZ), sresZ));
                const __m256i inS = _mm256_and_si256(
                    _mm256_and_si256(
                        _mm256_and_si256(_mm256_cmpgt_epi32(jx, minus1), _mm256_cmpgt_epi32(scX, jx)),
                        _mm256_and_si256(_mm256_cmpgt_epi32(jy, minus1), _mm256_cmpgt_epi32(scY, jy))),
                    _mm256_and_si256(_mm256_cmpgt_epi32(jz, minus1), _mm256_cmpgt_epi32(scZ, jz)));
                const __mmask8 take = __mmask8(unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(inS))) & on);
                const __m256i n = _mm256_add_epi32(_mm256_add_epi32(jx, _mm256_mullo_epi32(jy, srowI)),
                                                   _mm256_mullo_epi32(jz, splaneI));
                mask = _mm512_or_si512(
                    mask, _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), take, n, sg.smask, 8));
            }

            __m512d O = one;
            if (windows) {
                __mmask8 decided = 0;
                for (const DRRCfgPar& w : CFG) {
                    if (w.clipFlg) {
                        const __mmask8 out =
                            __mmask8(_mm512_cmp_pd_mask(m, _mm512_set1_pd(w.clipMin), _CMP_LT_OQ) |
                                     _mm512_cmp_pd_mask(m, _mm512_set1_pd(w.clipMax), _CMP_GT_OQ));
                        const __mmask8 now = __mmask8(out & ~decided);
                        O = _mm512_mask_blend_pd(now, O, zero);
                        decided = __mmask8(decided | now);
                    }
                    if (w.Wght > 0) {
                        const __mmask8 in =
                            __mmask8(_mm512_cmp_pd_mask(_mm512_set1_pd(w.CTmin), v, _CMP_LT_OQ) &
                                     _mm512_cmp_pd_mask(v, _mm512_set1_pd(w.CTmax), _CMP_LT_OQ));
                        O = _mm512_mask_blend_pd(__mmask8(~decided), O,
                                                 _mm512_mask_blend_pd(in, zero, _mm512_set1_pd(w.Wght)));
                        decided = __mmask8(decided | in);
                    }
                }
            }
            m = _mm512_add_pd(m, vs);
            sum = _mm512_mask_add_pd(sum, on, sum, _mm512_mul_pd(_mm512_mul_pd(smu, O), v));
            const __mmask8 past = _mm512_mask_cmp_pd_mask(on, m, K, _CMP_GT_OQ);
            if (past) {
                const __m512d over =
                    _mm512_mul_pd(_mm512_mul_pd(_mm512_mul_pd(_mm512_sub_pd(m, K), vmu), O), v);
                sum = _mm512_mask_sub_pd(sum, past, sum, over);
                on = __mmask8(on & ~past);
                if (!on) break;
            }
        }
        alignas(64) double sums[8];
        alignas(64) uint64_t lanes[8];
        _mm512_store_pd(sums, sum);
        _mm512_store_si512(lanes, mask);
        rays.Finish(sums, lanes, c0, pixels, masks);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
} // namespace

bool DRRMarchAvailable(DRRMarch march) {
    switch (march) {
#if VOREN_DRR_VECTOR
    case DRRMarch::AVX2:
        return __builtin_cpu_supports("avx2");
    case DRRMarch::AVX512:
        return __builtin_cpu_supports("avx512f");
#else
    case DRRMarch::AVX2:
    case DRRMarch::AVX512:
        return false;
#endif
    default:
        return true;
    }
}

void DRRRows(const DRRGeometry& g, const TCTVolume& CT, const TStrucVolume* SVOL, const DRRCfgArray& CFG,
             double* pixels, uint64_t* masks, DRRMarch march) {
    if (march == DRRMarch::Auto)
        march = DRRMarchAvailable(DRRMarch::AVX512) ? DRRMarch::AVX512
                : DRRMarchAvailable(DRRMarch::AVX2) ? DRRMarch::AVX2
                                                    : DRRMarch::Scalar;
    // The vector marches' offsets are 32-bit, and they read both x of a row at once.
    constexpr int64_t kMost = std::numeric_limits<int32_t>::max();
    const bool vector = march != DRRMarch::Scalar && DRRMarchAvailable(march) && CT.ct() && CT.SizeX >= 2 &&
                        CT.VoxelCount() <= kMost && !(SVOL && masks && SVOL->VoxelCount() > kMost);
#if VOREN_DRR_VECTOR
    if (vector) {
        const bool wide = march == DRRMarch::AVX512;
#pragma omp parallel for schedule(dynamic)
        for (int32_t r = 0; r < g.H; ++r) {
            double* const p = pixels + int64_t(r) * g.W;
            uint64_t* const k = masks ? masks + int64_t(r) * g.W : nullptr;
            if (wide)
                MarchRowAVX512(g, CT, SVOL, CFG, r, p, k);
            else
                MarchRowAVX2(g, CT, SVOL, CFG, r, p, k);
        }
        return;
    }
#else
    (void)vector;
#endif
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
