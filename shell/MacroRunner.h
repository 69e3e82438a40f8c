#pragma once
// The macro run loop without Qt: macro mode on and off, loading a macro
// file, the run of its lines through the parser, the dispatch of each command
// by its table index, the interpreter console and the end of the run with its
// data-exchange status and console copy.
//
// The command console (what commands write through MacroOutput) and the
// interpreter console (what the loop says about each line) are two console
// documents; the Macro Mode window shows both, a batch run prints them.
#include "shell/ConsoleFiles.h"
#include "shell/MacroConsole.h"
#include "shell/ScriptManager.h"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voren {

// The interpreter console: lines on black in the colour of their kind, and
// the mode's own texts (OutText) in lime on dark teal.
class TInterpreterConsole {
public:
    // OutLine: `text` and a line end. koWarning and koUnderLined keep the text
    // colour of the previous line.
    void OutLine(std::string_view text, KindOfOutput kind);
    // OutText: `s`, preceded by the line number when MacLineCount is above 0
    // and a multiple of 10; a line end when `nextLine`.
    void OutText(std::string_view s, bool nextLine);
    void Clear();

    // Lines written and ended since the last reset.
    int32_t MacLineCount = 0;

    TMacroConsole& Doc() { return doc_; }
    const TMacroConsole& Doc() const { return doc_; }

private:
    TMacroConsole doc_;
    ConsoleColor lastFore_ = ConsoleColor::Rgb(0, 255, 0);
    bool lineOpen_ = false; // an OutText without line end
};

namespace icolor {
inline constexpr ConsoleColor Aqua = ConsoleColor::Rgb(0, 255, 255);
inline constexpr ConsoleColor Yellow = ConsoleColor::Rgb(255, 255, 0);
inline constexpr ConsoleColor White = ConsoleColor::Rgb(255, 255, 255);
inline constexpr ConsoleColor Maroon = ConsoleColor::Rgb(128, 0, 0);
inline constexpr ConsoleColor Lime = ConsoleColor::Rgb(0, 255, 0);
inline constexpr ConsoleColor Grey = ConsoleColor::Rgb(128, 128, 128);
inline constexpr ConsoleColor Black = ConsoleColor::Rgb(0, 0, 0);
inline constexpr ConsoleColor DarkTeal = ConsoleColor::Rgb(0, 70, 70);
} // namespace icolor

// How a run ended.
enum class RunOutcome { None, Finished, Error, Stopped, Aborted };

// Exit status of a batch run: 0 finished, 1 ended on an error, 2 stopped or aborted.
int ExitStatusOf(RunOutcome outcome);

// Texts of the loop.
namespace macrotext {
inline constexpr const char* ModeBanner = " VOREN Macro Mode v.0.1.0";
inline constexpr const char* NotFound = "Macro %s not found";
inline constexpr const char* NotAvailable = "Error: The command %s is not available";
inline constexpr const char* LineTooLongInFile = "Line %d of the macro %s is longer than %d characters";
inline constexpr const char* LineTooLong = "Error: The line is longer than %d characters";
inline constexpr const char* NulInFile = "Line %d of the macro %s holds a NUL character";
inline constexpr const char* NulInLine = "Error: The line holds a NUL character";
inline constexpr const char* NoRunFiles =
    "Warning: The project %s is open for viewing only: this run writes no data-exchange file and no console "
    "copy into its folder";
inline constexpr const char* SetupDuringRun =
    "Error: The command %s changes the set-up of the project while a simulation of it runs: the results of the "
    "run belong to the set-up it started with. Run it once the simulation has ended";
} // namespace macrotext

// The commands that change the set-up (or the project itself), which no
// macro may run while a simulation runs.
bool ChangesTheSetup(int32_t index);

// The longest macro line read or run: a longer one is refused. (A command
// line holds at most 400 words: folder names, a few numbers.)
inline constexpr int32_t MaxMacroLineLength = 65536;
// The most of a macro line (or a text made from one) that the consoles and
// the data-exchange file show.
inline constexpr std::size_t MaxShownMacroText = 1000;

// Reads a macro file line by line; false with the message when it cannot be
// read or a line is longer than MaxMacroLineLength or holds a NUL (the rest
// of the file is then not read).
bool ReadMacroFile(const std::string& file, std::vector<std::string>& lines, std::string& error);

