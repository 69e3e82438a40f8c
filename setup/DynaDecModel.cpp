#include "setup/DynaDecModel.h"

#include "dose/DoseCurve.h"
#include "model/ColorLUT.h"
#include "model/Field.h"
#include "model/Format.h"
#include "model/Machine.h"
#include "model/Messages.h"
#include "model/Project.h"
#include "model/TextFile.h"
#include "model/UiServices.h"

#include <algorithm>
#include <memory>

namespace voren {

namespace fs = std::filesystem;

MapPicture MapToRGB(const FluenceMap& m, double lo, double hi, const TColorLUT* lut) {
    MapPicture p;
    p.W = m.W;
    p.H = m.H;
    p.RGB.assign(static_cast<size_t>(m.W) * static_cast<size_t>(m.H) * 3, 0);
    for (size_t i = 0; i < m.v.size(); ++i) {
        const int32_t c = MapColourIndex(m.v[i], lo, hi);
        if (c < 0) continue;
        uint8_t* px = &p.RGB[3 * i];
        if (lut) {
            const cRGB& e = lut->LUT[static_cast<size_t>(c)];
            px[0] = static_cast<uint8_t>(std::clamp(e.Red, 0, 255));
            px[1] = static_cast<uint8_t>(std::clamp(e.Green, 0, 255));
            px[2] = static_cast<uint8_t>(std::clamp(e.Blue, 0, 255));
        } else {
            px[0] = px[1] = px[2] = static_cast<uint8_t>(c);
        }
    }
    return p;
}

DynaDecModel::DynaDecModel(TProject& project) : project_(project) { Reset(); }

void DynaDecModel::Reset() {
    set_ = MachineLogSet{};
    set_.OnMessage = [this](LogMsgKind k, const std::string& s) {
        if (k != LogMsgKind::Info) Error(k, s);
    };
    set_.KeepGoing = [this] {
        ++done_;
        if (total_ > 0) {
            const int32_t tenth = static_cast<int32_t>(std::min<int64_t>(10, done_ * 10 / total_));
            if (tenth != shownTenth_) {
                shownTenth_ = tenth;
                v_.ProgressPercent = 10 * tenth;
                if (Changed) Changed();
            }
        }
        return KeepGoing ? KeepGoing() : true;
    };
    g_ = LogGlobals{};
    stats_ = LogBeamStats{};
    fluence_ = BeamFluence{};
    edges_.clear();
    v_ = DynaDecView{};
    mark_ = LeafMark{};
    px_.clear();
    pa_.clear();
    pe_.clear();
    pd_.clear();
    delta_ = 1;
    realSeg_ = 0;
    showName_ = false;
    started_ = false;
    onRefresh_ = false;
    iCanClose_ = true;
    v_.PatientName = kMaskedPatientName;
    SamplingRules();
}

void DynaDecModel::Error(LogMsgKind k, const std::string& text) {
    v_.Errors.push_back(text);
    ReportToUser(k == LogMsgKind::Warning ? koWarning : koError, text);
}

void DynaDecModel::Progress(int32_t percent, const std::string& text) {
    v_.ProgressPercent = percent;
    v_.ProgressText = text;
    shownTenth_ = percent < 0 ? -1 : percent / 10;
    done_ = 0;
    if (Changed) Changed();
}

bool DynaDecModel::Start(const std::vector<fs::path>& files) {
    if (started_ || Busy()) return false;
    if (!set_.SelectFiles(files) || !set_.LoadLogs(project_.Linac())) return false;
    v_.PatientID = set_.PatientID;
    v_.Version = set_.Version;
    v_.PlanUID = set_.PlanUIDText;
    v_.Date = set_.Date;
    v_.Leaves = Format("%d", {set_.mlcNL});
    v_.Beams = set_.BeamItems;
    v_.Beam = v_.Beams.empty() ? -1 : 0;
    v_.SamplingMin = set_.timeres;
    if (!GetGlobalParams(set_, g_)) return false;
    // The leaf table: the trajectory logs' MLC, else the plan's.
    const TMachine& linac = project_.Linac();
    int32_t code = set_.IsTrajectory && set_.mlc_code > 0 ? set_.mlc_code : 0;
    if (code == 0 && linac.nFields() > 0) code = linac.Field(0).MLC.Code;
    edges_ = LeafEdges(LeafWidthsOfCode(code, set_.mlcNL));
    started_ = true;
    ShowGlobals();
    // The interactive start: actual positions, segment-based sampling at the record period.
    delta_ = 1;
    v_.SamplingTime = Format("%d", {set_.timeres * delta_});
    v_.ToleranceText = Format("%3.1f", {set_.Tolerance});
    v_.FromExpected = false;
    v_.Uniform = false;
    v_.Method = ErrorMethod::Maximum;
    SamplingRules();
    Recount();
    SetActive(true);
    v_.PagesVisible = true;
    v_.CreateEnabled = true;
    return true;
}

void DynaDecModel::ShowGlobals() {
    v_.RMS = Format("%3.2f", {g_.oRMS});
    v_.MaxLeafError = Format("%3.2f", {g_.MaxLErr});
    v_.ForLeaf = Format("%d", {g_.MaxLErrLeaf});
    v_.AtRecord = Format("%d", {g_.MaxLErrSeg});
    v_.TotalRecords = Format("%d", {g_.MaxSeg});
    const double maxDose = v_.Beam >= 0 && v_.Beam < static_cast<int32_t>(g_.MaxDose.size())
                               ? g_.MaxDose[static_cast<size_t>(v_.Beam)]
                               : 0.0;
    v_.BeamMaxDose = Format("%.0f", {maxDose});
}

void DynaDecModel::SamplingRules() {
    if (v_.FromExpected) v_.Uniform = true;
    v_.SamplingTimeEnabled = v_.Uniform;
    v_.ToleranceEnabled = !v_.Uniform;
    v_.SegmentEnabled = !v_.FromExpected;
}

void DynaDecModel::ApplyTolerance() {
    double t = 0;
    set_.Tolerance = ParseDouble(v_.ToleranceText, t) ? t : 0.0;
}

ReconstructOptions DynaDecModel::Options() const {
    ReconstructOptions o;
    o.Step = delta_;
    o.Uniform = v_.Uniform;
    o.ToleranceOn = v_.ApplyTolerance;
    o.ResetAngles = v_.ResetAngles;
    o.FromExpected = v_.FromExpected;
    return o;
}

int32_t DynaDecModel::Recount() {
    if (!started_ || Busy()) return realSeg_;
    delta_ = SamplingStep(v_.SamplingTime, set_.timeres);
    ApplyTolerance();
    onRefresh_ = true;
    v_.Busy = true;
    v_.ActualRecords = "...";
    total_ = static_cast<int64_t>(set_.Records(0)) * set_.nF2;
    Progress(0, "");
    realSeg_ = set_.UpdateRealSegs(delta_, v_.ApplyTolerance, v_.Uniform);
    total_ = 0;
    ShowCount();
    onRefresh_ = false;
    v_.Busy = false;
    Progress(-1, "");
    return realSeg_;
}

void DynaDecModel::ShowCount() { v_.ActualRecords = realSeg_ < 0 ? "" : Format("%d", {realSeg_}); }

void DynaDecModel::ToggleShowName() {
    showName_ = !showName_;
    v_.PatientName = showName_ ? set_.PatName : kMaskedPatientName;
    v_.ShowCaption = showName_ ? "Hide" : "Show";
}

EditCheck DynaDecModel::SetBeam(int32_t slot) {
    if (Busy()) return EditCheck::Reject("A refresh is running");
    if (slot < 0 || slot >= static_cast<int32_t>(v_.Beams.size())) return EditCheck::Reject("No such beam");
    v_.Beam = slot;
    ShowGlobals();
    SetActive(true);
    return EditCheck::Accept();
}

EditCheck DynaDecModel::SetFromExpected(bool on) {
    if (Busy()) return EditCheck::Reject("A refresh is running");
    v_.FromExpected = on;
    SamplingRules();
    Recount();
    return EditCheck::Accept();
}

EditCheck DynaDecModel::SetUniform(bool on) {
    if (Busy()) return EditCheck::Reject("A refresh is running");
    if (!on && v_.FromExpected)
        return EditCheck::Reject("Segment based sampling needs the actual positions");
    v_.Uniform = on;
    SamplingRules();
    Recount();
    return EditCheck::Accept();
}

EditCheck DynaDecModel::SetSamplingTime(const std::string& text) {
    if (Busy()) return EditCheck::Reject("A refresh is running");
    v_.SamplingTime = text;
    Recount();
    return EditCheck::Accept();
}

EditCheck DynaDecModel::SetApplyTolerance(bool on) {
    if (Busy()) return EditCheck::Reject("A refresh is running");
    v_.ApplyTolerance = on;
    Recount();
    return EditCheck::Accept();
}

EditCheck DynaDecModel::SetToleranceText(const std::string& text) {
    if (Busy()) return EditCheck::Reject("A refresh is running");
    v_.ToleranceText = text;
    Recount();
    double t = 0;
    return ParseDouble(text, t) ? EditCheck::Accept() : EditCheck::Reject("Not a number: counts as 0 mm");
}

EditCheck DynaDecModel::SetResetAngles(bool on) {
    v_.ResetAngles = on;
    return EditCheck::Accept();
}

EditCheck DynaDecModel::SetErrorMethod(ErrorMethod m) {
    if (Busy()) return EditCheck::Reject("A refresh is running");
    v_.Method = m;
    SetActive(false);
    return EditCheck::Accept();
}

void DynaDecModel::SetLogScale(bool on) { v_.LogScale = on; }

bool DynaDecModel::Refresh() { return SetActive(true); }

bool DynaDecModel::SetActive(bool withFluence) {
    if (!started_ || Busy() || v_.Beam < 0) return false;
    onRefresh_ = true;
    v_.Busy = true;
    delta_ = SamplingStep(v_.SamplingTime, set_.timeres);
    ApplyTolerance();
    const ReconstructOptions o = Options();
    total_ = set_.Records(v_.Beam);
    Progress(0, "");
    bool ok = SetActiveFile(set_, g_, v_.Beam, o, v_.Method, stats_);
    v_.BeamRecords = Format("%d", {stats_.Records});
    if (ok && withFluence) {
        Progress(0, "calculating fluence...");
        ok = CalcFluence(set_, g_, project_.Linac(), v_.Beam, o, edges_, fluence_);
        mark_ = LeafMark{};
        px_.clear();
        pa_.clear();
        pe_.clear();
        pd_.clear();
        onRefresh_ = false;
        if (HasFluence()) SelectRow(Scale() * fluence_.Expected.H / 2);
    }
    total_ = 0;
    onRefresh_ = false;
    v_.Busy = false;
    Progress(-1, "");
    return ok;
}

int32_t DynaDecModel::Scale() const {
    const int32_t h = fluence_.Expected.H;
    return h > 0 ? std::max(1, 240 / h) : 1;
}

bool DynaDecModel::SelectRow(int32_t y) {
    if (Busy() || !HasFluence()) return false;
    const double top = 20.0 + static_cast<double>(Trunc(fluence_.my));
    const double height = top - y * kFluencePixelY / Scale();
    const int32_t k = LeafRowAt(edges_, height);
    mark_ = LeafMark{};
    px_.clear();
    pa_.clear();
    pe_.clear();
    pd_.clear();
    if (k < 1) return false;
    mark_.Leaf = k;
    mark_.Top = top - edges_[static_cast<size_t>(k)];
    mark_.Width = edges_[static_cast<size_t>(k)] - edges_[static_cast<size_t>(k - 1)];
    mark_.MapRow = static_cast<int32_t>(Trunc(mark_.Top / kFluencePixelY));
    pa_ = FluenceRow(fluence_.Actual, mark_.MapRow);
    pe_ = FluenceRow(fluence_.Expected, mark_.MapRow);
    pd_ = FluenceRow(fluence_.Difference, mark_.MapRow);
    if (!pa_.empty())
        for (size_t j = 0; j < pa_.size(); ++j) px_.push_back(-fluence_.mx + kFluencePixelX * static_cast<double>(j));
    return true;
}

bool DynaDecModel::SaveProfiles(std::string& error) const {
    const fs::path folder = project_.Path.empty() ? fs::path(".") : fs::path(project_.Path);
    const struct {
        const char* file;
        const char* title;
        const std::vector<double>* profile;
    } out[] = {{"expected.dat", "eProfile", &pe_}, {"actual.dat", "aProfile", &pa_}};
    for (const auto& o : out) {
        std::vector<std::string> lines;
        if (!o.profile->empty()) {
            World3d ws;
            ws.axis = AxisX;
            ws.direction = vdaxisX;
            ws.xMin = -fluence_.mx;
            ws.xbin = kFluencePixelX;
            TDoseCurve c(o.title, ws, static_cast<int32_t>(o.profile->size()));
            c.pDose = *o.profile;
            c.pdSTU.clear(); // a profile has no uncertainties
            c.SetMaxMin();
            c.Textify(lines, true, false, "cm", "Fluence");
        }
        if (!SaveTextLines(folder / o.file, lines, LineEnd::CRLF, &error)) return false;
    }
    return true;
}

DynaDecModel::CreateResult DynaDecModel::CreatePlan() {
    if (!started_ || Busy()) return CreateResult::Failed;
    iCanClose_ = true;
    const auto tooMany = [this] {
        iCanClose_ = false;
        ReportToUser(koError,
                     Format(" The number of actual records exceeds the maximum allowed  to reconstruct the plan "
                            "(%d).    \rIncrease the sampling time or the leaf error tolerance. ",
                            {kMaxPlanFields}));
        return CreateResult::TooManyRecords;
    };
    if (realSeg_ > kMaxPlanFields) return tooMany();
    delta_ = SamplingStep(v_.SamplingTime, set_.timeres);
    ApplyTolerance();
    onRefresh_ = true;
    std::unique_ptr<TMachine> out;
    const ReconstructResult r = DoConvert(set_, g_, project_.Linac(), Options(), out);
    onRefresh_ = false;
    switch (r) {
    case ReconstructResult::Done: break;
    case ReconstructResult::TooManyRecords: return tooMany();
    case ReconstructResult::NoMachine: set_.ReportError(leNoLinac); [[fallthrough]];
    default: iCanClose_ = false; return CreateResult::Failed;
    }
    project_.Linac().Assign(*out);
    project_.Changed = true;
    project_.DoseOutdated();
    SendVorenMessage(this, msg::SaveRequest, 1, 1);
    return CreateResult::Rebuilt;
}

} // namespace voren
