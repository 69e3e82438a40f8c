#pragma once
// Runs a program with an argument vector (no shell) and collects its output.
#include <filesystem>
#include <string>
#include <vector>

namespace vtest {

struct ProgramResult {
    bool started = false;  // the process was created
    bool timedOut = false; // killed after the time limit
    int exitCode = -1;     // exit status, or -1 when it ended by a signal
    std::string output;    // standard output and standard error together
};

// argv[0] is looked up in PATH when it has no "/". The child gets this
// process's environment without LD_LIBRARY_PATH, plus `extraEnv` ("NAME=value").
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputFile,
                         const std::vector<std::string>& extraEnv = {}, int timeLimitSeconds = 60);

} // namespace vtest
