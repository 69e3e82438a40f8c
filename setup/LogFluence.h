#pragma once
// Expected and actual fluence maps of one beam of a machine-log set, their
// difference and the profiles of a leaf row. Frame in cm with the beam axis
// at (20, 20); x grows towards bank A, y towards the top of the leaf stack.
#include "setup/LogReconstruction.h"

#include <cstdint>
#include <string>
#include <vector>

namespace voren {

class TMachine;

inline constexpr double kFluencePixelX = 0.05; // cm
inline constexpr double kFluencePixelY = 0.25; // cm

// Upper edges of the leaves of a stack of the given widths (leaf 0 first),
// centred on the axis: edge(L-1) = 20 + total / 2, edge(k-1) = edge(k) - width(k).
std::vector<double> LeafEdges(const std::vector<double>& widths);
// Widths of the L leaves of the MLC of that code (catalogue leaf-width table); empty when unknown.
std::vector<double> LeafWidthsOfCode(int32_t code, int32_t L);
// The leaf row k (1..L-1) with edge(k-1) < y <= edge(k); -1 when none.
int32_t LeafRowAt(const std::vector<double>& edges, double y);
// v rounded to 0.01 (half to even on the hundredths).
double Round2(double v);

struct FluenceMap {
    int32_t W = 0, H = 0;
    double x0 = 0, y0 = 0; // x of column 0, y of row 0 (cm)
    std::vector<double> v; // row-major, row 0 at the top
    double& at(int32_t i, int32_t j) { return v[static_cast<size_t>(i) * static_cast<size_t>(W) + static_cast<size_t>(j)]; }
    double at(int32_t i, int32_t j) const { return v[static_cast<size_t>(i) * static_cast<size_t>(W) + static_cast<size_t>(j)]; }
    double X(int32_t j) const { return x0 + kFluencePixelX * j; }
    double Y(int32_t i) const { return y0 - kFluencePixelY * i; }
    void MinMax(double& lo, double& hi) const;
};

struct BeamFluence {
    FluenceMap Expected, Actual, Difference;
    std::string DifferenceLabel;
    double mx = 0, my = 0;
};

// The maps of beam `slot`. `edges` come from LeafEdges; `linac` gives the
// planned fields for "reconstruct from expected positions". False after a
// format error or an abort.
bool CalcFluence(MachineLogSet& set, const LogGlobals& g, const TMachine& linac, int32_t slot,
                 const ReconstructOptions& o, const std::vector<double>& edges, BeamFluence& f);

// One map row as a profile (W values) and its x coordinates (from -mx in steps of 0.05).
std::vector<double> FluenceRow(const FluenceMap& m, int32_t row);

// An 8-bit table index for value v in the window lo..hi (see the maps'
// colouring): -1 for black.
int32_t MapColourIndex(double v, double lo, double hi);

} // namespace voren
