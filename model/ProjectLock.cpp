#include "model/ProjectLock.h"

#include "model/FileUtils.h"
#include "model/FolderEntries.h"
#include "model/Format.h"
#include "model/StagedFile.h"
#include "model/StringUtils.h"
#include "model/UiServices.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace voren {

namespace {

std::atomic<bool> g_unlockedWrites{true};
std::atomic<int> g_lockFailure{0};

// A lock over the whole file.
struct flock WholeFile(short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    fl.l_pid = 0;
    return fl;
}

// The lock of the open file description (kept across the program's other
// opens and closes of the file); the process lock where the kernel has none.
int SetLock(int fd, short type) {
    if (const int err = g_lockFailure.load()) {
        errno = err;
        return -1;
    }
    struct flock fl = WholeFile(type);
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINVAL) return -1;
    fl = WholeFile(type);
    return ::fcntl(fd, F_SETLK, &fl);
}

// The lock some other open of the file holds on it (F_UNLCK: none, or none
// can be seen).
short OtherLock(int fd) {
    struct flock fl = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) {
        if (errno != EINVAL) return F_UNLCK;
        fl = WholeFile(F_WRLCK);
        if (::fcntl(fd, F_GETLK, &fl) != 0) return F_UNLCK;
    }
    return fl.l_type;
}

bool Busy(int err) {
    return err == EAGAIN || err == EACCES;
}

std::optional<ProjectOwner> ReadRecord(int fd) {
    char buf[1024];
    ssize_t n;
    do {
        n = ::pread(fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    ProjectOwner o;
    bool any = false;
    std::string_view text(buf, static_cast<size_t>(n));
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const sList w = SplitWords(line);
        if (w.size() != 2) continue;
        int64_t pid = 0;
        if (w[0] == "host") {
            o.host = w[1];
            any = true;
        } else if (w[0] == "pid" && ParseInt64(w[1], pid) && pid > 0) {
            o.pid = pid;
            any = true;
        }
    }
    if (!any) return std::nullopt;
    return o;
}

// The owner a held file names; unknown while another VOREN only guards it
// (a read lock: it is replacing a lock file nobody held).
std::optional<ProjectOwner> OwnerOf(int fd) {
    return OtherLock(fd) == F_RDLCK ? std::nullopt : ReadRecord(fd);
}

void WriteRecord(int fd) {
    const std::string text = "VOREN project owner\nhost " + HostName() + "\npid " + std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0) return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// `name` in the folder `dir` is the open file `fd` (which still has a name).
bool Names(int dir, const std::string& name, int fd) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && a.st_nlink > 0 && ::fstatat(dir, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The open file is a plain file with this one name (0), is gone (1), or is
// something else: a device, a pipe, a folder, a second name of a file (-1).
int PlainFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return -1;
    if (st.st_nlink == 0) return 1;
    return st.st_nlink == 1 ? 0 : -1;
}

// The name of a staged file of the lock file: a replacement cut short is
// removed by the sweep of the project folder like any other.
std::string TempName(const std::string& name) {
    return TemporaryName(name);
}

// The project file as this program knows it: its content (size and content
// hash, kept in memory only), which a commit or a save of another program
// changes. Its times are not: a file merely touched, or written again with
// the same bytes, is still the one this program knows.
struct Stamp {
    bool exists = false;
    bool readable = false; // a plain file, read whole
    uint64_t size = 0;
    uint64_t hash = 0;
    // The same file: both missing, or both read whole with the same bytes.
    // Anything else cannot be told to be the same.
    bool operator==(const Stamp& o) const {
        if (!exists || !o.exists) return exists == o.exists;
        return readable && o.readable && size == o.size && hash == o.hash;
    }
};

Stamp StampOf(const fs::path& file) {
    Stamp s;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        s.exists = errno != ENOENT;
        return s;
    }
    s.exists = true;
    struct stat st {};
    // Unreadable: never the same as a file that was read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) s.readable = entries::ContentHash(fd, s.size, s.hash);
    ::close(fd);
    return s;
}

