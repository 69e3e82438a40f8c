/*
 * Builds the macro command reference as coloured console text, turns it into rich text, and
 * answers the help command. WriteCommandHelp generates the text, and CommandHelpRtf runs it on a
 * temporary console and converts the result. The help command itself generates nothing:
 * HelpCommand loads the rich-text file from the program folder, so a changed table or summary
 * shows there only once that file has been written again. RegisterHelpCommand ties the two ends
 * together by giving the runner a handler that reads CommandHelpFile into the command console.
 */
#include "shell/CommandHelp.h"

#include "model/PathsConfig.h"
#include "model/TextFile.h"
#include "shell/ConsoleFiles.h"
#include "shell/MacroRunner.h"
#include "shell/MacroState.h"
#include "shell/ScriptManager.h"

#include <array>
#include <system_error>

namespace voren {

namespace {

// One line per command, in table order.
constexpr std::array<const char*, mc::Count> kSummary = {
    "Sets the folder the DICOM imports read from.",
    "Sets the folder of the VOREN projects the commands read from.",
    "Imports the machine logs of the delivered treatment and rebuilds the plan from them.",
    "Imports the CT series of the DICOM import folder into the project.",
    "Imports the treatment plan of the DICOM import folder.",
    "Imports the structure set of the DICOM import folder.",
    "Configures the simulation of a segment: engine, histories, time, uncertainty, processors.",
    "Configures the variance reduction of the simulation.",
    "Lists the macro environment: the DICOM and VOREN import folders.",
    "Simulates the project with the engine of its first active segment and waits for the end.",
    "Links a phase-space file (its header file) to the project's segments.",
    "Compares the calculated dose with a reference dose by the gamma index.",
    "Builds a layered water-equivalent phantom of the given materials and thicknesses.",
    "Changes a field: rotations, jaws, isocentre, MLC, electron applicator, cone.",
    "Ends the macro here; the lines after it are not run.",
    "Lists the linacs, energies, MLCs, electron applicators or materials.",
    "Adds a field to the plan.",
    "Removes a field from the plan.",
    "Calibrates the calculated dose with a measured dose.",
    "Sets the beam: nominal energy, energy, spread, focal spot, divergence.",
    "Shows this command reference.",
    "Skips the following lines until resume.",
    "Runs the lines again after a pause.",
    "Creates a new project in the VOREN import folder and opens it.",
    "Sets the linac model and the beam mode of the project.",
    "Turns the rich-text copy of the command output on or off.",
    "Saves a dose plane to a file."};

constexpr ConsoleColor kBack = concolor::Black;
constexpr ConsoleColor kTitle = ConsoleColor::Rgb(0, 255, 0);
constexpr ConsoleColor kCommand = ConsoleColor::Rgb(255, 255, 0);
constexpr ConsoleColor kText = concolor::Silver;
constexpr ConsoleColor kKey = ConsoleColor::Rgb(0, 255, 255);
constexpr ConsoleColor kNote = ConsoleColor::Rgb(128, 128, 128);

} // namespace

// One index walks MacroCommands, kSummary and the parameter lists in step, so the three must keep
// the same order; a summary out of place would describe its neighbour. A new command needs its
// summary too: an array with too few initialisers still compiles and ends in null pointers, which
// std::string must not be given.
void WriteCommandHelp(TMacroConsole& console) {
    console.Clear();
    auto line = [&](std::string_view text, ConsoleColor fore) { console.WriteRaw(text, fore, kBack, true); };
    line(" VOREN macro command reference", kTitle);
    line("", kText);
    line(" A macro is a text file with one command per line: the command word, then", kText);
    line(" its parameters, each a backslash and a key (\\coarse) or a key with a value", kText);
    line(" (\\histories=1e8). Absent parameters take their default values.", kText);
    line(" A line with \"#\" is a comment: shown in the interpreter output, not run.", kText);
    line(" The lines between pause and resume are skipped.", kText);
    for (int32_t index = 0; index < mc::Count; ++index) {
        line("", kText);
        line(" " + std::string(MacroCommands[static_cast<size_t>(index)]), kCommand);
        line("   " + std::string(kSummary[static_cast<size_t>(index)]), kText);
        for (const MacroParamInfo& p : SCRIPT_Manager::CommandParameters(index)) {
            // The key does not end the line, so the note that follows lands beside it in its own
            // colour.
            console.WriteRaw("     " + p.Key, kKey, kBack, false);
            // A default of 1e8 gives ", default 1e8". A mandatory parameter shows no default even
            // if it has one, and a flag never shows one.
            std::string note = "  " + p.Kind;
            if (p.Required) note += ", mandatory";
            else if (!p.Default.empty() && p.Kind != "flag") note += ", default " + p.Default;
            console.WriteRaw(note, kNote, kBack, true);
        }
    }
    line("", kText);
    line(" Example:", kTitle);
    for (const char* l : {"   # simulate the project with 10^8 histories on 8 processors",
                          "   config.simu \\seg=s1 \\histories=1e8 \\cpus=8", "   simulate", "   stop"})
        line(l, kText);
}

std::string CommandHelpRtf() {
    TMacroConsole console;
    WriteCommandHelp(console);
    // The window colour replaces only colours flagged as the window's own.
    return ConsoleToRtf(console, concolor::Black);
}

std::filesystem::path CommandHelpFile() {
    return std::filesystem::path(Paths().VORENPath) / "Macros" / "CommandHelp.rtf";
}

// The state is set to OK first, so a missing file counts as success and shows nothing. Only a file
// that exists but cannot be read or parsed reaches the error lines at the end.
void HelpCommand(const std::filesystem::path& file, TMacroConsole& console) {
    TSCRIPTparams& p = MacroEngine().SCRIPTparams;
    p.SP_Macomm = std::string(script::OK);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return;
    std::string bytes;
    if (ReadFileBytes(file, bytes) && ConsoleFromRtf(bytes, console)) return;
    MacroOutput("Error: Cannot load the help file", false, koError);
    p.SetError();
}

// The handler holds the runner by reference and must not be called after the runner is gone. The
// path is worked out at each call, so a program folder changed after registration is followed.
void RegisterHelpCommand(TMacroRunner& runner) {
    runner.Register(mc::Help, [&runner] { HelpCommand(CommandHelpFile(), runner.CommandConsole()); });
}

} // namespace voren
