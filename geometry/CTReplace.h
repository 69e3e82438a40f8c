#pragma once
// Steps shared by the builders that replace a project's CT data (CT import,
// slab phantom): the macro's deletion warning and moving staged files in.
#include <filesystem>

namespace voren {

// The macro console's warning that the old CT data were deleted.
void ReportDeletedCTData();

// Moves every regular file of staged into folder; false when listing or any
// move failed (the files that moved stay moved).
bool MoveStagedFiles(const std::filesystem::path& staged, const std::filesystem::path& folder);

} // namespace voren
