#pragma once
// One parallel engine process of a run of the main engine. The core owns the
// process folder ("Proc" + number in the project folder), runs the
// dynamic-sequence program tarvex and then the engine there, watches what the
// engine writes, keeps the process log and ends in one of the final states.
//
// The core is a state machine without Qt: its owner calls tick(ms) with the
// nominal milliseconds since the previous tick (a QTimer of TimerInterval()
// milliseconds in the program; tests scale the real period down while the
// core keeps counting nominal time, so every rule stays the same). Process
// creation is injected, so tests can run the stand-in engines or fakes.
//
// ProcStart and tick may raise MacroAborted (the macro abort check between
// steps, in macro mode); nothing else leaves the core.
#include "dose/Volume.h"
#include "model/PathsConfig.h"
#include "model/Project.h"
#include "model/SimData.h"
#include "run/ChildProcess.h"
#include "run/EngineReports.h"
#include "run/RunNamesSeam.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voren {

enum SimulationStatus : int32_t {
    ssIdle = 0,
    ssInit = 1,    // the dynamic-sequence step runs
    ssRunning = 2, // the engine runs
    ssStop = 3,    // completed
    ssError = 4,   // halted by an error
    ssReset = 5,   // halted by the user
    ssNotResponding = 6
};
// The name the rest of the program knows the not-responding state by.
inline constexpr SimulationStatus ssPaused = ssNotResponding;

enum tsMode : int32_t { tsElapsed, tsEstimated };

// Material files of the voxel geometry a process may be given.
inline constexpr int MaxVoxelMaterialFiles = 50;

// Everything the grid, the run control and the merge read of one process.
struct SimuProcInfo {
    int32_t Proc = 1;  // 1 .. tProc
    int32_t tProc = 1; // processes of the run
    int32_t field = 1; // field number shown in the log
    int32_t nF = 1;    // number of fields
    SimulationStatus Status = ssIdle;
    bool Simulating = false; // the engine has written "Init.out"
    bool reportRead = false; // a report of the engine (or its final figures) has been read
    double sumHist = 0, sumTime = 0, sumSpeed = 0;
    double sumSigma = 0;   // sum of (histories x average uncertainty)^2 of dose tallies
    int64_t lastHist = 0;  // histories of the latest report (final once completed)
    double lastTime = -1;  // CPU seconds of the latest report
    double lastSpeed = 0;  // histories per second of the latest report
    double lastSigma = -1; // average uncertainty (%) of the latest report; -1 none
    uint32_t lastS1 = 0, lastS2 = 0;
    bool lastSeedsRead = false; // lastS1 and lastS2 come from the engine's summary
    std::string subFolder;      // "Proc" + Proc
    bool CopyCancel = false;    // the process was stopped
    TSimParams sP;
    int32_t matCount = 0;
    std::array<std::string, MaxVoxelMaterialFiles> matfNames{};
    std::string StatusMsg = " Waiting for this process initialization...";
    int64_t estimatedTime = 0; // ms; 0 or negative: none
    int64_t elapsedTime = 0;   // ms since the current step started
    std::string estimatedTimeMsg = "---:--:--";
    std::string elapsedTimeMsg = "---:--:--";
    double prog = 0; // percent
    bool logUpdated = false;
    int64_t updatecd = 0; // ms until the next report read
    double pho = -1, posi = -1, elec = -1;
};

// The engine runs and has initialised, but none of its reports has been read
// yet (the first comes a minute after "Init.out"): its figures are not known.
inline bool AwaitingFirstReport(const SimuProcInfo& pi) {
    return pi.Status == ssRunning && pi.Simulating && !pi.reportRead;
}
// What the Simulation Manager shows for such a process.
inline constexpr const char* AwaitingFirstReportText = "Waiting for the engine's first report";

// A process whose history count has not moved for this many of its refresh
// intervals is not responding even while it uses CPU time.
inline constexpr int64_t StalledRefreshIntervals = 5;

