#pragma once
// Staging folders, and files made in one moved into the project folder so
// that the move can be taken back: the files they replace are kept aside, in
// the staging folder, until the change they belong to is committed. A change
// of a project's data files is committed by the write of its project file:
//
//     StagingFolder staging(projectFolder, StagingKind::CTImport);
//     ... write the new files into staging.Path() ...
//     StagedMove move(staging, projectFile);
//     move.TakeAway(oldFiles);           // old files no new one replaces
//     if (!move.MoveIn(error)) ...;      // the new files in, the old aside
//     if (!WriteTheProjectFile()) ...;   // the destructor moves everything back
//     move.Keep();                       // the old files go with the staging folder
//
// A program killed during the change leaves it half done. Before the first
// move a journal is written (synced) into the staging folder: the names moved
// in and taken away, and the project file's content as it was; once every
// file has moved, a mark says so. The next open or save of the project
// settles the change by them: when the project file still holds that content
// the change was not committed and everything is put back; when it holds
// another and the mark is there, the change was committed (the rename of the
// project file is the commit) and the old files go. Each step of a
// settlement lasts before the next begins, and a settlement cut anywhere and
// run again ends the same way: the journal goes (synced) only once the files
// are where the settlement puts them, and nothing else of the staging folder
// goes before it.
//
// A change whose new project file is staged with its other files (the end of
// a run: its results and the project file that claims them) is committed by
// its journal instead (StagedMove::Commit): the journal marks it as one to be
// completed, and a settlement completes it, whatever the project file holds.
//
// All of it works on descriptors: the project folder and the staging folder
// are opened once, every entry is named relative to them, no link is
// followed, and only regular files and folders are moved: a colleague's file
// in a folder both may write is replaced like one's own, and a link, a folder
// or anything else under a name that a new file takes is refused. What is
// removed with a staging folder is what this user's VOREN put there, and
// another user's staging folder is left to that user's VOREN. The journal
// records the identity of every file it stages, new and old, by what a copy
// of the folder keeps (entries::Identity: size, time to the nanosecond, a
// content hash where those cannot tell); a settlement moves only files that
// still have it, and a journal that names others cannot be settled. The
// journal tells that it is whole (the count of its files and a hash of its
// lines) and which hash it holds. Journals of earlier versions are settled as
// those versions settled them: those of names only where every name is one
// of the files VOREN writes for the project, and a change that moved nothing
// of the project just goes.
#include "model/FileDescriptor.h"
#include "model/FolderEntries.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// What a staging folder is made for; each kind has its own word in the
// folder's name.
enum class StagingKind {
    Slabs,        // ".slabs-": a slab phantom being built
    CTImport,     // ".ctimport-": a CT import
    StructImport, // ".strimport-": a structure import
    Water,        // ".water-": a water phantom becoming a CT model
    Results,      // ".results-": results a save no longer claims
    Save,         // ".prjsave-": the files a project file is saved with (its material table)
    Run,          // "simrun": the results of a run with the project file that claims them
};
inline constexpr StagingKind AllStagingKinds[] = {StagingKind::Slabs,   StagingKind::CTImport,
                                                  StagingKind::StructImport, StagingKind::Water,
                                                  StagingKind::Results, StagingKind::Save,
                                                  StagingKind::Run};
// The prefix of the staging folders of `kind` that earlier versions made
// (prefix + six letters or digits, ".slabs-Ab12Cd"); its word without "."
// and "-" names the kind in the folders made now. (No earlier version made
// folders of StagingKind::Run: only its word counts.)
std::string_view StagingPrefix(StagingKind kind);
// Whether `name` is the name of a staging folder of `kind` as it is made
// now: the temporary name of the kind's word (".slabs.voren-tmp-Ab12Cd").
// Only such folders are the program's own: a folder of an earlier version's
// form is settled when it holds a journal, and left alone when it holds none.
bool IsStagingFolderName(std::string_view name, StagingKind kind);

// The only way a staging folder is made: named by IsStagingFolderName's form
// inside `projectFolder`, private to this user, locked while it exists, and
// settled and removed (with what is left in it) when the object goes. Making
// it settles and removes the folders of the same kind that no live owner
// holds (left by a killed process).
class StagingFolder {
public:
    StagingFolder(const std::filesystem::path& projectFolder, StagingKind kind);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& Path() const { return dir_; }
    const std::filesystem::path& ProjectFolder() const { return parent_; }
    // The staging folder (locked) and the project folder, opened once.
    int Fd() const { return fd_.get(); }
    int ProjectFolderFd() const { return parentFd_.get(); }

private:
    std::filesystem::path parent_, dir_;
    UniqueFd parentFd_, fd_;
};

