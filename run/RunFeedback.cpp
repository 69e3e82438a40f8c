#include "run/RunFeedback.h"

#include "model/UiServices.h"

namespace voren {

bool UiRunFeedback::Macro() const {
    return MacroMode();
}

void UiRunFeedback::BarShow(int64_t max) {
    BarVisible = true;
    BarMax = max;
    BarPos = 0;
}

void UiRunFeedback::BarHide() {
    BarVisible = false;
    BarMax = 0;
    BarPos = 0;
}

void UiRunFeedback::LineBegin(std::string_view caption) {
    BeginProgressLine(caption);
}

void UiRunFeedback::LineUpdate(std::string_view text, int32_t percent) {
    if (percent < 0)
        UpdateProgressLine(text, "", "", -1);
    else
        UpdateProgressLine("", "", text, percent);
}

void UiRunFeedback::LineEnd() {
    EndProgressLine();
}

void UiRunFeedback::Error(const std::string& text) {
    ReportToUser(koError, text);
}

bool UiRunFeedback::Poll() {
    return IsMacroAborted() || Cancelled();
}

} // namespace voren
