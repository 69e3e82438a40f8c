#pragma once
// The run of the Simulation Manager: one simulation of the main engine as up
// to limits::MaxProcesses parallel processes (one TSimCore each, sharing one
// SimRun). A run goes through explicit phases, advanced by tick(ms) on the
// GUI thread (a timer in the program, a loop in tests and headless macro
// runs); nothing here blocks or pumps events:
//
//   Preparing  parameter table, process folders, voxel copies, source split
//   Starting   process k starts once process k - 1 has left ssInit
//   Waiting    the engines run; in-flight changes and stops
//   Merging    combined log and merge of the results, then their commit
//              with the project file that claims them (one change, by one
//              journal), and only then the removal of the process folders
//   Finished   the finished callback has been called
//
// The split, the copies and the merge run on a worker thread when
// `workerThread` is set (the window), else on the calling thread with console
// progress lines (macro mode). The window reads the cores and the figures and
// is told of changes through IRunControlView.
#include "model/Limits.h"
#include "model/ProjectLock.h"
#include "model/SeedJumps.h"
#include "model/StagedMove.h"
#include "run/SimCore.h"
#include "run/SimSplitMerge.h"
#include "run/SimulationRunner.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace voren {

enum class RunPhase { Idle, Preparing, Starting, Waiting, Merging, Finished };

// The figures of the overall grid and of the macro console block.
struct OverallFigures {
    int64_t elapsedMs = 0;
    double histories = 0;
    double meanTime = 0; // history-weighted mean CPU time (s)
    double uncertainty = 0;
    double electrons = 0, photons = 0, positrons = 0;
    double progress = 0; // percent, at most 100
    bool psfTally = false; // the particle columns are active, uncertainty and efficiency are not
    // Engines run but none has reported yet: the figures are not known.
    bool awaitingFirstReport = false;
};

// Texts of one process row (columns " CPU" .. " Progress"); `row` from 1.
std::array<std::string, 7> ProcessRowTexts(const SimuProcInfo& pi, int32_t row);
// Texts of the overall row; the row of a run that has not started yet.
std::array<std::string, 9> OverallRowTexts(const OverallFigures& f);
std::array<std::string, 9> ClearedOverallRowTexts();
// Whether an overall column is active (inactive ones are drawn grey).
bool OverallColumnActive(const OverallFigures& f, int32_t col);
// The console lines of the figures (macro mode).
std::vector<std::string> OverallConsoleLines(const OverallFigures& f);
// The title of the console block of a run.
std::string OverallBlockTitle(int32_t processes);
// The figures of a run's cores (sums of the ended steps plus the running ones).
OverallFigures ComputeOverall(const std::vector<const SimuProcInfo*>& cores, bool psfTally, int64_t elapsedMs);

// The project's simulation data after a merged run: histories, seeds and
// times written into the segments after the last active one. Returns the
// log lines it wants written (the seeds' origin when not the last process's).
struct RunUpdateInput {
    std::vector<TMergeProcess> processes; // in process order, all of the run
    SeedPair runSeeds;                    // the seeds of the run's first active segment
    int32_t maxProc = 1;
};
std::vector<std::string> UpdateProjectAfterRun(TProject& project, const RunUpdateInput& in);

// The material file names of the simulation parameter table `file` ("<Id>.dspt"):
// the second word of every row between the first line and the end row (the
// first line whose first word is "0"), without its folder (the table may come
// from another machine), at most MaxVoxelMaterialFiles. False, no names, when
// the file is missing (`error` empty), cannot be read or is damaged (`error`
// names the file and the line; see ReadTransportTable).
bool ReadParameterTableNames(const std::filesystem::path& file, std::vector<std::string>& names,
                             std::string* error = nullptr);

// What the window is told.
class IRunControlView {
public:
    virtual ~IRunControlView() = default;
    // New cores: the grids are rebuilt.
    virtual void RunStarted() {}
    // The display timer: grids, status line, overall figures, log view, animation.
    virtual void Display() {}
    // The phase, a process's state or the status line changed.
    virtual void StateChanged() {}
};

// Shows the in-flight change dialog over the record; true on OK. upTimeOnly:
// only the refresh time may change. comStop out: stop at the next update.
struct InFlightRequest {
    TSimParams csP;
    double csigma = 0;
    bool upTimeOnly = false;
    bool comStop = false;
};
using InFlightDialog = std::function<bool(InFlightRequest& request)>;

struct RunControlSettings {
    ProgramPaths paths;
    bool programPaths = false; // each run takes the process-wide folders (Paths()) instead
    RunTiming timing;
    ProcessLauncher launch;                                     // DefaultProcessLauncher() when empty
    std::function<void()> beep;                                 // a failing process
    std::function<std::chrono::system_clock::time_point()> now; // log headers
    bool workerThread = false; // split, copies and merge off the calling thread
    int64_t displayMs = 3000;  // the display timer
    int64_t startTickMs = 50;  // the tick period while a process starts or work runs
    // Real milliseconds per nominal millisecond when the control drives
    // itself (Auto_Process without a window); tests scale time down.
    double timeScale = 1.0;
};

// Progress of the worker's file work as the window reads it.
struct WorkProgress {
    bool barVisible = false;
    int64_t barMax = 0, barPos = 0;
    std::string text;
};

class TSimRunControl : public ISimulationRunner {
public:
    explicit TSimRunControl(RunControlSettings settings);
    ~TSimRunControl() override;
    TSimRunControl(const TSimRunControl&) = delete;
    TSimRunControl& operator=(const TSimRunControl&) = delete;

