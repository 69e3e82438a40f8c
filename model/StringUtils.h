#pragma once
// Small text, number, bit and sorting helpers shared by the table readers, the
// DICOM reader, the phase-space analysis, the macro editor and the charts.
// Every function is pure (no state) and may run on any thread.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/Limits.h"

namespace voren {

// A word list as filled by the line splitters.
using sList = std::vector<std::string>;

// ---- Splitting -------------------------------------------------------------

// The words of `s` separated by blanks (" " only: a tab belongs to a word). Runs
// of blanks give no empty words; leading and trailing blanks are ignored.
// At most `maxWords` words are returned; when the line holds more, the rest is
// dropped and `*truncated` (when given) is set to true, else to false.
sList SplitWords(std::string_view s, bool* truncated = nullptr, int maxWords = limits::MaxWordsPerLine);

// Same words as SplitWords (the two splitters always agree).
inline sList SplitWords2(std::string_view s, bool* truncated = nullptr,
                         int maxWords = limits::MaxWordsPerLine) {
    return SplitWords(s, truncated, maxWords);
}

// Splits `s` at every `ch` as SplitWords splits at blanks (no empty parts).
sList SplitByChar(std::string_view s, char ch, bool* truncated = nullptr,
                  int maxWords = limits::MaxWordsPerLine);

// ---- Small string operations ---------------------------------------------

// `s` without any occurrence of `ch`.
std::string RemoveChar(std::string_view s, char ch);

// `s` repeated `n` times; empty when n <= 0.
std::string RepeatStr(std::string_view s, int n);

// True when `s` is empty or holds blanks (" ") only; a tab is not blank.
bool IsBlankLine(std::string_view s);
// A start tag as the macro engine writes it into the names of console
// copies: "Mar07-2024@142305" (month letters, day, "-", year of at least
// four digits, "@", hours, minutes, seconds).
bool IsMacroStartTag(std::string_view t);
// `s` when it has at most `maxBytes` bytes; otherwise its first bytes up to
// `maxBytes` (never splitting a UTF-8 character) followed by
// " ... (<size> bytes in all)": a text bounded for a console or a file.
std::string BoundedText(std::string_view s, std::size_t maxBytes);

// 1-based position of the first occurrence of `sub` in `s` starting at or after
// the 1-based position `offset`; 0 when not found, when either text is empty,
// when offset < 1 or when `sub` cannot fit after `offset`.
int FastPos(std::string_view sub, std::string_view s, int offset);

// Keeps only "+", "-" and the digits of `s` (in order) and converts them as a
// signed 32-bit integer; 0 when nothing is left or the result is not a valid
// number ("1-2", "+-3", out of range).
int32_t StrToIntDigits(std::string_view s);

// ---- Commented text files ------------------------------------------------------

// Reads the lines of a text file (already split into lines, see TextFile.h) in
// order. A line is a comment when it contains "#" anywhere and blank when
// IsBlankLine holds.
//
// Use NextDataLine in new code: it returns every data line, the last one of the
// file included. ReadDataLine keeps the classic status codes, where the last
// data line of a file comes with status 11 and must still be processed.
class CommentedLineReader {
public:
    CommentedLineReader() = default;
    explicit CommentedLineReader(std::vector<std::string> lines) : lines_(std::move(lines)) {}

    // True when every line has been read.
    bool AtEnd() const { return pos_ >= lines_.size(); }
    // Number of lines read so far (the 1-based number of the last line read).
    std::size_t LinesRead() const { return pos_; }

    // The next line that is neither a comment nor blank; nullopt when only
    // comment and blank lines were left (they are consumed).
    std::optional<std::string> NextDataLine();

    // Classic form: reads lines into `s` until a data line or the end. err = -1
    // when the file ended on a comment or blank line (or had no line left);
    // err = 11 when a data line is in `s` and it was the last line of the file;
    // else err = 0.
    void ReadDataLine(std::string& s, int& err);

    // Reads one line into `s`; true when it is neither a comment nor blank.
    // err = 11 when the file has ended after it (or had no line left: `s` is
    // then empty), else 0.
    bool ReadLineNoComment(std::string& s, int& err);

    // Reads lines into `s` until one contains "#" or the file ends; err = 11
    // when the file has ended, else 0.
    void SkipToCommentLine(std::string& s, int& err);

private:
    std::vector<std::string> lines_;
    std::size_t pos_ = 0;
};

// True when the line contains "#".
inline bool IsCommentLine(std::string_view s) {
    return s.find('#') != std::string_view::npos;
}

// ---- Bits -------------------------------------------------------------------

// Bit (n mod 64) of a 64-bit structure mask.
constexpr uint64_t BitValue(int n) {
    return uint64_t{1} << (static_cast<unsigned>(n) & 63u);
}

// True when bit (bit mod 32) of `value` is set.
constexpr bool TestBit(uint32_t value, int bit) {
    return (value >> (static_cast<unsigned>(bit) & 31u)) & 1u;
}

// `value` with bit (bit mod 32) set when `on`, cleared otherwise.
constexpr uint32_t SetBitTo(uint32_t value, int bit, bool on) {
    const uint32_t m = uint32_t{1} << (static_cast<unsigned>(bit) & 31u);
    return on ? (value | m) : (value & ~m);
}

// Removes the bit numbered bit-1 (bit in 1..64) and moves every higher bit down
// by one; the top bit becomes 0. `value` is returned unchanged for a bit
// outside 1..64.
constexpr uint64_t RemoveBit(uint64_t value, int bit) {
    if (bit < 1 || bit > 64) return value;
    const unsigned b = static_cast<unsigned>(bit - 1); // 0..63
    const uint64_t low = value & ((uint64_t{1} << b) - 1);
    const uint64_t high = (b == 63) ? 0 : ((value >> (b + 1)) << b);
    return low | high;
}

// ---- Arrays and sorting ---------------------------------------------------------

// Reverse the first n elements in place (n is clipped to the array size).
void ReverseIntArray(std::span<int32_t> a, int n);
void ReverseDoubleArray(std::span<double> a, int n);

// Sorts values[lo..hi] ascending and permutes index[lo..hi] alongside, so each
// index entry follows its value. Equal values end in no particular order; NaN
// values go last. Nothing happens when lo..hi is not inside both arrays.
void QuickSortIndexed(std::span<double> values, std::span<int32_t> index, int lo, int hi);

inline void SwapDouble(double& a, double& b) {
    std::swap(a, b);
}
inline void SwapInt(int32_t& a, int32_t& b) {
    std::swap(a, b);
}
inline double MaxOf3(double a, double b, double c) {
    return std::max(std::max(a, b), c);
}
inline double MinOf3(double a, double b, double c) {
    return std::min(std::min(a, b), c);
}

// ---- Numbers -------------------------------------------------------------------

// The largest e with 1 + e == 1 in halving steps from 1: 2^-53.
constexpr double MachineEpsilon() {
    return std::numeric_limits<double>::epsilon() / 2;
}

// The straight line through (x1, y1) and (x2, y2) at x; y1 when x1 == x2 or y1 == y2.
double LinearInterpolate(double x1, double y1, double x2, double y2, double x);

// Rounds a chart axis range outwards to a power of ten and chooses the tick
// count and the label digits. err = 1 when max - min <= 0 (lo, hi = min, max);
// err = 2 when the decade count is not 1..10 (lo, hi keep their rounded values).
void NiceAxisRange(double min, double max, double& lo, double& hi, int& ticks, int& digits, int& err);

} // namespace voren
