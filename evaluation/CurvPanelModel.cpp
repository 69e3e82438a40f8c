/*
 * Turns dose volumes into the chart data of a curve panel: either dose-volume histograms per
 * structure or dose profiles along the three axes through the current image position. UpdateCurves
 * drives it: titles are set, curves are computed, Series is rebuilt from them, and visibility is
 * applied last. The curve arrays own the computed data, while Series holds the plotted points and
 * refers back by Role and Group. ChartBeforeDrawChart then scales the axes from those curves.
 * Clicks store a selection in CurSel, which Mark converts into something to draw and SetAxisTitles
 * clears again.
 */
#include "evaluation/CurvPanelModel.h"

#include "dose/CTVolume.h"
#include "model/DoseCalib.h"
#include "model/Format.h"
#include "model/ShownValues.h"

#include <algorithm>
#include <cmath>

namespace voren::evaluation {

namespace {

using views::ChartAxisPos;

// Red goes into the lowest byte and blue into the third, so R=255, G=128, B=0 gives 0x0080FF.
TColor StructureColour(const StructureItem& s) {
    return TColor(s.ColorR) | (TColor(s.ColorG) << 8) | (TColor(s.ColorB) << 16);
}

// The DVH of structure i: the curve tagged i, else slot i.
TDoseCurve* CurveOf(const DVHArray& a, int32_t i) {
    // The result may be null even for a valid index, because a slot can be empty; callers test it
    // before use.
    if (i < 0 || i >= int32_t(a.size())) return nullptr;
    // The usual case, tag equal to slot, is tried first. The scan below finds a curve stored
    // elsewhere, and only when no tag matches does slot i answer regardless of its own tag.
    if (a[size_t(i)] && a[size_t(i)]->tag == i) return a[size_t(i)].get();
    for (const auto& d : a)
        if (d && d->tag == i) return d.get();
    return a[size_t(i)].get();
}

// Turns a voxel position into a valid index by truncation: with n = 8, 7.9 gives 7 and 12 gives 7.
int32_t Clamp(double v, int32_t n) {
    // Written as a negated comparison so that NaN ends up at 0 together with the negatives.
    if (!(v >= 0)) return 0;
    // Large values are caught before the cast, since converting a double that does not fit into
    // int32_t is undefined.
    const int32_t t = v >= double(n) ? n - 1 : int32_t(v);
    return std::max(0, std::min(t, n - 1));
}

// The voxel values of `vol` along one axis through voxel (i, j, k); samples
// outside the volume are 0.
void FillVoxelLine(TDoseCurve& c, const TVolume& vol, int axis, int32_t i, int32_t j, int32_t k) {
    for (int32_t n = 0; n < c.Count; ++n) {
        // The three indices start at the fixed voxel and the one belonging to the axis is then
        // replaced by n, so the same loop serves all three directions.
        int32_t a = i, b = j, d = k;
        (axis == 0 ? a : axis == 1 ? b : d) = n;
        const bool in = a >= 0 && b >= 0 && d >= 0 && a < vol.SizeX && b < vol.SizeY && d < vol.SizeZ;
        c.pDose[size_t(n)] = in ? vol.GetValueAtVoxel(a, b, d) : 0;
    }
    // The samples were written directly into pDose, so the curve's extremes have to be refreshed
    // afterwards.
    c.SetMaxMin();
}

// The uncertainty of each sample from the same voxel as its dose (0 where the
// dose is 0).
void FillSTULine(TDoseCurve& c, const TVolume& stu, int axis, int32_t i, int32_t j, int32_t k) {
    // Sized like pDose and zeroed, so skipped samples need no further handling.
    c.pdSTU.assign(c.pDose.size(), 0.0);
    for (int32_t n = 0; n < c.Count; ++n) {
        // Reads the dose already stored in the curve, so the dose line must be filled before this
        // runs.
        if (!(c.pDose[size_t(n)] > 0)) continue;
        int32_t a = i, b = j, d = k;
        (axis == 0 ? a : axis == 1 ? b : d) = n;
        // Only the upper bounds are tested: the caller clamps i, j and k to 0 or more, but to the
        // size of the dose grid, which can be larger than this volume.
        if (a < stu.SizeX && b < stu.SizeY && d < stu.SizeZ) c.pdSTU[size_t(n)] = stu.GetValueAtVoxel(a, b, d);
    }
}

} // namespace

bool CurvPanelModel::IsProfile() const {
    // Any type other than ctDVH counts as a profile, including one for which ProfileAxis gives -1,
    // so users of the axis still have to check for a negative value.
    return f.curvtype != ctDVH;
}

int CurvPanelModel::ProfileAxis() const {
    switch (f.curvtype) {
    case ctProfileX:
        return 0;
    case ctProfileY:
        return 1;
    case ctProfileZ:
        return 2;
    default:
        return -1;
    }
}

// Positions in Series shift with the external and uncertainty data present, so a series is looked
// up by role and group. The first match wins; -1 means there is none.
int CurvPanelModel::Find(CurvRole r, int g) const {
    for (size_t i = 0; i < Series.size(); ++i)
        if (Series[i].Role == r && Series[i].Group == g) return int(i);
    return -1;
}

void CurvPanelModel::Initialize() {
    state_.dstate = views::dsIdle;
    Clean();
    Axes = views::InitialDVHAxes();
    // Must follow the assignment above, which replaces all axis settings.
    Axes.Right.Format = "#,##0.#"; // "Difference [%]" while shown
    f.hmode = dmCumulative;
    f.DVHUpdatedFlg = false;
    f.AbsVolFlg = false;
    f.curvtype = ctProfileX;
    f.ShowSigFlg = f.ShowRefFlg = f.ShowExtFlg = f.ShowDifFlg = true;
    f.rgn = -1;
}

// Leaves f.DVHUpdatedFlg as it is; a caller that wants the histograms computed again has to clear
// that flag too, as Initialize does.
void CurvPanelModel::Clean() {
    for (auto& d : DVHs) d.reset();
    for (auto& d : eDVHs) d.reset();
    for (ProfileSet* s : {&Profiles, &eProfiles, &sProfiles, &huProfiles})
        for (auto& p : *s) p.reset();
    Series.clear();
    CurSel = {};
}

bool CurvPanelModel::CanUpdate() const {
    return f.DosVol && (f.curvtype != ctDVH || f.StVol);
}

// Returns false, with the existing curves untouched, when the needed volumes are not set. Profiles
// are recomputed on each call because they depend on the image position; histograms are recomputed
// only while f.DVHUpdatedFlg is false.
bool CurvPanelModel::UpdateCurves() {
    if (!CanUpdate()) return false;
    SetAxisTitles();
    if (IsProfile()) {
        BuildProfiles();
        ApplySeriesVisibility();
    } else {
        if (!f.DVHUpdatedFlg) ComputeDVHCurves();
        BuildDVHSeries();
        ShowActiveStructures();
    }
    return true;
}

void CurvPanelModel::SetAxisTitles() {
    const std::string dose = "Dose [" + DoseUnits() + "]";
    if (f.curvtype == ctDVH) {
        Axes.Top.Visible = Axes.Right.Visible = true;
        Axes.Right.Title.clear();
        Axes.Right.Labels = false;
        Axes.Bottom.Title = dose;
        Axes.Top.Title = "Dose [%]";
        Axes.Left.Title = f.AbsVolFlg ? "Volume [cc]" : "Volume [%]";
    } else {
        Axes.Top.Visible = false;
        Axes.Left.Title = dose;
        static const char* titles[3] = {"X [cm]", "Y [cm]", "Depth [cm]"};
        if (const int a = ProfileAxis(); a >= 0) Axes.Bottom.Title = titles[a];
        const bool ext = HasExternal();
        Axes.Right.Visible = Axes.Right.Labels = ext;
        Axes.Right.Title = ext ? "Difference [%]" : "";
    }
    // The stored selection belongs to the previous curves and axes, so it is dropped with them.
    CurSel.Selection = false;
}

void CurvPanelModel::ComputeDVHCurves() {
    if (!f.DosVol || !f.StVol) return;
    f.DosVol->SetMaxMin();
    fMax = f.DosVol->fMax;
    // fMax stays the maximum of the main dose, the 100 % reference for the top axis, while CommMax
    // covers both volumes. With maxima of 60 and 66, fMax is 60 and both histogram sets are
    // computed with 66, which keeps them comparable.
    CommMax = fMax;
    if (f.eDosVol) {
        f.eDosVol->SetMaxMin();
        CommMax = std::max(fMax, f.eDosVol->fMax);
    }
    const bool gy = IsGyUnits(DoseUnits());
    ComputeDVHs(*f.DosVol, *f.StVol, DVHs, f.hmode, f.AbsVolFlg, gy, CommMax, false);
    if (f.eDosVol)
        ComputeDVHs(*f.eDosVol, *f.StVol, eDVHs, f.hmode, f.AbsVolFlg, gy, CommMax, false);
    else
        for (auto& d : eDVHs) d.reset();
}

// Each structure gets a main series even if it has no curve, but an external one only if that
// curve exists. A position in Series is therefore not a structure index; Group is.
void CurvPanelModel::BuildDVHSeries() {
    if (!f.StVol) return;
    Series.clear();
    const int32_t n = std::min<int32_t>(f.StVol->StrCount, int32_t(limits::MaxStructures));
    for (int32_t i = 0; i < n; ++i) {
        const StructureItem& s = f.StVol->StrList[size_t(i)];
        // GraphDVHs tests doseMax, so the extremes are refreshed before it is called.
        if (TDoseCurve* d = CurveOf(DVHs, i)) d->SetMaxMin();
        CurvSeries p;
        p.Role = CurvRole::DVH;
        p.Group = i;
        p.Title = s.ID;
        p.Colour = StructureColour(s);
        p.Width = 2;
        Series.push_back(std::move(p));
        if (TDoseCurve* e = CurveOf(eDVHs, i)) {
            e->SetMaxMin();
            CurvSeries x;
            x.Role = CurvRole::ExtDVH;
            x.Group = i;
            x.Title = s.ID + "-External";
            x.Colour = Darken(StructureColour(s));
            x.Width = 2;
            x.Dotted = true;
            Series.push_back(std::move(x));
        }
    }
    GraphDVHs();
    // From here on UpdateCurves reuses the histograms. Code that changes the volumes, structures,
    // histogram mode or volume units must clear this flag to have them recomputed.
    f.DVHUpdatedFlg = true;
}

void CurvPanelModel::ShowActiveStructures() {
    if (!f.StVol) return;
    for (CurvSeries& s : Series)
        if (s.Role == CurvRole::DVH || s.Role == CurvRole::ExtDVH)
            s.Active = s.Group < f.StVol->StrCount && f.StVol->StrList[size_t(s.Group)].IsActive;
}

// Inactive structures and curves without positive dose are skipped and keep the points they had,
// which are none right after BuildDVHSeries. A structure activated later gets its line only when
// this runs again.
void CurvPanelModel::GraphDVHs() {
    if (!f.StVol) return;
    for (CurvSeries& s : Series) {
        if (s.Role != CurvRole::DVH && s.Role != CurvRole::ExtDVH) continue;
        if (s.Group >= f.StVol->StrCount || !f.StVol->StrList[size_t(s.Group)].IsActive) continue;
        const TDoseCurve* d = CurveOf(s.Role == CurvRole::DVH ? DVHs : eDVHs, s.Group);
        if (!d || !(d->doseMax > 0)) continue;
        if (auto pts = GraphAsALine(*d, false)) s.Points = std::move(*pts);
    }
}

// Old curves are cleared before the checks, so an absent or empty dose volume leaves all profile
// slots null rather than stale.
void CurvPanelModel::ComputeProfiles() {
    for (ProfileSet* s : {&Profiles, &eProfiles, &sProfiles, &huProfiles})
        for (auto& p : *s) p.reset();
    const TDosVolume* D = f.DosVol;
    if (!D || D->SizeX <= 0 || D->SizeY <= 0 || D->SizeZ <= 0) return;
    const T3DFPoint& ip = state_.imgD.iPos;
    // The clamped indices select voxels, whereas the world coordinates below use the unclamped
    // position.
    const int32_t vi = Clamp(ip.X, D->SizeX), vj = Clamp(ip.Y, D->SizeY), vk = Clamp(ip.Z, D->SizeZ);
    const int32_t sizes[3] = {D->SizeX, D->SizeY, D->SizeZ};
    // Scale factor to percent of the common maximum, handed to the difference curve: a ComMax of
    // 50 gives 2. Without a positive maximum it is 0, which avoids the division.
    const double fnorm = state_.imgD.ComMax > 0 ? 100.0 / state_.imgD.ComMax : 0.0;
    for (int a = 0; a < 3; ++a) {
        World3d ws;
        ws.xbin = D->resX;
        ws.ybin = D->resY;
        ws.zbin = D->resZ;
        // The running axis starts at the grid's minimum, the other two sit at the image position.
        // With xMin = -10, resX = 0.25 and ip.X = 40, the Y and Z profiles lie at x = 0.
        ws.xMin = a == 0 ? D->xMin : D->xMin + ip.X * D->resX;
        ws.yMin = a == 1 ? D->yMin : D->yMin + ip.Y * D->resY;
        ws.zMin = a == 2 ? D->zMin : D->zMin + ip.Z * D->resZ;
        ws.axis = a == 0 ? AxisX : (a == 1 ? AxisY : AxisZ);
        ws.direction = a == 0 ? vdaxisX : (a == 1 ? vdaxisY : vdAxisZ);
        auto p = std::make_unique<TDoseCurve>(ProfileTitles[a], ws, sizes[a]);
        // A failed main curve skips the axis entirely, so its external, difference and CT slots
        // stay null as well.
        if (p->Error != 0) continue;
        p->ProcessDoseRgn(D, f.StVol, f.rgn, vi, vj, vk);
        if (f.stuVol) FillSTULine(*p, *f.stuVol, a, vi, vj, vk);
        if (const TDosVolume* E = f.eDosVol) {
            const int32_t esizes[3] = {E->SizeX, E->SizeY, E->SizeZ};
            auto e = std::make_unique<TDoseCurve>(ExtProfileTitles[a], ws, esizes[a]);
            if (e->Error == 0 && e->Count > 0) {
                e->ProcessDoseRgn(E, f.StVol, f.rgn, vi, vj, vk);
                // The difference reads both curves, so it is built before e and p are moved into
                // their arrays.
                sProfiles[size_t(a)] = std::make_unique<TDoseCurve>(DifProfileTitle, *p, *e, fnorm);
                eProfiles[size_t(a)] = std::move(e);
            }
        }
        if (f.CTVol) {
            auto h = std::make_unique<TDoseCurve>(HUProfileTitles[a], ws, sizes[a]);
            if (h->Error == 0) {
                FillVoxelLine(*h, *f.CTVol, a, vi, vj, vk);
                huProfiles[size_t(a)] = std::move(h);
            }
        }
        Profiles[size_t(a)] = std::move(p);
    }
}

// Series are added for all three axes, whichever is shown, and ApplySeriesVisibility later picks
// one. With external data and uncertainties there are 12: main 0-2, external 3-5, difference 6-8,
// uncertainty 9-11; without external data the uncertainties start at 3.
void CurvPanelModel::BuildProfiles() {
    ComputeProfiles();
    Series.clear();
    auto add = [&](CurvRole r, int a, const char* title, TColor c, int w, ChartAxisPos y) {
        CurvSeries s;
        s.Role = r;
        s.Group = a;
        s.Title = title;
        s.Colour = c;
        s.Width = w;
        s.YAxis = y;
        s.ErrorBars = r == CurvRole::STU;
        Series.push_back(std::move(s));
    };
    for (int a = 0; a < 3; ++a) add(CurvRole::Profile, a, ProfileTitles[a], ProfileColour, 2, ChartAxisPos::Left);
    if (HasExternal()) {
        for (int a = 0; a < 3; ++a)
            add(CurvRole::ExtProfile, a, ProfileTitles[a], ExtProfileColour, 2, ChartAxisPos::Left);
        for (int a = 0; a < 3; ++a)
            add(CurvRole::DifProfile, a, DifSeriesTitles[a], DifProfileColour, 1, ChartAxisPos::Right);
    }
    if (f.stuVol)
        for (int a = 0; a < 3; ++a) add(CurvRole::STU, a, "STU", STUColour, 1, ChartAxisPos::Left);
    GraphProfiles();
}

void CurvPanelModel::GraphProfiles() {
    for (CurvSeries& s : Series) {
        // A negative group becomes a huge unsigned value, so the single test against 3 rejects it
        // too.
        const size_t a = size_t(s.Group);
        if (a >= 3) continue;
        std::optional<CurvePoints> pts;
        switch (s.Role) {
        case CurvRole::STU:
            if (Profiles[a]) pts = STUGraph(*Profiles[a], false);
            break;
        case CurvRole::Profile:
            if (Profiles[a]) pts = GraphAsALine(*Profiles[a], false);
            break;
        case CurvRole::ExtProfile:
            if (eProfiles[a]) pts = GraphAsALine(*eProfiles[a], false);
            break;
        case CurvRole::DifProfile:
            if (sProfiles[a]) pts = GraphAsALine(*sProfiles[a], false);
            break;
        default:
            break;
        }
        // A null curve or an empty graph result leaves the series' points unchanged.
        if (pts) s.Points = std::move(*pts);
    }
}

// Shows only the series of the current axis whose flag is set. When ProfileAxis gives -1 no group
// matches and all of them are switched off.
void CurvPanelModel::ApplySeriesVisibility() {
    const int a = ProfileAxis();
    for (CurvSeries& s : Series) {
        bool on = false;
        if (s.Group == a) switch (s.Role) {
            case CurvRole::Profile:
                on = f.ShowRefFlg;
                break;
            case CurvRole::ExtProfile:
                on = HasExternal() && f.ShowExtFlg;
                break;
            case CurvRole::DifProfile:
                on = HasExternal() && f.ShowDifFlg;
                break;
            case CurvRole::STU:
                on = f.ShowSigFlg;
                break;
            default:
                break;
            }
        s.Active = on;
    }
}

// End of the percent axis: E as a percentage of fMax, at least 110, otherwise rounded up to the
// next step of 10. E = 66 with fMax = 50 gives 132 and so 140. Unusable input gives 110.
double CurvPanelModel::TopAxisEnd(double E, double fMax) {
    if (!(fMax > 0) || !std::isfinite(fMax) || !std::isfinite(E)) return 110;
    const double r = E / fMax * 100;
    if (!std::isfinite(r) || r <= 110) return 110;
    // The small subtraction keeps rounding noise from lifting an exact 120 to 130.
    return 110 + 10 * std::ceil((r - 110) / 10 - 1e-9);
}

// Takes about 5 % off each colour byte using integer division: 200 becomes 190, while values below
// 20 stay the same. Bits above the third byte are dropped.
TColor CurvPanelModel::Darken(TColor c) {
    TColor out = 0;
    for (int sh = 0; sh < 24; sh += 8) {
        const TColor v = (c >> sh) & 0xFF;
        out |= (v - v / 20) << sh;
    }
    return out;
}

void CurvPanelModel::ChartBeforeDrawChart(bool zoomed) {
    // While zoomed, the axis ranges are left alone so that redrawing does not undo the zoom.
    if (!f.DosVol || zoomed) return;
    if (IsProfile()) {
        const int a = ProfileAxis();
        Axes.Top.Visible = false;
        Axes.Bottom.Automatic = true;
        Axes.Bottom.Increment = 5;
        Axes.Right.Visible = HasExternal();
        if (a < 0) return;
        double m = Profiles[size_t(a)] ? Profiles[size_t(a)]->doseMax : 0;
        // Both curves share the left axis, so the higher of the two sets its range; a maximum of
        // 50 gives 0 to 55 in steps of 5.5.
        if (HasExternal() && eProfiles[size_t(a)]) m = std::max(m, eProfiles[size_t(a)]->doseMax);
        if (m > 0 && std::isfinite(m)) {
            Axes.Left.Automatic = false;
            Axes.Left.Minimum = 0;
            Axes.Left.Maximum = 1.1 * m;
            Axes.Left.Increment = 1.1 * m / 10;
        } else {
            // No dose along the line: the axis follows the data.
            Axes.Left.Automatic = true;
            Axes.Left.Increment = 0;
        }
        if (HasExternal()) {
            const TDoseCurve* d = sProfiles[size_t(a)].get();
            // The range is symmetric so that zero difference lies at mid-height: extremes of -3
            // and 2 give -3 to 3. Flat or unusable data falls back to -1 to 1.
            double r = d ? std::max(std::fabs(d->doseMin), std::fabs(d->doseMax)) : 0;
            if (!(r > 0) || !std::isfinite(r)) r = 1;
            Axes.Right.Automatic = false;
            Axes.Right.Minimum = -r;
            Axes.Right.Maximum = r;
            Axes.Right.Increment = 2 * r / 10;
        }
        return;
    }
    // The first histogram supplies the dose range for the whole chart; without it the axes keep
    // their previous settings.
    const TDoseCurve* first = DVHs[0].get();
    if (!first) return;
    Axes.Right.Visible = true;
    if (!views::FixVolumeAxis(Axes, f.hmode, f.AbsVolFlg, 10)) return;
    const double E = first->wsetup.xMax;
    Axes.Bottom.Visible = true;
    if (E > 0 && std::isfinite(E)) {
        Axes.Bottom.Automatic = false;
        Axes.Bottom.Minimum = 0;
        Axes.Bottom.Maximum = E;
        Axes.Bottom.Increment = E / 10;
    } else {
        Axes.Bottom.Automatic = true;
        Axes.Bottom.Increment = 0;
    }
    const double T = TopAxisEnd(E, fMax);
    Axes.Top.Visible = true;
    Axes.Top.Automatic = false;
    Axes.Top.Minimum = 0;
    Axes.Top.Maximum = T;
    Axes.Top.Increment = T / 10;
}

// Searches from the high-dose end for the last point above v and interpolates towards its
// successor. Between (40, 60) and (50, 20), v = 30 gives 47.5. No point above v gives 0; if the
// final point is still above v, its dose is returned.
double CurvPanelModel::DoseAtVolume(const CurvePoints& pts, double v) {
    int n = -1;
    for (int i = int(pts.size()) - 1; i >= 0; --i)
        if (pts[size_t(i)].y > v) {
            n = i;
            break;
        }
    if (n < 0) return 0;
    if (n == int(pts.size()) - 1) return pts[size_t(n)].x;
    const CurvePoint& p = pts[size_t(n)];
    const CurvePoint& q = pts[size_t(n) + 1];
    // The successor is not above v while p is, so the denominator cannot be zero.
    return p.x + (v - p.y) * (q.x - p.x) / (q.y - p.y);
}

// Interpolates at the first point beyond d: between (40, 60) and (50, 20), d = 45 gives 40. A dose
// at or past the last point gives 0, and one before the first point is extrapolated from the first
// segment.
double CurvPanelModel::VolumeAtDose(const CurvePoints& pts, double d) {
    if (pts.size() < 2) return 0;
    for (size_t i = 1; i < pts.size(); ++i) {
        if (!(pts[i].x > d)) continue;
        const CurvePoint& p = pts[i - 1];
        const CurvePoint& q = pts[i];
        return p.y + (d - p.x) * (q.y - p.y) / (q.x - p.x);
    }
    return 0;
}

void CurvPanelModel::FillDataReport(TReportData& d, const std::string& units, bool clickedExternal, double x,
                                    double y, double rel, double otherDose, double otherVol, double otherRel,
                                    double bottomMax, double topMax) {
    // A negative dose is the caller's sign that there is no counterpart curve; zero is a real
    // result and is reported.
    const bool none = otherDose < 0;
    const std::string at = Format(" at Vol (%2.2f %%)", {y});
    auto f2 = [](double v) { return Format("%2.2f", {v}); };
    auto f3 = [](double v) { return ShownDose(v); };
    std::vector<std::string> c0 = {"", clickedExternal ? "Selected (External)" : "Selected (Monte Carlo)",
                                   clickedExternal ? "          Monte Carlo" : "          External", "Difference ",
                                   "Rel. Difference [%]"};
    std::vector<std::string> c1 = {"\n Volume [%]", f2(y)};
    std::vector<std::string> c2 = {Format(" Dose [%s]", {units}) + "\n" + at, f3(x)};
    std::vector<std::string> c3 = {" Dose [%]\n" + at, f2(rel)};
    if (none) {
        // Three dashes fill the counterpart and both difference rows, so each column keeps five
        // cells to match the row labels.
        for (auto* c : {&c1, &c2, &c3}) c->insert(c->end(), 3, "-");
    } else {
        c1.insert(c1.end(), {f2(otherVol), f2(y - otherVol), f2(y - otherVol)});
        // The relative dose difference refers to the full length of the bottom axis, not to the
        // other dose: 52 against 50 on an axis ending at 80 gives 2.5.
        c2.insert(c2.end(), {f3(otherDose), f3(x - otherDose),
                             bottomMax != 0 ? f2((x - otherDose) * 100 / bottomMax) : std::string("-")});
        c3.insert(c3.end(), {f2(otherRel), f2(rel - otherRel),
                             topMax != 0 ? f2((rel - otherRel) * 100 / topMax) : std::string()});
    }
    d.Columns = {};
    d.Columns[0] = std::move(c0);
    d.Columns[1] = std::move(c1);
    d.Columns[2] = std::move(c2);
    d.Columns[3] = std::move(c3);
}

std::optional<DVHReport> CurvPanelModel::ClickDVH(int series, double x, double y, double topMax,
                                                  double bottomMax) {
    if (!f.DosVol || series < 0 || series >= int(Series.size())) return std::nullopt;
    const CurvSeries& s = Series[size_t(series)];
    if (s.Role != CurvRole::DVH && s.Role != CurvRole::ExtDVH) return std::nullopt;
    // The role, not the title, tells an external curve: a structure may be named "External".
    const bool clickedExt = s.Role == CurvRole::ExtDVH;
    // Converts the clicked dose by the ratio of the axis ends: x = 30 with ends 66 and 110 gives
    // 50 %.
    const double rel = bottomMax != 0 ? topMax * x / bottomMax : 0;
    int other = -1;
    if (HasExternal()) other = Find(clickedExt ? CurvRole::DVH : CurvRole::ExtDVH, s.Group);
    double otherDose = -1000, otherVol = 0, otherRel = 0;
    if (other >= 0) {
        const CurvePoints& o = Series[size_t(other)].Points;
        // The two curves are compared both ways: the other curve's dose at the clicked volume, and
        // its volume at the clicked dose.
        otherDose = DoseAtVolume(o, y);
        otherVol = VolumeAtDose(o, x);
        otherRel = bottomMax != 0 ? topMax * otherDose / bottomMax : 0;
    }
    CurSel.Selection = true;
    CurSel.x1Val = x;
    CurSel.Bin = 0;
    if (other >= 0) {
        CurSel.y1Val = y;
        CurSel.x2Val = otherDose;
        CurSel.y2Val = otherVol;
    } else {
        // The negative value makes Mark return a band; with Bin at 0 that band has no width and
        // marks just the clicked dose.
        CurSel.y1Val = -1000;
    }
    DVHReport r;
    // The caption comes from the main series even when the external curve was clicked, which keeps
    // the "-External" suffix out of it. The clicked series is used if there is no main one.
    const int project = HasExternal() ? Find(CurvRole::DVH, s.Group) : series;
    r.Caption = Series[size_t(project >= 0 ? project : series)].Title;
    r.Data.Title = r.Caption;
    if (f.StVol)
        FillDataReport(r.Data, DoseUnits(), clickedExt, x, y, rel, otherDose, otherVol, otherRel, bottomMax, topMax);
    return r;
}

std::optional<VORENMessage> CurvPanelModel::ClickProfile(double x) {
    const int a = ProfileAxis();
    if (!f.DosVol || a < 0) return std::nullopt;
    CurSel.Selection = true;
    CurSel.x1Val = x;
    CurSel.y1Val = -1000;
    // Makes the mark one sample step wide; without a curve it shrinks to a single position.
    CurSel.Bin = Profiles[size_t(a)] ? Profiles[size_t(a)]->GetStepSize() : 0;
    return MakeVorenMessage(MsgCurveClick, 0, a, x);
}

// Negative y values select the band form, otherwise the mark joins two points on the pair of
// curves. A profile click at 2 with a step of 0.25 gives a band from 2 to 2.25.
std::optional<SelectionMark> CurvPanelModel::Mark() const {
    if (!CurSel.Selection) return std::nullopt;
    SelectionMark m;
    if (CurSel.y1Val < 0 || CurSel.y2Val < 0) {
        m.Band = true;
        m.x1 = CurSel.x1Val;
        m.x2 = CurSel.x1Val + CurSel.Bin;
        return m;
    }
    m.Band = false;
    m.x1 = CurSel.x1Val;
    m.x2 = CurSel.x2Val;
    m.y1 = CurSel.y1Val;
    m.y2 = CurSel.y2Val;
    return m;
}

} // namespace voren::evaluation
