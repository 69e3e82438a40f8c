#include "run/KXRRun.h"
#include "run/RegionalTime.h"

#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/ProjectVolumes.h"
#include "geometry/GeometryFiles.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/Messages.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "run/EngineInputs.h"
#include "run/SimCoreOutput.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <system_error>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace voren {

namespace {

constexpr const char* Separator = " -------------------------------------------------------------";

ProjectGeometry GeometryOf(const TProject& p) {
    return ProjectGeometry{p.Path, p.Id, p.MatSimTable.nMat};
}

} // namespace

bool WriteCoarseGeometry(TCTVolume& ct, const ReSegData& r, const fs::path& projectFolder, const std::string& id,
                         int32_t linacMaterials, const fs::path& folder, std::vector<std::string>& lines) {
    const ProjectGeometry where{projectFolder, id, linacMaterials};
    bool ok = false;
    try {
        ct.PackVoxs(r.nSizeX, r.nSizeY, r.nSizeZ);
        lines.push_back(Format("The number of voxels of the segmented CT are (x,y,z): %d, %d, %d",
                               {r.nSizeX, r.nSizeY, r.nSizeZ}));
        TCTCalibration calibration(true);
        ShortMaterialList mats;
        ClearShortMaterialList(mats);
        ok = ct.Error == 0 && ReadSegmentationFile(where, {}, mats, &calibration, ct.iMin, ct.iMax) &&
             WriteBinaryVoxelFiles(where, folder, calibration, ct, mats);
    } catch (const MacroAborted&) {
        throw;
    } catch (...) {
        ok = false;
    }
    if (!ok) lines.push_back("Error: Unable to write the coarse simulation geometry");
    lines.emplace_back("");
    return ok;
}

bool ConvertCoarseDose(const ReSegData& r, const fs::path& file, std::string& error) {
    try {
        const std::string folder = file.parent_path().string();
        TDosVolume dose(folder, "dose", r.bounds, r.nSizeX, r.nSizeY, r.nSizeZ, kodRawAndSTU);
        TDosVolume unc(folder, "dose", r.bounds, r.nSizeX, r.nSizeY, r.nSizeZ, kodSTU);
        auto failed = [&](int32_t code) {
            error = VolumeErrorText(code);
            return false;
        };
        if (dose.Error != 0 || unc.Error != 0) return failed(dose.Error ? dose.Error : unc.Error);
        dose.ReadBinary(file, &unc);
        if (dose.Error != 0) return failed(dose.Error);
        dose.GrowToFlt(r.oSizeX, r.oSizeY, r.oSizeZ, false);
        unc.GrowToFlt(r.oSizeX, r.oSizeY, r.oSizeZ, true);
        if (dose.Error != 0 || unc.Error != 0) return failed(dose.Error ? dose.Error : unc.Error);
        if (dose.SizeX != r.oSizeX || dose.SizeY != r.oSizeY || dose.SizeZ != r.oSizeZ) return failed(100);
        dose.SaveBinary(file, unc);
        if (dose.Error != 0) return failed(dose.Error);
        return true;
    } catch (...) {
        error.clear();
        return false;
    }
}

const char* KXRStatusText(SimulationStatus status) {
    switch (status) {
    case ssIdle: return "Idle";
    case ssInit: return "Initializing";
    case ssRunning: return "Simulating";
    case ssStop: return "Finished";
    case ssError: return "Error: See the log file";
    case ssReset: return "Reset by user...wait";
    default: return "";
    }
}

TKXRRun::TKXRRun(KXRRunSettings settings) : settings_(std::move(settings)) {
    if (!settings_.launch) settings_.launch = DefaultProcessLauncher();
}

TKXRRun::~TKXRRun() {
    StopPrograms();
    JoinWorker();
}

fs::path TKXRRun::GetSimFolderPath() const {
    return project_ ? fs::path(project_->Path) / kxr::SimFolder : fs::path();
}

fs::path TKXRRun::LogFileName() const {
    return project_ ? fs::path(project_->Path) / (project_->Id + "s3.log") : fs::path();
}

bool TKXRRun::ProgramRunning() const {
    return (helper_ && helper_->state() == KXRHelperRun::State::Running) || EngineRunning();
}

bool TKXRRun::EngineRunning() const {
    return engine_ && !engineEnded_;
}

// ---- log ----------------------------------------------------------------------

