// The dose side of the "Plan and Dose" window: read-outs, the uncertainty
// threshold and reload, denoising, the conversion to Gy, the structure grid
// and the text exports.
#include "views/PlanDoseModel.h"

#include "dose/DVH.h"
#include "dose/ProjectVolumes.h"
#include "model/DoseCalib.h"
#include "model/Format.h"
#include "model/Project.h"
#include "model/ShownValues.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace voren::views {

namespace {

// Values above 200 are shown only as a bound, so 200 itself still prints as 200.00. The trailing
// blank is part of the text.
std::string Sigma(double s) {
    return s > 200 ? std::string("> 200 ") : Format("%3.2f", {s}) + " ";
}

} // namespace

// Refreshes the texts from the volumes' stored extremes and their voxel indices, so whoever
// changes voxel values must bring fMin, fMax and the indices up to date first. Does nothing
// without a dose. Without an uncertainty volume the uncertainty texts show the NoUncertainty mark.
void PlanDoseModel::UpdateDoseInfo() {
    if (!flgDose || !DOSVOL_) return;
    const TDosVolume& d = *DOSVOL_;
    if (dstuVol_) {
        d.GetMaxMinSigma(*dstuVol_, sigMin, sigMax, sigAve);
        edMinUnc = Format("%3.2f", {sigMin}) + " ";
        edMaxUnc = Sigma(sigMax);
        edAveUnc = Sigma(sigAve);
    } else {
        edMinUnc = edMaxUnc = edAveUnc = NoUncertainty;
    }
    // A dose of 0 has no relative uncertainty.
    const auto pm = [&](double v, int32_t i, int32_t j, int32_t k) {
        if (!dstuVol_) return std::string(NoUncertainty);
        // The uncertainty is read at the voxel where the extreme dose lies. A dose of 50 with an
        // uncertainty of 1 gets the suffix (2.0%).
        const double u = dstuVol_->GetValueAtVoxel(i, j, k);
        return ShownDose(u) + (v != 0 ? Format(" (%3.1f%%)", {100.0 * u / v}) : std::string());
    };
    edMinDose = ShownDose(d.fMin);
    edMinDoseUnc = pm(d.fMin, d.iMin, d.jMin, d.kMin);
    edMaxDose = ShownDose(d.fMax);
    edMaxDoseUnc = pm(d.fMax, d.iMax, d.jmax, d.kmax);
    ++DoseVersion;
}

// Goes through SetFractionsText, so filling the edits from the plan also raises FractionsChgFlg.
void PlanDoseModel::WritePlanEdits() {
    if (!theLinac_) return;
    edMU = Format("%4.1f", {TotalMUs(*theLinac_)});
    SetFractionsText(Format("%d", {int64_t(theLinac_->PlanFractions)}));
}

// Only stores the text and marks it pending. ApplyDoseThreshold parses it and clears the mark once
// a reload has succeeded.
void PlanDoseModel::SetThresholdText(const std::string& t) {
    ThresholdText = t;
    DoseThrChanged = true;
}

void PlanDoseModel::SetFractionsText(const std::string& t) {
    edFractions = t;
    FractionsChgFlg = true;
}

// The DVHs and every dose read-out follow a changed dose.
void PlanDoseModel::AfterDoseChange() {
    // The structure statistics come first, because StructureRows reads the dose values stored in
    // the structures and would otherwise list those of the previous dose.
    if (flgSTR && sVol_ && DOSVOL_) sVol_->DoseStatistics(*DOSVOL_, dstuVol_.get());
    UpdateDoseInfo();
    if (panels_.dvh) panels_.dvh->Fields().UpdateDVHFlg = false;
    RenderNextImage(true, true, true, true);
    if (panels_.dvh) panels_.dvh->UpdateCurves(true);
    ++DoseVersion;
}

