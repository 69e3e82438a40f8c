#pragma once
// The one atomic writer: a file is written under a temporary name beside its
// target (same folder, so the rename cannot cross file systems), flushed,
// synced, closed and checked for its size, then renamed over the target.
// Until then the target is left as it was; the temporary file is removed when
// the object goes away uncommitted. Writes are buffered; the first failure
// sticks and is kept with its step and errno, so callers word their messages.
// Large files are written in pieces whose write-back to the disk is started
// as each piece is written, so the final sync waits only for the last ones;
// no single write is larger than kLargestWrite.
// Several files that belong together (a geometry: header, materials,
// densities, voxels) are committed by CommitAll.
//
// The temporary name is TemporaryName(the target's name), held under a lock
// from its creation until the rename (an anonymous file is locked, then
// linked under that name; where the file system has none, the named file is
// locked and checked to be still there). Opening removes the temporary files
// of the same target that no live writer holds: what a save killed before its
// rename left behind. The umask is never changed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

class StagedFile {
public:
    // The step at which the first failure happened.
    enum class Step { None, Create, Permissions, Write, Sync, Close, Verify, Rename };

    explicit StagedFile(std::filesystem::path target, std::size_t bufferBytes = std::size_t{1} << 20);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file with the permissions of the file it will
    // replace (a new file: 0666 less the umask); false when it cannot.
    bool Open();
    // Reserves disk blocks for a file of `bytes` bytes in one piece without
    // changing its size (a hint for large files of known size: a failure is
    // ignored, the writes report any real lack of room).
    void Reserve(uint64_t bytes);
    bool Write(const void* data, std::size_t n);
    bool Write(std::string_view text) { return Write(text.data(), text.size()); }
    // Writes the buffer, syncs, closes and checks that the file holds every
    // byte written; false when any step failed.
    bool Finish();
    // Finishes and renames the file over the target.
    bool Commit();
    // Removes the temporary file (also done by the destructor unless committed).
    void Discard();

    // A file made again from others (the parts of a split) need not outlive a
    // crash: with false it is still written whole and renamed into place, but
    // neither it nor its folder is synced.
    void SetSync(bool sync) { sync_ = sync; }

    bool Ok() const { return ok_; }
    bool Committed() const { return committed_; }
    Step FailedStep() const { return step_; }
    // errno of the failure (EIO for a size mismatch).
    int ErrorNumber() const { return errno_; }
    // "<what> <target>: <reason>" of the failure, in the words of `what`
    // (the step's default words when empty).
    std::string ErrorText(std::string_view what = {}) const;
    uint64_t Written() const { return written_; }
    const std::filesystem::path& Target() const { return target_; }
    const std::filesystem::path& TempPath() const { return temp_; }

    // Fsyncs the folder of `target`, so that renames into it last.
    static void SyncFolder(const std::filesystem::path& target);

private:
    friend bool CommitAll(const std::vector<StagedFile*>& files);
    // Finishes and renames the file over the target, without syncing its folder.
    bool Rename();
    bool Flush();
    // Writes n bytes at p to the file (no buffering); false on failure.
    bool WriteOut(const char* p, std::size_t n);
    bool Fail(Step step, int err);

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    int hold_ = -1; // keeps the lock on the temporary file until the rename
    bool ok_ = false;
    bool finished_ = false;
    bool committed_ = false;
    bool sync_ = true;
    Step step_ = Step::None;
    int errno_ = 0;
    uint64_t written_ = 0;
    uint64_t kicked_ = 0; // bytes whose write-back was started
    std::unique_ptr<char[]> buf_;
    std::size_t cap_ = 0;
    std::size_t used_ = 0;
};

// Finishes every file, then commits them all; false (nothing committed) when
// one cannot be finished or a folder stands where one must go. A rename that
// fails all the same leaves the files renamed before it.
bool CommitAll(const std::vector<StagedFile*>& files);

// Opens `staged`, writes `bytes` and commits: a whole file in one go. False
// when a step failed (`staged` tells which).
bool StageAndCommit(StagedFile& staged, std::string_view bytes);

// True when `entry` is `stem` followed by six letters or digits: the names
// mkstemp and mkdtemp give for the template stem + "XXXXXX".
bool IsStagingName(std::string_view entry, std::string_view stem);
// Six letters or digits, as mkstemp gives them, and how many such names are
// tried before the creation of a temporary file or folder gives up.
std::string RandomStagingLetters();
inline constexpr int StagingNameTries = 100;

// The mark that every temporary name of this program carries, and that no
// name a user gives holds: "." + target + TemporaryMark + six letters or
// digits, for example ".p.vpj.voren-tmp-Ab12Cd".
inline constexpr std::string_view TemporaryMark = ".voren-tmp-";
// A new temporary name for `target` (a file's name, or the word of a staging
// folder): the only maker of the names of temporary files and staging folders.
std::string TemporaryName(std::string_view target);
// Whether `entry` is a name TemporaryName makes; `target` receives the name
// it was made for. The only test of what the program may take for its own.
bool IsTemporaryName(std::string_view entry, std::string_view* target = nullptr);

// Removes the temporary files of StagedFile in the folder `dir` (temporary
// names, of regular files) whose target `whose` accepts, when no live writer
// holds them: what saves killed before their rename left. Only regular
// files, named relative to `dir`, never a link; a colleague's too (in a
// folder both may write), where the permissions let this user open and
// remove it. A name without the program's mark is never taken, whatever it
// looks like.
void RemoveAbandonedTemporaries(int dir, const std::function<bool(std::string_view target)>& whose);

// For tests: the named form of a temporary file even where anonymous files
// exist, and a step run as soon as a new temporary file or staging folder has
// its name (before the named form has locked it).
struct StagingTesting {
    static void UseNamedFiles(bool on);
    static void SetNamedHook(std::function<void(const std::filesystem::path&)> hook);
    // Runs the hook (the makers of temporary files and staging folders call it).
    static void RunNamedHook(const std::filesystem::path& made);
};

} // namespace voren
