// Tiling, magnifying and the dose scale's place in the Plan and Dose panel area.
#include "views/PanelLayout.h"

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::views;

namespace {

::testing::AssertionResult SameRect(const TRect& a, const TRect& b) {
    if (a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.Left << ", " << a.Top << ", " << a.Right << ", " << a.Bottom
                                         << ") vs (" << b.Left << ", " << b.Top << ", " << b.Right << ", "
                                         << b.Bottom << ")";
}

struct TileCase {
    const char* name;
    int32_t w, h;
    PanelMargins m;
    std::vector<bool> hidden;
    std::vector<TileRect> want;
};

class TilePanelsTable : public ::testing::TestWithParam<TileCase> {};

TEST_P(TilePanelsTable, GivesEachPanelItsTile) {
    const TileCase& c = GetParam();
    EXPECT_EQ(TilePanels(c.w, c.h, c.m, c.hidden), c.want) << c.name;
}

const PanelMargins open{0, 0, 240, 240};
const PanelMargins sideShut{0, 0, 12, 240};

INSTANTIATE_TEST_SUITE_P(
    Cases, TilePanelsTable,
    ::testing::Values(
        // Five visible (BEV hidden): three slices on top, DVH and 3-D halves below;
        // the hidden BEV is given the next visible position's tile.
        TileCase{"five", 1200, 820, open, {false, false, false, true, false, false},
                 {{0, 0, 320, 290}, {320, 0, 320, 290}, {640, 0, 320, 290}, {0, 290, 480, 290},
                  {0, 290, 480, 290}, {480, 290, 480, 290}}},
        TileCase{"six", 1200, 820, open, {false, false, false, false, false, false},
                 {{0, 0, 320, 290}, {320, 0, 320, 290}, {640, 0, 320, 290}, {0, 290, 320, 290},
                  {320, 290, 320, 290}, {640, 290, 320, 290}}},
        // The side bar collapsed: margins (0, 0, 12, 240) widen every tile.
        TileCase{"side collapsed", 1200, 820, sideShut, {false, false, false, true, false, false},
                 {{0, 0, 396, 290}, {396, 0, 396, 290}, {792, 0, 396, 290}, {0, 290, 594, 290},
                  {0, 290, 594, 290}, {594, 290, 594, 290}}},
        TileCase{"both collapsed", 1212, 612, PanelMargins{0, 0, 12, 12},
                 {false, false, false, false, true, false},
                 {{0, 0, 400, 300}, {400, 0, 400, 300}, {800, 0, 400, 300}, {0, 300, 600, 300},
                  {600, 300, 600, 300}, {600, 300, 600, 300}}},
        // A hidden first panel: the next one takes the first place.
        TileCase{"first hidden", 900, 600, PanelMargins{0, 0, 0, 0}, {true, false, false, false},
                 {{0, 0, 300, 600}, {0, 0, 300, 600}, {300, 0, 300, 600}, {600, 0, 300, 600}}},
        // Hidden panels after the last visible one: one full-width tile, no division by zero.
        TileCase{"only first", 500, 400, PanelMargins{10, 20, 30, 40}, {false, true, true},
                 {{10, 20, 460, 340}, {10, 360, 460, 340}, {10, 360, 460, 340}}},
        TileCase{"none visible", 900, 600, open, {true, true}, {}},
        // Odd sizes round down; the rest stays at the right and bottom.
        TileCase{"rounding", 1001, 701, PanelMargins{0, 0, 0, 0}, {false, false, false, false},
                 {{0, 0, 333, 350}, {333, 0, 333, 350}, {666, 0, 333, 350}, {0, 350, 1001, 350}}}),
    [](const auto& info) {
        std::string s = info.param.name;
        for (char& ch : s)
            if (ch == ' ') ch = '_';
        return s;
    });

TEST(PanelLayout, PanelAreaNeverNegative) {
    EXPECT_EQ(PanelArea(1200, 820, open), (TileRect{0, 0, 960, 580}));
    EXPECT_EQ(PanelArea(100, 100, open), (TileRect{0, 0, 0, 0}));
}

TEST(PanelLayout, MagnifiedPanelCoversTheAreaAndSurvivesAResize) {
    const std::vector<bool> hidden{false, false, false, true, false, false};
    const std::vector<bool> restored{true, false, true, true, true, true};
    for (auto [w, h] : {std::pair{1200, 820}, std::pair{1500, 900}}) {
        const TileRect area = PanelArea(w, h, open);
        const auto p = PlacePanels(TilePanels(w, h, open, hidden), hidden, restored, area);
        ASSERT_EQ(p.size(), 6u);
        EXPECT_EQ(p[1].Bounds, area);
        EXPECT_TRUE(p[1].Visible);
        EXPECT_TRUE(p[1].Front);
        for (size_t i : {0u, 2u, 3u, 4u, 5u}) {
            EXPECT_FALSE(p[i].Visible) << i;
            EXPECT_FALSE(p[i].Front) << i;
        }
    }
    EXPECT_EQ(DoseScalePanel(1, restored), 1);
    EXPECT_TRUE(SameRect(DoseScaleBounds(PanelArea(1500, 900, open)), TRect{1200, 20, 1255, 220}));
}

TEST(PanelLayout, RestoredPanelsReturnToTheirTilesAndTheScaleToPanelZero) {
    const std::vector<bool> hidden{false, false, false, false, true, false};
    const std::vector<bool> restored(6, true);
    const auto tiles = TilePanels(1200, 820, open, hidden);
    const auto p = PlacePanels(tiles, hidden, restored, PanelArea(1200, 820, open));
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(p[i].Bounds, tiles[i]) << i;
        EXPECT_EQ(p[i].Visible, !hidden[i]) << i;
        EXPECT_FALSE(p[i].Front);
    }
    EXPECT_EQ(DoseScalePanel(1, restored), 0);
    EXPECT_TRUE(SameRect(DoseScaleBounds(tiles[0]), TRect{260, 20, 315, 220}));
}

TEST(PanelLayout, ScaleStaysOnPanelZeroForMagnifiedNonSlicePanels) {
    std::vector<bool> restored(6, true);
    restored[5] = false;
    EXPECT_EQ(DoseScalePanel(5, restored), 0);
    EXPECT_EQ(DoseScalePanel(-1, restored), 0);
    restored[2] = false;
    EXPECT_EQ(DoseScalePanel(2, restored), 2);
}

TEST(PanelLayout, BarsToggleAndSmallSizesAreRefused) {
    EXPECT_EQ(ToggleBar(240), 12);
    EXPECT_EQ(ToggleBar(12), 240);
    EXPECT_FALSE(AcceptableViewSize(400, 800));
    EXPECT_FALSE(AcceptableViewSize(800, 400));
    EXPECT_TRUE(AcceptableViewSize(401, 401));
}

} // namespace
