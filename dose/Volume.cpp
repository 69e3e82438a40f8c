/*
 * Keeps a regular 3D grid of CT numbers, dose values or 64-bit structure masks, and samples,
 * slices, resizes, shifts and pads it. Voxel (i, j, k) sits at i + j*SizeX + k*SizeX*SizeY in one
 * typed buffer. The grid constructors check their sizes and then hand over to FinishGrid, which
 * sets the geometry and allocates. CreateSlice and PutSlice work on the window given by
 * svX..svSizeZ, so that window has to be set before they run. Resizing fills a second buffer and
 * commits it through AdoptRegrid. Failures are left as a code in Error, which ErrorMessage turns
 * into text.
 */
#include "dose/Volume.h"

#include "dose/Slice.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace voren {

// A size of 0 means "no voxel storage"; AllocateVoxels relies on it to refuse lbNull and unknown
// kinds.
int32_t VoxelByteSize(LengthInBytes kind) {
    switch (kind) {
    case lbCT:
        return 2;
    case lbStruct:
        return 8;
    case lbDose:
        return 8;
    default:
        return 0;
    }
}

// Maps a code to its text without looking at any volume. Code 0 has no entry of its own, so it
// also yields the "Unknown" text; callers test Error before asking.
std::string VolumeErrorText(int32_t code) {
    switch (code) {
    case 1:
        return " Error: Not enough memory to create volume";
    case 2:
        return " Error: Dose file not found";
    case 3:
        return " Error: Not enough memory to create dose distribution";
    case 10:
        return " Error: Unable to open dose file";
    case 11: // the report ends in its last needed data line: cut while it was written
        return " Error: Dose file is incomplete";
    case 20:
    case 220: // a CT-model report line with fewer than two numbers
        return " Error: Wrong number of columns in dose file";
    case 21:
        return " Error: Dose file is corrupted";
    case 30:
        return " Error: Wrong slice index";
    case 31:
        return " Error: Not enough memory to create a slice";
    case 40:
        return " Error: Unable to load structures. The file is corrupt";
    case 41:
        return " Error: Unable to load structure contours";
    case 42:
        return " Error: Unable to save structure contours";
    case 100:
        return " Error: Wrong volume dimensions";
    case 101:
        return " Error: Wrong volume data format";
    case 102:
        return " Error: Trying to call an abstract method";
    case 103:
        return " Error: Unable to save the volume data";
    case 104:
        return " Error: Unable to load the volume data";
    case 105:
        return " Error: Unable to open the volume header";
    case 106:
        return " Error: Uncertainties are missing";
    case 107:
        return " Error: Not enough memory for the operation";
    case 108:
        return " Error: Unable to create temporal dose file";
    case 109:
        return " Error: Unable to execute denoiser";
    case 110:
        return " Error: Unable to load denoised dose file";
    case 111:
        return " Error: Denoiser found an error";
    case 112:
        return " Error: Dose uncertainty volume not found";
    default:
        return " Error: Unknown";
    }
}

// On every early refusal p is released, so a false result from these tests never leaves an old
// buffer behind that no longer matches the grid.
bool AllocateVoxels(PolyPointer& p, LengthInBytes kind, int64_t count, bool zero) {
    const int32_t bytes = VoxelByteSize(kind);
    if (bytes == 0 || count <= 0) {
        p.Release();
        return false;
    }
    // The budget is divided rather than count multiplied, because count * bytes could overflow 64
    // bits and slip under the limit.
    if (static_cast<uint64_t>(count) > MemoryBudgetBytes() / static_cast<uint64_t>(bytes)) {
        p.Release();
        return false;
    }
    // Kinds without a voxel size were turned away above, so the last branch can only be lbDose.
    PolyPointer::Kind k = kind == lbCT       ? PolyPointer::Kind::Int16
                          : kind == lbStruct ? PolyPointer::Kind::Int64
                                             : PolyPointer::Kind::Float64;
    return p.Allocate(k, static_cast<size_t>(count), zero);
}

namespace {
// Voxel sizes are kept on a 1e-8 cm grid (ties to even).
double RoundRes(double r) {
    double q = r / 1e-8;
    // Above 9e15, just under 2^53, a double has practically no fraction left to round, so r goes
    // back as it came. The same exit takes NaN and infinity, which have no integer form. In range,
    // 10.0 / 3 becomes 3.33333333.
    if (!std::isfinite(q) || std::fabs(q) > 9e15) return r;
    return static_cast<double>(Round(q)) * 1e-8;
}

// Distance from coordinate 0 to the lower bound in whole voxels: lower = -10 with res = 0.25 gives
// 40. The sign of lower is dropped, and a zero, negative or NaN res gives 0 instead of a division.
int32_t OrgIndex(double lower, double res) {
    if (!(res > 0)) return 0;
    return ClampTruncToInt32(std::fabs(lower) / res, 0, INT32_MAX);
}
} // namespace

void TVolume::InitNames(std::string Path0, std::string Filename0) {
    Path = std::move(Path0);
    FileName = std::move(Filename0);
}

// Only names the volume and clears the orientation; no grid is set up and no buffer allocated
// here.
TVolume::TVolume(std::string Path0, std::string Filename0) {
    InitNames(std::move(Path0), std::move(Filename0));
    vTransform.Orientation = {0, 0, 0, 0, 0, 0};
}

