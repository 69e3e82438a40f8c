#pragma once
// Before the processes of a run start: the voxel geometry is copied into every
// process folder and a source phase space is cut into one part per process at
// history boundaries. After the batch: the results of the processes become the
// project's result (the tally phase space copied or merged, the dose reports
// merged with history weights into "<Id>-dose.f0"), and the process logs are
// joined into the run's log with a performance report.
//
// Nothing a run produced is lost here: merged outputs are written into a
// folder of their own (the caller's staging folder, which it commits with the
// project file, or a staging folder of the merge's), verified, and only then
// renamed over the project's old result; a failed merge leaves the old result
// and the process folders as they were and says where they are.
//
// Sizes and counts are 64-bit. No function throws; progress goes through
// RunFeedback.
#include "run/RunFeedback.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace voren {

class TSimCore;

// ---------------------------------------------------------------- split

// The request of a split.
struct TPsfSplitRequest {
    std::string caption;                      // "Partitioning PSF for %d CPUs."
    std::filesystem::path oPath;              // folder of the source phase space
    std::string oName;                        // its name without extension
    std::vector<std::filesystem::path> dPath; // folder of each part (the process folders)
    std::vector<std::string> dName;           // name of each part
    int32_t partitions = 0;
    double historeq = -1; // histories requested in total; -1 when the stop mode is time or uncertainty
};

// Cuts the source into `partitions` parts at history boundaries. Every record
// of the source goes to exactly one part, in order; the last part takes the
// rest of the file. `pi` receives the histories each process is to simulate.
// Every part holds at least one history and begins with one. False, with
// `error` set and the parts written so far removed, when the source cannot be
// read or is shorter than its header says, holds too few histories (or
// histories with particles) for the parts, a part cannot be written whole
// (data, flush or header), or Poll asks to stop.
bool SplitPhaseSpace(const TPsfSplitRequest& req, RunFeedback& fb, std::vector<double>& pi,
                     std::string& error);

// What the split of a run needs to know.
struct TPartitionInput {
    std::string SourcePSF; // the source phase space: name, optionally with folder and extension
    std::filesystem::path ProjectFolder;
    std::vector<std::filesystem::path> ProcessFolders; // one per process, in order
    std::vector<double> sHist;                         // histories of each process
    int32_t StopMode = 0;                              // of the first process
};

// True when `file` lies inside a folder "Proc<k>" of the project folder: such
// folders are emptied before a run, so a source there would be destroyed.
bool InsideProcessFolder(const std::filesystem::path& projectFolder, const std::filesystem::path& file);

// Splits the run's source phase space into one part per process folder (each
// named as the source) and sets `histories` to the histories each process is
// to simulate. Refuses a source inside a process folder of the project.
bool PartitionPSFInCPUs(const TPartitionInput& in, RunFeedback& fb, std::vector<double>& histories,
                        std::string& error);

// Places "<Id>.vox" of the project folder into every process folder (same
// name): a hard link where the file system allows it (`link`), else a copy;
// stops at the first failure.
bool CopyVoxGeo(const std::filesystem::path& projectFolder, const std::string& Id,
                const std::vector<std::filesystem::path>& processFolders, std::string& error,
                bool link = true);

// Copies a file of any size in chunks of at most 924999 bytes, with progress
// "Copying %d bytes from process %d". The destination is written directly;
// callers that replace a result give a temporary name. False when a read, a
// write, the sync or the close fails, or the copy's size differs from the source's.
bool CopyFileWithFeedBack(const std::filesystem::path& src, const std::filesystem::path& dst,
                          int32_t procIndex, RunFeedback& fb, std::string& error);

// ---------------------------------------------------------------- merge

// What the merge needs of one process of the run once the batch has ended.
// The simulation core fills it from its state and final reports.
struct TMergeProcess {
    int32_t Proc = 0;             // process number, 1..
    std::filesystem::path Folder; // process folder
    bool Completed = false;       // ended normally; others are left out of the merge
    int64_t lastHist = 0;         // final histories
    double lastTime = 0;          // CPU seconds of the final report (-1 missing)
    double lastSpeed = 0;         // histories per second of the final report
    double lastSigma = 0;         // average uncertainty in % of the final report (-1 missing)
    double sumHist = 0, sumTime = 0, sumSpeed = 0;
    double sumSigma = 0;             // sum of (final histories x final uncertainty)^2
    uint32_t lastS1 = 1, lastS2 = 1; // last random seeds
    bool lastSeedsRead = false;      // the seeds came from the engine's summary (write back only then)
    bool logWriteFailed = false;     // its log file could not be written in full
};

