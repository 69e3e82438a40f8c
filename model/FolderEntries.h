#pragma once
// The entries of a folder seen through its descriptor: the safety code
// (staging, journals, clean-up sweeps) opens a folder once and acts relative
// to it, never following a link found in it, and takes only regular files
// and folders. Whose they are does not decide what may be replaced or read
// in a folder the user may write (colleagues share project folders); only
// what is removed as the program's own may be asked to be this user's.
#include "model/ContentHash.h"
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
// What `name` in `dir` is, the entry itself (a link is Other): File for a
// regular file, Folder for a folder, whoever owns them. `st` receives its
// status when given.
Kind KindOf(int dir, const std::string& name, struct stat* st = nullptr);
// Whether the status `st` is of an entry of this user.
bool Mine(const struct stat& st);
// Whether `name` names anything in `dir` (a dangling link too).
bool Exists(int dir, const std::string& name);

// What tells one file from every other by what a copy keeps: its size and
// modification time (to the nanosecond) and, where those cannot tell it from
// the other file of its name in a change, the hash of its content
// (ContentHashOf). Its device and inode are those it had when it was
// recorded: a copy, a restored backup, a move to another file system or a
// disk mounted again change them, so they serve as a first look only.
struct Identity {
    uint64_t dev = 0, ino = 0;
    int64_t size = 0;
    int64_t mtimeSec = 0, mtimeNsec = 0;
    std::optional<uint64_t> hash;
};
Identity IdentityOf(const struct stat& st);
// The identity of `name` in `dir` when it is a regular file.
std::optional<Identity> IdentityOf(int dir, const std::string& name);
// `id` with the hash of the content of `name` in `dir`, which must be the
// file `id` was taken of (the same inode, size and time); false when it is
// not or cannot be read.
bool AddContentHash(int dir, const std::string& name, Identity& id);
// Whether `name` in `dir` is a regular file of this user that `id` describes:
// the same size, and the same device, inode and time (the first look), else
// the same content where `id` holds its hash, else the same time, kept to the
// nanosecond or cut to the coarser step a copy kept (microseconds, whole
// seconds). The one test of "the file VOREN recorded".
bool HasIdentity(int dir, const std::string& name, const Identity& id);
// "dev:ino:size:sec:nsec", with ":<16 hex digits>" for a hash, and back
// (false when `text` is not of that form).
std::string IdentityText(const Identity& id);
bool ParseIdentity(std::string_view text, Identity& id);

// The hash that tells one content from another (ContentHashOf), taken over
// bytes as they go by, so a writer takes the hash of a file as it writes it.
using ContentHasher = voren::ContentHasher;

// The size and hash (ContentHashOf) of what the open file `fd` holds from
// where it stands to its end: what tells one content from another. False
// when a read fails.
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

// Whose entries a removal may take: anyone's (a temporary file that carries
// the program's mark, which a colleague's VOREN may have left), or only this
// user's (what nothing but its name tells to be the program's).
enum class Whose { Anyone, Mine };
// Removes `name` of `dir` when it is a regular file (with `folder` an empty
// folder), of this user unless `whose` is Anyone, that no live owner holds,
// and the name still names the entry that was looked at. Where no lock can be
// had, only when this program is taken to be the only one
// (UnlockedWritesAllowed) and does not hold it itself. An entry the folder's
// or its own permissions keep from being opened or removed stays. True when
// it is gone.
bool RemoveUnheld(int dir, const std::string& name, bool folder, Whose whose);

} // namespace voren::entries
