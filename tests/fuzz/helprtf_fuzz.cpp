// Reads the input as the macro command reference "CommandHelp.rtf" the way the
// command "?" does. A file that is not rich text fails the command and leaves
// the console as it was; one that reads fills the console, which written as
// rich text reads back to the same console.
#include "FuzzSupport.h"
#include "model/UiServices.h"
#include "shell/CommandHelp.h"
#include "shell/ConsoleFiles.h"
#include "shell/MacroState.h"

using namespace voren;

namespace {
bool SameLines(const TMacroConsole& a, const TMacroConsole& b) {
    if (a.LineCount() != b.LineCount()) return false;
    for (size_t i = 0; i < a.LineCount(); ++i)
        if (a.Lines()[i].Runs != b.Lines()[i].Runs) return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    const auto file = fuzz::WriteInput("CommandHelp.rtf", data, size);
    TMacroConsole console, before;
    for (TMacroConsole* c : {&console, &before}) {
        c->WriteRaw("shown before", concolor::Silver, concolor::Black, true);
        c->WriteRaw("second", concolor::Yellow, concolor::Black, false);
    }
    HelpCommand(file, console);
    if (MacroEngine().SCRIPTparams.Failed()) {
        fuzz::Check(SameLines(console, before), "a help file that does not read changed the console");
        return 0;
    }
    // Texts are made safe by the first write (characters rich text cannot hold
    // are dropped); from then on a read and a write change nothing.
    TMacroConsole second, third;
    fuzz::Check(ConsoleFromRtf(ConsoleToRtf(console), second),
                "a console written as rich text does not read back");
    const std::string once = ConsoleToRtf(second);
    fuzz::Check(ConsoleFromRtf(once, third), "a console written as rich text does not read back");
    fuzz::Check(SameLines(second, third) && ConsoleToRtf(third) == once,
                "a console changed through rich text");
    return 0;
}
