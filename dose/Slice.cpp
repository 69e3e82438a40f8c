/*
 * Stores a plane of CT, mask or dose pixels row by row and reads, scales, flips, turns or pads it.
 * BytesPerPix decides which typed view of the shared buffer is used, so it must match what was
 * allocated. Flips and mirrors work in place, while Transpose and Enlarge fill a new buffer and
 * change the geometry last, so a failed allocation leaves the plane as it was. The constructors
 * report failure through Error = 31. Writing pixels does not refresh sMin and sMax; SetMaxMin must
 * be called for that.
 */
#include "dose/Slice.h"

#include "model/Format.h"

#include <algorithm>
#include <utility>

namespace voren {

TSlice::TSlice(Axes axis0, int32_t W0, int32_t H0, double wRes0, double hRes0, int32_t orgW0, int32_t orgH0,
               LengthInBytes BytesPerPix0)
    : axis(axis0), Wdt(W0), Hgt(H0), wRes(wRes0), hRes(hRes0), wOrg(orgW0), hOrg(orgH0),
      BytesPerPix(BytesPerPix0) {
    // The cast to int64_t comes first so that the product is formed in 64 bits; a side of zero or
    // less gives size 0 and Error 31 without an allocation.
    SizeInBytes = (W0 > 0 && H0 > 0) ? int64_t(VoxelByteSize(BytesPerPix0)) * W0 * H0 : 0;
    if (SizeInBytes <= 0 || !AllocateVoxels(data, BytesPerPix0, int64_t(W0) * H0)) Error = 31;
}

TSlice::TSlice(const TSlice& orgSlice, bool clear)
    : axis(orgSlice.axis), Wdt(orgSlice.Wdt), Hgt(orgSlice.Hgt), wRes(orgSlice.wRes), hRes(orgSlice.hRes),
      wOrg(orgSlice.wOrg), hOrg(orgSlice.hOrg), BytesPerPix(orgSlice.BytesPerPix),
      SizeInBytes(orgSlice.SizeInBytes) {
    if (!AllocateVoxels(data, BytesPerPix, PixelCount())) {
        Error = 31;
        return;
    }
    if (!clear && !orgSlice.data.empty()) {
        const size_t n = std::min(data.byteSize(), orgSlice.data.byteSize());
        std::copy_n(static_cast<const uint8_t*>(orgSlice.data.p()), n, static_cast<uint8_t*>(data.p()));
        // The limits go with the pixels: a cleared copy keeps 0 for both.
        sMin = orgSlice.sMin;
        sMax = orgSlice.sMax;
    }
}

// There is no range check on offs here, so callers must keep it within PixelCount(); a plane
// without a buffer reads as 0.
double TSlice::GetValueAtOffset(int64_t offs) const {
    switch (BytesPerPix) {
    case lbCT:
        return ct() ? ct()[offs] : 0;
    case lbStruct:
        return masks() ? static_cast<double>(masks()[offs]) : 0;
    case lbDose:
        return dose() ? dose()[offs] : 0;
    default:
        return 0;
    }
}

void TSlice::SetValueAtOffset(int64_t offs, double v) {
    switch (BytesPerPix) {
    case lbCT:
        // The low 16 bits are kept, so values beyond int16_t wrap: 40000 is stored as -25536.
        if (ct()) ct()[offs] = static_cast<int16_t>(static_cast<uint16_t>(Trunc(v) & 0xFFFF));
        break;
    case lbStruct:
        if (masks()) masks()[offs] = static_cast<uint64_t>(Trunc(v));
        break;
    case lbDose:
        if (dose()) dose()[offs] = v;
        break;
    default:
        break;
    }
}

double TSlice::GetValueAt(int32_t i, int32_t j) const {
    const int64_t off = int64_t(i) + int64_t(j) * Wdt;
    if (off < 0 || off >= PixelCount()) return 0;
    return GetValueAtOffset(off);
}

void TSlice::Normalize(double N) {
    if (N == 0) return; // no scale can be undone from a zero divisor
    // The pixels already carry the scale Norma, so the factor swaps the old one for the new: going
    // from 1 to 2 halves them, going back to 1 doubles them. CT pixels are truncated each time, so
    // 5 becomes 2 and returns as 4.
    const double f = Norma / N;
    const int64_t n = PixelCount();
    if (BytesPerPix == lbCT && ct()) {
        for (int64_t i = 0; i < n; ++i)
            ct()[i] = static_cast<int16_t>(static_cast<uint16_t>(Trunc(ct()[i] * f) & 0xFFFF));
    } else if (BytesPerPix == lbDose && dose()) {
        for (int64_t i = 0; i < n; ++i) dose()[i] *= f;
    }
    // Masks are bit sets and cannot be scaled, though Norma is still recorded for them.
    if (BytesPerPix != lbStruct) {
        sMin *= f;
        sMax *= f;
    }
    Norma = N;
}

void TSlice::SetMaxMin() {
    // The reversed start values let the first pixel set both limits; a plane without pixels keeps
    // them.
    sMin = 1e30;
    sMax = -1e30;
    const int64_t n = data.empty() ? 0 : PixelCount();
    for (int64_t i = 0; i < n; ++i) {
        const double v = GetValueAtOffset(i);
        if (v > sMax) sMax = v;
        if (v < sMin) sMin = v;
    }
}

namespace {
// Plane operations move whole 64-bit pixels; 16-bit planes move their own width.
template <class F> void WithPixels(TSlice& s, F&& f) {
    if (s.BytesPerPix == lbCT && s.ct())
        f(s.ct());
    else if (s.data.pc())
        f(s.data.pc());
    else if (s.dose())
        f(s.dose());
}
} // namespace

void TSlice::MirrorX(int32_t piv) {
    if (piv < 0) piv = Wdt / 2;
    WithPixels(*this, [&](auto* p) {
        for (int32_t r = 0; r < Hgt; ++r)
            for (int32_t j = 0; j < piv; ++j) {
                // Column piv stays put and m is always greater than j, so testing m alone bounds
                // both. With Wdt = 5 and piv = 2, columns 0 and 4 swap, then 1 and 3; with Wdt =
                // 4, column 0 has no partner and stays.
                const int32_t m = 2 * piv - j;
                if (m < Wdt) std::swap(p[int64_t(r) * Wdt + j], p[int64_t(r) * Wdt + m]);
            }
    });
}

void TSlice::MirrorY(int32_t piv) {
    if (piv < 0) piv = Hgt / 2;
    WithPixels(*this, [&](auto* p) {
        for (int32_t i = 0; i < piv; ++i) {
            const int32_t m = 2 * piv - i;
            if (m >= Hgt) continue;
            for (int32_t c = 0; c < Wdt; ++c) std::swap(p[int64_t(i) * Wdt + c], p[int64_t(m) * Wdt + c]);
        }
    });
}

void TSlice::FlipX() {
    WithPixels(*this, [&](auto* p) {
        for (int32_t r = 0; r < Hgt; ++r) std::reverse(p + int64_t(r) * Wdt, p + int64_t(r + 1) * Wdt);
    });
}

void TSlice::FlipY() {
    WithPixels(*this, [&](auto* p) {
        // The two rows walk towards each other, so a middle row stays in place.
        for (int32_t i = 0, m = Hgt - 1; i < m; ++i, --m)
            std::swap_ranges(p + int64_t(i) * Wdt, p + int64_t(i + 1) * Wdt, p + int64_t(m) * Wdt);
    });
}

// This is a quarter turn, not a plain exchange of indices: with W = 3 and H = 2, old element 2
// lands at 0 and old element 3 at 5.
void TSlice::Transpose() {
    PolyPointer out;
    if (!AllocateVoxels(out, BytesPerPix, PixelCount())) return;
    const int32_t W = Wdt, H = Hgt;
    auto turn = [&](auto* src, auto* dst) {
        // New plane: H columns, W rows; new (col i, row j) = old (col W-1-j, row i).
        for (int32_t j = 0; j < W; ++j)
            for (int32_t i = 0; i < H; ++i)
                dst[int64_t(i) + int64_t(j) * H] = src[int64_t(W - 1 - j) + int64_t(i) * W];
    };
    if (BytesPerPix == lbCT)
        turn(ct(), out.pi());
    else if (BytesPerPix == lbStruct)
        turn(data.pc(), out.pc());
    else
        turn(dose(), out.pf());
    data = std::move(out);
    std::swap(Wdt, Hgt);
    std::swap(wRes, hRes);
    std::swap(wOrg, hOrg);
}

bool TSlice::Enlarge(int32_t dW, int32_t dH) {
    if (dW < 0 || dH < 0) return false;
    // The margin is added on both sides, hence twice dW and dH.
    const int32_t nW = Wdt + 2 * dW, nH = Hgt + 2 * dH;
    PolyPointer out;
    const LengthInBytes kind = BytesPerPix == lbStruct ? lbStruct : (BytesPerPix == lbCT ? lbCT : lbDose);
    if (!AllocateVoxels(out, kind, int64_t(nW) * nH)) return false;
    auto copy = [&](auto* src, auto* dst) {
        for (int32_t r = 0; r < Hgt; ++r)
            for (int32_t c = 0; c < Wdt; ++c)
                dst[int64_t(c + dW) + int64_t(r + dH) * nW] = src[c + int64_t(r) * Wdt];
    };
    if (kind == lbCT)
        copy(ct(), out.pi());
    else if (kind == lbStruct)
        copy(data.pc(), out.pc());
    else
        copy(dose(), out.pf());
    data = std::move(out);
    // The copy above reads Wdt and Hgt as the source size, so they may change only after it.
    Wdt = nW;
    Hgt = nH;
    // Old column j is now j + dW, so moving the origin by the same amount keeps its position in
    // cm.
    wOrg += dW;
    hOrg += dH;
    SizeInBytes = int64_t(VoxelByteSize(kind)) * Wdt * Hgt;
    return true;
}

} // namespace voren
