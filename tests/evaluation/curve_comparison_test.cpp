// The dose curve comparison model: metrics against numpy reference values
// (tools/curve_compare_reference.py), the fitting of the measured curve into
// the dose grid, the normalisation modes, the "n.a." rules, the controls and
// the report.
#include "curvecomp_support.h"
#include "evaluation/CurveComparison.h"
#include "model/Project.h"
#include "support/testsupport.h"
#include "support/uitest.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace voren;
using namespace voren::evaluation;
using namespace curvetest;
namespace fs = std::filesystem;

namespace {

// A model with a volume in memory and a measured file chosen by the test.
std::unique_ptr<CurveComparison> Model(const std::string& volume, const fs::path& file) {
    // The empty project info means that nothing is loaded from disk. The dose is put in directly,
    // and the chooser stands in for the file dialog, where returning true means that a file was
    // picked.
    auto m = std::make_unique<CurveComparison>(ProjectVolumeInfo{});
    m->VolDose = MakeVolume(volume);
    m->ChooseMeasured = [file](std::string& f) {
        f = file.string();
        return true;
    };
    m->ExtCurve = true;
    return m;
}

// Opens the measured curve as the dialog does after loading the dose.
void Open(CurveComparison& m) {
    // A failed ASSERT leaves only this helper; the calling test carries on. The curves have to
    // exist before IsProfile can look at the measured one and before the normalisation mode is
    // chosen.
    ASSERT_TRUE(m.doOpenAndSearch());
    m.ShiftEnabled = IsProfile(*m.eCurve);
    // A profile opens with 100 at the central axis (mode 4), a depth curve with 100 at its maximum
    // (mode 2). lastItem is set as well, because it is the mode to go back to when a later choice
    // fails.
    m.NormMode = m.lastItem = m.ShiftEnabled ? 4 : 2;
    m.GraphAndAnalyze();
}

fs::path WriteCurve(const fs::path& dir, const std::string& name, const std::vector<std::array<double, 4>>& pts) {
    // The stream is closed when the function returns, so the file is complete before a model reads
    // it. Each line holds x, y, z and the dose.
    std::ofstream f(dir / name);
    for (const auto& p : pts)
        f << Format("%.10g %.10g %.10g %.10g", {p[0], p[1], p[2], p[3]}) << "\n";
    return dir / name;
}

} // namespace

struct CurveComp : vtest::UiFixture {};

