/*
 * Turns slice planes into RGBA pictures for a viewport: windowed values, a blend of two doses, a
 * gamma map and structure masks. The makers share one path: LayoutFor fixes the picture's size and
 * the plane's place in it, NewLayer allocates it fully transparent, and ForInside visits the plane
 * pixels that fall inside. A maker returns null when its plane is empty or the layout is refused.
 */
#include "views/SliceLayers.h"

#include "model/Format.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace voren::views {

namespace {

// Largest picture side a layer may have.
constexpr double MaxLayerSide = 16384;

// A value that TruncToInt32 refuses becomes 0, and LayoutFor does not accept 0 as a side.
int32_t TruncInt(double v) {
    int32_t out = 0;
    return TruncToInt32(v, out) ? out : 0;
}

// Number of readable pixels of a plane: its size, or less when the buffer is short.
int64_t Readable(const TSlice& s) {
    return std::min<int64_t>(s.PixelCount(), int64_t(s.data.count()));
}

// Plane values as doubles through the plane's own buffer type.
struct PlaneReader {
    // At most one of these pointers is set, chosen by BytesPerPix. With none set, or for an offset
    // outside the buffer, a read gives 0.
    const int16_t* ct = nullptr;
    const double* dose = nullptr;
    const uint64_t* masks = nullptr;
    int64_t n = 0;
    explicit PlaneReader(const TSlice* s) {
        if (!s) return;
        n = Readable(*s);
        if (s->BytesPerPix == lbCT) ct = s->ct();
        else if (s->BytesPerPix == lbDose) dose = s->dose();
        else if (s->BytesPerPix == lbStruct) masks = s->masks();
    }
    double operator()(int64_t off) const {
        if (off < 0 || off >= n) return 0;
        if (ct) return ct[off];
        if (dose) return dose[off];
        // A double holds integers exactly only up to 2^53, so high mask bits can be rounded;
        // MakeStructureBitmap reads the masks directly instead.
        if (masks) return static_cast<double>(masks[off]);
        return 0;
    }
};

// Walks the inside pixels of a layout: f(pixel, plane offset).
template <class F> void ForInside(RgbaImage& img, const LayerLayout& L, F&& f) {
    for (int r = 0; r < L.H; ++r) {
        // With c0 = -10, plane column 10 lands in picture column 0 and columns 0 to 9 are skipped.
        // The offset passed on still counts from the plane's own first pixel.
        const int row = L.r0 + r;
        if (row < 0 || row >= L.height) continue;
        const int64_t base = int64_t(r) * L.W;
        for (int c = 0; c < L.W; ++c) {
            const int col = L.c0 + c;
            if (col < 0 || col >= L.width) continue;
            f(img.pixel(col, row), base + c);
        }
    }
}

std::unique_ptr<RgbaImage> NewLayer(const LayerLayout& L) {
    if (!L.ok) return nullptr;
    return std::make_unique<RgbaImage>(L.width, L.height); // outside pixels (0, 0, 0, 0)
}

// An offset of -90 selects the layer curve and any other value the blend curve. They put index 90
// and index 100 respectively at 127. Both tables are built once, so the returned reference stays
// valid.
const std::array<uint8_t, 256>& Sigmoid(double offset) {
    static const auto make = [](double off) {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[size_t(i)] = uint8_t(ClampTruncToInt32(255.0 / (std::exp(-(i + off) / 30.0) + 1.0), 0, 255));
        return t;
    };
    static const std::array<uint8_t, 256> layer = make(-90), blend = make(-100);
    return offset == -90 ? layer : blend;
}

} // namespace

double gBinWidth(const ImageViewPort& vp, double imgWdt) {
    // With imgWdt 256, vp.W 512 and vp.L 20 this gives 256 + 2 * 20 * 256 / 512 = 276, and
    // LayoutFor sets c0 to 10.
    return vp.W > 0 ? imgWdt + 2 * vp.L * imgWdt / vp.W : imgWdt + 2 * vp.L;
}

double gBinHeight(const ImageViewPort& vp, double imgHgt) {
    return vp.H > 0 ? imgHgt + 2 * vp.T * imgHgt / vp.H : imgHgt + 2 * vp.T;
}

LayerLayout LayoutFor(const ImageViewPort& vp, int W, int H) {
    LayerLayout L;
    L.W = W;
    L.H = H;
    const double bw = gBinWidth(vp, W), bh = gBinHeight(vp, H);
    // The negated comparisons refuse NaN as well, and the upper limit bounds what NewLayer
    // allocates.
    if (W <= 0 || H <= 0 || !(bw >= 1) || !(bh >= 1) || bw > MaxLayerSide || bh > MaxLayerSide) return L;
    L.width = TruncInt(bw);
    L.height = TruncInt(bh);
    L.c0 = vp.W > 0 ? TruncInt(vp.L * W / vp.W) : TruncInt(vp.L);
    L.r0 = vp.H > 0 ? TruncInt(vp.T * H / vp.H) : TruncInt(vp.T);
    L.ok = L.width > 0 && L.height > 0;
    return L;
}

