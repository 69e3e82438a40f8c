/*
 * Keeps the state behind a dose comparison: it owns the CT, the project's dose, an external dose
 * and what is derived from them, and lends raw pointers and unit labels to the views.
 * LoadVolumeData gathers a project's volumes and Adopt takes them over, after which Begin resets
 * the display and draws. An external dose comes from another project or an imported DICOM grid,
 * must share the project dose's grid, and ends in CommonTail, which redraws everything.
 * SyncSources has to follow a change of volume before the views draw, and the views let go of
 * volumes before these are freed.
 */
#include "evaluation/DoseEvalModel.h"

#include "dose/DoseShift.h"
#include "dose/ProjectVolumes.h"
#include "geometry/DoseImport.h"
#include "geometry/EarlierFrame.h"
#include "model/Format.h"
#include "model/ShownValues.h"
#include "model/Project.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace voren::evaluation {

namespace fs = std::filesystem;

namespace {

void Tell(MessageKind kind, const std::string& text) {
    CurrentUi().ShowMessage(kind, text);
}

// Compares millimetre-like grid values by absolute difference, so that rounding in stored
// resolutions or origins does not make equal grids look different.
bool Near(double a, double b) {
    return std::fabs(a - b) <= GridTolerance;
}

// A dose result exists under one of the three names.
bool DoseFilePresent(const TProject& p) {
    // With the error code overload an unreadable or missing folder counts as "no file" instead of
    // throwing.
    std::error_code ec;
    const fs::path dir(p.Path);
    for (const char* suffix : {"-dose.f0", "-dose.bin", "-dose.dat"})
        if (fs::is_regular_file(dir / (p.Id + suffix), ec)) return true;
    return false;
}

// The voxels scaled by 1 / maximum; false when the maximum is not positive.
bool ScaleToOwnMax(TDosVolume& v) {
    v.SetMaxMin();
    double* d = v.dose();
    if (!d || !(v.fMax > 0)) return false;
    const double s = 1.0 / v.fMax;
    const int64_t n = v.VoxelCount();
    for (int64_t i = 0; i < n; ++i) d[i] *= s;
    // The stored extremes still describe the unscaled voxels until this second call.
    v.SetMaxMin();
    return true;
}

} // namespace

// Voxel counts must match exactly, spacing and origin within the tolerance. Voxel values and units
// play no part, so two doses in different units can pass.
bool SameDoseGrid(const TDosVolume& a, const TDosVolume& b) {
    return a.SizeX == b.SizeX && a.SizeY == b.SizeY && a.SizeZ == b.SizeZ && Near(a.resX, b.resX) &&
           Near(a.resY, b.resY) && Near(a.resZ, b.resZ) && Near(a.xMin, b.xMin) && Near(a.yMin, b.yMin) &&
           Near(a.zMin, b.zMin);
}

