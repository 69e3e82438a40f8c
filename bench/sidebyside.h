#pragma once
// Side-by-side timing of ours against an anchor (a reference program or a
// baseline of our own), both timed the same way (whole processes on both sides,
// or in-process on both): at least five rounds, the order turned each round
// (A B, B A, A B ...), min and median of each side and the ratio of the
// medians, with the spread of the rounds' own ratios (anchor / ours of the
// same round, lowest and highest), judged against the row's goal ("met" or
// "missed"). Every run's
// output is checked; only a wrong output makes the program exit non-zero.
// Each comparison is printed and, when VOREN_BENCH_MD names a file, appended to
// it as one Markdown table row (tools/bench.sh gathers them in build/bench.md);
// a missed or unjudged goal is also appended to the file VOREN_BENCH_MISSED
// names, which tools/bench.sh prints last.
#include "benchutil.h"
#include "model/Format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // The ratio of each round (anchor / ours of the same round), in round order.
    std::vector<double> RoundRatios() const;
};

// A row's goal: its text and its judgement of the outcome. Made from a text
// of the usual forms it judges itself: "ratio >= 0.9" (or >, on the ratio of
// the medians), "ours <= 100 ms" (or <, and "<= 3 s" alone: the median of
// ours); any other text is shown as not judged.
struct Goal {
    std::string text;
    std::function<bool(const Outcome&)> met = {};
    Goal() = default;
    Goal(const char* t) : Goal(std::string(t)) {}
    Goal(std::string t);
    Goal(std::string t, std::function<bool(const Outcome&)> judge) : text(std::move(t)), met(std::move(judge)) {}
};

// ratio of the medians >= r
inline Goal RatioAtLeast(double r);
// median of ours <= seconds
inline Goal OursAtMost(double seconds);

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
inline double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

inline double Outcome::Ratio() const {
    const double o = Median(ours);
    return o > 0 && !anchor.empty() ? Median(anchor) / o : 0;
}

inline std::vector<double> Outcome::RoundRatios() const {
    std::vector<double> r;
    for (size_t i = 0; i < anchor.size() && i < ours.size(); ++i)
        if (ours[i] > 0) r.push_back(anchor[i] / ours[i]);
    return r;
}