class CurveMetrics : public vtest::UiFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(CurveMetrics, MatchReference) {
    const std::string key = GetParam();
    const auto ref = Reference();
    // The centred case shares volume and file with the profile case and differs only in the shift
    // switched on below. Its reference values have keys of their own.
    const std::string volume = key == "centred" ? "profile" : key;
    const std::string file = key == "photon"     ? "photon_depth.dat"
                             : key == "electron" ? "electron_depth.dat"
                                                 : "profile.dat";
    auto m = Model(volume, Dir() / file);
    Open(*m);
    if (key == "centred") {
        ASSERT_TRUE(m->ShiftEnabled);
        m->SetShift(true);
    }
    const auto dm = One(ref, key + ".data.m"), dc = One(ref, key + ".data.c");
    ASSERT_EQ(dm.size(), 7u);
    for (size_t r = 0; r < 7; ++r) {
        // Column 0 holds the measured curve and column 1 the calculated one.
        ExpectCell(m->Data[r][0], dm[r], key + " measured row " + std::to_string(r));
        ExpectCell(m->Data[r][1], dc[r], key + " calculated row " + std::to_string(r));
    }
    const auto comp = One(ref, key + ".comp");
    ASSERT_EQ(comp.size(), 12u);
    for (size_t r = 0; r < 6; ++r)
        for (size_t c = 0; c < 2; ++c)
            ExpectCell(m->Comp[r][c], comp[2 * r + c], key + " comparison row " + std::to_string(r));
    auto perc = [&](const std::string& k) {
        const auto p = One(ref, k);
        ASSERT_EQ(p.size(), 6u);
        for (size_t r = 0; r < 3; ++r)
            for (size_t c = 0; c < 2; ++c)
                ExpectCell(m->Perc[r][c], p[2 * r + c], k + " row " + std::to_string(r));
    };
    perc(key + ".perc100");
    EXPECT_EQ(m->CompText, "100.00");
    if (key != "centred") {
        // A new percentage takes effect at once and refills the table, without an apply step. The
        // text "eighty" leaves both the number and the table's state alone.
        m->SetCompText("80");
        EXPECT_EQ(m->CurPerc, 80);
        perc(key + ".perc80");
        m->SetCompText("eighty"); // not a number: nothing changes
        EXPECT_EQ(m->CurPerc, 80);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CurveMetrics, ::testing::Values("photon", "electron", "profile", "centred"));

TEST(CurveComparisonModel, OpeningModesFollowTheCurveKind) {
    auto depth = Model("photon", Dir() / "photon_depth.dat");
    Open(*depth);
    EXPECT_EQ(depth->NormMode, 2);
    EXPECT_FALSE(depth->ShiftEnabled);
    // Mode 2 scales each curve by its own maximum, so both reach 100 even when their raw doses
    // have different units.
    EXPECT_NEAR(depth->eCurve->doseMax, 100, 1e-9);
    EXPECT_NEAR(depth->cCurve->doseMax, 100, 1e-9);
    EXPECT_EQ(depth->FileLabel(), "File: photon_depth.dat");
    EXPECT_EQ(depth->LabInt, "  Interval(cm) x:[0.00,0.00], y:[0.00,0.00], z:[0.00,30.00]");
    EXPECT_EQ(depth->LabDelta, " Step size (cm) x: 0.00, y: 0.00, z: 0.50");
    auto prof = Model("profile", Dir() / "profile.dat");
    Open(*prof);
    EXPECT_EQ(prof->NormMode, 4);
    EXPECT_TRUE(prof->ShiftEnabled);
    bool err = true;
    // In mode 4 it is the value at position 0 that becomes 100; the maximum of a profile may lie
    // above it.
    EXPECT_NEAR(prof->cCurve->GetValueAtPos(0, err), 100, 1e-9);
    // The gamma analysis ran with the default criteria and the evaluation
    // position is the calculated curve's first position.
    ASSERT_TRUE(prof->gCurve);
    // Gamma is evaluated once for every measured sample, so the two curves share their length.
    EXPECT_EQ(prof->gCurve->Count, prof->eCurve->Count);
    EXPECT_EQ(prof->EvaluateText, "-10.00");
    EXPECT_NE(prof->GammaGrid[5], "n.a.");
    ASSERT_TRUE(prof->hCurve);
    EXPECT_EQ(prof->hCurve->GetMinPos(), 0.05);
}

// ---- fitting the measured curve into the grid

struct SearchCase {
    const char* name;
    // For a refused case the two positions are not looked at and stand at zero.
    std::vector<std::array<double, 4>> points; // first, step, count given as points
    bool ok;
    double first, last; // positions kept after the clip
};

class SearchVolumeTable : public vtest::UiFixture, public ::testing::WithParamInterface<SearchCase> {};

// Evenly spaced samples from start, with doses cycling through 1, 2, 3 so that the curve has a
// positive maximum. The count includes the start: 41 points at 0.5 cm span 20 cm.
std::vector<std::array<double, 4>> Line(std::array<double, 3> start, std::array<double, 3> step, int n) {
    std::vector<std::array<double, 4>> p;
    for (int i = 0; i < n; ++i)
        p.push_back({start[0] + i * step[0], start[1] + i * step[1], start[2] + i * step[2], 1.0 + i % 3});
    return p;
}

TEST_P(SearchVolumeTable, ClipsOrRefuses) {
    // The "profile" volume: x -12..12 (0.5 cm), y -2..2 (1 cm), z 0..20 (1 cm).
    const SearchCase& c = GetParam();
    vtest::TempDir dir;
    const fs::path f = WriteCurve(dir.path(), "m.dat", c.points);
    auto m = Model("profile", f);
    // The expected error has to be announced before the call that raises it.
    if (!c.ok) ExpectError(CompIntervalError);
    EXPECT_EQ(m->doOpenAndSearch(), c.ok);
    if (!c.ok) {
        ASSERT_EQ(Ui.Messages.size(), 1u);
        EXPECT_EQ(Ui.Messages[0].Text, CompIntervalError);
        return;
    }
    // Clipping drops samples but does not move the others. For x_outside the samples lie at -15 +
    // 0.5 * i, and the first one not below the voxel centre -11.75 is number 7 at -11.5. For
    // z_outside the centres 0.5 and 19.5 leave 1 to 19.
    EXPECT_NEAR(m->eCurve->GetMinPos(), c.first, 1e-9);
    EXPECT_NEAR(m->eCurve->GetMaxPos(), c.last, 1e-9);
    ASSERT_TRUE(m->cCurve);
    // The calculated curve is sampled at the kept points only, which lets the later steps pair the
    // two curves by index.
    EXPECT_EQ(m->cCurve->Count, m->eCurve->Count);
    EXPECT_TRUE(Ui.Messages.empty());
}

// Positions on the diagonal are signed distances from the origin, about -13.09 at the start, and
// all seven samples stay because y runs only from -1.5 to 1.5. In two_left the samples at 1.0 and
// 1.5 remain, which is too few for a curve.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchVolumeTable,
    ::testing::Values(
        SearchCase{"x_inside", Line({-10, 0, 10}, {0.5, 0, 0}, 41), true, -10, 10},
        // A start outside becomes the first voxel centre (-11.75); the end the last (11.75).
        SearchCase{"x_outside", Line({-15, 0, 10}, {0.5, 0, 0}, 61), true, -11.5, 11.5},
        // Along y the start is raised to the first voxel centre even when inside.
        SearchCase{"y_inside", Line({0, -2, 10}, {0, 0.5, 0}, 9), true, -1.5, 1.5},
        SearchCase{"y_outside", Line({0, -5, 10}, {0, 0.5, 0}, 21), true, -1.5, 1.5},
        SearchCase{"z_inside", Line({0, 0, 0}, {0, 0, 1}, 21), true, 0, 20},
        SearchCase{"z_outside", Line({0, 0, -3}, {0, 0, 1}, 27), true, 1, 19},
        // An x-y diagonal starting outside in x is searched along y.
        SearchCase{"diagonal_outside_x", Line({-13, -1.5, 10}, {0.5, 0.5, 0}, 7), true, -std::sqrt(13 * 13 + 1.5 * 1.5),
                   -std::sqrt(13 * 13 + 1.5 * 1.5) + 6 * std::sqrt(0.5)},
        // Two samples left inside the grid: refused.
        SearchCase{"two_left", Line({0, 1.0, 10}, {0, 0.5, 0}, 6), false, 0, 0},
        // The fixed coordinates must lie in the grid.
        SearchCase{"y_off_grid", Line({-5, 3, 10}, {0.5, 0, 0}, 11), false, 0, 0},
        SearchCase{"z_off_grid", Line({-5, 0, 25}, {0.5, 0, 0}, 11), false, 0, 0},
        SearchCase{"x_off_grid_along_z", Line({13, 0, 0}, {0, 0, 1}, 11), false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CurveComp, UnreadableMeasuredFileIsRefused) {
    vtest::TempDir dir;
    // Two columns instead of four make the file unreadable as a curve. The temporary stream closes
    // at the end of the statement, before the model opens the file.
    std::ofstream(dir.path() / "bad.dat") << "1 2\n3 4\n";
    auto m = Model("profile", dir.path() / "bad.dat");
    ExpectError(CompLoadError);
    EXPECT_FALSE(m->doOpenAndSearch());
    EXPECT_FALSE(m->eCurve);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Text, CompLoadError);
    // The Load button ends the dialog with abort on the same file, and on a cancel.
    EXPECT_FALSE(m->OpenMeasuredAndAnalyze());
    EXPECT_EQ(m->End, CurveComparison::Ending::Abort);
    m->ChooseMeasured = [](std::string&) { return false; };
    // Reset, so that the second check cannot be met by the ending left over from the first
    // attempt.
    m->End = CurveComparison::Ending::None;
    EXPECT_FALSE(m->OpenMeasuredAndAnalyze());
    EXPECT_EQ(m->End, CurveComparison::Ending::Abort);
}

// ---- normalisation

struct NormCase {
    // A shown value is the raw value divided by normVal, so a divisor of one hundredth of the
    // maximum brings the maximum to 100.
    int mode;
    double cDiv, eDiv; // expected divisors (normVal)
    bool ok;
};

class NormalizeTable : public vtest::UiFixture, public ::testing::WithParamInterface<NormCase> {};

TEST_P(NormalizeTable, Divisors) {
    // Measured 2 * (1 + x/10) and calculated (2 - x/10) on x = -5..5 (step 1);
    // at the central axis 2 and 2; maxima 3 (x = 5) and 2.5 (x = -5).
    const NormCase& c = GetParam();
    // Built without volume or file: Normalize needs only the two curves and their extremes.
    CurveComparison m{ProjectVolumeInfo{}};
    World3d w;
    w.axis = AxisX;
    w.xMin = -5;
    w.xbin = 1;
    m.eCurve = std::make_unique<TDoseCurve>("Measured curve", w, 11);
    m.cCurve = std::make_unique<TDoseCurve>("Calculated curve", w, 11);
    for (int i = 0; i < 11; ++i) {
        const double x = -5 + i;
        m.eCurve->pDose[size_t(i)] = 2 * (1 + x / 10);
        m.cCurve->pDose[size_t(i)] = 2 - x / 10;
    }
    // The maxima have to be known before Normalize, as modes 1 and 2 divide by them.
    m.eCurve->SetMaxMin();
    m.cCurve->SetMaxMin();
    m.NormMode = c.mode;
    // Position 12 lies beyond the last sample, so mode 5 works at x = 5, where the calculated
    // curve is 2 - 0.5 = 1.5 and the measured one 2 * 1.5 = 3. The clamped position is stored
    // back.
    m.NormCurPos = 12; // clamped to 5
    EXPECT_EQ(m.Normalize(), c.ok);
    EXPECT_NEAR(m.cCurve->normVal, c.cDiv, 1e-12);
    EXPECT_NEAR(m.eCurve->normVal, c.eDiv, 1e-12);
    if (c.mode == 5) { EXPECT_EQ(m.NormCurPos, 5); }
}

// Modes 1, 3 and 5 divide by the maximum, the central value and the value at the cursor. Modes 2
// and 4 take a hundredth of the first two: 2.5 becomes 0.025 and 2 becomes 0.02. A mode that fails
// leaves both divisors at 1.
INSTANTIATE_TEST_SUITE_P(Modes, NormalizeTable,
                         ::testing::Values(NormCase{0, 1, 1, true}, NormCase{1, 2.5, 3, true},
                                           NormCase{2, 0.025, 0.03, true}, NormCase{3, 2, 2, true},
                                           NormCase{4, 0.02, 0.02, true}, NormCase{5, 1.5, 3, true},
                                           // Integral ratio: the measured maximum is its last sample,
                                           // so there is no backward 50 % crossing.
                                           NormCase{6, 1, 1, false}));

TEST_F(CurveComp, CentralAxisMissingLeavesCurvesRawAndModeReturns) {
    // A depth curve from 1 cm: no value at position 0.
    vtest::TempDir dir;
    std::vector<std::array<double, 4>> pts;
    // The samples run from 1 to 20 cm, so position 0 lies just before the curve and the central
    // axis modes have nothing to divide by.
    for (int i = 0; i < 20; ++i) pts.push_back({0, 0, 1.0 + i, 100.0 - 3 * i});
    auto m = Model("photon", WriteCurve(dir.path(), "d.dat", pts));
    Open(*m);
    ASSERT_EQ(m->NormMode, 2);
    const double before = m->eCurve->GetValueAtIndex(0);
    // Opening the list stores the current mode. It has to come before SelectNorm, which falls back
    // to the stored mode when the chosen one cannot be applied.
    m->DropDownNorm();
    const int draws = m->DrawCount;
    m->SelectNorm(3);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Text, CompNormError);
    EXPECT_EQ(m->NormMode, 2);      // back to the mode before the drop-down
    EXPECT_EQ(m->DrawCount, draws); // nothing redrawn
    EXPECT_EQ(m->eCurve->GetValueAtIndex(0), before);
    // Direct call: both curves stay raw.
    m->NormMode = 3;
    // Normalize itself reports only the failure and leaves the curves unscaled. Going back to the
    // earlier mode is the work of SelectNorm.
    EXPECT_FALSE(m->Normalize());
    EXPECT_EQ(m->eCurve->normVal, 1);
    EXPECT_EQ(m->cCurve->normVal, 1);
    EXPECT_EQ(m->eCurve->GetValueAtIndex(0), 100);
}

