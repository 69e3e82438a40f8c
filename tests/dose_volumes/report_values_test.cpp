// The reader of report data lines (in pieces, on all threads) against a
// reader that takes one line after the other as the comment-skipping line
// reader does: the same values, the same first error, on reports mixing line
// ends, comments, blank lines and refused lines, large enough to be read in
// parts on several threads and in more than one piece.
#include "dose/ReportValues.h"
#include "model/Format.h"
#include "model/StringUtils.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <omp.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace voren;

namespace {

// What a line gives: its value, or the code refusing it.
struct LineValue {
    double value = 0;
    int32_t code = 0;
};

// The value of a line: its first word; a line whose first word is "bad" is refused with 21.
LineValue FirstWord(std::string_view line) {
    LineValue r;
    const size_t a = line.find_first_not_of(' ');
    const size_t b = line.find(' ', a);
    const std::string_view w = line.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a);
    if (!ParseDouble(w, r.value)) r.code = 21;
    return r;
}

// The reader's column for FirstWord.
constexpr ReportColumn kFirstWord{1, 1, 21};

// One line after the other: the first `count` data lines, the code of the first that fails.
int OneByOne(const std::string& text, int64_t count, std::vector<double>& values) {
    const char* p = text.data();
    const char* end = p + text.size();
    if (text.size() >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    for (int64_t i = 0; i < count; ++i) {
        int code = -1;
        std::string_view line;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            if (!nl) nl = end;
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(nl - p)));
            line = std::string_view(p, size_t((cr ? cr : nl) - p));
            p = cr ? (cr + 1 == nl ? nl + 1 : cr + 1) : (nl < end ? nl + 1 : end);
            if (IsCommentLine(line) || IsBlankLine(line)) continue;
            code = p >= end ? 11 : 0;
            break;
        }
        if (code != 0) return code;
        const LineValue v = FirstWord(line);
        if (v.code != 0) return v.code;
        values[size_t(i)] = v.value;
    }
    return 0;
}

struct Made {
    std::string text;
    int64_t dataLines = 0;
};

// A report of about `bytes` bytes: numbered data lines with extra columns,
// comment lines, blank lines, LF, CR LF and CR ends, a refused line at each
// of `bad` (data-line indices), optionally a byte-order mark and a trailer.
Made Report(size_t bytes, uint32_t seed, const std::vector<int64_t>& bad, bool mark, bool trailer) {
    std::mt19937 rng(seed);
    Made m;
    if (mark) m.text = "\xEF\xBB\xBF";
    const char* ends[] = {"\n", "\r\n", "\r"};
    size_t b = 0;
    while (m.text.size() < bytes) {
        const uint32_t r = rng() % 100;
        const char* e = ends[rng() % 3];
        if (r < 4) {
            m.text += "# a comment " + std::to_string(rng()) + e;
        } else if (r < 6) {
            m.text += std::string(rng() % 4, ' ') + e;
        } else {
            const bool refused = b < bad.size() && bad[b] == m.dataLines;
            if (refused) ++b;
            m.text += refused ? std::string("bad 1 2") : Format("%3.6e %2.3e", {double(m.dataLines) * 0.5, 0.01});
            m.text += e;
            ++m.dataLines;
        }
    }
    if (trailer) m.text += "# trailer\n#\n";
    return m;
}

} // namespace

