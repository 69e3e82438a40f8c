#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace vtest {

// A fresh, empty folder for one test, removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& bytes);
std::filesystem::path fixturesDir();
std::filesystem::path binDir();

// A fixture folder's name as a test name: gtest takes letters, digits and "_".
inline std::string FolderTestName(std::string folder) {
    for (char& c : folder)
        if (c == '-') c = '_';
    return folder;
}

// Looks at `pred` every few milliseconds until it holds (for tests without an
// event loop; widget tests use WaitUntil); false when it still does not after
// `limit`. The limit only ends a wait that failed, so it is generous: a busy
// machine makes the wait longer, never the test fail.
template <class Pred> bool PollUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace vtest
