/*
 * Cuts the planes of the CT, dose and structure volumes at the cursor and gives them to three
 * slice panels and a curve view, whose tiles, selection and mouse messages it also handles.
 * ViewPlanes owns the cut slices, while the volumes in Src and the panels are borrowed. A cursor
 * change writes Position and calls RenderNextImage, which cuts through SliceChild, passes raw
 * pointers on in FeedPanels, refreshes the read-outs and then repaints. Src has to be filled
 * before ReInitiate, which takes the index ranges from the CT, and mouse messages are ignored
 * until IsON is set.
 */
#include "evaluation/DoseViewsModel.h"

#include "dose/PlaneInterp.h"
#include "model/Format.h"
#include "model/ShownValues.h"
#include "views/SliceNavigation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace voren::evaluation {

namespace {

using views::AxisMin;
using views::AxisRes;
using views::AxisSize;

// A slice counts only when it exists, reports no error and has pixels, so the callers can treat
// every failed cut as a missing plane.
template <class S>
bool Usable(const std::unique_ptr<S>& s) {
    return s && s->Error == 0 && s->PixelCount() > 0;
}

// Truncates towards zero. The limits are half the int32 range so that the i + 1 formed by the
// callers cannot overflow, however large the position.
int32_t IntPart(double p) {
    return ClampTruncToInt32(p, INT32_MIN / 2, INT32_MAX / 2);
}

// Planes i and i + 1 are interpolated only inside the grid at a fractional
// position outside coarse mode.
bool TwoPlanes(double volPos, int32_t VolSize, bool interp, bool coarse, int32_t& i) {
    // At 10.25 in a volume of 20 planes i is 10 and plane 11 is needed as well. At 10.0 plane 10
    // is enough, and at 19.0 there is no plane 20 to blend with. i is set in either case, so the
    // caller can use it whatever is returned.
    i = IntPart(volPos);
    return !(i + 1 >= VolSize || volPos == std::floor(volPos) || coarse || !interp);
}

} // namespace

std::unique_ptr<TSlice> SliceTheVolume(TVolume& vol, double volPos, int32_t VolSize, Axes axis, bool interp,
                                       bool coarse) {
    // Written as a negated comparison so that NaN is refused together with negative positions.
    if (!(volPos >= 0)) return nullptr;
    int32_t i = 0;
    const bool two = TwoPlanes(volPos, VolSize, interp, coarse, i);
    std::unique_ptr<TSlice> out;
    vol.CreateSlice(out, axis, i, lbDose, true);
    if (!Usable(out)) return nullptr;
    if (!two) return out;
    // Plane i is interpolated towards plane i + 1 in place (element by element).
    std::unique_ptr<TSlice> B;
    vol.CreateSlice(B, axis, i + 1, lbDose, true);
    // If the next plane cannot be cut or has another pixel count, plane i is returned alone: a
    // slightly displaced image rather than none, and no read past the shorter buffer.
    if (!Usable(B) || B->PixelCount() != out->PixelCount()) return out;
    const auto n = static_cast<size_t>(out->PixelCount());
    // Linear weights: at 10.25 a pixel becomes 0.75 of plane 10 plus 0.25 of plane 11.
    InterpolatePlanes({out->dose(), n}, {B->dose(), n}, {out->dose(), n}, out->Wdt, out->Hgt, i, i + 1, volPos);
    return out;
}

// Follows the same path as SliceTheVolume, but on structure masks, which have their own
// interpolation.
std::unique_ptr<TStrucSlice> SliceTheStrVolume(TStrucVolume& vol, double volPos, int32_t VolSize, Axes axis,
                                               bool interp, bool coarse) {
    if (!(volPos >= 0)) return nullptr;
    int32_t i = 0;
    const bool two = TwoPlanes(volPos, VolSize, interp, coarse, i);
    std::unique_ptr<TStrucSlice> out;
    vol.CreateSlice(out, axis, i, lbStruct, true, true);
    if (!Usable(out)) return nullptr;
    if (!two) return out;
    // The two source planes are cut with the last argument false, unlike out, so out cannot serve
    // as a source here. It only receives the interpolated masks, and its uninterpolated content is
    // what remains when either source fails.
    std::unique_ptr<TStrucSlice> A, B;
    vol.CreateSlice(A, axis, i, lbStruct, true, false);
    vol.CreateSlice(B, axis, i + 1, lbStruct, true, false);
    if (!Usable(A) || !Usable(B) || A->PixelCount() != out->PixelCount() || B->PixelCount() != out->PixelCount())
        return out;
    const auto n = static_cast<size_t>(out->PixelCount());
    InterpolateMaskPlanes({A->masks(), n}, {B->masks(), n}, {out->masks(), n}, out->Wdt, out->Hgt, i, i + 1,
                          volPos);
    return out;
}

