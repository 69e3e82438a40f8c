/*
 * Turns numbers into text and text into numbers, and fills printf-like templates from a typed
 * argument list. Fixed notation first tries 128-bit integer arithmetic; what that cannot hold, and
 * the exponent and general notations, go through a digit string with a decimal exponent. Both ways
 * round halves away from zero on the exact binary value, so they agree where they overlap. Format
 * reads its template once from left to right, takes arguments in order and sends each through the
 * same formatters. The parsers and checked conversions report failure by their result and leave
 * the output alone; the clamping ones always give a number.
 */
#include "model/Format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace voren {

namespace {

// A finite, non-negative value as a digit string: value = 0.d1d2d3... x 10^exp10.
// digits has no leading zeros; an empty string means zero.
struct Decimal {
    // With digits "125" and exp10 2 the value is 12.5; with exp10 -1 it is 0.0125.
    std::string digits;
    int exp10 = 0;
};

// Rounds a digit string at `keep` digits, half away from zero. `exactTail`
// decides the case where the visible tail reads exactly "5000…".
bool RoundUpNeeded(std::string_view tail, bool (*exactTieOrAbove)(double, int, bool), double v, int keep,
                   bool fixed) {
    // The first dropped digit settles most cases. A tail of 5 followed only by zeros is not
    // trusted, because the digits were themselves rounded when printed: an exact 4999... further
    // on can show as 5000..., so the exact expansion is asked.
    if (tail.empty() || tail[0] < '5') return false;
    if (tail[0] > '5') return true;
    for (size_t i = 1; i < tail.size(); ++i)
        if (tail[i] != '0') return true;
    return exactTieOrAbove(v, keep, fixed);
}

// Exact decimal expansion check: is the part after `keep` digits at least one half?
bool ExactTieOrAbove(double v, int keep, bool fixed) {
    // A double's exact expansion has at most 767 significant digits and at most
    // 1074 decimals; this path runs only for apparent ties.
    static thread_local char buf[1600];
    // Asks for enough places that the printed text is the exact value and not a rounded one. The
    // buffer is static per thread, so it does not take up stack at each call.
    auto res = fixed ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, keep + 1080)
                     : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, keep + 800);
    if (res.ec != std::errc()) return true;
    std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
    if (!fixed) s = s.substr(0, s.find('e'));
    std::string digits;
    size_t point = std::string::npos;
    for (char c : s) {
        if (c == '.') {
            point = digits.size();
            continue;
        }
        digits += c;
    }
    // `cut` indexes the first dropped digit once the point is removed: for 12.345 and keep 2 in
    // fixed form the point stands at 2, so cut is 4 and the digit there is the 5. In scientific
    // form the digits start at the first significant one, so keep is the index itself.
    size_t cut = fixed ? (point == std::string::npos ? digits.size() : point) + static_cast<size_t>(keep)
                       : static_cast<size_t>(keep);
    if (cut >= digits.size()) return false;
    return digits[cut] >= '5';
}

// Adds one to the last digit and carries through nines. When all are nines the length is kept and
// the exponent grows: "99" with exp10 1 (9.9) becomes "10" with exp10 2 (10).
void IncrementDigits(std::string& d, int& exp10) {
    int i = static_cast<int>(d.size()) - 1;
    while (i >= 0 && d[static_cast<size_t>(i)] == '9') {
        d[static_cast<size_t>(i)] = '0';
        --i;
    }
    if (i < 0) {
        d.insert(d.begin(), '1');
        d.pop_back();
        ++exp10;
    } else {
        ++d[static_cast<size_t>(i)];
    }
}

// Each zero removed lowers the exponent, so the value stays the same: "005" with exp10 1 becomes
// "5" with exp10 -1, both 0.05. All zeros become the empty string that IsZero tests for.
void StripLeadingZeros(Decimal& r) {
    size_t nz = r.digits.find_first_not_of('0');
    if (nz == std::string::npos) {
        r.digits.clear();
        r.exp10 = 0;
        return;
    }
    r.digits.erase(0, nz);
    r.exp10 -= static_cast<int>(nz);
}

