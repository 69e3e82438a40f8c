#include "run/SimRunControl.h"

#include "geometry/GeometryFiles.h"
#include "model/ClaimedResults.h"
#include "model/FileUtils.h"
#include "model/ExitCleanup.h"
#include "model/Format.h"
#include "model/Messages.h"
#include "model/ResultFiles.h"
#include "model/StagedMove.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "run/ChildProcess.h"
#include "run/SimCoreOutput.h"
#include "run/StaleEngines.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace voren {

namespace {

constexpr const char* ParamTableError =
    "Error: Unable to read the simulation parameters file. Possible cause: the voxelized geometry has not been "
    "generated. ";
constexpr const char* SeedsError = "Error: The seeds of the run are outside the generator's range";
constexpr const char* FoldersError = "Error: Unable to create simulation folders";
constexpr const char* VoxCopyError = "Error: Unable to copy the voxelized geometry to simulation folders";
constexpr const char* SplitError = "Error: Unable to partition the source PSF";
constexpr const char* ResetQuestion =
    "WARNING:\rSimulation is on progress \rAny partial result will be permanently lost.\r\rAre you sure ?";
constexpr const char* InitOutName = "Init.out";
// Descriptors a run needs besides one per process and those already open
// (the merged result and its check, logs, the data-exchange and console files).
constexpr int64_t RunDescriptorReserve = 16;
// Longest wait for killed programs of an interrupted run to end.
constexpr std::chrono::milliseconds StaleEngineWait{10000};

std::string JoinNumbers(const std::vector<int32_t>& v) {
    std::string s;
    for (int32_t n : v) s += (s.empty() ? "" : ", ") + std::to_string(n);
    return s;
}

} // namespace

// ---- work off the GUI thread ------------------------------------------------

// Feedback of the worker: the window reads bar and text, errors are shown on
// the GUI thread when the work has ended, Poll sees the cancel token.
class TSimRunControl::WorkFeedback : public RunFeedback {
public:
    void BarShow(int64_t max) override {
        std::lock_guard lock(m_);
        p_.barVisible = true;
        p_.barMax = max;
        p_.barPos = 0;
    }
    void BarPosition(int64_t pos) override {
        std::lock_guard lock(m_);
        p_.barPos = pos;
    }
    void BarHide() override {
        std::lock_guard lock(m_);
        p_.barVisible = false;
        p_.barMax = p_.barPos = 0;
    }
    void Text(std::string_view text) override {
        std::lock_guard lock(m_);
        p_.text = std::string(text);
    }
    void Error(const std::string& text) override {
        std::lock_guard lock(m_);
        errors_.push_back(text);
    }
    bool Poll() override { return Cancelled(); }

    WorkProgress Progress() const {
        std::lock_guard lock(m_);
        return p_;
    }
    std::vector<std::string> TakeErrors() {
        std::lock_guard lock(m_);
        return std::move(errors_);
    }

private:
    mutable std::mutex m_;
    WorkProgress p_;
    std::vector<std::string> errors_;
};

struct TSimRunControl::Work {
    std::thread thread;
    std::atomic<bool> done{false};
    std::function<void()> finish;
    WorkFeedback fb;
    UiRunFeedback syncFb;
    bool sync = false;
    RunFeedback& Feedback() { return sync ? static_cast<RunFeedback&>(syncFb) : fb; }
};

void TSimRunControl::StartWork(std::function<void(RunFeedback&)> job, std::function<void()> done) {
    work_ = std::make_unique<Work>();
    work_->finish = std::move(done);
    // Macro mode works on the calling thread with console progress lines.
    work_->sync = !settings_.workerThread || MacroMode();
    if (aborted_) work_->Feedback().Cancel();
    if (!work_->sync) {
        Work* w = work_.get();
        w->thread = std::thread([w, job = std::move(job)] {
            try {
                job(w->fb);
            } catch (...) {
                w->fb.Error("Error: unexpected failure of the file work of the run");
            }
            w->done.store(true);
        });
        return;
    }
    try {
        job(work_->syncFb);
    } catch (const MacroAborted&) {
        macroAborted_ = true;
        aborted_ = true;
    } catch (...) {
        work_->syncFb.Error("Error: unexpected failure of the file work of the run");
    }
    work_->done.store(true);
    PollWork();
}

bool TSimRunControl::PollWork() {
    if (!work_ || !work_->done.load()) return false;
    if (work_->thread.joinable()) work_->thread.join();
    std::unique_ptr<Work> w = std::move(work_);
    for (const std::string& e : w->fb.TakeErrors()) ReportError(e);
    if (w->finish) w->finish();
    return true;
}

WorkProgress TSimRunControl::Progress() const {
    if (!work_) return {};
    if (work_->sync) {
        WorkProgress p;
        p.barVisible = work_->syncFb.BarVisible;
        p.barMax = work_->syncFb.BarMax;
        p.barPos = work_->syncFb.BarPos;
        p.text = work_->syncFb.LastText;
        return p;
    }
    return work_->fb.Progress();
}

// ---- life ---------------------------------------------------------------------

TSimRunControl::TSimRunControl(RunControlSettings settings) : settings_(std::move(settings)) {}

TSimRunControl::~TSimRunControl() {
    if (work_) {
        work_->Feedback().Cancel();
        if (work_->thread.joinable()) work_->thread.join();
    }
    cores_.clear(); // terminates engines still running
}

