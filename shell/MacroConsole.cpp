/*
 * Keeps the console as lines of coloured runs and reports each change to observers by line index.
 * Write splits its text at line breaks and hands each piece to WriteLine, which starts a prefixed
 * line or continues the open one; lineOpen_ is the state all writers share. Progress lines and
 * blocks are remembered by index and rewritten in place, which works because lines are removed
 * only by Clear. TConsoleTextWriter listens to these reports and passes on the lines before
 * FirstMutableLine, so open flags must be updated before observers are told.
 */
#include "shell/MacroConsole.h"

#include "model/Format.h"
#include "shell/MacroState.h"

#include <algorithm>

namespace voren {

namespace {

struct KindColors {
    ConsoleColor fore;
    ConsoleColor back;
};

// The kinds in the last group share the prefix's colours, so Append merges their text with the
// prefix into a single run.
KindColors ColorsOf(KindOfOutput kind, ConsoleColor command) {
    switch (kind) {
    case koError:
        return {concolor::Silver, concolor::Maroon};
    case koWarning:
        return {concolor::Silver, concolor::DarkOlive};
    case koParam:
        return {concolor::Yellow, concolor::Window};
    case koText:
        return {concolor::Silver, concolor::Black};
    case koUnderLined:
        return {concolor::Silver, concolor::Window};
    case koMacro:
    case koCommand:
    case koDisabled:
    default:
        return {concolor::Silver, command};
    }
}

} // namespace

std::string ConsoleLine::Text() const {
    std::string t;
    for (const ConsoleRun& r : Runs) t += r.Text;
    return t;
}

std::string TMacroConsole::LinePrefix(std::size_t index) {
    if (index % 10 == 0) return Format("%3.3d %s", {index, ". "});
    return "    . ";
}

// Lines already written keep their colour, but RewriteProgress and UpdateBlock build the prefix
// anew and so take the colour current at that moment.
void TMacroConsole::ToggleCommandColor() {
    commandColor_ = commandColor_ == concolor::DarkBrown ? concolor::DarkViolet : concolor::DarkBrown;
}

// Needs at least one line, since it works on the last one; callers run StartLine first.
// Neighbouring text in equal colours extends the last run, and empty text adds no run.
void TMacroConsole::Append(std::string_view text, ConsoleColor fore, ConsoleColor back) {
    if (text.empty()) return;
    std::vector<ConsoleRun>& runs = lines_.back().Runs;
    if (!runs.empty() && runs.back().Fore == fore && runs.back().Back == back) {
        runs.back().Text += text;
    } else {
        runs.push_back(ConsoleRun{std::string(text), fore, back});
    }
}

void TMacroConsole::StartLine() {
    lines_.emplace_back();
    lineOpen_ = true;
}

void TMacroConsole::EndLine() {
    lineOpen_ = false;
}

// The loop runs over a copy, so an observer may add or remove observers from inside its callback
// without invalidating the iteration. The revision grows first, so callbacks already read the new
// number.
void TMacroConsole::Touched(std::size_t index, bool appended) {
    ++revision_;
    const std::vector<IConsoleObserver*> observers = observers_;
    for (IConsoleObserver* o : observers) {
        if (appended) {
            o->LineAppended(index);
        } else {
            o->LineChanged(index);
        }
    }
}

void TMacroConsole::Write(std::string_view text, bool noNewLine, KindOfOutput kind) {
    // A message of several lines ("\r", "\n", "\r\n" or "\n\r" between them)
    // becomes as many console lines of its kind.
    for (std::string_view rest = text;;) {
        const size_t cut = rest.find_first_of("\r\n");
        if (cut == std::string_view::npos) {
            WriteLine(rest, noNewLine, kind);
            break;
        }
        size_t next = cut + 1;
        // Two different break characters count as one break, two equal ones as two: "a\r\nb" gives
        // two lines, "a\n\nb" gives three with an empty one in the middle.
        if (next < rest.size() && (rest[next] == '\r' || rest[next] == '\n') && rest[next] != rest[cut]) ++next;
        // Pieces before a break end their line whatever noNewLine says; the flag applies to the
        // last piece alone. With "a\n" that last piece is empty and still gets a line holding just
        // the prefix.
        WriteLine(rest.substr(0, cut), false, kind);
        rest = rest.substr(next);
    }
    // Last: a failure to write the file comes back as a console line of its own.
    if (kind == koError) NoteMacroErrorLine(text);
}

void TMacroConsole::WriteLine(std::string_view text, bool noNewLine, KindOfOutput kind) {
    // An open progress line keeps its own line: the text goes below it.
    if (lineOpen_ && progressOpen_ && progressLine_ + 1 == lines_.size()) EndLine();
    // Taken before StartLine changes lineOpen_, because it later decides between LineAppended and
    // LineChanged.
    const bool fresh = !lineOpen_;
    if (fresh) {
        StartLine();
        Append(LinePrefix(lines_.size() - 1), concolor::Silver, commandColor_);
    }
    const KindColors c = ColorsOf(kind, commandColor_);
    Append(text, c.fore, c.back);
    // The line is closed before observers are told. In the other order FirstMutableLine would
    // still count it as open, and the text writer would hold it back until the next change.
    if (!noNewLine) EndLine();
    Touched(lines_.size() - 1, fresh);
}

void TMacroConsole::WriteRaw(std::string_view text, ConsoleColor fore, ConsoleColor back, bool endLine) {
    const bool fresh = !lineOpen_;
    // The line is created even for empty text, so an empty call with endLine adds a blank line.
    if (fresh) StartLine();
    Append(text, fore, back);
    if (endLine) EndLine();
    Touched(lines_.size() - 1, fresh);
}

// Continues a line left open by noNewLine, so "Ok" follows that text; with no open line, or below
// an open progress line, it gets a line to itself.
void TMacroConsole::WriteOk() {
    if (lineOpen_ && progressOpen_ && progressLine_ + 1 == lines_.size()) EndLine();
    const bool fresh = !lineOpen_;
    if (fresh) StartLine();
    Append("Ok", concolor::Silver, concolor::Window);
    EndLine();
    Touched(lines_.size() - 1, fresh);
}

void TMacroConsole::BeginProgress(std::string_view caption) {
    if (progressOpen_) EndProgress();
    if (lineOpen_) EndLine();
    // The caption's line stays open, so FirstMutableLine covers it during this call, before
    // progressOpen_ is set. The index is taken afterwards because a caption with line breaks adds
    // several lines, and the last is the progress line.
    Write(caption, true, koText);
    progressOpen_ = true;
    progressLine_ = lines_.size() - 1;
}

void TMacroConsole::RewriteProgress(std::string_view caption, int32_t blocks, std::string_view tail) {
    if (!progressOpen_ || progressLine_ >= lines_.size()) return;
    ConsoleLine& line = lines_[progressLine_];
    // The runs are rebuilt here rather than through Append, which reaches the last line only;
    // other text may already stand below the progress line. The caption must therefore be passed
    // again each time.
    line.Runs.clear();
    line.Runs.push_back(ConsoleRun{LinePrefix(progressLine_), concolor::Silver, commandColor_});
    if (!caption.empty())
        line.Runs.push_back(ConsoleRun{std::string(caption), concolor::Silver, concolor::Black});
    if (blocks > 0) {
        line.Runs.push_back(ConsoleRun{std::string(static_cast<std::size_t>(blocks), ' '), concolor::Silver,
                                       concolor::DarkTeal});
    }
    if (!tail.empty()) line.Runs.push_back(ConsoleRun{std::string(tail), concolor::Silver, concolor::Black});
    Touched(progressLine_, false);
}

void TMacroConsole::EndProgress() {
    if (!progressOpen_) return;
    progressOpen_ = false;
    // If lines were added below, an open line is one of those and must stay open.
    if (lineOpen_ && progressLine_ + 1 == lines_.size()) EndLine();
    Touched(progressLine_, false);
}

void TMacroConsole::BeginBlock(std::string_view title, int32_t lines) {
    if (blockOpen_) EndBlock();
    if (lineOpen_) EndLine();
    Write(title, false, koUnderLined);
    blockOpen_ = true;
    blockStart_ = lines_.size();
    blockLines_ = static_cast<std::size_t>(std::max(lines, 0));
    for (std::size_t i = 0; i < blockLines_; ++i) {
        StartLine();
        Append(Format("%-6s", {" "}), concolor::Silver, commandColor_);
        EndLine();
        Touched(lines_.size() - 1, true);
    }
}

void TMacroConsole::UpdateBlock(const std::vector<std::string>& list) {
    if (!blockOpen_) return;
    // With three lines reserved, a list of five shows its first three entries, and a list of two
    // leaves the third line as it was.
    const std::size_t n = std::min(list.size(), blockLines_);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t index = blockStart_ + i;
        if (index >= lines_.size()) break;
        ConsoleLine& line = lines_[index];
        line.Runs.clear();
        const std::string prefix =
            index % 10 == 0 ? Format("%.3d  %s", {index, ". "}) : std::string("    .  ");
        line.Runs.push_back(ConsoleRun{prefix, concolor::Silver, commandColor_});
        if (!list[i].empty()) line.Runs.push_back(ConsoleRun{list[i], concolor::Silver, concolor::Black});
        Touched(index, false);
    }
}

