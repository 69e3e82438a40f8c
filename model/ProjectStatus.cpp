// Segment status, change tracking and the parameters of each engine process.
#include "model/LinacCatalogue.h"
#include "model/Machine.h"
#include "model/Project.h"
#include "model/SeedJumps.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// Keeps Calculated a subset of Simulated: setting Calculated also sets Simulated, and clearing
// Simulated also clears Calculated, while clearing Calculated leaves Simulated alone. A code that
// matches no case alters no status, yet the segment's change flag is still overwritten with chgflg
// and the project is still marked changed.
void TProject::ChangeStatus(Segments seg, int32_t stat, bool chgflg) {
    TSimSetup& s = SimData.Setup(seg);
    switch (NormaliseStatusCode(stat)) {
    case StatusActive:
        s.Active = true;
        break;
    case StatusSimulated:
        s.Simulated = true;
        break;
    case StatusCalculated:
        s.Calculated = true;
        s.Simulated = true;
        break;
    case StatusClearActive:
        s.Active = false;
        break;
    case StatusClearSimulated:
        s.Simulated = false;
        s.Calculated = false;
        break;
    case StatusClearCalculated:
        s.Calculated = false;
        break;
    default:
        break;
    }
    sChFlg[SegIndex(seg)] = chgflg;
    Changed = true;
}

bool TProject::QueryStatus(Segments seg, int32_t stat) const {
    const TSimSetup& s = SimData.Setup(seg);
    switch (NormaliseStatusCode(stat)) {
    case StatusActive:
        return s.Active;
    case StatusSimulated:
        return s.Simulated;
    case StatusCalculated:
        return s.Calculated;
    // The clearing codes and unknown codes are not questions about a state, so they answer false.
    default:
        return false;
    }
}

// The calculated step comes last because clearing Simulated would wipe it. With bSim false and
// bCalc true, the segment therefore ends both simulated and calculated. Each call also raises the
// segment's change flag.
void TProject::ChangeStatusF(Segments seg, bool bAct, bool bSim, bool bCalc) {
    ChangeStatus(seg, bSim ? StatusSimulated : StatusClearSimulated, true);
    ChangeStatus(seg, bAct ? StatusActive : StatusClearActive, true);
    ChangeStatus(seg, bCalc ? StatusCalculated : StatusClearCalculated, true);
}

// One bit per active segment: s1 and s2 active give 1 | 2 = 3, s2 and s3 give 10. The s2e bit is
// set in electron mode only, so an s2e left active in another mode does not alter the chain.
int32_t TProject::ActiveSegmentMask() const {
    int32_t mask = 0;
    if (QueryStatus(Segments::s1, StatusActive)) mask |= 1;
    if (QueryStatus(Segments::s2, StatusActive)) mask |= 2;
    if (Linac().OpMode == OpModeElectron && QueryStatus(Segments::s2e, StatusActive)) mask |= 4;
    if (QueryStatus(Segments::s3, StatusActive)) mask |= 8;
    return mask;
}

