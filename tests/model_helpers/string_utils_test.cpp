#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

using namespace voren;

namespace {

struct SplitCase {
    std::string text;
    std::vector<std::string> words;
};

TEST(SplitWords, WordsAtBlanksOnly) {
    const std::vector<SplitCase> cases = {
        {"  a  b ", {"a", "b"}},
        {"", {}},
        {"     ", {}},
        {"x", {"x"}},
        {"a\tb c", {"a\tb", "c"}}, // a tab belongs to a word
        {"\t", {"\t"}},
        {"1.5 -2e3   foo#bar", {"1.5", "-2e3", "foo#bar"}},
    };
    for (const auto& c : cases) {
        bool truncated = true;
        EXPECT_EQ(SplitWords(c.text, &truncated), c.words) << "'" << c.text << "'";
        EXPECT_FALSE(truncated);
        EXPECT_EQ(SplitWords2(c.text), c.words) << "'" << c.text << "'";
    }
}

TEST(SplitWords, MoreWordsThanTheLimitAreReportedAndDropped) {
    for (int n : {399, 400, 401, 1000}) {
        std::string line;
        for (int k = 0; k < n; ++k) line += " w" + std::to_string(k);
        bool truncated = false;
        const sList words = SplitWords(line, &truncated);
        const int expect = std::min(n, limits::MaxWordsPerLine);
        ASSERT_EQ(static_cast<int>(words.size()), expect) << n;
        EXPECT_EQ(truncated, n > limits::MaxWordsPerLine) << n;
        EXPECT_EQ(words.front(), "w0");
        EXPECT_EQ(words.back(), "w" + std::to_string(expect - 1));
    }
    bool truncated = false;
    EXPECT_EQ(SplitWords("a b c", &truncated, 2), (sList{"a", "b"}));
    EXPECT_TRUE(truncated);
}

TEST(SplitByChar, NoEmptyParts) {
    EXPECT_EQ(SplitByChar(";x;;y", ';'), (sList{"x", "y"}));
    EXPECT_EQ(SplitByChar(";;;", ';'), sList{});
    EXPECT_EQ(SplitByChar("a, b,", ','), (sList{"a", " b"}));
    EXPECT_EQ(SplitByChar("1\\2\\3", '\\'), (sList{"1", "2", "3"}));
    EXPECT_EQ(SplitByChar("a b", ';'), sList{"a b"});
}

TEST(StringOps, RemoveRepeatBlank) {
    EXPECT_EQ(RemoveChar("a-b--c-", '-'), "abc");
    EXPECT_EQ(RemoveChar("", '-'), "");
    EXPECT_EQ(RemoveChar("---", '-'), "");
    EXPECT_EQ(RepeatStr("ab", 3), "ababab");
    EXPECT_EQ(RepeatStr("ab", 1), "ab");
    EXPECT_EQ(RepeatStr("ab", 0), "");
    EXPECT_EQ(RepeatStr("ab", -2), "");
    EXPECT_TRUE(IsBlankLine(""));
    EXPECT_TRUE(IsBlankLine("    "));
    EXPECT_FALSE(IsBlankLine(" \t "));
    EXPECT_FALSE(IsBlankLine("  a"));
}

TEST(FastPos, OneBasedSearchFromOffset) {
    struct Case {
        std::string sub, s;
        int offset, expect;
    };
    const std::vector<Case> cases = {
        {"b", "abcb", 1, 2},     {"b", "abcb", 2, 2},  {"b", "abcb", 3, 4},  {"b", "abcb", 4, 4},
        {"b", "abcb", 5, 0},     {"cb", "abcb", 3, 3}, {"cb", "abcb", 4, 0}, {"abcb", "abcb", 1, 1},
        {"abcbx", "abcb", 1, 0}, {"x", "abcb", 1, 0},  {"", "abcb", 1, 0},   {"a", "", 1, 0},
        {"a", "abca", 0, 0},     {"a", "abca", -3, 0}, {"a", "abca", 2, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FastPos(c.sub, c.s, c.offset), c.expect) << c.sub << " in " << c.s << " from " << c.offset;
}

TEST(StrToIntDigits, DigitsAndSignsOnly) {
    struct Case {
        std::string text;
        int32_t expect;
    };
    const std::vector<Case> cases = {
        {" 12 mm", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+", 0},
        {"-12", -12},
        {"+7", 7},
        {"1 2", 12},
        {"1-2", 0},
        {"+-3", 0},
        {"--3", 0},
        {"3-", 0},
        {"x-4.0y", -40}, // the point is dropped like any other character
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", 0},
        {"99999999999", 0},
        {"007", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToIntDigits(c.text), c.expect) << "'" << c.text << "'";
}

// ---- Commented text files ----------------------------------------------------------

TEST(CommentedLineReader, ClassicStatusCodes) {
    CommentedLineReader r({"# head", "1 2", "3 4"});
    std::string s;
    int err = -5;
    r.ReadDataLine(s, err);
    EXPECT_EQ(s, "1 2");
    EXPECT_EQ(err, 0);
    r.ReadDataLine(s, err);
    EXPECT_EQ(s, "3 4");
    EXPECT_EQ(err, 11); // the last data line comes with 11 but is a data line
    r.ReadDataLine(s, err);
    EXPECT_EQ(err, -1);
}

TEST(CommentedLineReader, OnlyCommentsLeftGivesMinusOne) {
    CommentedLineReader r({"1", "# a", "   ", "", "x # y"});
    std::string s;
    int err = 0;
    r.ReadDataLine(s, err);
    EXPECT_EQ(s, "1");
    EXPECT_EQ(err, 0);
    r.ReadDataLine(s, err);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(s, "x # y"); // the last line read
    EXPECT_TRUE(r.AtEnd());

    CommentedLineReader empty;
    empty.ReadDataLine(s, err);
    EXPECT_EQ(err, -1);
}

TEST(CommentedLineReader, NextDataLineReturnsEveryDataLine) {
    const std::vector<std::string> lines = {"# head", "", "1 2", "  ", "\t", "#", "3 4", "5 6 # note", "7 8"};
    CommentedLineReader r(lines);
    std::vector<std::string> got;
    while (auto l = r.NextDataLine()) got.push_back(*l);
    EXPECT_EQ(got, (std::vector<std::string>{"1 2", "\t", "3 4", "7 8"}));
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(r.LinesRead(), lines.size());

    // The same data lines through the classic form, processing the one that comes with 11.
    CommentedLineReader c(lines);
    std::vector<std::string> classic;
    std::string s;
    int err = 0;
    do {
        c.ReadDataLine(s, err);
        if (err != -1) classic.push_back(s);
    } while (err == 0);
    EXPECT_EQ(classic, got);
}

TEST(CommentedLineReader, ReadLineNoComment) {
    CommentedLineReader r({"a", "# c", " ", "b"});
    std::string s;
    int err = 0;
    EXPECT_TRUE(r.ReadLineNoComment(s, err));
    EXPECT_EQ(s, "a");
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(r.ReadLineNoComment(s, err));
    EXPECT_EQ(s, "# c");
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(r.ReadLineNoComment(s, err));
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(r.ReadLineNoComment(s, err));
    EXPECT_EQ(s, "b");
    EXPECT_EQ(err, 11);
    EXPECT_FALSE(r.ReadLineNoComment(s, err));
    EXPECT_EQ(s, "");
    EXPECT_EQ(err, 11);
}

TEST(CommentedLineReader, SkipToCommentLine) {
    CommentedLineReader r({"a", "b", "# one", "c", "#two"});
    std::string s;
    int err = 0;
    r.SkipToCommentLine(s, err);
    EXPECT_EQ(s, "# one");
    EXPECT_EQ(err, 0);
    r.SkipToCommentLine(s, err);
    EXPECT_EQ(s, "#two");
    EXPECT_EQ(err, 11);

    CommentedLineReader none({"a", "b"});
    none.SkipToCommentLine(s, err);
    EXPECT_EQ(s, "b");
    EXPECT_EQ(err, 11);
}

// ---- Bits -------------------------------------------------------------------

// Bit-by-bit reference for RemoveBit.
uint64_t removeBitReference(uint64_t v, int bit) {
    uint64_t r = 0;
    int out = 0;
    for (int b = 0; b < 64; ++b) {
        if (b == bit - 1) continue;
        if ((v >> b) & 1u) r |= uint64_t{1} << out;
        ++out;
    }
    return r;
}

TEST(Bits, BitValueMasksTheShift) {
    EXPECT_EQ(BitValue(0), 1u);
    EXPECT_EQ(BitValue(5), 32u);
    EXPECT_EQ(BitValue(63), uint64_t{1} << 63);
    EXPECT_EQ(BitValue(64), 1u);
    EXPECT_EQ(BitValue(65), 2u);
    EXPECT_EQ(BitValue(-1), uint64_t{1} << 63);
}

TEST(Bits, TestAndSetUseBitMod32) {
    EXPECT_TRUE(TestBit(0x80000000u, 31));
    EXPECT_TRUE(TestBit(0x80000000u, 63));
    EXPECT_FALSE(TestBit(0x80000000u, 30));
    EXPECT_TRUE(TestBit(1u, 32));
    EXPECT_EQ(SetBitTo(0u, 3, true), 8u);
    EXPECT_EQ(SetBitTo(0xFFu, 3, false), 0xF7u);
    EXPECT_EQ(SetBitTo(0u, 35, true), 8u);
    EXPECT_EQ(SetBitTo(0u, 31, true), 0x80000000u);
    EXPECT_EQ(SetBitTo(8u, 3, true), 8u);
    EXPECT_EQ(SetBitTo(0u, 3, false), 0u);
}

TEST(Bits, RemoveBit) {
    EXPECT_EQ(RemoveBit(11, 2), 5u);
    EXPECT_EQ(RemoveBit(0xF0F0u, 1), 0x7878u);
    EXPECT_EQ(RemoveBit(~uint64_t{0}, 64), ~uint64_t{0} >> 1);
    EXPECT_EQ(RemoveBit(uint64_t{1} << 63, 64), 0u);
    EXPECT_EQ(RemoveBit(uint64_t{1} << 63, 63), uint64_t{1} << 62);
    EXPECT_EQ(RemoveBit(12345, 0), 12345u);
    EXPECT_EQ(RemoveBit(12345, 65), 12345u);
    std::mt19937_64 rng(7);
    for (int k = 0; k < 50; ++k) {
        const uint64_t v = rng();
        for (int bit = 1; bit <= 64; ++bit) ASSERT_EQ(RemoveBit(v, bit), removeBitReference(v, bit)) << bit;
    }
}

// ---- Arrays and sorting ----------------------------------------------------------

TEST(Arrays, ReverseFirstN) {
    std::vector<int32_t> a = {1, 2, 3, 4, 5};
    ReverseIntArray(a, 3);
    EXPECT_EQ(a, (std::vector<int32_t>{3, 2, 1, 4, 5}));
    ReverseIntArray(a, 0);
    ReverseIntArray(a, -1);
    EXPECT_EQ(a, (std::vector<int32_t>{3, 2, 1, 4, 5}));
    ReverseIntArray(a, 99); // clipped to the array
    EXPECT_EQ(a, (std::vector<int32_t>{5, 4, 1, 2, 3}));
    std::vector<double> d = {0.5, 1.5, 2.5, 3.5};
    ReverseDoubleArray(d, 4);
    EXPECT_EQ(d, (std::vector<double>{3.5, 2.5, 1.5, 0.5}));
}

TEST(QuickSortIndexed, IndexFollowsValues) {
    std::vector<double> v = {3, 1, 2};
    std::vector<int32_t> idx = {0, 1, 2};
    QuickSortIndexed(v, idx, 0, 2);
    EXPECT_EQ(v, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(idx, (std::vector<int32_t>{1, 2, 0}));

    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pick(0, 20); // many equal values
    for (int n : {1, 2, 10, 1000}) {
        std::vector<double> orig(n);
        for (auto& x : orig) x = pick(rng) * 0.5 - 3;
        std::vector<double> vals = orig;
        std::vector<int32_t> index(n);
        std::iota(index.begin(), index.end(), 0);
        QuickSortIndexed(vals, index, 0, n - 1);
        EXPECT_TRUE(std::is_sorted(vals.begin(), vals.end()));
        std::vector<int32_t> seen = index;
        std::sort(seen.begin(), seen.end());
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(seen[k], k); // a permutation
            ASSERT_EQ(vals[k], orig[index[k]]);
        }
    }
}

TEST(QuickSortIndexed, SubRangeAndBadRanges) {
    std::vector<double> v = {9, 5, 4, 3, 0};
    std::vector<int32_t> idx = {0, 1, 2, 3, 4};
    QuickSortIndexed(v, idx, 1, 3);
    EXPECT_EQ(v, (std::vector<double>{9, 3, 4, 5, 0}));
    EXPECT_EQ(idx, (std::vector<int32_t>{0, 3, 2, 1, 4}));
    const auto v0 = v;
    const auto i0 = idx;
    QuickSortIndexed(v, idx, -1, 3);
    QuickSortIndexed(v, idx, 0, 5);
    QuickSortIndexed(v, idx, 3, 1);
    std::vector<int32_t> shortIdx = {0, 1};
    QuickSortIndexed(v, shortIdx, 0, 4);
    EXPECT_EQ(v, v0);
    EXPECT_EQ(idx, i0);
}

TEST(QuickSortIndexed, NaNGoesLast) {
    std::vector<double> v = {2, NAN, 1, NAN, 0};
    std::vector<int32_t> idx = {0, 1, 2, 3, 4};
    QuickSortIndexed(v, idx, 0, 4);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 2);
    EXPECT_TRUE(std::isnan(v[3]) && std::isnan(v[4]));
    EXPECT_EQ(idx[0], 4);
    EXPECT_EQ(idx[2], 0);
}

TEST(SmallValues, MinMaxSwap) {
    EXPECT_EQ(MaxOf3(1, 3, 2), 3);
    EXPECT_EQ(MaxOf3(-1, -3, -2), -1);
    EXPECT_EQ(MinOf3(1, 3, 2), 1);
    EXPECT_EQ(MinOf3(4, 3, -2), -2);
    double a = 1, b = 2;
    SwapDouble(a, b);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
    int32_t i = 1, j = 2;
    SwapInt(i, j);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(j, 1);
}

// ---- Numbers -------------------------------------------------------------------

TEST(Numbers, MachineEpsilonIsTheHalvingLimit) {
    volatile double e = 1;
    do e = e / 2;
    while (1.0 + e > 1.0);
    EXPECT_EQ(MachineEpsilon(), e);
    EXPECT_EQ(MachineEpsilon(), std::ldexp(1.0, -53));
}

TEST(Numbers, LinearInterpolate) {
    struct Case {
        double x1, y1, x2, y2, x, expect;
    };
    const std::vector<Case> cases = {
        {0, 0, 10, 100, 5, 50},   {0, 0, 10, 100, 10, 100}, {0, 0, 10, 100, 0, 0},
        {0, 0, 10, 100, 20, 200}, {0, 0, 10, 100, -5, -50}, {2, 7, 2, 9, 3, 7}, // equal x gives y1
        {1, 4, 3, 4, 100, 4},     {10, 100, 0, 0, 5, 50},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(LinearInterpolate(c.x1, c.y1, c.x2, c.y2, c.x), c.expect) << c.x;
}

TEST(Numbers, NiceAxisRange) {
    struct Case {
        double min, max;
        double lo, hi;
        int ticks, digits, err;
    };
    const std::vector<Case> cases = {
        {2, 7, 2, 7, 10, 2, 0},       {0, 100, 0, 100, 10, 2, 0},
        {0, 0.35, 0, 0.4, 8, 2, 0},   // e 0.1, four steps
        {-3, 3, -3, 3, 12, 2, 0},     // six steps
        {-37, 37, -40, 40, 8, 1, 0},  // e 10, eight steps keep the digits
        {0, 99, 0, 100, 10, 1, 0},    // ten steps: one digit less
        {-5, -1, -5, -1, 8, 3, 0},    // k negative adds one digit
        {0.5, 10.4, 0, 11, 10, 2, 2}, // eleven steps
    };
    for (const auto& c : cases) {
        double lo = -1, hi = -1;
        int ticks = -1, digits = -1, err = -1;
        NiceAxisRange(c.min, c.max, lo, hi, ticks, digits, err);
        EXPECT_EQ(err, c.err) << c.min << ".." << c.max;
        EXPECT_DOUBLE_EQ(lo, c.lo) << c.min << ".." << c.max;
        EXPECT_DOUBLE_EQ(hi, c.hi) << c.min << ".." << c.max;
        EXPECT_EQ(ticks, c.ticks) << c.min << ".." << c.max;
        if (c.err == 0) {
            EXPECT_EQ(digits, c.digits) << c.min << ".." << c.max;
        }
    }
}

TEST(Numbers, NiceAxisRangeEmptyRange) {
    for (auto [mn, mx] : {std::pair{5.0, 5.0}, std::pair{7.0, 2.0}}) {
        double lo = 0, hi = 0;
        int ticks = 0, digits = 42, err = 0;
        NiceAxisRange(mn, mx, lo, hi, ticks, digits, err);
        EXPECT_EQ(err, 1);
        EXPECT_EQ(lo, mn);
        EXPECT_EQ(hi, mx);
        EXPECT_EQ(ticks, 10);
        EXPECT_EQ(digits, 42); // untouched
    }
}

} // namespace

namespace {

TEST(CommentedLineReader, LastLineOfAFileWithoutLineEndIsRead) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "t.txt", "# head\r\n1 2\r\n\r\n3 4");
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadTextLines(dir / "t.txt", lines));
    CommentedLineReader r(std::move(lines));
    std::vector<std::string> got;
    while (auto l = r.NextDataLine()) got.push_back(*l);
    EXPECT_EQ(got, (std::vector<std::string>{"1 2", "3 4"}));
}

} // namespace