void TKXRRun::LogAdd(const std::string& line) {
    log_.push_back(line);
    ++logVersion_;
}

void TKXRRun::AppendLog(const std::vector<std::string>& lines) {
    for (const auto& l : lines) {
        LogAdd(l);
        if (Macro()) AbortCheck();
    }
}

void TKXRRun::ShowOut(const std::string& text, KindOfOutput kind) {
    // The log file keeps what the console is told, so a failed run can be read later.
    if (Macro()) MacroOutput(text, false, kind);
    LogAdd(text);
}

void TKXRRun::ReportError(const std::string& text) {
    StopPolling();
    ShowOut("", koText);
    ShowOut("Error: " + text, koError);
    ShowOut("", koText);
    SetStatus(ssError);
}

void TKXRRun::SetStatus(SimulationStatus st) {
    status_ = st;
}

void TKXRRun::StartPolling(int64_t ms) {
    timerInterval_ = ms;
    timerEnabled_ = true;
}

void TKXRRun::StopPolling() {
    timerEnabled_ = false;
}

void TKXRRun::AbortCheck() {
    if (Macro()) CheckMacroAbort(true);
}

// ---- start ----------------------------------------------------------------------

void TKXRRun::BeginRunLog() {
    StopPolling();
    reseg_ = {};
    log_.clear();
    ++logVersion_;
    outputCarry_.clear();
    outputRead_ = 0;
    outputShown_ = 0;
    const std::string version = P().VorenVersion.empty() ? GetFileVersionString() : P().VorenVersion;
    LogAdd(Separator);
    LogAdd(" S i m u l a t i o n   L o g   F i l e ");
    LogAdd(" VOREN version " + version);
    LogAdd(Separator);
    LogAdd(" Project Id   : " + project_->Id);
    LogAdd(" Project Name : " + project_->Name);
    LogAdd(Separator);
    std::vector<std::string> cpu;
    AddCPUInfo(cpu);
    AppendLog(cpu);
    LogAdd(Separator);
    LogAdd(" Simulation engine: KXR engine (KXR)");
    LogAdd(Separator);
    std::string date, time;
    RegionalDateTime(settings_.now ? settings_.now() : std::chrono::system_clock::now(), date, time);
    LogAdd(" Simulation started " + date + " at " + time);
    LogAdd("");
    engine_.reset();
    engineEnded_ = false;
    engineExit_ = {};
    OutReportCount = ProgressCount = progress = CPCount = CPTotal = 0;
    gridRow_ = {"0", "0", "0", "200", "0 %"};
    ReSegFlg = project_->SimData.Setup(Segments::s3).Coarse;
}

bool TKXRRun::Start(TProject& project) {
    StopPrograms();
    JoinWorker();
    project_ = &project;
    paths_ = settings_.programPaths ? Paths() : settings_.paths;
    result_ = KXRResult::None;
    recorded_ = false;
    keepFolder_ = false;
    // The dose will belong to the set-up as it is now.
    project.NoteRunSetup();
    AutoEndFlg = false;
    phase_ = KXRPhase::Idle;
    SetStatus(ssInit);
    try {
        BeginRunLog();
        if (Macro()) MacroOutput("Initializing...", true, koText);
        return PrepareSimulation();
    } catch (const MacroAborted&) {
        MacroAbortedNow();
    } catch (...) {
        ReportError("unexpected failure");
        PreparationFailed(true);
    }
    return false;
}

// ---- preparation ------------------------------------------------------------------

void TKXRRun::PreparationFailed(bool deleteFolder) {
    StopPrograms();
    if (deleteFolder) {
        std::error_code ec;
        fs::remove_all(GetSimFolderPath(), ec);
    }
    SaveRunLog();
    phase_ = KXRPhase::Ended;
    AutoEndFlg = true;
}

bool TKXRRun::PrepareSimulation() {
    StopPolling();
    AbortCheck();
    std::string why;
    if (!FreshSimFolder(GetSimFolderPath(), why)) {
        ReportError(why);
        PreparationFailed(false);
        return false;
    }
    if (!WritePreprocessorInput()) {
        PreparationFailed(true);
        return false;
    }
    return RunPreprocessor();
}

