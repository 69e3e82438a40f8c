/*
 * Sends messages, questions, console output and progress to the installed UiServices, or to a
 * built-in headless one that records them. The free functions look up CurrentUi at each call and
 * drop console output when no console is set. Whether a block or progress line is open is kept in
 * the services object, so its Begin, Update and End calls must reach the same one. CheckMacroAbort
 * closes what is open before it reports an abort.
 */
#include "model/UiServices.h"

#include "model/GuiThread.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace voren {

// ---- headless console and services ----

void UiServices::WaitUntil(const std::function<bool()>& done, const std::function<void()>& step,
                           int64_t periodMs) {
    // A period of 0 is raised to 1 ms, so the loop cannot spin without sleeping, and 5000 is cut
    // to 1000. There is no time limit: the wait goes on until `done` holds.
    const auto period = std::chrono::milliseconds(std::clamp<int64_t>(periodMs, 1, 1000));
    while (!done()) {
        std::this_thread::sleep_for(period);
        if (step)
            step();
        else
            ProcessPendingEvents();
    }
}

void HeadlessMacroConsole::Write(std::string_view text, bool noNewLine, KindOfOutput kind) {
    // Text joined to an open line keeps the kind that line was begun with; `kind` counts only for
    // a new line.
    if (!lineOpen_) {
        Lines.push_back(Line{std::string(text), kind});
    } else {
        Lines.back().Text += text;
    }
    lineOpen_ = noNewLine;
}

void HeadlessMacroConsole::BeginProgress(std::string_view caption) {
    Write(caption, true, koText);
    progressLine_ = Lines.size() - 1;
}

void HeadlessMacroConsole::RewriteProgress(std::string_view caption, int32_t blocks, std::string_view tail) {
    Updates.push_back(ProgressUpdate{std::string(caption), blocks, std::string(tail)});
    if (progressLine_ >= Lines.size()) return;
    std::string text(caption);
    // A negative count would become huge as a size_t. Caption "Dose", 3 blocks and tail " 30%"
    // give "Dose### 30%".
    text.append(static_cast<std::size_t>(std::max(blocks, 0)), '#');
    text += tail;
    Lines[progressLine_].Text = std::move(text);
}

void HeadlessMacroConsole::EndProgress() {
    lineOpen_ = false;
}

void HeadlessMacroConsole::BeginBlock(std::string_view title, int32_t lines) {
    Write(title, false, koUnderLined);
    blockOpen_ = true;
    blockStart_ = Lines.size();
    blockLines_ = static_cast<std::size_t>(std::max(lines, 0));
    for (std::size_t i = 0; i < blockLines_; ++i) Lines.push_back(Line{std::string(), koText});
}

void HeadlessMacroConsole::UpdateBlock(const std::vector<std::string>& list) {
    if (!blockOpen_) return;
    for (std::size_t i = 0; i < list.size() && i < blockLines_ && blockStart_ + i < Lines.size(); ++i) {
        Lines[blockStart_ + i].Text = list[i];
    }
}

void HeadlessMacroConsole::EndBlock() {
    blockOpen_ = false;
    Write("", false, koText);
}

std::string HeadlessMacroConsole::Text() const {
    std::string all;
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        if (i) all += '\n';
        all += Lines[i].Text;
    }
    return all;
}

void HeadlessMacroConsole::Clear() {
    Lines.clear();
    Updates.clear();
    lineOpen_ = false;
    progressLine_ = 0;
    blockOpen_ = false;
}

void HeadlessUiServices::ShowMessage(MessageKind kind, const std::string& text) {
    Messages.push_back(Message{kind, text});
}

Answer HeadlessUiServices::AskQuestion(const std::string& text, QuestionButtons buttons, Answer defaultButton) {
    Answer a = buttons == QuestionButtons::YesNo ? Answer::No : Answer::Cancel;
    if (!Answers.empty()) {
        a = Answers.front();
        Answers.pop_front();
        // A queued Cancel fits no button of a Yes/No question, so it is both returned and recorded
        // as No.
        if (a == Answer::Cancel && buttons == QuestionButtons::YesNo) a = Answer::No;
    }
    Questions.push_back(Question{text, buttons, a, defaultButton});
    return a;
}

