#pragma once
// The analysis layout of the phase-space window and its statistics grids,
// without Qt: per ring a statistics object, an energy and an angular entry; a
// radial entry; the particle and energy fluence maps. The grids' cell texts
// come from the statistics of a ring and of ring 1.
#include "phasespace/Analysis.h"

#include <array>
#include <string>
#include <vector>

namespace voren::phasespace {

// Rings of a set-up: Trunc(R2 / RBin), 0 when RBin is not positive.
int32_t RingCount(const TSetUp& s);

// Builds the layout into a without running it (R1 := 0). Returns the index of
// the radial entry (2n for n rings).
int32_t BuildDistributions(TAnalysis& a);

// Entry indexes of ring r (0-based): energy 2r, angle 2r + 1.
inline int32_t EnergyEntry(int32_t r) { return 2 * r; }
inline int32_t AngleEntry(int32_t r) { return 2 * r + 1; }
inline constexpr int32_t kParticleMap = 0;
inline constexpr int32_t kEnergyMap = 1;
inline constexpr double kRadialMax = 7.0;

// The cell texts of the "Statistics" (9 x 5) and "Weights" (4 x 5) grids and
// the histories label.
struct TStatGrids {
    std::array<std::array<std::string, 9>, 5> Stat; // [row][column]
    std::array<std::array<std::string, 4>, 5> Weight;
    std::string Histories;
};

// Headers and row names only.
TStatGrids EmptyGrids();
// The grids of ring cRing (from 1) of an analysis built by BuildDistributions.
// The weights grid shows ring 1. Writes MinWt := min(MinWt, MaxWt) of ring 1
// back, as the grid shows it. A ring out of range gives the empty grids.
TStatGrids FillGrids(TAnalysis& a, int32_t cRing);
// The grids as text lines (headers on one line each), for a headless print.
std::vector<std::string> StatisticsReport(const TStatGrids& g);

} // namespace voren::phasespace
