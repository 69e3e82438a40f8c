#pragma once
// Helpers of the write-failure tests: a full disk made by a file size limit
// in a forked child (SIGXFSZ ignored, so writes fail with EFBIG), and
// snapshots of a folder's files.
#include "support/testsupport.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vtest {

// Runs `body` in a forked child whose files may not grow beyond `limit`
// bytes; the child's exit code (99 when it did not exit normally).
inline int WithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Every entry of a folder with its content ("<folder>" for a folder).
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out[e.path().filename().string()] = e.is_regular_file() ? readFile(e.path()) : "<folder>";
    return out;
}

} // namespace vtest
