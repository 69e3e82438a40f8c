#pragma once
// Side-by-side timing of ours against an anchor (a reference program or a
// baseline of our own), both timed the same way: alternately A B A B, at least
// three runs each, min and median of each and the ratio of the medians. Every
// run's output is checked; a wrong output makes the program exit non-zero.
// Each comparison is printed and, when VOREN_BENCH_MD names a file, appended to
// it as one Markdown table row (tools/bench.sh gathers them in build/bench.md).
#include "model/Format.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace sidebyside {

// How both sides are timed: the same way on the same data.
inline constexpr const char* kProcesses = "whole processes";
inline constexpr const char* kInProcess = "in-process";

// One side: a name and a run that returns false when its output is wrong.
// When `reported` is set, the side's time is what it returns after the run
// (a reference that times its own work, as NumPy does) instead of the wall time.
struct Side {
    std::string label;
    std::function<bool()> run;
    std::function<double()> reported = {};
};

struct Outcome {
    std::vector<double> anchor, ours;
    bool ok = true;
    double Ratio() const; // median(anchor) / median(ours): > 1 means ours is faster
};

inline int& Failures() {
    static int n = 0;
    return n;
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

inline double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

inline double Outcome::Ratio() const {
    const double o = Median(ours);
    return o > 0 && !anchor.empty() ? Median(anchor) / o : 0;
}

inline std::string LoadAverage() {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) != 3) return "?";
    return voren::Format("%.1f %.1f %.1f", {l[0], l[1], l[2]});
}

inline double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

inline std::string Ms(double s) { return s >= 10 ? voren::Format("%.1f s", {s}) : voren::Format("%.1f ms", {1000 * s}); }

// Appends one row to the Markdown table named by VOREN_BENCH_MD.
inline void AppendRow(const std::string& row) {
    const char* md = std::getenv("VOREN_BENCH_MD");
    if (!md || !*md) return;
    if (std::FILE* f = std::fopen(md, "a")) {
        std::fputs(row.c_str(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

inline int Repeats() {
    int32_t n = 3;
    if (const char* r = std::getenv("VOREN_BENCH_REPEATS"); r && *r) voren::ParseInt(r, n);
    return std::max(3, n);
}

// Runs anchor and ours alternately (an anchor without a run is left out: ours
// alone) and reports them. `goal` is the target in words ("ratio >= 0.9").
inline Outcome Compare(const std::string& bench, const std::string& workload, const char* how, const Side& anchor,
                       const Side& ours, const std::string& goal = "", int repeats = 0) {
    Outcome o;
    const int n = repeats > 0 ? repeats : Repeats();
    const std::string loadBefore = LoadAverage();
    for (int r = 0; r < n; ++r) {
        if (anchor.run) {
            const double t0 = Now();
            const bool ok = anchor.run();
            o.anchor.push_back(anchor.reported ? anchor.reported() : Now() - t0);
            if (!ok) {
                o.ok = false;
                std::printf("  WRONG OUTPUT: %s (%s), run %d\n", anchor.label.c_str(), workload.c_str(), r + 1);
            }
        }
        const double t0 = Now();
        const bool ok = ours.run();
        o.ours.push_back(ours.reported ? ours.reported() : Now() - t0);
        if (!ok) {
            o.ok = false;
            std::printf("  WRONG OUTPUT: %s (%s), run %d\n", ours.label.c_str(), workload.c_str(), r + 1);
        }
    }
    if (!o.ok) ++Failures();
    const std::string load = LoadAverage();
    std::string line = voren::Format("%s: %s (%s, %d runs each, A B alternating; load %s)\n", {bench, workload, how, n, load});
    if (anchor.run)
        line += voren::Format("  anchor %-34s min %10s  median %10s\n",
                              {anchor.label, Ms(Min(o.anchor)), Ms(Median(o.anchor))});
    line += voren::Format("  ours   %-34s min %10s  median %10s\n", {ours.label, Ms(Min(o.ours)), Ms(Median(o.ours))});
    if (anchor.run) line += voren::Format("  anchor/ours (medians) %.2f%s%s\n", {o.Ratio(), goal.empty() ? "" : "   goal: ", goal});
    line += o.ok ? "  outputs checked: ok\n" : "  outputs checked: WRONG\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    AppendRow(voren::Format("| %s | %s | %s | %s | %s / %s | %s | %s / %s | %s | %s | %s | %s |",
                            {bench, workload, how, anchor.run ? anchor.label : std::string("-"),
                             anchor.run ? Ms(Min(o.anchor)) : std::string("-"),
                             anchor.run ? Ms(Median(o.anchor)) : std::string("-"), ours.label, Ms(Min(o.ours)),
                             Ms(Median(o.ours)), anchor.run ? voren::Format("%.2f", {o.Ratio()}) : std::string("-"),
                             goal.empty() ? std::string("-") : goal, o.ok ? "ok" : "WRONG",
                             loadBefore + " → " + load}));
    return o;
}

// Records a failed check outside a comparison (setup output, a missing anchor's
// reason is not a failure: call Note for that).
inline void Fail(const std::string& what) {
    ++Failures();
    std::printf("  WRONG: %s\n", what.c_str());
    AppendRow("| " + what + " | | | | | | | | | WRONG | |");
}

inline void Note(const std::string& bench, const std::string& what) {
    std::printf("%s: %s\n", bench.c_str(), what.c_str());
    AppendRow("| " + bench + " | " + what + " | | | | | | | | | |");
}

// Runs a program (an argument vector, never a shell) with its output
// discarded unless `quiet` is false; true when it exits with 0.
inline bool Run(std::vector<std::string> args, bool quiet = true) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = 0;
    const bool started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!started) return false;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// This benchmark program itself as a whole process (a child mode of its own).
inline bool RunSelf(std::vector<std::string> args) {
    args.insert(args.begin(), "/proc/self/exe");
    return Run(std::move(args), false);
}

// True when the two files hold the same bytes (cmp, as a separate check).
inline bool SameBytes(const std::string& a, const std::string& b) { return Run({"cmp", "-s", a, b}); }

// The program's exit code: non-zero when any output was wrong.
inline int ExitCode() {
    if (Failures() > 0) std::printf("%d comparison(s) with WRONG output\n", Failures());
    return Failures() > 0 ? 1 : 0;
}

} // namespace sidebyside