std::string ValueText(const TDosVolume* vol, const TDosVolume* vol2, bool coarse, bool diff, double ci,
                      double cj, double ck) {
    if (!vol || (diff && !vol2)) return "N/A";
    // One reader serves both volumes, so the two terms of a difference are taken at the same
    // cursor index by the same method. With xMin 0 and resX 0.5, index 3 is read at 1.75, the
    // centre of voxel 3, and index 3.5 at 2.0, halfway to the centre of voxel 4.
    const auto at = [&](const TDosVolume& v) {
        if (coarse) return v.GetValueAtVoxel(IntPart(ci), IntPart(cj), IntPart(ck));
        bool out = false;
        // Voxel centres: a whole index reads that voxel alone.
        return v.getValueAtPoint(v.xMin + (ci + 0.5) * v.resX, v.yMin + (cj + 0.5) * v.resY,
                                 v.zMin + (ck + 0.5) * v.resZ, out);
    };
    // The raw values are subtracted and only the result is formatted, so the difference carries no
    // rounding from the two displayed doses.
    if (diff) return ShownDose(at(*vol) - at(*vol2), 4);
    return ShownDose(at(*vol));
}


DoseViewsModel::DoseViewsModel(std::array<views::ISlicePanel*, 3> slices, ICurveView* curves, DoseViewsHost host)
    : slices_(slices), curves_(curves), host_(std::move(host)) {
    // Child 0 is cut across y, child 1 across x and child 2 across z. The x, y, z cursor index is
    // therefore ViewPlanes[1], [0], [2], an order that recurs in every method handling the cursor.
    static constexpr std::array<int32_t, 4> axes{1, 0, 2, 3};
    for (int32_t i = 0; i < ChildCount; ++i) {
        auto& v = ViewPlanes[size_t(i)];
        v.Axis = axes[size_t(i)];
        // The cast gives both arms of the conditional the common panel type. A null panel stays
        // null here, and the methods test for it before use.
        v.Panel = i < 3 ? static_cast<views::IViewPanel*>(slices_[size_t(i)]) : curves_;
    }
    for (int32_t i = 0; i < ChildCount; ++i) Visible[size_t(i)] = true;
}

DoseViewsModel::~DoseViewsModel() = default;

// The side bar takes its width from the right and the bottom bar its height from below. A client
// area smaller than the bars yields 0 instead of a negative size.
ChildRect DoseViewsModel::Area() const {
    return {0, 0, std::max(0, ClientW - SIZESIDEBAR), std::max(0, ClientH - SIZEBOTBAR)};
}

// RepaintCount counts the requests that reach an existing panel; a null panel is skipped and not
// counted.
void DoseViewsModel::Repaint(views::IViewPanel* p) {
    if (!p) return;
    ++RepaintCount;
    p->Repaint();
}

void DoseViewsModel::Layout() {
    if (host_.LayoutChanged) host_.LayoutChanged();
}

// The first test is negated so that NaN also lands on MinIndex; a plain "less than" would let it
// through both tests.
void DoseViewsModel::ClampPosition(ViewPlane& v) const {
    // Positions stay on the grid whatever sent them (typed, clicked, wheel).
    if (!(v.Position >= v.MinIndex)) v.Position = v.MinIndex;
    if (v.Position > v.MaxIndex) v.Position = v.MaxIndex;
}

// ---- reset

void DoseViewsModel::ReInitiate() {
    // Every child starts unmaximised, but tiles and visibility are not computed here: the new
    // Hidden state takes effect at the next ReLocateChildren.
    for (auto& w : WinStates) w.Restored = true;
    for (int32_t i = 0; i < 3; ++i) {
        auto& v = ViewPlanes[size_t(i)];
        auto* p = Slice(i);
        if (p) p->Initialize();
        v.MinIndex = 0;
        v.CTSlice.reset();
        v.DoseSlice.reset();
        v.SecondSlice.reset();
        v.StrucSlice.reset();
        v.Selected = (i == 0);
        // The last index is one less than the plane count: 100 planes give 0 to 99 and a start at
        // 50. Without a CT the range shrinks to the single index 0.
        v.MaxIndex = Src.CT ? AxisSize(*Src.CT, v.Axis) - 1 : 0;
        v.Position = (v.MaxIndex + 1) / 2.0;
        // Any value different from Position will do: it makes the first SliceChild see a moved
        // plane and cut it.
        v.LastPosition = v.Position - 1;
        if (p) {
            // The callback captures this model, so a panel must not send messages once the model
            // has been destroyed.
            p->State().OnMouseAction = [this](const VORENMessage& m) { MouseActionMsg(m); };
            p->State().Tag = i;
            p->State().Focus = v.Selected;
            p->dosecompflg() = true;
            p->DosVol() = Src.Dose;
            p->UncVol() = Src.Unc;
            p->eDosVol() = nullptr;
            p->eUncVol() = nullptr;
            p->gDosVol() = nullptr;
            p->Slice().stVol = Src.Str;
        }
    }
    auto& c = ViewPlanes[CrvChild];
    c.Position = 0;
    c.LastPosition = -1;
    c.CTSlice.reset();
    c.DoseSlice.reset();
    c.SecondSlice.reset();
    c.StrucSlice.reset();
    c.Selected = false;
    c.Axis = 3;
    if (curves_) {
        curves_->Initialize();
        curves_->State().OnMouseAction = [this](const VORENMessage& m) { MouseActionMsg(m); };
        curves_->State().Tag = CrvChild;
        auto& f = curves_->Fields();
        f.CTVol = Src.CT;
        f.StVol = Src.Str;
        f.DosVol = Src.Dose;
        f.eDosVol = nullptr;
        f.stuVol = Src.Unc;
        // Marks the histograms as not computed, since the volumes behind them have just been
        // replaced.
        f.DVHUpdatedFlg = false;
        f.ShowSigFlg = false;
    }
    // Without a dose the curve view is hidden and the layout has the three slice views only.
    CurveShown = Src.flgDose;
    Hidden[CrvChild] = !Src.flgDose;
    SIZEBOTBAR = 0;
}

