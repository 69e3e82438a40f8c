/*
 * Gives macro commands a shared console frame and leaves each step's outcome in the engine's one
 * parameter set.
 */
#include "shell/MacroCommandFrame.h"

#include "model/Format.h"
#include "model/Messages.h"
#include "model/Project.h"
#include "shell/MacroState.h"

namespace voren::macroframe {

TSCRIPTparams& Params() { return MacroEngine().SCRIPTparams; }

void Title(const char* title) {
    MacroOutput("", false, koText);
    MacroOutput(Format("%-80s", {title}), false, koUnderLined);
}

void Fail(const std::string& text) {
    MacroOutput(text, false, koError);
    Params().SetError();
}

// Overwrites any earlier result, so call it last and never after Fail.
void Succeed() { Params().SP_Macomm = std::string(script::OK); }

bool RequestSave() {
    CurrentProject().Changed = true;
    if (RequestProjectSave(nullptr)) return true;
    // No Fail here: the reason is already on the console.
    Params().SetError();
    return false;
}

} // namespace voren::macroframe
