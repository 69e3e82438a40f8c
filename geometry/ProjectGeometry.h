#pragma once
// Where the geometry files of a project go, and the staged writing that keeps
// a half-written file from ever replacing a good one: every file is written
// under a temporary name in its folder, each write checked, and renamed over
// its target only when the whole set was written.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// The project as the geometry files see it: its folder, its Id (the stem of
// its file names) and the material count of its linac's geometry, by which
// the voxel material numbers of the ".vox" file are offset.
struct ProjectGeometry {
    std::filesystem::path Folder;
    std::string Id;
    int32_t LinacMaterials = 0;

    // Folder / (Id + suffix).
    std::filesystem::path File(std::string_view suffix) const;
};

// One file written under a temporary name beside its target. Writes are
// buffered; the first failure sticks. The temporary file is removed unless it
// was committed.
class StagedFile {
public:
    explicit StagedFile(std::filesystem::path target, std::size_t bufferBytes = std::size_t{1} << 20);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file; false when it cannot be created.
    bool Open();
    bool Write(const void* data, std::size_t n);
    bool Write(std::string_view text) { return Write(text.data(), text.size()); }
    // Flushes and closes the temporary file; false when any write failed.
    bool Finish();
    // Renames the finished file over the target.
    bool Commit();
    // Removes the temporary file (also done by the destructor).
    void Discard();

    bool Ok() const { return ok_; }
    const std::filesystem::path& Target() const { return target_; }
    const std::filesystem::path& TempPath() const { return temp_; }

private:
    bool Flush();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool ok_ = false;
    bool finished_ = false;
    bool committed_ = false;
    std::unique_ptr<char[]> buf_;
    std::size_t cap_ = 0;
    std::size_t used_ = 0;
};

// Finishes every file, then commits them all; false (nothing committed) when
// one cannot be finished. A failed rename leaves the files renamed before it.
bool CommitAll(const std::vector<StagedFile*>& files);

} // namespace voren
