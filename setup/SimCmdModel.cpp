/*
 * Edits a caller's run limits and decides when OK is offered. Begin loads the record and builds a
 * fresh view. Each text setter hands its edit, range and target field to Check, which stores a
 * valid value straight into csP or csigma. Every change ends in Update, which derives OkEnabled
 * from touched_ and IsValid.
 */
#include "setup/SimCmdModel.h"

#include "model/Format.h"

namespace voren {

std::string RangeHint(SimCmdModel::Range r) {
    return Format("Valid range: %g .. %g", {r.lo, r.hi});
}

void SimCmdModel::Begin(const TSimParams& p, double sigma, bool timeOnly) {
    csP = p;
    csigma = sigma;
    upTimeOnly = timeOnly;
    comStop = false;
    touched_ = false;
    cancelled_ = false;
    View v;
    const int32_t m = p.ssMode;
    v.cbSig = m == smUncertainty;
    v.cbHist = m == smHistories || m == smTimeOrHistories;
    v.cbTime = m == smTime || m == smTimeOrHistories;
    v.edHist = {Format("%.0f", {p.sHist}), v.cbHist && !timeOnly, true, RangeHint(HistRange)};
    v.edTime = {Format("%.0f", {p.sTime}), v.cbTime && !timeOnly, true, RangeHint(TimeRange)};
    v.edRTime = {Format("%.0f", {p.uTime}), true, true, RangeHint(RefreshRange)};
    v.edSig = {Format("%3.2f", {sigma}), false, true, RangeHint(SigmaRange)};
    v.cbStop = false;
    view_ = v;
    Update();
}

EditCheck SimCmdModel::Check(Edit& e, std::string_view text, Range r, double& store) {
    e.Text = std::string(text);
    double v = 0;
    // NaN fails both comparisons and is rejected like text that does not parse.
    e.Valid = ParseDouble(text, v) && v >= r.lo && v <= r.hi;
    if (e.Valid) store = v;
    touched_ = true;
    Update();
    return e.Valid ? EditCheck::Accept() : EditCheck::Reject(e.Hint);
}

EditCheck SimCmdModel::SetHist(std::string_view text) {
    return Check(view_.edHist, text, HistRange, csP.sHist);
}
EditCheck SimCmdModel::SetTime(std::string_view text) {
    return Check(view_.edTime, text, TimeRange, csP.sTime);
}
EditCheck SimCmdModel::SetRTime(std::string_view text) {
    return Check(view_.edRTime, text, RefreshRange, csP.uTime);
}
EditCheck SimCmdModel::SetSig(std::string_view text) {
    return Check(view_.edSig, text, SigmaRange, csigma);
}

void SimCmdModel::SetStop(bool checked) {
    comStop = checked;
    view_.cbStop = checked;
    // Clearing the box counts as a change too, so OK can stay enabled afterwards.
    touched_ = true;
    Update();
}

bool SimCmdModel::IsValid() const {
    if (comStop) return true;
    // Disabled edits are skipped, so bad text in edSig, which Begin disables, does not block
    // closing.
    for (const Edit* e : {&view_.edHist, &view_.edTime, &view_.edRTime, &view_.edSig})
        if (e->Enabled && !e->Valid) return false;
    return true;
}

void SimCmdModel::Update() {
    // touched_ limits only the button; CanClose goes by IsValid.
    view_.OkEnabled = touched_ && IsValid();
}

} // namespace voren
