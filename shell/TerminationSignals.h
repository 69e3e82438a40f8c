#pragma once
// The termination signals of the program: SIGTERM, SIGINT and SIGHUP.
//
// The first signal asks for the normal clean-up: the notification descriptor
// becomes readable, and the GUI thread aborts a macro, halts a run or closes
// the main window. While that clean-up runs, a second signal ends the program
// at once: the handler kills the process group of every child, and the
// emergency thread waits a little for them, removes the folders and writes
// the files of the exit clean-up (model/ExitCleanup.h) and exits. A further
// signal lets the emergency clean-up go on, but for EmergencyBound at most.
// Once the normal clean-up has ended and the program goes on (a window that
// stays open), the next signal is a first one again.
#include <atomic>
#include <chrono>
#include <string_view>

namespace voren::shell {

// What one termination signal does.
enum class SignalStep {
    Notify,    // ask the GUI thread for the normal clean-up
    Emergency, // end the program at once, with the emergency clean-up
    Bound      // the emergency clean-up has begun: give it a bounded time
};

// The decision for each signal, lock-free, so that a handler can make it.
class TerminationState {
public:
    // A signal has come: the step it takes. Async-signal-safe.
    SignalStep OnSignal() noexcept;
    // The clean-up a Notify asked for has ended and the program goes on; an
    // emergency exit that has begun is not taken back.
    void CleanUpEnded() noexcept;
    // A Notify has asked for a clean-up that has not ended yet.
    bool CleanUpRunning() const noexcept;
    // A signal has taken the emergency exit.
    bool EmergencyBegun() const noexcept;

private:
    enum Phase : int { Idle, CleaningUp, Emergency, Bounded };
    std::atomic<int> phase_{Idle};
    static_assert(std::atomic<int>::is_always_lock_free);
};

// Longest time a further signal leaves to the emergency clean-up.
inline constexpr std::chrono::seconds EmergencyBound{10};

// Written to standard error when the emergency exit begins.
inline constexpr std::string_view EmergencyExitNote =
    "VOREN: a second termination signal during the clean-up: the program ends at once";

// Installs the handlers and starts the emergency threads; once per program.
// False when the notification pipe cannot be made (the signals then keep
// their default action).
bool InstallTerminationSignals();
// The descriptor that becomes readable when a signal asks for the clean-up;
// -1 before InstallTerminationSignals.
int TerminationNotifyFd();
// Takes what the notification descriptor holds (never blocks); true when a
// signal has asked for the clean-up since the last call.
bool TakeTerminationRequest();
// The GUI thread's answer: the clean-up has ended and the program goes on.
void TerminationCleanUpEnded();
bool TerminationCleanUpRunning();
// The exit status of the emergency exit; 0 (the default): 128 + the signal.
void SetEmergencyExitStatus(int status);
// Never returns once the emergency exit has begun (the program's normal end
// must not run its destructors under it).
void AwaitEmergencyExit();

} // namespace voren::shell
