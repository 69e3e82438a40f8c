#pragma once
// What every configuration command of the macro language shares: its frame
// on the command console, its result and the save request to the main window.
#include "model/MacroScript.h"
#include "model/UiServices.h"

#include <cstdint>
#include <string>

namespace voren {

class TMacroRunner;

namespace macroframe {

TSCRIPTparams& Params();
// An empty line and the underlined title.
void Title(const char* title);
// The error line and "Script.Error".
void Fail(const std::string& text);
void Succeed();
// Changed set and message 1047 (1, 1, 1.0): the main window saves at once.
// False, with "Script.Error", when the project file was not written; the
// reason is then on the console and no "saved" line may follow.
[[nodiscard]] bool RequestSave();
inline constexpr const char* LostWarning = "Warning: Some previous simulation results could have been lost";

} // namespace macroframe

// One entry of a subsystem's handler table.
struct MacroHandlerEntry {
    int32_t Index;
    void (*Handler)();
};

template <std::size_t N> void RegisterTable(TMacroRunner& runner, const MacroHandlerEntry (&table)[N]);

} // namespace voren

#include "shell/MacroRunner.h"

template <std::size_t N>
void voren::RegisterTable(TMacroRunner& runner, const MacroHandlerEntry (&table)[N]) {
    for (const MacroHandlerEntry& e : table) runner.Register(e.Index, e.Handler);
}