namespace {

// One ChangeStatusF call of the table: segment, then bAct, bSim, bCalc.
struct StatusStep {
    Segments seg;
    bool act, sim, calc;
};

constexpr bool F = false;
constexpr bool T = true;

// The calls for each mask value; masks 0, 5, 9 and 13 form no chain.
const std::vector<StatusStep>& StepsForMask(int32_t mask) {
    using S = Segments;
    // In each chain the last active segment becomes simulated and calculated, the ones before it
    // simulated only, and those after it lose their results, since these came from older input.
    // Mask 3 (s1, s2) gives s1 simulated, s2 calculated, s2e and s3 cleared. The act column is
    // false throughout, so a finished run deactivates the segments it lists.
    static const std::array<std::vector<StatusStep>, 16> table{{
        /* 0 */ {},
        /* 1 */ {{S::s1, F, T, T}, {S::s2, F, F, F}, {S::s2e, F, F, F}, {S::s3, F, F, F}},
        /* 2 */ {{S::s2, F, T, T}, {S::s2e, F, F, F}, {S::s3, F, F, F}},
        /* 3 */ {{S::s1, F, T, F}, {S::s2, F, T, T}, {S::s2e, F, F, F}, {S::s3, F, F, F}},
        /* 4 */ {{S::s2e, F, T, T}, {S::s3, F, F, F}},
        /* 5 */ {},
        /* 6 */ {{S::s2, F, T, F}, {S::s2e, F, T, T}, {S::s3, F, F, F}},
        /* 7 */ {{S::s1, F, T, F}, {S::s2, F, T, F}, {S::s2e, F, T, T}, {S::s3, F, F, F}},
        /* 8 */ {{S::s3, F, T, T}},
        /* 9 */ {},
        /* 10 */ {{S::s2, F, T, F}, {S::s3, F, T, T}},
        // Mask 11 marks s2e simulated as mask 15 does.
        /* 11 */ {{S::s1, F, T, F}, {S::s2, F, T, F}, {S::s2e, F, T, F}, {S::s3, F, T, T}},
        /* 12 */ {{S::s2e, F, T, F}, {S::s3, F, T, T}},
        /* 13 */ {},
        /* 14 */ {{S::s2, F, T, F}, {S::s2e, F, T, F}, {S::s3, F, T, T}},
        /* 15 */ {{S::s1, F, T, F}, {S::s2, F, T, F}, {S::s2e, F, T, F}, {S::s3, F, T, T}},
    }};
    return table[static_cast<std::size_t>(mask & 15)];
}

} // namespace

void TProject::SetSimulationStatus() {
    // The mask is taken once, before the first step; the steps clear the Active flags it is built
    // from.
    for (const StatusStep& s : StepsForMask(ActiveSegmentMask())) ChangeStatusF(s.seg, s.act, s.sim, s.calc);
    // The results of the run belong to the set-up it started with; a plan
    // changed since makes them outdated at once.
    const TPlanDigest now = DigestOfPlan(Linac());
    // Without a plan noted at the start of the run, the present plan stands in and the dose counts
    // as current.
    const TPlanDigest ran = RunPlan.value_or(now);
    RunPlan.reset();
    ResultsPlan = ran;
    DosePlan = ran;
    InvalidDose = ran.Plan != now.Plan ? 1 : 0;
    // Has to follow the steps above, because each ChangeStatusF raises the change flags and
    // Changed again.
    SetAllAsUnchanged();
    Changed = false;
}

// To be called when a run starts: SetSimulationStatus compares this digest with the plan at the
// end of the run, then drops it so that it cannot serve a later run.
void TProject::NoteRunSetup() {
    RunPlan = DigestOfPlan(Linac());
}

TRunState::TRunState(const TProject& p)
    : simData_(p.SimData), invalidDose_(p.InvalidDose), dosePlan_(p.DosePlan), resultsPlan_(p.ResultsPlan),
      runPlan_(p.RunPlan), flags_(p.sChFlg), changed_(p.Changed) {}

// Puts back the statuses, digests and flags copied by the constructor. The plan itself is not part
// of the copy, so edits made in between stay.
void TRunState::Restore(TProject& p) const {
    p.SimData = simData_;
    p.InvalidDose = invalidDose_;
    p.DosePlan = dosePlan_;
    p.ResultsPlan = resultsPlan_;
    p.RunPlan = runPlan_;
    p.sChFlg = flags_;
    p.Changed = changed_;
}

// ---------------------------------------------------------------- outdated results

TPlanDigest TProject::PlanDigestNow() const {
    // The digest is computed again only when planEpoch_ has moved on since the last one was noted;
    // otherwise the cached value is returned.
    if (!planNow_ || planNowEpoch_ != planEpoch_) NotePlanNow(DigestOfPlan(*Linac_));
    return *planNow_;
}

void TProject::NotePlanNow(const TPlanDigest& plan) const {
    planNow_ = plan;
    planNowEpoch_ = planEpoch_;
}

