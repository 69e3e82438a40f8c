#include "model/StagedFile.h"

#include "model/FileDescriptor.h"
#include "model/FolderEntries.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace voren {

namespace {
// Write-back is started for every piece of this size: the disk works while
// the next piece is copied. The writes themselves take at most kLargestWrite.
constexpr std::size_t kPiece = std::size_t{4} << 20;

bool IsAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::atomic<bool> g_namedOnly{false};
std::function<void(const std::filesystem::path&)>& NamedHook() {
    static std::function<void(const std::filesystem::path&)> hook;
    return hook;
}

// Takes the lock of a new entry: false when a sweep holds it. Where no lock
// can be had the entry is used unlocked: this program knows it as its own,
// and another leaves it alone unless told that it is the only one.
bool LockedOrUnlockable(int fd) {
    return entries::LockEntry(fd) != entries::Holder::Held;
}

// `fd` (locked) still is the entry `path`: no sweep removed it before the lock.
bool StillNamed(int fd, const std::filesystem::path& path) {
    struct stat mine {}, named {};
    return ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
           mine.st_ino == named.st_ino;
}

// An anonymous file in `folder`, locked, then given a name: nobody ever sees
// it unlocked. -1 when the file system has no anonymous files (or /proc is
// missing): the caller takes the named form.
int CreateAnonymous(const std::filesystem::path& folder, const std::string& target,
                    std::filesystem::path& name) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int i = 0; i < StagingNameTries; ++i) {
        const std::filesystem::path path = folder / TemporaryName(target);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            StagingTesting::RunNamedHook(path);
            name = path;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    ::close(fd);
    return -1;
}

// A named file created, locked, and checked to be still there under its name
// (a sweep may have taken it between the two): otherwise another name.
int CreateNamed(const std::filesystem::path& folder, const std::string& target, std::filesystem::path& name) {
    int err = EEXIST;
    for (int i = 0; i < StagingNameTries; ++i) {
        const std::filesystem::path path = folder / TemporaryName(target);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno != EEXIST) return -1;
            continue;
        }
        StagingTesting::RunNamedHook(path);
        if (LockedOrUnlockable(fd) && StillNamed(fd, path)) {
            name = path;
            return fd;
        }
        // A sweep holds it or took it: it removes the entry, not this save.
        err = EAGAIN;
        ::close(fd);
    }
    errno = err;
    return -1;
}

// The temporary file of a save, locked from the start; -1 with errno.
int CreateLockedFile(const std::filesystem::path& folder, const std::string& target,
                     std::filesystem::path& name) {
    if (!g_namedOnly) {
        const int fd = CreateAnonymous(folder, target, name);
        if (fd >= 0) return fd;
    }
    return CreateNamed(folder, target, name);
}

} // namespace

std::string RandomStagingLetters() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 gen = [] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), static_cast<unsigned>(::getpid())};
        return std::mt19937_64(seq);
    }();
    std::string out(6, 'A');
    std::uniform_int_distribution<int> pick(0, 61);
    for (char& c : out) c = kLetters[pick(gen)];
    return out;
}

std::string TemporaryName(std::string_view target) {
    std::string name = ".";
    name += target;
    name += TemporaryMark;
    return name + RandomStagingLetters();
}

bool IsTemporaryName(std::string_view entry, std::string_view* target) {
    constexpr std::size_t kLetters = 6;
    const std::size_t tail = TemporaryMark.size() + kLetters;
    if (entry.size() < 2 + tail || entry[0] != '.') return false;
    const std::string_view t = entry.substr(1, entry.size() - 1 - tail);
    if (!IsStagingName(entry.substr(1 + t.size()), TemporaryMark)) return false;
    if (target) *target = t;
    return true;
}

void RemoveAbandonedTemporaries(int dir, const std::function<bool(std::string_view target)>& whose) {
    for (const std::string& name : entries::Names(dir)) {
        std::string_view target;
        if (!IsTemporaryName(name, &target) || !whose(target)) continue;
        (void)entries::RemoveUnheld(dir, name, false, entries::Whose::Anyone);
    }
}

