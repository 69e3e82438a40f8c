#pragma once
// Per-beam leaf-error statistics of a machine-log set for the current
// sampling: the data grid, per-leaf RMS, error histograms and error by gantry angle.
#include "setup/LogReconstruction.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace voren {

inline constexpr int32_t kErrorBins = 451;
inline constexpr int32_t kAngleBins = 361;

enum class ErrorMethod { Maximum, Average, RMS };

struct LogBeamStats {
    int32_t Records = 0; // records handled
    std::vector<std::vector<std::string>> Grid; // one row per emitted record
    std::array<double, kLogMaxLeaves> rmsA{}, rmsB{}; // mm
    std::array<int32_t, kErrorBins> histA{}, histB{};
    double HistStart = 0.0, HistStep = 0.0; // mm; a step of 0 when there is no error to bin
    std::array<double, kAngleBins> accA{}, accB{};
    std::array<int32_t, kAngleBins> countA{}, countB{};
    // The value shown for an angle bin by the method (a count of 0 counting as 1).
    double AngleValue(bool bankA, int32_t bin, ErrorMethod m) const;
};

// The header row of the data grid (255 columns).
std::vector<std::string> LogGridHeader();
// A data grid row of a decoded record.
std::vector<std::string> LogGridRow(const LogRecord& r, int32_t leaves);
// The angle bin of a logged gantry angle: 180 - gantry brought into 0..360, rounded.
int32_t AngleBin(double gantry);
// The histogram bin of an error e (mm) for a largest error m: 0..450, -1 when m is 0.
int32_t ErrorBin(double e, double m);

// Walks beam `slot` with the given sampling and fills `s`; false after a
// format error or an abort.
bool SetActiveFile(MachineLogSet& set, const LogGlobals& g, int32_t slot, const ReconstructOptions& o,
                   ErrorMethod method, LogBeamStats& s, bool withGrid = true);

} // namespace voren
