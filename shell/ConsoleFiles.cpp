#include "shell/ConsoleFiles.h"

#include "model/Format.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>

namespace voren {

namespace {

// Changes ASCII letters only, so the bytes of multi-byte characters stay intact and the length
// stays the same.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

// The file needs fixed colour numbers, so a colour flagged as the window's own takes the
// components of the given window colour.
ConsoleColor Resolve(ConsoleColor c, ConsoleColor window) {
    return c.window ? ConsoleColor::Rgb(window.r, window.g, window.b) : c;
}

// Text that is not valid UTF-8 is taken as a whole to be code page 1252 and converted first. The
// decoding below relies on this, since it trusts each lead byte to tell the length of its
// character.
void AppendRtfText(std::string_view raw, std::string& out) {
    const std::string s = IsValidUtf8(raw) ? std::string(raw) : Cp1252ToUtf8(raw);
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
            case '\\':
                out += "\\\\";
                break;
            case '{':
                out += "\\{";
                break;
            case '}':
                out += "\\}";
                break;
            case '\t':
                out += "\\tab ";
                break;
            default:
                // Control characters other than the tab are dropped.
                if (b >= 0x20) out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        // The lead byte gives the length and the top bits, and each following byte adds six more.
        // E2 82 AC has length 3 and starts with 2; then 2 * 64 + 2 = 130 and 130 * 64 + 44 = 8364,
        // which is U+20AC.
        const std::size_t n = (b >= 0xF0) ? 4 : (b >= 0xE0) ? 3 : 2;
        uint32_t cp = b & (n == 2 ? 0x1Fu : n == 3 ? 0x0Fu : 0x07u);
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        }
        i += n;
        auto unit = [&out](uint32_t u) {
            out += Format("\\u%d\\'3f", {static_cast<int>(static_cast<int16_t>(static_cast<uint16_t>(u)))});
        };
        // Beyond 16 bits a character needs two units. U+1F600 less 0x10000 is 0xF600, which splits
        // into 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
}

} // namespace

// The colour table must stand before the text but is known only after all runs have been seen, so
// the body is built first and the header is put in front of it at the end.
std::string ConsoleToRtf(const TMacroConsole& console, ConsoleColor window) {
    std::vector<ConsoleColor> table;
    // Gives each distinct colour one number, counted from 1 in order of first use. Number 0
    // belongs to the empty entry that the leading semicolon of the colour table makes.
    auto index = [&](ConsoleColor c) {
        c = Resolve(c, window);
        auto it = std::find(table.begin(), table.end(), c);
        if (it == table.end()) {
            table.push_back(c);
            return static_cast<int>(table.size());
        }
        return static_cast<int>(it - table.begin()) + 1;
    };
    std::string body;
    for (const ConsoleLine& line : console.Lines()) {
        for (const ConsoleRun& run : line.Runs) {
            const int fore = index(run.Fore);
            const int back = index(run.Back);
            // Each run is a group of its own, so its colours end with it. The space after the last
            // number ends the control word; without it, text starting with a digit would be read
            // as part of the colour number.
            body += Format("{\\cf%d\\chshdng0\\chcbpat%d\\cb%d ", {fore, back, back});
            AppendRtfText(run.Text, body);
            body += "}";
        }
        body += "\\par\n";
    }
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n"
                      "{\\fonttbl{\\f0\\fmodern\\fcharset0 Courier New;}}\n"
                      "{\\colortbl;";
    for (const ConsoleColor& c : table) rtf += Format("\\red%d\\green%d\\blue%d;", {c.r, c.g, c.b});
    rtf += "}\n\\viewkind4\\pard\\f0\\fs18\n";
    rtf += body;
    rtf += "}\n";
    return rtf;
}

