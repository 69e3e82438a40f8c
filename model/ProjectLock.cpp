#include "model/ProjectLock.h"

#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/StringUtils.h"

#include <cerrno>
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

// A write lock over the whole file.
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
int SetLock(int fd) {
    struct flock fl = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINVAL) return -1;
    fl = WholeFile(F_WRLCK);
    return ::fcntl(fd, F_SETLK, &fl);
}

// Some other open of the file holds a lock on it.
bool LockedByOther(int fd) {
    struct flock fl = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) {
        if (errno != EINVAL) return false;
        fl = WholeFile(F_WRLCK);
        if (::fcntl(fd, F_GETLK, &fl) != 0) return false;
    }
    return fl.l_type != F_UNLCK;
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

bool SameFile(int fd, const fs::path& path) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && a.st_nlink > 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

enum class LockState { Locked, Held, Unavailable };
struct Acquired {
    LockState state = LockState::Unavailable;
    int fd = -1;
    std::optional<ProjectOwner> owner;
};

Acquired Acquire(const fs::path& lockFile) {
    // A few rounds: the last owner may remove the file between our open and our lock.
    for (int round = 0; round < 8; ++round) {
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            // A lock file this program may only read (another user's): it
            // can tell whether someone holds it, not take it.
            const int ro = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (ro < 0) return {};
            Acquired a;
            if (LockedByOther(ro)) {
                a.state = LockState::Held;
                a.owner = ReadRecord(ro);
            }
            ::close(ro);
            return a;
        }
        if (SetLock(fd) != 0) {
            const int e = errno;
            Acquired a;
            if (e == EAGAIN || e == EACCES) {
                a.state = LockState::Held;
                a.owner = ReadRecord(fd);
            }
            ::close(fd);
            return a; // else: the file system takes no locks
        }
        if (SameFile(fd, lockFile)) {
            WriteRecord(fd);
            return {LockState::Locked, fd, std::nullopt};
        }
        ::close(fd);
    }
    return {};
}

struct Entry {
    fs::path lockFile;
    int fd = -1;     // the held lock (-1: none; the folder may take no locks)
    int holds = 0;   // claims that hold the project
    int refused = 0; // claims taken while another VOREN held it
    std::optional<ProjectOwner> owner; // the owner named when a claim was refused
};

struct Registry {
    std::mutex m;
    std::map<std::string, Entry> entries;
};

Registry& Reg() {
    static Registry* r = new Registry; // outlives every claim, also those of static objects
    return *r;
}

std::string KeyOf(const fs::path& lockFile) {
    std::error_code ec;
    const fs::path abs = fs::absolute(lockFile, ec);
    const fs::path canon = fs::weakly_canonical(ec ? lockFile : abs, ec);
    return (ec ? abs.lexically_normal() : canon).string();
}

std::string OwnerText(const std::optional<ProjectOwner>& o) {
    return o ? o->Text() : std::string("another VOREN");
}

bool HeldNow(const fs::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool held = LockedByOther(fd);
    ::close(fd);
    return held;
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

ProjectClaim ProjectClaim::Take(const fs::path& projectFile) {
    ProjectClaim c;
    try {
        const fs::path lockFile = ProjectLockFile(projectFile);
        std::string key = KeyOf(lockFile);
        Registry& r = Reg();
        std::lock_guard lock(r.m);
        Entry& e = r.entries[key];
        e.lockFile = key;
        if (e.holds > 0 && e.fd >= 0) {
            ++e.holds;
            c.held_ = true;
        } else {
            // Not held yet, or held where no lock could be taken (the folder
            // of a new project did not exist yet): taken now when it can be.
            Acquired a = Acquire(e.lockFile);
            if (a.state == LockState::Held) {
                ++e.refused;
                e.owner = a.owner;
                c.held_ = false;
            } else {
                e.fd = a.fd;
                ++e.holds;
                c.held_ = true;
            }
        }
        c.key_ = std::move(key);
        c.file_ = projectFile;
    } catch (...) {
        c = ProjectClaim();
    }
    return c;
}

ProjectClaim::ProjectClaim(ProjectClaim&& other) noexcept
    : key_(std::move(other.key_)), file_(std::move(other.file_)), held_(other.held_) {
    other.key_.clear();
}

ProjectClaim& ProjectClaim::operator=(ProjectClaim&& other) noexcept {
    if (this != &other) {
        Drop();
        key_ = std::move(other.key_);
        file_ = std::move(other.file_);
        held_ = other.held_;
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
    if (held_) {
        if (--e.holds == 0 && e.fd >= 0) {
            // Removed while still locked: a VOREN that opened it meanwhile
            // finds its lock on a file that is gone, and tries again.
            if (SameFile(e.fd, e.lockFile)) ::unlink(e.lockFile.c_str());
            ::close(e.fd);
            e.fd = -1;
        }
    } else {
        --e.refused;
    }
    if (e.holds <= 0 && e.refused <= 0) r.entries.erase(it);
}

bool ProjectClaim::MayWrite() const {
    if (key_.empty() || !held_) return false;
    Registry& r = Reg();
    std::lock_guard lock(r.m);
    const auto it = r.entries.find(key_);
    return it != r.entries.end() && it->second.refused == 0;
}

std::optional<ProjectOwner> ProjectClaim::Owner() const {
    if (key_.empty()) return std::nullopt;
    Registry& r = Reg();
    std::lock_guard lock(r.m);
    const auto it = r.entries.find(key_);
    return it == r.entries.end() ? std::nullopt : it->second.owner;
}

std::string ProjectClaim::Refusal() const {
    if (key_.empty()) return "the project could not be claimed";
    if (MayWrite()) return {};
    const std::string owner = OwnerText(Owner());
    if (!held_ && HeldNow(ProjectLockFile(file_))) return "in use by " + owner;
    return "opened while " + owner + " had it; open it again to save or run it";
}

std::string ProjectWriteRefusal(const fs::path& projectFile) {
    const ProjectClaim c = ProjectClaim::Take(projectFile);
    return c.Refusal();
}

std::string ProjectRunRefusal(const fs::path& projectFile, const std::string& reason) {
    return "Error: The project " + projectFile.string() + " cannot be simulated here: " + reason;
}

} // namespace voren
