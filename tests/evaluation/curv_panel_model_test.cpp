// Curve view model: DVH look-ups, the report's texts, axis rules, profiles
// through the cursor, series roles and their visibility, clicks.
#include "evaluation/CurvPanelModel.h"

#include "dose/CTVolume.h"
#include "model/Format.h"
#include "model/UiServices.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voren;
using namespace voren::evaluation;
using B = TVolume::Bounds;

namespace {

// Keeps the pairs in the order given, equal doses included. The look-up tests rely on that,
// because which of two points at the same dose comes first decides the result.
CurvePoints Pts(std::initializer_list<std::pair<double, double>> xy) {
    CurvePoints p;
    for (auto [x, y] : xy) p.push_back({x, y});
    return p;
}

// A 10 x 12 x 14 grid at 2 mm whose dose tells its voxel: 100 k + 10 j + i + 1.
// The external dose is 0.9 of it; uncertainties and CT numbers tell the voxel too.
struct Scene {
    // Declaration order matters in this struct: scope refers to ui, st is built on ct and m holds
    // on to state. C++ constructs members from top to bottom and destroys them in reverse, so each
    // one has to stay below what it uses.
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    // The limits give voxels of 0.2 cm on each axis (2.0/10, 2.4/12 and 2.8/14). Each axis starts
    // at a different place, so a mixed-up axis shows in the origin checks.
    B b{0, 2.0, -1.2, 1.2, 0.4, 3.2};
    TCTVolume ct{"", "c", b, 10, 12, 14, lbCT};
    TDosVolume dose{"", "d", b, 10, 12, 14, kodRaw};
    TDosVolume ext{"", "e", b, 10, 12, 14, kodRaw};
    TDosVolume stu{"", "u", b, 10, 12, 14, kodSTU};
    TStrucVolume st{ct, "", "s"};
    views::PanelState state;
    CurvPanelModel m{state};
    // The voxel under the cursor, (3, 5, 9), gets 900 + 50 + 3 + 1 = 954 and the last voxel 1420.
    // The added 1 keeps every voxel above zero, so a 0 in a profile can only mean that the voxel
    // was left out.
    static double Value(int i, int j, int k) { return 100.0 * k + 10.0 * j + i + 1; }
    Scene() {
        for (int k = 0; k < 14; ++k)
            for (int j = 0; j < 12; ++j)
                for (int i = 0; i < 10; ++i) {
                    // x runs fastest, then y, then z, with strides 1, 10 and 10 * 12 = 120. Voxel
                    // (3, 5, 9) is therefore element 3 + 50 + 1080 = 1133 in each of the volumes
                    // and in the masks.
                    const int64_t n = i + j * 10 + k * 120;
                    dose.dose()[n] = Value(i, j, k);
                    ext.dose()[n] = 0.9 * Value(i, j, k);
                    stu.dose()[n] = 0.001 * Value(i, j, k);
                    ct.ct()[n] = int16_t(1000 + i + 20 * j + 300 * k);
                    // S0: everything; S1: the half x < 1 cm; S2: one voxel row.
                    st.masks()[n] = 1u | (i < 5 ? 2u : 0u) | (j == 5 && k == 9 ? 4u : 0u);
                }
        // The loop writes through the raw dose pointers, so the extremes can only be taken once
        // all voxels are filled.
        dose.SetMaxMin();
        ext.SetMaxMin();
        // Structure s owns mask bit 1 << s, so the order of the names here has to match the bits
        // set in the loop above. The same index serves as the region number and as the series
        // group.
        st.StrCount = 3;
        const uint8_t rgb[3][3] = {{255, 100, 19}, {0, 255, 0}, {40, 40, 255}};
        for (int s = 0; s < 3; ++s) {
            st.StrList[s].ID = "S" + std::to_string(s);
            st.StrList[s].IsActive = true;
            st.StrList[s].ColorR = rgb[s][0];
            st.StrList[s].ColorG = rgb[s][1];
            st.StrList[s].ColorB = rgb[s][2];
        }
        state.imgD.DoseUnits = "Gy";
        // Dose differences are given in percent of this value, not of the grid's own maximum of
        // 1420. At the cursor voxel the difference is 0.1 * 954 * 100 / 1500 = 6.36 %.
        state.imgD.ComMax = 1500;
        // The whole part of each coordinate picks the voxel, here (3, 5, 9), while the fraction
        // survives only in the origins of the profiles. The row of S2 runs through the same y and
        // z.
        state.imgD.iPos = {3.7, 5.2, 9.9};
        m.Initialize();
        m.f.DosVol = &dose;
        m.f.CTVol = &ct;
        m.f.StVol = &st;
    }
};

} // namespace

