#pragma once
// Process-wide macro state (GUI thread). The flags MacroMode, MacroRunning and
// SimulationByMacro live in the UI services (model/UiServices.h), where the
// core reads them; what only the shell and its commands need lives here.
#include "model/MacroScript.h"
#include "shell/ScriptManager.h"

#include <memory>
#include <string>
#include <string_view>

namespace voren {

class TDataEx;

// Creates the macro parser (installing its parameters as the current ones),
// turns macro mode off, empties the import paths and clears the run state.
void InitMacroEngine();
// Releases the run state; the parser stays until the program ends.
void DoneMacroEngine();

// The one macro parser.
SCRIPT_Manager& MacroEngine();

// Sets the Status of MacroEngine; msAbort also raises the abort flag that
// long work checks (CheckMacroAbort), any other status lowers it.
void SetMacroStatus(MacroStatus status);

// Lines are being skipped between "pause" and "resume" (set by the run loop).
bool MacroPaused();
void SetMacroPaused(bool on);

// Save the console as rich text when the run ends.
bool TraceOut();
void SetTraceOut(bool on);

// Folders of the DICOM imports and of the external projects.
std::string& DicomImportPath();
std::string& ProjectImportPath();

// The data-exchange file of the running macro; null outside a run.
TDataEx* CurrentDataEx();
void SetCurrentDataEx(std::unique_ptr<TDataEx> dex);

// Called by the consoles for every error line: it becomes the error message
// of the running macro's data-exchange file.
void NoteMacroErrorLine(std::string_view text);

} // namespace voren
