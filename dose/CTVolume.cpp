#include "dose/CTVolume.h"

#include "dose/Slice.h"
#include "model/Format.h"

#include <algorithm>
#include <cmath>

namespace voren {

namespace {
// Extra voxels on each side and the widened bounds of one padded axis.
void PadAxis(double& lo, double& hi, int32_t& n, double factor) {
    const int32_t pad = static_cast<int32_t>(Trunc(n * factor)) - n;
    if (pad <= 0 || n <= 0) return;
    const double shift = pad * std::fabs(hi - lo) / n;
    lo -= shift;
    hi += shift;
    n += 2 * pad;
}
} // namespace

TCTVolume::PaddedGrid TCTVolume::Pad(const Bounds& b, int32_t Nx0, int32_t Ny0, Margin margin) {
    PaddedGrid g{b, Nx0, Ny0};
    if (margin == Margin::Pad && Nx0 > 0 && Ny0 > 0 && Nx0 < INT32_MAX / 4 && Ny0 < INT32_MAX / 4) {
        PadAxis(g.b.xMin, g.b.xMax, g.nx, 1.1);
        PadAxis(g.b.yMin, g.b.yMax, g.ny, 1.1);
    }
    return g;
}

TCTVolume::TCTVolume(std::string Path0, std::string Filename0, const Bounds& b, int32_t Nx0, int32_t Ny0,
                     int32_t Nz0, LengthInBytes BperVox0, int32_t fill, Margin margin)
    : TCTVolume(std::move(Path0), std::move(Filename0), Pad(b, Nx0, Ny0, margin), Nz0, BperVox0, fill) {}

TCTVolume::TCTVolume(std::string Path0, std::string Filename0, const PaddedGrid& g, int32_t Nz0,
                     LengthInBytes BperVox0, int32_t fill)
    : TVolume(std::move(Path0), std::move(Filename0), g.b, g.nx, g.ny, Nz0, BperVox0) {
    if (Error != 0) return;
    if (int16_t* p = ct())
        std::fill_n(p, VoxelCount(), static_cast<int16_t>(static_cast<uint16_t>(fill & 0xFFFF)));
    iMax = 2000;
    iMin = 0;
}

std::unique_ptr<TCTVolume> TCTVolume::CreateUniform(std::string Path0, std::string Filename0, const Bounds& b,
                                                    int32_t Nx0, int32_t Ny0, int32_t Nz0,
                                                    LengthInBytes BperVox0, int32_t CTVal0) {
    const bool noMargin = CTVal0 < 0;
    const int32_t fill = noMargin ? (CTVal0 == INT32_MIN ? INT32_MAX : -CTVal0) : CTVal0;
    return std::make_unique<TCTVolume>(std::move(Path0), std::move(Filename0), b, Nx0, Ny0, Nz0, BperVox0,
                                       fill, noMargin ? Margin::None : Margin::Pad);
}

void TCTVolume::Assign(const TVolume& AnObj) {
    TVolume::Assign(AnObj);
    if (const auto* ct = dynamic_cast<const TCTVolume*>(&AnObj)) {
        iMin = ct->iMin;
        iMax = ct->iMax;
    }
}

void TCTVolume::SetMaxMin() {
    int16_t lo = 32767, hi = -32767;
    if (const int16_t* p = ct()) {
        const int64_t n = VoxelCount();
#pragma omp parallel for schedule(static) reduction(min : lo) reduction(max : hi) if (n >= 65536)
        for (int64_t i = 0; i < n; ++i) {
            lo = std::min(lo, p[i]);
            hi = std::max(hi, p[i]);
        }
    }
    iMin = lo;
    iMax = hi;
}

void TCTVolume::CreateSlice(std::unique_ptr<TSlice>& vSlice, Axes axis0, int32_t vIndx0,
                            LengthInBytes BytesPerPix0, bool dataCopy) {
    TVolume::CreateSlice(vSlice, axis0, vIndx0, BytesPerPix0, dataCopy);
    if (Error == 0 && vSlice) {
        vSlice->sMin = iMin;
        vSlice->sMax = iMax;
    }
}

void TStagedCTVolume::Textify(std::vector<std::string>& Lines) {
    TCTVolume::Textify(Lines);
    if (!Lines.empty() && Lines[0].rfind("Path=", 0) == 0) Lines[0] = "Path=" + StoredPath;
}

} // namespace voren