void StagingTesting::UseNamedFiles(bool on) {
    g_namedOnly = on;
}

void StagingTesting::SetNamedHook(std::function<void(const std::filesystem::path&)> hook) {
    NamedHook() = std::move(hook);
}

void StagingTesting::RunNamedHook(const std::filesystem::path& made) {
    if (const auto& hook = NamedHook()) hook(made);
}

bool IsStagingName(std::string_view entry, std::string_view stem) {
    if (entry.size() != stem.size() + 6 || entry.substr(0, stem.size()) != stem) return false;
    for (char c : entry.substr(stem.size()))
        if (!IsAlnum(c)) return false;
    return true;
}

StagedFile::StagedFile(std::filesystem::path target, std::size_t bufferBytes)
    : target_(std::move(target)), cap_(std::max<std::size_t>(bufferBytes, 4096)) {}

StagedFile::~StagedFile() {
    Discard();
}

bool StagedFile::Fail(Step step, int err) {
    if (step_ == Step::None) {
        step_ = step;
        errno_ = err;
    }
    ok_ = false;
    return false;
}

bool StagedFile::Open() {
    Discard();
    finished_ = false;
    committed_ = false;
    step_ = Step::None;
    errno_ = 0;
    used_ = 0;
    written_ = 0;
    kicked_ = 0;
    buf_.reset(new (std::nothrow) char[cap_]);
    if (!buf_) return Fail(Step::Create, ENOMEM);
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
    const std::string target = target_.filename().string();
    if (const UniqueFd dir = entries::OpenFolder(folder); dir.valid())
        RemoveAbandonedTemporaries(dir.get(), [&](std::string_view t) { return t == target; });
    // Created locked: a later save of the same file never takes it for a
    // left-over. A new file gets 0666 less the umask from the system.
    std::filesystem::path name;
    const int fd = CreateLockedFile(folder, target, name);
    if (fd < 0) return Fail(Step::Create, errno);
    fd_ = fd;
    temp_ = std::move(name);
    ok_ = true;
    // A second descriptor keeps the lock past the close until the rename.
    hold_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    // Keep the permissions of the file being replaced.
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0 && ::fchmod(fd_, st.st_mode & 07777) != 0)
        return Fail(Step::Permissions, errno);
    return true;
}

void StagedFile::Reserve(uint64_t bytes) {
    if (ok_ && fd_ >= 0 && bytes > 0 && bytes <= uint64_t(std::numeric_limits<off_t>::max()))
        (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}

bool StagedFile::Flush() {
    const bool ok = WriteOut(buf_.get(), used_);
    used_ = 0;
    return ok;
}

bool StagedFile::WriteOut(const char* p, std::size_t left) {
    while (ok_ && left > 0) {
        const ssize_t n = ::write(fd_, p, std::min(left, kLargestWrite));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(Step::Write, errno);
            break;
        }
        if (n == 0) {
            Fail(Step::Write, ENOSPC);
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        written_ += static_cast<uint64_t>(n);
        if (written_ - kicked_ >= kPiece) {
            // Only starts the write-back; errors surface at the sync.
            (void)::sync_file_range(fd_, static_cast<off_t>(kicked_), static_cast<off_t>(written_ - kicked_),
                                    SYNC_FILE_RANGE_WRITE);
            kicked_ = written_;
        }
    }
    return ok_;
}

bool StagedFile::Write(const void* data, std::size_t n) {
    if (!ok_ || fd_ < 0 || finished_) return Fail(Step::Write, fd_ < 0 ? EBADF : errno_);
    const char* p = static_cast<const char*>(data);
    if (n >= cap_) {
        // A block at least as large as the buffer goes straight to the file.
        if (used_ > 0 && !Flush()) return false;
        return WriteOut(p, n);
    }
    while (n > 0) {
        if (used_ == cap_ && !Flush()) return false;
        const std::size_t take = std::min(n, cap_ - used_);
        std::memcpy(buf_.get() + used_, p, take);
        used_ += take;
        p += take;
        n -= take;
    }
    return true;
}

bool StagedFile::Finish() {
    if (finished_) return ok_;
    if (fd_ < 0) return Fail(Step::Create, EBADF);
    Flush();
    // Some file systems cannot sync (EINVAL, EROFS for special files): nothing to wait for.
    if (ok_ && sync_ && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) Fail(Step::Sync, errno);
    if (::close(fd_) != 0) Fail(Step::Close, errno);
    fd_ = -1;
    finished_ = true;
    buf_.reset();
    if (ok_) {
        // Check what reached the disk before it replaces the old file.
        std::error_code ec;
        const auto size = std::filesystem::file_size(temp_, ec);
        if (ec || size != written_) Fail(Step::Verify, ec ? ec.value() : EIO);
    }
    return ok_;
}

bool StagedFile::Commit() {
    if (!Rename()) return false;
    if (sync_) SyncFolder(target_);
    return true;
}

namespace {

// A reference to a large file about to be replaced, or -1. The file system
// frees a file's blocks when its last reference goes (about a millisecond per
// 1-2 MB here); held across the rename, that work leaves the saving thread.
int HoldLargeFile(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(kPiece)) return -1;
    return ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

// Drops the reference on a thread of its own (here when no thread can start).
void ReleaseLater(int fd) {
    if (fd < 0) return;
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (...) {
        ::close(fd);
    }
}

} // namespace

bool StagedFile::Rename() {
    if (committed_ || !Finish()) return false;
    const int old = HoldLargeFile(target_);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        if (old >= 0) ::close(old);
        return Fail(Step::Rename, err);
    }
    ReleaseLater(old);
    committed_ = true;
    temp_.clear();
    if (hold_ >= 0) {
        ::close(hold_);
        hold_ = -1;
    }
    return true;
}