// `sig` significant digits of |v| (sig >= 1).
Decimal SignificantDigits(double v, int sig) {
    Decimal r;
    if (v == 0) return r;
    char buf[128];
    // Prints 20 digits more than wanted; they form the tail that decides the rounding.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, sig - 1 + 20);
    std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
    size_t e = s.find('e');
    int exp = 0;
    // from_chars does not accept a plus sign, so it is stepped over; a minus is left for it to
    // read.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
    std::string all;
    for (char c : s.substr(0, e))
        if (c != '.') all += c;
    r.digits = all.substr(0, static_cast<size_t>(sig));
    // Scientific text has one digit before the point, while Decimal has none, hence the one more:
    // 1234.5 prints as 1.2345e+03 and gets exp10 4.
    r.exp10 = exp + 1;
    if (RoundUpNeeded(std::string_view(all).substr(static_cast<size_t>(sig)), ExactTieOrAbove, v, sig, false))
        IncrementDigits(r.digits, r.exp10);
    return r;
}

// |v| rounded to `decimals` places: the digits of the integer part and the decimals.
Decimal FixedDigits(double v, int decimals) {
    Decimal r;
    if (v == 0) {
        r.digits.assign(static_cast<size_t>(decimals) + 1, '0');
        r.exp10 = 1;
        StripLeadingZeros(r);
        return r;
    }
    // Room for the 309 integer digits of the largest double, the point, the wanted decimals and
    // the 20 extra ones.
    std::string buf(static_cast<size_t>(decimals) + 360, '\0');
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals + 20);
    std::string_view s(buf.data(), static_cast<size_t>(res.ptr - buf.data()));
    size_t point = s.find('.');
    std::string intPart(s.substr(0, point));
    std::string frac(s.substr(point + 1));
    // Integer part and kept decimals are joined so that a carry can run across the point: 99.96 at
    // one decimal gives "999" with exp10 2, and rounding up makes it "100" with exp10 3, which
    // prints as 100.0.
    r.digits = intPart + frac.substr(0, static_cast<size_t>(decimals));
    r.exp10 = static_cast<int>(intPart.size());
    if (RoundUpNeeded(std::string_view(frac).substr(static_cast<size_t>(decimals)), ExactTieOrAbove, v,
                      decimals, true))
        IncrementDigits(r.digits, r.exp10);
    StripLeadingZeros(r);
    return r;
}

bool IsZero(const Decimal& d) {
    return d.digits.empty();
}

// Digit at position i (0-based from the first significant digit), '0' past the end.
char DigitAt(const Decimal& d, int i) {
    // Answering '0' outside the stored digits lets callers read places before the first
    // significant digit and after the last without a test of their own.
    return (i >= 0 && i < static_cast<int>(d.digits.size())) ? d.digits[static_cast<size_t>(i)] : '0';
}

// Fixed text of a decimal with `decimals` places; thousands groups when asked.
std::string FixedText(const Decimal& d, int decimals, bool thousands) {
    std::string intPart;
    if (IsZero(d) || d.exp10 <= 0) {
        intPart = "0";
    } else {
        for (int i = 0; i < d.exp10; ++i) intPart += DigitAt(d, i);
    }
    if (thousands && intPart.size() > 3) {
        std::string g;
        int n = static_cast<int>(intPart.size());
        for (int i = 0; i < n; ++i) {
            g += intPart[static_cast<size_t>(i)];
            int left = n - 1 - i;
            // A comma follows a digit when a multiple of three digits remains: in 1234567 six are
            // left after the 1 and three after the 4, giving 1,234,567.
            if (left > 0 && left % 3 == 0) g += ',';
        }
        intPart = g;
    }
    if (decimals <= 0) return intPart;
    std::string out = intPart + '.';
    // Position exp10 is the first decimal. For 0.05 exp10 is -1, so the positions read are -1,
    // giving '0', and 0, giving '5'.
    for (int i = 0; i < decimals; ++i) out += IsZero(d) ? '0' : DigitAt(d, d.exp10 + i);
    return out;
}

std::string ExponentText(int e, bool plusSign, int minDigits) {
    std::string out;
    if (e < 0)
        out += '-';
    else if (plusSign)
        out += '+';
    // Widened before the sign is changed, so the lowest int does not overflow.
    std::string digits = std::to_string(e < 0 ? -static_cast<long long>(e) : e);
    if (static_cast<int>(digits.size()) < minDigits)
        digits.insert(0, static_cast<size_t>(minDigits) - digits.size(), '0');
    return out + digits;
}

constexpr uint64_t kPow10[18] = {1ULL,
                                 10ULL,
                                 100ULL,
                                 1000ULL,
                                 10000ULL,
                                 100000ULL,
                                 1000000ULL,
                                 10000000ULL,
                                 100000000ULL,
                                 1000000000ULL,
                                 10000000000ULL,
                                 100000000000ULL,
                                 1000000000000ULL,
                                 10000000000000ULL,
                                 100000000000000ULL,
                                 1000000000000000ULL,
                                 10000000000000000ULL,
                                 100000000000000000ULL};