// Takes the counts as given and derives the voxel size: -10 to 10 in 40 voxels gives 0.5. An axis
// of zero extent is refused because its voxel size would be 0, and later divisions use it. Bounds
// in reverse order pass, since the extent is taken as an absolute value.
TVolume::TVolume(std::string Path0, std::string Filename0, const Bounds& b, int32_t Nx0, int32_t Ny0,
                 int32_t Nz0, LengthInBytes BperVox0) {
    InitNames(std::move(Path0), std::move(Filename0));
    if (Nx0 <= 0 || Ny0 <= 0 || Nz0 <= 0 || b.xMax == b.xMin || b.yMax == b.yMin || b.zMax == b.zMin) {
        Error = 100;
        return;
    }
    FinishGrid(b, Nx0, Ny0, Nz0, std::fabs(b.xMax - b.xMin) / Nx0, std::fabs(b.yMax - b.yMin) / Ny0,
               std::fabs(b.zMax - b.zMin) / Nz0, BperVox0);
}

namespace {
// Trunc(|extent / res|), plus one when the quotient has a fractional part; -1 when unusable.
int32_t CountFromRes(double lo, double hi, double res) {
    // A zero res makes the quotient infinite or NaN, which the next test turns into -1. The limit
    // of 2e9 keeps the cast and the ++n below inside int32. An extent of 10 with res 3 gives 3.33
    // and so 4 voxels; 0.3 with 0.1 comes out a hair under 3 and is still lifted to 3.
    double q = std::fabs((hi - lo) / res);
    if (!std::isfinite(q) || q > 2e9) return -1;
    int32_t n = static_cast<int32_t>(q);
    if (q - n > 0) ++n;
    return n;
}
} // namespace

// Takes the voxel size as given and derives the counts. At least two voxels per axis are required,
// which also catches the -1 of CountFromRes. The bounds are stored as passed: 10 cm at res 3 makes
// 4 voxels, while xMax stays at xMin + 10.
TVolume::TVolume(std::string Path0, std::string Filename0, const Bounds& b, double xRes, double yRes,
                 double zRes, LengthInBytes BperVox0) {
    InitNames(std::move(Path0), std::move(Filename0));
    const int32_t nx = CountFromRes(b.xMin, b.xMax, xRes), ny = CountFromRes(b.yMin, b.yMax, yRes),
                  nz = CountFromRes(b.zMin, b.zMax, zRes);
    if (nx < 2 || ny < 2 || nz < 2) {
        Error = 100;
        return;
    }
    FinishGrid(b, nx, ny, nz, xRes, yRes, zRes, BperVox0);
}

// Bounds, voxel sizes and counts are all stored as passed, with no test that they agree; that is
// up to the caller. Only counts below 2 are refused.
TVolume::TVolume(std::string Path0, std::string Filename0, const Bounds& b, double xRes, double yRes,
                 double zRes, int32_t Nx, int32_t Ny, int32_t Nz, LengthInBytes BperVox0) {
    InitNames(std::move(Path0), std::move(Filename0));
    if (Nx < 2 || Ny < 2 || Nz < 2) {
        Error = 100;
        return;
    }
    FinishGrid(b, Nx, Ny, Nz, xRes, yRes, zRes, BperVox0);
}

// Makes a new volume with the same names, bounds, counts and voxel kind, but copies neither voxel
// values nor UIDs. The voxel size is worked out again from bounds and counts, and the sub-volume
// is the whole grid.
std::unique_ptr<TVolume> TVolume::CreateFrom(const TVolume& VOL) {
    return std::make_unique<TVolume>(VOL.Path, VOL.FileName, VOL.GetBounds(), VOL.SizeX, VOL.SizeY, VOL.SizeZ,
                                     VOL.BytesPerVox);
}

// Shared end of the grid constructors; the order matters. The sizes and BytesPerVox must be in
// place before AllocateBuffer reads them, the rounded voxel sizes before OrgIndex divides by them,
// and the counts before ResetSubVol copies them. Any tracked shift, orientation and UID list is
// dropped.
void TVolume::FinishGrid(const Bounds& b, int32_t nx, int32_t ny, int32_t nz, double rx, double ry, double rz,
                         LengthInBytes kind) {
    Error = 0;
    vTransform = TransformData{};
    SizeX = nx;
    SizeY = ny;
    SizeZ = nz;
    BytesPerVox = kind;
    xMin = b.xMin;
    xMax = b.xMax;
    yMin = b.yMin;
    yMax = b.yMax;
    zMin = b.zMin;
    zMax = b.zMax;
    resX = RoundRes(rx);
    resY = RoundRes(ry);
    resZ = RoundRes(rz);
    iOrg = OrgIndex(xMin, resX);
    jOrg = OrgIndex(yMin, resY);
    kOrg = OrgIndex(zMin, resZ);
    ResetSubVol();
    CurX = iOrg;
    CurY = jOrg;
    CurZ = SizeZ / 2;
    UIDList.reset();
    UIDCount = 0;
    // Falling back to lbNull marks the volume as having no voxels, so the switches on BytesPerVox
    // do not reach for a buffer that was never obtained.
    if (!AllocateBuffer()) {
        BytesPerVox = lbNull;
        Error = 1;
    }
}

// A volume of kind lbNull counts as success with an empty buffer: it carries geometry alone.
// SizeInBytes is then 0.
bool TVolume::AllocateBuffer(bool zero) {
    SizeInBytes = VoxelCount() * VoxelByteSize(BytesPerVox);
    if (BytesPerVox == lbNull) {
        data.Release();
        return true;
    }
    return AllocateVoxels(data, BytesPerVox, VoxelCount(), zero);
}

