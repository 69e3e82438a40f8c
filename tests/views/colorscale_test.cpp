// The colour-scale bar's geometry, drags, modes and messages.
#include "views/ColorScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace voren;
using namespace voren::views;

namespace {
// A bar 55 wide and 200 high that records the messages it sends. The callback captures this, so a
// copied Scale would still report into the original's list.
struct Scale {
    ColorScaleModel m{true};
    std::vector<VORENMessage> got;
    Scale() {
        m.Relocate({300, 20, 355, 220});
        m.OnMouseAction = [this](const VORENMessage& x) { got.push_back(x); };
        m.Visible = true;
    }
};
} // namespace

TEST(ColorScale, TrackersFromTheWindow) {
    Scale s;
    EXPECT_EQ(s.m.Width, 55);
    EXPECT_EQ(s.m.Height, 200);
    // 41 pixels of the height are not track: 200 - 41 = 159, which runs from 26 to 185.
    EXPECT_EQ(s.m.TrackLength(), 159);
    s.m.wMin = 0.02;
    s.m.wMax = 1;
    s.m.PositionsFromWindow();
    // Positions count downwards from the top, so wMax = 1 sits at 26 and wMin = 0.02 at 185 - 0.02
    // * 159 = 181.82, rounded to 182.
    EXPECT_EQ(s.m.uppos, 26);
    EXPECT_EQ(s.m.downpos, 182);
    // Heights at or below 41 never divide by zero.
    ColorScaleModel tiny;
    tiny.Relocate({0, 0, 55, 30});
    tiny.wMin = 0.5;
    tiny.PositionsFromWindow();
    tiny.WindowFromPositions();
    EXPECT_TRUE(std::isfinite(tiny.wMax));
}

TEST(ColorScale, DragClampsAndOneMessageAtTheEnd) {
    struct Case {
        const char* what;
        int x, y;                // press
        std::vector<int> moves;  // pointer y of each move
        int uppos, downpos;      // after the drag
        bool message;
    };
    // Window 0..1 on a 200-high bar: uppos 26, downpos 185.
    const std::vector<Case> cases = {
        {"upper tracker above the track pins at 26", 40, 20, {10, 0}, 26, 185, true},
        {"upper tracker onto the lower one stops 2 above", 40, 20, {150, 300}, 183, 185, true},
        {"upper tracker down by 30", 40, 20, {50}, 56, 185, true},
        {"lower tracker below the track pins", 40, 190, {199}, 26, 185, true},
        {"lower tracker up by 40", 40, 190, {150}, 26, 145, true},
        {"band past the bottom does not move", 40, 100, {110}, 26, 185, true},
        {"outside trackers and band", 10, 100, {120}, 26, 185, false},
    };
    // Trackers shift by the pointer's distance from the press, not to the pointer itself: pressing
    // at 20 and moving to 50 takes the upper one from 26 to 56. A drag that changes nothing, such
    // as the blocked band, still reports once on release; a press that grabs nothing stays silent.
    for (const Case& c : cases) {
        Scale s;
        s.m.wMin = 0;
        s.m.wMax = 1;
        s.m.PositionsFromWindow();
        s.m.LeftDown(c.x, c.y);
        for (int y : c.moves) s.m.Move(c.x, y);
        EXPECT_EQ(s.m.uppos, c.uppos) << c.what;
        EXPECT_EQ(s.m.downpos, c.downpos) << c.what;
        EXPECT_TRUE(s.got.empty()) << c.what; // nothing while dragging
        s.m.Up();
        ASSERT_EQ(s.got.size(), c.message ? 1u : 0u) << c.what;
        if (c.message) {
            EXPECT_EQ(s.got[0].MsgCode, 1046);
            EXPECT_EQ(s.got[0].Param1, 128);
            EXPECT_EQ(s.got[0].Param2, 0);
            // The message carries the window in per cent, while the model keeps fractions.
            EXPECT_DOUBLE_EQ(s.got[0].dParam1, s.m.wMin * 100) << c.what;
            EXPECT_DOUBLE_EQ(s.got[0].dParam2, s.m.wMax * 100) << c.what;
            // The window follows from the clamped position: uppos 56 gives 1 - 30 / 159, about
            // 0.811.
            EXPECT_DOUBLE_EQ(s.m.wMax, 1 - (c.uppos - 26) / 159.0) << c.what;
        }
        EXPECT_EQ(s.m.track, trxNONE);
        EXPECT_TRUE(s.m.UpdateBkg);
    }
    // Band moved within the track: both trackers follow.
    Scale b;
    // A narrower window leaves the band room to move; with the full window of the cases above it
    // is blocked at once.
    b.m.SetUserWindow(0.25, 0.75);
    b.got.clear();
    const int up = b.m.uppos, down = b.m.downpos;
    b.m.LeftDown(40, (up + down) / 2);
    b.m.Move(40, (up + down) / 2 - 10);
    EXPECT_EQ(b.m.uppos, up - 10);
    EXPECT_EQ(b.m.downpos, down - 10);
}