void DoseViewsModel::DropExternal() {
    // The loop may run over all children because Slice gives null for the curve view, whose one
    // external pointer is cleared separately below.
    for (int32_t i = 0; i < ChildCount; ++i)
        if (auto* p = Slice(i)) {
            p->eDosVol() = nullptr;
            p->eUncVol() = nullptr;
            p->gDosVol() = nullptr;
        }
    if (curves_) curves_->Fields().eDosVol = nullptr;
    // Cleared last but in the same call, so that the next FeedPanels cannot hand the old pointers
    // to the panels again.
    Src.Ext = Src.ExtUnc = Src.Sub = Src.Gamma = nullptr;
}

void DoseViewsModel::Clear() {
    // Switched off first, so that a mouse message arriving during the clearing is ignored.
    IsON = false;
    for (int32_t i = 0; i < ChildCount; ++i) {
        auto& v = ViewPlanes[size_t(i)];
        v.CTSlice.reset();
        v.DoseSlice.reset();
        v.SecondSlice.reset();
        v.StrucSlice.reset();
        if (auto* p = Slice(i)) {
            // imgD holds raw pointers to the slices freed just above; they have to be null before
            // the panel is used again, including by Clean below.
            auto& d = p->State().imgD;
            d.pimage.fill(nullptr);
            d.pdose.fill(nullptr);
            d.pstru.fill(nullptr);
            p->DosVol() = nullptr;
            p->UncVol() = nullptr;
            p->eDosVol() = nullptr;
            p->eUncVol() = nullptr;
            p->gDosVol() = nullptr;
            p->Slice().stVol = nullptr;
        }
        if (v.Panel) v.Panel->Clean();
    }
    if (curves_) {
        auto& f = curves_->Fields();
        f.CTVol = nullptr;
        f.StVol = nullptr;
        f.DosVol = f.eDosVol = nullptr;
        f.stuVol = nullptr;
    }
    // Puts the display settings back to their defaults along with the volumes. With Src.CT null,
    // RenderNextImage, FeedPanels and SliceChild return at once.
    Src = DoseViewSources{};
    ClearReadouts();
}

void DoseViewsModel::ClearReadouts() {
    for (std::string* t : {&edSag, &edAx, &edCor, &edDose, &edDoseSig, &edeDose, &edDosDif}) t->clear();
}

// ---- layout

void DoseViewsModel::ReLocateChildren() {
    // Only children that are not hidden count towards the tiles, so hiding one lets the others
    // share its room.
    int32_t n = 0;
    for (int32_t i = 0; i < ChildCount; ++i) {
        Visible[size_t(i)] = !Hidden[size_t(i)];
        if (Visible[size_t(i)]) ++n;
    }
    // Leaves before the divisions below, which would have zero rows and zero tiles.
    if (n == 0) {
        Layout();
        return;
    }
    const ChildRect a = Area();
    // Rounded up: 3 children need (3 + 2) / 3 = 1 row, 4 need 6 / 3 = 2.
    const int32_t rows = (n + ChildrenPerRow - 1) / ChildrenPerRow;
    const int32_t rowH = a.H / rows;
    int32_t placed = 0, row = 0, inRow = 0;
    // Each row is divided by the number of children it really holds. With four children the first
    // row has three tiles of a third of the width, and the curve view gets the second row across
    // the full width.
    int32_t tiles = std::min(n, ChildrenPerRow);
    for (int32_t i = 0; i < ChildCount; ++i) {
        const int32_t w = a.W / tiles;
        const ChildRect r{a.L + inRow * w, a.T + row * rowH, w, rowH};
        // A hidden child is given bounds too, but it does not use up a place: the next shown child
        // receives the same tile.
        RePosChild(i, r);
        if (Hidden[size_t(i)]) continue;
        ++placed;
        // A new row is begun only while children remain to be placed, which keeps tiles at 1 or
        // more for the division above.
        if (++inRow == tiles && placed < n) {
            ++row;
            inRow = 0;
            tiles = std::min(n - placed, ChildrenPerRow);
        }
    }
    // A maximised child keeps the area alone.
    for (int32_t i = 0; i < ChildCount; ++i)
        if (!WinStates[size_t(i)].Restored)
            for (int32_t k = 0; k < ChildCount; ++k) Visible[size_t(k)] = (k == i);
    // The host is told once, after bounds and visibility are both final.
    Layout();
}

