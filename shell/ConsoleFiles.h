#pragma once
// The rich-text copy of the macro console that a run leaves in the project
// folder: "<project folder>/<macro name>-output-<start tag>.rtf".
#include "shell/MacroConsole.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace voren {

// The console as RTF: one paragraph per line, each run in its colours
// (text colour and character shading), a fixed-pitch font; text beyond ASCII
// as Unicode escapes. `window` stands for the style's window colour.
std::string ConsoleToRtf(const TMacroConsole& console, ConsoleColor window = ConsoleColor::Rgb(45, 45, 45));

// Reads rich text of the subset ConsoleToRtf writes (colour table, text and
// shading colours, paragraphs, tabs, escaped characters, Unicode and code-page
// escapes; other groups and control words are skipped) into `console`, one
// console line per paragraph, after emptying it. False, with `console` left as
// it was, when the text is not RTF or its groups do not close.
bool ConsoleFromRtf(std::string_view rtf, TMacroConsole& console);

// The macro's name without folder and extension ("/m/run.vmc" and
// "C:\m\run.vmc" give "run").
std::string MacroBaseName(std::string_view macName);

// <projectFolder>/<MacroBaseName(macName)>-output-<startTag>.rtf
std::filesystem::path MacroOutputFile(const std::filesystem::path& projectFolder, std::string_view macName,
                                      std::string_view startTag);

// SaveMacroOutput: writes the console as RTF to its file (through a temporary
// file and a rename). False on any failure, which the caller may ignore.
bool SaveMacroOutput(const TMacroConsole& console, const std::filesystem::path& projectFolder,
                     std::string_view macName, std::string_view startTag,
                     ConsoleColor window = ConsoleColor::Rgb(45, 45, 45));

// Deletes the console copies of earlier runs of this macro in the project
// folder ("<name>-output-<start tag>.rtf", case-insensitive); no other file is
// touched (a user's "<name>-output-notes.rtf" stays).
// Returns the number deleted.
int DeleteMacroOutputFiles(const std::filesystem::path& projectFolder, std::string_view macName);

// Saves a console while a run goes on: at once on the first change, then at
// most once per interval, and once more at the end; the final file has the
// console's final content. It watches the console; Poll lets a timer write a
// change that came within the interval.
class TConsoleSaver : public IConsoleObserver {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Writer = std::function<bool(const TMacroConsole&)>;

    TConsoleSaver(TMacroConsole& console, Writer write,
                  std::chrono::milliseconds interval = std::chrono::milliseconds(1000), Clock clock = {});
    ~TConsoleSaver() override;
    TConsoleSaver(const TConsoleSaver&) = delete;
    TConsoleSaver& operator=(const TConsoleSaver&) = delete;

    // Writes when the console changed since the last write and the interval has passed.
    void Poll();
    // Writes the final content when it has not been written yet.
    void Finish();
    // The console changed since the last write.
    bool Pending() const;
    int Writes() const { return writes_; }

    void LineAppended(std::size_t) override { Poll(); }
    void LineChanged(std::size_t) override { Poll(); }
    void Cleared() override { Poll(); }

private:
    void WriteNow();
    TMacroConsole& console_;
    Writer write_;
    std::chrono::milliseconds interval_;
    Clock clock_;
    bool written_ = false;
    uint64_t writtenRevision_ = 0;
    std::chrono::steady_clock::time_point last_{};
    int writes_ = 0;
};

} // namespace voren
