#pragma once
// The files through which a segmented CT becomes the geometry of the outside
// engines, all in the project folder and named by the project Id:
//   Id.seg   the segmentation (materials with CT intervals, calibration curve)
//   Id.dspt  the transport parameters of the voxel materials
//   Id.vox   the voxel geometry as text: 11 header lines, one line per voxel
//   Id.vxh, "Material.bin", "Density.bin"   the same as header and binary arrays
//   Id-API.vxh, Id.gmat, Id.gden            the binary set of the fast engine
// Text files have CR LF line ends. Voxels are in the volume's order (x
// fastest, then y, then z).
//
// Every writer stages its files under temporary names and renames them over
// the old ones only when all of them were written completely, so a failed or
// aborted write leaves the previous geometry as it was.
#include "dose/CTVolume.h"
#include "geometry/Materials.h"
#include "geometry/ProjectGeometry.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace voren {

// Electron kinetic energy (MeV) and CSDA range in liquid water (g/cm2) at the
// 55 energies of the standard grid from 0.01 to 30 MeV (ICRU Report 37, as
// tabulated by NIST's ESTAR for "WATER, LIQUID").
struct ElectronRange {
    double Energy;
    double Range;
};
extern const std::array<ElectronRange, 55> ElectronRangeTable;

// The energy (MeV) of an electron of CSDA range `Range` (g/cm2): 0.01 at or
// below the first range, 30 beyond the last, linear between table rows.
double ElectronEnergyFromCSDARange(double Range);
// Absorption energy (eV) of a voxel size (cm): the energy whose range is half
// the voxel, limited to 1.0e4 .. 7.5e5 eV.
double AbsorptionEnergyForVoxel(double VoxelSize);

// Writes Id.seg; false, without a message, when it cannot be written.
bool WriteSegmentationFile(const ProjectGeometry& Project, const ShortMaterialList& Short,
                           const TCTCalibration& Calibration);
// Reads FileName (Id.seg when empty) into Short and, when given, the curve
// into Calibration; limits at most 1 are fractions of CTMin..CTMax; names
// come from the material database. False with the file's message (none for a
// missing file or a number that does not convert); Short and Calibration
// change only on success.
bool ReadSegmentationFile(const ProjectGeometry& Project, const std::filesystem::path& FileName,
                          ShortMaterialList& Short, TCTCalibration* Calibration, int32_t CTMin,
                          int32_t CTMax);

// Writes Id.dspt for the voxel size (cm). False, with "Error: Unable to
// create the simulation transport file", when it cannot be written.
bool WriteTransportTable(const ProjectGeometry& Project, double VoxelSize, const ShortMaterialList& Short);
// The line of the transport table's lines `lines` (Id.dspt: a header line,
// the material rows, then the end row " 0   (SET MAT=0 TO END LIST)") that
// ends the rows: the first after the header whose first word is "0". None in
// a file that was cut before it.
std::optional<std::size_t> TransportTableEnd(const std::vector<std::string>& lines);
// The material rows of the transport table `file` (Id.dspt): the lines
// between its header and its end row, each "number file-name" and eight
// numbers, then the description. False with `error` empty when the file does
// not exist (no geometry was made), else with the error naming the file and,
// for a damaged table (a row that is not one, no end row), the line.
bool ReadTransportTable(const std::filesystem::path& file, std::vector<std::string>& rows, std::string& error);

// Progress of the voxel writer outside macro mode: percent done.
using GeometryProgress = std::function<void(int32_t percent)>;

// Writes Id.vox and the binary set (Id.vxh, "Material.bin", "Density.bin")
// into the project folder; all four are replaced together or not at all. In
// macro mode a console progress line "Segmenting: " is shown and a macro
// abort ends the writing (MacroAborted is raised, nothing replaced).
bool WriteZelVoxFile(const ProjectGeometry& Project, const TCTCalibration& Calibration,
                     const TCTVolume& Volume, const ShortMaterialList& Short,
                     const GeometryProgress& Progress = {});
// The binary sets, into Folder (the project folder when empty).
bool WriteBinaryVoxelFiles(const ProjectGeometry& Project, const std::filesystem::path& Folder,
                           const TCTCalibration& Calibration, const TCTVolume& Volume,
                           const ShortMaterialList& Short);
bool WriteApiVoxelFiles(const ProjectGeometry& Project, const std::filesystem::path& Folder,
                        const TCTCalibration& Calibration, const TCTVolume& Volume,
                        const ShortMaterialList& Short);

// Lines 1 to 11 of the ".vox" file (the ".vxh" file).
std::vector<std::string> VoxelHeaderLines(const TVolume& Volume);

// The files DeleteGeometryFiles removes, in its order: Id.vox, Id.vxh,
// "Density.bin", Id.seg, "Material.bin".
std::vector<std::filesystem::path> GeometryFileNames(const ProjectGeometry& Project);
// Deletes them all (a missing file counts as deleted); true when none of
// them is left. The ".dspt" file stays.
bool DeleteGeometryFiles(const ProjectGeometry& Project);

// One voxel's material and density for every CT number in a range: the
// lookup the voxel writers share, built once per file set.
class VoxelLookup {
public:
    // Covers CT numbers lo..hi (clamped to the 16-bit range).
    VoxelLookup(const ShortMaterialList& Short, const TCTCalibration& Calibration, int32_t lo, int32_t hi,
                int32_t materialOffset);

    int32_t Lo() const { return lo_; }
    int32_t Hi() const { return hi_; }
    // 0-based material index and density of a CT number inside the range.
    int32_t Material(int32_t ct) const { return material_[static_cast<size_t>(ct - lo_)]; }
    float Density(int32_t ct) const { return density_[static_cast<size_t>(ct - lo_)]; }
    // The ".vox" line "%d %6.4e" + CR LF of a CT number, in a 32-byte slot.
    const char* Line(int32_t ct) const { return lines_.data() + size_t(ct - lo_) * kSlot; }
    uint8_t LineLength(int32_t ct) const { return length_[static_cast<size_t>(ct - lo_)]; }

    static constexpr size_t kSlot = 32;

private:
    int32_t lo_ = 0, hi_ = -1;
    std::vector<int32_t> material_;
    std::vector<float> density_;
    std::vector<char> lines_;
    std::vector<uint8_t> length_;
};

// Smallest and largest CT number of a volume's voxels (0, 0 when empty).
void CTRange(const TCTVolume& Volume, int32_t& lo, int32_t& hi);

} // namespace voren
