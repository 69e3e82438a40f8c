#pragma once
// Shared pieces of the run-control tests: a control for the installed
// stand-ins, a driver on a scaled clock and the count of child processes.
#include "model/UiServices.h"
#include "run/SimRunControl.h"
#include "run_sim/sim_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

namespace mgrtest {

namespace fs = std::filesystem;

// Calls a function on every change the control reports, and counts its displays.
class HookView : public voren::IRunControlView {
public:
    std::function<void()> onChange;
    int displays = 0;
    void StateChanged() override {
        if (onChange) onChange();
    }
    void Display() override { ++displays; }
};

// 1 engine second = 10 ms of real time; the control's ticks are scaled alike.
inline constexpr double Scale = 0.01;

inline voren::RunControlSettings Settings(bool worker = true) {
    voren::RunControlSettings s;
    s.paths = simtest::InstalledPaths();
    s.timing.firstReportMs = 10000;
    // On a scaled clock a loaded machine stretches the programs' real time:
    // limits far beyond what the runs need, so only a test's own faults trip them.
    s.timing.tarvexLimitMs = 3000000;
    s.timing.notRespondingSlackMs = 3000000;
    s.workerThread = worker;
    s.timeScale = Scale;
    return s;
}

// Ticks the control about every TickInterval() * scale real milliseconds,
// passing the nominal time that went by, until the run has finished, `until`
// holds or `maxNominalMs` have passed.
inline int64_t DriveRun(voren::TSimRunControl& rc, int64_t maxNominalMs = 36000000,
                        const std::function<bool()>& until = {}, double scale = Scale) {
    int64_t t = 0;
    auto last = std::chrono::steady_clock::now();
    while (rc.NeedsTicks() && t < maxNominalMs) {
        std::this_thread::sleep_until(
            last + std::chrono::microseconds(static_cast<int64_t>(rc.TickInterval() * scale * 1000.0)));
        const auto now = std::chrono::steady_clock::now();
        const int64_t ms = static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(now - last).count() / (scale * 1000.0));
        last = now;
        rc.tick(ms);
        t += ms;
        if (until && until()) break;
    }
    return t;
}

// Live (not yet reaped) child processes of this test process.
inline int ChildCount() {
    int n = 0;
    const std::string self = std::to_string(::getpid());
    DIR* d = ::opendir("/proc");
    if (!d) return -1;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        // The process may end while it is read.
        std::string text;
        try {
            std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
            text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        } catch (...) {
            continue;
        }
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self) ++n;
    }
    ::closedir(d);
    return n;
}

// Waits (at most 60 s) until no child process is left.
inline bool NoChildLeft() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ChildCount() != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::vector<std::string> ProcFolders(const fs::path& project) {
    std::vector<std::string> v;
    if (!fs::exists(project)) return v;
    for (const auto& e : fs::directory_iterator(project))
        if (e.is_directory() && e.path().filename().string().rfind("Proc", 0) == 0)
            v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

inline std::string AllLogs(const voren::TSimRunControl& rc) {
    std::string s;
    for (int32_t i = 0; i < rc.ChildCount(); ++i) s += simtest::LogText(rc.Core(i));
    return s;
}

// A project set up for the run control: a CT model with its geometry files,
// simulation parameters for a short run.
inline std::unique_ptr<voren::TProject> MakeRunProject(const fs::path& folder, simtest::ProjectOptions o,
                                                       double histories, int32_t procs) {
    o.patient = voren::pmCT;
    auto p = simtest::MakeProject(folder, o);
    for (voren::TSimSetup& s : p->SimData.SimSetups) {
        s.StopMode = voren::smHistories;
        s.nHistories = histories;
        s.tRefresh = 10;
        s.Seed1 = 12345;
        s.Seed2 = 67890;
    }
    p->SimProcs = procs;
    return p;
}

} // namespace mgrtest
