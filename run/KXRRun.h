#pragma once
// One run of the fast KXR engine: the preparation of the simulation folder
// ("KXRProc" in the project folder) with the pre-processor and tarvex, the
// optional coarse geometry, the engine run watched through its progress file,
// and the finish that brings the engine's dose into the project.
//
// A state machine without Qt, driven by tick(ms) as TSimCore is: its owner
// (the runner window, or Auto_Process in macro mode) calls tick with the
// nominal milliseconds gone by; processes come from an injected launcher.
// Nothing but MacroAborted is raised inside, and it never leaves the class.
#include "dose/CTVolume.h"
#include "dose/Volume.h"
#include "model/PathsConfig.h"
#include "model/Project.h"
#include "model/SimData.h"
#include "model/StagedMove.h"
#include "model/UiServices.h"
#include "run/KXRFiles.h"
#include "run/KXRPrepare.h"
#include "run/SimCore.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voren {

namespace kxr {
// The OpenMP run-time copied beside the engine; empty: none.
inline constexpr const char* RuntimeLibrary = "libiomp5.so";
inline constexpr const char* Caption = "KXR simulation";
inline constexpr const char* ResetQuestion =
    "WARNING:\rSimulation is on progress \rAny partial result will be permanently lost.\r\rAre you sure ?";
// Coarse geometry voxels are at least this size (cm).
inline constexpr double CoarseVoxel = 0.25;
} // namespace kxr

// How the runner window closes.
enum class KXRResult { None, Ok, Abort, Cancel };

// Where the run stands.
enum class KXRPhase { Idle, Preprocessor, Tarvex, Resegment, Engine, Finishing, Ended };

struct KXRRunSettings {
    ProgramPaths paths;
    bool programPaths = false; // each run takes the process-wide folders (Paths()) instead
    RunTiming timing;          // tarvexLimitMs is tarvex's limit
    int64_t preprocessorLimitMs = kxr::PreprocessorLimitMs;
    int64_t prepareTickMs = 50; // while a helper program or a worker runs
    int64_t pollMs = 1000;      // while the engine runs
    int64_t endMs = 50;         // once its end was seen
    ProcessLauncher launch;     // DefaultProcessLauncher() when empty
    std::function<std::chrono::system_clock::time_point()> now;
    std::string runtimeLibrary = kxr::RuntimeLibrary;
    // Re-segmentation and the dose conversion off the calling thread.
    bool workerThread = false;
    // Real milliseconds per nominal millisecond when Auto_Process drives
    // itself; tests scale time down.
    double timeScale = 1.0;
};

// The coarse geometry: the CT's counts, the coarse counts and the factors.
struct ReSegData {
    int32_t oSizeX = 0, oSizeY = 0, oSizeZ = 0;
    int32_t nSizeX = 0, nSizeY = 0, nSizeZ = 0;
    double Fx = 1.0, Fy = 1.0, Fz = 1.0;
    TVolume::Bounds bounds{}; // of the CT
};

// The coarse geometry of a CT (`ct` is packed to the coarse counts of `r`):
// its binary voxel files (Id + ".vxh", "Material.bin", "Density.bin") with
// the project's segmentation into `folder`. `lines` gets the log lines.
bool WriteCoarseGeometry(TCTVolume& ct, const ReSegData& r, const std::filesystem::path& projectFolder,
                         const std::string& id, int32_t linacMaterials, const std::filesystem::path& folder,
                         std::vector<std::string>& lines);
// The dose file `file` on the coarse grid of `r` brought back to the CT grid
// in place: the dose by trilinear interpolation, its uncertainty by the root
// mean square of the neighbours. False with the volume's error text.
bool ConvertCoarseDose(const ReSegData& r, const std::filesystem::path& file, std::string& error);

// The status line's text of a runner status.
const char* KXRStatusText(SimulationStatus status);

class TKXRRun {
public:
    explicit TKXRRun(KXRRunSettings settings = {});
    ~TKXRRun();
    TKXRRun(const TKXRRun&) = delete;
    TKXRRun& operator=(const TKXRRun&) = delete;

    KXRRunSettings& Settings() { return settings_; }

    // The interactive start: the log header, then the preparation, which
    // goes on in tick(). False when it failed at once (the status is then
    // ssError). The project must outlive the run.
    bool Start(TProject& project);
    // Advances the run by `ms` nominal milliseconds.
    void tick(int64_t ms);
    bool TimerEnabled() const { return timerEnabled_; }
    int64_t TimerInterval() const { return timerInterval_; }

    // The user's reset: stops whatever program runs and ends the run with
    // "abort". False (nothing done) in ssStop.
    bool Reset();
    // The window closes: stops the programs, waits for a worker, deletes the
    // simulation folder. The result becomes "cancel" unless set before.
    void Close();

