/*
 * Computes a gamma index for each point of a measured curve by brute-force search in a dose
 * volume, then condenses the gamma curve into a histogram and a small table of averages. DoProcess
 * derives one lattice from the distance criterion and the voxel size, lets SearchGammaPoint fill
 * one result slot per point, and converts the slots to the four output curves after the last
 * block. The criteria, the curves and the volume must therefore be set before it runs.
 * GammaHistogram and GammaGridRows work later on a finished gamma curve and share no state with
 * the engine.
 */
#include "evaluation/CurveGamma.h"

#include "model/Format.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace voren::evaluation {

GammaLattice MakeGammaLattice(double deltadist, const TVolume& vol) {
    GammaLattice L;
    // The cap bounds the cost, which grows with the cube of the half-width: deltadist 0.2 gives
    // 1.0 cm, while 0.4 would give 2.0 and is cut to 1.5.
    const double half = std::min(5 * deltadist, 1.5);
    L.sx = vol.resX / 5;
    L.sy = vol.resY / 5;
    L.sz = vol.resZ / 5;
    auto count = [half](double step) {
        // A 0.25 cm voxel has a step of 0.05, so a half-width of 1.0 takes 20 steps to each side.
        // If one step is already longer than the half-width, the count of 5 reaches exactly one
        // voxel to each side.
        const int32_t n = step > 0 ? ClampTruncToInt32(half / step, 0, 10000) : 0;
        return n < 1 ? 5 : n;
    };
    L.nx = count(L.sx);
    L.ny = count(L.sy);
    L.nz = count(L.sz);
    return L;
}

GammaPointResult SearchGammaPoint(const TVolume& vol, const GammaLattice& L, double x, double y, double z,
                                  double m, double D, double dist, double nVal, double bdx, double bdy,
                                  double bdz) {
    GammaPointResult r;
    // Both criteria are divisors here, so the caller must rule out zero; DoProcess does so through
    // its usable flag.
    const double iD = 1 / D, iDist2 = 1 / (dist * dist);
    for (int32_t kz = -L.nz; kz <= L.nz; ++kz) {
        const double dz = kz * L.sz;
        const double pz = z + dz;
        for (int32_t ky = -L.ny; ky <= L.ny; ++ky) {
            const double dy = ky * L.sy;
            const double py = y + dy;
            const double ryz = dy * dy + dz * dz;
            for (int32_t kx = -L.nx; kx <= L.nx; ++kx) {
                const double dx = kx * L.sx;
                bool out = false;
                // The b offsets shift only the place where the volume is read. They are left out
                // of r2, so they do not count as distance.
                const double s = vol.getValueAtPoint(x + dx - bdx, py - bdy, pz - bdz, out);
                if (out || s < 0) continue;
                const double v = s / nVal;
                const double r2 = dx * dx + ryz;
                const double t = (m - v) * iD;
                // With m = 2.00, v = 1.96, D = 0.04, an offset of 0.1 cm and dist 0.2, t is 1 and
                // g2 is 1 + 0.25 = 1.25, a gamma of about 1.12.
                const double g2 = t * t + r2 * iDist2;
                // A NaN g2 fails this comparison and so cannot replace a found minimum.
                if (g2 < r.g2) {
                    r.g2 = g2;
                    r.dd = m - v;
                    r.r2 = r2;
                    r.v = v;
                }
            }
        }
    }
    return r;
}

TGammaEngine::TGammaEngine() : TProcessEngine("", true) {}

