#pragma once
// The seam between the core and the user interface. The core never shows a
// window and never pumps events itself: it asks the installed UiServices. The
// Qt implementation lives with the shell; HeadlessUiServices serves tests and
// batch runs and records what it was asked.
//
// Macro mode: while the "Macro Mode" workspace is open, dialogs and engines
// write to the macro console instead of showing message boxes, and long work
// checks for a macro abort between its steps.
#include "model/Limits.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

class TProcessEngine;

enum class MessageKind { Information, Warning, Error };
enum class QuestionButtons { YesNo, YesNoCancel };
enum class Answer { Yes, No, Cancel };

// Kinds of macro console lines; each has its own colours.
enum KindOfOutput : int32_t {
    koMacro,
    koCommand,
    koError,
    koWarning,
    koParam,
    koText,
    koUnderLined,
    koDisabled
};

// Raised by CheckMacroAbort when the running macro was aborted. It is the
// only exception that may cross a core call; it must never leave an OpenMP
// region or a Qt event handler.
class MacroAborted : public std::exception {
public:
    const char* what() const noexcept override { return "Macro aborted"; }
};

// The macro console: a sink for coloured lines and one progress line that is
// rewritten in place. Called on the GUI thread only.
class IMacroConsole {
public:
    virtual ~IMacroConsole() = default;
    // Writes `text` in the colours of `kind`, then a line end unless `noNewLine`.
    virtual void Write(std::string_view text, bool noNewLine, KindOfOutput kind) = 0;
    // Starts a progress line: writes `caption` without a line end.
    virtual void BeginProgress(std::string_view caption) = 0;
    // Rewrites the progress line: `caption`, a bar of `blocks` blocks, then `tail`.
    virtual void RewriteProgress(std::string_view caption, int32_t blocks, std::string_view tail) = 0;
    // Ends the progress line with a line end.
    virtual void EndProgress() = 0;
    // Writes "Ok" and a line end (closes a line begun with noNewLine).
    virtual void WriteOk() { Write("Ok", false, koText); }
    // A titled block of `lines` reserved lines, rewritten in place by
    // UpdateBlock (element i into reserved line i) until EndBlock.
    virtual void BeginBlock(std::string_view title, int32_t lines) {
        (void)lines;
        Write(title, false, koUnderLined);
    }
    virtual void UpdateBlock(const std::vector<std::string>& list) { (void)list; }
    virtual void EndBlock() { Write("", false, koText); }
};

// Runs a process engine's work outside macro mode. A windowed sink shows a
// modal progress window, runs the work on a worker thread and polls the
// engine's Title, Position, ProgressBarFlg and Stoped; the direct sink runs
// the work on the calling thread.
class IProgressSink {
public:
    virtual ~IProgressSink() = default;
    // Calls engine.Execute() once and returns after it has returned.
    virtual void Run(TProcessEngine& engine) = 0;
    // Called by StepIt and StopProcess on the thread of the work.
    virtual void Stepped(TProcessEngine& engine) { (void)engine; }
    virtual void Stopped(TProcessEngine& engine) { (void)engine; }
};

// The sink that runs the work straight through on the calling thread.
IProgressSink& DirectProgressSink();

class UiServices {
public:
    UiServices() = default;
    virtual ~UiServices() = default;
    UiServices(const UiServices&) = delete;
    UiServices& operator=(const UiServices&) = delete;

    // A message box of the given kind.
    virtual void ShowMessage(MessageKind kind, const std::string& text) = 0;
    // A question with Yes and No (and Cancel) buttons; `defaultButton` is the
    // answer of the Enter key. A question whose Yes deletes, overwrites or
    // stops something passes Answer::No.
    virtual Answer AskQuestion(const std::string& text, QuestionButtons buttons = QuestionButtons::YesNoCancel,
                               Answer defaultButton = Answer::Yes) = 0;
    // Lets pending window events run. Only ever called on the GUI thread.
    virtual void ProcessPendingEvents() {}
    // Runs process engines outside macro mode.
    virtual IProgressSink& WindowProgress() { return DirectProgressSink(); }
    // Runs the loads of a project's result files outside macro mode (the dose
    // loading progress window); the window progress when there is none.
    virtual IProgressSink& FileProgress() { return WindowProgress(); }
    // The one nested wait (a macro waiting for a simulation run): returns
    // once `done` holds. `step`, when given, advances work that has no timer
    // of its own; it is called about every `periodMs` milliseconds. The
    // program's services run a local event loop; these call `step` in a loop
    // with sleeps (without `step` they only let pending events run).
    virtual void WaitUntil(const std::function<bool()>& done, const std::function<void()>& step,
                           int64_t periodMs);

