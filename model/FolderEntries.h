#pragma once
// The entries of a folder seen through its descriptor: the safety code
// (staging, journals, clean-up sweeps) opens a folder once and acts relative
// to it, never following a link found in it, and takes only the regular
// files and folders of this user.
#include "model/FileDescriptor.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace voren::entries {

// The folder the user named (links in its path are the user's own), for
// reading and acting in; invalid when it cannot be opened.
UniqueFd OpenFolder(const std::filesystem::path& folder);
// The folder `name` of `dir`, never through a link; invalid when it is none.
UniqueFd OpenSubfolder(int dir, const std::string& name);
// The names of the entries of `dir` (without "." and ".."), sorted.
std::vector<std::string> Names(int dir);

enum class Kind { None, File, Folder, Other };
// What `name` in `dir` is, the entry itself (a link is Other): File and
// Folder only for a regular file or a folder of this user. `st` receives its
// status when given.
Kind KindOf(int dir, const std::string& name, struct stat* st = nullptr);
// Whether `name` names anything in `dir` (a dangling link too).
bool Exists(int dir, const std::string& name);

// What tells one file from every other: a rename or a second name keeps it,
// a copy or a new file of the same name has another.
struct Identity {
    uint64_t dev = 0, ino = 0;
    int64_t size = 0;
    int64_t mtimeSec = 0, mtimeNsec = 0;
    bool operator==(const Identity&) const = default;
};
Identity IdentityOf(const struct stat& st);
// The identity of `name` in `dir` when it is a regular file of this user.
std::optional<Identity> IdentityOf(int dir, const std::string& name);
// "dev:ino:size:sec:nsec", and back (false when `text` is not of that form).
std::string IdentityText(const Identity& id);
bool ParseIdentity(std::string_view text, Identity& id);

// The hash that tells one content from another (FNV-1a, 64 bits), taken
// over bytes as they go by: the same bytes give the same hash in parts of any
// size, so a writer takes the hash of a file as it writes it.
class ContentHasher {
public:
    void Add(std::string_view bytes);
    uint64_t Value() const { return hash_; }
    uint64_t Size() const { return size_; }

private:
    uint64_t hash_ = 14695981039346656037ull;
    uint64_t size_ = 0;
};

// The size and hash (ContentHasher) of what the open file `fd` holds from
// where it stands to its end. False when a read fails.
bool ContentHash(int fd, uint64_t& size, uint64_t& hash);
// For tests: how many files ContentHash has read.
uint64_t ContentHashReads();

// Makes the changes of the names in the folder `fd` (or of the file) last.
void Sync(int fd);

// Who holds the entry open as `fd` (a staging folder, a temporary file): a
// live owner keeps its entries locked. Only "held by another" is a live
// owner; where no lock can be had at all (a file system without locks) that
// cannot be told, and is never taken for one, nor for none.
enum class Holder {
    Free,    // its lock is taken here (held by `fd` now): no live owner has it
    Held,    // a live owner holds it: another program, or this one
    Unknown, // no lock can be had: this program does not hold it, whether another does cannot be told
    Unseen,  // no lock can be had, and not even this program's own holds can be seen
};
// Tries the entry's lock. `err` receives why no lock can be had.
Holder LockEntry(int fd, int* err = nullptr);
// The lock could not be had; the words of `err` for a message.
std::string NoLockText(int err);

// Removes `name` of `dir` when it is a regular file (with `folder` an empty
// folder) of this user that no live owner holds, and the name still names the
// entry that was looked at. Where no lock can be had, only when this program
// is taken to be the only one (UnlockedWritesAllowed) and does not hold it
// itself. True when it is gone.
bool RemoveUnheld(int dir, const std::string& name, bool folder);

} // namespace voren::entries
