#include "dose/PlaneImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace voren;

namespace {

// A dose plane of W x H pixels with the given values (row by row) and range.
std::unique_ptr<TSlice> DosePlane(int32_t W, int32_t H, const std::vector<double>& v, double res = 1.0,
                                  int32_t wOrg = 0, int32_t hOrg = 0) {
    auto s = std::make_unique<TSlice>(AxisZ, W, H, res, res, wOrg, hOrg, lbDose);
    for (size_t k = 0; k < v.size(); ++k) s->dose()[k] = v[k];
    s->SetMaxMin();
    return s;
}

std::vector<int> Rgb(const RgbaImage& img, int x, int y) {
    const uint8_t* p = img.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// A colour table whose entry i is (i, 255 - i, 7).
TColorLUT RampLUT() {
    TColorLUT t;
    t.Gray = false;
    for (int i = 0; i < 256; ++i) t.FillColor(uint8_t(i), uint8_t(255 - i), 7, i);
    return t;
}

} // namespace

TEST(PercentWindow, Cases) {
    struct Case {
        double vmin, vmax, lowPct, highPct, lo, hi;
    };
    const Case cases[] = {
        {0, 1, 0, 100, 0, 1.7},   // narrow range: 0 .. 1.7 * vmax
        {10, 50, 10, 90, 14, 45}, // upper end from vmax alone, lower end from the span
        {0.5, 1.5, 50, 100, 1.275, 2.55}, {-100, 1900, 0, 50, -100, 950},
        {-1.5, -1, 0, 100, 0, -1.7}, // narrow and negative
    };
    for (const Case& c : cases) {
        double lo = -99, hi = -99;
        PercentWindow(c.vmin, c.vmax, c.lowPct, c.highPct, lo, hi);
        EXPECT_NEAR(lo, c.lo, 1e-12) << c.vmin << ".." << c.vmax;
        EXPECT_NEAR(hi, c.hi, 1e-12) << c.vmin << ".." << c.vmax;
    }
}

TEST(WindowIndex, RoundsDownAndClamps) {
    const double scale = 1024.0 / 100 * 255; // window 0..100
    struct Case {
        double v;
        int32_t k;
    };
    const Case cases[] = {{0, 0},   {50, 127},  {100, 255},  {99.9, 254}, {-0.001, 0},
                          {-50, 0}, {1e9, 255}, {0.3921, 0}, {0.3922, 1}, {NAN, 0}};
    for (const Case& c : cases) EXPECT_EQ(WindowIndex(c.v, 0, scale), c.k) << c.v;
}

TEST(CreateImage, GreyPictureRowsAndWindow) {
    // 3 x 2 plane; range 0..100 (wide), window 0..100 %.
    auto s = DosePlane(3, 2, {0, 50, 100, -10, 25, 200});
    s->sMin = 0;
    s->sMax = 100;
    RgbaImage img;
    ASSERT_TRUE(CreateImage(*s, img, false, false, 0, 100, 0, 0));
    ASSERT_EQ(img.width, 3);
    ASSERT_EQ(img.height, 2);
    // Row 0 of the picture shows row 0 of the plane.
    EXPECT_EQ(Rgb(img, 0, 0), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(Rgb(img, 1, 0), (std::vector<int>{127, 127, 127, 255}));
    EXPECT_EQ(Rgb(img, 2, 0), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(Rgb(img, 0, 1), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(Rgb(img, 1, 1), (std::vector<int>{63, 63, 63, 255}));
    EXPECT_EQ(Rgb(img, 2, 1), (std::vector<int>{255, 255, 255, 255}));
    // Inverted.
    ASSERT_TRUE(CreateImage(*s, img, false, true, 0, 100, 0, 0));
    EXPECT_EQ(Rgb(img, 1, 0)[0], 128);
    EXPECT_EQ(Rgb(img, 1, 1)[0], 192);
    // A narrower window: 20 % .. 60 % of the range is 20..60.
    ASSERT_TRUE(CreateImage(*s, img, false, false, 20, 60, 0, 0));
    EXPECT_EQ(Rgb(img, 1, 0)[0], 191); // (50 - 20) / 40 * 255 = 191.25
    EXPECT_EQ(Rgb(img, 1, 1)[0], 31);  // (25 - 20) / 40 * 255 = 31.9
}

TEST(CreateImage, SigmoidContrast) {
    auto s = DosePlane(2, 1, {50, 0});
    s->sMin = 0;
    s->sMax = 100;
    RgbaImage img;
    // Index 127 with beta -127 sits at the middle of the curve: 255 / 2.
    ASSERT_TRUE(CreateImage(*s, img, false, false, 0, 100, 10, -127));
    EXPECT_EQ(Rgb(img, 0, 0)[0], 127);
    // Index 0 is 12.7 steps of alfa below the middle: nearly black.
    EXPECT_EQ(Rgb(img, 1, 0)[0], int(255.0 / (std::exp(12.7) + 1)));
    EXPECT_LT(Rgb(img, 1, 0)[0], 1);
}

TEST(CreateImage, ColourFromTheTableAboveZeroOnly) {
    auto s = DosePlane(3, 1, {100, 0, -5});
    s->sMin = -5;
    s->sMax = 100;
    const TColorLUT lut = RampLUT();
    RgbaImage img;
    ASSERT_TRUE(CreateImage(*s, img, true, false, 0, 100, 0, 0, &lut));
    EXPECT_EQ(Rgb(img, 0, 0), (std::vector<int>{255, 0, 7, 255}));
    EXPECT_EQ(Rgb(img, 1, 0), (std::vector<int>{0, 0, 0, 255})); // 0 is black whatever its index
    EXPECT_EQ(Rgb(img, 2, 0), (std::vector<int>{0, 0, 0, 255}));
    // The grey mode of a table wins over its entries.
    TColorLUT grey = lut;
    grey.Gray = true;
    ASSERT_TRUE(CreateImage(*s, img, true, false, 0, 100, 0, 0, &grey));
    EXPECT_EQ(Rgb(img, 0, 0), (std::vector<int>{255, 255, 255, 255}));
}

TEST(CreateImage, EmptyWindowAndNoPixels) {
    // Window 0 .. 0: range 1 below hi, so 0 maps to the top colour and -0.5 to the middle.
    auto s = DosePlane(2, 1, {0, -0.5});
    s->sMin = 0;
    s->sMax = 100;
    RgbaImage img;
    ASSERT_TRUE(CreateImage(*s, img, false, false, 0, 0, 0, 0));
    EXPECT_EQ(Rgb(img, 0, 0)[0], 255);
    EXPECT_EQ(Rgb(img, 1, 0)[0], 127);

    TSlice empty(AxisZ, 0, 3, 1, 1, 0, 0, lbDose);
    RgbaImage kept(1, 1);
    kept.setPixel(0, 0, 1, 2, 3, 4);
    EXPECT_FALSE(CreateImage(empty, kept, false, false, 0, 100, 0, 0));
    EXPECT_EQ(kept.width, 1);
    EXPECT_EQ(Rgb(kept, 0, 0), (std::vector<int>{1, 2, 3, 4}));
}

TEST(CreateImage, CtPlane) {
    TSlice ct(AxisY, 2, 1, 0.1, 0.1, 0, 0, lbCT);
    ct.ct()[0] = 2000;
    ct.ct()[1] = 1000;
    ct.SetMaxMin();
    RgbaImage img;
    ASSERT_TRUE(CreateImage(ct, img, false, false, 0, 100, 0, 0));
    EXPECT_EQ(Rgb(img, 0, 0)[0], 255);
    EXPECT_EQ(Rgb(img, 1, 0)[0], 0);
}

namespace {
// CT plane 4 x 4 of 0.25 cm with origin pixel (0, 0) and values 0..1500; dose
// plane 2 x 2 of 0.5 cm, same origin.
struct Blend {
    std::unique_ptr<TSlice> ct, dose;
    TColorLUT dLUT = RampLUT();
    TColorLUT grey;
    Blend() {
        ct = std::make_unique<TSlice>(AxisY, 4, 4, 0.25, 0.25, 0, 0, lbCT);
        for (int k = 0; k < 16; ++k) ct->ct()[k] = int16_t(k * 100);
        ct->SetMaxMin(); // 0 .. 1500
        dose = DosePlane(2, 2, {0, 10, 20, 40}, 0.5);
        grey.FillGray();
    }
    int CtGrey(int k) const { return k * 100 >= 1500 ? 255 : WindowIndex(k * 100.0, 0, 1024.0 / 1500 * 255); }
};
} // namespace

TEST(ShowCTBlended, DoseOverCtAtTheSamePosition) {
    Blend b;
    RgbaImage img;
    ASSERT_TRUE(ShowCTBlended(*b.dose, *b.ct, img, b.dLUT, false, 0.5, 0, 100, 0, 100, 0, 0, false, &b.grey));
    ASSERT_EQ(img.width, 4);
    ASSERT_EQ(img.height, 4);
    // Dose window 0..40 (range >= 2). CT pixel (3, 2) lies in dose pixel (1, 1): 40 -> index 255.
    const int ctk = b.CtGrey(3 + 2 * 4);
    EXPECT_EQ(Rgb(img, 3, 2),
              (std::vector<int>{int(0.5 * 255) + int(0.5 * ctk), int(0.5 * 0) + int(0.5 * ctk),
                                int(0.5 * 7) + int(0.5 * ctk), 255}));
    // CT pixel (2, 1) lies in dose pixel (1, 0): 10 -> index 63.
    const int k21 = b.CtGrey(2 + 1 * 4);
    EXPECT_EQ(Rgb(img, 2, 1)[0], int(0.5 * 63) + int(0.5 * k21));
    EXPECT_EQ(Rgb(img, 2, 1)[1], int(0.5 * 192) + int(0.5 * k21));
    // CT pixel (1, 3) lies in dose pixel (0, 1): 20 -> index 127.
    EXPECT_EQ(Rgb(img, 1, 3)[0], int(0.5 * 127) + int(0.5 * b.CtGrey(13)));
}

TEST(ShowCTBlended, ZeroDoseAndDefaultWeight) {
    Blend b;
    RgbaImage img;
    // tf -1: dose weight 0.390625. CT pixel (0, 0) lies on the zero dose.
    ASSERT_TRUE(ShowCTBlended(*b.dose, *b.ct, img, b.dLUT, false, -1, 0, 100, 0, 100, 0, 0, false, &b.grey));
    EXPECT_EQ(Rgb(img, 1, 1), (std::vector<int>{b.CtGrey(5), b.CtGrey(5), b.CtGrey(5), 255})); // pure CT
    ASSERT_TRUE(ShowCTBlended(*b.dose, *b.ct, img, b.dLUT, false, -1, 0, 100, 0, 100, 0, 0, true, &b.grey));
    const int c = b.CtGrey(5);
    EXPECT_EQ(Rgb(img, 1, 1), (std::vector<int>{int(0.390625 * 0) + int(0.609375 * c),
                                                int(0.390625 * 255) + int(0.609375 * c),
                                                int(0.390625 * 7) + int(0.609375 * c), 255}));
    // A non-zero dose with the default weight.
    EXPECT_EQ(Rgb(img, 3, 3)[0], int(0.390625 * 255) + int(0.609375 * b.CtGrey(15)));
}

TEST(ShowCTBlended, OutsideTheDosePlaneShowsTheCt) {
    Blend b;
    // Dose plane shifted: its origin pixel is column 1, so CT columns 0, 1 map to dose column 1,
    // CT columns 2, 3 to column 2 (outside).
    b.dose->wOrg = 1;
    RgbaImage img;
    ASSERT_TRUE(ShowCTBlended(*b.dose, *b.ct, img, b.dLUT, false, 0.5, 0, 100, 0, 100, 0, 0, false, &b.grey));
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(Rgb(img, 3, m)[0], b.CtGrey(3 + 4 * m)) << m;
        EXPECT_EQ(Rgb(img, 2, m)[0], b.CtGrey(2 + 4 * m)) << m;
    }
    // Column 0 shows dose column 1 (10 or 40).
    EXPECT_EQ(Rgb(img, 0, 0)[0], int(0.5 * 63) + int(0.5 * b.CtGrey(0)));
}

TEST(ShowCTBlended, CtColourAndWindow) {
    Blend b;
    const TColorLUT lut = RampLUT();
    RgbaImage img;
    // CT window 0 .. 40 % of 1500 = 0 .. 600: at and above 600 the top colour. Dose weight 0.
    ASSERT_TRUE(ShowCTBlended(*b.dose, *b.ct, img, b.dLUT, true, 0.0, 0, 100, 0, 40, 0, 0, false, &lut));
    EXPECT_EQ(Rgb(img, 1, 0), (std::vector<int>{42, 213, 7, 255})); // 100 -> 42.5
    EXPECT_EQ(Rgb(img, 1, 1), (std::vector<int>{212, 43, 7, 255})); // 500 -> 212.5
    EXPECT_EQ(Rgb(img, 2, 1), (std::vector<int>{255, 0, 7, 255}));  // 600
    EXPECT_EQ(Rgb(img, 0, 2), (std::vector<int>{255, 0, 7, 255}));  // 800
    EXPECT_EQ(Rgb(img, 0, 0), (std::vector<int>{0, 255, 7, 255}));  // 0
}

TEST(ShowCTBlended, NeedsBothPlanes) {
    Blend b;
    TSlice empty(AxisZ, 0, 0, 1, 1, 0, 0, lbDose);
    RgbaImage img;
    EXPECT_FALSE(ShowCTBlended(empty, *b.ct, img, b.dLUT, false, 0.5, 0, 100, 0, 100, 0, 0, false));
    EXPECT_FALSE(ShowCTBlended(*b.dose, empty, img, b.dLUT, false, 0.5, 0, 100, 0, 100, 0, 0, false));
    EXPECT_TRUE(img.empty());
}

namespace {
// A plane whose value is the x position in cm: isolines are vertical lines.
std::unique_ptr<TSlice> RampPlane() {
    auto s = std::make_unique<TSlice>(AxisZ, 11, 5, 0.5, 0.25, 2, 1, lbDose);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 11; ++j) s->dose()[j + i * 11] = (j - 2) * 0.5;
    s->SetMaxMin(); // -1 .. 4
    return s;
}
} // namespace

TEST(SearchIsoCurves, EveryLevelAtItsPosition) {
    auto s = RampPlane();
    TIsoLUT iso;
    iso.nLevels = 3;
    // Levels between the columns (on a column, the two cells beside it would both draw it).
    iso.Percentages[0] = 0.33; // -1 + 0.33 * 5 = 0.65
    iso.Percentages[1] = 0.51; // 1.55
    iso.Percentages[2] = 0.87; // 3.35
    iso.Status[1] = 0;         // inactive levels are searched too
    TSegArray segs;
    int32_t n = -1;
    SearchIsoCurves(*s, iso, segs, n);
    EXPECT_NEAR(iso.Levels[0], 0.65, 1e-12);
    EXPECT_NEAR(iso.Levels[1], 1.55, 1e-12);
    EXPECT_NEAR(iso.Levels[2], 3.35, 1e-12);
    ASSERT_EQ(n, int32_t(segs.size()));
    ASSERT_GT(n, 0);
    std::vector<double> lengthPerLevel(3, 0.0);
    for (const TSegment& g : segs) {
        ASSERT_GE(g.h, 0);
        ASSERT_LT(g.h, 3);
        EXPECT_NEAR(g.x0, iso.Levels[size_t(g.h)], 1e-12);
        EXPECT_NEAR(g.x1, iso.Levels[size_t(g.h)], 1e-12);
        EXPECT_GE(std::min(g.y0, g.y1), -0.25 - 1e-12);
        EXPECT_LE(std::max(g.y0, g.y1), 0.75 + 1e-12);
        lengthPerLevel[size_t(g.h)] += std::fabs(g.y1 - g.y0);
    }
    // Each level crosses the whole height of the plane (rows -0.25 .. 0.75 cm).
    for (double len : lengthPerLevel) EXPECT_NEAR(len, 1.0, 1e-9);
}

TEST(SearchIsoCurves, TableOutOfOrderKeepsItsLevelIndices) {
    auto s = RampPlane();
    TIsoLUT iso;
    iso.nLevels = 2;
    iso.Percentages[0] = 0.87; // 3.35
    iso.Percentages[1] = 0.33; // 0.65
    TSegArray segs;
    int32_t n = 0;
    SearchIsoCurves(*s, iso, segs, n);
    std::vector<double> lengthPerLevel(2, 0.0);
    for (const TSegment& g : segs) {
        EXPECT_NEAR(g.x0, g.h == 0 ? 3.35 : 0.65, 1e-12);
        lengthPerLevel[size_t(g.h)] += std::fabs(g.y1 - g.y0);
    }
    EXPECT_NEAR(lengthPerLevel[0], 1.0, 1e-9);
    EXPECT_NEAR(lengthPerLevel[1], 1.0, 1e-9);
}

TEST(SearchIsoCurves, NoSegmentsOutsideTheRangeOrWithoutPixels) {
    auto s = RampPlane();
    TIsoLUT iso;
    iso.nLevels = 1;
    iso.Percentages[0] = 1.5;
    TSegArray segs(3);
    int32_t n = 5;
    SearchIsoCurves(*s, iso, segs, n);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(segs.empty());
    TSlice empty(AxisZ, 0, 0, 1, 1, 0, 0, lbDose);
    iso.SetDefault();
    SearchIsoCurves(empty, iso, segs, n);
    EXPECT_EQ(n, 0);
}