enum class LockState {
    Locked,   // this program holds the lock
    Held,     // another VOREN holds it
    Refused,  // the lock file is a link or not a plain file
    NoFolder, // the project folder does not exist (yet)
    NoLock,   // no lock can be had here
};
struct Acquired {
    LockState state = LockState::NoLock;
    int dir = -1, fd = -1;
    std::optional<ProjectOwner> owner;
    std::string why; // Refused, NoLock: the reason
};

std::string SymlinkText(const fs::path& lock) {
    return "the lock file " + lock.string() +
           " is a symbolic link; VOREN neither follows nor removes it: remove it and open the project again to save "
           "or run it";
}

std::string NotPlainText(const fs::path& lock) {
    return "the lock file " + lock.string() +
           " is not a plain file of its own (a folder, a device, a pipe or a second name of another file); remove it "
           "and open the project again to save or run it";
}

std::string NoRecordLocks() {
    return "the file system takes no record locks";
}

Acquired Fail(LockState state, std::string why) {
    Acquired a;
    a.state = state;
    a.why = std::move(why);
    return a;
}

// A lock file of another user, open for reading only (`ro`). Guarded by a
// read lock, which no VOREN holding the project could have, it is replaced
// by a locked file of this program (made, locked, renamed over it, then
// checked to be the one the name gives). `retry` when it changed meanwhile.
Acquired TakeOver(int dir, const std::string& name, const fs::path& shown, int ro, bool& retry) {
    retry = false;
    const int plain = PlainFile(ro);
    if (plain != 0) {
        retry = plain > 0;
        return Fail(LockState::Refused, NotPlainText(shown));
    }
    if (SetLock(ro, F_RDLCK) != 0) {
        const int err = errno;
        if (!Busy(err)) return Fail(LockState::NoLock, NoRecordLocks());
        Acquired a;
        a.state = LockState::Held;
        a.owner = OwnerOf(ro);
        retry = !Names(dir, name, ro);
        return a;
    }
    if (!Names(dir, name, ro)) {
        retry = true;
        return {};
    }
    // Nobody holds it: a VOREN that ended without removing it left it.
    const std::string temp = TempName(name);
    const int fd = ::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Fail(LockState::NoLock, "the lock file " + shown.string() +
                                           " belongs to another user and cannot be replaced: " + std::strerror(errno));
    if (SetLock(fd, F_WRLCK) != 0) {
        const int err = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        ::close(fd);
        return Fail(LockState::NoLock, Busy(err) ? "the lock file " + shown.string() + " cannot be replaced"
                                                 : NoRecordLocks());
    }
    WriteRecord(fd);
    // Never over a file that is not the one guarded (another program's
    // replacement that came first).
    const bool renamed = Names(dir, name, ro) && ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0;
    const int err = errno;
    if (renamed && Names(dir, name, fd)) {
        Acquired a;
        a.state = LockState::Locked;
        a.fd = fd;
        return a;
    }
    if (!renamed && Names(dir, temp, fd)) ::unlinkat(dir, temp.c_str(), 0);
    ::close(fd);
    if (renamed || !Names(dir, name, ro)) {
        retry = true;
        return {};
    }
    return Fail(LockState::NoLock, "the lock file " + shown.string() +
                                       " belongs to another user and cannot be replaced: " + std::strerror(err));
}

