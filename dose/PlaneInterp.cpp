#include "dose/PlaneInterp.h"

#include "model/Format.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cmath>

namespace voren {

namespace {
bool PlaneSizeOk(int32_t W, int32_t H, size_t a, size_t b, size_t out, size_t& n) {
    if (W <= 0 || H <= 0) return false;
    n = size_t(W) * size_t(H);
    return a >= n && b >= n && out >= n;
}
} // namespace

void InterpolatePlanes(std::span<const double> A, std::span<const double> B, std::span<double> Out, int32_t W,
                       int32_t H, double posA, double posB, double pos) {
    size_t n = 0;
    if (posB == posA || !PlaneSizeOk(W, H, A.size(), B.size(), Out.size(), n)) return;
    const double wa = (posB - pos) / (posB - posA), wb = (pos - posA) / (posB - posA);
    for (size_t k = 0; k < n; ++k) Out[k] = wa * A[k] + wb * B[k];
}

void InterpolateMaskPlanes(std::span<const uint64_t> A, std::span<const uint64_t> B, std::span<uint64_t> Out,
                           int32_t W, int32_t H, double posA, double posB, double pos) {
    size_t n = 0;
    if (posB == posA || !PlaneSizeOk(W, H, A.size(), B.size(), Out.size(), n)) return;
    const double wa = (posB - pos) / (posB - posA), wb = (pos - posA) / (posB - posA);
    // Every one of the 64 bits is a structure: a mask holding only bit 63 counts too.
    for (size_t k = 0; k < n; ++k)
        Out[k] = (A[k] != 0 || B[k] != 0) ? InterpolateMaskBits(A[k], B[k], wa, wb) : 0;
}

uint64_t InterpolateMaskBits(uint64_t a, uint64_t b, double wa, double wb) {
    // Only four sums occur: 0, wa, wb, wa + wb.
    const bool onlyA = Round(wa) == 1, onlyB = Round(wb) == 1, both = Round(wa + wb) == 1;
    const uint64_t inBoth = a & b, inA = a & ~b, inB = b & ~a;
    return (both ? inBoth : 0) | (onlyA ? inA : 0) | (onlyB ? inB : 0);
}

void FitPlaneToBox(double& L, double& T, double& W, double& H, int32_t boxW, int32_t boxH, double sx,
                   double sy, double sz, int32_t axis, bool sameScale) {
    double u, v;
    switch (axis) {
    case 0:
        u = sz, v = sy;
        break;
    case 1:
        u = sx, v = sz;
        break;
    case 2:
        u = sx, v = sy;
        break;
    default:
        ShowErrorMessage(Format("Wrong axis %d", {axis}));
        return;
    }
    const double su = sameScale ? std::max(sx, sz) : u;
    const double sv = sameScale ? std::max(sy, sz) : v;
    const double k = (boxW > 0 && boxH > 0) ? std::max(su / boxW, sv / boxH) : 0.0;
    if (!(k > 0) || !std::isfinite(k)) {
        W = H = 0;
        L = boxW / 2.0;
        T = boxH / 2.0;
        return;
    }
    W = u / k;
    H = v / k;
    L = (boxW - W) / 2;
    T = (boxH - H) / 2;
}

} // namespace voren
