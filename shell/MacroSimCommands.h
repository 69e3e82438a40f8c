#pragma once
// The macro commands that set up the next simulation: config.simu (segments,
// engine, stop condition, refresh, processes, seeds) and config.vr
// (splitting, forced interactions, electron absorption energy).
#include "shell/MacroRunner.h"

namespace voren {

void ConfigSimuCommand();
void ConfigVRCommand();

// Limits config.simu accepts, those of the simulation configuration.
inline constexpr int32_t MacroMinProcesses = 1;
inline constexpr int32_t MacroMaxProcesses = 240;
inline constexpr double MacroMinRefresh = 30;
inline constexpr double MacroMaxRefresh = 2e7;

// The processor count the process-count warning compares with.
int32_t MacroProcessorCount();

void RegisterSimulationCommands(TMacroRunner& runner);

} // namespace voren
