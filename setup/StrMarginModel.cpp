/*
 * Keeps the state of a small dialog: a list of structure names, the chosen index and a margin
 * text. Show fills the list and passes the stored margin through SetMargin, which checks every
 * typed text and keeps a valid number in edited_; Ok then copies that number to sMargin.
 */
#include "setup/StrMarginModel.h"

#include "dose/StrucVolume.h"
#include "model/Format.h"

#include <cmath>

namespace voren {

void TStrMarginModel::Show() {
    Validated = true;
    view_.Caption = DlgCaption;
    view_.Items.clear();
    if (stVol) {
        const int32_t n = std::min<int32_t>(stVol->StrCount, static_cast<int32_t>(stVol->StrList.size()));
        for (int32_t i = 0; i < n; ++i) view_.Items.push_back(stVol->StrList[static_cast<size_t>(i)].Name);
    }
    const int32_t n = static_cast<int32_t>(view_.Items.size());
    // An index that still fits the new list stays; otherwise the first entry is chosen, or -1 when
    // the list is empty.
    if (view_.Index < 0 || view_.Index >= n) view_.Index = n > 0 ? 0 : -1;
    view_.MarginVisible = seeMargin;
    view_.FormHeight = seeMargin ? 190 : 140;
    SetMargin(Format("%f", {sMargin}));
}

EditCheck TStrMarginModel::SetMargin(std::string_view text) {
    view_.MarginText = std::string(text);
    double v = 0.0;
    Validated = ParseDouble(text, v) && std::isfinite(v) && v >= 0.0 && v < MaxMargin;
    // A rejected text leaves edited_ at the last valid margin, and Validated keeps Ok from storing
    // it.
    if (Validated) edited_ = v;
    view_.MarginOk = Validated;
    view_.OkEnabled = Validated;
    return Validated ? EditCheck::Accept() : EditCheck::Reject("0 <= margin < 80");
}

void TStrMarginModel::SelectStructure(int32_t i) {
    if (i >= 0 && i < static_cast<int32_t>(view_.Items.size())) view_.Index = i;
}

bool TStrMarginModel::Ok() {
    if (!Validated) return false;
    sMargin = edited_;
    return true;
}

} // namespace voren
