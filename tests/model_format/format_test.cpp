#include "model/Format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

using voren::Format;

namespace {

struct FloatCase {
    const char* fmt;
    double value;
    const char* expected;
};

class FormatFloat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FormatFloat, MatchesFileRules) {
    const auto& c = GetParam();
    EXPECT_EQ(Format(c.fmt, {c.value}), c.expected) << c.fmt << " of " << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Golden, FormatFloat,
    ::testing::Values(
        // %f: two decimals without a precision; half away from zero on exact ties
        FloatCase{"%f", 1.5, "1.50"}, FloatCase{"%f", -1.5, "-1.50"}, FloatCase{"%3.2f", 0.125, "0.13"},
        FloatCase{"%.0f", 2.5, "3"}, FloatCase{"%.0f", -2.5, "-3"}, FloatCase{"%.3f", 1.0005, "1.000"},
        FloatCase{"%8.4f", 3.14159265, "  3.1416"}, FloatCase{"%-8.1f", 3.14159265, "3.1     "},
        FloatCase{"%.2f", -0.001, "0.00"}, FloatCase{"%.2f", 999.996, "1000.00"},
        FloatCase{"%.8f", 0.5, "0.50000000"}, FloatCase{"%f", 0.0, "0.00"},
        FloatCase{"%.1f", 1e20, "100000000000000000000.0"},
        // %e: significant digits, upper-case E, sign, three exponent digits
        FloatCase{"%3.6e", 1.5, "1.50000E+000"}, FloatCase{"%12.4e", 0.5, "  5.000E-001"},
        FloatCase{"%e", 1.0, "1.00000000000000E+000"}, FloatCase{"%.6e", -1.23456e-5, "-1.23456E-005"},
        FloatCase{"%.3e", 9.9996, "1.00E+001"}, FloatCase{"%.2e", 0.0, "0.0E+000"},
        FloatCase{"%.4e", 1.5e300, "1.500E+300"}, FloatCase{"%.4e", 2.5e-310, "2.500E-310"},
        // %g: fixed or exponent form, exponent without "+" or leading zeros
        FloatCase{"%1.3g", 10000, "1E4"}, FloatCase{"%g", 10000, "10000"}, FloatCase{"%1.3g", 0.05, "0.05"},
        FloatCase{"%g", 0.00001, "0.00001"}, FloatCase{"%g", 0.000001, "1E-6"},
        FloatCase{"%-5.1g", 200, "2E2  "}, FloatCase{"%g", 1.5, "1.5"}, FloatCase{"%g", -0.25, "-0.25"},
        FloatCase{"%g", 0.0, "0"}, FloatCase{"%.3g", 12345, "1.23E4"}, FloatCase{"%.5g", 12345, "12345"},
        FloatCase{"%g", 0.1, "0.1"}, FloatCase{"%.3g", 1.0 / 3.0, "0.333"},
        // %n: groups of thousands
        FloatCase{"%n", 1234567.891, "1,234,567.89"}, FloatCase{"%.0n", 999, "999"},
        FloatCase{"%.0n", -1000, "-1,000"}, FloatCase{"%.1n", 123456.0, "123,456.0"}));

TEST(Format, IntegersTextAndPercent) {
    EXPECT_EQ(Format("%d", {42}), "42");
    EXPECT_EQ(Format("%d", {int64_t(-9000000000LL)}), "-9000000000");
    EXPECT_EQ(Format("%5d|%-5d|", {7, 7}), "    7|7    |");
    EXPECT_EQ(Format("%.3d", {7}), "007");
    EXPECT_EQ(Format("%03d", {7}), "007");
    EXPECT_EQ(Format("%x", {255}), "FF");
    EXPECT_EQ(Format("(%d)", {-2}), "(-2)");
    EXPECT_EQ(Format("%s=%s", {"KEY", std::string("value")}), "KEY=value");
    EXPECT_EQ(Format("%.2s", {"abc"}), "ab");
    EXPECT_EQ(Format("100%%"), "100%");
    EXPECT_EQ(Format("%3.0f %%", {45.4}), " 45 %");
    EXPECT_EQ(Format("Done 50%", {}), "Done 50"); // a lone trailing "%" is dropped
    EXPECT_EQ(Format("%*d", {4, 3}), "   3");
}

TEST(Format, MissingOrMismatchedArgumentsNeverThrow) {
    EXPECT_EQ(Format("a%db", {}), "ab");
    EXPECT_EQ(Format("%d", {"xyz"}), "");
    EXPECT_EQ(Format("%f", {"2.5"}), "2.50");
    EXPECT_EQ(Format("%d", {1e30}), "");
    EXPECT_EQ(Format("%f", {std::numeric_limits<double>::quiet_NaN()}), "NAN");
    EXPECT_EQ(Format("%q"), "%q");
    EXPECT_EQ(Format("%5.", {1}), "");
}

