// Before a run: the voxel geometry copied into the process folders and the
// source phase space cut into one part per process; the chunked file copy.
#include "model/FileDescriptor.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/Limits.h"
#include "model/SimData.h"
#include "phasespace/IAEAPhaseSpace.h"
#include "run/SimMergeDetail.h"
#include "run/SimSplitMerge.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace voren {

namespace fs = std::filesystem;
using runmerge::FileSize;
using runmerge::CountKinds;
using runmerge::kKindOfType;
using runmerge::RemoveIfPresent;

namespace {

int32_t LoadI32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The sign bit of E marks the first record of a history (-0.0 included).
bool SignOfE(const uint8_t* r) {
    return (r[4] & 0x80) != 0;
}

std::string SysError() {
    return std::strerror(errno);
}

// Whole records of the source, read block by block into buffers of the
// split's own and handed out in runs that lie one after another. The file is
// only read, never mapped: when another program shortens it meanwhile, the
// reads come back short (Short()) instead of the scan touching pages that are
// gone. A reader thread fills the next blocks while the current one is
// scanned, so that the scan, which sets the split's pace, does not also wait
// for each block's read (the blocks are read here when no thread can be had).
class RecordStream {
public:
    RecordStream(const TIAEAPhaseSpace& src, int64_t records)
        : src_(src), size_(src.sizeOfParticle), records_(records),
          perBlock_(std::max<int64_t>(1, kBlockBytes / size_)) {
        for (Block& b : ring_) b.bytes.resize(static_cast<size_t>(perBlock_ * size_));
        try {
            reader_ = std::thread([this] { ReadAhead(); });
        } catch (...) {
        }
    }
    ~RecordStream() {
        if (!reader_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        reader_.join();
    }
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // The next records lying one after another (avail of them), without taking
    // them; nullptr at the end.
    const uint8_t* Run(int64_t& avail) {
        if (at_ >= have_ && !Next()) {
            avail = 0;
            return nullptr;
        }
        avail = have_ - at_;
        return ring_[cur_ % kRing].bytes.data() + at_ * size_;
    }
    void Take(int64_t n) {
        at_ += n;
        taken_ += n;
    }
    int64_t Taken() const { return taken_; }
    // The file ended (or a read failed) before all its records were read.
    bool Short() const { return short_; }

private:
    static constexpr int64_t kBlockBytes = int64_t{1} << 20;
    static constexpr int64_t kRing = 4;
    struct Block {
        std::vector<uint8_t> bytes;
        int64_t records = 0; // read into it
        bool last = false;   // no block follows
        bool cut = false;    // fewer records than asked for were read
    };

    // Reads block `index` (records from index * perBlock_) into its slot.
    void ReadBlock(int64_t index) {
        Block& b = ring_[index % kRing];
        const int64_t first = index * perBlock_;
        const int64_t want = std::min(records_ - first, perBlock_);
        b.records =
            want > 0 ? src_.ReadRecordsAt(std::span(b.bytes.data(), static_cast<size_t>(want * size_)), first)
                     : 0;
        b.last = b.records < perBlock_ || first + b.records >= records_;
        b.cut = b.records < want;
    }
    // The reader thread: blocks in order, at most kRing ahead of the scan.
    void ReadAhead() {
        for (int64_t index = 0;; ++index) {
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] { return stop_ || index - consumed_ < kRing; });
                if (stop_) return;
            }
            ReadBlock(index);
            bool last = false;
            {
                std::lock_guard<std::mutex> lock(m_);
                filled_ = index + 1;
                last = ring_[index % kRing].last;
            }
            cv_.notify_all();
            if (last) return;
        }
    }
    // Moves on to the next block; false at the end.
    bool Next() {
        if (started_ && ring_[cur_ % kRing].last) return false;
        const int64_t next = started_ ? cur_ + 1 : 0;
        if (reader_.joinable()) {
            std::unique_lock<std::mutex> lock(m_);
            consumed_ = next; // the blocks before are scanned: their slots may be filled again
            cv_.notify_all();
            cv_.wait(lock, [&] { return filled_ > next; });
        } else {
            ReadBlock(next);
        }
        started_ = true;
        cur_ = next;
        at_ = 0;
        have_ = ring_[cur_ % kRing].records;
        if (ring_[cur_ % kRing].cut) short_ = true;
        return have_ > 0;
    }

    const TIAEAPhaseSpace& src_;
    int64_t size_;
    int64_t records_;
    int64_t perBlock_;
    std::array<Block, kRing> ring_;
    // Scan side: the current block, its records and the next one to take.
    int64_t cur_ = 0, have_ = 0, at_ = 0, taken_ = 0;
    bool started_ = false, short_ = false;
    // Shared with the reader thread.
    std::mutex m_;
    std::condition_variable cv_;
    int64_t consumed_ = 0, filled_ = 0;
    bool stop_ = false;
    std::thread reader_;
};

