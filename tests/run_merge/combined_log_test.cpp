// The run's log: process logs joined, the performance report, the left-out
// processes, and no division by zero when nothing was simulated.
#include "merge_support.h"

#include <cmath>

using namespace voren;
namespace fs = std::filesystem;

namespace {

// Builds a request for three completed processes whose figures are easy to follow by hand. No logs
// are written here, so each test decides which process has one.
TMergeRequest LogRun(const fs::path& project, bool dose) {
    TMergeRequest r;
    r.ProjectFolder = project;
    r.Id = "P1";
    r.DoseTally = dose;
    r.LogName = "P1s3.log";
    // The third process has a speed of 321 but a time of 0, so its speed cannot be derived from
    // histories and time and has to be taken as given.
    const double hist[3] = {1000, 2000, 4000}, time[3] = {10, 40, 0}, speed[3] = {100, 50, 321};
    for (int k = 1; k <= 3; ++k) {
        TMergeProcess p;
        p.Proc = k;
        p.Folder = project / ("Proc" + std::to_string(k));
        // The folder exists even when a test writes no log into it, so a missing log is the only
        // thing that differs for that process.
        fs::create_directories(p.Folder);
        p.Completed = true;
        p.sumHist = hist[k - 1];
        p.sumTime = time[k - 1];
        p.sumSpeed = speed[k - 1];
        p.lastHist = static_cast<int64_t>(hist[k - 1]);
        p.lastTime = time[k - 1];
        // The field holds the square of histories times uncertainty, here with an uncertainty of
        // 2: 1000 histories give 4e6, 2000 give 16e6 and 4000 give 64e6. Squares in this form can
        // be added up across processes and divided by the squared total of histories afterwards.
        p.sumSigma = std::pow(hist[k - 1] * 2.0, 2);
        r.Processes.push_back(p);
    }
    return r;
}

// A failed read is recorded as a test failure but does not stop the test, so callers check the
// number of lines before they index into the result.
std::vector<std::string> Lines(const fs::path& f) {
    std::vector<std::string> v;
    EXPECT_TRUE(ReadTextLines(f, v));
    return v;
}

} // namespace

TEST(CombinedLog, JoinsLogsAndReportsPerformance) {
    vtest::TempDir dir;
    TMergeRequest r = LogRun(dir.path(), true);
    // Process 2 gets no log, which must leave a message in its place instead of failing the merge.
    // The log of process 3 ends in CR LF, yet its line is expected without the CR.
    vtest::writeFile(r.Processes[0].Folder / r.LogName, "log one\nline two\n");
    vtest::writeFile(r.Processes[2].Folder / r.LogName, "log three\r\n");
    std::string error;
    ASSERT_TRUE(WriteCombinedLog(r, error)) << error;
    const auto lines = Lines(dir / "P1s3.log");
    const std::vector<std::string> head{
        "log one",
        "line two",
        "***",
        "***",
        "*** Next process log ***",
        "***",
        "***",
        "***",
        "***",
        "***",
        "Log file not found for process no. 2",
        "***",
        "***",
        "log three",
        "> ",
        "> ",
        "> ",
        "> ********************************************************************",
        "> ",
        "> Final performance report:",
        "> ",
        "> ",
        "> CPU\t\thistories\ttime (s)\tspeed (histories/s)",
        "> --------------------------------------------------------------------"};
    // The five extra lines are the three process rows, the closing rule and the total row, which
    // are read by index below.
    ASSERT_GE(lines.size(), head.size() + 5);
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << i;
    size_t i = head.size();
    // The CPU column counts from 0 while Proc counts from 1, so process 1 appears as CPU 0.
    EXPECT_EQ(lines[i++], Format(">  %d\t\t%-12.0f\t%-12.1f\t%-6.2f", {0, 1000.0, 10.0, 100.0}));
    EXPECT_EQ(lines[i++], Format(">  %d\t\t%-12.0f\t%-12.1f\t%-6.2f", {1, 2000.0, 40.0, 50.0}));
    EXPECT_EQ(lines[i++], Format(">  %d\t\t%-12.0f\t%-12.1f\t%-6.2f", {2, 4000.0, 0.0, 321.0}));
    EXPECT_EQ(lines[i++], head.back());
    // The total time is the mean of the process times weighted by histories: (10000 + 80000 + 0) /
    // 7000 = 12.86 s. The total speed in this row is 7000 / 12.86 = 544.4, which is not the sum of
    // the speed column, 471.
    const double T = (1000 * 10 + 2000 * 40) / 7000.0;
    EXPECT_EQ(lines[i++], Format("%s\t%-12.0f\t%-12.1f\t%-6.2f", {"> Total:", 7000.0, T, 7000 / T}));
    // The integrated dose report over the sums.
    const double s2 = (4.0e6 + 16.0e6 + 64.0e6) / (7000.0 * 7000.0);
    // The first two terms are histories over time, 1000 / 10 and 2000 / 40. The sum of 471 feeds
    // the absolute efficiency, unlike the speed in the total row.
    const double speed = 100 + 50 + 321; // the third process has no final time
    const std::vector<std::string> dose{"> ",
                                        "> Integrated dose report:",
                                        ">   Average uncertainty (above 1/2 max score) in % [uncert]:",
                                        ">      " + Format("%6.3f", {std::sqrt(s2)}),
                                        ">   Intrinsic efficiency [N*uncert^2]^-1:",
                                        ">      " + Format("%3.6e", {1 / (s2 * 7000)}),
                                        ">   Absolute efficiency [t*uncert^2]^-1:",
                                        ">      " + Format("%3.6e", {speed / (s2 * 7000)}),
                                        "> ",
                                        "> Have a nice day.",
                                        "> ",
                                        "> ",
                                        "> "};
    // The exact count proves that nothing follows the dose report and that no line was written
    // twice.
    ASSERT_EQ(lines.size(), i + dose.size());
    for (size_t j = 0; j < dose.size(); ++j) EXPECT_EQ(lines[i + j], dose[j]) << j;
}

