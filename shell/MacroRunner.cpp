/*
 * Executes a macro line by line and reports how it ended. The text goes into MacroList, the shared
 * script engine interprets each line, and a recognised command reaches the handler registered
 * under its table index. A run goes through BeginRun, the loop in MainLoop and EndRun; LoadnExec
 * reaches them by way of Exec. The loop and the handlers talk through that engine: SP_Macomm
 * carries the line in and the verdict out, while Status tells the loop whether to go on. Handlers
 * have to be registered and macro mode opened before a run, because MainLoop returns at once
 * outside macro mode.
 */
#include "shell/MacroRunner.h"

#include "model/Format.h"
#include "model/Messages.h"
#include "model/Project.h"
#include "model/ProjectLock.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "shell/DataEx.h"
#include "shell/MacroState.h"

#include <exception>

namespace voren {

// ---- interpreter console ----

namespace {

// OutLine stores the result in lastFore_, so several warnings in a row all keep the colour of the
// last line whose kind has a colour of its own.
ConsoleColor ForeOf(KindOfOutput kind, ConsoleColor last) {
    switch (kind) {
    case koMacro:
        return icolor::Aqua;
    case koCommand:
        return icolor::Yellow;
    case koError:
    case koParam:
        return icolor::White;
    case koText:
        return icolor::Lime;
    case koDisabled:
        return icolor::Grey;
    case koWarning:
    case koUnderLined:
    default:
        return last;
    }
}

} // namespace

void TInterpreterConsole::OutLine(std::string_view text, KindOfOutput kind) {
    const ConsoleColor fore = ForeOf(kind, lastFore_);
    const ConsoleColor back = kind == koError ? icolor::Maroon : icolor::Black;
    if (text.empty()) {
        doc_.WriteRaw("", fore, back, true);
    } else {
        doc_.WriteRaw(text, fore, back, true);
    }
    // The colour actually used is remembered, and the line counts as closed even if an OutText had
    // left it open, so the next OutText may start with a number again.
    lastFore_ = fore;
    lineOpen_ = false;
    ++MacLineCount;
}

void TInterpreterConsole::OutText(std::string_view s, bool nextLine) {
    // Only the first piece of a line can get the number: lineOpen_ holds it back for the pieces
    // that continue it. With MacLineCount at 20 the line starts with "020 . "; at 0 or 21 it
    // starts with the text itself.
    if (!lineOpen_ && MacLineCount > 0 && MacLineCount % 10 == 0) {
        doc_.WriteRaw(Format("%.3d %s", {MacLineCount, ". "}), icolor::White, icolor::DarkTeal, false);
    }
    doc_.WriteRaw(s, icolor::Lime, icolor::DarkTeal, nextLine);
    lineOpen_ = !nextLine;
    if (nextLine) ++MacLineCount;
}

// MacLineCount is left as it is; ClearMacro and BeginRun set it to zero themselves, at the point
// where their own counting begins.
void TInterpreterConsole::Clear() {
    doc_.Clear();
    lineOpen_ = false;
    lastFore_ = icolor::Lime;
}

// Reads the file twice: the first pass checks each line and settles the encoding of the whole
// file, the second converts and keeps the lines. One pass would not do, since a byte late in the
// file can change how the earlier lines must be decoded.
bool ReadMacroFile(const std::string& file, std::vector<std::string>& lines, std::string& error) {
    lines.clear();
    const auto limit = static_cast<std::size_t>(MaxMacroLineLength);
    // A line is refused as it is read: neither a huge line nor the lines
    // after it are read. Bytes that are not UTF-8 anywhere make the whole
    // file Windows-1252, as for every text file: a first pass tells.
    std::string refusal;
    // Shared by both passes. A refusal makes the callback return false, and the text left in
    // `refusal` tells the code below why the reading ended.
    const auto check = [&](int64_t n, std::string_view bytes, bool cut) {
        if (cut) refusal = Format(macrotext::LineTooLongInFile, {n, file, MaxMacroLineLength});
        else if (bytes.find('\0') != std::string_view::npos)
            refusal = Format(macrotext::NulInFile, {n, file});
        return refusal.empty();
    };
    bool utf8 = true;
    const auto scan = [&](int64_t n, std::string_view bytes, bool cut) {
        if (!check(n, bytes, cut)) return false;
        utf8 = utf8 && IsValidUtf8(bytes);
        return true;
    };
    const auto keep = [&](int64_t n, std::string_view bytes, bool cut) {
        if (!check(n, bytes, cut)) return false;
        std::string text = utf8 ? std::string(bytes) : Cp1252ToUtf8(bytes);
        // The limit is tested again because conversion can lengthen a line: 40000 Windows-1252
        // bytes of accented letters pass the check on the raw bytes but become 80000 bytes of
        // UTF-8, above the limit of 65536.
        if (text.size() > limit) {
            refusal = Format(macrotext::LineTooLongInFile, {n, file, MaxMacroLineLength});
            return false;
        }
        lines.push_back(std::move(text));
        return true;
    };
    // The second pass is skipped once the first has refused a line. A file that cannot be read
    // gives the "not found" message, a refused line its own.
    if (!ReadLinesBounded(file, limit, scan) || (refusal.empty() && !ReadLinesBounded(file, limit, keep))) {
        lines.clear();
        error = Format(macrotext::NotFound, {file});
        return false;
    }
    if (!refusal.empty()) {
        // Lines kept before the refused one are dropped, so a caller does not get the first half
        // of a macro.
        lines.clear();
        error = refusal;
        return false;
    }
    return true;
}

namespace {
std::string Shown(std::string_view text) {
    return BoundedText(text, MaxShownMacroText);
}
// A line with its NUL bytes shown as "\0".
std::string Visible(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\0') out += "\\0";
        else out += c;
    }
    return out;
}
} // namespace

