#pragma once
// File, folder, memory and computer helpers of the utility module.
//
// File names follow the program's rules: names that come from users, stored
// files or outside programs are looked up case-insensitively in their folder;
// masks match case-insensitively ("*.*" also matches names without a dot);
// folder listings are sorted by name; a rename never replaces an existing
// file; directory links are never followed when walking folders.
// None of these functions throws for an ordinary failure.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// Lets waiting code keep the user interface alive: processes pending events
// and returns false once the application is terminating. An empty hook means
// there is nothing to process.
using PumpHook = std::function<bool()>;

// Waits at least `ms` milliseconds, calling the pump hook and sleeping 1 ms in
// each pass.
void DelayWithMessages(int64_t ms, const PumpHook& pump = {});

// ---- names and masks ----

// ASCII case-insensitive equality of two names.
bool SameNameNoCase(std::string_view a, std::string_view b);
// A name as Windows stores it: trailing blanks and dots removed.
std::string WindowsFileName(std::string_view name);
// True when `name` matches the mask: "*" any run of characters, "?" one
// character, letter case ignored; "*" and "*.*" match every name.
bool MatchesMask(std::string_view name, std::string_view mask);
// The existing entry of `folder` called `name` (letter case ignored, Windows
// rules for trailing blanks and dots). `name` may hold several components
// separated by "\" or "/"; each is resolved in turn. Nothing when absent.
std::optional<std::filesystem::path> FindExistingFile(const std::filesystem::path& folder,
                                                      std::string_view name);
// The existing entry as above, or folder / the Windows form of `name` when
// there is none (the name to create).
std::filesystem::path ResolveFileName(const std::filesystem::path& folder, std::string_view name);

// ---- folders ----

// Copies every file of Src (not its folders) into Dst, replacing files of the
// same name and keeping their permission bits. Stops at the first failed copy.
// Result: the number of files copied; -1 when a copy failed, nothing was
// copied or Src cannot be listed.
int32_t CopyFolderFiles(const std::filesystem::path& Src, const std::filesystem::path& Dst);
// Deletes every entry of Dir that matches Mask and is not a folder (links are
// removed, never followed). 1 when nothing failed (also when nothing
// matched), -1 when at least one file remains.
int32_t DeleteFolderFiles(const std::filesystem::path& Dir, std::string_view Mask);
// DeleteFolderFiles(Dir, "*.*") and then removes Dir. True only when every
// file went and the folder was removed; a folder holding subfolders stays.
bool DeleteFolder(const std::filesystem::path& Dir);
// Clears List and adds Dir/name for every entry matching Mask that is not a
// folder, sorted by name.
void ListFolderFiles(const std::filesystem::path& Dir, std::string_view Mask, std::vector<std::string>& List);
// Adds (without clearing) every file of Dir and, depth first, of its
// subfolders, entries of each folder taken in name order. Directory links are
// not followed; unreadable folders are skipped.
void ListFilesRecursive(const std::filesystem::path& Dir, std::vector<std::string>& List);
// Renames a file. False, and nothing changed, when New already exists (in
// any letter case, unless that is Old itself) or the rename fails.
bool RenameFileTo(const std::filesystem::path& Old, const std::filesystem::path& New);
// Places the file Src (a link to a file is followed) at Dst, replacing what
// is there: a hard link when Link is true and the file system allows it, else
// a copy that keeps the permission bits. False, with Why, when Src is no file
// or the copy fails. For inputs that are only read: the link shares the data.
bool LinkOrCopyFile(const std::filesystem::path& Src, const std::filesystem::path& Dst, bool Link,
                    std::string& Why);

// ---- file names and contents ----

// Splits a file name at its last "\" or "/": Path without the trailing
// separator (empty without a folder part), Ext from the last "." of the file
// name with the dot (empty without one), Name the file name without Ext.
void SplitFileName(std::string_view Full, std::string& Path, std::string& Name, std::string& Ext);
// Reads the last MaxBytes bytes of a file (all of it when shorter; MaxBytes is
// capped at 1024). Text takes them only when more than 79 bytes were read.
// False when the file cannot be opened or read.
bool ReadFileTail(const std::filesystem::path& FileName, std::string& Text, int32_t MaxBytes);
// The number on the line Offset lines below the first line equal to Key
// (letter case ignored), with every "#" and blank removed; -1.0 when the key
// or that line is missing or the text is not a number.
double GetFloatAfterKey(std::string_view Key, const std::vector<std::string>& List, int32_t Offset);
// Writes Size bytes to the file (replacing it through a temporary file).
bool WriteBufferToFile(const std::filesystem::path& FileName, const void* Buffer, std::size_t Size);
// Reads exactly Size bytes from the start of the file; false when it cannot be
// opened or is shorter.
bool ReadBufferFromFile(const std::filesystem::path& FileName, void* Buffer, std::size_t Size);

// ---- memory ----

// Largest block the program allocates at once when the size comes from a
// file or a user: three quarters of the physical memory.
uint64_t MemoryBudgetBytes();
// A zero-filled array of `count` elements, or nullptr when the size overflows,
// exceeds the memory budget or cannot be allocated.
template <class T> std::unique_ptr<T[]> SafeAllocMem(uint64_t count) {
    if (count > MemoryBudgetBytes() / sizeof(T)) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]());
}
// Releases a block and leaves the pointer empty.
template <class T> void FreeMemNil(std::unique_ptr<T[]>& p) {
    p.reset();
}

// ---- the computer ----

// Appends five lines: " CPU", "  - Architecture: ...", "  - Processor Type: ...",
// "  - Number of Processors: ...", "  - Speed (GHz): ..." (two decimals).
void AddCPUInfo(std::vector<std::string>& List);
// The architecture text of a Windows architecture code: "x86" (0),
// "Intel Itanium Family" (6), "AMD or Intel" (9), "Unknown" (65535), else "".
std::string ArchitectureText(int32_t code);
// The Windows architecture code of a uname() machine name ("x86_64" gives 9).
int32_t ArchitectureCode(std::string_view machine);
// The processor speed in MHz from the text of /proc/cpuinfo ("cpu MHz"); 0 when absent.
double CpuMHzFromCpuInfo(std::string_view cpuinfo);
// The computer's network name; empty when it cannot be read.
std::string GetComputerNameStr();

// The program version in four parts (major, minor, release, build).
void GetExeVersion(uint16_t& Major, uint16_t& Minor, uint16_t& Release, uint16_t& Build);
// "major.minor.release.build".
std::string GetExeVersionString();

} // namespace voren
