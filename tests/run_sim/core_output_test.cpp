// A program's output read in bounded pieces: the head and tail kept for the
// process log, the engine's summary picked out of any length of output, and a
// real stand-in engine that writes megabytes.
#include "sim_support.h"

#include "model/TextFile.h"
#include "run/SimCoreOutput.h"
#include "support/write_failure.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <numeric>
#include <random>

using namespace voren;
using namespace simtest;

namespace {

std::vector<std::string> Fed(TOutputHeadTail& kept, std::string_view text, std::size_t piece,
                             uint64_t* leftOut = nullptr) {
    for (std::size_t i = 0; i < text.size(); i += piece) kept.Add(text.substr(i, piece));
    return kept.Lines(leftOut);
}

const std::string LeftOutLine8 = "> \u2026 8 bytes left out \u2026";

} // namespace

TEST(OutputHeadTail, KeepsWholeLinesOfTheHeadAndTheTailWithTheCountLeftOut) {
    struct Case {
        const char* name;
        std::size_t head, tail;
        std::string text;
        std::vector<std::string> lines;
        uint64_t leftOut;
    };
    const std::vector<Case> cases = {
        {"all kept", 10, 14, "aaa\nbbb\nccc\nddd\neee\nfff\n", {"aaa", "bbb", "ccc", "ddd", "eee", "fff"}, 0},
        // Head "aaa\nbbb\ncc" ends inside a line, tail "d\neee\nfff\n" starts inside one.
        {"cut inside lines", 10, 10, "aaa\nbbb\nccc\nddd\neee\nfff\n", {"aaa", "bbb", LeftOutLine8, "eee", "fff"}, 8},
        // Both cuts fall on line ends: nothing more is dropped.
        {"cut on line ends", 8, 8, "aaa\nbbb\nccc\nddd\neee\nfff\n", {"aaa", "bbb", LeftOutLine8, "eee", "fff"}, 8},
        // A CR LF whose CR fell out: its LF is no line of the tail.
        {"CR LF split", 10, 11, "aaa\r\nbbb\r\nccc\r\nddd\r\neee\r\nfff\r\n",
         {"aaa", "bbb", "> \u2026 10 bytes left out \u2026", "eee", "fff"}, 10},
        // One long line: the head and tail are parts of it.
        {"no line end", 4, 4, "0123456789abcdef", {"0123", "> \u2026 8 bytes left out \u2026", "cdef"}, 8},
        {"no head", 0, 8, "aaa\nbbb\nccc\nddd\n", {"> \u2026 8 bytes left out \u2026", "ccc", "ddd"}, 8},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{1000}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            TOutputHeadTail kept(c.head, c.tail);
            uint64_t left = 99;
            EXPECT_EQ(Fed(kept, c.text, piece, &left), c.lines);
            EXPECT_EQ(left, c.leftOut);
            EXPECT_EQ(kept.Total(), c.text.size());
        }
    }
}

TEST(OutputHeadTail, NeverHoldsMoreThanItsHeadAndTail) {
    constexpr std::size_t Head = 4096, Tail = 8192;
    TOutputHeadTail kept(Head, Tail);
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> size(1, 200000);
    std::string piece;
    std::string last; // the last bytes fed, kept by the test
    uint64_t total = 0;
    int64_t line = 0;
    while (total < 50u << 20) {
        piece.clear();
        const std::size_t n = size(rng);
        while (piece.size() < n) piece += "line " + std::to_string(++line) + " of the output\n";
        kept.Add(piece);
        total += piece.size();
        last = (last + piece).substr((last + piece).size() > Tail ? (last + piece).size() - Tail : 0);
        EXPECT_LE(kept.Held(), Head + Tail);
    }
    EXPECT_EQ(kept.Total(), total);
    uint64_t left = 0;
    const std::vector<std::string> lines = kept.Lines(&left);
    EXPECT_EQ(lines.front(), "line 1 of the output");
    EXPECT_EQ(lines.back(), "line " + std::to_string(line) + " of the output");
    // What is not left out is what the lines hold, each with its LF.
    const uint64_t shown = std::accumulate(lines.begin(), lines.end(), uint64_t{0},
                                           [](uint64_t s, const std::string& l) { return s + l.size() + 1; });
    const std::string marker = "> \u2026 " + std::to_string(left) + " bytes left out \u2026";
    const auto at = std::find(lines.begin(), lines.end(), marker);
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(left + shown - (marker.size() + 1), total);
    // The tail is the end of the stream from its first whole line.
    std::string tail;
    for (auto it = at + 1; it != lines.end(); ++it) tail += *it + "\n";
    EXPECT_EQ(last.substr(last.size() - tail.size()), tail);
    EXPECT_GT(tail.size(), Tail - 40);
}

