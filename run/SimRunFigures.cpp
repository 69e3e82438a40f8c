// The figures of a run: process rows, the overall row and its console block,
// and the project's simulation data after a merged run.
#include "model/Format.h"
#include "run/SimRunControl.h"

#include <algorithm>
#include <cmath>

namespace voren {

// Turns the engines' process figures into display text and, after a merged run, into project
// settings. ComputeOverall folds the process records into one OverallFigures, which
// OverallRowTexts and OverallConsoleLines then format for the grid row and the console block. Its
// awaitingFirstReport flag travels with the figures, so both show dashes while nothing is known
// yet. UpdateProjectAfterRun stands apart: it works from the merged processes and writes to the
// segments after the last active one. The functions keep no state between calls.
std::array<std::string, 7> ProcessRowTexts(const SimuProcInfo& pi, int32_t row) {
    // Only the upper end is bounded, and the percentage is truncated later: 99.9 shows as 99%,
    // 100.4 as 100%.
    const double prog = std::min(pi.prog, 100.0);
    // Before the first report the engine's figures are unknown, not 0.
    if (AwaitingFirstReport(pi))
        return {Format("  %d", {row}), Format(" %s", {pi.elapsedTimeMsg}), Format(" %s", {pi.estimatedTimeMsg}),
                " -", " -", Format(" %s", {AwaitingFirstReportText}), " -"};
    return {Format("  %d", {row}),
            Format(" %s", {pi.elapsedTimeMsg}),
            Format(" %s", {pi.estimatedTimeMsg}),
            Format(" %d", {pi.lastHist}),
            Format(" %.1f", {pi.lastSpeed}),
            Format(" %s", {pi.StatusMsg}),
            Format(" %d%%", {Trunc(prog)})};
}

std::array<std::string, 9> ClearedOverallRowTexts() {
    return {" ---:--:--", " -", " -", " -", " -", " 0.0", " -", " -", " 0%"};
}

// The column numbers are the indices filled by OverallRowTexts: 2 to 4 hold particle counts, 6 and
// 7 uncertainty and efficiency. A change of order there must be repeated here and in
// ClearedOverallRowTexts.
bool OverallColumnActive(const OverallFigures& f, int32_t col) {
    if (col >= 2 && col <= 4) return f.psfTally;
    if (col == 6 || col == 7) return !f.psfTally;
    return true;
}

std::array<std::string, 9> OverallRowTexts(const OverallFigures& f) {
    std::array<std::string, 9> t;
    t[0] = Format(" %s", {TSimCore::GetTimeStr(f.elapsedMs)});
    if (f.awaitingFirstReport) {
        // The elapsed time does not come from the engines' reports, so it is shown even while the
        // other cells are dashes.
        const std::array<std::string, 9> waiting{t[0], " -", "-", "-", "-", " -", " -", " -", " -"};
        return waiting;
    }
    t[1] = Format(" %d", {Trunc(f.histories)});
    const double particles[3] = {f.electrons, f.photons, f.positrons};
    for (int i = 0; i < 3; ++i)
        t[2 + i] = particles[i] > 0 && f.psfTally ? Format(" %d", {Trunc(particles[i])}) : "-";
    t[5] = f.meanTime > 0 ? Format(" %.1f", {f.histories / f.meanTime}) : "0.0";
    if (!f.psfTally && f.uncertainty > 0) {
        t[6] = Format(" %3.1f", {f.uncertainty});
        // Efficiency is 1 / (T * u^2): a mean time of 100 and an uncertainty of 2 give 1 / 400,
        // shown as 2.500e-03. Both divisors must be above 0, hence the two checks.
        t[7] = f.meanTime > 0 ? Format(" %3.3e", {1.0 / (f.meanTime * f.uncertainty * f.uncertainty)}) : "-";
    } else {
        t[6] = "-";
        t[7] = "-";
    }
    t[8] = Format(" %d%%", {Trunc(f.progress)});
    return t;
}

// The number of lines depends on psfTally alone: seven with it, six without.
std::vector<std::string> OverallConsoleLines(const OverallFigures& f) {
    std::vector<std::string> l;
    // Before the engines' first report the figures are not known: the lines
    // (as many as later, the block keeps its size) say so instead of 0.
    const bool w = f.awaitingFirstReport;
    l.push_back(Format("%26s", {"Elapsed time [hh:mm:ss]"}) + Format(": %s", {TSimCore::GetTimeStr(f.elapsedMs)}));
    l.push_back(Format("%31s", {"Simulated histories"}) +
                (w ? ": - (" + std::string(AwaitingFirstReportText) + ")" : Format(": %d", {Trunc(f.histories)})));
    if (f.psfTally) {
        const auto count = [&](const char* label, double n) {
            // A negative count is printed as 0 here, whereas the grid row shows a dash for
            // anything not above 0.
            l.push_back(Format("%31s", {label}) + (w ? ": -" : Format(": %d", {Trunc(std::max(n, 0.0))})));
        };
        count("Electrons in the PSF", f.electrons);
        count("Photons in the PSF", f.photons);
        count("Positrons in the PSF", f.positrons);
    }
    l.push_back(Format("%31s", {"Simulation speed"}) +
                (w ? ": -"
                   : f.meanTime > 0 ? Format(": %.1f histories/s", {f.histories / f.meanTime}) : ": 0.0 histories/s"));
    if (!f.psfTally) {
        l.push_back(Format("%34s", {"Uncertainty (2 sigma)"}) + (w ? ": -" : Format(": %3.1f %%", {f.uncertainty})));
        l.push_back(Format("%35s", {"Efficiency"}) +
                    (!w && f.meanTime > 0 && f.uncertainty > 0
                         ? Format(": %3.3e 1/s", {1.0 / (f.meanTime * f.uncertainty * f.uncertainty)})
                         : ": - "));
    }
    l.push_back(Format("%35s", {"Progress"}) + (w ? ": -" : Format(": %d %%", {Trunc(f.progress)})));
    return l;
}

std::string OverallBlockTitle(int32_t processes) {
    return Format("%-70s [%d processes]", {"Simulating", processes});
}

OverallFigures ComputeOverall(const std::vector<const SimuProcInfo*>& cores, bool psfTally, int64_t elapsedMs) {
    OverallFigures f;
    f.psfTally = psfTally;
    f.elapsedMs = elapsedMs;
    // H sums histories, W times weighted by histories, U squares of sigma times histories, and P
    // progress.
    double H = 0, W = 0, U = 0, P = 0;
    bool awaiting = false, reported = false;
    for (const SimuProcInfo* pi : cores) {
        awaiting = awaiting || AwaitingFirstReport(*pi);
        reported = reported || pi->reportRead;
        H += pi->sumHist;
        W += pi->sumTime * pi->sumHist;
        // Added without squaring, next to the squared term below, so sumSigma has to hold squares
        // of sigma times histories already.
        U += pi->sumSigma;
        P += pi->prog;
        if (pi->elec > 0) f.electrons += pi->elec;
        if (pi->pho > 0) f.photons += pi->pho;
        if (pi->posi > 0) f.positrons += pi->posi;
        // The last figures are added on top of the sums only while the process simulates.
        if (pi->Simulating) {
            const double h = static_cast<double>(pi->lastHist);
            H += h;
            W += std::max(pi->lastTime, 0.0) * h;
            if (pi->lastSigma > 0) U += (pi->lastSigma * h) * (pi->lastSigma * h);
        }
    }
    f.histories = H;
    if (H > 0) {
        // Weighting lets the larger processes count for more: 1000 histories in 10 s and 3000 in
        // 20 s give 70000 / 4000 = 17.5 s.
        f.meanTime = W / H;
        // Independent errors add as squares: two processes with 1000 histories and sigma 2 each
        // give sqrt(8e6 / 4e6), about 1.41. With H at 0 neither quotient is formed.
        f.uncertainty = std::sqrt(U / (H * H));
    }
    // A plain mean over the processes, in which those without a report count too.
    f.progress = cores.empty() ? 0.0 : std::min(P / static_cast<double>(cores.size()), 100.0);
    // Engines running, none reported: nothing is known yet.
    f.awaitingFirstReport = awaiting && !reported;
    return f;
}

std::vector<std::string> UpdateProjectAfterRun(TProject& project, const RunUpdateInput& in) {
    std::vector<std::string> log;
    int last = -1;
    // Runs through all segments without stopping, so the highest active index wins even if there
    // are gaps.
    for (int s = 0; s < SegmentCount; ++s)
        if (project.SimData.SimSetups[static_cast<size_t>(s)].Active) last = s;
    if (last < 0 || last >= SegmentCount - 1) return log; // s3 last: nothing to write
    double H = 0, W = 0;
    for (const TMergeProcess& p : in.processes) {
        if (!p.Completed) continue;
        H += p.sumHist;
        W += p.sumTime * p.sumHist;
    }
    std::optional<SeedPair> seeds;
    const TMergeProcess* lastProc = in.processes.empty() ? nullptr : &in.processes.back();
    // Only the final entry of the list can supply the seeds, and only if it completed and its
    // seeds were read; otherwise they are derived from the run's own seeds, which may fail and
    // leave seeds empty.
    if (lastProc && lastProc->Completed && lastProc->lastSeedsRead) {
        seeds = SeedPair{static_cast<int32_t>(lastProc->lastS1), static_cast<int32_t>(lastProc->lastS2)};
    } else {
        seeds = SeedsAfterRun(in.runSeeds, in.maxProc);
        if (seeds)
            log.push_back(Format("> The last process's seeds were not read: the next segment starts from the "
                                 "run's seeds jumped %d blocks (%d %d)",
                                 {in.maxProc, seeds->s1, seeds->s2}));
        else
            log.push_back("> The last process's seeds were not read and the run's seeds cannot be jumped: "
                          "the seeds are left unchanged");
    }
    // Every later segment receives the same values, not just the next one.
    for (int s = last + 1; s < SegmentCount; ++s) {
        TSimSetup& seg = project.SimData.SimSetups[static_cast<size_t>(s)];
        seg.nHistories = H;
        if (seeds) {
            seg.Seed1 = seeds->s1;
            seg.Seed2 = seeds->s2;
        }
        // Only the stop modes that use a time get one; without completed histories the old time
        // stays, which also avoids dividing by 0.
        if ((seg.StopMode == smTime || seg.StopMode == smTimeOrHistories) && H > 0) seg.tTime = W / H;
    }
    return log;
}

} // namespace voren
