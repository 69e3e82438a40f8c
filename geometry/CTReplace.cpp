#include "geometry/CTReplace.h"

#include "geometry/DicomHelpers.h"
#include "geometry/GeometryFiles.h"
#include "model/FileUtils.h"
#include "model/ProjectLock.h"
#include "model/ResultFiles.h"
#include "model/StagedMove.h"
#include "model/UiServices.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace voren {

namespace {

// A copy of a project's content, put back when a change was not saved.
class ProjectCopy {
public:
    explicit ProjectCopy(const TProject& p)
        : copy_(p.Id, p.Name, p.Filename, p.Linac().Id, p.Linac().OpMode), changed_(p.Changed),
          forced_(p.ForcedToSave) {
        copy_.Assign(p);
    }
    void Restore(TProject& p) const {
        p.Assign(copy_);
        p.Changed = changed_;
        p.ForcedToSave = forced_;
    }

private:
    TProject copy_;
    bool changed_, forced_;
};

// A project another VOREN holds is refused before any file of it moves:
// the refusal is reported as its save would report it.
bool HeldElsewhere(const TProject& p) {
    const std::filesystem::path projectFile = ProjectSaveFile(p.Path, p.Id);
    const std::string why = ProjectWriteRefusal(projectFile);
    if (why.empty()) return false;
    ReportToUser(koError, "Error: Cannot save the project: " + projectFile.string() + " (" + why + ")");
    return true;
}

bool Contains(const std::vector<std::filesystem::path>& list, const std::filesystem::path& f) {
    return std::find(list.begin(), list.end(), f) != list.end();
}

// Moves the staged files in and writes the project file, which commits
// them; when either fails, the files and the project are put back. `notMoved`
// receives why the files could not be moved in.
CTCommitResult MoveInAndWrite(StagedMove& move, TProject& p, const ProjectCopy& before,
                              const std::function<bool()>& write, std::string* notMoved) {
    std::string why;
    if (!move.MoveIn(why)) {
        if (notMoved) *notMoved = why;
        before.Restore(p);
        return CTCommitResult::NotMoved;
    }
    if (!write()) {
        move.Undo();
        before.Restore(p);
        return CTCommitResult::NotSaved;
    }
    move.Keep();
    return CTCommitResult::Done;
}

} // namespace

void ReportDeletedCTData() {
    MacroOutput(" Warning: The following data have been DELETED permanently:", false, koWarning);
    MacroOutput(" CT volume ", false, koWarning);
    MacroOutput(" Structures", false, koWarning);
    MacroOutput(" Dose distribution", false, koWarning);
    MacroOutput(" The field setup was reset to default.", false, koWarning);
}

std::string NotMovedReason(const std::string& why) {
    return why.empty() ? std::string() : ": " + why;
}

bool MoveStagedFiles(const std::filesystem::path& staged, const std::filesystem::path& folder,
                     std::string* why) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(staged, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    bool ok = !ec;
    if (ec && why) *why = staged.string() + ": " + ec.message();
    for (const auto& from : files) {
        std::filesystem::rename(from, folder / from.filename(), ec);
        if (ec && ok && why) *why = (folder / from.filename()).string() + ": " + ec.message();
        if (ec) ok = false;
    }
    return ok;
}

