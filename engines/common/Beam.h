#pragma once
// Crude, deterministic beam model of the stand-in engines. It is NOT physics:
// it only gives doses of a plausible shape so that the program's road from
// set-up to evaluation can be run and checked.
//  - a divergent beam from a source 100 cm before the isocentre of each control
//    point; gantry 0 sends the beam along +z of the voxel grid, the gantry turns
//    about y, the collimator about the beam axis, the table about z;
//  - the aperture of jaws and MLC (leaf width 0.5 cm, banks centred) or of a
//    cone or an electron applicator, with an erf penumbra (sigma 0.25 cm) and
//    1.5 % transmission;
//  - photons: (1 - exp(-d/db)) exp(-mu d) on the radiological depth d;
//    electrons: a flat, then falling curve with a practical range of E/2 cm;
//  - the inverse square of the distance from the source.
#include "engines/common/DynSeq.h"
#include "engines/common/Iaea.h"
#include "engines/common/Voxels.h"

#include <vector>

namespace standin {

inline constexpr double SourceToIsocentre = 100.0; // cm
inline constexpr double Transmission = 0.015;
inline constexpr double PenumbraSigma = 0.25; // cm
inline constexpr double LeafWidth = 0.5;      // cm

// Fluence at the isocentre plane of a phase-space source, 1 cm bins,
// energy-weighted; coordinates of the collimator frame.
struct FluenceMap {
    static constexpr int Half = 40; // bins from the axis to the edge
    std::vector<double> bins = std::vector<double>(static_cast<size_t>(4 * Half * Half), 0.0);
    double max = 0;
    // The source lies above the jaws and the MLC (a phase space of the upper
    // linac): the aperture of each control point still shapes it.
    bool aboveCollimators = false;
    void add(double x, double y, double value);
    void finish();
    // Relative fluence (0..1) at a point, bilinear between bin centres.
    double at(double x, double y) const;
};

// Relative opening (Transmission..1) of one control point at a point of the
// isocentre plane, in collimator coordinates.
double apertureAt(const DynamicSequence& seq, const ControlPoint& cp, double x, double y);

struct BeamQuality {
    bool electrons = false;
    double energyMeV = 6.0;
};

// Relative depth dose at radiological depth d (g/cm2).
class DepthDose {
public:
    explicit DepthDose(const BeamQuality& q);
    double operator()(double d) const;

private:
    bool electrons_;
    double rp_, r90_, db_, mu_;
};

// Dose per history (eV/g) of every voxel, x fastest: the weighted sum over the
// control points. With a fluence map the map replaces the aperture, or is
// shaped by it when the source lies above the collimators. Grids of
// more than MaxDoseCells voxels get the dose of blocks of voxels (mean density),
// interpolated between the block centres.
std::vector<double> computeDose(const VoxelGrid& grid, const DynamicSequence& seq, const BeamQuality& q,
                                const FluenceMap* fluence);

inline constexpr int64_t MaxDoseCells = 1 << 16;

// Scale of the dose per history (eV/g) at the maximum of a 10 x 10 cm field.
inline constexpr double DoseScale = 2.5e-5;

} // namespace standin
