#pragma once
// The entries of a folder seen through its descriptor: the safety code
// (staging, journals, clean-up sweeps) opens a folder once and acts relative
// to it, never following a link found in it, and takes only the regular
// files and folders of this user.
#include "model/FileDescriptor.h"

#include <filesystem>
#include <string>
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

// Makes the changes of the names in the folder `fd` (or of the file) last.
void Sync(int fd);

// Removes `name` of `dir` when it is a regular file (with `folder` an empty
// folder) of this user that could be locked (no live owner holds it), and
// the name still names the entry that was locked. True when it is gone.
bool RemoveUnheld(int dir, const std::string& name, bool folder);

} // namespace voren::entries
