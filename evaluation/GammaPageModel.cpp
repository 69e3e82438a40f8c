/*
 * Runs the gamma comparison of the window's two doses and turns its counts into the texts, table
 * rows and report data that the page shows. The setters keep what was entered; ActRestrExecute
 * turns the texts and spin values into criteria and hands over to ActGammaExecute, which fills
 * GResults and switches the shared DoseEvalModel to the gamma display. Volumes, structures and
 * view state live in that model, so an analysis also changes what the rest of the window shows.
 * Results carry the dose generation they were computed for, and Sync drops them once the model has
 * moved on. The point-list methods at the end keep their own inputs and results.
 */
#include "evaluation/GammaPageModel.h"

#include "dose/DVH.h"
#include "dose/DoseShift.h"
#include "dose/Gamma.h"
#include "geometry/DoseImport.h"
#include "model/Format.h"
#include "model/Messages.h"
#include "model/UiServices.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <random>

namespace voren::evaluation {

// Matches by substring and case: "PTV_BOOST" takes part, "ptv" does not.
bool GammaRoiType(const std::string& t) {
    for (const char* k : {"PTV", "EXTERNAL", "ORGAN", "AVOIDANCE"})
        if (t.find(k) != std::string::npos) return true;
    return false;
}

namespace {

// The factor is slightly above 100 because trunc would otherwise lose a step to binary rounding:
// 0.29 * 100 gives 28.999..., hence 28, while 0.29 * 100.1 gives 29.029, hence 29. The surplus
// stays below one step for fractions under 10.
int32_t SpinOf(double fraction) {
    return int32_t(std::trunc(fraction * 100.1));
}

bool IsNumber(const std::string& s) {
    double v = 0;
    return ParseDouble(s, v);
}

// A pass rate as the side bar and the results table show it.
std::string ShownPassRate(int32_t passed, int32_t analyzed) {
    // An empty rate is kept apart from a rate of 0: it shows the NoPassRate text instead of a
    // number.
    const std::optional<double> rate = ReportPassRate(passed, analyzed);
    return rate ? Format("%2.2f", {*rate}) : std::string(NoPassRate);
}

} // namespace

void GammaPageModel::ReInit() {
    GUncThr = 0.7;
    GDosThr = 0.01;
    eGDosThr = 0;
    GRefMC = true;
    rgref = 0;
    // The spin values are derived from the thresholds, so these must be set first: 0.7 gives 70,
    // 0.01 gives 1.
    seGUnc = SpinOf(GUncThr);
    seDosTh = SpinOf(GDosThr);
    seEDosTh = SpinOf(eGDosThr);
    GDos = 3;
    DTA = 0.3;
    edGDose = edg1dose = Format("%2.1f", {GDos});
    edDTA = edg1dta = Format("%2.1f", {DTA});
    cbgLocal = false;
    m_.GSettingFlg = m_.DSettingFlg = true;
    m_.edPPassed.clear();
    ForgetResults();
    ExtendedExpanded = false;
    ExtendedEnabled = m_.flgStr;
    sreg = -1;
    m_.TestData = false;
    indose = arbdose{};
    gres = multresults{};
    sgg1.clear();
    edg1.clear();
}

// Compares generations, not doses, so it costs next to nothing when nothing was replaced.
void GammaPageModel::Sync() {
    if (m_.DoseGeneration() != analysedDoses_) ForgetResults();
}

// Every figure of the last analysis: it belongs to the doses it compared.
void GammaPageModel::ForgetResults() {
    GResults = TGammaResults{};
    FileResults = TGammaResults{};
    FileMoved = false;
    FileShiftMm = {};
    stGammaStr.clear();
    stgLocal.clear();
    stFilePass.clear();
    sgResults.clear();
    stResultsNote.clear();
    // Stamping the current generation keeps Sync from clearing again on each later call.
    analysedDoses_ = m_.DoseGeneration();
}

// Only the spin value changes here; GUncThr keeps the value of the last analysis until
// ActRestrExecute. SetDosTh, SetEDosTh and the two text setters work the same way.
void GammaPageModel::SetGUnc(int32_t v) {
    seGUnc = v;
    m_.GSettingFlg = true;
}
void GammaPageModel::SetDosTh(int32_t v) {
    seDosTh = v;
    m_.GSettingFlg = true;
}
void GammaPageModel::SetEDosTh(int32_t v) {
    seEDosTh = v;
    m_.GSettingFlg = true;
}
void GammaPageModel::SetDoseText(const std::string& t) {
    edGDose = t;
    m_.GSettingFlg = true;
}
void GammaPageModel::SetDTAText(const std::string& t) {
    edDTA = t;
    m_.GSettingFlg = true;
}
// Unlike the thresholds, this flag has no second copy: ActGammaExecute reads cbgLocal directly.
// What the last run used is kept in GResults.gaLocal.
void GammaPageModel::SetLocal(bool on) {
    cbgLocal = on;
    m_.GSettingFlg = true;
}
void GammaPageModel::SetReference(int32_t item) {
    rgref = item;
    GRefMC = item == 0;
    m_.GSettingFlg = true;
}

bool GammaPageModel::DoseTextValid() const {
    return IsNumber(edGDose);
}
bool GammaPageModel::DTATextValid() const {
    return IsNumber(edDTA);
}

bool GammaPageModel::CanApply() const {
    if (!m_.IsON() || !m_.Ext()) return false;
    if (!DoseTextValid() || !DTATextValid()) return false;
    // Applying again is pointless only while the gamma is already displayed and no setting has
    // changed since.
    return !(m_.DoseCompMode == views::dcmGamma && !m_.GSettingFlg);
}

bool GammaPageModel::CanReport() const {
    return m_.IsON() && m_.DoseCompMode == views::dcmGamma && !m_.TestData && m_.Gamma();
}

uint64_t GammaPageModel::ActiveMask() const {
    uint64_t mask = 0;
    if (const TStrucVolume* s = m_.Structures())
        for (int32_t i = 0; i < s->StrCount && i < limits::MaxStructures; ++i)
            if (s->StrList[size_t(i)].IsActive) mask |= uint64_t(1) << i;
    return mask;
}

bool GammaPageModel::ActRestrExecute() {
    double dta = 0, dos = 0;
    // Both texts are parsed before any field is written, so an invalid one leaves the criteria of
    // the last analysis untouched.
    if (!ParseDouble(edDTA, dta) || !ParseDouble(edGDose, dos)) return false;
    GUncThr = seGUnc / 100.0;
    GDosThr = seDosTh / 100.0;
    eGDosThr = seEDosTh / 100.0;
    DTA = dta;
    GDos = dos;
    ActGammaExecute();
    m_.GSettingFlg = false;
    m_.BlendPanelExpanded = false;
    // Sent after the analysis because ActGammaExecute sets the IsActive flags from which the mask
    // is built.
    if (m_.flgStr && m_.Structures())
        SendVorenMessage(this, msg::StructuresChanged, 0, 0, 0, 0, 0, 0, int64_t(ActiveMask()));
    return true;
}

bool GammaPageModel::ActGammaExecute() {
    if (!m_.IsON() || !m_.DosVol_ || !m_.eDosVol_) return false;
    const TDosVolume& d = *m_.DosVol_;
    // A new volume on the grid of the project dose receives the gamma map; the map of the previous
    // run is released here.
    m_.gDosVol_ = std::make_unique<TDosVolume>(d.Path, d.FileName, d.GetBounds(), d.SizeX, d.SizeY, d.SizeZ, kodRaw);
    TStrucVolume* sv = m_.flgStr ? m_.SVOL_.get() : nullptr;
    if (sv) {
        // The region list has the whole volume as item 0, so the decrement below yields a
        // structure index: item 3 becomes structure 2, item 0 becomes -1. Without structures sreg
        // starts at 0 and also ends at -1.
        sreg = m_.cbGRegion;
        for (int32_t i = 0; i < sv->StrCount && i < limits::MaxStructures; ++i)
            sv->StrList[size_t(i)].IsActive = GammaRoiType(sv->StrList[size_t(i)].ROIType);
    } else {
        sreg = 0;
    }
    sreg -= 1;
    // Only the roles of reference and evaluated dose swap. The project dose is still passed
    // separately with dstuVol_, because that uncertainty belongs to it whichever role it has.
    const TDosVolume& ref = GRefMC ? *m_.DosVol_ : *m_.eDosVol_;
    const TDosVolume& eval = GRefMC ? *m_.eDosVol_ : *m_.DosVol_;
    RunGamma3D(ref, *m_.DosVol_, m_.dstuVol_.get(), eval, *m_.gDosVol_, sv, sreg, DTA, GDos, GDosThr, eGDosThr,
               GUncThr, cbgLocal, GResults);
    GResults.gaLocal = cbgLocal;
    // The DICOM dose where its file puts it, beside the moved one (only when moved).
    FileResults = GResults;
    // The self-test overwrites the doses in memory, so a comparison with the dose as its file has
    // it would mean nothing then.
    FileMoved = m_.ExtMoved() && !m_.TestData;
    FileShiftMm = FileMoved ? m_.ExtShiftMm() : std::array<double, 3>{};
    if (FileMoved) {
        const TDosVolume& file = *m_.ExtAsInFile();
        // The null arguments stand for a ready-made uncertainty mask and a gamma map. No map is
        // wanted: gDosVol_ must keep the one of the moved dose, which the views display.
        RunGamma3D(GRefMC ? *m_.DosVol_ : file, *m_.DosVol_, m_.dstuVol_.get(), nullptr, GRefMC ? file : *m_.DosVol_,
                   nullptr, sv, sreg, DTA, GDos, GDosThr, eGDosThr, GUncThr, cbgLocal, FileResults);
        FileResults.gaLocal = cbgLocal;
    }
    stFilePass.clear();
    if (m_.DoseOrigin == doTPS && !m_.TestData) {
        const std::optional<double> rate = ReportPassRate(FileResults.gpass, FileResults.ganalyzed);
        // Two short lines: the side bar is narrow.
        const auto& mm = FileShiftMm;
        stFilePass = FileMoved ? "As in its file: " +
                                     (rate ? Format("%2.2f", {*rate}) + " %" : std::string(NoPassRateText)) +
                                     "\n" + "moved by " + AlignmentShiftText(mm, m_.CTOrientation())
                               : std::string("As in its file: the same (not moved)");
    }
    // The mode is set before the scale and the rendering so that both work on the gamma; the
    // window 0 to 1 is in gamma index, not dose.
    m_.DoseCompMode = views::dcmGamma;
    m_.Scale.WinLow = 0;
    m_.Scale.WinHigh = 1;
    m_.Scale.Visible = false;
    m_.ScaleChanged();
    m_.Render(true, false);
    m_.edPPassed = ShownPassRate(GResults.gpass, GResults.ganalyzed);
    // The tests come before the indexing: a negative sreg, no structures or an index past the list
    // all give the whole volume.
    stGammaStr = sreg < 0 || !sv || sreg >= sv->StrCount ? "Whole CT volume" : sv->StrList[size_t(sreg)].ID;
    stgLocal = GResults.gaLocal ? "(Local)" : "(Global)";
    m_.Legend.Visible = false;
    m_.LegendChanged();
    if (m_.cbCurvesItems.size() > 3) {
        auto* c = m_.Views.Curve();
        if (m_.cbCurves != 3 || (c && c->Fields().curvtype != views::ctDVH)) m_.CurvesChange(3);
        // The agreement below reads the curve view's DVHs: they must be current.
        if (c && c->Fields().curvtype == views::ctDVH) {
            // Clearing the flag marks the DVHs as stale, so UpdateCurves computes them anew. This
            // has to precede the table loop, which calls Agreement.
            c->Fields().DVHUpdatedFlg = false;
            m_.UpdateCurves(false);
        }
    }
    ExtendedExpanded = true;
    ExtendedEnabled = true;
    // The results now belong to these doses; without this stamp the next Sync could discard them.
    analysedDoses_ = m_.DoseGeneration();
    stResultsNote.clear();
    if (sv) {
        size_t row = 0;
        for (int32_t i = 0; i < sv->StrCount && i < limits::MaxStructures; ++i) {
            const StructureItem& it = sv->StrList[size_t(i)];
            if (!it.IsActive) continue;
            // Rows of the previous run are overwritten in place and added only when short. The
            // resize after the loop drops leftovers: 5 old rows and 3 active structures leave 3.
            if (sgResults.size() <= row) sgResults.emplace_back();
            auto& r = sgResults[row++];
            r[0] = it.ID;
            r[1] = Format("%2.2f", {Agreement(i)});
            r[2] = ShownPassRate(GResults.passed[size_t(i)], GResults.analyzed[size_t(i)]);
        }
        sgResults.resize(row);
        if (row == 0 && sv->StrCount > 0) stResultsNote = EmptyTableNote;
    }
    return true;
}

// Computes the DVHs of the whole structure set and moves out the one tagged s; the others are
// freed on return. Gives null when s has no curve. The caller must have checked SVOL_, which is
// dereferenced here.
std::unique_ptr<TDoseCurve> GammaPageModel::OwnDVH(const TDosVolume& d, int32_t s, double commMax) const {
    DVHArray curves;
    const int32_t n = ComputeDVHs(d, *m_.SVOL_, curves, dmCumulative, false, m_.DoseUnits == "Gy", commMax, false);
    for (int32_t i = 0; i < n; ++i)
        if (curves[size_t(i)] && curves[size_t(i)]->tag == s) return std::move(curves[size_t(i)]);
    return nullptr;
}

// Prefers the curves already computed for the view, and only when both doses have one for s;
// otherwise it computes its own pair. Returns -1 when structures or a dose are absent.
double GammaPageModel::Agreement(int32_t s) const {
    // The curve view's DVHs of the structure, when it has them.
    if (auto* c = m_.Views.Curve()) {
        const auto& cm = c->Curves();
        const TDoseCurve *a = nullptr, *b = nullptr;
        for (const auto& d : cm.DVHs)
            if (d && d->tag == s) a = d.get();
        for (const auto& d : cm.eDVHs)
            if (d && d->tag == s) b = d.get();
        if (a && b) return CurveAgreement(a, b);
    }
    if (!m_.SVOL_ || !m_.DosVol_ || !m_.eDosVol_) return -1;
    m_.DosVol_->SetMaxMin();
    m_.eDosVol_->SetMaxMin();
    // Both curves are computed against the same maximum, the larger one: doses peaking at 60 and
    // 62 both use 62.
    const double commMax = std::max(m_.DosVol_->fMax, m_.eDosVol_->fMax);
    auto a = OwnDVH(*m_.DosVol_, s, commMax);
    auto b = OwnDVH(*m_.eDosVol_, s, commMax);
    return CurveAgreement(a.get(), b.get());
}

std::string GammaPageModel::ReportFile(const std::string& folder, const std::string& id) {
    return DoseReportFileName(folder, id);
}

// The volume pointers in the result are borrowed from the model, so the data must be used before
// the doses or structures are replaced.
DoseReportData GammaPageModel::ReportData(const std::string& folder, const std::string& id) const {
    DoseReportData r;
    r.report_name = ReportFile(folder, id);
    r.ProjectId = id;
    r.exprojname = m_.stExt;
    r.SVol = m_.flgStr ? m_.SVOL_.get() : nullptr;
    r.DosVol = m_.DosVol_.get();
    r.eDosVol = m_.eDosVol_.get();
    r.DosUnc = m_.dstuVol_.get();
    r.eDosUnc = nullptr;
    r.IsVoren = m_.DoseOrigin == doVOREN;
    const std::string axis = m_.AxisUnitsLabel();
    r.doseunits = axis == "eV/g" ? axis + " per history" : axis;
    r.greg = sreg;
    // These are the criteria the last Apply took over, not the edit texts, which may have been
    // changed since.
    r.gdta = DTA;
    r.gdos = GDos;
    r.gunc = GUncThr;
    r.gthr = GDosThr;
    // Taken from the results, since the check box may have been switched after the analysis.
    r.gLoc = GResults.gaLocal;
    r.gtotal = GResults.ganalyzed;
    r.gpass = GResults.gpass;
    r.rep_sigma = m_.sigma;
    r.rep_esigma = m_.esigma;
    r.grate = ReportPassRate(GResults.gpass, GResults.ganalyzed);
    r.gResults.analyzed = GResults.analyzed;
    r.gResults.passed = GResults.passed;
    r.DoseWarnings = m_.OutdatedWarnings();
    if (m_.DoseOrigin == doTPS && m_.ExtOnUntoldCT) r.DoseWarnings.emplace_back(CTFrameReportWarning);
    if (m_.DoseOrigin == doTPS) {
        r.exdosetype = DoseKindText(m_.ExtDoseType, m_.ExtDoseUnits, m_.ExtDoseSummation);
        SetReportAlignment(r, FileShiftMm, m_.CTOrientation(), FileMoved, FileResults);
    }
    return r;
}

bool GammaPageModel::ActReportExecute(const std::string& folder, const std::string& id,
                                      const DoseReportWriter& writer) {
    if (!CanReport() || !writer) return false;
    DoseReportData r = ReportData(folder, id);
    const bool ok = writer(r);
    // Broadcast whether or not the writer succeeded; only the message below depends on it.
    if (m_.flgStr && m_.Structures())
        SendVorenMessage(this, msg::StructuresChanged, 0, 0, 0, 0, 0, 0, int64_t(ActiveMask()));
    // Where the report went (a failed write has shown its own message).
    if (ok) CurrentUi().ShowMessage(MessageKind::Information, ReportSavedText + r.report_name);
    return ok;
}

// Overwrites the window's doses in place, so the real ones are gone until they are loaded again.
// The returned text describes the generated noise, not the gamma result.
std::string GammaPageModel::TestGamma(uint64_t seed) {
    if (!m_.IsON() || !m_.DosVol_ || !m_.eDosVol_) return {};
    TDosVolume& d = *m_.DosVol_;
    const int64_t n = d.VoxelCount();
    if (n <= 0 || !d.dose() || !m_.eDosVol_->dose()) return {};
    for (int64_t i = 0; i < n; ++i) d.dose()[i] = 100;
    if (m_.dstuVol_ && m_.dstuVol_->dose())
        for (int64_t i = 0; i < m_.dstuVol_->VoxelCount(); ++i) m_.dstuVol_->dose()[i] = 0;
    for (int64_t i = 0; i < m_.eDosVol_->VoxelCount(); ++i) m_.eDosVol_->dose()[i] = 104;
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double u1 = 1.0 - uni(gen); // (0, 1]: no logarithm of 0
        const double u2 = uni(gen);
        // Box-Muller transform: two uniform numbers give one standard normal value, added to the
        // flat 100. The mean is therefore near 100 and the deviation near 1.
        d.dose()[i] += std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
        sum += d.dose()[i];
    }
    const double mean = sum / double(n);
    double sq = 0;
    for (int64_t i = 0; i < n; ++i) sq += (d.dose()[i] - mean) * (d.dose()[i] - mean);
    const double sd = std::sqrt(sq / double(n));
    // Counts voxels at least one deviation above the mean, about 16 % for normal noise. That bound
    // is near 101, 3 below the external 104, which is the default criterion of 3 % at dose 100.
    int64_t t = 0;
    for (int64_t i = 0; i < n; ++i)
        if (d.dose()[i] >= mean + sd) ++t;
    // The buffers were written directly, so the stored extremes must be refreshed before the
    // analysis uses the volumes.
    d.SetMaxMin();
    if (m_.dstuVol_) m_.dstuVol_->SetMaxMin();
    m_.eDosVol_->SetMaxMin();
    // Set before the analysis, which reads it to skip the comparison with the dose as in its file;
    // it also keeps CanReport false.
    m_.TestData = true;
    const std::string text =
        Format("mean: %3.1f   sd: %3.3f  t: %3.1f %%: %3.2f", {mean, sd, double(t), 100.0 * double(t) / double(n)});
    CurrentUi().ShowMessage(MessageKind::Information, text);
    ActRestrExecute();
    return text;
}