TEST(ReportValues, SameValuesAndFirstErrorAsOneLineAfterTheOther) {
    struct Case {
        const char* what;
        size_t bytes;
        std::vector<int64_t> bad;
        bool mark, trailer;
        int64_t countOffset; // count = data lines + offset
    };
    const Case cases[] = {
        {"small, all read", 2000, {}, false, true, 0},
        {"small, fewer asked", 2000, {}, true, true, -7},
        {"several parts, all read", 3 << 20, {}, false, true, 0},
        {"several parts, more asked than there are", 3 << 20, {}, false, true, 5},
        {"several parts, the last data line ends the file", 3 << 20, {}, false, false, 0},
        {"several parts, fewer asked than end the file", 3 << 20, {}, true, false, -1},
        {"several parts, refused lines", 3 << 20, {1000, 50000, 90000}, false, true, 0},
        {"refused line after all asked", 3 << 20, {60000}, false, true, -100000},
        {"two pieces, refused line in the second", 18 << 20, {650000}, true, true, 0},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Made m = Report(c.bytes, seed++, c.bad, c.mark, c.trailer);
        ASSERT_TRUE(c.bad.empty() || c.bad.back() < m.dataLines);
        vtest::TempDir dir;
        vtest::writeFile(dir / "r.txt", m.text);
        const int64_t count = std::max<int64_t>(0, m.dataLines + c.countOffset);
        std::vector<double> want(size_t(count), -1), got(size_t(count), -1);
        const int wantCode = OneByOne(m.text, count, want);
        int64_t lastProgress = 0;
        bool ordered = true;
        const int code = ReadReportValues(
            dir / "r.txt", count, kFirstWord,
            [&](int64_t first, const double* v, int64_t n) { std::copy_n(v, n, got.begin() + first); },
            [&](int64_t stored) {
                ordered = ordered && stored >= lastProgress;
                lastProgress = stored;
            });
        EXPECT_EQ(code, wantCode);
        EXPECT_TRUE(ordered);
        // Values up to the first failing line, none after it.
        EXPECT_EQ(got, want);
        if (code == 0) {
            EXPECT_EQ(lastProgress, count);
        }
    }
    EXPECT_EQ(ReadReportValues(
                  "/no/such/report", 3, kFirstWord, [](int64_t, const double*, int64_t) {}, nullptr),
              10);
}

// A report whose one data line is longer than a piece of the reader.
TEST(ReportValues, ALineLongerThanAPiece) {
    vtest::TempDir dir;
    const std::string text = "1.5" + std::string(17 << 20, ' ') + "x\n2.5\n# end\n";
    vtest::writeFile(dir / "r.txt", text);
    std::vector<double> got(2, 0);
    EXPECT_EQ(ReadReportValues(
                  dir / "r.txt", 2, kFirstWord,
                  [&](int64_t first, const double* v, int64_t n) { std::copy_n(v, n, got.begin() + first); },
                  nullptr),
              0);
    EXPECT_EQ(got, (std::vector<double>{1.5, 2.5}));
}

// The same values and the same first error on any number of threads, the
// progress told on the calling thread only and never less than before; a
// progress that throws leaves the reader with its exception.
TEST(ReportValues, SameOnAnyNumberOfThreadsWithProgressOnTheCallingThread) {
    const Made m = Report(7 << 20, 99, {123456}, true, true);
    vtest::TempDir dir;
    vtest::writeFile(dir / "r.txt", m.text);
    for (int64_t count : {m.dataLines, int64_t(123456), int64_t(200000)}) {
        std::vector<double> want(size_t(count), -1);
        const int wantCode = OneByOne(m.text, count, want);
        const int was = omp_get_max_threads();
        for (int threads : {1, 2, 5, 16}) {
            SCOPED_TRACE(testing::Message() << count << " asked, " << threads << " threads");
            omp_set_num_threads(threads);
            std::vector<double> got(size_t(count), -1);
            std::vector<int> stores(size_t(count), 0);
            const auto caller = std::this_thread::get_id();
            bool onCaller = true, ordered = true;
            int64_t last = 0;
            const int code = ReadReportValues(
                dir / "r.txt", count, kFirstWord,
                [&](int64_t first, const double* v, int64_t n) {
                    std::copy_n(v, n, got.begin() + first);
                    for (int64_t i = first; i < first + n; ++i) ++stores[size_t(i)];
                },
                [&](int64_t stored) {
                    onCaller = onCaller && std::this_thread::get_id() == caller;
                    ordered = ordered && stored >= last;
                    last = stored;
                });
            EXPECT_EQ(code, wantCode);
            EXPECT_EQ(got, want);
            EXPECT_TRUE(onCaller);
            EXPECT_TRUE(ordered);
            EXPECT_TRUE(std::all_of(stores.begin(), stores.end(), [](int s) { return s <= 1; })); // each once
            EXPECT_EQ(last, code == 0 ? count : std::min<int64_t>(count, 123456));
        }
        omp_set_num_threads(was);
    }
    // A progress that throws (a macro abort): on one thread it is told after
    // each piece, on many at least at the end.
    struct Stop {};
    const int was = omp_get_max_threads();
    for (int threads : {1, 16}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        int64_t storedThen = -1;
        EXPECT_THROW(ReadReportValues(
                         dir / "r.txt", m.dataLines, kFirstWord, [](int64_t, const double*, int64_t) {},
                         [&](int64_t stored) {
                             storedThen = stored;
                             throw Stop{};
                         }),
                     Stop);
        if (threads == 1) {
            EXPECT_LT(storedThen, 123456); // the first piece's values, well before the refused line
        }
    }
    omp_set_num_threads(was);
}

