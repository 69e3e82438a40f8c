#pragma once
// Another program holding a project: a forked process that takes the
// project's claim (as a VOREN that has it open does, without the holds of
// this one) and keeps it until the holder is destroyed.
#include "model/ProjectLock.h"

#include <filesystem>
#include <optional>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vtest {

class ProjectHolder {
public:
    // `user`: the holder runs as that user (and group of the same number).
    explicit ProjectHolder(const std::filesystem::path& projectFile, std::optional<uid_t> user = std::nullopt) {
        int ready[2], hold[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(hold) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            char held = 0;
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) {
                [[maybe_unused]] const ssize_t w = ::write(ready[1], &held, 1);
                ::_exit(1);
            }
            voren::ProjectLockTesting::ForgetInheritedClaims();
            {
                const voren::ProjectClaim claim = voren::ProjectClaim::Take(projectFile);
                held = claim.MayWrite() ? 1 : 0;
                [[maybe_unused]] const ssize_t w = ::write(ready[1], &held, 1);
                char b = 0;
                // Held until the other end closes.
                while (::read(hold[0], &b, 1) > 0) {
                }
                // The claim goes (and its file with it) before the process ends.
            }
            [[maybe_unused]] const ssize_t w2 = ::write(ready[1], &held, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        ready_ = ready[0];
        hold_ = hold[1];
        char held = 0;
        held_ = pid_ > 0 && ::read(ready_, &held, 1) == 1 && held == 1;
    }
    ~ProjectHolder() { Release(); }
    ProjectHolder(const ProjectHolder&) = delete;
    ProjectHolder& operator=(const ProjectHolder&) = delete;

    pid_t Pid() const { return pid_; }
    // The holder has the project.
    bool Held() const { return held_; }
    // Gives the project up and ends the holder.
    void Release() {
        if (hold_ >= 0) ::close(hold_);
        hold_ = -1;
        if (ready_ >= 0) {
            char b = 0;
            [[maybe_unused]] const ssize_t r = ::read(ready_, &b, 1);
            ::close(ready_);
        }
        ready_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int ready_ = -1, hold_ = -1;
    bool held_ = false;
};

} // namespace vtest
