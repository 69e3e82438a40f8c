/*
 * Drives the model behind the dose-volume histogram and profile chart without a window, using
 * small synthetic volumes with doses that can be worked out by hand. A test sets the inputs and
 * options in m.f, then calls UpdateCurves to build curves, series and titles, and ChartBeforeDraw
 * to settle the axis ranges from those curves. Histograms are kept between updates until
 * UpdateDVHFlg is cleared, so a test that changes what they depend on must clear it. Some tests
 * place a hand-made curve in DVHs and skip UpdateCurves, which isolates the axis rules from the
 * histogram calculation.
 */
#include "views/DVHPanelModel.h"

#include "dose/CTVolume.h"
#include "model/UiServices.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voren;
using namespace voren::views;
using B = TVolume::Bounds;

namespace {
// A 4 cm cube: CT and dose at 2 mm, the dose growing along y and z, three
// structures; a second dose at 4 mm for profiles on another grid.
struct Scene {
    // Declaration order matters: scope needs ui, st is built from ct, and m refers to state, so
    // each must come after what it uses. Destruction then runs in the reverse order.
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    TCTVolume ct{"", "c", B{0, 4, 0, 4, 0, 4}, 20, 20, 20, lbCT};
    TDosVolume dose{"", "d", B{0, 4, 0, 4, 0, 4}, 20, 20, 20, kodRaw};
    TDosVolume coarse{"", "d", B{0, 4, 0, 4, 0, 4}, 10, 10, 10, kodRaw};
    TDosVolume stu{"", "u", B{0, 4, 0, 4, 0, 4}, 10, 10, 10, kodSTU};
    TStrucVolume st{ct, "", "s"};
    PanelState state;
    DVHPanelModel m{state};
    Scene() {
        for (int k = 0; k < 10; ++k)
            for (int j = 0; j < 10; ++j)
                for (int i = 0; i < 10; ++i) {
                    // x runs fastest, then y, then z. The dose ignores i, which makes an x profile
                    // flat and easy to check.
                    const int64_t n = i + j * 10 + k * 100;
                    coarse.dose()[n] = 1 + j + 0.1 * k;
                    stu.dose()[n] = 0.05;
                }
        for (int k = 0; k < 20; ++k)
            for (int j = 0; j < 20; ++j)
                for (int i = 0; i < 20; ++i) dose.dose()[i + j * 20 + k * 400] = 1 + 0.5 * j + 0.05 * k;
        // fMax must be taken after the voxels are filled, since the percentage axes are scaled by
        // it. The largest dose is 1 + 0.5 * 19 + 0.05 * 19 = 11.45.
        dose.SetMaxMin();
        coarse.SetMaxMin();
        st.StrCount = 3;
        const uint8_t rgb[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        for (int s = 0; s < 3; ++s) {
            st.StrList[s].ID = "S" + std::to_string(s);
            st.StrList[s].IsActive = true;
            st.StrList[s].ColorR = rgb[s][0];
            st.StrList[s].ColorG = rgb[s][1];
            st.StrList[s].ColorB = rgb[s][2];
        }
        // One bit per structure: S0 covers every voxel, S1 the odd indices and S2 the multiples of
        // 5. Structures overlap, so voxel 5 holds 1 | 2 | 4 = 7.
        for (int64_t n = 0; n < st.VoxelCount(); ++n) st.masks()[n] = 1u | (n % 2 ? 2u : 0u) | (n % 5 ? 0u : 4u);
        state.imgD.DoseUnits = "eV/g";
        m.Initialize();
        m.f.CTVol = &ct;
        m.f.DOSVOL = &dose;
        m.f.STVol = &st;
    }
};

// Makes a histogram curve whose dose axis stops at xMax: 100 bins have 99 steps between the first
// and the last, hence the division by 99. The caller owns the result and can move it into DVHs.
std::unique_ptr<TDoseCurve> DVHEnding(double xMax) {
    World3d ws;
    ws.xbin = xMax / 99;
    auto c = std::make_unique<TDoseCurve>("d", ws, 100);
    c->tag = 0;
    return c;
}
} // namespace

TEST(DVHPanelModel, NothingWithoutDoseOrStructures) {
    // A missing dose blocks the update, while missing structures block it only for histograms.
    Scene s;
    s.m.f.DOSVOL = nullptr;
    EXPECT_FALSE(s.m.UpdateCurves());
    s.m.f.DOSVOL = &s.dose;
    s.m.f.STVol = nullptr;
    s.m.f.curvtype = ctDVH;
    EXPECT_FALSE(s.m.UpdateCurves());
    EXPECT_TRUE(s.m.Series.empty());
    s.m.f.curvtype = ctProfileX;
    EXPECT_TRUE(s.m.UpdateCurves()) << "profiles need no structures";
}

TEST(DVHPanelModel, CumulativeRelativeDoseAxes) {
    Scene s; // fMax = 11.45
    s.m.f.curvtype = ctDVH;
    const double fMax = s.dose.fMax;
    struct Case {
        double percent, A;
    } cases[] = {{104, 110}, {100, 110}, {110, 110}, {111, 120}, {20, 110}, {245, 250}};
    // The percentage axis ends at a multiple of 10 that covers the curve, but not below 110: 111
    // gives 120, 245 gives 250 and 20 still gives 110. The absolute axis takes the same end
    // converted through fMax, so 110 % becomes 110 * 11.45 / 100 = 12.595. Both are split into ten
    // increments, which keeps their ticks lined up.
    for (const Case& c : cases) {
        s.m.DVHs[0] = DVHEnding(c.percent / 100 * fMax);
        s.m.ChartBeforeDraw(false);
        const DVHAxes& a = s.m.Axes;
        EXPECT_FALSE(a.Left.Automatic);
        EXPECT_EQ(a.Left.Minimum, 0);
        EXPECT_EQ(a.Left.Maximum, 100);
        EXPECT_DOUBLE_EQ(a.Top.Maximum, c.A) << c.percent;
        EXPECT_DOUBLE_EQ(a.Top.Increment, c.A / 10);
        EXPECT_FALSE(a.Bottom.Automatic);
        EXPECT_NEAR(a.Bottom.Maximum, c.A * fMax / 100, 1e-12) << c.percent;
        EXPECT_NEAR(a.Bottom.Increment, a.Bottom.Maximum / 10, 1e-12);
    }
    // A zoomed chart keeps its ranges.
    s.m.DVHs[0] = DVHEnding(1.5 * fMax);
    // The argument says the chart is zoomed. The 250 left by the last case must survive, although
    // this curve ends at 150 %.
    s.m.ChartBeforeDraw(true);
    EXPECT_DOUBLE_EQ(s.m.Axes.Top.Maximum, 250);
}

TEST(DVHPanelModel, AllZeroDoseEndsAt110WithoutLooping) {
    Scene s;
    s.m.f.curvtype = ctDVH;
    // With fMax at zero a dose cannot be expressed in per cent: the curve ending at 0 would give 0
    // / 0 and the one ending at 5 an infinite value. Both fall back to 110.
    s.dose.fMax = 0;
    s.m.DVHs[0] = DVHEnding(0);
    s.m.ChartBeforeDraw(false);
    EXPECT_EQ(s.m.Axes.Top.Maximum, 110);
    EXPECT_TRUE(s.m.Axes.Bottom.Automatic) << "no dose scale to align with";
    s.m.DVHs[0] = DVHEnding(5);
    s.m.ChartBeforeDraw(false);
    EXPECT_EQ(s.m.Axes.Top.Maximum, 110);
    EXPECT_EQ(DVHPanelModel::DoseAxisEnd(INFINITY), 110);
    EXPECT_EQ(DVHPanelModel::DoseAxisEnd(NAN), 110);
    // Adding 10 to 1e300 leaves a double unchanged, so the end cannot be found by stepping up in
    // tens. The result must still be of the input's size.
    EXPECT_EQ(DVHPanelModel::DoseAxisEnd(1e300) > 1e299, true);
}

TEST(DVHPanelModel, WithoutADVHTheAxesAreAutomatic) {
    Scene s;
    s.m.f.curvtype = ctDVH;
    // UpdateCurves has not run, so there is no curve to take an end from, and the percentage axis
    // at the top stays hidden.
    s.m.ChartBeforeDraw(false);
    EXPECT_TRUE(s.m.Axes.Left.Automatic);
    EXPECT_TRUE(s.m.Axes.Bottom.Automatic);
    EXPECT_FALSE(s.m.Axes.Top.Visible);
}

TEST(DVHPanelModel, AbsoluteVolumeAndDifferentialTitlesAndAutomaticAxes) {
    Scene s;
    s.m.f.curvtype = ctDVH;
    // Volumes in cc have no fixed upper limit, so the left axis cannot be pinned to 0..100. The
    // titles change in UpdateCurves, the scaling in ChartBeforeDraw.
    s.m.f.AbsVolFlg = true;
    ASSERT_TRUE(s.m.UpdateCurves());
    EXPECT_EQ(s.m.Axes.Left.Title, "Volume [cc]");
    EXPECT_EQ(s.m.Axes.Bottom.Title, "Dose [eV/g]");
    EXPECT_EQ(s.m.Axes.Top.Title, "Dose [%]");
    EXPECT_TRUE(s.m.Axes.Top.Visible);
    s.m.ChartBeforeDraw(false);
    EXPECT_TRUE(s.m.Axes.Left.Automatic);
    EXPECT_TRUE(s.m.Axes.Bottom.Automatic);
    s.m.f.AbsVolFlg = false;
    s.m.f.hmode = dmDifferential;
    // The mode changes the curves themselves, so the stored ones must be discarded before the next
    // update. The title stays in per cent, yet the axis becomes automatic because differential
    // values need not reach 100.
    s.m.f.UpdateDVHFlg = false;
    ASSERT_TRUE(s.m.UpdateCurves());
    EXPECT_EQ(s.m.Axes.Left.Title, "Volume [%]");
    s.m.ChartBeforeDraw(false);
    EXPECT_TRUE(s.m.Axes.Left.Automatic);
}

TEST(DVHPanelModel, DVHSeriesPerStructureAndComputedOnlyWhenCleared) {
    Scene s;
    s.m.f.curvtype = ctDVH;
    // An inactive structure keeps its slot with an empty series, so a series index is also the
    // structure index.
    s.st.StrList[1].IsActive = false;
    ASSERT_TRUE(s.m.UpdateCurves());
    EXPECT_TRUE(s.m.f.UpdateDVHFlg);
    ASSERT_EQ(s.m.Series.size(), 3u);
    EXPECT_EQ(s.m.Series[0].Title, "S0");
    // A TColor holds red in its lowest byte, the reverse of the usual RGB notation; blue is
    // therefore 0xFF0000 below.
    EXPECT_EQ(s.m.Series[0].Colour, 0x0000FFu) << "red as a TColor";
    EXPECT_EQ(s.m.Series[2].Colour, 0xFF0000u);
    EXPECT_FALSE(s.m.Series[0].Points.empty());
    EXPECT_NEAR(s.m.Series[0].Points[0].y, 100, 1e-9) << "cumulative relative";
    EXPECT_TRUE(s.m.Series[1].Points.empty()) << "inactive structures are not graphed";
    EXPECT_FALSE(s.m.Series[1].Active);
    // Visibility changes reuse the computed curves.
    const TDoseCurve* before = s.m.DVHs[0].get();
    // A marker written into the stored curve. It shows up in the series only if the next update
    // reuses the curve instead of computing it again.
    s.m.DVHs[0]->pDose[0] = 42;
    s.st.StrList[1].IsActive = true;
    ASSERT_TRUE(s.m.UpdateCurves());
    EXPECT_EQ(s.m.DVHs[0].get(), before);
    EXPECT_EQ(s.m.Series[0].Points[0].y, 42);
    EXPECT_TRUE(s.m.Series[1].Active);
    // Clearing the flag forces a new calculation, which wipes out the marker 42.
    s.m.f.UpdateDVHFlg = false;
    ASSERT_TRUE(s.m.UpdateCurves());
    EXPECT_NEAR(s.m.Series[0].Points[0].y, 100, 1e-9) << "recomputed";
}

TEST(DVHPanelModel, ProfilesThroughTheCursorInCentimetres) {
    Scene s;
    s.state.imgD.iPos = {12, 7, 3}; // CT voxel: centre (2.5, 1.5, 0.7) cm
    s.m.f.DOSVOL = &s.coarse;
    s.m.f.curvtype = ctProfileX;
    ASSERT_TRUE(s.m.UpdateCurves());
    EXPECT_EQ(s.m.Axes.Bottom.Title, "X [cm]");
    EXPECT_EQ(s.m.Axes.Left.Title, "Dose [eV/g]");
    EXPECT_FALSE(s.m.Axes.Top.Visible);
    ASSERT_EQ(s.m.Series.size(), 3u) << "no uncertainty volume: three series";
    ASSERT_TRUE(s.m.Profiles[0]);
    EXPECT_EQ(s.m.Profiles[0]->Count, 10);
    // The dose grid is coarser than the CT: y = 1.5 cm is dose index 3.75 - 0.5.
    const double want = 1 + (1.5 / 0.4 - 0.5) + 0.1 * (0.7 / 0.4 - 0.5);
    // The value is interpolated between dose voxels at y index 3.25 and z index 1.25: 1 + 3.25 +
    // 0.125 = 4.375. It holds along the whole profile because the dose does not vary with x.
    for (const CurvePoint& p : s.m.Series[0].Points) EXPECT_NEAR(p.y, want, 1e-9);
    // Points sit at voxel centres, so the first lies half of a 0.4 cm voxel from the edge.
    EXPECT_DOUBLE_EQ(s.m.Series[0].Points[0].x, 0.2);
    EXPECT_TRUE(s.m.Series[0].Stairs);
    EXPECT_EQ(s.m.Series[0].Colour, 0xFF4433u);
    EXPECT_TRUE(s.m.Series[0].Active);
    EXPECT_FALSE(s.m.Series[1].Active);
    s.m.f.ShowSigFlg = true;
    s.m.ChartBeforeDraw(false);
    EXPECT_FALSE(s.m.Axes.Left.Automatic);
    // The dose axis leaves 10 % of room above the profile: 1.1 * 4.375 = 4.8125, split into 15
    // increments. It follows the profile and not the volume's maximum of 10.9.
    EXPECT_NEAR(s.m.Axes.Left.Maximum, 1.1 * want, 1e-9);
    EXPECT_NEAR(s.m.Axes.Left.Increment, 1.1 * want / 15, 1e-9);
    EXPECT_TRUE(s.m.Axes.Bottom.Automatic);
    // Y profile: doses 1.x .. 10.x along y.
    s.m.f.curvtype = ctProfileY;
    ASSERT_TRUE(s.m.UpdateCurves());
    EXPECT_EQ(s.m.Axes.Bottom.Title, "Y [cm]");
    EXPECT_TRUE(s.m.Series[1].Active);
    // The ten samples run over j = 0 to 9 at 1 per step, and the z part cancels in the difference.
    EXPECT_NEAR(s.m.Series[1].Points[9].y - s.m.Series[1].Points[0].y, 9, 1e-9);
}

TEST(DVHPanelModel, UncertaintySeriesAndTheirVisibility) {
    Scene s;
    s.m.f.STUVOL = &s.stu;
    s.m.f.curvtype = ctProfileZ;
    s.m.f.ShowSigFlg = false;
    ASSERT_TRUE(s.m.UpdateCurves());
    // An uncertainty volume adds a second group of three: series 0 to 2 are the X, Y and Z
    // profiles and 3 to 5 their error bars in the same order. The Z pair is thus 2 and 5.
    ASSERT_EQ(s.m.Series.size(), 6u);
    EXPECT_EQ(s.m.Series[5].Title, "STU");
    EXPECT_TRUE(s.m.Series[5].ErrorBars);
    EXPECT_EQ(s.m.Series[5].Colour, 0xBBBB00u);
    EXPECT_EQ(s.m.Series[3].Colour, 0xDDDD00u);
    EXPECT_FALSE(s.m.Series[5].Active);
    EXPECT_TRUE(s.m.Series[2].Active);
    EXPECT_NEAR(s.m.Series[5].Points[4].err, 0.05, 1e-12);
    s.m.f.ShowSigFlg = true;
    // Applies the changed flag to the existing series without computing the profiles again. Only
    // the bars of the axis being shown turn on; those of X stay off.
    s.m.ShowProfileSeries();
    EXPECT_TRUE(s.m.Series[5].Active);
    EXPECT_FALSE(s.m.Series[3].Active);
}

TEST(DVHPanelModel, ClickHints) {
    Scene s;
    s.m.f.curvtype = ctDVH;
    ASSERT_TRUE(s.m.UpdateCurves());
    const double fMax = s.dose.fMax;
    // The arguments are series, point index, clicked x and y, then the visible x and y ranges. The
    // ranges supply the ends of the guide lines: a horizontal one from the left edge at the
    // clicked volume and a vertical one through the clicked dose.
    auto k = s.m.ChartClickSeries(0, 3, fMax / 2, 75, {0, 12}, {0, 100});
    ASSERT_TRUE(k);
    EXPECT_EQ(k->Hint.CurveName, "S0");
    EXPECT_EQ(k->Hint.ValueText, "Dose: 50.00 % (5.7250 eV/g\nVolume: 75.0 %") << "fMax is 11.45";
    ASSERT_EQ(k->Lines.size(), 2u);
    EXPECT_EQ(k->Lines[0].x1, 0);
    EXPECT_EQ(k->Lines[0].y1, 75);
    EXPECT_EQ(k->Lines[1].y1, 100) << "from the top edge in DVH mode";
    EXPECT_EQ(k->Lines[1].y2, 0);
    s.m.f.AbsVolFlg = true;
    // The hint reads the volume unit from the flag at the time of the click, so no update is
    // needed in between.
    k = s.m.ChartClickSeries(0, 3, fMax / 2, 75, {0, 12}, {0, 100});
    EXPECT_NE(k->Hint.ValueText.find("Volume: 75.0 cc"), std::string::npos);

    // Profiles: a click on the depth uncertainty bar names the profile.
    s.m.f.STUVOL = &s.stu;
    s.m.f.curvtype = ctProfileZ;
    ASSERT_TRUE(s.m.UpdateCurves());
    // The position and dose in the hint are the clicked values, while the 0.0500 comes from the
    // uncertainty volume. Series 5 maps to the same name as series 2, so a hit on the bar or on
    // the curve reads alike.
    k = s.m.ChartClickSeries(5, 2, 1.0, 3.25, {0, 4}, {0, 12});
    ASSERT_TRUE(k);
    EXPECT_EQ(k->Hint.CurveName, "Depth dose profile Z");
    EXPECT_EQ(k->Hint.ValueText, "Position: 1.00 cm\nDose: 3.2500  (\u00b10.0500, 2\u03c3) eV/g");
    EXPECT_EQ(k->Lines[1].y1, 3.25) << "from the point in profile modes";
    s.m.f.STUVOL = nullptr;
    ASSERT_TRUE(s.m.UpdateCurves());
    k = s.m.ChartClickSeries(2, 2, 1.0, 3.25, {0, 4}, {0, 12});
    EXPECT_EQ(k->Hint.CurveName, "Depth dose profile Z");
    EXPECT_EQ(k->Hint.ValueText, "Position: 1.00 cm\nDose: 3.2500 eV/g");
    // The series from the last update still exist, but without a dose volume a click returns no
    // hint.
    s.m.f.DOSVOL = nullptr;
    EXPECT_FALSE(s.m.ChartClickSeries(2, 2, 1.0, 3.25, {0, 4}, {0, 12}));
}

TEST(DVHAxesTest, OnlyACumulativeHistogramInPerCentFixesTheVolumeAxis) {
    struct Case {
        DVHModes mode;
        bool absVolume;
        bool fixed;
    };
    const Case cases[] = {
        {dmCumulative, false, true},
        {dmCumulative, true, false},
        {dmDifferential, false, false},
    };
    for (const Case& c : cases) {
        DVHAxes a = InitialDVHAxes();
        // Starts from the opposite of the expected state, and the increment from an arbitrary 3,
        // so the checks fail if the function leaves either untouched.
        a.Left.Automatic = !c.fixed;
        a.Left.Increment = 3;
        EXPECT_EQ(FixVolumeAxis(a, c.mode, c.absVolume, 10), c.fixed);
        EXPECT_EQ(a.Left.Automatic, !c.fixed);
        EXPECT_EQ(a.Left.Increment, c.fixed ? 10 : 0);
        if (c.fixed) {
            EXPECT_EQ(a.Left.Minimum, 0);
            EXPECT_EQ(a.Left.Maximum, 100);
        } else {
            // The initial axes have Bottom.Automatic off, so this shows that a volume axis that is
            // not fixed releases the dose axis too.
            EXPECT_TRUE(a.Bottom.Automatic);
        }
    }
    const DVHAxes a = InitialDVHAxes();
    EXPECT_EQ(a.Left.Title, "Volume [%]");
    // The unit in one pair of brackets before any dose is shown.
    EXPECT_EQ(a.Bottom.Title, "Dose [eV/g per history]");
    EXPECT_FALSE(a.Bottom.Automatic);
    EXPECT_FALSE(a.Right.Labels);
}
