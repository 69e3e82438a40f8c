/*
 * Checks the in-place operations of a slice on small pixel arrays whose results can be worked out
 * by hand. Row fills a dose slice from a list in row order, an operation changes it, and Pixels
 * reads the whole buffer back for an exact comparison. Pixel values mostly differ within a slice,
 * so a misplaced pixel shows up.
 */
#include "dose/Slice.h"

#include <gtest/gtest.h>

using namespace voren;

namespace {
// The list must not hold more than w * h values, because the loop runs over the list and not over
// the slice.
TSlice Row(std::vector<double> v, int w, int h) {
    TSlice s(AxisZ, w, h, 1, 1, 0, 0, lbDose);
    for (size_t i = 0; i < v.size(); ++i) s.dose()[i] = v[i];
    return s;
}
std::vector<double> Pixels(const TSlice& s) {
    return {s.dose(), s.dose() + s.PixelCount()};
}
} // namespace

// A mirror sends index i to 2 * piv - i, and -1 picks size / 2 as the pivot. With four pixels the
// pivot is 2: 1 and 3 swap, while 0 would go to 4, outside the row, and stays. With pivot 1 in
// five pixels, 0 and 2 swap and 3 and 4 stay.
TEST(Slice, Mirrors) {
    struct Case {
        std::vector<double> in;
        int w, h, piv;
        bool x;
        std::vector<double> out;
    } cases[] = {
        {{0, 1, 2, 3, 4}, 5, 1, -1, true, {4, 3, 2, 1, 0}},
        {{0, 1, 2, 3}, 4, 1, -1, true, {0, 3, 2, 1}},
        {{0, 1, 2, 3, 4}, 5, 1, 1, true, {2, 1, 0, 3, 4}},
        {{0, 1, 2, 3, 4, 5}, 1, 6, -1, false, {0, 5, 4, 3, 2, 1}},
    };
    for (auto& c : cases) {
        TSlice s = Row(c.in, c.w, c.h);
        c.x ? s.MirrorX(c.piv) : s.MirrorY(c.piv);
        EXPECT_EQ(Pixels(s), c.out);
    }
}

// Unlike a mirror, a flip sends i to size - 1 - i, so every pixel has a partner at even sizes too.
TEST(Slice, FlipsAreExactForEvenAndOddSizes) {
    struct {
        std::vector<double> in;
        int w, h;
        bool x;
        std::vector<double> out;
    } cases[] = {
        {{0, 1, 2, 3}, 4, 1, true, {3, 2, 1, 0}},
        {{0, 1, 2, 3, 4}, 5, 1, true, {4, 3, 2, 1, 0}},
        {{0, 1, 2, 3, 4, 5}, 3, 2, true, {2, 1, 0, 5, 4, 3}},
        {{0, 1, 2, 3, 4, 5}, 1, 6, false, {5, 4, 3, 2, 1, 0}},
        {{0, 1, 2, 3, 4, 5}, 2, 3, false, {4, 5, 2, 3, 0, 1}},
        {{7}, 1, 1, true, {7}},
    };
    for (auto& c : cases) {
        TSlice s = Row(c.in, c.w, c.h);
        c.x ? s.FlipX() : s.FlipY();
        EXPECT_EQ(Pixels(s), c.out);
    }
}

TEST(Slice, TransposeAndOffsets) {
    TSlice s = Row({1, 2}, 2, 1); // (a b)
    s.wRes = 0.5;
    s.wOrg = 1;
    s.Transpose();
    EXPECT_EQ(s.Wdt, 1);
    EXPECT_EQ(s.Hgt, 2);
    // Columns become rows in reverse order: column 0 goes to row 1 and column 1 to row 0.
    EXPECT_EQ(s.GetValueAt(0, 1), 1); // a in row 1
    EXPECT_EQ(s.GetValueAt(0, 0), 2);
    EXPECT_DOUBLE_EQ(s.hRes, 0.5);
    EXPECT_EQ(s.hOrg, 1);
    TSlice t = Row({0, 1, 2, 3, 4, 5, 6, 7}, 4, 2);
    // Column -1 of row 1 is offset 1 * 4 - 1 = 3, a valid pixel of row 0. Column 4 of row 1 is
    // offset 8, just past the buffer, and reads as 0.
    EXPECT_EQ(t.GetValueAt(-1, 1), 3) << "only the combined offset is tested";
    EXPECT_EQ(t.GetValueAt(4, 1), 0);
}

TEST(Slice, NormalizeIsUndoneByThePreviousDivisor) {
    TSlice s = Row({2, 4, -6}, 3, 1);
    s.SetMaxMin();
    s.Normalize(2);
    EXPECT_EQ(Pixels(s), (std::vector<double>{1, 2, -3}));
    EXPECT_DOUBLE_EQ(s.sMax, 2);
    // The new divisor replaces the old one: the pixels are scaled by 2 / 1, which restores them.
    s.Normalize(1);
    EXPECT_EQ(Pixels(s), (std::vector<double>{2, 4, -6}));
    TSlice ct(AxisY, 1, 1, 1, 1, 0, 0, lbCT);
    ct.ct()[0] = -7;
    ct.Normalize(2);
    // -7 / 2 = -3.5 is cut towards zero in an integer slice, so such a slice cannot be restored
    // exactly.
    EXPECT_EQ(ct.ct()[0], -3);
}

TEST(Slice, EnlargeKeepsPositionsAndCopy) {
    TSlice s = Row({1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 3);
    s.wOrg = 1;
    s.hOrg = 1;
    // The margins go on both sides: 3 + 2 * 2 = 7 columns and 3 + 2 * 1 = 5 rows. Old pixel (0, 0)
    // moves to (2, 1), and the origin moves by the same 2 and 1.
    ASSERT_TRUE(s.Enlarge(2, 1));
    EXPECT_EQ(s.Wdt, 7);
    EXPECT_EQ(s.Hgt, 5);
    EXPECT_EQ(s.wOrg, 3);
    EXPECT_EQ(s.hOrg, 2);
    EXPECT_EQ(s.GetValueAt(2, 1), 1);
    EXPECT_EQ(s.GetValueAt(4, 3), 9);
    EXPECT_EQ(s.GetValueAt(1, 1), 0);
    TSlice c(s, false);
    EXPECT_EQ(c.GetValueAt(4, 3), 9);
    // With true the copy takes the size but starts with zero pixels.
    TSlice z(s, true);
    EXPECT_EQ(z.GetValueAt(4, 3), 0);
    z.SetMaxMin();
    EXPECT_EQ(z.sMin, 0);
    EXPECT_EQ(z.sMax, 0);
    TSlice none(AxisX, 0, 3, 1, 1, 0, 0, lbDose);
    EXPECT_EQ(none.Error, 31);
}
