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
    // This program may run and save the project: it holds the lock, or the
    // folder takes no locks (none can be held there, and the write itself
    // decides).
    bool MayWrite() const;
    // Why it may not, naming the owner; empty when it may.
    std::string Refusal() const;
    // Another VOREN held the project when this claim was taken.
    bool HeldElsewhere() const { return !held_; }
    // The owner named then (empty when it could not be read).
    std::optional<ProjectOwner> Owner() const;

private:
    void Drop();
    std::string key_;
    std::filesystem::path file_;
    bool held_ = false;
};

// The refusal when this program may not run or save `projectFile` now (a
// claim is taken for the check only); empty when it may.
std::string ProjectWriteRefusal(const std::filesystem::path& projectFile);
// The error line of a refused run.
std::string ProjectRunRefusal(const std::filesystem::path& projectFile, const std::string& reason);

} // namespace voren
