#pragma once
// What a kill before each file call of a step leaves: the test sees every
// call (rename, unlink, link, fsync, ...) its own process makes in a folder
// through the file-call shim linked into the test binary (vtest_fileops_linked),
// and copies the folder before each (CopyAsLeft: the copy holds the same
// files, not copies of them). A kill ends a process between two calls; the
// calls before it are done, the others never happen. What a user then does
// with the folder (copies it with `cp -a`, restores it, moves it to another
// file system) is CopyWithCp, into a folder of another file system
// (OtherFileSystemDir) for the last.
#include "model/StagedFile.h"
#include "support/fileops_shim.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace vtest {

// Copies the folder `from` to `to` as a kill leaves it: its files stay the
// very files (the same device and inode, size and times), by being linked,
// not copied (a copy the user makes afterwards is CopyWithCp). Copied as they are
// now are only the files this process holds open for writing, which may still
// change, and the files the program locks, whose locks the copies would
// otherwise share: its temporary files, and lock files (".lock"), which it
// also takes only with one name. Folders are made anew, links copied as links.
inline void CopyAsLeft(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    std::set<std::pair<dev_t, ino_t>> writing;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(e.path().filename().string());
        } catch (...) {
            continue;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        struct stat st {};
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            writing.insert({st.st_dev, st.st_ino});
    }
    auto copy = [&](auto& self, const fs::path& a, const fs::path& b) -> void {
        fs::create_directory(b, a);
        for (const auto& e : fs::directory_iterator(a)) {
            const fs::path target = b / e.path().filename();
            struct stat st {};
            if (::lstat(e.path().c_str(), &st) != 0) continue;
            if (S_ISLNK(st.st_mode))
                fs::copy_symlink(e.path(), target);
            else if (S_ISDIR(st.st_mode))
                self(self, e.path(), target);
            else if (S_ISREG(st.st_mode) &&
                     (writing.count({st.st_dev, st.st_ino}) || e.path().extension() == ".lock" ||
                      voren::IsTemporaryName(e.path().filename().string())))
                fs::copy_file(e.path(), target);
            else if (S_ISREG(st.st_mode))
                fs::create_hard_link(e.path(), target);
        }
    };
    copy(copy, from, to);
}

// Copies the folder `from` to `to` (which must not exist) with the system's
// `cp -a`, as a user copies a project folder: the files' content, modes and
// times to the nanosecond, under new inodes (on another file system, another
// device too). False when cp failed.
inline bool CopyWithCp(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::string cp = std::filesystem::exists("/usr/bin/cp") ? "/usr/bin/cp" : "/bin/cp";
    std::vector<std::string> args{"cp", "-a", "--", from.string(), to.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, cp.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A new folder on a file system other than the one of `here` (in /dev/shm),
// removed with its content when the object goes; Path() is empty where there
// is no such file system.
class OtherFileSystemDir {
public:
    explicit OtherFileSystemDir(const std::filesystem::path& here) {
        struct stat a {
        }, b{};
        if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return;
        std::string pattern = "/dev/shm/voren-test-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~OtherFileSystemDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    OtherFileSystemDir(const OtherFileSystemDir&) = delete;
    OtherFileSystemDir& operator=(const OtherFileSystemDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

class KillPoints {
public:
    // Copies of `folder` go to `into`/1, `into`/2, ...
    KillPoints(std::filesystem::path folder, std::filesystem::path into)
        : folder_(std::move(folder)), into_(std::move(into)) {
        std::filesystem::create_directories(into_);
    }
    // Runs `step` and copies the folder before each of its file calls there.
    void Run(const std::function<void()>& step) {
        Begin();
        step();
        End();
    }
    // The same from now on until End (for a step that begins and ends
    // inside a longer one: the end of a run, seen from its callbacks).
    void Begin() { vtest_fileops_hook(folder_.c_str(), &KillPoints::Before, this); }
    void End() { vtest_fileops_hook(nullptr, nullptr, nullptr); }
    // "<call> <path> [<path>]" of each call, in order.
    const std::vector<std::string>& Calls() const { return calls_; }
    // The folder as a kill before the i-th call (from 0) left it.
    std::filesystem::path Copy(std::size_t i) const { return into_ / std::to_string(i + 1); }
    // Whether a call before the i-th renamed a file over `projectFile`: the
    // commit of a change by the write of its project file.
    bool CommittedBefore(std::size_t i, const std::filesystem::path& projectFile) const {
        return RenamedBefore(i, " " + projectFile.string());
    }
    // Whether a call before the i-th renamed a file to a path that ends with
    // `end` (a staging journal put into place: "/.staged-move").
    bool RenamedBefore(std::size_t i, const std::string& end) const {
        for (std::size_t k = 0; k < i && k < calls_.size(); ++k)
            if (calls_[k].rfind("rename", 0) == 0 && calls_[k].ends_with(end)) return true;
        return false;
    }

private:
    static void Before(void* self, const char* call, const char* a, const char* b) {
        auto* k = static_cast<KillPoints*>(self);
        k->calls_.push_back(std::string(call) + " " + a + (*b ? " " : "") + b);
        CopyAsLeft(k->folder_, k->Copy(k->calls_.size() - 1));
    }
    std::filesystem::path folder_, into_;
    std::vector<std::string> calls_;
};

} // namespace vtest
