// Readers of the engine's reports and standard output, and the "Command.in" writer.
#include "run/EngineReports.h"

#include "model/FileUtils.h"
#include "model/TextFile.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace voren;
namespace fs = std::filesystem;

TEST(EngineReports, ValuesBelowWholeLineKeys) {
    struct Case {
        std::vector<std::string> lines;
        double expected;
    };
    const std::string key = "#   CPU time [t] (s):";
    const std::vector<Case> cases = {
        {{key, "#      12.50"}, 12.5},
        {{key, "  # # 7.25 #  "}, 7.25},             // "#" and blanks around the number
        {{"#   cpu TIME [T] (S):", "#  3"}, 3.0},    // letter case ignored
        {{key + " ", "#  3"}, -1.0},                 // trailing blank: another key
        {{"x", key}, -1.0},                          // key on the last line
        {{key, "#   12.5 s"}, -1.0},                 // not a number
        {{key, "#  1,5"}, -1.0},                     // no decimal comma
        {{"#   CPU time [t] (s): 4", "#  3"}, -1.0}, // the key is a whole line
        {{key, "#  -1"}, -1.0},
        {{key, "#  +2.5E+001", key, "#  9"}, 25.0}, // the first key counts
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(GetQttyFromReport(key, c.lines), c.expected) << c.lines[1];
    EXPECT_FALSE(ValueAfterKey(key, {key, "#  abc"}).has_value());
    EXPECT_EQ(ValueAfterKey(key, {key, "#  -1"}).value_or(0), -1.0);
}

TEST(EngineReports, CrLfReportTailsAreRead) {
    vtest::TempDir tmp;
    const fs::path f = tmp / "report.rep";
    std::string text(300, 'x');
    text += "\r\n# Performance report\r\n#   No. of histories simulated [N]:\r\n#      4000\r\n"
            "#   CPU time [t] (s):\r\n#      2.00\r\n#   Speed (histories/s):\r\n#      2000.00\r\n";
    vtest::writeFile(f, text);
    std::string tail;
    ASSERT_TRUE(ReadFileTail(f, tail, ReportTailBytes));
    const auto lines = SplitTextLines(tail);
    EXPECT_GE(FindRepSpeed(lines), 0);
    const ReportFigures r = ReadReportFigures(lines);
    EXPECT_EQ(r.histories.value_or(-9), 4000);
    EXPECT_EQ(r.cpuTime.value_or(-9), 2.0);
    EXPECT_EQ(r.speed.value_or(-9), 2000.0);
    EXPECT_FALSE(r.uncertainty);
    EXPECT_FALSE(r.electrons);
    EXPECT_EQ(FindRepSpeed({"#   Speed (histories/s): "}), -1);
}

TEST(EngineReports, ParticleCountsAllOrNone) {
    const std::string key(RepKeyParticles);
    struct Case {
        std::vector<std::string> lines;
        bool ok;
        double e, p, q;
    };
    const std::vector<Case> cases = {
        {{key, "#   10", "#   2000", "#   3", "#   2013"}, true, 10, 2000, 3},
        {{key, "#   10", "#   2000", "#   3"}, true, 10, 2000, 3},
        {{key, "#   10", "#   2000"}, false, -1, -1, -1},
        {{key, "#   10", "#   3000000000", "#   3"}, false, -1, -1, -1}, // above 32 bits
        {{key, "#   10", "#   1.5", "#   3"}, false, -1, -1, -1},
        {{"# other", "#   10", "#   20", "#   3"}, false, -1, -1, -1},
    };
    for (const auto& c : cases) {
        double e = 7, p = 7, q = 7;
        EXPECT_EQ(GetParticlesFromReport(key, c.lines, e, p, q), c.ok) << c.lines.size();
        EXPECT_EQ(e, c.e);
        EXPECT_EQ(p, c.p);
        EXPECT_EQ(q, c.q);
    }
}

TEST(EngineReports, SeedsOnlyAsExactlyTwoIntegers) {
    struct Case {
        std::string line;
        bool ok;
        uint32_t s1, s2;
    };
    const std::vector<Case> cases = {
        {" 123 456", true, 123, 456},   {"#  2147483562   2147483398 #", true, 2147483562u, 2147483398u},
        {" 1 2 3", false, 0, 0},        {" 12", false, 0, 0},
        {" 12 x", false, 0, 0},         {" -1 5", false, 0, 0},
        {" 4294967296 5", false, 0, 0}, {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t a = 0, b = 0;
        EXPECT_EQ(GetSeedsFromReport({"x", "Last random seeds:", c.line}, a, b), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(a, c.s1);
            EXPECT_EQ(b, c.s2);
        }
    }
    uint32_t a = 0, b = 0;
    EXPECT_FALSE(GetSeedsFromReport({"Last random seeds:"}, a, b));
}

TEST(EngineReports, EngineSummaryKeysAndValues) {
    const std::vector<std::string> full = {
        "zelEasy", "No. of histories simulated:", " 2000",     "Elapsed CPU time (s), excluding init:",
        " 0.10",   "CPU Speed (histories/s):",    " 20000.00", "Last random seeds:",
        " 11 22"};
    EngineSummary s = ReadEngineSummary(full);
    EXPECT_TRUE(s.Complete());
    EXPECT_EQ(s.histories.value_or(-1), 2000);
    EXPECT_EQ(s.cpuTime.value_or(-1), 0.1);
    EXPECT_EQ(s.speed.value_or(-1), 20000);
    EXPECT_TRUE(s.seedsRead);
    EXPECT_EQ(s.seed1, 11u);
    EXPECT_EQ(s.seed2, 22u);

    auto without = [&](std::size_t keyLine) {
        auto l = full;
        l.erase(l.begin() + static_cast<long>(keyLine), l.begin() + static_cast<long>(keyLine) + 2);
        return ReadEngineSummary(l);
    };
    for (std::size_t k : {1u, 3u, 5u, 7u}) EXPECT_FALSE(without(k).Complete()) << k;
    EXPECT_FALSE(without(1).histories);
    EXPECT_FALSE(without(7).seedsRead);

    auto bad = full;
    bad[2] = " many";
    bad[8] = " 11 22 33";
    s = ReadEngineSummary(bad);
    EXPECT_TRUE(s.Complete()); // the keys are there ...
    EXPECT_FALSE(s.histories); // ... but these values are missing
    EXPECT_FALSE(s.seedsRead);
}

TEST(EngineReports, CommandFileLines) {
    EXPECT_EQ(CommandChangeLines(125000, 3600, 30.9),
              (std::vector<std::string>{" 1     # Histories", " 125000", " 2     # Time ", " 3600",
                                        " 3     # Refresh time for report", " 30"}));
    EXPECT_EQ(CommandChangeLines(1e14, 1e8, 2e7)[1], " 100000000000000");
    EXPECT_EQ(CommandChangeLines(1e14, 1e8, 2e7)[5], " 20000000");
    EXPECT_EQ(CommandStopLines(), (std::vector<std::string>{" 1     # more histories:", " 0"}));
    EXPECT_EQ(CommandReportLines(60), (std::vector<std::string>{" 3", " 60"}));
}

TEST(EngineReports, CommandFileReplacesTheOldOneWhole) {
    vtest::TempDir tmp;
    ASSERT_TRUE(WriteCommandFile(tmp.path(), CommandReportLines(60)));
    EXPECT_EQ(vtest::readFile(tmp / "Command.in"), " 3\n 60\n");
    ASSERT_TRUE(WriteCommandFile(tmp.path(), CommandStopLines()));
    EXPECT_EQ(vtest::readFile(tmp / "Command.in"), " 1     # more histories:\n 0\n");
    // Nothing but the file itself is left in the folder.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(tmp.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    std::string error;
    EXPECT_FALSE(WriteCommandFile(tmp / "missing-folder", CommandStopLines(), &error));
    EXPECT_FALSE(error.empty());
}
