/*
 * Runs an engine's work under a progress sink and turns whatever the work throws into a result
 * code. Both InitProcess forms go through Run, which claims the busy flags, resets the progress
 * state, picks the sink and hands it the engine. The sink calls Execute, which calls the
 * subclass's work, and StepIt and StopProcess report from there back to the same sink.
 */
#include "model/ProcessEngine.h"

#include "model/Format.h"

#include <climits>

namespace voren {

namespace {

// Outside macro mode one engine at a time runs under the progress window.
std::atomic<bool> g_windowBusy{false};

class DirectSink final : public IProgressSink {
public:
    void Run(TProcessEngine& engine) override { engine.Execute(); }
};

// Macro mode: straight through on the calling thread with a console progress line.
class ConsoleSink final : public IProgressSink {
public:
    void Run(TProcessEngine& engine) override {
        BeginProgressLine(engine.Title);
        engine.Execute();
    }
    void Stepped(TProcessEngine& engine) override {
        const double pos = engine.Position.load();
        UpdateProgressLine("", "", Format("%3.0f %%", {pos}), ClampTruncToInt32(pos, 0, INT32_MAX));
    }
    void Stopped(TProcessEngine&) override { EndProgressLine(); }
};

ConsoleSink& TheConsoleSink() {
    static ConsoleSink sink;
    return sink;
}

} // namespace

IProgressSink& DirectProgressSink() {
    static DirectSink sink;
    return sink;
}

TProcessEngine::TProcessEngine(std::string_view Title0, bool ProgBarFlg)
    : Title(Title0.empty() ? std::string("Calculating") : std::string(Title0)), ProgressBarFlg(ProgBarFlg) {}

void TProcessEngine::DoProcess() {
    StopProcess();
}

void TProcessEngine::DoProcessExt() {
    DoProcess();
}

void TProcessEngine::StepIt() {
    // Nothing caps the sum: with PrgStep 2.5, 40 calls reach 100 and a 41st gives 102.5.
    Position += PrgStep;
    if (sink_) sink_->Stepped(*this);
}

void TProcessEngine::StopProcess() {
    Stoped = true;
    if (sink_) sink_->Stopped(*this);
}

void TProcessEngine::Execute() noexcept {
    // Whatever happens in the work, the engine ends stopped, so a window
    // waiting for Stoped always closes.
    struct StopGuard {
        TProcessEngine& engine;
        ~StopGuard() {
            // Work that already called StopProcess is not stopped again, so the sink gets no
            // second Stopped call from here.
            if (engine.Stoped) return;
            try {
                engine.StopProcess();
            } catch (...) {
                // An exception leaving this destructor would end the program, so a sink that
                // throws in Stopped is ignored.
                engine.Stoped = true;
            }
        }
    } guard{*this};

    try {
        if (FlgExtended) {
            DoProcessExt();
        } else {
            DoProcess();
        }
        result_ = ProcessResult::Completed;
    } catch (const MacroAborted& e) {
        result_ = ProcessResult::Aborted;
        errorText_ = e.what();
        error_ = std::current_exception();
    } catch (const std::exception& e) {
        result_ = ProcessResult::Failed;
        errorText_ = e.what();
        error_ = std::current_exception();
    } catch (...) {
        result_ = ProcessResult::Failed;
        errorText_ = "Unknown error";
        error_ = std::current_exception();
    }
}

ProcessResult TProcessEngine::InitProcess(double Step0) {
    return Run(Step0, nullptr);
}

ProcessResult TProcessEngine::InitProcess(double Step0, IProgressSink& windowSink) {
    return Run(Step0, &windowSink);
}

ProcessResult TProcessEngine::Run(double Step0, IProgressSink* windowSink) {
    // The exchange tests and claims in one step. A refused call returns before the guard exists,
    // so it cannot release the claim of the run in progress.
    if (running_.exchange(true)) return ProcessResult::NotRun;
    struct RunningGuard {
        std::atomic<bool>& flag;
        ~RunningGuard() { flag = false; }
    } runningGuard{running_};

    UiServices& ui = CurrentUi();
    const bool macro = ui.MacroMode();
    // A refusal here comes before the reset below, so the previous run's result and error text
    // stay readable.
    if (!macro && g_windowBusy.exchange(true)) return ProcessResult::NotRun;
    struct WindowGuard {
        // False in macro mode, which never claimed the flag and must not release another engine's
        // claim.
        bool held;
        ~WindowGuard() {
            if (held) g_windowBusy = false;
        }
    } windowGuard{!macro};

    PrgStep = Step0;
    Position = 0.0;
    Stoped = false;
    result_ = ProcessResult::NotRun;
    errorText_.clear();
    error_ = nullptr;

    try {
        // Macro mode takes precedence even over a sink passed by the caller.
        sink_ = macro ? static_cast<IProgressSink*>(&TheConsoleSink())
                      : windowSink ? windowSink
                                   : &ui.WindowProgress();
        sink_->Run(*this);
    } catch (const std::exception& e) {
        // The sink itself failed (a window that could not be shown).
        result_ = ProcessResult::Failed;
        errorText_ = e.what();
        error_ = std::current_exception();
    } catch (...) {
        result_ = ProcessResult::Failed;
        errorText_ = "Unknown error";
        error_ = std::current_exception();
    }
    // Still false when the sink threw before reaching Execute.
    if (!Stoped) {
        try {
            StopProcess();
        } catch (...) {
            Stoped = true;
        }
    }
    // The sink may belong to the caller and end after this call, so a later StepIt must not reach
    // it.
    sink_ = nullptr;
    return result_;
}

} // namespace voren
