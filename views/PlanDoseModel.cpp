/*
 * Runs the plan and dose display: owns the loaded volumes and the plan copy, cuts three orthogonal
 * planes through them and lends the results to panels it does not own. A load goes through Adopt,
 * then SetupPanels, then InitControls, which sets IsOn_ at its end. Mouse messages, wheel steps
 * and commands change plane positions, windows or beam state. Position changes go through
 * RenderNextImage, which cuts, refreshes the panels' raw pointers and repaints. CleanUp withdraws
 * those pointers before it frees the volumes.
 */
#include "views/PlanDoseModel.h"

#include "dose/PlaneInterp.h"
#include "dose/ProjectVolumes.h"
#include "model/Format.h"
#include "model/Linacs.h"
#include "model/Project.h"
#include "model/ShownValues.h"
#include "model/UiServices.h"
#include "views/SetupDialogs.h"
#include "views/SliceNavigation.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace voren::views {

namespace {

// Whole positions need no interpolation: 12.0 gives false, 12.5 gives true.
bool FracPart(double p) { return p != std::floor(p); }

// A cut can fail by giving no slice, by setting Error or by holding no pixels; callers treat all
// three alike.
bool Usable(const std::unique_ptr<TSlice>& s) { return s && s->Error == 0 && s->PixelCount() > 0; }

} // namespace

// Position p is in plane units. With L = 99, p = 97.5 gives a = 97 and blends planes 97 and 98
// half and half. At p = 98.5 the test 99 > 99 fails, so plane 98 is returned unblended.
std::unique_ptr<TSlice> SliceTheVolume(TVolume& vol, Axes axis, double p, int32_t L) {
    // Written as a negated comparison so that NaN is refused along with negative positions, before
    // the cast to an integer, which would be undefined for NaN.
    if (!(p >= 0)) return nullptr;
    const auto a = static_cast<int32_t>(p);
    if (a >= AxisSize(vol, axis)) return nullptr;
    std::unique_ptr<TSlice> out;
    if (L > a + 1 && FracPart(p)) {
        std::unique_ptr<TSlice> A, B;
        vol.CreateSlice(A, axis, a, lbDose, true);
        vol.CreateSlice(B, axis, a + 1, lbDose, true);
        // The result is cut as a slice of its own to get a buffer and the Wdt and Hgt of the
        // plane; the interpolation then writes over its dose values. A and B are only read and are
        // freed on return.
        vol.CreateSlice(out, axis, a + 1, lbDose, true);
        if (!Usable(A) || !Usable(B) || !Usable(out)) return nullptr;
        // The pixel count of the result is used as the length of all three buffers, so the three
        // cuts must have the same size. They do as long as they come from one volume and one axis.
        const auto n = static_cast<size_t>(out->PixelCount());
        InterpolatePlanes({A->dose(), n}, {B->dose(), n}, {out->dose(), n}, out->Wdt, out->Hgt, a, a + 1, p);
        return out;
    }
    vol.CreateSlice(out, axis, a, lbDose, true);
    return Usable(out) ? std::move(out) : nullptr;
}

// Follows the same plane rules as SliceTheVolume, so a structure slice and a CT slice cut with the
// same p and L lie on the same plane or the same pair of planes. It blends masks instead of dose
// values.
std::unique_ptr<TStrucSlice> SliceTheStrVolume(TStrucVolume& vol, Axes axis, double p, int32_t L) {
    if (!(p >= 0)) return nullptr;
    const auto a = static_cast<int32_t>(p);
    if (a >= AxisSize(vol, axis)) return nullptr;
    const auto ok = [](const std::unique_ptr<TStrucSlice>& s) {
        return s && s->Error == 0 && s->PixelCount() > 0;
    };
    std::unique_ptr<TStrucSlice> out;
    if (L > a + 1 && FracPart(p)) {
        std::unique_ptr<TStrucSlice> A, B;
        vol.CreateSlice(A, axis, a, lbStruct, true, false);
        vol.CreateSlice(B, axis, a + 1, lbStruct, true, false);
        vol.CreateSlice(out, axis, a + 1, lbStruct, true, true);
        if (!ok(A) || !ok(B) || !ok(out)) return nullptr;
        const auto n = static_cast<size_t>(out->PixelCount());
        InterpolateMaskPlanes({A->masks(), n}, {B->masks(), n}, {out->masks(), n}, out->Wdt, out->Hgt, a, a + 1,
                              p);
        return out;
    }
    vol.CreateSlice(out, axis, a, lbStruct, true, true);
    return ok(out) ? std::move(out) : nullptr;
}

// ViewPlanes has 8 slots but only 6 panels. Slots 6 and 7 keep a null Panel, and any of the six
// may be null too, which is why loops over the array test Panel before using it.
PlanDoseModel::PlanDoseModel(PlanDosePanels panels, PlanDoseHost host)
    : panels_(panels), host_(std::move(host)) {
    for (int32_t i = 0; i < 3; ++i) ViewPlanes[size_t(i)].Panel = panels_.slice[size_t(i)];
    ViewPlanes[pnBEV].Panel = panels_.bev;
    ViewPlanes[pnDVH].Panel = panels_.dvh;
    ViewPlanes[pn3D].Panel = panels_.p3d;
}

PlanDoseModel::~PlanDoseModel() = default;

bool PlanDoseModel::Adopt(std::unique_ptr<TCTVolume> ct, std::unique_ptr<TDosVolume> dose,
                          std::unique_ptr<TDosVolume> unc, std::unique_ptr<TStrucVolume> str,
                          std::unique_ptr<TMachine> linac, uint64_t visibility) {
    // The panels still hold raw pointers into the previous volumes, so these are withdrawn before
    // the members are overwritten. It also means that a call without a CT leaves nothing loaded.
    CleanUp();
    if (!ct) return false;
    CTVol_ = std::move(ct);
    DOSVOL_ = std::move(dose);
    dstuVol_ = std::move(unc);
    theLinac_ = std::move(linac);
    flgCT = true;
    flgDose = DOSVOL_ != nullptr;
    flgSTUs = flgDose && dstuVol_ != nullptr;
    // A structure set with no structures counts as none: sVol_ stays null and the set is freed on
    // return.
    flgSTR = str && str->StrCount > 0;
    if (flgSTR) {
        sVol_ = std::move(str);
        // The mask has 64 bits, and shifting by 64 or more is undefined, so structures from index
        // 64 on keep the IsActive they came with. Example: visibility 5 (binary 101) activates
        // structures 0 and 2 and deactivates the other ones below 64.
        for (int32_t s = 0; s < sVol_->StrCount && s < 64; ++s)
            sVol_->StrList[size_t(s)].IsActive = ((visibility >> s) & 1u) != 0;
        if (flgDose && flgSTUs) sVol_->DoseStatistics(*DOSVOL_, dstuVol_.get());
    }
    // Newly loaded dose is in eV/g, so the calibration state left by an earlier conversion to Gy
    // is reset with the units.
    DoseUnits = "eV/g";
    GyCalibrated = true;
    GyCalibrationRefused = false;
    return true;
}