// Nominal periods and limits of a core, in milliseconds.
struct RunTiming {
    int64_t tarvexTickMs = 1000;          // timer period during the dynamic-sequence step
    int64_t engineTickMs = 3000;          // timer period while the engine runs
    int64_t firstReportMs = 60000;        // first report read after "Init.out"
    int64_t tarvexLimitMs = 30000;        // longest run of tarvex
    // Longest wait for "Init.out" of an engine that keeps working; one that
    // shows no life (no CPU time, no output) for the not-responding window
    // (two refresh intervals and the slack) is ended sooner.
    int64_t engineInitLimitMs = 1800000;
    int64_t notRespondingSlackMs = 10000; // added to two refresh intervals
};

// A running outside program as the core sees it.
class IEngineProcess {
public:
    virtual ~IEngineProcess() = default;
    // Non-blocking; false once it has ended (its status is then kept).
    virtual bool IsRunning() = 0;
    virtual ExitStatus Status() const = 0;
    // What the program wrote since the last call: one block (at most
    // ChildProcess::OutputBlock bytes), or all of it with readFull.
    virtual bool ReadFromStdOut(std::string& chunk, bool readFull) = 0;
    // CPU time (user + system) used so far; nothing when it cannot be read.
    virtual std::optional<int64_t> CpuTimeMs() = 0;
    // Stops it (and what it started) without waiting.
    virtual void Terminate() = 0;
    // Its process id; -1 when it has none (a stand-in of a test).
    virtual pid_t Pid() const { return -1; }
};

// Starts a program; null, with `error` set, when it cannot be started.
using ProcessLauncher =
    std::function<std::unique_ptr<IEngineProcess>(const ChildProcessOptions& options, std::string& error)>;

// Starts programs through ChildProcess.
ProcessLauncher DefaultProcessLauncher();

// CPU time of a process from /proc/<pid>/stat; nothing when it cannot be read.
std::optional<int64_t> ProcessCpuTimeMs(pid_t pid);

// What every core of one run shares. The project must outlive the cores.
struct SimRun {
    const TProject* project = nullptr;
    ProgramPaths paths;
    RunFileNames names;
    RunTiming timing;
    ProcessLauncher launch;                                     // DefaultProcessLauncher() when empty
    std::function<void()> beep;                                 // the system beep of a failing process
    std::function<std::chrono::system_clock::time_point()> now; // wall clock of the log header
    // The project's CT header bounds, read once per run; each core reads the
    // header itself when they are not given.
    std::optional<TVolume::Bounds> ctHeader;
    // Identical read-only inputs (programs, material files) are hard-linked
    // into the process folder, with a copy where a link cannot be made.
    bool linkInputs = true;
};

class TSimCore {
public:
    explicit TSimCore(std::shared_ptr<const SimRun> run);
    ~TSimCore();
    TSimCore(const TSimCore&) = delete;
    TSimCore& operator=(const TSimCore&) = delete;

    int32_t EstimatedTimeCount = 0; // estimates made; negative: no more
    int32_t initTime = 0;           // s from the engine's start to "Init.out"
    int32_t subProcCount = 0;       // 2 tarvex step, 1 engine step, 0 otherwise
    uint32_t PipeOutCount = 0;      // standard-output snapshots of the running engine
    std::string StrRepFile;         // the engine's report file
    SimuProcInfo subProcInfo;
    std::string logFile;
    std::vector<std::string> logList; // the process log
    std::vector<std::string> repList; // the last report read

    // Starts the process: the log header, then tarvex in the process folder.
    void ProcStart();
    // Advances the core by `ms` nominal milliseconds. tick(0) only re-checks:
    // calling it often while the core is in ssInit lets a run go on to the
    // engine as soon as tarvex has ended, while the time limits keep counting
    // the periodic ticks.
    void tick(int64_t ms);
    bool TimerEnabled() const { return timerEnabled_; }
    int64_t TimerInterval() const { return timerInterval_; }

    // Ends the process in a final state (ssStop .. ssNotResponding); ignored while idle.
    void StopProcess(SimulationStatus St);
    // A stop or a change of the limits in flight through "Command.in"; only
    // for a process that is initialising, running or not responding. A stop of
    // a process that is not responding ends it at once. False (with `error`)
    // when nothing was sent.
    bool StopChangeOnFlight(bool IsStop, std::string* error = nullptr);
    // Asks the engine for a report after nR seconds when its refresh time is longer.
    bool ModifyRefreshTime(int64_t nR);