// The value 3 stands for None, which Exec returns while another run is in progress and MainLoop
// returns outside macro mode. A batch caller can thus tell a run that did not begin from one that
// failed.
int ExitStatusOf(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Finished:
        return 0;
    case RunOutcome::Error:
        return 1;
    case RunOutcome::Stopped:
    case RunOutcome::Aborted:
        return 2;
    case RunOutcome::None:
    default:
        return 3;
    }
}

// ---- runner ----

TMacroRunner::TMacroRunner() {
    // The project is looked up at each call, not once here, so a run started after a change of
    // project gets the new folder and id.
    ProjectFolderAndId = [] {
        const TProject& p = CurrentProject();
        return std::make_pair(p.Path, p.Id);
    };
    HeldElsewhere = ProjectHeldElsewhere;
}

// Text comes back only when the claim is refused because another holder has the file. An empty id
// names no project file and gives an empty result, which BeginRun takes as leave to write.
std::string ProjectHeldElsewhere(const std::string& folder, const std::string& id) {
    if (id.empty()) return {};
    // This program's own hold is shared; a refused one stays refused.
    const ProjectClaim claim = ProjectClaim::Take(ProjectSaveFile(folder, id));
    // (A run that may not write the project for another reason reports it.)
    if (claim.Empty() || !claim.HeldByAnother()) return {};
    return claim.File().string() + " (" + claim.Refusal() + ")";
}

std::string ProjectUnlockedWarning(const std::string& folder, const std::string& id) {
    if (id.empty()) return {};
    const ProjectClaim claim = ProjectClaim::Take(ProjectSaveFile(folder, id));
    return claim.UnlockedWarning();
}

// The saver was built on command_, so it goes first, while that console still exists. The console
// pointer of the UI is reset only when it points to this runner's console; one installed by
// someone else stays.
TMacroRunner::~TMacroRunner() {
    saver_.reset();
    if (CurrentUi().Console() == &command_) CurrentUi().SetConsole(nullptr);
}

