#pragma once
// The macro commands over the current linac's beam and plan: config.beam,
// config.field, add.field, remove.field, and list, which prints what the
// linac catalogue and the material database offer.
#include "shell/MacroRunner.h"

#include <functional>

namespace voren {

void ConfigBeamCommand();
void ConfigFieldCommand();
void AddFieldCommand();
void RemoveFieldCommand();
void ListCommand();

struct MaterialList;
// How list reads the material database (the configured database by default).
std::function<bool(MaterialList&)>& ListMaterialReader();

void RegisterPlanCommands(TMacroRunner& runner);

} // namespace voren