void TVolume::FreeBuffer() {
    data.Release();
}

TVolume::~TVolume() = default;

// Deep copy. Without the self test, the release below would destroy the very data about to be
// copied. The fields go first because the allocation uses the BytesPerVox just taken over.
void TVolume::Assign(const TVolume& AnObj) {
    if (&AnObj == this) return;
    AssignFields(AnObj);
    data.Release();
    if (AnObj.HasBuffer()) {
        // If memory runs out, the geometry has been taken over but the volume has no buffer, so
        // HasBuffer tells whether the voxels came along.
        if (AllocateVoxels(data, BytesPerVox, AnObj.VoxelCount()))
            CopyBufferBytes(data.p(), AnObj.data.p(), std::min(data.byteSize(), AnObj.data.byteSize()));
    }
}

// Same fields as Assign, but the buffer changes owner instead of being duplicated, so no second
// block of memory is needed. AnObj keeps its geometry and ends without voxels.
void TVolume::AssignTaking(TVolume& AnObj) {
    if (&AnObj == this) return;
    AssignFields(AnObj);
    data = std::move(AnObj.data);
    AnObj.data.Release();
}

// Copies geometry, transform and UIDs, not the buffer. Path, FileName, Error, the cursor, the
// origin indices and the sub-volume keep this object's own values.
void TVolume::AssignFields(const TVolume& AnObj) {
    xMin = AnObj.xMin;
    xMax = AnObj.xMax;
    yMin = AnObj.yMin;
    yMax = AnObj.yMax;
    zMin = AnObj.zMin;
    zMax = AnObj.zMax;
    SizeX = AnObj.SizeX;
    SizeY = AnObj.SizeY;
    SizeZ = AnObj.SizeZ;
    BytesPerVox = AnObj.BytesPerVox;
    resX = AnObj.resX;
    resY = AnObj.resY;
    resZ = AnObj.resZ;
    SizeInBytes = AnObj.SizeInBytes;
    // The orientation belongs to the target: it is put aside while the rest of the transform,
    // including the tracked shift, is overwritten, and then restored.
    const auto orientation = vTransform.Orientation;
    vTransform = AnObj.vTransform;
    vTransform.Orientation = orientation;
    UIDCount = AnObj.UIDCount;
    if (AnObj.UIDList) {
        if (!UIDList) UIDList = std::make_unique<std::vector<std::string>>();
        *UIDList = *AnObj.UIDList;
    }
}

std::filesystem::path TVolume::GetFullFileName() const {
    return std::filesystem::path(Path) / FileName;
}

// ErrorText is used only while ErrorTextCode still equals Error. A detailed text stored for an
// earlier failure is thus not shown for a later one with another code; that one gets the standard
// text.
std::string TVolume::ErrorMessage() const {
    return Error != 0 && Error == ErrorTextCode && !ErrorText.empty() ? ErrorText : VolumeErrorText(Error);
}

void TVolume::ShowError() const {
    ReportToUser(koError, ErrorMessage());
}

void TVolume::SetValueAtVoxel(int32_t i, int32_t j, int32_t k, double Value) {
    // Widened to 64 bits before multiplying, since large grids exceed int32. The range test below
    // covers this combined index only, so i and j within their own axes are the caller's duty:
    // with SizeX = 10, (10, 0, 0) is the same n as (0, 1, 0).
    const int64_t n = int64_t(i) + int64_t(j) * SizeX + int64_t(k) * SizeX * SizeY;
    if (n < 0 || n >= VoxelCount()) return;
    switch (BytesPerVox) {
    case lbCT:
        // Keeps the low 16 bits, so values outside int16 wrap instead of being clamped: 40000 is
        // stored as -25536. Fractions are cut off towards zero.
        if (ct()) ct()[n] = static_cast<int16_t>(static_cast<uint16_t>(Trunc(Value) & 0xFFFF));
        break;
    case lbStruct:
        if (masks()) masks()[n] = static_cast<uint64_t>(Trunc(Value));
        break;
    case lbDose:
        if (dose()) dose()[n] = Value;
        break;
    default:
        break;
    }
}

// Trilinear value at a point in space: position to voxel units, then blending along x, then y,
// then z. A point outside gives 0 with OutVol set, so 0 alone does not tell outside from an empty
// voxel.
double TVolume::getValueAtPoint(double x, double y, double z, bool& OutVol) const {
    const double u = (x - xMin) / resX, v = (y - yMin) / resY, w = (z - zMin) / resZ;
    // Written as a negated "inside" so that a NaN coordinate, for which each comparison is false,
    // counts as outside. The upper edge is excluded: x = xMax on an exact grid gives u = SizeX and
    // is outside.
    OutVol = !(u >= 0 && u < SizeX && v >= 0 && v < SizeY && w >= 0 && w < SizeZ);
    if (OutVol) return 0;
    const AxisSample a = SampleAxis(u, SizeX), b = SampleAxis(v, SizeY), c = SampleAxis(w, SizeZ);
    // The clamped indices lie inside the grid: typed reads without range tests.
    const int64_t sx = SizeX, sxy = int64_t(SizeX) * SizeY;
    if (const double* d = dose(); d && BytesPerVox == lbDose) return TrilinearDose(d, sx, sxy, a, b, c);
    auto val = [&](int32_t i, int32_t j, int32_t k) { return GetValueAtVoxel(i, j, k); };
    const double c00 = val(a.i, b.i, c.i) + a.w * (val(a.n, b.i, c.i) - val(a.i, b.i, c.i));
    const double c10 = val(a.i, b.n, c.i) + a.w * (val(a.n, b.n, c.i) - val(a.i, b.n, c.i));
    const double c01 = val(a.i, b.i, c.n) + a.w * (val(a.n, b.i, c.n) - val(a.i, b.i, c.n));
    const double c11 = val(a.i, b.n, c.n) + a.w * (val(a.n, b.n, c.n) - val(a.i, b.n, c.n));
    const double c0 = c00 + b.w * (c10 - c00);
    const double c1 = c01 + b.w * (c11 - c01);
    return c0 + c.w * (c1 - c0);
}