Acquired AcquireIn(int dir, const std::string& name, const fs::path& shown) {
    // A few rounds: the last owner may remove or replace the file between our
    // open and our lock.
    for (int round = 0; round < 8; ++round) {
        constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = ::openat(dir, name.c_str(), flags | O_CREAT | O_EXCL, 0666);
        const bool made = fd >= 0;
        if (!made && errno == EEXIST) {
            fd = ::openat(dir, name.c_str(), flags);
            if (fd < 0 && errno == ENOENT) continue;
        }
        if (fd < 0) {
            const int err = errno;
            if (err == ELOOP) return Fail(LockState::Refused, SymlinkText(shown));
            if (err == EISDIR || err == ENXIO || err == ENODEV)
                return Fail(LockState::Refused, NotPlainText(shown));
            if (err != EACCES && err != EPERM && err != EROFS)
                return Fail(LockState::NoLock, "the lock file " + shown.string() +
                                                   " cannot be opened: " + std::strerror(err));
            // A lock file this program may only read (another user's), or a
            // folder it may not write.
            const int ro = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (ro < 0) {
                const int rerr = errno;
                if (rerr == ELOOP) return Fail(LockState::Refused, SymlinkText(shown));
                if (rerr == ENOENT)
                    return Fail(LockState::NoLock, "the lock file " + shown.string() +
                                                       " cannot be made: " + std::strerror(err));
                return Fail(LockState::NoLock, "the lock file " + shown.string() +
                                                   " cannot be opened: " + std::strerror(rerr));
            }
            bool retry = false;
            Acquired a = err == EROFS ? Fail(LockState::NoLock, std::string("the file system is read-only"))
                                      : TakeOver(dir, name, shown, ro, retry);
            ::close(ro);
            if (retry) continue;
            return a;
        }
        const int plain = PlainFile(fd);
        if (plain != 0) {
            ::close(fd);
            if (plain > 0) continue;
            return Fail(LockState::Refused, NotPlainText(shown));
        }
        if (SetLock(fd, F_WRLCK) != 0) {
            const int err = errno;
            if (!Busy(err)) {
                // A file made for nothing goes again.
                if (made && Names(dir, name, fd)) ::unlinkat(dir, name.c_str(), 0);
                ::close(fd);
                return Fail(LockState::NoLock, NoRecordLocks());
            }
            Acquired a;
            a.state = LockState::Held;
            a.owner = OwnerOf(fd);
            const bool gone = !Names(dir, name, fd);
            ::close(fd);
            if (gone) continue;
            return a;
        }
        if (Names(dir, name, fd)) {
            WriteRecord(fd);
            Acquired a;
            a.state = LockState::Locked;
            a.fd = fd;
            return a;
        }
        ::close(fd);
    }
    // Replaced again and again: somebody else is at work on it.
    Acquired a;
    a.state = LockState::Held;
    return a;
}

// Opens the folder once and takes the lock file in it.
Acquired Acquire(const fs::path& folder, const std::string& name) {
    const fs::path shown = folder / name;
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        const int err = errno;
        struct stat st {};
        // A link put there since its path was resolved is not followed.
        if ((err == ELOOP || err == ENOTDIR) && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return Fail(LockState::Refused, "the project folder " + folder.string() + " is a symbolic link");
        // Nothing to hold yet: the write itself decides.
        if (err == ENOENT || err == ENOTDIR) return Fail(LockState::NoFolder, {});
        return Fail(LockState::NoLock, "the folder " + folder.string() + " cannot be opened: " + std::strerror(err));
    }
    Acquired a = AcquireIn(dir, name, shown);
    if (a.state == LockState::Locked) a.dir = dir;
    else ::close(dir);
    return a;
}

enum class Why { None, Owner, Bad, Changed };

struct Entry {
    fs::path folder;   // the project folder (its links resolved)
    std::string name;  // the lock file's name in it
    fs::path project;  // the project file
    int dir = -1;      // the folder, open while the lock is held
    int fd = -1;       // the held lock (-1: none)
    int holds = 0;     // claims that hold the project
    int refused = 0;   // claims that may not write (another VOREN had it, a bad lock file, a lost hold)
    uint64_t generation = 0; // holds of an earlier generation have become refusals
    Why why = Why::None;
    std::string detail;                // Bad: the refusal
    std::optional<ProjectOwner> owner; // Owner: the owner named then
    std::string noLock;                // why no lock can be had (fd < 0), empty when one can
    std::optional<Stamp> stamp;        // the project file as the holds know it
    bool warned = false;               // the unlocked writes were announced
    fs::path Shown() const { return folder / name; }
};

