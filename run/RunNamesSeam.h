#pragma once
// Seam: the names of a run that follow from the project's result-name rules
// (the source phase space the first segment reads, the phase space the last
// phase-space segment writes, and whether the run starts from a phase space).
// The simulation manager fills this record from the project when it prepares
// a run; the engine input writer and the simulation cores only read it.
#include <string>

namespace voren {

struct RunFileNames {
    // The first segment of the run reads a phase space (segment s1 is not active).
    bool SourceIsPSF = false;
    // Stem of the source phase space; it may hold a folder, which the engine
    // input leaves out (each process folder holds its own part of the source).
    std::string SourcePSFName;
    // Stem of the phase space written by the last active of s1, s2 and s2e;
    // empty when none of them is active.
    std::string TallyPSFName;
};

} // namespace voren