// The plan differs from the noted one, or, without a noted plan, the dose was
// found outdated.
bool TProject::DoseChanged(const TPlanDigest& plan) const {
    return DosePlan ? plan.Plan != DosePlan->Plan : InvalidDose > 0;
}

std::string OutdatedDoseWarning(std::string_view whose) {
    if (whose.empty()) return "Warning: " + std::string(OutdatedDoseText);
    // The sentence with the dose named after its subject.
    constexpr std::string_view subject = "The dose";
    // Cuts the first eight characters, the length of "The dose", from the fixed sentence and puts
    // the longer subject in their place. The sentence must therefore begin with exactly those
    // words.
    return "Warning: The dose of " + std::string(whose) + std::string(OutdatedDoseText.substr(subject.size()));
}

bool TProject::DoseIsOutdated() const {
    // Without a simulated s3 there is no dose, whatever InvalidDose says.
    if (!QueryStatus(Segments::s3, StatusSimulated)) return false;
    return InvalidDose > 0 || DoseChanged(PlanDigestNow());
}

std::array<bool, SegmentCount> TProject::ChangedSegments() const {
    std::array<bool, SegmentCount> changed = sChFlg;
    if (ResultsPlan) {
        const TPlanDigest plan = PlanDigestNow();
        const bool planChanged = plan.Plan != ResultsPlan->Plan;
        // s1 is compared by the upper head alone, so an edit elsewhere in the plan leaves its
        // results valid, while s2 and s2e go by the whole plan.
        changed[SegIndex(Segments::s1)] =
            changed[SegIndex(Segments::s1)] || plan.UpperHead != ResultsPlan->UpperHead;
        changed[SegIndex(Segments::s2)] = changed[SegIndex(Segments::s2)] || planChanged;
        changed[SegIndex(Segments::s2e)] = changed[SegIndex(Segments::s2e)] || planChanged;
    }
    // Without a dose there is no dose to be outdated.
    changed[SegIndex(Segments::s3)] = changed[SegIndex(Segments::s3)] || DoseIsOutdated();
    return changed;
}

bool TProject::segHasChanged(Segments seg) const {
    return ChangedSegments()[SegIndex(seg)];
}

void TProject::NoteResultsSetup() {
    ResultsPlan = PlanDigestNow();
    // A dose already known to be outdated gets no plan of its own; DoseChanged then falls back on
    // InvalidDose and keeps reporting it.
    if (InvalidDose > 0)
        DosePlan.reset();
    else
        DosePlan = ResultsPlan;
}

void TProject::NoteSavedSetup(const TPlanDigest& plan) {
    auto results = [this](Segments s) { return QueryStatus(s, StatusSimulated); };
    // True when results still held were made with another plan than the saved one. Their old
    // digest must then stay, or saving would make them look current. If only s1 is simulated and
    // the upper head is unchanged, nothing is outdated and the saved plan is taken.
    const bool keptOutdated =
        ResultsPlan && plan.Plan != ResultsPlan->Plan &&
        ((results(Segments::s1) && plan.UpperHead != ResultsPlan->UpperHead) || results(Segments::s2) ||
         results(Segments::s2e));
    if (!keptOutdated) ResultsPlan = plan;
    if (InvalidDose <= 0 || !results(Segments::s3)) DosePlan = plan;
    // The file holds the plan as it stands: its digest is the plan's now.
    NotePlanNow(plan);
}

// Called before an edit, it notes the unedited plan as the reference for results and dose where
// none exists yet. Called after the edit, it would take the edited plan as the reference and hide
// the change.
void TProject::PlanEditing() {
    if (ResultsPlan && (DosePlan || InvalidDose > 0)) return;
    const TPlanDigest plan = PlanDigestNow();
    if (!ResultsPlan) ResultsPlan = plan;
    if (!DosePlan && InvalidDose <= 0) DosePlan = plan;
}

void TProject::PlanEdited() {
    // The edit's own digest, taken after it whatever was noted before.
    NotePlanNow(DigestOfPlan(*Linac_));
    // With a noted dose plan, undoing an edit brings back the same digest and makes the dose valid
    // again. Without one, InvalidDose keeps its state.
    InvalidDose = DoseChanged(*planNow_) ? 1 : 0;
}

