#include "run/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace voren {

namespace {

// ---- the children not reaped yet --------------------------------------------------

// Every started child until it is reaped, in a table that a signal handler may
// read: lock-free atomics, no allocation. A child's entry goes before it is
// reaped, so its process group id is never used after the id could be reused.
constexpr std::size_t LiveSlots = 4096;
std::atomic<pid_t> g_live[LiveSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free);

void NoteLive(pid_t pid) {
    for (auto& slot : g_live) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return;
    }
    // A full table only loses the fast kill of a second signal; the
    // parent-death signal still ends the child with the program.
}

void NoteGone(pid_t pid) {
    for (auto& slot : g_live) {
        pid_t p = pid;
        if (slot.compare_exchange_strong(p, 0)) return;
    }
}

// Children are started with fork instead of vfork (for tests).
std::atomic<bool> g_useFork{false};

// The soft limit on descriptors the program was started with, handed back to
// its children after RaiseDescriptorLimit (-1: not raised).
std::atomic<long long> g_childNoFile{-1};

enum class ReapResult { Running, Reaped, NotOurs };

// Reaps `pid` once it has ended (waiting for that only with `block`). What
// the child left in its process group ends with it: the group is killed
// while the unreaped leader still holds its id.
ReapResult Reap(pid_t pid, int& status, bool block) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) == 0)
            break;
        if (errno == EINTR) continue;
        NoteGone(pid);
        return ReapResult::NotOurs;
    }
    if (info.si_pid != pid) return ReapResult::Running;
    ::kill(-pid, SIGKILL);
    NoteGone(pid);
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return ReapResult::NotOurs;
    }
    return ReapResult::Reaped;
}

// Reaps terminated children in the background: each entry's process group got
// SIGTERM; once the leader has ended or its grace has run out the group gets
// SIGKILL (while the unreaped leader still holds the group id, so the id
// cannot have been reused) and the leader is reaped.
class Reaper {
public:
    static Reaper& Instance() {
        static Reaper reaper;
        return reaper;
    }
    static bool Alive() { return alive_.load(); }

    // Kills the group of `pid` at `killAt` (never for a detached child) and reaps it.
    void Add(pid_t pid, Clock::time_point killAt, bool detached = false) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back({pid, killAt, false, detached});
            if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
        }
        cv_.notify_one();
    }

    ~Reaper() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable()) thread_.join();
        alive_ = false;
    }

