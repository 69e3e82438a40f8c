// After a run: the tally phase spaces copied or merged into the project
// folder, the choice of the merge, and the removal of the process folders.
#include "dose/Volume.h"
#include "model/FileDescriptor.h"
#include "model/Format.h"
#include "model/Records.h"
#include "model/TextFile.h"
#include "phasespace/IAEAPhaseSpace.h"
#include "run/SimMergeDetail.h"
#include "run/SimSplitMerge.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <span>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace voren {

namespace fs = std::filesystem;

namespace runmerge {

int64_t FileSize(const fs::path& f) {
    struct stat st {};
    if (::stat(f.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool SyncFile(const fs::path& f, std::string& error) {
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "Error: Cannot open " + f.string() + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    if (!ok) error = "Error: Cannot write " + f.string() + ": " + std::strerror(errno);
    ::close(fd);
    return ok;
}

bool ReplaceFile(const fs::path& from, const fs::path& to, std::string& error, bool syncFolder) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = "Error: Cannot rename " + from.string() + " to " + to.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!syncFolder) return true;
    const fs::path folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

void RemoveIfPresent(const fs::path& f) {
    ::unlink(f.c_str());
}

ResultPlace::ResultPlace(const TMergeRequest& req) : project_(req.ProjectFolder) {
    if (!req.ResultFolder.empty()) {
        folder_ = req.ResultFolder;
        return;
    }
    own_.emplace(req.ProjectFolder, StagingKind::Run);
    folder_ = own_->Path();
}

bool ResultPlace::Install(const std::vector<std::string>& names, std::string& error, bool sync) {
    if (!own_) return true;
    for (const std::string& name : names)
        if (!ReplaceFile(folder_ / name, project_ / name, error, sync)) return false;
    return true;
}

fs::path ResultFile(const TMergeRequest& req, const std::string& name) {
    return (req.ResultFolder.empty() ? req.ProjectFolder : req.ResultFolder) / name;
}

std::string KeptText(const std::vector<TMergeProcess>& procs) {
    std::string s = "The results of the processes are kept in their folders:";
    for (const TMergeProcess& p : procs) s += " " + p.Folder.string();
    return s;
}

bool CTVoxelCount(const fs::path& projectFolder, const std::string& Id, int64_t& voxels, std::string& error) {
    TVolume ct(projectFolder.string(), Id);
    ct.LoadHeaderFromFile();
    voxels = ct.Error == 0 ? ct.VoxelCount() : 0;
    if (ct.Error != 0 || voxels <= 0) {
        error = "Error: Cannot read the CT header " + (projectFolder / (Id + ".ctvh")).string() + ":" +
                VolumeErrorText(ct.Error != 0 ? ct.Error : 100);
        return false;
    }
    return true;
}

std::string Figure(const char* fmt, double v) {
    return std::isfinite(v) ? Format(fmt, {v}) : std::string("-");
}

WriteBehind::WriteBehind(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (!fd_.valid()) return;
    try {
        thread_ = std::thread([this] { Loop(); });
    } catch (...) {
        // No thread: the disk writes are started in Upto.
    }
}

WriteBehind::~WriteBehind() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void WriteBehind::Upto(int64_t end) {
    if (!thread_.joinable()) return Start(end);
    {
        std::lock_guard<std::mutex> lock(m_);
        upto_ = std::max(upto_, end);
    }
    cv_.notify_all();
}

void WriteBehind::Start(int64_t end) {
    const int64_t from = started_.load();
    if (!fd_.valid() || end <= from) return;
    if (::sync_file_range(fd_.get(), from, end - from, SYNC_FILE_RANGE_WRITE) == 0) started_ = end;
}

void WriteBehind::Loop() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cv_.wait(lock, [this] { return stop_ || upto_ > taken_; });
        if (stop_) return;
        const int64_t end = taken_ = upto_;
        lock.unlock();
        Start(end);
        lock.lock();
    }
}

} // namespace runmerge

using namespace runmerge;