    // The macro console; null when there is none (writes are then dropped).
    IMacroConsole* Console() const { return console_; }
    void SetConsole(IMacroConsole* console) { console_ = console; }

    // Macro mode is on.
    bool MacroMode() const { return macroMode_.load(); }
    void SetMacroMode(bool on) { macroMode_.store(on); }
    // A macro run is in progress.
    bool MacroRunning() const { return macroRunning_.load(); }
    void SetMacroRunning(bool on) { macroRunning_.store(on); }
    // A simulation started by a macro is running.
    bool SimulationByMacro() const { return simulationByMacro_.load(); }
    void SetSimulationByMacro(bool on) { simulationByMacro_.store(on); }
    // The running macro was told to abort (set by the macro window, cleared when a run starts).
    bool MacroAbortRequested() const { return abortRequested_.load(); }
    void SetMacroAbortRequested(bool on) { abortRequested_.store(on); }

    // State of the open console progress line (kept by the progress-line functions).
    struct ProgressLineState {
        bool Open = false;
        std::string Caption;
        int32_t SpinCount = 0;
        bool BlockOpen = false; // an output block is open
    };
    ProgressLineState& ProgressLine() { return progressLine_; }

private:
    IMacroConsole* console_ = nullptr;
    std::atomic<bool> macroMode_{false};
    std::atomic<bool> macroRunning_{false};
    std::atomic<bool> simulationByMacro_{false};
    std::atomic<bool> abortRequested_{false};
    ProgressLineState progressLine_;
};

// A console that keeps its lines as text; a progress bar block shows as "#".
class HeadlessMacroConsole : public IMacroConsole {
public:
    struct Line {
        std::string Text;
        KindOfOutput Kind = koText;
    };
    struct ProgressUpdate {
        std::string Caption;
        int32_t Blocks = 0;
        std::string Tail;
    };
    std::vector<Line> Lines;
    std::vector<ProgressUpdate> Updates; // every rewrite of a progress line

    void Write(std::string_view text, bool noNewLine, KindOfOutput kind) override;
    void BeginProgress(std::string_view caption) override;
    void RewriteProgress(std::string_view caption, int32_t blocks, std::string_view tail) override;
    void EndProgress() override;
    void BeginBlock(std::string_view title, int32_t lines) override;
    void UpdateBlock(const std::vector<std::string>& list) override;
    void EndBlock() override;

    // All lines joined with "\n".
    std::string Text() const;
    void Clear();

private:
    bool lineOpen_ = false;
    std::size_t progressLine_ = 0;
    bool blockOpen_ = false;
    std::size_t blockStart_ = 0;
    std::size_t blockLines_ = 0;
};

// Records every message and question; questions take the queued answers in
// order, then No (for Yes/No) or Cancel (for Yes/No/Cancel).
class HeadlessUiServices : public UiServices {
public:
    struct Message {
        MessageKind Kind;
        std::string Text;
    };
    struct Question {
        std::string Text;
        QuestionButtons Buttons;
        Answer Given;
        Answer Default = Answer::Yes;
    };

    HeadlessUiServices() { SetConsole(&ConsoleLog); }

    void ShowMessage(MessageKind kind, const std::string& text) override;
    Answer AskQuestion(const std::string& text, QuestionButtons buttons = QuestionButtons::YesNoCancel,
                       Answer defaultButton = Answer::Yes) override;

    std::vector<Message> Messages;
    std::vector<Question> Questions;
    std::deque<Answer> Answers;
    HeadlessMacroConsole ConsoleLog;
};

// The installed services; a process-wide HeadlessUiServices until the shell installs its own.
UiServices& CurrentUi();
// Installs `services` (not owned); null puts the built-in headless services back.
void SetUiServices(UiServices* services);