private:
    struct Entry {
        pid_t pid;
        Clock::time_point killAt;
        bool killed = false;
        bool detached = false; // runs on by itself: reap only
    };

    Reaper() { alive_ = true; }

    // True when the entry is done (leader reaped).
    static bool Step(Entry& e, bool force) {
        if (e.detached) {
            int st = 0;
            return Reap(e.pid, st, false) != ReapResult::Running || force; // at exit it is left alone
        }
        siginfo_t info{};
        bool leaderEnded = false;
        if (waitid(P_PID, static_cast<id_t>(e.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            leaderEnded = info.si_pid == e.pid;
        else if (errno == ECHILD) {
            NoteGone(e.pid);
            return true; // reaped elsewhere
        }
        if (!e.killed && (leaderEnded || force || Clock::now() >= e.killAt)) {
            ::kill(-e.pid, SIGKILL);
            e.killed = true;
        }
        if (!e.killed) return false;
        int st = 0;
        return Reap(e.pid, st, force) != ReapResult::Running;
    }

    void Loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stop_) {
                for (auto& e : entries_)
                    while (!Step(e, true)) {
                    }
                entries_.clear();
                return;
            }
            if (entries_.empty()) {
                cv_.wait(lock);
                continue;
            }
            std::vector<Entry> work;
            work.swap(entries_);
            lock.unlock();
            std::erase_if(work, [](Entry& e) { return Step(e, false); });
            lock.lock();
            entries_.insert(entries_.end(), work.begin(), work.end());
            if (!entries_.empty() && !stop_) cv_.wait_for(lock, std::chrono::milliseconds(10));
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Entry> entries_;
    bool stop_ = false;
    std::thread thread_;
    static inline std::atomic<bool> alive_{false};
};

// The reaper, created on first use; null during program exit after its end.
Reaper* LiveReaper() {
    static std::once_flag created;
    std::call_once(created, [] { Reaper::Instance(); });
    return Reaper::Alive() ? &Reaper::Instance() : nullptr;
}

// Moves a close-on-exec descriptor above 2, so that the child's dup2 onto
// 0, 1 or 2 always makes a fresh inheritable copy.
int Above2(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

int OpenAbove2(const fs::path& path, int flags, mode_t mode = 0) {
    return Above2(::open(path.c_str(), flags | O_CLOEXEC, mode));
}

// A close-on-exec pipe whose ends are both above 2.
bool PipeAbove2(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    fds[0] = Above2(fds[0]);
    fds[1] = Above2(fds[1]);
    if (fds[0] >= 0 && fds[1] >= 0) return true;
    const int saved = errno;
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) ::close(fds[i]);
    errno = saved;
    return false;
}

fs::path InFolder(const fs::path& folder, const fs::path& name) {
    if (name.empty() || name.is_absolute() || folder.empty()) return name;
    return folder / name;
}

void SetStatusFromWait(ExitStatus& status, int st) {
    if (WIFEXITED(st)) {
        status.kind = ExitStatus::Kind::Exited;
        status.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        status.kind = ExitStatus::Kind::Signaled;
        status.signal = WTERMSIG(st);
    }
}

// Signals that a child starts with at their default action even when VOREN
// ignores them (caught ones are reset anyway).
constexpr int DefaultSignals[] = {SIGPIPE, SIGTERM, SIGINT,  SIGHUP,  SIGQUIT,
                                  SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ};

// Everything the child needs, made before the fork: between the fork and the
// exec the child makes only async-signal-safe calls and allocates nothing.
struct ExecPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* workDir = nullptr; // null: the parent's
    int inFd = -1;                 // above 2, close-on-exec
    int outFd = -1;
    pid_t parent = -1;
    int maxFd = 1024; // closing range when close_range is missing
    // Write end of the error pipe (above 2, close-on-exec): the child writes
    // its errno there when it cannot exec; a successful exec closes it.
    int errorFd = -1;
    bool setNoFile = false; // the child gets `noFile` back
    struct rlimit noFile {};
};