std::vector<const TSimCore*> TSimRunControl::CoreList() const {
    std::vector<const TSimCore*> v;
    for (const auto& c : cores_) v.push_back(c.get());
    return v;
}

fs::path TSimRunControl::GetSubProcPath(int32_t index) const {
    return cores_[static_cast<size_t>(index)]->GetSubProcPath();
}

void TSimRunControl::Notify() {
    if (view_) view_->StateChanged();
}

void TSimRunControl::ReportError(const std::string& text) {
    if (MacroMode()) {
        // Each line of a message is its own console line.
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t cut = text.find('\r', start);
            if (cut == std::string::npos) cut = text.size();
            MacroOutput(std::string_view(text).substr(start, cut - start), false, koError);
            start = cut + 1;
        }
    } else {
        ShowErrorMessage(text);
    }
}

// ---- queries --------------------------------------------------------------------

bool TSimRunControl::InProgress() const {
    return phase_ == RunPhase::Preparing || phase_ == RunPhase::Starting || phase_ == RunPhase::Waiting ||
           phase_ == RunPhase::Merging;
}

bool TSimRunControl::ProcsRunning() const {
    for (int32_t i = 0; i < actProcs_; ++i)
        if (cores_[static_cast<size_t>(i)]->subProcInfo.Status == ssRunning) return true;
    return false;
}

bool TSimRunControl::AnyProcsSimulating() const {
    for (int32_t i = 0; i < actProcs_; ++i)
        if (cores_[static_cast<size_t>(i)]->subProcInfo.Simulating) return true;
    return false;
}

bool TSimRunControl::FailedBeforeInit(const TSimCore& core) const {
    return !FindExistingFile(core.GetSubProcPath(), InitOutName).has_value();
}

// What made a process fail, for the console, the exchange file and the run's log.
std::string TSimRunControl::Cause(const TSimCore& core) {
    return core.FailCause().empty() ? core.subProcInfo.StatusMsg : core.FailCause();
}

std::string TSimRunControl::HaltReason(const TSimCore& core) {
    const SimuProcInfo& pi = core.subProcInfo;
    if (pi.Status == ssReset) return pi.StatusMsg;
    return Format("process %d (%s): %s", {pi.Proc, pi.subFolder, Cause(core)});
}

bool TSimRunControl::ProcsHalted() const {
    for (int32_t i = 0; i < actProcs_; ++i) {
        const TSimCore& c = *cores_[static_cast<size_t>(i)];
        if (c.subProcInfo.Status == ssReset) return true;
        if (c.subProcInfo.Status == ssError && InProgress() &&
            std::find(leftOut_.begin(), leftOut_.end(), c.subProcInfo.Proc) == leftOut_.end())
            return true;
    }
    return false;
}

std::string TSimRunControl::StatusLine(int32_t row) const {
    if (!runStatus_.empty()) return runStatus_;
    if (row < 1 || row > actProcs_) return {};
    const SimuProcInfo& pi = cores_[static_cast<size_t>(row - 1)]->subProcInfo;
    const int64_t seconds = pi.updatecd / 1000;
    if (AwaitingFirstReport(pi))
        return seconds > 0 ? Format("%s, expected in %d s", {AwaitingFirstReportText, seconds})
                           : std::string(AwaitingFirstReportText);
    if ((pi.StatusMsg.find("imulating") != std::string::npos ||
         pi.StatusMsg.find("next update") != std::string::npos) &&
        seconds > 0 && pi.Status != ssStop)
        return Format("%s next update expected in %d s", {pi.StatusMsg, seconds});
    return pi.StatusMsg;
}

int64_t TSimRunControl::TickInterval() const {
    switch (phase_) {
    case RunPhase::Preparing:
    case RunPhase::Starting:
    case RunPhase::Merging:
        return settings_.startTickMs;
    case RunPhase::Waiting:
        return std::min<int64_t>(settings_.timing.tarvexTickMs, settings_.displayMs);
    default:
        return settings_.displayMs;
    }
}

// ---- Run --------------------------------------------------------------------------

bool TSimRunControl::Run(TProject& project, int32_t processes, Finished finished) {
    if (InProgress()) {
        ReportError("Error: A simulation is already running");
        if (finished) finished(false);
        return false;
    }
    // The cores of the previous run go now (an engine left running is terminated).
    cores_.clear();
    coreAcc_.clear();
    project_ = &project;
    finished_ = std::move(finished);
    maxProc_ = actProcs_ = processes;
    curP_ = 0;
    nFields_ = 1;
    cofCount_ = 0;
    animCount_ = 0;
    displayAcc_ = 0;
    aborted_ = macroAborted_ = false;
    foldersMade_ = false;
    recorded_ = false;
    results_.reset();
    macroBlock_ = false;
    lastResult_ = false;
    runStatus_.clear();
    leftOut_.clear();
    warned_.clear();
    overall_ = OverallFigures{};
    overall_.psfTally = TallyIsPSF(project);
    phase_ = RunPhase::Preparing;
    return Prepare();
}

