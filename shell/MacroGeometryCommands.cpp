#include "shell/MacroGeometryCommands.h"

#include "geometry/ProjectCTImport.h"
#include "geometry/SlabPhantom.h"
#include "model/Project.h"
#include "shell/MacroCommandFrame.h"

namespace voren {

namespace {

constexpr MacroHandlerEntry kGeometryCommands[] = {
    {mc::Phantom, PhantomMacroCommand},
};

} // namespace

void PhantomMacroCommand() {
    ProjectSlabPhantom project(CurrentProject());
    SlabPhantomCommand(project);
}

void RegisterGeometryCommands(TMacroRunner& runner) { RegisterTable(runner, kGeometryCommands); }

} // namespace voren
