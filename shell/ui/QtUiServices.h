#pragma once
// The UI services of the program: message boxes, questions, event processing
// and the progress window for the process engines.
#include "model/UiServices.h"

namespace voren::shell {

class TQtUiServices : public UiServices {
public:
    void ShowMessage(MessageKind kind, const std::string& text) override;
    Answer AskQuestion(const std::string& text, QuestionButtons buttons = QuestionButtons::YesNoCancel,
                       Answer defaultButton = Answer::Yes) override;
    void ProcessPendingEvents() override;
    IProgressSink& WindowProgress() override;
    // The dose loading progress window.
    IProgressSink& FileProgress() override;
    // A local event loop; `step` runs from a timer.
    void WaitUntil(const std::function<bool()>& done, const std::function<void()>& step,
                   int64_t periodMs) override;
};

} // namespace voren::shell
