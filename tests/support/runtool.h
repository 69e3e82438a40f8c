#pragma once
// Runs a Debian tool on a file the test wrote (xmllint, unrtf) without a shell.
#include "run/ChildProcess.h"
#include "support/testsupport.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vtest {

struct ToolResult {
    bool started = false;
    int exitCode = -1;
    std::string output; // standard output and error
};

inline ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& workDir) {
    ToolResult r;
    voren::ChildProcessOptions o;
    o.program = program;
    o.args = args;
    o.workDir = workDir;
    o.stdoutFile = workDir / "tool-output.txt";
    voren::ChildProcess p;
    if (!p.Start(o)) return r;
    r.started = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (p.IsRunning() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (p.Status().kind == voren::ExitStatus::Kind::Exited) r.exitCode = p.Status().code;
    r.output = readFile(o.stdoutFile);
    std::filesystem::remove(o.stdoutFile);
    return r;
}

// xmllint's answer to the XPath `expr` on `xmlFile` without its line end;
// "<none>" when it gives none (no file, no such node set).
inline std::string XPathText(const std::filesystem::path& xmlFile, const std::string& expr,
                             const std::filesystem::path& workDir) {
    const ToolResult r = RunTool("/usr/bin/xmllint", {"--xpath", expr, xmlFile.string()}, workDir);
    std::string t = r.exitCode == 0 ? r.output : "<none>";
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t;
}

} // namespace vtest
