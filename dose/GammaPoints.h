#pragma once
// Local gamma at a list of reference points with their own doses.
#include "dose/DosVolume.h"

#include <filesystem>
#include <string>
#include <vector>

namespace voren {

struct voxpos {
    int32_t lab = 0;
    double vi = 0, vj = 0, vk = 0; // continuous voxel coordinates along x, y, z
};

struct arbdose {
    std::string filename;
    int32_t np = 0; // -1 after a read failure
    std::vector<voxpos> vox;
    std::vector<double> dose;
};

struct multresults {
    double gpr = 0;     // pass rate, percent
    double dta = 0;     // cm
    double dosedif = 0; // percent
    int32_t np = 0;
    std::vector<double> ave, sigma, gindex;
};

// The gamma index a point gets when it cannot be judged (reference dose 0 or
// no sample inside the dose): it fails.
inline constexpr double kUnjudgedGamma = 10.0;

// Reads a point file (label, x, z, y voxel coordinates, reference dose per
// line; "#" lines are comments). Returns the number of points, or -1 with the
// error reported.
int32_t ReadGammaPointFile(const std::filesystem::path& file, arbdose& points);

// Reads the file and computes the gamma of each point against the dose.
void GammaAtPoints(const std::filesystem::path& file, const TDosVolume* dose, double dta, double dosedif,
                   arbdose& points, multresults& results);

// The gamma and dose statistics of the points already read.
void ComputePointGamma(const TDosVolume& dose, double dta, double dosedif, const arbdose& points,
                       multresults& results);

// "<point file without extension>-gamma.dat".
std::filesystem::path GammaResultsFileName(const std::filesystem::path& pointFile);

// Writes the results file next to the point file; false when it cannot be written.
bool SaveGammaPointResults(const std::filesystem::path& pointFile, const std::string& doseFile,
                           const std::string& projectId, const arbdose& points, const multresults& results);

} // namespace voren