struct Registry {
    std::mutex m;
    std::map<std::string, Entry> entries;
};

Registry& Reg() {
    static Registry* r = new Registry; // outlives every claim, also those of static objects
    return *r;
}

// The lock file by its own name in the project folder (whose links are resolved).
void Locate(const fs::path& lockFile, fs::path& folder, std::string& name) {
    std::error_code ec;
    fs::path abs = fs::absolute(lockFile, ec);
    if (ec) abs = lockFile;
    abs = abs.lexically_normal();
    name = abs.filename().string();
    const fs::path canon = fs::weakly_canonical(abs.parent_path(), ec);
    folder = ec ? abs.parent_path() : canon;
}

std::string OwnerText(const std::optional<ProjectOwner>& o) {
    return o ? o->Text() : std::string("another VOREN");
}

void CloseHold(Entry& e) {
    if (e.fd >= 0) ::close(e.fd);
    if (e.dir >= 0) ::close(e.dir);
    e.fd = e.dir = -1;
}

// The lock goes; its file too while the name still gives it.
void Release(Entry& e) {
    if (e.fd >= 0 && e.dir >= 0 && Names(e.dir, e.name, e.fd)) ::unlinkat(e.dir, e.name.c_str(), 0);
    CloseHold(e);
}

// The lock path still names the file this program locked.
bool StillHeld(const Entry& e) {
    if (e.fd < 0 || e.dir < 0) return false;
    struct stat a {}, b {};
    if (::fstat(e.dir, &a) != 0 || ::stat(e.folder.c_str(), &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)
        return false;
    return Names(e.dir, e.name, e.fd);
}

// Every hold taken so far becomes a refusal (until the project is opened again).
void Break(Entry& e, Why why) {
    e.refused += e.holds;
    e.holds = 0;
    ++e.generation;
    e.why = why;
    Release(e);
}

// Makes sure of the lock: kept while its file is the one locked, else taken
// again (the holds' project file must be as they know it).
LockState Settle(Entry& e) {
    if (e.fd >= 0) {
        if (StillHeld(e)) return LockState::Locked;
        // Removed or replaced: that file is not this program's to remove.
        CloseHold(e);
    }
    Acquired a = Acquire(e.folder, e.name);
    const bool holding = e.holds > 0;
    switch (a.state) {
    case LockState::Locked: {
        e.fd = a.fd;
        e.dir = a.dir;
        e.noLock.clear();
        const Stamp now = StampOf(e.project);
        if (holding && e.stamp && !(now == *e.stamp)) {
            e.stamp = now;
            Break(e, Why::Changed);
            return LockState::Refused;
        }
        e.stamp = now;
        if (e.refused == 0) e.why = Why::None;
        return LockState::Locked;
    }
    case LockState::Held:
        e.why = Why::Owner;
        e.owner = a.owner;
        break;
    case LockState::Refused:
        e.why = Why::Bad;
        e.detail = a.why;
        break;
    case LockState::NoFolder:
        e.noLock.clear();
        break;
    case LockState::NoLock:
        e.noLock = a.why;
        break;
    }
    if (a.state == LockState::NoFolder || a.state == LockState::NoLock) {
        if (e.refused == 0) e.why = Why::None;
    }
    if (!holding) e.stamp = StampOf(e.project);
    return a.state;
}

std::string UnlockedText(const Entry& e) {
    return "Warning: No lock can be held on the project " + e.project.string() + " (" + e.noLock +
           "): another VOREN could run or save it at the same time; it is run and saved here without a lock";
}

enum class Check { Yes, No, Unlocked };

// Whether a hold of generation `generation` may write now.
Check MayWriteNow(Entry& e, uint64_t generation) {
    if (generation != e.generation || e.refused > 0) return Check::No;
    switch (Settle(e)) {
    case LockState::Locked:
        // A lost hold may have been broken by taking it again.
        return generation == e.generation && e.refused == 0 ? Check::Yes : Check::No;
    case LockState::NoFolder:
        return Check::Yes;
    case LockState::NoLock:
        return UnlockedWritesAllowed() ? Check::Unlocked : Check::No;
    default:
        return Check::No;
    }
}

bool HeldNow(const Entry& e) {
    const int dir = ::open(e.folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return false;
    const int fd = ::openat(dir, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ::close(dir);
    if (fd < 0) return false;
    const short held = OtherLock(fd);
    ::close(fd);
    return held != F_UNLCK;
}

} // namespace

const std::string& HostName() {
    static const std::string name = [] {
        char buf[256] = {};
        if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0]) return std::string(buf);
        struct utsname u {};
        if (::uname(&u) == 0 && u.nodename[0]) return std::string(u.nodename);
        return std::string("unknown");
    }();
    return name;
}