// Installs services for the lifetime of the object and then puts the previous ones back.
class ScopedUiServices {
public:
    explicit ScopedUiServices(UiServices& services);
    ~ScopedUiServices();
    ScopedUiServices(const ScopedUiServices&) = delete;
    ScopedUiServices& operator=(const ScopedUiServices&) = delete;

private:
    UiServices* previous_;
};

// Shorthands on the installed services.
inline bool MacroMode() {
    return CurrentUi().MacroMode();
}
inline bool MacroRunning() {
    return CurrentUi().MacroRunning();
}
inline bool SimulationByMacro() {
    return CurrentUi().SimulationByMacro();
}
void ShowInfoMessage(const std::string& text);
void ShowWarningMessage(const std::string& text);
void ShowErrorMessage(const std::string& text);

// Writes a console line (GUI thread).
void MacroOutput(std::string_view Text, bool NoNewLine = false, KindOfOutput Kind = koText);

// Tells the user: in macro mode a console line of `kind`, else a message box
// (koError an error box, koWarning a warning box, any other kind an
// information box). GUI thread.
void ReportToUser(KindOfOutput kind, const std::string& text);

// The console progress line. BeginProgressLine writes the caption without a
// line end (an open progress line is ended first). UpdateProgressLine rewrites
// the open line: `Caption` (the remembered caption when empty), then for a
// negative `Percent` one more spinner block and `SpinText`, else a bar of
// Percent / 10 blocks (0 to 10), a blank and `Text`. It does nothing when no
// line is open. EndProgressLine closes the line with a line end.
// OutputOk: "Ok" and a line end (closes a line begun with NoNewLine).
void OutputOk();

// A titled output block of `Lines` reserved lines (the simulation manager's
// process table). UpdateOutputBlock rewrites reserved line i with element i
// of `List`; EndOutputBlock closes the block with an empty line. Calls
// outside an open block do nothing.
void BeginOutputBlock(std::string_view Title, int32_t Lines);
void UpdateOutputBlock(const std::vector<std::string>& List);
void EndOutputBlock();
// An output block or a progress line is open.
bool OutputBlockOpen();

void BeginProgressLine(std::string_view Caption);
void UpdateProgressLine(std::string_view SpinText, std::string_view Caption, std::string_view Text,
                        int32_t Percent);
void EndProgressLine();
bool ProgressLineOpen();

// Begins a console progress line when `on` (by default: in macro mode) and
// ends it, if still open, when the object goes away, however the work ends.
class ScopedProgressLine {
public:
    explicit ScopedProgressLine(std::string_view Caption, bool on = MacroMode());
    ~ScopedProgressLine();
    ScopedProgressLine(const ScopedProgressLine&) = delete;
    ScopedProgressLine& operator=(const ScopedProgressLine&) = delete;
    // The line was begun here.
    bool On() const { return on_; }
    // Ends the line now (nothing when it was not begun or is already closed).
    void End();

private:
    bool on_;
};
// Blocks of the bar for a percentage: Trunc(Percent * 10 / 100), 0 to 10.
int32_t ProgressBlocks(int32_t Percent);

// Lets pending events run (on the GUI thread) and answers whether the running
// macro was aborted (macro mode on and an abort requested).
bool IsMacroAborted();

// Lets pending events run (on the GUI thread). When the running macro was
// aborted, ends an open output block or progress line and, with RaiseIt, writes "Abort command
// received!" as an error line and throws MacroAborted. Returns whether the
// macro was aborted. Call it on the calling thread between parallel loops.
bool CheckMacroAbort(bool RaiseIt);

// Which structures are shown: owned by the main window, copied by the
// analysis windows when they load structures.
struct StructureVisibility {
    bool AllVisible = false;
    int32_t Count = 0;
    std::array<bool, limits::MaxStructures> Visible{};

    // Bit i is structure i.
    uint64_t Mask() const;
    void SetMask(uint64_t mask);
};

// The process-wide record (GUI thread).
StructureVisibility& GlobalStructureVisibility();

// Set while the main window decides whether to close (the set-up window then
// ignores changes of its own pages).
bool AppClosing();
void SetAppClosing(bool on);

} // namespace voren
