#pragma once
// Sub-voxel shifts of a dose along one axis in quarter voxels, and the
// alignment of a dose to a reference dose on the same grid.
#include "dose/DosVolume.h"

#include <array>
#include <string>
#include <vector>

namespace voren {

// Shifts Vol along axis (0 x, 1 y, 2 z) by k quarter voxels (positive towards
// higher indices). Each line along the axis is shifted on its own; the
// positions a shift vacates take the line's edge voxel. False when k is 0.
bool parallel_shvox(TDosVolume& Vol, int32_t axis, int32_t k);

// The shifted doses of Vol written to out (Vol unchanged).
void ShiftedDoses(const TDosVolume& Vol, int32_t axis, int32_t k, std::vector<double>& out);

// Tries -3..3 quarter voxels per axis, keeps the shift closest to RefVol (sum of
// absolute differences; of tied shifts the smallest, the negative one of two
// opposite ones: an axis along which nothing changes is not moved) and
// applies the three.
// Returns the chosen shifts in quarter voxels.
struct AlignShifts {
    int32_t x = 0, y = 0, z = 0;
    bool Zero() const { return x == 0 && y == 0 && z == 0; }
};
AlignShifts AlignDoseVolumes(const TDosVolume& RefVol, TDosVolume& Vol);
// The two halves of AlignDoseVolumes: the shifts chosen (and, in macro mode,
// the three console lines), Vol unchanged; and the shifts applied.
AlignShifts FindAlignment(const TDosVolume& RefVol, const TDosVolume& Vol);
void ApplyAlignment(TDosVolume& Vol, const AlignShifts& s);

// The shifts in mm along the volume's x, y and z (a quarter voxel each).
std::array<double, 3> AlignmentMm(const AlignShifts& s, const TVolume& grid);
// "x 0.00 mm, y -2.00 mm, z 0.00 mm".
std::string AlignmentMmText(const std::array<double, 3>& mm);
// The shifts along the volume's axes in the patient's terms, by the CT's
// orientation record (`ctOrientation`, dose/PatientAxes.h: the patient axis
// each volume axis follows): the axes that moved, each as "2.00 mm towards
// the feet" (left/right, anterior/posterior, head/feet as DICOM's patient
// axes run), joined by ", "; "no shift" when none moved.
std::string AlignmentPatientText(const std::array<double, 3>& mm, const std::array<double, 6>& ctOrientation);
// The same shifts along DICOM's patient axes (mm): towards the patient's
// left, posterior, towards the head (a negative value the other way).
std::array<double, 3> AlignmentPatientMm(const std::array<double, 3>& mm, const std::array<double, 6>& ctOrientation);
// A shift as every window, console and report shows it: in the patient's
// terms, then along the volume's axes: "2.25 mm anterior (along the volume's
// axes x 0.00 mm, y 0.00 mm, z -2.25 mm)".
std::string AlignmentShiftText(const std::array<double, 3>& mm, const std::array<double, 6>& ctOrientation);
// The warning of an alignment that moved the external dose (Zero: empty):
// the shift in the patient's terms, then along the volume's axes.
std::string AlignmentWarning(const AlignShifts& s, const TVolume& grid, const std::array<double, 6>& ctOrientation);

} // namespace voren
