#pragma once
// The two inputs of one engine process, built line by line from the project:
// "dynaSQ.dat", the jaw and MLC sequence that the dynamic-sequence program
// tarvex turns into geometry, and "Linvex.in", the main engine's input in
// bracketed sections. Numbers go through the locale-free formatter.
#include "dose/Volume.h"
#include "model/PathsConfig.h"
#include "model/Project.h"
#include "model/SimData.h"
#include "run/RunNamesSeam.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// True when the segment takes part in the run.
bool SegmentActive(const TProject& project, Segments seg);

// The lines of "dynaSQ.dat". `ct` holds the bounds of the project's CT header
// (phantom extent and the corner the isocentres are taken from); `afterField`
// runs after each field (the macro abort check; it may raise MacroAborted).
// The fast engine's variant (`fastEngine`) always names the transform
// material, never splits on the transform detector and writes the weights
// with eight decimals.
std::vector<std::string> DynamicSequenceLines(const TProject& project, const ProgramPaths& paths,
                                              std::string_view version, const TVolume::Bounds& ct,
                                              const std::function<void()>& afterField = {},
                                              bool fastEngine = false);

// The material lines of "Linvex.in": the rows of the project's material table,
// the phase-space detection materials given the transport lines of air, then
// the voxel materials of the project's transport table (Id + ".dspt"),
// renumbered after them. False, with `why` set, when the material table is
// empty or in error, or the transport table cannot be read or has fewer than
// three lines.
bool EngineMaterialLines(const TProject& project, std::vector<std::string>& lines,
                         std::string* why = nullptr);

// The lines of "Linvex.in" for one process with the parameters `sP` of a run
// of `tProc` processes. False (no lines) when the material list cannot be built.
bool EngineInputLines(const TProject& project, const RunFileNames& names, const TSimParams& sP, int32_t tProc,
                      std::vector<std::string>& lines, std::string* why = nullptr);

// The name of a phase space without its folder ("\" or "/") and extension,
// as the split of the source names its parts.
std::string StemWithoutFolder(std::string_view name);

} // namespace voren
