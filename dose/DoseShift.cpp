/*
 * Moves a dose along the grid axes in quarter-voxel steps and finds the shift that brings it
 * closest to a reference. FindAlignment scores candidate shifts on copies and leaves both volumes
 * unchanged; ApplyAlignment then moves the dose one axis after the other. Both rest on
 * ShiftedDoses, which treats the volume as a set of independent lines along one axis. The
 * remaining functions turn the quarter-voxel counts into millimetres and into text, along the
 * volume's or the patient's axes.
 */
#include "dose/DoseShift.h"

#include "dose/PatientAxes.h"
#include "model/Format.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cmath>

namespace voren {

namespace {
// Line geometry of an axis: element n of line l is at first(l) + n * stride.
struct Lines {
    int64_t count = 0;  // number of lines
    int32_t length = 0; // voxels per line
    int64_t stride = 1;
    int32_t sx = 0, sy = 0;
    int32_t axis = 0;
    int64_t First(int64_t l) const {
        if (axis == 0) return l * length;                               // l = y + z*SizeY
        if (axis == 1) return (l / sx) * sx * int64_t(length) + l % sx; // l = x + z*SizeX
        return l;                                                       // l = x + y*SizeX
    }
};

// Any axis other than 0 or 1 is taken as z, so callers check the range. For each axis, count *
// length is the number of voxels.
Lines LinesOf(const TVolume& v, int32_t axis) {
    Lines L;
    L.axis = axis;
    L.sx = v.SizeX;
    L.sy = v.SizeY;
    if (axis == 0) {
        L.length = v.SizeX;
        L.stride = 1;
        L.count = int64_t(v.SizeY) * v.SizeZ;
    } else if (axis == 1) {
        L.length = v.SizeY;
        L.stride = v.SizeX;
        L.count = int64_t(v.SizeX) * v.SizeZ;
    } else {
        L.length = v.SizeZ;
        L.stride = int64_t(v.SizeX) * v.SizeY;
        L.count = int64_t(v.SizeX) * v.SizeY;
    }
    return L;
}

// Voxel p of a line shifted by k quarter voxels: the mean of its four
// sub-positions, each taken from the voxel it came from (edge voxels pad).
inline double ShiftedVoxel(const double* d, int64_t first, int64_t stride, int32_t n, int32_t p, int32_t k) {
    // A positive k moves the dose towards higher indices. For p = 5 and k = 1, q - k runs from 19
    // to 22, which gives sources 4, 5, 5, 5: a quarter of voxel 4 and three quarters of voxel 5.
    double sum = 0;
    for (int q = 4 * p; q < 4 * p + 4; ++q) {
        int32_t src = static_cast<int32_t>(std::floor((q - k) / 4.0));
        // Positions beyond either end repeat the edge voxel, so the sum of the doses along a line
        // can change with the shift.
        if (src < 0) src = 0;
        if (src > n - 1) src = n - 1;
        sum += d[first + src * stride];
    }
    return sum * 0.25;
}
} // namespace

// The result goes to a separate array because each voxel reads its neighbours' unshifted values.
// Without a dose, `out` is sized but not computed.
void ShiftedDoses(const TDosVolume& Vol, int32_t axis, int32_t k, std::vector<double>& out) {
    const double* d = Vol.dose();
    out.resize(static_cast<size_t>(Vol.VoxelCount()));
    if (!d) return;
    const Lines L = LinesOf(Vol, axis);
#pragma omp parallel for schedule(static)
    // Every voxel belongs to exactly one line, so the threads write to different elements and need
    // no lock.
    for (int64_t l = 0; l < L.count; ++l) {
        const int64_t first = L.First(l);
        for (int32_t p = 0; p < L.length; ++p)
            out[static_cast<size_t>(first + p * L.stride)] = ShiftedVoxel(d, first, L.stride, L.length, p, k);
    }
}

// False means that Vol was left as it was: nothing to shift, an invalid axis, no dose or no
// memory. The copy back starts only once the whole result exists.
bool parallel_shvox(TDosVolume& Vol, int32_t axis, int32_t k) {
    if (k == 0 || axis < 0 || axis > 2 || !Vol.dose()) return false;
    std::vector<double> out;
    try {
        ShiftedDoses(Vol, axis, k, out);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::copy(out.begin(), out.end(), Vol.dose());
    // Has to follow the copy, since the doses have just changed.
    Vol.SetMaxMin();
    return true;
}

AlignShifts AlignDoseVolumes(const TDosVolume& RefVol, TDosVolume& Vol) {
    const AlignShifts best = FindAlignment(RefVol, Vol);
    ApplyAlignment(Vol, best);
    return best;
}

// Each pass works on the result of the one before, and an axis with a zero shift is skipped by
// parallel_shvox.
void ApplyAlignment(TDosVolume& Vol, const AlignShifts& s) {
    parallel_shvox(Vol, 0, s.x);
    parallel_shvox(Vol, 1, s.y);
    parallel_shvox(Vol, 2, s.z);
}

// With a voxel of 0.25 cm, a shift of 2 gives 2 * 0.25 * 2.5 = 1.25 mm, half of the 2.5 mm voxel.
std::array<double, 3> AlignmentMm(const AlignShifts& s, const TVolume& grid) {
    // A quarter voxel, in cm, times 10.
    return {s.x * grid.resX * 2.5, s.y * grid.resY * 2.5, s.z * grid.resZ * 2.5};
}

std::string AlignmentMmText(const std::array<double, 3>& mm) {
    return Format("x %.2f mm, y %.2f mm, z %.2f mm", {mm[0], mm[1], mm[2]});
}

std::string AlignmentPatientText(const std::array<double, 3>& mm, const std::array<double, 6>& ctOrientation) {
    // DICOM's patient axes: x towards the patient's left, y towards the back, z towards the head.
    static constexpr const char* kTowards[3][2] = {{"towards the patient's right", "towards the patient's left"},
                                                   {"anterior", "posterior"},
                                                   {"towards the feet", "towards the head"}};
    const CTPatientAxes axes = PatientAxesOf(ctOrientation);
    std::string text;
    for (size_t a = 0; a < 3; ++a) {
        if (mm[a] == 0) continue;
        // True when the move goes towards the positive patient direction, the second entry of each
        // pair. A move of -2.5 mm along an axis whose sign is negative counts as positive.
        const bool along = (mm[a] > 0) == (axes.Sign[a] > 0);
        if (!text.empty()) text += ", ";
        text += Format("%.2f mm ", {std::fabs(mm[a])}) + kTowards[size_t(axes.Axis[a])][along ? 1 : 0];
    }
    return text.empty() ? std::string("no shift") : text;
}

std::array<double, 3> AlignmentPatientMm(const std::array<double, 3>& mm, const std::array<double, 6>& ctOrientation) {
    const CTPatientAxes axes = PatientAxesOf(ctOrientation);
    // Starts at zero and skips unmoved axes, which also avoids a negative zero where the sign is
    // negative.
    std::array<double, 3> patient{};
    for (size_t a = 0; a < 3; ++a)
        if (mm[a] != 0) patient[size_t(axes.Axis[a])] = axes.Sign[a] > 0 ? mm[a] : -mm[a];
    return patient;
}

std::string AlignmentShiftText(const std::array<double, 3>& mm, const std::array<double, 6>& ctOrientation) {
    return AlignmentPatientText(mm, ctOrientation) + " (along the volume's axes " + AlignmentMmText(mm) + ")";
}

// An empty string means that nothing was moved and there is nothing to warn about.
std::string AlignmentWarning(const AlignShifts& s, const TVolume& grid, const std::array<double, 6>& ctOrientation) {
    if (s.Zero()) return {};
    return "Warning: The alignment moved the external dose by " +
           AlignmentShiftText(AlignmentMm(s, grid), ctOrientation) + " before the comparison";
}

AlignShifts FindAlignment(const TDosVolume& RefVol, const TDosVolume& Vol) {
    AlignShifts best;
    if (!Vol.dose() || !RefVol.dose() || RefVol.VoxelCount() != Vol.VoxelCount()) return best;
    const double* ref = RefVol.dose();
    std::vector<double> work;
    int32_t chosen[3] = {0, 0, 0};
    // Smallest moves first, and a later one wins only when strictly closer:
    // a tie (an axis along which the dose does not change) moves nothing.
    constexpr int32_t kOrder[] = {0, -1, 1, -2, 2, -3, 3};
    // Each axis is searched on the unshifted dose, not on the result of the axis before. That
    // takes 3 * 7 = 21 scores instead of the 343 of all combinations.
    for (int32_t axis = 0; axis < 3; ++axis) {
        double bestScore = 0;
        for (const int32_t k : kOrder) {
            if (k == 0)
                work.assign(Vol.dose(), Vol.dose() + Vol.VoxelCount());
            else
                ShiftedDoses(Vol, axis, k, work);
            // Per-plane partial sums added in order: the same score on any number of threads.
            const int64_t plane = int64_t(Vol.SizeX) * Vol.SizeY;
            std::vector<double> partial(static_cast<size_t>(Vol.SizeZ));
#pragma omp parallel for schedule(static)
            for (int32_t z = 0; z < Vol.SizeZ; ++z) {
                double s = 0;
                for (int64_t n = z * plane; n < (z + 1) * plane; ++n)
                    s += std::fabs(ref[n] - work[static_cast<size_t>(n)]);
                partial[static_cast<size_t>(z)] = s;
            }
            double score = 0;
            for (double s : partial) score += s;
            // The unshifted score sets the baseline for the axis, so 0 must stay first in kOrder;
            // bestScore holds no usable value before it.
            if (k == 0 || score < bestScore) {
                bestScore = score;
                chosen[axis] = k;
            }
        }
    }
    best = {chosen[0], chosen[1], chosen[2]};
    // The shifts are printed as fractions of a voxel, so -3 appears as -0.750.
    if (MacroMode()) {
        MacroOutput(Format("  x-axis shift: %3.3f times bin size (%3.3f)", {best.x / 4.0, Vol.resX}), false,
                    koText);
        MacroOutput(Format("  y-axis shift: %3.3f times bin size (%3.3f)", {best.y / 4.0, Vol.resY}), false,
                    koText);
        MacroOutput(Format("  z-axis shift: %3.3f times bin size (%3.3f)", {best.z / 4.0, Vol.resZ}), false,
                    koText);
    }
    return best;
}

} // namespace voren