bool PlanDoseModel::LoadVolumes(const TProject& project) {
    const auto info = VolumeInfoOf(project);
    const std::filesystem::path dir(project.Path);
    std::error_code ec;
    // Either file name is enough. The overloads with an error code make a missing or unreadable
    // directory count as no dose file instead of throwing.
    const bool doseFile = std::filesystem::is_regular_file(dir / (project.Id + "-dose.f0"), ec) ||
                          std::filesystem::is_regular_file(dir / (project.Id + "-dose.bin"), ec);
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    // The flags go in as requests and are tested after the call as results, so dose and
    // uncertainty are asked for only when a dose file exists.
    bool lct = true, ldose = doseFile, lunc = doseFile;
    LoadProjectVolumes(info, ct, dose, unc, lct, ldose, lunc, dosethr, 0);
    // Adopt is not reached on this path, so the earlier volumes are dropped here; a failed load
    // never leaves the old patient on show.
    if (!lct || !ct) {
        CleanUp();
        return false;
    }
    if (!ldose) dose.reset();
    if (!lunc) unc.reset();
    std::unique_ptr<TStrucVolume> str;
    // The structures are loaded against the new CT, which must therefore still be owned here; it
    // is moved into Adopt only afterwards.
    if (!LoadStructureVolume(info, str, ct.get())) str.reset();
    std::unique_ptr<TMachine> linac;
    // The window works on a copy of the plan, so an edit reaches the project only when it is
    // assigned back, as EditFieldParameters does.
    linac = CloneLinac(project.Linac());
    return Adopt(std::move(ct), std::move(dose), std::move(unc), std::move(str), std::move(linac),
                 GlobalStructureVisibility().Mask());
}

// Expects the volumes to be in place, since it hands their raw pointers to the panels. It must run
// again after each load, because CleanUp has set those pointers to null.
void PlanDoseModel::SetupPanels() {
    for (auto& w : WinStates) w.Restored = true;
    // Indexed by panel number: panel 0 (axial) cuts along Y, panel 1 (sagittal) along X and panel
    // 2 (coronal) along Z.
    static constexpr std::array<Axes, 3> axes{AxisY, AxisX, AxisZ};
    for (int32_t i = 0; i < 3; ++i) {
        auto& v = ViewPlanes[size_t(i)];
        v.FirstIndex = 0;
        v.CTSlice.reset();
        v.DoseSlice.reset();
        v.StrSlice.reset();
        v.Focused = (i == 0);
        v.Axis = axes[size_t(i)];
        v.LastIndex = CTVol_ ? AxisSize(*CTVol_, v.Axis) - 1 : 0;
        // Starts in the middle of the volume: 100 planes give position 50.0, while 101 planes give
        // 50.5, a blend of planes 50 and 51.
        v.Pos = (v.LastIndex + 1) / 2.0;
        // Any value other than Pos would do: the difference makes CutPlanes treat the plane as
        // moved on the first render.
        v.PrevPos = v.Pos - 1;
        if (auto* p = SlicePanel(i)) {
            p->Initialize();
            // The handler captures this model, so the model must outlive any mouse message its
            // panels can still deliver.
            p->State().OnMouseAction = [this](const VORENMessage& m) { MouseActionMsg(m); };
            p->State().Tag = i;
            p->Slice().DosVol = DOSVOL_.get();
            p->Slice().UncVol = dstuVol_.get();
            p->Slice().stVol = sVol_.get();
        }
    }
    // The three remaining panels have no plane of their own to step through, so their range is the
    // single index 0. They still need an axis, because FillImageData orders its coordinates by it.
    const auto reset = [this](int32_t i, Axes axis) {
        auto& v = ViewPlanes[size_t(i)];
        v.FirstIndex = 0;
        v.LastIndex = 0;
        v.Pos = 0;
        v.PrevPos = -1;
        v.CTSlice.reset();
        v.DoseSlice.reset();
        v.StrSlice.reset();
        v.Focused = false;
        v.Axis = axis;
        if (v.Panel) {
            v.Panel->Initialize();
            v.Panel->State().OnMouseAction = [this](const VORENMessage& m) { MouseActionMsg(m); };
            v.Panel->State().Tag = i;
        }
    };
    reset(pn3D, AxisY);
    if (panels_.p3d) {
        panels_.p3d->dVol() = DOSVOL_.get();
        panels_.p3d->sVol() = sVol_.get();
    }
    reset(pnBEV, AxisY);
    if (panels_.bev) {
        panels_.bev->BEV().CTVol = CTVol_.get();
        panels_.bev->BEV().STVol = sVol_.get();
    }
    reset(pnDVH, AxisXYZ);
    if (panels_.dvh) {
        auto& f = panels_.dvh->Fields();
        f.CTVol = CTVol_.get();
        f.STVol = sVol_.get();
        f.DOSVOL = DOSVOL_.get();
        f.STUVOL = dstuVol_.get();
    }
}

