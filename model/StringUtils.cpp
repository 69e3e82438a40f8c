/*
 * Cuts and searches short texts, steps through the lines of a commented text file, and sorts and
 * scales numbers. The free functions keep nothing between calls. Only CommentedLineReader has
 * state, its lines and the cursor pos_; its reading methods share that cursor and move it only
 * forward, so they can be mixed in one pass, each starting where the last one stopped.
 */
#include "model/StringUtils.h"

#include <cmath>

#include "model/Format.h"

namespace voren {

sList SplitByChar(std::string_view s, char ch, bool* truncated, int maxWords) {
    sList words;
    bool more = false;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        while (i < n && s[i] == ch) ++i;
        if (i >= n) break;
        std::size_t j = i;
        while (j < n && s[j] != ch) ++j;
        // The limit is tested only once another word has been found, so trailing separators do not
        // count as dropped text: with maxWords 2, "a b " leaves more false and "a b c" sets it.
        if (static_cast<int>(words.size()) >= maxWords) {
            more = true;
            break;
        }
        words.emplace_back(s.substr(i, j - i));
        i = j;
    }
    if (truncated) *truncated = more;
    return words;
}

sList SplitWords(std::string_view s, bool* truncated, int maxWords) {
    return SplitByChar(s, ' ', truncated, maxWords);
}

std::string RemoveChar(std::string_view s, char ch) {
    std::string r(s);
    std::erase(r, ch);
    return r;
}

std::string RepeatStr(std::string_view s, int n) {
    std::string r;
    if (n <= 0 || s.empty()) return r;
    r.reserve(s.size() * static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) r.append(s);
    return r;
}

bool IsBlankLine(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' '; });
}

int FastPos(std::string_view sub, std::string_view s, int offset) {
    if (sub.empty() || s.empty() || offset < 1) return 0;
    const std::size_t start = static_cast<std::size_t>(offset) - 1;
    if (start + sub.size() > s.size()) return 0;
    const std::size_t p = s.find(sub, start);
    return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

// Other characters are dropped wherever they stand, so "a-1b2" gives -12 and "3.7" gives 37.
int32_t StrToIntDigits(std::string_view s) {
    std::string kept;
    for (char c : s)
        if (c == '+' || c == '-' || (c >= '0' && c <= '9')) kept.push_back(c);
    // One optional sign followed by digits only.
    const std::size_t digitsFrom = (!kept.empty() && (kept[0] == '+' || kept[0] == '-')) ? 1 : 0;
    if (digitsFrom >= kept.size()) return 0;
    for (std::size_t k = digitsFrom; k < kept.size(); ++k)
        if (kept[k] < '0' || kept[k] > '9') return 0;
    int32_t v = 0;
    if (!ParseInt(kept, v)) return 0;
    return v;
}

// ---- CommentedLineReader ---------------------------------------------------------

std::optional<std::string> CommentedLineReader::NextDataLine() {
    while (pos_ < lines_.size()) {
        // pos_ moves on before the test, so skipped lines are consumed too. The line is returned
        // as a copy, and lines_ stays whole for ReadDataLine to look back at.
        const std::string& line = lines_[pos_++];
        if (!IsCommentLine(line) && !IsBlankLine(line)) return line;
    }
    return std::nullopt;
}

void CommentedLineReader::ReadDataLine(std::string& s, int& err) {
    err = 0;
    if (auto line = NextDataLine()) {
        s = std::move(*line);
        if (AtEnd()) err = 11;
        return;
    }
    // Only comment or blank lines (or none) were left; `s` holds the last one read.
    if (pos_ > 0)
        s = lines_[pos_ - 1];
    else
        s.clear();
    err = -1;
}

bool CommentedLineReader::ReadLineNoComment(std::string& s, int& err) {
    err = 0;
    if (AtEnd()) {
        s.clear();
        err = 11;
        return false;
    }
    s = lines_[pos_++];
    if (AtEnd()) err = 11;
    return !IsCommentLine(s) && !IsBlankLine(s);
}

void CommentedLineReader::SkipToCommentLine(std::string& s, int& err) {
    err = 0;
    if (AtEnd()) s.clear();
    while (pos_ < lines_.size()) {
        s = lines_[pos_++];
        if (IsCommentLine(s)) break;
    }
    // 11 does not tell whether a comment was found, since a comment on the last line gives it too;
    // s has to be tested for that.
    if (AtEnd()) err = 11;
}

// ---- Arrays and sorting ---------------------------------------------------------

namespace {
template <class T> void reverseFirst(std::span<T> a, int n) {
    // Tested before the cast, where a negative n would become a huge size and reverse the whole
    // array.
    if (n <= 0) return;
    const std::size_t m = std::min(a.size(), static_cast<std::size_t>(n));
    std::reverse(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(m));
}
} // namespace

void ReverseIntArray(std::span<int32_t> a, int n) {
    reverseFirst(a, n);
}
void ReverseDoubleArray(std::span<double> a, int n) {
    reverseFirst(a, n);
}

void QuickSortIndexed(std::span<double> values, std::span<int32_t> index, int lo, int hi) {
    if (lo < 0 || hi <= lo) return;
    const std::size_t h = static_cast<std::size_t>(hi);
    if (h >= values.size() || h >= index.size()) return;
    const std::size_t n = h - static_cast<std::size_t>(lo) + 1;
    // Each value is paired with its index entry, so one sort moves both: values 3, 1, 2 with index
    // 0, 1, 2 become 1, 2, 3 with 1, 2, 0.
    std::vector<std::pair<double, int32_t>> items(n);
    for (std::size_t k = 0; k < n; ++k) items[k] = {values[lo + k], index[lo + k]};
    // Strict weak order with NaN after every number, so a NaN cannot break the sort.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        const bool an = std::isnan(a.first), bn = std::isnan(b.first);
        if (an || bn) return !an && bn;
        return a.first < b.first;
    });
    for (std::size_t k = 0; k < n; ++k) {
        values[lo + k] = items[k].first;
        index[lo + k] = items[k].second;
    }
}

