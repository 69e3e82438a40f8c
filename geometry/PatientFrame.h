#pragma once
// The one mapping between DICOM patient coordinates (mm) and the model frame
// (cm) of a project's CT, both ways, used by everything that places DICOM
// data on the CT: contours, plan isocentres, imported and exported doses. It
// replays the steps by which the CT import placed its pixels (the layout
// along the patient axes, the turns and mirrors of dose/PatientAxes.h, the
// slice order and the translation): the centre of a CT pixel lands on the
// centre of the voxel the import filled with that pixel.
//
// Built from the CT volume's transform record and grid: the translation
// (sx, sy, sz) that took the first pixel centre to the grid's lower corner,
// the zooms of a reduced or compacted import (zx, zy, zz), the orientation
// and the centre of the grid. Enlarging the CT symmetrically about its
// centre (EnlargeAboutCentre) keeps the mapping.
#include "dose/CTVolume.h"
#include "model/Records.h"

#include <array>
#include <cstdint>
#include <memory>

namespace voren {

class PatientFrame {
public:
    // The frame of a CT volume as the import left it.
    static PatientFrame FromVolume(const TVolume& ct);

    // DICOM patient point (mm) to the model frame (cm).
    T3DFPoint ToModel(const T3DFPoint& patientMm) const;
    // Model point (cm) to DICOM patient coordinates (mm).
    T3DFPoint ToPatient(const T3DFPoint& modelCm) const;

    // The patient axis (0 x, 1 y, 2 z) that model axis a (0 x, 1 y, 2 z) follows,
    // and whether it runs against it.
    int32_t SourceAxis(int32_t a) const { return src_[size_t(a)]; }
    bool Mirrored(int32_t a) const { return sign_[size_t(a)] < 0; }

private:
    // model[a] = sign[a] * (P[src[a]] / 10 + t[src[a]] + h[src[a]]) + k[a]
    std::array<int32_t, 3> src_{0, 2, 1};
    std::array<double, 3> sign_{1, 1, 1};
    std::array<double, 3> t_{0, 0, 0}; // per patient axis
    std::array<double, 3> h_{0, 0, 0}; // per patient axis: half the voxel along it
    std::array<double, 3> k_{0, 0, 0}; // per model axis
};

// A copy of a CT volume enlarged by dx voxels on both sides along x and dz
// along z (new voxels CT number 0, air), with its content kept at its model
// coordinates: the grid grows about its centre, so PatientFrame still maps
// through it. Null when the sizes are negative or it cannot be allocated.
std::unique_ptr<TCTVolume> EnlargeAboutCentre(const TCTVolume& ct, int32_t dx, int32_t dz);

} // namespace voren
