#pragma once
// The program of the build run as a process by the tests that see it from the
// outside: offscreen, its standard output and error in files, with a time limit.
#include "support/testsupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vtest {

// The fixture program folder of the build, as VOREN_APPDIR names it.
inline std::string ProgramAppDir() {
    return (binDir().parent_path() / "programfolder").string() + "/";
}

struct VorenOptions {
    std::filesystem::path cwd;        // its working folder
    std::filesystem::path runtimeDir; // XDG_RUNTIME_DIR; empty: cwd
    std::filesystem::path out;        // standard output
    std::filesystem::path err;        // standard error; empty: with the standard output
    // Changes to the inherited environment; "<unset>" removes a variable.
    // VOREN_BATCH_EXIT is always removed, QT_QPA_PLATFORM is "offscreen".
    std::map<std::string, std::string> env;
    // A limit on the size of the files it writes (RLIMIT_FSIZE, bytes); 0: none.
    rlim_t fileSizeLimit = 0;
    // With a limit: SIGXFSZ ignored when it starts (writes past the limit fail
    // with EFBIG), or at its default (such a write ends the process).
    bool ignoreFileSizeSignal = true;
    // A descriptor for the standard output and error instead of the files (a pipe); -1: the files.
    int outFd = -1;
    // The soft limit on open descriptors it starts with (RLIMIT_NOFILE); 0: as this process's.
    rlim_t openFilesLimit = 0;
    // It runs as this user (and the group of the same number); none: as this process.
    std::optional<uid_t> user = std::nullopt;
    // With `user`: its one group instead (a group that several users share).
    std::optional<gid_t> group = std::nullopt;
    // The file-creation mask it starts with; none: as this process's.
    std::optional<mode_t> umask = std::nullopt;
    // The hard limit on open descriptors (the soft one no higher); 0: as this process's.
    rlim_t openFilesHardLimit = 0;
    // A program that runs VOREN, with its arguments (an absolute path first;
    // VOREN's path and arguments follow them); empty: VOREN is started itself.
    std::vector<std::string> launcher = {};
};

// A started VOREN; killed when it is left running.
class VorenProcess {
public:
    VorenProcess(const std::vector<std::string>& args, const VorenOptions& o) {
        std::map<std::string, std::string> all;
        for (char** e = environ; *e; ++e) {
            const std::string s(*e);
            const auto eq = s.find('=');
            if (eq != std::string::npos) all[s.substr(0, eq)] = s.substr(eq + 1);
        }
        all.erase("VOREN_BATCH_EXIT");
        all["QT_QPA_PLATFORM"] = "offscreen";
        all["XDG_RUNTIME_DIR"] = (o.runtimeDir.empty() ? o.cwd : o.runtimeDir).string();
        for (const auto& [k, v] : o.env) {
            if (v == "<unset>") all.erase(k);
            else all[k] = v;
        }
        std::vector<std::string> envs;
        for (const auto& [k, v] : all) envs.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : envs) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv0 = o.launcher;
        argv0.push_back((binDir() / "VOREN").string());
        argv0.insert(argv0.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argv0) argv.push_back(s.data());
        argv.push_back(nullptr);