TEST(Parse, DoublesAcceptFileFormsAndRefuseTheRest) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", true, 1.5},  {" 0.50000000 ", true, 0.5},
        {"+2", true, 2},     {"-1.23456E-005", true, -1.23456e-5},
        {"1e4", true, 1e4},  {"\t3\t", true, 3},
        {".5", true, 0.5},   {"1,5", false, 0},
        {"", false, 0},      {"  ", false, 0},
        {"inf", false, 0},   {"nan", false, 0},
        {"1e999", false, 0}, {"1.5x", false, 0},
        {"+-1", false, 0},   {"0x10", false, 0},
        {"1.5 2", false, 0},
    };
    for (const auto& c : cases) {
        double v = -77;
        EXPECT_EQ(voren::ParseDouble(c.text, v), c.ok) << '"' << c.text << '"';
        EXPECT_DOUBLE_EQ(v, c.ok ? c.value : -77) << '"' << c.text << '"';
    }
}

TEST(Parse, Integers) {
    int32_t v = -1;
    EXPECT_TRUE(voren::ParseInt(" 42", v));
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(voren::ParseInt("+7", v));
    EXPECT_EQ(v, 7);
    EXPECT_FALSE(voren::ParseInt("2147483648", v));
    EXPECT_FALSE(voren::ParseInt("4.0", v));
    EXPECT_FALSE(voren::ParseInt("", v));
    EXPECT_EQ(v, 7);
    int64_t w = 0;
    EXPECT_TRUE(voren::ParseInt64("9000000000", w));
    EXPECT_EQ(w, 9000000000LL);
}

TEST(Parse, RoundTripsThroughFormat) {
    for (double d : {0.1, 1.0 / 3.0, 123456.789, -2.5e-7, 6.02214076e23}) {
        double back = 0;
        ASSERT_TRUE(voren::ParseDouble(voren::FloatToStr(d), back));
        EXPECT_EQ(back, d);
        ASSERT_TRUE(voren::ParseDouble(Format("%.17e", {d}), back));
        EXPECT_EQ(back, d);
    }
}

TEST(Rounding, HalfEvenTruncAndGuards) {
    struct Case {
        double v;
        int64_t round, trunc;
    } cases[] = {{0.5, 0, 0},    {1.5, 2, 1},    {2.5, 2, 2},
                 {-0.5, 0, 0},   {-1.5, -2, -1}, {-2.5, -2, -2},
                 {2.4999, 2, 2}, {-3.7, -4, -3}, {1e15 + 0.5, 1000000000000000, 1000000000000000}};
    for (const auto& c : cases) {
        EXPECT_EQ(voren::Round(c.v), c.round) << c.v;
        EXPECT_EQ(voren::Trunc(c.v), c.trunc) << c.v;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(voren::Round(nan, -9), -9);
    EXPECT_EQ(voren::Trunc(inf, -9), -9);
    EXPECT_EQ(voren::Round(1e19, -9), -9);
    EXPECT_EQ(voren::Trunc(-9.3e18, -9), -9);

    int32_t i = 5;
    EXPECT_FALSE(voren::TruncToInt32(3e9, i));
    EXPECT_FALSE(voren::TruncToInt32(nan, i));
    EXPECT_EQ(i, 5);
    EXPECT_TRUE(voren::TruncToInt32(-2147483648.9, i));
    EXPECT_EQ(i, INT32_MIN);
    EXPECT_TRUE(voren::RoundToInt32(2.5, i));
    EXPECT_EQ(i, 2);
    EXPECT_FALSE(voren::RoundToInt32(2147483647.5, i));
    EXPECT_EQ(voren::ClampTruncToInt32(nan, 0, 10), 0);
    EXPECT_EQ(voren::ClampTruncToInt32(-inf, 0, 10), 0);
    EXPECT_EQ(voren::ClampTruncToInt32(1e300, 0, 10), 10);
    EXPECT_EQ(voren::ClampRoundToInt32(4.5, 0, 10), 4);
}

// Qt sets the user's locale for the C library; files must look the same anyway.
TEST(Format, IgnoresCommaDecimalLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5"); // the locale really is active
    EXPECT_EQ(Format("%f", {1.5}), "1.50");
    EXPECT_EQ(Format("%n", {1234.5}), "1,234.50");
    EXPECT_EQ(Format("%3.6e", {1.5}), "1.50000E+000");
    double v = 0;
    EXPECT_TRUE(voren::ParseDouble("1.5", v));
    EXPECT_EQ(v, 1.5);
    EXPECT_FALSE(voren::ParseDouble("1,5", v));
    std::setlocale(LC_ALL, saved.c_str());
}

} // namespace