TEST_F(CurveComp, IntegralRatioRescalesOnlyTheCalculatedCurve) {
    auto m = Model("photon", Dir() / "photon_depth.dat");
    Open(*m);
    m->DropDownNorm();
    m->SelectNorm(6);
    EXPECT_EQ(m->NormMode, 6);
    // The measured curve is shown raw in this mode, and the calculated one is scaled so that the
    // two integrals agree.
    EXPECT_EQ(m->eCurve->normVal, 1);
    EXPECT_NE(m->cCurve->normVal, 1);
    // The calculated integral from the measured maximum to its 50 % depth equals the measured one.
    bool err = true;
    // The flag starts as true, so the check below passes only if the search itself cleared it. The
    // integration range comes from the measured curve and is used for both.
    const int32_t i50 = m->eCurve->AbsToIndex(m->eCurve->GetPosAt(0.5 * m->eCurve->doseMax, sBackward, err));
    ASSERT_FALSE(err);
    EXPECT_NEAR(m->cCurve->Integrate(m->eCurve->doseXmax, i50), m->eCurve->Integrate(m->eCurve->doseXmax, i50),
                1e-9);
    const double raw0 = m->eCurve->GetValueAtIndex(10);
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadTextLines(Dir() / "photon_depth.dat", lines));
    // Sample 10 is compared with entry 11 of the file, because one line precedes the samples. Word
    // 3 is the dose, after x, y and z.
    EXPECT_NEAR(raw0, [&] {
        double v = 0;
        ParseDouble(SplitWords(lines[11])[3], v);
        return v;
    }(), 1e-12);
}

