/*
 * Turns the bytes of a file into decoded lines and writes bytes back through a staged file. Whole
 * files go through ReadFileBytes, then the decoding step, then ForEachLine; the string form and
 * the span form share these steps, so both split a text alike. ReadLinesBounded stands apart: it
 * works block by block, shares only NextLineEnd with the others and passes raw, undecoded bytes
 * on. Saving runs from SaveTextLines to SaveFileAtomic, where the commit comes last.
 */
#include "model/TextFile.h"

#include "model/StagedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace voren {

bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        // Plain ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            // A set top bit in one of the eight bytes means a non-ASCII byte is among them. The
            // code below then takes one character, and the next round tries eight bytes again.
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid; this test also keeps the loop
        // below from reading past the end.
        if (i + static_cast<size_t>(len) > n) return false;
        for (int k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts with 0x02, goes on to 0x82 and
            // ends as 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<size_t>(len);
    }
    return true;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
    // 0x80..0x9F of Windows-1252; the five undefined bytes map to themselves.
    static const uint16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        // From 0xA0 up the byte is the code point itself, so only 0x80..0x9F needs the table. 0xE9
        // takes the two-byte branch and becomes C3 A9. The table values stay below 0x10000, so
        // three bytes are enough.
        uint32_t cp = c < 0x80 ? c : (c < 0xA0 ? high[c - 0x80] : c);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

namespace {

// A BOM removed; text that is not UTF-8 converted into `converted`.
std::string_view DecodedText(std::string_view bytes, std::string& converted) {
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
        bytes.remove_prefix(3);
    // The choice holds for the whole text: one invalid sequence has every byte converted,
    // including sequences that were valid UTF-8. The result views either the caller's bytes or
    // `converted`, so both must outlive it.
    if (!IsValidUtf8(bytes)) {
        converted = Cp1252ToUtf8(bytes);
        return converted;
    }
    return bytes;
}

// Index of the first CR or LF at or after `from`, or n: eight bytes at a time
// (a byte equal to CR or LF makes its lane of x ^ pattern zero).
size_t NextLineEnd(const char* p, size_t from, size_t n) {
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    size_t i = from;
    while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        const uint64_t a = w ^ (ones * '\n'), b = w ^ (ones * '\r');
        // Each half is nonzero exactly when its word has a zero byte. A borrow may also mark a
        // lane above a real match, so the test only says that a line end is among the eight bytes;
        // the byte loop below finds where.
        if (((a - ones) & ~a & highs) | ((b - ones) & ~b & highs)) break;
        i += 8;
    }
    while (i < n && p[i] != '\n' && p[i] != '\r') ++i;
    return i;
}

// Calls line(start, length) for every line of `text` (LF, CR LF, CR); a final
// line end does not add an empty line.
template <class F>
void ForEachLine(std::string_view text, F&& line) {
    size_t start = 0;
    const size_t n = text.size();
    while (start < n) {
        const size_t i = NextLineEnd(text.data(), start, n);
        if (i >= n) break;
        line(start, i - start);
        // CR LF counts as one line end: "a\r\n\r\nb" gives the lines (0, 1), (3, 0) and (5, 1),
        // the middle one empty.
        start = i + ((text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1);
    }
    if (start < n) line(start, n - start);
}

} // namespace

std::vector<std::string> SplitTextLines(std::string_view bytes) {
    std::string converted;
    const std::string_view text = DecodedText(bytes, converted);
    std::vector<std::string> lines;
    ForEachLine(text, [&](size_t start, size_t length) { lines.emplace_back(text.substr(start, length)); });
    return lines;
}

void SplitTextSpans(std::string_view bytes, std::string& text, std::vector<LineSpan>& spans) {
    std::string converted;
    const std::string_view decoded = DecodedText(bytes, converted);
    // Equal pointers mean the text was converted, so the new string can be moved instead of
    // copied. After the move `decoded` may no longer point at the text, which is why the lines are
    // searched in `text`. The spans are offsets and stay right until `text` is edited.
    if (decoded.data() == converted.data() && !converted.empty())
        text = std::move(converted);
    else
        text.assign(decoded);
    spans.clear();
    spans.reserve(text.size() / 24 + 16); // a guess: most lines of the files read this way are longer
    ForEachLine(text, [&](size_t start, size_t length) { spans.push_back({start, length}); });
}

bool ReadFileBytes(const fs::path& file, std::string& bytes, std::string* error) {
    bytes.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "Cannot open file " + file.string();
        return false;
    }
    // Read until end of file: files of /proc and pipes report no size.
    struct stat st {};
    size_t room = 64 * 1024;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        room = static_cast<size_t>(st.st_size) + 4096; // the end is seen without growing
    bytes.resize(room);
    size_t have = 0;
    for (;;) {
        // A read into a full buffer would ask for zero bytes and return 0, which looks like the
        // end of the file, so the buffer has to grow first.
        if (have == bytes.size()) bytes.resize(2 * have);
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            bytes.clear();
            if (error) *error = "Cannot read file " + file.string();
            return false;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(have);
    return true;
}

