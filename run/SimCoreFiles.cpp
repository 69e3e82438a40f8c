// The files of a simulation core: its log, its inputs and the programs and
// material files placed into its process folder.
#include "run/SimCore.h"
#include "run/RegionalTime.h"

#include "dose/CTVolume.h"
#include "model/FileUtils.h"
#include "model/LinacCatalogue.h"
#include "model/Format.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "run/EngineInputs.h"
#include "run/SimCoreOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iomanip>
#include <locale>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace voren {

namespace {

constexpr const char* Dashes = " -------------------------------------------------------------";

// Appends bytes to a file (created when missing); false on any write error.
bool AppendToFile(const fs::path& file, const std::string& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

// A file name taken from a table: one plain name, never a path.
bool PlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos;
}

} // namespace

// ---- log --------------------------------------------------------------------

void TSimCore::StartSimuLog() {
    const TProject& p = *run_->project;
    const SimuProcInfo& pi = subProcInfo;
    logList.clear();
    logSaved_ = 0;
    logWriteFailed_ = false;
    const std::string version =
        run_->paths.VorenVersion.empty() ? GetFileVersionString() : run_->paths.VorenVersion;
    std::string segments;
    for (auto [seg, name] : {std::pair{Segments::s1, "s1"}, std::pair{Segments::s2, "s2"},
                             std::pair{Segments::s2e, "s2e"}, std::pair{Segments::s3, "s3"}}) {
        if (!SegmentActive(p, seg)) continue;
        if (!segments.empty()) segments += ",";
        segments += name;
    }
    OutputAdd(Dashes);
    OutputAdd(" S i m u l a t i o n   L o g   F i l e ");
    OutputAdd(" VOREN version " + version);
    OutputAdd(Format(" Simulation Process number: %d", {pi.Proc}));
    OutputAdd(Dashes);
    OutputAdd(" Project Id           : " + p.Id);
    OutputAdd(" Project Name         : " + p.Name);
    OutputAdd(" Segment(s) included in this simulation: (" + segments + ")");
    if (!SegmentActive(p, Segments::s1)) OutputAdd(Format(" Field number         : %d", {pi.field}));
    OutputAdd(Dashes);
    std::vector<std::string> cpu;
    AddCPUInfo(cpu);
    for (const auto& l : cpu) OutputAdd(l);
    OutputAdd(Dashes);
    std::string date, time;
    RegionalDateTime(run_->now ? run_->now() : std::chrono::system_clock::now(), date, time);
    OutputAdd(" Simulation started " + date + " at " + time);
    logFile = (GetSubProcPath() / GetLogFileName()).string();
    // A new log replaces any earlier one.
    std::error_code ec;
    fs::remove(logFile, ec);
}

void TSimCore::OutputAdd(const std::string& text) {
    logList.push_back(text);
}

void TSimCore::OutputAddList(const std::vector<std::string>& list0) {
    logList.insert(logList.end(), list0.begin(), list0.end());
    SaveLog();
}

void TSimCore::UpdateLog(const std::string& text) {
    if (!text.empty()) logList.push_back(text);
    SaveLog();
}

void TSimCore::SaveLog() {
    subProcInfo.logUpdated = true;
    if (logFile.empty() || logSaved_ >= logList.size()) return;
    std::string bytes;
    for (std::size_t i = logSaved_; i < logList.size(); ++i) {
        bytes += logList[i];
        bytes += '\n';
    }
    if (AppendToFile(logFile, bytes)) {
        logSaved_ = logList.size();
        return;
    }
    if (logWriteFailed_) return;
    // Said once, in the console and in the log kept in memory (the file
    // takes the line too once writing works again).
    logWriteFailed_ = true;
    const std::string warning =
        Format("Warning: The log of process %d cannot be written to %s", {subProcInfo.Proc, logFile});
    logList.push_back("> " + warning);
    MacroOutput(warning, false, koWarning);
}

// The child's output in the log: a snapshot of one block while it runs, and
// the rest once it has ended, read one block at a time and kept within the
// log's head and tail (the output file itself keeps all of it).
void TSimCore::ShowProcessOutput(bool readFull) {
    if (!child_) return;
    std::string chunk;
    if (!readFull) {
        child_->ReadFromStdOut(chunk, false);
        const std::string text = TakeWholeLines(outputCarry_, chunk);
        outputShown_ += text.size();
        for (auto& l : SplitTextLines(text)) OutputAdd(l);
    } else {
        TOutputHeadTail kept(LogOutputHeadBytes - std::min(outputShown_, LogOutputHeadBytes), LogOutputTailBytes);
        kept.Add(outputCarry_);
        outputCarry_.clear();
        for (;;) {
            chunk.clear();
            if (!child_->ReadFromStdOut(chunk, false)) break;
            kept.Add(chunk);
            if (chunk.size() < ChildProcess::OutputBlock) break;
        }
        for (auto& l : kept.Lines()) OutputAdd(l);
    }
    OutputAdd(">");
    SaveLog();
    ++PipeOutCount;
}

// ---- inputs -------------------------------------------------------------------