bool TKXRRun::WritePreprocessorInput() {
    const fs::path dir = GetSimFolderPath() / kxr::PreprocessorFolder;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The per-run folder starts empty; the lines tell what was cleared.
    LogAdd("*.in files deleted in path: " + dir.string());
    LogAdd("*.out files deleted in path: " + dir.string());
    LogAdd(std::string(kxr::FilePrefix) + "*.* files deleted in path: " + dir.string());
    ShortMaterialList mats;
    ClearShortMaterialList(mats);
    const ProjectGeometry where = GeometryOf(*project_);
    if (!ReadSegmentationFile(where, {}, mats, nullptr, -1000, 3000)) {
        ReportError("Error loading segmentation file. Possible cause: The voxelized geometry has not been generated");
        if (!Macro()) ReportError("Unable to load segmentation file. See log file.");
        return false;
    }
    std::string why;
    if (!LinkPreprocessorMaterials(P().KXRMaterialsDir, dir, why)) {
        ReportError(why);
        return false;
    }
    LogAdd("");
    LogAdd("*** preKXR input file ***");
    LogAdd("");
    std::vector<std::string> voxelMats;
    for (int32_t i = 0; i < mats.Count; ++i) voxelMats.push_back(mats.Entry[static_cast<size_t>(i)].FileExt);
    std::vector<std::string> lines;
    if (!PreprocessorInputLines(project_->Linac(), voxelMats, lines, &why)) {
        ReportError(why);
        return false;
    }
    AppendLog(lines);
    LogAdd("");
    const fs::path file = dir / kxr::PreprocessorInput;
    if (!SaveTextLines(file, lines, LineEnd::LF)) {
        ReportError("Unable to create preKXR input file: " + file.string());
        return false;
    }
    LogAdd("PreKXR input file: " + file.string() + " created sucessfully");
    return true;
}

bool TKXRRun::RunPreprocessor() {
    const fs::path program = fs::path(P().KXRMaterialsDir) / kxr::PreprocessorProgram;
    const fs::path dir = GetSimFolderPath() / kxr::PreprocessorFolder;
    LogAdd("");
    LogAdd("*** Executing preKXR ***");
    LogAdd("");
    LogAdd(program.string() + " <" + kxr::PreprocessorInput + " >" + kxr::PreprocessorOutput);
    helper_ = std::make_unique<KXRHelperRun>(settings_.launch);
    std::string error;
    if (!helper_->Start(program, dir, kxr::PreprocessorInput, kxr::PreprocessorOutput,
                        settings_.preprocessorLimitMs, error)) {
        helper_.reset();
        LogAdd("");
        ReportError("Error found while executing preKXR");
        PreparationFailed(true);
        return false;
    }
    phase_ = KXRPhase::Preprocessor;
    StartPolling(settings_.prepareTickMs);
    return true;
}

void TKXRRun::PreprocessorEnded() {
    const bool ok = helper_->state() == KXRHelperRun::State::Succeeded;
    helper_.reset();
    LogAdd("");
    if (!ok) {
        ReportError("Error found while executing preKXR");
        PreparationFailed(true);
        return;
    }
    LogAdd("preKXR executed sucessfully");
    const fs::path pre = GetSimFolderPath() / kxr::PreprocessorFolder;
    for (const char* ext : kxr::DataExtensions) {
        const std::string name = std::string(kxr::FilePrefix) + ext;
        if (!CopyFileToSimFolder(pre, name)) {
            ReportError("Unable to copy " + name + " to simulation folder");
            PreparationFailed(true);
            return;
        }
        LogAdd("File " + name + " copied to simulation folder");
    }
    if (!CopyFileToSimFolder(P().TarvexDir, P().TarvexExe)) {
        ReportError("Cannot copy tarvex.exe to the simulation folder");
        PreparationFailed(true);
        return;
    }
    if (!WriteDynamicSequence()) {
        ReportError("Error creating the dynamic sequence file");
        PreparationFailed(true);
        return;
    }
    RunDynamicSequence();
}

bool TKXRRun::CopyFileToSimFolder(const fs::path& folder, const std::string& name, const std::string& as) {
    std::string why;
    const bool ok = LinkOrCopyFile(folder / name, GetSimFolderPath() / (as.empty() ? name : as), false, why);
    AbortCheck();
    return ok;
}