// Fast form of FormatFixed without thousands: |v| x 10^decimals rounded half
// away from zero from the exact binary value in 128-bit integer arithmetic
// (a double is mant x 2^exp). Writes at most 40 bytes at `buf` and returns
// their end; nullptr where the rounded value does not fit 64 bits (those
// take the digit-string path).
char* FastFixedChars(double v, int decimals, char* buf) {
    // The limit of 17 matches the power table and keeps the product below 2^110, as the mantissa
    // is below 2^53 and 10^17 below 2^57.
    if (decimals < 0 || decimals > 17) return nullptr;
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0x7FF) return nullptr; // NaN and infinities
    using U128 = unsigned __int128;
    uint64_t q = 0;
    if (biased != 0) { // a subnormal is below 1E-300 and rounds to zero
        const uint64_t mant = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
        // The bias 1023 plus the 52 fraction bits make 1075. For 1.0 the stored exponent is 1023,
        // so shift is 52 and mant / 2^52 is 1.
        const int shift = 1075 - biased; // |v| = mant / 2^shift
        if (shift < -10) return nullptr; // |v| >= 2^63
        const U128 p = U128(mant) * kPow10[decimals];
        U128 r;
        if (shift <= 0) {
            // At most 10 places to the left here, so the product stays below 2^120 and fits.
            r = p << -shift;
        } else if (shift >= 120) {
            r = 0; // p < 2^110, below one half
        } else {
            r = p >> shift;
            // Adds one when the bits shifted out are at least half. 0.125 at 2 decimals: 12.5
            // shifts down to 12 with exactly half left over, giving 13 and "0.13". 1.005 is stored
            // slightly below that value, so it gives "1.00".
            if ((p & ((U128(1) << shift) - 1)) >= (U128(1) << (shift - 1))) ++r;
        }
        if (r >> 64) return nullptr;
        q = static_cast<uint64_t>(r);
    }
    char* e = buf;
    // The sign depends on the rounded value, so -0.001 at 2 decimals gives "0.00" without a minus.
    if (negative && q != 0) *e++ = '-';
    const uint64_t scale = kPow10[decimals];
    e = std::to_chars(e, e + 24, q / scale).ptr;
    if (decimals > 0) {
        // scale + fraction has a leading 1 and then exactly `decimals` digits;
        // the 1 becomes the point.
        char* point = e;
        // Keeps leading zeros of the fraction: for 3.05 at 2 decimals q is 305 and scale 100, so
        // 105 is written after the 3 and its 1 is overwritten by the point.
        e = std::to_chars(point, point + 24, scale + q % scale).ptr;
        *point = '.';
    }
    return e;
}

bool AppendFastFixed(double v, int decimals, std::string& out) {
    char buf[kFixedCharsRoom];
    const char* e = FastFixedChars(v, decimals, buf);
    if (!e) return false;
    out.append(buf, static_cast<std::size_t>(e - buf));
    return true;
}

std::string FormatFixed(double v, int decimals, bool thousands) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    // On failure nothing has been appended, so the slower path starts afresh. It is needed for
    // thousands groups, more than 17 decimals and values too large for 64 bits after scaling.
    if (std::string fast; !thousands && AppendFastFixed(v, decimals, fast)) return fast;
    Decimal d = FixedDigits(std::fabs(v), decimals);
    std::string s = FixedText(d, decimals, thousands);
    return (std::signbit(v) && !IsZero(d)) ? "-" + s : s;
}

std::string FormatExponent(double v, int precision) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    if (precision < 1) precision = 1;
    if (precision > 18) precision = 18;
    Decimal d = SignificantDigits(std::fabs(v), precision);
    std::string s;
    s += DigitAt(d, 0);
    if (precision > 1) {
        s += '.';
        for (int i = 1; i < precision; ++i) s += DigitAt(d, i);
    }
    s += 'E';
    // 1234.5 at precision 3 gives "1.23E+003". Zero has no meaningful exp10, so its exponent is
    // set to 0.
    s += ExponentText(IsZero(d) ? 0 : d.exp10 - 1, true, 3);
    return (std::signbit(v) && !IsZero(d)) ? "-" + s : s;
}