TEST(CurvPanelModel, DoseAtVolumeSearchesFromTheEnd) {
    // Both curves hold a trap for the search: dvh has a plateau at 100 %, and flat drops from 80
    // to 60 at a single dose, where an interpolation over dose has zero width.
    const CurvePoints dvh = Pts({{0, 100}, {1, 100}, {2, 50}, {3, 0}});
    const CurvePoints flat = Pts({{0, 100}, {1, 80}, {1, 60}, {2, 0}});
    struct Case {
        const CurvePoints* pts;
        double v, dose;
    } cases[] = {
        {&dvh, 75, 1.5},   // between 100 and 50
        {&dvh, 50, 2.0},   // the point at 100 is the last above 50: reaches 50 at 2
        {&dvh, 25, 2.5},   {&dvh, -1, 3.0}, // every point exceeds: the last point's dose
        {&dvh, 100, 0.0},  // a volume never exceeded
        {&dvh, 120, 0.0},  {&flat, 70, 1.0}, // two equal doses
        {&flat, 30, 1.5},
    };
    // The search takes the last point strictly above the volume and interpolates to its successor.
    // For 75 on dvh that is (1, 100) towards (2, 50), giving 1 + 25/50 = 1.5; for 30 on flat it is
    // (1, 60) towards (2, 0), giving 1.5.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(CurvPanelModel::DoseAtVolume(*c.pts, c.v), c.dose) << c.v;
    // An empty curve yields dose 0 instead of reading a last point that does not exist.
    EXPECT_EQ(CurvPanelModel::DoseAtVolume({}, 10), 0);
}

TEST(CurvPanelModel, VolumeAtDoseInterpolatesBeforeTheFirstLargerDose) {
    const CurvePoints dvh = Pts({{0, 100}, {1, 100}, {2, 50}, {3, 0}});
    const CurvePoints flat = Pts({{0, 100}, {1, 80}, {1, 60}, {2, 0}});
    struct Case {
        const CurvePoints* pts;
        double d, vol;
    } cases[] = {
        {&dvh, 0, 100}, {&dvh, 1.5, 75}, {&dvh, 2.9, 5}, {&dvh, 3, 0}, {&dvh, 7, 0}, // beyond the last point
        {&flat, 0.5, 90}, {&flat, 1, 60}, // equal doses: the later point
        {&flat, 1.5, 30},
    };
    // The segment ends at the first point whose dose is strictly larger. For 2.9 that is (3, 0),
    // so the volume is 50 - 0.9 * 50 = 5; for 1 on flat it is (2, 0), which makes (1, 60) the
    // start and 60 the answer.
    for (const Case& c : cases) EXPECT_NEAR(CurvPanelModel::VolumeAtDose(*c.pts, c.d), c.vol, 1e-12) << c.d;
    EXPECT_EQ(CurvPanelModel::VolumeAtDose(Pts({{0, 100}}), 0), 0) << "fewer than two points";
}

TEST(CurvPanelModel, TopAxisEndsAtTheFirstTenAboveTheRatio) {
    struct Case {
        double E, fMax, T;
    } cases[] = {{1.05, 1, 110}, {2.1, 2, 110}, {1.1, 1, 110}, {1.11, 1, 120}, {0.5, 1, 110},
                 {2.45, 1, 250}, {3, 0, 110},   {3, -1, 110},  {NAN, 1, 110}};
    // The ratio E / fMax in percent is rounded up to a multiple of ten, but never below 110: 2.45
    // gives 250, 1.11 gives 120, and 1.1 stays at 110 because the end may equal the ratio. A
    // maximum of zero or less, or a NaN, falls back to 110.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(CurvPanelModel::TopAxisEnd(c.E, c.fMax), c.T) << c.E << " " << c.fMax;
}