// ---- Numbers -------------------------------------------------------------------

double LinearInterpolate(double x1, double y1, double x2, double y2, double x) {
    if (x1 == x2 || y1 == y2) return y1;
    // Measured from the second point: (0, 10), (4, 30) and x = 1 give 30 + 20 / 4 * (1 - 4) = 15.
    // An x outside the two points extends the line.
    return y2 + (y2 - y1) / (x2 - x1) * (x - x2);
}

void NiceAxisRange(double min, double max, double& lo, double& hi, int& ticks, int& digits, int& err) {
    err = 0;
    lo = min;
    hi = max;
    ticks = 10;
    if (max - min <= 0) {
        err = 1;
        return;
    }
    // e is the power of ten at or below the width of the range: 3 to 47 has width 44, so e = 10,
    // lo = 0, k = 5 and hi = 50. The small addition keeps an exact power from dropping a decade
    // when log10 comes out a hair short.
    const double d = std::floor(std::log10(max - min) + 1e-12);
    const double e = std::pow(10.0, d);
    // The relative slack absorbs division error: 0.3 / 0.1 comes out just below 3, and a bare
    // floor would move lo a whole step down to 0.2.
    lo = e * std::floor(min / e + std::fabs(min / e) * 1e-12);
    const double k = std::ceil(max / e - std::fabs(max / e) * 1e-12);
    hi = e * k;
    // Characters needed to write the integer k.
    const int64_t kd = Trunc(std::log10(std::max(std::fabs(k), 1.0) * (1 + MachineEpsilon())), 0) + 1;
    digits = static_cast<int>(kd) + (k < 0 ? 1 : 0);
    // n is the rounded range in units of e. With 3, 4 or 6 units there are two ticks per unit,
    // with 7 to 9 one. Rounding both ends outwards can give 11, as for 0.5 to 10.2 (0 to 11),
    // which ends in err 2.
    const int64_t n = Trunc((hi - lo) / e, -1);
    switch (n) {
    case 1:
    case 2:
    case 5:
        ticks = 10;
        digits += 1;
        break;
    case 3:
        ticks = 6;
        digits += 1;
        break;
    case 4:
        ticks = 8;
        digits += 1;
        break;
    case 6:
        ticks = 12;
        digits += 1;
        break;
    case 7:
    case 8:
    case 9:
        ticks = static_cast<int>(n);
        break;
    case 10:
        ticks = 10;
        digits -= 1;
        break;
    default:
        err = 2;
        break;
    }
}

bool IsMacroStartTag(std::string_view t) {
    auto letters = [&](size_t from, size_t n) {
        for (size_t i = from; i < from + n; ++i)
            if (i >= t.size() || !((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= 'A' && t[i] <= 'Z')))
                return false;
        return true;
    };
    auto digits = [&](size_t from, size_t n) {
        for (size_t i = from; i < from + n; ++i)
            if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
        return true;
    };
    // at >= 10 leaves room for four year digits and makes t[5] exist. Only the shape is checked,
    // not the values, so "Abc99-0000@999999" passes.
    const size_t at = t.find('@');
    if (at == std::string_view::npos || at < 10 || t.size() != at + 7) return false;
    return letters(0, 3) && digits(3, 2) && t[5] == '-' && digits(6, at - 6) && digits(at + 1, 6);
}

std::string BoundedText(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return std::string(s);
    // s[cut] is the first byte left out; while it is a UTF-8 continuation byte, the cut would
    // split a character and moves back. The bytes 61 C3 A9 with maxBytes 2 are cut to 61 alone.
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return std::string(s.substr(0, cut)) + " ... (" + std::to_string(s.size()) + " bytes in all)";
}

} // namespace voren