// An index outside the table is ignored. A second registration replaces the handler, yet the count
// goes to 2, which is how DispatchFaults finds the duplicate.
void TMacroRunner::Register(int32_t index, Handler handler) {
    if (index < 0 || index >= mc::Count) return;
    handlers_[static_cast<size_t>(index)] = std::move(handler);
    ++registrations_[static_cast<size_t>(index)];
}

std::vector<int32_t> TMacroRunner::DispatchFaults() const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < mc::Count; ++i) {
        if (i == mc::Pause || i == mc::Resume) continue;
        const size_t k = static_cast<size_t>(i);
        if (registrations_[k] != 1 || !handlers_[k]) out.push_back(i);
    }
    return out;
}

bool TMacroRunner::HasHandler(int32_t index) const {
    return index >= 0 && index < mc::Count && static_cast<bool>(handlers_[static_cast<size_t>(index)]);
}

// ClearMacro comes last because it calls MacroCleared and sends MacroFileChanged: whoever reacts
// finds the mode, the console and the import folders already set.
void TMacroRunner::OpenMacroMode(const std::string& projectFolder) {
    SetCurrentDataEx(nullptr);
    CurrentUi().SetMacroMode(true);
    SetTraceOut(true);
    CurrentUi().SetConsole(&command_);
    MacroList.clear();
    listOpen_ = true;
    DicomImportPath() = projectFolder;
    ProjectImportPath() = projectFolder;
    ClearMacro();
}

void TMacroRunner::CloseMacroMode() {
    MacroList.clear();
    listOpen_ = false;
    CurrentUi().SetMacroMode(false);
    SetMacroStatus(msIdle);
}

void TMacroRunner::ClearMacro() {
    SetMacroPaused(false);
    CurrentUi().SetSimulationByMacro(false);
    command_.Clear();
    interp_.Clear();
    MacroList.clear();
    // The counter is zeroed before the banner is written, so the empty line and the banner are
    // counted and MacLineCount stands at 2 afterwards.
    interp_.MacLineCount = 0;
    interp_.OutLine("", koMacro);
    interp_.OutText(macrotext::ModeBanner, true);
    interp_.OutText("", false);
    SetMacroStatus(msIdle);
    MacroEngine().MacName = "default";
    if (MacroCleared) MacroCleared();
    SendVorenMessage(this, msg::MacroFileChanged, 1, 0);
}

// ClearMacro runs before the file is read, so an unreadable file leaves an empty macro named
// "default". The name is set after it for the same reason: ClearMacro would overwrite it. True
// means that the file was read and handed to Exec, not that the run succeeded.
bool TMacroRunner::LoadnExec(const std::string& file) {
    ClearMacro();
    std::vector<std::string> lines;
    std::string error;
    if (!ReadMacroFile(file, lines, error)) {
        ShowErrorMessage(error);
        return false;
    }
    MacroEngine().MacName = file;
    if (MacroLoaded) MacroLoaded(lines);
    SendVorenMessage(this, msg::MacroFileChanged, 1, 0);
    Exec(std::move(lines));
    return true;
}

// The running test comes before MacroList is touched; otherwise a second call, for example from an
// event handled during a run, would swap the lines under the loop.
RunOutcome TMacroRunner::Exec(std::vector<std::string> lines) {
    if (MacroRunning()) return RunOutcome::None;
    MacroList = std::move(lines);
    return MainLoop();
}

// Only the status changes here. The loop sees it once the current command has returned, and EndRun
// then reports Aborted unless that line ended in an error or at the end of the macro.
void TMacroRunner::Abort() {
    SetMacroStatus(msAbort);
}

// Although the status is msPause, this ends the run: the loop goes on only under msExecute, and
// EndRun turns any status other than msAbort into Stopped. A simulate line may be waiting for its
// engine, hence the call to StopSimulation.
void TMacroRunner::Stop() {
    SetMacroStatus(msPause);
    CurrentUi().SetSimulationByMacro(false);
    if (StopSimulation) StopSimulation();
}

