#include "run/SimCore.h"

#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "run/EngineInputs.h"
#include "run/SimCoreOutput.h"
#include "run/StaleEngines.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace voren {

namespace {

constexpr const char* DynSQInName = "DynSQ.in";
constexpr const char* InitOutName = "Init.out";

// A running program started through ChildProcess.
class ChildEngineProcess : public IEngineProcess {
public:
    bool Start(const ChildProcessOptions& o, std::string& error) {
        if (child_.Start(o)) return true;
        error = child_.ErrorText();
        return false;
    }
    bool IsRunning() override { return child_.IsRunning(); }
    ExitStatus Status() const override { return child_.Status(); }
    bool ReadFromStdOut(std::string& chunk, bool readFull) override {
        return child_.ReadFromStdOut(chunk, readFull);
    }
    std::optional<int64_t> CpuTimeMs() override { return ProcessCpuTimeMs(child_.Pid()); }
    void Terminate() override { child_.Terminate(); }
    pid_t Pid() const override { return child_.Pid(); }

private:
    ChildProcess child_;
};

// Modification time (ns) and size of a file; false when it does not exist.
bool FileStamp(const fs::path& p, int64_t& mtimeNs, int64_t& size) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    size = static_cast<int64_t>(st.st_size);
    return true;
}

} // namespace

ProcessLauncher DefaultProcessLauncher() {
    return [](const ChildProcessOptions& o, std::string& error) -> std::unique_ptr<IEngineProcess> {
        auto p = std::make_unique<ChildEngineProcess>();
        if (!p->Start(o, error)) return nullptr;
        return p;
    };
}

std::optional<int64_t> ProcessCpuTimeMs(pid_t pid) {
    const auto fields = ProcStatFields(pid);
    if (!fields) return std::nullopt;
    const sList& f = *fields;
    // f[0] is field 3 (state); utime and stime are fields 14 and 15.
    if (f.size() < 13) return std::nullopt;
    int64_t ut = 0, st = 0;
    if (!ParseInt64(f[11], ut) || !ParseInt64(f[12], st)) return std::nullopt;
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (hz <= 0) return std::nullopt;
    return (ut + st) * 1000 / hz;
}

TSimCore::TSimCore(std::shared_ptr<const SimRun> run) : run_(std::move(run)) {
    subProcInfo.Status = ssIdle;
    subProcInfo.StatusMsg = " Waiting for this process initialization...";
}

TSimCore::~TSimCore() {
    ReleaseChild();
}

void TSimCore::ReleaseChild() {
    if (child_ && child_->IsRunning()) child_->Terminate();
    child_.reset();
}

fs::path TSimCore::GetSubProcPath() const {
    return fs::path(run_->project->Path) / subProcInfo.subFolder;
}

std::string TSimCore::GetLogFileName() const {
    const TProject& p = *run_->project;
    const char* suffix = "s1.log";
    if (SegmentActive(p, Segments::s3))
        suffix = "s3.log";
    else if (SegmentActive(p, Segments::s2e))
        suffix = "s2e.log";
    else if (SegmentActive(p, Segments::s2))
        suffix = "s2.log";
    return p.Id + suffix;
}

std::string TSimCore::GetReportName() const {
    const TProject& p = *run_->project;
    const ProgramPaths& paths = run_->paths;
    std::string name = paths.ZelEasyTallyPS;
    if (SegmentActive(p, Segments::s3))
        name = p.Patient.Model == pmCT ? paths.ZelEasyTallyVoxDos : paths.ZelEasyTallyDos;
    return (GetSubProcPath() / name).string();
}

fs::path TSimCore::StdOutFile() const {
    return GetSubProcPath() / run_->paths.ZelEasyOut;
}

bool TSimCore::GetInitFlag() {
    const fs::path dir = GetSubProcPath();
    subProcInfo.Simulating = FindExistingFile(dir, InitOutName).has_value();
    if (subProcInfo.Simulating) {
        std::error_code ec;
        for (const char* leftover : {"Geomin.out", "Fort.c99"})
            if (auto f = FindExistingFile(dir, leftover)) fs::remove(*f, ec);
    }
    return subProcInfo.Simulating;
}