TEST(CurvPanelModel, DarkeningTakesOffTheTruncatedFivePercent) {
    struct Case {
        // Each colour byte is reduced separately by the whole part of 5 % of itself. For 255 that
        // is 12.75, cut to 12, which leaves 243 or 0xF3; bytes below 20 lose nothing.
        TColor in, out;
    } cases[] = {{0x000000, 0x000000}, {0xFFFFFF, 0xF3F3F3}, {0x136419, 0x135F18}, {0x141413, 0x131313}};
    // 0x19 = 25 -> 24, 0x64 = 100 -> 95, 0x13 = 19 -> 19; 20 -> 19.
    for (const Case& c : cases) EXPECT_EQ(CurvPanelModel::Darken(c.in), c.out) << std::hex << c.in;
}

TEST(CurvPanelModel, DataReportWithTheOtherCurve) {
    TReportData d;
    // After the flag for the external curve come dose, volume and percent dose of the selected
    // curve, the same three for the other curve, and the ends of the dose and percent axes.
    // Relative differences are taken against those ends: 0.1 / 2.0 = 5.00 % and 5 / 110 = 4.55 %.
    CurvPanelModel::FillDataReport(d, "Gy", true, 1.5, 80, 75, 1.4, 78.5, 70, 2.0, 110);
    // The columns are optional, so they are checked before they are dereferenced below.
    ASSERT_TRUE(d.Columns[0] && d.Columns[3]);
    EXPECT_EQ(*d.Columns[0], (std::vector<std::string>{"", "Selected (External)", "          Monte Carlo",
                                                       "Difference ", "Rel. Difference [%]"}));
    EXPECT_EQ(*d.Columns[1], (std::vector<std::string>{"\n Volume [%]", "80.00", "78.50", "1.50", "1.50"}));
    EXPECT_EQ(*d.Columns[2],
              (std::vector<std::string>{" Dose [Gy]\n at Vol (80.00 %)", "1.500", "1.400", "0.100", "5.00"}));
    EXPECT_EQ(*d.Columns[3],
              (std::vector<std::string>{" Dose [%]\n at Vol (80.00 %)", "75.00", "70.00", "5.00", "4.55"}));
    EXPECT_FALSE(d.Columns[4]);
    // Zero axis ends: no relative differences.
    CurvPanelModel::FillDataReport(d, "Gy", false, 1.5, 80, 75, 1.4, 78.5, 70, 0, 0);
    EXPECT_EQ((*d.Columns[0])[1], "Selected (Monte Carlo)");
    EXPECT_EQ((*d.Columns[0])[2], "          External");
    // A zero axis end cannot serve as divisor. The dose column then shows a dash but the percent
    // column an empty text, and the two must not be unified without changing this expectation.
    EXPECT_EQ((*d.Columns[2])[4], "-");
    EXPECT_EQ((*d.Columns[3])[4], "");
}

TEST(CurvPanelModel, DataReportWithoutTheOtherCurveShowsDashes) {
    TReportData d;
    // The other dose of -1000 is the mark for a missing curve. Both axis ends are non-zero here,
    // so the dashes come from that mark and not from the rule for zero ends.
    CurvPanelModel::FillDataReport(d, "eV/g", false, 12.25, 5.5, 97.3, -1000, 0, 0, 20, 110);
    EXPECT_EQ(*d.Columns[1], (std::vector<std::string>{"\n Volume [%]", "5.50", "-", "-", "-"}));
    EXPECT_EQ(*d.Columns[2],
              (std::vector<std::string>{" Dose [eV/g]\n at Vol (5.50 %)", "12.250", "-", "-", "-"}));
    EXPECT_EQ(*d.Columns[3], (std::vector<std::string>{" Dose [%]\n at Vol (5.50 %)", "97.30", "-", "-", "-"}));
}

