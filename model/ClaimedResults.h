#pragma once
// Which results of a project may be read as its own, and the removal of those
// its project file does not claim.
//
// A result is the project's only where its project file claims it (the
// status of its segment: the dose by s3 Calculated, a phase space by the
// Simulated flag of its segment) and it is a regular file in the project
// folder, looked at without following a link; whoever wrote it (a colleague
// who ran the project in a folder both may write) does not matter. A dose or
// phase space found under the project's names otherwise (put back after the
// project file stopped claiming it, a link, a folder) is never taken for the
// project's: every reader of a project's dose or source phase space asks
// here first, and refuses with the error line given.
#include "model/Project.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace voren {

enum class ResultClaim {
    Readable,   // claimed, and its files are regular files
    NotClaimed, // the project file does not claim it (its segment is not calculated or simulated)
    Refused,    // claimed, but a file of it is a link or no regular file
    Missing,    // claimed, but no file of it is there
};

// The dose of a project, as the dose loaders look for it: the report
// "<Id>-dose.f0" (with a water phantom the reports of every field), else the
// binary "<Id>-dose.bin", else (water phantom) the old "<Id>-dose.dat".
struct ProjectDose {
    ResultClaim Claim = ResultClaim::NotClaimed;
    // The file the loaders take (Readable), the one refused (Refused), or the
    // dose file found in the folder (NotClaimed; empty when there is none).
    std::filesystem::path File;
    // The error line of NotClaimed and Refused.
    std::string Refusal;
    bool Readable() const { return Claim == ResultClaim::Readable; }
    // A dose file is there (whether it may be read or not).
    bool Found() const { return !File.empty(); }
};
ProjectDose ProjectDoseOf(const TProject& p);

// The phase space of a linac segment for beam nF (GetExpectedPSFName). A
// phase space linked from outside (the beam's PSFname) is claimed by s1 as
// any other and is the user's own choice of file: only its claim is asked.
struct ProjectPhaseSpace {
    ResultClaim Claim = ResultClaim::NotClaimed;
    std::string Name;           // the name without extension (GetExpectedPSFName)
    std::filesystem::path File; // as for ProjectDose: the file read, refused or found
    std::string Refusal;
    bool Readable() const { return Claim == ResultClaim::Readable; }
};
ProjectPhaseSpace ProjectPhaseSpaceOf(const TProject& p, Segments seg, int32_t nF);

// The phase space a run of the project starts from (GetSourcePSFName of
// beam 0): Readable too when the run starts from none (s1 active).
ProjectPhaseSpace RunSourceOf(const TProject& p);

// Removes from the project folder the results of the project's naming (the
// phase spaces and doses of ResultSegmentOf) whose segment its project file
// claims no result of (neither Simulated nor Calculated; s1 keeps everything
// while the beam links an outside phase space), as the open and the save of
// the project leave the folder. Only regular files of this user go, by their
// names in the folder opened once, never through a link; nothing goes while
// another VOREN holds the project. Returns the files removed.
std::vector<std::filesystem::path> RemoveUnclaimedResults(const TProject& p);
// Says once (a warning) that the results `removed` were removed because the
// project file `projectFile` does not claim them, naming each; nothing when
// none was.
void ReportRemovedResults(const std::vector<std::filesystem::path>& removed,
                          const std::filesystem::path& projectFile);

} // namespace voren