// Reloads the volumes from the project with the typed threshold and swaps them in. Returns false,
// with the shown volumes untouched, when the window is off, there is no dose or project, the text
// is no number, or CT or dose fail to load.
bool PlanDoseModel::ApplyDoseThreshold() {
    double t = 0;
    // Without a dose there is nothing to reload.
    if (!IsOn_ || !flgDose || !ParseDouble(ThresholdText, t)) return false;
    TProject* p = Project();
    if (!p) return false;
    // The text is in percent, the loader takes a fraction: 5 becomes 0.05.
    dosethr = t / 100;
    // Taken before the unit fields are reset below, since the closing message must tell what the
    // reload discarded.
    const bool wasGy = DoseUnits == "Gy", wasCalibrated = GyCalibrated, wasRefused = GyCalibrationRefused;
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool lct = true, ldose = true, lunc = true;
    // Loads into local pointers, so a failed load costs nothing that is on screen.
    LoadProjectVolumes(VolumeInfoOf(*p), ct, dose, unc, lct, ldose, lunc, dosethr, 0);
    // Nothing usable: the volumes shown stay (the loader reported why).
    if (!lct || !ct || !ldose || !dose) return false;
    // A failed uncertainty is not fatal: the dose is shown without one, and flgSTUs becomes false
    // below.
    if (!lunc) unc.reset();
    // Every panel lets go of the old volumes before anything is drawn again.
    for (int32_t i = 0; i < 3; ++i)
        if (auto* s = SlicePanel(i)) {
            s->Slice().DosVol = dose.get();
            s->Slice().UncVol = unc.get();
        }
    if (panels_.bev) panels_.bev->BEV().CTVol = ct.get();
    if (panels_.p3d) panels_.p3d->dVol() = dose.get();
    if (panels_.dvh) {
        auto& f = panels_.dvh->Fields();
        f.CTVol = ct.get();
        f.DOSVOL = dose.get();
        f.STUVOL = unc.get();
    }
    // These moves destroy the old volumes, so they must follow the pointer updates above. Moving a
    // unique_ptr keeps the object's address, so the raw pointers just handed to the panels stay
    // valid.
    CTVol_ = std::move(ct);
    DOSVOL_ = std::move(dose);
    dstuVol_ = std::move(unc);
    flgDose = true;
    flgSTUs = dstuVol_ != nullptr;
    // The reloaded dose is unconverted, so any earlier Gy state ends here. GyCalibrated only
    // affects the label while the units are Gy.
    DoseUnits = "eV/g";
    GyCalibrated = true;
    GyCalibrationRefused = false;
    if (host_.VolumesReplaced) host_.VolumesReplaced();
    if (flgSTR && sVol_) sVol_->DoseStatistics(*DOSVOL_, dstuVol_.get());
    UpdateDoseInfo();
    // Must follow UpdateDoseInfo, which sets sigMin from the new uncertainty volume. The result is
    // a whole percent from 0 to 99.
    ThresholdMin = ClampTruncToInt32(sigMin, 0, 99);
    if (panels_.dvh) panels_.dvh->Fields().UpdateDVHFlg = false;
    RenderNextImage(true, true, true, true);
    if (panels_.p3d) {
        panels_.p3d->updatedoseflg() = true;
        Repaint(panels_.p3d);
    }
    if (panels_.dvh) panels_.dvh->UpdateCurves(true);
    FractionsChgFlg = true;
    DoseThrChanged = false;
    ++DoseVersion;
    std::string msg;
    // DoseSmoothed still counts the denoising runs of the replaced dose here; it is reset only
    // after the message is built.
    if (DoseSmoothed > 0) msg = "Dose denoising has been lost.";
    // A dose in Gy without a calibration lost no calibration: there was none.
    if (wasGy && wasCalibrated) msg += " Dose calibration has been lost";
    if (wasGy && !wasCalibrated)
        msg += std::string(" The dose in Gy (not calibrated) has been lost: ") +
               (wasRefused ? "the project's dose calibration file was refused" : "the project has no dose calibration");
    DoseSmoothed = 0;
    if (!msg.empty()) ShowInfoMessage(msg);
    return true;
}

// Switching on only sets the flag, which DenoiseDose reads for its limit. Switching off sets the
// threshold to 0 and reloads at once, because voxels already nulled can only come back from the
// files.
void PlanDoseModel::SetNullVoxels(bool on) {
    NullVoxels = on;
    if (on) return;
    SetThresholdText("0");
    ApplyDoseThreshold();
}

bool PlanDoseModel::ReloadDose() {
    FractionsChgFlg = true;
    return ApplyDoseThreshold();
}

