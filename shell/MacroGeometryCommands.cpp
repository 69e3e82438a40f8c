/*
 * Adapts the current project to the two geometry commands. A handler wraps the project in the type
 * its command works on, held on the stack for the length of the call, and RegisterGeometryCommands
 * enters both handlers from one table.
 */
#include "shell/MacroGeometryCommands.h"

#include "geometry/ProjectCTImport.h"
#include "geometry/ProjectStructImport.h"
#include "geometry/SlabPhantom.h"
#include "model/Project.h"
#include "shell/MacroCommandFrame.h"
#include "shell/MacroState.h"

namespace voren {

namespace {

constexpr MacroHandlerEntry kGeometryCommands[] = {
    {mc::Phantom, PhantomMacroCommand},
    {mc::ImportStructures, ImportStructuresMacroCommand},
};

} // namespace

void PhantomMacroCommand() {
    ProjectSlabPhantom project(CurrentProject());
    SlabPhantomCommand(project);
}

void ImportStructuresMacroCommand() {
    ProjectStructImport project(CurrentProject());
    ImportStructuresCommand(project, DicomImportPath());
}

void RegisterGeometryCommands(TMacroRunner& runner) { RegisterTable(runner, kGeometryCommands); }

} // namespace voren
