// The merge request of a run's simulation cores.
#include "run/EngineInputs.h"
#include "run/SimCore.h"
#include "run/SimSplitMerge.h"

namespace voren {

namespace fs = std::filesystem;

// Gathers what the combined log and the merge need from a run's cores: names and folder from the
// first core, figures and completion from each one.
TMergeProcess MergeProcessOf(const TSimCore& core) {
    const SimuProcInfo& pi = core.subProcInfo;
    TMergeProcess p;
    p.Proc = pi.Proc;
    p.Folder = core.GetSubProcPath();
    // Only ssStop counts as completed; a failed or reset process still gets an entry, with false
    // here.
    p.Completed = pi.Status == ssStop;
    p.lastHist = pi.lastHist;
    p.lastTime = pi.lastTime;
    p.lastSpeed = pi.lastSpeed;
    p.lastSigma = pi.lastSigma;
    p.sumHist = pi.sumHist;
    p.sumTime = pi.sumTime;
    p.sumSpeed = pi.sumSpeed;
    p.sumSigma = pi.sumSigma;
    p.lastS1 = pi.lastS1;
    p.lastS2 = pi.lastS2;
    p.lastSeedsRead = pi.lastSeedsRead;
    p.logWriteFailed = core.LogWriteFailed();
    return p;
}

TMergeRequest MergeRequestOf(const std::vector<const TSimCore*>& cores) {
    TMergeRequest r;
    // Without a first core or its project, the request goes back with no processes.
    if (cores.empty() || !cores.front() || !cores.front()->Run().project) return r;
    const TSimCore& first = *cores.front();
    const TProject& project = *first.Run().project;
    r.ProjectFolder = project.Path;
    r.Id = project.Id;
    r.DoseTally = SegmentActive(project, Segments::s3);
    r.TallyPSFName = first.Run().names.TallyPSFName;
    r.ReportName = fs::path(first.GetReportName()).filename().string();
    r.LogName = first.GetLogFileName();
    // Null cores are skipped, so an entry's position may differ from its core's; Proc tells which
    // process it is.
    for (const TSimCore* c : cores)
        if (c) r.Processes.push_back(MergeProcessOf(*c));
    return r;
}

} // namespace voren