// Denoises the dose in place, then nulls voxels of high uncertainty and refreshes the display. The
// change is undone only by a reload, and DoseSmoothed lets that reload report the loss.
bool PlanDoseModel::DenoiseDose(const IronHooks& hooks) {
    if (!CanDenoise() || !DOSVOL_ || !dstuVol_) return false;
    if (IRONDenoise(*DOSVOL_, dstuVol_.get(), hooks) != 0) {
        DOSVOL_->ShowError();
        return false;
    }
    ++DoseSmoothed;
    double limit = 2.0;
    if (NullVoxels) {
        double t = 0;
        if (!ParseDouble(ThresholdText, t)) {
            ++DoseVersion;
            return true;
        }
        // With NullVoxels on, the typed percentage replaces the default limit of 2.0, so 30 gives
        // 0.30.
        limit = t / 100;
    }
    DOSVOL_->NullHighSTUs(CTVol_.get(), *dstuVol_, 50000, limit, 0);
    // Nulling changes voxel values, so the extremes are searched again before UpdateDoseInfo and
    // the panels read them.
    DOSVOL_->SetMaxMin();
    // Keeps the dose range from being empty: a dose that is 0 everywhere gets a range of 0 to 1.
    if (DOSVOL_->fMax == DOSVOL_->fMin) DOSVOL_->fMax = DOSVOL_->fMin + 1;
    if (panels_.dvh) panels_.dvh->Fields().UpdateDVHFlg = false;
    if (panels_.dvh) panels_.dvh->UpdateCurves(true);
    UpdateDoseInfo();
    RenderNextImage(true, true, true, true);
    ++DoseVersion;
    return true;
}

// Converts dose and uncertainty to Gy with the MU and fractions typed in the edits. All checks
// come before the first change, so a false result leaves the volumes as they were. A missing or
// refused calibration does not stop the conversion; it only marks the result as not calibrated.
bool PlanDoseModel::DoseInGy() {
    TProject* p = Project();
    if (!CanDoseInGy() || !p || !DOSVOL_) return false;
    TDoseCalib cal;
    std::string why;
    const bool calibrated = LoadDoseCalibration(*p, cal, &why);
    double mu = 0, fractions = 0;
    // Written as !(x > 0) so that a NaN is refused as well as zero and negative numbers.
    if (!ParseDouble(edMU, mu) || !ParseDouble(edFractions, fractions) || !(mu > 0) || !(fractions > 0)) {
        ShowErrorMessage("Error: MU and fractions must be positive numbers");
        return false;
    }
    // The rule of every conversion to Gy: values and factor finite and above 0.
    const TGyFactor gy = GyFactorOf(cal, fractions, mu);
    if (!gy.Usable()) {
        ShowErrorMessage(gy.Error());
        return false;
    }
    const double factor = gy.Factor;
    // From the unscaled values each time: a second conversion does not accumulate.
    for (TDosVolume* v : {DOSVOL_.get(), dstuVol_.get()})
        if (v) {
            v->Normalize(1);
            v->Normalize(factor);
        }
    DoseUnits = "Gy";
    GyCalibrated = calibrated;
    // A reason in why means that a calibration was there but refused; an empty one means that the
    // project has none. ApplyDoseThreshold words its message by this flag.
    GyCalibrationRefused = !calibrated && !why.empty();
    AfterDoseChange();
    // The dose now matches the typed fractions, so the pending mark goes.
    FractionsChgFlg = false;
    if (!calibrated) ShowWarningMessage(NoDoseCalibrationWarning(why));
    return true;
}

// Repeats the conversion with the new calibration, but only for a dose already shown in Gy. In
// other units there is nothing to redo and the result is false.
bool PlanDoseModel::CalibrationChanged() {
    if (!IsOn_ || !flgDose || DoseUnits != "Gy") return false;
    FractionsChgFlg = true;
    return DoseInGy();
}

std::string PlanDoseModel::UnitsLabel() const {
    return DoseUnits == "Gy" && !GyCalibrated ? std::string(kGyNotCalibrated) : DoseUnits;
}

// ---- structure grid

std::array<std::string, StructureGridColumns> PlanDoseModel::StructureHeaders() const {
    const std::string U = UnitsLabel();
    return {"",
            "\n Name",
            "\n Type",
            " Volume \n[cm\u00b3]",
            "Dose\nCoverage [%]",
            "Dose Min.\n(2\u03c3) [" + U + "]",
            "Dose Max.\n(2\u03c3) [" + U + "]",
            "Dose Ave.\n(2\u03c3) [" + U + "]",
            "Dose Min.\n(2\u03c3) [%]",
            "Dose Max.\n(2\u03c3) [%]",
            "Dose Ave.\n(2\u03c3) [%]"};
}