void DoseViewsModel::RePosChild(int32_t n, const ChildRect& r) {
    auto& w = WinStates[size_t(n)];
    // The tile is recorded even for a maximised child, whose present bounds stay the whole area. A
    // resize while maximised thus leaves RestoreChild an up-to-date tile to return to.
    w.Bounds = r;
    Current[size_t(n)] = w.Restored ? r : Area();
}

void DoseViewsModel::MaximizeChild(int32_t n) {
    if (n < 0 || n >= ChildCount) return;
    auto& w = WinStates[size_t(n)];
    // The tile is saved only on the way out of the restored state; maximising twice would
    // otherwise store the full area as the tile.
    if (w.Restored) w.Bounds = Current[size_t(n)];
    Current[size_t(n)] = Area();
    w.Restored = false;
    for (int32_t k = 0; k < ChildCount; ++k) Visible[size_t(k)] = (k == n);
    // The host moves the parents first, because fitting the image and placing the scales depend on
    // the new bounds.
    Layout();
    if (host_.FitImage) host_.FitImage(n);
    if (host_.PlaceScales) host_.PlaceScales(n);
}

// Gives the child its tile back but leaves Visible alone, so the siblings hidden by MaximizeChild
// reappear only through RestoreAnyChild or ReLocateChildren.
void DoseViewsModel::RestoreChild(int32_t n) {
    if (n < 0 || n >= ChildCount) return;
    auto& w = WinStates[size_t(n)];
    Current[size_t(n)] = w.Bounds;
    w.Restored = true;
    Layout();
    if (host_.FitImage) host_.FitImage(n);
    if (host_.PlaceScales) host_.PlaceScales(0);
}

void DoseViewsModel::RestoreAnyChild() {
    for (int32_t i = 0; i < ChildCount; ++i)
        if (!WinStates[size_t(i)].Restored) RestoreChild(i);
    // Done after the loop because a maximised child had switched off its siblings. A child taken
    // out of the layout stays invisible.
    for (int32_t i = 0; i < ChildCount; ++i) Visible[size_t(i)] = !Hidden[size_t(i)];
    Layout();
}

void DoseViewsModel::MinimizeCurves() {
    // The bar height and the hidden mark are set before ReLocateChildren, which reads both to size
    // the remaining tiles.
    SIZEBOTBAR = BottomBarMin;
    Hidden[CrvChild] = true;
    // A curve view still marked as maximised would make ReLocateChildren show it alone, in spite
    // of being hidden.
    if (!WinStates[CrvChild].Restored) RestoreChild(CrvChild);
    ReLocateChildren();
}

void DoseViewsModel::RestoreCurves() {
    if (!Src.flgDose) return;
    SIZEBOTBAR = 0;
    Hidden[CrvChild] = false;
    // The tiles are computed first, so that RestoreAnyChild returns a maximised child to its place
    // in the new four-child layout and not to the old one.
    ReLocateChildren();
    RestoreAnyChild();
}

void DoseViewsModel::ToggleSideBar() {
    SIZESIDEBAR = SIZESIDEBAR == SideBarWide ? SideBarNarrow : SideBarWide;
    ReLocateChildren();
}

// ---- selection

bool DoseViewsModel::SelectChild(int32_t n, bool force) {
    // Taken before the flags change, since the view losing the focus has to be repainted as well.
    const int32_t old = GetSelected();
    const bool already = n >= 0 && n < ChildCount && ViewPlanes[size_t(n)].Selected;
    if (already && !force) return false;
    for (int32_t i = 0; i < ChildCount; ++i) {
        auto& v = ViewPlanes[size_t(i)];
        // A hidden child cannot be selected. Asking for one, or for an index out of range,
        // deselects all, and GetSelected then answers 0.
        v.Selected = (i == n && !Hidden[size_t(i)]);
        if (host_.ParentFocus) host_.ParentFocus(i, v.Selected);
        if (v.Panel) v.Panel->State().Focus = v.Selected;
    }
    const int32_t now = GetSelected();
    Repaint(ViewPlanes[size_t(old)].Panel);
    if (now != old) Repaint(ViewPlanes[size_t(now)].Panel);
    return now != old;
}