// The scanner finds what ReadEngineSummary finds in all the lines, whatever
// the pieces the bytes come in.
TEST(EngineSummaryScanner, FindsWhatTheWholeOutputHolds) {
    const std::string summary = "No. of histories simulated:\n 20000\nElapsed CPU time (s), excluding init:\n"
                                " 1.50\nCPU Speed (histories/s):\n 13333.33\nLast random seeds:\n 123 456\n";
    const std::vector<std::pair<const char*, std::string>> outputs = {
        {"plain", "zelEasy\n" + summary},
        {"CR LF", "zelEasy\r\nNo. of histories simulated:\r\n 20000\r\nElapsed CPU time (s), excluding init:\r\n"
                  " 1.5\r\nCPU Speed (histories/s):\r\n 7\r\nLast random seeds:\r\n 1 2\r\n"},
        {"CR", "x\rno. of HISTORIES simulated:\r#  42 #\rLast random seeds:\r# 5   6 #"},
        {"byte-order mark", "\xEF\xBB\xBFNo. of histories simulated:\n 9\n"},
        {"first key wins", summary + "No. of histories simulated:\n 1\nLast random seeds:\n 7 8\n"},
        {"key on the last line", "No. of histories simulated:\n 5\nLast random seeds:"},
        {"key on the last line, LF", "CPU Speed (histories/s):\n"},
        {"three seeds", "Last random seeds:\n 1 2 3\n"},
        {"seed out of range", "Last random seeds:\n 4294967296 2\n"},
        {"trailing blank on a key", "No. of histories simulated: \n 5\n"},
        {"value is the next key", "No. of histories simulated:\nElapsed CPU time (s), excluding init:\n 3\n"},
        {"value not a number", "CPU Speed (histories/s):\n fast\n"},
        {"blank value line", "CPU Speed (histories/s):\n\n 5\n"},
        {"long value of blanks", "CPU Speed (histories/s):\n" + std::string(5000, ' ') + "12.5" +
                                     std::string(3000, ' ') + "\nLast random seeds:\n 1" + std::string(9000, ' ') +
                                     "2\n"},
        {"long lines around", std::string(100000, 'x') + "\n" + summary + std::string(70000, '#') + "\n"},
        {"not UTF-8", "caf\xE9\n" + summary},
        {"nothing", ""},
    };
    for (const auto& [name, text] : outputs) {
        const EngineSummary whole = ReadEngineSummary(SplitTextLines(text));
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::string(name) + ", pieces of " + std::to_string(piece));
            TEngineSummaryScanner scanner;
            for (std::size_t i = 0; i < text.size(); i += piece) scanner.Add(std::string_view(text).substr(i, piece));
            const EngineSummary s = scanner.Finish();
            EXPECT_EQ(s.hasHistories, whole.hasHistories);
            EXPECT_EQ(s.hasCpuTime, whole.hasCpuTime);
            EXPECT_EQ(s.hasSpeed, whole.hasSpeed);
            EXPECT_EQ(s.hasSeeds, whole.hasSeeds);
            EXPECT_EQ(s.histories, whole.histories);
            EXPECT_EQ(s.cpuTime, whole.cpuTime);
            EXPECT_EQ(s.speed, whole.speed);
            EXPECT_EQ(s.seedsRead, whole.seedsRead);
            EXPECT_EQ(s.seed1, whole.seed1);
            EXPECT_EQ(s.seed2, whole.seed2);
        }
    }
    // The cases above do find values (the comparison is not between two nothings).
    const EngineSummary plain = ReadEngineSummary(SplitTextLines(summary));
    ASSERT_TRUE(plain.Complete());
    EXPECT_EQ(plain.histories, 20000.0);
    EXPECT_TRUE(plain.seedsRead);
}

TEST(EngineSummaryScanner, AValueLineBeyondItsBoundDoesNotConvert) {
    TEngineSummaryScanner scanner;
    scanner.Add("No. of histories simulated:\n");
    scanner.Add(std::string(TEngineSummaryScanner::MaxValueBytes + 1, '1'));
    scanner.Add("\n");
    const EngineSummary s = scanner.Finish();
    EXPECT_TRUE(s.hasHistories);
    EXPECT_FALSE(s.histories.has_value());
}

TEST(EngineSummaryScanner, ReadsAFileOfAnyLengthInPieces) {
    vtest::TempDir tmp;
    const fs::path file = tmp / "zelEasy.out";
    std::string chatter;
    while (chatter.size() < (6u << 20)) chatter += "a line of chatter between the lines that matter\n";
    vtest::writeFile(file, chatter + "No. of histories simulated:\n 123456\nElapsed CPU time (s), excluding init:\n"
                                     " 2.5\nCPU Speed (histories/s):\n 49382.4\nLast random seeds:\n 17 19\n" +
                               chatter);
    EngineSummary s;
    ASSERT_TRUE(ScanEngineSummary(file, s));
    EXPECT_TRUE(s.Complete());
    EXPECT_EQ(s.histories, 123456.0);
    EXPECT_EQ(s.cpuTime, 2.5);
    EXPECT_EQ(s.speed, 49382.4);
    EXPECT_TRUE(s.seedsRead);
    EXPECT_EQ(s.seed1, 17u);
    EXPECT_EQ(s.seed2, 19u);
    std::string error;
    EXPECT_FALSE(ScanEngineSummary(tmp / "missing.out", s, &error));
    EXPECT_FALSE(error.empty());
}