TEST(CurvPanelModel, ProfilesRunThroughTheCursorVoxel) {
    Scene s;
    s.m.f.eDosVol = &s.ext;
    s.m.f.stuVol = &s.stu;
    s.m.ComputeProfiles();
    const int sizes[3] = {10, 12, 14};
    for (int a = 0; a < 3; ++a) {
        const TDoseCurve* p = s.m.Profiles[a].get();
        const TDoseCurve* e = s.m.eProfiles[a].get();
        const TDoseCurve* d = s.m.sProfiles[a].get();
        const TDoseCurve* h = s.m.huProfiles[a].get();
        ASSERT_TRUE(p && e && d && h) << a;
        EXPECT_EQ(p->Title, ProfileTitles[a]);
        EXPECT_EQ(e->Title, ExtProfileTitles[a]);
        EXPECT_EQ(d->Title, "Dose Difference MC-external");
        EXPECT_EQ(p->Count, sizes[a]);
        EXPECT_EQ(e->Count, sizes[a]);
        EXPECT_EQ(h->Count, sizes[a]);
        for (int n = 0; n < p->Count; ++n) {
            // The index along the profile's own axis runs, and the other two stay at the cursor
            // voxel. For the Y profile sample 7 is voxel (3, 7, 9).
            const int i = a == 0 ? n : 3, j = a == 1 ? n : 5, k = a == 2 ? n : 9;
            ASSERT_DOUBLE_EQ(p->pDose[n], Scene::Value(i, j, k)) << a << " " << n;
            ASSERT_DOUBLE_EQ(e->pDose[n], 0.9 * Scene::Value(i, j, k));
            // The project dose minus the external one is a tenth of the voxel's value, scaled by
            // ComMax = 1500. The tolerance is there because the subtraction does not reproduce the
            // factor 0.1 exactly.
            ASSERT_NEAR(d->pDose[n], 0.1 * Scene::Value(i, j, k) * 100 / 1500, 1e-9);
            ASSERT_DOUBLE_EQ(p->pdSTU[n], 0.001 * Scene::Value(i, j, k)) << "the uncertainty of the same voxel";
            ASSERT_DOUBLE_EQ(h->pDose[n], 1000 + i + 20 * j + 300 * k);
        }
    }
    // Origins: the grid's start along the axis, the cursor's fractional place across it.
    const World3d& x = s.m.Profiles[0]->wsetup;
    EXPECT_DOUBLE_EQ(x.xMin, 0);
    // With 0.2 cm voxels the fractional cursor gives -1.2 + 1.04 = -0.16 cm, whereas the doses
    // along the profile come from whole voxel 5.
    EXPECT_DOUBLE_EQ(x.yMin, -1.2 + 5.2 * 0.2);
    EXPECT_DOUBLE_EQ(x.zMin, 0.4 + 9.9 * 0.2);
    const World3d& y = s.m.Profiles[1]->wsetup;
    EXPECT_DOUBLE_EQ(y.xMin, 3.7 * 0.2);
    EXPECT_DOUBLE_EQ(y.yMin, -1.2);
    const World3d& z = s.m.Profiles[2]->wsetup;
    EXPECT_DOUBLE_EQ(z.zMin, 0.4);
    EXPECT_DOUBLE_EQ(z.yMin, -1.2 + 5.2 * 0.2);
    EXPECT_EQ(s.m.huProfiles[0]->Title, "HU profile X");
    EXPECT_EQ(s.m.huProfiles[2]->Title, "HU profile Z");
    EXPECT_EQ(std::string(ExtProfileTitles[1]), "Lateral  (external) dose profile Y");
    EXPECT_EQ(std::string(ExtProfileTitles[2]), "Depth  (external) dose profile Z");
}