bool TSimRunControl::Prepare() {
    TProject& p = *project_;
    auto refuse = [&](const std::string& text) {
        actProcs_ = static_cast<int32_t>(cores_.size());
        EndRun(false, text);
        return false;
    };
    if (maxProc_ < 1 || maxProc_ > limits::MaxProcesses)
        return refuse(Format("Error: The number of processes (%d) must lie between 1 and %d",
                             {maxProc_, limits::MaxProcesses}));
    // The merge keeps the report of every process open at once: a run that
    // would exceed the limit on open files is refused before any engine runs.
    if (const int64_t limit = DescriptorLimit(); limit >= 0) {
        const int64_t need = OpenDescriptorCount() + maxProc_ + RunDescriptorReserve;
        if (need > limit)
            return refuse(Format("Error: A run of %d processes needs %d open files at once (one for each "
                                 "process when their results are merged), but the limit on open files is %d: "
                                 "run fewer processes or raise the limit (ulimit -n)",
                                 {maxProc_, need, limit}));
    }
    const fs::path folder(p.Path);
    if (p.Path.empty() || !folder.is_absolute() || !fs::is_directory(folder))
        return refuse("Error: The project has no folder to simulate in: \"" + p.Path + "\"");
    // One owner per project: a project another VOREN holds is not run here,
    // and this run holds it for its length.
    const fs::path projectFile = ProjectSaveFile(p.Path, p.Id);
    runClaim_ = ProjectClaim::Take(projectFile);
    if (!runClaim_.MayWrite())
        return refuse(ProjectRunRefusal(projectFile, runClaim_.Refusal()));
    // A CT model is what the engines are given; a project still on the
    // water-phantom model has no geometry files.
    if (p.Patient.Model != pmCT) return refuse(ParamTableError);
    // A run starts only from a phase space the project file claims.
    if (const ProjectPhaseSpace source = RunSourceOf(p); !source.Refusal.empty()) return refuse(source.Refusal);

    // What refuses a run is known before any result goes: the seeds of every
    // process and the parameter table.
    for (int32_t k = 1; k <= maxProc_; ++k) {
        TSimParams sp;
        if (!p.GetSimConfig(sp, nFields_, k, maxProc_)) return refuse(SeedsError);
    }
    std::vector<std::string> matNames;
    std::string tableError;
    if (!ReadParameterTableNames(folder / (p.Id + ".dspt"), matNames, &tableError))
        return refuse(tableError.empty() ? std::string(ParamTableError) : tableError);

    // A macro run drops the results the set-up made invalid, as saving does
    // before an interactive run: the project file that no longer claims them
    // is written first; a project that cannot be saved is not run.
    if (MacroMode() && p.DiscardResults()) {
        bool allDeleted = true;
        if (!SaveDiscardingResults(p, [&p] { return p.SaveToFile(); }, allDeleted)) return refuse({});
        if (!allDeleted) MacroOutput("Warning: Simulation results can not be deleted", false, koWarning);
    }
    // The run's results will belong to the set-up as it is now.
    p.NoteRunSetup();

    run_ = std::make_shared<SimRun>();
    run_->project = &p;
    run_->paths = settings_.programPaths ? Paths() : settings_.paths;
    run_->timing = settings_.timing;
    run_->launch = settings_.launch;
    run_->beep = settings_.beep;
    run_->now = settings_.now;
    run_->names.SourceIsPSF = SourceIsPSF(p);
    run_->names.SourcePSFName = GetSourcePSFName(p, 0, false);
    run_->names.TallyPSFName = GetTallyPSFName(p, 0);

    // A source inside a process folder would be emptied with it: refused
    // before any folder is touched.
    if (run_->names.SourceIsPSF) {
        std::string dir, name, ext;
        SplitFileName(run_->names.SourcePSFName, dir, name, ext);
        std::replace(dir.begin(), dir.end(), '\\', '/');
        const fs::path srcFolder = dir.empty() ? folder : (fs::path(dir).is_absolute() ? fs::path(dir) : folder / dir);
        if (InsideProcessFolder(folder, srcFolder / (name + ".IAEAphsp")))
            return refuse(std::string(SplitError) + "\rThe source phase space " + (srcFolder / name).string() +
                          " lies in a process folder of the project, which a run empties first.");
    }

    for (int32_t k = 1; k <= maxProc_; ++k) {
        auto core = std::make_unique<TSimCore>(run_);
        SimuProcInfo& pi = core->subProcInfo;
        pi.Proc = k;
        pi.Status = ssIdle;
        pi.subFolder = "Proc" + std::to_string(k);
        pi.tProc = maxProc_;
        pi.field = 1;
        pi.nF = 1;
        pi.StatusMsg = "Waiting...";
        if (!p.GetSimConfig(pi.sP, nFields_, k, maxProc_)) return refuse(SeedsError);
        cores_.push_back(std::move(core));
        coreAcc_.push_back(0);
    }
    if (view_) view_->RunStarted();
    Notify();

    for (auto& c : cores_) {
        SimuProcInfo& pi = c->subProcInfo;
        pi.matCount = static_cast<int32_t>(matNames.size());
        for (size_t i = 0; i < matNames.size(); ++i) pi.matfNames[i] = matNames[i];
    }
    // Programs left running in the process folders by a run whose VOREN was
    // killed end now, and their folders go.
    staleLines_.clear();
    for (const std::string& line : EndStaleProcessFolders(folder, StaleEngineWait).Lines()) {
        if (MacroMode()) MacroOutput(line, false, koWarning);
        staleLines_.push_back("> " + line);
    }
    std::string why;
    // One line: the console's error line and the data-exchange file name the folder and why.
    if (!CreateProcessFolders(why)) return refuse(std::string(FoldersError) + (why.empty() ? "" : ": " + why));

    // The voxel copies and the split: file work, on the worker when there is one.
    struct Outcome {
        bool ok = true;
        std::string message;
        std::vector<double> histories;
    };
    auto out = std::make_shared<Outcome>();
    std::vector<fs::path> folders;
    for (const auto& c : cores_) folders.push_back(c->GetSubProcPath());
    TPartitionInput split;
    const bool doSplit = run_->names.SourceIsPSF;
    if (doSplit) {
        split.SourcePSF = run_->names.SourcePSFName;
        split.ProjectFolder = folder;
        split.ProcessFolders = folders;
        for (const auto& c : cores_) split.sHist.push_back(c->subProcInfo.sP.sHist);
        split.StopMode = cores_.front()->subProcInfo.sP.ssMode;
    }
    const std::string id = p.Id;
    runStatus_ = doSplit ? Format("Partitioning PSF for %d CPUs.", {maxProc_}) : "Preparing the process folders...";
    Notify();
    StartWork(
        [out, folder, id, folders, split, doSplit](RunFeedback& fb) {
            std::string error;
            if (!CopyVoxGeo(folder, id, folders, error)) {
                out->ok = false;
                out->message = std::string(VoxCopyError) + (error.empty() ? "" : "\r" + error);
                return;
            }
            if (fb.Poll()) {
                out->ok = false;
                return;
            }
            if (doSplit && !PartitionPSFInCPUs(split, fb, out->histories, error)) {
                out->ok = false;
                out->message = std::string(SplitError) + (error.empty() ? "" : "\r" + error);
            }
        },
        [this, out, doSplit] {
            runStatus_.clear();
            if (aborted_) {
                Halt("Simulation halted by user");
                return;
            }
            if (!out->ok) {
                if (doSplit) CheckMacroAbort(false);
                EndRun(false, out->message.empty() ? std::string(SplitError) : out->message);
                return;
            }
            if (doSplit)
                for (size_t k = 0; k < cores_.size() && k < out->histories.size(); ++k)
                    cores_[k]->subProcInfo.sP.sHist = out->histories[k];
            if (MacroMode()) {
                UpdateOverall();
                BeginOutputBlock(OverallBlockTitle(maxProc_),
                                 static_cast<int32_t>(OverallConsoleLines(overall_).size()));
                UpdateOutputBlock(OverallConsoleLines(overall_));
                macroBlock_ = true;
            }
            phase_ = RunPhase::Starting;
            Notify();
            StartStep();
        });
    return phase_ != RunPhase::Finished || lastResult_;
}