void TGammaEngine::DoProcess() {
    if (!eCr || !gCr || !dodCr || !didCr || !gdCr || !vDos) {
        StopProcess();
        return;
    }
    // The shortest curve limits the run, so one index is valid for all five; points of a longer
    // output curve beyond n are not written.
    const int32_t n = std::min({eCr->Count, gCr->Count, dodCr->Count, didCr->Count, gdCr->Count});
    const double mmax = eCr->doseMax;
    const double D = deltadose * mmax;
    // Without a positive dose or distance criterion no point can be searched:
    // every point keeps the state of a point without usable samples.
    const bool usable = D > 0 && deltadist > 0 && std::isfinite(D) && nVal != 0;
    const GammaLattice L = MakeGammaLattice(deltadist, *vDos);
    const World3d& w = eCr->wsetup;
    std::vector<GammaPointResult> res(static_cast<size_t>(std::max(0, n)));
    // A block size of zero or less would keep i0 from advancing past the end, hence at least 1.
    const int32_t block = std::max(1, PointsPerBlock);
    for (int32_t i0 = 0; i0 < n; i0 += block) {
        const int32_t i1 = std::min(n, i0 + block);
        if (usable) {
#pragma omp parallel for schedule(dynamic)
            for (int32_t i = i0; i < i1; ++i) {
                // All three coordinates advance with i, so an axis whose bin is 0 stays fixed and
                // the same formula serves a curve along any axis.
                const double x = w.xMin + i * w.xbin, y = w.yMin + i * w.ybin, z = w.zMin + i * w.zbin;
                // Each iteration writes its own slot of the presized vector, so the threads need
                // no lock.
                res[static_cast<size_t>(i)] =
                    SearchGammaPoint(*vDos, L, x, y, z, eCr->pDose[static_cast<size_t>(i)], D, deltadist, nVal,
                                     bdeltax, bdeltay, bdeltaz);
            }
        }
        // Progress and the abort check run after the parallel loop, outside its threads. The steps
        // are also taken when the criteria are unusable, so the number of steps is n either way.
        for (int32_t i = i0; i < i1; ++i) StepIt();
        CheckMacroAbort(true);
    }
    for (int32_t i = 0; i < n; ++i) {
        const GammaPointResult& p = res[static_cast<size_t>(i)];
        const size_t k = static_cast<size_t>(i);
        // A point without a usable sample still has g2 = 1e30 and gets a gamma of 1e15, which the
        // histogram puts in its last bin and the averages show as above 10.
        gCr->pDose[k] = std::sqrt(p.g2);
        dodCr->pDose[k] = mmax != 0 ? p.dd * 100 / mmax : 0;
        didCr->pDose[k] = std::sqrt(p.r2) * 10;
        gdCr->pDose[k] = p.v;
    }
    StopProcess();
}

std::unique_ptr<TDoseCurve> GammaHistogram(const TDoseCurve& g) {
    if (g.Count <= 0) return nullptr;
    double gmax = -1e300;
    // The running maximum is the first argument of std::max, so a NaN point leaves it unchanged.
    for (int32_t i = 0; i < g.Count; ++i) gmax = std::max(gmax, g.pDose[static_cast<size_t>(i)]);
    const double R = std::max(4.0, std::min(10.0, gmax));
    // A maximum of 2.3 gives R = 4 and 41 bins; a maximum of 10 or more gives R = 10 and 101 bins.
    const int32_t bins = ClampTruncToInt32(R / 0.1, 0, 1000) + 1;
    World3d w;
    w.axis = AxisX;
    w.xMin = 0;
    w.xbin = 0.1;
    auto h = std::make_unique<TDoseCurve>("Gamma Index Histogram", w, bins);
    double sum = 0;
    for (int32_t i = 0; i < g.Count; ++i) {
        const double v = g.pDose[static_cast<size_t>(i)];
        int32_t b;
        // A value of 10 or more implies R = 10, so the last bin collects everything from 10
        // upwards.
        if (v >= 10)
            b = bins - 1;
        else if (!(v >= 0))
            continue; // NaN or a negative gamma falls into no bin
        else
            b = ClampTruncToInt32(v / 0.1, -1, INT32_MAX);
        if (b < 0 || b >= bins) continue;
        h->pDose[static_cast<size_t>(b)] += 1;
        sum += 1;
    }
    // The sum is 0 when all points were skipped; the bins then stay at 0 instead of becoming NaN.
    if (sum > 0)
        for (double& c : h->pDose) c = c * 100 / sum;
    h->pdSTU.clear();
    // Positions move from the bin edges to the centres: with 41 bins they run from 0.05 to 4.05.
    h->wsetup.xMin = 0.05;
    h->wsetup.xMax = 0.05 + (bins - 1) * 0.1;
    h->SetMaxMin();
    return h;
}