// Averages over a half circle around the z axis when the point lies on the x or y axis; any other
// point is sampled directly. For x = y = 0 both runs are made and the second result stands.
double TVolume::getValueAtCircle(double x, double y, double z, bool& OutVol, bool SqFlg) const {
    if (x != 0 && y != 0) return getValueAtPoint(x, y, z, OutVol);
    const double r2 = x * x + y * y;
    double result = 0;
    auto run = [&](double lim, double step, bool alongX) {
        double sum = 0;
        if (step > 0) {
            // Steps t along one axis and finds the other coordinate from the radius. The max with
            // 0 absorbs rounding that would put a negative number under the root at the ends.
            // OutVol is rewritten by each sample, so after the loop it describes the last one.
            for (double t = -lim; t <= lim; t += step) {
                const double h = std::sqrt(std::max(0.0, r2 - t * t));
                const double s = alongX ? getValueAtPoint(t, h, z, OutVol) : getValueAtPoint(h, t, z, OutVol);
                if (!OutVol) sum += SqFlg ? s * s : s;
            }
        }
        if (SqFlg) sum = std::sqrt(sum);
        // Equals 2*lim*step + step*step. For lim = 2 and step = 0.5 the loop takes 9 samples and
        // div is 2.25, that is 9 * step * step. Samples outside the volume add nothing to the sum
        // but are not taken off this divisor.
        const double div = (lim + step) * (lim + step) - lim * lim;
        return div != 0 ? sum / div : 0.0;
    };
    if (y == 0) result = run(x, resX, true);
    if (x == 0) result = run(y, resY, false);
    return result;
}

// Moves the window so that the cursor is in its middle, without changing svSizeX, svSizeY or
// svSizeZ.
void TVolume::CentreSubVolume() {
    auto centre = [](double cur, int32_t extent, int32_t count) {
        // A window as large as the axis or larger starts at 0. Otherwise the start is pushed back
        // into the grid at both ends: with 10 of 100 voxels, a cursor at 50 gives 45, at 3 gives 0
        // and at 98 gives 90.
        if (extent >= count) return 0;
        int32_t s = ClampTruncToInt32(cur - extent / 2.0, INT32_MIN, INT32_MAX);
        if (s < 0) s = 0;
        if (s > count - extent) s = count - extent;
        return s;
    };
    svX = centre(CurX, svSizeX, SizeX);
    svY = centre(CurY, svSizeY, SizeY);
    svZ = centre(CurZ, svSizeZ, SizeZ);
}

void TVolume::ResetSubVol() {
    svX = svY = svZ = 0;
    svSizeX = SizeX;
    svSizeY = SizeY;
    svSizeZ = SizeZ;
}

