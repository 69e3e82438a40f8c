#pragma once
// Names of the files a project's runs produce, and the renaming and deletion
// of a project's files in its folder.
//
// Every result is named from the project Id and a fixed suffix (n is the
// 0-based beam number):
//   s1 phase space     the beam's PSFname when set, else Id + "s1"
//   s2 phase space     Id + "s2-f<n>"        s2e phase space  Id + "s2e-f<n>"
//   dose reports       Id + "-dose.f<n>"     dose volume      Id + "-dose.bin"
//   logs               Id + "s1.log", "s2.log", "s2e.log", "s3.log"
// Phase-space names carry no folder and no extension: the pair is the name
// followed by ".IAEAheader" and ".IAEAphsp".
//
// Existing files are found in the project folder whatever their letter case;
// a rename never replaces an existing file, and deletions take only the files
// these rules name.
#include "model/Project.h"
#include "model/StagedMove.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// The phase-space name of a segment (s1 ignores nF); empty for s3.
std::string GetExpectedPSFName(const TProject& p, Segments seg, int32_t nF);
// Id + "-dose.f<nF>" when the project folder holds Id + "-dose.f0", else
// Id + "-dose.dat". No folder in the result.
std::string GetExpectedDoseName(const TProject& p, int32_t nF);
// The phase space that feeds the first active segment: with s2 active the s1
// name (followed by "-f<f>" when mflg); else with s2e or s3 active the s2 name
// of beam f; else empty.
std::string GetSourcePSFName(const TProject& p, int32_t f, bool mflg);
// The phase space written by the last active linac segment (s1, s2 or s2e);
// empty when none of them is active.
std::string GetTallyPSFName(const TProject& p, int32_t f);
// The run starts from a phase space: s1 is not active.
bool SourceIsPSF(const TProject& p);
// The run ends in a phase space: s3 is not active.
bool TallyIsPSF(const TProject& p);
inline bool TallyIsDose(const TProject& p) {
    return !TallyIsPSF(p);
}

// In the project folder, renames OldId + suffix to NewId + suffix for the
// suffixes ".spt", ".vox", ".dspt", ".seg", ".cal", ".con" and ".vxh". A file
// that is missing, or whose new name is taken, is skipped.
void RenameProjectFiles(const TProject& p, const std::string& OldId, const std::string& NewId);
// In the project folder, renames the results of every segment from OldId to
// NewId: the s1 pair and log, the s2 and s2e pairs of beams 0 .. nBeams - 1
// and their logs, the dose reports of those beams, the dose volume and the s3
// log. Missing files and files whose new name is taken are skipped.
void RenameSimResults(const TProject& p, const std::string& OldId, const std::string& NewId);

// The segment one of whose results the rules above name `name` (a file name
// of the project folder, any letter case): a phase space of s1 (also split
// by beam), s2 or s2e of a beam, a dose report or the dose volume of s3.
// Logs and every other name are none.
std::optional<Segments> ResultSegmentOf(const std::string& id, std::string_view name);
// Whether VOREN writes a file of this name (any letter case) in the folder of
// the project `id`: the Id followed by the suffix of a data, geometry or
// engine input file of the project or of a result or log of its runs, and
// the voxel geometry's "Material.bin" and "Density.bin". Not the project
// file itself.
bool IsProjectFileName(const std::string& id, std::string_view name);

// Deletes the results the current set-up invalidates (the conditions of
// DiscardResults) and clears the Simulated and Calculated flags of the
// segments concerned:
//   s3: the dose reports, the dose volume and the s3 log;
//   s2: the s2 and s2e phase spaces of every beam and their logs;
//   s1: the s1 phase space (also split by beam) and its log; the beam's
//       PSFname is cleared (an outside phase space itself is never deleted).
// A segment's flags stay when one of its files could not be deleted. False
// when a deletion failed (the s3 log does not count).
bool DeleteSimResults(TProject& p);