TEST(CurvPanelModel, ProfilesKeepToTheRegionAndDropStaleCurves) {
    Scene s;
    s.m.f.eDosVol = &s.ext;
    s.m.f.rgn = 1; // x < 1 cm
    s.m.ComputeProfiles();
    const TDoseCurve& p = *s.m.Profiles[0];
    // Region 1 is mask bit 2, which covers i < 5. Voxels outside it keep their place in the
    // profile with dose 0, so the sample count and the positions do not change.
    for (int n = 0; n < 10; ++n) EXPECT_DOUBLE_EQ(p.pDose[n], n < 5 ? Scene::Value(n, 5, 9) : 0) << n;
    // Without the external dose the external and difference curves go.
    s.m.f.eDosVol = nullptr;
    s.m.f.CTVol = nullptr;
    s.m.ComputeProfiles();
    for (int a = 0; a < 3; ++a) {
        EXPECT_TRUE(s.m.Profiles[a]);
        EXPECT_FALSE(s.m.eProfiles[a]);
        EXPECT_FALSE(s.m.sProfiles[a]);
        EXPECT_FALSE(s.m.huProfiles[a]);
    }
    // A cursor outside the grid is held at its edge.
    s.state.imgD.iPos = {-3, 40, 13.99};
    s.m.ComputeProfiles();
    // The cursor is held to y voxel 11 and z voxel 13, so sample 2 is 1300 + 110 + 3 = 1413.
    // Region 1 is still set, which is why the sample has to lie below 5.
    EXPECT_DOUBLE_EQ(s.m.Profiles[0]->pDose[2], Scene::Value(2, 11, 13));
}

TEST(CurvPanelModel, ProfileSeriesHaveFixedRolesColoursAndAxes) {
    Scene s;
    s.m.f.eDosVol = &s.ext;
    s.m.f.stuVol = &s.stu;
    ASSERT_TRUE(s.m.UpdateCurves());
    // Four roles on three axes. All of them are built at once, and the shown axis only decides
    // which are active.
    ASSERT_EQ(s.m.Series.size(), 12u);
    for (int a = 0; a < 3; ++a) {
        const CurvSeries& p = s.m.Series[s.m.Find(CurvRole::Profile, a)];
        EXPECT_EQ(p.Title, ProfileTitles[a]);
        EXPECT_EQ(p.Colour, 0xFF4433u);
        EXPECT_EQ(p.Width, 2);
        EXPECT_EQ(p.Points.size(), s.m.Profiles[a]->pDose.size());
        const CurvSeries& e = s.m.Series[s.m.Find(CurvRole::ExtProfile, a)];
        EXPECT_EQ(e.Colour, 0x3344FFu);
        const CurvSeries& d = s.m.Series[s.m.Find(CurvRole::DifProfile, a)];
        EXPECT_EQ(d.Title, DifSeriesTitles[a]);
        EXPECT_EQ(d.Colour, 0x008000u);
        EXPECT_EQ(d.Width, 1);
        EXPECT_EQ(d.YAxis, views::ChartAxisPos::Right);
        const CurvSeries& u = s.m.Series[s.m.Find(CurvRole::STU, a)];
        EXPECT_EQ(u.Title, "STU");
        EXPECT_TRUE(u.ErrorBars);
        EXPECT_EQ(u.Colour, 0xBBBB00u);
        ASSERT_FALSE(u.Points.empty());
        // The uncertainty travels as the error of each point, so it has to come from the same
        // sample as the dose it is drawn on.
        EXPECT_DOUBLE_EQ(u.Points[1].err, s.m.Profiles[a]->pdSTU[1]);
    }
    EXPECT_EQ(s.m.Axes.Left.Title, "Dose [Gy]");
    EXPECT_EQ(s.m.Axes.Bottom.Title, "X [cm]");
    EXPECT_TRUE(s.m.Axes.Right.Visible);
    EXPECT_EQ(s.m.Axes.Right.Title, "Difference [%]");
    // Profile axes: 0..1.1 m of the larger shown maximum, the difference symmetric.
    s.m.ChartBeforeDrawChart(false);
    // The shown X profile peaks at 900 + 50 + 9 + 1 = 960, above the external 864. The left axis
    // therefore ends at 1056 with steps of 105.6, and the difference axis runs from -6.4 to 6.4.
    const double m = Scene::Value(9, 5, 9);
    EXPECT_DOUBLE_EQ(s.m.Axes.Left.Maximum, 1.1 * m);
    EXPECT_DOUBLE_EQ(s.m.Axes.Left.Increment, 1.1 * m / 10);
    EXPECT_NEAR(s.m.Axes.Right.Maximum, 0.1 * m * 100 / 1500, 1e-9);
    EXPECT_NEAR(s.m.Axes.Right.Minimum, -0.1 * m * 100 / 1500, 1e-9);
    EXPECT_TRUE(s.m.Axes.Bottom.Automatic);
    EXPECT_FALSE(s.m.Axes.Top.Visible);
    // Zoomed: the rules leave the axes alone.
    s.m.Axes.Left.Maximum = 7;
    // The argument says whether the user has zoomed. The odd value 7 would be overwritten if the
    // axis rules still ran.
    s.m.ChartBeforeDrawChart(true);
    EXPECT_EQ(s.m.Axes.Left.Maximum, 7);
}