// Copier threads of a split: how many parts are copied at once.
size_t SplitCopiers() {
    const unsigned n = std::thread::hardware_concurrency();
    return std::clamp<size_t>(n / 2, 1, 8);
}

// The parts of a split and the ranges being appended to them: ranges of
// different parts are copied at once (each on a thread of its own, at most
// `parallel` at a time), the ranges of one part one after another. A part is
// finished once it was scanned whole and its ranges are in, in the order of the parts.
class PartCopies {
public:
    struct Part {
        std::unique_ptr<TIAEAPhaseSpace> part;
        std::future<bool> range; // the range in flight
        bool ok = true;          // every range so far was appended
        bool scanned = false;    // no range comes after those submitted
        int64_t count = 0;
        int64_t kinds[3] = {0, 0, 0};
        double hist = 0;
    };
    using Finish = std::function<bool(Part&, std::string&)>;

    explicit PartCopies(size_t parallel) : parallel_(std::max<size_t>(1, parallel)) {}
    ~PartCopies() { Abandon(); }
    PartCopies(const PartCopies&) = delete;
    PartCopies& operator=(const PartCopies&) = delete;

    Part& Add(std::unique_ptr<TIAEAPhaseSpace> part) {
        parts_.push_back(std::make_unique<Part>());
        parts_.back()->part = std::move(part);
        return *parts_.back();
    }

    // Starts appending `count` records of src from record `first` to p, once
    // p's range before is in and fewer than `parallel` ranges are copied;
    // parts that are wholly in are finished. False with `why` on a failure.
    bool Submit(Part& p, const TIAEAPhaseSpace& src, int64_t first, int64_t count, const Finish& finish,
                std::string& why) {
        if (!WaitFor(p)) return Failed(p, why);
        // Only p is being scanned, and its range is in: the ranges in flight
        // are those of scanned parts, finished oldest first.
        while (InFlight() >= parallel_ && !parts_.empty() && parts_.front()->scanned)
            if (!FinishFront(finish, why)) return false;
        TIAEAPhaseSpace& dst = *p.part;
        // Each range's disk is set aside in one piece first (a hint): its
        // blocks are then not found one page at a time.
        const auto copy = [&dst, &src, first, count] {
            dst.pCache()->Reserve(count * src.sizeOfParticle);
            return dst.CopyRecordsFrom(src, first, count);
        };
        try {
            p.range = std::async(std::launch::async, copy);
        } catch (...) {
            // No helper thread: the range is appended here.
            p.ok = copy();
            if (!p.ok) return Failed(p, why);
        }
        return FinishReady(finish, why);
    }

    // Waits for every range and finishes every part.
    bool FinishAll(const Finish& finish, std::string& why) {
        while (!parts_.empty())
            if (!FinishFront(finish, why)) return false;
        return true;
    }

    // Waits for the ranges in flight and closes every part unfinished.
    void Abandon() {
        for (auto& p : parts_) WaitFor(*p);
        parts_.clear();
    }

private:
    static bool WaitFor(Part& p) {
        if (p.range.valid()) {
            try {
                p.ok = p.range.get() && p.ok;
            } catch (...) {
                p.ok = false;
            }
        }
        return p.ok;
    }
    static bool Failed(const Part& p, std::string& why) {
        why = "Error: Cannot write the phase-space part " + p.part->PhspFileName().string();
        return false;
    }
    size_t InFlight() const {
        size_t n = 0;
        for (const auto& p : parts_) n += p->range.valid() ? 1 : 0;
        return n;
    }
    // Finishes the oldest part once it was scanned, waiting for its range.
    bool FinishFront(const Finish& finish, std::string& why) {
        if (parts_.empty() || !parts_.front()->scanned) return true;
        Part& p = *parts_.front();
        if (!WaitFor(p)) return Failed(p, why);
        if (!finish(p, why)) return false;
        parts_.pop_front();
        return true;
    }
    // Finishes the oldest parts whose ranges are in already.
    bool FinishReady(const Finish& finish, std::string& why) {
        while (!parts_.empty() && parts_.front()->scanned &&
               (!parts_.front()->range.valid() ||
                parts_.front()->range.wait_for(std::chrono::seconds(0)) == std::future_status::ready))
            if (!FinishFront(finish, why)) return false;
        return true;
    }