// Threads that parse pieces far ahead of the one being stored wait for it and
// go on: a report of many more pieces than threads, whose first values are
// stored slowly (the store goes over the whole text a few times), gives the
// values of one thread on any number of threads, each value stored once.
TEST(ReportValues, ThreadsFarAheadOfTheStoreWaitAndGiveTheSameValues) {
    const Made m = Report(16 << 20, 7, {}, false, true);
    vtest::TempDir dir;
    vtest::writeFile(dir / "r.txt", m.text);
    std::vector<double> want(size_t(m.dataLines), -1);
    ASSERT_EQ(OneByOne(m.text, m.dataLines, want), 0);
    const int was = omp_get_max_threads();
    for (int threads : {1, 2, 16}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        std::vector<double> got(size_t(m.dataLines), -1);
        std::vector<int> stores(size_t(m.dataLines), 0);
        uint64_t slow = 0;
        const int code = ReadReportValues(
            dir / "r.txt", m.dataLines, kFirstWord,
            [&](int64_t first, const double* v, int64_t n) {
                if (first == 0)
                    for (int pass = 0; pass < 4; ++pass)
                        for (char c : m.text) slow += static_cast<unsigned char>(c) ^ static_cast<uint64_t>(pass);
                std::copy_n(v, n, got.begin() + first);
                for (int64_t i = first; i < first + n; ++i) ++stores[size_t(i)];
            },
            nullptr);
        EXPECT_EQ(code, 0);
        EXPECT_GT(slow, 0u);
        EXPECT_TRUE(got == want);
        EXPECT_TRUE(std::all_of(stores.begin(), stores.end(), [](int s) { return s == 1; }));
    }
    omp_set_num_threads(was);
}

