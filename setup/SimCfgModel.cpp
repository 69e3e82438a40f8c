/*
 * Holds the state of a configuration dialog between loading a project and writing it back. Begin
 * copies the project's setups into working members, fills the edit texts and replays the stored
 * stop mode as box clicks. From then on the texts are the input: a setter stores its text, and
 * Validate reads all the edits again and moves the values that pass into the working copy. Box
 * clicks and the engine choice change the working row directly, within what the segments active at
 * Begin allow. The project stays untouched until Apply, which refuses while validated_ is false.
 */
#include "setup/SimCfgModel.h"

#include "model/Format.h"
#include "model/SeedJumps.h"
#include "model/UiServices.h"

#include <thread>
#include <unistd.h>

namespace voren {

namespace {

constexpr std::size_t i1 = SegIndex(Segments::s1);
constexpr std::size_t i2 = SegIndex(Segments::s2);
constexpr std::size_t i3 = SegIndex(Segments::s3);

std::string RangeText(double lo, double hi) {
    return Format("%g", {lo}) + " .. " + Format("%g", {hi});
}

EditCheck IntRange(int64_t v, int64_t lo, int64_t hi) {
    if (v < lo || v > hi) return EditCheck::Reject("Allowed: " + Format("%d", {lo}) + " .. " + Format("%d", {hi}));
    return EditCheck::Accept();
}

EditCheck RealRange(double v, double lo, double hi) {
    // The negated form also rejects NaN, for which both comparisons are false; testing v < lo || v
    // > hi would let it through.
    if (!(v >= lo && v <= hi)) return EditCheck::Reject("Allowed: " + RangeText(lo, hi));
    return EditCheck::Accept();
}

// Reads an integer edit and checks it.
template <class Check> EditCheck CheckInt(std::string_view text, Check check, int64_t& out) {
    int64_t v = 0;
    if (!ParseInt64(text, v)) return EditCheck::Reject("Not a whole number");
    EditCheck c = check(v);
    // out is written only after both the parse and the check succeed, so the caller's last valid
    // value survives bad text. CheckReal keeps the same rule.
    if (c) out = v;
    return c;
}

template <class Check> EditCheck CheckReal(std::string_view text, Check check, double& out) {
    double v = 0;
    if (!ParseDouble(text, v)) return EditCheck::Reject("Not a number");
    EditCheck c = check(v);
    if (c) out = v;
    return c;
}

} // namespace

int32_t SimCfgModel::DetectCpuCount() {
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, and sysconf returns -1 on
    // failure, so the last resort is 1.
    if (n == 0) {
        const long s = sysconf(_SC_NPROCESSORS_ONLN);
        n = s > 0 ? static_cast<unsigned>(s) : 1u;
    }
    return n > 0x7fffffffu ? 0x7fffffff : static_cast<int32_t>(n);
}

std::string SimCfgModel::SegmentsText(const std::array<bool, SegmentCount>& active) {
    static constexpr std::array<const char*, SegmentCount> names{"1", "2", "2e", "3"};
    std::string list;
    for (std::size_t i = 0; i < SegmentCount; ++i) {
        if (!active[i]) continue;
        list += list.empty() ? "(" : ", ";
        list += names[i];
    }
    return "Setup applied to simulation of segments: " + list + ")";
}

bool SimCfgModel::FastEngineAllowed(const std::array<bool, SegmentCount>& a) {
    // s2e has no say here: its flag neither permits nor blocks the engine.
    return !a[i1] && a[i2] && a[i3];
}

std::string SimCfgModel::StopModeText(int32_t mode) {
    std::string s = "Stop condition is: ";
    switch (mode) {
    case smTime: return s + "Time";
    case smHistories: return s + "Histories";
    case smUncertainty: return s + "Dose uncertainty";
    case smTimeOrHistories: return s + "Time or Histories";
    default: return s;
    }
}

EditCheck SimCfgModel::CheckProcs(int64_t n) { return IntRange(n, 1, MaxProcs); }
EditCheck SimCfgModel::CheckHistories(double n) { return RealRange(n, MinHistories, MaxHistories); }
EditCheck SimCfgModel::CheckTime(double seconds) { return RealRange(seconds, 0, MaxTime); }
EditCheck SimCfgModel::CheckRefresh(int64_t seconds) { return IntRange(seconds, MinRefresh, MaxRefresh); }

// Besides driving the view, this gates the sig_ branches of HistClick and TimeClick, so active_
// and the engine must be settled before either runs.
bool SimCfgModel::SigEnabled() const {
    return active_[i3] && acfg_.SimEngine == 0;
}

void SimCfgModel::Begin(const TProject& p, int32_t cpuCount) {
    cpus_ = cpuCount < 1 ? 1 : cpuCount;
    asig_ = p.Patient.Sigma;
    aprocs_ = p.SimProcs;
    for (std::size_t i = 0; i < SegmentCount; ++i) {
        active_[i] = p.SimData.SimSetups[i].Active;
        scfg_[i] = p.SimData.SimSetups[i].Splitting;
    }
    // The first active segment (s1, s2, s2e, s3); s1 when none is.
    acfg_ = p.SimData.SimSetups[i1];
    for (std::size_t i = 0; i < SegmentCount; ++i)
        if (active_[i]) {
            acfg_ = p.SimData.SimSetups[i];
            break;
        }
    // Without s3 the uncertainty box is disabled, so a stored mode that relies on it is replaced
    // before the boxes are derived from it.
    if (!active_[i3] && (acfg_.StopMode == smUncertainty || acfg_.StopMode == 5)) acfg_.StopMode = smTimeOrHistories;
    // The engine is folded to 0 or 1 because later code tests both == 1 and != 0. This has to
    // precede ApplyBoxesFromMode, whose clicks consult SigEnabled.
    if (!FastEngineAllowed(active_)) acfg_.SimEngine = 0;
    else if (acfg_.SimEngine != 0) acfg_.SimEngine = 1;

    // Validate reads these texts back at the end of Begin, so the working copy takes on the
    // rounding of the format: a Sigma of 1.234 is shown as 1.23 and kept as 1.23.
    seed1_.Text = Format("%d", {acfg_.Seed1});
    seed2_.Text = Format("%d", {acfg_.Seed2});
    histE_.Text = Format("%.0f", {acfg_.nHistories});
    timeE_.Text = Format("%.0f", {acfg_.tTime});
    sigE_.Text = Format("%3.2f", {asig_});
    rtime_.Text = Format("%d", {acfg_.tRefresh});
    hist_ = time_ = sig_ = false;
    ApplyBoxesFromMode();
    procs_.Text = Format("%d", {aprocs_});
    EnableEngineControls();
    Validate();
}

void SimCfgModel::ApplyBoxesFromMode() {
    // The mode is copied first because each click rewrites acfg_.StopMode. For smTimeOrHistories,
    // HistClick(true) sets smHistories while time_ is still false, then TimeClick(true) finds
    // hist_ set and restores smTimeOrHistories. The three boxes must be clear on entry.
    const int32_t mode = acfg_.StopMode;
    if (mode == 5) {
        // Histories or uncertainty matches no single box: both shown, the mode
        // kept until a box is clicked.
        hist_ = true;
        sig_ = true;
        return;
    }
    if (mode == smUncertainty) SigClick(true);
    if (mode == smHistories || mode == smTimeOrHistories) HistClick(true);
    if (mode == smTime || mode == smTimeOrHistories) TimeClick(true);
    if (!hist_ && !time_ && !sig_) HistClick(true); // an unknown mode: histories
}

// Settles the stop mode from the boxes left after the click. In mode 5 with s3 active and engine
// 0, hist_ and sig_ are both set: checking clears sig_ and gives smHistories, while clearing hist_
// leaves smUncertainty.
void SimCfgModel::HistClick(bool checked) {
    hist_ = checked;
    if (checked) {
        if (SigEnabled() && sig_) sig_ = false;
        acfg_.StopMode = time_ ? smTimeOrHistories : smHistories;
    } else if (time_) {
        acfg_.StopMode = smTime;
    } else if (SigEnabled() && sig_) {
        acfg_.StopMode = smUncertainty;
    } else {
        HistClick(true); // one condition always remains
    }
}

// Mirrors HistClick with hist_ and time_ swapped. Clearing the only checked box calls itself once
// with true, which takes the first branch and ends there.
void SimCfgModel::TimeClick(bool checked) {
    time_ = checked;
    if (checked) {
        if (SigEnabled() && sig_) sig_ = false;
        acfg_.StopMode = hist_ ? smTimeOrHistories : smTime;
    } else if (hist_) {
        acfg_.StopMode = smHistories;
    } else if (SigEnabled() && sig_) {
        acfg_.StopMode = smUncertainty;
    } else {
        TimeClick(true);
    }
}

void SimCfgModel::SigClick(bool checked) {
    // sig_ is set before the other boxes are cleared because TimeClick(false) and HistClick(false)
    // look at it; with sig_ still false, the last of them would check itself again. With both
    // boxes set, TimeClick(false) gives smHistories and HistClick(false) then gives smUncertainty.
    sig_ = checked;
    if (checked) {
        if (time_) TimeClick(false);
        if (hist_) HistClick(false);
        acfg_.StopMode = smUncertainty;
    }
    // The box stays checked only while neither other box is.
    sig_ = !time_ && !hist_;
    // Unchecking sig_ in mode 5 arrives here with hist_ still true, so the mode becomes
    // smHistories.
    if (!sig_ && acfg_.StopMode == 5) // leaving the shown-only mode 5
        acfg_.StopMode = hist_ && time_ ? smTimeOrHistories : hist_ ? smHistories : smTime;
}

EditCheck SimCfgModel::ClickHist(bool checked) {
    // Histories can be chosen under both engines, so nothing is refused here.
    HistClick(checked);
    return EditCheck::Accept();
}

EditCheck SimCfgModel::ClickTime(bool checked) {
    if (acfg_.SimEngine != 0) return EditCheck::Reject("Time is not a stop condition of the fast engine");
    TimeClick(checked);
    return EditCheck::Accept();
}

EditCheck SimCfgModel::ClickSig(bool checked) {
    // SigClick depends on this check: it can clear the other boxes only while SigEnabled holds.
    if (!SigEnabled()) return EditCheck::Reject("Dose uncertainty needs s3 active and the zelEasy engine");
    SigClick(checked);
    return EditCheck::Accept();
}

EditCheck SimCfgModel::SetEngine(int32_t engine) {
    if (engine != 0 && engine != 1) return EditCheck::Reject("Unknown engine");
    if (engine == 1 && !FastEngineAllowed(active_))
        return EditCheck::Reject("The fast engine needs s1 inactive and s2 and s3 active");
    // Must run before SimEngine changes. HistClick drops sig_ only while SigEnabled holds, which
    // is no longer so once the engine is 1, and the uncertainty box would stay checked.
    HistClick(true);
    acfg_.SimEngine = engine;
    // SetCoarse refuses to turn the coarse grid on under engine 0, so a return to that engine
    // drops it.
    if (engine == 0) acfg_.Coarse = false;
    EnableEngineControls();
    Validate();
    return EditCheck::Accept();
}

EditCheck SimCfgModel::SetCoarse(bool on) {
    if (on && acfg_.SimEngine != 1) return EditCheck::Reject("The coarse grid is for the fast engine");
    acfg_.Coarse = on;
    return EditCheck::Accept();
}

// Only the edit's text changes here; aprocs_ follows in the Validate call that comes after. Going
// back to engine 0 leaves the processor count in the edit, as the earlier entry is not kept.
void SimCfgModel::EnableEngineControls() {
    // The fast engine runs on every processor.
    if (acfg_.SimEngine == 1) procs_.Text = Format("%d", {cpus_});
}

void SimCfgModel::GenerateSeeds() {
    // When NewSeeds returns nothing the seeds stay as they are. The texts are rewritten from the
    // row either way, so an invalid entry gives way to the last valid seed.
    if (const std::optional<SeedPair> s = NewSeeds({acfg_.Seed1, acfg_.Seed2})) {
        acfg_.Seed1 = s->s1;
        acfg_.Seed2 = s->s2;
    }
    seed1_.Text = Format("%d", {acfg_.Seed1});
    seed2_.Text = Format("%d", {acfg_.Seed2});
    Validate();
}

// Reads every edit again even when one changed, so validated_ covers the whole dialog. A failing
// edit is marked and leaves its working value alone, while the others are still stored. Enabled is
// not consulted: a bad time text blocks Apply even with the time box off.
void SimCfgModel::Validate() {
    bool ok = true;
    // An invalid edit's hint names its valid range.
    const auto range = [this](const Edit& e) -> std::string {
        // The edit is recognised by its address, so e must refer to the member itself and not to a
        // copy.
        if (&e == &seed1_) return Format("1 .. %d", {kSeed1Modulus - 1});
        if (&e == &seed2_) return Format("1 .. %d", {kSeed2Modulus - 1});
        if (&e == &histE_) return RangeText(MinHistories, MaxHistories);
        if (&e == &timeE_) return RangeText(0, MaxTime) + " s";
        if (&e == &rtime_) return Format("%d .. %d s", {MinRefresh, MaxRefresh});
        if (&e == &procs_) return Format("1 .. %d", {MaxProcs});
        return "any number";
    };
    auto mark = [&ok, &range](Edit& e, const EditCheck& c) {
        e.Valid = c.Ok;
        e.Hint.clear();
        if (!c.Ok) {
            const std::string r = "Allowed: " + range(e);
            // A hint that is already a range is replaced by r, which can add the unit; other text
            // is put in front of r. A time of -5 gives "Allowed: 0 .. 1e+14 s", and abc gives "Not
            // a number. Allowed: 0 .. 1e+14 s".
            e.Hint = c.Hint.rfind("Allowed: ", 0) == 0 ? r : c.Hint + ". " + r;
        }
        ok = ok && c.Ok;
    };
    int64_t v = 0;
    {
        const EditCheck c = CheckInt(seed1_.Text, [](int64_t x) { return IntRange(x, 1, kSeed1Modulus - 1); }, v);
        if (c) acfg_.Seed1 = static_cast<int32_t>(v);
        mark(seed1_, c);
    }
    {
        const EditCheck c = CheckInt(seed2_.Text, [](int64_t x) { return IntRange(x, 1, kSeed2Modulus - 1); }, v);
        if (c) acfg_.Seed2 = static_cast<int32_t>(v);
        mark(seed2_, c);
    }
    mark(histE_, CheckReal(histE_.Text, CheckHistories, acfg_.nHistories));
    mark(timeE_, CheckReal(timeE_.Text, CheckTime, acfg_.tTime));
    {
        double s = 0;
        // Sigma has no limits here, so text that parses as a number is enough.
        const bool c = ParseDouble(sigE_.Text, s);
        if (c) asig_ = s;
        mark(sigE_, c ? EditCheck::Accept() : EditCheck::Reject("Not a number"));
    }
    {
        const EditCheck c = CheckInt(rtime_.Text, CheckRefresh, v);
        if (c) acfg_.tRefresh = static_cast<uint32_t>(v);
        mark(rtime_, c);
    }
    {
        const EditCheck c = CheckInt(procs_.Text, CheckProcs, v);
        if (c) aprocs_ = static_cast<int32_t>(v);
        mark(procs_, c);
    }
    validated_ = ok;
}

// The text is kept even when it is rejected, so the view can show it as typed. The answer is read
// only after Validate has refreshed Valid and Hint. EditHint may be declared below the macro
// because its name is looked up where the macro is expanded.
#define VOREN_SIMCFG_SETTER(Name, field)                                                                    \
    EditCheck SimCfgModel::Name(std::string_view text) {                                                   \
        field.Text = std::string(text);                                                                    \
        Validate();                                                                                        \
        return field.Valid ? EditCheck::Accept() : EditCheck::Reject(EditHint(field));                     \
    }

namespace {
std::string EditHint(const SimCfgModel::Edit& e) {
    return e.Valid ? std::string() : e.Hint;
}
} // namespace

VOREN_SIMCFG_SETTER(SetProcs, procs_)
VOREN_SIMCFG_SETTER(SetHist, histE_)
VOREN_SIMCFG_SETTER(SetTime, timeE_)
VOREN_SIMCFG_SETTER(SetSig, sigE_)
VOREN_SIMCFG_SETTER(SetRTime, rtime_)
VOREN_SIMCFG_SETTER(SetSeed1, seed1_)
VOREN_SIMCFG_SETTER(SetSeed2, seed2_)
#undef VOREN_SIMCFG_SETTER

std::string SimCfgModel::CloseQuestion() const {
    // The fast engine asks nothing, since EnableEngineControls sets its process count from cpus_.
    // With 8 cores, 8 processes close without a question and 9 ask.
    if (acfg_.SimEngine == 1 || aprocs_ <= cpus_) return {};
    return "Warning:\rThe number of processes set is larger than the number of CPU cores " +
           Format("(%d) detected.  ", {cpus_}) + "\rThis is could be inefficient! Do you want to continue?";
}

bool SimCfgModel::MayClose() const {
    const std::string q = CloseQuestion();
    if (q.empty()) return true;
    return CurrentUi().AskQuestion(q, QuestionButtons::YesNo) == Answer::Yes;
}

void SimCfgModel::WriteRow(TProject& p, const TSimSetup& row, const std::array<TSplitting, SegmentCount>& splitting,
                           double sigma, int32_t procs) {
    p.Patient.Sigma = sigma;
    p.SimProcs = procs;
    for (std::size_t i = 0; i < SegmentCount; ++i) {
        TSimSetup& target = p.SimData.SimSetups[i];
        // An inactive segment keeps its own limits, seeds and engine; only its splitting is
        // written.
        if (target.Active) {
            // Saved first because the assignment overwrites the whole setup, these two flags
            // included.
            const bool sim = target.Simulated, calc = target.Calculated;
            target = row;
            target.Active = true;
            target.Simulated = sim;
            target.Calculated = calc;
        }
        // Has to follow the assignment, which also copied the row's Splitting; otherwise the
        // active segments would all end up with the splitting of the segment the row came from.
        target.Splitting = splitting[i];
    }
}

bool SimCfgModel::Apply(TProject& p) const {
    if (!validated_) return false;
    WriteRow(p, acfg_, scfg_, asig_, aprocs_);
    p.Changed = true;
    return true;
}

SimCfgModel::View SimCfgModel::GetView() const {
    View v;
    v.lbSegs = SegmentsText(active_);
    v.stMaxCPU = Format("( CPU cores detected: %d )", {cpus_});
    const bool zel = acfg_.SimEngine == 0;
    v.edProcs = procs_;
    // Enabled is worked out on the view's copies from the current engine and boxes; the working
    // edits keep its default.
    v.edProcs.Enabled = zel;
    v.edHist = histE_;
    v.edHist.Enabled = hist_;
    v.edTime = timeE_;
    v.edTime.Enabled = time_ && zel;
    v.edSig = sigE_;
    v.edSig.Enabled = SigEnabled() && sig_;
    v.edRTime = rtime_;
    v.edRTime.Enabled = zel;
    v.eds1 = seed1_;
    v.eds2 = seed2_;
    v.ProcsEnabled = zel;
    v.ProcsCollapsed = !zel;
    v.cbHist = hist_;
    v.cbTime = time_;
    v.cbSig = sig_;
    v.cbTimeEnabled = zel;
    v.cbSigEnabled = SigEnabled();
    v.RefreshEnabled = zel;
    v.panStop = StopModeText(acfg_.StopMode);
    v.rbZel = zel;
    v.rbKXR = !zel;
    v.rbKXREnabled = FastEngineAllowed(active_);
    v.cbCoarse = acfg_.Coarse;
    v.cbCoarseEnabled = !zel;
    v.OkEnabled = validated_;
    return v;
}

} // namespace voren
