#pragma once
// Small helpers shared by the benchmarks: the program's OpenMP wait policy,
// wall-clock timing and quiet runs of reference programs (an argument vector,
// never a shell).
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace benchutil {

// The OpenMP wait policy the program sets for itself at start-up
// (shell/main.cxx): threads that sleep at once when they wait. A benchmark
// program (and every child program of ours) calls this first thing in main,
// so that its in-process rows and its children run as the program runs for
// a user. Without a choice of the user (neither OMP_WAIT_POLICY nor
// GOMP_SPINCOUNT set) it sets the policy and starts the program again: the
// OpenMP runtime reads it once, when it is loaded. The reference programs
// get the environment the benchmark was started with (AnchorEnvironment).
inline constexpr const char* kPolicySetHere = "VOREN_BENCH_SET_OMP_WAIT_POLICY";
inline void UseProgramWaitPolicy(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT")) return;
    if (::setenv("OMP_WAIT_POLICY", "PASSIVE", 0) != 0 || ::setenv(kPolicySetHere, "1", 1) != 0) return;
    ::execv("/proc/self/exe", argv);
}

// The environment of the programs we compare against: this one's, without
// the wait policy UseProgramWaitPolicy set (a user runs them without it).
// Made anew on each call (valid until the next one), so that it follows setenv.
inline char** AnchorEnvironment() {
    static std::vector<std::string> kept;
    static std::vector<char*> env;
    kept.clear();
    env.clear();
    const bool setHere = std::getenv(kPolicySetHere) != nullptr;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (v.starts_with(std::string(kPolicySetHere) + "=") || (setHere && v.starts_with("OMP_WAIT_POLICY=")))
            continue;
        kept.emplace_back(v);
    }
    for (std::string& k : kept) env.push_back(k.data());
    env.push_back(nullptr);
    return env.data();
}

// The environment for a program started with `argv0`: ours (this program
// itself) keeps this one's, any other gets AnchorEnvironment.
inline char** EnvironmentFor(const std::string& argv0) {
    return argv0 == "/proc/self/exe" ? environ : AnchorEnvironment();
}

inline double Seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a program found on PATH with its output discarded; its exit code, or
// -1 when it could not be started or did not exit normally.
inline int RunQuiet(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = 0;
    const bool started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), AnchorEnvironment()) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!started || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// "cat file > /dev/null": the reference for reading a file from the page cache.
inline void CatToNull(const std::filesystem::path& file) {
    RunQuiet({"cat", file.string()});
}

} // namespace benchutil
