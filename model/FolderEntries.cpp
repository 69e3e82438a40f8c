#include "model/FolderEntries.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace voren::entries {

UniqueFd OpenFolder(const std::filesystem::path& folder) {
    return UniqueFd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd OpenSubfolder(int dir, const std::string& name) {
    return UniqueFd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> Names(int dir) {
    std::vector<std::string> out;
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
    if (::fstatat(dir, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) return Kind::None;
    if (st) *st = s;
    if (s.st_uid != ::geteuid()) return Kind::Other;
    if (S_ISREG(s.st_mode)) return Kind::File;
    if (S_ISDIR(s.st_mode)) return Kind::Folder;
    return Kind::Other;
}

bool Exists(int dir, const std::string& name) {
    struct stat s {};
    return ::fstatat(dir, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0;
}

void Sync(int fd) {
    if (fd >= 0) (void)::fsync(fd);
}

bool RemoveUnheld(int dir, const std::string& name, bool folder) {
    struct stat seen {};
    if (KindOf(dir, name, &seen) != (folder ? Kind::Folder : Kind::File)) return false;
    const UniqueFd fd(::openat(dir, name.c_str(),
                               O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (folder ? O_DIRECTORY : 0)));
    struct stat held {};
    if (!fd.valid() || ::fstat(fd.get(), &held) != 0 || held.st_dev != seen.st_dev ||
        held.st_ino != seen.st_ino)
        return false;
    // A live owner keeps its entries locked (where no lock can be taken, nothing can tell).
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    struct stat now {};
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != held.st_dev ||
        now.st_ino != held.st_ino)
        return false;
    return ::unlinkat(dir, name.c_str(), folder ? AT_REMOVEDIR : 0) == 0;
}

} // namespace voren::entries