// Cuts one plane through the sub-volume, normal to axis0, at grid index vIndx0. The old slice is
// destroyed first and the new one handed over only at the end, so vSlice is empty after each
// failure and Error tells why. With dataCopy false only the geometry is set up.
void TVolume::CreateSlice(std::unique_ptr<TSlice>& vSlice, Axes axis0, int32_t vIndx0,
                          LengthInBytes BytesPerPix0, bool dataCopy) {
    Error = 0;
    DestroySlice(vSlice);
    if (vIndx0 < 0 || axis0 == AxisXYZ) {
        Error = 30;
        return;
    }
    int32_t W, H, normalCount, svW, svH, countW, countH;
    double resW, resH, lowW, lowH;
    switch (axis0) {
    case AxisX:
        // An AxisX plane has its width along z and its height along y. PutSlice reads AxisX planes
        // in another layout, so a plane cut here is not in the form it expects for that axis.
        W = svSizeZ, H = svSizeY, resW = resZ, resH = resY, lowW = zMin + svZ * resZ,
        lowH = yMin + svY * resY;
        normalCount = SizeX, svW = svZ, svH = svY, countW = SizeZ, countH = SizeY;
        break;
    case AxisY:
        W = svSizeX, H = svSizeZ, resW = resX, resH = resZ, lowW = xMin + svX * resX,
        lowH = zMin + svZ * resZ;
        normalCount = SizeY, svW = svX, svH = svZ, countW = SizeX, countH = SizeZ;
        break;
    default:
        W = svSizeX, H = svSizeY, resW = resX, resH = resY, lowW = xMin + svX * resX,
        lowH = yMin + svY * resY;
        normalCount = SizeZ, svW = svX, svH = svY, countW = SizeX, countH = SizeY;
        break;
    }
    // Voxels between coordinate 0 and the slice's lower edge: low = -5, n = 20 and res = 0.5 give
    // a span of 10 and an origin of 10. A span of 0 would divide by zero and yields 0.
    auto org = [](double low, int32_t n, double res) {
        const double span = std::fabs((low + n * res) - low);
        return span > 0 ? ClampTruncToInt32(std::fabs(low) * n / span, 0, INT32_MAX) : 0;
    };
    const int32_t orgW = org(lowW, W, resW), orgH = org(lowH, H, resH);
    const bool fits = vIndx0 < normalCount && svW + W <= countW && svH + H <= countH;
    // The index and window matter only when voxels are read, so a slice without data may be made
    // for a plane the grid does not have.
    if (!fits && dataCopy) {
        Error = 30;
        return;
    }
    auto s = std::make_unique<TSlice>(axis0, W, H, resW, resH, orgW, orgH, BytesPerPix0);
    if (s->Error != 0) {
        Error = 31;
        return;
    }
    if (dataCopy && HasBuffer()) {
        // Mask to mask is copied word for word, because a 64-bit mask using more than 53
        // significant bits has no exact form as a double.
        const bool bits = BytesPerVox == lbStruct && BytesPerPix0 == lbStruct;
        for (int32_t r = 0; r < H; ++r)
            for (int32_t c = 0; c < W; ++c) {
                int32_t i, j, k;
                if (axis0 == AxisX)
                    i = vIndx0, j = svY + r, k = svZ + c;
                else if (axis0 == AxisY)
                    i = svX + c, j = vIndx0, k = svZ + r;
                else
                    i = svX + c, j = svY + r, k = vIndx0;
                const int64_t off = int64_t(c) + int64_t(r) * W;
                if (bits)
                    s->masks()[off] = masks()[int64_t(i) + int64_t(j) * SizeX + int64_t(k) * SizeX * SizeY];
                else
                    s->SetValueAtOffset(off, GetValueAtVoxel(i, j, k));
            }
    }
    vSlice = std::move(s);
}

// Error is overwritten either way: a plane that fits clears whatever code was there, including
// that of a plane refused just before.
void TVolume::InsertASlice(const TSlice& vSlice, int32_t vIndx0) {
    Error = PutSlice(vSlice, vIndx0);
}

// Writes a plane into the sub-volume's section at vIndx0 and returns 0 or 30. Error is left alone,
// which is the difference from InsertASlice. Each refusal happens before the first write, so a
// refused plane changes nothing.
int32_t TVolume::PutSlice(const TSlice& vSlice, int32_t vIndx0) {
    if (vIndx0 < 0) return 30;
    bool fits;
    switch (vSlice.axis) {
    case AxisX:
        fits = vIndx0 < SizeX && vSlice.Wdt + svY <= SizeY && vSlice.Hgt + svZ <= SizeZ &&
               int64_t(vSlice.Wdt) * vSlice.Hgt >= int64_t(svSizeY) * svSizeZ;
        break;
    case AxisY:
        fits = vIndx0 < SizeY && vSlice.Wdt + svX <= SizeX && vSlice.Hgt + svZ <= SizeZ &&
               vSlice.Wdt >= svSizeX && vSlice.Hgt >= svSizeZ;
        break;
    case AxisZ:
        fits = vIndx0 < SizeZ && vSlice.Wdt + svX <= SizeX && vSlice.Hgt + svY <= SizeY &&
               vSlice.Wdt >= svSizeX && vSlice.Hgt >= svSizeY;
        break;
    default:
        fits = false;
    }
    // A plane smaller than the sub-volume's cross-section is refused.
    if (!fits || !HasBuffer() || vSlice.data.empty()) return 30;
    const int64_t sx = SizeX, sxy = int64_t(SizeX) * SizeY;
    // Planes of the volume's own kind: whole rows copied, each value as it is
    // (what SetValueAtVoxel stores of it). The plane's rows are svSize wide.
    const auto rows = [&](auto* dst, const auto* src) {
        switch (vSlice.axis) {
        case AxisY:
            for (int32_t r = 0; r < svSizeZ; ++r)
                std::copy_n(src + int64_t(r) * svSizeX, svSizeX, dst + svX + vIndx0 * sx + (svZ + r) * sxy);
            break;
        case AxisZ:
            for (int32_t r = 0; r < svSizeY; ++r)
                std::copy_n(src + int64_t(r) * svSizeX, svSizeX, dst + svX + (svY + r) * sx + vIndx0 * sxy);
            break;
        default: // AxisX: width along y in reverse order, height along z
            for (int32_t r = 0; r < svSizeZ; ++r)
                for (int32_t n = 0; n < svSizeY; ++n)
                    dst[vIndx0 + (svY + n) * sx + (svZ + r) * sxy] = src[int64_t(r) * svSizeY + (svSizeY - 1 - n)];
            break;
        }
    };
    // (A sub-volume reaching out of the grid takes the voxel by voxel way.)
    const bool inside = svX >= 0 && svY >= 0 && svZ >= 0 && svSizeX >= 0 && svSizeY >= 0 && svSizeZ >= 0 &&
                        int64_t(svX) + svSizeX <= SizeX && int64_t(svY) + svSizeY <= SizeY &&
                        int64_t(svZ) + svSizeZ <= SizeZ;
    if (inside && BytesPerVox == lbCT && vSlice.BytesPerPix == lbCT && ct() && vSlice.ct()) {
        rows(ct(), vSlice.ct());
        return 0;
    }
    if (inside && BytesPerVox == lbDose && vSlice.BytesPerPix == lbDose && dose() && vSlice.dose()) {
        rows(dose(), vSlice.dose());
        return 0;
    }
    if (inside && BytesPerVox == lbStruct && vSlice.BytesPerPix == lbStruct && masks() && vSlice.masks()) {
        rows(masks(), vSlice.masks());
        return 0;
    }
    // Reached when the kinds differ or the window leaves the grid. Masks still bypass
    // SetValueAtVoxel, whose double parameter would lose bits; other values are converted there,
    // so a dose of 99.7 put into a CT volume becomes 99.
    const bool bits = BytesPerVox == lbStruct && vSlice.BytesPerPix == lbStruct;
    auto put = [&](int32_t i, int32_t j, int32_t k, int64_t off) {
        if (bits) {
            const int64_t n = int64_t(i) + int64_t(j) * SizeX + int64_t(k) * SizeX * SizeY;
            if (n >= 0 && n < VoxelCount()) masks()[n] = vSlice.masks()[off];
        } else {
            SetValueAtVoxel(i, j, k, vSlice.GetValueAtOffset(off));
        }
    };
    switch (vSlice.axis) {
    case AxisY:
        for (int32_t r = 0; r < svSizeZ; ++r)
            for (int32_t c = 0; c < svSizeX; ++c) put(svX + c, vIndx0, svZ + r, c + int64_t(r) * svSizeX);
        break;
    case AxisZ:
        for (int32_t r = 0; r < svSizeY; ++r)
            for (int32_t c = 0; c < svSizeX; ++c) put(svX + c, svY + r, vIndx0, c + int64_t(r) * svSizeX);
        break;
    default: // AxisX: width along y in reverse order, height along z
        for (int32_t r = 0; r < svSizeZ; ++r)
            for (int32_t n = 0; n < svSizeY; ++n)
                put(vIndx0, svY + n, svZ + r, int64_t(r) * svSizeY + (svSizeY - 1 - n));
        break;
    }
    return 0;
}

