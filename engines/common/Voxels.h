#pragma once
// The voxel geometry text file ("<Id>.vox"): 11 header lines, then one line
// "material density" per voxel, x fastest.
#include "engines/common/DynSeq.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// Voxels an engine takes on (memory budget of the stand-ins).
inline constexpr int64_t MaxVoxels = 64LL * 1024 * 1024;

struct VoxelGrid {
    int nx = 0, ny = 0, nz = 0;
    double dx = 0, dy = 0, dz = 0; // cm
    std::vector<int32_t> material;
    std::vector<float> density; // g/cm3
    int64_t count() const { return static_cast<int64_t>(nx) * ny * nz; }
};

// Throws InputError.
VoxelGrid parseVox(std::string_view text);
// The binary set: the header (".vxh", the 11 lines of ".vox"), "Material.bin"
// (int32 LE) and "Density.bin" (float32 LE), x fastest. Throws InputError.
VoxelGrid parseVxh(std::string_view header, std::string_view materials, std::string_view densities);

} // namespace standin