// Past the last line the end word is supplied instead. With two lines, MacCount 0 and 1 give them
// and 2 gives the end, so an empty macro counts as finished.
void TMacroRunner::NextMacroLine() {
    TSCRIPTparams& p = MacroEngine().SCRIPTparams;
    if (MacCount >= 0 && static_cast<size_t>(MacCount) < MacroList.size()) {
        p.SP_Macomm = MacroList[static_cast<size_t>(MacCount)];
    } else {
        p.SP_Macomm = std::string(script::End);
    }
    ++MacCount;
}

// SP_ParSeq holds the order of the types, while the values lie in one list per type, each with its
// own cursor. The sequence integer, text, integer prints Integers[0], Strings[0], Integers[1]. An
// entry whose list has run out prints nothing.
std::vector<std::string> TMacroRunner::ParameterLines(const TSCRIPTparams& p) {
    std::vector<std::string> out;
    size_t b = 0, i = 0, f = 0, t = 0;
    for (int32_t k = 0; k < p.SP_pCount && k < MaxScriptParams; ++k) {
        switch (p.SP_ParSeq[static_cast<size_t>(k)]) {
        case spLogical:
            if (b < p.SP_bools.size()) out.push_back(p.SP_bools[b++] ? " Logical: True" : " Logical: False");
            break;
        case spInteger:
            if (i < p.SP_Integers.size()) out.push_back(Format(" Integer: %d", {p.SP_Integers[i++]}));
            break;
        case spFloat:
            if (f < p.SP_floats.size()) out.push_back(Format(" Float: %6.5f", {p.SP_floats[f++]}));
            break;
        case spText:
            if (t < p.SP_Strings.size()) out.push_back(" Text: " + Shown(p.SP_Strings[t++]));
            break;
        default:
            break;
        }
    }
    return out;
}

void TMacroRunner::PrintParameters() {
    interp_.OutLine("Parameters:", koCommand);
    for (const std::string& line : ParameterLines(MacroEngine().SCRIPTparams)) interp_.OutLine(line, koParam);
}

// Dispatch asks this before it calls a handler. A new command that alters the project has to be
// listed here, or it will be let through while a simulation runs.
bool ChangesTheSetup(int32_t index) {
    switch (index) {
    case mc::ImportDynalogs:
    case mc::ImportCT:
    case mc::ImportPlan:
    case mc::ImportStructures:
    case mc::ConfigSimu:
    case mc::ConfigVR:
    case mc::Simulate:
    case mc::LinkPSF:
    case mc::Phantom:
    case mc::ConfigField:
    case mc::AddField:
    case mc::RemoveField:
    case mc::ConfigBeam:
    case mc::NewProject:
    case mc::ConfigLinac:
        return true;
    default:
        return false;
    }
}

void TMacroRunner::Dispatch(int32_t index, const std::string& word) {
    TSCRIPTparams& p = MacroEngine().SCRIPTparams;
    if (ChangesTheSetup(index) && SimulationRunning && SimulationRunning()) {
        MacroOutput(Format(macrotext::SetupDuringRun, {std::string(MacroCommands[static_cast<size_t>(index)])}),
                    false, koError);
        p.SetError();
        return;
    }
    // HasHandler is also false for an index outside the table, where there is no table name to
    // show; the word from the parser is printed then.
    if (!HasHandler(index)) {
        const std::string name =
            index >= 0 && index < mc::Count ? std::string(MacroCommands[static_cast<size_t>(index)]) : word;
        MacroOutput(Format(macrotext::NotAvailable, {name}), false, koError);
        p.SetError();
        return;
    }
    // Exceptions are stopped here because one that left MainLoop would skip EndRun, and the macro
    // would stay marked as running. MacroAborted sets no error, so that EndRun reports an abort
    // and not a failure.
    try {
        handlers_[static_cast<size_t>(index)]();
    } catch (const MacroAborted&) {
        // The status says msAbort: the loop ends at its test.
        if (MacroEngine().Status != msAbort) SetMacroStatus(msAbort);
    } catch (const std::exception& e) {
        MacroOutput(std::string("Error: ") + e.what(), false, koError);
        p.SetError();
    } catch (...) {
        MacroOutput("Error: The command failed", false, koError);
        p.SetError();
    }
}

