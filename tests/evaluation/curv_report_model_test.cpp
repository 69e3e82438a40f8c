// The report's DVH chart model: the dose at a volume, structures looked up by
// index, the series and the axis rules.
#include "evaluation/CurvReportModel.h"

#include "doseeval_fakes.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace dosetest;
using voren::evaluation::CurvReportModel;

namespace {

voren::CurvePoints Falling(int n, double xmax) {
    voren::CurvePoints p;
    for (int i = 0; i <= n; ++i) p.push_back({xmax * i / n, 100.0 - 100.0 * i / n});
    return p;
}

struct DoseAtVolumeCase {
    voren::CurvePoints pts;
    double vol, expected;
};

TEST(CurvReportModel, DoseAtVolumeFromTheHighDoseEnd) {
    const DoseAtVolumeCase cases[] = {
        // 100 % at 0 Gy to 0 % at 60 Gy in 60 steps.
        {Falling(60, 60), 95, 3},
        {Falling(60, 60), 94.5, 3.3},
        // vol 0: the last point above 0 and its successor.
        {Falling(60, 60), 0, 60},
        // A curve above the volume up to its last point gives that point's dose.
        {{{0, 100}, {1, 80}, {2, 40}}, 20, 2},
        // No point above the volume.
        {{{0, 10}, {1, 5}}, 50, 0},
        {{}, 50, 0},
        // Equal doses around the volume: slope 1 instead of a division by zero.
        {{{0, 100}, {1, 50}, {1, 40}, {2, 0}}, 45, 6},
        // The last crossing wins over an earlier one.
        {{{0, 100}, {1, 20}, {2, 60}, {3, 0}}, 50, 3 - 50.0 / 60},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(CurvReportModel::DoseAtVolume(c.pts, c.vol), c.expected, 1e-9) << c.vol;
}

// Two structures: 0 "PTV2" (x >= 3) and 1 "PTV" (x < 3); the external dose
// is 30 % higher inside PTV2 only.
struct Chart {
    std::unique_ptr<voren::TCTVolume> ct = MakeCT(6, 4, 4);
    std::unique_ptr<voren::TDosVolume> ref = MakeDose(6, 4, 4, [](int i, int j, int k) { return 1.0 + i + j + k; });
    std::unique_ptr<voren::TDosVolume> ext =
        MakeDose(6, 4, 4, [](int i, int j, int k) { return (1.0 + i + j + k) * (i >= 3 ? 1.3 : 1.0); });
    std::unique_ptr<voren::TStrucVolume> sv = std::make_unique<voren::TStrucVolume>(*ct, "", "s");
    CurvReportModel m;
    Chart() {
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 6; ++i) sv->SetStrucValueAtVoxel(i, j, k, i >= 3 ? 0 : 1, true);
        sv->StrCount = 2;
        sv->StrList[0].ID = "PTV2";
        sv->StrList[1].ID = "PTV";
        for (auto& s : sv->StrList) s.IsActive = true;
        sv->StrList[0].ColorR = 200;
        sv->StrList[0].ColorG = 100;
        sv->StrList[0].ColorB = 19;
        m.StVol = sv.get();
        m.DosVol = ref.get();
        m.eDosVol = ext.get();
        m.DoseUnits = "Gy";
    }
};

TEST(CurvReportModel, StructuresAreFoundByIndexNotByTitle) {
    Chart c;
    c.m.ForceUpdate();
    ASSERT_EQ(c.m.dvhcount, 2);
    EXPECT_NEAR(c.m.GetAI(1), 100, 1e-9); // PTV, after PTV2
    EXPECT_LT(c.m.GetAI(0), 95);
    EXPECT_EQ(c.m.GetAI(2), -1);
    double r = 0, e = 0;
    ASSERT_TRUE(c.m.getDoseFromVol(95, 1, r, e));
    EXPECT_GT(r, 0);
    // The external series keeps every other point: equal within two bins.
    EXPECT_NEAR(r, e, 2 * c.m.DVHs[size_t(c.m.SlotOf(1))]->wsetup.xbin);
    ASSERT_TRUE(c.m.getDoseFromVol(50, 0, r, e));
    EXPECT_GT(e, r * 1.2);
    EXPECT_FALSE(c.m.getDoseFromVol(50, 5, r, e));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(e, 0);
    // An inactive structure has no DVH.
    c.sv->StrList[0].IsActive = false;
    c.m.ForceUpdate();
    EXPECT_EQ(c.m.dvhcount, 1);
    EXPECT_EQ(c.m.GetAI(0), -1);
    EXPECT_NEAR(c.m.GetAI(1), 100, 1e-9);
}

TEST(CurvReportModel, SeriesReferenceSolidExternalDottedDarkerEveryOtherPoint) {
    Chart c;
    c.m.ForceUpdate();
    ASSERT_EQ(c.m.Groups.size(), 2u);
    const auto& g = c.m.Groups[0];
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].Title, "PTV2");
    EXPECT_EQ(g[1].Title, "PTV2-External");
    EXPECT_FALSE(g[0].Dotted);
    EXPECT_TRUE(g[1].Dotted);
    EXPECT_EQ(g[0].Width, 2);
    EXPECT_EQ(g[1].Width, 2);
    EXPECT_EQ(g[0].R, 200);
    EXPECT_EQ(g[1].R, 190);
    EXPECT_EQ(g[1].G, 95);
    EXPECT_EQ(g[1].B, 19);
    ASSERT_EQ(int(g[0].Points.size()), c.m.DVHs[0]->Count);
    EXPECT_EQ(int(g[1].Points.size()), (c.m.eDVHs[0]->Count + 1) / 2);
    EXPECT_DOUBLE_EQ(g[1].Points[1].x, c.m.eDVHs[0]->IndexToAbs(2));
    EXPECT_EQ(c.m.Bottom.Title, "Dose [Gy]");
    EXPECT_EQ(c.m.Top.Title, "Dose [%]");
    EXPECT_EQ(c.m.Left.Title, "Volume [%]");
}