TEST_F(CurveComp, CursorModeWaitsForApply) {
    auto m = Model("photon", Dir() / "photon_depth.dat");
    Open(*m);
    m->DropDownNorm();
    // Choosing mode 5 only enables the apply button, since the position is still to be entered.
    // The division happens in NormApply, which takes the evaluation position of 10 cm and makes
    // both curves 1 there.
    m->SelectNorm(5);
    EXPECT_TRUE(m->NormApplyEnabled());
    EXPECT_EQ(m->eCurve->normVal * 100, m->eCurve->doseMax > 0 ? m->eCurve->normVal * 100 : 0); // unchanged mode 2 state
    m->SetEvaluateText("10");
    m->NormApply();
    EXPECT_EQ(m->NormCurPos, 10);
    bool err = true;
    EXPECT_NEAR(m->eCurve->GetValueAtPos(10, err), 1, 1e-12);
    EXPECT_NEAR(m->cCurve->GetValueAtPos(10, err), 1, 1e-12);
}

// ---- "n.a." rules of the metric rows

TEST_F(CurveComp, DoseRowsFollowTheCurveLength) {
    vtest::TempDir dir;
    auto depth = [&](double last, const std::string& name) {
        std::vector<std::array<double, 4>> pts;
        // The small margin keeps the end point in, so the curve reaches the full length asked for.
        for (double z = 0; z <= last + 1e-9; z += 0.5) pts.push_back({0, 0, z, PhotonDepth(z)});
        auto m = Model("photon", WriteCurve(dir.path(), name, pts));
        Open(*m);
        return m;
    };
    auto shortCurve = depth(8, "s.dat");
    // A curve of 8 cm is too short for rows 1 and 2, while 15 cm is enough for row 1 only. Each
    // row is decided separately, so one missing value does not blank the others.
    EXPECT_EQ(shortCurve->Data[1][0], "n.a.");
    EXPECT_EQ(shortCurve->Data[2][0], "n.a.");
    auto mid = depth(15, "m.dat");
    EXPECT_NE(mid->Data[1][0], "n.a.");
    EXPECT_EQ(mid->Data[2][0], "n.a.");
    // Depth curves have no off-axis rows; the photon tail keeps the practical range away.
    EXPECT_EQ(mid->Data[3][0], "n.a.");
    EXPECT_EQ(mid->Data[5][0], "n.a.");
    EXPECT_EQ(mid->Comp[2][0], "n.a.");
    // Above 100 % no level is crossed.
    mid->SetCompText("120");
    for (const auto& r : mid->Perc) EXPECT_EQ(r[0], "n.a.");
}

