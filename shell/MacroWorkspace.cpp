#include "shell/MacroWorkspace.h"

#include "model/UiServices.h"

namespace voren::shell {

void TMacroWorkspace::Show() {
    if (on_ && MacroMode()) return;
    logsChanged_ = false;
    runner_.OpenMacroMode(projectFolder_ ? projectFolder_() : std::string());
    on_ = true;
}

void TMacroWorkspace::Close() {
    if (!on_ || MacroRunning()) return;
    if (Closing) Closing();
    runner_.CloseMacroMode();
    on_ = false;
}

} // namespace voren::shell