[[noreturn]] void ChildFails(ExecPlan& plan, int e) noexcept {
    const int code = e != 0 ? e : ECHILD;
    const char* p = reinterpret_cast<const char*>(&code);
    std::size_t left = sizeof code;
    while (left > 0) {
        const ssize_t n = ::write(plan.errorFd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::_exit(127);
}

// Closes every descriptor from 3 up, except `keep`.
void CloseFrom3Except(int keep, int maxFd) noexcept {
    bool ok = keep <= 3 || ::close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0;
    ok = ok && ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0;
    if (ok) return;
    for (int fd = 3; fd < maxFd; ++fd)
        if (fd != keep) ::close(fd);
}

[[noreturn]] void ExecChild(ExecPlan& plan) noexcept {
    auto fail = [&plan](int e) { ChildFails(plan, e); };
    // Its own process group, so that a termination reaches what it starts.
    if (::setpgid(0, 0) != 0) fail(errno);
    // The child dies with VOREN, however VOREN ends. The kernel sends this
    // signal when the *thread* that made the child ends, not the process: so
    // children are started only from the GUI thread, which lives as long as
    // the program (simulation cores and the fast engine run on its timers;
    // no worker thread starts a program).
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    // VOREN may have died before the signal was armed.
    if (::getppid() != plan.parent) fail(ESRCH);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction sa {};
        if (::sigaction(sig, nullptr, &sa) != 0 || sa.sa_handler == SIG_DFL) continue;
        if (sa.sa_handler == SIG_IGN &&
            std::find(std::begin(DefaultSignals), std::end(DefaultSignals), sig) == std::end(DefaultSignals))
            continue;
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(sig, &dfl, nullptr);
    }
    if (plan.inFd >= 0 && ::dup2(plan.inFd, 0) < 0) fail(errno);
    if (plan.outFd >= 0 && (::dup2(plan.outFd, 1) < 0 || ::dup2(plan.outFd, 2) < 0)) fail(errno);
    if (plan.workDir && ::chdir(plan.workDir) != 0) fail(errno);
    CloseFrom3Except(plan.errorFd, plan.maxFd);
    if (plan.setNoFile && ::setrlimit(RLIMIT_NOFILE, &plan.noFile) != 0) fail(errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    ChildFails(plan, errno);
}

// The parent waits inside vfork until the child has called exec or ended;
// where vfork behaves as fork (and with UseForkForChildren) it goes on at
// once, and the error pipe tells it how the exec went.
[[gnu::noinline]] pid_t ForkChild(ExecPlan& plan) {
    const pid_t pid = g_useFork.load() ? ::fork() : ::vfork();
    if (pid == 0) ExecChild(plan);
    return pid;
}

// What the child wrote to the error pipe before its end: its errno, or 0
// when the exec closed the pipe.
int ReadExecError(int fd) {
    int code = 0;
    char* p = reinterpret_cast<char*>(&code);
    std::size_t got = 0;
    while (got < sizeof code) {
        const ssize_t n = ::read(fd, p + got, sizeof code - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got == sizeof code ? (code != 0 ? code : ECHILD) : got == 0 ? 0 : ECHILD;
}

} // namespace

void KillAllChildGroups() noexcept {
    const int saved = errno;
    for (auto& slot : g_live) {
        const pid_t pid = slot.load();
        if (pid > 0) ::kill(-pid, SIGKILL);
    }
    errno = saved;
}

bool RaiseDescriptorLimit() {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
    if (rl.rlim_cur == rl.rlim_max) return true;
    const struct rlimit raised {rl.rlim_max, rl.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return false;
    long long expected = -1;
    g_childNoFile.compare_exchange_strong(expected, static_cast<long long>(rl.rlim_cur));
    return true;
}

int64_t DescriptorLimit() {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return -1;
    return static_cast<int64_t>(std::min<rlim_t>(rl.rlim_cur, INT64_MAX));
}

int64_t OpenDescriptorCount() {
    int64_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
    // The listing's own descriptor was counted.
    return std::max<int64_t>(0, n - 1);
}

void UseForkForChildren(bool on) {
    g_useFork = on;
}

bool WaitAllChildrenEnded(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        bool running = false;
        for (auto& slot : g_live) {
            const pid_t pid = slot.load();
            if (pid <= 0) continue;
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid != pid)
                running = true;
        }
        if (!running) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string ExitStatus::Text() const {
    switch (kind) {
    case Kind::NotEnded:
        return "running";
    case Kind::Exited:
        return "exit code " + std::to_string(code);
    case Kind::Signaled: {
        const char* name = ::sigdescr_np(signal);
        return "signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : std::string());
    }
    case Kind::Terminated:
        return "terminated";
    }
    return {};
}

std::string GetLastErrorText(int errorCode) {
    if (errorCode == 0) return {};
    if (const char* d = ::strerrordesc_np(errorCode)) return d;
    return "Unknown error " + std::to_string(errorCode);
}

ChildProcess::ChildProcess(const ChildProcessOptions& options) {
    Start(options);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_ && IsRunning()) Terminate();
}

std::string ChildProcess::ErrorText() const {
    return GetLastErrorText(errorCode_);
}

bool ChildProcess::Start(const ChildProcessOptions& options) {
    if (pid_ > 0) {
        errorCode_ = EBUSY;
        return false;
    }
    options_ = options;
    errorCode_ = 0;
    status_ = {};
    outputOffset_ = 0;
    outputDischarged_ = false;
    outPath_ = InFolder(options.workDir, options.stdoutFile);

    if (options.program.empty() || !options.program.is_absolute()) {
        errorCode_ = options.program.empty() ? ENOENT : EINVAL;
        return false;
    }

    int inFd = -1;
    int outFd = -1;
    auto closeFds = [&] {
        if (inFd >= 0) ::close(inFd);
        if (outFd >= 0) ::close(outFd);
    };
    if (!options.stdinFile.empty()) {
        inFd = OpenAbove2(InFolder(options.workDir, options.stdinFile), O_RDONLY);
        if (inFd < 0) {
            errorCode_ = errno;
            return false;
        }
    }
    if (!outPath_.empty()) {
        outFd = OpenAbove2(outPath_, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0) {
            errorCode_ = errno;
            closeFds();
            return false;
        }
    }

    std::vector<std::string> argStore;
    argStore.reserve(options.args.size() + 1);
    argStore.push_back(options.program.string());
    argStore.insert(argStore.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    argv.reserve(argStore.size() + 1);
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string program = options.program.string();
    const std::string workDir = options.workDir.string();

    ExecPlan plan;
    plan.program = program.c_str();
    plan.argv = argv.data();
    plan.envp = environ;
    plan.workDir = workDir.empty() ? nullptr : workDir.c_str();
    plan.inFd = inFd;
    plan.outFd = outFd;
    plan.parent = ::getpid();
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        plan.maxFd = static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1 << 20));
    if (const long long soft = g_childNoFile.load(); soft >= 0 && ::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        plan.setNoFile = true;
        plan.noFile = {std::min(static_cast<rlim_t>(soft), rl.rlim_max), rl.rlim_max};
    }
    int errorPipe[2];
    if (!PipeAbove2(errorPipe)) {
        errorCode_ = errno;
        closeFds();
        return false;
    }
    plan.errorFd = errorPipe[1];

    // No handler of VOREN's may run in the child before it has reset them,
    // and none in the parent before the child is in its own group and listed
    // (a termination signal then ends the group with everything else).
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ForkChild(plan);
    const int forkError = errno;
    if (pid > 0) {
        // Also here: the child may not have got to it yet. Fails harmlessly
        // (EACCES) once the child has made its exec.
        ::setpgid(pid, pid);
        NoteLive(pid);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(errorPipe[1]);
    closeFds();
    if (pid < 0) {
        ::close(errorPipe[0]);
        errorCode_ = forkError;
        return false;
    }
    const int execError = ReadExecError(errorPipe[0]);
    ::close(errorPipe[0]);
    if (execError != 0) {
        NoteGone(pid);
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        errorCode_ = execError;
        return false;
    }
    pid_ = pid;
    reaped_ = false;
    return true;
}

bool ChildProcess::IsRunning() {
    if (pid_ <= 0 || reaped_) return false;
    int st = 0;
    const ReapResult r = Reap(pid_, st, false);
    if (r == ReapResult::Running) return true;
    reaped_ = true;
    if (r == ReapResult::Reaped)
        SetStatusFromWait(status_, st);
    else
        errorCode_ = ECHILD; // not our child any more: nothing to wait for
    return false;
}

bool ChildProcess::ReadFromStdOut(std::string& chunk, bool readFull) {
    if (outPath_.empty()) return false;
    int fd = ::open(outPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errorCode_ = errno;
        outputDischarged_ = true;
        return false;
    }
    bool ok = true;
    std::size_t last = 0;
    char buf[OutputBlock];
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(outputOffset_));
        if (n < 0) {
            if (errno == EINTR) continue;
            errorCode_ = errno;
            ok = false;
            break;
        }
        last = static_cast<std::size_t>(n);
        chunk.append(buf, last);
        outputOffset_ += last;
        if (!readFull || n == 0) break;
    }
    ::close(fd);
    outputDischarged_ = readFull || !ok || last < OutputBlock;
    return ok;
}

void ChildProcess::Detach() {
    if (pid_ <= 0 || reaped_ || !IsRunning()) return;
    reaped_ = true;
    if (Reaper* r = LiveReaper()) r->Add(pid_, Clock::time_point::max(), true);
}

void ChildProcess::Terminate(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || reaped_) return;
    if (!IsRunning()) return;
    ::kill(-pid_, SIGTERM);
    reaped_ = true; // from now on the reaper owns the pid
    status_.kind = ExitStatus::Kind::Terminated;
    if (Reaper* r = LiveReaper()) {
        r->Add(pid_, Clock::now() + std::max(grace, std::chrono::milliseconds(0)));
        return;
    }
    // During program exit, after the reaper has gone: kill and wait right here.
    ::kill(-pid_, SIGKILL);
    int st = 0;
    Reap(pid_, st, true);
}

} // namespace voren
