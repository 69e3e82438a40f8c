// The CT window frame's message sequences, histogram range and bar colours.
#include "views/GrayWindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace voren;
using namespace voren::views;

namespace {

std::unique_ptr<TCTVolume> Volume(int16_t lo, int16_t hi) {
    auto v = std::make_unique<TCTVolume>("", "CT", TVolume::Bounds{0, 10, 0, 10, 0, 10}, 10, 10, 10, lbCT, 0,
                                         TCTVolume::Margin::None);
    int16_t* ct = v->ct();
    for (int64_t i = 0; i < v->VoxelCount(); ++i) ct[i] = int16_t(lo + (hi - lo) * i / (v->VoxelCount() - 1));
    return v;
}

struct Frame {
    std::unique_ptr<TCTVolume> vol = Volume(0, 3000);
    GrayWindowModel m;
    std::vector<VORENMessage> got;
    Frame() {
        m.Init(vol.get(), 200);
        m.OnMouseAction = [this](const VORENMessage& x) { got.push_back(x); };
    }
    std::vector<std::array<double, 3>> Sent() const {
        std::vector<std::array<double, 3>> out;
        for (const auto& x : got) {
            EXPECT_EQ(x.MsgCode, 1027);
            EXPECT_EQ(x.Param1, 64);
            out.push_back({double(x.Param2), x.dParam1, x.dParam2});
        }
        return out;
    }
};

using Sent = std::vector<std::array<double, 3>>;

} // namespace

TEST(GrayWindow, HistogramRange) {
    Frame f;
    EXPECT_DOUBLE_EQ(f.m.hMin, 0);
    EXPECT_DOUBLE_EQ(f.m.hMax, 3300);
    EXPECT_EQ(f.m.tbWC.Max, 3300);
    EXPECT_EQ(f.m.seWW.Max, 3300);
    EXPECT_EQ(f.m.BinCount(), 200);
    EXPECT_EQ(f.m.seWC.Value, 1100);
    EXPECT_EQ(f.m.tbWW.Value, 600);
    auto low = Volume(-500, 0);
    GrayWindowModel g;
    g.Init(low.get(), 200);
    EXPECT_DOUBLE_EQ(g.hMin, 0);
    EXPECT_DOUBLE_EQ(g.hMax, 4300);
    // Without a volume the controls still notify.
    GrayWindowModel none;
    int n = 0;
    none.OnMouseAction = [&](const VORENMessage&) { ++n; };
    none.Init(nullptr, 200);
    none.UserSetSeWW(700);
    EXPECT_EQ(n, 2); // the start-up window and the edit
    EXPECT_TRUE(none.Bars.empty());
}

TEST(GrayWindow, BarsInsideTheWindow) {
    Frame f;
    ASSERT_EQ(f.m.Bars.size(), 199u); // bin 0 not shown
    EXPECT_EQ(f.m.Bars.front().index, 1);
    for (const auto& b : f.m.Bars)
        EXPECT_EQ(b.color, b.index >= 48 && b.index <= 84 ? BarInsideColor : BarOutsideColor) << b.index;
    EXPECT_EQ(f.m.LimitLow, 48);
    EXPECT_EQ(f.m.LimitHigh, 84);
    EXPECT_EQ(f.m.LimitCentre, 66);
}

TEST(GrayWindow, MessageSequences) {
    {
        Frame f; // a preset: the spin edits' handlers send exactly one message
        f.m.SetCTWindow(wsLung);
        EXPECT_EQ(f.Sent(), (Sent{{0, 600, 1300}}));
        f.got.clear();
        f.m.SetCTWindow(wsLung); // already shown: none
        EXPECT_TRUE(f.got.empty());
        f.m.SetCTWindow(wsBone);
        EXPECT_EQ(f.Sent(), (Sent{{0, 1500, 1300}}));
    }
    {
        Frame f; // a drag: one still-editing message per step, one final on release
        f.m.FrameMouseDown();
        f.m.UserSetTbWC(1150);
        f.m.UserSetTbWC(1200);
        f.m.FrameMouseUp();
        EXPECT_EQ(f.Sent(), (Sent{{1, 1150, 600}, {1, 1200, 600}, {0, 1200, 600}}));
        EXPECT_FALSE(f.m.IsEditing);
    }
    {
        Frame f; // keystrokes in the width's spin edit: one message each
        f.m.UserSetSeWW(6);
        f.m.UserSetSeWW(60);
        f.m.UserSetSeWW(600);
        EXPECT_EQ(f.Sent(), (Sent{{0, 1100, 6}, {0, 1100, 60}, {0, 1100, 600}}));
    }
    {
        Frame f; // track bar moved by the keyboard (no button held): nothing
        f.m.UserSetTbWW(700);
        EXPECT_TRUE(f.got.empty());
    }
    {
        Frame f; // clicking a bar centres the window on its bin
        f.m.ChartClickBar(60);
        EXPECT_EQ(f.Sent(), (Sent{{0, 990, 600}}));
        EXPECT_EQ(f.m.seWC.Value, 990);
    }
    {
        Frame f; // values beyond the range are clamped by the controls
        f.m.UserSetSeWC(99999);
        EXPECT_EQ(f.m.seWC.Value, 3300);
        EXPECT_DOUBLE_EQ(f.m.wc, 3300);
    }
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
}