namespace {

// The settings that belong to a group: an opening brace saves them and the closing brace restores
// them, which also ends the skipping of a hidden destination.
struct RtfState {
    int fore = 0;
    int back = 0;
    bool skip = false;  // a destination whose text is not shown
    bool colors = false; // inside the colour table
};

// The reverse of the decoding in AppendRtfText: 8364 becomes E2 82 AC. Surrogate halves must be
// joined before the call.
void AppendUtf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Returns -1 for a character that is no hex digit, which makes the reader reject the whole text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

// Reads the text in one pass into lines of runs that hold colour numbers, not colours. The numbers
// are looked up when the lines are written out, after the table is complete.
bool ConsoleFromRtf(std::string_view rtf, TMacroConsole& console) {
    if (rtf.substr(0, 5) != "{\\rtf") return false;
    std::vector<std::optional<ConsoleColor>> table;
    ConsoleColor pending{};
    bool pendingSet = false;
    struct Run {
        std::string text;
        int fore, back;
    };
    std::vector<std::vector<Run>> lines(1);
    std::vector<RtfState> stack;
    RtfState st;
    int ucSkip = 1;   // characters after \u that stand in for it
    int toSkip = 0;   // stand-in characters still to drop
    uint32_t highSurrogate = 0;
    // A number that is negative, beyond the table or that of an automatic entry gives the fallback
    // colour.
    auto colorOf = [&](int index, ConsoleColor fallback) {
        return index >= 0 && static_cast<size_t>(index) < table.size() && table[static_cast<size_t>(index)]
                   ? *table[static_cast<size_t>(index)]
                   : fallback;
    };
    // Joins a piece to the run before it when both colours agree, so text broken up by escapes
    // still ends up as one run.
    auto text = [&](std::string_view t) {
        if (st.skip || st.colors || t.empty()) return;
        std::vector<Run>& runs = lines.back();
        if (!runs.empty() && runs.back().fore == st.fore && runs.back().back == st.back) runs.back().text += t;
        else runs.push_back(Run{std::string(t), st.fore, st.back});
    };
    // Takes one 16-bit unit. A high surrogate is held until its low half comes: 0xD83D and then
    // 0xDE00 give 0x10000 + 0x3D * 1024 + 0x200 = 0x1F600. A low half with nothing held is
    // dropped.
    auto codePoint = [&](uint32_t cp) {
        if (cp >= 0xD800 && cp < 0xDC00) {
            highSurrogate = cp;
            return;
        }
        if (cp >= 0xDC00 && cp < 0xE000) {
            if (highSurrogate == 0) return;
            cp = 0x10000 + ((highSurrogate - 0xD800) << 10) + (cp - 0xDC00);
        }
        highSurrogate = 0;
        std::string u;
        AppendUtf8(cp, u);
        text(u);
    };
    size_t i = 0;
    bool closed = false;
    while (i < rtf.size()) {
        const char c = rtf[i];
        if (c == '{') {
            stack.push_back(st);
            toSkip = 0;
            ++i;
            continue;
        }
        if (c == '}') {
            if (stack.empty()) return false;
            st = stack.back();
            stack.pop_back();
            toSkip = 0;
            ++i;
            // The outermost group has closed, so the document ends here; what follows is checked
            // after the loop.
            if (stack.empty()) {
                closed = true;
                break;
            }
            continue;
        }
        // Raw line breaks only lay out the file; console lines end at \par or \line.
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            if (toSkip > 0) {
                --toSkip;
                ++i;
                continue;
            }
            if (st.colors) {
                if (c == ';') {
                    // An entry without colour words is the automatic colour.
                    table.push_back(pendingSet ? std::optional<ConsoleColor>(pending) : std::nullopt);
                    pending = ConsoleColor{};
                    pendingSet = false;
                }
                ++i;
                continue;
            }
            const size_t start = i;
            // Plain text is taken up to the next special character in one piece, so the bytes of a
            // multi-byte character are judged together.
            while (i < rtf.size() && rtf[i] != '\\' && rtf[i] != '{' && rtf[i] != '}' && rtf[i] != '\r' &&
                   rtf[i] != '\n')
                ++i;
            std::string_view chunk = rtf.substr(start, i - start);
            text(IsValidUtf8(chunk) ? std::string(chunk) : Cp1252ToUtf8(chunk));
            continue;
        }
        // a control symbol or word
        ++i;
        if (i >= rtf.size()) return false;
        const char d = rtf[i];
        if (!IsLetter(d)) {
            ++i;
            if (d == '\'') {
                // Both digits must be there: \'80 gives 8 * 16 + 0 = 128, the euro sign in code
                // page 1252.
                const int h = i + 1 < rtf.size() ? HexDigit(rtf[i]) : -1;
                const int l = i + 1 < rtf.size() ? HexDigit(rtf[i + 1]) : -1;
                if (h < 0 || l < 0) return false;
                i += 2;
                if (toSkip > 0) {
                    --toSkip;
                    continue;
                }
                const char byte = static_cast<char>(h * 16 + l);
                text(Cp1252ToUtf8(std::string_view(&byte, 1)));
            } else if (d == '*') {
                // The star marks a destination that a reader may ignore, so the text is hidden
                // until the group closes.
                st.skip = true;
            } else if (d == '\\' || d == '{' || d == '}') {
                if (toSkip > 0) {
                    --toSkip;
                    continue;
                }
                text(std::string(1, d));
            } else if (d == '~') {
                text(" ");
            }
            continue;
        }
        const size_t wordStart = i;
        while (i < rtf.size() && IsLetter(rtf[i])) ++i;
        const std::string_view word = rtf.substr(wordStart, i - wordStart);
        bool hasNum = false;
        bool neg = false;
        long num = 0;
        if (i < rtf.size() && rtf[i] == '-') {
            neg = true;
            ++i;
        }
        while (i < rtf.size() && rtf[i] >= '0' && rtf[i] <= '9') {
            hasNum = true;
            // Digits beyond this bound are still consumed but no longer counted, so the value
            // stays below 10,000,000 and fits an int.
            if (num < 1000000) num = num * 10 + (rtf[i] - '0');
            ++i;
        }
        if (neg) num = -num;
        // One space after a control word belongs to the word. A second one is text, which keeps
        // the indentation of console lines.
        if (i < rtf.size() && rtf[i] == ' ') ++i;
        if (word == "fonttbl" || word == "stylesheet" || word == "info" || word == "pict" ||
            word == "header" || word == "footer") {
            st.skip = true;
        } else if (word == "colortbl") {
            st.colors = true;
            pending = ConsoleColor{};
            pendingSet = false;
            table.clear();
        } else if (word == "red" || word == "green" || word == "blue") {
            // A missing or out-of-range number counts as 0. The entry is marked as set all the
            // same, so explicit black stays distinct from the automatic colour.
            const auto v = static_cast<uint8_t>(hasNum && num >= 0 && num <= 255 ? num : 0);
            pendingSet = true;
            if (word == "red") pending.r = v;
            else if (word == "green") pending.g = v;
            else pending.b = v;
        } else if (word == "cf") {
            st.fore = hasNum ? static_cast<int>(num) : 0;
        } else if (word == "cb" || word == "chcbpat" || word == "highlight") {
            st.back = hasNum ? static_cast<int>(num) : 0;
        } else if (word == "plain") {
            st.fore = 0;
            st.back = 0;
        } else if (word == "par" || word == "line") {
            if (!st.skip && !st.colors) lines.emplace_back();
        } else if (word == "tab") {
            text("\t");
        } else if (word == "uc") {
            ucSkip = hasNum && num >= 0 ? static_cast<int>(num) : 1;
        } else if (word == "u" && hasNum) {
            // Both spellings of a unit lead to the same value: -10179 and 55357 each give 0xD83D.
            codePoint(static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(num))));
            toSkip = ucSkip;
        }
    }
    if (!closed) return false;
    // After the closing brace only line breaks, spaces and null bytes are accepted.
    for (; i < rtf.size(); ++i)
        if (rtf[i] != '\r' && rtf[i] != '\n' && rtf[i] != ' ' && rtf[i] != '\0') return false;
    // A final paragraph mark leaves an empty last piece; it is no line.
    if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    // Each failing return lies above this point, so a rejected text has not touched the console.
    console.Clear();
    for (const std::vector<Run>& line : lines) {
        // A paragraph without runs still needs a call that ends the line, or the blank line would
        // be lost.
        if (line.empty()) {
            console.WriteRaw("", concolor::Silver, concolor::Black, true);
            continue;
        }
        for (size_t k = 0; k < line.size(); ++k) {
            console.WriteRaw(line[k].text, colorOf(line[k].fore, concolor::Silver),
                             colorOf(line[k].back, concolor::Black), k + 1 == line.size());
        }
    }
    return true;
}

