#pragma once
// Sub-voxel shifts of a dose along one axis in quarter voxels, and the
// alignment of a dose to a reference dose on the same grid.
#include "dose/DosVolume.h"

#include <vector>

namespace voren {

// Shifts Vol along axis (0 x, 1 y, 2 z) by k quarter voxels (positive towards
// higher indices). Each line along the axis is shifted on its own; the
// positions a shift vacates take the line's edge voxel. False when k is 0.
bool parallel_shvox(TDosVolume& Vol, int32_t axis, int32_t k);

// The shifted doses of Vol written to out (Vol unchanged).
void ShiftedDoses(const TDosVolume& Vol, int32_t axis, int32_t k, std::vector<double>& out);

// Tries -3..3 quarter voxels per axis, keeps the shift closest to RefVol (sum of
// absolute differences; ties keep the most negative shift) and applies the three.
// Returns the chosen shifts in quarter voxels.
struct AlignShifts {
    int32_t x = 0, y = 0, z = 0;
};
AlignShifts AlignDoseVolumes(const TDosVolume& RefVol, TDosVolume& Vol);

} // namespace voren
