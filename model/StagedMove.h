#pragma once
// Files made in a staging folder moved into their folder so that the move can
// be taken back: the files they replace are kept aside, in the staging
// folder, until the change they belong to is committed. A change of a
// project's data files is committed by the write of its project file:
//
//     StagedMove move(staging, folder, projectFile);
//     move.TakeAway(oldFiles);           // old files no new one replaces
//     if (!move.MoveIn(error)) ...;      // the new files in, the old aside
//     if (!WriteTheProjectFile()) ...;   // the destructor moves everything back
//     move.Keep();                       // the old files go with the staging folder
//
// Only regular files of the staging folder move; its folders (and the one
// that holds the replaced files) stay.
//
// A program killed during the change leaves it half done. Before the first
// move a journal is written (synced) into the staging folder: the names moved
// in and taken away, and the project file's content as it was. The sweep of
// abandoned staging folders settles the change by it: when the project file
// still holds that content the change was not committed, and everything is
// put back; otherwise (the rename of the project file is the commit) the
// staging folder and the old files in it go. Keep and a complete Undo remove
// the journal.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

class StagedMove {
public:
    // `projectFile`: the file whose rename commits the change.
    StagedMove(std::filesystem::path staged, std::filesystem::path folder, std::filesystem::path projectFile);
    // Undo, unless Keep was called.
    ~StagedMove();
    StagedMove(const StagedMove&) = delete;
    StagedMove& operator=(const StagedMove&) = delete;

    // Files of the folder that go with the change although no new file takes
    // their name: MoveIn moves them aside with the replaced ones. Files of
    // other folders are ignored.
    void TakeAway(const std::vector<std::filesystem::path>& files);
    // Writes the journal, then moves every regular file of the staging folder
    // into the folder (an entry of the same name there is first moved aside)
    // and the files to take away aside. False when a step failed: what had
    // moved is put back and `error` names the file.
    bool MoveIn(std::string& error);
    // The files moved in, at their places in the folder (until Keep or Undo).
    std::vector<std::filesystem::path> Placed() const;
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
    };
    bool Journal(const std::vector<std::string>& in, std::string& error);
    std::filesystem::path staged_, folder_, aside_, project_;
    std::vector<std::string> away_;
    std::vector<Entry> moved_;
    bool journal_ = false;
    bool stuck_ = false; // a file could not be put back: the journal stays
};

// The journal's name in a staging folder.
inline constexpr std::string_view StagedMoveJournal = ".staged-move";

// Settles the change a killed program (or an undo that failed) left in the
// staging folder `staged` of `folder`, which the caller holds: true when the
// folder may go (it holds no journal, the change was committed, or it has
// been put back); false when it must stay (a damaged journal, a project file
// that is missing or held by another VOREN, an entry in the way, a move that
// failed).
bool SettleAbandonedMove(const std::filesystem::path& staged, const std::filesystem::path& folder);

// For tests: a step run at each named point of a change ("journal" once the
// journal is written; "move-<k>" after the k-th rename; "moved" once all are
// done; "saved" once the project file is committed; "kept"). The environment
// variable VOREN_TEST_KILL_AT ends the program with SIGKILL at the point it
// names, as a power loss or a kill there would.
struct StagedMoveTesting {
    static void SetHook(std::function<void(std::string_view)> hook);
};
void StagedMovePoint(std::string_view point);

} // namespace voren