TEST(ColorScale, UserWindowModesAndMenu) {
    Scale s;
    s.m.SetUserWindow(0, 1); // the current values: nothing
    EXPECT_TRUE(s.got.empty());
    s.m.SetColorMode(cmIso);
    // Setting a window from iso mode switches back to wash mode. The single message expected below
    // also shows that SetColorMode sends none.
    s.m.SetUserWindow(0.1, 0.9);
    EXPECT_EQ(s.m.colorMode, cmWash);
    ASSERT_EQ(s.got.size(), 1u);
    EXPECT_DOUBLE_EQ(s.got[0].dParam1, 10);
    EXPECT_DOUBLE_EQ(s.got[0].dParam2, 90);
    // Iso mode: a press starts no drag; "Edit levels" only there.
    EXPECT_FALSE(s.m.CanEditLevels());
    s.m.SetColorMode(cmIso);
    s.m.ilut = IsoLUT;
    TIsoLUT iso;
    // The table is read through this pointer, so the later writes to iso.Status take effect
    // without another call.
    s.m.ilut = &iso;
    EXPECT_TRUE(s.m.CanEditLevels());
    s.m.LeftDown(40, 100);
    EXPECT_EQ(s.m.track, trxNONE);
    s.m.LevelsEdited();
    ASSERT_EQ(s.got.size(), 2u);
    // Param2 tells the two messages apart: 1 for edited levels, 0 for a changed window.
    EXPECT_EQ(s.got[1].Param2, 1);
    EXPECT_DOUBLE_EQ(s.got[1].dParam1, 0);
    EXPECT_EQ(s.m.IsoRowHeight(), 14);
    // Fewer active levels do not make rows taller than 14; with none active the height is 0.
    for (int i = 0; i < 12; ++i) iso.Status[size_t(i)] = i < 2;
    EXPECT_EQ(s.m.IsoRowHeight(), 14);
    for (int i = 0; i < 12; ++i) iso.Status[size_t(i)] = 0;
    EXPECT_EQ(s.m.IsoRowHeight(), 0);
    // The close box hides the bar.
    s.m.LeftDown(50, 5);
    EXPECT_FALSE(s.m.Visible);
    // Built with false, the bar ignores Hide.
    ColorScaleModel fixed(false);
    fixed.Visible = true;
    fixed.Hide();
    EXPECT_TRUE(fixed.Visible);
}

TEST(ColorScale, Labels) {
    Scale s;
    // Labels are the window fraction times the range maximum, with three significant digits: 0.1 *
    // 2.5 reads "0.250". Very small values switch to exponent form.
    s.m.SetUserRange(0, 2.5, "Gy");
    s.m.wMin = 0.1;
    s.m.wMax = 0.9;
    EXPECT_EQ(s.m.LowLabel(), "0.250");
    EXPECT_EQ(s.m.HighLabel(), "2.25");
    // Doses of a short run keep their digits.
    s.m.SetUserRange(0, 5e-5, "eV/g");
    EXPECT_EQ(s.m.LowLabel(), "5.00E-6");
    EXPECT_EQ(s.m.HighLabel(), "4.50E-5");
    s.m.SetUserRange(0, 100, "%");
    EXPECT_EQ(s.m.LowLabel(), "10.0");
    EXPECT_EQ(s.m.HighLabel(), "90.0");
    // Row 0 is the top and gets the highest colour; the index falls by 255 / 156 per row, so row
    // 78 lands at 128. A height of zero returns 0 instead of dividing by it.
    EXPECT_EQ(ColorScaleModel::GradientIndex(0, 156), 255);
    EXPECT_EQ(ColorScaleModel::GradientIndex(155, 156), 2);
    EXPECT_EQ(ColorScaleModel::GradientIndex(78, 156), 128);
    EXPECT_EQ(ColorScaleModel::GradientIndex(3, 0), 0);
}
