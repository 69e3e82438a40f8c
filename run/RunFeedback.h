#pragma once
// Progress of the long file work of a run (splitting a source phase space,
// copying and merging results): a bar with a status text in the windows, or a
// progress line on the macro console, and a poll between chunks that lets the
// window breathe and tells whether the work must stop.
//
// The work calls these from the thread it runs on. UiRunFeedback serves the
// GUI thread and macro mode through UiServices; a window that runs the work on
// a worker thread gives its own implementation that hands the calls over.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace voren {

class RunFeedback {
public:
    virtual ~RunFeedback() = default;

    // Macro mode: progress goes to the console line; bar and text stay unused.
    virtual bool Macro() const { return false; }

    // The bar: shown with the range 0..max, moved, then hidden and reset.
    virtual void BarShow(int64_t max) { (void)max; }
    virtual void BarPosition(int64_t pos) { (void)pos; }
    virtual void BarHide() {}
    // The status text next to the bar (empty clears it).
    virtual void Text(std::string_view text) { (void)text; }

    // The console progress line: begun with a caption, rewritten with a text
    // and a percentage (below 0: one more spinner step), ended.
    virtual void LineBegin(std::string_view caption) { (void)caption; }
    virtual void LineUpdate(std::string_view text, int32_t percent) {
        (void)text;
        (void)percent;
    }
    virtual void LineEnd() {}

    // An error for the user: a console error line in macro mode, else a message.
    virtual void Error(const std::string& text) { (void)text; }

    // Called between chunks: lets pending events run. True when the work must
    // stop (the running macro was aborted, or Cancel was called).
    virtual bool Poll() { return Cancelled(); }

    // The cancel token: may be set from any thread.
    void Cancel() { cancel_.store(true); }
    bool Cancelled() const { return cancel_.load(); }

private:
    std::atomic<bool> cancel_{false};
};

// Feedback on the calling (GUI) thread through the installed UiServices:
// macro mode and the console progress line, errors as console error lines or
// message boxes, Poll lets pending events run and sees a macro abort. The bar
// and the text are kept here for a window to show (LastText, BarMax, BarPos).
class UiRunFeedback : public RunFeedback {
public:
    bool Macro() const override;
    void BarShow(int64_t max) override;
    void BarPosition(int64_t pos) override { BarPos = pos; }
    void BarHide() override;
    void Text(std::string_view text) override { LastText = std::string(text); }
    void LineBegin(std::string_view caption) override;
    void LineUpdate(std::string_view text, int32_t percent) override;
    void LineEnd() override;
    void Error(const std::string& text) override;
    bool Poll() override;

    bool BarVisible = false;
    int64_t BarMax = 0;
    int64_t BarPos = 0;
    std::string LastText;
};

} // namespace voren