bool ReadParameterTableNames(const fs::path& file, std::vector<std::string>& names, std::string* error) {
    names.clear();
    std::vector<std::string> rows;
    std::string why;
    if (!ReadTransportTable(file, rows, why)) {
        if (error) *error = why;
        return false;
    }
    for (const std::string& row : rows) {
        const sList w = SplitWords(row);
        if (names.size() >= static_cast<size_t>(MaxVoxelMaterialFiles)) break;
        // Only the name of the file: the table may come from another machine.
        std::string name = w[1];
        const auto cut = name.find_last_of("/\\");
        if (cut != std::string::npos) name = name.substr(cut + 1);
        names.push_back(name);
    }
    return true;
}

bool TSimRunControl::CreateProcessFolders(std::string& why) {
    // A folder of a run still going (another VOREN's, or one that cannot be
    // checked from here) is never emptied: the run is refused before any
    // folder is touched.
    for (auto& c : cores_) {
        const fs::path dir = c->GetSubProcPath();
        const FolderOwner owner = ProcessFolderOwner(dir);
        if (owner.kind == FolderOwnerKind::Live) {
            why = "The process folder " + dir.string() + " belongs to a run of " + owner.who + " that is still going";
            return false;
        }
        if (owner.kind == FolderOwnerKind::Unknown) {
            why = "The process folder " + dir.string() + " belongs to a run (" + owner.who +
                  ") that cannot be checked from here; it is kept. Remove it once that run has ended.";
            return false;
        }
    }
    for (auto& c : cores_) {
        const fs::path dir = c->GetSubProcPath();
        std::error_code ec, made;
        fs::remove_all(dir, ec);
        foldersMade_ = true;
        fs::create_directories(dir, made);
        if (!ec) ec = made;
        // A folder that could not be emptied would steer the new engine with old files.
        std::error_code ec2;
        if (ec || !fs::is_directory(dir, ec2) || !fs::is_empty(dir, ec2) || ec2) {
            if (!ec) ec = ec2;
            why = "The process folder " + dir.string() + " cannot be created empty" +
                  (ec ? ": " + ec.message() : std::string(": it still holds files"));
            return false;
        }
        // Known as this run's, to a later run and to an emergency exit.
        WriteProcOwner(dir);
        AddExitFolder(dir);
    }
    return true;
}