void PlanDoseModel::InitControls() {
    // While this is false MouseActionMsg and ChangeColorNotify return at once, so nothing acts on
    // a half-prepared window. It turns true only near the end, when panels, grid and edits are
    // filled.
    IsOn_ = false;
    // Exactly one of the beam's-eye view and the DVH chart is in the layout: the chart when there
    // is a dose to plot, otherwise the beam's-eye view.
    Hidden[pnBEV] = flgDose;
    Hidden[pnDVH] = !flgDose;
    if (host_.ParentHidden) {
        host_.ParentHidden(pnBEV, Hidden[pnBEV]);
        host_.ParentHidden(pnDVH, Hidden[pnDVH]);
    }
    if (panels_.bev) panels_.bev->BEV().Hidden = Hidden[pnBEV];
    if (panels_.dvh) panels_.dvh->Fields().AbsVolFlg = false;
    for (auto& v : ViewPlanes)
        if (v.Panel) {
            v.Panel->State().ShowFieldFlg = true;
            v.Panel->State().ShowDoseFlg = flgDose;
        }
    DoseSmoothed = 0;
    // Plans with dynamic beams cannot be edited here; CanAddField and CanIsoRepositioning follow
    // this flag.
    EnableEditFlg = theLinac_ && !theLinac_->IsPlanDynamic();
    IsEditing = false;
    // The first beam, with its DRR (the beam's-eye view shows nothing without one).
    SelectBeam(0, false, true);
    SetupFieldGrid(true);
    for (FieldAttr& a : FieldsAttr) a.Enabled = true;
    // The factor 100.01 guards the truncation against rounding: 0.29 * 100 is 28.999999999999996
    // in doubles and would show 28, while 0.29 * 100.01 gives 29. The default 0.5 becomes 50.005
    // and shows 50.
    SetThresholdText(Format("%d", {Trunc(dosethr * 100.01)}));
    NullVoxels = true;
    UpdateDoseInfo();
    ThresholdMin = ClampTruncToInt32(sigMin, 0, 99);
    ActMoveFlg = true;
    if (panels_.dvh) panels_.dvh->Fields().UpdateDVHFlg = false;
    // No forced recut is needed, because SetupPanels has dropped the slices and made the positions
    // differ from the previous ones. The DVH curves are computed here for the new volumes.
    RenderNextImage(true, false, false, true);
    if (panels_.p3d) {
        panels_.p3d->updatedoseflg() = flgDose;
        panels_.p3d->State().ShowDoseFlg = flgDose;
        Repaint(panels_.p3d);
    }
    FractionsChgFlg = flgDose;
    WritePlanEdits();
    ++DoseVersion;
    IsOn_ = true;
    FocusPanel(0, true);
}

void PlanDoseModel::Close(bool askToSave) {
    // Unsaved changes: the main window asks to save them. Which results they
    // outdate follows from the set-up (an edit undone again outdates nothing).
    if (askToSave && IsOn_ && host_.ProjectChanged && host_.ProjectChanged()) {
        // The message goes out before CleanUp, while the volumes and the plan are still loaded, so
        // its receiver can still use them.
        if (host_.Send) {
            VORENMessage m;
            m.MsgCode = 1047;
            m.Param1 = 1;
            m.Param2 = 1;
            m.dParam1 = 0.0;
            host_.Send(m);
        }
    }
    CleanUp();
}

// Can be called with nothing loaded or after a partial load. The order matters: the timer is
// stopped first, then the panels lose their pointers, and only then are the volumes and the plan
// freed, so no panel is left pointing at freed memory.
void PlanDoseModel::CleanUp() {
    IsOn_ = false;
    // StopCine is not used here because it repaints the panels, which are about to lose their
    // data.
    if (cine_) {
        cine_ = false;
        if (panels_.bev) panels_.bev->BEV().CineModeFlg = false;
        if (host_.CineTimer) host_.CineTimer(false);
    }
    for (int32_t i = 0; i < PlanDosePanelCount; ++i) {
        auto& v = ViewPlanes[size_t(i)];
        if (i != pn3D && i != pnBEV) {
            v.CTSlice.reset();
            v.DoseSlice.reset();
            v.StrSlice.reset();
        }
        if (auto* p = SlicePanel(i)) {
            p->State().imgD.pimage.fill(nullptr);
            p->State().imgD.pdose.fill(nullptr);
            p->State().imgD.pstru.fill(nullptr);
            p->Slice().DosVol = nullptr;
            p->Slice().UncVol = nullptr;
            p->Slice().stVol = nullptr;
        }
        if (v.Panel) {
            // The panel's plan pointer refers to theLinac_, which is freed below.
            v.Panel->State().fldd.Linac = nullptr;
            v.Panel->Clean();
        }
    }
    if (panels_.p3d) {
        panels_.p3d->Planes() = ScenePlanes{};
        panels_.p3d->dVol() = nullptr;
        panels_.p3d->sVol() = nullptr;
    }
    if (panels_.bev) {
        panels_.bev->BEV().CTVol = nullptr;
        panels_.bev->BEV().STVol = nullptr;
    }
    if (panels_.dvh) {
        auto& f = panels_.dvh->Fields();
        f.CTVol = nullptr;
        f.STVol = nullptr;
        f.DOSVOL = nullptr;
        f.STUVOL = nullptr;
    }
    CTVol_.reset();
    DOSVOL_.reset();
    dstuVol_.reset();
    sVol_.reset();
    theLinac_.reset();
    flgDose = flgSTUs = flgSTR = false;
    FieldRows.clear();
    // The counters go up although nothing new is loaded, so that a reader comparing versions sees
    // that the rows and the dose have gone.
    ++FieldGridVersion;
    ++DoseVersion;
}

// At most one panel ends up focused. A hidden panel, or an index no panel has, leaves none
// focused, and FocusedPanel then reports 0. The return value tells whether the reported panel
// changed.
bool PlanDoseModel::FocusPanel(int32_t I, bool force) {
    const int32_t old = FocusedPanel();
    // The clamp only keeps the array access in bounds; the comparison with the old index still
    // uses the value as given. Without force, choosing the focused panel again costs no repaint.
    if (!force && ViewPlanes[size_t(std::clamp(I, 0, 7))].Focused && I == old) return false;
    for (int32_t i = 0; i < PlanDosePanelCount; ++i) {
        auto& v = ViewPlanes[size_t(i)];
        v.Focused = (i == I && !Hidden[size_t(i)]);
        if (host_.ParentFocus) host_.ParentFocus(i, v.Focused);
        if (v.Panel) v.Panel->State().Focus = v.Focused;
    }
    const int32_t now = FocusedPanel();
    // The old panel is repainted even when focus stays, which is what a forced call needs. The new
    // one is repainted only if it differs, so no panel is painted twice.
    if (old >= 0 && old < PlanDosePanelCount) Repaint(ViewPlanes[size_t(old)].Panel);
    if (now != old) Repaint(ViewPlanes[size_t(now)].Panel);
    return now != old;
}

