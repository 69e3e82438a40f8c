#pragma once
// Process folders that a run left behind because VOREN was killed. Every
// process folder a run makes holds an owner file: the VOREN that made it (by
// process id, start time, boot and host) and the program it started there,
// so that a process that merely got the same id is never taken for it.
// Before a run makes its folders, the programs still running in folders whose
// VOREN is provably gone (this computer, this boot, its process no longer
// alive) are killed and those folders removed. Only the recorded program and
// the members of its process group are ever signalled, and only when they
// are of this user and work in that folder or run a program copied there.
// Folders without an owner file (kept on purpose, or not made by a run),
// folders of a VOREN that still runs, of a VOREN on another computer or an
// earlier boot (unknown: kept), and owner files of another user are left alone.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace voren {

inline constexpr const char* ProcOwnerFileName = "VOREN.owner";

// A process as the system knows it: its id, its start time (clock ticks
// after boot) and the boot.
struct ProcessIdentity {
    pid_t pid = -1;
    uint64_t startTicks = 0;
    std::string bootId;
    bool operator==(const ProcessIdentity&) const = default;
};
// The identity of a live process (not ended, not a zombie); nothing when there is none.
std::optional<ProcessIdentity> IdentifyProcess(pid_t pid);
// The fields of /proc/<pid>/stat after the command name: [0] is field 3
// (state), [i] field i + 3. Nothing when it cannot be read.
std::optional<std::vector<std::string>> ProcStatFields(pid_t pid);
// `id` still names the live process it was taken from.
bool StillRunning(const ProcessIdentity& id);

// Writes the owner file of a process folder: this program and its host, and
// `child` when a program runs in the folder (-1: none yet).
bool WriteProcOwner(const std::filesystem::path& folder, pid_t child = -1);

// Who a process folder belongs to, as its owner file tells.
enum class FolderOwnerKind {
    None,    // no owner file (or none that can be read)
    This,    // this program
    Live,    // another VOREN of this computer that still runs
    Gone,    // a VOREN of this computer and boot that has ended
    Unknown, // another computer, an earlier boot, or another user's file: cannot be checked
};
struct FolderOwner {
    FolderOwnerKind kind = FolderOwnerKind::None;
    std::string who; // "VOREN process <pid> on host <host>"
};
// `user`: whose owner files count (this program's user when not given).
FolderOwner ProcessFolderOwner(const std::filesystem::path& folder, std::optional<uid_t> user = std::nullopt);
// The folder no longer belongs to a live run (its owner file goes).
void ForgetProcOwner(const std::filesystem::path& folder);

// A process folder an ended run keeps on purpose (the results of completed
// processes after a halt or a failed merge) holds this file, naming why, in
// place of its owner file. The next run of the project removes it.
inline constexpr const char* ProcKeptFileName = "VOREN.kept";
// Marks a folder of this program's ended run as kept: the kept file, then
// the owner file goes.
void KeepProcessFolder(const std::filesystem::path& folder, const std::string& why);

struct StaleSweep {
    int32_t enginesEnded = 0; // programs signalled (and waited for)
    std::vector<std::string> removed;    // names of the folders removed
    std::vector<std::string> notRemoved; // names of stale folders that could not be removed
    std::vector<std::string> keptRemoved;    // names of the kept folders removed
    std::vector<std::string> keptNotRemoved; // names of kept folders that could not be removed
    // The warnings for the console and the run's log; empty when nothing was found.
    std::vector<std::string> Lines() const;
};

// Ends the programs still running in the process folders ("Proc" + number)
// of `projectFolder` whose VOREN has gone, waiting at most `wait` for them to
// die, and removes those folders; removes the folders an earlier run kept
// (their kept file is this user's, and no owner file says a run still uses
// them). Called by a run that holds the project, before it makes its folders.
StaleSweep EndStaleProcessFolders(const std::filesystem::path& projectFolder, std::chrono::milliseconds wait);

struct StaleSweepOptions {
    std::chrono::milliseconds wait{10000};
    std::optional<uid_t> user;             // this program's user when not given
    std::function<int(pid_t, int)> signal; // kill(2) when empty
};
StaleSweep EndStaleProcessFolders(const std::filesystem::path& projectFolder, const StaleSweepOptions& options);

} // namespace voren