TEST(CurvPanelModel, VisibilityTruthTable) {
    Scene s;
    s.m.f.stuVol = &s.stu;
    const CurveTypes axes[3] = {ctProfileX, ctProfileY, ctProfileZ};
    for (int ext = 0; ext < 2; ++ext)
        for (int a = 0; a < 3; ++a)
            for (int bits = 0; bits < 16; ++bits) {
                // Each bit of the counter drives one flag, so the loops cover all 2 * 3 * 16 = 96
                // combinations. Series are rebuilt on every pass, as the external dose comes and
                // goes.
                s.m.f.eDosVol = ext ? &s.ext : nullptr;
                s.m.f.curvtype = axes[a];
                s.m.f.ShowRefFlg = bits & 1;
                s.m.f.ShowExtFlg = bits & 2;
                s.m.f.ShowDifFlg = bits & 4;
                s.m.f.ShowSigFlg = bits & 8;
                ASSERT_TRUE(s.m.UpdateCurves());
                // Without an external dose the external and difference series are not built at
                // all, which leaves two roles on three axes.
                ASSERT_EQ(s.m.Series.size(), ext ? 12u : 6u);
                int shown = 0;
                for (const CurvSeries& c : s.m.Series) {
                    bool want = false;
                    if (c.Group == a) {
                        if (c.Role == CurvRole::Profile) want = bits & 1;
                        if (c.Role == CurvRole::ExtProfile) want = bits & 2;
                        if (c.Role == CurvRole::DifProfile) want = bits & 4;
                        if (c.Role == CurvRole::STU) want = bits & 8;
                    }
                    EXPECT_EQ(c.Active, want) << "ext " << ext << " axis " << a << " flags " << bits << " "
                                              << c.Title;
                    shown += c.Active;
                }
                // Counts the flags that have a series to act on. Flags 13 (reference, difference,
                // uncertainty) show three series with an external dose and two without, since the
                // difference needs both doses.
                const int expected = (bits & 1) + (ext ? ((bits >> 1) & 1) + ((bits >> 2) & 1) : 0) + ((bits >> 3) & 1);
                EXPECT_EQ(shown, expected);
            }
    // DVHs of a profile-less type show no profile series at all.
    s.m.f.curvtype = ctNone;
    s.m.UpdateCurves();
    for (const CurvSeries& c : s.m.Series) EXPECT_FALSE(c.Active);
}

