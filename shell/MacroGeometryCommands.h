#pragma once
// The geometry commands of the macro language: phantom, which builds a slab
// phantom on the current project.
#include "shell/MacroRunner.h"

namespace voren {

// phantom on the process-wide project.
void PhantomMacroCommand();

// Registers the handlers above under their indexes.
void RegisterGeometryCommands(TMacroRunner& runner);

} // namespace voren
