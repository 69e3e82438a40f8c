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

namespace format_detail {

// Leading and trailing blanks (spaces and tabs) removed.
inline std::string_view TrimBlanks(std::string_view s) {
    // Plain loops: a value has few blanks, and a search call per character costs more.
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// One leading "+" removed (not before another sign).
inline std::string_view StripPlus(std::string_view s) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') return s.substr(1);
    return s;
}

// The powers of ten that are exact doubles.
inline constexpr double kPow10d[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// "[-]digits" or "[-]digits.digits", either followed by an exponent
// ("e" or "E", a sign or none, at most four digits), with at most 15 digits in
// all (so the digits are an integer below 2^53) and a power of ten of at most
// 22 either way (so it is an exact double): one correctly rounded division or
// multiplication gives the same double as the full conversion. ScanShortDecimal
// reads the longest such form at the start of [p, e): its end, with its value in
// `out`; nullptr (out unchanged) when [p, e) does not begin with one whose value
// it holds exactly (no digits, a dot or an exponent without digits, more than
// 15 digits, a power beyond 22).
inline const char* ScanShortDecimal(const char* p, const char* e, double& out) {
    const bool negative = p < e && *p == '-';
    if (negative) ++p;
    uint64_t m = 0;
    int digits = 0, decimals = 0;
    const char* intStart = p;
    while (p < e && *p >= '0' && *p <= '9') {
        m = m * 10 + static_cast<uint64_t>(*p - '0');
        ++digits, ++p;
    }
    if (p == intStart) return nullptr;
    if (p < e && *p == '.') {
        const char* fracStart = ++p;
        while (p < e && *p >= '0' && *p <= '9') {
            m = m * 10 + static_cast<uint64_t>(*p - '0');
            ++digits, ++decimals, ++p;
        }
        if (p == fracStart) return nullptr;
    }
    int exponent = 0;
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool down = p < e && *p == '-';
        if (p < e && (*p == '-' || *p == '+')) ++p;
        const char* expStart = p;
        while (p < e && *p >= '0' && *p <= '9' && p - expStart < 4) {
            exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        if (p == expStart) return nullptr;
        if (down) exponent = -exponent;
    }
    if (digits > 15) return nullptr;
    const int power = exponent - decimals;
    if (power < -22 || power > 22) return nullptr;
    const double v =
        power < 0 ? static_cast<double>(m) / kPow10d[-power] : static_cast<double>(m) * kPow10d[power];
    out = negative ? -v : v;
    return p;
}

// The whole of s in the form ScanShortDecimal reads; false (out unchanged) otherwise.
inline bool ParseShortDecimal(std::string_view s, double& out) {
    double v = 0;
    const char* stop = ScanShortDecimal(s.data(), s.data() + s.size(), v);
    if (!stop || stop != s.data() + s.size()) return false;
    out = v;
    return true;
}

// The full conversion of a trimmed text (std::from_chars; infinities refused).
bool ParseDoubleGeneral(std::string_view s, double& out);

} // namespace format_detail

// Parsers: leading and trailing blanks (spaces and tabs) are skipped, one
// leading "+" is accepted, the whole remaining text must convert.
// inf and nan are refused. On failure `out` is left unchanged. ParseDouble
// is inline: report readers call it for millions of texts.
inline bool ParseDouble(std::string_view s, double& out) {
    s = format_detail::StripPlus(format_detail::TrimBlanks(s));
    if (s.empty()) return false;
    if (format_detail::ParseShortDecimal(s, out)) return true;
    return format_detail::ParseDoubleGeneral(s, out);
}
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
