// The three slice panels moving together: plane placement, pan, zoom, wheel.
#include "views/SliceNavigation.h"

#include "views/SliceView.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>

using namespace voren;
using namespace voren::views;

// Runs the functions that keep the three panels in step and checks the planes, offsets and zoom
// factors they leave behind. Panels are numbered 0 axial, 1 sagittal and 2 coronal, and the
// pointer arrays and expected values use the same order. Pan and zoom work on real SliceView
// objects, whose state carries over from one call to the next within a test.
TEST(SliceNavigationTest, APickedPointPlacesTheOtherTwoPlanes) {
    struct Case {
        int32_t panel;
        std::array<double, 3> planes; // axial, sagittal, coronal
    };
    const Case cases[] = {
        {0, {9, 4, 5}},
        {1, {5, 9, 4}},
        {2, {5, 4, 9}},
    };
    for (const Case& c : cases) {
        // The 9 marks a plane left alone: the panel that was clicked keeps its own.
        std::array<double, 3> p{9, 9, 9};
        PlacePlanes(c.panel, 4, 5, p[0], p[1], p[2]);
        EXPECT_EQ(p, c.planes) << c.panel;
    }
}

TEST(SliceNavigationTest, PanningMovesThePanelAndTheSharedAxisOfTheOthers) {
    struct Case {
        int32_t panel;
        std::array<std::array<int32_t, 2>, 3> moved; // (dx, dy) of axial, sagittal, coronal
    };
    // Vertical drags enter dy with the sign turned, but a sagittal dx takes the axial drag
    // unturned: 5 down gives axial dy -5 and sagittal dx 5.
    const Case cases[] = {
        {0, {{{3, -5}, {5, 0}, {3, 0}}}},
        {1, {{{0, -3}, {3, -5}, {0, -5}}}},
        {2, {{{3, 0}, {0, -5}, {3, -5}}}},
    };
    for (const Case& c : cases) {
        SliceView ax, sg, co;
        ASSERT_TRUE(PanPanels({&ax, &sg, &co}, c.panel, 3, 5));
        EXPECT_EQ(ax.iTr().dx, c.moved[0][0]) << c.panel;
        EXPECT_EQ(ax.iTr().dy, c.moved[0][1]) << c.panel;
        EXPECT_EQ(sg.iTr().dx, c.moved[1][0]) << c.panel;
        EXPECT_EQ(sg.iTr().dy, c.moved[1][1]) << c.panel;
        EXPECT_EQ(co.iTr().dx, c.moved[2][0]) << c.panel;
        EXPECT_EQ(co.iTr().dy, c.moved[2][1]) << c.panel;
    }
    SliceView ax, sg;
    // One missing panel refuses the whole pan, so the others do not drift apart.
    EXPECT_FALSE(PanPanels({&ax, &sg, nullptr}, 0, 3, 5));
    EXPECT_EQ(ax.iTr().dx, 0);
    // A runaway drag stays a valid offset.
    ax.iTr().dx = INT32_MAX / 2;
    SliceView co;
    ASSERT_TRUE(PanPanels({&ax, &sg, &co}, 0, 1e12, 0));
    EXPECT_EQ(ax.iTr().dx, INT32_MAX / 2);
}

TEST(SliceNavigationTest, ZoomAppliesToAllPanelsWithinItsRange) {
    SliceView ax, sg, co;
    EXPECT_TRUE(ZoomPanels({&ax, &sg, &co}, 1, -50));
    for (SliceView* p : {&ax, &sg, &co}) {
        EXPECT_DOUBLE_EQ(p->iTr().zf, 1.5);
        EXPECT_TRUE(p->maprefresh());
    }
    EXPECT_TRUE(ZoomPanels({&ax, &sg, &co}, 0, -1e6));
    EXPECT_EQ(co.iTr().zf, 8.0);
    // Already at the upper limit of 8, so nothing changes and the result is false.
    EXPECT_FALSE(ZoomPanels({&ax, &sg, &co}, 2, -10));
    EXPECT_TRUE(ZoomPanels({&ax, &sg, &co}, 2, 1e6));
    EXPECT_EQ(ax.iTr().zf, 0.125);
    EXPECT_FALSE(ZoomPanels({&ax, &sg, &co}, 3, 10));
}

TEST(SliceNavigationTest, AWheelStepStopsAtTheEnds) {
    struct Case {
        double pos;
        int32_t delta;
        double after;
        bool moved;
    };
    // A positive delta steps down by 1. From 0.5 the position is clamped to 0, yet the step counts
    // as not moved.
    const Case cases[] = {
        {5, 120, 4, true}, {5, -120, 6, true}, {0, 120, 0, false}, {10, -120, 10, false}, {0.5, 120, 0, false},
    };
    for (const Case& c : cases) {
        // No case starts at -1, so the last check proves that prev is written even when the plane
        // stays.
        double pos = c.pos, prev = -1;
        EXPECT_EQ(StepPlane(pos, prev, 0, 10, c.delta), c.moved) << c.pos << " " << c.delta;
        EXPECT_EQ(pos, c.after) << c.pos << " " << c.delta;
        EXPECT_EQ(prev, c.pos);
    }
}