// ---- installed services ----

namespace {
HeadlessUiServices& BuiltIn() {
    static HeadlessUiServices services;
    return services;
}
std::atomic<UiServices*> g_services{nullptr};
} // namespace

UiServices& CurrentUi() {
    UiServices* s = g_services.load();
    return s ? *s : BuiltIn();
}

void SetUiServices(UiServices* services) {
    g_services.store(services);
}

// The old pointer is read before the new one is stored. It may be null, which later brings back
// the built-in services. Nested scopes must end in reverse order for each to restore the right
// one.
ScopedUiServices::ScopedUiServices(UiServices& services) : previous_(g_services.load()) {
    SetUiServices(&services);
}

ScopedUiServices::~ScopedUiServices() {
    SetUiServices(previous_);
}

void ShowInfoMessage(const std::string& text) {
    CurrentUi().ShowMessage(MessageKind::Information, text);
}
void ShowWarningMessage(const std::string& text) {
    CurrentUi().ShowMessage(MessageKind::Warning, text);
}
void ShowErrorMessage(const std::string& text) {
    CurrentUi().ShowMessage(MessageKind::Error, text);
}

// ---- console ----

void MacroOutput(std::string_view Text, bool NoNewLine, KindOfOutput Kind) {
    RequireGuiThread("MacroOutput");
    if (IMacroConsole* c = CurrentUi().Console()) c->Write(Text, NoNewLine, Kind);
}

void ReportToUser(KindOfOutput kind, const std::string& text) {
    if (MacroMode())
        MacroOutput(text, false, kind);
    else if (kind == koError)
        ShowErrorMessage(text);
    else if (kind == koWarning)
        ShowWarningMessage(text);
    else
        ShowInfoMessage(text);
}

void OutputOk() {
    RequireGuiThread("OutputOk");
    if (IMacroConsole* c = CurrentUi().Console()) c->WriteOk();
}

void BeginOutputBlock(std::string_view Title, int32_t Lines) {
    RequireGuiThread("BeginOutputBlock");
    UiServices& ui = CurrentUi();
    if (ui.ProgressLine().BlockOpen) EndOutputBlock();
    ui.ProgressLine().BlockOpen = true;
    if (IMacroConsole* c = ui.Console()) c->BeginBlock(Title, Lines);
}

void UpdateOutputBlock(const std::vector<std::string>& List) {
    RequireGuiThread("UpdateOutputBlock");
    UiServices& ui = CurrentUi();
    if (!ui.ProgressLine().BlockOpen) return;
    if (IMacroConsole* c = ui.Console()) c->UpdateBlock(List);
}

void EndOutputBlock() {
    RequireGuiThread("EndOutputBlock");
    UiServices& ui = CurrentUi();
    if (!ui.ProgressLine().BlockOpen) return;
    ui.ProgressLine().BlockOpen = false;
    if (IMacroConsole* c = ui.Console()) c->EndBlock();
}

bool OutputBlockOpen() {
    const auto& st = CurrentUi().ProgressLine();
    return st.Open || st.BlockOpen;
}

void BeginProgressLine(std::string_view Caption) {
    RequireGuiThread("BeginProgressLine");
    UiServices& ui = CurrentUi();
    if (ui.ProgressLine().Open) EndProgressLine();
    auto& st = ui.ProgressLine();
    st.Open = true;
    st.Caption = std::string(Caption);
    st.SpinCount = 0;
    if (IMacroConsole* c = ui.Console()) c->BeginProgress(Caption);
}

// The division drops the remainder: 39 gives 390 / 100 = 3. The early returns keep the product
// small, so it cannot overflow.
int32_t ProgressBlocks(int32_t Percent) {
    if (Percent <= 0) return 0;
    if (Percent >= 100) return 10;
    return Percent * 10 / 100;
}