std::string FormatGeneral(double v, int precision) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    if (precision < 1) precision = 1;
    if (precision > 18) precision = 18;
    Decimal d = SignificantDigits(std::fabs(v), precision);
    if (IsZero(d)) return "0";
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    const int n = static_cast<int>(d.digits.size());
    std::string s;
    // Plain notation is kept while the integer part fits in `precision` digits and at most four
    // zeros follow the point: 0.00001 has exp10 -4 and stays plain, 0.000001 has -5 and becomes
    // "1E-6".
    if (d.exp10 > precision || d.exp10 < -4) {
        s += d.digits[0];
        if (n > 1) s += '.' + d.digits.substr(1);
        s += 'E';
        s += ExponentText(d.exp10 - 1, false, 0);
    } else if (d.exp10 <= 0) {
        s = "0." + std::string(static_cast<size_t>(-d.exp10), '0') + d.digits;
    } else {
        for (int i = 0; i < d.exp10; ++i) s += DigitAt(d, i);
        if (n > d.exp10) s += '.' + d.digits.substr(static_cast<size_t>(d.exp10));
    }
    return std::signbit(v) ? "-" + s : s;
}

std::string IntText(int64_t v, int minDigits) {
    bool neg = v < 0;
    // Negating in unsigned arithmetic also works for the lowest int64, whose positive value has no
    // signed form. The minimum counts digits without the sign: -5 with 3 gives "-005".
    uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (!neg && minDigits <= 1) {
        char buf[24];
        return std::string(buf, std::to_chars(buf, buf + sizeof buf, u).ptr);
    }
    std::string digits = std::to_string(u);
    if (static_cast<int>(digits.size()) < minDigits)
        digits.insert(0, static_cast<size_t>(minDigits) - digits.size(), '0');
    return neg ? "-" + digits : digits;
}

std::string HexText(int64_t v, int minDigits) {
    static const char* hex = "0123456789ABCDEF";
    // A negative number shows its two's complement bits, so -1 gives sixteen F. The loop below
    // runs at least once, so 0 gives "0".
    uint64_t u = static_cast<uint64_t>(v);
    std::string digits;
    do {
        digits.insert(digits.begin(), hex[u & 15]);
        u >>= 4;
    } while (u);
    if (static_cast<int>(digits.size()) < minDigits)
        digits.insert(0, static_cast<size_t>(minDigits) - digits.size(), '0');
    return digits;
}

// Numbers pass directly and text is parsed. `ok` becomes false when the text is no number, and
// Format then leaves the field empty.
double ArgAsFloat(const FmtArg& a, bool& ok) {
    ok = true;
    switch (a.kind()) {
    case FmtArg::Kind::Float:
        return a.asFloat();
    case FmtArg::Kind::Int:
        return static_cast<double>(a.asInt());
    case FmtArg::Kind::Text: {
        double d = 0;
        ok = ParseDouble(a.asText(), d);
        return d;
    }
    }
    ok = false;
    return 0;
}

int64_t ArgAsInt(const FmtArg& a, bool& ok) {
    ok = true;
    switch (a.kind()) {
    case FmtArg::Kind::Int:
        return a.asInt();
    case FmtArg::Kind::Float: {
        int64_t r = 0;
        // A float is cut toward zero, not rounded, so 2.9 under "%d" shows 2. NaN or a value
        // beyond int64 clears `ok`.
        ok = TruncToInt64(a.asFloat(), r);
        return r;
    }
    case FmtArg::Kind::Text: {
        int64_t r = 0;
        ok = ParseInt64(a.asText(), r);
        return r;
    }
    }
    ok = false;
    return 0;
}

using format_detail::StripPlus;
using format_detail::TrimBlanks;

} // namespace

