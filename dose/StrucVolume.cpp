#include "dose/StrucVolume.h"

#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "model/Format.h"

#include <bit>
#include <cmath>

namespace voren {

TStrucVolume::TStrucVolume(std::string Path0, std::string Filename0)
    : TVolume(std::move(Path0), std::move(Filename0)) {}

TStrucVolume::TStrucVolume(const TCTVolume& CTVol, std::string ProjectPath, std::string ProjectId)
    : TVolume(std::move(ProjectPath), std::move(ProjectId)) {
    xMin = CTVol.xMin;
    xMax = CTVol.xMax;
    yMin = CTVol.yMin;
    yMax = CTVol.yMax;
    zMin = CTVol.zMin;
    zMax = CTVol.zMax;
    resX = CTVol.resX;
    resY = CTVol.resY;
    resZ = CTVol.resZ;
    SizeX = CTVol.SizeX;
    SizeY = CTVol.SizeY;
    SizeZ = CTVol.SizeZ;
    iOrg = CTVol.iOrg;
    jOrg = CTVol.jOrg;
    kOrg = CTVol.kOrg;
    BytesPerVox = lbStruct;
    ResetSubVol();
    CurX = iOrg;
    CurY = jOrg;
    CurZ = kOrg;
    if (!AllocateBuffer()) Error = 1;
}

void TStrucVolume::SetStrucValueAtVoxel(double i, double j, double k, int32_t ns, bool Flg) {
    uint64_t* m = masks();
    if (!m) return;
    int64_t n;
    if (!TruncToInt64(i + j * SizeX + k * double(SizeX) * SizeY, n) || n < 0 || n >= VoxelCount()) return;
    const uint64_t bit = uint64_t{1} << (static_cast<uint32_t>(ns) & 63u);
    if (Flg)
        m[n] |= bit;
    else
        m[n] &= ~bit;
}

bool TStrucVolume::GetStrucValueAtVoxel(int32_t i, int32_t j, int32_t k, int32_t ns) const {
    const uint64_t* m = masks();
    if (!m || i < 0 || j < 0 || k < 0 || i >= SizeX || j >= SizeY || k >= SizeZ) return false;
    const int64_t n = int64_t(i) + int64_t(j) * SizeX + int64_t(k) * SizeX * SizeY;
    return (m[n] >> (static_cast<uint32_t>(ns) & 63u)) & 1u;
}

int32_t TStrucVolume::AxisIndex(double p, double lo, double res, int32_t count) {
    if (!(res > 0)) return -1;
    const double q = std::floor((p - lo) / res);
    if (!(q >= 0) || q >= count) return -1;
    return static_cast<int32_t>(q);
}

bool TStrucVolume::GetStrucValueAtXYZ(double x, double y, double z, int32_t ns) const {
    const int32_t i = AxisIndex(x, xMin, resX, SizeX), j = AxisIndex(y, yMin, resY, SizeY),
                  k = AxisIndex(z, zMin, resZ, SizeZ);
    if (i < 0 || j < 0 || k < 0) return false;
    return GetStrucValueAtVoxel(i, j, k, ns);
}

uint64_t TStrucVolume::GetValueAt(double x, double y, double z, bool& outside) const {
    int32_t i = 0, j = 0, k = 0;
    outside = !masks() || !(resX > 0 && resY > 0 && resZ > 0) || !TruncToInt32((x - xMin) / resX, i) ||
              !TruncToInt32((y - yMin) / resY, j) || !TruncToInt32((z - zMin) / resZ, k) || i < 0 || j < 0 ||
              k < 0 || i >= SizeX || j >= SizeY || k >= SizeZ;
    if (outside) return 0;
    return masks()[int64_t(i) + int64_t(j) * SizeX + int64_t(k) * SizeX * SizeY];
}

void TStrucVolume::UpdateStrVolume() {
    std::array<int64_t, limits::MaxStructures> count{};
    if (const uint64_t* m = masks()) {
        const int64_t n = VoxelCount();
        // Counts of voxels per structure: whole numbers, the same on any number of threads.
#pragma omp parallel if (n >= 65536)
        {
            std::array<int64_t, limits::MaxStructures> mine{};
#pragma omp for schedule(static) nowait
            for (int64_t v = 0; v < n; ++v)
                for (uint64_t bits = m[v]; bits != 0; bits &= bits - 1) ++mine[std::countr_zero(bits)];
#pragma omp critical(voren_structure_volume)
            for (size_t s = 0; s < count.size(); ++s) count[s] += mine[s];
        }
    }
    const double vox = resX * resY * resZ;
    for (int32_t s = 0; s < StrCount && s < limits::MaxStructures; ++s)
        StrList[s].Volume = static_cast<double>(count[s]) * vox;
}

namespace {
int16_t CtNumber(int32_t HU) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(HU) & 0xFFFFu));
}
} // namespace

void TStrucVolume::WriteHUInside(TCTVolume& VOL, int32_t ns, int32_t HU) const {
    WriteHUOutside(VOL, ns, HU, true);
}

void TStrucVolume::WriteHUOutside(TCTVolume& CTVol, int32_t s, int32_t HU, bool inside) const {
    const uint64_t* m = masks();
    int16_t* c = CTVol.ct();
    if (!m || !c || CTVol.VoxelCount() != VoxelCount()) return;
    const uint64_t bit = uint64_t{1} << (static_cast<uint32_t>(s) & 63u);
    const int16_t v = CtNumber(HU);
    const int64_t n = VoxelCount();
    for (int64_t i = 0; i < n; ++i)
        if (((m[i] & bit) != 0) == inside) c[i] = v;
}

void TStrucVolume::DoseStatistics(const TDosVolume& dVOL, const TDosVolume* uVOL) {
    const int32_t ns = std::min<int32_t>(StrCount, limits::MaxStructures);
    std::array<int64_t, limits::MaxStructures> count{};
    for (int32_t s = 0; s < ns; ++s) {
        StructureItem& it = StrList[s];
        it.dMin = 1e10;
        it.dMax = 0;
        it.dAve = 0;
        it.sAve = 0;
    }
    const uint64_t* m = masks();
    const double* d = dVOL.dose();
    const double* u = (uVOL && uVOL->VoxelCount() == VoxelCount()) ? uVOL->dose() : nullptr;
    if (m && d && dVOL.VoxelCount() == VoxelCount()) {
        const uint64_t inUse = ns >= 64 ? ~uint64_t{0} : ((uint64_t{1} << ns) - 1);
        const int64_t n = VoxelCount();
        for (int64_t v = 0; v < n; ++v) {
            uint64_t bits = m[v] & inUse;
            if (bits == 0) continue;
            const double dv = d[v], uv = u ? u[v] : 0.0;
            for (; bits != 0; bits &= bits - 1) {
                StructureItem& it = StrList[std::countr_zero(bits)];
                if (dv < it.dMin) {
                    it.dMin = dv;
                    it.sMin = uv;
                }
                if (dv > it.dMax) {
                    it.dMax = dv;
                    it.sMax = uv;
                }
                it.dAve += dv;
                it.sAve += uv * uv;
                ++count[std::countr_zero(bits)];
            }
        }
    }
    for (int32_t s = 0; s < ns; ++s) {
        StructureItem& it = StrList[s];
        if (count[s] > 0) {
            it.dAve /= static_cast<double>(count[s]);
            it.sAve = std::sqrt(it.sAve / static_cast<double>(count[s]));
        } else {
            it.dMin = 0;
            it.dMax = 0;
        }
    }
}

void TStrucVolume::SetMaxMin() {
    Error = 102;
}

} // namespace voren