void UpdateProgressLine(std::string_view SpinText, std::string_view Caption, std::string_view Text,
                        int32_t Percent) {
    RequireGuiThread("UpdateProgressLine");
    UiServices& ui = CurrentUi();
    auto& st = ui.ProgressLine();
    if (!st.Open) return;
    // A caption given here serves this update only; st.Caption stays as BeginProgressLine set it.
    const std::string_view caption = Caption.empty() ? std::string_view(st.Caption) : Caption;
    int32_t blocks = 0;
    std::string tail;
    if (Percent < 0) {
        // The count is raised after use, so the first spinner update shows no block and the second
        // shows one. It stops at INT32_MAX to avoid overflow.
        blocks = st.SpinCount;
        tail = std::string(SpinText);
        if (st.SpinCount < INT32_MAX) ++st.SpinCount;
    } else {
        blocks = ProgressBlocks(Percent);
        tail.reserve(Text.size() + 1);
        tail.push_back(' ');
        tail.append(Text);
    }
    if (IMacroConsole* c = ui.Console()) c->RewriteProgress(caption, blocks, tail);
}

void EndProgressLine() {
    RequireGuiThread("EndProgressLine");
    UiServices& ui = CurrentUi();
    auto& st = ui.ProgressLine();
    if (!st.Open) return;
    st.Open = false;
    if (IMacroConsole* c = ui.Console()) c->EndProgress();
}

bool ProgressLineOpen() {
    return CurrentUi().ProgressLine().Open;
}

ScopedProgressLine::ScopedProgressLine(std::string_view Caption, bool on) : on_(on) {
    if (on_) BeginProgressLine(Caption);
}

ScopedProgressLine::~ScopedProgressLine() {
    End();
}

void ScopedProgressLine::End() {
    // CheckMacroAbort may have closed the line already, hence the question. Clearing on_
    // afterwards makes the destructor do nothing after an early End.
    if (on_ && ProgressLineOpen()) EndProgressLine();
    on_ = false;
}

// ---- abort ----

bool IsMacroAborted() {
    UiServices& ui = CurrentUi();
    // Events run before the flags are read, so an abort request they set is seen in this same
    // call. Other threads only read the flags.
    if (OnGuiThread()) ui.ProcessPendingEvents();
    return ui.MacroMode() && ui.MacroAbortRequested();
}

bool CheckMacroAbort(bool RaiseIt) {
    if (!IsMacroAborted()) return false;
    // Both calls do nothing when nothing is open. They come before the message so that it gets a
    // line of its own instead of being joined to an open progress line.
    EndOutputBlock();
    EndProgressLine();
    if (RaiseIt) {
        MacroOutput("Abort command received!", false, koError);
        throw MacroAborted();
    }
    return true;
}

// ---- structure visibility ----

uint64_t StructureVisibility::Mask() const {
    uint64_t m = 0;
    for (std::size_t i = 0; i < Visible.size(); ++i) {
        // Structures 0 and 3 visible give 1 + 8 = 9. The 1 must be 64 bits wide to reach the upper
        // bits, and the index must stay below 64 for the shift to be defined.
        if (Visible[i]) m |= uint64_t{1} << i;
    }
    return m;
}

void StructureVisibility::SetMask(uint64_t mask) {
    // Each flag is overwritten, so a 0 bit hides its structure: mask 5 shows structures 0 and 2
    // alone. AllVisible and Count keep their values.
    for (std::size_t i = 0; i < Visible.size(); ++i) Visible[i] = ((mask >> i) & 1u) != 0;
}

StructureVisibility& GlobalStructureVisibility() {
    static StructureVisibility visibility;
    return visibility;
}

namespace {
std::atomic<bool> g_appClosing{false};
} // namespace

bool AppClosing() {
    return g_appClosing.load();
}

void SetAppClosing(bool on) {
    g_appClosing.store(on);
}

} // namespace voren