// ---- starting -------------------------------------------------------------

bool TSimCore::StartProgram(const std::string& program, const std::string& input, const std::string& output,
                            std::string& error) {
    const fs::path dir = GetSubProcPath();
    ChildProcessOptions o;
    o.program = dir / program;
    o.workDir = dir;
    o.stdinFile = dir / input;
    o.stdoutFile = dir / output;
    const ProcessLauncher launch = run_->launch ? run_->launch : DefaultProcessLauncher();
    outputCarry_.clear();
    outputShown_ = 0;
    child_ = launch(o, error);
    // The folder names its program, so that a later run can end it when this VOREN was killed.
    if (child_ && child_->Pid() > 0) WriteProcOwner(dir, child_->Pid());
    return child_ != nullptr;
}

void TSimCore::Fail(const std::string& text) {
    if (failCause_.empty()) failCause_ = text;
    if (run_->beep) run_->beep();
    ReleaseChild();
    timerEnabled_ = false;
    subProcCount = 0;
    subProcInfo.Simulating = false;
    subProcInfo.Status = ssError;
    subProcInfo.StatusMsg = text;
    SaveLog();
}

void TSimCore::FailWith(const std::string& cause) {
    UpdateLog("> Error: " + cause);
    failCause_ = cause;
    StopProcess(ssError);
}

void TSimCore::ProcStart() {
    SimuProcInfo& pi = subProcInfo;
    StartSimuLog();
    pi.Status = ssInit;
    pi.Simulating = false;
    pi.CopyCancel = false;
    pi.prog = 0;
    pi.updatecd = Trunc(pi.sP.uTime * 1000.0);
    subProcCount = 0;
    StrRepFile.clear();
    clock_ = 0;
    summary_.reset();
    sentCommand_.clear();
    failCause_.clear();

    if (!CopyHelperExe(run_->paths.TarvexDir, run_->paths.TarvexExe)) {
        Fail("Cannot copy tarvex.exe to the simulation folder");
        return;
    }
    // The presence of "DynSQ.in" tells that tarvex worked, and a command file
    // belongs to this run only: none may be left from before.
    std::error_code ec;
    if (auto f = FindExistingFile(GetSubProcPath(), DynSQInName)) fs::remove(*f, ec);
    fs::remove(GetSubProcPath() / CommandFileName, ec);
    if (!WriteDynamicSequence()) {
        Fail("Error creating the dynamic sequence file");
        return;
    }
    // The abort checks between fields let events run: a stop may have come.
    if (pi.Status != ssInit) return;
    std::string error;
    if (!StartProgram(run_->paths.TarvexExe, run_->paths.DynaSQFile, run_->paths.TarvexOut, error)) {
        OutputAdd(">");
        OutputAdd("> Error executing tarvex: " + error);
        failCause_ = "tarvex could not be started: " + error;
        pi.Status = ssError;
        pi.StatusMsg = "Error executing tarvex!";
        ReleaseChild();
        timerEnabled_ = false;
    } else {
        OutputAdd(">");
        OutputAdd("> Executing tarvex...");
        OutputAdd("> Working on path: " + GetSubProcPath().string());
        timerInterval_ = run_->timing.tarvexTickMs;
        accumulated_ = 0;
        PipeOutCount = 0;
        EstimatedTimeCount = 0;
        subProcCount = 2;
        pi.StatusMsg = "Creating input files...";
        timerEnabled_ = true;
    }
    SaveLog();
}