    size_t parallel_;
    std::deque<std::unique_ptr<Part>> parts_;
};

} // namespace

bool SplitPhaseSpace(const TPsfSplitRequest& req, RunFeedback& fb, std::vector<double>& pi,
                     std::string& error) {
    pi.assign(static_cast<size_t>(std::max(0, req.partitions)), 0.0);
    if (req.partitions < 1 || req.partitions > limits::MaxProcesses ||
        req.dPath.size() < static_cast<size_t>(req.partitions) ||
        req.dName.size() < static_cast<size_t>(req.partitions)) {
        error = Format("Error: %d parts were asked for (1 to %d, one folder and name each).",
                       {req.partitions, limits::MaxProcesses});
        return false;
    }
    const bool macro = fb.Macro();
    fb.Poll();
    if (!macro) fb.BarShow(100);
    bool lineOpen = false;
    struct Closer {
        RunFeedback& fb;
        bool macro;
        bool& lineOpen;
        ~Closer() {
            if (macro) {
                if (lineOpen) fb.LineEnd();
            } else {
                fb.BarHide();
                fb.Text("");
            }
        }
    } closer{fb, macro, lineOpen};

    auto src = TIAEAPhaseSpace::Create(req.oPath, req.oName, TIAEAPhaseSpace::FirstWindow::Defer);
    if (src->Error < 0) {
        error = "Error: Cannot open the source phase space " + src->HeaderFileName().string() + ":" +
                src->ErrorMessage();
        return false;
    }
    const int32_t size = src->sizeOfParticle;
    const int64_t fsize = src->pCache() ? src->pCache()->fsize() : -1;
    const int64_t records = fsize >= 0 ? fsize / size : 0;
    const double declared = src->headerInfo.tot_particles;
    if (!src->okRecFlg || fsize < 0 || fsize % size != 0) {
        error = "Error: The source phase space " + src->PhspFileName().string() +
                " does not hold whole records of the header's length.";
        return false;
    }
    if (static_cast<double>(records) < declared) {
        error = Format("Error: The source phase space %s holds %d records, its header declares %.0f "
                       "particles.",
                       {src->PhspFileName().string(), records, declared});
        return false;
    }
    const int64_t srcHist = src->SrcParticles;
    // Every part holds at least one history: refused before anything is written.
    if (srcHist < req.partitions || records < req.partitions) {
        error = Format("Error: The source phase space %s holds %d histories in %d records, too few for %d "
                       "parts.",
                       {src->PhspFileName().string(), srcHist, records, req.partitions});
        return false;
    }
    const int64_t H = srcHist / req.partitions;
    const double particles = declared > 0 ? declared : static_cast<double>(records);
    const double P = particles / req.partitions;
    const int64_t Pint = Trunc(std::floor(P), 0);
    const double r = req.historeq > 0 && srcHist > 0 ? req.historeq / static_cast<double>(srcHist) : 1.0;
    const bool dnStored = src->dnStored;
    const int32_t histOff = src->Layout().histInc;
    const int64_t updateEvery = std::max<int64_t>(1, Trunc(particles / 50, 1));
    // Whole ranges are appended by a kernel copy once this many records were scanned.
    const int64_t copyEvery = std::max<int64_t>(1, (int64_t{256} << 20) / size);

    RecordStream in(*src, records);
    // Scanned ranges are appended by copier threads while the scan goes on,
    // several parts at once; a part is finished (flushed, its header written)
    // once its ranges are in, oldest first.
    PartCopies copies(SplitCopiers());
    std::vector<fs::path> written;
    const auto fail = [&](const std::string& text) {
        error = text;
        copies.Abandon();
        for (const fs::path& f : written) RemoveIfPresent(f);
        return false;
    };
    // The source was shortened by another program during the split: what it
    // still holds is reported, whatever read or copy noticed it first.
    const auto shrunk = [&] {
        const int64_t now = src->pCache()->CurrentSize();
        return in.Short() || (now >= 0 && now < records * size);
    };
    const auto failShrunk = [&] {
        const int64_t now = src->pCache()->CurrentSize();
        const int64_t left = now >= 0 ? std::min(in.Taken(), now / size) : in.Taken();
        return fail(Format("Error: Only %d of the %d records of the source phase space %s could be read.",
                           {left, records, src->PhspFileName().string()}));
    };
    // A part that could not be written, unless the source ended early.
    const auto failCopy = [&](const std::string& text) { return shrunk() ? failShrunk() : fail(text); };
    // Finishes a part whose ranges are all in.
    const auto finish = [&](PartCopies::Part& f, std::string& why) {
        TIAEAPhaseSpace& part = *f.part;
        if (!part.Flush()) {
            why = "Error: Cannot write the phase-space part " + part.PhspFileName().string();
            return false;
        }
        part.CopyHeader(src->header());
        part.SetCheckSum(static_cast<double>(f.count) * size);
        part.SetNHistories(f.hist);
        part.SetNParticles(static_cast<double>(f.count));
        part.SetEPP(static_cast<double>(f.kinds[0]), static_cast<double>(f.kinds[1]),
                    static_cast<double>(f.kinds[2]));
        // Like the particle file, the header is made again by the next split:
        // written whole and renamed into place, not synced.
        if (!part.SaveHeader(false)) {
            why = "Error: Cannot write the phase-space header " + part.HeaderFileName().string();
            return false;
        }
        const fs::path phsp = part.PhspFileName();
        f.part.reset();
        if (FileSize(phsp) != f.count * size) {
            why = "Error: The phase-space part " + phsp.string() + " is incomplete.";
            return false;
        }
        return true;
    };

    int64_t carry = 0, earlierHist = 0;
    std::string why;
    for (int32_t i = 0; i < req.partitions; ++i) {
        const bool last = i == req.partitions - 1;
        if (macro) {
            fb.LineBegin(req.caption + ".. ");
            lineOpen = true;
        }
        auto made = TIAEAPhaseSpace::CreateNew(req.dPath[i], req.dName[i], size);
        written.push_back(made->PhspFileName());
        written.push_back(made->HeaderFileName());
        if (made->Error < 0 || !made->pCache())
            return fail("Error: Cannot create the phase-space part " + made->PhspFileName().string());
        PartCopies::Part& current = copies.Add(std::move(made));
        if (fb.Poll()) return fail("Error: The split of the source phase space was stopped.");

        int64_t d = last ? INT64_MAX : std::max<int64_t>(1, Pint + carry);
        int64_t count = 0, sum = 0, pending = 0, sinceUpdate = 0;
        int64_t kinds[4] = {0, 0, 0, 0}; // electrons, photons, positrons, other types
        // Hands the scanned records to a copier thread; parts whose ranges are
        // in are finished meanwhile.
        const auto copyPending = [&]() {
            if (pending == 0) return true;
            const bool ok = copies.Submit(current, *src, in.Taken() - pending, pending, finish, why);
            pending = 0;
            return ok;
        };
        while (d > 0) {
            int64_t avail = 0;
            const uint8_t* run = in.Run(avail);
            if (!run) break;
            if (d == 1 && !last) {
                // The part has its records: it runs on to the end of the current history.
                const bool newShower = dnStored ? LoadI32(run + histOff) > 0 : SignOfE(run);
                if (newShower && count > 0) break;
                d = 2;
            }
            // Records that reach neither the part's count, nor a copy, nor a
            // progress update: only the start of a history can end the part among them.
            const int64_t m = std::min({avail, last ? avail : d - 1, copyEvery - pending,
                                        updateEvery + 1 - sinceUpdate});
            // One pass over the records: history numbers and kinds.
            int64_t j = 0;
            if (dnStored) {
                // A part ends only before a new history, and only once it holds one.
                const int64_t limit = last ? INT64_MAX : H;
                for (const uint8_t* r = run; j < m; ++j, r += size) {
                    const int64_t g = LoadI32(r + histOff);
                    if ((g > 0) & (sum + g >= limit) & (count + j > 0)) break;
                    sum += g;
                    ++kinds[kKindOfType[r[0]]];
                }
            } else {
                j = m;
                CountKinds(run, j, size, kinds);
            }
            in.Take(j);
            count += j;
            pending += j;
            sinceUpdate += j;
            d -= j;
            carry = last ? 0 : d;
            if (j < m) break;
            if (pending >= copyEvery && !copyPending()) return failCopy(why);
            if (sinceUpdate > updateEvery) {
                sinceUpdate = 0;
                const std::string text =
                    Format(" Copying %11.0f particles to partition %d", {static_cast<double>(count), i + 1});
                const int32_t pct =
                    P > 0 ? ClampTruncToInt32(static_cast<double>(count) * 100 / P, 0, 100) : 0;
                if (macro) {
                    fb.LineUpdate(text, pct);
                } else {
                    fb.Text(req.caption + text);
                    fb.BarPosition(pct);
                }
                if (fb.Poll()) return fail("Error: The split of the source phase space was stopped.");
            }
        }
        if (in.Short()) return failShrunk();
        if (!copyPending()) return failCopy(why);
        if (count == 0)
            return fail(Format("Error: The source phase space %s cannot be cut into %d parts of at least one "
                               "history each.",
                               {src->PhspFileName().string(), req.partitions}));

        double hist = 0;
        if (dnStored) {
            const int64_t h = last ? std::max(sum, srcHist - earlierHist) : sum;
            earlierHist += h;
            hist = static_cast<double>(h);
            pi[i] = static_cast<double>(Round(r * hist));
        } else {
            hist = HistoriesForProcess(r * static_cast<double>(srcHist), req.partitions, i + 1);
            pi[i] = hist;
        }
        if (r >= 1) pi[i] += 1;
        current.count = count;
        std::copy(kinds, kinds + 3, current.kinds);
        current.hist = hist;
        current.scanned = true;
        if (macro) {
            fb.LineEnd();
            lineOpen = false;
        }
        fb.Poll();
    }
    if (!copies.FinishAll(finish, why)) return failCopy(why);
    // Every record of the source is in a part.
    if (in.Taken() != records) return failShrunk();
    return true;
}

