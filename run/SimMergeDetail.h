#pragma once
// Helpers shared by the split and the merges (not part of the run's interface).
#include "model/FileDescriptor.h"
#include "model/StagedMove.h"
#include "phasespace/IAEAPhaseSpace.h"
#include "run/SimSplitMerge.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voren::runmerge {

// Internal kind of a record's type byte: 0 electron, 1 photon, 2 positron, -1 other.
inline constexpr int KindOfRecord(const uint8_t* r) {
    switch (static_cast<int8_t>(r[0])) {
    case 1:
    case -1:
        return 1;
    case 2:
    case -2:
        return 0;
    case 3:
    case -3:
        return 2;
    default:
        return -1;
    }
}

// KindOfRecord as a table over the type byte, with 3 for any other type: a
// scan counts kinds without a branch per record.
inline constexpr std::array<uint8_t, 256> kKindOfType = [] {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        const int k = KindOfRecord(&byte);
        t[static_cast<size_t>(b)] = static_cast<uint8_t>(k < 0 ? 3 : k);
    }
    return t;
}();

// Adds the kinds of n records of `size` bytes from r to counts[0..3] (3: other types).
inline void CountKinds(const uint8_t* r, int64_t n, int32_t size, int64_t counts[4]) {
    // Two sets of counters, so that records of one kind in a row do not wait on each other.
    int64_t a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0};
    int64_t i = 0;
    for (; i + 1 < n; i += 2, r += 2 * size) {
        ++a[kKindOfType[r[0]]];
        ++b[kKindOfType[r[size]]];
    }
    if (i < n) ++a[kKindOfType[r[0]]];
    for (int k = 0; k < 4; ++k) counts[k] += a[k] + b[k];
}

// Starts the disk writes of the bytes of a file written so far, on a thread
// of its own (inline when none can be started) so that the writer goes on
// meanwhile, and a closing sync waits only for what came after. A hint: when
// the file cannot be opened or the system refuses, the sync does it all.
class WriteBehind {
public:
    explicit WriteBehind(const std::filesystem::path& file);
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // The bytes before `end` are written: their disk writes are started.
    void Upto(int64_t end);
    // The bytes whose disk writes were started so far.
    int64_t Started() const { return started_.load(); }

private:
    void Loop();
    void Start(int64_t end);

    UniqueFd fd_;
    std::atomic<int64_t> started_{0};
    std::mutex m_;
    std::condition_variable cv_;
    int64_t upto_ = 0, taken_ = 0; // the end given by Upto; the end the thread took up
    bool stop_ = false;
    std::thread thread_;
};

// Size of a file on disk (links followed); -1 when it cannot be taken.
int64_t FileSize(const std::filesystem::path& f);

// Syncs a written file to disk; false with `error` when that fails. Special
// files that cannot be synced count as synced.
bool SyncFile(const std::filesystem::path& f, std::string& error);

// Renames `from` over `to` (replacing it) and syncs the folder.
bool ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error,
                 bool syncFolder = true);

// Removes a file if it is there (a link is removed, never followed).
void RemoveIfPresent(const std::filesystem::path& f);

// The folder a merge writes its result into under the result's own names:
// the request's ResultFolder (the caller commits what is there), else a
// staging folder of the merge's own in the project folder, from which
// Install renames the verified files over the project's old result. What is
// left in the merge's own folder goes with the object, and with the next
// open or save of the project after a kill.
class ResultPlace {
public:
    explicit ResultPlace(const TMergeRequest& req);
    // Empty when no staging folder could be made.
    const std::filesystem::path& Folder() const { return folder_; }
    // The files `names` of Folder() into the project folder, in that order
    // (nothing to do for the caller's folder); false with `error`.
    bool Install(const std::vector<std::string>& names, std::string& error, bool sync);

private:
    std::filesystem::path project_, folder_;
    std::optional<StagingFolder> own_;
};

// The file `name` of the result folder of `req` (its ResultFolder, else the project folder).
std::filesystem::path ResultFile(const TMergeRequest& req, const std::string& name);

// A text that says where the results of the processes were left.
std::string KeptText(const std::vector<TMergeProcess>& procs);

// Checks that a dose report holds exactly `voxels` data lines of two numbers
// each; false with `error` otherwise.
bool CheckDoseReport(const std::filesystem::path& report, int64_t voxels, std::string& error);

// The voxels of the project's CT header "<Id>.ctvh"; false with `error` when it cannot be read.
bool CTVoxelCount(const std::filesystem::path& projectFolder, const std::string& Id, int64_t& voxels,
                  std::string& error);

// "%3.6e"-like formatting of a figure, "-" when it is not finite.
std::string Figure(const char* fmt, double v);

} // namespace voren::runmerge