// The merge of a run's results.
struct TMergeRequest {
    std::filesystem::path ProjectFolder;
    std::string Id;
    bool DoseTally = false;   // segment s3 active: dose reports, else a tally phase space
    std::string TallyPSFName; // the tally phase space, without extension
    std::string ReportName;   // a process's dose report file name
    std::string LogName;      // the run's log name ("<Id>s3.log", ...)
    std::vector<TMergeProcess> Processes;
    // Where the merged result is written under its own names, when not into
    // the project folder: a staging folder of the caller's, who commits it.
    std::filesystem::path ResultFolder;
    // The merged phase space is synced to disk before it replaces the old
    // one. False only where the caller syncs itself or can merge again (a
    // benchmark set against a plain copy).
    bool SyncResult = true;
};

struct TMergeOutcome {
    bool Ok = false;
    // Why the merge failed, and where the process results were left.
    std::string Message;
    // What was left out (processes that did not complete).
    std::vector<std::string> Notes;
};

// Final figures over the processes that completed.
struct TDoseFigures {
    double N = 0;      // histories
    double speed = 0;  // histories per second
    double sigma2 = 0; // squared average uncertainty (%^2)
    double intrinsic = 0, absolute = 0;
    bool valid = false; // N > 0 and the efficiencies are finite
};

// From the final reports: N := sum lastHist, sigma^2 := sum (lastHist x
// lastSigma)^2 / N^2, speed := sum (lastHist / lastTime, or lastSpeed).
TDoseFigures CalculateFinalDoseParams(const std::vector<TMergeProcess>& procs);
// From the sums: N := sum sumHist, sigma^2 := sum sumSigma / N^2, speed :=
// sum (sumHist / sumTime, or sumSpeed when lastTime is not positive).
TDoseFigures CalculateFieldDoseParams(const std::vector<TMergeProcess>& procs);

// Joins the process logs into the project folder's LogName and appends the
// performance report (and, for a dose tally, the integrated dose report).
// Processes that did not complete are named there as left out.
bool WriteCombinedLog(const TMergeRequest& req, std::string& error);

// The merges. Each writes its result into the result folder (ResultPlace),
// verifies it and, without a ResultFolder, renames it over the old result. A process that did not complete is left
// out (and named in the outcome's notes); a process that completed but whose
// result cannot be read whole fails the merge.
TMergeOutcome CopyTallyPSF(const TMergeRequest& req, RunFeedback& fb);
TMergeOutcome IntegratePSF(const TMergeRequest& req, RunFeedback& fb);
// The first completed process's report copied as "<Id>-dose.f0" after the
// same checks as a merge.
TMergeOutcome CopyDoseReport(const TMergeRequest& req, RunFeedback& fb);
// All participating reports must have one data line per voxel of the
// project's CT header ("<Id>.ctvh") and the same kind of line (data or
// comment) in every row; the merged line is "%3.6e %2.3e" of the
// history-weighted mean and the quadrature uncertainty.
TMergeOutcome IntegrateVoxels(const TMergeRequest& req, RunFeedback& fb);

// Chooses the merge (one process: copy; several: merge; by the tally kind).
// On failure reports "Error: Unable to integrate simulation results" with the
// cause and the folders kept through fb.Error, and appends the notes and the
// failure to the run's log when it exists.
TMergeOutcome IntegrateResults(const TMergeRequest& req, RunFeedback& fb);

// The merge's view of a simulation core once the batch has ended: completed
// means the core ended in ssStop.
TMergeProcess MergeProcessOf(const TSimCore& core);
// The merge of a run's cores, in process order: the project folder and Id,
// the tally kind and names, the report and log names the cores use.
TMergeRequest MergeRequestOf(const std::vector<const TSimCore*>& cores);

// Removes the process folders after a verified merge only (a run calls it
// once the merged results are committed with the project file that claims
// them); false (nothing removed) when the merge failed, or when a folder
// could not be removed.
bool RemoveProcessFoldersAfterMerge(const TMergeOutcome& outcome, const std::vector<TMergeProcess>& procs);

} // namespace voren