int32_t DoseViewsModel::GetSelected() const {
    for (int32_t i = 0; i < ChildCount; ++i)
        if (ViewPlanes[size_t(i)].Selected) return i;
    // Child 0 stands in when nothing is selected, so the result can index the arrays without a
    // test.
    return 0;
}

// ---- rendering

void DoseViewsModel::SliceChild(int32_t n, bool force) {
    if (n < 0 || n >= 3 || !Src.CT) return;
    auto& v = ViewPlanes[size_t(n)];
    ClampPosition(v);
    const auto axis = static_cast<Axes>(v.Axis);
    const int32_t size = v.MaxIndex + 1; // planes along the axis: 0 .. MaxIndex
    const bool changed = v.Position != v.LastPosition || force;
    if (changed || !v.CTSlice) {
        // The CT is cut first because it decides whether the position can be shown at all; dose
        // and structures then follow at the position it settled on.
        auto s = SliceTheVolume(*Src.CT, v.Position, size, axis, true, Src.Coarse);
        if (!s) {
            // If the CT gives no plane here, the view goes back to the last position drawn. The
            // clamp covers the starting value -1, which becomes 0.
            v.Position = v.LastPosition;
            ClampPosition(v);
            s = SliceTheVolume(*Src.CT, v.Position, size, axis, true, Src.Coarse);
            if (!s) return;
        }
        // The range is that of the whole volume, not of this plane, so that a grey level means the
        // same value while scrolling.
        s->sMin = Src.CT->iMin;
        s->sMax = Src.CT->iMax;
        v.CTSlice = std::move(s);
    }
    if (Src.flgDose && Src.Dose && (changed || !v.DoseSlice)) {
        auto d = SliceTheVolume(*Src.Dose, v.Position, size, axis, true, Src.Coarse);
        if (d) {
            d->sMin = Src.Dose->fMin;
            d->sMax = Src.Dose->fMax;
        }
        v.DoseSlice = std::move(d);
        // A second slice belongs to blending only; dropping it here keeps one cut in another mode
        // or at another position from surviving.
        v.SecondSlice.reset();
        if (Src.Ext) {
            switch (Src.Mode) {
            case views::dcmBlend: {
                auto e = SliceTheVolume(*Src.Ext, v.Position, size, axis, true, Src.Coarse);
                // Both doses are put on one range so that equal colours mean equal values. Doses
                // of 0 to 60 and 1 to 66 are both scaled from 0 to 66.
                const double lo = std::min(Src.Dose->fMin, Src.Ext->fMin);
                const double hi = std::max(Src.Dose->fMax, Src.Ext->fMax);
                if (e) {
                    e->sMin = lo;
                    e->sMax = hi;
                }
                if (v.DoseSlice) {
                    v.DoseSlice->sMin = lo;
                    v.DoseSlice->sMax = hi;
                }
                v.SecondSlice = std::move(e);
                break;
            }
            case views::dcmSubstract:
                if (Src.Sub) {
                    auto s = SliceTheVolume(*Src.Sub, v.Position, size, axis, true, Src.Coarse);
                    // The range is made symmetric so that a zero difference lies in its middle:
                    // extremes of -0.4 and 1.2 give -1.2 to 1.2.
                    const double m = std::max(std::fabs(Src.Sub->fMin), std::fabs(Src.Sub->fMax));
                    if (s) {
                        s->sMin = -m;
                        s->sMax = m;
                    }
                    // The difference takes the place of the reference dose in the main slot. When
                    // Src.Sub is not there yet, the plain dose cut above remains.
                    v.DoseSlice = std::move(s);
                }
                break;
            case views::dcmGamma:
                if (Src.Gamma) {
                    auto g = SliceTheVolume(*Src.Gamma, v.Position, size, axis, true, Src.Coarse);
                    if (g) g->sMax = std::max(std::fabs(Src.Gamma->fMin), std::fabs(Src.Gamma->fMax));
                    v.DoseSlice = std::move(g);
                }
                break;
            }
        }
    }
    if (Src.flgStr && Src.Str && (v.Position != v.LastPosition || !v.StrucSlice))
        v.StrucSlice = SliceTheStrVolume(*Src.Str, v.Position, size, axis, true, Src.Coarse);
    // Written last, because the CT, dose and structure steps all rely on the previous value to
    // tell whether the plane moved.
    v.LastPosition = v.Position;
}