// A real engine that writes megabytes around its summary: the summary is
// read, and the log keeps a bounded head and tail of the output.
TEST(SimCoreOutput, AChattyEngineCompletesWithABoundedLog) {
    constexpr int64_t Chatter = 6 << 20;
    vtest::TempDir tmp;
    ScopedEnv env({{"STANDIN_TIME_SCALE", "0.01"},
                   {"STANDIN_FAULT", "chatty"},
                   {"STANDIN_FAULT_PROC", ""},
                   {"STANDIN_CHATTER_BYTES", std::to_string(Chatter)}});
    auto project = MakeProject(tmp / "project");
    auto run = MakeRun(*project);
    TSimParams sP;
    sP.sHist = 100000;
    sP.sTime = 1e8;
    sP.uTime = 2;
    sP.ssMode = smHistories;
    sP.s1 = 5;
    sP.s2 = 7;
    auto core = MakeCore(run, 1, 1, sP);
    core->ProcStart();
    Drive(*core, 0.01, 3600000);
    const SimuProcInfo& pi = core->subProcInfo;
    ASSERT_EQ(pi.Status, ssStop) << LogText(*core).substr(0, 4000);
    // The summary, written before the last 3 MB of chatter, was read.
    EXPECT_EQ(pi.lastHist, 100000);
    EXPECT_TRUE(pi.lastSeedsRead);
    EXPECT_GT(pi.lastTime, 0);

    const fs::path out = core->StdOutFile();
    const std::string output = vtest::readFile(out);
    ASSERT_GT(output.size(), static_cast<std::size_t>(Chatter));
    const std::string log = vtest::readFile(core->logFile);
    EXPECT_EQ(log, LogText(*core));
    EXPECT_LT(log.size(), 2 * (LogOutputHeadBytes + LogOutputTailBytes));
    // One marker, and what it leaves out is the output less at most a head and a tail.
    const std::string mark = "> \u2026 ";
    const auto at = log.find(mark);
    ASSERT_NE(at, std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(log.find(mark, at + 1), std::string::npos);
    const uint64_t left = std::stoull(log.substr(at + mark.size()));
    const std::string end = " bytes left out \u2026";
    EXPECT_EQ(log.compare(log.find('\n', at) - end.size(), end.size(), end), 0) << log.substr(at, 80);
    EXPECT_LT(left, output.size());
    EXPECT_LE(output.size() - left, LogOutputHeadBytes + LogOutputTailBytes);
    // The log holds the first lines of the output and its last line.
    const std::vector<std::string> outLines = SplitTextLines(output);
    EXPECT_NE(log.find("\n" + outLines[0] + "\n"), std::string::npos);
    EXPECT_NE(log.find("\n" + outLines.back() + "\n>\n"), std::string::npos);
    // The summary lay in the part left out.
    EXPECT_EQ(log.find("Last random seeds:"), std::string::npos);
}

// The run's log takes its last lines in place: what it held stays byte for
// byte (line ends and bytes that are no UTF-8 included), and a write that
// fails leaves it as it was.
TEST(AppendLogLines, AppendsInPlaceWithoutTouchingWhatTheFileHolds) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"lines of every kind", "> CPU\r\n> caf\xE9\rlast\n", "> CPU\r\n> caf\xE9\rlast\n> one\n> two\n"},
        {"a last line without an end", "> Total", "> Total\n> one\n> two\n"},
        {"an empty file", "", "> one\n> two\n"},
    };
    vtest::TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = tmp / "projs3.log";
        vtest::writeFile(file, c.before);
        struct stat a {}, b {};
        ASSERT_EQ(::stat(file.c_str(), &a), 0);
        EXPECT_TRUE(AppendLogLines(file, {"> one", "> two"}));
        EXPECT_EQ(vtest::readFile(file), c.after);
        ASSERT_EQ(::stat(file.c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino) << "the file was replaced";
    }
    // No log, none made.
    EXPECT_FALSE(AppendLogLines(tmp / "none.log", {"> one"}));
    EXPECT_FALSE(fs::exists(tmp / "none.log"));
    // A full disk halfway through: the file keeps its old length.
    const fs::path file = tmp / "full.log";
    const std::string held = "> " + std::string(1000, 'x') + "\n";
    vtest::writeFile(file, held);
    const int code = vtest::WithFileSizeLimit(held.size() + 10, [&] {
        return AppendLogLines(file, {"> a line longer than the room left on the disk"}) ? 1 : 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(vtest::readFile(file), held);
}