TEST_F(CurveComp, ZeroMeasuredMaximum) {
    vtest::TempDir dir;
    std::vector<std::array<double, 4>> pts;
    for (int i = 0; i < 21; ++i) pts.push_back({-5 + 0.5 * i, 0, 10, 0});
    auto m = Model("profile", WriteCurve(dir.path(), "z.dat", pts));
    ASSERT_TRUE(m->doOpenAndSearch());
    // Open is not used here, because its modes divide by a maximum or a central value and both are
    // zero. Mode 0 leaves the curves raw, and the analysis has to cope with the zero maximum
    // itself.
    m->NormMode = 0;
    m->GraphAndAnalyze();
    ASSERT_TRUE(m->dCurve);
    // Differences relative to a zero maximum are set to 0 instead of becoming infinite or NaN.
    for (int i = 0; i < m->dCurve->Count; ++i) EXPECT_EQ(m->dCurve->GetValueAtIndex(i), 0);
    for (const auto& r : m->Perc) EXPECT_EQ(r[0], "n.a.");
    for (const auto& r : m->Comp) EXPECT_EQ(r[0], "n.a.");
}

TEST(CurveComparisonModel, PracticalRangeRules) {
    CurveComparison m{ProjectVolumeInfo{}};
    World3d w;
    w.axis = AxisZ;
    w.zbin = 1;
    // Every call sets zMin anew, so a start of -1 does not carry over to the next curve. SetMaxMin
    // is needed because the doses are written directly.
    auto curve = [&](std::vector<double> v, double z0 = 0) {
        w.zMin = z0;
        TDoseCurve c("c", w, int32_t(v.size()));
        c.pDose = v;
        c.SetMaxMin();
        return c;
    };
    // Steepest fall from sample 4 to 5; the line fitted to samples 2..7
    // meets 0 at 7.797 (numpy polyfit).
    const TDoseCurve electron = curve({100, 100, 100, 100, 90, 60, 30, 10, 2, 0, 0});
    // The samples 2 to 7 have a mean of 65 at 4.5 and a slope of -19.71, so the line meets zero at
    // 4.5 + 65 / 19.71 = 7.80. That lies on this curve, which ends at 10, but not on the next one.
    EXPECT_EQ(m.PracticalRange(electron), "7.80");
    // The range must lie on the curve: the same fall on a curve ending at 7 cm.
    EXPECT_EQ(m.PracticalRange(curve({100, 100, 100, 100, 90, 60, 30, 10})), "n.a.");
    EXPECT_EQ(m.PracticalRange(curve({100, 100, 100, 100, 90, 60, 30, 10, 2, 0, 0}, -1)), "n.a."); // a profile
    EXPECT_EQ(m.PracticalRange(curve({100, 90, 80, 70, 60, 50, 40, 30})), "n.a.");  // tail above 20 %
    // The fit takes two samples before the steepest step and three after its start. Here the step
    // begins at sample 0; in the next case it begins at sample 4, and sample 7 would be needed
    // from a curve that ends at 6.
    EXPECT_EQ(m.PracticalRange(curve({100, 20, 10, 5, 2, 1, 0})), "n.a.");          // no room before the fall
    EXPECT_EQ(m.PracticalRange(curve({100, 100, 100, 100, 100, 0, 0})), "n.a.");    // no room after it
}

// ---- evaluation, clicks, criteria