bool TKXRRun::WriteDynamicSequence() {
    const TProject& p = *project_;
    LogAdd("");
    LogAdd("*** Dynamic sequence input file ***");
    LogAdd("");
    TCTVolume header(p.Path, p.Id);
    header.LoadHeaderFromFile();
    if (header.Error != 0) {
        ShowOut("Error: Failed to load the tomographic volume header file", koError);
        return false;
    }
    const std::string version = P().VorenVersion.empty() ? GetFileVersionString() : P().VorenVersion;
    CPTotal = 0;
    const std::vector<std::string> lines = DynamicSequenceLines(
        p, P(), version, header.GetBounds(),
        [this] {
            ++CPTotal;
            AbortCheck();
        },
        true);
    AppendLog(lines);
    LogAdd("");
    const fs::path file = GetSimFolderPath() / P().DynaSQFile;
    if (!SaveTextLines(file, lines, LineEnd::LF)) {
        ShowOut("Error: Unable to create the dynamic sequence input file: " + file.string(), koError);
        return false;
    }
    LogAdd("Dynamic sequence input file: " + file.string() + " created sucessfully");
    return true;
}

bool TKXRRun::RunDynamicSequence() {
    const fs::path dir = GetSimFolderPath();
    LogAdd("");
    LogAdd("*** Executing tarvex ***");
    LogAdd("");
    LogAdd((dir / P().TarvexExe).string() + " <" + P().DynaSQFile + " >" + P().TarvexOut);
    helper_ = std::make_unique<KXRHelperRun>(settings_.launch);
    std::string error;
    if (!helper_->Start(dir / P().TarvexExe, dir, P().DynaSQFile, P().TarvexOut, settings_.timing.tarvexLimitMs,
                        error)) {
        helper_.reset();
        LogAdd("");
        ReportError("error found executing tarvex");
        PreparationFailed(true);
        return false;
    }
    phase_ = KXRPhase::Tarvex;
    StartPolling(settings_.prepareTickMs);
    return true;
}

void TKXRRun::TarvexEnded() {
    const bool ok = helper_->state() == KXRHelperRun::State::Succeeded;
    helper_.reset();
    LogAdd("");
    if (!ok) {
        ReportError("error found executing tarvex");
        PreparationFailed(true);
        return;
    }
    LogAdd("tarvex executed sucessfully");
    ResegmentGeometry();
}

void TKXRRun::ResegmentGeometry() {
    LogAdd("");
    LogAdd("*** Coarse dose distribution ***");
    if (!ReSegFlg) {
        LogAdd("Not requested");
        LogAdd("");
        ResegmentEnded(false, {});
        return;
    }
    LogAdd("Generating the coarse simulation geometry:");
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = true, loadDose = false, loadUnc = false;
    LoadProjectVolumes(*project_, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0);
    if (!ct || !loadCT || ct->Error != 0) {
        LogAdd("Error: Unable to load the CT volume");
        LogAdd("");
        ResegmentEnded(false, {});
        return;
    }
    ReSegData& r = reseg_;
    r.bounds = ct->GetBounds();
    r.oSizeX = ct->SizeX;
    r.oSizeY = ct->SizeY;
    r.oSizeZ = ct->SizeZ;
    auto factor = [](double res) { return res < kxr::CoarseVoxel ? kxr::CoarseVoxel / res : 1.0; };
    r.Fx = factor(ct->resX);
    r.Fy = factor(ct->resY);
    r.Fz = factor(ct->resZ);
    auto count = [](int32_t n, double f) { return static_cast<int32_t>(std::max<int64_t>(1, Trunc(n / f + 0.5))); };
    r.nSizeX = count(r.oSizeX, r.Fx);
    r.nSizeY = count(r.oSizeY, r.Fy);
    r.nSizeZ = count(r.oSizeZ, r.Fz);
    LogAdd(Format("Voxel volume growing factors (x,y,z): %3.2f, %3.2f, %3.2f", {r.Fx, r.Fy, r.Fz}));
    if (!(r.Fx >= 1 && r.Fy >= 1 && r.Fz >= 1) || r.Fx * r.Fy * r.Fz == 1.0) {
        LogAdd("The simulation geometry is already coarse and has been not modified");
        LogAdd("");
        ResegmentEnded(false, {});
        return;
    }
    // The coarse geometry: block means of the CT, then the binary voxel files.
    auto job = [ct = std::shared_ptr<TCTVolume>(std::move(ct)), r, path = project_->Path, id = project_->Id,
                mats = project_->MatSimTable.nMat,
                folder = GetSimFolderPath()]() -> std::pair<bool, std::vector<std::string>> {
        std::vector<std::string> lines;
        const bool ok = WriteCoarseGeometry(*ct, r, path, id, mats, folder, lines);
        return {ok, lines};
    };
    if (settings_.workerThread && !Macro()) {
        work_ = std::async(std::launch::async, job);
        workIsConvert_ = false;
        phase_ = KXRPhase::Resegment;
        StartPolling(settings_.prepareTickMs);
        return;
    }
    auto [ok, lines] = job();
    ResegmentEnded(ok, lines);
}

