// Colour windows, the index rule and the panel state.
#include "views/ViewPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace voren;
using namespace voren::views;

// Checks how colour windows are worked out and applied, and how panel state carries them.
// ComputeColorWindow fills a ColorWindow from a dose range with percentages or from a CT centre
// and width, and ColorIndex then reads that window to turn a value into an index from 0 to 255, so
// the window has to be computed first. The later tests set windows through PanelState and
// PanelBase, and cover the mouse listener and what Initialize puts back.
TEST(ComputeColorWindow, Cases) {
    struct Case {
        const char* what;
        double vlo, vhi, a, b;
        bool ct;
        double wmin, wmax, range, tmin;
    };
    // Dose rows take a and b as percentages of vlo..vhi: 10 and 90 of 10..110 give 10 + 0.1 * 100
    // = 20 and 10 + 0.9 * 100 = 100. A window without positive width gets range 1 and tmin = wmax
    // - 1, which keeps the scale finite.
    const std::vector<Case> cases = {
        {"dose 0..0 becomes 0..100", 0, 0, 2, 100, false, 2, 100, 98, 2},
        {"dose 50..50 becomes -450..50", 50, 50, 0, 100, false, -450, 50, 500, -450},
        {"dose percent of range", 10, 110, 10, 90, false, 20, 100, 80, 20},
        {"ct centre and width", 0, 0, 1100, 600, true, 800, 1400, 600, 800},
        {"empty window", 0, 100, 60, 40, false, 60, 40, 1, 39},
        {"zero-width ct window", 0, 0, 1000, 0, true, 1000, 1000, 1, 999},
    };
    for (const Case& c : cases) {
        ColorWindow w;
        const double s = ComputeColorWindow(w, c.vlo, c.vhi, c.a, c.b, c.ct);
        EXPECT_DOUBLE_EQ(w.wmin, c.wmin) << c.what;
        EXPECT_DOUBLE_EQ(w.wmax, c.wmax) << c.what;
        EXPECT_DOUBLE_EQ(w.range, c.range) << c.what;
        EXPECT_DOUBLE_EQ(w.tmin, c.tmin) << c.what;
        // The factor 1024 is taken out again by the 10-bit shift of the index rule, so a value one
        // full range above tmin reaches 255.
        EXPECT_DOUBLE_EQ(s, 1024 / c.range * 255) << c.what;
        EXPECT_DOUBLE_EQ(w.scalef, s) << c.what;
    }
    ColorWindow w;
    EXPECT_DOUBLE_EQ(ComputeColorWindow(w, 0, 10, 50, 50, false), 261120);
}

TEST(ColorIndex, Rule) {
    ColorWindow w;
    ComputeColorWindow(w, 0, 0, 100, 100, true); // 50..150
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        int32_t k;
    };
    // C++ leaves converting NaN or an out-of-range double to an integer undefined, so the last
    // rows fix results that a plain cast would not guarantee.
    const std::vector<Case> cases = {
        {50, 0},                                   // exactly at tmin
        {49, 0},                                   // below
        {50.5, 1},                                 // (0.5 * 2611.2) >> 10 = 1
        {100, 127},                                // middle: 50 * 2611.2 / 1024 = 127.5
        {150, 255},                                // top
        {151, 255},                                // above: capped
        {1e300, 255},                              // huge
        {inf, 255},                                // +inf
        {-inf, 0},                                 // -inf
        {std::nan(""), 0},                         // NaN
    };
    for (const Case& c : cases) EXPECT_EQ(ColorIndex(w, c.v), c.k) << c.v;

    // A window with no width: scalef 261120 turns CT numbers into huge products.
    ColorWindow z;
    ComputeColorWindow(z, 0, 0, 1000, 0, true);
    EXPECT_EQ(ColorIndex(z, 999), 0);
    // With tmin at 999 this is 0.5 * 261120 / 1024 = 127.5, cut to 127.
    EXPECT_EQ(ColorIndex(z, 999.5), 127);
    EXPECT_EQ(ColorIndex(z, 3000), 255);
    EXPECT_EQ(ColorIndex(z, 1e300), 255);
}

TEST(PanelState, SetCTWindow) {
    PanelState s;
    s.SetCTWindow(1100, 600, true, false);
    EXPECT_DOUBLE_EQ(s.ctWnd.wmin, 800);
    EXPECT_DOUBLE_EQ(s.ctWnd.wmax, 1400);
    EXPECT_EQ(s.WndStr, " WC:  1100, WW:   600");
    // The last flag makes the values steps on the current window: two calls add 20 to the centre
    // and 40 to the width.
    s.SetCTWindow(10, 20, true, true);
    s.SetCTWindow(10, 20, true, true);
    EXPECT_DOUBLE_EQ(s.wc, 1120);
    EXPECT_DOUBLE_EQ(s.ww, 640);
    // Without the window flag the values are the window's ends.
    s.SetCTWindow(-200, 800, false, false);
    // Read as centre and width, the same pair would have given -600..200.
    EXPECT_DOUBLE_EQ(s.ctWnd.wmin, -200);
    EXPECT_DOUBLE_EQ(s.ctWnd.wmax, 800);
    EXPECT_DOUBLE_EQ(s.ctWnd.range, 1000);
}

TEST(PanelState, NotifyWithAndWithoutListener) {
    PanelState s;
    s.Tag = 2;
    s.Notify(msg::MouseDown, mflag::Zoom, 1, 2); // nobody listens: nothing happens
    std::vector<VORENMessage> got;
    s.OnMouseAction = [&](const VORENMessage& m) { got.push_back(m); };
    s.Notify(msg::MouseUp, mflag::IsoNav, 1.5, -2, 3);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].MsgCode, 1046);
    EXPECT_EQ(got[0].Param1, 92);
    EXPECT_EQ(got[0].Param2, 2);
    EXPECT_DOUBLE_EQ(got[0].dParam1, 1.5);
    EXPECT_DOUBLE_EQ(got[0].dParam2, -2);
    EXPECT_DOUBLE_EQ(got[0].dParam3, 3);
    EXPECT_DOUBLE_EQ(got[0].dParam4, 0);
    EXPECT_EQ(got[0].ddParam, 0);
}

TEST(PanelBase, InitializeResetsBaseState) {
    PanelBase p;
    int repaints = 0;
    p.RepaintHook = [&] { ++repaints; };
    p.State().OnMouseAction = [](const VORENMessage&) {};
    p.State().ShowDoseFlg = false;
    p.SetCTWindow(10, 20, true, false);
    p.Initialize();
    // Initialize drops the listener, so one has to be attached after it, not before.
    EXPECT_FALSE(p.State().OnMouseAction);
    EXPECT_TRUE(p.State().ShowDoseFlg);
    EXPECT_DOUBLE_EQ(p.State().wc, 1100);
    EXPECT_DOUBLE_EQ(p.State().ww, 600);
    EXPECT_EQ(p.State().dstate, dsIdle);
    p.SetDoseWindow(5, 95, true);
    EXPECT_DOUBLE_EQ(p.State().ldose, 5);
    EXPECT_DOUBLE_EQ(p.State().hdose, 95);
    p.Repaint();
    // The hook outlives Initialize, and the count of one also shows that neither Initialize nor
    // the window setters repaint.
    EXPECT_EQ(repaints, 1);
}