TEST(CurvReportModel, DoseAxisCoversTheExternalMaximum) {
    Chart c;
    c.m.ForceUpdate();
    // External maximum 30 % above the reference's: at least 130 %.
    EXPECT_FALSE(c.m.Top.Automatic);
    EXPECT_GE(c.m.Top.Max, 130);
    EXPECT_EQ(std::fmod(c.m.Top.Max, 10.0), 0);
    EXPECT_DOUBLE_EQ(c.m.Top.Increment, c.m.Top.Max / 10);
    EXPECT_DOUBLE_EQ(c.m.Bottom.Max, c.m.Top.Max * c.ref->fMax / 100);
    EXPECT_DOUBLE_EQ(c.m.Bottom.Increment, c.m.Bottom.Max / 10);
    EXPECT_EQ(c.m.Left.Max, 100);
    EXPECT_EQ(c.m.Left.Increment, 10);
    EXPECT_GE(c.m.Top.Max * c.ref->fMax / 100, c.m.DVHs[0]->wsetup.xMax - 1e-9);
    // Absolute volumes: automatic ranges.
    c.m.AbsVolFlg = true;
    c.m.ForceUpdate();
    EXPECT_TRUE(c.m.Left.Automatic);
    EXPECT_TRUE(c.m.Bottom.Automatic);
    EXPECT_EQ(c.m.Left.Title, "Volume [cc]");
}

TEST(CurvReportModel, ZeroMaximumLeavesTheAxesAlone) {
    Chart c;
    auto zero = MakeDose(6, 4, 4, [](int, int, int) { return 0.0; });
    c.m.DosVol = zero.get();
    c.m.eDosVol = zero.get();
    c.m.ForceUpdate();
    EXPECT_EQ(c.m.Top.Max, 0);
    EXPECT_EQ(c.m.Bottom.Max, 0);
    EXPECT_TRUE(c.m.Left.Automatic);
    // Nothing without all three volumes.
    CurvReportModel none;
    none.DosVol = c.ref.get();
    none.ForceUpdate();
    EXPECT_EQ(none.dvhcount, 0);
    EXPECT_TRUE(none.Groups.empty());
}

// The dose axis names its unit once, in one pair of brackets, also on a chart
// that gets no curves (a project without structures).
TEST(CurvReportModel, DoseAxisTitleHasOnePairOfBrackets) {
    struct Case {
        const char* units;
        bool structures;
        const char* title;
    };
    for (const Case& k : {Case{nullptr, false, "Dose [eV/g per history]"}, Case{"Gy", false, "Dose [Gy]"},
                          Case{"Gy (not calibrated)", false, "Dose [Gy (not calibrated)]"},
                          Case{"eV/g per history", true, "Dose [eV/g per history]"}}) {
        SCOPED_TRACE(k.title);
        Chart c;
        CurvReportModel m;
        if (k.units) m.DoseUnits = k.units;
        m.DosVol = c.ref.get();
        m.eDosVol = c.ext.get();
        if (k.structures) m.StVol = c.m.StVol;
        m.ForceUpdate();
        EXPECT_EQ(m.Bottom.Title, k.title);
    }
    EXPECT_EQ(CurvReportModel().Bottom.Title, "Dose [eV/g per history]");
}

} // namespace