fs::path ProjectSaveFile(const std::string& folder, const std::string& id) {
    return ResolveFileName(folder, id + ".vpj");
}

fs::path ProjectLockFile(const fs::path& projectFile) {
    fs::path p = projectFile;
    p += ProjectLockSuffix;
    return p;
}

std::string ProjectOwner::Text() const {
    std::string t = "VOREN";
    if (pid > 0) t += " process " + std::to_string(pid);
    if (!host.empty()) t += " on host " + host;
    return t == "VOREN" ? std::string("another VOREN") : t;
}

void SetUnlockedWrites(bool allowed) {
    g_unlockedWrites.store(allowed);
}

bool UnlockedWritesAllowed() {
    return g_unlockedWrites.load();
}

ProjectClaim ProjectClaim::Take(const fs::path& projectFile) {
    ProjectClaim c;
    try {
        fs::path folder;
        std::string name;
        Locate(ProjectLockFile(projectFile), folder, name);
        std::string key = (folder / name).string();
        Registry& r = Reg();
        std::lock_guard lock(r.m);
        Entry& e = r.entries[key];
        if (e.name.empty()) {
            e.folder = folder;
            e.name = name;
            e.project = folder / name.substr(0, name.size() - std::string_view(ProjectLockSuffix).size());
        }
        const LockState s = Settle(e);
        if (s == LockState::Held || s == LockState::Refused) {
            ++e.refused;
            c.held_ = false;
        } else {
            ++e.holds;
            c.held_ = true;
        }
        c.generation_ = e.generation;
        c.key_ = std::move(key);
        c.file_ = projectFile;
    } catch (...) {
        c = ProjectClaim();
    }
    return c;
}

ProjectClaim::ProjectClaim(ProjectClaim&& other) noexcept
    : key_(std::move(other.key_)), file_(std::move(other.file_)), held_(other.held_),
      generation_(other.generation_) {
    other.key_.clear();
}

ProjectClaim& ProjectClaim::operator=(ProjectClaim&& other) noexcept {
    if (this != &other) {
        Drop();
        key_ = std::move(other.key_);
        file_ = std::move(other.file_);
        held_ = other.held_;
        generation_ = other.generation_;
        other.key_.clear();
    }
    return *this;
}

ProjectClaim::~ProjectClaim() {
    Drop();
}

void ProjectClaim::Drop() {
    if (key_.empty()) return;
    Registry& r = Reg();
    std::lock_guard lock(r.m);
    const auto it = r.entries.find(key_);
    key_.clear();
    if (it == r.entries.end()) return;
    Entry& e = it->second;
    if (held_ && generation_ == e.generation) --e.holds;
    else --e.refused;
    // Removed while still locked: a VOREN that opened it meanwhile finds its
    // lock on a file that is gone, and tries again.
    if (e.holds <= 0) Release(e);
    if (e.holds <= 0 && e.refused <= 0) r.entries.erase(it);
}