void TSimCore::ProcContinue() {
    SimuProcInfo& pi = subProcInfo;
    StrRepFile = GetReportName();
    if (!WriteEngineInput()) {
        UpdateLog("Error creating the engine input file");
        Fail("Error creating the engine input file");
        return;
    }
    if (!CopyInputFiles()) return;

    // "Init.out" and the report come from this engine only: none may be left from before.
    std::error_code ec;
    if (auto f = FindExistingFile(GetSubProcPath(), InitOutName)) fs::remove(*f, ec);
    fs::remove(StrRepFile, ec);
    std::string error;
    if (!StartProgram(run_->paths.DynaEngineExe, run_->paths.LinvexInputName, run_->paths.ZelEasyOut,
                      error)) {
        OutputAdd(">");
        OutputAdd("> Error executing ZelEasy: " + error);
        failCause_ = "the engine could not be started: " + error;
        pi.Status = ssError;
        pi.StatusMsg = "Error executing ZelEasy";
        subProcCount = 0;
        ReleaseChild();
        timerEnabled_ = false;
    } else {
        OutputAdd(">");
        OutputAdd("> Executing ZelEasy...");
        OutputAdd("> Working on path: " + GetSubProcPath().string());
        timerInterval_ = run_->timing.engineTickMs;
        pi.StatusMsg = "Simulation is initiating...";
        PipeOutCount = 0;
        EstimatedTimeCount = 0;
        subProcCount = 1;
        pi.Status = ssRunning;
        pi.updatecd = run_->timing.firstReportMs;
        accumulated_ = 0;
        haveReportStamp_ = false;
        pausedByStale_ = false;
        cpuSample_.reset();
        cpuGrewAt_ = clock_;
        initOutputSize_ = 0;
        timerEnabled_ = true;
    }
    SaveLog();
}

// ---- the timer ------------------------------------------------------------

void TSimCore::tick(int64_t ms) {
    if (!timerEnabled_) return;
    ms = std::max<int64_t>(ms, 0);
    SimuProcInfo& pi = subProcInfo;
    accumulated_ += ms;
    clock_ += ms;
    pi.elapsedTime = accumulated_;
    ShowTime(pi.elapsedTime, tsElapsed);
    pi.prog = pi.estimatedTime > 0 ? static_cast<double>(pi.elapsedTime) * 100.0 / pi.estimatedTime : 0.0;
    pi.updatecd = std::max<int64_t>(pi.updatecd - ms, 0);
    if (subProcCount == 2)
        TarvexStep();
    else if (subProcCount == 1)
        EngineStep();
}

void TSimCore::TarvexStep() {
    if (!child_) return;
    if (child_->IsRunning()) {
        if (accumulated_ > run_->timing.tarvexLimitMs)
            FailWith(Format("tarvex did not end within %d s", {run_->timing.tarvexLimitMs / 1000}));
        return;
    }
    accumulated_ = 0;
    timerEnabled_ = false;
    const ExitStatus status = child_->Status();
    const bool written = FindExistingFile(GetSubProcPath(), DynSQInName).has_value();
    if (status.Success() && written) {
        subProcCount = 1;
        ShowProcessOutput(true);
        ReleaseChild();
        CheckMacroAbort(true);
        // The abort check lets events run: a stop may have come meanwhile.
        if (subProcInfo.Status != ssInit) return;
        ProcContinue();
        return;
    }
    ShowProcessOutput(true);
    UpdateLog("tarvex execution error");
    if (!status.Success()) UpdateLog("> tarvex ended with " + status.Text());
    failCause_ = "tarvex execution error: " +
                 (status.Success() ? std::string("no ") + DynSQInName + " was written" : "tarvex ended with " + status.Text());
    StopProcess(ssError);
}

void TSimCore::EngineStep() {
    if (!child_) return;
    SimuProcInfo& pi = subProcInfo;
    if (child_->IsRunning()) {
        LoadReportFile();
        if (pi.Simulating && PipeOutCount == 0) ShowProcessOutput(false);
        if (!pi.Simulating) CheckInitialising();
        return;
    }
    EngineEnded();
}

void TSimCore::EngineEnded() {
    SimuProcInfo& pi = subProcInfo;
    ShowProcessOutput(true);
    const ExitStatus status = child_->Status();
    if (!pi.Simulating && !GetInitFlag()) {
        UpdateLog("zelEasy execution error");
        UpdateLog("> The engine ended with " + status.Text());
        failCause_ = "zelEasy execution error: the engine ended with " + status.Text() + " before its initialisation";
        StopProcess(ssError);
        return;
    }
    if (!status.Success()) {
        FailWith("the engine ended with " + status.Text() + " after its initialisation");
        return;
    }
    EngineSummary summary;
    if (!ScanEngineSummary(StdOutFile(), summary)) {
        FailWith("the engine's output " + StdOutFile().string() + " cannot be read");
        return;
    }
    summary_ = summary;
    if (!summary_->Complete()) {
        FailWith("the engine's summary is missing from its output " + StdOutFile().string());
        return;
    }
    if (SegmentActive(*run_->project, Segments::s3)) {
        std::string tail;
        if (!ReadFileTail(StrRepFile, tail, ReportTailBytes) || FindRepSpeed(SplitTextLines(tail)) < 0) {
            FailWith("the final tally report is incomplete: " + StrRepFile);
            return;
        }
    }
    StopProcess(ssStop);
}

