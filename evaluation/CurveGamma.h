#pragma once
// Gamma index of a measured dose curve against a dose volume. For every
// measured point a cube of trilinear samples of the volume around the point
// is searched for the smallest squared gamma; the dose difference is global
// (relative to the measured maximum). Also the gamma histogram and the
// averages of the gamma curve by region.
#include "dose/CurveCharting.h"
#include "dose/DosVolume.h"
#include "dose/DoseCurve.h"
#include "model/ProcessEngine.h"

#include <array>
#include <memory>
#include <string>

namespace voren::evaluation {

// The search cube of one run: steps of a fifth voxel and the number of steps
// to each side per axis.
struct GammaLattice {
    double sx = 0, sy = 0, sz = 0;
    int32_t nx = 0, ny = 0, nz = 0;
    int64_t SamplesPerPoint() const { return int64_t(2 * nx + 1) * (2 * ny + 1) * (2 * nz + 1); }
};
// Half-width 5 * deltadist (at most 1.5 cm); a count below 1 becomes 5.
GammaLattice MakeGammaLattice(double deltadist, const TVolume& vol);

// The result of the search at one measured point. Without any usable sample
// g2 stays 1e30 and the other values 0.
struct GammaPointResult {
    double g2 = 1e30; // squared gamma
    double dd = 0;    // measured minus calculated dose at the minimum
    double r2 = 0;    // squared distance of the minimum (cm^2)
    double v = 0;     // calculated dose at the minimum (divided by nVal)
};

// One point: measured value m at (x, y, z); D the dose criterion in dose
// units (> 0), dist the distance criterion in cm (> 0). Samples outside the
// grid and negative samples are skipped; the first minimum in the order
// z, y, x (outermost to innermost) wins ties.
GammaPointResult SearchGammaPoint(const TVolume& vol, const GammaLattice& L, double x, double y, double z,
                                  double m, double D, double dist, double nVal, double bdx, double bdy,
                                  double bdz);

class TGammaEngine : public TProcessEngine {
public:
    TGammaEngine();

    double deltadose = 0.02; // dose criterion, fraction of the measured maximum
    double deltadist = 0.2;  // distance criterion, cm
    const TDoseCurve* eCr = nullptr;
    TDoseCurve* gCr = nullptr;   // gamma index
    TDoseCurve* dodCr = nullptr; // dose difference, % of the measured maximum
    TDoseCurve* didCr = nullptr; // distance, mm
    TDoseCurve* gdCr = nullptr;  // calculated dose at the minimum
    const TVolume* vDos = nullptr;
    double nVal = 1, rVal = 1;
    double bdeltax = 0, bdeltay = 0, bdeltaz = 0;
    // Measured points searched by one parallel loop; progress steps and abort
    // checks follow each block.
    int32_t PointsPerBlock = 8;

    void DoProcess() override;
};

// The gamma histogram: bins of 0.1 from 0 over the gamma maximum clamped to
// 4..10 (Trunc(R / 0.1) + 1 bins), percentages of the counted points; the
// first position is the first bin centre (0.05). Null without a gamma curve.
std::unique_ptr<TDoseCurve> GammaHistogram(const TDoseCurve& g);

// The six rows of the gamma grid for the gamma curve g of the measured curve M.
std::array<std::string, 6> GammaGridRows(const TDoseCurve& g, const TDoseCurve& M);

} // namespace voren::evaluation