bool InsideProcessFolder(const fs::path& projectFolder, const fs::path& file) {
    std::error_code ec;
    const fs::path project = fs::weakly_canonical(projectFolder, ec);
    if (ec) return false;
    const fs::path f = fs::weakly_canonical(file.is_absolute() ? file : projectFolder / file, ec);
    if (ec) return false;
    // The first component below the project folder.
    auto pi = project.begin();
    auto fi = f.begin();
    for (; pi != project.end(); ++pi, ++fi) {
        if (pi->empty()) continue;
        if (fi == f.end() || *fi != *pi) return false;
    }
    if (fi == f.end()) return false;
    const std::string first = fi->string();
    if (std::next(fi) == f.end()) return false; // the file itself lies in the project folder
    if (first.size() < 5 || !SameNameNoCase(first.substr(0, 4), "Proc")) return false;
    return std::all_of(first.begin() + 4, first.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool PartitionPSFInCPUs(const TPartitionInput& in, RunFeedback& fb, std::vector<double>& histories,
                        std::string& error) {
    const int32_t n = static_cast<int32_t>(in.ProcessFolders.size());
    TPsfSplitRequest req;
    req.caption = Format("Partitioning PSF for %d CPUs.", {n});
    req.partitions = n;
    std::string folder, name, ext;
    SplitFileName(in.SourcePSF, folder, name, ext);
    std::replace(folder.begin(), folder.end(), '\\', '/');
    req.oPath = folder.empty()
                    ? in.ProjectFolder
                    : (fs::path(folder).is_absolute() ? fs::path(folder) : in.ProjectFolder / folder);
    req.oName = name;
    if (InsideProcessFolder(in.ProjectFolder, req.oPath / (name + ".IAEAphsp"))) {
        error = "Error: The source phase space " + (req.oPath / name).string() +
                " lies in a process folder of the project, which a run empties first.";
        return false;
    }
    req.historeq = 0;
    for (int32_t i = 0; i < n; ++i) {
        req.dPath.push_back(in.ProcessFolders[i]);
        req.dName.push_back(name);
        if (static_cast<size_t>(i) < in.sHist.size()) req.historeq += in.sHist[i];
    }
    if (in.StopMode == smTime || in.StopMode == smUncertainty) req.historeq = -1;
    std::vector<double> pi;
    if (!SplitPhaseSpace(req, fb, pi, error)) return false;
    if (fb.Poll()) {
        error = "Error: The split of the source phase space was stopped.";
        return false;
    }
    histories = std::move(pi);
    return true;
}

bool CopyVoxGeo(const fs::path& projectFolder, const std::string& Id,
                const std::vector<fs::path>& processFolders, std::string& error, bool link) {
    const fs::path src = projectFolder / (Id + ".vox");
    for (const fs::path& folder : processFolders) {
        std::string why;
        if (!LinkOrCopyFile(src, folder / (Id + ".vox"), link, why)) {
            error = "Error: Cannot copy " + src.string() + " to " + folder.string() + ": " + why;
            return false;
        }
    }
    return true;
}

bool CopyFileWithFeedBack(const fs::path& src, const fs::path& dst, int32_t procIndex, RunFeedback& fb,
                          std::string& error) {
    const UniqueFd source(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    const int in = source.get();
    if (in < 0) {
        error = "Error: Cannot open " + src.string() + ": " + SysError();
        return false;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "Error: " + src.string() + " is not a readable file.";
        return false;
    }
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        error = "Error: Cannot create " + dst.string() + ": " + SysError();
        return false;
    }
    const int64_t S = st.st_size;
    // The smallest number of chunks from 4 on with chunks of at most 924999 bytes.
    int64_t chunks = std::max<int64_t>(4, (S + 924998) / 924999);
    while (S / chunks > 924999) ++chunks;
    const int64_t chunk = std::max<int64_t>(1, S / chunks);
    const bool macro = fb.Macro();
    if (macro)
        fb.LineBegin("Retrieving the tally file ");
    else
        fb.BarShow(S);

    std::vector<char> buffer;
    bool kernel = true, ok = true;
    int64_t done = 0;
    while (ok && done < S) {
        const int64_t want = std::min(chunk, S - done);
        int64_t got = 0;
        while (got < want) {
            ssize_t n = -1;
            if (kernel) {
                loff_t off = done + got;
                n = ::copy_file_range(in, &off, out, nullptr, static_cast<size_t>(want - got), 0);
                if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                              errno == EBADF)) {
                    kernel = false;
                    continue;
                }
            } else {
                if (buffer.empty()) buffer.resize(static_cast<size_t>(chunk));
                int readError = 0;
                n = static_cast<ssize_t>(ReadFileAt(in, buffer.data(), static_cast<size_t>(want - got),
                                                    static_cast<uint64_t>(done + got), &readError));
                if (n == 0 && readError != 0) {
                    errno = readError;
                    n = -1;
                }
                if (n > 0) {
                    ssize_t w = 0;
                    while (w < n) {
                        const ssize_t m = ::write(out, buffer.data() + w, static_cast<size_t>(n - w));
                        if (m < 0 && errno == EINTR) continue;
                        if (m <= 0) {
                            n = -1;
                            break;
                        }
                        w += m;
                    }
                }
            }
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = "Error: Cannot copy " + src.string() + " to " + dst.string() + ": " +
                        (n < 0 ? SysError() : std::string("the source ended early"));
                ok = false;
                break;
            }
            got += n;
        }
        done += got;
        const std::string text = Format("Copying %d bytes from process %d", {done, procIndex + 1});
        if (macro) {
            fb.LineUpdate(text, S > 0 ? ClampTruncToInt32(static_cast<double>(done) * 100 / S, 0, 100) : 100);
        } else {
            fb.BarPosition(done);
            fb.Text(text);
        }
        fb.Poll();
    }
    if (ok && ::fsync(out) != 0 && errno != EINVAL && errno != EROFS) {
        error = "Error: Cannot write " + dst.string() + ": " + SysError();
        ok = false;
    }
    if (::close(out) != 0 && ok) {
        error = "Error: Cannot write " + dst.string() + ": " + SysError();
        ok = false;
    }
    if (ok && FileSize(dst) != S) {
        error = Format("Error: The copy %s holds %d bytes instead of %d.", {dst.string(), FileSize(dst), S});
        ok = false;
    }
    if (macro) {
        fb.LineEnd();
    } else {
        fb.BarHide();
        fb.Text("");
    }
    return ok;
}

} // namespace voren