void TMacroRunner::BeginRun() {
    SCRIPT_Manager& engine = MacroEngine();
    CurrentUi().SetMacroRunning(true);
    SetMacroPaused(false);
    if (RunStateChanged) RunStateChanged(true);
    command_.Clear();
    interp_.Clear();
    interp_.OutLine("Macro START", koMacro);
    MacCount = 0;
    // Zeroed after "Macro START", so that this heading is not counted.
    interp_.MacLineCount = 0;
    SetMacroStatus(msExecute);
    engine.StartTag = MakeStartTag();
    const auto [folder, id] = ProjectFolderAndId ? ProjectFolderAndId() : std::make_pair(std::string(), std::string());
    runFolder_ = folder;
    SetCurrentDataEx(nullptr);
    // A project another VOREN owns keeps its folder's data-exchange file and
    // console copies, which tell the owner's controlling program about the
    // owner's run: this run is followed through its console and its end.
    const std::string held = HeldElsewhere ? HeldElsewhere(folder, id) : std::string();
    // The early return leaves neither a data-exchange object nor a saver. MainLoop and EndRun
    // therefore test both for null before they use them.
    if (!held.empty()) {
        MacroOutput(Format(macrotext::NoRunFiles, {held}), false, koWarning);
        return;
    }
    if (const std::string unlocked = ProjectUnlockedWarning(folder, id); !unlocked.empty())
        MacroOutput(unlocked, false, koWarning);
    // Output files of an earlier run of this macro are removed before the new data-exchange object
    // and saver are made; the other way round, their first output could be deleted.
    DeleteMacroOutputFiles(folder, engine.MacName);
    SetCurrentDataEx(std::make_unique<TDataEx>(folder, folder.empty() ? id : folder + "/" + id, engine.MacName));
    const std::string mac = engine.MacName, tag = engine.StartTag;
    const ConsoleColor window = WindowColor;
    // Folder, macro name and tag are captured by value. A command that changes the current project
    // or the macro name during the run does not redirect the copies.
    saver_ = std::make_unique<TConsoleSaver>(
        command_,
        [folder = runFolder_, mac, tag, window](const TMacroConsole& c) {
            return SaveMacroOutput(c, folder, mac, tag, window);
        },
        SaveInterval);
}

RunOutcome TMacroRunner::MainLoop() {
    if (!MacroMode()) return RunOutcome::None;
    SCRIPT_Manager& engine = MacroEngine();
    TSCRIPTparams& p = engine.SCRIPTparams;
    BeginRun();
    if (!engine.MacName.empty()) interp_.OutLine("Executing macro: " + engine.MacName, koMacro);
    // A word left by the previous run would mislead EndRun if the user stops before the first line
    // is read: an old end word would be reported as Finished.
    p.SP_Macomm.clear();
    do {
        // Clicks on Stop and Abort can arrive here, which is why the status is tested straight
        // afterwards, before another line is taken.
        CurrentUi().ProcessPendingEvents();
        if (engine.Status != msExecute) break;
        NextMacroLine();
        if (p.SP_Macomm == script::End) break;
        // Only a bounded part of a line is echoed (consoles, DEX.xml); a line
        // too long for any command is refused as it stands.
        const std::string line = Shown(p.SP_Macomm);
        const bool tooLong = p.SP_Macomm.size() > static_cast<std::size_t>(MaxMacroLineLength);
        // A NUL would cut the line for the parser but not for the echo.
        const bool nul = p.SP_Macomm.find('\0') != std::string::npos;
        const std::string r = tooLong || nul ? std::string(script::Error) : engine.Interpret();
        if (tooLong || nul) {
            // Interpret was not called for such a line, so the message it would have left in EMsg
            // is set here for EndRun to show.
            engine.EMsg = tooLong ? Format(macrotext::LineTooLong, {MaxMacroLineLength}) : std::string(macrotext::NulInLine);
            interp_.OutLine(nul ? Visible(line) : line, koError);
            NoteMacroErrorLine(engine.EMsg);
            p.SP_Macomm = std::string(script::Error);
        } else if (r == script::OnPause) {
            SetMacroPaused(true);
            interp_.OutLine(line, koDisabled);
        } else if (r == script::Text) {
            interp_.OutLine(line, koText);
        } else if (r == script::Empty) {
        } else if (r == script::Error) {
            const std::string text = "Unrecognized command: " + line;
            interp_.OutLine(text, koError);
            NoteMacroErrorLine(text);
            p.SP_Macomm = std::string(script::Error);
        } else if (r == script::Resume) {
            SetMacroPaused(false);
            interp_.OutLine(line, koDisabled);
        } else {
            // The command and its parameters are echoed before the handler runs, so they stand on
            // the console even if the handler fails or takes long.
            interp_.OutLine("Command: " + Shown(r), koCommand);
            PrintParameters();
            command_.ToggleCommandColor();
            Dispatch(engine.CommandIndex(), r);
        }
        if (saver_) saver_->Poll();
    } while (p.SP_Macomm != script::Error && p.SP_Macomm != script::End && engine.Status != msAbort);
    return EndRun();
}

