#include "model/ExitCleanup.h"

#include "model/TextFile.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace voren {

namespace {

struct Registry {
    std::timed_mutex mutex;
    std::map<const void*, std::pair<fs::path, std::string>> files;
    std::vector<fs::path> folders;
};

Registry& Reg() {
    static Registry* r = new Registry; // never destroyed: the emergency exit may run during exit
    return *r;
}

} // namespace

void SetExitFile(const void* owner, const fs::path& file, std::string bytes) {
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    r.files[owner] = {file, std::move(bytes)};
}

void ClearExitFile(const void* owner) {
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    r.files.erase(owner);
}

void AddExitFolder(const fs::path& folder) {
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    if (std::find(r.folders.begin(), r.folders.end(), folder) == r.folders.end()) r.folders.push_back(folder);
}

void RemoveExitFolder(const fs::path& folder) {
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    std::erase(r.folders, folder);
}

void RunExitCleanup(std::chrono::milliseconds lockWait) {
    Registry& r = Reg();
    std::unique_lock lock(r.mutex, std::defer_lock);
    // An owner stuck while holding the lock must not keep the program alive:
    // the entries are then read without it.
    (void)lock.try_lock_for(lockWait);
    try {
        for (const fs::path& f : r.folders) {
            std::error_code ec;
            fs::remove_all(f, ec);
        }
        for (const auto& [owner, entry] : r.files) SaveFileAtomic(entry.first, entry.second);
    } catch (...) {
    }
}

} // namespace voren
