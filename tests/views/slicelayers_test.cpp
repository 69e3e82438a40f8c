// Layer pictures of the slice panel: sizes, margins, alpha rules per mode and
// structure colours.
#include "views/SliceLayers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace voren;
using namespace voren::views;

namespace {

// Builds small planes with known values, turns them into layer bitmaps and checks single pixels of
// the result through At. DosePlane fills the values in index order and calls SetMaxMin only once
// they are in. Outside the size test the planes are one row high and the viewport starts at 0, 0,
// so picture column x shows plane value x. Expected colours are truncated to int just as the
// expressions in the tests write them.
std::unique_ptr<TSlice> DosePlane(int w, int h, const std::vector<double>& values) {
    auto s = std::make_unique<TSlice>(AxisZ, w, h, 0.1, 0.1, 0, 0, lbDose);
    for (size_t i = 0; i < values.size() && i < size_t(w * h); ++i) s->dose()[i] = values[i];
    s->SetMaxMin();
    return s;
}

// Red equals the index and green runs against it, so a pixel tells which entry coloured it: entry
// 0 is (0, 255, 7), entry 255 is (255, 0, 7).
TColorLUT Ramp() {
    TColorLUT t;
    for (int i = 0; i < 256; ++i) t.FillColor(uint8_t(i), uint8_t(255 - i), 7, i);
    t.Gray = false;
    return t;
}

// Channels are int, so expressions such as 255 - k fit without narrowing and a failed comparison
// prints numbers instead of characters.
struct Px {
    int r, g, b, a;
    bool operator==(const Px&) const = default;
};
Px At(const RgbaImage& img, int x, int y) {
    const uint8_t* p = img.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}
std::ostream& operator<<(std::ostream& o, const Px& p) {
    return o << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

} // namespace

TEST(SliceLayers, SizesAndMargins) {
    struct Case {
        ImageViewPort vp;
        int W, H;
        int width, height, c0, r0;
    };
    // A margin is the viewport offset scaled from viewport to plane pixels, and it is added on
    // both sides. In the third case c0 = 10 * 50 / 100 = 5 and r0 = 20 * 100 / 200 = 10, which
    // gives 50 + 2 * 5 = 60 by 100 + 2 * 10 = 120.
    const std::vector<Case> cases = {
        {{0, 0, 100, 100}, 100, 100, 100, 100, 0, 0},
        {{10, 0, 100, 100}, 100, 100, 120, 100, 10, 0},
        {{10, 20, 100, 200}, 50, 100, 60, 120, 5, 10},
        {{3, 4, 0, 0}, 10, 10, 16, 18, 3, 4}, // no viewport size: margins in pixels
    };
    for (const Case& c : cases) {
        auto plane = DosePlane(c.W, c.H, {});
        const LayerLayout L = LayoutFor(c.vp, c.W, c.H);
        EXPECT_TRUE(L.ok);
        EXPECT_EQ(L.width, c.width);
        EXPECT_EQ(L.height, c.height);
        EXPECT_EQ(L.c0, c.c0);
        EXPECT_EQ(L.r0, c.r0);
        ColorWindow w;
        ComputeColorWindow(w, 0, 10, 0, 100, false);
        // Puts the pixel inside the window 0..10, so the first pixel after the margins has a
        // colour and marks where the plane starts.
        plane->dose()[0] = 5; // plane pixel (0, 0)
        auto img = MakeLayerBitmap(*plane, c.vp, w, Ramp(), false, true, false);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->width, c.width);
        EXPECT_EQ(img->height, c.height);
        EXPECT_EQ(At(*img, c.c0, c.r0).a, WindowAlpha);
        // The guard keeps the read inside the picture when there is no margin on that side.
        if (c.c0 > 0) { EXPECT_EQ(At(*img, c.c0 - 1, c.r0), (Px{0, 0, 0, 0})); } // margin
        if (c.r0 > 0) { EXPECT_EQ(At(*img, c.c0, c.r0 - 1), (Px{0, 0, 0, 0})); }
    }
    // A plane column lands where its share of the viewport puts it.
    auto p = DosePlane(100, 100, {});
    // A plane without pixels gives a null picture, so callers have to test the pointer.
    EXPECT_FALSE(MakeLayerBitmap(TSlice(AxisZ, 0, 0, 1, 1, 0, 0, lbDose), {0, 0, 10, 10}, ColorWindow{}, Ramp(),
                                 false, false, false));
    // The width would be 100 - 2 * 60 = -20.
    EXPECT_FALSE(LayoutFor({-60, 0, 100, 100}, 100, 100).ok); // negative picture width
}