    // "Init.out" exists; the engine's start-up leftovers are then removed.
    bool GetInitFlag();
    std::filesystem::path GetSubProcPath() const;
    std::string GetLogFileName() const;
    std::string GetReportName() const;
    std::filesystem::path StdOutFile() const;

    static std::string GetTimeStr(int64_t dTime);
    void ShowTime(int64_t sTime, tsMode Mode);
    void EstimateProgress(const std::vector<std::string>& ProgList);

    // Log lines.
    void OutputAdd(const std::string& text);
    void OutputAddList(const std::vector<std::string>& list0);
    void UpdateLog(const std::string& text);
    // Appends to the log file the lines not yet written; sets logUpdated. The
    // first failed write is said in the console and in the log list.
    void SaveLog();
    // A write of the log file failed during this run (the merge notes it in the run's log).
    bool LogWriteFailed() const { return logWriteFailed_; }
    // Why the process ended in ssError by itself; empty when it did not (or was halted).
    const std::string& FailCause() const { return failCause_; }

    // The inputs of the process folder; both log their lines.
    bool WriteDynamicSequence();
    bool WriteEngineInput();

    const SimRun& Run() const { return *run_; }

private:
    void StartSimuLog();
    void ProcContinue();
    void Fail(const std::string& text);
    // Logs "> Error: " + cause and ends the process in ssError for that cause.
    void FailWith(const std::string& cause);
    void TarvexStep();
    void EngineStep();
    void EngineEnded();
    bool LoadReportFile();
    void CheckInitialising();
    void CheckResponding();
    int64_t NotRespondingWindow() const;
    bool CheckStalled();
    void SetNotResponding(bool stale);
    void ShowProcessOutput(bool readFull);
    bool CopyHelperExe(const std::filesystem::path& folder, const std::string& name);
    bool CopyInputFiles();
    bool PlaceFile(const std::filesystem::path& source, std::string& why);
    void DeleteZelLinvexOutput();
    void GetPartialParams(const std::vector<std::string>& aList, bool& changed);
    void GetFinalParams();
    void GetFinalDoseParams();
    void GetFinalPsfParams();
    bool StartProgram(const std::string& program, const std::string& input, const std::string& output,
                      std::string& error);
    void ReleaseChild();

    std::shared_ptr<const SimRun> run_;
    std::unique_ptr<IEngineProcess> child_;
    bool timerEnabled_ = false;
    int64_t timerInterval_ = 1000;
    int64_t accumulated_ = 0; // ms of the current step
    int64_t clock_ = 0;       // ms since ProcStart
    std::size_t logSaved_ = 0;
    bool logWriteFailed_ = false; // a write of the log file failed (said once)
    std::string outputCarry_; // an incomplete last line of the child's output
    std::size_t outputShown_ = 0; // bytes of the child's output put in the log so far

    // Watching the report.
    bool haveReportStamp_ = false;
    int64_t reportStamp_ = 0;     // modification time (ns) of the report last seen
    int64_t reportSize_ = -1;     // its size
    int64_t reportChangedAt_ = 0; // clock_ when the report last changed (or the engine initialised)
    std::optional<int64_t> cpuSample_;
    int64_t cpuGrewAt_ = 0;       // clock_ when the engine last showed life: its CPU time grew
                                  // (before "Init.out" also: its output grew)
    int64_t initOutputSize_ = 0;  // size of the engine's output before "Init.out", last seen
    int64_t historiesMovedAt_ = 0; // clock_ when the history count last moved (or the first report was due)
    bool pausedByStale_ = false;   // not responding for want of CPU time: CPU time brings it back

    std::optional<EngineSummary> summary_; // read when the engine ended
    std::vector<std::string> sentCommand_; // the last stop or change written this run
    std::string failCause_;                // why the process failed by itself
};

} // namespace voren
