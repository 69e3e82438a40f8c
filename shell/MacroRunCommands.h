#pragma once
// The macro commands that hand the project to a simulation: simulate, which
// runs the engine of the first active segment, and link.psf, which makes an
// existing phase-space file the source of the project's simulation.
#include "model/Project.h"
#include "shell/MacroRunner.h"

#include <functional>
#include <optional>

namespace voren {

// How simulate reaches the engines' automatic paths.
enum class SimulateResult { Ok, Error, Aborted };
struct SimulateEngines {
    // The simulation manager (engine 0) and the fast-engine runner (engine 1).
    // Each waits for the end of its run and writes its own console lines; an
    // empty one counts as an engine that is not available.
    std::function<SimulateResult(TProject&)> Manager;
    std::function<SimulateResult(TProject&)> FastEngine;
    // The set-up window reloads its segment logs when the user returns to it.
    std::function<void()> LogsChanged;
};

namespace simtext {
inline constexpr const char* UnknownEngine = "Error: Unknown simulation engine";
inline constexpr const char* NoActiveSegment = "Error: No segment is active, nothing to simulate";
inline constexpr const char* NoFastEngine = "Error: The fast engine runner is not available";
inline constexpr const char* PsfNotLoaded = "Error: Unable to load the phase space file: ";
} // namespace simtext

// The engine of the first active segment in the order s1, s2, s2e, s3;
// none when no segment is active.
std::optional<int32_t> FirstActiveEngine(const TProject& project);

// simulate on `project`.
void SimulateCommand(TProject& project, const SimulateEngines& engines);
// link.psf on `project` with the path in text 0.
void LinkPsfCommand(TProject& project);

// Registers simulate and link.psf on the process-wide project.
void RegisterRunCommands(TMacroRunner& runner, SimulateEngines engines);

} // namespace voren
