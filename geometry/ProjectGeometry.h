#pragma once
// Where the geometry files of a project go, and the staged writing that keeps
// a half-written file from ever replacing a good one: every file is written
// under a temporary name in its folder, each write checked, and renamed over
// its target only when the whole set was written (StagedFile, CommitAll).
#include "model/StagedFile.h"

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

} // namespace voren