int32_t PlanDoseModel::FocusedPanel() const {
    for (int32_t i = 0; i < PlanDosePanelCount; ++i)
        if (ViewPlanes[size_t(i)].Focused) return i;
    return 0;
}

// Param2 is the panel index in most cases, but for the colour windows it is passed on as the kind
// or editing argument. Param1 picks the action and the dParam values carry its amounts.
void PlanDoseModel::MouseActionMsg(const VORENMessage& m) {
    if (!IsOn_) return;
    const int32_t i = m.Param2;
    switch (m.MsgCode) {
    case 1044:
        // Focus moves before the menu opens, because commands such as ActivateZoom and ResetImage
        // act on the focused panel.
        FocusPanel(i, false);
        if (m.Param1 == mflag::Context) {
            if (i >= 0 && i < 8 && !Hidden[size_t(i)] && host_.PopupMenu)
                host_.PopupMenu(i, static_cast<int32_t>(m.dParam1), static_cast<int32_t>(m.dParam2));
        } else if (m.Param1 == mflag::Navigate) {
            NavigateTo(i, m.dParam1, m.dParam2);
        }
        break;
    case 1045:
        if (m.Param1 == mflag::None) FocusPanel(i, false);
        else if (m.Param1 == mflag::Navigate) NavigateTo(i, m.dParam1, m.dParam2);
        else if (m.Param1 == mflag::Zoom) ZoomViews(i, m.dParam2);
        else if (m.Param1 == mflag::Pan) PanViews(i, m.dParam1, m.dParam2);
        else if (m.Param1 == mflag::IsoNav && i == pnBEV) Repaint(panels_.bev);
        break;
    case 1046:
        if (m.Param1 == mflag::ColorScale) ApplyDoseWindow(i, m.dParam1, m.dParam2);
        else if (m.Param1 == mflag::IsoNav) ShiftIsocenter(m.dParam1, m.dParam2, m.dParam3);
        break;
    case 1027:
        if (m.Param1 == mflag::Window) ApplyCTWindow(i, m.dParam1, m.dParam2);
        break;
    default:
        break;
    }
}

void PlanDoseModel::Repaint(IViewPanel* p) {
    if (!p) return;
    ++RepaintCount;
    p->Repaint();
}

// Brings the slices of one plane up to date with its position. Slices are replaced, not changed in
// place, so pointers that panels took earlier dangle until RenderNextImage hands out the new ones.
void PlanDoseModel::CutPlanes(int32_t i, bool f) {
    auto& v = ViewPlanes[size_t(i)];
    if (!CTVol_) return;
    const bool moved = v.Pos != v.PrevPos;
    if (moved || f || !v.CTSlice) {
        auto s = SliceTheVolume(*CTVol_, v.Axis, v.Pos, v.LastIndex);
        if (!s) {
            // A position that cannot be cut is given up for the last one shown, so the plane stays
            // where it was. If that fails too, the existing slices are kept.
            v.Pos = v.PrevPos;
            s = SliceTheVolume(*CTVol_, v.Axis, v.Pos, v.LastIndex);
            if (!s) return;
        }
        // The slice gets the value range of the whole volume instead of its own, so grey levels do
        // not change from plane to plane.
        s->sMin = CTVol_->iMin;
        s->sMax = CTVol_->iMax;
        v.CTSlice = std::move(s);
        if (DOSVOL_) {
            auto d = SliceTheVolume(*DOSVOL_, v.Axis, v.Pos, v.LastIndex);
            if (d) {
                d->sMin = DOSVOL_->fMin;
                d->sMax = DOSVOL_->fMax;
                v.DoseSlice = std::move(d);
            }
        }
    }
    // A forced recut does not include the structure slice; only a move or a missing slice does.
    // After the fallback above, the position equals the previous one again, so the slice already
    // there still fits.
    if (sVol_ && (v.Pos != v.PrevPos || !v.StrSlice)) {
        if (auto s = SliceTheStrVolume(*sVol_, v.Axis, v.Pos, v.LastIndex)) v.StrSlice = std::move(s);
    }
    v.PrevPos = v.Pos;
}

// Needs a CT, which RenderNextImage checks before calling. Triples in x, y, z order are rearranged
// by InPanelFrame for the panel's axis, so each call must pass its values in that order.
void PlanDoseModel::FillImageData(IViewPanel& p, Axes axis) {
    auto& d = p.State().imgD;
    const TCTVolume& c = *CTVol_;
    d.Axis = axis;
    d.DoseUnits = UnitsLabel();
    if (sVol_) {
        d.pslist = sVol_->StrList;
        d.scount = sVol_->StrCount;
    } else {
        d.scount = 0;
    }
    d.Orientation = c.vTransform.Orientation;
    // The DVH panel's axis is AxisXYZ, which names no single plane, so it takes the frame of Z.
    const Axes fa = axis == AxisXYZ ? AxisZ : axis;
    d.Size3D = InPanelFrame(fa, c.SizeX, c.SizeY, c.SizeZ);
    d.Min3D = InPanelFrame(fa, c.xMin, c.yMin, c.zMin);
    d.Res3D = InPanelFrame(fa, c.resX, c.resY, c.resZ);
    d.CC3D = InPanelFrame(fa, c.iOrg, c.jOrg, c.kOrg);
    d.Iso3D = {-1, -1, -1};
    // In x, y, z order the positions are sagittal, axial, coronal, not the order of the panel
    // numbers.
    d.iPos = InPanelFrame(fa, ViewPlanes[pnSagittal].Pos, ViewPlanes[pnAxial].Pos, ViewPlanes[pnCoronal].Pos);
}

// Converts plane positions to coordinates: with xMin = -10, resX = 0.25 and sagittal position 50,
// x is 2.50. ApplyPositions does the reverse. The dose and uncertainty are read at that same
// point.
void PlanDoseModel::WritePositionEdits() {
    if (!CTVol_) return;
    const TCTVolume& c = *CTVol_;
    const double x = c.xMin + ViewPlanes[pnSagittal].Pos * c.resX;
    const double y = c.yMin + ViewPlanes[pnAxial].Pos * c.resY;
    const double z = c.zMin + ViewPlanes[pnCoronal].Pos * c.resZ;
    edSagittal = Format("%3.2f", {x});
    edAxial = Format("%3.2f", {y});
    edCoronal = Format("%3.2f", {z});
    ++EditsWritten;
    if (DOSVOL_) {
        bool out = false;
        const double dv = DOSVOL_->getValueAtPoint(x, y, z, out);
        edDose = ShownDose(dv, 4);
        if (!dstuVol_) {
            edUnc = NoUncertainty;
        } else {
            const double u = dstuVol_->getValueAtPoint(x, y, z, out);
            // The percentage is left out at zero dose to avoid dividing by zero. Example:
            // uncertainty 0.1 at dose 2 adds (5.00%).
            edUnc = ShownDose(u, 4) + (dv != 0 ? Format(" (%3.2f%%)", {100.0 * u / dv}) : std::string());
        }
    }
}

