#pragma once
// Steps shared by the builders that replace a project's CT data (CT import,
// slab phantom): the macro's deletion warning, moving staged files in, and
// committing the new files together with the project file.
#include "model/Project.h"
#include "model/Records.h"
#include "model/StagedMove.h"

#include <filesystem>
#include <functional>
#include <string>

namespace voren {

// The macro console's warning that the old CT data were deleted.
void ReportDeletedCTData();

// Moves every regular file of staged into folder; false when listing or any
// move failed (the files that moved stay moved), with `why` naming the first
// file that did not move and the reason.
bool MoveStagedFiles(const std::filesystem::path& staged, const std::filesystem::path& folder,
                     std::string* why = nullptr);

// The new CT data of an import or a phantom: the files made in a staging
// folder of the project folder, and what changes in the project with them.
struct CTCommit {
    const StagingFolder* Staging = nullptr;
    // The current CT model goes: its volume, structure and geometry files,
    // the fields (back to the linac's defaults, beam and energy kept) and the
    // results it invalidates.
    bool ReplaceModel = true;
    // With ReplaceModel: every field takes the jaws the first field had.
    bool KeepJaws = false;
    // Every field's isocentre to (0, 0, 0).
    bool CentreFields = false;
    // The old voxel geometry files go too, when no new ones come with the CT.
    bool DropGeometry = false;
    // The linac's common isocentre for the new volume.
    T3DFPoint CommonIso{};
    // The staging folder holds the project's new DICOM reference data: they
    // replace those waiting for the project's next save.
    bool ReferenceData = false;
    // With NotMoved: the file that could not be moved in, and why.
    std::string* NotMovedWhy = nullptr;
    // The new CT is the stored one voxel for voxel: the staged files (its
    // header) replace theirs, and nothing else changes but the patient model
    // (a CT): the fields, isocentres, structures, geometry, reference data
    // and results stay.
    bool SameCT = false;
};

// The end of the message of NotMoved: ": " and `why`, or nothing without a why.
std::string NotMovedReason(const std::string& why);

enum class CTCommitResult {
    Done,
    NotDeleted, // the current CT data could not be deleted; nothing changed
    NotMoved,   // the new files could not be moved in; nothing changed
    NotSaved,   // the project file was not written (the save has said why); nothing changed
};

// Commits a CT replacement the way a save is made: the files the new model
// replaces are found and the project is changed in memory (CT model,
// fields, isocentre, results marked deleted); the new files are moved in
// with the old ones of their names kept aside, and `write` writes the project
// file. When it fails, the files and the project are put back as they were.
// Only once the project file is committed do the old files and the invalid
// results go.
CTCommitResult CommitCTData(TProject& p, const CTCommit& c, const std::function<bool()>& write);

// The new files of a structure import: the structure set, and with a changed
// CT the CT and perhaps a new default geometry, made in a staging folder of
// the project folder.
struct StructCommit {
    const StagingFolder* Staging = nullptr;
    // The CT changed: with a calculated segment s3, segments s2 and s3 become
    // active and changed, and the results that invalidates go.
    bool CTChanged = false;
    // The old voxel geometry goes (it describes the old CT and no new one came).
    bool DropGeometry = false;
    // With NotMoved: the file that could not be moved in, and why.
    std::string* NotMovedWhy = nullptr;
};

// Commits a structure import as CommitCTData commits a new CT: the results
// and files it invalidates are found and the project changed in memory, the
// new files moved in with the old ones of their names kept aside, and `write`
// writes the project file. When it fails, files and project are put back as
// they were (NotMoved, NotSaved); only once it is committed do the old
// structure files no new file replaced, the dropped geometry and the
// invalidated results go.
CTCommitResult CommitStructureData(TProject& p, const StructCommit& c, const std::function<bool()>& write);

} // namespace voren