void TSimRunControl::RemoveProcessFolders(bool keepCompleted) {
    if (!foldersMade_) return;
    std::vector<std::string> kept;
    for (auto& c : cores_) {
        if (keepCompleted && c->subProcInfo.Status == ssStop) {
            kept.push_back(c->GetSubProcPath().string());
            continue;
        }
        std::error_code ec;
        fs::remove_all(c->GetSubProcPath(), ec);
    }
    if (!kept.empty()) {
        std::string text = "Results of completed processes were kept until the next simulation of the project in:";
        for (const auto& k : kept) text += "\r" + k;
        if (MacroMode())
            MacroOutput(text.substr(0, text.find('\r')) + " " + kept.front() + (kept.size() > 1 ? " ..." : ""),
                        false, koWarning);
    }
}

// ---- starting and waiting ----------------------------------------------------------

void TSimRunControl::TickCores(int64_t ms) {
    const size_t started = std::min(cores_.size(), static_cast<size_t>(curP_) + 1);
    for (size_t i = 0; i < started; ++i) {
        TSimCore& c = *cores_[i];
        if (!c.TimerEnabled()) {
            coreAcc_[i] = 0;
            continue;
        }
        coreAcc_[i] += ms;
        if (coreAcc_[i] >= c.TimerInterval()) {
            const int64_t t = coreAcc_[i];
            coreAcc_[i] = 0;
            const SimulationStatus before = c.subProcInfo.Status;
            c.tick(t);
            if (c.subProcInfo.Status != before) Notify();
        }
    }
}

void TSimRunControl::StartStep() {
    while (phase_ == RunPhase::Starting && curP_ < maxProc_) {
        if (CheckFailures()) return;
        TSimCore& c = *cores_[static_cast<size_t>(curP_)];
        if (c.subProcInfo.Status == ssIdle) {
            coreAcc_[static_cast<size_t>(curP_)] = 0;
            c.ProcStart();
            Notify();
        }
        if (c.subProcInfo.Status == ssInit) {
            c.tick(0);
            if (c.subProcInfo.Status == ssInit) return;
            Notify();
        }
        const SimulationStatus st = c.subProcInfo.Status;
        if (st == ssError || st == ssReset) {
            Halt(HaltReason(c));
            return;
        }
        ++curP_;
        if (ProcsHalted()) {
            for (int32_t i = 0; i < actProcs_; ++i) {
                const TSimCore& h = *cores_[static_cast<size_t>(i)];
                if (h.subProcInfo.Status == ssReset || h.subProcInfo.Status == ssError) {
                    Halt(HaltReason(h));
                    return;
                }
            }
            Halt("A process was halted");
            return;
        }
    }
    if (phase_ == RunPhase::Starting) {
        phase_ = RunPhase::Waiting;
        Notify();
        WaitStep();
    }
}

bool TSimRunControl::CheckFailures() {
    // A process that failed after its engine initialised is left out; one that
    // failed before, or a reset, halts the batch.
    for (auto& cp : cores_) {
        TSimCore& c = *cp;
        const SimuProcInfo& pi = c.subProcInfo;
        if (pi.Status == ssReset) {
            Halt("Simulation halted by user");
            return true;
        }
        if (pi.Status != ssError) continue;
        if (std::find(warned_.begin(), warned_.end(), pi.Proc) != warned_.end()) continue;
        if (FailedBeforeInit(c)) {
            Halt(HaltReason(c));
            return true;
        }
        warned_.push_back(pi.Proc);
        leftOut_.push_back(pi.Proc);
        if (MacroMode())
            MacroOutput(Format("Warning: process %d failed and is left out of the merge: %s", {pi.Proc, Cause(c)}),
                        false, koWarning);
        Notify();
    }
    return false;
}

void TSimRunControl::WaitStep() {
    if (CheckFailures()) return;
    for (auto& c : cores_) {
        const SimulationStatus s = c->subProcInfo.Status;
        if (s == ssInit || s == ssRunning || s == ssIdle) return;
    }
    BatchEnded();
}

void TSimRunControl::BatchEnded() {
    // Every timer stops; an engine that does not respond is ended and left out.
    for (auto& c : cores_) {
        SimuProcInfo& pi = c->subProcInfo;
        if (pi.Status == ssNotResponding) {
            c->UpdateLog("> The process did not respond at the end of the batch: it was stopped and left out");
            c->StopProcess(ssNotResponding);
            leftOut_.push_back(pi.Proc);
            if (MacroMode())
                MacroOutput(Format("Warning: process %d did not respond and is left out of the merge", {pi.Proc}),
                            false, koWarning);
        }
    }
    std::sort(leftOut_.begin(), leftOut_.end());
    int32_t completed = 0;
    for (auto& c : cores_)
        if (c->subProcInfo.Status == ssStop) ++completed;
    if (completed == 0) {
        Halt("No process completed");
        return;
    }
    BeginMerge();
}

void TSimRunControl::CloseLogs() {
    for (int32_t i = 0; i < actProcs_; ++i) {
        TSimCore& c = *cores_[static_cast<size_t>(i)];
        c.OutputAdd(">");
        c.OutputAdd(">..............End of log file....................");
        c.SaveLog();
    }
}