// Builds one row for each structure, at most 64, in list order. The values come from the last
// DoseStatistics call and are not computed here.
std::vector<StructureRow> PlanDoseModel::StructureRows() const {
    std::vector<StructureRow> rows;
    if (!flgSTR || !sVol_) return rows;
    const bool dose = flgDose && DOSVOL_;
    const double M = dose ? DOSVOL_->fMax : 0;
    for (int32_t s = 0; s < sVol_->StrCount && s < 64; ++s) {
        const StructureItem& it = sVol_->StrList[size_t(s)];
        StructureRow r;
        r.R = it.ColorR;
        r.G = it.ColorG;
        r.B = it.ColorB;
        r.Cells[1] = " " + it.ID;
        r.Cells[2] = " " + it.ROIType;
        r.Cells[3] = Format("%4.1f", {it.Volume});
        // The dash stays wherever a value cannot be formed: all dose cells without a dose, the
        // coverage at zero volume, the percentages when the maximum dose is 0.
        for (size_t c = 4; c < size_t(StructureGridColumns); ++c) r.Cells[c] = "-";
        if (dose) {
            // Coverage is the share of the volume that dosVolume makes up: 45 of 60 prints 75.0.
            if (it.Volume > 0) r.Cells[4] = Format("%4.1f", {100.0 * it.dosVolume / it.Volume});
            const auto withUnc = [](double dose, double unc) { return ShownDose(dose) + " (" + ShownDose(unc) + ")"; };
            r.Cells[5] = withUnc(it.dMin, it.sMin);
            r.Cells[6] = withUnc(it.dMax, it.sMax);
            r.Cells[7] = withUnc(it.dAve, it.sAve);
            if (M != 0) {
                // Percent of the maximum dose of the whole volume, not of the structure: 30 with
                // uncertainty 1 against a maximum of 60 prints 50.00 (1.67).
                r.Cells[8] = Format("%3.2f (%3.2f)", {100 * it.dMin / M, 100 * it.sMin / M});
                r.Cells[9] = Format("%3.2f (%3.2f)", {100 * it.dMax / M, 100 * it.sMax / M});
                r.Cells[10] = Format("%3.2f (%3.2f)", {100 * it.dAve / M, 100 * it.sAve / M});
            }
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

// ---- exports

bool PlanDoseModel::DosePlaneProposal(std::string& name, double& c) const {
    const int32_t i = FocusedPanel();
    // Only the slice panels 0 to 2 have a plane to save. SaveDosePlane relies on this check and
    // the DoseSlice one below before it indexes and dereferences.
    if (!IsOn_ || !DOSVOL_ || i < 0 || i > 2) return false;
    const PlaneView& v = ViewPlanes[size_t(i)];
    if (!v.DoseSlice) return false;
    const TDosVolume& d = *DOSVOL_;
    // The position may lie between slices, so its fraction is dropped. With xMin -20, resX 0.25
    // and position 30.7, slice 30 gives c = -12.5 and the name sagittal-dose-plane-(-1250).
    const double p = std::trunc(v.Pos);
    const char* axis = "coronal";
    if (v.Axis == AxisX) {
        c = d.xMin + d.resX * p;
        axis = "sagittal";
    } else if (v.Axis == AxisY) {
        c = d.yMin + d.resY * p;
        axis = "axial";
    } else {
        c = d.zMin + d.resZ * p;
    }
    name = Format("%s-dose-plane-(%d)", {axis, Trunc(100 * c)});
    return true;
}

bool PlanDoseModel::SaveDosePlane(const std::string& chosen, int32_t filter, std::string& written) {
    std::string proposal;
    double c = 0;
    if (!DosePlaneProposal(proposal, c)) return false;
    TSlice& plane = *ViewPlanes[size_t(FocusedPanel())].DoseSlice;
    std::filesystem::path base(chosen);
    // The extension the user chose is dropped: plane.txt becomes plane. Filter 1 then adds .opg,
    // any other filter passes the bare name on.
    base.replace_extension();
    if (filter == 1) {
        written = base.string() + ".opg";
        if (DoseUnits == "Gy") {
            plane.SaveAsMTXX(written, c, DoseUnits, "Monte Carlo");
            if (plane.Error != 0) {
                // The slice stays in use on screen, so its error is cleared once it has been
                // turned into the false result.
                plane.Error = 0;
                return false;
            }
        } else {
            // A dose not in Gy is written in relative units. The scaling works on a copy, so the
            // displayed slice keeps its values, and the copy's error ends with it.
            TSlice copy(plane, false);
            if (copy.Error != 0) return false;
            copy.SetMaxMin();
            // An all-zero plane is written as it is.
            if (copy.sMax > 0) copy.Normalize(copy.sMax / 100);
            copy.SaveAsMTXX(written, c, "1/10%", "Monte Carlo");
            if (copy.Error != 0) return false;
        }
    } else {
        written = base.string();
        TProject* p = Project();
        PlaneExportInfo info;
        if (p) {
            const DoseTextInfo t = DoseTextInfoOf(*p);
            info = {t.ProjectId, t.ProjectName, t.LinacName, t.OpMode, t.NominalEnergy};
        }
        plane.SaveAsText(written, ViewPlanes[size_t(FocusedPanel())].Pos, c, nullptr, UnitsLabel(), false, info);
        if (plane.Error != 0) {
            plane.Error = 0;
            return false;
        }
    }
    // An outdated dose does not prevent the export; the warning is only added to the success
    // message.
    const std::string outdated = DoseOutdatedWarning();
    ShowInfoMessage("The dose plane was saved in the file: " + written + (outdated.empty() ? "" : "\r" + outdated));
    return true;
}

std::string PlanDoseModel::DoseOutdatedWarning() const {
    const TProject* p = Project();
    return flgDose && p && p->DoseIsOutdated() ? OutdatedDoseWarning() : std::string();
}

bool PlanDoseModel::ExportDoseText(const std::string& file) {
    if (!IsOn_ || !DOSVOL_) return false;
    TProject* p = Project();
    DoseTextInfo info;
    if (p) info = DoseTextInfoOf(*p);
    // Cleared before the save so that an older error is not taken for a failure of this one, and
    // again afterwards so that none is left behind.
    DOSVOL_->Error = 0;
    DOSVOL_->SaveAsText(file, dstuVol_.get(), UnitsLabel(), info);
    const bool ok = DOSVOL_->Error == 0;
    DOSVOL_->Error = 0;
    if (const std::string outdated = DoseOutdatedWarning(); ok && !outdated.empty()) ShowWarningMessage(outdated);
    return ok;
}

// Without a DVH panel the title is that of a cumulative histogram in percent.
std::string PlanDoseModel::VolumeAxisTitle() const {
    const bool abs = panels_.dvh && panels_.dvh->Fields().AbsVolFlg;
    const bool cumulative = !panels_.dvh || panels_.dvh->Fields().hmode == dmCumulative;
    if (cumulative) return abs ? "Volume [cm\u00b3]" : "Volume [%]";
    return abs ? "dV/dD [cm\u00b3/%]" : "dV/dD [%/%]";
}

std::vector<std::string> PlanDoseModel::DVHTextLines() const {
    std::vector<std::string> lines;
    if (!sVol_ || !panels_.dvh) return lines;
    const DVHFields& f = panels_.dvh->Fields();
    const TProject* p = Project();
    // The reference dose is the maximum of the volume the DVH panel points to, or 0 when it has
    // none.
    const double refDose = f.DOSVOL ? f.DOSVOL->fMax : 0;
    BuildDVHText(*sVol_, lines, panels_.dvh->DVHs(), f.hmode, f.AbsVolFlg, refDose, UnitsLabel(), VolumeAxisTitle(),
                 p ? p->Id : std::string());
    return lines;
}

// The curves are lent, not handed over: the array must outlive the returned model. An empty entry
// becomes a null pointer.
SaveCurveModel PlanDoseModel::ProfileSaveModel(const std::array<std::unique_ptr<TDoseCurve>, 3>& profiles) const {
    SaveCurveModel cm;
    cm.xCrv = profiles[0].get();
    cm.yCrv = profiles[1].get();
    cm.zCrv = profiles[2].get();
    cm.cLeftSide = false;
    cm.Units = UnitsLabel();
    cm.QName = " Dose";
    cm.Project = Project();
    return cm;
}

} // namespace voren::views