    // The macro path; MacroAborted never leaves it.
    enum class AutoResult { Ok, Error, Aborted };
    AutoResult Auto_Process(TProject& project);

    // ---- what the window reads
    SimulationStatus status() const { return status_; }
    KXRPhase Phase() const { return phase_; }
    KXRResult Result() const { return result_; }
    bool Ended() const { return AutoEndFlg; }
    // The finish brought the dose in with the project file that claims it.
    bool Recorded() const { return recorded_; }
    // Exit once the finish has brought the dose in.
    bool ExitEnabled() const { return status_ == ssStop && AutoEndFlg; }
    bool ResetEnabled() const { return status_ != ssStop; }
    // A program of the run (pre-processor, tarvex or the engine) runs.
    bool ProgramRunning() const;
    bool EngineRunning() const;
    void SetAutoClose(bool on) { autoClose_ = on; }
    // Row 1 of the grid (columns 0 .. 4) and the bar's percentage.
    const std::array<std::string, 5>& GridRow() const { return gridRow_; }
    int32_t progress = 0;
    // The run log (the memo's lines, or AutoLog in macro mode).
    const std::vector<std::string>& Log() const { return log_; }
    // Changes of the log since the window last read it.
    uint64_t LogVersion() const { return logVersion_; }

    std::filesystem::path GetSimFolderPath() const;
    std::filesystem::path LogFileName() const;
    const ReSegData& ResegParams() const { return reseg_; }
    bool ReSegFlg = false;
    int32_t CPCount = 0;
    int32_t CPTotal = 0;
    int32_t ProgressCount = 0;
    int32_t OutReportCount = 0;
    bool ProgrError = false;
    bool AutoEndFlg = false;
    TSimParams sP;

private:
    bool Macro() const { return auto_; }
    const ProgramPaths& P() const { return paths_; }
    void LogAdd(const std::string& line);
    void AppendLog(const std::vector<std::string>& lines);
    void ShowOut(const std::string& text, KindOfOutput kind);
    void ReportError(const std::string& text);
    void SetStatus(SimulationStatus st);
    void StartPolling(int64_t ms);
    void StopPolling();
    void AbortCheck();

    void BeginRunLog();
    bool PrepareSimulation();
    bool WritePreprocessorInput();
    bool RunPreprocessor();
    void PreprocessorEnded();
    bool CopyFileToSimFolder(const std::filesystem::path& folder, const std::string& name,
                             const std::string& as = {});
    bool WriteDynamicSequence();
    bool RunDynamicSequence();
    void TarvexEnded();
    void ResegmentGeometry();
    void ResegmentEnded(bool coarse, const std::vector<std::string>& lines);
    bool WriteEngineInput();
    void PreparationFailed(bool deleteFolder);
    void StartEngine();
    void EngineTick();
    bool ReadEngineOutput(bool full);
    void ReadProgressFile();
    bool DoseComplete() const;
    void FinishSimulation(bool reset, bool close);
    void FinishAfterConvert(bool converted, const std::string& error);
    void EndAsError();
    void MacroAbortedNow();
    void SaveRunLog();
    // The segments' status and the staged dose with the project file that
    // claims it (the files of `takeAway` go with it), as one change; false,
    // the project as it was, when it could not be saved.
    bool RecordRun(const std::vector<std::filesystem::path>& takeAway);
    void StopPrograms();
    void JoinWorker();

    KXRRunSettings settings_;
    ProgramPaths paths_;
    TProject* project_ = nullptr;
    SimulationStatus status_ = ssIdle;
    KXRPhase phase_ = KXRPhase::Idle;
    KXRResult result_ = KXRResult::None;
    bool auto_ = false;
    bool autoClose_ = false;
    bool closeOnSuccess_ = false; // the window closes when the finishing run succeeds
    bool timerEnabled_ = false;
    int64_t timerInterval_ = 1000;
    bool inTick_ = false;
    std::vector<std::string> log_;
    uint64_t logVersion_ = 0;
    std::array<std::string, 5> gridRow_{};
    ReSegData reseg_;
    std::unique_ptr<KXRHelperRun> helper_;
    std::unique_ptr<IEngineProcess> engine_;
    ExitStatus engineExit_;
    bool engineEnded_ = false;
    std::future<std::pair<bool, std::vector<std::string>>> work_;
    bool workIsConvert_ = false;
    std::unique_ptr<StagingFolder> results_; // the dose being brought in
    bool recorded_ = false;                  // the run is in the project file
    bool keepFolder_ = false;                // its save failed: the engine's dose stays in the folder
    std::string outputCarry_;     // an incomplete last line of the engine's output
    uint64_t outputRead_ = 0;     // bytes of the engine's output read so far
    std::size_t outputShown_ = 0; // bytes of it put in the log while it ran
};

} // namespace voren