void TKXRRun::ResegmentEnded(bool coarse, const std::vector<std::string>& lines) {
    AppendLog(lines);
    ReSegFlg = coarse;
    const fs::path projectDir(project_->Path);
    if (!ReSegFlg) {
        if (!CopyFileToSimFolder(projectDir, project_->Id + ".vox")) {
            ReportError("Unable to copy the voxelized geometry to simulation folder");
            PreparationFailed(true);
            return;
        }
        if (!CopyFileToSimFolder(projectDir, "Material.bin")) {
            ReportError("Unable to copy material.bin to simulation folder. Possible cause: The voxelized geometry "
                        "has been not generated");
            PreparationFailed(true);
            return;
        }
        LogAdd("Material.bin was copied to simulation folder");
        if (!CopyFileToSimFolder(projectDir, "Density.bin")) {
            ReportError("Unable to copy density.bin to simulation folder. Possible cause: The voxelized geometry "
                        "has been not generated");
            PreparationFailed(true);
            return;
        }
        LogAdd("density.bin was copied to simulation folder");
    }
    if (!WriteEngineInput()) {
        std::error_code ec;
        fs::remove_all(GetSimFolderPath(), ec);
        ReportError("Unable to create the KXR input file");
        PreparationFailed(false);
        return;
    }
    if (!CopyFileToSimFolder(P().KXRDir, kxr::EngineProgram)) {
        ReportError(std::string("Unable to copy ") + kxr::EngineProgram + " to simulation folder");
        PreparationFailed(true);
        return;
    }
    LogAdd(std::string(kxr::EngineProgram) + " was copied to simulation folder");
    const std::string& lib = settings_.runtimeLibrary;
    if (!lib.empty()) {
        if (CopyFileToSimFolder(P().KXRDir, lib))
            LogAdd(lib + " was copied to simulation folder");
        else
            LogAdd("Error: Unable to copy " + lib + " to simulation folder");
    }
    SetStatus(ssIdle);
    LogAdd(">>>> Initialization ended successfully");
    LogAdd("");
    ProgrError = false;
    // The run goes on with the engine (the macro path's second step).
    if (Macro()) {
        OutputOk();
        BeginOutputBlock(Format("%-45s", {" Simulating"}), 5);
    }
    StartEngine();
}

bool TKXRRun::WriteEngineInput() {
    TProject& p = *project_;
    sP = TSimParams{};
    p.GetSimConfig(sP, std::max<int32_t>(1, p.Linac().nFields()), 1, 1);
    LogAdd("");
    LogAdd("*** KXR input file ***");
    LogAdd("");
    KXRSource source;
    std::string why;
    if (!ResolveKXRSource(p, sP, source, &why)) {
        ReportError(why);
        return false;
    }
    std::vector<std::string> lines;
    if (!KXREngineInputLines(p, sP, source.stem, ReSegFlg, lines, &why)) {
        ReportError(why);
        return false;
    }
    AppendLog(lines);
    LogAdd("");
    const fs::path file = GetSimFolderPath() / kxr::EngineInput;
    if (!SaveTextLines(file, lines, LineEnd::LF)) {
        ReportError("Unable to create KXR input file: " + file.string());
        return false;
    }
    LogAdd("KXR input file: " + file.string() + " created sucessfully");
    return true;
}

// ---- the engine ---------------------------------------------------------------------

void TKXRRun::StartEngine() {
    if (status_ != ssIdle) return;
    const fs::path dir = GetSimFolderPath();
    ChildProcessOptions o;
    o.program = dir / kxr::EngineProgram;
    o.workDir = dir;
    o.stdinFile = dir / kxr::EngineInput;
    o.stdoutFile = dir / kxr::EngineOutput;
    std::string error;
    engine_ = settings_.launch(o, error);
    engineEnded_ = false;
    phase_ = KXRPhase::Engine;
    if (!engine_) {
        LogAdd("");
        ReportError("Unable to execute KXR");
        LogAdd("");
        SetStatus(ssError);
    } else {
        SetStatus(ssRunning);
        LogAdd("");
        LogAdd("*** Running KXR...");
        LogAdd("");
    }
    StartPolling(settings_.pollMs);
}

