#pragma once
// Three-dimensional volumes on a regular grid: CT numbers, structure masks
// and doses. Voxel (i, j, k) is element i + j*SizeX + k*SizeX*SizeY; voxel i
// along x covers [xMin + i*resX, xMin + (i+1)*resX).
#include "model/Records.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace voren {

enum LengthInBytes : int32_t { lbNull, lbCT, lbStruct, lbDose };
enum KindOfData : int32_t { kodRaw, kodSTU, kodRawAndSTU };
enum Axes : int32_t { AxisX, AxisY, AxisZ, AxisXYZ };

// Bytes of one voxel or plane pixel of a kind: 0, 2, 8, 8.
int32_t VoxelByteSize(LengthInBytes kind);

struct TransformData {
    double sx = 0, sy = 0, sz = 0;
    double ax = 0, ay = 0, az = 0;
    double zx = 1, zy = 1, zz = 1;
    double omega = 0, theta = 0, phi = 0;
    std::array<double, 6> Orientation{1, 0, 1, 0, 1, 1};
    // The rule by which the CT import placed the images (CurrentFrameRule,
    // dose/PatientAxes.h); 0 when the header records none (an earlier version).
    int32_t FrameRule = 0;
};

// The fixed message of a volume error code (" Error: ...").
std::string VolumeErrorText(int32_t code);

// One axis of a trilinear sample: a continuous voxel coordinate clamped
// between the centres of the first and last voxel, split into a voxel, its
// neighbour and the neighbour's weight.
struct AxisSample {
    int32_t i, n;
    double w;
};
inline AxisSample SampleAxis(double u, int32_t count) {
    if (u < 0.5) u = 0.5;
    if (u > count - 0.5) u = count - 0.5;
    int32_t i = static_cast<int32_t>(u);
    if (i > count - 1) i = count - 1;
    const double d = u - i - 0.5;
    AxisSample s{i, i, 0};
    if (d < 0) {
        s.n = i - 1;
        s.w = -d;
    } else {
        s.n = i + 1;
        s.w = d;
    }
    if (s.n < 0 || s.n >= count) {
        s.n = i;
        s.w = 0;
    }
    return s;
}

// Trilinear interpolation of a dose buffer of sx * sxy-plane layout at the
// samples of the three axes.
inline double TrilinearDose(const double* d, int64_t sx, int64_t sxy, const AxisSample& a, const AxisSample& b,
                            const AxisSample& c) {
    const double* pz0 = d + c.i * sxy;
    const double* pz1 = d + c.n * sxy;
    const int64_t y0 = b.i * sx, y1 = b.n * sx;
    const double c00 = pz0[y0 + a.i] + a.w * (pz0[y0 + a.n] - pz0[y0 + a.i]);
    const double c10 = pz0[y1 + a.i] + a.w * (pz0[y1 + a.n] - pz0[y1 + a.i]);
    const double c01 = pz1[y0 + a.i] + a.w * (pz1[y0 + a.n] - pz1[y0 + a.i]);
    const double c11 = pz1[y1 + a.i] + a.w * (pz1[y1 + a.n] - pz1[y1 + a.i]);
    const double c0 = c00 + b.w * (c10 - c00);
    const double c1 = c01 + b.w * (c11 - c01);
    return c0 + c.w * (c1 - c0);
}

class TSlice;

class TVolume {
public:
    // Grid bounds in cm, in the order the constructors take them.
    struct Bounds {
        double xMin = 0, xMax = 0, yMin = 0, yMax = 0, zMin = 0, zMax = 0;
    };