RunOutcome TMacroRunner::EndRun() {
    SCRIPT_Manager& engine = MacroEngine();
    TSCRIPTparams& p = engine.SCRIPTparams;
    TDataEx* dex = CurrentDataEx();
    // Read before SetErrMsg below replaces it. "None" is the text for no error and counts as
    // empty.
    const std::string lastError = dex && dex->dexErrMsg != "None" ? dex->dexErrMsg : std::string();
    RunOutcome outcome;
    int32_t status;
    std::string message;
    // The last word is tested before the status: a line that failed while the user aborted gives
    // Error, and a macro that reached its end gives Finished.
    if (p.SP_Macomm == script::End) {
        outcome = RunOutcome::Finished;
        status = dex::Finished;
        message = "None"; // error lines of steps that did not fail showed while the run went on
        interp_.OutLine("Macro END", koMacro);
    } else if (p.SP_Macomm == script::Error) {
        outcome = RunOutcome::Error;
        status = dex::AbortedByError;
        // The engine's own message has priority; the last data-exchange error fills in when there
        // is none. With neither, the message stops after "unexpectedly".
        const std::string detail = !engine.EMsg.empty() ? Shown(engine.EMsg) : lastError;
        message = "Macro aborted unexpectedly" + (detail.empty() ? std::string() : ": " + detail);
        interp_.OutLine(Shown(engine.EMsg), koError);
        interp_.OutLine("Macro ABORTED!", koError);
    } else if (engine.Status != msAbort) {
        outcome = RunOutcome::Stopped;
        status = dex::StoppedByUser;
        message = TDataEx::StoppedMessage;
        interp_.OutLine("Macro STOPPED!", koMacro);
    } else {
        outcome = RunOutcome::Aborted;
        status = dex::StoppedByUser;
        message = TDataEx::StoppedMessage;
        interp_.OutLine("Macro manually ABORTED!", koError);
    }
    if (dex) {
        dex->dexStatus = status;
        dex->SetErrMsg(message);
    }
    // The copy follows every change of the console; its writes are spaced by
    // the saver's interval, so the last change is written now, trace or not
    // (trace.out adds only a final save of what is already written).
    if (saver_) saver_->Finish();
    saver_.reset();
    CurrentUi().SetMacroRunning(false);
    interp_.OutLine(outcome == RunOutcome::Finished ? "OK" : "", koMacro);
    interp_.OutText(macrotext::ModeBanner, true);
    // The status goes back to idle only now, because the choice between Stopped and Aborted above
    // depends on it.
    SetMacroStatus(msIdle);
    SetMacroPaused(false);
    SetCurrentDataEx(nullptr);
    // Stored before RunStateChanged, so the callback can already read LastOutcome.
    last_ = outcome;
    if (RunStateChanged) RunStateChanged(false);
    return outcome;
}

} // namespace voren