bool ReadLinesBounded(const fs::path& file, std::size_t maxBytes,
                      const std::function<bool(int64_t, std::string_view, bool)>& line, std::string* error) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "Cannot open file " + file.string();
        return false;
    }
    std::vector<char> buf(64 * 1024);
    std::string cur; // never more than maxBytes + 1 bytes
    int64_t number = 0;
    // These flags carry the scan across blocks: afterCR when a block ended on a CR, open while
    // `cur` holds a line not yet passed on, stopped once the callback refused or a line was too
    // long.
    bool started = false, afterCR = false, open = false, stopped = false;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            if (error) *error = "Cannot read file " + file.string();
            return false;
        }
        if (n == 0) break;
        const char* p = buf.data();
        const size_t len = static_cast<size_t>(n);
        size_t i = 0;
        if (!started) {
            started = true;
            if (len >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) i = 3;
        }
        // The LF of a CR LF whose CR ended the last block.
        if (afterCR) {
            afterCR = false;
            if (i < len && p[i] == '\n') ++i;
        }
        while (i < len) {
            const size_t e = NextLineEnd(p, i, len);
            // The one extra byte tells a line that is too long from one of exactly maxBytes. With
            // maxBytes 4, "abcd" is passed whole and "abcdefg" arrives as "abcde" with the cut
            // flag set. Later blocks add to what `cur` already holds.
            cur.append(p + i, std::min(e - i, maxBytes + 1 - cur.size()));
            open = true;
            if (cur.size() > maxBytes) {
                line(++number, cur, true);
                stopped = true;
                break;
            }
            if (e >= len) break; // the line goes on in the next block
            open = false;
            // The callback sees a view of `cur`, which is cleared for the next line, so it must
            // copy whatever it wants to keep.
            if (!line(++number, cur, false)) {
                stopped = true;
                break;
            }
            cur.clear();
            i = e + 1;
            if (p[e] == '\r') {
                // The byte after this CR is in the next block, if there is one, so the check for
                // an LF is put off until then.
                if (i == len) afterCR = true;
                else if (p[i] == '\n') ++i;
            }
        }
        if (stopped) break;
    }
    ::close(fd);
    // A last line without a line end is still open here. Stopping early also returns true; false
    // is kept for open and read errors.
    if (!stopped && open) line(++number, cur, false);
    return true;
}

bool ReadTextLines(const fs::path& file, std::vector<std::string>& lines, std::string* error) {
    lines.clear();
    std::string bytes;
    if (!ReadFileBytes(file, bytes, error)) return false;
    lines = SplitTextLines(bytes);
    return true;
}

bool ReadTextSpans(const fs::path& file, std::string& text, std::vector<LineSpan>& spans, std::string* error) {
    spans.clear();
    std::string bytes;
    if (!ReadFileBytes(file, bytes, error)) {
        text.clear();
        return false;
    }
    // A byte-order mark or bytes that are not UTF-8 need a changed text and take the
    // SplitTextSpans route below. Both routes fill `text` and `spans` alike.
    const bool plain = bytes.size() < 3 || bytes.compare(0, 3, "\xEF\xBB\xBF") != 0;
    if (plain && IsValidUtf8(bytes)) {
        // Already the decoded text: kept without a copy.
        text = std::move(bytes);
        spans.reserve(text.size() / 24 + 16);
        ForEachLine(text, [&](size_t start, size_t length) { spans.push_back({start, length}); });
        return true;
    }
    SplitTextSpans(bytes, text, spans);
    return true;
}

bool SaveFileAtomic(const fs::path& file, std::string_view bytes, std::string* error, const CommitCheck& check) {
    StagedFile staged(file, std::min<std::size_t>(bytes.size(), std::size_t{1} << 20));
    // The steps run in this order, and the first failure skips the rest, the check and the commit
    // included.
    const bool written = staged.Open() && staged.Write(bytes) && staged.Finish();
    if (written && check) {
        // Runs only after a complete write. A refusal returns before Commit, and its own text
        // becomes the error instead of the one from `staged`.
        if (std::string why = check(); !why.empty()) {
            if (error) *error = std::move(why);
            return false;
        }
    }
    if (written && staged.Commit()) return true;
    if (error) *error = staged.ErrorText();
    return false;
}

bool SaveTextLines(const fs::path& file, const std::vector<std::string>& lines, LineEnd eol,
                   std::string* error, const CommitCheck& check) {
    const std::string_view end = eol == LineEnd::CRLF ? "\r\n" : "\n";
    std::string text;
    size_t total = 0;
    // The size is summed first so that the text is allocated once. "a" and "b" with CRLF take 6
    // bytes. An empty list writes an empty file, while a list of one empty line writes a single
    // line end, so SplitTextLines can tell them apart.
    for (const auto& l : lines) total += l.size() + end.size();
    text.reserve(total);
    for (const auto& l : lines) {
        text += l;
        text += end;
    }
    return SaveFileAtomic(file, text, error, check);
}

// `line` is printed as given. The numbers from ReadLinesBounded already start at 1; an index into
// a list of lines or spans needs 1 added first.
std::string DamagedFileError(std::string_view what, const fs::path& file, int64_t line, std::string_view why) {
    return "Error: The " + std::string(what) + " is damaged: " + file.string() + ", line " + std::to_string(line) +
           ": " + std::string(why);
}

} // namespace voren