TEST(CurvPanelModel, DVHSeriesPerStructureWithDarkerDottedExternals) {
    Scene s;
    s.m.f.eDosVol = &s.ext;
    s.m.f.curvtype = ctDVH;
    // Only the drawing is switched off for S1. Its DVHs are still calculated, as the end of the
    // loop below checks, so the structure can be found by index all the same.
    s.st.StrList[1].IsActive = false;
    ASSERT_TRUE(s.m.UpdateCurves());
    EXPECT_TRUE(s.m.f.DVHUpdatedFlg);
    EXPECT_DOUBLE_EQ(s.m.fMax, Scene::Value(9, 11, 13));
    EXPECT_DOUBLE_EQ(s.m.CommMax, s.m.fMax);
    ASSERT_EQ(s.m.Series.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        // Project and external curves alternate, so structure i sits at 2 * i and 2 * i + 1.
        // Without an external dose the series index equals the structure index.
        const CurvSeries& p = s.m.Series[2 * i];
        const CurvSeries& e = s.m.Series[2 * i + 1];
        EXPECT_EQ(p.Role, CurvRole::DVH);
        EXPECT_EQ(p.Group, i);
        EXPECT_EQ(p.Title, "S" + std::to_string(i));
        EXPECT_FALSE(p.Dotted);
        EXPECT_EQ(e.Title, "S" + std::to_string(i) + "-External");
        EXPECT_TRUE(e.Dotted);
        EXPECT_EQ(e.Colour, CurvPanelModel::Darken(p.Colour));
        EXPECT_EQ(p.Active, i != 1);
        EXPECT_EQ(e.Active, i != 1);
        EXPECT_EQ(p.Points.empty(), i == 1) << "inactive structures are not drawn";
        ASSERT_TRUE(s.m.DVHs[i] && s.m.eDVHs[i]) << "DVHs of every structure";
    }
    // Red is the lowest byte: (255, 100, 19) becomes 0x1364FF. Darkening changes 255 to 243 and
    // 100 to 95 and leaves 19 as it is.
    EXPECT_EQ(s.m.Series[0].Colour, 0x1364FFu);
    EXPECT_EQ(s.m.Series[1].Colour, 0x135FF3u);
    EXPECT_EQ(s.m.Axes.Bottom.Title, "Dose [Gy]");
    EXPECT_EQ(s.m.Axes.Left.Title, "Volume [%]");
    EXPECT_EQ(s.m.Axes.Top.Title, "Dose [%]");
    EXPECT_EQ(s.m.Axes.Right.Title, "");
    EXPECT_FALSE(s.m.Axes.Right.Labels);
    // Cumulative percent axes.
    s.m.ChartBeforeDrawChart(false);
    EXPECT_EQ(s.m.Axes.Left.Maximum, 100);
    EXPECT_EQ(s.m.Axes.Left.Increment, 10);
    EXPECT_DOUBLE_EQ(s.m.Axes.Bottom.Maximum, s.m.DVHs[0]->wsetup.xMax);
    EXPECT_EQ(s.m.Axes.Top.Maximum, 110);
    EXPECT_EQ(s.m.Axes.Top.Increment, 11);
    // Differential: automatic left and bottom axes.
    s.m.f.hmode = dmDifferential;
    s.m.ChartBeforeDrawChart(false);
    EXPECT_TRUE(s.m.Axes.Left.Automatic);
    EXPECT_TRUE(s.m.Axes.Bottom.Automatic);
}

TEST(CurvPanelModel, DVHsOfAnAllZeroDoseKeepFiniteAxes) {
    Scene s;
    // The maximum stored by Scene is not refreshed here, so the model's fMax of 0 has to come from
    // the zeroed voxels. The percent axis then takes its fallback end of 110.
    std::fill(s.dose.dose(), s.dose.dose() + s.dose.VoxelCount(), 0.0);
    s.m.f.curvtype = ctDVH;
    ASSERT_TRUE(s.m.UpdateCurves());
    EXPECT_EQ(s.m.fMax, 0);
    s.m.ChartBeforeDrawChart(false);
    EXPECT_EQ(s.m.Axes.Top.Maximum, 110);
    EXPECT_TRUE(std::isfinite(s.m.Axes.Bottom.Maximum));
}

