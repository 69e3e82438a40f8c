/*
 * Handles SIGTERM, SIGINT and SIGHUP in stages. The first signal puts a byte into a pipe, so that
 * the program can clean up in its normal flow; the second kills the child groups and wakes a
 * thread that cleans up briefly and exits; a further one starts a time limit on that thread. The
 * handler moves the atomic phase in g_state and wakes threads that InstallTerminationSignals
 * started beforehand. TerminationCleanUpEnded returns to the idle phase, after which the next
 * signal counts as a first one.
 */
#include "shell/TerminationSignals.h"

#include "model/ExitCleanup.h"
#include "run/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <thread>
#include <unistd.h>

namespace voren::shell {

// ---- the decision

SignalStep TerminationState::OnSignal() noexcept {
    int p = phase_.load();
    for (;;) {
        const int next = p == Idle ? CleaningUp : p == CleaningUp ? Emergency : Bounded;
        // A failed exchange loads the current phase into p and the next step is worked out again,
        // so two signals arriving together on different threads cannot both count as the first.
        if (phase_.compare_exchange_weak(p, next))
            return p == Idle ? SignalStep::Notify : p == CleaningUp ? SignalStep::Emergency : SignalStep::Bound;
    }
}

void TerminationState::CleanUpEnded() noexcept {
    int p = CleaningUp;
    // Succeeds only from CleaningUp: an emergency that has begun is never taken back to Idle.
    phase_.compare_exchange_strong(p, Idle);
}

bool TerminationState::CleanUpRunning() const noexcept {
    return phase_.load() == CleaningUp;
}

bool TerminationState::EmergencyBegun() const noexcept {
    return phase_.load() >= Emergency;
}

// ---- the process's signals

namespace {

TerminationState g_state;
int g_notify[2] = {-1, -1};
std::atomic<int> g_exitStatus{0};
std::atomic<int> g_lastSignal{SIGTERM};
sem_t g_emergency;
sem_t g_bound;
std::atomic<bool> g_emergencyReady{false};
std::atomic<bool> g_boundReady{false};

int ExitStatusFor(int sig) {
    const int s = g_exitStatus.load();
    // A non-zero status set beforehand wins; otherwise SIGTERM, signal 15, gives 143.
    return s != 0 ? s : 128 + sig;
}

void WaitFor(sem_t& s) {
    // sem_wait can return early when interrupted, which must not be taken for a wake-up.
    while (sem_wait(&s) != 0) {
    }
}

// Kills what is left, waits a little for it, removes the run's folders,
// writes the stopped exchange file and exits.
void EmergencyExit() {
    WaitFor(g_emergency);
    [[maybe_unused]] const ssize_t n = ::write(2, EmergencyExitNote.data(), EmergencyExitNote.size());
    [[maybe_unused]] const ssize_t m = ::write(2, "\n", 1);
    KillAllChildGroups();
    WaitAllChildrenEnded(std::chrono::seconds(3));
    RunExitCleanup(std::chrono::seconds(1));
    ::_exit(ExitStatusFor(g_lastSignal.load()));
}

// Ends the program EmergencyBound after a further signal, should the
// emergency clean-up hang.
void BoundEmergency() {
    WaitFor(g_bound);
    timespec end{};
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    // An absolute end time, so that an interrupted sleep resumes without lengthening the limit.
    end.tv_sec += EmergencyBound.count();
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) != 0) {
    }
    ::_exit(ExitStatusFor(g_lastSignal.load()));
}

// Async-signal-safe; errno is as it was when the handler returns.
extern "C" void OnTerminateSignal(int sig) {
    const int saved = errno;
    switch (g_state.OnSignal()) {
    case SignalStep::Notify: {
        const char b = 1;
        // A full pipe already holds a request.
        [[maybe_unused]] const ssize_t n = ::write(g_notify[1], &b, 1);
        break;
    }
    case SignalStep::Emergency:
        // Stored before the semaphore is posted, because the woken thread uses it for the exit
        // status.
        g_lastSignal = sig;
        KillAllChildGroups();
        // Without the thread nobody would answer the semaphore, so the handler exits itself.
        if (!g_emergencyReady.load()) ::_exit(ExitStatusFor(sig));
        sem_post(&g_emergency);
        break;
    case SignalStep::Bound:
        KillAllChildGroups();
        if (!g_boundReady.load()) ::_exit(ExitStatusFor(sig));
        sem_post(&g_bound);
        break;
    }
    errno = saved;
}

// Starts `f` on a thread that takes no asynchronous signal (a further
// termination signal must not run its handler on the emergency thread).
bool StartQuietThread(void (*f)()) {
    sigset_t all, old;
    // A new thread inherits its creator's mask, so the signals are blocked before it starts; the
    // old mask is restored even if starting fails.
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    bool ok = true;
    try {
        std::thread(f).detach();
    } catch (...) {
        ok = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

} // namespace

bool InstallTerminationSignals() {
    if (g_notify[0] >= 0) return true;
    // Non-blocking, so the handler cannot hang on a full pipe and the reader stops at an empty
    // one; close-on-exec keeps the pipe out of programs the children execute.
    if (::pipe2(g_notify, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_notify[0] = g_notify[1] = -1;
        return false;
    }
    // The threads start before the handlers are installed, so the first signal already finds them.
    // If one fails, its ready flag stays false.
    if (sem_init(&g_emergency, 0, 0) == 0) g_emergencyReady = StartQuietThread(EmergencyExit);
    if (sem_init(&g_bound, 0, 0) == 0) g_boundReady = StartQuietThread(BoundEmergency);
    struct sigaction sa {};
    sa.sa_handler = OnTerminateSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    return true;
}

int TerminationNotifyFd() {
    return g_notify[0];
}

bool TakeTerminationRequest() {
    if (g_notify[0] < 0) return false;
    bool any = false;
    char buf[64];
    for (;;) {
        // Drains the pipe, so waiting bytes merge into one request: 70 bytes come as 64 and 6, and
        // the next read fails and ends the loop.
        const ssize_t n = ::read(g_notify[0], buf, sizeof buf);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;
    }
}

void TerminationCleanUpEnded() {
    g_state.CleanUpEnded();
}

bool TerminationCleanUpRunning() {
    return g_state.CleanUpRunning();
}

void SetEmergencyExitStatus(int status) {
    g_exitStatus = status;
}

void AwaitEmergencyExit() {
    if (!g_state.EmergencyBegun()) return;
    // Holds the caller while the emergency thread ends the process; pause returns after a handled
    // signal, hence the loop.
    for (;;) ::pause();
}

} // namespace voren::shell