std::string Format(std::string_view fmt, std::initializer_list<FmtArg> args) {
    std::string out;
    out.reserve(fmt.size() + 16);
    const FmtArg* next = args.begin();
    const FmtArg* end = args.end();
    size_t i = 0;
    while (i < fmt.size()) {
        if (fmt[i] != '%') {
            // a run of plain text up to the next conversion
            const size_t pct = std::min(fmt.find('%', i), fmt.size());
            out.append(fmt.substr(i, pct - i));
            i = pct;
            continue;
        }
        if (i + 1 >= fmt.size()) break; // a lone "%" at the very end is dropped
        if (fmt[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        const size_t start = i;
        size_t j = i + 1;
        bool left = false;
        bool zero = false;
        while (j < fmt.size() && (fmt[j] == '-' || fmt[j] == '0')) {
            if (fmt[j] == '-') left = true;
            if (fmt[j] == '0') zero = true;
            ++j;
        }
        int width = -1;
        int precision = -1;
        // Reads a width or precision, either as digits or, for "*", from the next argument, which
        // is used up even when it is no number. Results are held within 0 to 4096; a missing or
        // unusable argument gives 0. Without digits or "*" the target keeps its earlier value.
        auto readNumber = [&](int& target) {
            if (j < fmt.size() && fmt[j] == '*') {
                bool ok = false;
                int64_t w = next != end ? ArgAsInt(*next++, ok) : 0;
                target = ok ? static_cast<int>(w < 0 ? 0 : (w > 4096 ? 4096 : w)) : 0;
                ++j;
                return;
            }
            if (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
                int n = 0;
                while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
                    // Stops adding once 4096 is reached but still consumes the digits, so a long
                    // number cannot overflow and none of it is taken for the conversion letter.
                    if (n < 4096) n = n * 10 + (fmt[j] - '0');
                    ++j;
                }
                target = n > 4096 ? 4096 : n;
            }
        };
        readNumber(width);
        if (j < fmt.size() && fmt[j] == '.') {
            ++j;
            // A point without digits means precision 0, unlike no point at all, which leaves -1
            // and picks the default of each conversion.
            precision = 0;
            readNumber(precision);
        }
        if (j >= fmt.size()) break; // incomplete specifier at the end: dropped
        char conv = fmt[j];
        char lower = static_cast<char>(conv >= 'A' && conv <= 'Z' ? conv + 32 : conv);
        i = j + 1;
        std::string field;
        bool known = true;
        bool numeric = false;
        if (lower == 'd' || lower == 'u' || lower == 'x' || lower == 'f' || lower == 'e' || lower == 'g' ||
            lower == 'n' || lower == 'm' || lower == 's' || lower == 'p') {
            // When the arguments have run out the field stays empty but is still padded to its
            // width. Arguments left over at the end are ignored.
            if (next != end) {
                const FmtArg& a = *next++;
                bool ok = true;
                switch (lower) {
                case 'd':
                case 'u': {
                    int64_t v = ArgAsInt(a, ok);
                    if (ok) field = IntText(v, precision);
                    numeric = true;
                    break;
                }
                case 'x':
                case 'p': {
                    int64_t v = ArgAsInt(a, ok);
                    if (ok) field = HexText(v, precision);
                    numeric = true;
                    break;
                }
                case 'f':
                case 'm': {
                    double v = ArgAsFloat(a, ok);
                    if (ok)
                        field =
                            FormatFixed(v, precision < 0 ? 2 : (precision > 300 ? 300 : precision), false);
                    numeric = true;
                    break;
                }
                case 'n': {
                    double v = ArgAsFloat(a, ok);
                    if (ok)
                        field = FormatFixed(v, precision < 0 ? 2 : (precision > 300 ? 300 : precision), true);
                    numeric = true;
                    break;
                }
                case 'e': {
                    double v = ArgAsFloat(a, ok);
                    if (ok) field = FormatExponent(v, precision < 0 ? 15 : precision);
                    numeric = true;
                    break;
                }
                case 'g': {
                    double v = ArgAsFloat(a, ok);
                    if (ok) field = FormatGeneral(v, precision < 0 ? 15 : precision);
                    numeric = true;
                    break;
                }
                case 's': {
                    if (a.kind() == FmtArg::Kind::Text)
                        field = std::string(a.asText());
                    else if (a.kind() == FmtArg::Kind::Int)
                        field = IntText(a.asInt(), 0);
                    else
                        field = FormatGeneral(a.asFloat(), 15);
                    // For text the precision is a maximum length in bytes.
                    if (precision >= 0 && static_cast<int>(field.size()) > precision)
                        field.resize(static_cast<size_t>(precision));
                    break;
                }
                }
            }
        } else {
            known = false;
        }
        if (!known) {
            out.append(fmt.substr(start, j - start + 1)); // not a conversion: kept as written
            continue;
        }
        if (width > 0 && static_cast<int>(field.size()) < width) {
            size_t pad = static_cast<size_t>(width) - field.size();
            if (left)
                field.append(pad, ' ');
            else if (zero && numeric && !field.empty()) {
                // Zeros go after the minus: -5 under "%05d" gives "-0005". An empty field is
                // filled with blanks instead, so a failed conversion does not look like a number.
                size_t signLen = (field[0] == '-') ? 1 : 0;
                field.insert(signLen, pad, '0');
            } else
                field.insert(0, pad, ' ');
        }
        out += field;
    }
    return out;
}

// Gives nullptr for NaN, infinities, decimals outside 0 to 17 and values too large after scaling;
// the caller must then take another way. The text has no terminating zero.
char* FloatToCharsF(double v, int decimals, char* buf) {
    return FastFixedChars(v, decimals, buf);
}

void AppendFloatF(std::string& out, double v, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 300) decimals = 300;
    // Appends straight to `out` in the common case, avoiding a temporary string.
    if (!AppendFastFixed(v, decimals, out)) out += FormatFixed(v, decimals, false);
}