TEST(CurvPanelModel, DVHClickOnTheExternalCurveReportsItFirst) {
    Scene s;
    s.m.f.eDosVol = &s.ext;
    s.m.f.curvtype = ctDVH;
    ASSERT_TRUE(s.m.UpdateCurves());
    const int e = s.m.Find(CurvRole::ExtDVH, 0), p = s.m.Find(CurvRole::DVH, 0);
    // A copy, since the series are rebuilt further down. The reference mc has to be used up before
    // that second UpdateCurves.
    const CurvePoint pt = s.m.Series[e].Points[200];
    const double bottomMax = 1500, topMax = 110;
    const auto r = s.m.ClickDVH(e, pt.x, pt.y, topMax, bottomMax);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Caption, "S0");
    EXPECT_EQ(r->Data.Title, "S0");
    EXPECT_EQ((*r->Data.Columns[0])[1], "Selected (External)");
    EXPECT_EQ((*r->Data.Columns[0])[2], "          Monte Carlo");
    const CurvePoints& mc = s.m.Series[p].Points;
    // The other curve is read in both directions: its dose at the clicked volume and its volume at
    // the clicked dose. The selection keeps the clicked point as the first pair and these two as
    // the second.
    const double od = CurvPanelModel::DoseAtVolume(mc, pt.y), ov = CurvPanelModel::VolumeAtDose(mc, pt.x);
    EXPECT_GT(od, pt.x) << "the project dose is the larger";
    EXPECT_TRUE(s.m.CurSel.Selection);
    EXPECT_EQ(s.m.CurSel.x1Val, pt.x);
    EXPECT_EQ(s.m.CurSel.y1Val, pt.y);
    EXPECT_EQ(s.m.CurSel.x2Val, od);
    EXPECT_EQ(s.m.CurSel.y2Val, ov);
    EXPECT_EQ((*r->Data.Columns[2])[2], Format("%3.3f", {od}));
    EXPECT_EQ((*r->Data.Columns[3])[1], Format("%2.2f", {topMax * pt.x / bottomMax}));
    const auto mark = s.m.Mark();
    ASSERT_TRUE(mark);
    EXPECT_FALSE(mark->Band);
    EXPECT_EQ(mark->y2, ov);
    // A structure named "External" is still a project curve.
    s.st.StrList[2].ID = "External";
    s.m.UpdateCurves();
    const int body = s.m.Find(CurvRole::DVH, 2);
    // The role of the series decides whether a curve counts as external. A test on the title would
    // take this structure for an external curve.
    const auto r2 = s.m.ClickDVH(body, s.m.Series[body].Points[3].x, s.m.Series[body].Points[3].y, topMax, bottomMax);
    ASSERT_TRUE(r2);
    EXPECT_EQ((*r2->Data.Columns[0])[1], "Selected (Monte Carlo)");
}

TEST(CurvPanelModel, DVHClickWithoutExternalDoseMarksABand) {
    Scene s;
    s.m.f.curvtype = ctDVH;
    ASSERT_TRUE(s.m.UpdateCurves());
    // Series 1 is S1 here because no external curves lie in between. With no second curve the
    // first volume of the selection is set to -1000, and the mark becomes a band at the clicked
    // dose instead of a cross.
    const auto r = s.m.ClickDVH(1, 500, 40, 110, 1500);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Caption, "S1");
    EXPECT_EQ((*r->Data.Columns[1])[2], "-");
    EXPECT_EQ(s.m.CurSel.y1Val, -1000);
    const auto mark = s.m.Mark();
    ASSERT_TRUE(mark && mark->Band);
    EXPECT_EQ(mark->x1, 500);
    // A new axis-title update clears the selection.
    s.m.SetAxisTitles();
    EXPECT_FALSE(s.m.Mark());
}

TEST(CurvPanelModel, ProfileClickSendsTheAxisAndPosition) {
    Scene s;
    s.m.f.curvtype = ctProfileZ;
    ASSERT_TRUE(s.m.UpdateCurves());
    // The position is passed on as it is, even though 12.5 cm lies outside the grid's 0.4 to 3.2
    // cm. The mark is one voxel wide: 2.8 / 14 = 0.2, hence 12.5 to 12.7.
    const auto msg = s.m.ClickProfile(12.5);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->MsgCode, 1054);
    EXPECT_EQ(msg->Param1, 0);
    EXPECT_EQ(msg->Param2, 2);
    EXPECT_EQ(msg->dParam1, 12.5);
    EXPECT_EQ(msg->dParam2, 0);
    EXPECT_DOUBLE_EQ(s.m.CurSel.Bin, 0.2);
    const auto mark = s.m.Mark();
    ASSERT_TRUE(mark && mark->Band);
    EXPECT_DOUBLE_EQ(mark->x2, 12.7);
    // Nothing without a dose.
    s.m.f.DosVol = nullptr;
    EXPECT_FALSE(s.m.ClickProfile(1));
    EXPECT_FALSE(s.m.UpdateCurves());
}
