#pragma once
// The program of the build run as a process by the tests that see it from the
// outside: offscreen, its standard output and error in files, with a time limit.
#include "support/testsupport.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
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
        std::vector<std::string> argv0{(binDir() / "VOREN").string()};
        argv0.insert(argv0.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argv0) argv.push_back(s.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        const std::string outName = o.out.string(), errName = o.err.string(), wd = o.cwd.string();
        posix_spawn_file_actions_addopen(&fa, 1, outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o.err.empty()) posix_spawn_file_actions_adddup2(&fa, 1, 2);
        else posix_spawn_file_actions_addopen(&fa, 2, errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&fa, wd.c_str());
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~VorenProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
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
            return -1;
        }
        if (WIFEXITED(st)) return WEXITSTATUS(st);
        if (WIFSIGNALED(st)) return 1000 + WTERMSIG(st);
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

} // namespace vtest