// The engine's output in the log, read from its file one block at a time
// and never whole: while it runs, the whole lines of one block; at its end
// the rest, kept within the log's head and tail (the file keeps all of it).
bool TKXRRun::ReadEngineOutput(bool full) {
    if (!engine_ || (OutReportCount > 0 && !full)) return false;
    const fs::path file = GetSimFolderPath() / kxr::EngineOutput;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string block(OutputReadBlock, '\0');
    // The next block from where the last read ended; its size, or -1.
    auto next = [&]() -> ssize_t {
        for (;;) {
            const ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(outputRead_));
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) outputRead_ += static_cast<uint64_t>(n);
            return n;
        }
    };
    bool ok = true;
    if (!full && !engineEnded_) {
        const ssize_t n = next();
        ok = n >= 0;
        const std::string text = TakeWholeLines(
            outputCarry_, std::string_view(block).substr(0, static_cast<std::size_t>(std::max<ssize_t>(n, 0))));
        outputShown_ += text.size();
        AppendLog(SplitTextLines(text));
    } else {
        TOutputHeadTail kept(LogOutputHeadBytes - std::min(outputShown_, LogOutputHeadBytes), LogOutputTailBytes);
        kept.Add(outputCarry_);
        outputCarry_.clear();
        for (;;) {
            const ssize_t n = next();
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            kept.Add(std::string_view(block.data(), static_cast<std::size_t>(n)));
        }
        outputShown_ = LogOutputHeadBytes; // the head is spent: a later read adds a tail only
        AppendLog(kept.Lines());
    }
    ::close(fd);
    if (!ok) return false;
    ++OutReportCount;
    return true;
}

void TKXRRun::ReadProgressFile() {
    const fs::path file = GetSimFolderPath() / kxr::ProgressFile;
    std::error_code ec;
    if (!fs::exists(file, ec)) return;
    std::vector<std::string> lines;
    if (!ReadTextLines(file, lines)) {
        if (!ProgrError) LogAdd("Unable to open progress file: " + file.string());
        ProgrError = true;
        return;
    }
    ProgrError = false;
    ++ProgressCount;
    if (lines.empty()) return;
    const auto pr = ParseProgressLine(lines.front(), CPTotal, sP.sHist);
    if (!pr) return;
    CPCount = pr->cp;
    progress = pr->percent;
    gridRow_ = {pr->cpText, pr->elapsed, pr->histories, pr->uncertainty, Format("%d", {progress}) + "%"};
    if (Macro())
        UpdateOutputBlock({"Control points        : " + pr->cpText,
                           "Elapsed time [s]     : " + pr->elapsed, "Simulated histories : " + pr->histories,
                           "Uncertainty (2 sigma) [%]: " + pr->uncertainty, Format("Progress: %d", {progress}) + " % "});
}

bool TKXRRun::DoseComplete() const {
    const fs::path dir = GetSimFolderPath();
    return KXRDoseComplete(dir / (project_->Id + (ReSegFlg ? ".vxh" : ".vox")), dir / kxr::DoseFile);
}

void TKXRRun::EngineTick() {
    switch (status_) {
    case ssRunning: {
        std::error_code ec;
        if (OutReportCount == 0 && fs::exists(GetSimFolderPath() / kxr::InitMarker, ec)) ReadEngineOutput(false);
        ReadProgressFile();
        if (!engine_ || !engine_->IsRunning()) {
            engineEnded_ = true;
            if (engine_) engineExit_ = engine_->Status();
            // What it wrote just before it ended counts too.
            if (engine_) ReadProgressFile();
            // Completed: it said so, ended by itself, and left a whole dose grid.
            const bool done = ProgressCount > 0 && CPCount >= CPTotal && engineExit_.Success() && DoseComplete();
            SetStatus(done ? ssStop : ssError);
            StartPolling(settings_.endMs);
        }
        break;
    }
    case ssStop:
        FinishSimulation(false, autoClose_);
        break;
    case ssError:
        EndAsError();
        break;
    default:
        break;
    }
}

void TKXRRun::EndAsError() {
    if (Macro()) EndOutputBlock();
    StopPolling();
    ReadEngineOutput(false);
    ReportError("KXR unexpected");
    SaveRunLog();
    phase_ = KXRPhase::Ended;
    AutoEndFlg = true;
}