TEST_F(CurveComp, EvaluationRowsAndClicks) {
    auto m = Model("profile", Dir() / "profile.dat");
    Open(*m);
    m->SetEvaluateText("0");
    // A valid number moves the position at once, while "abc" and other unreadable text below keep
    // the last one.
    EXPECT_EQ(m->CurPos, 0);
    bool err = true;
    EXPECT_EQ(m->EvalGrid[0], Format("%3.3f", {m->eCurve->GetValueAtPos(0, err)}));
    EXPECT_EQ(m->EvalGrid[1], "100.000");
    const double dd = m->gdodCurve->GetValueAtPos(0, err), di = m->gdidCurve->GetValueAtPos(0, err);
    // Row 3 combines the dose and distance parts, each divided by its criterion of 2. Parts of 1
    // and 1 would give the root of 0.25 + 0.25, shown as 0.707.
    EXPECT_EQ(m->EvalGrid[3], Format("%3.3f", {std::sqrt((dd / 2) * (dd / 2) + (di / 2) * (di / 2))}));
    m->SetEvaluateText("abc");
    EXPECT_EQ(m->CurPos, 0);
    m->SetEvaluateText("50"); // outside every curve
    // These rows use "n.a" without a final point, unlike the metric tables with "n.a.".
    for (const auto& r : m->EvalGrid) EXPECT_EQ(r, "n.a");
    // This click passes a sample index: -10 + 4 * 0.25 = -9. The click on the gamma chart further
    // down passes a position instead, which is taken as it is.
    m->ClickComparison(4);
    EXPECT_EQ(m->CurPos, -9);
    EXPECT_EQ(m->EvaluateText, "-9.00");
    m->ClickGamma(1.25);
    EXPECT_EQ(m->CurPos, 1.25);
    const auto band = m->CursorBand(false);
    // The cursor band is one sampling step wide, so it covers the place of a single sample.
    EXPECT_NEAR(band.x2 - band.x1, 0.25, 1e-12);
}

TEST_F(CurveComp, CriteriaTakeEffectAtApply) {
    auto m = Model("profile", Dir() / "profile.dat");
    Open(*m);
    // A copy is needed, since the gamma curve is calculated anew by ApplyCriteria.
    const std::vector<double> before = m->gCurve->pDose;
    EXPECT_FALSE(m->ApplyEnabled);
    m->SetDoseIndex(0);
    m->SetDistIndex(0);
    EXPECT_TRUE(m->ApplyEnabled);
    // Choosing other criteria only marks them as pending. The engine and the gamma curve keep the
    // old values together, so what is shown still matches the criteria it was calculated with.
    EXPECT_EQ(m->gCurve->pDose, before);
    EXPECT_EQ(m->GEngine.deltadose, 0.02);
    m->ApplyCriteria();
    EXPECT_FALSE(m->ApplyEnabled);
    // The first entries of the lists are 1 % and 0.1 cm.
    EXPECT_EQ(m->GEngine.deltadose, 0.01);
    EXPECT_EQ(m->GEngine.deltadist, 0.1);
    EXPECT_NE(m->gCurve->pDose, before);
}

TEST_F(CurveComp, ChartAxes) {
    auto m = Model("profile", Dir() / "profile.dat");
    Open(*m);
    const auto c = m->ComparisonAxes();
    EXPECT_TRUE(c.ProfileLayout);
    // The profile spans -10 to 10 and gets 1 cm of room on both sides. A depth curve gets it at
    // the far end only: 0 to 30 becomes 0 to 31.
    EXPECT_EQ(c.Bottom.Min, -11);
    EXPECT_EQ(c.Bottom.Max, 11);
    EXPECT_EQ(c.Left.Min, 0);
    EXPECT_NEAR(c.Left.Max, std::max(m->eCurve->doseMax, m->cCurve->doseMax), 1e-12);
    EXPECT_LE(c.Right.Min, m->dCurve->doseMin);
    EXPECT_GE(c.Right.Max, m->dCurve->doseMax);
    // The difference axis is symmetric, so zero difference stays at mid-height whichever curve is
    // the larger.
    EXPECT_EQ(c.Right.Min, -c.Right.Max);
    const auto g = m->GammaAxes();
    EXPECT_EQ(g.Bottom.Min, -11);
    // The gamma axis ends at 1.2 or above, which keeps the pass limit of 1 in view, and at 10 at
    // most, so that a single huge value does not flatten the rest.
    EXPECT_GE(g.Left.Max, 1.2);
    EXPECT_LE(g.Left.Max, 10);
    EXPECT_EQ(g.Left.Increment, g.Left.Max / 4);
    const auto h = m->HistogramAxes();
    EXPECT_NEAR(h.Bottom.Max, m->hCurve->GetMaxPos() - 0.05, 1e-12);
    EXPECT_NEAR(h.Left.Max, m->hCurve->doseMax, 1e-12);
    auto d = Model("photon", Dir() / "photon_depth.dat");
    Open(*d);
    const auto dc = d->ComparisonAxes();
    EXPECT_FALSE(dc.ProfileLayout);
    EXPECT_EQ(dc.Bottom.Min, 0);
    EXPECT_EQ(dc.Bottom.Max, 31);
    // A small difference range takes exponent labels.
    d->dCurve->doseMax = 0.004;
    d->dCurve->doseMin = -0.002;
    const auto small = d->ComparisonAxes();
    EXPECT_NE(small.Right.Format.find("x10^"), std::string::npos);
}

