#include "dose/StrucSlice.h"

namespace voren {

TStrucSlice::TStrucSlice(Axes axis0, int32_t W0, int32_t H0, double wRes0, double hRes0, int32_t orgW0,
                         int32_t orgH0)
    : TSlice(axis0, W0, H0, wRes0, hRes0, orgW0, orgH0, lbStruct) {}

bool TStrucSlice::GetStrucValueAt(int32_t i, int32_t j, int32_t ns) const {
    const uint64_t* m = masks();
    if (!m || i < 0 || j < 0 || i >= Wdt || j >= Hgt) return false;
    return (m[int64_t(i) + int64_t(j) * Wdt] >> (static_cast<uint32_t>(ns) & 63u)) & 1u;
}

bool TStrucSlice::IsContour(int32_t x, int32_t y, int32_t s) const {
    if (!GetStrucValueAt(x, y, s)) return false;
    static constexpr int kDx[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
    static constexpr int kDy[8] = {0, -1, 0, 1, -1, -1, 1, 1};
    for (int n = 0; n < 8; ++n) {
        const int32_t nx = x + kDx[n], ny = y + kDy[n];
        if (nx < 0 || ny < 0 || nx >= Wdt || ny >= Hgt) continue;
        if (!GetStrucValueAt(nx, ny, s)) return true;
    }
    return false;
}

void TStrucSlice::GetContour(int32_t s0, std::vector<T2DFPoint>& cpoly) const {
    cpoly.clear();
    for (int32_t r = 0; r < Hgt; ++r)
        for (int32_t c = 0; c < Wdt; ++c)
            if (GetStrucValueAt(c, r, s0)) {
                TraceContour(s0, c, r, cpoly);
                return;
            }
}

void TStrucSlice::TraceContour(int32_t s0, int32_t startX, int32_t startY,
                               std::vector<T2DFPoint>& cpoly) const {
    cpoly.clear();
    if (!GetStrucValueAt(startX, startY, s0)) return;
    // Directions 1..8 clockwise from the upper left, rows growing downward.
    static constexpr int kDx[9] = {0, -1, 0, 1, 1, 1, 0, -1, -1};
    static constexpr int kDy[9] = {0, -1, -1, -1, 0, 1, 1, 1, 0};
    // One-pixel-wide parts are visited twice; the trace is capped well above that.
    const int64_t cap = 4 * PixelCount() + 4;
    cpoly.push_back({double(startX), double(startY)});
    int32_t cx = startX, cy = startY;
    int d = 1, misses = 0;
    while (static_cast<int64_t>(cpoly.size()) < cap) {
        const int32_t nx = cx + kDx[d], ny = cy + kDy[d];
        if (GetStrucValueAt(nx, ny, s0)) {
            misses = 0;
            if (nx == startX && ny == startY) break;
            cpoly.push_back({double(nx), double(ny)});
            cx = nx;
            cy = ny;
            d -= 3;
            if (d <= 0) d += 8;
        } else {
            if (++misses > 7) break;
            d = d == 8 ? 1 : d + 1;
        }
    }
}

void TStrucSlice::ClearContours() {
    for (auto& c : sCtrs) c.Segs.clear();
    cloudflg = false;
}

} // namespace voren
