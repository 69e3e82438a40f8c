/*
 * Keeps "key=value" lines either as strings or as spans into one text buffer, and reads them
 * through the cursor StreamIndex. Count and LineAt hide which form is in use; reading_ tells them
 * apart. The positional readers take a line whatever its key, while the Expect readers check the
 * line, take its value and only then step on. A mismatch goes to Fail, which keeps the first
 * failure and leaves the cursor where it is.
 */
#include "model/TextStream.h"

#include "model/Format.h"
#include "model/TextFile.h"

#include <limits>

namespace voren {

namespace {
// The first "=" of a line, or npos: keys are short, and a loop beats a search call.
size_t EqualsAt(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '=') return i;
    return std::string_view::npos;
}
std::string_view KeyOf(std::string_view line) {
    const auto eq = EqualsAt(line);
    return eq == std::string_view::npos ? std::string_view{} : line.substr(0, eq);
}
std::string_view ValueOf(std::string_view line) {
    const auto eq = EqualsAt(line);
    return eq == std::string_view::npos ? std::string_view{} : line.substr(eq + 1);
}
} // namespace

bool TStreamedList::LoadFromFile(const std::filesystem::path& file, std::string* error) {
    StreamIndex = 0;
    // Leaving the buffer form first makes Count and operator[] look at Strings, where this reader
    // puts its lines.
    EndReading();
    return ReadTextLines(file, Strings, error);
}

bool TStreamedList::ReadFromFile(const std::filesystem::path& file, std::string* error) {
    StreamIndex = 0;
    Strings.clear();
    reading_ = ReadTextSpans(file, text_, spans_, error);
    // After a failed read both Strings and the spans are empty, so Count is 0 whatever the read
    // left in the buffer.
    if (!reading_) EndReading();
    return reading_;
}

void TStreamedList::TakeReadLines() {
    // The lines are copied out before EndReading, which discards the text the spans point into.
    std::vector<std::string> lines;
    lines.reserve(spans_.size());
    for (const LineSpan& l : spans_) lines.emplace_back(std::string_view(text_).substr(l.offset, l.length));
    EndReading();
    Strings = std::move(lines);
}

void TStreamedList::EndReading() {
    reading_ = false;
    text_.clear();
    text_.shrink_to_fit();
    spans_.clear();
    spans_.shrink_to_fit();
}

bool TStreamedList::SaveToFile(const std::filesystem::path& file, std::string* error) const {
    if (!reading_) return SaveTextLines(file, Strings, LineEnd::CRLF, error);
    // A const method cannot call TakeReadLines, so the lines are copied into a temporary list and
    // the object stays in its buffer form.
    std::vector<std::string> lines;
    lines.reserve(spans_.size());
    for (const LineSpan& l : spans_) lines.emplace_back(std::string_view(text_).substr(l.offset, l.length));
    return SaveTextLines(file, lines, LineEnd::CRLF, error);
}

std::string TStreamedList::GetValueText(std::string_view Text) {
    const auto eq = Text.find('=');
    return eq == std::string_view::npos ? std::string{} : std::string(Text.substr(eq + 1));
}

// The bounds check behind the readers: the cursor may stand before the first line or past the
// last, and both are refused here. The view points into the list's own storage, so it holds only
// until the lines change.
bool TStreamedList::LineAt(int64_t index, std::string_view& line) const {
    if (index < 0 || index >= static_cast<int64_t>(Count())) return false;
    line = (*this)[static_cast<std::size_t>(index)];
    return true;
}

std::string TStreamedList::GetKey() const {
    std::string_view line;
    return LineAt(StreamIndex, line) ? std::string(KeyOf(line)) : std::string{};
}

bool TStreamedList::KeyIs(std::string_view key) const {
    std::string_view line;
    if (!LineAt(StreamIndex, line)) return false;
    const std::string_view lineKey = KeyOf(line);
    if (lineKey.empty() || lineKey.size() > key.size()) return false;
    // The usual case, the whole key, without a search.
    if (lineKey.size() == key.size()) return lineKey == key;
    // Part of the wanted key is enough: for "SEGMENT(2)active" the line key "active" matches and
    // "active2" does not.
    return key.find(lineKey) != std::string_view::npos;
}

bool TStreamedList::GetIValue(int32_t index, int32_t& Value) const {
    std::string_view line;
    return LineAt(index, line) && ParseInt(ValueOf(line), Value);
}

bool TStreamedList::GetFValue(int32_t index, double& Value) const {
    std::string_view line;
    return LineAt(index, line) && ParseDouble(ValueOf(line), Value);
}

bool TStreamedList::GetSValue(int32_t index, std::string& Value) const {
    std::string_view line;
    if (!LineAt(index, line)) return false;
    Value = ValueOf(line);
    return true;
}

bool TStreamedList::GetNextValue(int32_t ValType) {
    std::string_view text;
    const bool found = LineAt(StreamIndex, text);
    // The cursor moves before anything can fail, so a loop over bad lines still gets on. The view
    // in `text` stays valid, as only the index changes.
    SkipNLines(1);
    if (!found) {
        SKey.clear();
        return false;
    }
    // Key and value are converted in place: a large project has 400,000 lines.
    const auto eq = EqualsAt(text);
    const std::string_view key = eq == std::string_view::npos ? std::string_view{} : text.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : text.substr(eq + 1);
    SKey.assign(key);
    switch (ValType) {
    case stInteger:
        return ParseInt(value, IValue);
    case stFloat:
        return ParseDouble(value, FValue);
    case stText:
        SValue.assign(value);
        return true;
    default:
        return false;
    }
}