// The one path from positions to pictures. ChgScr forces new CT and dose cuts and rebuilds the
// slice images, update3D repaints the 3-D scene even when it shows no slices, and UpdateDVHs
// recomputes the curves. The beam's-eye view is not repainted here, so callers that change it must
// do so.
void PlanDoseModel::RenderNextImage(bool, bool ChgScr, bool update3D, bool UpdateDVHs) {
    if (!CTVol_) return;
    const bool paint3D = panels_.p3d && (panels_.p3d->showsliceflg() || update3D);
    // All three planes are cut before any panel is filled, because each panel receives all three
    // positions and a failed cut can still change one.
    for (int32_t i = 0; i < 3; ++i) CutPlanes(i, ChgScr);
    for (int32_t i = 0; i < PlanDosePanelCount; ++i) {
        auto& v = ViewPlanes[size_t(i)];
        if (!v.Panel) continue;
        FillImageData(*v.Panel, v.Axis);
        if (i < 3) {
            auto& d = v.Panel->State().imgD;
            const auto a = size_t(v.Axis);
            // A slice panel holds one pointer per axis, and only the entry of its own axis is
            // filled; clearing the rest leaves no pointer to a slice that has been replaced.
            d.pimage.fill(nullptr);
            d.pdose.fill(nullptr);
            d.pstru.fill(nullptr);
            d.pimage[a] = v.CTSlice.get();
            d.pdose[a] = v.DoseSlice.get();
            d.pstru[a] = v.StrSlice.get();
        }
    }
    if (panels_.p3d) {
        auto& pl = panels_.p3d->Planes();
        // The scene takes its slices in the order axial, sagittal, coronal, which must stay the
        // same for CT and dose.
        pl.ct = {ViewPlanes[pnAxial].CTSlice.get(), ViewPlanes[pnSagittal].CTSlice.get(),
                 ViewPlanes[pnCoronal].CTSlice.get()};
        pl.dose = {ViewPlanes[pnAxial].DoseSlice.get(), ViewPlanes[pnSagittal].DoseSlice.get(),
                   ViewPlanes[pnCoronal].DoseSlice.get()};
    }
    if (flgDose) WritePositionEdits();
    if (panels_.dvh) {
        const auto ct = panels_.dvh->Fields().curvtype;
        const bool profile = ct == ctProfileX || ct == ctProfileY || ct == ctProfileZ;
        // Profiles run through the current planes, so a visible profile chart is updated on each
        // render. DVHs do not depend on the planes and wait for UpdateDVHs.
        if (UpdateDVHs || (!Hidden[pnDVH] && profile)) panels_.dvh->UpdateCurves(false);
    }
    for (int32_t i = 0; i < 3; ++i)
        if (auto* p = SlicePanel(i)) {
            if (ChgScr) p->SetImage(true);
            Repaint(p);
        }
    if (paint3D) Repaint(panels_.p3d);
    // The picture now matches the positions, so there is nothing left to apply.
    ActMoveFlg = false;
}

void PlanDoseModel::NavigateTo(int32_t i, double a, double b) {
    if (i < 0 || i > 2) return;
    // Marks every plane as unmoved first, so that afterwards only the planes PlacePlanes shifts
    // count as moved and get a new structure slice.
    for (auto& v : ViewPlanes) v.PrevPos = v.Pos;
    PlacePlanes(i, a, b, ViewPlanes[pnAxial].Pos, ViewPlanes[pnSagittal].Pos, ViewPlanes[pnCoronal].Pos);
    RenderNextImage(true, true, true, false);
}

bool PlanDoseModel::WheelStep(int32_t panel, int32_t delta) {
    if (!IsOn_ || delta == 0 || panel < 0 || panel > 2) return false;
    auto& v = ViewPlanes[size_t(panel)];
    // When the step is refused the position has not changed, so nothing is redrawn and the caller
    // learns that the wheel had no effect.
    if (!StepPlane(v.Pos, v.PrevPos, v.FirstIndex, v.LastIndex, delta)) return false;
    RenderNextImage(true, true, true, false);
    return true;
}

void PlanDoseModel::ZoomViews(int32_t i, double dy) {
    if (i >= 0 && i < 3) {
        if (!ZoomPanels(panels_.slice, i, dy)) return;
        for (int32_t k = 0; k < 3; ++k) Repaint(SlicePanel(k));
    } else if (i == pnBEV && panels_.bev) {
        auto& t = panels_.bev->ImgTRF();
        // Moving by 50 changes the factor by 0.5: from 1.0, dy = -50 gives 1.5. The factor stays
        // between 0.125 and 8, and at a limit the unchanged value skips the repaint.
        const double z = std::clamp(t.zf - dy * 0.01, 0.125, 8.0);
        if (z == t.zf) return;
        t.zf = z;
        Repaint(panels_.bev);
    }
}

void PlanDoseModel::PanViews(int32_t i, double dx, double dy) {
    // The sum is formed in double and limited to half the int32 range, so a long drag cannot
    // overflow the offset and later integer sums keep headroom.
    const auto add = [](int32_t& v, double d) { v = ClampTruncToInt32(v + d, INT32_MIN / 2, INT32_MAX / 2); };
    if (i >= 0 && i < 3) {
        if (!PanPanels(panels_.slice, i, dx, dy)) return;
        for (auto& v : ViewPlanes) Repaint(v.Panel);
    } else if (i == pnBEV && panels_.bev) {
        add(panels_.bev->ImgTRF().dx, dx);
        // The vertical offset of the beam's-eye view runs against the mouse direction, hence the
        // minus sign.
        add(panels_.bev->ImgTRF().dy, -dy);
        Repaint(panels_.bev);
    }
}

