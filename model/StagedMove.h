#pragma once
// Files made in a staging folder moved into their folder so that the move can
// be taken back: the files they replace are kept aside, in the staging
// folder, until the change they belong to is committed. A change of a
// project's data files is committed by the write of its project file:
//
//     StagedMove move(staging, folder);
//     if (!move.MoveIn(error)) ...;      // the new files in, the old aside
//     if (!WriteTheProjectFile()) ...;   // the destructor moves everything back
//     move.Keep();                       // the old files go with the staging folder
//
// Only regular files of the staging folder move; its folders (and the one
// that holds the replaced files) stay.
#include <filesystem>
#include <string>
#include <vector>

namespace voren {

class StagedMove {
public:
    StagedMove(std::filesystem::path staged, std::filesystem::path folder);
    // Undo, unless Keep was called.
    ~StagedMove();
    StagedMove(const StagedMove&) = delete;
    StagedMove& operator=(const StagedMove&) = delete;

    // Moves every regular file of the staging folder into the folder; an
    // entry of the same name there is first moved aside. False when a move
    // failed: what had moved is put back and `error` names the file.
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
        bool replaced = false; // an old entry of this name was moved aside
    };
    std::filesystem::path staged_, folder_, aside_;
    std::vector<Entry> moved_;
};

} // namespace voren
