#pragma once
// The analysis of dose differences into Gaussian components: the voxel
// differences in units of their combined standard uncertainty are binned, a
// normal component (pure noise) is taken out, then one Gaussian per highest
// remaining peak until the components become negligible.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace voren {
class TDosVolume;
class TStrucVolume;
} // namespace voren

namespace voren::evaluation {

inline constexpr int32_t SysDifBins = 381;
inline constexpr int32_t SysDifComponents = 12; // peeled components; the normal one comes on top
inline constexpr double SysDifStopWeight = 0.01;
inline constexpr double SysDifShownWeight = 0.001;
inline constexpr const char* SysDifNoMemory = "Not enough memory to calculate the dose difference";
inline constexpr const char* SysDifWholeRegion = "Whole dose distribution";

// The histogram of the differences: counts scaled to a largest count of 1,
// per bin the RMS standard uncertainty in percent of the MC maximum.
struct SysDifHistogram {
    std::vector<double> Count, Unc;
    double fMin = 0, fMax = 0, Width = 0; // bin b covers [fMin + b Width, fMin + (b + 1) Width)
    double Value(int32_t b) const { return fMin + (b + 0.5) * Width; }
    bool Empty() const;
};

struct SysDifComponent {
    double Weight = 0;   // share of the histogram it took
    double Position = 0; // centre in the value axis (standard uncertainties)
    double Height = 0, Sigma = 1;
    int32_t Peak = -1;    // its bin
    double PeakUnc = 0;   // bin uncertainty at the peak (% of max)
    double Deviation() const { return Position * PeakUnc; } // % of max
};

struct SysDifPeeling {
    SysDifComponent Normal;
    std::vector<SysDifComponent> Components; // in peeling order, at most twelve
    double U0 = 0;                           // bin uncertainty at the value 0 (0 when it has none)
};

// Takes the normal component and then peaks off the histogram. Widths are the
// bin uncertainty at the peak over that at value 0; without a usable
// uncertainty at 0 (0 outside the range, or no uncertainty there) every width is 1.
SysDifPeeling PeelHistogram(const SysDifHistogram& h);

// What the results panel shows.
struct SysDifResult {
    bool Done = false; // false: the difference could not be built (message shown)
    std::string stRegion, edVoxels, edSigma;
    std::array<std::array<std::string, 2>, SysDifComponents> Grid; // "% voxels", "Deviation [% of Max.]"
    std::string edAlphan, edDeltan, edAlphap, edDeltap;
    SysDifHistogram Histogram;
    SysDifPeeling Peeling;
    double Wn = 0, Wp = 0, Dn = 0, Dp = 0, s = 0;
};

// The histogram of a difference volume V (0 voxels not counted) with the
// uncertainties of the MC dose and, when given, of the external dose.
SysDifHistogram BuildSysDifHistogram(const TDosVolume& V, const TDosVolume* unc, const TDosVolume* extUnc,
                                     double doseMax);

// The whole analysis: region -1 for the whole dose, doseThr in percent of the
// MC maximum, uncThr in percent of the dose.
SysDifResult AnalyzeSysDif(const TDosVolume& dose, const TDosVolume& ext, const TDosVolume* unc,
                           const TDosVolume* extUnc, const TStrucVolume* str, int32_t region, int32_t doseThr,
                           int32_t uncThr);

// The texts of the results from a peeling (grid rows, the four edits).
void FillSysDifTexts(SysDifResult& r);

} // namespace voren::evaluation
