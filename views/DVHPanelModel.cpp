/*
 * Builds the series and axes of a chart that shows either dose profiles through the cursor or
 * dose-volume curves of the structures. UpdateCurves is the entry: it sets the titles, computes
 * curves into Profiles or DVHs, turns them into Series and marks which are active. ChartBeforeDraw
 * then fits the axis ranges to the curves held at that time, and ChartClickSeries turns a clicked
 * point into hint text and guide lines. The position in Series carries meaning: structure i in DVH
 * mode, dose profile k and its uncertainty at 3 + k in profile mode.
 */
#include "views/DVHPanelModel.h"

#include "dose/CTVolume.h"
#include "model/DoseCalib.h"
#include "model/Format.h"
#include "model/ShownValues.h"

#include <cmath>

namespace voren::views {

namespace {

// TColor holds red in its low byte, as RebuildDVHSeries packs it, so 0x0000FF is red and 0x00FFFF
// yellow.
constexpr TColor ProfileColours[3] = {0xFF4433, 0x0000FF, 0x00FFFF};
constexpr TColor STUColours[3] = {0xDDDD00, 0xBBBB00, 0xBBBB00};

bool IsProfile(CurveTypes t) {
    return t == ctProfileX || t == ctProfileY || t == ctProfileZ;
}

// The cursor in cm: the centre of the cursor's CT voxel (the dose grid's
// voxel without a CT), so profiles hit the right place on any dose grid.
double CursorCm(const TVolume& grid, int axis, double index) {
    const double mins[3] = {grid.xMin, grid.yMin, grid.zMin};
    const double res[3] = {grid.resX, grid.resY, grid.resZ};
    // With a minimum of -10 cm and voxels of 0.2 cm, index 3.7 falls in voxel 3, whose centre is
    // -10 + 3.5 * 0.2 = -9.3 cm.
    return mins[axis] + (std::floor(index) + 0.5) * res[axis];
}

} // namespace

DVHAxes InitialDVHAxes() {
    DVHAxes a;
    a.Left.Automatic = true;
    a.Left.Grid = true;
    a.Left.Title = "Volume [%]";
    a.Left.Format = "#,##0.##";
    a.Right.Automatic = true;
    a.Right.Labels = false;
    a.Top.Automatic = false;
    a.Top.Title = "Dose [%]";
    a.Top.Format = "#,##0.#";
    a.Bottom.Automatic = false;
    a.Bottom.Grid = true;
    a.Bottom.Title = "Dose [eV/g per history]";
    a.Bottom.Format = "#,##0.##";
    return a;
}

// Returns true when the volume axis was fixed to 0..100, which holds for cumulative curves in
// percent. Differential or absolute volumes have no common upper limit, so both axes follow the
// data, and the false result tells ChartBeforeDraw to leave the dose axes alone.
bool FixVolumeAxis(DVHAxes& a, DVHModes hmode, bool absVolume, double step) {
    if (hmode == dmDifferential || absVolume) {
        a.Left.Automatic = a.Bottom.Automatic = true;
        a.Left.Increment = 0;
        a.Bottom.Increment = 0;
        return false;
    }
    a.Left.Automatic = false;
    a.Left.Minimum = 0;
    a.Left.Maximum = 100;
    a.Left.Increment = step;
    return true;
}

// Resets the curves, series, axes and display flags; the volumes that f points to stay selected,
// so a following UpdateCurves can rebuild from them.
void DVHPanelModel::Initialize() {
    state_.dstate = dsIdle;
    f.hmode = dmCumulative;
    f.UpdateDVHFlg = false;
    f.AbsVolFlg = false;
    f.curvtype = ctProfileX;
    f.ShowSigFlg = true;
    for (auto& d : DVHs) d.reset();
    for (auto& p : Profiles) p.reset();
    Series.clear();
    Axes = InitialDVHAxes();
}

bool DVHPanelModel::UpdateCurves() {
    if (!f.DOSVOL || (f.curvtype == ctDVH && !f.STVol)) return false;
    SetAxisTitles();
    if (IsProfile(f.curvtype)) {
        RebuildProfiles();
        ShowProfileSeries();
    } else if (f.curvtype == ctDVH) {
        // UpdateDVHFlg set means that the stored DVHs are current: RebuildDVHSeries sets it, and
        // it must be cleared to have them computed again. The series are rebuilt either way.
        if (!f.UpdateDVHFlg) ComputeDVHCurves();
        RebuildDVHSeries();
        SyncSeriesVisibility();
    }
    return true;
}

void DVHPanelModel::SetAxisTitles() {
    const std::string dose = "Dose [" + DoseUnits() + "]";
    if (f.curvtype == ctDVH) {
        Axes.Top.Visible = Axes.Right.Visible = true;
        Axes.Bottom.Title = dose;
        Axes.Top.Title = "Dose [%]";
        Axes.Left.Title = f.AbsVolFlg ? "Volume [cc]" : "Volume [%]";
    } else {
        Axes.Top.Visible = Axes.Right.Visible = false;
        Axes.Left.Title = dose;
        static const char* titles[3] = {"X [cm]", "Y [cm]", "Depth [cm]"};
        // The index relies on the three profile types being consecutive, starting with ctProfileX.
        if (IsProfile(f.curvtype)) Axes.Bottom.Title = titles[f.curvtype - ctProfileX];
    }
}

void DVHPanelModel::ComputeDVHCurves() {
    if (!f.DOSVOL || !f.STVol) return;
    ComputeDVHs(*f.DOSVOL, *f.STVol, DVHs, f.hmode, f.AbsVolFlg, IsGyUnits(DoseUnits()), -1, false);
}

// Looks for the curve tagged with structure i first, since a curve's slot need not match its
// structure. Without such a tag it falls back to slot i, which may be empty, so callers must check
// for null.
const TDoseCurve* DVHPanelModel::DVHOf(int32_t i) const {
    if (i < 0 || i >= int32_t(DVHs.size())) return nullptr;
    for (const auto& d : DVHs)
        if (d && d->tag == i) return d.get();
    return DVHs[size_t(i)].get();
}

void DVHPanelModel::RebuildDVHSeries() {
    if (!f.STVol) return;
    Series.clear();
    const int32_t n = std::min<int32_t>(f.STVol->StrCount, int32_t(limits::MaxStructures));
    for (int32_t i = 0; i < n; ++i) {
        // The maxima are refreshed in this first loop because the second one tests doseMax, and
        // DVHOf may pick a curve from another slot there.
        if (DVHs[size_t(i)]) DVHs[size_t(i)]->SetMaxMin();
        const StructureItem& s = f.STVol->StrList[size_t(i)];
        DVHSeries ser;
        ser.Title = s.ID;
        // Packs red lowest: R 255, G 128, B 0 give 0x0080FF.
        ser.Colour = TColor(s.ColorR) | (TColor(s.ColorG) << 8) | (TColor(s.ColorB) << 16);
        ser.Width = 2;
        // Inactive structures and those without a curve get a series too, left without points, so
        // that series i stays structure i.
        Series.push_back(std::move(ser));
    }
    // GraphDVHs: active structures with a non-empty DVH.
    for (int32_t i = 0; i < n; ++i) {
        if (!f.STVol->StrList[size_t(i)].IsActive) continue;
        const TDoseCurve* d = DVHOf(i);
        if (!d || !(d->doseMax > 0)) continue;
        if (auto pts = GraphAsALine(*d, false)) Series[size_t(i)].Points = std::move(*pts);
    }
    f.UpdateDVHFlg = true;
}

// Copies the active flags and nothing else. A structure that was inactive at the last
// RebuildDVHSeries has no points, so showing it takes a rebuild.
void DVHPanelModel::SyncSeriesVisibility() {
    if (!f.STVol) return;
    for (size_t i = 0; i < Series.size() && i < size_t(f.STVol->StrCount); ++i)
        Series[i].Active = f.STVol->StrList[i].IsActive;
}

void DVHPanelModel::ComputeProfiles() {
    for (auto& p : Profiles) p.reset();
    const TDosVolume* D = f.DOSVOL;
    if (!D) return;
    // The cursor index counts voxels of the CT when there is one, so it must be converted with
    // that grid and not with the dose grid.
    const TVolume* grid = f.CTVol ? static_cast<const TVolume*>(f.CTVol) : D;
    const T3DFPoint& ip = state_.imgD.iPos;
    const double cx = CursorCm(*grid, 0, ip.X), cy = CursorCm(*grid, 1, ip.Y), cz = CursorCm(*grid, 2, ip.Z);
    const int32_t sizes[3] = {D->SizeX, D->SizeY, D->SizeZ};
    for (int k = 0; k < 3; ++k) {
        World3d ws;
        ws.xbin = D->resX;
        ws.ybin = D->resY;
        ws.zbin = D->resZ;
        // Along its own axis a profile starts at the centre of the first dose voxel; the other two
        // coordinates stay at the cursor. For k = 1 the start is (cx, first y centre, cz).
        ws.xMin = k == 0 ? D->xMin + D->resX / 2 : cx;
        ws.yMin = k == 1 ? D->yMin + D->resY / 2 : cy;
        ws.zMin = k == 2 ? D->zMin + D->resZ / 2 : cz;
        ws.axis = k == 0 ? AxisX : (k == 1 ? AxisY : AxisZ);
        ws.direction = k == 0 ? vdaxisX : (k == 1 ? vdaxisY : vdAxisZ);
        auto c = std::make_unique<TDoseCurve>(ProfileNames[k], ws, sizes[k]);
        // A curve that could not be set up leaves its slot null; the readers of Profiles test for
        // that.
        if (c->Error != 0) continue;
        c->ProcessDoseVolume(D, 0);
        if (f.STUVOL) c->ProcessSTUVolume(f.STUVOL, 0);
        Profiles[size_t(k)] = std::move(c);
    }
}

void DVHPanelModel::RebuildProfiles() {
    ComputeProfiles();
    // Dose series take places 0 to 2 and, with an uncertainty volume, STU series take 3 to 5.
    // ShowProfileSeries and ChartClickSeries find a partner by adding 3, so the order must stay.
    Series.clear();
    for (int k = 0; k < 3; ++k) {
        DVHSeries s;
        s.Title = ProfileNames[k];
        s.Colour = ProfileColours[k];
        s.Stairs = true;
        Series.push_back(std::move(s));
    }
    if (f.STUVOL)
        for (int k = 0; k < 3; ++k) {
            DVHSeries s;
            s.Title = "STU";
            s.Colour = STUColours[k];
            s.Width = 1;
            s.ErrorBars = true;
            Series.push_back(std::move(s));
        }
    // GraphProfiles
    for (int k = 0; k < 3; ++k) {
        const TDoseCurve* p = Profiles[size_t(k)].get();
        if (!p) continue;
        if (f.STUVOL)
            if (auto pts = STUGraph(*p, false)) Series[size_t(3 + k)].Points = std::move(*pts);
        if (auto pts = GraphAsALine(*p, false)) Series[size_t(k)].Points = std::move(*pts);
    }
}

void DVHPanelModel::ShowProfileSeries() {
    for (DVHSeries& s : Series) s.Active = false;
    if (!IsProfile(f.curvtype)) return;
    const size_t k = size_t(f.curvtype - ctProfileX);
    if (k < Series.size()) Series[k].Active = true;
    // Without an uncertainty volume there are three series and nothing to switch here; ShowSigFlg
    // hides the error bars without touching their points.
    if (Series.size() > 3 && 3 + k < Series.size()) Series[3 + k].Active = f.ShowSigFlg;
}

double DVHPanelModel::DoseAxisEnd(double r) {
    if (!std::isfinite(r) || r <= 110) return 110;
    // Rounds up to the next ten percent: 117 gives 120. The small subtraction keeps an exact 120
    // from becoming 130 through rounding.
    return 110 + 10 * std::ceil((r - 110) / 10 - 1e-9);
}

void DVHPanelModel::ChartBeforeDraw(bool zoomed) {
    // A zoomed chart keeps the ranges the user chose.
    if (!f.DOSVOL || zoomed) return;
    if (IsProfile(f.curvtype)) {
        Axes.Left.Automatic = false;
        Axes.Bottom.Automatic = true;
        Axes.Top.Visible = false;
        const TDoseCurve* p = Profiles[size_t(f.curvtype - ctProfileX)].get();
        const double m = p ? p->doseMax : 0;
        if (m > 0 && std::isfinite(m)) {
            Axes.Left.Minimum = 0;
            // Leaves 10 % of headroom above the peak: a maximum of 2 gives an axis of 0..2.2. A
            // missing or all-zero profile would give an empty range, hence the automatic axis in
            // the other branch.
            Axes.Left.Maximum = 1.1 * m;
            Axes.Left.Increment = 1.1 * m / 15;
        } else {
            Axes.Left.Automatic = true;
            Axes.Left.Increment = 0;
        }
        return;
    }
    if (f.curvtype != ctDVH) return;
    const TDoseCurve* first = DVHs[0].get();
    if (!first) {
        // No DVH yet: automatic axes.
        Axes.Left.Automatic = true;
        Axes.Left.Increment = 0;
        Axes.Bottom.Automatic = true;
        Axes.Top.Visible = false;
        return;
    }
    if (!FixVolumeAxis(Axes, f.hmode, f.AbsVolFlg, 0)) return;
    const double fMax = f.DOSVOL->fMax;
    const bool doseKnown = fMax > 0 && std::isfinite(fMax);
    // The end of the first DVH as a percentage of the maximum dose. With fMax 50 and xMax 58 it is
    // 116, so A = 120; an unknown dose passes NAN and gets 110.
    const double A = DoseAxisEnd(doseKnown ? 100 * first->wsetup.xMax / fMax : NAN);
    Axes.Top.Visible = true;
    Axes.Top.Automatic = false;
    Axes.Top.Minimum = 0;
    Axes.Top.Maximum = A;
    Axes.Top.Increment = A / 10;
    Axes.Bottom.Visible = true;
    if (doseKnown) {
        Axes.Bottom.Automatic = false;
        Axes.Bottom.Minimum = 0;
        // The same span as the top axis in dose units: A = 120 and fMax = 50 give 0..60. Both axes
        // have ten steps, so their ticks line up, 12 % over 6.
        Axes.Bottom.Maximum = A * fMax / 100;
        Axes.Bottom.Increment = Axes.Bottom.Maximum / 10;
    } else {
        // An all-zero dose has no dose scale: the bottom axis follows the data.
        Axes.Bottom.Automatic = true;
        Axes.Bottom.Increment = 0;
    }
}

std::optional<DVHClick> DVHPanelModel::ChartClickSeries(int series, int index, double x, double y,
                                                        AxisRange shownX, AxisRange shownY) const {
    if (!f.DOSVOL || series < 0 || series >= int(Series.size())) return std::nullopt;
    DVHClick k;
    // Stays -1 when the point has no uncertainty, which leaves the ± part out of the hint.
    double sig = -1;
    const bool profile = IsProfile(f.curvtype);
    const int pk = profile ? int(f.curvtype - ctProfileX) : 0;
    if (profile && Series.size() > 3) {
        const CurvePoints& e = Series[size_t(3 + pk)].Points;
        if (index >= 0 && size_t(index) < e.size()) sig = e[size_t(index)].err;
    }
    const DVHSeries& s = Series[size_t(series)];
    // A click on an error bar arrives as the STU series, so the hint names the profile it belongs
    // to.
    k.Hint.CurveName = s.Title == "STU" && profile ? ProfileNames[pk] : s.Title;
    const std::string& units = DoseUnits();
    if (profile) {
        k.Hint.ValueText = "Position: " + Format("%3.2f ", {x}) + "cm\nDose: " + ShownDose(y, 4) + " " +
                           (sig >= 0 ? " (\u00b1" + ShownDose(sig, 4) + ", 2\u03c3) " : std::string()) + units;
        k.Lines.push_back({shownX.lo, y, x, y});
        k.Lines.push_back({x, y, x, shownY.lo});
    } else {
        const double fMax = f.DOSVOL->fMax;
        // A dose of 25 with fMax 50 shows as 50 %; without a positive maximum the percentage is 0
        // instead of a division by zero.
        const double p = fMax > 0 ? 100 * x / fMax : 0;
        k.Hint.ValueText = "Dose: " + Format("%3.2f ", {p}) + "% (" + ShownDose(x, 4) + " " + units +
                           "\nVolume: " + Format("%3.1f ", {y}) + (f.AbsVolFlg ? "cc" : "%");
        k.Lines.push_back({shownX.lo, y, x, y});
        // The vertical guide runs the full height, so it meets both the percent axis at the top
        // and the dose axis at the bottom; for a profile it stops at the point.
        k.Lines.push_back({x, shownY.hi, x, shownY.lo});
    }
    return k;
}

} // namespace voren::views