// A line's column as the reader takes it, against words split by hand:
// blanks only between words (tabs belong to a word and are trimmed at its
// ends by the number parser), a leading "+", too few columns, a column
// missing, no number, infinities.
TEST(ReportValues, ColumnOfALine) {
    struct Case {
        const char* line;
        ReportColumn column;
        int32_t code;
        double value;
    };
    const ReportColumn ct1{1, 2, 220}, ct2{2, 2, 220}, dose10{10, 10, 20}, unc11{11, 10, 20};
    const Case cases[] = {
        {"1.234567E-002 2.5E+000", ct1, 0, 1.234567E-002},
        {"1.234567E-002 2.5E+000", ct2, 0, 2.5},
        {"   7   8   ", ct2, 0, 8},
        {"+3.5 -0", ct1, 0, 3.5},
        {"+3.5 -0", ct2, 0, -0.0},
        {"\t4.25\t 1", ct1, 0, 4.25},
        {"4.25\t1 2", ct1, 21, 0},
        {"1.0", ct1, 220, 0},
        {"1.0\t2.0", ct2, 220, 0},
        {"abc 2", ct1, 21, 0},
        {"2 abc", ct2, 21, 0},
        {"inf 1", ct1, 21, 0},
        {"1 nan", ct2, 21, 0},
        {"+-1 2", ct1, 21, 0},
        {"1e400 2", ct1, 21, 0},
        {"0.1000000000000000055511151231257827 2", ct1, 0, 0.1},
        {"1 2 3 4 5 6 7 8 9 10.5", dose10, 0, 10.5},
        {"1 2 3 4 5 6 7 8 9 10.5", unc11, 21, 0},
        {"1 2 3 4 5 6 7 8 9 10.5 11.25 12", unc11, 0, 11.25},
        {"1 2 3 4 5 6 7 8 9", dose10, 20, 0},
        {"1 2 3 4 5 6 7 8 9", unc11, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        double v = -99;
        EXPECT_EQ(ReportColumnValue(c.line, c.column, v), c.code);
        if (c.code == 0) {
            EXPECT_EQ(std::memcmp(&v, &c.value, sizeof v), 0) << v; // to the bit, -0 included
        }
    }
}

// A column read as the words are split gives what ParseDouble gives the whole
// word, to the bit, on random words of number-like characters (the short
// form the engines write and every way out of it: signs, dots and exponents
// without digits, 16 digits, powers beyond 22, tabs, letters).
TEST(ReportValues, ColumnsAreParseDoubleOfTheirWords) {
    std::mt19937 rng(2024);
    const std::string alphabet = "0123456789012345678901234567890123456789..eE+-x\t";
    const ReportColumn first{1, 2, 220}, second{2, 2, 220};
    int numbers = 0;
    for (int n = 0; n < 200000; ++n) {
        std::string w;
        const size_t len = 1 + rng() % 22;
        for (size_t i = 0; i < len; ++i) w += alphabet[rng() % alphabet.size()];
        if (n % 3 == 0) w = Format("%3.6e", {std::ldexp(double(rng()), int(rng() % 200) - 100)});
        double want = -7, got1 = -7, got2 = -7;
        const bool ok = ParseDouble(w, want);
        const int32_t c1 = ReportColumnValue(w + " 1", first, got1),
                      c2 = ReportColumnValue("1 " + w, second, got2);
        ASSERT_EQ(c1, ok ? 0 : 21) << w;
        ASSERT_EQ(c2, ok ? 0 : 21) << w;
        if (ok) {
            ++numbers;
            ASSERT_EQ(std::memcmp(&got1, &want, sizeof want), 0) << w;
            ASSERT_EQ(std::memcmp(&got2, &want, sizeof want), 0) << w;
        }
    }
    EXPECT_GT(numbers, 60000);
}

// The whole reader (its fast scan of data lines and of the engines' number
// form) gives what ParseDouble gives each line's word, to the bit: random
// number-like words that ParseDouble takes, the engines' form with every
// count of digits and exponent length, leading blanks of any length so that
// words and line ends fall on every byte of the scan's blocks, every line end.
TEST(ReportValues, TheReaderGivesParseDoubleOfEveryWord) {
    std::mt19937 rng(77);
    const std::string alphabet = "0123456789012345678901234567890123456789..eE+-";
    const char* ends[] = {"\n", "\r\n", "\r"};
    std::string text;
    std::vector<double> want;
    std::vector<std::string> words;
    while (want.size() < 300000) {
        std::string w;
        switch (rng() % 4) {
        case 0: { // a random word
            const size_t len = 1 + rng() % 24;
            for (size_t i = 0; i < len; ++i) w += alphabet[rng() % alphabet.size()];
            break;
        }
        case 1: { // the engines' form, d.dddE±x with up to 16 digits and 4 exponent digits
            const int before = 1 + int(rng() % 3), after = int(rng() % 15);
            if (rng() % 4 == 0) w += '-';
            for (int i = 0; i < before; ++i) w += char('0' + rng() % 10);
            w += '.';
            for (int i = 0; i < after; ++i) w += char('0' + rng() % 10);
            w += rng() % 2 ? 'E' : 'e';
            w += rng() % 2 ? '-' : '+';
            const int digits = 1 + int(rng() % 4);
            for (int i = 0; i < digits; ++i) w += char('0' + rng() % (i == 0 && digits > 2 ? 3 : 10));
            break;
        }
        default:
            w = Format(rng() % 2 ? "%3.6e" : "%1.15e", {std::ldexp(double(rng()), int(rng() % 200) - 100)});
        }
        double v = 0;
        if (!ParseDouble(w, v)) continue;
        want.push_back(v);
        words.push_back(w);
        text += std::string(rng() % 70, ' ') + w + (rng() % 2 ? " 1.0E-02" : "") + ends[rng() % 3];
    }
    text += "# end\n";
    vtest::TempDir dir;
    vtest::writeFile(dir / "r.txt", text);
    std::vector<double> got(want.size(), -7);
    const int code = ReadReportValues(
        dir / "r.txt", int64_t(want.size()), kFirstWord,
        [&](int64_t first, const double* v, int64_t n) { std::copy_n(v, n, got.begin() + first); }, nullptr);
    ASSERT_EQ(code, 0);
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(double)), 0) << words[i] << " gave " << got[i];
}