namespace {

TMergeOutcome Failed(std::string message) {
    TMergeOutcome o;
    o.Ok = false;
    o.Message = std::move(message);
    return o;
}

// Notes for the processes that did not complete.
std::vector<std::string> LeftOut(const std::vector<TMergeProcess>& procs) {
    std::vector<std::string> notes;
    for (const TMergeProcess& p : procs)
        if (!p.Completed)
            notes.push_back(Format("Process %d did not complete: its results are left out of the merge (%s).",
                                   {p.Proc, p.Folder.string()}));
    return notes;
}

// Progress of a merge: bar or console line, ended on every way out.
class MergeProgress {
public:
    MergeProgress(RunFeedback& fb, const std::string& caption) : fb_(fb), macro_(fb.Macro()) {
        fb_.Poll();
        if (macro_)
            fb_.LineBegin(caption);
        else
            fb_.BarShow(100);
    }
    ~MergeProgress() {
        if (macro_) {
            fb_.LineEnd();
        } else {
            fb_.BarHide();
            fb_.Text("");
        }
    }
    void Show(const std::string& text, int32_t percent) {
        if (macro_) {
            fb_.LineUpdate(text, percent);
        } else {
            fb_.Text(text);
            fb_.BarPosition(percent);
        }
        fb_.Poll();
    }
    bool macro() const { return macro_; }

private:
    RunFeedback& fb_;
    bool macro_;
};

// The pair of a phase space: header and particle file.
struct PsfPair {
    fs::path header, phsp;
};

PsfPair PairOf(const fs::path& folder, const std::string& name) {
    return {folder / (name + ".IAEAheader"), folder / (name + ".IAEAphsp")};
}

// Reopens the written pair and checks that it is whole and says what was written.
bool VerifyMerged(const fs::path& folder, const std::string& name, int64_t particles, double histories,
                  std::string& error) {
    auto m = TIAEAPhaseSpace::Create(folder, name, TIAEAPhaseSpace::FirstWindow::Defer);
    const PsfPair f = PairOf(folder, name);
    if (m->Error < 0) {
        error = "Error: The merged phase space " + f.header.string() +
                " cannot be read back:" + m->ErrorMessage();
        return false;
    }
    if (!m->SizeMatches() || m->headerInfo.tot_particles != static_cast<double>(particles) ||
        FileSize(f.phsp) != particles * m->sizeOfParticle ||
        static_cast<double>(m->SrcParticles) != std::floor(histories)) {
        error = Format("Error: The merged phase space %s is not complete: %d particles and %.0f histories "
                       "expected. %s",
                       {f.phsp.string(), particles, histories, m->SizeWarning()});
        return false;
    }
    return true;
}

// Puts the verified pair `name` of `place` in place: particles first (synced
// unless told otherwise), then the header.
bool InstallPair(ResultPlace& place, const std::string& name, std::string& error, bool sync = true) {
    const PsfPair part = PairOf(place.Folder(), name);
    return (!sync || SyncFile(part.phsp, error)) &&
           place.Install({part.phsp.filename().string(), part.header.filename().string()}, error, sync);
}

void RemovePair(const fs::path& folder, const std::string& name) {
    const PsfPair part = PairOf(folder, name);
    RemoveIfPresent(part.phsp);
    RemoveIfPresent(part.header);
}

// Reads n bytes at offset (fewer at the end of the file or on an error).
int64_t ReadAt(int fd, uint8_t* dst, int64_t n, int64_t offset) {
    return static_cast<int64_t>(ReadFileAt(fd, dst, static_cast<size_t>(n), static_cast<uint64_t>(offset)));
}

// Opens a process's tally phase space and checks that it is whole.
std::unique_ptr<TIAEAPhaseSpace> OpenTally(const TMergeProcess& p, const std::string& name,
                                           std::string& error) {
    auto src = TIAEAPhaseSpace::Create(p.Folder, name, TIAEAPhaseSpace::FirstWindow::Defer);
    const PsfPair f = PairOf(p.Folder, name);
    if (src->Error < 0) {
        error = Format("Error: The tally phase space of process %d (%s) cannot be read:",
                       {p.Proc, f.header.string()}) +
                src->ErrorMessage();
        return nullptr;
    }
    if (!src->okRecFlg || !src->SizeMatches()) {
        error = Format("Error: The tally phase space of process %d (%s) is not whole. ",
                       {p.Proc, f.phsp.string()}) +
                src->SizeWarning();
        return nullptr;
    }
    return src;
}

// Appends blocks of records to a phase space being written, in the order they
// are handed over, on a thread of its own while the caller fills the next
// block. The destructor ends the thread before anything it uses goes. Without
// a thread (none could be started) each block is written when it is handed over.
class BlockAppender {
public:
    BlockAppender(TIAEAPhaseSpace& out, bool writeBehind, size_t blockBytes) : out_(out) {
        for (auto& b : blocks_) {
            b.reset(new (std::nothrow) uint8_t[blockBytes]);
            if (!b) return;
        }
        // The disk writes of what is in start while the rest is written.
        if (writeBehind) behind_ = std::make_unique<WriteBehind>(out.PhspFileName());
        try {
            thread_ = std::thread([this] { Loop(); });
        } catch (...) {
            // No thread: Put writes each block itself.
        }
        ready_ = true;
    }
    ~BlockAppender() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    BlockAppender(const BlockAppender&) = delete;
    BlockAppender& operator=(const BlockAppender&) = delete;

