/*
 * Builds a geometry file's path from folder, Id and suffix.
 */
#include "geometry/ProjectGeometry.h"

namespace voren {

std::filesystem::path ProjectGeometry::File(std::string_view suffix) const {
    return Folder / (Id + std::string(suffix));
}

} // namespace voren
