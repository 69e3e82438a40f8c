#pragma once
// Overall figures of a loaded machine-log set and the plan rebuilt from its
// records: every emitted record becomes one field of a new machine of the
// project linac's family.
#include "setup/MachineLogSet.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voren {

class TMachine;

inline constexpr int32_t kMaxPlanFields = 3000;
// Leaf travel below this (cm) keeps a leaf out of the histograms.
inline constexpr double kLeafStill = 0.002;

struct LogGlobals {
    double MaX1 = 0, MaY1 = 0, MaX2 = 0, MaY2 = 0; // largest jaw openings, cm
    std::array<double, kLogMaxLeaves> movA{}, movB{}; // actual leaf travel, cm
    std::vector<double> MaxDose; // largest dose fraction of each beam slot
    double oRMS = 0;             // overall RMS leaf error, mm
    double MaxLErr = 0;          // largest leaf error, mm
    int32_t MaxLErrLeaf = 0;     // its leaf, from 1
    int32_t MaxLErrSeg = 0;      // its record (line index)
    int32_t MaxSeg = 0;          // records counted
};

// Walks every beam with step 1, uniform sampling and no tolerance; false
// after a format error.
bool GetGlobalParams(MachineLogSet& set, LogGlobals& g);
// The console lines of the overall figures.
std::vector<std::string> GlobalParamLines(const LogGlobals& g);

// A logged angle (machine scale) as a plan angle: 180 - a, plus 360 when negative.
double LogAngleToPlan(double logged);

struct ReconstructOptions {
    int32_t Step = 1;
    bool Uniform = false;
    bool ToleranceOn = true;
    bool ResetAngles = false;
    bool FromExpected = false;
};

enum class ReconstructResult { Done, TooManyRecords, BeamNumber, Aborted, NoMachine };

// Builds the plan of the logs into `out` (a machine of the linac's class
// named "DynaLogs"); `linac` is not changed. Stops with TooManyRecords
// before a field beyond 3000 would be added. `progress` receives the fields
// added so far after each one.
ReconstructResult DoConvert(MachineLogSet& set, const LogGlobals& g, const TMachine& linac,
                            const ReconstructOptions& o, std::unique_ptr<TMachine>& out,
                            const std::function<void(int32_t)>& progress = {});

} // namespace voren
