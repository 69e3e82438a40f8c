#pragma once
// A project folder two colleagues share: two unprivileged users of one
// group (numbers need no entry in the user list) and the department's
// setgid folder both may write. Made by root.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace vtest {

inline constexpr uid_t kUserA = 61001, kUserB = 61002;
inline constexpr gid_t kGroup = 61000;

// Opens the folder `dir` to both users: they may pass it and read it.
inline void OpenToColleagues(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

// The group folder `group`, empty: the department's, writable by the group,
// its new entries of the group.
inline void MakeGroupFolder(const std::filesystem::path& group) {
    std::filesystem::remove_all(group);
    std::filesystem::create_directories(group);
    ASSERT_EQ(::chown(group.c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(group.c_str(), 02775), 0);
}

} // namespace vtest
