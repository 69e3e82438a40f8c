#pragma once
// The folder in which file dialogs open when their caller names none: the
// folder of the project that is open (the program's working folder stays the
// one it was started in, so dialogs cannot rely on it).
#include <string>

namespace voren {

// Set by the shell whenever the project's folder changes (open, new, save as).
void SetDialogFolder(std::string folder);
// Empty when no folder was set.
const std::string& DialogFolder();

} // namespace voren