    RunControlSettings& Settings() { return settings_; }
    void SetView(IRunControlView* view) { view_ = view; }
    void SetInFlightDialog(InFlightDialog dialog) { dialog_ = std::move(dialog); }
    // A window drives tick() with its own timer; Auto_Process then only waits.
    void SetDriven(bool driven) { driven_ = driven; }

    // ISimulationRunner
    bool Run(TProject& project, int32_t processes, Finished finished) override;
    bool InProgress() const override;
    bool Merging() const override { return phase_ == RunPhase::Merging; }
    bool ProcsRunning() const override;
    bool AnyProcsSimulating() const override;
    bool ProcsHalted() const override;
    bool MasterReset() override;
    bool ChangeOnFlight() override;
    void NotifyTheEnd() override;
    // A merged run is recorded here: its results come in with the project
    // file that claims them.
    bool RecordsItsRuns() const override { return true; }

    // Advances the run by `ms` nominal milliseconds (never throws).
    void tick(int64_t ms);
    // The nominal period the control wants between ticks.
    int64_t TickInterval() const;
    // A run is in progress and needs ticks.
    bool NeedsTicks() const { return InProgress(); }

    // The stop request of the Macro Mode window (macro mode only).
    void SysStopCommand();

    // The macro path: runs the project's SimProcs processes and waits for the
    // end through UiServices::WaitUntil. MacroAborted never leaves it.
    enum class AutoResult { Ok, Error, Aborted };
    AutoResult Auto_Process(TProject& project);

    // ---- what the window reads
    RunPhase Phase() const { return phase_; }
    int32_t ChildCount() const { return static_cast<int32_t>(cores_.size()); }
    int32_t ActProcs() const { return actProcs_; }
    int32_t MaxProc() const { return maxProc_; }
    const TSimCore& Core(int32_t index) const { return *cores_[static_cast<size_t>(index)]; }
    TSimCore& Core(int32_t index) { return *cores_[static_cast<size_t>(index)]; }
    const OverallFigures& Overall() const { return overall_; }
    // The status line when no process row speaks (errors, the end of the run).
    const std::string& RunStatus() const { return runStatus_; }
    // The status line for the selected process (row from 1; 0 for none).
    std::string StatusLine(int32_t row) const;
    int32_t AnimCount() const { return animCount_; }
    int32_t cofCount() const { return cofCount_; }
    WorkProgress Progress() const;
    bool LastResult() const { return lastResult_; }
    // Processes left out of the merge (failed after their start, or not responding).
    const std::vector<int32_t>& LeftOut() const { return leftOut_; }
    std::filesystem::path GetSubProcPath(int32_t index) const;

private:
    class WorkFeedback;
    struct Work;

    // Phases.
    bool Prepare();
    void PrepareWork(RunFeedback& fb, bool& ok, std::string& message);
    void StartStep();
    void WaitStep();
    bool CheckFailures(); // true when the batch was halted
    void BatchEnded();
    void BeginMerge();
    void MergeDone(const TMergeOutcome& outcome, bool logWritten, const std::string& logError);
    void Halt(const std::string& reason);
    // The results could not be merged: the run ends with its process folders kept.
    void MergeFailed();
    // The project may no longer be saved here: the run ends without its
    // results in the project (`merged`: they were merged already), its
    // process folders kept.
    void RefuseFinish(bool merged);
    void EndRun(bool ok, const std::string& message);
    void Abort(SimulationStatus how);

    // Steps of the Part.
    bool CreateProcessFolders(std::string& why);
    void RemoveProcessFolders(bool keepCompleted);
    void StopAll(SimulationStatus St);
    void CloseLogs();
    void UpdateOverall();
    void Display();
    void Notify();
    void ReportError(const std::string& text);
    bool FailedBeforeInit(const TSimCore& core) const;
    static std::string Cause(const TSimCore& core);
    static std::string HaltReason(const TSimCore& core);
    std::vector<const TSimCore*> CoreList() const;
    void TickCores(int64_t ms);
    void StartWork(std::function<void(RunFeedback&)> job, std::function<void()> done);
    bool PollWork();

    RunControlSettings settings_;
    IRunControlView* view_ = nullptr;
    InFlightDialog dialog_;
    bool driven_ = false;

    TProject* project_ = nullptr;
    std::shared_ptr<SimRun> run_;
    std::vector<std::unique_ptr<TSimCore>> cores_;
    std::vector<int64_t> coreAcc_; // nominal ms since each core's last tick
    RunPhase phase_ = RunPhase::Idle;
    Finished finished_;
    int32_t maxProc_ = 0;
    int32_t actProcs_ = 0;
    int32_t curP_ = 0;
    int32_t nFields_ = 1;
    int32_t cofCount_ = 0;
    int32_t animCount_ = 0;
    int64_t displayAcc_ = 0;
    bool aborted_ = false;      // a reset or a macro abort: the run halts
    bool macroAborted_ = false; // the macro abort ended the run
    bool foldersMade_ = false;  // process folders exist (removed at the end)
    std::string keptWhy_;       // why folders still there at the end are kept
    bool macroBlock_ = false;   // the console block of the figures is open
    bool inTick_ = false;
    bool lastResult_ = false;
    std::string runStatus_;
    std::vector<int32_t> leftOut_;
    std::vector<int32_t> warned_; // processes already reported as failed
    std::vector<std::string> staleLines_; // what the run found of an interrupted run, for its log
    InFlightRequest lastChange_;
    OverallFigures overall_;
    std::unique_ptr<Work> work_;
    ProjectClaim runClaim_; // the project is this program's for the length of the run
    std::unique_ptr<StagingFolder> results_; // the merged results, until they are committed
    bool recorded_ = false;                  // the run is in the project file
};

} // namespace voren
