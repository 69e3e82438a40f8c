#pragma once
// The main engine's input "Linvex.in": twelve sections, each with its title
// and its end line, read in their fixed order.
#include "engines/common/DynSeq.h"

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

struct MaterialLine {
    int number = 0;
    std::string file;
};

struct EngineInput {
    // CONFIG
    int64_t histories = 0;
    double timeLimit = 0; // s
    double refresh = 0;   // s
    int64_t seed1 = 1, seed2 = 1;
    // box source
    bool boxOn = false;
    int particleType = 1;
    double energyEv = 0;
    double fwhmEv = 0;
    double boxCenter[3] = {0, 0, 0};
    double spotFwhm = 0; // cm
    double polarMax = 0; // degrees
    // phase-space source
    bool psfSourceOn = false;
    std::string psfSourceStem;
    int psfSplitting = 1;
    double psfShift[3] = {0, 0, 0};
    // geometry
    std::string dynSeqFile, quadricsFile, voxFile;
    int transparentMaterial = 0;
    // materials
    std::vector<MaterialLine> materials;
    // tallies
    bool doseOn = false;
    double requestedUncertainty = 0; // % at 2 sigma; 0 none
    bool printCoordinates = false;   // voxel indices and coordinates before the dose
    bool spatialDoseOn = false;
    bool psfTallyOn = false;
    int detectionMaterial = 0;
    std::string psfTallyStem;
    // variance reduction
    bool splittingRouletteOn = false, forcingOn = false, splittingOn = false, rouletteOn = false;
    int splittingFactor = 1;
};

// Throws InputError (also for a truncated input).
EngineInput parseEngineInput(const std::vector<std::string>& lines);

} // namespace standin