bool TSimCore::LoadReportFile() {
    SimuProcInfo& pi = subProcInfo;
    if (!pi.Simulating) {
        if (GetInitFlag()) {
            initTime = static_cast<int32_t>(std::min<int64_t>(accumulated_ / 1000, INT32_MAX));
            pi.updatecd = run_->timing.firstReportMs;
            ModifyRefreshTime(run_->timing.firstReportMs / 1000);
            pi.StatusMsg = "Simulating...";
            reportChangedAt_ = clock_;
            cpuGrewAt_ = clock_;
            historiesMovedAt_ = clock_ + run_->timing.firstReportMs;
            cpuSample_ = child_ ? child_->CpuTimeMs() : std::nullopt;
        }
        return false;
    }
    if (pi.updatecd > 0) return false;

    // A report is new when its file changed since the last one read.
    int64_t stamp = 0, size = 0;
    if (!FileStamp(StrRepFile, stamp, size)) {
        repList = {"Report file not found"};
        CheckResponding();
        return false;
    }
    if (haveReportStamp_ && stamp == reportStamp_ && size == reportSize_) {
        CheckResponding();
        return false;
    }
    std::string tail;
    if (!ReadFileTail(StrRepFile, tail, ReportTailBytes) || tail.empty()) {
        repList = {"Error loading simulation report"};
        CheckResponding();
        return false;
    }
    // The engine rewrote its report: it is alive, even when this one cannot be used.
    haveReportStamp_ = true;
    reportStamp_ = stamp;
    reportSize_ = size;
    reportChangedAt_ = clock_;
    cpuGrewAt_ = clock_;
    cpuSample_ = child_ ? child_->CpuTimeMs() : std::nullopt;
    std::vector<std::string> lines = SplitTextLines(tail);
    if (FindRepSpeed(lines) < 0) { // not complete: the next tick tries again
        CheckStalled();
        return false;
    }
    repList = std::move(lines);
    bool changed = false;
    GetPartialParams(repList, changed);
    if (changed) {
        pi.StatusMsg = "Simulating...";
        pi.Status = ssRunning;
        pausedByStale_ = false;
        historiesMovedAt_ = clock_;
    } else {
        SetNotResponding(false);
    }
    EstimateProgress(repList);
    pi.updatecd = Trunc(pi.sP.uTime * 1000.0);
    return true;
}

// Two refresh intervals and the slack.
int64_t TSimCore::NotRespondingWindow() const {
    return 2 * Trunc(subProcInfo.sP.uTime * 1000.0) + run_->timing.notRespondingSlackMs;
}

// Before "Init.out" the engine shows life by using CPU time or by writing
// its output. One that shows none for as long as the not-responding window
// is hung and ends the process; one that keeps working without initialising
// ends at the initialisation limit.
void TSimCore::CheckInitialising() {
    const std::optional<int64_t> cpu = child_ ? child_->CpuTimeMs() : std::nullopt;
    bool alive = cpu && *cpu > cpuSample_.value_or(0);
    if (cpu) cpuSample_ = cpu;
    int64_t stamp = 0, size = 0;
    if (FileStamp(StdOutFile(), stamp, size) && size != initOutputSize_) {
        initOutputSize_ = size;
        alive = true;
    }
    if (alive) cpuGrewAt_ = clock_;
    if (accumulated_ > run_->timing.engineInitLimitMs) {
        FailWith(Format("the engine did not initialise within %d s (no %s)",
                        {run_->timing.engineInitLimitMs / 1000, InitOutName}));
        return;
    }
    const int64_t silent = clock_ - cpuGrewAt_;
    if (silent > NotRespondingWindow())
        FailWith(Format("the engine did not initialise: no %s, no output and no CPU time for %d s",
                        {InitOutName, silent / 1000}));
}

