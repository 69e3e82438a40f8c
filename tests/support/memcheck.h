#pragma once
// The program run by valgrind's memory checker (vtest::VorenOptions::launcher):
// any read or write of memory it does not own, a use of an undefined value or
// a wrong free makes it end with MemcheckErrorExit. Reports that come from
// inside the system's libraries alone are suppressed (valgrind-libraries.supp
// beside this file); none of them may name the program's code.
#include "support/testsupport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vtest {

inline constexpr int MemcheckErrorExit = 86;

// Its report goes to `log`; forked children that do not exec stay silent.
inline std::vector<std::string> MemcheckLauncher(const std::filesystem::path& log) {
    return {"/usr/bin/valgrind",
            "--tool=memcheck",
            "--error-exitcode=" + std::to_string(MemcheckErrorExit),
            "--child-silent-after-fork=yes",
            "--num-callers=40",
            "--suppressions=" VOREN_SOURCE_DIR "/tests/support/valgrind-libraries.supp",
            "--log-file=" + log.string()};
}

// The error reports of a memory checker's log (empty when it has none).
inline std::string MemcheckErrors(const std::filesystem::path& log) {
    const std::string text = readFile(log);
    std::string out;
    size_t pos = 0;
    bool inReport = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // "==pid== " then the text; a report starts with a line that is not indented.
        const size_t mark = line.find("== ");
        const std::string body = mark == std::string::npos ? line : line.substr(mark + 3);
        if (body.rfind("HEAP SUMMARY", 0) == 0) break;
        if (!body.empty() && body[0] != ' ' && !inReport) {
            const bool header = body.rfind("Memcheck,", 0) == 0 || body.rfind("Copyright", 0) == 0 ||
                                body.rfind("Using Valgrind", 0) == 0 || body.rfind("Command:", 0) == 0 ||
                                body.rfind("Parent PID", 0) == 0 || body.rfind("Warning:", 0) == 0;
            inReport = !header;
        }
        if (body.empty()) inReport = false;
        if (inReport) out += line + "\n";
    }
    return out;
}

} // namespace vtest
