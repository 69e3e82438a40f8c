#pragma once
// The geometry commands of the macro language: phantom, which builds a slab
// phantom on the current project, and import.structures, which imports the
// RT Structure Set of the DICOM folder into it.
#include "shell/MacroRunner.h"

namespace voren {

// phantom on the process-wide project.
void PhantomMacroCommand();
// import.structures on the process-wide project from the DICOM import folder.
void ImportStructuresMacroCommand();

// Registers the handlers above under their indexes.
void RegisterGeometryCommands(TMacroRunner& runner);

} // namespace voren