void TMacroConsole::EndBlock() {
    if (!blockOpen_) return;
    // Cleared before the closing write, whose notification then lets the text writer pass on the
    // block's lines.
    blockOpen_ = false;
    Write("", false, koText);
}

std::size_t TMacroConsole::FirstMutableLine() const {
    std::size_t m = lines_.size();
    if (lineOpen_ && m > 0) m = lines_.size() - 1;
    if (progressOpen_) m = std::min(m, progressLine_);
    if (blockOpen_) m = std::min(m, blockStart_);
    return m;
}

std::string TMacroConsole::PlainText() const {
    std::string all;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i) all += '\n';
        all += lines_[i].Text();
    }
    return all;
}

void TMacroConsole::Clear() {
    lines_.clear();
    lineOpen_ = false;
    progressOpen_ = false;
    blockOpen_ = false;
    blockLines_ = 0;
    // The revision goes on growing instead of restarting, so a number kept from before the clear
    // cannot match the emptied console.
    ++revision_;
    const std::vector<IConsoleObserver*> observers = observers_;
    for (IConsoleObserver* o : observers) o->Cleared();
}

void TMacroConsole::AddObserver(IConsoleObserver* o) {
    // Null and repeated observers are ignored, so each is told once per change. The pointers are
    // not owned.
    if (o && std::find(observers_.begin(), observers_.end(), o) == observers_.end()) observers_.push_back(o);
}

void TMacroConsole::RemoveObserver(IConsoleObserver* o) {
    std::erase(observers_, o);
}

// ---- plain text ----

TConsoleTextWriter::TConsoleTextWriter(TMacroConsole& console, std::function<void(std::string_view)> out)
    : console_(console), out_(std::move(out)) {
    console_.AddObserver(this);
    // Lines that were final before the writer was attached go out at once.
    Emit(console_.FirstMutableLine());
}

TConsoleTextWriter::~TConsoleTextWriter() {
    // The console must outlive this object. Flush then calls out_ one last time for each remaining
    // line, so whatever out_ refers to must still exist too.
    console_.RemoveObserver(this);
    Flush();
}

void TConsoleTextWriter::Flush() {
    // Lines still open are written as they stand and counted as written, so later changes to them
    // do not reach the output.
    Emit(console_.LineCount());
}

void TConsoleTextWriter::Emit(std::size_t upTo) {
    const auto& lines = console_.Lines();
    upTo = std::min(upTo, lines.size());
    // written_ moves forward only, until Cleared resets it; a limit at or below it writes nothing,
    // and thus no line is repeated.
    while (written_ < upTo) {
        if (out_) out_(lines[written_].Text());
        ++written_;
    }
}

} // namespace voren