// Where the rounds' ratios of a comparison spread: "rounds 0.80-0.91".
inline std::string RoundSpread(const Outcome& o) {
    const std::vector<double> r = o.RoundRatios();
    return r.empty() ? std::string() : voren::Format("rounds %.2f-%.2f", {Min(r), Max(r)});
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

// Rounds of a comparison: VOREN_BENCH_REPEATS, at least 5 (the default).
inline int Repeats() {
    int32_t n = 5;
    if (const char* r = std::getenv("VOREN_BENCH_REPEATS"); r && *r) voren::ParseInt(r, n);
    return std::max(5, n);
}

namespace detail {

// "0.9" of "ratio >= 0.9", with the comparison; "100 ms" / "3 s" as seconds.
inline bool ParseBound(std::string_view t, bool& strict, double& value, bool& seconds) {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    if (t.starts_with(">=") || t.starts_with("<=")) {
        strict = false;
        t.remove_prefix(2);
    } else if (t.starts_with(">") || t.starts_with("<")) {
        strict = true;
        t.remove_prefix(1);
    } else {
        return false;
    }
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    size_t n = 0;
    while (n < t.size() && (std::isdigit(static_cast<unsigned char>(t[n])) || t[n] == '.')) ++n;
    if (n == 0 || !voren::ParseDouble(std::string(t.substr(0, n)), value)) return false;
    std::string_view unit = t.substr(n);
    while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
    seconds = unit.starts_with("ms") || unit.starts_with("s");
    if (unit.starts_with("ms")) value /= 1000;
    return true;
}

inline std::string Num(double v) { return voren::Format("%g", {v}); }

} // namespace detail

inline Goal::Goal(std::string t) : text(std::move(t)) {
    std::string_view v = text;
    bool strict = false, seconds = false;
    double bound = 0;
    if (v.starts_with("ratio ")) {
        const bool above = v.substr(6).starts_with(">");
        if (above && detail::ParseBound(v.substr(6), strict, bound, seconds) && !seconds)
            met = [strict, bound](const Outcome& o) { return strict ? o.Ratio() > bound : o.Ratio() >= bound; };
        return;
    }
    if (v.starts_with("ours ")) v.remove_prefix(5);
    if (v.starts_with("<") && detail::ParseBound(v, strict, bound, seconds) && seconds)
        met = [strict, bound](const Outcome& o) {
            const double m = Median(o.ours);
            return strict ? m < bound : m <= bound;
        };
}

inline Goal RatioAtLeast(double r) { return Goal("ratio >= " + detail::Num(r)); }
inline Goal OursAtMost(double seconds) {
    return Goal(seconds < 10 ? "ours <= " + detail::Num(1000 * seconds) + " ms" : "ours <= " + detail::Num(seconds) + " s");
}

// Appends one line to the file VOREN_BENCH_MISSED names (the goals missed or not judged).
inline void AppendMissed(const std::string& line) {
    const char* f = std::getenv("VOREN_BENCH_MISSED");
    if (!f || !*f) return;
    if (std::FILE* out = std::fopen(f, "a")) {
        std::fputs(line.c_str(), out);
        std::fputc('\n', out);
        std::fclose(out);
    }
}

// The machine's ceiling for a thread-scaling row, measured in the same run:
// the same dependent arithmetic (multiply-adds, no memory traffic) on one
// thread and on `threads` threads at once; its speed-up, threads x the
// one-thread time / the all-thread time, is what the cores the machine lets
// us have at the moment can give.
inline double CeilingKernelSeconds(int threads) {
    std::vector<double> sums(static_cast<size_t>(std::max(1, threads)));
    const auto work = [&sums](size_t t) {
        double x = 1.0 + 1e-9 * static_cast<double>(t);
        for (int i = 0; i < 20000000; ++i) x = x * 0.999999 + 1e-7;
        sums[t] = x;
    };
    const double t0 = Now();
    std::vector<std::thread> pool;
    for (size_t t = 1; t < sums.size(); ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& th : pool) th.join();
    const double secs = Now() - t0;
    double s = 0;
    for (double v : sums) s += v;
    return s > 0 ? secs : 0; // the sums are used, so the work is kept
}

// Runs anchor and ours alternately, the order turned each round (an anchor
// without a run is left out: ours alone), reports them and judges the goal.
// `warmups` rounds come first, their outputs checked, their times not kept.
// With `ceilingThreads` > 0 (a row of one thread against many), each round
// also times the ceiling kernel on one and on that many threads, and the row
// prints the machine's ceiling beside its figure.
inline Outcome Compare(const std::string& bench, const std::string& workload, const char* how, const Side& anchor,
                       const Side& ours, const Goal& goal = {}, int repeats = 0, int warmups = 0,
                       int ceilingThreads = 0) {
    Outcome o;
    std::vector<double> ceilingOne, ceilingMany;
    const int n = std::max(repeats > 0 ? repeats : Repeats(), 5);
    const std::string loadBefore = LoadAverage();
    const auto once = [&](const Side& side, std::vector<double>& times, int r) {
        const double t0 = Now();
        const bool ok = side.run();
        times.push_back(side.reported ? side.reported() : Now() - t0);
        if (!ok) {
            o.ok = false;
            std::printf("  WRONG OUTPUT: %s (%s), run %d\n", side.label.c_str(), workload.c_str(), r + 1);
        }
    };
    for (int r = 0; r < warmups; ++r) {
        std::vector<double> ignored;
        if (anchor.run) once(anchor, ignored, r);
        once(ours, ignored, r);
    }
    for (int r = 0; r < n; ++r) {
        const bool anchorFirst = r % 2 == 0;
        if (ceilingThreads > 0 && anchorFirst) {
            ceilingOne.push_back(CeilingKernelSeconds(1));
            ceilingMany.push_back(CeilingKernelSeconds(ceilingThreads));
        }
        if (anchor.run && anchorFirst) once(anchor, o.anchor, r);
        once(ours, o.ours, r);
        if (anchor.run && !anchorFirst) once(anchor, o.anchor, r);
        if (ceilingThreads > 0 && !anchorFirst) {
            ceilingMany.push_back(CeilingKernelSeconds(ceilingThreads));
            ceilingOne.push_back(CeilingKernelSeconds(1));
        }
    }
    const double ceiling = ceilingThreads > 0 && Median(ceilingMany) > 0
                               ? ceilingThreads * Median(ceilingOne) / Median(ceilingMany)
                               : 0;
    if (!o.ok) ++Failures();
    const std::string load = LoadAverage();
    const std::string verdict = !goal.met ? (goal.text.empty() ? "-" : "not judged") : goal.met(o) ? "met" : "missed";
    std::string line = voren::Format("%s: %s (%s, %d runs each, order turned each round; load %s)\n",
                                     {bench, workload, how, n, load});
    if (anchor.run)
        line += voren::Format("  anchor %-34s min %10s  median %10s\n",
                              {anchor.label, Ms(Min(o.anchor)), Ms(Median(o.anchor))});
    line += voren::Format("  ours   %-34s min %10s  median %10s\n", {ours.label, Ms(Min(o.ours)), Ms(Median(o.ours))});
    if (anchor.run)
        line += voren::Format("  anchor/ours (medians) %.2f; the rounds' own ratios %s\n", {o.Ratio(), RoundSpread(o)});
    if (ceilingThreads > 0)
        line += voren::Format("  machine ceiling at %d threads (equal arithmetic on every thread, the same rounds): "
                              "%.2f x (1 thread %s, %d threads %s, medians)\n",
                              {ceilingThreads, ceiling, Ms(Median(ceilingOne)), ceilingThreads, Ms(Median(ceilingMany))});
    if (!goal.text.empty()) line += "  goal: " + goal.text + ": " + verdict + "\n";
    line += o.ok ? "  outputs checked: ok\n" : "  outputs checked: WRONG\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    std::string figure = anchor.run ? voren::Format("%.2f (%s)", {o.Ratio(), RoundSpread(o)}) : std::string("-");
    if (ceilingThreads > 0) figure += voren::Format(" (machine ceiling %.2f)", {ceiling});
    AppendRow(voren::Format("| %s | %s | %s | %s | %s / %s | %s | %s / %s | %s | %s | %s | %s | %s |",
                            {bench, workload, how, anchor.run ? anchor.label : std::string("-"),
                             anchor.run ? Ms(Min(o.anchor)) : std::string("-"),
                             anchor.run ? Ms(Median(o.anchor)) : std::string("-"), ours.label, Ms(Min(o.ours)),
                             Ms(Median(o.ours)), figure, goal.text.empty() ? std::string("-") : goal.text, verdict,
                             o.ok ? "ok" : "WRONG", loadBefore + " → " + load}));
    if (verdict == "missed" || verdict == "not judged")
        AppendMissed(voren::Format("- %s, %s: %s — %s (ratio %s, ours %s median; load %s → %s)",
                                   {bench, workload, goal.text, verdict, figure, Ms(Median(o.ours)), loadBefore,
                                    load}));
    return o;
}

// Judges a figure that is not a comparison's ratio (a rate, a share of a
// ceiling): one table row with the figure and the goal's verdict.
inline bool Judge(const std::string& bench, const std::string& workload, const char* how,
                  const std::string& figure, const std::string& goal, bool met) {
    const std::string load = LoadAverage();
    std::printf("%s: %s (%s): %s   goal: %s: %s\n", bench.c_str(), workload.c_str(), how, figure.c_str(),
                goal.c_str(), met ? "met" : "missed");
    AppendRow(voren::Format("| %s | %s | %s | | | | | %s | %s | %s | | %s |",
                            {bench, workload, how, figure, goal, met ? std::string("met") : std::string("missed"),
                             load}));
    if (!met) AppendMissed(voren::Format("- %s, %s: %s — missed (%s; load %s)", {bench, workload, goal, figure, load}));
    return met;
}

// Records a failed check outside a comparison (setup output, a missing anchor's
// reason is not a failure: call Note for that).
inline void Fail(const std::string& what) {
    ++Failures();
    std::printf("  WRONG: %s\n", what.c_str());
    AppendRow("| " + what + " | | | | | | | | | | WRONG | |");
}

inline void Note(const std::string& bench, const std::string& what) {
    std::printf("%s: %s\n", bench.c_str(), what.c_str());
    AppendRow("| " + bench + " | " + what + " | | | | | | | | | | |");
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
    const bool started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), benchutil::EnvironmentFor(args[0])) == 0;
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

// Runs a program with its standard output (and error) written to `out`;
// true when it exits with 0.
inline bool RunTo(std::vector<std::string> args, const std::string& out) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid;
    int status = 0;
    const bool started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), benchutil::EnvironmentFor(args[0])) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!started) return false;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// True when the two files hold the same bytes (cmp, as a separate check).
inline bool SameBytes(const std::string& a, const std::string& b) { return Run({"cmp", "-s", a, b}); }

// The program's exit code: non-zero when any output was wrong.
inline int ExitCode() {
    if (Failures() > 0) std::printf("%d comparison(s) with WRONG output\n", Failures());
    return Failures() > 0 ? 1 : 0;
}

} // namespace sidebyside