    // Names only: no grid, no buffer.
    TVolume(std::string Path0, std::string Filename0);
    // Bounds and counts (voxel sizes from extent / count).
    TVolume(std::string Path0, std::string Filename0, const Bounds& b, int32_t Nx0, int32_t Ny0, int32_t Nz0,
            LengthInBytes BperVox0);
    // Bounds and voxel sizes (counts from extent / size, rounded up).
    TVolume(std::string Path0, std::string Filename0, const Bounds& b, double xRes, double yRes, double zRes,
            LengthInBytes BperVox0);
    // Bounds, voxel sizes and counts, taken as given.
    TVolume(std::string Path0, std::string Filename0, const Bounds& b, double xRes, double yRes, double zRes,
            int32_t Nx, int32_t Ny, int32_t Nz, LengthInBytes BperVox0);
    // The grid of another volume (bounds, counts, kind; voxel sizes recomputed).
    static std::unique_ptr<TVolume> CreateFrom(const TVolume& VOL);

    virtual ~TVolume();
    TVolume(const TVolume&) = delete;
    TVolume& operator=(const TVolume&) = delete;

    std::string Path;
    std::string FileName;
    int64_t SizeInBytes = 0;
    LengthInBytes BytesPerVox = lbNull;
    int32_t Error = 0;
    // The refusal of a damaged or unreadable file, naming it (and its line),
    // for the Error it was set with (SetErrorText).
    std::string ErrorText;
    int32_t ErrorTextCode = 0;
    void SetErrorText(std::string text) {
        ErrorText = std::move(text);
        ErrorTextCode = Error;
    }
    // The message of the current Error: its refusal text, else the code's text.
    std::string ErrorMessage() const;
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0, zMin = 0, zMax = 0;
    double resX = 0, resY = 0, resZ = 0;
    int32_t iOrg = 0, jOrg = 0, kOrg = 0;
    int32_t SizeX = 0, SizeY = 0, SizeZ = 0;
    double CurX = 0, CurY = 0, CurZ = 0;
    int32_t svX = 0, svY = 0, svZ = 0;
    int32_t svSizeX = 0, svSizeY = 0, svSizeZ = 0;
    TProgress Process;
    PolyPointer data;
    TransformData vTransform;
    int32_t UIDCount = 0;
    std::unique_ptr<std::vector<std::string>> UIDList;

    Bounds GetBounds() const { return {xMin, xMax, yMin, yMax, zMin, zMax}; }
    int64_t VoxelCount() const { return int64_t(SizeX) * int64_t(SizeY) * int64_t(SizeZ); }
    bool HasBuffer() const { return !data.empty(); }
    std::filesystem::path GetFullFileName() const;

    // Typed views of the buffer (nullptr unless it holds that kind).
    int16_t* ct() { return data.pi(); }
    const int16_t* ct() const { return data.pi(); }
    double* dose() { return data.pf(); }
    const double* dose() const { return data.pf(); }
    uint64_t* masks() { return reinterpret_cast<uint64_t*>(data.pc()); }
    const uint64_t* masks() const { return reinterpret_cast<const uint64_t*>(data.pc()); }

    // Reports the message of the current Error (macro console in macro mode,
    // else a message box); Error keeps its value.
    void ShowError() const;

    virtual void Assign(const TVolume& AnObj);
    // What Assign does, with AnObj's voxel buffer moved in instead of copied:
    // AnObj is left without a buffer.
    void AssignTaking(TVolume& AnObj);
    virtual void SaveToFile();
    virtual void LoadBuffer();
    virtual void LoadFromFile();
    virtual void CreateSlice(std::unique_ptr<TSlice>& vSlice, Axes axis0, int32_t vIndx0,
                             LengthInBytes BytesPerPix0, bool dataCopy);
    virtual void InsertASlice(const TSlice& vSlice, int32_t vIndx0);
    // What InsertASlice does, its error code returned (0, or 30 when the plane
    // does not fit) instead of set: it writes the voxels of plane vIndx0 and
    // nothing else, so calls for different planes may run at once.
    int32_t PutSlice(const TSlice& vSlice, int32_t vIndx0);
    virtual void SetMaxMin() {}
    virtual void Textify(std::vector<std::string>& Lines);
    // The header file's text: Textify's lines, each ended by CR LF.
    std::string HeaderText();
    virtual void Numerify(const std::vector<std::string>& Lines);
    virtual void CentreSubVolume();
    virtual void ResetSubVol();
    virtual bool ChangePath(const std::string& newPath, const std::string& nfName);