    bool Ready() const { return ready_; }
    // The next block to fill (blockBytes long), once one is free; nullptr when a write failed.
    uint8_t* Free() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return failed_ || handed_ - written_ < kBlocks; });
        return failed_ ? nullptr : blocks_[handed_ % kBlocks].get();
    }
    // Hands over the block Free gave, filled with n bytes.
    void Put(int64_t n) {
        std::unique_lock<std::mutex> lock(m_);
        const uint64_t slot = handed_ % kBlocks;
        bytes_[slot] = n;
        ++handed_;
        if (!thread_.joinable()) {
            lock.unlock();
            const bool ok = Write(slot);
            lock.lock();
            failed_ = failed_ || !ok;
            ++written_;
            return;
        }
        lock.unlock();
        cv_.notify_all();
    }
    bool Failed() {
        std::lock_guard<std::mutex> lock(m_);
        return failed_;
    }
    // Waits until every block handed over is written; true when all were.
    bool Finish() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return written_ == handed_; });
        return !failed_;
    }

private:
    static constexpr uint64_t kBlocks = 4;
    // The disk writes are started every 64 MiB.
    static constexpr int64_t kBehindStep = int64_t{64} << 20;

    bool Write(uint64_t slot) {
        const auto n = static_cast<size_t>(bytes_[slot]);
        if (!out_.AppendRecords(std::span<const uint8_t>(blocks_[slot].get(), n))) return false;
        end_ += static_cast<int64_t>(n);
        if (behind_ && end_ - started_ >= kBehindStep) {
            behind_->Upto(end_);
            started_ = end_;
        }
        return true;
    }
    void Loop() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || written_ < handed_; });
            if (written_ == handed_) return; // stopped with nothing left
            const uint64_t slot = written_ % kBlocks;
            bool ok = false;
            if (!failed_ && !stop_) {
                lock.unlock();
                ok = Write(slot);
                lock.lock();
            }
            failed_ = failed_ || !ok;
            ++written_;
            cv_.notify_all();
        }
    }

    TIAEAPhaseSpace& out_;
    std::unique_ptr<uint8_t[]> blocks_[kBlocks];
    int64_t bytes_[kBlocks] = {};
    std::unique_ptr<WriteBehind> behind_;
    int64_t end_ = 0, started_ = 0; // bytes written; those whose disk writes were started
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t handed_ = 0, written_ = 0;
    bool failed_ = false, stop_ = false, ready_ = false;
    std::thread thread_;
};

} // namespace

TMergeOutcome CopyTallyPSF(const TMergeRequest& req, RunFeedback& fb) {
    if (req.Processes.empty()) return Failed("Error: The run has no process.");
    const TMergeProcess& p = req.Processes.front();
    if (!p.Completed)
        return Failed(
            Format("Error: Process %d did not complete: there is no tally phase space to copy.", {p.Proc}));
    std::string error;
    const std::string name = req.TallyPSFName;
    auto src = OpenTally(p, name, error);
    if (!src) return Failed(error);
    const int64_t particles = Trunc(src->headerInfo.tot_particles, 0);
    const double histories = static_cast<double>(src->SrcParticles);
    ResultPlace place(req);
    if (place.Folder().empty()) return Failed("Error: Cannot write into the project folder " + req.ProjectFolder.string());
    const PsfPair from = PairOf(p.Folder, name), part = PairOf(place.Folder(), name);
    src.reset();
    std::string header;
    bool ok = ReadFileBytes(from.header, header, &error) && SaveFileAtomic(part.header, header, &error) &&
              CopyFileWithFeedBack(from.phsp, part.phsp, 0, fb, error) &&
              VerifyMerged(place.Folder(), name, particles, histories, error) && InstallPair(place, name, error);
    if (!ok) {
        RemovePair(place.Folder(), name);
        return Failed(error.empty() ? "Error: Cannot copy " + from.phsp.string() : error);
    }
    TMergeOutcome o;
    o.Ok = true;
    return o;
}