// Commits a finished regrid; fx, fy and fz are old count over new count. Halving 512 voxels gives
// fx = 2, so a voxel size of 0.1 becomes 0.2 and an origin index of 100 becomes 50. The bounds are
// not touched, as the same space is only divided differently. Callers come here last, because
// their loops still read the old buffer and sizes.
void TVolume::AdoptRegrid(PolyPointer&& out, int32_t nx, int32_t ny, int32_t nz, double fx, double fy,
                          double fz) {
    data = std::move(out);
    Error = 0;
    resX *= fx;
    resY *= fy;
    resZ *= fz;
    iOrg = ClampTruncToInt32(iOrg / fx, 0, INT32_MAX);
    jOrg = ClampTruncToInt32(jOrg / fy, 0, INT32_MAX);
    kOrg = ClampTruncToInt32(kOrg / fz, 0, INT32_MAX);
    SizeX = svSizeX = nx;
    SizeY = svSizeY = ny;
    SizeZ = svSizeZ = nz;
    SizeInBytes = VoxelCount() * VoxelByteSize(BytesPerVox);
}

// Shrinks a CT volume by weighted averaging over blocks of old voxels. A volume without CT data, a
// count below 1 or a request to grow on some axis returns with Error 0 and leaves the volume as it
// was.
void TVolume::PackVoxs(int32_t nSizeX, int32_t nSizeY, int32_t nSizeZ) {
    Error = 0;
    if (nSizeX <= 0 || nSizeY <= 0 || nSizeZ <= 0 || !ct()) return;
    const double fx = double(SizeX) / nSizeX, fy = double(SizeY) / nSizeY, fz = double(SizeZ) / nSizeZ;
    if (fx < 1 || fy < 1 || fz < 1) return;
    // Set in advance so that the return on a failed allocation carries it; AdoptRegrid clears it
    // once the new grid is in place.
    Error = 1;
    PolyPointer out;
    const int64_t total = int64_t(nSizeX) * nSizeY * nSizeZ;
    if (!AllocateVoxels(out, lbCT, total)) return;

    // Old voxels of each block along one axis with their weights, in units of
    // old voxels. A whole-number ratio r gives blocks of exactly r voxels of
    // weight 1. Otherwise block b ends at the edge (b + 1) * ratio; its first
    // old voxel is the previous block's last, so a voxel on a boundary serves
    // both blocks, and voxel n weighs min(1, edge - n). The bounds and weights
    // are taken with a tolerance, so that rounding neither drops a voxel from
    // a block nor gives a whole voxel a weight just below 1.
    struct Block {
        std::vector<std::pair<int32_t, double>> items;
    };
    auto blocks = [](int32_t count, int32_t newCount) {
        std::vector<Block> out;
        constexpr double tol = 1e-9;
        if (count % newCount == 0) {
            const int32_t r = count / newCount;
            for (int32_t b = 0; b < newCount; ++b) {
                Block blk;
                for (int32_t n = b * r; n < (b + 1) * r; ++n) blk.items.push_back({n, 1.0});
                out.push_back(std::move(blk));
            }
            return out;
        }
        const double ratio = double(count) / newCount;
        int32_t first = 0;
        // For 5 voxels into 2 the ratio is 2.5. Block 0 ends at 2.5 and takes voxels 0 and 1 with
        // weight 1 and voxel 2 with 0.5. Block 1 starts at voxel 2 again and takes 2, 3 and 4 with
        // weight 1. The weights sum to 2.5 and 3, which is why the mean is divided by the summed
        // weights and not by the ratio.
        for (int32_t b = 0; b * ratio < count - tol; ++b) {
            const double edge = (b + 1) * ratio;
            const int32_t last = ClampTruncToInt32(edge + tol, 0, count - 1);
            Block blk;
            for (int32_t n = first; n <= last; ++n) {
                double w = std::min(1.0, edge - n);
                if (w > 1 - tol) w = 1;
                if (w > tol) blk.items.push_back({n, w});
            }
            out.push_back(std::move(blk));
            first = last;
        }
        return out;
    };
    const auto bx = blocks(SizeX, nSizeX), by = blocks(SizeY, nSizeY), bz = blocks(SizeZ, nSizeZ);
    const int16_t* src = ct();
    int16_t* dst = out.pi();
    for (size_t kz = 0; kz < bz.size(); ++kz)
        for (size_t ky = 0; ky < by.size(); ++ky)
            for (size_t kx = 0; kx < bx.size(); ++kx) {
                const int64_t o = int64_t(kx) + int64_t(ky) * nSizeX + int64_t(kz) * nSizeX * nSizeY;
                // A surplus block from rounding would otherwise be written into the next row or
                // past the end of the buffer.
                if (kx >= size_t(nSizeX) || ky >= size_t(nSizeY) || kz >= size_t(nSizeZ) || o >= total)
                    continue;
                double sum = 0, wsum = 0;
                for (const auto& [k, wk] : bz[kz].items)
                    for (const auto& [j, wj] : by[ky].items)
                        for (const auto& [i, wi] : bx[kx].items) {
                            const double w = wi * wj * wk;
                            sum += w * src[int64_t(i) + int64_t(j) * SizeX + int64_t(k) * SizeX * SizeY];
                            wsum += w;
                        }
                if (wsum <= 0) wsum = 1;
                // The mean rounded to the nearest CT number (a truncation would
                // turn a mean of v - 1e-13 into v - 1).
                dst[o] = static_cast<int16_t>(ClampRoundToInt32(sum / wsum, INT16_MIN, INT16_MAX));
            }
    AdoptRegrid(std::move(out), nSizeX, nSizeY, nSizeZ, fx, fy, fz);
}