void PlanDoseModel::ApplyCTWindow(int32_t editing, double centre, double width) {
    for (int32_t i = 0; i < PlanDosePanelCount; ++i) {
        // The beam's-eye view and the chart do not take the CT window. The 3-D scene takes it only
        // when editing is 0, so other values change the slice panels alone.
        if (i == pnBEV || i == pnDVH || (i == pn3D && editing != 0)) continue;
        auto* p = ViewPlanes[size_t(i)].Panel;
        if (!p) continue;
        p->SetCTWindow(centre, width, true, false);
        Repaint(p);
    }
}

void PlanDoseModel::ApplyDoseWindow(int32_t kind, double low, double high) {
    for (int32_t i = 0; i < 3; ++i)
        if (auto* p = SlicePanel(i)) {
            p->maprefresh() = true;
            // Only kind 0 carries a new window for the slices; for other kinds their colour layers
            // are just rebuilt. The 3-D scene below takes the window for any kind, but not in
            // isodose mode.
            if (kind == 0) p->SetDoseWindow(low, high, p->Slice().isoflg);
            Repaint(p);
        }
    if (panels_.p3d && !IsoMode()) {
        panels_.p3d->SetDoseWindow(low, high, false);
        panels_.p3d->updatedoseflg() = true;
        Repaint(panels_.p3d);
    }
}

// On the dose volume iMin, jMin and kMin are plane positions, unlike the CT volume's iMin, which
// CutPlanes uses as a lowest value. PrevPos is left alone, so the difference from Pos triggers the
// new cuts.
void PlanDoseModel::MinDose() {
    if (!DOSVOL_) return;
    ViewPlanes[pnSagittal].Pos = DOSVOL_->iMin;
    ViewPlanes[pnAxial].Pos = DOSVOL_->jMin;
    ViewPlanes[pnCoronal].Pos = DOSVOL_->kMin;
    RenderNextImage(true, false, true, false);
}

void PlanDoseModel::MaxDose() {
    if (!DOSVOL_) return;
    ViewPlanes[pnSagittal].Pos = DOSVOL_->iMax;
    ViewPlanes[pnAxial].Pos = DOSVOL_->jmax;
    ViewPlanes[pnCoronal].Pos = DOSVOL_->kmax;
    RenderNextImage(true, false, true, false);
}

// All three texts must parse before anything moves, so one bad entry changes nothing.
bool PlanDoseModel::ApplyPositions(const std::string& sag, const std::string& ax, const std::string& cor) {
    double x = 0, y = 0, z = 0;
    if (!ParseDouble(sag, x) || !ParseDouble(ax, y) || !ParseDouble(cor, z)) return false;
    if (!CTVol_) return false;
    const TCTVolume& c = *CTVol_;
    // A point outside the CT moves no plane, not even along the axes that are in range. The call
    // still returns true, and the edits are rewritten with the positions actually shown.
    if (x >= c.xMin && x <= c.xMax && y >= c.yMin && y <= c.yMax && z >= c.zMin && z <= c.zMax) {
        ViewPlanes[pnSagittal].Pos = (x - c.xMin) / c.resX;
        ViewPlanes[pnAxial].Pos = (y - c.yMin) / c.resY;
        ViewPlanes[pnCoronal].Pos = (z - c.zMin) / c.resZ;
    }
    RenderNextImage(true, false, true, false);
    // Rendering writes the edits only when there is a dose; this call covers a CT without one.
    WritePositionEdits();
    return true;
}

void PlanDoseModel::MoveToIsocenter() {
    if (!theLinac_ || !CTVol_) return;
    const TCTVolume& c = *CTVol_;
    for (int32_t i = 0; i < 3; ++i) {
        auto* p = SlicePanel(i);
        if (!p) continue;
        // Each panel's own control point decides which isocentre is used. An index without a field
        // skips that panel.
        const auto* f = theLinac_->FieldAt(p->State().fldd.sCP);
        if (!f) continue;
        const T3DFPoint iso = f->IsoPos;
        const double ix = (iso.X - c.xMin) / c.resX, iy = (iso.Y - c.yMin) / c.resY,
                     iz = (iso.Z - c.zMin) / c.resZ;
        // The two coordinates must match the panel's horizontal and vertical directions: x and z
        // for axial, z and y for sagittal, x and y for coronal.
        if (i == pnAxial) NavigateTo(i, ix, iz);
        else if (i == pnSagittal) NavigateTo(i, iz, iy);
        else NavigateTo(i, ix, iy);
    }
}

void PlanDoseModel::ActivateZoom() {
    auto* p = ViewPlanes[size_t(FocusedPanel())].Panel;
    if (p) p->State().dstate = dsZoom;
}

void PlanDoseModel::ActivatePan() {
    auto* p = ViewPlanes[size_t(FocusedPanel())].Panel;
    if (p) p->State().dstate = dsPan;
}

// What is reset depends on the focus: the beam's-eye view or the 3-D scene alone, otherwise all
// three slice panels together, also when the chart has the focus.
void PlanDoseModel::ResetImage() {
    const int32_t f = FocusedPanel();
    if (f == pnBEV && panels_.bev) {
        panels_.bev->ImgTRF() = {1.0, 0, 0};
        Repaint(panels_.bev);
    } else if (f == pn3D && panels_.p3d) {
        panels_.p3d->zf() = Scene3DView::InitialZoom;
        Repaint(panels_.p3d);
    } else {
        for (int32_t i = 0; i < 3; ++i)
            if (auto* p = SlicePanel(i)) {
                p->iTr() = {1.0, 0, 0};
                p->SetImage(true);
                Repaint(p);
            }
    }
}

void PlanDoseModel::ChangeColorNotify() {
    if (!IsOn_) return;
    for (int32_t i = 0; i < 3; ++i)
        if (auto* p = SlicePanel(i)) p->maprefresh() = true;
    for (auto& v : ViewPlanes) Repaint(v.Panel);
}

// Each panel flips its own flag, so the panels stay in the same mode only if they started in the
// same one. IsoMode reads panel 0 and speaks for all three.
void PlanDoseModel::ToggleIsodose() {
    for (int32_t i = 0; i < 3; ++i)
        if (auto* p = SlicePanel(i)) {
            p->Slice().isoflg = !p->Slice().isoflg;
            p->maprefresh() = true;
            p->SetImage(false);
            Repaint(p);
        }
}