// Has to run after SliceChild: a new cut frees the old slice, and the raw pointers stored here
// would still refer to it.
void DoseViewsModel::FeedPanels() {
    if (!Src.CT) return;
    const TCTVolume& c = *Src.CT;
    const double cx = ViewPlanes[1].Position, cy = ViewPlanes[0].Position, cz = ViewPlanes[2].Position;
    const bool both = Src.Dose && Src.Ext;
    // With a single dose there is no common maximum, and 1.0 is passed instead.
    const double comMax = both ? std::max(Src.Dose->fMax, Src.Ext->fMax) : 1.0;
    for (int32_t i = 0; i < ChildCount; ++i) {
        auto& v = ViewPlanes[size_t(i)];
        if (!v.Panel) continue;
        auto& d = v.Panel->State().imgD;
        d.Axis = static_cast<Axes>(v.Axis == 3 ? 3 : v.Axis);
        d.DoseUnits = v.Axis == 3 && !Src.AxisDoseUnits.empty() ? Src.AxisDoseUnits : Src.DoseUnits;
        d.ExtDoseUnits = Src.ExtDoseUnits;
        d.DifDoseUnits = Src.DifDoseUnits;
        if (Src.Str) {
            d.pslist = Src.Str->StrList;
            d.scount = Src.Str->StrCount;
        } else {
            d.scount = 0;
        }
        d.Orientation = c.vTransform.Orientation;
        d.ComMax = comMax;
        // The curve view needs only the cursor, in plain x, y, z order. The slice panels below get
        // it rearranged by InPanelFrame, like the sizes and origins.
        if (v.Axis == 3) {
            d.iPos = {cx, cy, cz};
            continue;
        }
        auto* p = Slice(i);
        if (p) p->DoseDispMode() = Src.Mode;
        const auto a = size_t(v.Axis);
        d.pimage.fill(nullptr);
        d.pdose.fill(nullptr);
        d.pstru.fill(nullptr);
        // The slots are indexed by axis and not by child: a z view fills pimage[2] and pdose[2],
        // with its second dose in pdose[5]. The other slots were emptied above.
        d.pimage[a] = v.CTSlice.get();
        d.pdose[a] = v.DoseSlice.get();
        d.pdose[3 + a] = v.SecondSlice.get();
        d.pstru[a] = v.StrucSlice.get();
        // A difference or gamma is drawn from one plane, so the second slot is emptied even if the
        // view still holds a slice from blending.
        if ((Src.Mode == views::dcmSubstract && Src.Sub) || (Src.Mode == views::dcmGamma && Src.Gamma))
            d.pdose[3 + a] = nullptr;
        if (p) {
            p->UncVol() = Src.Unc;
            p->eDosVol() = Src.Ext;
            p->eUncVol() = Src.ExtUnc;
            p->gDosVol() = Src.Mode == views::dcmGamma ? Src.Gamma : nullptr;
            p->CoarseFlg() = Src.Coarse;
        }
        d.Size3D = views::InPanelFrame(v.Axis, c.SizeX, c.SizeY, c.SizeZ);
        d.Min3D = views::InPanelFrame(v.Axis, c.xMin, c.yMin, c.zMin);
        d.Res3D = views::InPanelFrame(v.Axis, c.resX, c.resY, c.resZ);
        d.CC3D = views::InPanelFrame(v.Axis, c.iOrg, c.jOrg, c.kOrg);
        d.iPos = views::InPanelFrame(v.Axis, cx, cy, cz);
    }
}

void DoseViewsModel::UpdateReadouts() {
    // Without a dose there is nothing to read out, and nothing of a dose shown before.
    if (!Src.flgDose || !Src.CT) return ClearReadouts();
    const TCTVolume& c = *Src.CT;
    const double ci = ViewPlanes[1].Position, cj = ViewPlanes[0].Position, ck = ViewPlanes[2].Position;
    // The position shown is the lower edge of the voxel holding the cursor: with xMin -10 and resX
    // 0.25, index 42.7 gives -10 + 42 x 0.25 = 0.50.
    edSag = Format("%3.2f", {c.xMin + c.resX * IntPart(ci)});
    edAx = Format("%3.2f", {c.yMin + c.resY * IntPart(cj)});
    edCor = Format("%3.2f", {c.zMin + c.resZ * IntPart(ck)});
    edDose = ValueText(Src.Dose, nullptr, Src.Coarse, false, ci, cj, ck);
    edDoseSig = ValueText(Src.Unc, nullptr, Src.Coarse, false, ci, cj, ck);
    edeDose = ValueText(Src.Ext, nullptr, Src.Coarse, false, ci, cj, ck);
    edDosDif = ValueText(Src.Dose, Src.Ext, Src.Coarse, true, ci, cj, ck);
}

