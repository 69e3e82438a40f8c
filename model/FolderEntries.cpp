/*
 * Opens, lists, identifies and removes entries by name relative to a folder descriptor, so
 * renaming the folder's path between two steps cannot redirect the second. A caller gets the
 * descriptor from OpenFolder or OpenSubfolder and passes it on; the identity and removal code
 * starts from the status KindOf reads. Identities are compared by size, inode and time first, and
 * content is read only when a stored hash has to decide. Removal looks, opens, locks, looks again
 * and then unlinks, and that order must stay. The one piece of shared state is an atomic count of
 * content hashes.
 */
#include "model/FolderEntries.h"

#include "model/ContentHash.h"
#include "model/ProjectLock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <type_traits>
#include <unistd.h>

namespace voren::entries {

UniqueFd OpenFolder(const std::filesystem::path& folder) {
    // An empty path stands for the current folder; open would refuse it as it is. O_CLOEXEC keeps
    // the descriptor out of programs started later.
    return UniqueFd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd OpenSubfolder(int dir, const std::string& name) {
    return UniqueFd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> Names(int dir) {
    std::vector<std::string> out;
    // closedir also closes the descriptor given to fdopendir, so the listing runs on a fresh one
    // opened through ".". The caller's `dir` stays open and its read position does not move. A
    // folder that cannot be listed gives an empty result, just like an empty one.
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return out;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

Kind KindOf(int dir, const std::string& name, struct stat* st) {
    struct stat s {};
    // Any failure of the call counts as None, not only a missing name, and `st` is then left
    // untouched.
    if (::fstatat(dir, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) return Kind::None;
    if (st) *st = s;
    if (S_ISREG(s.st_mode)) return Kind::File;
    if (S_ISDIR(s.st_mode)) return Kind::Folder;
    return Kind::Other;
}

bool Mine(const struct stat& st) {
    return st.st_uid == ::geteuid();
}

bool Exists(int dir, const std::string& name) {
    struct stat s {};
    return ::fstatat(dir, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0;
}

Identity IdentityOf(const struct stat& st) {
    Identity id;
    id.dev = static_cast<uint64_t>(st.st_dev);
    id.ino = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<int64_t>(st.st_size);
    id.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
    id.mtimeNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return id;
}

std::optional<Identity> IdentityOf(int dir, const std::string& name) {
    struct stat st {};
    if (KindOf(dir, name, &st) != Kind::File) return std::nullopt;
    return IdentityOf(st);
}

namespace {

// The regular file `name` of `dir`, opened without following a link, and its status.
UniqueFd OpenRegular(int dir, const std::string& name, struct stat& st) {
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer. The type is tested on
    // the open descriptor, so it holds for what is read afterwards even if the name is given to
    // another entry meanwhile.
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.valid() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) return UniqueFd();
    return fd;
}

// The time of a file as recorded (`id`) and as it is now: the same, or the
// recorded one cut to a coarser step (10 ns up to a whole second), as a copy
// to a file system or archive of coarser times keeps it.
bool SameTime(const Identity& id, const struct stat& st) {
    const int64_t sec = static_cast<int64_t>(st.st_mtim.tv_sec),
                  nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
    if (sec != id.mtimeSec) return false;
    if (nsec == id.mtimeNsec) return true;
    // Recorded 123456789 ns, now 123456000 ns: steps 10 and 100 cut the record to 123456780 and
    // 123456700, step 1000 to 123456000, a match. It works one way only: a present time finer than
    // the recorded one fails.
    for (int64_t step = 10; step <= 1000000000; step *= 10)
        if (nsec % step == 0 && nsec == id.mtimeNsec - id.mtimeNsec % step) return true;
    return false;
}

} // namespace

bool AddContentHash(int dir, const std::string& name, Identity& id) {
    struct stat st {};
    const UniqueFd fd = OpenRegular(dir, name, st);
    if (!fd.valid()) return false;
    const Identity now = IdentityOf(st);
    if (now.dev != id.dev || now.ino != id.ino || now.size != id.size || now.mtimeSec != id.mtimeSec ||
        now.mtimeNsec != id.mtimeNsec)
        return false;
    uint64_t size = 0, hash = 0;
    // The size read is compared once more because the file can grow or shrink during reading. `id`
    // receives the hash only after every check has passed.
    if (!ContentHash(fd.get(), size, hash) || size != static_cast<uint64_t>(id.size)) return false;
    id.hash = hash;
    return true;
}

bool HasIdentity(int dir, const std::string& name, const Identity& id) {
    struct stat st {};
    if (KindOf(dir, name, &st) != Kind::File || static_cast<int64_t>(st.st_size) != id.size) return false;
    const Identity now = IdentityOf(st);
    if (now.dev == id.dev && now.ino == id.ino && now.mtimeSec == id.mtimeSec &&
        now.mtimeNsec == id.mtimeNsec)
        return true;
    // Past this point the device, inode or time differs. Without a hash the time alone decides;
    // with one the time no longer counts and the content does.
    if (!id.hash) return SameTime(id, st);
    struct stat opened {};
    const UniqueFd fd = OpenRegular(dir, name, opened);
    uint64_t size = 0, hash = 0;
    // The descriptor must be the inode whose size was just compared, since the name may have been
    // replaced between the two calls.
    return fd.valid() && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
           ContentHash(fd.get(), size, hash) && size == static_cast<uint64_t>(id.size) && hash == *id.hash;
}

std::string IdentityText(const Identity& id) {
    std::string t = std::to_string(id.dev) + ":" + std::to_string(id.ino) + ":" + std::to_string(id.size) +
                    ":" + std::to_string(id.mtimeSec) + ":" + std::to_string(id.mtimeNsec);
    if (id.hash) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex(16, '0');
        uint64_t v = *id.hash;
        // Filled from the right, four bits at a time, so the width is fixed: 255 becomes fourteen
        // zeros and "ff". ParseIdentity relies on the 16 digits.
        for (int i = 15; i >= 0; --i, v >>= 4) hex[std::size_t(i)] = kDigits[v & 15];
        t += ":" + hex;
    }
    return t;
}

bool ParseIdentity(std::string_view text, Identity& id) {
    // Takes one number off the front of `text` together with its colon; the last field takes the
    // whole rest. Signed fields accept a minus here, and the range test below then refuses it for
    // the size and the nanoseconds, leaving it to seconds before 1970.
    auto field = [&](auto& out, bool last) {
        const std::size_t end = last ? text.size() : text.find(':');
        if (end == std::string_view::npos || end == 0) return false;
        const std::string_view f = text.substr(0, end);
        // Decimal digits only (a sign only where a time may be negative).
        const bool sign = std::is_signed_v<std::remove_reference_t<decltype(out)>> && f[0] == '-';
        if (f.size() == std::size_t(sign) ||
            !std::all_of(f.begin() + sign, f.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        const auto r = std::from_chars(f.data(), f.data() + f.size(), out);
        if (r.ec != std::errc() || r.ptr != f.data() + f.size()) return false;
        text.remove_prefix(last ? end : end + 1);
        return true;
    };
    Identity out;
    const std::size_t colons = static_cast<std::size_t>(std::count(text.begin(), text.end(), ':'));
    if (colons != 4 && colons != 5) return false;
    const bool hashed = colons == 5;
    if (!field(out.dev, false) || !field(out.ino, false) || !field(out.size, false) ||
        !field(out.mtimeSec, false) || !field(out.mtimeNsec, !hashed) || out.size < 0 || out.mtimeNsec < 0 ||
        out.mtimeNsec >= 1000000000)
        return false;
    if (hashed) {
        // The five fields and their colons are consumed by now, so `text` holds just the hash.
        // Only lower-case digits are accepted, as IdentityText writes them.
        if (text.size() != 16) return false;
        uint64_t v = 0;
        for (const char c : text) {
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) return false;
            v = (v << 4) | uint64_t(d);
        }
        out.hash = v;
    }
    // Assigned last, so a refused text leaves the caller's `id` unchanged.
    id = out;
    return true;
}

namespace {
std::atomic<uint64_t> hashReads{0};
} // namespace

uint64_t ContentHashReads() {
    return hashReads.load(std::memory_order_relaxed);
}

bool ContentHash(int fd, uint64_t& size, uint64_t& hash) {
    // Counted before reading, so a failed read counts too. Relaxed order is enough because no
    // other data depends on the counter.
    hashReads.fetch_add(1, std::memory_order_relaxed);
    return ContentHashOf(fd, size, hash);
}

void Sync(int fd) {
    if (fd >= 0) (void)::fsync(fd);
}

namespace {

// Whether a descriptor of this process other than `fd` is open on its file;
// empty when the descriptors cannot be listed.
std::optional<bool> OpenElsewhereHere(int fd) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return std::nullopt;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return std::nullopt;
    const int listing = ::dirfd(d);
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long n = std::strtol(e->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, the descriptor asked about and the one this
        // listing itself uses.
        if (end == e->d_name || *end != 0 || n == fd || n == listing) continue;
        struct stat other {};
        if (::fstat(static_cast<int>(n), &other) == 0 && other.st_dev == mine.st_dev &&
            other.st_ino == mine.st_ino) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

} // namespace

Holder LockEntry(int fd, int* err) {
    int r;
    do {
        // A flock lock belongs to the open file description, so a second open of the same entry in
        // this very program is refused as well. When taken, it lasts until `fd` and its duplicates
        // are closed.
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return Holder::Free;
    // Saved at once, because the calls that follow may overwrite errno.
    const int why = errno;
    if (why == EWOULDBLOCK) return Holder::Held;
    if (err) *err = why;
    // No lock can be had: this program still knows the entries it holds open.
    const std::optional<bool> mine = OpenElsewhereHere(fd);
    if (!mine) return Holder::Unseen;
    return *mine ? Holder::Held : Holder::Unknown;
}

std::string NoLockText(int err) {
    return err == ENOLCK ? std::string("the file system takes no locks") : std::string(std::strerror(err));
}

bool RemoveUnheld(int dir, const std::string& name, bool folder, Whose whose) {
    struct stat seen {};
    if (KindOf(dir, name, &seen) != (folder ? Kind::Folder : Kind::File)) return false;
    if (whose == Whose::Mine && !Mine(seen)) return false;
    const UniqueFd fd(::openat(dir, name.c_str(),
                               O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (folder ? O_DIRECTORY : 0)));
    struct stat held {};
    // Ensures that the entry opened is the one whose kind and owner were checked above.
    if (!fd.valid() || ::fstat(fd.get(), &held) != 0 || held.st_dev != seen.st_dev ||
        held.st_ino != seen.st_ino)
        return false;
    // A live owner keeps its entries locked. Where no lock can be had, an
    // entry goes only where this program is taken to be the only one.
    const Holder h = LockEntry(fd.get());
    // Unknown passes only with UnlockedWritesAllowed; Held and Unseen always refuse.
    if (h != Holder::Free && !(h == Holder::Unknown && UnlockedWritesAllowed())) return false;
    struct stat now {};
    // The name may have moved to another entry before the lock was had. `fd` stays open until the
    // return, so the lock covers the unlink too.
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != held.st_dev ||
        now.st_ino != held.st_ino)
        return false;
    return ::unlinkat(dir, name.c_str(), folder ? AT_REMOVEDIR : 0) == 0;
}

} // namespace voren::entries
