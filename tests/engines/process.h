#pragma once
// Runs a stand-in program as a real process: its own working folder, standard
// input and output redirected to files, extra environment variables.
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace etest {

class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts `exe` with `args` in `cwd`; stdin from `in` (may be empty: /dev/null), stdout and
    // stderr to `out`. Environment: ours plus `env` (empty values remove a variable).
    bool start(const std::filesystem::path& exe, const std::filesystem::path& cwd,
               const std::filesystem::path& in, const std::filesystem::path& out,
               const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& args = {});
    // True once the process has ended (non-blocking).
    bool finished();
    // Waits up to `seconds`; true when it ended.
    bool wait(double seconds);
    void terminate(int sig);
    int exitCode() const { return exitCode_; } // -1 when killed by a signal
    int signal() const { return signal_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int exitCode_ = -1;
    int signal_ = 0;
};

// Runs to the end (at most `timeout` seconds, then killed); returns the exit code.
int runToEnd(const std::filesystem::path& exe, const std::filesystem::path& cwd,
             const std::filesystem::path& in, const std::filesystem::path& out,
             const std::map<std::string, std::string>& env = {}, double timeout = 60,
             const std::vector<std::string>& args = {});

// Polls until `cond` holds, at most `seconds`.
template <class F> bool waitFor(F cond, double seconds);

} // namespace etest

#include <chrono>
#include <thread>
template <class F> bool etest::waitFor(F cond, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}
