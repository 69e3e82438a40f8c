// The run's combined log with its performance report, and the final figures
// of a dose tally.
#include "model/Format.h"
#include "model/TextFile.h"
#include "run/SimMergeDetail.h"
#include "run/SimSplitMerge.h"

#include <cmath>

namespace voren {

namespace fs = std::filesystem;
using runmerge::Figure;

namespace {

TDoseFigures Efficiencies(TDoseFigures f, double sigmaSum) {
    if (f.N <= 0) {
        f.sigma2 = f.intrinsic = f.absolute = std::nan("");
        return f;
    }
    f.sigma2 = sigmaSum / (f.N * f.N);
    const double s2n = f.sigma2 * f.N;
    f.intrinsic = s2n > 0 ? 1.0 / s2n : std::nan("");
    f.absolute = s2n > 0 ? f.speed / s2n : std::nan("");
    f.valid = std::isfinite(f.intrinsic) && std::isfinite(f.absolute);
    return f;
}

} // namespace

TDoseFigures CalculateFinalDoseParams(const std::vector<TMergeProcess>& procs) {
    TDoseFigures f;
    double sigmaSum = 0;
    for (const TMergeProcess& p : procs) {
        if (!p.Completed) continue;
        const double h = static_cast<double>(p.lastHist);
        f.N += h;
        sigmaSum += (h * p.lastSigma) * (h * p.lastSigma);
        f.speed += p.lastTime > 0 ? h / p.lastTime : p.lastSpeed;
    }
    return Efficiencies(f, sigmaSum);
}

TDoseFigures CalculateFieldDoseParams(const std::vector<TMergeProcess>& procs) {
    TDoseFigures f;
    double sigmaSum = 0;
    for (const TMergeProcess& p : procs) {
        if (!p.Completed) continue;
        f.N += p.sumHist;
        sigmaSum += p.sumSigma;
        f.speed += p.lastTime > 0 && p.sumTime > 0 ? p.sumHist / p.sumTime : p.sumSpeed;
    }
    return Efficiencies(f, sigmaSum);
}

bool WriteCombinedLog(const TMergeRequest& req, std::string& error) {
    std::vector<std::string> lines;
    const size_t n = req.Processes.size();
    for (size_t k = 0; k < n; ++k) {
        const TMergeProcess& p = req.Processes[k];
        std::vector<std::string> log;
        const bool found = ReadTextLines(p.Folder / req.LogName, log);
        if (p.logWriteFailed)
            lines.push_back(Format("*** The log file of process no. %d could not be written in full ***",
                                   {static_cast<int64_t>(k + 1)}));
        if (!found) {
            lines.insert(lines.end(),
                         {"***", "***",
                          Format("Log file not found for process no. %d", {static_cast<int64_t>(k + 1)}),
                          "***", "***"});
            continue;
        }
        lines.insert(lines.end(), log.begin(), log.end());
        if (k + 1 < n)
            lines.insert(lines.end(), {"***", "***", "*** Next process log ***", "***", "***", "***"});
    }

    lines.insert(lines.end(),
                 {"> ", "> ", "> ", "> ********************************************************************",
                  "> ", "> Final performance report:", "> ", "> "});
    lines.push_back(Format("%s\t\t%s\t%s\t%s", {"> CPU", "histories", "time (s)", "speed (histories/s)"}));
    const std::string dashes = "> --------------------------------------------------------------------";
    lines.push_back(dashes);
    double H = 0, W = 0, speeds = 0;
    for (size_t i = 0; i < n; ++i) {
        const TMergeProcess& p = req.Processes[i];
        if (!p.Completed) continue;
        const double speed = p.sumTime > 0 ? p.sumHist / p.sumTime : p.sumSpeed;
        lines.push_back(
            Format(">  %d\t\t%-12.0f\t%-12.1f\t", {static_cast<int64_t>(i), p.sumHist, p.sumTime}) +
            Figure("%-6.2f", speed));
        H += p.sumHist;
        W += p.sumHist * p.sumTime;
        speeds += p.sumSpeed;
    }
    lines.push_back(dashes);
    // No history at all leaves the mean time undefined: "-".
    const double T = H > 0 ? W / H : std::nan("");
    const double speed = H > 0 && T > 0 ? H / T : (H > 0 ? speeds : std::nan(""));
    lines.push_back(Format("%s\t%-12.0f\t", {"> Total:", H}) + Figure("%-12.1f", T) + "\t" +
                    Figure("%-6.2f", speed));
    for (const TMergeProcess& p : req.Processes)
        if (!p.Completed)
            lines.push_back(Format(
                "> Process %d did not complete: it is left out of the totals and of the merge.", {p.Proc}));
    if (req.DoseTally) {
        const TDoseFigures f = CalculateFieldDoseParams(req.Processes);
        lines.insert(lines.end(),
                     {"> ", "> Integrated dose report:",
                      ">   Average uncertainty (above 1/2 max score) in % [uncert]:",
                      ">      " + Figure("%6.3f", std::sqrt(f.sigma2)),
                      ">   Intrinsic efficiency [N*uncert^2]^-1:", ">      " + Figure("%3.6e", f.intrinsic),
                      ">   Absolute efficiency [t*uncert^2]^-1:", ">      " + Figure("%3.6e", f.absolute),
                      "> ", "> Have a nice day."});
    }
    lines.insert(lines.end(), {"> ", "> ", "> "});
    return SaveTextLines(req.ProjectFolder / req.LogName, lines, LineEnd::LF, &error);
}

} // namespace voren