void TSimRunControl::BeginMerge() {
    phase_ = RunPhase::Merging;
    UpdateOverall();
    if (macroBlock_) {
        UpdateOutputBlock(OverallConsoleLines(overall_));
        EndOutputBlock();
        macroBlock_ = false;
    }
    CloseLogs();
    // The results go into the project folder only while this program may
    // still save the project file that claims them (its lock may have been
    // lost during the run): else they stay in the process folders.
    if (!runClaim_.MayWrite()) {
        RefuseFinish(false);
        return;
    }
    // The merged results are staged, and come into the project folder only
    // with the project file that claims them.
    results_ = std::make_unique<StagingFolder>(fs::path(project_->Path), StagingKind::Run);
    if (results_->Path().empty()) {
        ReportError("Error: Unable to integrate simulation results\rCannot write into the project folder " +
                    project_->Path);
        MergeFailed();
        return;
    }
    runStatus_ = "Integrating the results of the processes...";
    Notify();
    TMergeRequest req = MergeRequestOf(CoreList());
    req.ResultFolder = results_->Path();
    struct Outcome {
        TMergeOutcome merge;
        bool logOk = false;
        std::string logError;
    };
    auto out = std::make_shared<Outcome>();
    StartWork(
        [out, req](RunFeedback& fb) {
            out->logOk = WriteCombinedLog(req, out->logError);
            out->merge = IntegrateResults(req, fb);
        },
        [this, out] { MergeDone(out->merge, out->logOk, out->logError); });
}

void TSimRunControl::MergeDone(const TMergeOutcome& outcome, bool logWritten, const std::string& logError) {
    const TMergeRequest req = MergeRequestOf(CoreList());
    const fs::path logFile = req.ProjectFolder / req.LogName;
    if (!logWritten && MacroMode()) MacroOutput("Warning: the run's log was not written: " + logError, false, koWarning);
    if (!outcome.Ok) {
        MergeFailed();
        return;
    }
    // Lost while the results were merged: they do not come in, and the
    // process folders they came from stay.
    if (!runClaim_.MayWrite()) {
        RefuseFinish(true);
        return;
    }
    // Put back when the record of the run cannot be saved.
    const TRunState before(*project_);
    // Histories, seeds and times for the segments that follow.
    RunUpdateInput in;
    in.processes = req.Processes;
    in.maxProc = maxProc_;
    TSimParams first;
    if (project_->GetCurrSimParams(first)) in.runSeeds = SeedPair{first.s1, first.s2};
    std::vector<std::string> lines = staleLines_;
    for (std::string& l : UpdateProjectAfterRun(*project_, in)) lines.push_back(std::move(l));
    // Only into this run's log: a log that was not written may be an earlier run's.
    if (logWritten) AppendLogLines(logFile, lines);
    // The results with the project file that claims them, as one change
    // committed by its journal; the process folders go only after it.
    project_->SetSimulationStatus();
    bool complete = false;
    if (!project_->SaveWithResults(*results_, {}, &complete)) {
        before.Restore(*project_);
        keptWhy_ = "after a failed save";
        runStatus_ = "Error: The results of the run were not saved with the project. The process folders were "
                     "kept until the next simulation of the project.";
        EndRun(false, {});
        return;
    }
    results_.reset();
    recorded_ = true;
    if (!complete) {
        // Committed, not yet all in place: what they came from stays until it is.
        keptWhy_ = "until the results of the run are in their places";
    } else {
        if (!RemoveProcessFoldersAfterMerge(outcome, req.Processes) && MacroMode())
            MacroOutput("Warning: a process folder could not be removed", false, koWarning);
        foldersMade_ = false;
    }
    runStatus_ = leftOut_.empty() ? "Simulation completed"
                                  : "Simulation completed. Processes left out of the merge: " + JoinNumbers(leftOut_);
    lastResult_ = true;
    EndRun(true, {});
}

void TSimRunControl::MergeFailed() {
    keptWhy_ = "after a failed merge";
    runStatus_ = "Error: Unable to integrate simulation results. The process folders were kept until the next "
                 "simulation of the project.";
    EndRun(false, {});
}

void TSimRunControl::RefuseFinish(bool merged) {
    const fs::path projectFile = ProjectSaveFile(project_->Path, project_->Id);
    keptWhy_ = "after a refused save";
    runStatus_ = "Error: Cannot save the project: " + projectFile.string() + " (" + runClaim_.Refusal() + ")";
    ReportError(runStatus_ + "\r" +
                (merged ? "The merged results were not brought into the project folder; the process folders "
                          "were kept until the next simulation of the project."
                        : "The results of the run were not merged: they stay in the process folders until the "
                          "next simulation of the project."));
    EndRun(false, {});
}

void TSimRunControl::StopAll(SimulationStatus St) {
    for (int32_t i = 0; i < actProcs_; ++i) {
        TSimCore& c = *cores_[static_cast<size_t>(i)];
        const SimulationStatus s = c.subProcInfo.Status;
        if (s == ssIdle || s == ssStop) continue;
        if (s == ssError && St == ssError) continue;
        c.StopProcess(St);
    }
}