CTCommitResult CommitCTData(TProject& p, const CTCommit& c, const std::function<bool()>& write) {
    const ProjectCopy before(p);
    const std::filesystem::path folder(p.Path);

    if (c.SameCT) {
        p.Patient.Model = pmCT;
        if (HeldElsewhere(p)) {
            before.Restore(p);
            return CTCommitResult::NotSaved;
        }
        StagedMove move(*c.Staging, ProjectSaveFile(p.Path, p.Id));
        return MoveInAndWrite(move, p, before, write, c.NotMovedWhy);
    }

    // Find and mark: the project as it is with the new CT.
    CTFilesDeletion old;
    if (c.ReplaceModel) {
        const TField* first = p.Linac().FieldAt(0);
        const bool keepJaws = c.KeepJaws && first != nullptr;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        if (keepJaws) {
            x1 = first->Jaws.x1;
            x2 = first->Jaws.x2;
            y1 = first->Jaws.y1;
            y2 = first->Jaws.y2;
        }
        old = MarkCurrentCTDeleted(p);
        if (keepJaws)
            for (int32_t i = 0; i < p.Linac().nFields(); ++i) p.Linac().Field(i).Jaws.Move(x1, x2, y1, y2);
    }
    if (c.DropGeometry) {
        for (const std::filesystem::path& f : GeometryFileNames(ProjectGeometry{folder, p.Id, 0})) {
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::symlink_status(f, ec)) &&
                std::find(old.Files.begin(), old.Files.end(), f) == old.Files.end())
                old.Files.push_back(f);
        }
    }
    if (c.CentreFields)
        for (int32_t i = 0; i < p.Linac().nFields(); ++i) p.Linac().Field(i).SetIsocenter(0, 0, 0);
    p.Linac().CommonIso = c.CommonIso;
    p.Patient.Model = pmCT;
    if (c.ReferenceData) dicom::DropPendingDICOMInternalData(p);

    // A project another VOREN holds: refused before any file of it moves.
    if (HeldElsewhere(p)) {
        before.Restore(p);
        return CTCommitResult::NotSaved;
    }
    // Write: the new files in place, the old ones of their names aside with
    // the old files and results no new one replaces, then the project file,
    // which commits them. A journal in the staging folder lets the next open
    // settle a change that a kill cut short.
    StagedMove move(*c.Staging, ProjectSaveFile(p.Path, p.Id));
    for (const std::vector<std::filesystem::path>* files :
         {&old.Files, &old.Results.S1.Files, &old.Results.S2.Files, &old.Results.S3.Files,
          &old.Results.S3Log})
        move.TakeAway(*files);
    if (const CTCommitResult r = MoveInAndWrite(move, p, before, write, c.NotMovedWhy);
        r != CTCommitResult::Done)
        return r;

    // Delete: what the project file no longer claims went aside and goes
    // with the staging folder; what lies elsewhere goes now.
    old.Files.clear();
    DeleteFoundCTFiles(old);
    return CTCommitResult::Done;
}

CTCommitResult CommitStructureData(TProject& p, const StructCommit& c, const std::function<bool()>& write) {
    const ProjectCopy before(p);
    const std::filesystem::path folder(p.Path);

    // Find and mark: a changed CT under a calculated segment s3 makes s2 and
    // s3 run again, and their results invalid.
    SimResultsDeletion results;
    if (c.CTChanged && p.QueryStatus(Segments::s3, StatusCalculated)) {
        p.ChangeStatus(Segments::s2, StatusActive, true);
        p.ChangeStatus(Segments::s3, StatusActive, true);
        results = FindSimResults(p);
        MarkSimResultsDeleted(p, results);
    }
    // The files of the old structure set and, when it goes, the old geometry;
    // those a new file replaces go aside with the move.
    std::vector<std::filesystem::path> old;
    auto take = [&](const std::filesystem::path& f) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(f, ec)) && !Contains(old, f)) old.push_back(f);
    };
    for (const char* ext : {".sth", ".stb", ".con"}) take(ResolveFileName(folder, p.Id + ext));
    if (c.DropGeometry)
        for (const std::filesystem::path& f : GeometryFileNames(ProjectGeometry{folder, p.Id, 0})) take(f);

    // A project another VOREN holds: refused before any file of it moves.
    if (HeldElsewhere(p)) {
        before.Restore(p);
        return CTCommitResult::NotSaved;
    }
    // Write: the new files in place, the old ones aside (with the journal
    // that lets the next open settle a change a kill cut short), then the
    // project file, which commits them.
    StagedMove move(*c.Staging, ProjectSaveFile(p.Path, p.Id));
    move.TakeAway(old);
    for (const std::vector<std::filesystem::path>* files :
         {&results.S1.Files, &results.S2.Files, &results.S3.Files, &results.S3Log})
        move.TakeAway(*files);
    if (const CTCommitResult r = MoveInAndWrite(move, p, before, write, c.NotMovedWhy);
        r != CTCommitResult::Done)
        return r;

    // Delete: what the project file no longer claims went aside and goes
    // with the staging folder; results that lie elsewhere go now.
    DeleteFoundSimResults(results);
    return CTCommitResult::Done;
}

} // namespace voren
