#pragma once
// The macro console as a document of coloured lines, without Qt. The Macro
// Mode window shows it in a view that observes it; batch runs write its lines
// as plain text; a run leaves a rich-text copy of it in the project folder.
//
// Every line written through MacroOutput starts with a six-character prefix
// on the command colour: "010 . " when the line's index is a multiple of 10,
// "    . " otherwise. A line begun with NoNewLine is continued by the next
// write without a new prefix. Output blocks (reserved lines) and progress
// lines are rewritten in place by line index; other lines written meanwhile
// go below them.
#include "model/UiServices.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// A colour of the console: an RGB triple, or the window colour of the active
// visual style.
struct ConsoleColor {
    uint8_t r = 0, g = 0, b = 0;
    bool window = false;

    static constexpr ConsoleColor Rgb(uint8_t r, uint8_t g, uint8_t b) {
        return ConsoleColor{r, g, b, false};
    }
    static constexpr ConsoleColor Window() { return ConsoleColor{0, 0, 0, true}; }
    bool operator==(const ConsoleColor&) const = default;
};

namespace concolor {
inline constexpr ConsoleColor Silver = ConsoleColor::Rgb(192, 192, 192);
inline constexpr ConsoleColor Black = ConsoleColor::Rgb(0, 0, 0);
inline constexpr ConsoleColor Maroon = ConsoleColor::Rgb(128, 0, 0);
inline constexpr ConsoleColor DarkOlive = ConsoleColor::Rgb(80, 80, 0);
inline constexpr ConsoleColor Yellow = ConsoleColor::Rgb(255, 255, 0);
inline constexpr ConsoleColor DarkBrown = ConsoleColor::Rgb(64, 24, 0);
inline constexpr ConsoleColor DarkViolet = ConsoleColor::Rgb(50, 0, 80);
inline constexpr ConsoleColor DarkTeal = ConsoleColor::Rgb(0, 70, 70);
inline constexpr ConsoleColor Window = ConsoleColor::Window();
} // namespace concolor

// A piece of a line in one pair of colours.
struct ConsoleRun {
    std::string Text;
    ConsoleColor Fore;
    ConsoleColor Back;
    bool operator==(const ConsoleRun&) const = default;
};

struct ConsoleLine {
    std::vector<ConsoleRun> Runs;
    std::string Text() const;
};

// Told of every change of a console (GUI thread).
class IConsoleObserver {
public:
    virtual ~IConsoleObserver() = default;
    virtual void LineAppended(std::size_t index) = 0;
    virtual void LineChanged(std::size_t index) = 0;
    virtual void Cleared() = 0;
};

class TMacroConsole : public IMacroConsole {
public:
    TMacroConsole() = default;
    TMacroConsole(const TMacroConsole&) = delete;
    TMacroConsole& operator=(const TMacroConsole&) = delete;

    // MacroOutput: the prefix, then `text` in the colours of `kind`, then a
    // line end unless `noNewLine`. An error line also becomes the error
    // message of the running macro's data-exchange file.
    // Text of several lines gives one console line each.
    void Write(std::string_view text, bool noNewLine, KindOfOutput kind) override;
    // OutputOk: "Ok" and a line end, silver on the window colour, no prefix.
    void WriteOk() override;
    void BeginProgress(std::string_view caption) override;
    void RewriteProgress(std::string_view caption, int32_t blocks, std::string_view tail) override;
    void EndProgress() override;
    void BeginBlock(std::string_view title, int32_t lines) override;
    void UpdateBlock(const std::vector<std::string>& list) override;
    void EndBlock() override;

    // Appends `text` in the given colours without a line prefix, continuing
    // an open line; ends the line when `endLine`. Not an error line.
    void WriteRaw(std::string_view text, ConsoleColor fore, ConsoleColor back, bool endLine);

    // Background of the prefixes: dark brown at first, swapped with dark
    // violet once before each executed command.
    ConsoleColor CommandColor() const { return commandColor_; }
    void ToggleCommandColor();
    void ResetCommandColor() { commandColor_ = concolor::DarkBrown; }

    const std::vector<ConsoleLine>& Lines() const { return lines_; }
    std::size_t LineCount() const { return lines_.size(); }
    // Lines that may still change: from this index on (the open last line, an
    // open progress line or block); LineCount() when every line is final.
    std::size_t FirstMutableLine() const;
    // The text of every line joined with "\n".
    std::string PlainText() const;
    // Grows with every change.
    uint64_t Revision() const { return revision_; }

    void Clear();

    void AddObserver(IConsoleObserver* o);
    void RemoveObserver(IConsoleObserver* o);

    // The prefix of line `index`.
    static std::string LinePrefix(std::size_t index);

private:
    void WriteLine(std::string_view text, bool noNewLine, KindOfOutput kind);
    void Append(std::string_view text, ConsoleColor fore, ConsoleColor back);
    void StartLine();
    void EndLine();
    void Touched(std::size_t index, bool appended);

    std::vector<ConsoleLine> lines_;
    bool lineOpen_ = false; // the last line takes further text
    ConsoleColor commandColor_ = concolor::DarkBrown;

    bool progressOpen_ = false;
    std::size_t progressLine_ = 0;

    bool blockOpen_ = false;
    std::size_t blockStart_ = 0;
    std::size_t blockLines_ = 0;

    uint64_t revision_ = 0;
    std::vector<IConsoleObserver*> observers_;
};

// Writes the final lines of a console as plain text (batch runs): each line
// once, when it can no longer change; Flush writes the rest.
class TConsoleTextWriter : public IConsoleObserver {
public:
    // `out` receives one line at a time, without a line end.
    TConsoleTextWriter(TMacroConsole& console, std::function<void(std::string_view)> out);
    ~TConsoleTextWriter() override;
    TConsoleTextWriter(const TConsoleTextWriter&) = delete;
    TConsoleTextWriter& operator=(const TConsoleTextWriter&) = delete;

    void Flush();

    void LineAppended(std::size_t) override { Emit(console_.FirstMutableLine()); }
    void LineChanged(std::size_t) override { Emit(console_.FirstMutableLine()); }
    void Cleared() override { written_ = 0; }

private:
    void Emit(std::size_t upTo);
    TMacroConsole& console_;
    std::function<void(std::string_view)> out_;
    std::size_t written_ = 0;
};

} // namespace voren