// Refines a dose volume to a denser grid. Requests to shrink an axis, and volumes without dose
// data, return with Error 0 and no change. GeoAve replaces interpolation by the root mean square
// of the eight surrounding voxels.
void TVolume::GrowToFlt(int32_t nSizeX, int32_t nSizeY, int32_t nSizeZ, bool GeoAve) {
    Error = 0;
    if (nSizeX <= 0 || nSizeY <= 0 || nSizeZ <= 0 || !dose()) return;
    const double fx = double(SizeX) / nSizeX, fy = double(SizeY) / nSizeY, fz = double(SizeZ) / nSizeZ;
    if (fx > 1 || fy > 1 || fz > 1) return;
    Error = 1;
    PolyPointer out;
    const int64_t total = int64_t(nSizeX) * nSizeY * nSizeZ;
    if (!AllocateVoxels(out, lbDose, total)) return;
    const double nrx = resX * fx, nry = resY * fy, nrz = resZ * fz;
    // One output position along one axis: i and n are the old voxels on either side, f is the
    // fraction of the way from i to n, and out is the new index it is stored at.
    struct Corner {
        int32_t i, n;
        double f;
        int32_t out;
    };
    auto corners = [](double lo, double hi, double oldRes, double newRes, int32_t count, int32_t newCount) {
        std::vector<Corner> v;
        // Both ends are included, so there is usually one position more than new voxels. The 1e-9
        // keeps the last one when the quotient falls just short of a whole number, and the cap in
        // the loop bounds the work when the extent is far larger than newCount steps.
        const int64_t steps = static_cast<int64_t>(std::floor((hi - lo) / newRes + 1e-9)) + 1;
        for (int64_t s = 0; s < steps && s <= int64_t(newCount) * 4 + 4; ++s) {
            const double p = lo + s * newRes;
            if (p > hi) break;
            // Growing 5 voxels of size 2 to 10 of size 1: step 3 gives q = 1.5, halfway between
            // old voxels 1 and 2. Step 10 gives q = 5, beyond the last voxel, so it takes voxel 4
            // alone and its out is held at 9, the same as step 9.
            const double q = (p - lo) / oldRes;
            int32_t i = ClampTruncToInt32(q, 0, INT32_MAX);
            Corner c{i, i + 1, q - i, 0};
            if (i >= count) {
                c.i = count - 1;
                c.n = count - 1;
                c.f = 0;
            } else if (i + 1 >= count) {
                c.n = i;
                c.f = 0;
            }
            c.out = std::min<int32_t>(static_cast<int32_t>(Round((p - lo) / newRes)), newCount - 1);
            v.push_back(c);
        }
        return v;
    };
    const auto cx = corners(xMin, xMax, resX, nrx, SizeX, nSizeX);
    const auto cy = corners(yMin, yMax, resY, nry, SizeY, nSizeY);
    const auto cz = corners(zMin, zMax, resZ, nrz, SizeZ, nSizeZ);
    const double* src = dose();
    double* dst = out.pf();
    auto at = [&](int32_t i, int32_t j, int32_t k) {
        return src[int64_t(i) + int64_t(j) * SizeX + int64_t(k) * SizeX * SizeY];
    };
    // Output planes in parallel. Where several corners land on one output
    // plane the last one's values stay, as in one pass in order: only that one
    // is computed.
    std::vector<size_t> planes;
    for (size_t a = 0; a < cz.size(); ++a)
        if (a + 1 == cz.size() || std::none_of(cz.begin() + std::ptrdiff_t(a) + 1, cz.end(),
                                                [&](const Corner& c) { return c.out == cz[a].out; }))
            planes.push_back(a);
#pragma omp parallel for schedule(dynamic) if (total >= 65536)
    // Each entry of planes has its own output plane, so the threads write to separate memory and
    // need no lock.
    for (size_t a = 0; a < planes.size(); ++a) {
        const Corner& z = cz[planes[a]];
        for (const Corner& y : cy)
            for (const Corner& x : cx) {
                double v;
                if (!GeoAve) {
                    const double c00 = at(x.i, y.i, z.i) + x.f * (at(x.n, y.i, z.i) - at(x.i, y.i, z.i));
                    const double c10 = at(x.i, y.n, z.i) + x.f * (at(x.n, y.n, z.i) - at(x.i, y.n, z.i));
                    const double c01 = at(x.i, y.i, z.n) + x.f * (at(x.n, y.i, z.n) - at(x.i, y.i, z.n));
                    const double c11 = at(x.i, y.n, z.n) + x.f * (at(x.n, y.n, z.n) - at(x.i, y.n, z.n));
                    const double c0 = c00 + y.f * (c10 - c00), c1 = c01 + y.f * (c11 - c01);
                    v = c0 + z.f * (c1 - c0);
                } else {
                    // The fractions x.f, y.f and z.f play no part here; all eight corners count
                    // equally. At the upper border i and n are the same voxel, which then enters
                    // more than once, so dividing by 8 stays right.
                    double s = 0;
                    for (int32_t kk : {z.i, z.n})
                        for (int32_t jj : {y.i, y.n})
                            for (int32_t ii : {x.i, x.n}) s += at(ii, jj, kk) * at(ii, jj, kk);
                    v = std::sqrt(s / 8);
                }
                if (x.out < 0 || y.out < 0 || z.out < 0) continue;
                dst[int64_t(x.out) + int64_t(y.out) * nSizeX + int64_t(z.out) * nSizeX * nSizeY] = v;
            }
    }
    AdoptRegrid(std::move(out), nSizeX, nSizeY, nSizeZ, fx, fy, fz);
}