// Both kinds of slash separate folders on any platform. Only the last extension goes, so
// "run.v2.vmc" gives "run.v2", and a leading dot is kept: ".vmc" stays whole.
std::string MacroBaseName(std::string_view macName) {
    const std::size_t slash = macName.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? macName : macName.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::string(name);
}

std::filesystem::path MacroOutputFile(const std::filesystem::path& projectFolder, std::string_view macName,
                                      std::string_view startTag) {
    return projectFolder / (MacroBaseName(macName) + "-output-" + std::string(startTag) + ".rtf");
}

bool SaveMacroOutput(const TMacroConsole& console, const std::filesystem::path& projectFolder,
                     std::string_view macName, std::string_view startTag, ConsoleColor window) {
    return SaveFileAtomic(MacroOutputFile(projectFolder, macName, startTag), ConsoleToRtf(console, window));
}

// Names are collected first and deleted afterwards, so the folder does not change while it is
// being listed. A folder that cannot be opened gives 0.
int DeleteMacroOutputFiles(const std::filesystem::path& projectFolder, std::string_view macName) {
    const std::string head = Lower(MacroBaseName(macName) + "-output-");
    int deleted = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(projectFolder, ec);
    if (ec) return 0;
    std::vector<std::filesystem::path> victims;
    for (const auto& entry : it) {
        std::error_code e2;
        if (!entry.is_regular_file(e2)) continue;
        const std::string name = Lower(entry.path().filename().string());
        // The length test keeps the head and the extension from overlapping. For "run" the head
        // "run-output-" has 11 characters, so a name needs at least 15, and what lies between the
        // two must pass as a start tag.
        if (name.size() >= head.size() + 4 && name.compare(0, head.size(), head) == 0 &&
            name.compare(name.size() - 4, 4, ".rtf") == 0 &&
            IsMacroStartTag(std::string_view(name).substr(head.size(), name.size() - head.size() - 4))) {
            victims.push_back(entry.path());
        }
    }
    for (const auto& p : victims) {
        std::error_code e3;
        if (std::filesystem::remove(p, e3)) ++deleted;
    }
    return deleted;
}

