#pragma once
// CT volumes: one 16-bit CT number (HU + 1000) per voxel.
#include "dose/Volume.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace voren {

class TCTVolume : public TVolume {
public:
    // Whether the uniform constructor pads x and y by 10 % on both sides.
    enum class Margin { Pad, None };

    using TVolume::TVolume;

    // A uniform volume of CT number `fill` (kept in 16 bits). With Margin::Pad,
    // x and y get Trunc(N * 1.1) - N extra voxels on each side at the same
    // voxel size; z is never padded. iMax := 2000, iMin := 0 on success.
    TCTVolume(std::string Path0, std::string Filename0, const Bounds& b, int32_t Nx0, int32_t Ny0,
              int32_t Nz0, LengthInBytes BperVox0, int32_t fill, Margin margin);

    // The form of the callers that encode "no margin" in the sign of the fill:
    // CTVal0 < 0 means no margin and fill -CTVal0.
    static std::unique_ptr<TCTVolume> CreateUniform(std::string Path0, std::string Filename0, const Bounds& b,
                                                    int32_t Nx0, int32_t Ny0, int32_t Nz0,
                                                    LengthInBytes BperVox0, int32_t CTVal0);

    int16_t iMax = 0;
    int16_t iMin = 0;

    // The volume copy; iMin and iMax too when AnObj is a CT volume.
    void Assign(const TVolume& AnObj) override;
    // Smallest and largest CT number (iMax starts at -32767).
    void SetMaxMin() override;
    // The plane of the base class; it carries the volume's range in sMin, sMax.
    void CreateSlice(std::unique_ptr<TSlice>& vSlice, Axes axis0, int32_t vIndx0, LengthInBytes BytesPerPix0,
                     bool dataCopy) override;

private:
    struct PaddedGrid {
        Bounds b;
        int32_t nx = 0, ny = 0;
    };
    static PaddedGrid Pad(const Bounds& b, int32_t Nx0, int32_t Ny0, Margin margin);
    TCTVolume(std::string Path0, std::string Filename0, const PaddedGrid& g, int32_t Nz0,
              LengthInBytes BperVox0, int32_t fill);
};

// A CT volume saved into a staging folder: its header names the folder it is
// moved to (StoredPath).
class TStagedCTVolume : public TCTVolume {
public:
    using TCTVolume::TCTVolume;
    std::string StoredPath;
    void Textify(std::vector<std::string>& Lines) override;
};

} // namespace voren
