// The quick paths of the formatter and the text-file reader against plain
// references: fixed-point text against the exact decimal expansion rounded
// half away from zero by hand, line splitting and UTF-8 checks against
// byte-by-byte versions.
#include "model/Format.h"
#include "model/TextFile.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Reference(double v, int decimals) {
    static char buf[2000];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, 1100);
    std::string s(buf, res.ptr);
    const size_t point = s.find('.');
    std::string digits = s.substr(0, point) + s.substr(point + 1, static_cast<size_t>(decimals));
    const char next = s[point + 1 + static_cast<size_t>(decimals)];
    if (next >= '5') {
        int i = static_cast<int>(digits.size()) - 1;
        while (i >= 0 && digits[static_cast<size_t>(i)] == '9') digits[static_cast<size_t>(i--)] = '0';
        if (i < 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[static_cast<size_t>(i)];
    }
    const size_t intLen = digits.size() - static_cast<size_t>(decimals);
    std::string out = digits.substr(0, intLen);
    if (decimals > 0) out += "." + digits.substr(intLen);
    const bool zero = out.find_first_not_of("0.") == std::string::npos;
    return (std::signbit(v) && !zero) ? "-" + out : out;
}

} // namespace

TEST(FormatFixedReference, RandomValuesAndTies) {
    std::mt19937_64 rng(20261217);
    std::uniform_real_distribution<double> mant(-1.0, 1.0);
    std::uniform_int_distribution<int> exp10(-9, 14);
    std::uniform_int_distribution<int> dec(0, 17);
    for (int n = 0; n < 200000; ++n) {
        const int d = dec(rng);
        double v = mant(rng) * std::pow(10.0, exp10(rng));
        if (n % 4 == 0)
            v = std::ldexp(std::round(std::ldexp(v, d + 1)), -(d + 1)); // exact ties and short values
        ASSERT_EQ(voren::FloatToStrF(v, d), Reference(v, d)) << v << " with " << d;
    }
    for (double v : {0.125, -0.125, 2.5, -2.5, 0.0, -0.0, 1e-300, -1e-300, 0.5, 1.0005, 999.995})
        for (int d = 0; d <= 17; ++d)
            EXPECT_EQ(voren::FloatToStrF(v, d), Reference(v, d)) << v << " with " << d;
}

namespace {

std::vector<std::string> SplitReference(const std::string& b) {
    std::vector<std::string> out;
    std::string cur;
    bool open = false;
    for (size_t i = 0; i < b.size(); ++i) {
        if (b[i] == '\r' || b[i] == '\n') {
            out.push_back(cur);
            cur.clear();
            open = false;
            if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n') ++i;
        } else {
            cur += b[i];
            open = true;
        }
    }
    if (open) out.push_back(cur);
    return out;
}

} // namespace

TEST(TextFileReference, SplitsLikeTheByteByByteReader) {
    std::mt19937 rng(7);
    const char alphabet[] = {'a', 'b', '=', ' ', '\r', '\n', '\r', '\n'};
    for (int n = 0; n < 20000; ++n) {
        std::string b;
        const int len = static_cast<int>(rng() % 40);
        for (int i = 0; i < len; ++i) b += alphabet[rng() % sizeof alphabet];
        ASSERT_EQ(voren::SplitTextLines(b), SplitReference(b)) << testing::PrintToString(b);
    }
}

TEST(TextFileReference, Utf8CheckAcrossEightByteBlocks) {
    // A two-, three- and four-byte character at every offset of a block, whole and cut.
    for (const std::string ch : {"\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        for (size_t pad = 0; pad < 17; ++pad) {
            const std::string head(pad, 'x');
            EXPECT_TRUE(voren::IsValidUtf8(head + ch + "tail-of-text")) << pad;
            EXPECT_TRUE(voren::IsValidUtf8(head + ch)) << pad;
            EXPECT_FALSE(voren::IsValidUtf8(head + ch.substr(0, ch.size() - 1))) << pad;
            EXPECT_FALSE(voren::IsValidUtf8(head + ch.substr(0, ch.size() - 1) + "abcdefghij")) << pad;
            EXPECT_FALSE(voren::IsValidUtf8(head + "\xFC" + "abcdefghijklmnop")) << pad;
        }
    }
    EXPECT_TRUE(voren::IsValidUtf8(std::string(1000, 'k')));
    EXPECT_TRUE(voren::IsValidUtf8(""));
}
