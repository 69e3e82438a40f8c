#pragma once
// What must still be done when the program has to end at once, without its
// normal clean-up (a second termination signal): folders of a running
// simulation to remove and files to write in their final form (the
// data-exchange file saying that the run was stopped). Owners register and
// withdraw them as their state changes; RunExitCleanup is called by the
// emergency exit on a thread of its own.
#include <chrono>
#include <filesystem>
#include <string>

namespace voren {

// `bytes` is written to `file` (through a temporary file and a rename) by
// the emergency exit; one entry per owner, replaced by the next call.
void SetExitFile(const void* owner, const std::filesystem::path& file, std::string bytes);
void ClearExitFile(const void* owner);

// A folder removed with everything in it by the emergency exit.
void AddExitFolder(const std::filesystem::path& folder);
void RemoveExitFolder(const std::filesystem::path& folder);

// Removes the folders, then writes the files. Waits at most `lockWait` for
// an owner that is changing its entries; never throws.
void RunExitCleanup(std::chrono::milliseconds lockWait);

} // namespace voren
