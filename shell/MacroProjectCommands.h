#pragma once
// The macro commands that create a project or give the current one another
// linac: new.project and config.linac. Both work on the process-wide
// project and ask the main window to save it (message 1047).
#include "shell/MacroRunner.h"

#include <string>

namespace voren {

void NewProjectCommand();
void ConfigLinacCommand();

// The folder new projects go to: ProjectImportPath, taken relative to the
// current project's folder when it is relative.
std::string MacroProjectParent();

void RegisterProjectCommands(TMacroRunner& runner);

} // namespace voren
