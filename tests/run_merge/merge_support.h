#pragma once
// Shared pieces of the split and merge tests: a recording feedback, the
// Python reference readers, CT headers and dose reports in the engine's shape.
#include "dose/Volume.h"
#include "model/Format.h"
#include "model/TextFile.h"
#include "run/ChildProcess.h"
#include "run/SimSplitMerge.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mtest {

namespace fs = std::filesystem;

// Records what the work reports; Poll answers true from the given poll on.
class RecordingFeedback : public voren::RunFeedback {
public:
    explicit RecordingFeedback(bool macro = false) : macro_(macro) {}
    bool Macro() const override { return macro_; }
    void BarShow(int64_t max) override {
        barVisible = true;
        barMax = max;
    }
    void BarPosition(int64_t pos) override {
        barPos = pos;
        maxBarPos = std::max(maxBarPos, pos);
    }
    void BarHide() override { barVisible = false; }
    void Text(std::string_view t) override {
        if (!t.empty()) texts.emplace_back(t);
    }
    void LineBegin(std::string_view c) override {
        lines.emplace_back(c);
        ++lineDepth;
    }
    void LineUpdate(std::string_view t, int32_t p) override {
        updates.emplace_back(t);
        lastPercent = p;
    }
    void LineEnd() override { --lineDepth; }
    void Error(const std::string& t) override { errors.push_back(t); }
    bool Poll() override { return ++polls >= stopAtPoll || Cancelled(); }

    bool barVisible = false;
    int64_t barMax = 0, barPos = 0, maxBarPos = 0;
    int32_t lastPercent = 0;
    int lineDepth = 0;
    int64_t polls = 0, stopAtPoll = INT64_MAX;
    std::vector<std::string> texts, lines, updates, errors;

private:
    bool macro_;
};

// The hidden entries of `dir`: what a merge left of its temporaries and
// staging folders (none once it has returned).
inline std::vector<std::string> Hidden(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().front() == '.') out.push_back(e.path().filename().string());
    return out;
}

inline const fs::path kPython = "/usr/bin/python3";

inline voren::ExitStatus RunToEnd(const fs::path& program, const std::vector<std::string>& args,
                                  const fs::path& out) {
    voren::ChildProcessOptions o;
    o.program = program;
    o.args = args;
    o.stdoutFile = out;
    voren::ChildProcess p;
    if (!p.Start(o)) return {};
    while (p.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return p.Status();
}

inline bool NumpyAvailable(const fs::path& dir) {
    static int state = -1;
    if (state < 0)
        state = fs::exists(kPython) &&
                RunToEnd(kPython, {"-c", "import numpy"}, dir / "numpy-check.txt").Success();
    return state == 1;
}

inline fs::path Script(const std::string& name) {
    return fs::path(VOREN_SOURCE_DIR) / "tests/run_merge" / name;
}

// "name value" lines of an oracle's output.
inline std::map<std::string, double> ReadResults(const fs::path& f) {
    std::map<std::string, double> m;
    std::istringstream in(vtest::readFile(f));
    std::string k, v;
    while (in >> k >> v) {
        double d = 0;
        if (voren::ParseDouble(v, d)) m[k] = d;
    }
    return m;
}

// "<folder>/<Id>.ctvh" of a grid of nx x ny x nz voxels.
inline void WriteCTHeader(const fs::path& folder, const std::string& Id, int nx, int ny, int nz) {
    voren::TVolume v(folder.string(), Id, {-10, 10, -10, 10, 0, 20}, nx, ny, nz, voren::lbCT);
    std::vector<std::string> lines;
    v.Textify(lines);
    ASSERT_TRUE(voren::SaveTextLines(folder / (Id + ".ctvh"), lines, voren::LineEnd::CRLF));
}

// A dose report in the engine's shape: comment header, one "dose unc" line
// per voxel, the performance trailer.
struct Report {
    std::vector<double> dose, unc;
    int64_t histories = 1000;
    double time = 10, speed = 100, sigma = 2.5;
    int extraHeaderLines = 0;
    size_t dataLines = SIZE_MAX; // fewer data lines than values: a truncated report
    bool trailer = true;
    std::string eol = "\n";
};

inline std::string ReportText(const Report& r) {
    std::string s;
    const auto line = [&](const std::string& l) { s += l + r.eol; };
    line("# [SECTION REPORT VOXEL DOSE]");
    line("# Dose of the stand-in engine (not physics)");
    line("# Units: eV/g per history");
    line("# No. of voxels in x,y,z:");
    line(voren::Format("#  %d 1 1", {static_cast<int64_t>(r.dose.size())}));
    for (int i = 0; i < r.extraHeaderLines; ++i) line("# (one more header line)");
    line("# Dose : +-2sigma");
    const size_t n = std::min(r.dataLines, r.dose.size());
    for (size_t i = 0; i < n; ++i) line(voren::Format("%3.6e %3.6e", {r.dose[i], r.unc[i]}));
    if (r.trailer) {
        line("# Performance report");
        line("#   No. of histories simulated [N]:");
        line(voren::Format("#      %d", {r.histories}));
        line("#   CPU time [t] (s):");
        line(voren::Format("#      %.2f", {r.time}));
        line("#   Speed (histories/s):");
        line(voren::Format("#      %.2f", {r.speed}));
        line("#   Average uncertainty (above 1/2 max score) in % [uncert]:");
        line(voren::Format("#      %.4f", {r.sigma}));
        line("# End of report");
    }
    return s;
}

// Data lines of a merged report (lines without "#"), split into two numbers.
inline std::vector<std::pair<double, double>> DataOf(const fs::path& f) {
    std::vector<std::pair<double, double>> v;
    std::vector<std::string> lines;
    voren::ReadTextLines(f, lines);
    for (const std::string& l : lines) {
        if (l.find('#') != std::string::npos || l.find_first_not_of(" \t") == std::string::npos) continue;
        std::istringstream in(l);
        std::string a, b;
        in >> a >> b;
        double x = 0, y = 0;
        EXPECT_TRUE(voren::ParseDouble(a, x) && voren::ParseDouble(b, y)) << l;
        v.emplace_back(x, y);
    }
    return v;
}

} // namespace mtest
