#pragma once
// Runs one outside program and optionally waits for it while keeping the user
// interface alive. The program is started directly with an argument vector
// (no command interpreter): what a command line would have redirected with
// "<" and ">" is given as the standard-input and standard-output files.
//   preKXR <preKXR.in >preKXR.out   in folder F  becomes
//   {program "preKXR", stdinFile "preKXR.in", stdoutFile "preKXR.out", workDir F}
#include "model/FileUtils.h"
#include "run/ChildProcess.h"

#include <filesystem>
#include <string>
#include <vector>

namespace voren {

struct CommandCall {
    std::filesystem::path program;    // absolute, or relative to workDir
    std::vector<std::string> args;    // arguments after the program name
    std::filesystem::path stdinFile;  // relative names are taken in workDir; empty: none
    std::filesystem::path stdoutFile; // standard output and error; empty: the parent's
    std::filesystem::path workDir;    // the child's working folder
};

// Poll interval of the waiting loop.
inline constexpr std::chrono::milliseconds RunCommandPoll{20};

// Starts the program. Without Wait: true as soon as it runs (it goes on by
// itself and is reaped when it ends). With Wait: polls it, calling the pump
// hook between sleeps, and returns true only when it exited with code 0; a
// death by a signal or a non-zero code is false. When the pump hook reports
// that the application is terminating, the program is stopped and the result
// is false. False also when it cannot be started. `status` (when given)
// receives how the program ended.
bool RunCommand(const CommandCall& call, bool Wait, const PumpHook& pump = {}, ExitStatus* status = nullptr);

} // namespace voren