bool ProjectClaim::MayWrite() const {
    if (key_.empty() || !held_) return false;
    std::string warning;
    bool ok = false;
    {
        Registry& r = Reg();
        std::lock_guard lock(r.m);
        const auto it = r.entries.find(key_);
        if (it == r.entries.end()) return false;
        Entry& e = it->second;
        const Check c = MayWriteNow(e, generation_);
        ok = c != Check::No;
        if (c == Check::Unlocked && !e.warned) {
            e.warned = true;
            warning = UnlockedText(e);
        }
    }
    // Told outside the registry: a message box lets other work run.
    if (!warning.empty()) ReportToUser(koWarning, warning);
    return ok;
}

std::string ProjectClaim::UnlockedWarning() const {
    if (key_.empty() || !held_) return {};
    Registry& r = Reg();
    std::lock_guard lock(r.m);
    const auto it = r.entries.find(key_);
    if (it == r.entries.end()) return {};
    Entry& e = it->second;
    if (MayWriteNow(e, generation_) != Check::Unlocked) return {};
    e.warned = true;
    return UnlockedText(e);
}

void ProjectClaim::Committed() const {
    if (key_.empty()) return;
    Registry& r = Reg();
    std::lock_guard lock(r.m);
    const auto it = r.entries.find(key_);
    if (it != r.entries.end()) it->second.stamp = StampOf(it->second.project);
}

void ProjectClaim::Committed(uint64_t size, uint64_t hash) const {
    if (key_.empty()) return;
    Registry& r = Reg();
    std::lock_guard lock(r.m);
    const auto it = r.entries.find(key_);
    if (it == r.entries.end()) return;
    Stamp s;
    s.exists = s.readable = true;
    s.size = size;
    s.hash = hash;
    it->second.stamp = s;
}

std::optional<ProjectOwner> ProjectClaim::Owner() const {
    if (key_.empty()) return std::nullopt;
    Registry& r = Reg();
    std::lock_guard lock(r.m);
    const auto it = r.entries.find(key_);
    return it == r.entries.end() ? std::nullopt : it->second.owner;
}

bool ProjectClaim::HeldByAnother() const {
    if (key_.empty() || MayWrite()) return false;
    Registry& r = Reg();
    std::lock_guard lock(r.m);
    const auto it = r.entries.find(key_);
    return it != r.entries.end() && it->second.why == Why::Owner;
}

std::string ProjectClaim::Refusal() const {
    if (key_.empty()) return "the project could not be claimed";
    if (MayWrite()) return {};
    Registry& r = Reg();
    std::lock_guard lock(r.m);
    const auto it = r.entries.find(key_);
    if (it == r.entries.end()) return "the project could not be claimed";
    const Entry& e = it->second;
    switch (e.why) {
    case Why::Bad:
        return e.detail;
    case Why::Changed:
        return "its lock file " + e.Shown().string() +
               " was removed while this VOREN held the project, and the project file has changed since (another "
               "program may have saved it); open it again to save or run it";
    case Why::Owner:
        // (A lock of this program's own would look like another's.)
        if (e.fd < 0 && HeldNow(e)) return "in use by " + OwnerText(e.owner);
        return "opened while " + OwnerText(e.owner) + " had it; open it again to save or run it";
    case Why::None:
        break;
    }
    if (!e.noLock.empty())
        return "no lock can be held on it (" + e.noLock + "); " + UnlockedWritesVariable +
               "=1 lets a batch run and save it without a lock";
    return "the project could not be claimed";
}

std::string ProjectWriteRefusal(const fs::path& projectFile) {
    const ProjectClaim c = ProjectClaim::Take(projectFile);
    return c.Refusal();
}

std::string ProjectRunRefusal(const fs::path& projectFile, const std::string& reason) {
    return "Error: The project " + projectFile.string() + " cannot be simulated here: " + reason;
}

void ProjectLockTesting::FailLocksWith(int err) {
    g_lockFailure.store(err);
}

void ProjectLockTesting::ForgetInheritedClaims() {
    Registry& r = Reg();
    std::lock_guard lock(r.m);
    for (auto& [key, e] : r.entries) CloseHold(e);
    r.entries.clear();
}

} // namespace voren