// ---- saver ----

TConsoleSaver::TConsoleSaver(TMacroConsole& console, Writer write, std::chrono::milliseconds interval,
                             Clock clock)
    : console_(console), write_(std::move(write)), interval_(interval), clock_(std::move(clock)) {
    // The clock must be in place before the saver is added as an observer, because a console
    // change calls Poll, which may ask for the time.
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
    console_.AddObserver(this);
}

// Nothing is written here: changes still pending are lost unless Finish was called before. The
// console must outlive the saver.
TConsoleSaver::~TConsoleSaver() {
    console_.RemoveObserver(this);
}

// True before the first write even if the console never changed, so Finish leaves a file for an
// untouched console too.
bool TConsoleSaver::Pending() const {
    return !written_ || console_.Revision() != writtenRevision_;
}

// With an interval of 1000 ms and a write at 0, a change at 300 stays pending, and the first call
// from 1000 on writes it.
void TConsoleSaver::Poll() {
    if (!Pending()) return;
    if (written_ && clock_() - last_ < interval_) return;
    WriteNow();
}

void TConsoleSaver::Finish() {
    if (Pending()) WriteNow();
}

// The writer's result is not used: an attempt counts as a write. The time is taken afterwards, so
// a slow writer does not shorten the pause before the next write.
void TConsoleSaver::WriteNow() {
    if (write_) write_(console_);
    ++writes_;
    written_ = true;
    writtenRevision_ = console_.Revision();
    last_ = clock_();
}

} // namespace voren