void TSimRunControl::Halt(const std::string& reason) {
    StopAll(ssError);
    if (macroBlock_) {
        EndOutputBlock();
        macroBlock_ = false;
    }
    // The run's log names every process that did not complete, before the folders go.
    const bool started = std::any_of(cores_.begin(), cores_.end(),
                                     [](const auto& c) { return c->subProcInfo.Status != ssIdle; });
    // (Not into a project this program may no longer save.)
    if (started && foldersMade_ && runClaim_.MayWrite()) {
        TMergeRequest req = MergeRequestOf(CoreList());
        std::string error;
        if (WriteCombinedLog(req, error)) {
            std::vector<std::string> lines = staleLines_;
            for (const char* l : {"> ", "> Simulation halted: "}) lines.push_back(l);
            lines.back() += reason;
            lines.push_back("> No result was merged.");
            AppendLogLines(req.ProjectFolder / req.LogName, lines);
        }
    }
    keptWhy_ = "after a halt";
    RemoveProcessFolders(true);
    foldersMade_ = false;
    std::string text = "Simulation halted. Error found (see log file)";
    if (aborted_ && !macroAborted_) text = "Simulation halted by user";
    runStatus_ = text;
    if (MacroMode() && !macroAborted_)
        MacroOutput("Error: " + text + (reason.empty() || reason == text ? std::string() : ": " + reason), false,
                    koError);
    EndRun(false, {});
}

void TSimRunControl::EndRun(bool ok, const std::string& message) {
    // Staged results that were not committed go, and so does the set-up
    // noted for them.
    results_.reset();
    if (project_) project_->RunPlan.reset();
    // A preparation failure removes what was made.
    if (!message.empty()) {
        runStatus_ = message.substr(0, message.find('\r'));
        RemoveProcessFolders(false);
        foldersMade_ = false;
        ReportError(message);
    }
    // Folders still there are kept on purpose: no later run takes them for
    // stale ones, and the next run of the project removes them.
    for (const auto& c : cores_) {
        const fs::path dir = c->GetSubProcPath();
        RemoveExitFolder(dir);
        std::error_code ec;
        // Only this program's own: a folder of another run stays that run's.
        if (fs::exists(dir, ec) && ProcessFolderOwner(dir).kind == FolderOwnerKind::This)
            KeepProcessFolder(dir, keptWhy_.empty() ? std::string("after the run") : keptWhy_);
    }
    keptWhy_.clear();
    if (macroBlock_) {
        EndOutputBlock();
        macroBlock_ = false;
    }
    lastResult_ = ok;
    phase_ = RunPhase::Finished;
    runClaim_ = ProjectClaim();
    Notify();
    if (view_) view_->Display();
    Finished f = std::move(finished_);
    finished_ = nullptr;
    if (f) f(ok);
}

// ---- the timer -------------------------------------------------------------------

void TSimRunControl::UpdateOverall() {
    std::vector<const SimuProcInfo*> infos;
    for (int32_t i = 0; i < actProcs_; ++i) infos.push_back(&cores_[static_cast<size_t>(i)]->subProcInfo);
    overall_ = ComputeOverall(infos, overall_.psfTally, overall_.elapsedMs);
}

void TSimRunControl::Display() {
    UpdateOverall();
    if (AnyProcsSimulating()) animCount_ = (animCount_ + 1) % 8;
    if (macroBlock_) UpdateOutputBlock(OverallConsoleLines(overall_));
    if (view_) view_->Display();
}

void TSimRunControl::Abort(SimulationStatus how) {
    aborted_ = true;
    if (work_) work_->Feedback().Cancel();
    for (auto& c : cores_) {
        const SimulationStatus s = c->subProcInfo.Status;
        if (s == ssInit || s == ssRunning || s == ssNotResponding) c->StopProcess(how);
    }
    animCount_ = 0;
    Notify();
}

void TSimRunControl::tick(int64_t ms) {
    if (inTick_) return;
    inTick_ = true;
    ms = std::max<int64_t>(ms, 0);
    // The run's wall time, from its start to its end, on the clock of its
    // processes' times: never behind any of them.
    if (InProgress()) overall_.elapsedMs += ms;
    try {
        switch (phase_) {
        case RunPhase::Preparing:
        case RunPhase::Merging:
            PollWork();
            break;
        case RunPhase::Starting:
        case RunPhase::Waiting: {
            if (!aborted_ && MacroMode() && IsMacroAborted()) {
                macroAborted_ = true;
                Abort(ssReset);
            }
            TickCores(ms);
            if (ProcsRunning()) {
                // The display comes every displayMs.
                displayAcc_ += ms;
                if (displayAcc_ >= settings_.displayMs) {
                    displayAcc_ %= settings_.displayMs;
                    Display();
                }
            }
            if (!aborted_ && phase_ == RunPhase::Starting) StartStep();
            if (!aborted_ && phase_ == RunPhase::Waiting) WaitStep();
            if (aborted_ && (phase_ == RunPhase::Starting || phase_ == RunPhase::Waiting))
                Halt(macroAborted_ ? "Abort command received!" : "Simulation halted by user");
            break;
        }
        default:
            break;
        }
    } catch (const MacroAborted&) {
        macroAborted_ = true;
        Abort(ssReset);
        if (InProgress() && phase_ != RunPhase::Merging) Halt("Abort command received!");
    } catch (...) {
        Abort(ssError);
        if (InProgress() && phase_ != RunPhase::Merging) Halt("unexpected failure");
    }
    inTick_ = false;
}

// ---- the user's commands -------------------------------------------------------------

bool TSimRunControl::MasterReset() {
    if (phase_ == RunPhase::Merging) return false;
    if (!InProgress()) return true;
    if (!ProcsHalted()) {
        if (CurrentUi().AskQuestion(ResetQuestion, QuestionButtons::YesNo, Answer::No) != Answer::Yes) return false;
    }
    // The question let events run: the run may have moved on meanwhile.
    if (phase_ == RunPhase::Merging) return false;
    if (!InProgress()) return true;
    Abort(ssReset);
    if (phase_ == RunPhase::Starting || phase_ == RunPhase::Waiting) {
        if (!inTick_) {
            inTick_ = true;
            Halt("Simulation halted by user");
            inTick_ = false;
        }
    }
    // Preparing: the worker sees the cancel token; the run ends when it returns.
    return true;
}