// Starts from an empty 0 x 0 x 0 volume and lets Assign fill it. Returns null when memory runs
// out, whether that shows as bad_alloc or as a copy left without the buffer its source has;
// callers must test the result. A source without a buffer gives a copy without one, which is no
// failure.
std::unique_ptr<TDosVolume> CopyDose(const TDosVolume& v) {
    try {
        auto c = std::make_unique<TDosVolume>(v.Path, v.FileName, TVolume::Bounds{}, 0, 0, 0, v.kod);
        c->Assign(v);
        if (v.HasBuffer() && !c->HasBuffer()) return nullptr;
        return c;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Unlike CopyDose this hands v over as a non-const reference to AssignTaking, so callers should
// not count on v's contents afterwards. Null means that memory ran out.
std::unique_ptr<TDosVolume> TakeDose(TDosVolume& v) {
    try {
        auto c = std::make_unique<TDosVolume>(v.Path, v.FileName, TVolume::Bounds{}, 0, 0, 0, v.kod);
        c->AssignTaking(v);
        return c;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

DoseEvalModel::DoseEvalModel(std::array<views::ISlicePanel*, 3> slices, ICurveView* curves,
                             DoseViewsHost viewsHost, DoseEvalHost host)
    : Views(slices, curves, std::move(viewsHost)), host_(std::move(host)) {
    // No DVH entry yet: ReInitiateViews appends it once structures are known.
    cbCurvesItems = {"Lateral dose profile X", "Lateral dose profile Y", "Lateral dose profile Z"};
}

DoseEvalModel::~DoseEvalModel() = default;

// ---- lifecycle

bool DoseEvalModel::RefreshAnalysis(const TProject& project) {
    Busy(true);
    const bool ok = LoadVolumeData(project);
    if (!ok) {
        Busy(false);
        CleanUp();
        return false;
    }
    Begin(project);
    Busy(false);
    return true;
}

void DoseEvalModel::Begin(const TProject& project) {
    Shifts = {0, 0, 0};
    DoseSmoothed = 0;
    // Must come before IsON is set and before the first render: Render draws nothing while IsON is
    // false, and the reset still needs the freshly adopted structures for its lists.
    ReInitiateViews(project);
    Views.IsON = true;
    Render(true, true);
    Views.SelectChild(0, true);
    Views.ReLocateChildren();
}

bool DoseEvalModel::LoadVolumeData(const TProject& project) {
    CleanUp();
    // The flags carry the request in and the outcome back. A project with no dose file asks for
    // neither dose nor uncertainty, and a volume whose flag comes back false is dropped below.
    // Only a missing CT makes the whole load fail.
    bool lct = true, ldose = DoseFilePresent(project), lunc = ldose;
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    LoadProjectVolumes(project, ct, dose, unc, lct, ldose, lunc, DoseThr, 0);
    if (!lct || !ct) return false;
    if (!ldose) dose.reset();
    if (!lunc) unc.reset();
    std::unique_ptr<TStrucVolume> str;
    if (!LoadStructureVolume(project, str, ct.get())) str.reset();
    if (!Adopt(std::move(ct), std::move(dose), std::move(unc), std::move(str), GlobalStructureVisibility().Mask()))
        return false;
    // Set after Adopt, because its CleanUp clears DoseOutdated and because flgDose is decided
    // there.
    DoseOutdated = flgDose && project.DoseIsOutdated();
    ShowOutdated();
    return true;
}

std::string DoseEvalModel::OutdatedWarning(bool external) const {
    if (external) return ExtDoseOutdated ? OutdatedDoseWarning("the external project " + stExt) : std::string();
    return DoseOutdated ? OutdatedDoseWarning() : std::string();
}

std::vector<std::string> DoseEvalModel::OutdatedWarnings() const {
    std::vector<std::string> w;
    for (bool external : {false, true})
        if (std::string t = OutdatedWarning(external); !t.empty()) w.push_back(std::move(t));
    return w;
}

// Joins the warnings with line breaks, the project's own first and the external one after it; with
// none the label ends up empty.
void DoseEvalModel::ShowOutdated() {
    lbOutdated.clear();
    for (const std::string& w : OutdatedWarnings()) lbOutdated += (lbOutdated.empty() ? "" : "\n") + w;
}

// Takes ownership of all four volumes. The earlier ones are gone even when this returns false for
// a missing CT. An uncertainty without a dose is discarded, and structures are kept only if there
// is at least one, so a set flgStr implies a non-null SVOL_ here.
bool DoseEvalModel::Adopt(std::unique_ptr<TCTVolume> ct, std::unique_ptr<TDosVolume> dose,
                          std::unique_ptr<TDosVolume> unc, std::unique_ptr<TStrucVolume> str,
                          uint64_t visibility) {
    CleanUp();
    if (!ct) return false;
    CTVol_ = std::move(ct);
    flgCT = true;
    DosVol_ = std::move(dose);
    flgDose = DosVol_ != nullptr;
    if (flgDose) dstuVol_ = std::move(unc);
    flgSTUs = flgDose && dstuVol_ != nullptr;
    sigma = flgSTUs ? dstuVol_->ComputeSigma(*DosVol_) : 0;
    flgStr = str && str->StrCount > 0;
    if (flgStr) {
        SVOL_ = std::move(str);
        // Bit i of the mask belongs to structure i: a mask of 5 (binary 101) shows structures 0
        // and 2 and hides 1. Structures beyond MaxStructures keep the state they were loaded with.
        for (int32_t i = 0; i < SVOL_->StrCount && i < limits::MaxStructures; ++i)
            SVOL_->StrList[size_t(i)].IsActive = ((visibility >> i) & 1u) != 0;
    }
    SyncSources();
    return true;
}

// These texts are the input of ConvertDoseToGy, which parses them back. The monitor units are
// written with one decimal, so the conversion works with that rounded number unless the text is
// changed.
void DoseEvalModel::WriteCalibEdits(const TProject& project) {
    edMU = Format("%4.1f", {TotalMUs(project.Linac())});
    edFractions = Format("%d", {int64_t(project.Linac().PlanFractions)});
}

// Puts every control, label and curve flag back to its starting value, for the volumes already
// adopted. It does not draw the slices itself; Begin does that next.
void DoseEvalModel::ReInitiateViews(const TProject& project) {
    nGyFlg = false;
    DoseNormMode = nmNone;
    DoseCompMode = views::dcmBlend;
    cbNorm = 0;
    cbCoarse = false;
    lbProj = "Monte Carlo";
    lbeProj = "External";
    stExt = "(None)";
    DoseUnits = "eV/g";
    unitsBeforeNorm_ = "eV/g";
    GyCalibrated = ExtGyCalibrated = true;
    GyCalibrationWhy.clear();
    DosCalibFact = 1;
    DoseOrigin = doNone;
    WriteCalibEdits(project);
    Legend = LegendState{};
    // DifUnitsLabel reads DoseUnits, DoseOrigin and the Gy flags, so these have to be reset above
    // first.
    Legend.Units = DifUnitsLabel();
    Scale = DoseScaleState{};
    tbIntensity = 100;
    lbIRef = "100%";
    lbIExt = "0%";
    edMax = edMin = "N/A";
    edPPassed.clear();
    GSettingFlg = DSettingFlg = true;
    // Item 0 stands for no region, which moves each structure one place up: structure 0 is item 1.
    // RegionIndex undoes this offset.
    cbGRegionItems = {"None"};
    if (flgStr)
        for (int32_t i = 0; i < SVOL_->StrCount; ++i) cbGRegionItems.push_back(SVOL_->StrList[size_t(i)].ID);
    cbGRegion = 0;
    // Built anew so that the DVH entry of an earlier project does not survive into one without
    // structures. When present it has index 3, which the size() > 3 tests elsewhere rely on.
    cbCurvesItems = {"Lateral dose profile X", "Lateral dose profile Y", "Lateral dose profile Z"};
    if (flgStr) cbCurvesItems.push_back("DVH");
    cbCurves = 2;
    cbRef = true;
    cbExt = cbDif = cbSig = false;
    ProfileControls = true;
    BlendPanelExpanded = false;
    SyncSources();
    Views.ReInitiate();
    // These fields mirror cbCurves = 2 and the check boxes set above. They have to agree, since
    // CurvesChange refreshes the curve only when its type differs from the one already stored.
    if (auto* c = Views.Curve()) {
        auto& f = c->Fields();
        f.curvtype = views::ctProfileZ;
        f.ShowRefFlg = true;
        f.ShowExtFlg = f.ShowDifFlg = f.ShowSigFlg = false;
        f.rgn = -1;
    }
    for (int32_t i = 0; i < 3; ++i)
        if (auto* p = Views.Slice(i)) p->State().imgD.Intensity = 1.0;
    LegendChanged();
    ScaleChanged();
}

void DoseEvalModel::CleanUp() {
    // Raised here and in CommonTail, so a number remembered earlier no longer matches once the
    // doses have been replaced.
    ++doseGeneration_;
    Views.IsON = false;
    Legend.Visible = false;
    LegendChanged();
    if (auto* c = Views.Curve()) c->CloseDataReport();
    if (host_.CloseDataReport) host_.CloseDataReport();
    // The views work on raw pointers to the volumes below, so they are cleared before the owners
    // release them.
    Views.Clear();
    CTVol_.reset();
    DosVol_.reset();
    dstuVol_.reset();
    eDosVol_.reset();
    seDosVol_.reset();
    fileDosVol_.reset();
    estuVol_.reset();
    subDosVol_.reset();
    gDosVol_.reset();
    SVOL_.reset();
    flgDose = flgSTUs = flgStr = false;
    DoseOrigin = doNone;
    sigma = 0;
    DoseOutdated = false;
    ForgetExternal();
}

// Every value that belonged to the external dose (its uncertainty and its
// project's calibration, the alignment shift): a new external dose, or none,
// must not show them.
void DoseEvalModel::ForgetExternal() {
    for (int32_t i = 0; i < 3; ++i)
        if (auto* p = Views.Slice(i)) p->eUncVol() = nullptr;
    Views.Src.ExtUnc = nullptr;
    estuVol_.reset();
    esigma = 0;
    eDOSCAL = TDoseCalib{};
    // With no external calibration to judge, the flags stand at true so that no "not calibrated"
    // label or warning appears.
    extCalibrated_ = true;
    extCalibrationWhy_.clear();
    extTpsGy_ = false;
    ExtGyCalibrated = true;
    Aligned = {0, 0, 0};
    AppliedShifts = {0, 0, 0};
    fileDosVol_.reset();
    ExtDoseType.clear();
    ExtDoseUnits.clear();
    ExtOnUntoldCT = false;
    ExtDoseSummation.clear();
    stExtType.clear();
    ExtDoseOutdated = false;
    ShowOutdated();
}

// Gives the external DICOM dose at the position its file states. A separate fileDosVol_ exists
// only if the alignment moved the dose; otherwise seDosVol_, copied with a zero alignment, is at
// that position already. Null for a project dose or none. The model keeps ownership.
const TDosVolume* DoseEvalModel::ExtAsInFile() const {
    if (DoseOrigin != doTPS) return nullptr;
    return fileDosVol_ ? fileDosVol_.get() : seDosVol_.get();
}

// Looks at the two offsets separately: an alignment of +1 and an applied shift of -1 on the same
// axis count as moved although their sum is zero.
bool DoseEvalModel::ExtMoved() const {
    if (DoseOrigin != doTPS || !ExtAsInFile()) return false;
    for (size_t a = 0; a < 3; ++a)
        if (Aligned[a] != 0 || AppliedShifts[a] != 0) return true;
    return false;
}

// Adds both voxel offsets axis by axis before converting: {2, 0, 0} aligned and {-1, 0, 0} applied
// give {1, 0, 0} voxels. The result is all zeros when nothing was moved.
std::array<double, 3> DoseEvalModel::ExtShiftMm() const {
    if (!ExtMoved() || !eDosVol_) return {};
    return AlignmentMm({Aligned[0] + AppliedShifts[0], Aligned[1] + AppliedShifts[1], Aligned[2] + AppliedShifts[2]},
                       *eDosVol_);
}

// Without a CT the orientation of a default TransformData is used, so callers need no test of
// their own.
std::array<double, 6> DoseEvalModel::CTOrientation() const {
    return CTVol_ ? CTVol_->vTransform.Orientation : TransformData{}.Orientation;
}

// Copies pointers and labels, not voxels; ownership stays with the model. After a volume is
// replaced or freed, the views hold the old address until this runs again.
void DoseEvalModel::SyncSources() {
    auto& s = Views.Src;
    s.CT = CTVol_.get();
    s.Dose = DosVol_.get();
    s.Unc = dstuVol_.get();
    s.Ext = eDosVol_.get();
    s.ExtUnc = estuVol_.get();
    s.Sub = subDosVol_.get();
    s.Gamma = gDosVol_.get();
    s.Str = SVOL_.get();
    s.flgDose = flgDose;
    s.flgStr = flgStr;
    s.Mode = DoseCompMode;
    s.Coarse = cbCoarse;
    s.DoseUnits = UnitsLabel();
    s.ExtDoseUnits = ExtUnitsLabel();
    s.DifDoseUnits = DifUnitsLabel();
    s.AxisDoseUnits = AxisUnitsLabel();
}

// The sources are synced even while the views are off, so that they are current when drawing is
// switched on.
void DoseEvalModel::Render(bool ChgScr, bool UpdateDVHs) {
    SyncSources();
    if (!Views.IsON) return;
    Views.RenderNextImage(true, ChgScr, false, UpdateDVHs);
}

void DoseEvalModel::UpdateCurves(bool unzoom) {
    auto* c = Views.Curve();
    if (!c || !Views.CurveShown) return;
    // The axis titles name the units of the doses now shown.
    c->State().imgD.DoseUnits = AxisUnitsLabel();
    c->UpdateCurves(unzoom);
}

// Turns the combo box item into a structure index: item 0 ("None") gives -1, item 3 gives 2.
// Without structures the result is -1 whatever the item.
int32_t DoseEvalModel::RegionIndex() const {
    return flgStr ? cbGRegion - 1 : -1;
}

// The old difference is freed first, so a missing dose, an error reported by the volume or a lack
// of memory all leave subDosVol_ null. Readers test that pointer instead of the result. The chosen
// region goes into the constructor, which is why a region change needs a rebuild.
bool DoseEvalModel::RebuildDifference() {
    subDosVol_.reset();
    if (!DosVol_ || !eDosVol_) return false;
    try {
        auto d = std::make_unique<TDosVolume>(*DosVol_, *eDosVol_, nullptr, nullptr, SVOL_.get(), RegionIndex(),
                                              0.0, 1.0);
        if (d->Error != 0) return false;
        subDosVol_ = std::move(d);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// ---- external doses

bool DoseEvalModel::LoadExternalProject(const fs::path& file) {
    if (!IsON() || !DosVol_) return false;
    // The other project lives in its own object; the current one is never touched.
    auto other = std::make_unique<TProject>("", "", "", 1, 2);
    std::string why;
    if (!other->LoadForReading(file, &why)) {
        Tell(MessageKind::Error, std::string(doseeval_msg::NotAProject) + (why.empty() ? "" : "\r" + why));
        return false;
    }
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool lct = true, ldose = DoseFilePresent(*other), lunc = ldose;
    if (ldose) LoadProjectVolumes(*other, ct, dose, unc, lct, ldose, lunc, DoseThr, 0);
    // Just the dose and its uncertainty are compared; the other project's CT is released at once
    // to give its memory back.
    ct.reset();
    if (!ldose || !dose) {
        Tell(MessageKind::Error, doseeval_msg::NoDose);
        return false;
    }
    if (!SameDoseGrid(*dose, *DosVol_)) {
        Tell(MessageKind::Error, doseeval_msg::GridMismatch);
        return false;
    }
    Views.DropExternal();
    ForgetExternal();
    // Both the calibration and the uncertainty below must be stored after ForgetExternal, which
    // resets eDOSCAL, esigma and estuVol_.
    extCalibrated_ = LoadDoseCalibration(*other, eDOSCAL, &extCalibrationWhy_);
    if (lunc && unc) {
        esigma = unc->ComputeSigma(*dose);
        estuVol_ = std::move(unc);
    }
    eDosVol_ = std::move(dose);
    // A project dose has no unshifted copy: an earlier DICOM dose's is dropped.
    seDosVol_.reset();
    Shifts = {0, 0, 0};
    DoseOrigin = doVOREN;
    stExt = other->Id;
    ExtDoseOutdated = other->DoseIsOutdated();
    ShowOutdated();
    SetIntensity(50);
    lbeProj = "External";
    DoseUnits = "eV/g";
    unitsBeforeNorm_ = "eV/g";
    GyCalibrated = ExtGyCalibrated = true;
    GyCalibrationWhy.clear();
    DosCalibFact = 1;
    Scale.Min = 0;
    Scale.Max = 100;
    Scale.Unit = "%";
    Legend.Units = DifUnitsLabel();
    // The new dose comes in eV/g, so the project's dose and uncertainty are taken back from any Gy
    // conversion or normalisation to factor 1 before the difference is formed.
    for (TDosVolume* v : {DosVol_.get(), dstuVol_.get()})
        if (v) {
            v->Normalize(1);
            v->ConvertUnits(1);
        }
    RebuildDifference();
    gDosVol_.reset();
    BlendPanelExpanded = false;
    if (cbCurvesItems.size() > 3) {
        // CommonTail ends with CurvesChange(cbCurves), which does nothing if the type is already
        // the wanted one. Setting a profile type here makes the switch to item 3, the DVH, count
        // as a change and update the curve.
        if (auto* c = Views.Curve()) c->Fields().curvtype = views::ctProfileX;
        cbCurves = 3;
    }
    CommonTail(false);
    return true;
}

// Takes ownership of the imported grid. A refused dose type or CT leaves the present external dose
// untouched, while a missing buffer or a wrong grid removes it. On success the dose is brought to
// comparable units, aligned, copied and shown, in that order.
bool DoseEvalModel::LoadExternalDicom(std::unique_ptr<TDosVolume> imported, const std::string& units,
                                      const std::string& fileName, const TProject& project,
                                      const std::string& doseType, const std::string& summation) {
    if (!IsON() || !DosVol_ || !imported) return false;
    // An uncertainty grid is no dose to compare with: refused, nothing changes.
    if (const DoseTypeCheck check = CheckDoseType(doseType); !check.Error.empty()) {
        Tell(MessageKind::Error, check.Error);
        return false;
    }
    // Nor is a CT that is the patient's mirror image one to place an RT Dose
    // on; on one of which that cannot be told it is placed with the warning
    // (the dose file's folder may hold the CT's series to tell).
    EarlierFrameDoseCheck frame;
    if (CTVol_) {
        frame = EarlierFrameRTDose(*CTVol_, project.Path, project.Id,
                                   std::filesystem::path(fileName).parent_path());
        if (!frame.Refusal.empty()) {
            Tell(MessageKind::Error, frame.Refusal);
            return false;
        }
    }
    if (!imported->HasBuffer() || !SameDoseGrid(*imported, *DosVol_)) {
        // The import puts the dose on the CT grid; anything else cannot be compared.
        const bool memory = !imported->HasBuffer();
        Views.DropExternal();
        eDosVol_.reset();
        seDosVol_.reset();
        ForgetExternal();
        Shifts = {0, 0, 0};
        // The external dose is already gone here, so the rebuild just clears the difference and
        // CommonTail redraws with the external curve switched off.
        Tell(MessageKind::Error, memory ? doseeval_msg::NoMemoryLost : doseeval_msg::GridMismatch);
        RebuildDifference();
        CommonTail(true);
        return false;
    }
    Views.DropExternal();
    eDosVol_ = std::move(imported);
    eDosVol_->SetMaxMin();
    // A DICOM dose has no uncertainty and no project calibration of its own.
    ForgetExternal();
    // From here on the details of the new dose are stored; any earlier and ForgetExternal would
    // have cleared them.
    ExtOnUntoldCT = !frame.Warning.empty();
    ExtDoseType = doseType;
    ExtDoseUnits = units;
    ExtDoseSummation = summation;
    stExtType = "Dose type: " + DoseTypeText(doseType);
    // Has to be set before ConvertDoseToGy and Normalize. With doVOREN left over from an earlier
    // project dose, the conversion would scale this one by a project calibration, and the unit
    // labels would be wrong.
    DoseOrigin = doTPS;
    DoseNormMode = nmNone;
    cbNorm = 0;
    extTpsGy_ = DoseUnitsInGy(units);
    if (extTpsGy_) {
        // ConvertDoseToGy reads this flag after its render and then skips its own curve update;
        // the curves are refreshed at the end by CommonTail.
        if (auto* c = Views.Curve()) c->Fields().DVHUpdatedFlg = true;
        if (ConvertDoseToGy(project, false)) {
            // Without a calibration the "Gy" of the MC dose is not the external dose's.
            if (GyCalibrated)
                Tell(MessageKind::Information, doseeval_msg::ConvertedToGy);
            else
                Tell(MessageKind::Warning,
                     std::string(doseeval_msg::ConvertedToGy) + "\r" + NoDoseCalibrationWarning(GyCalibrationWhy));
        }
    } else {
        // cbNorm is 0 at this point: no normalisation, but the labels, scale and difference are
        // brought up to date for the new dose.
        Normalize(cbNorm);
        Tell(MessageKind::Warning, doseeval_msg::UnitsUndetermined);
    }
    if (!frame.Warning.empty()) Tell(MessageKind::Warning, frame.Warning);
    AlignExternalDose();
    // Copied after the alignment, so this copy is the aligned dose at Shifts of zero. The position
    // given by the file is kept apart in fileDosVol_.
    seDosVol_ = CopyDose(*eDosVol_);
    Shifts = {0, 0, 0};
    stExt = fileName;
    SetIntensity(50);
    lbeProj = "External";
    RebuildDifference();
    gDosVol_.reset();
    BlendPanelExpanded = true;
    // CurvesChange selects one of the profiles or the DVH, so ctNone makes whichever item is
    // chosen count as a change.
    if (auto* c = Views.Curve()) c->Fields().curvtype = views::ctNone;
    if (cbCurvesItems.size() > 3) cbCurves = 3;
    CommonTail(true);
    return true;
}

// Finds the offset on scaled copies and then moves the real dose. If a copy cannot be made or a
// maximum is not positive, the offset stays zero and the dose stays where it is, without a
// message.
void DoseEvalModel::AlignExternalDose() {
    Aligned = {0, 0, 0};
    fileDosVol_.reset();
    if (!DosVol_ || !eDosVol_) return;
    Busy(true);
    // Each dose on its own scale, so that doses in other units still match.
    auto ref = CopyDose(*DosVol_);
    auto ext = CopyDose(*eDosVol_);
    AlignShifts s;
    if (ref && ext && ScaleToOwnMax(*ref) && ScaleToOwnMax(*ext)) {
        s = FindAlignment(*ref, *ext);
        // Released before another full volume is copied, to keep the peak memory down.
        ext.reset();
        // The dose where its file puts it stays for the gamma beside the aligned one.
        if (!s.Zero()) fileDosVol_ = CopyDose(*eDosVol_);
        // Without the copy at the file's position the dose is not moved at all: ExtAsInFile would
        // otherwise return an aligned dose as the one from the file.
        if (!s.Zero() && !fileDosVol_) s = {};
        Aligned = {s.x, s.y, s.z};
        ApplyAlignment(*eDosVol_, s);
        eDosVol_->SetMaxMin();
    }
    Busy(false);
    if (!s.Zero())
        Tell(MessageKind::Warning,
             AlignmentWarning(s, *eDosVol_, CTOrientation()) +
                 "; the gamma pass rate of the dose where its file puts it is shown beside the aligned one");
}

// Shared end of loading an external dose, also after one was dropped. Display goes back to
// blending without normalisation, and the new pointers reach sources, slices and curve before
// anything is drawn. The dicom flag decides just whether the image is reset too.
void DoseEvalModel::CommonTail(bool dicom) {
    ++doseGeneration_;
    edPPassed.clear();
    DoseCompMode = views::dcmBlend;
    DoseNormMode = nmNone;
    cbNorm = 0;
    SyncSources();
    if (dicom) Views.ResetImage();
    for (int32_t i = 0; i < 3; ++i)
        if (auto* p = Views.Slice(i)) {
            p->eDosVol() = eDosVol_.get();
            p->eUncVol() = estuVol_.get();
        }
    if (auto* c = Views.Curve()) c->Fields().eDosVol = eDosVol_.get();
    FindMinDifference();
    FindMaxDifference();
    Views.CenterPlanes();
    // The curves are rebuilt by the render below: the external dose's curve
    // and the difference are switched on first, so that they show at once.
    const bool ext = eDosVol_ != nullptr;
    cbExt = cbDif = ext;
    if (auto* c = Views.Curve()) {
        c->Fields().ShowExtFlg = ext;
        c->Fields().ShowDifFlg = ext;
    }
    Render(true, false);
    Legend.Visible = false;
    LegendChanged();
    GSettingFlg = DSettingFlg = true;
    Scale.GrayRamp = ext;
    ScaleChanged();
    CurvesChange(cbCurves);
}

// ---- Gy and normalisation

bool DoseEvalModel::ConvertDoseToGy(const TProject& project, bool warnUncalibrated) {
    if (!DosVol_) return false;
    Busy(true);
    TDoseCalib cal;
    std::string why;
    bool calibrated = LoadDoseCalibration(project, cal, &why);
    double mu = 1, F = 1;
    // Text that is no number counts as 1 instead of stopping the conversion.
    if (!ParseDouble(edMU, mu)) mu = 1;
    if (!ParseDouble(edFractions, F)) F = 1;
    cal.planMU = mu;
    // One rule for both doses; nothing changes unless both can be had in Gy.
    const TGyFactor gy = GyFactorOf(cal, F, mu);
    const bool extProject = DoseOrigin == doVOREN && eDosVol_;
    // With no external project dose this repeats the first factor, so the test below then depends
    // on the project alone.
    const TGyFactor egy = extProject ? GyFactorOf(eDOSCAL, F, mu) : gy;
    if (!gy.Usable() || !egy.Usable()) {
        Busy(false);
        Tell(MessageKind::Error, gy.Refusal == GyRefusal::NoPlan ? doseeval_msg::ZeroFractions
                                 : !gy.Usable()                  ? doseeval_msg::BadCalibration
                                                                 : doseeval_msg::ExtBadCalibration);
        return false;
    }
    DosCalibFact = gy.Factor;
    for (TDosVolume* v : {DosVol_.get(), dstuVol_.get()})
        if (v) {
            v->Normalize(1);
            v->ConvertUnits(gy.Factor);
        }
    if (extProject) {
        eDosVol_->Normalize(1);
        eDosVol_->ConvertUnits(egy.Factor);
        DosCalibFact = egy.Factor;
        ExtGyCalibrated = extCalibrated_;
    }
    DoseUnits = "Gy";
    unitsBeforeNorm_ = "Gy";
    GyCalibrated = calibrated;
    GyCalibrationWhy = why;
    Legend.Units = DifUnitsLabel();
    Scale.Min = 0;
    Scale.Max = DosVol_->fMax;
    Scale.Unit = UnitsLabel();
    ScaleChanged();
    RebuildDifference();
    Render(true, true);
    Busy(false);
    auto* c = Views.Curve();
    // LoadExternalDicom sets this flag to avoid a second refresh; on other calls the curves are
    // updated here.
    if (!(c && c->Fields().DVHUpdatedFlg)) UpdateCurves(true);
    cbNorm = 0;
    DoseNormMode = nmNone;
    if (DoseCompMode == views::dcmSubstract) SetDifference();
    FindMinDifference();
    FindMaxDifference();
    if (!(calibrated && ExtGyCalibrated) && warnUncalibrated)
        Tell(MessageKind::Warning,
             NoDoseCalibrationWarning(why.empty() && !ExtGyCalibrated ? extCalibrationWhy_ : why));
    return true;
}

std::string DoseEvalModel::UnitsLabel() const {
    return DoseUnits == "Gy" && !GyCalibrated ? std::string(kGyNotCalibrated) : DoseUnits;
}

// A normalised display makes both doses "Rel.". Otherwise a DICOM dose keeps the units of its
// file, "Gy" or "Rel.", even while the project's dose is in eV/g; a project dose follows DoseUnits
// with its own calibration flag.
std::string DoseEvalModel::ExtUnitsLabel() const {
    if (DoseUnits == "Rel.") return DoseUnits; // both normalised
    if (DoseOrigin == doTPS) return extTpsGy_ ? "Gy" : "Rel.";
    if (DoseOrigin == doVOREN) return DoseUnits == "Gy" && !ExtGyCalibrated ? std::string(kGyNotCalibrated) : DoseUnits;
    return UnitsLabel();
}

// Subtracting a calibrated and an uncalibrated Gy dose gives no calibrated result, so the label
// then says so. In other cases the project dose's label is used.
std::string DoseEvalModel::DifUnitsLabel() const {
    const std::string mc = UnitsLabel(), ext = ExtUnitsLabel();
    if (mc != ext && IsGyUnits(mc) && IsGyUnits(ext)) return kGyNotCalibrated;
    return mc;
}

// For example "Gy" beside "Rel." gives "Rel.", while "eV/g" beside "Gy" gives "eV/g". Two
// differing Gy labels are left to SharedGyUnits.
std::string DoseEvalModel::AxisUnitsLabel() const {
    const std::string mc = UnitsLabel();
    if (!eDosVol_) return mc;
    const std::string ext = ExtUnitsLabel();
    if (mc == ext) return mc;
    // A relative dose (a TPS dose in RELATIVE units) shares no Gy nor eV/g
    // with the other: the axis is relative, as that dose's read-out.
    if (mc == "Rel." || ext == "Rel.") return "Rel.";
    if (!IsGyUnits(mc) || !IsGyUnits(ext)) return mc;
    return SharedGyUnits(mc == "Gy", ext == "Gy");
}

// Mode 0 takes the normalisation away, 1 refers to each dose's maximum, 2 to the voxel where the
// three view planes meet. The reference value is tested before anything is changed, so a refusal
// leaves both doses as they were.
bool DoseEvalModel::Normalize(int32_t mode) {
    if (!DosVol_ || mode < 0 || mode > 2) return false;
    Busy(true);
    double kM = 1, kE = 1;
    TDosVolume* e = eDosVol_.get();
    if (mode == 1) {
        if (DosVol_->fMax == 0) {
            Busy(false);
            Tell(MessageKind::Error, doseeval_msg::ZeroNormPoint);
            return false;
        }
        // Factor 1 first, so that M and E are not read from values scaled by an earlier
        // normalisation.
        DosVol_->Normalize(1);
        const double M = DosVol_->fMax;
        if (e) {
            e->Normalize(1);
            const double E = e->fMax;
            // Each factor is the larger reference value over the dose's own: M = 2 and E = 4 give
            // kM = 2 and kE = 1. An external value of zero or less leaves kE at 1 and avoids the
            // division.
            if (E > 0) kE = std::max(M, E) / E;
            kM = std::max(M, E) / M;
        }
    } else if (mode == 2) {
        // The planes are not stored in voxel order: plane 1 gives i, plane 0 gives j and plane 2
        // gives k. Negative positions become 0.
        const int32_t i = ClampTruncToInt32(Views.ViewPlanes[1].Position, 0, INT32_MAX);
        const int32_t j = ClampTruncToInt32(Views.ViewPlanes[0].Position, 0, INT32_MAX);
        const int32_t k = ClampTruncToInt32(Views.ViewPlanes[2].Position, 0, INT32_MAX);
        if (!(DosVol_->GetValueAtVoxel(i, j, k) > 0)) {
            Busy(false);
            Tell(MessageKind::Error, doseeval_msg::ZeroNormPoint);
            return false;
        }
        DosVol_->Normalize(1);
        const double M = DosVol_->GetValueAtVoxel(i, j, k);
        if (e) {
            e->Normalize(1);
            const double E = e->GetValueAtVoxel(i, j, k);
            if (E > 0) kE = std::max(M, E) / E;
            kM = std::max(M, E) / M;
        }
    }
    // "Rel." is never remembered. Going from Gy to mode 1 and then to mode 2 keeps "Gy" stored, so
    // mode 0 can bring it back.
    if (DoseUnits != "Rel.") unitsBeforeNorm_ = DoseUnits;
    DosVol_->Normalize(kM);
    if (e) e->Normalize(kE);
    // The unshifted copy and the one at the file's position take the same factor, so that they
    // stay on the scale of the displayed external dose.
    if (seDosVol_) seDosVol_->Normalize(kE);
    if (fileDosVol_) fileDosVol_->Normalize(kE);
    RebuildDifference();
    DoseNormMode = static_cast<TDoseNormMode>(mode);
    cbNorm = mode;
    DoseUnits = mode == 0 ? unitsBeforeNorm_ : "Rel.";
    if (DoseCompMode == views::dcmSubstract) SetDifference();
    Busy(false);
    Scale.Min = 0;
    Scale.Max = 100;
    Scale.Unit = "%";
    ScaleChanged();
    Legend.Units = DifUnitsLabel();
    LegendChanged();
    if (auto* c = Views.Curve()) c->Fields().DVHUpdatedFlg = false;
    SyncSources();
    UpdateCurves(true);
    FindMinDifference();
    FindMaxDifference();
    Render(true, false);
    return true;
}

// ---- display modes

void DoseEvalModel::SetBlend() {
    DoseCompMode = views::dcmBlend;
    Legend.Visible = false;
    LegendChanged();
    Render(true, false);
}

// Needs both doses and returns false without changing anything otherwise. Also called again after
// a change of units, normalisation or region, to renew the difference and its legend.
bool DoseEvalModel::SetDifference() {
    if (!eDosVol_ || !DosVol_) return false;
    RebuildDifference();
    DoseCompMode = views::dcmSubstract;
    Scale.Min = 0;
    Scale.Max = 100;
    Scale.Unit = "%";
    Scale.WinLow = 0;
    Scale.WinHigh = 1;
    Scale.Visible = false;
    ScaleChanged();
    Render(true, false);
    double m = 0;
    // The larger magnitude is used for both ends, which keeps zero in the middle: extremes of -0.5
    // and 0.3 give a range of -0.5 to 0.5. With a largest dose D of 2 that is -25 to 25 percent.
    if (subDosVol_) m = std::max(std::fabs(subDosVol_->fMin), std::fabs(subDosVol_->fMax));
    const double D = std::max(DosVol_->fMax, eDosVol_->fMax);
    Legend.Volume = subDosVol_.get();
    Legend.ColMin = -m;
    Legend.ColMax = m;
    // No percent range without a positive maximum.
    Legend.PMin = D > 0 ? -100 * m / D : 0;
    Legend.PMax = D > 0 ? 100 * m / D : 0;
    Legend.Units = DifUnitsLabel();
    Legend.Visible = true;
    LegendChanged();
    BlendPanelExpanded = false;
    return true;
}

// The value is the project dose's share in percent and the external dose gets the rest: 30 shows
// "30 %" and "70 %" and sets an intensity of 0.3. Values outside 0 to 100 are clamped.
void DoseEvalModel::SetIntensity(int32_t p) {
    p = std::clamp(p, 0, 100);
    tbIntensity = p;
    lbIRef = Format("%d %%", {int64_t(p)});
    lbIExt = Format("%d %%", {int64_t(100 - p)});
    for (int32_t i = 0; i < 3; ++i)
        if (auto* s = Views.Slice(i)) s->State().imgD.Intensity = p / 100.0;
    Views.RefreshAll();
}

void DoseEvalModel::SetCoarse(bool on) {
    cbCoarse = on;
    for (int32_t i = 0; i < 3; ++i)
        if (auto* s = Views.Slice(i)) s->CoarseFlg() = on;
    Render(true, false);
}

// All three texts must be numbers; if one is not, the views stay where they are.
bool DoseEvalModel::InspectAt(const std::string& x, const std::string& y, const std::string& z) {
    double a = 0, b = 0, c = 0;
    if (!ParseDouble(x, a) || !ParseDouble(y, b) || !ParseDouble(z, c)) return false;
    SyncSources();
    return Views.SetPoint(a, b, c);
}

// Shows the largest difference, building the volume first if there is none. "N/A" stands for a
// missing dose or a failed rebuild.
void DoseEvalModel::FindMaxDifference() {
    if (!DosVol_ || !eDosVol_) {
        edMax = "N/A";
        return;
    }
    if (!subDosVol_) RebuildDifference();
    if (!subDosVol_) {
        edMax = "N/A";
        return;
    }
    edMax = ShownDose(subDosVol_->fMax, 4);
}

void DoseEvalModel::FindMinDifference() {
    if (!DosVol_ || !eDosVol_) {
        edMin = "N/A";
        return;
    }
    if (!subDosVol_) RebuildDifference();
    if (!subDosVol_) {
        edMin = "N/A";
        return;
    }
    edMin = ShownDose(subDosVol_->fMin, 4);
}

void DoseEvalModel::MaxGo() {
    FindMaxDifference();
    if (!subDosVol_) return;
    // The search above may have built a new difference volume, so the views need its address
    // before they move.
    SyncSources();
    Views.GoToVoxel(subDosVol_->iMax, subDosVol_->jmax, subDosVol_->kmax);
}

void DoseEvalModel::MinGo() {
    FindMinDifference();
    if (!subDosVol_) return;
    SyncSources();
    Views.GoToVoxel(subDosVol_->iMin, subDosVol_->jMin, subDosVol_->kMin);
}

void DoseEvalModel::ShowDoseScale(bool on) {
    Scale.Visible = on;
    ScaleChanged();
}

void DoseEvalModel::ShowDifferenceLegend(bool on) {
    Legend.Visible = on;
    LegendChanged();
}

// Just records the choice and flags the settings as changed; ApplyRegion makes it effective. Items
// outside the list are ignored.
void DoseEvalModel::SetRegionItem(int32_t item) {
    if (item < 0 || item >= int32_t(cbGRegionItems.size())) return;
    cbGRegion = item;
    GSettingFlg = DSettingFlg = true;
}

void DoseEvalModel::ApplyRegion() {
    if (DoseCompMode == views::dcmSubstract) {
        SetDifference();
        DSettingFlg = false;
    } else if (DoseCompMode == views::dcmGamma && GammaRegionHook) {
        GammaRegionHook();
    }
    const int32_t r = RegionIndex();
    // The curve is redrawn only for a region that really changed, and not while it shows a DVH.
    if (auto* c = Views.Curve(); c && c->Fields().rgn != r) {
        c->Fields().rgn = r;
        if (c->Fields().curvtype != views::ctDVH) UpdateCurves(true);
    }
}

// ---- curve controls

void DoseEvalModel::CurvesChange(int32_t item) {
    const int32_t n = int32_t(cbCurvesItems.size());
    if (item < 0 || item >= n) return;
    cbCurves = item;
    CurveTypes ct = views::ctProfileZ;
    if (item == 0) ct = views::ctProfileX;
    else if (item == 1) ct = views::ctProfileY;
    else if (item == 2) ct = views::ctProfileZ;
    else ct = views::ctDVH;
    ProfileControls = ct != views::ctDVH;
    auto* c = Views.Curve();
    if (!c) return;
    if (ct == views::ctDVH) c->Fields().DVHUpdatedFlg = false;
    if (c->Fields().curvtype != ct) {
        c->Fields().curvtype = ct;
        UpdateCurves(false);
    }
}

void DoseEvalModel::ShowRef(bool on) {
    cbRef = on;
    if (auto* c = Views.Curve()) c->Fields().ShowRefFlg = on;
    UpdateCurves(false);
}

void DoseEvalModel::ShowExt(bool on) {
    cbExt = on;
    if (auto* c = Views.Curve()) c->Fields().ShowExtFlg = on;
    UpdateCurves(false);
}

void DoseEvalModel::ShowDif(bool on) {
    cbDif = on;
    if (auto* c = Views.Curve()) c->Fields().ShowDifFlg = on;
    UpdateCurves(false);
}

void DoseEvalModel::ShowSig(bool on) {
    cbSig = on;
    if (auto* c = Views.Curve()) c->Fields().ShowSigFlg = on;
    UpdateCurves(false);
}

bool DoseEvalModel::CanDVH() const {
    auto* c = Views.Curve();
    return flgDose && c && c->Fields().curvtype == views::ctDVH;
}

void DoseEvalModel::ToggleDVHMode() {
    auto* c = Views.Curve();
    if (!c) return;
    auto& f = c->Fields();
    f.hmode = f.hmode == voren::dmDifferential ? voren::dmCumulative : voren::dmDifferential;
    f.DVHUpdatedFlg = false;
    UpdateCurves(true);
}

// Names the mode that ToggleDVHMode would switch to, not the one on display: while differential
// curves are shown it reads "Cumulative DVHs".
std::string DoseEvalModel::DVHCaption() const {
    auto* c = Views.Curve();
    const bool differential = c && c->Fields().hmode == voren::dmDifferential;
    return differential ? "Cumulative DVHs" : "Differential DVHs";
}

// ---- structure visibility

void DoseEvalModel::OnStructureVisibilityMsg(const VORENMessage& m) {
    if (m.MsgCode != msg::StructureVisibilityChanged || !IsON() || !flgStr || !SVOL_) return;
    const int32_t n = std::min(SVOL_->StrCount, limits::MaxStructures);
    if (m.Param1 == -2 && m.Param2 > 0) {
        for (int32_t i = 0; i < n; ++i) SVOL_->StrList[size_t(i)].IsActive = true;
    } else if (m.Param1 == -2) {
        const auto mask = static_cast<uint64_t>(m.ddParam);
        for (int32_t i = 0; i < n; ++i) SVOL_->StrList[size_t(i)].IsActive = ((mask >> i) & 1u) != 0;
    } else {
        int32_t idx = -1;
        if (!TruncToInt32(m.dParam1, idx) || idx < 0 || idx >= n) return;
        SVOL_->StrList[size_t(idx)].IsActive = m.Param2 > 0;
    }
    // DVHs are asked for as well, so that they follow the new set of visible structures, and the
    // host is told after the drawing.
    Render(true, true);
    if (host_.StructuresChanged) host_.StructuresChanged();
}

} // namespace voren::evaluation
