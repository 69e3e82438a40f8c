#include "run/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace voren {

namespace {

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
            pid_t r = ::waitpid(e.pid, &st, WNOHANG);
            return r == e.pid || (r < 0 && errno == ECHILD) || force; // at exit it is left alone
        }
        siginfo_t info{};
        bool leaderEnded = false;
        if (waitid(P_PID, static_cast<id_t>(e.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            leaderEnded = info.si_pid == e.pid;
        else if (errno == ECHILD)
            return true; // reaped elsewhere
        if (!e.killed && (leaderEnded || force || Clock::now() >= e.killAt)) {
            ::kill(-e.pid, SIGKILL);
            e.killed = true;
        }
        if (!e.killed) return false;
        int st = 0;
        pid_t r = ::waitpid(e.pid, &st, force ? 0 : WNOHANG);
        return r == e.pid || (r < 0 && errno == ECHILD);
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

// Opens `path` with O_CLOEXEC and moves the descriptor above 2, so that the
// spawn's dup2 onto 0, 1 or 2 always makes a fresh inheritable copy.
int OpenAbove2(const fs::path& path, int flags, mode_t mode = 0) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0 || fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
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

} // namespace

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

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (inFd >= 0) posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    }
    if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ})
        sigaddset(&defaults, s);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    std::vector<std::string> argStore;
    argStore.reserve(options.args.size() + 1);
    argStore.push_back(options.program.string());
    argStore.insert(argStore.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    argv.reserve(argStore.size() + 1);
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    closeFds();
    if (rc != 0) {
        errorCode_ = rc;
        return false;
    }
    pid_ = pid;
    reaped_ = false;
    return true;
}

bool ChildProcess::IsRunning() {
    if (pid_ <= 0 || reaped_) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == 0) return true;
    reaped_ = true;
    if (r == pid_)
        SetStatusFromWait(status_, st);
    else
        errorCode_ = errno; // not our child any more: nothing to wait for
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
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
}

} // namespace voren