void DoseViewsModel::RenderNextImage(bool, bool ChgScr, bool, bool UpdateDVHs) {
    if (!Src.CT) return;
    // ChgScr also forces the cut, which is how a change of mode or volume reaches the screen when
    // the cursor has not moved.
    for (int32_t i = 0; i < 3; ++i) SliceChild(i, ChgScr);
    FeedPanels();
    UpdateReadouts();
    for (int32_t i = 0; i < 3; ++i)
        if (auto* p = Slice(i)) {
            // The image is rebuilt after FeedPanels has delivered the new slices and before the
            // repaint that shows it.
            if (ChgScr) p->SetImage(true);
            Repaint(p);
        }
    // Dose-volume histograms describe whole structures and do not follow the cursor, so they are
    // updated on request only. The other curve types are updated at every render while the view is
    // shown.
    if (curves_ && CurveShown && (UpdateDVHs || curves_->Fields().curvtype != views::ctDVH))
        curves_->UpdateCurves(false);
}

// ---- mouse protocol

void DoseViewsModel::MouseActionMsg(const VORENMessage& m) {
    if (!IsON) return;
    // Param2 is the child for presses and moves only. For the colour scale it is the flag of
    // ApplyDoseWindow, and for MoveSlices the axis.
    const int32_t child = m.Param2;
    switch (m.MsgCode) {
    case msg::MouseDown:
        SelectChild(child, false);
        if (m.Param1 == views::mflag::Context) {
            if (host_.PopupMenu)
                host_.PopupMenu(child, ClampTruncToInt32(m.dParam1, INT32_MIN, INT32_MAX),
                                ClampTruncToInt32(m.dParam2, INT32_MIN, INT32_MAX));
        } else if (m.Param1 == views::mflag::Navigate) {
            NavigatePlanes(child, m.dParam1, m.dParam2);
        }
        break;
    case msg::MouseMove:
        // Moving without a button action selects the view under the pointer. SelectChild returns
        // early when it is selected already, so this costs no repaint at each move.
        if (m.Param1 == views::mflag::None) SelectChild(child, false);
        else if (m.Param1 == views::mflag::Navigate) NavigatePlanes(child, m.dParam1, m.dParam2);
        else if (m.Param1 == views::mflag::Zoom) Zooming(child, m.dParam1, m.dParam2);
        else if (m.Param1 == views::mflag::Pan) Paning(child, m.dParam1, m.dParam2);
        break;
    case msg::MouseUp:
        if (m.Param1 == views::mflag::ColorScale) ApplyDoseWindow(m.Param2, m.dParam1, m.dParam2);
        break;
    case msg::CTWindowChanged:
        if (m.Param1 == views::mflag::Window) Windowing(m.dParam1, m.dParam2);
        break;
    case msg::MoveSlices:
        SetPlaneAtCoordinate(m.Param2, m.dParam1);
        break;
    default:
        break;
    }
}

void DoseViewsModel::NavigatePlanes(int32_t child, double p1, double p2) {
    if (child < 0 || child > 2) return;
    // The present positions are kept before PlacePlanes overwrites them, so SliceChild can detect
    // the move and has a place to return to.
    for (int32_t i = 0; i < 3; ++i) ViewPlanes[size_t(i)].LastPosition = ViewPlanes[size_t(i)].Position;
    // The positions are passed in child order, that is y, x, z.
    views::PlacePlanes(child, p1, p2, ViewPlanes[0].Position, ViewPlanes[1].Position, ViewPlanes[2].Position);
    for (int32_t i = 0; i < 3; ++i) ClampPosition(ViewPlanes[size_t(i)]);
    RenderNextImage(true, true, false, false);
}

void DoseViewsModel::Zooming(int32_t child, double, double dy) {
    // Nothing is repainted when the zoom was not applied. All three views are repainted otherwise,
    // not only the one dragged in.
    if (!views::ZoomPanels(slices_, child, dy)) return;
    for (int32_t k = 0; k < 3; ++k) Repaint(Slice(k));
}

void DoseViewsModel::Paning(int32_t child, double dx, double dy) {
    if (views::PanPanels(slices_, child, dx, dy)) RefreshAll();
}

void DoseViewsModel::Windowing(double wc, double ww) {
    for (int32_t i = 0; i < 3; ++i)
        if (auto* p = Slice(i)) {
            p->SetCTWindow(wc, ww, true, false);
            Repaint(p);
        }
}

void DoseViewsModel::ApplyDoseWindow(int32_t flag, double low, double high) {
    for (int32_t i = 0; i < 3; ++i)
        if (auto* p = Slice(i)) {
            // Set for any flag, so the colour map is renewed even when low and high are not
            // applied; only flag 0 makes them the new window.
            p->maprefresh() = true;
            if (flag == 0) p->SetDoseWindow(low, high, false);
            Repaint(p);
        }
}

