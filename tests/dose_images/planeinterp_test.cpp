#include "dose/PlaneInterp.h"

#include "model/UiServices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace voren;

TEST(InterpolatePlanes, WeightsByPosition) {
    struct Case {
        double posA, posB, pos, expect;
    };
    // Elements 10 (plane A) and 20 (plane B).
    const Case cases[] = {
        {0, 1, 0.25, 12.5}, {0, 1, 0, 10}, {0, 1, 1, 20},
        {2, 4, 3, 15},      {0, 1, 2, 30}, // beyond B extrapolates
        {0, 1, -1, 0},                     // before A extrapolates
        {1, 0, 0.25, 17.5},                // planes given in reverse order
    };
    for (const Case& c : cases) {
        std::vector<double> A(6, 10.0), B(6, 20.0), Out(6, -1.0);
        InterpolatePlanes(A, B, Out, 3, 2, c.posA, c.posB, c.pos);
        for (double v : Out) EXPECT_DOUBLE_EQ(v, c.expect) << c.posA << " " << c.posB << " " << c.pos;
    }
}

TEST(InterpolatePlanes, PerElement) {
    std::vector<double> A = {0, 1, 2, 3}, B = {4, 5, 6, 8}, Out(4);
    InterpolatePlanes(A, B, Out, 2, 2, 0, 1, 0.5);
    EXPECT_EQ(Out, (std::vector<double>{2, 3, 4, 5.5}));
}

TEST(InterpolatePlanes, LeavesOutputAloneWhenNothingToDo) {
    std::vector<double> A(4, 1.0), B(4, 2.0);
    struct Case {
        int32_t W, H;
        double posA, posB;
        size_t outSize;
    };
    const Case cases[] = {
        {2, 2, 1, 1, 4},  // the same position
        {2, 0, 0, 1, 4},  // no rows
        {2, -1, 0, 1, 4}, // negative rows
        {3, 2, 0, 1, 4},  // arrays shorter than the plane
        {2, 2, 0, 1, 3},  // output shorter than the plane
    };
    for (const Case& c : cases) {
        std::vector<double> Out(c.outSize, 7.0);
        InterpolatePlanes(A, B, Out, c.W, c.H, c.posA, c.posB, 0.5);
        EXPECT_EQ(Out, std::vector<double>(c.outSize, 7.0)) << c.W << "x" << c.H;
    }
}