// The same deletion in steps, so that a save can write the project file
// before any result goes: what it would take, the flags as they are once it
// is done, and the deletion itself.
struct SimResultsDeletion {
    // Per segment: whether the set-up invalidates its results, and the files
    // of them that exist now.
    struct Segment {
        bool Concerned = false;
        std::vector<std::filesystem::path> Files;
    };
    Segment S1, S2, S3;
    std::vector<std::filesystem::path> S3Log; // its deletion may fail without counting
    bool HasFiles() const;
};
SimResultsDeletion FindSimResults(const TProject& p);
// Clears the Simulated and Calculated flags of the segments concerned (and,
// for s1, the beam's PSFname), as a complete deletion does.
void MarkSimResultsDeleted(TProject& p, const SimResultsDeletion& d);
// Deletes the files found; false when one of them remains (the s3 log aside).
bool DeleteFoundSimResults(const SimResultsDeletion& d);

// The files found, moved into a staging folder of the project folder (with a
// journal) before the project file that no longer claims them is written,
// and gone with that folder once it is committed; put back when the object
// goes without Keep. A program killed at any point leaves them settled by
// the next open or save: back with the old project file, gone with the new.
// So no result the project file no longer claims is ever found under its
// name.
class ResultsAside {
public:
    ResultsAside(const TProject& p, const SimResultsDeletion& d);
    ~ResultsAside();
    ResultsAside(const ResultsAside&) = delete;
    ResultsAside& operator=(const ResultsAside&) = delete;
    // False when they cannot be moved aside, or the project may not be
    // saved here (another VOREN holds it): nothing moved then, and the
    // failure is reported as the save's.
    bool MoveAside();
    // The project file is written: they go.
    void Keep();

private:
    std::filesystem::path folder_, project_;
    std::vector<std::filesystem::path> files_;
    std::unique_ptr<StagingFolder> staging_;
    std::unique_ptr<StagedMove> move_;
};

// The three steps and the write between them: the results the set-up
// invalidates are found and marked deleted and moved aside (ResultsAside),
// `write` writes the project file, and only once it has do the files go
// (`allDeleted` false when one of them remains). False when they cannot be
// moved aside (reported as a failed save) or `write` failed: the project and
// the files are put back as they were.
bool SaveDiscardingResults(TProject& p, const std::function<bool()>& write, bool& allDeleted);

// The question DeleteCurrentCTFiles asks ("\r" separates its lines).
std::string DeleteCTFilesQuestion();

// The deletion of the project's CT model in steps, as for the results: the
// files it takes, found first, the project changed as the deletion leaves it,
// and the files deleted once the project file that no longer claims them has
// been written.
struct CTFilesDeletion {
    std::vector<std::filesystem::path> Files; // the CT model's files that exist now
    SimResultsDeletion Results;               // the results the new model invalidates
};
// Finds Id + ".ctvb", ".ctvh", ".dspt", ".seg", ".stb", ".sth", ".vox", ".bin"
// and ".con" in the project folder; rebuilds the linac of the same model and
// mode keeping its beam and selected energy; marks s3 as changed; finds the
// results this invalidates and marks them deleted.
CTFilesDeletion MarkCurrentCTDeleted(TProject& p);
// Deletes the files found (failures ignored, as DeleteCurrentCTFiles does)
// and the results; false when a result file remains.
bool DeleteFoundCTFiles(const CTFilesDeletion& d);
// Deletes the project's CT model: asks first when Query is set (through the
// installed UiServices; any answer but Yes returns false and changes
// nothing), deletes Id + ".ctvb", ".ctvh", ".dspt", ".seg", ".stb", ".sth",
// ".vox", ".bin" and ".con" in the project folder, rebuilds the linac of the
// same model and mode keeping its beam and selected energy (every field back
// to the model's defaults), marks s3 as changed and deletes the simulation
// results. True unless the user declined.
bool DeleteCurrentCTFiles(TProject& p, bool Query);

} // namespace voren
