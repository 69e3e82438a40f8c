#include "geometry/PatientFrame.h"

#include "dose/PatientAxes.h"

#include <cstring>

namespace voren {

PatientFrame PatientFrame::FromVolume(const TVolume& ct) {
    const TransformData& tr = ct.vTransform;
    const CTPlaneTurns turns = PlaneTurnsOf(tr.Orientation);
    const CTPatientAxes axes = PatientAxesOf(tr.Orientation);
    PatientFrame f;
    // Images whose rows run along patient y, imported by this rule: the
    // translation of each volume axis is that of the patient axis it follows,
    // and the grid is laid out and turned like any other. By an earlier rule
    // (square images only) the translation went by the patient axes and the
    // quarter turn acted about the centre of the grid.
    const bool turnedByAxes = turns.Transpose && tr.FrameRule >= 2;
    if (turnedByAxes)
        for (size_t a = 0; a < 3; ++a) f.t_[size_t(axes.Axis[a])] = std::array<double, 3>{tr.sx, tr.sy, tr.sz}[a];
    else
        f.t_ = {tr.sx, tr.sz, tr.sy};
    const double cx = (ct.xMin + ct.xMax) / 2, cy = (ct.yMin + ct.yMax) / 2, cz = (ct.zMin + ct.zMax) / 2;
    // Pixel and slice spacing of the images before any reduction. A zoom of 1
    // or more was not applied (a volume is never packed up).
    auto spacing = [](double res, double zoom) { return zoom > 0 && zoom < 1 ? res * zoom : res; };
    const std::array<double, 3> r{spacing(ct.resX, tr.zx), spacing(ct.resY, tr.zy), spacing(ct.resZ, tr.zz)};
    for (size_t a = 0; a < 3; ++a) {
        f.src_[a] = axes.Axis[a];
        f.sign_[a] = axes.Sign[a];
        // A pixel centre is the centre of its voxel: half a voxel above the
        // lower corner the translation takes the first pixel centre to.
        f.h_[size_t(axes.Axis[a])] = r[a] / 2;
    }
    // A volume axis that runs against its patient axis is mirrored about the
    // centre of the grid.
    if (!turns.Transpose || turnedByAxes) {
        f.k_[0] = f.sign_[0] < 0 ? 2 * cx : 0;
        f.k_[2] = f.sign_[2] < 0 ? 2 * cz : 0;
    } else {
        f.k_[0] = turns.MirrorCols ? cx + cz : cx - cz;
        f.k_[2] = turns.MirrorRows ? cz - cx : cx + cz;
    }
    f.k_[1] = turns.FeetFirst ? 0 : 2 * cy;
    return f;
}

T3DFPoint PatientFrame::ToModel(const T3DFPoint& p) const {
    const double P[3] = {p.X / 10, p.Y / 10, p.Z / 10};
    double m[3];
    for (size_t a = 0; a < 3; ++a) {
        const auto s = size_t(src_[a]);
        m[a] = sign_[a] * (P[s] + t_[s] + h_[s]) + k_[a];
    }
    return {m[0], m[1], m[2]};
}

T3DFPoint PatientFrame::ToPatient(const T3DFPoint& q) const {
    const double m[3] = {q.X, q.Y, q.Z};
    double P[3] = {0, 0, 0};
    for (size_t a = 0; a < 3; ++a) {
        const auto s = size_t(src_[a]);
        P[s] = (sign_[a] * (m[a] - k_[a]) - t_[s] - h_[s]) * 10;
    }
    return {P[0], P[1], P[2]};
}

std::unique_ptr<TCTVolume> EnlargeAboutCentre(const TCTVolume& ct, int32_t dx, int32_t dz) {
    if (dx < 0 || dz < 0 || !ct.ct()) return nullptr;
    const TVolume::Bounds b{ct.xMin - dx * ct.resX, ct.xMax + dx * ct.resX, ct.yMin, ct.yMax,
                            ct.zMin - dz * ct.resZ, ct.zMax + dz * ct.resZ};
    const int32_t nx = ct.SizeX + 2 * dx, ny = ct.SizeY, nz = ct.SizeZ + 2 * dz;
    auto out = std::make_unique<TCTVolume>(ct.Path, ct.FileName, b, ct.resX, ct.resY, ct.resZ, nx, ny, nz, lbCT);
    if (out->Error != 0 || !out->ct()) return nullptr;
    int16_t* dst = out->ct();
    std::memset(dst, 0, size_t(out->VoxelCount()) * sizeof(int16_t));
    const int16_t* src = ct.ct();
    for (int32_t k = 0; k < ct.SizeZ; ++k)
        for (int32_t j = 0; j < ny; ++j)
            std::memcpy(dst + (int64_t(k + dz) * ny + j) * nx + dx, src + (int64_t(k) * ny + j) * ct.SizeX,
                        size_t(ct.SizeX) * sizeof(int16_t));
    out->vTransform = ct.vTransform;
    if (ct.UIDList) out->UIDList = std::make_unique<std::vector<std::string>>(*ct.UIDList);
    out->UIDCount = ct.UIDCount;
    out->SetMaxMin();
    return out;
}

} // namespace voren
