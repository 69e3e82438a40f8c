#pragma once
// Locale-free text helpers of the stand-in engines: line splitting (LF, CR LF,
// CR), words, number parsing with from_chars and formatting with to_chars.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// Lines of a text; LF, CR LF and CR all end a line; a final line without an end
// is kept; a UTF-8 byte-order mark is skipped.
std::vector<std::string> splitLines(std::string_view text);

// Line-by-line view of a text without copying it (same line rules).
class LineReader {
public:
    explicit LineReader(std::string_view text);
    bool next(std::string_view& line);
    size_t lineNo() const { return lineNo_; }

private:
    std::string_view text_;
    size_t pos_ = 0;
    size_t lineNo_ = 0;
};

std::string_view trim(std::string_view s);
std::string_view trimRight(std::string_view s);
// Words separated by blanks or tabs.
std::vector<std::string_view> splitWords(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
std::string toLower(std::string_view s);

// Whole-text parsers (surrounding blanks allowed, one leading "+" accepted,
// inf and nan refused).
std::optional<double> parseDouble(std::string_view s);
std::optional<int64_t> parseInt(std::string_view s);

// Fixed notation with the given decimals ("%.nf").
std::string fixed(double v, int decimals);
// Scientific notation with `decimals` digits after the point and an exponent of
// at least three digits with its sign: 1.23456E-005.
std::string sci(double v, int decimals);
// Integer text.
std::string itos(int64_t v);
// Shortest text that reads back as the same double.
std::string shortest(double v);

} // namespace standin