void DoseViewsModel::SetPlaneAtCoordinate(int32_t axis, double x) {
    // A coordinate that is not finite is refused here, since clamping would silently move the
    // plane to an end of the volume.
    if (!Src.CT || axis < 0 || axis > 2 || !std::isfinite(x)) return;
    const double res = AxisRes(*Src.CT, axis);
    if (!(res > 0)) return;
    for (int32_t i = 0; i < 3; ++i) {
        auto& v = ViewPlanes[size_t(i)];
        if (v.Axis != axis) continue;
        // With a lower bound of -10 and a voxel size of 0.25, the coordinate 0.6 gives the
        // fractional index 42.4, which is then cut by interpolation.
        v.Position = (x - AxisMin(*Src.CT, axis)) / res;
        ClampPosition(v);
    }
    RenderNextImage(true, true, false, false);
}

// Changes the positions only; the caller has to render. The clamp matters for an axis with one
// plane, where 0 / 2 + 1 = 1 is brought back to 0.
void DoseViewsModel::CenterPlanes() {
    if (!Src.CT) return;
    for (int32_t i = 0; i < 3; ++i) {
        auto& v = ViewPlanes[size_t(i)];
        v.Position = (AxisSize(*Src.CT, v.Axis) - 1) / 2.0 + 1;
        ClampPosition(v);
    }
}

// Bounds include their edges, so a point on an edge shared by two tiles goes to the child with the
// lower index.
int32_t DoseViewsModel::ChildAtPoint(int32_t x, int32_t y) const {
    for (int32_t i = 0; i < ChildCount; ++i)
        if (Visible[size_t(i)] && Current[size_t(i)].Contains(x, y)) return i;
    return -1;
}

bool DoseViewsModel::StepPlaneByWheel(int32_t delta, int32_t x, int32_t y) {
    if (delta == 0) return false;
    const int32_t n = ChildAtPoint(x, y);
    if (n < 0 || n > 2) return false;
    auto& v = ViewPlanes[size_t(n)];
    // StepPlane keeps to the index range and says whether the position changed; at the end of the
    // range nothing is drawn.
    if (!views::StepPlane(v.Position, v.LastPosition, v.MinIndex, v.MaxIndex, delta)) return false;
    RenderNextImage(true, true, false, false);
    return true;
}

void DoseViewsModel::ResetImage() {
    for (int32_t i = 0; i < 3; ++i)
        if (auto* p = Slice(i)) {
            // The map is marked for renewal and the image rebuilt before the repaint, so the new
            // transform shows at once.
            p->iTr() = {1.0, 0, 0};
            p->maprefresh() = true;
            p->SetImage(true);
            Repaint(p);
        }
}

void DoseViewsModel::SetZoomTool() {
    // Acts on the selected slice view alone. When the curve view is selected, Slice gives null and
    // no tool changes.
    if (auto* p = Slice(GetSelected())) p->State().dstate = views::dsZoom;
}

void DoseViewsModel::SetPanTool() {
    if (auto* p = Slice(GetSelected())) p->State().dstate = views::dsPan;
}

void DoseViewsModel::RefreshAll() {
    for (int32_t i = 0; i < ChildCount; ++i) Repaint(ViewPlanes[size_t(i)].Panel);
}

void DoseViewsModel::GoToVoxel(int32_t i, int32_t j, int32_t k) {
    ViewPlanes[1].Position = i;
    ViewPlanes[0].Position = j;
    ViewPlanes[2].Position = k;
    // Indices outside the CT are moved to the nearest plane instead of being refused, unlike the
    // typed point in SetPoint.
    for (int32_t n = 0; n < 3; ++n) ClampPosition(ViewPlanes[size_t(n)]);
    RenderNextImage(true, false, false, false);
}

bool DoseViewsModel::SetPoint(double x, double y, double z) {
    if (!Src.CT) return false;
    const TCTVolume& c = *Src.CT;
    // Written as one negated condition so that a NaN coordinate counts as outside.
    if (!(x >= c.xMin && x <= c.xMax && y >= c.yMin && y <= c.yMax && z >= c.zMin && z <= c.zMax)) return false;
    ViewPlanes[1].Position = (x - c.xMin) / c.resX;
    ViewPlanes[0].Position = (y - c.yMin) / c.resY;
    ViewPlanes[2].Position = (z - c.zMin) / c.resZ;
    // A point on the upper bound passes the test but lies one past the last index: from 0 to 10
    // with voxels of 0.5 it gives 20, which is clamped to 19.
    for (int32_t n = 0; n < 3; ++n) ClampPosition(ViewPlanes[size_t(n)]);
    RenderNextImage(true, false, false, false);
    return true;
}

} // namespace voren::evaluation