// Shifts the grid in space by moving its bounds; voxel values and sizes stay. The origin indices
// depend on the lower bounds and are derived again. With track set the shift is also summed in
// vTransform, so repeated calls add up.
void TVolume::Translate(double dx, double dy, double dz, bool track) {
    xMin += dx;
    xMax += dx;
    yMin += dy;
    yMax += dy;
    zMin += dz;
    zMax += dz;
    iOrg = OrgIndex(xMin, resX);
    jOrg = OrgIndex(yMin, resY);
    kOrg = OrgIndex(zMin, resZ);
    if (track) {
        vTransform.sx += dx;
        vTransform.sy += dy;
        vTransform.sz += dz;
    }
}

// Returns a larger copy. x and y grow by dx and dy voxels on both sides, while zMin stays and zMax
// rises by 2 * dz voxels. With dx = 2 and resX = 0.5, xMin drops by 1 and xMax rises by 1. If the
// new grid cannot be made, it is returned at once with its Error set.
std::unique_ptr<TVolume> TVolume::Enlarge(int32_t dx, int32_t dy, int32_t dz) const {
    Bounds b{xMin - resX * dx,    xMax + resX * dx, yMin - resY * dy, yMax + resY * dy, zMin,
             zMax + 2 * resZ * dz};
    auto VOL = std::make_unique<TVolume>(Path, FileName, b, resX, resY, resZ, BytesPerVox);
    if (VOL->Error != 0) return VOL;
    // The constructor left the new volume without a UID list and with a fresh transform, so both
    // are carried over by hand.
    VOL->UIDList =
        std::make_unique<std::vector<std::string>>(UIDList ? *UIDList : std::vector<std::string>{});
    VOL->UIDCount = UIDCount;
    VOL->vTransform = vTransform;
    // Planes are cut from a private view of this volume's data.
    TVolume& self = const_cast<TVolume&>(*this);
    // CreateSlice resets Error on the volume it cuts from. The old code is put back after the
    // loop, so this const method leaves the source as it found it.
    const int32_t keepErr = self.Error;
    for (int32_t i = 0; i < SizeY; ++i) {
        std::unique_ptr<TSlice> s;
        // Cut as lbDose so that pixels are doubles whatever the voxel kind; InsertASlice converts
        // them back when it stores them.
        self.CreateSlice(s, AxisY, i, lbDose, true);
        if (!s) continue;
        if (!s->Enlarge(dx, dz)) continue;
        // Source plane 0 goes to plane dy, which leaves dy planes in front of it.
        VOL->InsertASlice(*s, dy + i);
    }
    self.Error = keepErr;
    // A code of 30 here comes from a refused last plane and does not count as a failure of the
    // whole, so the volume is returned with Error 0.
    if (VOL->Error == 30) VOL->Error = 0;
    return VOL;
}

} // namespace voren