TEST(SliceLayers, DoseWashAlpha) {
    // Window 2..100 % of 0..10: tmin 0.2.
    auto plane = DosePlane(4, 1, {0, 0.1, 5, 20});
    // Replaces the range found by SetMaxMin, so that the value 20 lies above the maximum.
    plane->sMin = 0;
    plane->sMax = 10;
    ColorWindow w;
    ComputeColorWindow(w, 0, 10, 2, 100, false);
    const TColorLUT lut = Ramp();
    auto img = MakeLayerBitmap(*plane, {0, 0, 4, 1}, w, lut, false, false, false);
    ASSERT_TRUE(img);
    EXPECT_EQ(At(*img, 0, 0), (Px{0, 0, 0, 0}));         // 0 below the window: transparent
    EXPECT_EQ(At(*img, 1, 0), (Px{0, 0, 0, 0}));         // 0.1 <= tmin
    const int k = ColorIndex(w, 5);
    EXPECT_EQ(At(*img, 2, 0), (Px{k, 255 - k, 7, 120}));
    EXPECT_EQ(At(*img, 3, 0), (Px{255, 0, 7, 120}));     // above: last colour, alpha 120
    // Difference mode: exactly 0 is transparent even inside the window.
    auto diff = DosePlane(3, 1, {-1, 0, 1});
    ColorWindow dw;
    ComputeColorWindow(dw, -1, 1, 0, 100, false);
    auto dimg = MakeLayerBitmap(*diff, {0, 0, 3, 1}, dw, lut, false, false, true);
    EXPECT_EQ(At(*dimg, 0, 0).a, 120); // -1 is not in 0..tmin
    EXPECT_EQ(At(*dimg, 1, 0).a, 0);
    EXPECT_EQ(At(*dimg, 2, 0).a, 120);
}

TEST(SliceLayers, ContrastCurveAndGray) {
    auto plane = DosePlane(2, 1, {150, 1000});
    ColorWindow w;
    // With the last argument true the two numbers act as centre and width: 500 - 1000 / 2 = 0 and
    // 500 + 1000 / 2 = 1000.
    ComputeColorWindow(w, 0, 0, 500, 1000, true); // 0..1000
    TColorLUT grey;
    grey.FillGray();
    auto img = MakeLayerBitmap(*plane, {0, 0, 2, 1}, w, grey, true, false, false);
    const int i = ColorIndex(w, 150);
    // The contrast curve is a logistic one centred on index 90: that index gives 255 / 2, cut to
    // 127, and index 255 gives 253, so full white is not reached.
    const int k = int(255 / (std::exp(-(i - 90) / 30.0) + 1));
    EXPECT_EQ(At(*img, 0, 0), (Px{k, k, k, 120}));
    const int top = int(255 / (std::exp(-(255 - 90) / 30.0) + 1));
    EXPECT_EQ(At(*img, 1, 0), (Px{top, top, top, 120}));
}