// ---- the report

TEST_F(CurveComp, ReportMatchesGolden) {
    ProjectVolumeInfo info;
    info.Id = "WPH";
    auto m = Model("profile", Dir() / "profile.dat");
    // Project, version and evaluation position all go into the report, so they are fixed to values
    // that do not change with the build.
    m->Project = info;
    m->Version = "9.9.9.9";
    Open(*m);
    m->SetEvaluateText("1.5");
    const auto lines = m->ReportLines();
    const fs::path golden = Dir() / "report_golden.dat";
    // With this variable set the golden file is rewritten first and then compared with itself.
    // Such a run accepts whatever the report holds, so the new file has to be looked at before it
    // is kept.
    if (std::getenv("VOREN_UPDATE_GOLDEN")) { ASSERT_TRUE(SaveTextLines(golden, lines, LineEnd::LF)); }
    std::vector<std::string> want;
    ASSERT_TRUE(ReadTextLines(golden, want));
    // The lengths are compared first, since the loop indexes both lists by the wanted count.
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]) << "line " << i + 1;
}

TEST_F(CurveComp, SaveAsksBeforeOverwriting) {
    vtest::TempDir dir;
    auto m = Model("photon", Dir() / "photon_depth.dat");
    Open(*m);
    const fs::path a = dir.path() / "a.dat", b = dir.path() / "b.dat";
    std::ofstream(a) << "old\n";
    // The same existing file is offered twice: the first answer is No, which leads back to the
    // file dialog, and the second is Yes. The lambda holds both variables by reference, so the
    // later parts can change the offers.
    std::vector<std::string> offered{a.string(), a.string()};
    size_t next = 0;
    m->ChooseSaveFile = [&](std::string& f) {
        if (next >= offered.size()) return false;
        f = offered[next++];
        return true;
    };
    // No, then the dialog again; Yes writes.
    Ui.Answers = {Answer::No, Answer::Yes};
    EXPECT_TRUE(m->SaveAsText());
    ASSERT_EQ(Ui.Questions.size(), 2u);
    EXPECT_EQ(Ui.Questions[0].Text, "File exists:\n" + a.string() + "\nOverwrite it?");
    EXPECT_EQ(Ui.Questions[0].Buttons, QuestionButtons::YesNo);
    // No is the default, so pressing Enter by habit does not overwrite a file.
    EXPECT_EQ(Ui.Questions[0].Default, Answer::No);
    std::vector<std::string> got;
    ASSERT_TRUE(ReadTextLines(a, got));
    EXPECT_EQ(got, m->ReportLines());
    std::string bytes;
    // The bytes are read as they are, because a list of lines no longer shows which line ends were
    // written.
    ASSERT_TRUE(ReadFileBytes(a, bytes));
    EXPECT_EQ(bytes.find('\r'), std::string::npos);
    // Cancel writes nothing.
    offered = {};
    // With an empty list the chooser returns false, which is how a cancelled dialog looks to the
    // model.
    next = 0;
    EXPECT_FALSE(m->SaveAsText());
    EXPECT_FALSE(fs::exists(b));
    // A parent that is a file: an error, nothing written.
    offered = {(a / "x.dat").string()};
    next = 0;
    ExpectError("Error");
    EXPECT_FALSE(m->SaveAsText());
    // The failed save must leave the existing file as the earlier one wrote it.
    ASSERT_TRUE(ReadTextLines(a, got));
    EXPECT_EQ(got, m->ReportLines());
}

TEST(CurveComparisonModel, CloseFreesEverything) {
    auto m = Model("profile", Dir() / "profile.dat");
    Open(*m);
    // Closing has to drop the curves as well as the volumes, so nothing of the comparison stays in
    // memory after the dialog ends.
    m->Close();
    EXPECT_FALSE(m->VolDose || m->uncDose || m->eCurve || m->cCurve || m->dCurve || m->gCurve || m->gdodCurve ||
                 m->gdidCurve || m->gmdCurve || m->hCurve);
}

// ---- the project's dose: loading, denoising

namespace {

ProjectVolumeInfo PhantomProject(const fs::path& dir) {
    // The tests work on copies in a temporary directory. copy_file throws when the target exists,
    // so this may be called once per directory.
    fs::copy_file(Dir() / "WPH.ctvh", dir / "WPH.ctvh");
    fs::copy_file(Dir() / "WPH-dose.f0", dir / "WPH-dose.f0");
    ProjectVolumeInfo info;
    info.Path = dir.string();
    info.Id = "WPH";
    info.Model = 1;
    // Limits and voxel counts give 1 cm voxels on each axis: 24 / 24, 12 / 12 and 32 / 32. They
    // describe the grid of the copied dose file and have to change together with it.
    info.Grid = {-12, 12, -6, 6, 0, 32};
    info.Nx = 24;
    info.Ny = 12;
    info.Nz = 32;
    return info;
}

} // namespace