TEST(InterpolateMaskBits, StructuresSurviveByWeight) {
    const uint64_t lowA = 0x0000'0000'0000'00F1ull, lowB = 0x0000'0000'0000'1F01ull;
    const uint64_t highA = lowA << 32, highB = lowB << 32;
    struct Case {
        double wa, wb;
        uint64_t a, b, expect;
    };
    const Case cases[] = {
        // Half way: bits in both stay, bits in one mask go (0.5 rounds to 0).
        {0.5, 0.5, lowA, lowB, lowA & lowB},
        {0.5, 0.5, highA, highB, highA & highB},
        // Nearer a: a's own bits stay, b's own bits go; bits 32..63 like 0..31.
        {0.6, 0.4, lowA, lowB, lowA},
        {0.6, 0.4, highA, highB, highA},
        {0.6, 0.4, lowA | highB, lowB | highA, lowA | highB},
        // Nearer b.
        {0.4, 0.6, lowA, lowB, lowB},
        {0.0, 1.0, lowA, lowB, lowB},
        {1.0, 0.0, ~0ull, 0, ~0ull},
        // Extrapolated beyond b: a bit only in b has weight 1.6 and rounds to 2.
        {-0.6, 1.6, 0b01, 0b11, 0b01},
        {0.5, 0.5, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InterpolateMaskBits(c.a, c.b, c.wa, c.wb), c.expect)
            << c.wa << " " << std::hex << c.a << " " << c.b;
}

TEST(InterpolateMaskPlanes, EveryStructureBitIncludingTheTopOne) {
    const uint64_t top = 1ull << 63;
    std::vector<uint64_t> A = {top, 0, 0b101, top | 1}, B = {top, top, 0b100, 0}, Out(4, 99);
    InterpolateMaskPlanes(A, B, Out, 2, 2, 0, 1, 0.25);
    // Weight 0.75 for A: A's structures stay, B-only ones go.
    EXPECT_EQ(Out, (std::vector<uint64_t>{top, 0, 0b101, top | 1}));
    InterpolateMaskPlanes(A, B, Out, 4, 1, 0, 1, 0.75);
    EXPECT_EQ(Out, (std::vector<uint64_t>{top, top, 0b100, 0}));
    std::vector<uint64_t> Zero(4, 0);
    InterpolateMaskPlanes(Zero, Zero, Out, 4, 1, 0, 1, 0.5);
    EXPECT_EQ(Out, Zero);
}

TEST(InterpolateMaskPlanes, LeavesOutputAloneWhenNothingToDo) {
    std::vector<uint64_t> A(4, 1), B(4, 1), Out(4, 5);
    InterpolateMaskPlanes(A, B, Out, 2, 2, 3, 3, 3);
    InterpolateMaskPlanes(A, B, Out, 2, 0, 0, 1, 0.5);
    InterpolateMaskPlanes(A, B, Out, 5, 1, 0, 1, 0.5);
    EXPECT_EQ(Out, std::vector<uint64_t>(4, 5));
}

TEST(FitPlaneToBox, PlacesThePlaneCentred) {
    struct Case {
        int32_t boxW, boxH;
        double sx, sy, sz;
        int32_t axis;
        bool same;
        double L, T, W, H;
    };
    const Case cases[] = {
        {400, 400, 40, 20, 30, 2, false, 0, 100, 400, 200},
        // Shared scale: k = max(40/400, 30/400) = 0.1.
        {400, 400, 40, 20, 30, 2, true, 0, 100, 400, 200},
        // Plane normal to x shows (sz, sy); shared scale max(40, 30) / 400, max(20, 30) / 400.
        {400, 400, 40, 20, 30, 0, false, 0, 66.666666666666671, 400, 266.66666666666669},
        {400, 400, 40, 20, 30, 0, true, 50, 100, 300, 200},
        // Plane normal to y shows (sx, sz).
        {400, 400, 40, 20, 30, 1, false, 0, 50, 400, 300},
        {400, 400, 40, 20, 30, 1, true, 0, 50, 400, 300},
        // A tall view: the height decides.
        {400, 100, 40, 20, 30, 2, false, 100, 0, 200, 100},
    };
    for (const Case& c : cases) {
        double L = -1, T = -1, W = -1, H = -1;
        FitPlaneToBox(L, T, W, H, c.boxW, c.boxH, c.sx, c.sy, c.sz, c.axis, c.same);
        EXPECT_DOUBLE_EQ(L, c.L) << "axis " << c.axis << " same " << c.same;
        EXPECT_DOUBLE_EQ(T, c.T) << "axis " << c.axis << " same " << c.same;
        EXPECT_DOUBLE_EQ(W, c.W) << "axis " << c.axis << " same " << c.same;
        EXPECT_DOUBLE_EQ(H, c.H) << "axis " << c.axis << " same " << c.same;
    }
}

TEST(FitPlaneToBox, WrongAxisIsReportedAndChangesNothing) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    double L = 1, T = 2, W = 3, H = 4;
    FitPlaneToBox(L, T, W, H, 400, 400, 40, 20, 30, 3, false);
    EXPECT_EQ(L, 1);
    EXPECT_EQ(T, 2);
    EXPECT_EQ(W, 3);
    EXPECT_EQ(H, 4);
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, "Wrong axis 3");
}

TEST(FitPlaneToBox, EmptyViewOrVolumeGivesNoSize) {
    double L = 1, T = 2, W = 3, H = 4;
    FitPlaneToBox(L, T, W, H, 0, 300, 40, 20, 30, 2, false);
    EXPECT_EQ(W, 0);
    EXPECT_EQ(H, 0);
    EXPECT_EQ(L, 0);
    EXPECT_EQ(T, 150);
    FitPlaneToBox(L, T, W, H, 200, 300, 0, 0, 0, 2, false);
    EXPECT_EQ(W, 0);
    EXPECT_EQ(L, 100);
}