// Why a run on the project `id` in `folder` may not write the files of a run
// into that folder (another VOREN owns the project): its file and, in
// parentheses, the owner; empty when it may.
std::string ProjectHeldElsewhere(const std::string& folder, const std::string& id);
// The warning a run starts with when it may write that project without a
// lock (none can be held there); empty otherwise.
std::string ProjectUnlockedWarning(const std::string& folder, const std::string& id);

class TMacroRunner {
public:
    // A command's handler: reads the parameters of the current line and, for
    // a result of its own, sets SP_Macomm ("Script.OK", "Script.Error",
    // "Script.End"). It may raise MacroAborted.
    using Handler = std::function<void()>;

    TMacroRunner();
    ~TMacroRunner();
    TMacroRunner(const TMacroRunner&) = delete;
    TMacroRunner& operator=(const TMacroRunner&) = delete;

    // ---- the dispatch registry (one handler per command index)
    void Register(int32_t index, Handler handler);
    bool HasHandler(int32_t index) const;
    // The command indexes the loop would dispatch that have no handler or
    // were registered more than once (pause and resume are the loop's own).
    std::vector<int32_t> DispatchFaults() const;

    // ---- consoles
    TMacroConsole& CommandConsole() { return command_; }
    const TMacroConsole& CommandConsole() const { return command_; }
    TInterpreterConsole& Interpreter() { return interp_; }
    const TInterpreterConsole& Interpreter() const { return interp_; }

    // ---- macro mode
    // Showing the Macro Mode workspace: macro mode and trace on, the command
    // console installed, both import folders := `projectFolder`, ClearMacro.
    void OpenMacroMode(const std::string& projectFolder);
    // Closing it: the macro list freed, macro mode off, status idle.
    void CloseMacroMode();
    bool MacroListOpen() const { return listOpen_; }
    // A new empty macro named "default"; sends message 1041 (1, 0).
    void ClearMacro();
    // Reads `file` and runs it. False (nothing run, no data-exchange file)
    // when the file cannot be read; "Macro %s not found" is shown.
    bool LoadnExec(const std::string& file);
    // ActExec: runs `lines` unless a run is in progress.
    RunOutcome Exec(std::vector<std::string> lines);

    // The lines of the macro being run and the index of the next one.
    std::vector<std::string> MacroList;
    int32_t MacCount = 0;

    // Runs MacroList (nothing when macro mode is off).
    RunOutcome MainLoop();
    RunOutcome LastOutcome() const { return last_; }

    // The Abort action.
    void Abort();
    // The Stop action: status msPause, SimulationByMacro off, then StopSimulation.
    void Stop();
    // The simulation manager's stop command.
    std::function<void()> StopSimulation;
    // A simulation runs (started by the window, or by another macro line):
    // the set-up commands are refused meanwhile.
    std::function<bool()> SimulationRunning;

    // Folder and Id of the current project (default: the process-wide project).
    std::function<std::pair<std::string, std::string>()> ProjectFolderAndId;
    // Whether another VOREN owns that project (default: ProjectHeldElsewhere);
    // a run on a project it owns writes neither the data-exchange file nor
    // console copies, and removes none.
    std::function<std::string(const std::string& folder, const std::string& id)> HeldElsewhere;
    // How often the command console is copied to its file during a run.
    std::chrono::milliseconds SaveInterval{1000};
    // The colour the copy uses for the style's window colour.
    ConsoleColor WindowColor = ConsoleColor::Rgb(45, 45, 45);
    // Called before and after a run (the window enables and disables its actions).
    std::function<void(bool running)> RunStateChanged;
    // Called by ClearMacro after the macro was emptied, and by LoadnExec with
    // the lines read before they run (the window's editor follows them).
    std::function<void()> MacroCleared;
    std::function<void(const std::vector<std::string>& lines)> MacroLoaded;

    // The folder of the running macro's files (the project folder at its start).
    const std::string& RunFolder() const { return runFolder_; }

    // The console lines of the parameters of the current line.
    static std::vector<std::string> ParameterLines(const TSCRIPTparams& p);

private:
    void BeginRun();
    RunOutcome EndRun();
    void NextMacroLine();
    void PrintParameters();
    void Dispatch(int32_t index, const std::string& word);

    std::array<Handler, mc::Count> handlers_{};
    std::array<int32_t, mc::Count> registrations_{};
    TMacroConsole command_;
    TInterpreterConsole interp_;
    bool listOpen_ = false;
    RunOutcome last_ = RunOutcome::None;
    std::string runFolder_;
    std::unique_ptr<TConsoleSaver> saver_;
};

} // namespace voren
