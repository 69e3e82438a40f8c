/*
 * Compares a measured dose curve from a file with the dose calculated for the project along the
 * same line. The measured curve is clipped to the dose volume, the volume is sampled on its
 * points, both are normalised, and the difference, result tables and gamma index follow from them.
 * GraphAndAnalyze runs everything after sampling and is the common end of opening, shifting,
 * smoothing and renormalising. Changes of position, percentage or gamma criteria redo only the
 * parts that depend on them. The derived curves and text grids are shared state, which the chart
 * axes and the text report read as the last analysis left them.
 */
#include "evaluation/CurveComparison.h"

#include "model/Format.h"
#include "model/PathsConfig.h"
#include "model/ShownValues.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cmath>

namespace voren::evaluation {

namespace fs = std::filesystem;

// The index of an item is the NormMode value that Normalize switches on and ReportLines prints, so
// the order must not change.
const std::array<std::string, 7>& NormalizationItems() {
    static const std::array<std::string, 7> v{"None",           "Maximum dose",
                                              "100% at maximum dose", "At central axis",
                                              "100% at central axis", "At current cursor position",
                                              "Integral ratio"};
    return v;
}
// Row r captions row r of Data, which FillData fills by fixed row numbers; a new or moved row
// needs a change in both places.
const std::array<std::string, 7>& DataRowCaptions() {
    static const std::array<std::string, 7> v{" Position of Maximum (cm)",
                                              " Dose at 10 cm depth",
                                              " Dose at 20 cm depth",
                                              " Practical range (cm)",
                                              " Range at 50% dose (cm)",
                                              " Left off-axis distance at 50% dose (cm)",
                                              " Right off-axis distance at 50% dose (cm)"};
    return v;
}
// Column 0 is the measured and column 1 the calculated curve, as FillData passes them.
const std::array<std::string, 2>& DataColCaptions() {
    static const std::array<std::string, 2> v{" Measured", " Calculated"};
    return v;
}
// The first row applies to all curves, the second to depth curves and the other four to lateral
// profiles. FillComp leaves the rows that do not apply as "n.a.".
const std::array<std::string, 6>& CompRowCaptions() {
    static const std::array<std::string, 6> v{" At 100% dose",
                                              " At 50% dose ",
                                              " On left side off-axis at 80% dose",
                                              " On right side off-axis at 80% dose",
                                              " On left side off-axis at 50% dose",
                                              " On right side off-axis at 50% dose"};
    return v;
}
const std::array<std::string, 2>& CompColCaptions() {
    static const std::array<std::string, 2> v{" Difference (%)", " Distance (mm)"};
    return v;
}
// Row 0 is filled for depth curves, rows 1 and 2 for profiles; see EvaluateAtPercentage.
const std::array<std::string, 3>& PercRowCaptions() {
    static const std::array<std::string, 3> v{" On depth curve", " On left side off-axis",
                                              " On right side off-axis"};
    return v;
}
const std::array<std::string, 6>& GammaRowCaptions() {
    static const std::array<std::string, 6> v{" Average gamma index before maximum dose",
                                              " Average gamma index after maximum dose",
                                              " Average gamma index inside field",
                                              " Average gamma index in penumbra region",
                                              " Average gamma index outside field",
                                              " Percentage of point passing the criteria (%)"};
    return v;
}
// Matches the fixed indices Evaluate writes in EvalGrid; ReportLines pairs the two by index.
const std::array<std::string, 6>& EvaluateRowCaptions() {
    static const std::array<std::string, 6> v{" Measured",
                                              " Calculated",
                                              " Difference(%)",
                                              " Gamma Index",
                                              " Dose difference (gamma analysis) (%) ",
                                              " Distance (gamma analysis) (mm)  "};
    return v;
}

// Only the starts in x and y count, so the z range has no influence. The answer decides whether
// centring is offered and which normalisation a new curve starts with.
bool IsProfile(const TDoseCurve& c) {
    return c.wsetup.xMin < 0 || c.wsetup.yMin < 0;
}

namespace {

const char* NA = "n.a.";

// Red goes in the lowest byte: (255, 128, 128) gives 0x8080FF.
constexpr TColor Rgb(uint32_t r, uint32_t g, uint32_t b) {
    return r | (g << 8) | (b << 16);
}

std::string F2(double v) {
    return Format("%3.2f", {v});
}

// The position of the last sample holding the maximum (searched from the end).
double MaxPosition(const TDoseCurve& c) {
    bool err = true;
    const double p = c.GetPosAt(c.doseMax, sBackward, err);
    if (!err) return p;
    // Without a position from the search, the stored index of the maximum is used. The inner max
    // keeps the upper clamp bound at 0 or more for a curve without samples, as std::clamp needs
    // ordered bounds.
    return c.IndexToAbs(std::clamp(c.doseXmax, 0, std::max(0, c.Count - 1)));
}

} // namespace

CurveComparison::CurveComparison(ProjectVolumeInfo project) : Project(std::move(project)) {
    GamSeg.axis = AxisY;
    GamSeg.Count = 2;
    // Each segment pairs a colour with the value it starts at: green from 0 and red from 1, the
    // gamma value up to which a point passes. The histogram uses the same two limits along x.
    GamSeg.Segments[0] = {Rgb(100, 255, 100), 0};
    GamSeg.Segments[1] = {Rgb(255, 128, 128), 1};
    gHistoSeg.axis = AxisX;
    gHistoSeg.Count = 2;
    gHistoSeg.Segments[0] = {Rgb(168, 255, 168), 0};
    gHistoSeg.Segments[1] = {Rgb(255, 128, 128), 1};
    // Dose as a fraction and distance in cm, so these are 2 % and 2 mm. GammaAnalysis overwrites
    // both from the selected indices.
    GEngine.deltadose = 0.02;
    GEngine.deltadist = 0.2;
    Version = Paths().VorenVersion.empty() ? GetFileVersionString() : Paths().VorenVersion;
    for (auto& r : Data) r.fill("");
    for (auto& r : Comp) r.fill("");
    for (auto& r : Perc) r.fill("");
    GammaGrid.fill("");
    EvalGrid.fill("");
}

// ---- opening

bool CurveComparison::StartComparison() {
    // Resets the state, then loads the dose before the measured curve, because SearchVolume needs
    // the volume to clip against. After a failure OnInit stays true, so SetShift and SetSmooth
    // only store their flag and chart clicks are ignored.
    End = Ending::None;
    CurPerc = 100;
    eCurve.reset();
    VolDose.reset();
    uncDose.reset();
    SmoothChecked = false;
    ExtCurve = true;
    OnInit = true;
    if (!LoadDoseVolume(false) || !doOpenAndSearch()) {
        End = Ending::Close;
        return false;
    }
    ShiftEnabled = IsProfile(*eCurve);
    // Profiles start with 100 % at the central axis, depth curves with 100 % at the maximum.
    // lastItem holds the same mode as the one SelectNorm returns to when a chosen mode fails.
    NormMode = lastItem = ShiftEnabled ? 4 : 2;
    OnInit = false;
    GraphAndAnalyze();
    return true;
}

// Replaces VolDose only after a complete load, so a failed one keeps the previous volume. Without
// withUnc the old uncertainty volume is dropped; with it, uncDose takes whatever was loaded, which
// may be null.
bool CurveComparison::LoadDoseVolume(bool withUnc) {
    const fs::path base = fs::path(Project.Path) / Project.Id;
    bool any = false;
    std::error_code ec;
    // One dose file in any of the three formats is enough. The error_code overload keeps file
    // system errors from throwing; they count as no file.
    for (const char* suffix : {"-dose.f0", "-dose.bin", "-dose.dat"})
        any = any || fs::is_regular_file(fs::path(base).concat(suffix), ec);
    if (!any) return false;
    if (!withUnc) uncDose.reset();
    std::unique_ptr<TCTVolume> ct;
    bool loadCT = false, loadDose = true, loadUnc = withUnc;
    std::unique_ptr<TDosVolume> dose, unc;
    const bool ok = LoadProjectVolumes(Project, ct, dose, unc, loadCT, loadDose, loadUnc, 0.0, 0.0);
    if (!ok || !loadDose || !dose || dose->Error != 0 || !dose->dose()) return false;
    VolDose = std::move(dose);
    if (withUnc) uncDose = std::move(unc);
    return true;
}

// Reads the file into a new curve and hands it to eCurve only when it loaded without error and has
// samples. FileName keeps the name without its folder.
bool CurveComparison::LoadMeasured(const std::string& file) {
    World3d w;
    w.axis = AxisX;
    w.xbin = 0.5;
    auto c = std::make_unique<TDoseCurve>("Measured curve", w, 100);
    int32_t err = 0;
    c->LoadFromFile(file, err);
    if (err != 0 || c->Count <= 0) {
        ReportToUser(koError, CompLoadError);
        return false;
    }
    eCurve = std::move(c);
    FileName = fs::path(file).filename().string();
    return true;
}

bool CurveComparison::doOpenAndSearch() {
    std::string file;
    // Neither an unset callback nor a cancelled choice gives a message; only a failed load or
    // interval does.
    if (!ChooseMeasured || !ChooseMeasured(file)) return false;
    if (!LoadMeasured(file)) return false;
    return SearchVolume();
}

// Replaces the measured curve while the loaded dose volume stays in use. A failure sets
// Ending::Abort, where StartComparison sets Ending::Close.
bool CurveComparison::OpenMeasuredAndAnalyze() {
    End = Ending::None;
    eCurve.reset();
    std::string file;
    if (!ChooseMeasured || !ChooseMeasured(file) || !LoadMeasured(file) || !SearchVolume()) {
        End = Ending::Abort;
        return false;
    }
    CurPerc = 100;
    ShiftEnabled = IsProfile(*eCurve);
    NormMode = lastItem = ShiftEnabled ? 4 : 2;
    GraphAndAnalyze();
    return true;
}

// Clips the measured curve to the part inside the dose volume and then samples the volume on the
// remaining points. The fixed coordinates must lie in the volume and at least three samples must
// remain. Every failure, including a missing curve or a sampling error, ends in the same message.
bool CurveComparison::SearchVolume() {
    bool ok = eCurve && VolDose;
    if (ok) {
        const TDosVolume& V = *VolDose;
        const World3d s = eCurve->wsetup;
        // An end that lies outside the volume moves to half a voxel inside its edge. With an edge
        // at -10 and voxels of 0.5, a curve starting at -12 is cut to start at -9.75.
        const double hx = V.resX / 2, hy = V.resY / 2, hz = V.resZ / 2;
        auto inside = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
        auto enough = [](double p1, double p2, double bin) {
            // Intervals plus one give the number of samples: from 0 to 1 with bin 0.5 is 1.5 / 0.5
            // = 3, just enough. The bin test comes first to avoid dividing by zero.
            return bin > 0 && Trunc((p2 - p1 + bin) / bin, 0) >= 3;
        };
        double p1 = 0, p2 = 0;
        if (s.axis == AxisX && !s.isDiag) {
            p1 = s.xMin >= V.xMin ? s.xMin : V.xMin + hx;
            p2 = s.xMax <= V.xMax ? s.xMax : V.xMax - hx;
            ok = enough(p1, p2, s.xbin) && inside(s.yMin, V.yMin, V.yMax) && inside(s.zMin, V.zMin, V.zMax);
        } else if (s.axis == AxisY || s.isDiag) {
            // A diagonal profile is handled on the y axis, with its ends taken as the outermost of
            // its x and y limits.
            p1 = s.isDiag ? std::min(s.xMin, s.yMin) : s.yMin;
            if (p1 <= V.yMin + hy) p1 = V.yMin + hy;
            p2 = s.isDiag ? std::max(s.xMax, s.yMax) : s.yMax;
            if (p2 >= V.yMax - hy) p2 = V.yMax - hy;
            // The x position is tested only when the curve has no step in x. A curve that also
            // runs along x has no single x to test.
            ok = enough(p1, p2, s.ybin) && !(s.xbin == 0 && !inside(s.xMin, V.xMin, V.xMax)) &&
                 inside(s.zMin, V.zMin, V.zMax);
        } else if (s.axis == AxisZ) {
            p1 = s.zMin >= V.zMin ? s.zMin : V.zMin + hz;
            p2 = s.zMax <= V.zMax ? s.zMax : V.zMax - hz;
            ok = enough(p1, p2, s.zbin) && inside(s.yMin, V.yMin, V.yMax) && inside(s.xMin, V.xMin, V.xMax);
        } else {
            ok = false;
        }
        // From here on eCurve itself is changed: Clip cuts it in place, and the points cut off
        // come back only by loading the file again.
        if (ok) ok = eCurve->Clip(p1, p2);
        // What is left must still hold three samples.
        if (ok) ok = eCurve->Count >= 3;
        if (ok) ok = SampleVolume();
    }
    if (!ok) ReportToUser(koError, CompIntervalError);
    return ok;
}

// Makes a curve with the grid and sample count of another, so index i refers to the same sample in
// the calculated, difference and gamma curves as in the measured one. The diagonal flag is set
// explicitly after construction.
std::unique_ptr<TDoseCurve> CurveComparison::CurveLike(const std::string& title, const TDoseCurve& like) const {
    auto c = std::make_unique<TDoseCurve>(title, like.wsetup, like.Count);
    c->wsetup.isDiag = like.wsetup.isDiag;
    return c;
}

// Samples the dose volume on the points of the measured curve. The result becomes cCurve only when
// no error occurred, so a failure keeps the earlier calculated curve.
bool CurveComparison::SampleVolume() {
    if (!eCurve || !VolDose) return false;
    auto c = CurveLike("Calculated curve", *eCurve);
    if (c->Error != 0) return false;
    c->pdSTU.clear();
    c->FreeSampleVolume(VolDose.get(), 0, 0, 0);
    if (c->wsetup.isDiag) c->SetDiagInterval();
    // GammaAnalysis later hands these three values to the gamma engine, so they start from zero
    // with each new sampling.
    bdeltax = bdeltay = bdeltaz = 0;
    if (c->Error != 0) return false;
    cCurve = std::move(c);
    return true;
}

// ---- normalisation and drawing

bool CurveComparison::Normalize() {
    if (!cCurve) return false;
    cCurve->Normalize(1);
    if (!eCurve) {
        // A calculated curve alone is shown in percent of its own maximum: with a maximum of 0.8
        // the divisor is 0.008 and the peak reads 100.
        cCurve->Normalize(cCurve->doseMax / 100);
        return true;
    }
    eCurve->Normalize(1);
    TDoseCurve& c = *cCurve;
    TDoseCurve& e = *eCurve;
    double dc = 1, de = 1;
    bool ok = true;
    switch (NormMode) {
    case 0:
        break;
    case 1:
        dc = c.doseMax, de = e.doseMax;
        break;
    case 2:
        dc = c.doseMax / 100, de = e.doseMax / 100;
        break;
    case 3:
    case 4: {
        bool e1 = true, e2 = true;
        // Both curves must have a value at position 0. Mode 4 divides by a hundredth of it, so the
        // axis value reads 100 instead of 1.
        dc = c.GetValueAtPos(0, e1);
        de = e.GetValueAtPos(0, e2);
        ok = !e1 && !e2;
        if (NormMode == 4) dc /= 100, de /= 100;
        break;
    }
    case 5: {
        // The position is limited to the calculated curve, then to the measured one, and the
        // limited value is stored. The min and max calls give std::clamp ordered bounds whichever
        // way a curve runs.
        double p = std::clamp(NormCurPos, std::min(c.GetMinPos(), c.GetMaxPos()), std::max(c.GetMinPos(), c.GetMaxPos()));
        bool e1 = true, e2 = true;
        dc = c.GetValueAtPos(p, e1);
        p = std::clamp(p, std::min(e.GetMinPos(), e.GetMaxPos()), std::max(e.GetMinPos(), e.GetMaxPos()));
        de = e.GetValueAtPos(p, e2);
        NormCurPos = p;
        ok = !e1 && !e2;
        break;
    }
    case 6: {
        bool err = true;
        // Scales the calculated curve so that its integral equals the measured one between the
        // measured maximum and the far 50 % point. With Ic = 50 and Ie = 40 the divisor is 1.25,
        // which turns 50 into 40. One pair of indices serves both curves because they share their
        // sample grid, and de = 1 keeps the measured scale.
        const double B = e.GetPosAt(0.5 * e.doseMax, sBackward, err);
        ok = !err;
        if (ok) {
            const int32_t i50 = e.AbsToIndex(B);
            const double Ic = c.Integrate(e.doseXmax, i50), Ie = e.Integrate(e.doseXmax, i50);
            // A measured integral of 0 gives no ratio.
            ok = Ie != 0 && std::isfinite(Ic / Ie);
            if (ok) dc = Ic / Ie;
        }
        de = 1;
        break;
    }
    default:
        ok = false; // no mode selected
        break;
    }
    if (!ok) {
        ReportToUser(koWarning, CompNormError);
        return false;
    }
    c.Normalize(dc);
    e.Normalize(de);
    return true;
}

// Normalises and rebuilds everything derived from the two curves. The difference curve must be
// ready before Analyze, as the comparison tables read it. A failed normalisation does not stop the
// analysis, which then works on curves normalised to 1.
void CurveComparison::GraphAndAnalyze() {
    Normalize();
    if (eCurve) {
        CalculateDifference();
        const World3d& w = eCurve->wsetup;
        LabInt = Format("  Interval(cm) x:[%3.2f,%3.2f], y:[%3.2f,%3.2f], z:[%3.2f,%3.2f]",
                        {w.xMin, w.xMax, w.yMin, w.yMax, w.zMin, w.zMax});
        LabDelta = Format(" Step size (cm) x: %3.2f, y: %3.2f, z: %3.2f", {w.xbin, w.ybin, w.zbin});
        if (w.isDiag) LabDelta += "  (Diagonal profile)";
    }
    ++DrawCount;
    Analyze();
}

// Gives measured minus calculated dose in percent of the measured maximum. With a maximum of 100,
// a measured 80 against a calculated 78 gives +2.
void CurveComparison::CalculateDifference() {
    if (!eCurve || !cCurve) return;
    const TDoseCurve& e = *eCurve;
    auto d = CurveLike("Difference curve", e);
    d->pdSTU.clear();
    const double emax = e.doseMax;
    for (int32_t i = 0; i < d->Count; ++i) {
        // Values are read by position and not by index, because centring can shift the two curves
        // by different amounts. Where either curve has no value the difference is 0, not a gap.
        const double p = e.GetMinPos() + i * e.GetBin();
        bool e1 = true, e2 = true;
        const double ev = e.GetValueAtPos(p, e1), cv = cCurve->GetValueAtPos(p, e2);
        double v = (!e1 && !e2 && emax != 0) ? (ev - cv) * 100 / emax : 0;
        // Differences this small are treated as rounding noise and would otherwise set the scale
        // of the right chart axis.
        if (std::fabs(v) < 1e-5) v = 0;
        d->pDose[static_cast<size_t>(i)] = v;
    }
    d->SetMaxMin();
    dCurve = std::move(d);
}

// Fits a line to the samples around the steepest step and returns where it reaches zero dose. Dose
// = alfa + beta x is zero at -alfa / beta: 200 and -40 give 5.00 cm. The result must lie within
// the curve.
std::string CurveComparison::PracticalRange(const TDoseCurve& c) const {
    if (c.Count < 2 || c.GetMinPos() < 0) return NA;
    // A curve still above 20 % of its maximum at the last sample but one has not fallen far enough
    // to have a practical range.
    if (c.GetValueAtIndex(c.Count - 2) > 0.2 * c.doseMax) return NA;
    const int32_t b = c.MaxStepAt();
    // The fit uses indices b - 2 to b + 3, and all of them must exist.
    if (b - 2 < 0 || b + 4 > c.Count) return NA;
    double alfa = 0, beta = 0, rxy = 0;
    c.LeastSquaresFit(b - 2, b + 3, alfa, beta, rxy);
    // Written as a negated comparison so that a NaN slope is refused as well as a rising or flat
    // one.
    if (!(beta < 0)) return NA;
    const double R = -alfa / beta;
    if (!(R > 0) || R > c.GetMaxPos()) return NA;
    return F2(R);
}

// Fills one column per curve and leaves the column of a missing curve blank. A curve that starts
// at 0 or above is treated as a depth curve; other curves get the off-axis rows, and the rows that
// do not apply show "n.a.".
void CurveComparison::FillData() {
    auto column = [&](const TDoseCurve& c, size_t col) {
        const bool depth = c.GetMinPos() >= 0;
        Data[0][col] = F2(MaxPosition(c));
        for (size_t r : {size_t(1), size_t(2)}) {
            const double at = r == 1 ? 10 : 20;
            bool err = true;
            const double v = c.GetValueAtPos(at, err);
            // A dose: raw doses (no normalisation) keep their significant digits.
            Data[r][col] = (depth && c.GetMaxPos() >= at && !err) ? ShownDose(v, 2) : NA;
        }
        Data[3][col] = PracticalRange(c);
        bool e1 = true, e2 = true;
        // The backward search starts at the far end, so it finds the 50 % point behind the maximum
        // of a depth curve or on the right side of a profile. The forward search finds the left
        // side.
        const double b50 = c.GetPosAt(0.5 * c.doseMax, sBackward, e1);
        const double f50 = c.GetPosAt(0.5 * c.doseMax, sForward, e2);
        Data[4][col] = (depth && !e1) ? F2(b50) : NA;
        Data[5][col] = (!depth && !e2) ? F2(f50) : NA;
        Data[6][col] = (!depth && !e1) ? F2(b50) : NA;
    };
    for (auto& r : Data) r.fill("");
    if (eCurve) column(*eCurve, 0);
    if (cCurve) column(*cCurve, 1);
}

// Compares dose and position at matching levels of the two curves. Positions are in cm, so the
// factor 10 gives mm; the distance is positive when the measured point lies at the larger
// coordinate.
void CurveComparison::FillComp() {
    for (auto& r : Comp) r.fill(NA);
    if (!eCurve || !cCurve) return;
    const TDoseCurve& e = *eCurve;
    const TDoseCurve& c = *cCurve;
    const bool depth = e.GetMinPos() >= 0;
    const double emax = e.doseMax;
    if (c.doseMax != 0 && emax != 0) {
        const double pe = MaxPosition(e), pc = MaxPosition(c);
        bool err = true;
        // The dose difference is taken at the position of the measured maximum, while the distance
        // compares the positions of the two maxima.
        const double cv = c.GetValueAtPos(pe, err);
        if (!err) {
            Comp[0][0] = F2((emax - cv) * 100 / emax);
            Comp[0][1] = F2((pe - pc) * 10);
        }
    }
    auto row = [&](size_t r, double frac, sDirections dir) {
        bool e1 = true, e2 = true, e3 = true;
        // Each curve is searched for the fraction of its own maximum, so different scales do not
        // move the points. Measured 5.2 cm and calculated 5.0 cm give 2.00 mm; the dose difference
        // is read at the measured position.
        const double pe = e.GetPosAt(frac * e.doseMax, dir, e1);
        const double pc = c.GetPosAt(frac * c.doseMax, dir, e2);
        if (e1 || e2 || emax == 0 || !dCurve) return;
        const double d = dCurve->GetValueAtPos(pe, e3);
        if (e3) return;
        Comp[r][0] = F2(d);
        Comp[r][1] = F2((pe - pc) * 10);
    };
    if (depth) {
        row(1, 0.5, sBackward);
    } else {
        row(2, 0.8, sForward);
        row(3, 0.8, sBackward);
        row(4, 0.5, sForward);
        row(5, 0.5, sBackward);
    }
}

// Gamma analysis runs before Evaluate, which reads its dose and distance curves at the cursor.
void CurveComparison::Analyze() {
    FillData();
    FillComp();
    if (eCurve) GammaAnalysis();
    if (cCurve) {
        // Each full analysis puts the cursor back at the start of the calculated curve. A position
        // needed later must be kept elsewhere, as NormApply does with NormCurPos.
        CurPos = cCurve->GetMinPos();
        EvaluateText = F2(CurPos);
        Evaluate();
    }
    if (eCurve) {
        EvaluateAtPercentage();
        CompText = F2(CurPerc);
    }
}

// Works like the rows of FillComp, but at the level CurPerc in percent of each curve's maximum. It
// reads dCurve, so the difference must be up to date.
void CurveComparison::EvaluateAtPercentage() {
    for (auto& r : Perc) r.fill(NA);
    if (!eCurve || !cCurve || eCurve->doseMax == 0) return;
    const TDoseCurve& e = *eCurve;
    const TDoseCurve& c = *cCurve;
    const bool depth = e.GetMinPos() >= 0;
    auto row = [&](size_t r, sDirections dir) {
        bool e1 = true, e2 = true, e3 = true;
        const double pe = e.GetPosAt(CurPerc / 100 * e.doseMax, dir, e1);
        const double pc = c.GetPosAt(CurPerc / 100 * c.doseMax, dir, e2);
        if (e1 || e2 || !dCurve) return;
        const double d = dCurve->GetValueAtPos(pe, e3);
        if (e3) return;
        Perc[r][0] = F2(d);
        Perc[r][1] = F2((pe - pc) * 10);
    };
    if (depth) {
        row(0, sBackward);
    } else {
        row(1, sForward);
        row(2, sBackward);
    }
}

// Reads the curves at CurPos into the grid. Every cell starts as "n.a" and is replaced only when
// its curve exists and has a value there.
void CurveComparison::Evaluate() {
    const char* na = "n.a";
    auto at = [&](const std::unique_ptr<TDoseCurve>& c, double& v) {
        if (!c) return false;
        bool err = true;
        v = c->GetValueAtPos(CurPos, err);
        return !err;
    };
    auto F3 = [](double v) { return Format("%3.3f", {v}); };
    EvalGrid.fill(na);
    double v = 0;
    // The two doses keep their significant digits; the other rows are percent and mm.
    if (at(cCurve, v)) EvalGrid[1] = ShownDose(v);
    if (eCurve) {
        if (at(eCurve, v)) EvalGrid[0] = ShownDose(v);
        if (at(dCurve, v)) EvalGrid[2] = F3(v);
        double dd = 0, dist = 0;
        const bool hd = at(gdodCurve, dd), hr = at(gdidCurve, dist);
        if (hd) EvalGrid[4] = F3(dd);
        if (hr) EvalGrid[5] = F3(dist);
        // Converts the criteria to percent and mm, the units of the two gamma component curves.
        // They come from the engine and not from the selected indices, so a choice not yet applied
        // does not mix with older results.
        const double cd = GEngine.deltadose * 100, cr = GEngine.deltadist * 10;
        // Combines the two components at the cursor: 1 % and 1 mm under criteria of 2 % and 2 mm
        // give the root of 0.25 + 0.25, shown as 0.707.
        if (hd && hr && cd > 0 && cr > 0) EvalGrid[3] = F3(std::sqrt((dd / cd) * (dd / cd) + (dist / cr) * (dist / cr)));
    }
    ++DrawCount;
}

// Removes earlier shifts, centres both profiles if asked and runs the whole analysis again, since
// the derived curves depend on the positions.
void CurveComparison::doShift(bool bCalculate) {
    // Centring must start from unshifted curves, or the new offset would be measured from
    // positions already moved.
    if (eCurve) eCurve->Shift(0);
    if (cCurve) cCurve->Shift(0);
    if (bCalculate && ShiftChecked && eCurve && cCurve && IsProfile(*eCurve)) {
        auto centre = [](TDoseCurve& c) {
            bool e1 = true, e2 = true;
            const double L = c.GetPosAt(0.5 * c.doseMax, sForward, e1);
            const double R = c.GetPosAt(0.5 * c.doseMax, sBackward, e2);
            // The 50 % points must lie on both sides of position 0, otherwise the curve keeps its
            // place.
            if (e1 || e2 || !(L < 0) || !(R >= 0)) return false;
            // Moves the midpoint of the 50 % points to 0: edges at -4.8 and 5.2 give a shift of
            // -0.2 and end at -5 and 5.
            c.Shift(-(L + R) / 2);
            return true;
        };
        if (centre(*eCurve)) centre(*cCurve);
    }
    GraphAndAnalyze();
}

// ---- gamma

void CurveComparison::GammaAnalysis() {
    if (!eCurve || !cCurve || !VolDose) return;
    // Index 0 stands for 1 % and 0.1 cm, so index 2 gives 3 % and 3 mm.
    GEngine.deltadose = (DoseIndex + 1) / 100.0;
    GEngine.deltadist = (DistIndex + 1) / 10.0;
    const TDoseCurve& e = *eCurve;
    gCurve = CurveLike("Gamma Index", e);
    gdodCurve = CurveLike("Gamma minimum dose difference", e);
    gdidCurve = CurveLike("Gamma  minimum distance", e);
    gmdCurve = CurveLike("Calculated dose by gamma analysis", e);
    for (auto* c : {gCurve.get(), gdodCurve.get(), gdidCurve.get(), gmdCurve.get()}) c->pdSTU.clear();
    GEngine.Title = "Gamma analysis";
    // The engine works through plain pointers while this class owns the curves and the volume.
    // They are set again for every run because the result curves have just been replaced.
    GEngine.eCr = eCurve.get();
    GEngine.vDos = VolDose.get();
    GEngine.gCr = gCurve.get();
    GEngine.dodCr = gdodCurve.get();
    GEngine.didCr = gdidCurve.get();
    GEngine.gdCr = gmdCurve.get();
    GEngine.nVal = cCurve->normVal;
    GEngine.rVal = eCurve->normVal;
    GEngine.bdeltax = bdeltax;
    GEngine.bdeltay = bdeltay;
    GEngine.bdeltaz = bdeltaz;
    GEngine.ProgressBarFlg = true;
    GEngine.Position = 0;
    GEngine.Stoped = false;
    const ProcessResult r = GEngine.InitProcess(100.0 / (e.Count + 1));
    if (r != ProcessResult::Completed) {
        // An analysis that did not run to its end shows nothing.
        gCurve.reset();
        gdodCurve.reset();
        gdidCurve.reset();
        gmdCurve.reset();
        hCurve.reset();
        GammaGrid.fill(NA);
        return;
    }
    // The extremes must be current before the gamma axes and the grid rows use these curves.
    for (auto* c : {gCurve.get(), gdodCurve.get(), gdidCurve.get(), gmdCurve.get()}) c->SetMaxMin();
    GammaGrid = GammaGridRows(*gCurve, e);
    gHistogram();
    ++DrawCount;
}

void CurveComparison::gHistogram() {
    hCurve = gCurve ? GammaHistogram(*gCurve) : nullptr;
}

void CurveComparison::Close() {
    eCurve.reset();
    cCurve.reset();
    dCurve.reset();
    gCurve.reset();
    gdodCurve.reset();
    gdidCurve.reset();
    gmdCurve.reset();
    hCurve.reset();
    VolDose.reset();
    uncDose.reset();
    // The engine's pointers are cleared with the objects they referred to, so none is left
    // pointing at freed memory.
    GEngine.eCr = nullptr;
    GEngine.vDos = nullptr;
    GEngine.gCr = GEngine.dodCr = GEngine.didCr = GEngine.gdCr = nullptr;
    ExtCurve = false;
}

// ---- controls

void CurveComparison::SelectNorm(int32_t mode) {
    if (mode < 0 || mode > 6) return;
    NormMode = mode;
    if (mode == 5) return;
    if (!Normalize()) {
        NormMode = lastItem;
        Normalize(); // the curves go back to the previous mode
        return;
    }
    GraphAndAnalyze();
}

void CurveComparison::NormApply() {
    if (NormMode != 5) return;
    // The cursor position is copied because the analysis that follows resets CurPos.
    NormCurPos = CurPos;
    if (!Normalize()) return;
    GraphAndAnalyze();
}

// The choice is stored even while opening or without a measured curve; the curves move only
// afterwards.
void CurveComparison::SetShift(bool on) {
    ShiftChecked = on;
    if (OnInit || !eCurve) return;
    doShift(true);
}

// Switches smoothing of the calculated dose. The dose is read from disk again in both directions,
// since denoising changes VolDose itself and the unsmoothed values are not kept. The uncertainty
// volume is requested only for smoothing.
void CurveComparison::SetSmooth(bool on) {
    SmoothChecked = on;
    if (OnInit) return;
    if (!LoadDoseVolume(on)) {
        End = Ending::Close;
        return;
    }
    if (on) {
        // A denoising error is shown to the user, and the comparison goes on with the volume as it
        // then is.
        if (IRONDenoise(*VolDose, uncDose.get(), Iron) != 0) VolDose->ShowError();
    }
    // The calculated curve is sampled on the measured points as loaded, then
    // centred again when centring is on.
    if (eCurve) eCurve->Shift(0);
    if (!SampleVolume()) return;
    // Does more than centring: it also renews the normalisation, differences, tables and gamma
    // curves for the new samples, even when centring is off.
    doShift(true);
}

// Indices 0 to 9 stand for 1 to 10 %. The choice takes effect only through ApplyCriteria or the
// next full analysis.
void CurveComparison::SetDoseIndex(int32_t i) {
    if (i < 0 || i > 9 || i == DoseIndex) return;
    DoseIndex = i;
    ApplyEnabled = true;
}

// Indices 0 to 9 stand for 1 to 10 mm, applied in the same way as the dose index.
void CurveComparison::SetDistIndex(int32_t i) {
    if (i < 0 || i > 9 || i == DistIndex) return;
    DistIndex = i;
    ApplyEnabled = true;
}

// Only the gamma results and the cursor values depend on the criteria, so normalisation and
// differences are left alone. Evaluate comes second because it reads the new gamma curves.
void CurveComparison::ApplyCriteria() {
    GammaAnalysis();
    Evaluate();
    ApplyEnabled = false;
}

// Keeps the text as typed, even when it is not a number; the cursor and its values then stay as
// they were.
void CurveComparison::SetEvaluateText(const std::string& text) {
    EvaluateText = text;
    double v = 0;
    if (!ParseDouble(text, v)) return;
    CurPos = v;
    Evaluate();
}

// As for the position text, input that is not a number leaves the percentage and its table
// unchanged.
void CurveComparison::SetCompText(const std::string& text) {
    CompText = text;
    double v = 0;
    if (!ParseDouble(text, v)) return;
    CurPerc = v;
    EvaluateAtPercentage();
}

// Puts the cursor exactly on a sample of the calculated curve, while ClickGamma takes any
// position.
void CurveComparison::ClickComparison(int32_t index) {
    if (OnInit || !cCurve || index < 0 || index >= cCurve->Count) return;
    CurPos = cCurve->IndexToAbs(index);
    EvaluateText = F2(CurPos);
    Evaluate();
}

void CurveComparison::ClickGamma(double x) {
    if (OnInit) return;
    CurPos = x;
    EvaluateText = F2(CurPos);
    Evaluate();
}

// ---- report

std::string CurveComparison::OutdatedWarning() const {
    return Project.DoseOutdated ? OutdatedDoseWarning() : std::string();
}

// Writes the last results as text without recalculating. Headings and table rows start with "#",
// while the samples are plain number lines, so a reader can tell them apart. Without a measured
// curve only the header lines are returned.
std::vector<std::string> CurveComparison::ReportLines() const {
    std::vector<std::string> L;
    L.push_back("# VOREN");
    L.push_back("# version: " + Version);
    L.push_back("# Project ID: " + Project.Id);
    if (const std::string w = OutdatedWarning(); !w.empty()) L.push_back("# " + w);
    L.push_back("# Dose comparison analysis results:");
    L.push_back("# " + std::string(60, '*'));
    L.push_back("# ");
    L.push_back("# " + FileLabel());
    if (!eCurve) return L;
    const World3d& w = eCurve->wsetup;
    if (w.isDiag) L.push_back("# DIAGONAL PROFILE");
    L.push_back("# Interval [cm]:");
    L.push_back(Format("#  x:[%3.2f,%3.2f], y:[%3.2f,%3.2f], z:[%3.2f,%3.2f]",
                       {w.xMin, w.xMax, w.yMin, w.yMax, w.zMin, w.zMax}));
    L.push_back("# Step size [cm]:");
    L.push_back(Format("#  x: %3.2f, y: %3.2f, z: %3.2f", {w.xbin, w.ybin, w.zbin}));
    L.push_back("# Normalization: " +
                (NormMode >= 0 && NormMode < 7 ? NormalizationItems()[size_t(NormMode)] : std::string()));
    L.push_back(Format("# Normalization value (Measured)  : %3.4f", {eCurve->normVal}));
    L.push_back(Format("# Normalization value (Calculated): %3.4f", {cCurve ? cCurve->normVal : 1.0}));
    const std::string stars = "# " + std::string(18, '*');
    L.push_back(stars + DataColCaptions()[0] + ";" + DataColCaptions()[1]);
    for (size_t r = 0; r < Data.size(); ++r)
        L.push_back("# " + DataRowCaptions()[r] + ": " + Data[r][0] + ";" + Data[r][1]);
    L.push_back(stars + CompColCaptions()[0] + ";" + CompColCaptions()[1]);
    for (size_t r = 0; r < Comp.size(); ++r)
        L.push_back("# " + CompRowCaptions()[r] + ": " + Comp[r][0] + ";" + Comp[r][1]);
    L.push_back(Format("# At %3.2f", {CurPerc}) + "% dose:");
    for (size_t r = 0; r < Perc.size(); ++r)
        L.push_back("# " + PercRowCaptions()[r] + ": " + Perc[r][0] + ";" + Perc[r][1]);
    L.push_back("# Gamma Analysis:");
    L.push_back(Format("# Passing criteria: %3.2f%%/%3.2fmm", {GEngine.deltadose * 100, GEngine.deltadist * 10}));
    for (size_t r = 0; r < GammaGrid.size(); ++r) L.push_back("# " + GammaRowCaptions()[r] + ": " + GammaGrid[r]);
    L.push_back(Format("# Evaluation at position %3.2f", {CurPos}) + " cm:");
    for (size_t r = 0; r < EvalGrid.size(); ++r)
        L.push_back("# " + EvaluateRowCaptions()[r] + ": " + EvalGrid[r]);
    L.push_back("#");
    const char* doseHead = "# x(cm)  y(cm)  z(cm)  Dose[eV/g] or [%]";
    // The order of the blocks is the order in the report. Missing curves are skipped, so a failed
    // gamma analysis simply leaves out its two blocks.
    const std::pair<const TDoseCurve*, const char*> blocks[] = {
        {eCurve.get(), doseHead},
        {cCurve.get(), doseHead},
        {dCurve.get(), "# x(cm)  y(cm)  z(cm)  Rel. Difference[%]"},
        {gmdCurve.get(), doseHead},
        {gCurve.get(), "# x(cm)  y(cm)  z(cm)  Gamma Index"}};
    const std::string dashes = "#" + std::string(48, '-');
    for (const auto& [c, head] : blocks) {
        if (!c) continue;
        L.push_back("# " + c->Title);
        L.push_back(head);
        L.push_back(dashes);
        const World3d& s = c->wsetup;
        // Positions start half a bin below the stored minimum: 0.25 with bin 0.5 gives 0, 0.5, 1.
        // An axis without a step stays at its stored value.
        const double x0 = s.xMin - s.xbin / 2, y0 = s.yMin - s.ybin / 2, z0 = s.zMin - s.zbin / 2;
        for (int32_t i = 0; i < c->Count; ++i) {
            double x = x0, y = y0, z = z0;
            if (s.isDiag) {
                x += i * s.xbin;
                y += i * s.ybin;
            } else if (s.axis == AxisX) {
                x += i * s.xbin;
            } else if (s.axis == AxisY) {
                y += i * s.ybin;
            } else if (s.axis == AxisZ) {
                z += i * s.zbin;
            }
            // Adding steps can leave a residue where 0 is meant, such as 5.6e-17 for -0.3 + 3 x
            // 0.1, which the exponent format would print in full.
            for (double* v : {&x, &y, &z})
                if (std::fabs(*v) < 1e-15) *v = 0;
            L.push_back(Format("%12.3e  %12.3e  %12.3e  %13.5e", {x, y, z, c->GetValueAtIndex(i)}));
        }
        L.push_back("#");
    }
    if (hCurve) {
        L.push_back("# " + hCurve->Title);
        L.push_back("# Gamma Index     Percentage of points (%)");
        L.push_back(dashes);
        // Bins are 0.1 wide and listed by their centres: 0.05 for the first, 0.95 for the tenth.
        for (int32_t k = 0; k < hCurve->Count; ++k)
            L.push_back(Format("%4.2f    %4.5f", {0.05 + k * 0.1, hCurve->GetValueAtIndex(k)}));
    }
    return L;
}

bool CurveComparison::WriteReport(const fs::path& file) const {
    std::string why;
    if (!SaveTextLines(file, ReportLines(), LineEnd::LF, &why)) {
        ReportToUser(koError, "Error: " + why);
        return false;
    }
    return true;
}

// Asks for a file until the name is new, overwriting is accepted or the choice is cancelled.
// Refusing to overwrite leads back to the file choice and does not end the save.
bool CurveComparison::SaveAsText() {
    if (!ChooseSaveFile) return false;
    for (;;) {
        std::string file;
        if (!ChooseSaveFile(file) || file.empty()) return false;
        std::error_code ec;
        if (fs::exists(file, ec)) {
            const Answer a =
                CurrentUi().AskQuestion("File exists:\n" + file + "\nOverwrite it?", QuestionButtons::YesNo, Answer::No);
            if (a != Answer::Yes) continue;
        }
        return WriteReport(file);
    }
}

// ---- charts

namespace {

CompAxis Fixed(double lo, double hi, double inc = 0) {
    CompAxis a;
    a.Min = lo;
    a.Max = hi;
    a.Increment = inc;
    // Keeps the range from being empty or reversed; a curve that is 0 everywhere gets an axis from
    // 0 to 1. The negated test also catches NaN.
    if (!(a.Max > a.Min)) a.Max = a.Min + 1;
    return a;
}

} // namespace

// Sets dose on the left, difference on the right and position at the bottom. The axes stay
// automatic until both curves exist.
CurveComparison::ChartAxes CurveComparison::ComparisonAxes() const {
    ChartAxes ax;
    ax.Bottom.Automatic = ax.Left.Automatic = ax.Right.Automatic = true;
    if (!eCurve || !cCurve) return ax;
    double R = 0;
    // The larger deviation in either direction sets both ends, which puts zero difference at
    // mid-height.
    if (dCurve) R = std::max(std::fabs(dCurve->doseMax), std::fabs(dCurve->doseMin));
    if (R > 0) {
        double lo = 0, hi = 0;
        int ticks = 0, digits = 0, err = 0;
        NiceAxisRange(-R, R, lo, hi, ticks, digits, err);
        // Error code 2 still counts as a usable range; with other errors the plain limits -R and R
        // are used.
        if (err != 0 && err != 2) {
            ax.Right = Fixed(-R, R);
        } else {
            ax.Right = Fixed(lo, hi);
        }
        if (ax.Right.Max >= 0.1)
            ax.Right.Format = "0.0#";
        else
            ax.Right.Format = "0." + std::string(size_t(std::clamp(digits, 0, 10)), '0') + "x10^";
    } else {
        ax.Right = Fixed(-1, 1);
    }
    const double lo = std::min(eCurve->GetMinPos(), cCurve->GetMinPos());
    const double hi = std::max(eCurve->GetMaxPos(), cCurve->GetMaxPos());
    // Rounds up to a whole number beyond the data: 12.3 gives 13 and 30 gives 31. Profiles get a
    // range symmetric about 0, depth curves one from 0.
    const double A = double(Trunc(std::max(hi, std::fabs(lo)) + 1));
    const double B = double(Trunc(hi + 1));
    ax.ProfileLayout = lo < 0;
    ax.Bottom = ax.ProfileLayout ? Fixed(-A, A) : Fixed(0, B);
    ax.Left = Fixed(0, std::max(eCurve->doseMax, cCurve->doseMax));
    return ax;
}

// Follows the divisors in Normalize: modes 2 and 4 scale to 100, modes 1, 3 and 5 to 1, and mode 6
// leaves the measured curve on its own scale.
std::string CurveComparison::DoseAxisTitle() const {
    switch (NormMode) {
    case 2:
    case 4: return "Dose (%)";
    case 1:
    case 3:
    case 5: return "Dose (relative)";
    case 6: return "Dose (measured scale)";
    default: return "Dose (not normalized)";
    }
}

CurveComparison::ChartAxes CurveComparison::GammaAxes() const {
    ChartAxes ax;
    ax.Bottom.Automatic = ax.Left.Automatic = true;
    if (!eCurve || !cCurve || !gCurve) return ax;
    const double lo = std::min(eCurve->GetMinPos(), cCurve->GetMinPos());
    // The chart ends where the shorter curve ends, unlike the comparison chart, which shows both
    // in full.
    const double hi = std::min(eCurve->GetMaxPos(), cCurve->GetMaxPos());
    const double A = double(Trunc(std::max(std::fabs(lo), hi) + 1));
    const double B = double(Trunc(hi + 1));
    // The axis reaches at least 1.2, so the limit of 1 is in view even for small values, and at
    // most 10, so a few extreme points do not flatten the rest.
    const double G = std::clamp(gCurve->doseMax, 1.2, 10.0);
    ax.Left = Fixed(0, G, G / 4);
    ax.ProfileLayout = lo < 0;
    ax.Bottom = ax.ProfileLayout ? Fixed(-A, A) : Fixed(0, B);
    return ax;
}

CurveComparison::ChartAxes CurveComparison::HistogramAxes() const {
    ChartAxes ax;
    ax.Bottom.Automatic = ax.Left.Automatic = true;
    if (!hCurve) return ax;
    const double hmax = hCurve->doseMax;
    ax.Left = hmax > 0 ? Fixed(0, hmax, hmax / 4) : Fixed(0, 1, 0.25);
    const double last = hCurve->GetMaxPos();
    if (last > 0) {
        // Ends half a 0.1 bin before the last position, or at 10 for longer histograms: 2 gives
        // 1.95.
        const double E = last > 10 ? 10 : last - 0.05;
        ax.Bottom = Fixed(0, E, 0.15 * E);
    }
    return ax;
}

// Marks the cursor with a band one sample wide: position 3 and bin 0.5 give 2.75 to 3.25. Without
// a curve the band has no width.
CurveComparison::Band CurveComparison::CursorBand(bool gammaChart) const {
    const TDoseCurve* c = gammaChart ? gCurve.get() : eCurve.get();
    const double bin = c ? c->GetBin() : 0;
    return {CurPos - bin / 2, CurPos + bin / 2};
}

} // namespace voren::evaluation
