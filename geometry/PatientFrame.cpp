#include "geometry/PatientFrame.h"

#include <cstring>

namespace voren {

PatientFrame PatientFrame::FromVolume(const TVolume& ct) {
    const TransformData& tr = ct.vTransform;
    const auto& o = tr.Orientation;
    PatientFrame f;
    f.t_ = {tr.sx, tr.sz, tr.sy};
    const double cx = (ct.xMin + ct.xMax) / 2, cy = (ct.yMin + ct.yMax) / 2, cz = (ct.zMin + ct.zMax) / 2;
    // Pixel and slice spacing of the images before any reduction. A zoom of 1
    // or more was not applied (a volume is never packed up).
    auto spacing = [](double res, double zoom) { return zoom > 0 && zoom < 1 ? res * zoom : res; };
    const double rx = spacing(ct.resX, tr.zx), ry = spacing(ct.resY, tr.zy), rz = spacing(ct.resZ, tr.zz);
    const bool feetFirst = o[5] < 0;
    const bool transpose = o[0] == 0 && o[4] == 0;
    const bool mirrorRows = o[0] < 0 || o[4] < 0;
    const double fs = feetFirst ? -1 : 1;
    const bool mirrorCols = fs * o[0] < 0 || fs * o[1] < 0;
    if (!transpose) {
        // Columns follow patient x, rows patient y; a mirror reflects the
        // pixel indices j <-> n - 1 - j about the grid's centre.
        f.src_[0] = 0;
        f.sign_[0] = mirrorCols ? -1 : 1;
        f.k_[0] = mirrorCols ? 2 * cx - rx : 0;
        f.src_[2] = 1;
        f.sign_[2] = mirrorRows ? -1 : 1;
        f.k_[2] = mirrorRows ? 2 * cz - rz : 0;
    } else {
        // Square images whose rows run along patient y: after the layout the
        // plane is turned, (column c, row r) -> (column r, row n - 1 - c).
        f.src_[0] = 1;
        f.sign_[0] = mirrorCols ? -1 : 1;
        f.k_[0] = mirrorCols ? cx + cz - rx : cx - cz;
        f.src_[2] = 0;
        f.sign_[2] = -1;
        f.k_[2] = cx + cz - rz;
    }
    // Slices in ascending z go to the planes from the last one down (head
    // first); feet first the order is reversed.
    f.src_[1] = 2;
    f.sign_[1] = feetFirst ? 1 : -1;
    f.k_[1] = feetFirst ? 0 : 2 * cy - ry;
    return f;
}

T3DFPoint PatientFrame::ToModel(const T3DFPoint& p) const {
    const double P[3] = {p.X / 10, p.Y / 10, p.Z / 10};
    double m[3];
    for (size_t a = 0; a < 3; ++a) {
        const auto s = size_t(src_[a]);
        m[a] = sign_[a] * (P[s] + t_[s]) + k_[a];
    }
    return {m[0], m[1], m[2]};
}

T3DFPoint PatientFrame::ToPatient(const T3DFPoint& q) const {
    const double m[3] = {q.X, q.Y, q.Z};
    double P[3] = {0, 0, 0};
    for (size_t a = 0; a < 3; ++a) {
        const auto s = size_t(src_[a]);
        P[s] = (sign_[a] * (m[a] - k_[a]) - t_[s]) * 10;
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
