#pragma once
// The fast engine's inputs as its stand-ins read them: "preKXR.in" and
// "KXR.in" (strictly, line by line), and the data file names of the
// pre-processor.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace standin {

namespace kxr {
inline constexpr std::array<const char*, 13> DataExtensions{
    ".brecon", ".bw", ".compt", ".lambre", ".lammo", ".lamph", ".matter",
    ".pairp", ".phote", ".q", ".rstpw", ".scpw", ".step"};
inline constexpr const char* InitOut = "KXRinit.out";
inline constexpr const char* ProgressFile = "KXRprogress.dat";
inline constexpr const char* DoseFile = "KXRDoseDistrib-binary.dat";
inline constexpr std::size_t MaxPrefix = 12;
} // namespace kxr

struct PreKxrInput {
    std::string prefix;
    std::vector<std::string> materials;
};

// Throws InputError naming the line.
PreKxrInput parsePreKxrIn(const std::vector<std::string>& lines);

struct KxrInput {
    double histories = 0;
    double timeLimit = 0; // seconds; negative values are CPU time
    std::string psf;      // phase-space stem (whole trimmed line)
    bool electrons = false;
    double eabsLinac = 0;
    std::string prefix;
    std::string zelGeometry;
    std::string dynamicGeometry;
    int transparent = 0, absorber = 0, transform = 0, headMaterials = 0;
    std::string geometry; // ".vxh" or ".vox"
    int voxelSplitting = 1;
    int64_t seed1 = 0, seed2 = 0;
};

// The 30 keyword lines in their order, each followed by its value line.
// Throws InputError naming the line.
KxrInput parseKxrIn(const std::vector<std::string>& lines);

} // namespace standin