bool TSimRunControl::ChangeOnFlight() {
    if (cores_.empty() || (phase_ != RunPhase::Starting && phase_ != RunPhase::Waiting)) return false;
    if (cofCount_ == 0) {
        lastChange_ = InFlightRequest{};
        if (!project_->GetCurrSimParams(lastChange_.csP)) return false;
    }
    InFlightRequest req = lastChange_;
    req.upTimeOnly = nFields_ > 1;
    req.csigma = project_->Patient.Sigma;
    req.comStop = false;
    if (!dialog_ || !dialog_(req)) return false;
    // The dialog let events run: the run may have ended meanwhile.
    if (phase_ != RunPhase::Starting && phase_ != RunPhase::Waiting) return false;
    if (req.comStop) req.csP.sHist = 0;
    lastChange_ = req;
    ++cofCount_;
    const bool stop = !(req.csP.sHist > 0);
    std::vector<int32_t> failed;
    for (int32_t k = 1; k <= maxProc_; ++k) {
        TSimCore& c = *cores_[static_cast<size_t>(k - 1)];
        TSimParams& sP = c.subProcInfo.sP;
        sP.sTime = req.csP.sTime / nFields_;
        if (req.csP.sHist > 0)
            sP.sHist = HistoriesForProcess(req.csP.sHist, static_cast<double>(nFields_) * maxProc_, k);
        sP.uTime = req.csP.uTime;
        const SimulationStatus s = c.subProcInfo.Status;
        if (s == ssInit || s == ssRunning || s == ssNotResponding)
            if (!c.StopChangeOnFlight(stop)) failed.push_back(k);
    }
    if (!failed.empty())
        ReportError("Error: The change could not be sent to the process(es) " + JoinNumbers(failed) +
                    " (see their logs)");
    Notify();
    return stop;
}

void TSimRunControl::SysStopCommand() {
    if (!MacroMode()) return;
    if (macroBlock_) {
        EndOutputBlock();
        macroBlock_ = false;
    }
    MacroOutput("Simulation stop command received!", false, koParam);
    MacroOutput("Waiting to next update to stop...", false, koParam);
    for (auto& c : cores_) {
        const SimulationStatus s = c->subProcInfo.Status;
        if (s == ssInit || s == ssRunning || s == ssNotResponding) c->StopChangeOnFlight(true);
    }
}

void TSimRunControl::NotifyTheEnd() {
    if (MacroMode()) return;
    runStatus_ = "Press the \"Exit Simulation Mode\" button to exit";
    Notify();
}

// ---- the macro path --------------------------------------------------------------------

TSimRunControl::AutoResult TSimRunControl::Auto_Process(TProject& project) {
    MacroOutput("", false, koText);
    MacroOutput(Format("%-80s", {"zelEasy/ZELVORAN simulation"}), false, koUnderLined);
    // InitFunction
    MacroOutput("Initializing...", false, koText);
    // ProcessFunction
    CurrentUi().SetSimulationByMacro(true);
    bool done = false, ok = false;
    auto closeFunction = [&](bool halted) {
        CurrentUi().SetSimulationByMacro(false);
        if (halted && InProgress()) {
            Abort(ssError);
            Halt("Simulation halted");
        }
    };
    try {
        Run(project, project.SimProcs, [&](bool r) {
            done = true;
            ok = r;
        });
        auto last = std::chrono::steady_clock::now();
        std::function<void()> step;
        const double scale = settings_.timeScale > 0 ? settings_.timeScale : 1.0;
        if (!driven_)
            step = [&] {
                const auto now = std::chrono::steady_clock::now();
                const double realMs =
                    std::chrono::duration_cast<std::chrono::microseconds>(now - last).count() / 1000.0;
                const int64_t ms = static_cast<int64_t>(realMs / scale);
                if (ms <= 0) return;
                last = now;
                tick(ms);
            };
        const int64_t period = std::max<int64_t>(1, static_cast<int64_t>(settings_.startTickMs * scale));
        CurrentUi().WaitUntil([&] { return done; }, step, period);
    } catch (const MacroAborted&) {
        macroAborted_ = true;
    } catch (...) {
        closeFunction(true);
        return AutoResult::Error;
    }
    if (macroAborted_) {
        closeFunction(true);
        return AutoResult::Aborted;
    }
    if (!ok) {
        closeFunction(true);
        return AutoResult::Error;
    }
    // The run is in the project file already; the main window follows it
    // (and records it itself where it was not). When that fails it has said
    // why and the run has not ended well.
    if (SendVorenRequest(this, msg::MacroSimulationFinished, recorded_ ? msg::RunRecorded : 0) ==
        RequestAnswer::Failed) {
        closeFunction(false);
        return AutoResult::Error;
    }
    MacroOutput("See the log file for details", false, koText);
    MacroOutput("zelEasy/ZELVORAN simulation...OK", false, koText);
    MacroOutput("", false, koText);
    closeFunction(false);
    return AutoResult::Ok;
}

} // namespace voren
