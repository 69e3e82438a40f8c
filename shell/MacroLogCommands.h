#pragma once
// The macro command import.dynalogs: the machine logs of the folder set by
// set.dicom.repository (else the project folder) rebuild the project's plan.
#include "shell/MacroRunner.h"

namespace voren {

void ImportDynalogsCommand();

void RegisterLogCommands(TMacroRunner& runner);

} // namespace voren
