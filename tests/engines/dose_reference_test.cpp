// The numpy reference of the dose merge (dose_reference.py, for the merge
// tests of the program) against a computation of its own on engine reports.
#include "engine_common.h"

namespace fs = std::filesystem;
using namespace etest;

namespace {

const fs::path kPython = "/usr/bin/python3";
fs::path script() {
    return fs::path(VOREN_SOURCE_DIR) / "tests/engines/dose_reference.py";
}

bool numpyAvailable(const fs::path& dir) {
    return fs::exists(kPython) &&
           runToEnd(kPython, dir, {}, dir / "numpy.txt", {}, 60, {"-c", "import numpy"}) == 0;
}

double parse(const std::string& s) {
    double v = NAN;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() ? v : NAN;
}

std::vector<std::pair<double, double>> pairs(const std::string& text) {
    std::vector<std::pair<double, double>> out;
    for (const auto& l : dataLines(text)) {
        const size_t sp = l.find(' ');
        out.emplace_back(parse(l.substr(0, sp)), parse(l.substr(sp + 1)));
    }
    return out;
}

} // namespace

TEST(DoseReference, MergeOfTwoProcessesAndBinaryRoundTrip) {
    vtest::TempDir tmp;
    if (!numpyAvailable(tmp.path())) GTEST_SKIP() << "python3 with numpy is not installed (tools/setup.sh)";
    DynaOptions d;
    d.geometryPath = tmp.path().string();
    d.fields[0].iso[0] = 2, d.fields[0].iso[1] = 2, d.fields[0].iso[2] = 1;
    const int64_t hist[2] = {3000, 9000};
    std::vector<std::pair<double, double>> rep[2];
    double sigma[2], time[2];
    for (int p = 0; p < 2; ++p) {
        const fs::path dir = tmp / ("Proc" + std::to_string(p + 1));
        LinvexOptions l;
        l.histories = static_cast<double>(hist[p]);
        l.seed1 = 100 + p;
        prepare(dir, d, l, voxFile(5, 4, 3, 1.0));
        ASSERT_EQ(runEngine(dir, fastEnv({{"STANDIN_SPEED", std::to_string(700 + 100 * p)}})), 0);
        const std::string text = vtest::readFile(dir / "voxel-dose.rep");
        rep[p] = pairs(text);
        sigma[p] = numberAfter(text, "#   Average uncertainty (above 1/2 max score) in % [uncert]:");
        time[p] = numberAfter(text, "#   CPU time [t] (s):");
    }
    ASSERT_EQ(runToEnd(kPython, tmp.path(), {}, tmp / "py.txt", {}, 60,
                       {script().string(), "merge", (tmp / "merged.txt").string(),
                        (tmp / "Proc1/voxel-dose.rep").string(), (tmp / "Proc2/voxel-dose.rep").string()}),
              0)
        << vtest::readFile(tmp / "py.txt");
    const std::string merged = vtest::readFile(tmp / "merged.txt");
    const auto m = pairs(merged);
    ASSERT_EQ(m.size(), 60u);
    const double n = static_cast<double>(hist[0] + hist[1]);
    for (size_t i = 0; i < m.size(); ++i) {
        const double dose = (hist[0] * rep[0][i].first + hist[1] * rep[1][i].first) / n;
        const double unc = std::hypot(hist[0] * rep[0][i].second, hist[1] * rep[1][i].second) / n;
        EXPECT_NEAR(m[i].first, dose, 1e-12 * std::fabs(dose) + 1e-300) << i;
        EXPECT_NEAR(m[i].second, unc, 1e-12 * std::fabs(unc) + 1e-300) << i;
    }
    // The run's figures.
    auto figure = [&](const std::string& key) {
        const std::string marker = "# " + key + " ";
        const size_t at = merged.find(marker);
        return at == std::string::npos
                   ? NAN
                   : parse(merged.substr(at + marker.size(), merged.find('\n', at) - at - marker.size()));
    };
    const double sigma2 = (std::pow(hist[0] * sigma[0], 2) + std::pow(hist[1] * sigma[1], 2)) / (n * n);
    EXPECT_DOUBLE_EQ(figure("N"), n);
    EXPECT_NEAR(figure("uncert"), std::sqrt(sigma2), 1e-12);
    EXPECT_NEAR(figure("intrinsic"), 1 / (sigma2 * n), 1e-9 / (sigma2 * n));
    const double speed = hist[0] / time[0] + hist[1] / time[1];
    EXPECT_NEAR(figure("absolute"), speed / (sigma2 * n), 1e-9 * speed / (sigma2 * n));

    // Binary dose file and back.
    ASSERT_EQ(runToEnd(kPython, tmp.path(), {}, tmp / "py2.txt", {}, 60,
                       {script().string(), "txt2bin", (tmp / "Proc1/voxel-dose.rep").string(),
                        (tmp / "dose.bin").string()}),
              0);
    EXPECT_EQ(fs::file_size(tmp / "dose.bin"), 60u * 16);
    ASSERT_EQ(
        runToEnd(kPython, tmp.path(), {}, tmp / "py3.txt", {}, 60,
                 {script().string(), "bin2txt", (tmp / "dose.bin").string(), (tmp / "back.txt").string()}),
        0);
    EXPECT_EQ(pairs(vtest::readFile(tmp / "back.txt")), rep[0]);
}