TMergeOutcome IntegratePSF(const TMergeRequest& req, RunFeedback& fb) {
    TMergeOutcome out;
    out.Notes = LeftOut(req.Processes);
    const std::string name = req.TallyPSFName;
    MergeProgress progress(fb, "Integrating the phase-space file ");
    ResultPlace place(req);

    std::unique_ptr<TIAEAPhaseSpace> merged;
    // Declared after `merged`, whose file it writes: gone (its thread ended)
    // before the file on every way out.
    std::unique_ptr<BlockAppender> appender;
    double maxE[3] = {0, 0, 0};
    int64_t total = 0, kinds[4] = {0, 0, 0, 0}; // electrons, photons, positrons, other types
    double histories = 0;
    std::string error;
    // The parts, opened and checked before anything is written.
    std::vector<std::unique_ptr<TIAEAPhaseSpace>> parts;
    std::vector<const TMergeProcess*> procs;
    std::vector<int64_t> counts;
    // Whatever way the merge ends without installing its result (a failure, an
    // exception from the feedback), the appender's thread ends first, then the
    // merged file is closed and the half-made pair removed.
    bool installed = false;
    struct Cleanup {
        std::unique_ptr<BlockAppender>& appender;
        std::unique_ptr<TIAEAPhaseSpace>& merged;
        const bool& installed;
        const fs::path folder;
        const std::string& name;
        ~Cleanup() {
            if (installed) return;
            appender.reset();
            merged.reset();
            if (!folder.empty()) RemovePair(folder, name);
        }
    } cleanup{appender, merged, installed, place.Folder(), name};
    const auto fail = [&](const std::string& text) {
        out.Ok = false;
        out.Message = text;
        return out;
    };

    for (const TMergeProcess& p : req.Processes) {
        if (!p.Completed) continue;
        auto src = OpenTally(p, name, error);
        if (!src) return fail(error);
        if (!parts.empty() && src->sizeOfParticle != parts.front()->sizeOfParticle)
            return fail(
                Format("Error: The tally phase space of process %d has %d-byte records, the first one %d.",
                       {p.Proc, src->sizeOfParticle, parts.front()->sizeOfParticle}));
        counts.push_back(Trunc(src->headerInfo.tot_particles, 0));
        procs.push_back(&p);
        parts.push_back(std::move(src));
    }
    if (parts.empty()) return fail("Error: No process completed: there is nothing to merge.");
    if (place.Folder().empty()) return fail("Error: Cannot write into the project folder " + req.ProjectFolder.string());
    const int32_t size = parts.front()->sizeOfParticle;
    merged = TIAEAPhaseSpace::CreateNew(place.Folder(), name, size);
    if (merged->Error < 0 || !merged->pCache())
        return fail("Error: Cannot create the merged phase space " + merged->PhspFileName().string());
    merged->CopyHeader(parts.front()->header());
    const std::string writeError =
        "Error: Cannot write the merged phase space " + merged->PhspFileName().string();
    // Each part is read once, in blocks of whole records small enough to stay
    // in the cache (why not a mapping: see the notes of
    // bench/split_merge_bench.cpp): the kinds are counted from the block just
    // read, and the appender writes that block to the merged file while the
    // next one is read. One read and one copy of every byte.
    const auto blockBytes = static_cast<size_t>(std::max<int64_t>(1, (int64_t{1} << 20) / size) * size);
    // The merged file's disk, set aside in one piece: its writes then cost a
    // quarter less than with the blocks found one write at a time.
    int64_t mergedBytes = 0;
    for (const int64_t n : counts) mergedBytes += n * size;
    merged->pCache()->Reserve(mergedBytes);
    appender = std::make_unique<BlockAppender>(*merged, req.SyncResult, blockBytes);
    if (!appender->Ready()) return fail(writeError);
    for (size_t i = 0; i < parts.size(); ++i) {
        const TMergeProcess& p = *procs[i];
        double e[3];
        if (parts[i]->GetMaxEnergy(e[0], e[1], e[2]))
            for (int k = 0; k < 3; ++k) maxE[k] = std::max(maxE[k], e[k]);
        const int64_t A = counts[i];
        const int64_t step = std::max<int64_t>(1, A / 25);
        int64_t counted = 0, sinceUpdate = 0;
        const UniqueFd file(::open(parts[i]->PhspFileName().c_str(), O_RDONLY | O_CLOEXEC));
        const int fd = file.get();
        // Read from start to end: the kernel may read further ahead (as cp asks for its source).
        if (fd >= 0) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        while (fd >= 0 && counted < A) {
            uint8_t* block = appender->Free();
            if (!block) break; // a write failed
            const int64_t want = std::min<int64_t>(A - counted, static_cast<int64_t>(blockBytes) / size);
            const int64_t got = ReadAt(fd, block, want * size, counted * size) / size;
            if (got <= 0) break;
            CountKinds(block, got, size, kinds);
            appender->Put(got * size);
            counted += got;
            sinceUpdate += got;
            if (sinceUpdate > step) {
                sinceUpdate = 0;
                progress.Show(
                    Format("Copying %11.0f particles from process %d",
                           {static_cast<double>(counted), p.Proc}),
                    ClampTruncToInt32(static_cast<double>(counted) * 100 / static_cast<double>(A), 0, 100));
            }
        }
        if (appender->Failed()) return fail(writeError);
        if (counted != A)
            return fail(Format("Error: Only %d of the %d particles of process %d could be read (%s).",
                               {counted, A, p.Proc, parts[i]->PhspFileName().string()}));
        total += A;
        histories += static_cast<double>(p.lastHist);
    }
    const bool written = appender->Finish();
    appender.reset();
    if (!written) return fail(writeError);
    parts.clear();
    if (histories <= 0) return fail("Error: The processes simulated no history: there is nothing to merge.");
    if (!merged->Flush()) return fail(writeError);
    merged->SetCheckSum(static_cast<double>(total) * size);
    merged->SetNHistories(histories);
    merged->SetNParticles(static_cast<double>(total));
    merged->SetEPP(static_cast<double>(kinds[0]), static_cast<double>(kinds[1]),
                   static_cast<double>(kinds[2]));
    merged->SetMaxEnergy(maxE[0], maxE[1], maxE[2]);
    if (!merged->SaveHeader(req.SyncResult))
        return fail("Error: Unexpected error saving the integrated PSF header " +
                    merged->HeaderFileName().string());
    merged.reset();
    if (!VerifyMerged(place.Folder(), name, total, histories, error) ||
        !InstallPair(place, name, error, req.SyncResult))
        return fail(error);
    installed = true;
    out.Ok = true;
    return out;
}