std::string FloatToStrF(double v, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 300) decimals = 300;
    return FormatFixed(v, decimals, false);
}

std::string FloatToStr(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    char buf[64];
    // Without a precision to_chars writes the shortest text that reads back as the same double, so
    // 0.1 stays "0.1".
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

namespace {

} // namespace

bool format_detail::ParseDoubleGeneral(std::string_view s, double& out) {
    double v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // The whole text must be used up, so "12x" fails, and so does a number out of range.
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    // from_chars reads "inf" and "nan" as numbers; they are refused here.
    if (!std::isfinite(v)) return false;
    out = v;
    return true;
}

bool ParseInt(std::string_view s, int32_t& out) {
    s = StripPlus(TrimBlanks(s));
    if (s.empty()) return false;
    int32_t v = 0;
    // from_chars refuses a leading plus, so it has been stripped above. Text beyond int32 fails
    // rather than wraps.
    auto res = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    out = v;
    return true;
}

bool ParseInt64(std::string_view s, int64_t& out) {
    s = StripPlus(TrimBlanks(s));
    if (s.empty()) return false;
    int64_t v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    out = v;
    return true;
}

namespace {
constexpr double kTwo63 = 9223372036854775808.0;
bool FitsInt64(double v) {
    // 2^63 itself is excluded: the largest int64 has no exact double, so the bound is the first
    // value that no longer fits. Casting a double outside this range is undefined, so every int64
    // cast here is preceded by this test.
    return v >= -kTwo63 && v < kTwo63;
} // false for NaN
} // namespace

int64_t Round(double v, int64_t fallback) {
    if (!FitsInt64(v)) return fallback;
    double r = std::nearbyint(v); // the default rounding mode: half to even
    if (std::fabs(v - std::trunc(v)) == 0.5) {
        double t = std::trunc(v);
        // Exact halves go to the even neighbour whatever nearbyint returned: 2.5 gives 2, 3.5
        // gives 4 and -3.5 gives -4. The formatters above differ, rounding halves away from zero.
        r = (std::fmod(t, 2.0) == 0.0) ? t : t + (v > 0 ? 1.0 : -1.0);
    }
    if (!FitsInt64(r)) return fallback;
    return static_cast<int64_t>(r);
}

int64_t Trunc(double v, int64_t fallback) {
    if (!FitsInt64(v)) return fallback;
    return static_cast<int64_t>(v);
}

bool TruncToInt64(double v, int64_t& out) {
    if (!FitsInt64(v)) return false;
    out = static_cast<int64_t>(v);
    return true;
}

bool TruncToInt32(double v, int32_t& out) {
    // The bounds apply before the fraction is cut, so -2147483648.9 passes and gives the lowest
    // int32. The negated test also refuses NaN.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool RoundToInt32(double v, int32_t& out) {
    if (!FitsInt64(v)) return false;
    int64_t r = Round(v);
    // Tested after rounding, because 2147483647.5 is below 2^31 and yet rounds to it.
    if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max()) return false;
    out = static_cast<int32_t>(r);
    return true;
}

int32_t ClampTruncToInt32(double v, int32_t lo, int32_t hi) {
    // NaN fails both comparisons below and would reach the cast, so it is answered with `lo`
    // first.
    if (std::isnan(v)) return lo;
    if (v <= static_cast<double>(lo)) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<int32_t>(v);
}

int32_t ClampRoundToInt32(double v, int32_t lo, int32_t hi) {
    if (std::isnan(v)) return lo;
    if (v <= static_cast<double>(lo)) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    // Here v lies strictly between lo and hi, so rounding can reach a bound but not pass it: with
    // hi 10, 9.7 gives 10.
    return static_cast<int32_t>(Round(v));
}

} // namespace voren