TEST(CombinedLog, LeftOutProcessesAndNothingSimulated) {
    vtest::TempDir dir;
    TMergeRequest r = LogRun(dir.path(), false);
    // Index 1 is process 2, whose row would carry the CPU number 1. The rows of the others keep
    // their numbers, so CPU 2 must still be there.
    r.Processes[1].Completed = false;
    std::string error;
    ASSERT_TRUE(WriteCombinedLog(r, error)) << error;
    auto lines = Lines(dir / "P1s3.log");
    const std::string text = vtest::readFile(dir / "P1s3.log");
    EXPECT_EQ(text.find(">  1\t\t"), std::string::npos) << "a process that did not complete is in the totals";
    EXPECT_NE(text.find(">  2\t\t"), std::string::npos);
    EXPECT_NE(text.find("> Process 2 did not complete: it is left out of the totals and of the merge."),
              std::string::npos);
    EXPECT_EQ(text.find("Integrated dose report"), std::string::npos);
    EXPECT_EQ(lines.back(), "> ");

    // Only the histories become zero; times and speeds stay as they were. Every mean would now
    // divide by zero, and the dose report is switched on so that its efficiencies are put to the
    // same test.
    for (auto& p : r.Processes) p.sumHist = 0;
    r.DoseTally = true;
    ASSERT_TRUE(WriteCombinedLog(r, error)) << error;
    const std::string none = vtest::readFile(dir / "P1s3.log");
    EXPECT_NE(none.find("> Total:\t0           \t-\t-"), std::string::npos) << none;
    // A division by zero does not stop a floating-point calculation but prints as nan or inf, so
    // the text itself is searched for both. A dash stands where a figure has no value.
    EXPECT_EQ(none.find("nan"), std::string::npos);
    EXPECT_EQ(none.find("inf"), std::string::npos);
    EXPECT_NE(none.find(">   Intrinsic efficiency [N*uncert^2]^-1:\n>      -\n"), std::string::npos);
}

TEST(CombinedLog, UnwritableLogFails) {
    vtest::TempDir dir;
    TMergeRequest r = LogRun(dir.path(), false);
    // The process folders still exist; only the destination is missing, so the failure comes from
    // writing the combined log.
    r.ProjectFolder = dir / "missing-folder";
    std::string error;
    EXPECT_FALSE(WriteCombinedLog(r, error));
    EXPECT_FALSE(error.empty());
}

TEST(CombinedLog, ALogThatCouldNotBeWrittenIsSaidSo) {
    vtest::TempDir dir;
    TMergeRequest r = LogRun(dir.path(), false);
    vtest::writeFile(r.Processes[0].Folder / r.LogName, "log one\n");
    vtest::writeFile(r.Processes[1].Folder / r.LogName, "log two, cut\n");
    // Process 2 has a log that is incomplete: the warning must come before its text, and the text
    // must still be kept. Process 3 has the flag and no file, so both messages are expected for
    // it.
    r.Processes[1].logWriteFailed = true;
    r.Processes[2].logWriteFailed = true; // and none at all
    std::string error;
    ASSERT_TRUE(WriteCombinedLog(r, error)) << error;
    const auto lines = Lines(dir / "P1s3.log");
    const std::vector<std::string> head{"log one",
                                        "***",
                                        "***",
                                        "*** Next process log ***",
                                        "***",
                                        "***",
                                        "***",
                                        "*** The log file of process no. 2 could not be written in full ***",
                                        "log two, cut",
                                        "***",
                                        "***",
                                        "*** Next process log ***",
                                        "***",
                                        "***",
                                        "***",
                                        "*** The log file of process no. 3 could not be written in full ***",
                                        "***",
                                        "***",
                                        "Log file not found for process no. 3",
                                        "***",
                                        "***",
                                        "> "};
    ASSERT_GE(lines.size(), head.size());
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << i;
}