bool TStreamedList::NextFloatOfKey(std::string_view key) {
    std::string_view line;
    // The size test comes first because it keeps line[key.size()] in range. For `key` "X" and the
    // line "X=1.5", line[1] is "=" and the value starts at index 2.
    if (!LineAt(StreamIndex, line) || line.size() <= key.size() || line[key.size()] != '=' ||
        !line.starts_with(key))
        return false;
    ParseDouble(line.substr(key.size() + 1), FValue);
    SkipNLines(1);
    return true;
}

// ---------------------------------------------------------------- keyed reading

namespace {
// A text from the file shown in a message: at most 60 characters, control characters as blanks.
std::string Shown(std::string_view s) {
    constexpr std::size_t Max = 60;
    std::string r(s.substr(0, Max));
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // blanked as control characters.
    for (char& c : r)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (s.size() > Max) r += "...";
    return r;
}
} // namespace

bool TStreamedList::Fail(int32_t index, std::string what, bool incomplete) {
    if (Failed()) return false;
    // Failed tests for Line >= 0, so a negative index is stored as 0; otherwise the failure would
    // not count as one.
    Failure.Line = index < 0 ? 0 : index;
    Failure.Text = std::move(what);
    Failure.Incomplete = incomplete;
    return false;
}

bool TStreamedList::LinesEnd(std::string_view wanted) {
    if (StreamIndex < Count()) return Fail(StreamIndex, "\"" + std::string(wanted) + "\" expected before the first line");
    return Fail(Count(), "it ends at line " + std::to_string(Count()) + " before \"" + std::string(wanted) + "\"", true);
}

// The same test as in KeyedValue, but a mismatch records no failure, so the caller can go on with
// another key.
bool TStreamedList::At(std::string_view key) const {
    std::string_view line;
    return LineAt(StreamIndex, line) && line.size() > key.size() && line[key.size()] == '=' &&
           line.starts_with(key);
}

// Leaves the cursor on the line: the caller steps on after converting, so BadValue can still
// report the line by StreamIndex.
bool TStreamedList::KeyedValue(std::string_view key, std::string_view& value) {
    std::string_view line;
    if (!LineAt(StreamIndex, line)) return LinesEnd(key);
    if (line.size() > key.size() && line[key.size()] == '=' && line.starts_with(key)) {
        value = line.substr(key.size() + 1);
        return true;
    }
    const auto eq = EqualsAt(line);
    return Fail(StreamIndex, "\"" + std::string(key) + "\" expected, found " +
                                 (eq == std::string_view::npos ? "the line \"" + Shown(line) + "\""
                                                               : "\"" + Shown(line.substr(0, eq)) + "\""));
}

bool TStreamedList::BadValue(std::string_view key, std::string_view value, std::string_view kind) {
    return Fail(StreamIndex, "the value of \"" + std::string(key) + "\" is not " + std::string(kind) + ": \"" +
                                 Shown(value) + "\"");
}

bool TStreamedList::ExpectText(std::string_view key, std::string& v) {
    std::string_view value;
    if (!KeyedValue(key, value)) return false;
    v.assign(value);
    SkipNLines(1);
    return true;
}

bool TStreamedList::ExpectInt(std::string_view key, int32_t& v) {
    std::string_view value;
    if (!KeyedValue(key, value)) return false;
    if (!ParseInt(value, v)) return BadValue(key, value, "an integer");
    SkipNLines(1);
    return true;
}

bool TStreamedList::ExpectUInt32(std::string_view key, uint32_t& v) {
    std::string_view value;
    if (!KeyedValue(key, value)) return false;
    int64_t n = 0;
    // Accepts -2147483648 to 4294967295. The range is tested in 64 bits before the cast, so
    // 4294967296 fails instead of becoming 0, while -1 becomes 4294967295.
    if (!ParseInt64(value, n) || n < std::numeric_limits<int32_t>::min() ||
        n > std::numeric_limits<uint32_t>::max())
        return BadValue(key, value, "an integer");
    v = static_cast<uint32_t>(n);
    SkipNLines(1);
    return true;
}

bool TStreamedList::ExpectFloat(std::string_view key, double& v) {
    std::string_view value;
    if (!KeyedValue(key, value)) return false;
    if (!ParseDouble(value, v)) return BadValue(key, value, "a number");
    SkipNLines(1);
    return true;
}

bool TStreamedList::ExpectFlag(std::string_view key, std::string_view yes, std::string_view no, bool& v) {
    std::string_view value;
    if (!KeyedValue(key, value)) return false;
    if (value == yes)
        v = true;
    else if (value == no)
        v = false;
    else
        return BadValue(key, value, "\"" + std::string(yes) + "\" or \"" + std::string(no) + "\"");
    SkipNLines(1);
    return true;
}

bool TStreamedList::ExpectLine(std::string_view text) {
    std::string_view line;
    if (!LineAt(StreamIndex, line)) return LinesEnd(text);
    if (line != text)
        return Fail(StreamIndex, "\"" + std::string(text) + "\" expected, found the line \"" + Shown(line) + "\"");
    SkipNLines(1);
    return true;
}

// The sum is made in 64 bits and clamped, so a cursor at the int32_t limit stays there instead of
// overflowing. A cursor outside the lines is allowed; the readers find out through LineAt.
void TStreamedList::SkipNLines(int32_t n) {
    const int64_t next = static_cast<int64_t>(StreamIndex) + n;
    constexpr int64_t lo = std::numeric_limits<int32_t>::min();
    constexpr int64_t hi = std::numeric_limits<int32_t>::max();
    StreamIndex = static_cast<int32_t>(next < lo ? lo : (next > hi ? hi : next));
}

} // namespace voren
