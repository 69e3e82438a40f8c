#pragma once
// Text files: read line by line accepting LF, CR LF and CR, a UTF-8
// byte-order mark skipped, bytes that are not valid UTF-8 read as
// Windows-1252; written as UTF-8 with the line end the file calls for.
// Saving goes through a temporary file in the same folder that is flushed,
// checked and renamed over the target, so a failed save never loses the old file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

enum class LineEnd { LF, CRLF };

// Splits text into lines (LF, CR LF, CR); a final line end does not add an
// empty line. Decodes a BOM and Windows-1252 as described above.
std::vector<std::string> SplitTextLines(std::string_view bytes);

// Where one line lies in a text: `length` bytes from `offset`, without its line end.
struct LineSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// The same splitting without a string per line: `text` receives the decoded
// text (BOM removed, Windows-1252 converted) and `spans` where each line lies in it.
void SplitTextSpans(std::string_view bytes, std::string& text, std::vector<LineSpan>& spans);

// Reads a whole text file into lines. False (lines cleared, `error` set) when
// the file cannot be opened or read.
bool ReadTextLines(const std::filesystem::path& file, std::vector<std::string>& lines,
                   std::string* error = nullptr);

// Reads a whole text file into one decoded text and the spans of its lines
// (see SplitTextSpans); false (both cleared, `error` set) as ReadTextLines.
bool ReadTextSpans(const std::filesystem::path& file, std::string& text, std::vector<LineSpan>& spans,
                   std::string* error = nullptr);

// Reads `file` line by line (LF, CR LF, CR; a UTF-8 byte-order mark at its
// start skipped) holding one line at a time: `line` gets the number (from 1)
// and the raw bytes of each line, and returns false to stop. A line longer
// than `maxBytes` is given cut to maxBytes + 1 bytes with `cut` set, and the
// reading stops there: the rest of it is never read. False (`error` set)
// when the file cannot be opened or read.
bool ReadLinesBounded(const std::filesystem::path& file, std::size_t maxBytes,
                      const std::function<bool(int64_t number, std::string_view bytes, bool cut)>& line,
                      std::string* error = nullptr);

// Reads a whole file as raw bytes.
bool ReadFileBytes(const std::filesystem::path& file, std::string& bytes, std::string* error = nullptr);

// A check made once a file is written and synced, right before the rename
// that commits it: a non-empty answer keeps the old file and is the error.
using CommitCheck = std::function<std::string()>;

// Writes bytes to `file` through a temporary file and a rename. Every write,
// flush, sync and close error is reported (false, `error` set) and leaves the
// old file as it was; so does a refusal of `check`.
bool SaveFileAtomic(const std::filesystem::path& file, std::string_view bytes, std::string* error = nullptr,
                    const CommitCheck& check = {});

// Joins lines with the given line end after every line and saves atomically.
bool SaveTextLines(const std::filesystem::path& file, const std::vector<std::string>& lines, LineEnd eol,
                   std::string* error = nullptr, const CommitCheck& check = {});

// The refusal of a file (the project file or a companion of it) at its line
// `line`, counted from 1: "Error: The <what> is damaged: <file>, line <line>: <why>".
std::string DamagedFileError(std::string_view what, const std::filesystem::path& file, int64_t line,
                             std::string_view why);

// Converts Windows-1252 (or Latin-1) bytes to UTF-8.
std::string Cp1252ToUtf8(std::string_view bytes);
// True when the bytes are valid UTF-8.
bool IsValidUtf8(std::string_view bytes);

} // namespace voren
