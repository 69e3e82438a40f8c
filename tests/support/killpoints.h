#pragma once
// What a kill before each file call of a step leaves: the test sees every
// call (rename, unlink, link, fsync, ...) its own process makes in a folder
// through the file-call shim linked into the test binary (vtest_fileops_linked),
// and copies the folder before each. A kill ends a process between two
// calls; the calls before it are done, the others never happen.
#include "support/fileops_shim.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vtest {

class KillPoints {
public:
    // Copies of `folder` go to `into`/1, `into`/2, ...
    KillPoints(std::filesystem::path folder, std::filesystem::path into)
        : folder_(std::move(folder)), into_(std::move(into)) {
        std::filesystem::create_directories(into_);
    }
    // Runs `step` and copies the folder before each of its file calls there.
    void Run(const std::function<void()>& step) {
        vtest_fileops_hook(folder_.c_str(), &KillPoints::Before, this);
        step();
        vtest_fileops_hook(nullptr, nullptr, nullptr);
    }
    // "<call> <path> [<path>]" of each call, in order.
    const std::vector<std::string>& Calls() const { return calls_; }
    // The folder as a kill before the i-th call (from 0) left it.
    std::filesystem::path Copy(std::size_t i) const { return into_ / std::to_string(i + 1); }
    // Whether a call before the i-th renamed a file over `projectFile`: the
    // commit of a change by the write of its project file.
    bool CommittedBefore(std::size_t i, const std::filesystem::path& projectFile) const {
        const std::string over = " " + projectFile.string();
        for (std::size_t k = 0; k < i && k < calls_.size(); ++k)
            if (calls_[k].rfind("rename", 0) == 0 && calls_[k].ends_with(over)) return true;
        return false;
    }

private:
    static void Before(void* self, const char* call, const char* a, const char* b) {
        auto* k = static_cast<KillPoints*>(self);
        k->calls_.push_back(std::string(call) + " " + a + (*b ? " " : "") + b);
        std::filesystem::copy(k->folder_, k->Copy(k->calls_.size() - 1),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::copy_symlinks);
    }
    std::filesystem::path folder_, into_;
    std::vector<std::string> calls_;
};

} // namespace vtest