bool PlanDoseModel::IsoMode() const {
    auto* p = SlicePanel(pnAxial);
    return p && p->Slice().isoflg;
}

void PlanDoseModel::ShowDose(bool on) {
    for (auto& v : ViewPlanes)
        if (v.Panel) {
            v.Panel->State().ShowDoseFlg = on;
            if (IsOn_) Repaint(v.Panel);
        }
}

void PlanDoseModel::ShowFields(bool on) {
    for (auto& v : ViewPlanes)
        if (v.Panel) {
            v.Panel->State().ShowFieldFlg = on;
            Repaint(v.Panel);
        }
}

void PlanDoseModel::SetDRRTemplate(int32_t t) {
    // The range is checked before the cast, so a number outside the enumeration never reaches the
    // panel.
    if (!panels_.bev || t < dtpBones || t > dtpBreast) return;
    panels_.bev->SetDRRTemplate(static_cast<DRRTemplateNames>(t), true);
    Repaint(panels_.bev);
}

void PlanDoseModel::InvertBEVColors() {
    if (!panels_.bev) return;
    panels_.bev->BEV().InvertFlg = !panels_.bev->BEV().InvertFlg;
    Repaint(panels_.bev);
}

void PlanDoseModel::SetBEVJaws(bool on) {
    if (!panels_.bev) return;
    panels_.bev->BEV().ShowJawFlg = on;
    Repaint(panels_.bev);
}

void PlanDoseModel::SetBEVStructures(bool on) {
    if (!panels_.bev) return;
    panels_.bev->BEV().ShowStrFlg = on;
    Repaint(panels_.bev);
}

void PlanDoseModel::SetSolidMLC(bool on) {
    if (!panels_.bev) return;
    panels_.bev->BEV().solidMLCFlg = on;
    Repaint(panels_.bev);
}

void PlanDoseModel::ActivateIsoRepositioning() {
    if (panels_.bev) panels_.bev->State().dstate = dsIsoNav;
}

void PlanDoseModel::Show3DDose(bool on) {
    if (!panels_.p3d) return;
    panels_.p3d->State().ShowDoseFlg = on;
    Repaint(panels_.p3d);
}

void PlanDoseModel::ToggleSliceDisplay() {
    if (!panels_.p3d) return;
    panels_.p3d->showsliceflg() = !panels_.p3d->showsliceflg();
    Repaint(panels_.p3d);
}

std::vector<std::string> PlanDoseModel::CurveList() const {
    std::vector<std::string> l;
    if (flgSTR) l.emplace_back("DVHs");
    for (const char* c : {"Lateral dose profile X", "Lateral dose profile Y", "Lateral dose profile Z"}) l.emplace_back(c);
    return l;
}

// Item 0 is the DVH entry when there are structures. Item 2 names a different curve in each list:
// profile Y when the DVH entry comes first, profile Z when it is absent.
int32_t PlanDoseModel::InitialCurve() const {
    if (flgSTR && sVol_)
        for (int32_t s = 0; s < sVol_->StrCount; ++s)
            if (sVol_->StrList[size_t(s)].IsActive) return 0;
    return 2;
}

CurveTypes PlanDoseModel::CurveOf(int32_t item) const {
    static constexpr std::array<CurveTypes, 4> withDVH{ctDVH, ctProfileX, ctProfileY, ctProfileZ};
    // Without structures CurveList has no DVH entry, so items shift by one: item 0 maps to
    // ctProfileX, and item 3 becomes 4 and gives ctNone.
    const int32_t k = flgSTR ? item : item + 1;
    return k >= 0 && k < 4 ? withDVH[size_t(k)] : ctNone;
}

// Counts the beam starts up to and including cp. With beams starting at control points 0 and 4, cp
// 3 gives beam 0 and cp 5 gives beam 1. A cp past the end gives the last beam.
int32_t PlanDoseModel::BeamOfCP(int32_t cp) const {
    if (!theLinac_) return 0;
    int32_t b = -1;
    for (int32_t f = 0; f <= cp && f < theLinac_->nFields(); ++f)
        if (theLinac_->IsNewBeam(f)) ++b;
    return std::max(b, 0);
}

bool PlanDoseModel::CanSolidMLC() const {
    return theLinac_ && theLinac_->nFields() > 0 && theLinac_->Field(0).MLC.Code != 0;
}

bool PlanDoseModel::CineBarEnabled() const {
    return theLinac_ && theLinac_->IsPlanDynamic() && !Hidden[pnBEV];
}

// Stepping stays inside a beam. With beams starting at 0 and 4, control point 3 cannot step right
// and control point 4 cannot step left.
bool PlanDoseModel::CanStepRight() const {
    if (!theLinac_ || !panels_.bev) return false;
    const int32_t n = panels_.bev->State().fldd.sCP + 1;
    return n < theLinac_->nFields() && !theLinac_->IsNewBeam(n);
}

bool PlanDoseModel::CanStepLeft() const {
    if (!theLinac_ || !panels_.bev) return false;
    const int32_t c = panels_.bev->State().fldd.sCP;
    return c > 0 && c < theLinac_->nFields() && !theLinac_->IsNewBeam(c);
}

// Only the beam's-eye view's control point runs during the cine; the other panels keep theirs
// until StopCine brings all of them back together.
void PlanDoseModel::StartCine() {
    if (!theLinac_ || !panels_.bev || cine_) return;
    auto& fd = panels_.bev->State().fldd;
    panels_.bev->BEV().CineModeFlg = true;
    fd.sCP = theLinac_->GetFirstCP(fd.sF);
    cine_ = true;
    if (host_.CineTimer) host_.CineTimer(true);
}

void PlanDoseModel::CineTick() {
    if (!cine_ || !theLinac_ || !panels_.bev) return;
    auto& fd = panels_.bev->State().fldd;
    fd.sCP += 1;
    // The end of the plan is tested before IsNewBeam, so the index is never used past the last
    // field. Playback runs once through the beam and then stops itself.
    if (fd.sCP >= theLinac_->nFields() || theLinac_->IsNewBeam(fd.sCP)) {
        fd.sCP = theLinac_->GetFirstCP(fd.sF);
        StopCine();
        return;
    }
    Repaint(panels_.bev);
}