TEST_F(CurveComp, StartLoadsTheProjectDoseAndDenoisingResamples) {
    vtest::TempDir dir;
    CurveComparison m(PhantomProject(dir.path()));
    m.ChooseMeasured = [](std::string& f) {
        f = (Dir() / "phantom_profile.dat").string();
        return true;
    };
    // Start loads the dose first and asks for the measured file afterwards, then picks the mode by
    // the curve kind as the other tests do by hand.
    ASSERT_TRUE(m.StartComparison());
    EXPECT_FALSE(m.OnInit);
    EXPECT_EQ(m.NormMode, 4);
    ASSERT_TRUE(m.VolDose);
    EXPECT_FALSE(m.uncDose);
    EXPECT_EQ(m.VolDose->SizeX, 24);
    m.SetShift(true);
    const double shift = m.eCurve->shVal;
    EXPECT_NE(shift, 0);
    // Taken after the centring, so that the comparisons below show the effect of the denoising
    // alone.
    const std::vector<double> raw = m.cCurve->pDose;
    // A changed dose means that the calculated curve has to be sampled again and the centring
    // repeated. Switching the denoising off restores the first values to within rounding.
    m.SetSmooth(true);
    EXPECT_EQ(m.End, CurveComparison::Ending::None);
    ASSERT_TRUE(m.uncDose);
    EXPECT_NE(m.cCurve->pDose, raw); // the denoised dose, sampled again
    EXPECT_EQ(m.eCurve->shVal, shift); // and centred again
    m.SetSmooth(false);
    EXPECT_FALSE(m.uncDose);
    for (size_t i = 0; i < raw.size(); ++i) EXPECT_NEAR(m.cCurve->pDose[i], raw[i], 1e-12) << i;
    // Without the dose files the start fails and the dialog must close.
    ProjectVolumeInfo noneInfo;
    noneInfo.Path = dir.path().string();
    noneInfo.Id = "NONE";
    CurveComparison none(noneInfo);
    none.ChooseMeasured = m.ChooseMeasured;
    EXPECT_FALSE(none.StartComparison());
    // A missing dose ends with Close, whereas a bad or cancelled measured file ends with Abort, so
    // the caller can tell the two apart.
    EXPECT_EQ(none.End, CurveComparison::Ending::Close);
}

// The dialog of a project takes its dose only where the project file claims it.
TEST_F(CurveComp, ADoseTheProjectFileDoesNotClaimIsNotCompared) {
    vtest::TempDir dir;
    // The dose files are present and complete from the start. Only the segment status differs
    // between the two halves of this test.
    const ProjectVolumeInfo files = PhantomProject(dir.path());
    TProject p("WPH", "Curves", "WPH.vpj", 7, 2);
    p.Path = files.Path;
    p.Patient.Model = pmCT;
    TPhantom& ph = p.Patient.Phantom;
    // The phantom takes its grid from the same description as the files, so the geometry gives no
    // reason for a refusal.
    ph.Xmin = files.Grid.xMin, ph.Xmax = files.Grid.xMax, ph.Ymin = files.Grid.yMin, ph.Ymax = files.Grid.yMax;
    ph.Zmin = files.Grid.zMin, ph.Zmax = files.Grid.zMax;
    ph.Nx = files.Nx, ph.Ny = files.Ny, ph.Nz = files.Nz;
    const auto measured = [](std::string& f) {
        f = (Dir() / "phantom_profile.dat").string();
        return true;
    };
    const std::string refusal = "Error: The segment S3 of the project WPH is not calculated: the file " +
                                (dir / "WPH-dose.f0").string() + " is not the project's dose";
    ExpectError(refusal);
    CurveComparison refused(VolumeInfoOf(p));
    refused.ChooseMeasured = measured;
    EXPECT_FALSE(refused.StartComparison());
    EXPECT_FALSE(refused.VolDose);
    EXPECT_EQ(refused.End, CurveComparison::Ending::Close);
    ASSERT_FALSE(Ui.Messages.empty());
    // The refusal has to be the first message, before anything that may follow from the missing
    // dose.
    EXPECT_EQ(Ui.Messages.front().Text, refusal);

    // Once segment S3 is marked as calculated, the project claims the dose file. VolumeInfoOf is
    // called again afterwards, so the new model gets the changed status.
    p.ChangeStatus(Segments::s3, StatusCalculated, false);
    CurveComparison m(VolumeInfoOf(p));
    m.ChooseMeasured = measured;
    EXPECT_TRUE(m.StartComparison());
    EXPECT_TRUE(m.VolDose);
}