bool GammaPageModel::CanG1Apply() const {
    if (!m_.IsON() || !m_.Dose()) return false;
    // The external dose is needed only when it is the one chosen; the project dose is required in
    // both cases.
    return rgg1 == 0 || m_.Ext() != nullptr;
}

bool GammaPageModel::ActG1Apply(const std::filesystem::path& file) {
    if (!CanG1Apply()) return false;
    double dta = 0, dos = 0;
    // Invalid criteria return before anything is cleared, so the previous point results stay.
    if (!ParseDouble(edg1dta, dta) || !ParseDouble(edg1dose, dos)) return false;
    const TDosVolume* dose = rgg1 == 0 ? m_.Dose() : m_.Ext();
    PointFile = file;
    // Cleared before the run: a file that gives no point leaves an empty table, and CanGSave is
    // then false.
    indose = arbdose{};
    gres = multresults{};
    sgg1.clear();
    edg1.clear();
    GammaAtPoints(file, dose, dta, dos, indose, gres);
    if (indose.np <= 0 || gres.np <= 0) return false;
    // Bounded by the shortest of the count and the two arrays, so a mismatch cannot index past an
    // end.
    for (int32_t i = 0; i < gres.np && size_t(i) < indose.vox.size() && size_t(i) < gres.gindex.size(); ++i) {
        const double g = gres.gindex[size_t(i)];
        // The limit is 1.05 rather than 1 so that the verdict agrees with the single decimal
        // shown: 1.04 reads 1.0 and passes, 1.06 reads 1.1 and fails.
        sgg1.push_back({Format("%d", {int64_t(indose.vox[size_t(i)].lab)}), Format("%3.1f", {g}),
                        g >= 1.05 ? "Failed" : "Passed"});
    }
    edg1 = Format("%3.2f", {gres.gpr});
    return true;
}

// Saves what the last ActG1Apply left in PointFile, indose and gres; nothing is recomputed.
bool GammaPageModel::Actgsave(const std::string& projectId) {
    if (!CanGSave()) return false;
    const TDosVolume* dose = rgg1 == 0 ? m_.Dose() : m_.Ext();
    const std::string doseFile = dose ? dose->FileName : std::string();
    return SaveGammaPointResults(PointFile, doseFile, projectId, indose, gres);
}

} // namespace voren::evaluation
