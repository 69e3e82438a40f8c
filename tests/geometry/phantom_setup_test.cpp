// The "Phantom SetupEnv" model: the SSD rule and floor, the grid rules, the
// result grid and offsets, and Ok storing only a valid copy.
#include "geometry/PhantomSetup.h"

#include "geometry_testing.h"

#include <gtest/gtest.h>

using namespace voren;

namespace {

struct SetupEnv {
    gtest_geo::RecordingUi rec;
    TPhantom project;
    TPhantomSetup m;
    SetupEnv() { m.FormShow(project, 50.0, 50.1); }
};

} // namespace

TEST(PhantomSetup, OpensOnACopyOfTheProjectPhantom) {
    SetupEnv s;
    const auto v = s.m.GetView();
    EXPECT_EQ(v.SSD, "100.00");
    EXPECT_EQ(v.Cells[0][0], "40.50");
    EXPECT_EQ(v.Cells[0][1], "0.50");
    EXPECT_EQ(v.Cells[2][0], "40.00");
    EXPECT_EQ(v.RefZ, "1.000");
    EXPECT_EQ(v.Result[0][0], "-20.250");
    EXPECT_EQ(v.Result[0][2], "81");
    EXPECT_TRUE(v.OkEnabled);
    EXPECT_TRUE(s.rec.ui.Messages.empty());
}

TEST(PhantomSetup, SSDRuleAndFloor) {
    gtest_geo::RecordingUi rec;
    TPhantom low;
    low.SSD = 40;
    TPhantomSetup m;
    m.FormShow(low, 50.0, 50.1);
    ASSERT_EQ(rec.ui.Messages.size(), 1u);
    EXPECT_EQ(rec.ui.Messages[0].Text, "The Source-to-Surface-Distance must be 0.1 cm larger than the linac "
                                       "output plane position (50.100 cm).");
    EXPECT_EQ(m.GetView().SSD, "50.20");
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {{"50.2", false}, {"50.21", true}, {"600", true}, {"600.01", false}, {"abc", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(m.SetSSD(c.text).Ok, c.ok);
        EXPECT_EQ(m.GetView().SSDBad, !c.ok);
        EXPECT_EQ(m.GetView().OkEnabled, c.ok);
    }
    TPhantom target;
    EXPECT_FALSE(m.Apply(target));
    EXPECT_DOUBLE_EQ(target.SSD, 100.0);
}

TEST(PhantomSetup, GridRules) {
    struct Case {
        int row, col;
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {0, 0, "400.00", true}, {0, 0, "400.01", false}, {0, 1, "0", false}, {0, 1, "-1", false},
        {1, 1, "40.5", true},   {1, 1, "40.6", false},   {2, 0, "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetupEnv s;
        EXPECT_EQ(s.m.SetCell(c.row, c.col, c.text).Ok, c.ok);
        EXPECT_EQ(s.m.GetView().CellBad[size_t(c.row)][size_t(c.col)], !c.ok);
        EXPECT_EQ(s.m.GetView().OkEnabled, c.ok);
    }
    // A bin equal to the size: one bin.
    SetupEnv one;
    ASSERT_TRUE(one.m.SetCell(1, 1, "40.5").Ok);
    EXPECT_EQ(one.m.GetView().Result[1][2], "1");
    // 400 cm in 0.001 cm bins on every axis: 6.4e16 bins, refused.
    EXPECT_FALSE(TPhantomSetup::ValidateBins({400, 400, 400}, {0.001, 0.001, 0.001}));
    EXPECT_TRUE(TPhantomSetup::ValidateBins({400, 400, 400}, {0.2, 0.2, 0.2}));
    SetupEnv big;
    for (int r = 0; r < 3; ++r) {
        big.m.SetCell(r, 0, "400");
        big.m.SetCell(r, 1, "0.001");
    }
    EXPECT_FALSE(big.m.GetView().OkEnabled);
}

TEST(PhantomSetup, ThirtyCentimetresInBinsOfSevenMillimetres) {
    SetupEnv s;
    ASSERT_TRUE(s.m.SetCell(0, 0, "30").Ok);
    ASSERT_TRUE(s.m.SetCell(0, 1, "0.7").Ok);
    const auto v = s.m.GetView();
    EXPECT_EQ(v.Result[0][2], "42");
    EXPECT_EQ(v.Result[0][0], "-14.700");
    EXPECT_EQ(v.Result[0][1], "14.700");
}

TEST(PhantomSetup, ZShiftMovesTheDepthGridByHalfABin) {
    SetupEnv s;
    ASSERT_TRUE(s.m.SetCell(2, 0, "10").Ok);
    ASSERT_TRUE(s.m.SetCell(2, 1, "0.5").Ok);
    EXPECT_EQ(s.m.GetView().Result[2][0], "0.000");
    EXPECT_EQ(s.m.GetView().Result[2][1], "10.000");
    s.m.SetZShift(true);
    EXPECT_EQ(s.m.GetView().Result[2][0], "0.250");
    EXPECT_EQ(s.m.GetView().Result[2][1], "10.250");
    EXPECT_EQ(s.m.GetView().OffsetZ, "0.000 cm"); // depth 1.0 is the centre of bin 1
}

TEST(PhantomSetup, DepthOutsideTheGridKeepsTheProjectPhantom) {
    SetupEnv s;
    EXPECT_FALSE(s.m.SetRefZ("41").Ok);
    EXPECT_TRUE(s.m.GetView().RefZBad);
    EXPECT_FALSE(s.m.GetView().OkEnabled);
    TPhantom target;
    target.refZ = 3;
    EXPECT_FALSE(s.m.Apply(target));
    EXPECT_DOUBLE_EQ(target.refZ, 3);
    ASSERT_TRUE(s.m.SetRefZ("12.5").Ok);
    ASSERT_TRUE(s.m.SetSSD("90").Ok);
    EXPECT_TRUE(s.m.Apply(target));
    EXPECT_DOUBLE_EQ(target.refZ, 12.5);
    EXPECT_DOUBLE_EQ(target.SSD, 90);
}
