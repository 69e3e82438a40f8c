#include "dose/PlaneImage.h"

#include "model/Format.h"
#include "model/Geometry.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace voren {

namespace {

struct Rgb {
    int32_t r = 0, g = 0, b = 0;
};

Rgb ColorOf(const TColorLUT& lut, int32_t k) {
    const TColor c = lut.GetColor(k);
    return {int32_t(c & 0xFF), int32_t((c >> 8) & 0xFF), int32_t((c >> 16) & 0xFF)};
}

// The table for image colours: the given one, the process-wide ImageLUT, or a grey ramp.
const TColorLUT& ImageTable(const TColorLUT* lut) {
    if (lut) return *lut;
    if (ImageLUT) return *ImageLUT;
    static const TColorLUT grey = [] {
        TColorLUT t;
        t.FillGray();
        return t;
    }();
    return grey;
}

// Grey level of index k through the sigmoid contrast curve (alfa 0: linear).
int32_t GreyLevel(int32_t k, double alfa, double beta) {
    if (alfa == 0) return k;
    return ClampTruncToInt32(255.0 / (std::exp(-(k + beta) / alfa) + 1.0), 0, 255);
}

uint8_t Byte(int64_t v) {
    return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

} // namespace

void PercentWindow(double vmin, double vmax, double lowPct, double highPct, double& lo, double& hi) {
    if (std::fabs(vmax - vmin) < 2) {
        vmin = 0;
        vmax = 1.7 * vmax;
    }
    hi = vmax * highPct / 100;
    lo = vmin + lowPct * (vmax - vmin) / 100;
}

int32_t WindowIndex(double v, double tmin, double scale) {
    // Integer part of (v - tmin) * scale, divided by 1024 and rounded down:
    // every negative product ends below 0, so truncating the quotient is the same.
    return ClampTruncToInt32((v - tmin) * scale / 1024.0, 0, 255);
}

bool CreateImage(const TSlice& plane, RgbaImage& Image, bool InColor, bool Inv, double minP, double maxP,
                 double alfa, double beta, const TColorLUT* imageLUT) {
    if (plane.data.empty() || plane.Wdt <= 0 || plane.Hgt <= 0) return false;
    double lo = 0, hi = 0;
    PercentWindow(plane.sMin, plane.sMax, minP, maxP, lo, hi);
    double range = hi - lo, tmin = lo;
    if (range <= 0) {
        range = 1;
        tmin = hi - 1;
    }
    const double scale = 1024 / range * 255;
    const TColorLUT& lut = ImageTable(imageLUT);
    RgbaImage img(plane.Wdt, plane.Hgt);
    for (int32_t i = 0; i < plane.Hgt; ++i) {
        for (int32_t j = 0; j < plane.Wdt; ++j) {
            const double v = plane.GetValueAtOffset(int64_t(j) + int64_t(i) * plane.Wdt);
            int32_t k = WindowIndex(v, tmin, scale);
            if (Inv) k = 255 - k;
            if (InColor) {
                const Rgb c = v > 0 ? ColorOf(lut, k) : Rgb{};
                img.setPixel(j, i, Byte(c.r), Byte(c.g), Byte(c.b));
            } else {
                const uint8_t g = Byte(GreyLevel(k, alfa, beta));
                img.setPixel(j, i, g, g, g);
            }
        }
    }
    Image = std::move(img);
    return true;
}

bool ShowCTBlended(const TSlice& dose, const TSlice& ctSlice, RgbaImage& Image, const TColorLUT& dLUT,
                   bool InColor, double tf, double minP, double maxP, double minCT, double maxCT, double alfa,
                   double beta, bool ColorZeroFlg, const TColorLUT* imageLUT) {
    if (dose.data.empty() || ctSlice.data.empty() || ctSlice.Wdt <= 0 || ctSlice.Hgt <= 0) return false;
    if (tf < 0) tf = 0.390625;
    double dlo = 0, dhi = 0, clo = 0, chi = 0;
    PercentWindow(dose.sMin, dose.sMax, minP, maxP, dlo, dhi);
    PercentWindow(ctSlice.sMin, ctSlice.sMax, minCT, maxCT, clo, chi);
    const double drange = dhi - dlo > 0 ? dhi - dlo : 1, crange = chi - clo > 0 ? chi - clo : 1;
    const double dscale = 1024 / drange * 255, cscale = 1024 / crange * 255;
    const TColorLUT& lut = ImageTable(imageLUT);

    // Dose column of every CT column (the same position in cm); -1 outside the dose plane.
    auto doseIndex = [](int32_t n, int32_t ctOrg, double ctRes, double res, int32_t org, int32_t count) {
        int32_t t = 0;
        if (!TruncToInt32((n - ctOrg) * ctRes / res, t)) return -1;
        const int64_t d = int64_t(t) + org;
        return d >= 0 && d < count ? int32_t(d) : -1;
    };
    std::vector<int32_t> cols(size_t(ctSlice.Wdt));
    for (int32_t j = 0; j < ctSlice.Wdt; ++j)
        cols[size_t(j)] = doseIndex(j, ctSlice.wOrg, ctSlice.wRes, dose.wRes, dose.wOrg, dose.Wdt);

    RgbaImage img(ctSlice.Wdt, ctSlice.Hgt);
    for (int32_t m = 0; m < ctSlice.Hgt; ++m) {
        const int32_t row = doseIndex(m, ctSlice.hOrg, ctSlice.hRes, dose.hRes, dose.hOrg, dose.Hgt);
        for (int32_t j = 0; j < ctSlice.Wdt; ++j) {
            const int32_t col = cols[size_t(j)];
            const double d = (row >= 0 && col >= 0)
                                 ? dose.GetValueAtOffset(int64_t(col) + int64_t(row) * dose.Wdt)
                                 : dlo - 1;
            double wd = tf, wc = 1 - tf;
            int32_t di;
            if (d < dlo || d == 0) {
                di = 0;
                if (!ColorZeroFlg) wd = 0, wc = 1;
            } else if (d >= dhi) {
                di = 255;
            } else {
                di = WindowIndex(d, dlo, dscale);
            }
            const double c = ctSlice.GetValueAtOffset(int64_t(j) + int64_t(m) * ctSlice.Wdt);
            const int32_t ci = c <= clo ? 0 : c >= chi ? 255 : WindowIndex(c, clo, cscale);
            Rgb cc;
            if (InColor) {
                cc = ColorOf(lut, ci);
            } else {
                const int32_t g = GreyLevel(ci, alfa, beta);
                cc = {g, g, g};
            }
            const Rgb dc = ColorOf(dLUT, di);
            img.setPixel(j, m, Byte(Trunc(wd * dc.r) + Trunc(wc * cc.r)),
                         Byte(Trunc(wd * dc.g) + Trunc(wc * cc.g)),
                         Byte(Trunc(wd * dc.b) + Trunc(wc * cc.b)));
        }
    }
    Image = std::move(img);
    return true;
}

void SearchIsoCurves(const TSlice& plane, TIsoLUT& isotable, TSegArray& isopol, int32_t& niso) {
    isopol.clear();
    niso = 0;
    const int32_t nLevels = std::clamp(isotable.nLevels, 0, MaxIsoLevels);
    std::vector<double> levels(static_cast<size_t>(nLevels));
    for (int32_t i = 0; i < nLevels; ++i) {
        const auto u = size_t(i);
        isotable.Levels[u] = plane.sMin + isotable.Percentages[u] * (plane.sMax - plane.sMin);
        levels[u] = isotable.Levels[u];
    }
    if (plane.data.empty() || plane.Wdt <= 0 || plane.Hgt <= 0 || levels.empty()) return;

    std::vector<double> xs(size_t(plane.Wdt)), ys(size_t(plane.Hgt));
    for (int32_t j = 0; j < plane.Wdt; ++j) xs[size_t(j)] = (j - plane.wOrg) * plane.wRes;
    for (int32_t i = 0; i < plane.Hgt; ++i) ys[size_t(i)] = (i - plane.hOrg) * plane.hRes;
    T2DArray grid(size_t(plane.Wdt), T1DArray(size_t(plane.Hgt)));
    for (int32_t i = 0; i < plane.Hgt; ++i)
        for (int32_t j = 0; j < plane.Wdt; ++j)
            grid[size_t(j)][size_t(i)] = plane.GetValueAtOffset(int64_t(j) + int64_t(i) * plane.Wdt);

    // The isoline routine wants ascending levels; a table edited out of order
    // is searched sorted and its segments get their own level index back.
    std::vector<int32_t> order(levels.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return levels[size_t(a)] < levels[size_t(b)]; });
    std::vector<double> sorted(levels.size());
    for (size_t k = 0; k < order.size(); ++k) sorted[k] = levels[size_t(order[k])];
    niso = ExtractIsolines(grid, 0, plane.Wdt - 1, 0, plane.Hgt - 1, xs, ys, sorted, isopol);
    for (TSegment& s : isopol) s.h = order[size_t(s.h)];
}

} // namespace voren