void PlanDoseModel::StopCine() {
    if (host_.CineTimer) host_.CineTimer(false);
    cine_ = false;
    if (!panels_.bev) return;
    panels_.bev->BEV().CineModeFlg = false;
    // Every panel goes back to the first control point of the beam, wherever playback was. This
    // also happens when no cine was running.
    const int32_t first = theLinac_ ? theLinac_->GetFirstCP(panels_.bev->State().fldd.sF) : 0;
    for (auto& v : ViewPlanes)
        if (v.Panel) {
            v.Panel->State().fldd.sCP = first;
            Repaint(v.Panel);
        }
}

// The check looks at the beam's-eye view only, but all panels move by one, so their control points
// must agree beforehand; SelectBeam and StopCine see to that. A d of 0 counts as a step left.
void PlanDoseModel::StepCP(int32_t d) {
    if (d > 0 ? !CanStepRight() : !CanStepLeft()) return;
    for (auto& v : ViewPlanes)
        if (v.Panel) {
            v.Panel->State().fldd.sCP += d > 0 ? 1 : -1;
            Repaint(v.Panel);
        }
}

// ---- field editor

int32_t PlanDoseModel::SelectedBeam() const {
    // The cast is needed because State() is not const; the panel is only read.
    const ISlicePanel* p = panels_.slice[0];
    return p ? const_cast<ISlicePanel*>(p)->State().fldd.sF : 0;
}

// Also renews each panel's raw plan pointer, so it must be called whenever theLinac_ is replaced.
void PlanDoseModel::SelectBeam(int32_t F, bool refresh, bool newDRR) {
    if (!theLinac_) return;
    if (F < 0 || F >= theLinac_->nBeams) F = 0;
    const int32_t cp = theLinac_->GetFirstCP(F);
    for (const PlaneView& v : ViewPlanes)
        if (v.Panel) {
            v.Panel->State().fldd.Linac = theLinac_.get();
            v.Panel->State().fldd.sF = F;
            v.Panel->State().fldd.sCP = cp;
        }
    // The beam's-eye view shows the DRR of every beam it is given: a beam
    // without one in the cache (a new field, one not shown yet) gets it now.
    if (panels_.bev && CTVol_) panels_.bev->UpdateDRR(newDRR);
    if (refresh) {
        for (const PlaneView& v : ViewPlanes)
            if (v.Panel) Repaint(v.Panel);
        PopulateFieldInfo();
    }
}

bool PlanDoseModel::CanEditFieldParameters() const { return IsOn_ && theLinac_ && FieldDialog(); }

bool PlanDoseModel::CanImportPlan() const { return PlanImportDialog() != nullptr; }

// The dialog edits the window's copy directly. Only after an OK is that copy assigned to the
// project, between PlanEditing and PlanEdited; a refused dialog leaves the project untouched.
bool PlanDoseModel::EditFieldParameters(TProject& project) {
    IFieldDialog* dlg = FieldDialog();
    if (!CanEditFieldParameters() || !dlg) return false;
    const int32_t beam = SelectedBeam();
    // The dialog takes a field index: the beam's first control point, so that
    // a dynamic plan's edit lands on the selected beam.
    const int32_t eFn = theLinac_->GetFirstCP(beam);
    if (!dlg->Execute(*theLinac_, eFn, project.Patient.Model == pmCT)) return false;
    project.PlanEditing();
    project.Linac().Assign(*theLinac_);
    project.PlanEdited();
    project.Changed = true;
    // The edit may have changed the beam geometry, so cached DRRs are dropped instead of reused.
    SelectBeam(beam, true, true);
    RenderNextImage(true, true, true, false);
    if (panels_.p3d) {
        panels_.p3d->updatedoseflg() = flgDose;
        Repaint(panels_.p3d);
    }
    SetupFieldGrid(true);
    IsEditing = false;
    if (host_.Send) {
        VORENMessage m;
        m.MsgCode = msg::StructuresChanged;
        host_.Send(m);
    }
    return true;
}

bool PlanDoseModel::ImportPlan(TProject& project, const std::string& file) {
    IPlanImportDialog* dlg = PlanImportDialog();
    if (!dlg) return false;
    // The dialog reads its input from these fields, so they are set before Execute. CTVol is only
    // lent and is null when nothing is loaded.
    dlg->PlanFileName = file;
    dlg->CTVol = CTVol_.get();
    dlg->IamActive = false;
    if (!dlg->Execute(project)) return false;
    // Nothing loaded (a failed load): nothing to show.
    if (!IsOn_) return true;
    // This frees the old plan copy while the panels still point to it; SelectBeam must follow at
    // once to give them the new one.
    theLinac_ = CloneLinac(project.Linac());
    SelectBeam(0, true, true);
    if (panels_.p3d) panels_.p3d->updatedoseflg() = true;
    RenderNextImage(true, true, true, true);
    SetupFieldGrid(true);
    IsEditing = false;
    EnableEditFlg = theLinac_ && !theLinac_->IsPlanDynamic();
    WritePlanEdits();
    FractionsChgFlg = true;
    return true;
}

// ---- structures

bool PlanDoseModel::StructureVisibility(const VORENMessage& m) {
    if (!IsOn_ || !sVol_) return false;
    const int32_t n = std::min<int32_t>(sVol_->StrCount, 64);
    if (m.Param1 == -2) {
        // Example: mask 6 (binary 110) with Param2 = 0 leaves structures 1 and 2 active and turns
        // off the rest of the first 64.
        const uint64_t mask = static_cast<uint64_t>(m.ddParam);
        for (int32_t s = 0; s < n; ++s)
            sVol_->StrList[size_t(s)].IsActive = m.Param2 > 0 || ((mask >> s) & 1u) != 0;
    } else {
        const double d = std::trunc(m.dParam1);
        // An index out of range or NaN fails the comparison and changes nothing, though the panels
        // are still rendered again.
        if (d >= 0 && d < n) sVol_->StrList[size_t(d)].IsActive = m.Param2 > 0;
    }
    RenderNextImage(true, true, true, true);
    // RenderNextImage leaves out the beam's-eye view, so it is repainted here, but only when it
    // draws structures.
    if (panels_.bev && panels_.bev->BEV().ShowStrFlg) Repaint(panels_.bev);
    for (int32_t s = 0; s < n; ++s)
        if (sVol_->StrList[size_t(s)].IsActive) return false;
    return true;
}

} // namespace voren::views
