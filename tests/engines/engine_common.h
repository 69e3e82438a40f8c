#pragma once
// Shared set-up of the main-engine tests: a process folder prepared by tarvex.
#include "inputs.h"
#include "process.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <map>
#include <string>

namespace etest {

inline std::filesystem::path engineExe() {
    return vtest::binDir() / "zelEasy_VOREN_dyna";
}
inline std::filesystem::path tarvexPath() {
    return vtest::binDir() / "tarvex";
}

// Fast engine clock: no real waiting unless a test asks for it.
inline std::map<std::string, std::string> fastEnv(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = {{"STANDIN_TIME_SCALE", "0"},
                                              {"STANDIN_INIT_SECONDS", "0"},
                                              {"STANDIN_SPEED", "1000"},
                                              {"STANDIN_FAULT", ""},
                                              {"STANDIN_FAULT_PROC", ""}};
    for (auto& [k, v] : extra) env[k] = v;
    return env;
}

// Writes the folder and runs tarvex in it; fails the test when tarvex fails.
inline void prepare(const std::filesystem::path& dir, const DynaOptions& d, const LinvexOptions& l,
                    const std::string& vox) {
    writeProcessFolder(dir, d, l, vox);
    ASSERT_EQ(runToEnd(tarvexPath(), dir, dir / "dynaSQ.dat", dir / "tarvex.OUT", fastEnv()), 0)
        << vtest::readFile(dir / "tarvex.OUT");
}

inline int runEngine(const std::filesystem::path& dir, const std::map<std::string, std::string>& env,
                     double timeout = 120) {
    return runToEnd(engineExe(), dir, dir / "Linvex.in", dir / "zelEasy.out", env, timeout);
}

inline double numberAfter(const std::string& text, const std::string& key) {
    std::string v = valueAfter(text, key);
    std::string s;
    for (char c : v)
        if (c != '#' && c != ' ') s += c;
    double d = NAN;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || p != s.data() + s.size()) return NAN;
    return d;
}

// Data lines of a report (lines without "#").
inline std::vector<std::string> dataLines(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            if (cur.find('#') == std::string::npos && !cur.empty()) out.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    return out;
}

inline int headerLines(const std::string& text) {
    int n = 0;
    size_t pos = 0;
    while (pos < text.size() && text[pos] == '#') {
        ++n;
        pos = text.find('\n', pos);
        if (pos == std::string::npos) break;
        ++pos;
    }
    return n;
}

} // namespace etest