namespace {

std::string Average(double a) {
    if (!std::isfinite(a) || a > 10) return Format("> %3.2f", {10.0});
    return Format("%3.2f", {a});
}

// Sum and count of g interpolated at a, a + step, ... while not beyond b.
void Walk(const TDoseCurve& g, double a, double b, double step, double& sum, int64_t& count) {
    // Written as a negation so that NaN is refused along with zero and negative steps, for which
    // the loop would only end at its cap.
    if (!(step > 0)) return;
    for (int64_t k = 0;; ++k) {
        // Multiplying by k instead of adding up steps keeps rounding errors from accumulating
        // along the walk.
        const double p = a + double(k) * step;
        if (p > b || k > 10000000) break;
        bool err = false;
        const double v = g.GetValueAtPos(p, err);
        // A position that cannot be interpolated adds 0 but is still counted.
        sum += err ? 0 : v;
        ++count;
    }
}

} // namespace

std::array<std::string, 6> GammaGridRows(const TDoseCurve& g, const TDoseCurve& M) {
    std::array<std::string, 6> rows;
    rows.fill("n.a.");
    const int32_t n = std::min(g.Count, M.Count);
    if (n <= 0) return rows;
    // A curve that starts at or above 0 is treated as a depth curve and fills rows 0 and 1, split
    // at the maximum; one that starts below 0 is treated as a profile and fills rows 2 to 4. Rows
    // that do not apply keep "n.a.".
    const bool depth = M.GetMinPos() >= 0;
    auto gv = [&](int32_t i) { return g.pDose[static_cast<size_t>(i)]; };
    // The clamp keeps the split index inside the points both curves have, so n - im below is at
    // least 1.
    const int32_t im = std::clamp(M.doseXmax, 0, n - 1);
    if (depth) {
        double s = 0;
        for (int32_t i = 0; i < im; ++i) s += gv(i);
        rows[0] = Average(im > 0 ? s / im : 0);
        if (im < M.Count - 1) {
            s = 0;
            for (int32_t i = im; i < n; ++i) s += gv(i);
            rows[1] = Average(s / (n - im));
        }
    } else {
        const double step = M.GetBin();
        bool e1 = true, e2 = true, e3 = true, e4 = true;
        const double mmax = M.doseMax;
        const double f50 = M.GetPosAt(0.5 * mmax, sForward, e1), b50 = M.GetPosAt(0.5 * mmax, sBackward, e2);
        if (!e1 && !e2) {
            double s = 0;
            int64_t c = 0;
            Walk(g, f50, b50, step, s, c);
            rows[2] = Average(s / double(c > 0 ? c : 1));
        }
        // e1 and e2 are reused and from here on belong to the 10% positions, which the test for
        // row 4 relies on.
        const double f10 = M.GetPosAt(0.1 * mmax, sForward, e1), b10 = M.GetPosAt(0.1 * mmax, sBackward, e2);
        const double f80 = M.GetPosAt(0.8 * mmax, sForward, e3), b80 = M.GetPosAt(0.8 * mmax, sBackward, e4);
        // Both flanks feed one sum and one count, so the average weighs samples, not sides.
        if (!e1 && !e2 && !e3 && !e4 && f10 <= f80 && b80 <= b10) {
            double s = 0;
            int64_t c = 0;
            Walk(g, f10, f80, step, s, c);
            Walk(g, b80, b10, step, s, c);
            rows[3] = Average(s / double(c > 0 ? c : 1));
        }
        const double first = M.GetMinPos(), last = M.GetMaxPos();
        if (!e1 && !e2 && first <= f10 && b10 <= last) {
            double s = 0;
            int64_t c = 0;
            Walk(g, first, f10, step, s, c);
            Walk(g, b10, last, step, s, c);
            rows[4] = Average(s / double(c > 0 ? c : 1));
        }
    }
    int64_t pass = 0;
    // A gamma of exactly 1 passes; a NaN does not.
    for (int32_t i = 0; i < n; ++i)
        if (gv(i) <= 1) ++pass;
    rows[5] = Format("%3.2f", {100.0 * double(pass) / double(g.Count)});
    return rows;
}

} // namespace voren::evaluation
