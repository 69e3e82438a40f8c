/*
 * Turns the records of one logged beam into leaf-error figures: a text grid, an RMS per leaf,
 * histograms over the error and sums over the gantry angle. SetActiveFile drives it: the walk
 * hands over one decoded record at a time, and the callback adds to the grid, the bins and the
 * running squares, which become RMS values once the walk is over. LogGlobals has to be filled
 * beforehand, because its largest error sets the histogram scale and its leaf travel decides which
 * leaves are binned. The angle sums mean something different for each ErrorMethod, so AngleValue
 * must be asked with the method used to gather them.
 */
#include "setup/LogAnalysis.h"

#include "model/Format.h"

#include <algorithm>
#include <cmath>

namespace voren {

double LogBeamStats::AngleValue(bool bankA, int32_t bin, ErrorMethod m) const {
    if (bin < 0 || bin >= kAngleBins) return 0.0;
    const double acc = (bankA ? accA : accB)[static_cast<size_t>(bin)];
    const int32_t n = std::max((bankA ? countA : countB)[static_cast<size_t>(bin)], 1);
    // The accumulator already holds a maximum, a sum or a sum of squares. With acc 8 and a count
    // of 2, Average gives 4 and RMS gives 2.
    switch (m) {
    case ErrorMethod::Maximum: return acc;
    case ErrorMethod::Average: return acc / n;
    case ErrorMethod::RMS: return std::sqrt(acc / n);
    }
    return 0.0;
}

std::vector<std::string> LogGridHeader() {
    std::vector<std::string> h{"#", "DOSE", "SEG", "HOLD", "ON", "GANTRY", "COLL", "Y1", "Y2", "X1", "X2"};
    for (int i = 0; i < 60; ++i)
        for (const char* f : {"EA(%d)", "AA(%d)", "EB(%d)", "AB(%d)"}) h.push_back(Format(f, {i}));
    return h;
}

std::vector<std::string> LogGridRow(const LogRecord& r, int32_t leaves) {
    std::vector<std::string> row{Format("%d", {r.Line}),        Format("%.1f", {r.DoseFraction}),
                                 Format("%d", {r.Segment}),     Format("%d", {r.BeamHold}),
                                 Format("%d", {r.BeamOn}),      Format("%.1f", {r.Gantry}),
                                 Format("%.1f", {r.Collimator}), Format("%.1f", {r.Y1}),
                                 Format("%.1f", {r.Y2}),        Format("%.1f", {r.X1}),
                                 Format("%.1f", {r.X2})};
    for (int32_t k = 0; k < std::min(leaves, kLogMaxLeaves); ++k) {
        const size_t i = static_cast<size_t>(k);
        for (double v : {r.ExpA[i], r.ActA[i], r.ExpB[i], r.ActB[i]}) row.push_back(Format("%.3f", {v}));
    }
    return row;
}

int32_t AngleBin(double gantry) {
    if (!std::isfinite(gantry)) return 0;
    // A gantry of 190 gives -10, and since fmod keeps the sign one turn is added to reach bin 350.
    // Bin 360 is filled by rounding, from 359.5 upwards.
    double t = std::fmod(180.0 - gantry, 360.0);
    if (t < 0) t += 360.0;
    return ClampRoundToInt32(t, 0, kAngleBins - 1);
}

int32_t ErrorBin(double e, double m) {
    m = std::fabs(m);
    // Written as a negated comparison so that a NaN m is turned away along with 0.
    if (!(m > 0.0) || !std::isfinite(e)) return -1;
    // For m = 2 an error of -2 falls in bin 0, 0 in bin 225 and 2 in bin 450; larger errors clamp
    // to the end bins.
    return ClampTruncToInt32((e + m) * 450.0 / (2.0 * m), 0, kErrorBins - 1);
}

bool SetActiveFile(MachineLogSet& set, const LogGlobals& g, int32_t slot, const ReconstructOptions& o,
                   ErrorMethod method, LogBeamStats& s, bool withGrid) {
    s = LogBeamStats{};
    const double m = std::fabs(g.MaxLErr);
    if (m > 0.0) {
        s.HistStart = -m;
        s.HistStep = 2.0 * m / 450.0;
    }
    const int32_t n = std::min(set.mlcNL, kLogMaxLeaves);
    std::array<double, kLogMaxLeaves> sumA{}, sumB{};
    const auto addAngle = [&](std::array<double, kAngleBins>& acc, std::array<int32_t, kAngleBins>& count,
                              int32_t bin, double e) {
        double& a = acc[static_cast<size_t>(bin)];
        count[static_cast<size_t>(bin)] += 1;
        if (method == ErrorMethod::Maximum) a = std::max(a, e);
        else if (method == ErrorMethod::Average) a += e;
        else a += e * e;
    };
    const bool ok = set.WalkRecords(
        slot, o.Step,
        [&](const LogRecord& r) {
            if (withGrid) s.Grid.push_back(LogGridRow(r, n));
            const int32_t theta = AngleBin(r.Gantry);
            for (int32_t k = 0; k < n; ++k) {
                const size_t i = static_cast<size_t>(k);
                const double ea = 10 * (r.ExpA[i] - r.ActA[i]), eb = 10 * (r.ExpB[i] - r.ActB[i]);
                sumA[i] += ea * ea;
                sumB[i] += eb * eb;
                // The squares are summed before this test, so a leaf that hardly moved still
                // counts in the RMS but not in the bins.
                if (g.movA[i] < kLeafStill) continue;
                const bool b = g.movB[i] >= kLeafStill;
                if (const int32_t bin = ErrorBin(ea, m); bin >= 0) s.histA[static_cast<size_t>(bin)] += 1;
                if (const int32_t bin = ErrorBin(eb, m); b && bin >= 0) s.histB[static_cast<size_t>(bin)] += 1;
                addAngle(s.accA, s.countA, theta, std::fabs(ea));
                if (b) addAngle(s.accB, s.countB, theta, std::fabs(eb));
            }
            ++s.Records;
        },
        o.ToleranceOn, o.Uniform, false);
    for (int32_t k = 0; k < n; ++k) {
        const size_t i = static_cast<size_t>(k);
        s.rmsA[i] = s.Records > 0 ? std::sqrt(sumA[i] / s.Records) : 0.0;
        s.rmsB[i] = s.Records > 0 ? std::sqrt(sumB[i] / s.Records) : 0.0;
    }
    return ok;
}

} // namespace voren
