#pragma once
// Base of the long computations (DVH, DRR, gamma). A subclass puts its work
// in DoProcess (or DoProcessExt), calls StepIt after each unit of work,
// CheckMacroAbort between units, and StopProcess at the end.
//
// InitProcess runs the work and returns when it has ended:
//  - in macro mode on the calling thread, with a console progress line;
//  - otherwise through the installed services' progress sink (a modal
//    progress window running the work on a worker thread, or straight
//    through when there is no window). Only one such run at a time: a second
//    one does not run and returns NotRun.
// No exception leaves InitProcess: a macro abort gives Aborted, any other
// exception Failed (its text in ErrorText). Stoped is always set afterwards.
#include "model/UiServices.h"

#include <atomic>
#include <exception>
#include <string>
#include <string_view>

namespace voren {

enum class ProcessResult {
    Completed, // the work ran to its end
    Aborted,   // the running macro was aborted
    Failed,    // the work raised an exception
    NotRun     // another engine is running under the progress window
};

class TProcessEngine {
public:
    // Title0 empty gives "Calculating".
    TProcessEngine(std::string_view Title0, bool ProgBarFlg);
    virtual ~TProcessEngine() = default;
    TProcessEngine(const TProcessEngine&) = delete;
    TProcessEngine& operator=(const TProcessEngine&) = delete;

    std::string Title;                 // label of the window and of the console line
    std::atomic<bool> Stoped{false};   // the work has ended
    std::atomic<bool> ProgressBarFlg;  // show a bar and a percentage
    std::atomic<double> Position{0.0}; // percent done
    double PrgStep = 0.0;              // added to Position by StepIt
    bool FlgExtended = false;          // run DoProcessExt instead of DoProcess

    // The work. The base version only stops the engine.
    virtual void DoProcess();
    // The extended entry; the base version calls DoProcess.
    virtual void DoProcessExt();

    ProcessResult InitProcess(double Step0);
    // The same, with `windowSink` in place of the UI services' window progress
    // outside macro mode (a window made for this kind of work).
    ProcessResult InitProcess(double Step0, IProgressSink& windowSink);
    // Position += PrgStep; in macro mode the console line shows it.
    void StepIt();
    // Stoped := true; in macro mode the console line is ended.
    void StopProcess();
    // Title only, no bar.
    void HideProgress() { ProgressBarFlg = false; }

    // How the last InitProcess ended, and the exception of a failed or aborted run.
    ProcessResult Result() const { return result_; }
    const std::string& ErrorText() const { return errorText_; }
    std::exception_ptr Error() const { return error_; }

    // Runs the work once (DoProcessExt or DoProcess), catching every
    // exception, and sets Stoped when it ends. For progress sinks; may run on
    // a worker thread.
    void Execute() noexcept;

private:
    ProcessResult Run(double Step0, IProgressSink* windowSink);

    IProgressSink* sink_ = nullptr;
    std::atomic<bool> running_{false};
    ProcessResult result_ = ProcessResult::NotRun;
    std::string errorText_;
    std::exception_ptr error_;
};

} // namespace voren