std::unique_ptr<RgbaImage> MakeLayerBitmap(const TSlice& plane, const ImageViewPort& vp, const ColorWindow& w,
                                           const TColorLUT& table, bool contrast, bool keepLow,
                                           bool zeroTransparent) {
    if (plane.data.empty()) return nullptr;
    const LayerLayout L = LayoutFor(vp, plane.Wdt, plane.Hgt);
    auto img = NewLayer(L);
    if (!img) return nullptr;
    // Colour per index, the contrast curve folded in.
    std::array<std::array<uint8_t, 3>, 256> colors{};
    const auto& sig = Sigmoid(-90);
    for (int i = 0; i < 256; ++i) {
        // Index 0 skips the curve, which would raise it to 12.
        const int k = contrast && i > 0 ? sig[size_t(i)] : i;
        if (table.Gray) {
            colors[size_t(i)] = {uint8_t(k), uint8_t(k), uint8_t(k)};
        } else {
            const cRGB& e = table.LUT[size_t(k)];
            colors[size_t(i)] = {uint8_t(std::clamp(e.Red, 0, 255)), uint8_t(std::clamp(e.Green, 0, 255)),
                                 uint8_t(std::clamp(e.Blue, 0, 255))};
        }
    }
    const PlaneReader read(&plane);
    ForInside(*img, L, [&](uint8_t* p, int64_t off) {
        const double v = read(off);
        // Only values from 0 to tmin are left out; negative ones are still painted.
        if (!keepLow && v >= 0 && v <= w.tmin) return; // stays (0, 0, 0, 0)
        const auto& c = colors[size_t(ColorIndex(w, v))];
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
        p[3] = zeroTransparent && v == 0 ? 0 : WindowAlpha;
    });
    return img;
}

std::unique_ptr<RgbaImage> MakeBlendBitmap(const TSlice& dose, const TSlice* external, const ImageViewPort& vp,
                                           const ColorWindow& w, double x) {
    if (dose.data.empty()) return nullptr;
    const LayerLayout L = LayoutFor(vp, dose.Wdt, dose.Hgt);
    auto img = NewLayer(L);
    if (!img) return nullptr;
    const auto& sig = Sigmoid(-100);
    const auto level = [&](double v) -> int {
        // Returns 0 outright, because the curve gives 8 at index 0 and would tint the background.
        if (!(v > w.tmin)) return 0;
        return sig[size_t(ColorIndex(w, v))];
    };
    const PlaneReader rd(&dose), re(external);
    ForInside(*img, L, [&](uint8_t* p, int64_t off) {
        const int a = level(rd(off));
        // The offsets come from the layout of dose, so external needs the same width for its rows
        // to line up.
        const int b = external ? level(re(off)) : 0;
        // The first dose feeds green and the external one red and blue, so equal levels at x = 0.5
        // turn grey: 200 and 200 give (100, 100, 100). Without an external plane only green
        // remains.
        const uint8_t red = uint8_t(ClampTruncToInt32(b * (1 - x), 0, 255));
        const uint8_t green = uint8_t(ClampTruncToInt32(a * x, 0, 255));
        p[0] = red;
        p[1] = green;
        p[2] = red;
        p[3] = (red | green) ? BlendAlpha : 0;
    });
    return img;
}

std::unique_ptr<RgbaImage> MakeGammaBitmap(const TSlice& plane, const ImageViewPort& vp) {
    if (plane.data.empty()) return nullptr;
    const LayerLayout L = LayoutFor(vp, plane.Wdt, plane.Hgt);
    auto img = NewLayer(L);
    if (!img) return nullptr;
    const PlaneReader read(&plane);
    ForInside(*img, L, [&](uint8_t* p, int64_t off) {
        const double g = read(off);
        if (g > 1) {
            p[0] = 255;
        } else {
            p[2] = 255;
        }
        // Values up to 0.1 stay invisible, so blue shows only above 0.1 and up to 1.
        p[3] = g > 0.1 ? GammaAlpha : 0;
    });
    return img;
}

std::unique_ptr<RgbaImage> MakeStructureBitmap(const TStrucSlice& plane, const ImageViewPort& vp,
                                               const StructList& list, int32_t count) {
    if (plane.data.empty() || !plane.masks()) return nullptr;
    const LayerLayout L = LayoutFor(vp, plane.Wdt, plane.Hgt);
    auto img = NewLayer(L);
    if (!img) return nullptr;
    count = std::clamp<int32_t>(count, 0, int32_t(list.size()));
    uint64_t active = 0;
    // Structure i uses bit i % 64. Collecting the active bits first lets pixels without an active
    // structure return early.
    for (int32_t i = 0; i < count; ++i)
        if (list[size_t(i)].IsActive) active |= uint64_t(1) << (i % 64);
    const uint64_t* m = plane.masks();
    const int64_t n = Readable(plane);
    ForInside(*img, L, [&](uint8_t* p, int64_t off) {
        const uint64_t bits = off < n ? m[off] & active : 0;
        if (!bits) return;
        int r = 0, g = 0, b = 0;
        bool first = true;
        for (int32_t i = 0; i < count; ++i) {
            if (!(bits & (uint64_t(1) << (i % 64)))) continue;
            const StructureItem& s = list[size_t(i)];
            if (first) {
                r = s.ColorR;
                g = s.ColorG;
                b = s.ColorB;
                first = false;
            } else {
                // Each further structure takes half of the mix, so later ones weigh more: red
                // values of 200, 100 and 0 give 150 and then 75.
                r = int(r * 0.5 + s.ColorR * 0.5);
                g = int(g * 0.5 + s.ColorG * 0.5);
                b = int(b * 0.5 + s.ColorB * 0.5);
            }
        }
        p[0] = uint8_t(r);
        p[1] = uint8_t(g);
        p[2] = uint8_t(b);
        p[3] = StructureAlpha;
    });
    return img;
}

} // namespace voren::views