    void SaveBuffer();
    void LoadHeaderFromFile();
    // The header and voxel file as LoadFromFile would find them, without
    // reading the voxels: true when the header reads with a whole grid and the
    // voxel file holds every voxel (otherwise Error says why, as LoadFromFile
    // would set it).
    bool FilesWhole();

    // After a load: voxel sizes := extent / count, origin indices from the
    // bounds, sub-volume := the whole grid, cursor at the origin (the plane
    // cursor along z at the middle plane unless curZAtOrigin).
    void GridFromBounds(bool curZAtOrigin);

    // Voxel access: the linear index is tested (0 outside the buffer).
    double GetValueAtVoxel(int32_t i, int32_t j, int32_t k) const {
        const int64_t n = int64_t(i) + int64_t(j) * SizeX + int64_t(k) * SizeX * SizeY;
        if (n < 0 || n >= VoxelCount()) return 0;
        return ValueAtOffset(n);
    }
    double ValueAtOffset(int64_t n) const {
        switch (BytesPerVox) {
        case lbCT:
            return data.pi() ? data.pi()[n] : 0;
        case lbStruct:
            return masks() ? static_cast<double>(masks()[n]) : 0;
        case lbDose:
            return data.pf() ? data.pf()[n] : 0;
        default:
            return 0;
        }
    }
    void SetValueAtVoxel(int32_t i, int32_t j, int32_t k, double Value);
    // Trilinear interpolation between voxel centres; OutVol when the point is
    // outside the grid (result 0). The last voxel along each axis is sampled.
    double getValueAtPoint(double x, double y, double z, bool& OutVol) const;
    double getValueAtCircle(double x, double y, double z, bool& OutVol, bool SqFlg) const;

    void PackVoxs(int32_t nSizeX, int32_t nSizeY, int32_t nSizeZ);
    void GrowToFlt(int32_t nSizeX, int32_t nSizeY, int32_t nSizeZ, bool GeoAve);
    void Translate(double dx, double dy, double dz, bool track);
    // A new volume grown by whole planes around this one (x, y on both sides,
    // 2*dz planes at the upper z end); its Error tells whether it worked.
    std::unique_ptr<TVolume> Enlarge(int32_t dx, int32_t dy, int32_t dz) const;

protected:
    void InitNames(std::string Path0, std::string Filename0);
    // The part of Assign before the voxels: grid, kind, transform, UIDs.
    void AssignFields(const TVolume& AnObj);
    // Steps of the grid constructors after the counts are known.
    void FinishGrid(const Bounds& b, int32_t nx, int32_t ny, int32_t nz, double rx, double ry, double rz,
                    LengthInBytes kind);
    // Allocates a zero buffer of the kind for the current counts; false (Error 1) when refused.
    bool AllocateBuffer(bool zero = true);
    void FreeBuffer();
    // Takes a regridded buffer: new counts, voxel sizes times the ratios, origins divided by them.
    void AdoptRegrid(PolyPointer&& out, int32_t nx, int32_t ny, int32_t nz, double fx, double fy, double fz);
    // The ".ctvh"/".ctvb" files of the current names.
    std::filesystem::path HeaderFile() const;
    std::filesystem::path VoxelFile() const;
    // Reads the header at `file` into this volume (Numerify with checks); false on any error.
    bool ReadHeader(const std::filesystem::path& file);

private:
    std::filesystem::path headerRead_; // the file ReadHeader reads, for Numerify's refusal
};

// Bytes of a grid of nx * ny * nz voxels of `voxelBytes` each (all at least 0);
// false when the product does not fit in 64 bits.
bool GridByteCount(int64_t nx, int64_t ny, int64_t nz, int64_t voxelBytes, int64_t& bytes);

// Allocates `count` zero elements of the pixel or voxel kind into `p`, within
// the memory budget; false when refused.
bool AllocateVoxels(PolyPointer& p, LengthInBytes kind, int64_t count, bool zero = true);

} // namespace voren
