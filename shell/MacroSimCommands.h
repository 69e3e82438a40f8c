#pragma once
// The macro commands that set up the next simulation: config.simu (segments,
// engine, stop condition, refresh, processes, seeds) and config.vr
// (splitting, forced interactions, electron absorption energy).
#include "setup/SimCfgModel.h"
#include "shell/MacroRunner.h"

namespace voren {

void ConfigSimuCommand();
void ConfigVRCommand();

// The processor count the process-count warning compares with (the one the
// simulation configuration dialog shows).
int32_t MacroProcessorCount();

void RegisterSimulationCommands(TMacroRunner& runner);

} // namespace voren
