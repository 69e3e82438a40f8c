#pragma once
// Pieces of the fast engine's preparation: the fresh simulation folder, the
// per-run folder of the pre-processor with the installation's material files
// linked in, and one helper program (preKXR, tarvex) waited for by ticks with
// a time limit and a way to stop it.
#include "run/SimCore.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace voren {

namespace kxr {
// The pre-processor's folder inside the simulation folder.
inline constexpr const char* PreprocessorFolder = "preKXR";
inline constexpr const char* PreprocessorProgram = "preKXR";
inline constexpr const char* EngineProgram = "pKXR";
// Longest run of the pre-processor.
inline constexpr int64_t PreprocessorLimitMs = 600000;
} // namespace kxr

// Deletes `folder` with everything in it and creates it again. True only
// when it then exists and is empty; otherwise `why` says what failed.
bool FreshSimFolder(const std::filesystem::path& folder, std::string& why);

// Places into `dir` (hard links, copies where a link fails) every material
// file (".mat") of the installation's `materialsDir`, which is only read.
// False, `why` set, when the folder holds none or a file cannot be placed.
bool LinkPreprocessorMaterials(const std::filesystem::path& materialsDir, const std::filesystem::path& dir,
                               std::string& why);

// One helper program run in `workDir` with its standard input and output
// files, polled by tick(ms); success is exit code 0 and an output file that
// can be read. A run longer than its limit is stopped.
class KXRHelperRun {
public:
    enum class State { Idle, Running, Succeeded, Failed, TimedOut, Stopped };

    explicit KXRHelperRun(ProcessLauncher launch = {});
    ~KXRHelperRun();
    KXRHelperRun(const KXRHelperRun&) = delete;
    KXRHelperRun& operator=(const KXRHelperRun&) = delete;

    // Starts `program` (an absolute path). False, `error` set, when it is not
    // absolute or cannot be started; the state is then Failed.
    bool Start(const std::filesystem::path& program, const std::filesystem::path& workDir,
               const std::string& input, const std::string& output, int64_t limitMs, std::string& error);
    // Advances the wait by `ms` nominal milliseconds and returns the state.
    State tick(int64_t ms);
    // Stops a running program (and what it started) without waiting.
    void Stop();

    State state() const { return state_; }
    const ExitStatus& Exit() const { return exit_; }
    bool Finished() const { return state_ != State::Idle && state_ != State::Running; }

private:
    ProcessLauncher launch_;
    std::unique_ptr<IEngineProcess> child_;
    std::filesystem::path outFile_;
    State state_ = State::Idle;
    ExitStatus exit_;
    int64_t elapsed_ = 0;
    int64_t limit_ = 0;
};

} // namespace voren