TMergeOutcome IntegrateResults(const TMergeRequest& req, RunFeedback& fb) {
    TMergeOutcome out;
    const bool single = req.Processes.size() == 1;
    if (req.DoseTally)
        out = single ? CopyDoseReport(req, fb) : IntegrateVoxels(req, fb);
    else
        out = single ? CopyTallyPSF(req, fb) : IntegratePSF(req, fb);
    if (out.Ok) return out;
    out.Message =
        "Error: Unable to integrate simulation results\n" + out.Message + "\n" + KeptText(req.Processes);
    fb.Error(out.Message);
    // The run's log keeps what was left out and why the merge failed.
    const fs::path log = req.ProjectFolder / req.LogName;
    std::vector<std::string> lines;
    if (!req.LogName.empty() && fs::is_regular_file(log) && ReadTextLines(log, lines)) {
        lines.push_back("> ");
        for (const std::string& n : out.Notes) lines.push_back("> " + n);
        for (const std::string& l : SplitTextLines(out.Message)) lines.push_back("> " + l);
        std::string why;
        if (!SaveTextLines(log, lines, LineEnd::LF, &why)) {
            const std::string note = "Error: The run log cannot keep this failure: " + why;
            fb.Error(note);
            out.Message += "\n" + note;
        }
    }
    return out;
}

bool RemoveProcessFoldersAfterMerge(const TMergeOutcome& outcome, const std::vector<TMergeProcess>& procs) {
    if (!outcome.Ok) return false;
    bool ok = true;
    for (const TMergeProcess& p : procs) {
        std::error_code ec;
        fs::remove_all(p.Folder, ec);
        if (ec) ok = false;
    }
    return ok;
}

} // namespace voren
