#pragma once
// The files of the fast KXR dose engine: the pre-processor input
// "preKXR.in", the engine input "KXR.in", the engine's variant of
// "dynaSQ.dat" and the first line of "KXRprogress.dat". Lines are built in
// memory; the runner appends them to its log and saves them in one step.
#include "model/Project.h"
#include "model/SimData.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

namespace kxr {
inline constexpr const char* PreprocessorInput = "preKXR.in";
inline constexpr const char* PreprocessorOutput = "preKXR.out";
inline constexpr const char* EngineInput = "KXR.in";
inline constexpr const char* EngineOutput = "KXR.out";
inline constexpr const char* InitMarker = "KXRinit.out";
inline constexpr const char* ProgressFile = "KXRprogress.dat";
inline constexpr const char* DoseFile = "KXRDoseDistrib-binary.dat";
inline constexpr const char* DynaSQ = "dynaSQ.dat";
inline constexpr const char* TarvexOutput = "tarvex.OUT";
inline constexpr const char* DynamicGeometry = "DynSQ.in";
inline constexpr const char* ZelGeometry = "ZELdyn.geo";
inline constexpr const char* SimFolder = "KXRProc";
// Prefix of the pre-processor's data files (the program allows 12 characters).
inline constexpr const char* FilePrefix = "VORENpreKXR";
inline constexpr std::array<const char*, 13> DataExtensions{
    ".brecon", ".bw", ".compt", ".lambre", ".lammo", ".lamph", ".matter",
    ".pairp", ".phote", ".q", ".rstpw", ".scpw", ".step"};
inline constexpr const char* UnsupportedLinac = "The Linac model is not supported";
inline constexpr const char* UnsupportedLinacEngine = "Linac model not supported";
} // namespace kxr

// The head of a supported linac: its material files in engine order and the
// electron absorber material.
struct KXRHead {
    char group = 'A';
    std::vector<std::string> materials;
    int32_t absorber = 14;
};

// The head of linac `id` in operation mode `opMode` (1 electrons, 2 photons);
// nothing for an unsupported model.
std::optional<KXRHead> KXRHeadOf(int32_t id, int32_t opMode);

// The lines of "preKXR.in" (without the log), the segmentation's engine
// material files in its order. False, `why` set, for an unsupported linac.
bool PreprocessorInputLines(const TMachine& linac, const std::vector<std::string>& voxelMaterials,
                            std::vector<std::string>& lines, std::string* why = nullptr);

// Where the source phase space of the fast engine is and how many histories
// "KXR.in" asks for.
struct KXRSource {
    std::string stem; // folder + "/" + name, no extension
    double histories = 0;
};

// Resolves the source phase space of the project and lowers `sP.sHist` to
// its history count. False with the runner's report text in `why` when its
// count cannot be read or its header is missing.
bool ResolveKXRSource(const TProject& project, TSimParams& sP, KXRSource& source, std::string* why = nullptr);

// The 60 lines of "KXR.in" for the parameters `sP` (histories already lowered
// to the source's count). `coarse` names the re-segmented geometry (Id +
// ".vxh") instead of Id + ".vox". False, `why` set, for an unsupported linac.
bool KXREngineInputLines(const TProject& project, const TSimParams& sP, const std::string& psfStem, bool coarse,
                         std::vector<std::string>& lines, std::string* why = nullptr);

// One reading of the first line of "KXRprogress.dat".
struct KXRProgress {
    int32_t cp = 0;          // current control point
    std::string cpText;      // word 1 + "/" + the control point total
    std::string elapsed;     // word 3 unchanged
    std::string histories;   // word 4 unchanged
    std::string uncertainty; // word 5, "-" when not a number above 0
    int32_t percent = 0;     // word 4 x 100 / sHist, rounded
};

// Nothing when the line has fewer than five words or word 1 or word 4 is not
// a number. Words are separated by single blanks.
std::optional<KXRProgress> ParseProgressLine(std::string_view line, int32_t cpTotal, double sHist);

// The voxels of a voxel geometry header (".vox" or ".vxh"): the product of
// the three counts on its line 6 (lines ending with LF, CR LF or CR; only
// the start of the file is read); nothing when the line cannot be read, a
// count is not above 0, or the grid's dose (16 bytes a voxel) would take
// more bytes than 64 bits count.
std::optional<int64_t> GeometryVoxels(const std::filesystem::path& file);
// The engine's binary dose file holds a whole dose grid of the geometry
// (16 bytes a voxel).
bool KXRDoseComplete(const std::filesystem::path& geometry, const std::filesystem::path& doseFile);

} // namespace voren
