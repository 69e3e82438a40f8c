#pragma once
// A project folder as the tests of the program as a process see it: its
// files and data to compare, the dose its project file claims, its
// data-exchange file, and the file-call shim preloaded into the program to
// count its file calls and kill it before one.
#include "support/foldertree.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vtest {

// How often `text` holds `part`.
inline std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Replaces the first `from` in `text` by `to`; a test failure where there is none.
inline void ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// Every entry under `dir` with its content, but for the files each run
// writes anew (its data-exchange file and console copies).
inline std::map<std::string, std::string> ProjectFiles(const std::filesystem::path& dir) {
    return Tree(dir, [](const std::filesystem::path& p) {
        return p.filename() == "DEX.xml" || p.extension() == ".rtf";
    });
}

// The project's data: its files but for the lock file a killed program
// leaves; the folder's own path in the files (the project file and the
// volume headers name it), and those of the folders it was copied from, as
// "<folder>".
inline std::map<std::string, std::string> ProjectData(const std::filesystem::path& dir,
                                                      const std::vector<std::filesystem::path>& copiedFrom) {
    auto out = Tree(dir, [](const std::filesystem::path& p) {
        const std::string name = p.filename().string();
        return name == "DEX.xml" || p.extension() == ".rtf" || name.ends_with(".lock");
    });
    std::vector<std::string> folders{dir.string()};
    for (const std::filesystem::path& f : copiedFrom) folders.push_back(f.string());
    // The longest first: a folder's path may begin with another's.
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const std::string& folder : folders)
        for (auto& [name, content] : out)
            for (auto at = content.find(folder); at != std::string::npos; at = content.find(folder, at))
                content.replace(at, folder.size(), "<folder>");
    return out;
}

// The project file p.vpj claims the dose: s3 simulated and calculated.
inline bool ClaimsDose(const std::filesystem::path& folder) {
    const std::string vpj = readFile(folder / "p.vpj");
    return vpj.find("SEGMENT(4)simulated=1") != std::string::npos &&
           vpj.find("SEGMENT(4)calculated=1") != std::string::npos;
}

// The project claims a dose: s3 simulated and calculated, its report and log there.
inline void ClaimADose(const std::filesystem::path& folder) {
    std::string vpj = readFile(folder / "p.vpj");
    for (const char* flag : {"SEGMENT(4)simulated=", "SEGMENT(4)calculated="}) {
        const auto at = vpj.find(flag);
        ASSERT_NE(at, std::string::npos) << flag;
        vpj[at + std::string(flag).size()] = '1';
    }
    writeFile(folder / "p.vpj", vpj);
    writeFile(folder / "p-dose.f0", "# The dose of the last run\n1 2 3\n");
    writeFile(folder / "ps3.log", "the last run\n");
}

// The text of the first element `tag` of DEX.xml; "<none>" without it.
inline std::string DexValue(const std::filesystem::path& folder, const std::string& tag) {
    const std::string xml = readFile(folder / "DEX.xml");
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const auto b = xml.find(open);
    const auto e = b == std::string::npos ? b : xml.find(close, b);
    return e == std::string::npos ? std::string("<none>") : xml.substr(b + open.size(), e - b - open.size());
}

// The file-call shim (tests/support/fileops_shim.c) preloaded into VOREN: the
// calls on the files of `folder` counted (but for the data-exchange file and
// the console copies, which a run writes on its clock), written into `log`,
// and the program killed before the `killAt`-th (none with 0).
inline std::map<std::string, std::string> FileCalls(const std::filesystem::path& folder, long killAt,
                                                    const std::filesystem::path& log) {
    std::map<std::string, std::string> env{
        {"LD_PRELOAD", (binDir().parent_path() / "testlib" / "libvtest_fileops.so").string()},
        {"VOREN_FILEOPS_DIR", folder.string()},
        {"VOREN_FILEOPS_SKIP", "DEX.xml:-output-"}};
    if (killAt > 0) env["VOREN_FILEOPS_KILL"] = std::to_string(killAt);
    if (!log.empty()) env["VOREN_FILEOPS_LOG"] = log.string();
    return env;
}

// The counted calls of a run, one line each ("<n> <call> <path> [<path>]").
inline std::vector<std::string> CallLog(const std::filesystem::path& log) {
    std::vector<std::string> lines;
    const std::string text = std::filesystem::exists(log) ? readFile(log) : std::string();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return lines;
}

// Runs fn(0) ... fn(n - 1) on a few threads; each call works in its own folders.
inline void ParallelFor(std::size_t n, const std::function<void(std::size_t)>& fn) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(1u, std::min(6u, std::thread::hardware_concurrency())); ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next++) < n;) fn(i);
        });
    for (std::thread& t : threads) t.join();
}

// A fresh copy of the folder `from` as `to` (its parent made where missing).
inline void CopyFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::remove_all(to);
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

// The folder `work`/logs-`name` for a run's output (also its runtime folder: the owner's only).
inline std::filesystem::path LogsFolder(const std::filesystem::path& work, const std::string& name) {
    const std::filesystem::path l = work / ("logs-" + name);
    std::filesystem::create_directories(l);
    std::filesystem::permissions(l, std::filesystem::perms::owner_all);
    return l;
}

} // namespace vtest