// ---- finish ---------------------------------------------------------------------------

void TKXRRun::FinishSimulation(bool reset, bool close) {
    StopPolling();
    closeOnSuccess_ = close;
    LogAdd("");
    if (reset) {
        StopPrograms();
        JoinWorker();
        LogAdd("");
        LogAdd("*** Simulation reset ");
        LogAdd("");
        if (!Macro()) result_ = KXRResult::Abort;
        phase_ = KXRPhase::Ended;
        AutoEndFlg = true;
        return;
    }
    progress = 100;
    if (Macro()) EndOutputBlock();
    gridRow_[4] = "100%";
    ReadEngineOutput(true);
    // The engine's dose is staged under its name, so an older dose survives
    // a failed copy or conversion; it comes in with the project file that
    // claims it.
    results_ = std::make_unique<StagingFolder>(fs::path(project_->Path), StagingKind::Run);
    const fs::path part = results_->Path().empty() ? fs::path() : results_->Path() / (project_->Id + "-dose.bin");
    std::string why;
    if (part.empty() || !LinkOrCopyFile(GetSimFolderPath() / kxr::DoseFile, part, false, why)) {
        ShowOut("Error: Unable to copy the dose distribution from the simulation folder", koError);
        FinishAfterConvert(false, {});
        return;
    }
    if (!ReSegFlg) {
        FinishAfterConvert(true, {});
        return;
    }
    auto job = [r = reseg_, part]() -> std::pair<bool, std::vector<std::string>> {
        std::string error;
        if (ConvertCoarseDose(r, part, error)) return {true, {}};
        return {false, {error}};
    };
    if (settings_.workerThread && !Macro()) {
        work_ = std::async(std::launch::async, job);
        workIsConvert_ = true;
        phase_ = KXRPhase::Finishing;
        StartPolling(settings_.prepareTickMs);
        return;
    }
    auto [ok, lines] = job();
    FinishAfterConvert(ok, lines.empty() ? std::string() : lines.front());
}

void TKXRRun::FinishAfterConvert(bool converted, const std::string& error) {
    StopPolling();
    const fs::path project(project_->Path);
    std::error_code ec;
    bool ok = converted;
    bool saveFailed = false;
    if (ok) {
        // The dose with the project file that claims it, as one change; a
        // main-engine dose left from before, which would be loaded in
        // preference, goes with it.
        ok = RecordRun({project / (project_->Id + "-dose.f0")});
        saveFailed = !ok;
        keepFolder_ = saveFailed;
        if (saveFailed)
            ShowOut("Warning: The simulation folder " + GetSimFolderPath().string() +
                        " with the engine's dose was kept until the next simulation of the project",
                    koWarning);
    }
    results_.reset();
    if (ok) {
        LogAdd("");
        LogAdd("*** Simulation finished successfully ");
        LogAdd("");
        if (!Macro() && closeOnSuccess_) result_ = KXRResult::Ok;
    } else {
        if (!saveFailed && fs::exists(GetSimFolderPath() / kxr::DoseFile, ec)) {
            if (!error.empty()) ShowOut("Error: " + error, koError);
            LogAdd("");
            ShowOut("Error: Cannot convert the dose voxel volume to match the CT resolution", koError);
            LogAdd("");
        }
        SetStatus(ssError);
    }
    SaveRunLog();
    phase_ = KXRPhase::Ended;
    AutoEndFlg = true;
}

bool TKXRRun::RecordRun(const std::vector<fs::path>& takeAway) {
    TProject& p = *project_;
    const TRunState before(p);
    p.SetSimulationStatus();
    if (p.SaveWithResults(*results_, takeAway)) {
        recorded_ = true;
        return true;
    }
    // Not saved: the project claims nothing of the run (the save said why).
    before.Restore(p);
    return false;
}

void TKXRRun::SaveRunLog() {
    if (!project_) return;
    if (!SaveTextLines(LogFileName(), log_, LineEnd::CRLF) && Macro())
        MacroOutput("Error: Unable to save the log file " + LogFileName().string(), false, koError);
}

// ---- tick, reset, close ---------------------------------------------------------------

void TKXRRun::MacroAbortedNow() {
    SetStatus(ssReset);
    EndOutputBlock();
    MacroOutput("Abort command received!", false, koError);
    FinishSimulation(true, false);
}

