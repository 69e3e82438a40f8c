#pragma once
// Locale-free number formatting and parsing for every file the program reads
// and writes ("." as decimal separator whatever the user's locale).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace voren {

// One argument of Format: an integer, a floating-point value or a text.
class FmtArg {
public:
    enum class Kind { Int, Float, Text };
    FmtArg(int v) : kind_(Kind::Int), i_(v) {}
    FmtArg(long v) : kind_(Kind::Int), i_(v) {}
    FmtArg(long long v) : kind_(Kind::Int), i_(v) {}
    FmtArg(unsigned v) : kind_(Kind::Int), i_(v) {}
    FmtArg(unsigned long v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
    FmtArg(unsigned long long v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
    FmtArg(double v) : kind_(Kind::Float), d_(v) {}
    FmtArg(float v) : kind_(Kind::Float), d_(v) {}
    FmtArg(const char* s) : kind_(Kind::Text), s_(s ? s : "") {}
    FmtArg(std::string_view s) : kind_(Kind::Text), s_(s) {}
    FmtArg(const std::string& s) : kind_(Kind::Text), s_(s) {}

    Kind kind() const { return kind_; }
    int64_t asInt() const { return i_; }
    double asFloat() const { return d_; }
    std::string_view asText() const { return s_; }

private:
    Kind kind_;
    int64_t i_ = 0;
    double d_ = 0.0;
    std::string_view s_;
};

// printf-like formatting with the rules of the program's files:
//   %d %u %x   integers (64-bit); %s text; %% a percent sign;
//   %f         fixed, two decimals unless a precision is given ("%.3f", "%8.4f");
//   %e         d.dddE+ddd: upper-case E, sign, at least three exponent digits,
//              precision = significant digits (default 15);
//   %g         shortest of fixed or exponent form, exponent without "+" or
//              leading zeros ("1E4", "1E-6"); precision = significant digits;
//   %n         fixed with thousands separators ("," groups, "." decimals; two decimals default);
//   flags "-" (left justify) and "0" (zero pad), width and precision as in printf;
//   a lone "%" at the very end is dropped.
// A missing or mismatched argument formats as an empty field; no exception.
std::string Format(std::string_view fmt, std::initializer_list<FmtArg> args = {});

// Fixed-point text with the given number of decimals ("%.<decimals>f").
std::string FloatToStrF(double v, int decimals);

// Writes FloatToStrF(v, decimals) at `buf` (kFixedCharsRoom bytes) and returns
// its end, for |v| x 10^decimals below 2^64 and at most 17 decimals; nullptr
// (nothing written) for the others, which take FloatToStrF.
constexpr std::size_t kFixedCharsRoom = 48;
char* FloatToCharsF(double v, int decimals, char* buf);
// Appends FloatToStrF(v, decimals) to `out` (no string of its own in the common case).
void AppendFloatF(std::string& out, double v, int decimals);

// Shortest text that reads back as the same double ("." decimal separator).
std::string FloatToStr(double v);

// Parsers: leading and trailing blanks (spaces and tabs) are skipped, one
// leading "+" is accepted, the whole remaining text must convert.
// inf and nan are refused. On failure `out` is left unchanged.
bool ParseDouble(std::string_view s, double& out);
bool ParseInt(std::string_view s, int32_t& out);
bool ParseInt64(std::string_view s, int64_t& out);

// Round half to even; values outside the int64 range (and NaN) give `fallback`.
int64_t Round(double v, int64_t fallback = 0);
// Toward zero; values outside the int64 range (and NaN) give `fallback`.
int64_t Trunc(double v, int64_t fallback = 0);

// Guarded float-to-integer conversion: false (and `out` unchanged) for NaN,
// infinities and values whose truncation does not fit the target type.
bool TruncToInt32(double v, int32_t& out);
bool TruncToInt64(double v, int64_t& out);
bool RoundToInt32(double v, int32_t& out);
// Clamped variants for pixel and index arithmetic: NaN gives lo.
int32_t ClampTruncToInt32(double v, int32_t lo, int32_t hi);
int32_t ClampRoundToInt32(double v, int32_t lo, int32_t hi);

} // namespace voren
