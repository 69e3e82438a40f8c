#include "shell/ConsoleFiles.h"

#include "model/Format.h"
#include "model/TextFile.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace voren {

namespace {

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

ConsoleColor Resolve(ConsoleColor c, ConsoleColor window) {
    return c.window ? ConsoleColor::Rgb(window.r, window.g, window.b) : c;
}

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
                if (b >= 0x20) out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        const std::size_t n = (b >= 0xF0) ? 4 : (b >= 0xE0) ? 3 : 2;
        uint32_t cp = b & (n == 2 ? 0x1Fu : n == 3 ? 0x0Fu : 0x07u);
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        }
        i += n;
        auto unit = [&out](uint32_t u) {
            out += Format("\\u%d\\'3f", {static_cast<int>(static_cast<int16_t>(static_cast<uint16_t>(u)))});
        };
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

std::string ConsoleToRtf(const TMacroConsole& console, ConsoleColor window) {
    std::vector<ConsoleColor> table;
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

namespace {
// A start tag as the macro engine writes it: "Mar07-2024@142305" (month
// letters, day, "-", year of at least four digits, "@", hours, minutes, seconds).
bool IsStartTag(std::string_view t) {
    auto letters = [&](size_t from, size_t n) {
        for (size_t i = from; i < from + n; ++i)
            if (i >= t.size() || !((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= 'A' && t[i] <= 'Z'))) return false;
        return true;
    };
    auto digits = [&](size_t from, size_t n) {
        for (size_t i = from; i < from + n; ++i)
            if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
        return true;
    };
    const size_t at = t.find('@');
    if (at == std::string_view::npos || at < 10 || t.size() != at + 7) return false;
    return letters(0, 3) && digits(3, 2) && t[5] == '-' && digits(6, at - 6) && digits(at + 1, 6);
}
} // namespace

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
        if (name.size() >= head.size() + 4 && name.compare(0, head.size(), head) == 0 &&
            name.compare(name.size() - 4, 4, ".rtf") == 0 &&
            IsStartTag(std::string_view(name).substr(head.size(), name.size() - head.size() - 4))) {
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
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
    console_.AddObserver(this);
}

TConsoleSaver::~TConsoleSaver() {
    console_.RemoveObserver(this);
}

bool TConsoleSaver::Pending() const {
    return !written_ || console_.Revision() != writtenRevision_;
}

void TConsoleSaver::Poll() {
    if (!Pending()) return;
    if (written_ && clock_() - last_ < interval_) return;
    WriteNow();
}

void TConsoleSaver::Finish() {
    if (Pending()) WriteNow();
}

void TConsoleSaver::WriteNow() {
    if (write_) write_(console_);
    ++writes_;
    written_ = true;
    writtenRevision_ = console_.Revision();
    last_ = clock_();
}

} // namespace voren