void TKXRRun::tick(int64_t ms) {
    if (inTick_ || phase_ == KXRPhase::Idle || phase_ == KXRPhase::Ended) return;
    inTick_ = true;
    ms = std::max<int64_t>(ms, 0);
    try {
        if (Macro() && IsMacroAborted()) {
            MacroAbortedNow();
        } else {
            switch (phase_) {
            case KXRPhase::Preprocessor:
                if (helper_->tick(ms) != KXRHelperRun::State::Running) PreprocessorEnded();
                break;
            case KXRPhase::Tarvex:
                if (helper_->tick(ms) != KXRHelperRun::State::Running) TarvexEnded();
                break;
            case KXRPhase::Resegment:
            case KXRPhase::Finishing:
                if (work_.valid() && work_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                    auto [ok, lines] = work_.get();
                    if (workIsConvert_)
                        FinishAfterConvert(ok, lines.empty() ? std::string() : lines.front());
                    else
                        ResegmentEnded(ok, lines);
                }
                break;
            case KXRPhase::Engine:
                EngineTick();
                break;
            default:
                break;
            }
        }
    } catch (const MacroAborted&) {
        MacroAbortedNow();
    } catch (...) {
        ReportError("unexpected failure");
        PreparationFailed(false);
    }
    inTick_ = false;
}

bool TKXRRun::Reset() {
    if (status_ == ssStop || Macro()) return false;
    SetStatus(ssReset);
    FinishSimulation(true, false);
    return true;
}

void TKXRRun::StopPrograms() {
    if (helper_) helper_->Stop();
    helper_.reset();
    if (engine_ && !engineEnded_ && engine_->IsRunning()) engine_->Terminate();
    if (engine_) engineExit_ = engine_->Status();
    engine_.reset();
}

void TKXRRun::JoinWorker() {
    if (work_.valid()) {
        try {
            work_.get();
        } catch (...) {
        }
    }
}

void TKXRRun::Close() {
    StopPolling();
    StopPrograms();
    JoinWorker();
    results_.reset();
    if (!project_) return;
    // A run that was not recorded leaves no set-up noted for its results.
    project_->RunPlan.reset();
    std::error_code ec;
    // A dose the project file could not claim is not lost with the folder.
    if (!keepFolder_) fs::remove_all(GetSimFolderPath(), ec);
    keepFolder_ = false;
    if (result_ == KXRResult::None) result_ = KXRResult::Cancel;
    if (phase_ != KXRPhase::Idle) phase_ = KXRPhase::Ended;
    AutoEndFlg = true;
}

// ---- macro path ---------------------------------------------------------------------------

TKXRRun::AutoResult TKXRRun::Auto_Process(TProject& project) {
    if (!MacroMode()) return AutoResult::Error;
    auto_ = true;
    bool aborted = false;
    bool ok = false;
    try {
        ShowOut("", koText);
        MacroOutput(Format("%-80s", {kxr::Caption}), false, koUnderLined);
        if (Start(project) || !AutoEndFlg) {
            auto last = std::chrono::steady_clock::now();
            const double scale = settings_.timeScale > 0 ? settings_.timeScale : 1.0;
            std::function<void()> step = [&] {
                const auto now = std::chrono::steady_clock::now();
                const auto realUs = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
                const int64_t ms = static_cast<int64_t>(realUs / 1000.0 / scale);
                if (ms < timerInterval_) return;
                last = now;
                tick(ms);
            };
            const int64_t period = std::max<int64_t>(1, static_cast<int64_t>(settings_.prepareTickMs * scale));
            CurrentUi().WaitUntil([&] { return AutoEndFlg; }, step, period);
        }
        aborted = status_ == ssReset;
        ok = status_ == ssStop && !aborted;
        // The run is in the project file already: the main window only follows it.
        if (ok)
            ok = SendVorenRequest(this, msg::MacroSimulationFinished, recorded_ ? msg::RunRecorded : 0) !=
                 RequestAnswer::Failed;
        if (ok) {
            ShowOut("See the log file for details", koText);
            ShowOut("KXR simulation...OK", koText);
            ShowOut("", koText);
        }
    } catch (const MacroAborted&) {
        aborted = true;
    } catch (...) {
        ok = false;
    }
    // CloseFunction
    Close();
    auto_ = false;
    if (aborted) return AutoResult::Aborted;
    return ok ? AutoResult::Ok : AutoResult::Error;
}

} // namespace voren