bool TSimCore::WriteDynamicSequence() {
    const TProject& p = *run_->project;
    OutputAdd("");
    OutputAdd("*** Dynamic sequence input file ***");
    OutputAdd("");
    TVolume::Bounds ct;
    if (run_->ctHeader) {
        ct = *run_->ctHeader;
    } else {
        TCTVolume header(p.Path, p.Id);
        header.LoadHeaderFromFile();
        if (header.Error != 0) {
            UpdateLog("Error: Failed to load the tomographic volume header file");
            return false;
        }
        ct = header.GetBounds();
    }
    const std::string version =
        run_->paths.VorenVersion.empty() ? GetFileVersionString() : run_->paths.VorenVersion;
    const std::vector<std::string> lines =
        DynamicSequenceLines(p, run_->paths, version, ct, [] { CheckMacroAbort(true); });
    for (const auto& l : lines) OutputAdd(l);
    OutputAdd("");
    const fs::path file = GetSubProcPath() / run_->paths.DynaSQFile;
    std::string error;
    if (!SaveTextLines(file, lines, LineEnd::LF, &error)) {
        UpdateLog("Unable to create the dynamic sequence input file: " + file.string());
        return false;
    }
    UpdateLog("Dynamic sequence input file: " + file.string() + " created sucessfully");
    return true;
}

bool TSimCore::WriteEngineInput() {
    std::vector<std::string> lines;
    std::string why;
    if (!EngineInputLines(*run_->project, run_->names, subProcInfo.sP, subProcInfo.tProc, lines, &why)) {
        UpdateLog("> Error: the material list of the engine input cannot be built: " + why);
        return false;
    }
    OutputAddList(lines);
    const fs::path file = GetSubProcPath() / run_->paths.LinvexInputName;
    if (!SaveTextLines(file, lines, LineEnd::LF, &why)) {
        UpdateLog("> " + why);
        return false;
    }
    return true;
}

// ---- programs and material files ----------------------------------------------

// Places one read-only input into the process folder under its own name: a
// hard link when possible, else a copy that keeps the permission bits.
bool TSimCore::PlaceFile(const fs::path& source, std::string& why) {
    return LinkOrCopyFile(source, GetSubProcPath() / source.filename(), run_->linkInputs, why);
}

bool TSimCore::CopyHelperExe(const fs::path& folder, const std::string& name) {
    std::string why;
    return PlaceFile(folder / name, why);
}

bool TSimCore::CopyInputFiles() {
    const TMachine& linac = run_->project->Linac();
    const ProgramPaths& paths = run_->paths;
    const fs::path target = GetSubProcPath();
    std::string why;
    auto failed = [&](const std::string& source) {
        DeleteZelLinvexOutput();
        OutputAdd(">");
        OutputAdd("> Error copying input files. ");
        OutputAdd("> Attempt to copy from : " + source);
        OutputAdd("> To : " + target.string());
        SaveLog();
        failCause_ = "Error copying input files from " + source;
        StopProcess(ssError);
        return false;
    };

    // The linac's material folder; the Clinac 2100 family keeps its electron
    // materials 4 entries further on. Elekta models share one folder for both
    // modes and the Clinac 600 models have no electron beams.
    const bool electronFolder =
        linac.OpMode == OpModeElectron && LinacFamilyOf(linac.Id) == TLinacFamily::Clinac2300;
    const int32_t index = linac.Id + (electronFolder ? 4 : 0);
    if (index < 0 || index >= static_cast<int32_t>(paths.LinacMaterialDirs.size()))
        return failed(Format("linac material folder %d", {index}));
    const fs::path linacDir = paths.LinacMaterialDirs[static_cast<std::size_t>(index)];
    std::vector<std::string> files;
    ListFolderFiles(linacDir, "*.*", files);
    if (files.empty()) return failed(linacDir.string());
    int32_t total = 0;
    for (const auto& f : files) {
        if (!PlaceFile(f, why)) return failed(f);
        ++total;
    }

    // The material files of the voxel geometry.
    const fs::path ctDir = JoinConfigPath(paths.ZelLinvexPath, paths.CTMaterialsPath);
    const int32_t count = std::clamp(subProcInfo.matCount, 0, MaxVoxelMaterialFiles);
    for (int32_t i = 0; i < count; ++i) {
        const std::string& name = subProcInfo.matfNames[static_cast<std::size_t>(i)];
        if (!PlainFileName(name)) return failed((ctDir / name).string());
        const std::optional<fs::path> found = FindExistingFile(ctDir, name);
        if (!found || !PlaceFile(*found, why)) return failed((ctDir / name).string());
        OutputAdd(Format("> Material file copied to the process folder: %s ", {found->filename().string()}));
        ++total;
    }
    OutputAdd(Format("> Total material files copied to the process folder: %d ", {total}));

    const fs::path engine = fs::path(JoinConfigPath(paths.ZelLinvexPath, paths.ZelEasyPath)) / paths.DynaEngineExe;
    if (!PlaceFile(engine, why)) return failed(engine.string());
    OutputAdd("> ZelEasy copied to the process folder: " + engine.string());
    SaveLog();
    return true;
}

// Clears the engine installation's output folder after a failed copy. Only a
// configured, strict subfolder of the engine folder is touched: with an empty
// or escaping setting nothing is deleted, and the engine folder itself is
// never cleaned (each process runs in its own folder).
void TSimCore::DeleteZelLinvexOutput() {
    const ProgramPaths& paths = run_->paths;
    const std::string sub = paths.ZelLinvexOutPath;
    if (sub.empty() || paths.ZelLinvexPath.empty()) return;
    const fs::path rel = fs::path(sub).relative_path();
    if (rel.empty()) return;
    for (const auto& part : rel)
        if (part == "..") return;
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(paths.ZelLinvexPath, ec);
    if (ec) return;
    const fs::path out = fs::weakly_canonical(fs::path(JoinConfigPath(paths.ZelLinvexPath, sub)), ec);
    if (ec || out == base || !fs::is_directory(out, ec)) return;
    const auto [b, o] = std::mismatch(base.begin(), base.end(), out.begin(), out.end());
    if (b != base.end()) return;
    DeleteFolderFiles(out, "*.*");
}

} // namespace voren
