#pragma once
// One owner per project. A VOREN that has a project open for writing holds an
// exclusive lock on "<project file>.lock", a file beside the project file,
// for as long as it has it open; the lock is a record lock of the open file
// description (fcntl), which the kernel drops when the program ends however
// it ends, and which network file systems (NFS) pass to the server, so that
// VORENs on other computers sharing the folder see it too. The file also
// names the owner (host and process), so that a VOREN that is refused can
// say who holds the project.
//
// The lock file is opened by its own name in the project folder, never
// through a link: a link, a second name of another file or anything but a
// plain file is refused (the project is then open for viewing only). A lock
// file that another user's VOREN left and no live process holds is replaced
// by one of this program. Before every commit the holder checks that the lock
// file still is the one it locked; when it was removed, the lock is taken
// again, unless another VOREN holds it now or the project file's content has
// changed meanwhile (its times alone do not count). Where no lock can be had
// at all (a file system without record locks, a lock file this program may
// not open), the project is run and saved only when that is allowed
// (SetUnlockedWrites), and never without a warning; what killed commands
// left half done in its folder is then settled only where that is allowed
// too (this VOREN is taken to be the only one).
//
// Within the program the hold is shared: every claim of the same file
// (the shell's current project, a run, one save) uses the one lock, which is
// released, and its file removed, with the last claim. A project that was
// opened while another VOREN held it stays refused for running and saving in
// this program until it is opened again, so that an old copy never replaces
// the owner's newer file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace voren {

inline constexpr const char* ProjectLockSuffix = ".lock";
// The environment variable that lets a batch run and save a project on which
// no lock can be held.
inline constexpr const char* UnlockedWritesVariable = "VOREN_UNLOCKED";

// This computer's name, as owner records give it.
const std::string& HostName();

// The file a project with this folder and Id is written to (an existing file
// keeps its spelling).
std::filesystem::path ProjectSaveFile(const std::string& folder, const std::string& id);
// The lock file of a project file.
std::filesystem::path ProjectLockFile(const std::filesystem::path& projectFile);

// The owner a lock file names.
struct ProjectOwner {
    std::string host;
    int64_t pid = 0;
    // "host <name>, process <pid>"
    std::string Text() const;
};

// Whether a project on which no lock can be held is run and saved all the
// same (with a warning), and the staging folders and temporary files no lock
// tells from a live VOREN's are settled: so in the window, where the user is
// told; a batch only when the user has said so (UnlockedWritesVariable).
void SetUnlockedWrites(bool allowed);
bool UnlockedWritesAllowed();

class ProjectClaim {
public:
    ProjectClaim() = default;
    // Takes this program's hold of `projectFile`, or shares the one it has.
    // Never throws.
    static ProjectClaim Take(const std::filesystem::path& projectFile);
    ProjectClaim(ProjectClaim&& other) noexcept;
    ProjectClaim& operator=(ProjectClaim&& other) noexcept;
    ProjectClaim(const ProjectClaim&) = delete;
    ProjectClaim& operator=(const ProjectClaim&) = delete;
    ~ProjectClaim();

    bool Empty() const { return key_.empty(); }
    const std::filesystem::path& File() const { return file_; }
    // This program may run and save the project now: it holds the lock (its
    // file is still the one it locked, or it was taken again), the folder
    // does not exist yet, or no lock can be had and unlocked writes are
    // allowed (the first time, a warning tells the user).
    bool MayWrite() const;
    // Why it may not, naming the owner; empty when it may.
    std::string Refusal() const;
    // It may write, but without a lock: the warning that says so; else empty.
    std::string UnlockedWarning() const;
    // The project file has just been committed by this program: that is the
    // file a lock taken again is compared with. The second form takes its
    // size and content hash (entries::ContentHasher) from the bytes as they
    // were written, so that the file is not read again.
    void Committed() const;
    void Committed(uint64_t size, uint64_t hash) const;
    // Another VOREN held the project, or its lock file was refused, when this
    // claim was taken.
    bool HeldElsewhere() const { return !held_; }
    // The owner named then (empty when it could not be read).
    std::optional<ProjectOwner> Owner() const;
    // It may not write because another VOREN holds the project, or held it
    // when it was opened (not for a bad lock file or where no lock can be had).
    bool HeldByAnother() const;

private:
    void Drop();
    std::string key_;
    std::filesystem::path file_;
    bool held_ = false;
    uint64_t generation_ = 0;
};

// The refusal when this program may not run or save `projectFile` now (a
// claim is taken for the check only); empty when it may.
std::string ProjectWriteRefusal(const std::filesystem::path& projectFile);
// The error line of a refused run.
std::string ProjectRunRefusal(const std::filesystem::path& projectFile, const std::string& reason);

// For tests: record locks fail with `err` (ENOLCK: a file system without
// them); 0 restores them.
struct ProjectLockTesting {
    static void FailLocksWith(int err);
    // In a forked child that stands for another program: the parent's holds
    // are forgotten (their descriptors closed, their files left alone).
    static void ForgetInheritedClaims();
};

} // namespace voren