// No new report: not responding once the report has not changed for two
// refresh intervals and a margin and the engine used no CPU time over that
// same span (a busy engine on a crowded machine may get no CPU between two
// checks, but not for a whole window). CPU time keeps a slow engine for a
// while only: see CheckStalled.
void TSimCore::CheckResponding() {
    SimuProcInfo& pi = subProcInfo;
    const std::optional<int64_t> cpu = child_ ? child_->CpuTimeMs() : std::nullopt;
    const bool cpuGrew = cpu && cpuSample_ && *cpu > *cpuSample_;
    if (cpu) cpuSample_ = cpu;
    if (cpuGrew) cpuGrewAt_ = clock_;
    if (CheckStalled()) return;
    const int64_t window = NotRespondingWindow();
    if (clock_ - reportChangedAt_ <= window) return;
    if (clock_ - cpuGrewAt_ > window) {
        SetNotResponding(true);
    } else if (pausedByStale_ && pi.Status == ssNotResponding) {
        pi.Status = ssRunning;
        pi.StatusMsg = "Simulating...";
        pausedByStale_ = false;
    }
}

// A history count that has not moved for StalledRefreshIntervals refresh
// intervals: not responding whatever CPU time the engine uses (an engine
// busy in a loop), until a report with a moved count. True when so.
bool TSimCore::CheckStalled() {
    SimuProcInfo& pi = subProcInfo;
    const int64_t refreshMs = std::max<int64_t>(Trunc(pi.sP.uTime * 1000.0), run_->timing.engineTickMs);
    const int64_t stalled = clock_ - historiesMovedAt_;
    if (stalled <= StalledRefreshIntervals * refreshMs) return false;
    if (pi.Status != ssNotResponding || pausedByStale_)
        UpdateLog(Format("> The history count has not moved for %d s (%d refresh intervals), although the engine "
                         "may use CPU time: the engine is not responding",
                         {stalled / 1000, StalledRefreshIntervals}));
    pi.Status = ssNotResponding;
    pi.StatusMsg = "Not responding!";
    pausedByStale_ = false;
    return true;
}

void TSimCore::SetNotResponding(bool stale) {
    SimuProcInfo& pi = subProcInfo;
    if (pi.Status != ssNotResponding && stale)
        UpdateLog(Format("> No report for %d s and no CPU time used: the engine is not responding",
                         {(clock_ - reportChangedAt_) / 1000}));
    if (pi.Status != ssNotResponding) pausedByStale_ = stale;
    pi.Status = ssNotResponding;
    pi.StatusMsg = "Not responding!";
}

void TSimCore::StopProcess(SimulationStatus St) {
    SimuProcInfo& pi = subProcInfo;
    if (pi.Status == ssIdle) return;
    pi.CopyCancel = true;
    if (St == ssStop) {
        GetFinalParams();
        GetFinalDoseParams();
        GetFinalPsfParams();
        pi.prog = 100;
    }
    ReleaseChild();
    timerEnabled_ = false;
    subProcCount = 0;
    switch (St) {
    case ssStop:
        pi.StatusMsg = "Completed";
        break;
    case ssError:
        pi.StatusMsg = "Simulation halted. Error found (see log file)";
        break;
    case ssReset:
        pi.StatusMsg = "Simulation halted by user";
        break;
    case ssNotResponding:
        pi.StatusMsg = "Process not responding. Tally is lost!";
        break;
    default:
        break;
    }
    pi.Status = St;
    pi.Simulating = false;
    SaveLog();
}

// ---- in flight ------------------------------------------------------------