        if (o.fileSizeLimit > 0 || o.openFilesLimit > 0 || o.openFilesHardLimit > 0 || o.user || o.umask) {
            StartLimited(argv, envp, o);
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        const std::string outName = o.out.string(), errName = o.err.string(), wd = o.cwd.string();
        if (o.outFd >= 0) {
            posix_spawn_file_actions_adddup2(&fa, o.outFd, 1);
            posix_spawn_file_actions_adddup2(&fa, o.outFd, 2);
        } else {
            posix_spawn_file_actions_addopen(&fa, 1, outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o.err.empty()) posix_spawn_file_actions_adddup2(&fa, 1, 2);
            else posix_spawn_file_actions_addopen(&fa, 2, errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addchdir_np(&fa, wd.c_str());
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~VorenProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        JoinDrain();
    }
    VorenProcess(const VorenProcess&) = delete;
    VorenProcess& operator=(const VorenProcess&) = delete;

    pid_t Pid() const { return pid_; }

    // Waits for the end, at most `limit`, calling `poll` between looks. The
    // exit code; 1000 + the signal when a signal ended it; -1 when it did not
    // start or did not end in time (it is then killed).
    int Wait(std::chrono::steady_clock::duration limit, const std::function<void()>& poll = {}) {
        if (pid_ <= 0) return -1;
        const auto end = std::chrono::steady_clock::now() + limit;
        int st = 0;
        while (!reaped_ && std::chrono::steady_clock::now() < end) {
            reaped_ = waitpid(pid_, &st, WNOHANG) == pid_;
            if (reaped_) break;
            if (poll) poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            reaped_ = true;
            JoinDrain();
            return -1;
        }
        JoinDrain();
        if (WIFEXITED(st)) return WEXITSTATUS(st);
        if (WIFSIGNALED(st)) return 1000 + WTERMSIG(st);
        return -1;
    }

private:
    // fork and exec, with the limits, the signal's disposition and the user
    // set in the child (posix_spawn cannot set a limit). Its standard output and error
    // reach their files through pipes, which the limit does not cover.
    void StartLimited(std::vector<char*>& argv, std::vector<char*>& envp, const VorenOptions& o) {
        const std::string wd = o.cwd.string();
        const rlimit rl{o.fileSizeLimit, o.fileSizeLimit};
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = o.openFilesLimit > 0 ? o.openFilesLimit : files.rlim_cur;
        if (o.openFilesHardLimit > 0) {
            files.rlim_max = o.openFilesHardLimit;
            files.rlim_cur = std::min(files.rlim_cur, files.rlim_max);
        }
        const bool ignore = o.ignoreFileSizeSignal, sameErr = o.err.empty();
        const std::optional<uid_t> user = o.user;
        const gid_t group = o.group.value_or(user.value_or(0));
        const std::size_t groups = o.group ? 1 : 0;
        const std::optional<mode_t> mask = o.umask;
        int outPipe[2], errPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0) return;
        if (::pipe2(errPipe, O_CLOEXEC) != 0) {
            ::close(outPipe[0]);
            ::close(outPipe[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::dup2(outPipe[1], 1) < 0 || ::dup2(sameErr ? outPipe[1] : errPipe[1], 2) < 0 ||
                ::chdir(wd.c_str()) != 0)
                ::_exit(126);
            struct sigaction sa {};
            sa.sa_handler = ignore ? SIG_IGN : SIG_DFL;
            ::sigaction(SIGXFSZ, &sa, nullptr);
            if (rl.rlim_cur > 0 && ::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(126);
            if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(126);
            if (user && (::setgroups(groups, &group) != 0 || ::setgid(group) != 0 || ::setuid(*user) != 0))
                ::_exit(126);
            if (mask) ::umask(*mask);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        if (pid_ < 0) {
            ::close(outPipe[0]);
            ::close(errPipe[0]);
            return;
        }
        const std::filesystem::path outFile = o.out, errFile = sameErr ? o.out : o.err;
        drain_ = std::thread([outFd = outPipe[0], errFd = errPipe[0], outFile, errFile] {
            std::FILE* out = std::fopen(outFile.c_str(), "wb");
            std::FILE* err = errFile == outFile ? out : std::fopen(errFile.c_str(), "wb");
            pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
            int open = 2;
            char buf[65536];
            while (open > 0 && ::poll(fds, 2, -1) >= 0) {
                for (int i = 0; i < 2; ++i) {
                    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                    if (n > 0) {
                        if (std::FILE* f = i == 0 ? out : err) std::fwrite(buf, 1, static_cast<size_t>(n), f);
                    } else if (n == 0 || errno != EINTR) {
                        ::close(fds[i].fd);
                        fds[i].fd = -1;
                        --open;
                    }
                }
            }
            if (err && err != out) std::fclose(err);
            if (out) std::fclose(out);
        });
    }
    void JoinDrain() {
        if (drain_.joinable()) drain_.join();
    }

    std::thread drain_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// How a batch run ended: its exit code (as Wait gives it) and what it wrote.
struct BatchOutcome {
    int exit = -1;
    std::string out, err;
};

// VOREN <args> in `cwd` with the build's program folder, its standard output
// and error in `logs` (stdout.txt, stderr.txt), waited for at most three minutes.
inline BatchOutcome RunBatch(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                             const std::filesystem::path& logs) {
    VorenOptions o;
    o.cwd = cwd;
    o.runtimeDir = logs;
    o.out = logs / "stdout.txt";
    o.err = logs / "stderr.txt";
    o.env = {{"VOREN_APPDIR", ProgramAppDir()}};
    VorenProcess p(args, o);
    BatchOutcome r;
    r.exit = p.Wait(std::chrono::minutes(3));
    r.out = readFile(o.out);
    r.err = readFile(o.err);
    return r;
}

} // namespace vtest