void StagedFile::SyncFolder(const std::filesystem::path& target) {
    // Makes the renames in the target's folder last.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void StagedFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!committed_ && !temp_.empty()) {
        std::error_code ec;
        std::filesystem::remove(temp_, ec);
    }
    if (hold_ >= 0) {
        ::close(hold_);
        hold_ = -1;
    }
    temp_.clear();
    buf_.reset();
    ok_ = false;
}

std::string StagedFile::ErrorText(std::string_view what) const {
    std::string words(what);
    if (words.empty()) {
        switch (step_) {
        case Step::None:
            return {};
        case Step::Create:
            words = "Cannot create file";
            break;
        case Step::Permissions:
            words = "Cannot set permissions of";
            break;
        case Step::Write:
            words = "Cannot write file";
            break;
        case Step::Sync:
            words = "Cannot flush file";
            break;
        case Step::Close:
            words = "Cannot close file";
            break;
        case Step::Verify:
            words = "Cannot verify file";
            break;
        case Step::Rename:
            words = "Cannot replace file";
            break;
        }
    }
    return words + " " + target_.string() + (errno_ ? ": " + std::string(std::strerror(errno_)) : "");
}

bool CommitAll(const std::vector<StagedFile*>& files) {
    // Every file's data goes to the file system first: the first sync then
    // takes them all in one journal commit and the later ones find little to do.
    for (StagedFile* f : files)
        if (f && f->fd_ >= 0 && !f->finished_) f->Flush();
    for (StagedFile* f : files)
        if (!f || !f->Finish()) return false;
    // A folder where a file must go would stop the renames half way: none starts.
    for (StagedFile* f : files) {
        struct stat st {};
        if (::lstat(f->Target().c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return f->Fail(StagedFile::Step::Rename, EISDIR);
    }
    for (StagedFile* f : files)
        if (!f->Rename()) return false;
    // Each folder is synced once, after all its renames.
    std::vector<std::filesystem::path> folders;
    for (StagedFile* f : files) {
        const std::filesystem::path folder = f->Target().has_parent_path() ? f->Target().parent_path() : ".";
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
            StagedFile::SyncFolder(f->Target());
        }
    }
    return true;
}

bool StageAndCommit(StagedFile& staged, std::string_view bytes) {
    return staged.Open() && staged.Write(bytes) && staged.Commit();
}

} // namespace voren