bool TSimCore::StopChangeOnFlight(bool IsStop, std::string* error) {
    SimuProcInfo& pi = subProcInfo;
    if (pi.Status != ssInit && pi.Status != ssRunning && pi.Status != ssNotResponding) {
        if (error) *error = "the process is not running";
        return false;
    }
    if (IsStop && pi.Status == ssNotResponding) {
        StopProcess(ssNotResponding);
        return true;
    }
    const std::vector<std::string> lines =
        IsStop ? CommandStopLines() : CommandChangeLines(pi.sP.sHist, pi.sP.sTime, pi.sP.uTime);
    std::string why;
    if (!WriteCommandFile(GetSubProcPath(), lines, &why)) {
        UpdateLog("> Error: the in-flight change could not be written: " + why);
        if (error) *error = why;
        return false;
    }
    sentCommand_ = lines;
    if (IsStop) {
        pi.StatusMsg = "Waiting next update to complete...";
        pi.sP.sTime = static_cast<double>(pi.elapsedTime) / 1000.0 + pi.sP.uTime;
        if (pi.lastSpeed > 0) pi.sP.sHist = static_cast<double>(pi.lastHist) + pi.lastSpeed * pi.sP.uTime;
    } else if (EstimatedTimeCount < 0) {
        EstimatedTimeCount = 0;
    }
    OutputAdd("> Simulation conditions were changed in flight for this process:");
    OutputAddList(lines);
    return true;
}

bool TSimCore::ModifyRefreshTime(int64_t nR) {
    if (!(subProcInfo.sP.uTime > static_cast<double>(nR))) return false;
    // A stop or change sent before the engine read it must not be replaced.
    std::vector<std::string> lines = sentCommand_;
    for (auto& l : CommandReportLines(nR)) lines.push_back(std::move(l));
    return WriteCommandFile(GetSubProcPath(), lines);
}

// ---- figures ---------------------------------------------------------------

void TSimCore::GetPartialParams(const std::vector<std::string>& aList, bool& changed) {
    SimuProcInfo& pi = subProcInfo;
    const int64_t before = pi.lastHist;
    const ReportFigures f = ReadReportFigures(aList);
    pi.lastHist = f.histories && *f.histories > 0 ? Trunc(*f.histories) : 0;
    pi.lastTime = f.cpuTime.value_or(-1.0);
    pi.lastSpeed = f.speed && *f.speed > 0 ? *f.speed : 0.0;
    pi.elec = f.electrons.value_or(-1.0);
    pi.pho = f.photons.value_or(-1.0);
    pi.posi = f.positrons.value_or(-1.0);
    pi.lastSigma = f.uncertainty.value_or(-1.0);
    pi.reportRead = true;
    changed = pi.lastHist != before;
}

void TSimCore::GetFinalParams() {
    SimuProcInfo& pi = subProcInfo;
    if (!summary_) {
        EngineSummary summary;
        if (!ScanEngineSummary(StdOutFile(), summary)) {
            UpdateLog("> Warning: the engine's output cannot be read; the last report's values are kept");
            pi.lastSeedsRead = false;
            return;
        }
        summary_ = summary;
    }
    const EngineSummary& s = *summary_;
    auto kept = [&](std::string_view key) {
        UpdateLog("> Warning: \"" + std::string(key) +
                  "\" missing or unreadable in the engine's output; the last report's value is kept");
    };
    if (s.histories)
        pi.lastHist = std::max<int64_t>(0, Trunc(*s.histories));
    else
        kept(OutKeyHistories);
    if (s.cpuTime)
        pi.lastTime = std::max(0.0, *s.cpuTime);
    else
        kept(OutKeyCpuTime);
    if (s.speed)
        pi.lastSpeed = *s.speed;
    else
        kept(OutKeySpeed);
    pi.reportRead = true;
    pi.sumHist += static_cast<double>(pi.lastHist);
    pi.sumTime += std::max(0.0, pi.lastTime);
    pi.sumSpeed += std::max(0.0, pi.lastSpeed);
    pi.lastSeedsRead = s.seedsRead;
    if (s.seedsRead) {
        pi.lastS1 = s.seed1;
        pi.lastS2 = s.seed2;
    } else {
        UpdateLog("> Warning: \"" + std::string(OutKeySeeds) +
                  "\" missing or malformed in the engine's output; the seeds are not written back");
    }
}