class StagedMove {
public:
    // `projectFile`: the file in the staging folder's project folder whose
    // rename commits the change.
    StagedMove(const StagingFolder& staging, std::filesystem::path projectFile);
    // Undo, unless Keep was called.
    ~StagedMove();
    StagedMove(const StagedMove&) = delete;
    StagedMove& operator=(const StagedMove&) = delete;

    // Files of the project folder that go with the change although no new
    // file takes their name: MoveIn moves them aside with the replaced ones.
    // Files of other folders, and entries that are no regular file, are
    // ignored.
    void TakeAway(const std::vector<std::filesystem::path>& files);
    // Writes the journal, then moves every regular file of the staging folder
    // into the project folder (an entry of the same name there is first moved
    // aside) and the files to take away aside, and marks the move done.
    // False when a step failed: what had moved is put back and `error` names
    // the file.
    bool MoveIn(std::string& error);
    // The files moved in, at their places in the folder (until Keep or Undo).
    std::vector<std::filesystem::path> Placed() const;
    // A change committed by its journal instead of the rename of the project
    // file: the new project file is staged too, under its name. Writes the
    // journal (synced) with the mark that the change is to be completed, never
    // put back; from then on the change is committed, and it is completed at
    // once as a settlement completes it after a kill (every new file into its
    // place, the old ones aside, the project file last). False, nothing
    // changed and `error` naming the file, when it could not be committed.
    // True once committed; Completed() then tells whether every file is in
    // place, else `error` says why not and the journal stays for the
    // settlement of the staging folder's owner, or of the next open.
    bool Commit(std::string& error);
    bool Completed() const { return completed_; }
    // The change is committed: the new files stay, the replaced ones are
    // left in the staging folder, which goes with its owner.
    void Keep();
    // The new files back into the staging folder, the replaced ones back to
    // their places.
    void Undo();

private:
    struct Entry {
        std::string name;
        bool in = true;        // moved in from the staging folder; else taken away
        bool replaced = false; // with `in`: an old entry of this name was moved aside
        entries::Identity file; // with `in`: the new file, as it was staged
    };
    const StagingFolder& staging_;
    std::filesystem::path project_;
    UniqueFd aside_;
    std::vector<std::string> away_;
    std::vector<Entry> moved_;
    bool journal_ = false;
    bool stuck_ = false; // a file could not be put back: the journal stays
    bool forward_ = false;   // Commit: the project file is staged too
    bool committed_ = false; // Commit wrote its journal: nothing is put back
    bool completed_ = false;
    bool Move(std::string& error);
};

// The journal's name in a staging folder, the mark that every file moved,
// and the folder of the replaced files.
inline constexpr std::string_view StagedMoveJournal = ".staged-move";
inline constexpr std::string_view StagedMoveDone = ".staged-moved";
inline constexpr std::string_view StagedMoveAside = ".replaced";

// A staging folder that could not be settled, why, and what the user can do
// (empty where Why says it).
struct UnsettledFolder {
    std::filesystem::path Folder;
    std::string Why;
    std::string Remedy;
};
// What the user can do about a change whose journal or files cannot be judged.
inline constexpr std::string_view StagedMoveRemedy =
    "Its journal \".staged-move\" names the files of the change and its folder \".replaced\" holds the "
    "files the change replaced: restore the project folder from a backup, or put those files where the "
    "project file expects them and then move the staging folder out of the project folder.";

// A change cut short that a settlement put back (the project as it was
// before it) or completed (the project as it is after it), by the kind of
// its staging folder.
struct SettledChange {
    StagingKind Kind;
    bool RolledBack = false;
};

// Settles what killed commands left in the project folder `folder`, as the
// open and the save of a project do: every staging folder of every kind that
// no live owner holds is settled by its journal and removed; with a project
// Id, the temporary files that killed saves left of the project's files, of
// the data-exchange file and of the console copies go too (only regular
// files with the program's temporary names that no live writer holds, a
// colleague's too where the folder lets this user remove them). A staging
// folder that cannot be settled (another user's among them) stays with every
// file as it is, and is listed. What belongs to a project another VOREN
// holds is left to that VOREN, unlisted. With `settled`, every change whose
// journal was settled is added to it (a staging folder without a journal had
// moved nothing: none is added).
std::vector<UnsettledFolder> SettleProjectFolder(const std::filesystem::path& folder,
                                                 std::string_view projectId = {},
                                                 std::vector<SettledChange>* settled = nullptr);
// The message line of an unsettled staging folder (without "Error: "), with
// what the user can do.
std::string UnsettledText(const UnsettledFolder& u);
// What the open tells of the changes it settled (without "Warning: "): one
// line for those rolled back and one for those completed, each naming the
// command they belonged to (the changes of one save or import end the same
// way, so one line names them all); none when nothing was settled.
std::vector<std::string> SettledTexts(const std::vector<SettledChange>& settled);

} // namespace voren
