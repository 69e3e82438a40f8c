#pragma once
// Behaviour knobs for tests, read from the environment:
//   STANDIN_TIME_SCALE   real seconds per engine second (default 1)
//   STANDIN_SPEED        histories per engine second (default 20000)
//   STANDIN_INIT_SECONDS initialisation delay in engine seconds (default 2)
//   STANDIN_FAULT        comma list of faults
//   STANDIN_FAULT_PROC   apply the faults only in the folders of this comma list
//   STANDIN_REPORT_FDS   1: print the open descriptors at start
//   STANDIN_INPUT_LOG    a file each engine appends its folder and its input to
//   STANDIN_CHATTER_BYTES bytes the fault "chatty" writes to standard output (default 8 MiB)
#include <set>
#include <string>

namespace standin {

struct Knobs {
    double timeScale = 1.0;
    double speed = 20000.0;
    double initSeconds = 2.0;
    double chatterBytes = 8.0 * 1024 * 1024;
    bool reportFds = false;
    std::set<std::string> faults;

    static Knobs fromEnvironment();
    bool has(const std::string& fault) const { return faults.count(fault) > 0; }
};

// With STANDIN_INPUT_LOG set: appends "== <current folder>" and `input` to
// that file in one write, so engines running side by side do not mix.
void logInput(const std::string& input);

// Prints the descriptors open in this process, one line "Open descriptors: 0 1 2".
void printOpenDescriptors();

} // namespace standin