void TSimCore::GetFinalDoseParams() {
    SimuProcInfo& pi = subProcInfo;
    if (!SegmentActive(*run_->project, Segments::s3)) return;
    std::string tail;
    if (!ReadFileTail(StrRepFile, tail, FinalDoseTailBytes) || tail.empty()) return;
    const std::vector<std::string> lines = SplitTextLines(tail);
    if (auto v = ValueAfterKey(RepKeyCpuTime, lines)) pi.lastTime = *v;
    if (auto v = ValueAfterKey(RepKeySpeed, lines)) pi.lastSpeed = *v;
    if (auto v = ValueAfterKey(RepKeyUncertainty, lines)) pi.lastSigma = *v;
    if (pi.lastSigma > 0) {
        const double x = static_cast<double>(pi.lastHist) * pi.lastSigma;
        pi.sumSigma += x * x;
    }
}

// The engine's last report holds the particles of the whole phase space; the
// partial report read before may be older than the last histories.
void TSimCore::GetFinalPsfParams() {
    SimuProcInfo& pi = subProcInfo;
    if (SegmentActive(*run_->project, Segments::s3)) return;
    std::string tail;
    if (!ReadFileTail(StrRepFile, tail, ReportTailBytes) || tail.empty()) return;
    const ReportFigures f = ReadReportFigures(SplitTextLines(tail));
    if (!f.electrons) return;
    pi.elec = *f.electrons;
    pi.pho = *f.photons;
    pi.posi = *f.positrons;
}

void TSimCore::EstimateProgress(const std::vector<std::string>& ProgList) {
    SimuProcInfo& pi = subProcInfo;
    if (EstimatedTimeCount < 0) return;
    int32_t mode = pi.sP.ssMode;
    if (mode < 1 || mode > 5) mode = 4;
    const double margin = mode == 1 ? 0.0 : 0.01;
    constexpr double Year = 3.1536e7;
    double T = Year;
    if (mode == 1 || mode == 4) T = pi.sP.sTime > 2147483647.0 ? Year : pi.sP.sTime;
    if (mode == 2 || mode == 4 || mode == 5) {
        const double speed = GetQttyFromReport(RepKeySpeed, ProgList);
        if (!(speed > 0)) return;
        T = std::min(T, pi.sP.sHist / speed);
    }
    bool voided = false;
    if (mode == 3 || mode == 5) {
        const double eff = GetQttyFromReport(RepKeyEfficiency, ProgList);
        const double sigma = run_->project->Patient.Sigma;
        const double procs = std::fabs(static_cast<double>(pi.tProc));
        if (eff > 0 && procs > 0 && sigma > 0)
            T = std::min(T, 1.0 / (eff * procs * sigma * sigma));
        else
            voided = true;
    }
    if (voided) {
        pi.estimatedTime = -1000;
    } else {
        const double total = T + T * margin + static_cast<double>(initTime);
        const int64_t seconds = Trunc(total, -1);
        pi.estimatedTime = seconds < 0 || seconds > INT64_MAX / 1000 ? -1000 : seconds * 1000;
    }
    ShowTime(pi.estimatedTime, tsEstimated);
    if (mode == 1)
        EstimatedTimeCount = -5;
    else
        ++EstimatedTimeCount;
}

std::string TSimCore::GetTimeStr(int64_t dTime) {
    dTime = std::max<int64_t>(dTime, 0);
    const int64_t h = dTime / 3600000;
    const int64_t m = (dTime / 60000) % 60;
    const int64_t s = (dTime / 1000) % 60;
    const std::string hours = h < 10 ? Format("00%d", {h}) : h < 100 ? Format("0%d", {h}) : Format("%d", {h});
    return hours + Format(":%02d:%02d", {m, s});
}

void TSimCore::ShowTime(int64_t sTime, tsMode Mode) {
    SimuProcInfo& pi = subProcInfo;
    if (subProcCount == 0) {
        pi.elapsedTimeMsg = "---:--:--";
        pi.estimatedTimeMsg = "---:--:--";
        return;
    }
    if (Mode == tsElapsed)
        pi.elapsedTimeMsg = GetTimeStr(sTime);
    else
        pi.estimatedTimeMsg = sTime < 0 ? "---:--:--" : GetTimeStr(sTime);
}

} // namespace voren
