// The shift of the external dose by quarter voxels and the denoising of the
// Monte Carlo dose.
#include "evaluation/DoseEvalModel.h"

#include "dose/DoseShift.h"
#include "model/Format.h"
#include "model/UiServices.h"

#include <algorithm>

namespace voren::evaluation {

// Only stores the count; the external dose does not move until ApplyShifts runs. Another axis is
// ignored, and a count beyond the range is clamped, so 5 is kept as 3.
void DoseEvalModel::SetShift(int32_t axis, int32_t count) {
    if (axis < 0 || axis > 2) return;
    Shifts[size_t(axis)] = std::clamp(count, -3, 3);
}

std::string DoseEvalModel::ShiftText(int32_t axis) const {
    double cm = 0;
    if (seDosVol_ && axis >= 0 && axis <= 2) {
        const double res = axis == 0 ? seDosVol_->resX : axis == 1 ? seDosVol_->resY : seDosVol_->resZ;
        // A count of -2 with voxels of 0.3 cm gives -2 x 0.3 / 4 = -0.15 cm.
        cm = Shifts[size_t(axis)] * res / 4;
    }
    return Format("%3.2f", {cm});
}

bool DoseEvalModel::CanShiftAxis(int32_t axis) const {
    if (!seDosVol_) return false;
    const ICurveView* c = Views.Curve();
    if (!c) return false;
    // The cast only gets at the non-const accessor; the curve view is read here, not changed.
    const CurveTypes t = const_cast<ICurveView*>(c)->Fields().curvtype;
    return (axis == 0 && t == views::ctProfileX) || (axis == 1 && t == views::ctProfileY) ||
           (axis == 2 && t == views::ctProfileZ);
}

bool DoseEvalModel::CanApplyShifts() const {
    // One shown profile of any axis is enough, although ApplyShifts then applies all three counts,
    // also those of the axes not shown.
    return seDosVol_ && DoseCompMode == views::dcmBlend && (CanShiftAxis(0) || CanShiftAxis(1) || CanShiftAxis(2));
}

bool DoseEvalModel::ApplyShifts() {
    if (!seDosVol_ || !eDosVol_) return false;
    Busy(true);
    // Always from the unshifted copy: the same counts give the same dose.
    eDosVol_->Assign(*seDosVol_);
    // The shifts run in place one after the other, so the y shift works on the result of x, and z
    // on both.
    for (int32_t a = 0; a < 3; ++a) parallel_shvox(*eDosVol_, a, Shifts[size_t(a)]);
    // Kept apart from Shifts, which SetShift can change later without moving the dose.
    AppliedShifts = Shifts;
    // The extremes copied from the unshifted dose need not hold for the shifted voxels, so they
    // are found again before rendering.
    eDosVol_->SetMaxMin();
    Busy(false);
    Render(true, true);
    return true;
}

// A return of 0 means no error, which includes the case of no dose, where nothing ran and the
// counter stays. The uncertainty is passed as null when there is none.
int32_t DoseEvalModel::Denoise(const IronHooks& hooks) {
    if (!DosVol_) return 0;
    const int32_t err = IRONDenoise(*DosVol_, dstuVol_.get(), hooks);
    if (err != 0) DosVol_->ShowError();
    else ++DoseSmoothed;
    Render(true, true);
    return err;
}

} // namespace voren::evaluation

namespace voren::evaluation {

DosePlaneCut DoseEvalModel::CutSelectedPlane(bool wholeSlice, bool external) const {
    TDosVolume* vol = external ? eDosVol_.get() : DosVol_.get();
    const int32_t sel = Views.GetSelected();
    // Only selections 0 to 2 index a slice view. Otherwise the cut comes back without a plane,
    // which SavePlane refuses.
    if (!vol || sel < 0 || sel > 2) return {};
    const ViewPlane& v = Views.ViewPlanes[size_t(sel)];
    return CutDosePlane(*vol, v.Axis, v.Position, wholeSlice);
}

bool DoseEvalModel::SavePlane(DosePlaneCut& cut, bool external, const std::string& chosen, bool opg,
                              const TProject& project) {
    if (!cut.Plane) return false;
    std::string written;
    const bool ok = WriteDosePlane(cut, chosen, opg, external ? ExtUnitsLabel() : UnitsLabel(), PlaneWord(external),
                                   PlaneExportInfoOf(project),
                                   &written);
    if (ok) {
        // A plane of an outdated dose says so.
        std::string text = PlaneSavedMessage(PlaneWord(external), written);
        if (const std::string w = OutdatedWarning(external); !w.empty()) text += "\r" + w;
        CurrentUi().ShowMessage(MessageKind::Information, text);
    }
    // The cut is used up even when writing failed: WriteDosePlane may have rescaled its values, so
    // another save needs a fresh cut.
    cut.Plane.reset();
    return ok;
}

bool DoseEvalModel::CanSaveProfiles() const {
    const ICurveView* c = Views.Curve();
    return c && eDosVol_ && !TestData && const_cast<ICurveView*>(c)->Curves().ProfileAxis() >= 0;
}

bool DoseEvalModel::SaveProfiles(const std::string& file, bool hu) const {
    ICurveView* c = const_cast<ICurveView*>(Views.Curve());
    if (!c) return false;
    const CurvPanelModel& m = c->Curves();
    const int32_t axis = m.ProfileAxis();
    // A negative axis means no profile is shown, and it must not reach the line builders as an
    // index.
    if (axis < 0) return false;
    return SaveProfileText(file, hu ? HUProfileLines(m, axis) : DoseProfileLines(m, axis, UnitsLabel(), ExtUnitsLabel(), DifUnitsLabel()));
}

} // namespace voren::evaluation