void TProject::DoseOutdated() {
    InvalidDose = 1;
    // With the plan dropped, no later edit can match it and clear InvalidDose in PlanEdited.
    DosePlan.reset();
}

// Tells whether FindSimResults would find a segment concerned, by the same conditions. A change in
// a segment also counts against those after it: a changed s2 makes A and B true but leaves C, the
// s1 case, false.
bool TProject::DiscardResults() const {
    auto calc = [this](Segments s) { return QueryStatus(s, StatusCalculated); };
    auto act = [this](Segments s) { return QueryStatus(s, StatusActive); };
    const std::array<bool, SegmentCount> changed = ChangedSegments();
    auto chg = [&changed](Segments s) { return changed[SegIndex(s)]; };
    using S = Segments;
    const bool A =
        (calc(S::s3) && (act(S::s1) || act(S::s2) || act(S::s3))) || chg(S::s1) || chg(S::s2) || chg(S::s3);
    const bool B = (calc(S::s2) && (act(S::s1) || act(S::s2))) || chg(S::s1) || chg(S::s2);
    const bool C = (calc(S::s1) && act(S::s1)) || chg(S::s1);
    return A || B || C;
}

// ---------------------------------------------------------------- per-process parameters

namespace {

const TSimSetup* FirstActive(const TSimData& d) {
    for (Segments s : AllSegments)
        if (d.Setup(s).Active) return &d.Setup(s);
    return nullptr;
}

} // namespace

// The first active segment in the order of AllSegments supplies the values; with none active csP
// is left untouched.
bool TProject::GetCurrSimParams(TSimParams& csP) const {
    const TSimSetup* s = FirstActive(SimData);
    if (!s) return false;
    csP.sTime = s->tTime;
    csP.sHist = s->nHistories;
    csP.uTime = s->tRefresh;
    csP.ssMode = s->StopMode;
    csP.s1 = s->Seed1;
    csP.s2 = s->Seed2;
    return true;
}

bool TProject::GetSimConfig(TSimParams& sParam, int32_t nF, int32_t nProc, int32_t tProc) const {
    // Work goes on in a copy, so a refused seed leaves the caller's parameters as they were. With
    // no active segment the caller's own values are used below.
    TSimParams p = sParam;
    if (const TSimSetup* s = FirstActive(SimData)) {
        p.sTime = s->tTime / nF;
        // The product is formed in double, so a large nF times tProc cannot overflow a 32-bit
        // integer.
        p.sHist = HistoriesForProcess(s->nHistories, static_cast<double>(nF) * tProc, nProc);
        p.uTime = s->tRefresh;
        p.ssMode = s->StopMode;
        p.s1 = s->Seed1;
        p.s2 = s->Seed2;
    }
    {
        // Process k starts both generator components k - 1 jumps ahead; a
        // seed outside the generator's range is refused for every process.
        const int32_t jumps = std::max(nProc - 1, 0);
        const std::optional<int32_t> j1 = JumpSeed1(p.s1, jumps);
        const std::optional<int32_t> j2 = JumpSeed2(p.s2, jumps);
        if (!j1 || !j2) return false;
        p.s1 = *j1;
        p.s2 = *j2;
    }
    // The limit that the stop mode does not use is lifted, so that it cannot end the run first.
    switch (p.ssMode) {
    case smTime:
        p.sHist = UnlimitedHistories;
        break;
    case smHistories:
        p.sTime = UnlimitedTime;
        break;
    case smUncertainty:
        // Stopping on uncertainty holds only while s3 is active, and both limits are lifted for
        // it. For other segments the mode becomes time or histories, with both limits kept.
        if (SimData.Setup(Segments::s3).Active) {
            p.sHist = UnlimitedHistories;
            p.sTime = UnlimitedTime;
            break;
        }
        p.ssMode = smTimeOrHistories;
        break;
    default:
        p.ssMode = smTimeOrHistories;
        break;
    }
    sParam = p;
    return true;
}

} // namespace voren