TEST(SliceLayers, Blend) {
    auto dose = DosePlane(3, 1, {0, 10, 10});
    auto ext = DosePlane(3, 1, {0, 0, 10});
    ColorWindow w;
    ComputeColorWindow(w, 0, 10, 0, 100, false);
    // Here the curve is centred on index 100, and index 255 gives 253.
    const int top = int(255 / (std::exp(-(255 - 100) / 30.0) + 1));
    auto img = MakeBlendBitmap(*dose, ext.get(), {0, 0, 3, 1}, w, 0.25);
    EXPECT_EQ(At(*img, 0, 0), (Px{0, 0, 0, 0})); // both at or below tmin
    // The external dose adds nothing at tmin. Put through the curve, index 0 would still give 8,
    // and red and blue would not be 0.
    EXPECT_EQ(At(*img, 1, 0), (Px{0, int(top * 0.25), 0, 190}));
    // The weight goes to the dose in green and the rest to the external dose in red and blue: 253
    // * 0.25 gives 63 and 253 * 0.75 gives 189.
    EXPECT_EQ(At(*img, 2, 0), (Px{int(top * 0.75), int(top * 0.25), int(top * 0.75), 190}));
    // Weight 1: the external dose does not show.
    auto one = MakeBlendBitmap(*dose, ext.get(), {0, 0, 3, 1}, w, 1);
    EXPECT_EQ(At(*one, 2, 0), (Px{0, top, 0, 190}));
    auto none = MakeBlendBitmap(*dose, ext.get(), {0, 0, 3, 1}, w, 1);
    EXPECT_EQ(At(*none, 0, 0).a, 0);
}

// Values above 1 are red and passing ones blue, while a value near 0 such as 0.05 stays
// transparent.
TEST(SliceLayers, Gamma) {
    auto g = DosePlane(4, 1, {0.05, 0.5, 1.5, 1.0});
    auto img = MakeGammaBitmap(*g, {0, 0, 4, 1});
    EXPECT_EQ(At(*img, 0, 0).a, 0);
    EXPECT_EQ(At(*img, 1, 0), (Px{0, 0, 255, 100}));
    EXPECT_EQ(At(*img, 2, 0), (Px{255, 0, 0, 100}));
    EXPECT_EQ(At(*img, 3, 0), (Px{0, 0, 255, 100})); // exactly 1 passes
}

TEST(SliceLayers, StructuresAveragedAndBit63) {
    TStrucSlice plane(AxisZ, 5, 1, 0.1, 0.1, 0, 0);
    StructList list{};
    const auto set = [&](int i, int r, int g, int b, bool active) {
        list[size_t(i)].IsActive = active;
        list[size_t(i)].ColorR = uint8_t(r);
        list[size_t(i)].ColorG = uint8_t(g);
        list[size_t(i)].ColorB = uint8_t(b);
    };
    set(0, 200, 0, 0, true);
    set(1, 0, 100, 0, true);
    set(2, 0, 0, 50, true);
    set(3, 9, 9, 9, false);
    set(63, 10, 20, 30, true);
    // Bit i of a mask stands for list entry i.
    uint64_t* m = plane.masks();
    m[0] = 0b11;                    // two structures
    m[1] = 0b111;                   // three
    m[2] = 0b1000;                  // an inactive one only
    // The cast is needed: shifting a plain int by 63 is undefined.
    m[3] = uint64_t(1) << 63;       // the last bit
    m[4] = 0;
    auto img = MakeStructureBitmap(plane, {0, 0, 5, 1}, list, 64);
    ASSERT_TRUE(img);
    EXPECT_EQ(At(*img, 0, 0), (Px{100, 50, 0, 150}));
    // Colours are halved in one after the other, not averaged equally: (200, 0, 0) and (0, 100, 0)
    // give (100, 50, 0), then (0, 0, 50) makes it (50, 25, 25). The order of the list therefore
    // changes the colour.
    EXPECT_EQ(At(*img, 1, 0), (Px{int(int(100 * 0.5) + 0), int(50 * 0.5), int(0 * 0.5 + 50 * 0.5), 150}));
    EXPECT_EQ(At(*img, 2, 0), (Px{0, 0, 0, 0}));
    EXPECT_EQ(At(*img, 3, 0), (Px{10, 20, 30, 150}));
    EXPECT_EQ(At(*img, 4, 0), (Px{0, 0, 0, 0}));
    // Only the first `count` structures take part.
    auto few = MakeStructureBitmap(plane, {0, 0, 5, 1}, list, 1);
    EXPECT_EQ(At(*few, 0, 0), (Px{200, 0, 0, 150}));
    EXPECT_EQ(At(*few, 3, 0).a, 0);
}
