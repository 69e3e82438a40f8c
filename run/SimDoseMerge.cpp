// The dose reports of the processes merged with history weights into the
// project's "<Id>-dose.f0", and the checked copy of a single report.
#include "model/Format.h"
#include "model/StagedFile.h"
#include "run/SimMergeDetail.h"
#include "run/SimSplitMerge.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <omp.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace voren {

namespace fs = std::filesystem;
using namespace runmerge;

namespace {

// A text report read line by line through one buffer (lines end with LF,
// CR LF or CR; a UTF-8 byte-order mark is skipped).
class ReportReader {
public:
    ~ReportReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Open(const fs::path& file, size_t bufferBytes, std::string& error) {
        file_ = file;
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = "Error: Cannot open the dose report " + file.string() +
                    (fd_ < 0 ? std::string(": ") + std::strerror(errno) : std::string());
            return false;
        }
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
        size_ = st.st_size;
        cap_ = bufferBytes;
        buf_ = std::make_unique_for_overwrite<char[]>(cap_); // filled by read: no zeroing
        return true;
    }
    // 1: a line in `line` (valid until the next call); 0: the end; -1: a read
    // error or a line longer than the buffer (`error` set).
    int Next(std::string_view& line, std::string& error) {
        for (;;) {
            const char* p = buf_.get() + beg_;
            const size_t avail = end_ - beg_;
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', avail));
            const size_t scan = nl ? static_cast<size_t>(nl - p) : avail;
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', scan));
            // A CR at the end of the data may be the first half of CR LF.
            if (cr && cr + 1 == p + avail && !eof_) cr = nullptr;
            if (cr || nl) {
                const char* stop = cr ? cr : nl;
                line = std::string_view(p, static_cast<size_t>(stop - p));
                const size_t used = cr ? (cr + 1 < p + avail && cr[1] == '\n' ? 2 : 1) : 1;
                beg_ += static_cast<size_t>(stop - p) + used;
                skipBom(line);
                return 1;
            }
            if (eof_) {
                if (avail == 0) return 0;
                line = std::string_view(p, avail);
                beg_ = end_;
                skipBom(line);
                return 1;
            }
            if (!fill(error)) return -1;
        }
    }
    int64_t Consumed() const { return read_ - static_cast<int64_t>(end_ - beg_); }
    int64_t Size() const { return size_; }
    const fs::path& File() const { return file_; }

private:
    bool fill(std::string& error) {
        if (beg_ > 0) {
            std::memmove(buf_.get(), buf_.get() + beg_, end_ - beg_);
            end_ -= beg_;
            beg_ = 0;
        }
        if (end_ == cap_) {
            error = "Error: The dose report " + file_.string() + " holds a line longer than " +
                    Format("%d", {static_cast<int64_t>(cap_)}) + " bytes.";
            return false;
        }
        for (;;) {
            const ssize_t n = ::read(fd_, buf_.get() + end_, cap_ - end_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = "Error: Cannot read the dose report " + file_.string() + ": " + std::strerror(errno);
                return false;
            }
            if (n == 0) eof_ = true;
            end_ += static_cast<size_t>(n);
            read_ += n;
            return true;
        }
    }
    void skipBom(std::string_view& line) {
        if (first_) {
            first_ = false;
            if (line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        }
    }

    fs::path file_;
    int fd_ = -1;
    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0, beg_ = 0, end_ = 0;
    int64_t size_ = 0, read_ = 0;
    bool eof_ = false, first_ = true;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A line holding "#", or only blanks, is a comment.
bool IsComment(std::string_view line) {
    if (line.find('#') != std::string_view::npos) return true;
    return std::all_of(line.begin(), line.end(), IsBlank);
}

// The line that begins a report's closing performance report.
bool IsTrailerStart(std::string_view line) {
    return line.find("Performance report") != std::string_view::npos;
}

std::string IncompleteText(const fs::path& report) {
    return "Error: The dose report " + report.string() + " is incomplete: its performance report is missing.";
}

// The first two words of a data line (split at blanks) as numbers. Scanned by
// hand: find_first_of asks memchr once per character.
bool TwoNumbers(std::string_view line, double& a, double& b) {
    const char* p = line.data();
    const char* const end = p + line.size();
    const auto word = [&](std::string_view& w) {
        while (p != end && IsBlank(*p)) ++p;
        if (p == end) return false;
        const char* s = p;
        while (p != end && !IsBlank(*p)) ++p;
        w = std::string_view(s, static_cast<size_t>(p - s));
        return true;
    };
    std::string_view w1, w2;
    return word(w1) && word(w2) && ParseDouble(w1, a) && ParseDouble(w2, b);
}

// The merged dose file, staged beside its target: buffered writes, every
// error kept; Commit puts it in place.
class PartWriter {
public:
    explicit PartWriter(fs::path target) : file_(std::move(target)) { file_.Open(); }
    void Write(std::string_view s) { file_.Write(s); }
    // Writes the rest, syncs and closes; true when every byte reached the file.
    bool Close() { return file_.Finish(); }
    // Renames the file over its target.
    bool Commit() { return file_.Commit(); }
    bool ok() const { return file_.Ok(); }
    std::string error() const {
        switch (file_.FailedStep()) {
        case StagedFile::Step::None:
            return {};
        case StagedFile::Step::Create:
        case StagedFile::Step::Permissions:
            return file_.ErrorText("Error: Cannot create");
        case StagedFile::Step::Verify:
            return Format("Error: %s holds %d bytes, %d were written.",
                          {file_.TempPath().string(), FileSize(file_.TempPath()), int64_t(file_.Written())});
        case StagedFile::Step::Rename:
            return "Error: Cannot rename " + file_.TempPath().string() + " to " + file_.Target().string() +
                   ": " + std::strerror(file_.ErrorNumber());
        default:
            return file_.ErrorText("Error: Cannot write");
        }
    }

private:
    StagedFile file_;
};

TMergeOutcome Failed(std::string message, std::vector<std::string> notes = {}) {
    TMergeOutcome o;
    o.Message = std::move(message);
    o.Notes = std::move(notes);
    return o;
}

// The tail of the merged report.
std::string DoseTail(const TDoseFigures& f, int32_t processes) {
    std::string s;
    const auto line = [&s](std::string_view l) {
        s.append(l);
        s.push_back('\n');
    };
    if (processes > 1) {
        line("# ");
        line(Format("# The dose was integrated from %d parallel simulation processes. ", {processes}));
        line("# ");
    }
    line("# ");
    line("# ");
    line("# Final performance report");
    line("#   No. of histories simulated [N]:");
    line("#      " + Figure("%12.0f", f.N));
    line("#   Speed (histories/s):");
    line("#      " + Figure("%6.2f", f.speed));
    line("#   Average uncertainty (above 1/2 max score) in % [uncert]:");
    line("#      " + Figure("%6.3f", std::sqrt(f.sigma2)));
    line("#   Intrinsic efficiency [N*uncert^2]^-1:");
    line("#      " + Figure("%3.6e", f.intrinsic));
    line("#   Absolute efficiency [t*uncert^2]^-1:");
    line("#      " + Figure("%3.6e", f.absolute));
    line("# ");
    line("# Have a nice day.");
    return s;
}

size_t BufferBytes(size_t files) {
    const size_t budget = size_t{128} << 20;
    return std::clamp(budget / std::max<size_t>(1, files), size_t{64} << 10, size_t{1} << 20);
}

} // namespace

namespace runmerge {

bool CheckDoseReport(const fs::path& report, int64_t voxels, std::string& error) {
    ReportReader r;
    if (!r.Open(report, size_t{1} << 20, error)) return false;
    std::string_view line;
    int64_t data = 0, lineNo = 0;
    bool trailer = false;
    int rc;
    while ((rc = r.Next(line, error)) == 1) {
        ++lineNo;
        if (IsComment(line)) {
            if (data > 0 && IsTrailerStart(line)) trailer = true;
            continue;
        }
        double a = 0, b = 0;
        if (!TwoNumbers(line, a, b)) {
            error = Format("Error: Line %d of the dose report %s is not a dose and its uncertainty.",
                           {lineNo, report.string()});
            return false;
        }
        ++data;
    }
    if (rc < 0) return false;
    if (data != voxels) {
        error = Format("Error: The dose report %s holds %d data lines; the CT model has %d voxels.",
                       {report.string(), data, voxels});
        return false;
    }
    if (!trailer) {
        error = IncompleteText(report);
        return false;
    }
    return true;
}

} // namespace runmerge

TMergeOutcome CopyDoseReport(const TMergeRequest& req, RunFeedback& fb) {
    if (req.Processes.empty()) return Failed("Error: The run has no process.");
    const TMergeProcess& p = req.Processes.front();
    if (!p.Completed)
        return Failed(
            Format("Error: Process %d did not complete: there is no dose report to copy.", {p.Proc}));
    if (p.lastHist <= 0) return Failed("Error: The process simulated no history: there is no dose to copy.");
    std::string error;
    int64_t voxels = 0;
    const fs::path report = p.Folder / req.ReportName;
    const std::string name = req.Id + "-dose.f0";
    if (!CTVoxelCount(req.ProjectFolder, req.Id, voxels, error) || !CheckDoseReport(report, voxels, error))
        return Failed(error);
    ResultPlace place(req);
    if (place.Folder().empty()) return Failed("Error: Cannot write into the project folder " + req.ProjectFolder.string());
    const fs::path copy = place.Folder() / name;
    if (!CopyFileWithFeedBack(report, copy, 0, fb, error) || !CheckDoseReport(copy, voxels, error) ||
        !place.Install({name}, error, true)) {
        RemoveIfPresent(copy);
        return Failed(error);
    }
    TMergeOutcome o;
    o.Ok = true;
    return o;
}

TMergeOutcome IntegrateVoxels(const TMergeRequest& req, RunFeedback& fb) {
    std::vector<std::string> notes;
    std::vector<const TMergeProcess*> procs;
    for (const TMergeProcess& p : req.Processes) {
        if (p.Completed)
            procs.push_back(&p);
        else
            notes.push_back(
                Format("Process %d did not complete: its dose report is left out of the merge (%s).",
                       {p.Proc, p.Folder.string()}));
    }
    const size_t P = procs.size();
    if (P == 0) return Failed("Error: No process completed: there is no dose to merge.", notes);
    double N = 0;
    for (const TMergeProcess* p : procs) N += static_cast<double>(std::max<int64_t>(0, p->lastHist));
    if (N <= 0) return Failed("Error: The processes simulated no history: there is no dose to merge.", notes);

    std::string error;
    int64_t voxels = 0;
    if (!CTVoxelCount(req.ProjectFolder, req.Id, voxels, error)) return Failed(error, notes);

    const bool macro = fb.Macro();
    if (macro) {
        fb.LineBegin("Integrating the dose ");
    } else {
        fb.BarShow(100);
        fb.Text(Format("Integrating the dose from %d processes", {static_cast<int64_t>(P)}));
    }
    struct Closer {
        RunFeedback& fb;
        bool macro;
        ~Closer() {
            if (macro) {
                fb.LineEnd();
            } else {
                fb.BarHide();
                fb.Text("");
            }
        }
    } closer{fb, macro};
    fb.Poll();

    std::vector<ReportReader> in(P);
    for (size_t i = 0; i < P; ++i)
        if (!in[i].Open(procs[i]->Folder / req.ReportName, BufferBytes(P), error))
            return Failed(error, notes);

    const fs::path result = ResultFile(req, req.Id + "-dose.f0");
    std::vector<double> w(P);
    for (size_t i = 0; i < P; ++i) w[i] = static_cast<double>(std::max<int64_t>(0, procs[i]->lastHist));

    bool ok = true;
    {
        PartWriter out(result);
        // Rows are taken in blocks. Each block's reports are parsed in fixed
        // groups of kGroup reports, one task per group: the task reads its
        // group's next block of lines and sums them per row in report order
        // while they are in its cache. Then one task per chunk of kChunk rows
        // adds the groups' sums in group order and formats the rows that hold
        // data in every report: the sums do not depend on the number of
        // threads. Tasks are handed out in a fixed order to whichever thread is
        // free (a block's chunks after the next block's groups, so that they
        // seldom wait), and no thread waits for the others at the end of a
        // block. A block whose tasks are done is checked and written by one
        // thread at a time, in block order. kSlots blocks are in work at once.
        constexpr int64_t Block = 4096;
        constexpr int64_t kChunk = 512;
        constexpr int64_t Chunks = Block / kChunk;
        constexpr size_t kGroup = 4;
        constexpr int64_t kSlots = 4;
        const size_t G = (P + kGroup - 1) / kGroup;
        const int64_t Groups = static_cast<int64_t>(G);
        enum Kind : uint8_t { kData, kComment, kTrailer, kBad, kEnd, kFailed };
        struct Slot {
            std::vector<uint8_t> kind;               // per report and row
            std::vector<uint32_t> groupRows;         // per group and row: the reports with a data line
            std::vector<double> groupDose, groupUnc; // and their weighted sums
            std::vector<uint32_t> rows;              // per row: the reports with a data line
            std::vector<double> dose, unc;           // and the sums over all groups
            std::vector<std::string> text;           // per chunk: the rows with data in every report
            std::vector<uint32_t> textEnd;           // per row: where its line ends in its chunk's text
            std::vector<std::string> text0;          // comment lines of the first report
            int64_t consumed0 = 0;                   // bytes of the first report read after the block
            std::atomic<int64_t> parsing{0}, summing{0}; // tasks of the block not yet done
            std::atomic<bool> formatFailed{false};
        };
        const auto slots = std::make_unique<Slot[]>(kSlots);
        for (int64_t s = 0; s < kSlots; ++s) {
            Slot& sl = slots[s];
            sl.kind.resize(P * Block);
            sl.groupRows.resize(G * Block);
            sl.groupDose.resize(G * Block);
            sl.groupUnc.resize(G * Block);
            sl.rows.resize(Block);
            sl.dose.resize(Block);
            sl.unc.resize(Block);
            sl.text.resize(Chunks);
            for (std::string& t : sl.text) t.reserve(kChunk * 32);
            sl.textEnd.resize(Block);
            sl.text0.resize(Block);
            sl.parsing = Groups;
            sl.summing = Chunks;
        }
        // Blocks of each group parsed so far.
        const auto groupDone = std::make_unique<std::atomic<int64_t>[]>(G);
        for (size_t g = 0; g < G; ++g) groupDone[g] = 0;
        std::vector<std::string> failure(P);
        std::vector<char> ended(P, 0), trailer(P, 0);
        bool copying = true; // comment lines are copied until "Performance report"
        int64_t row = 0, data = 0;
        size_t firstEnded = P;  // the report that ended first
        int64_t endedAfter = 0; // its last line
        bool allEnded = false;
        std::string lines;
        lines.reserve(static_cast<size_t>(Block) * 32);

        // Parses group g's next block of lines into slot s.
        const auto parse = [&](Slot& s, size_t g) {
            const size_t first = g * kGroup, last = std::min(P, first + kGroup);
            uint32_t* const rows = s.groupRows.data() + g * Block;
            double* const sd = s.groupDose.data() + g * Block;
            double* const su = s.groupUnc.data() + g * Block;
            std::fill(rows, rows + Block, 0u);
            std::fill(sd, sd + Block, 0.0);
            std::fill(su, su + Block, 0.0);
            for (size_t i = first; i < last; ++i) {
                uint8_t* const kind = s.kind.data() + i * Block;
                const double wi = w[i];
                try {
                    std::string_view line;
                    for (int64_t r = 0; r < Block; ++r) {
                        uint8_t& k = kind[r];
                        if (ended[i]) {
                            k = kEnd;
                            continue;
                        }
                        const int rc = in[i].Next(line, failure[i]);
                        if (rc <= 0) {
                            k = rc < 0 ? kFailed : kEnd;
                            ended[i] = 1;
                        } else if (IsComment(line)) {
                            k = IsTrailerStart(line) ? kTrailer : kComment;
                            if (i == 0) s.text0[r].assign(line);
                        } else {
                            double d = 0, u = 0;
                            k = TwoNumbers(line, d, u) ? kData : kBad;
                            if (k == kData) {
                                ++rows[r];
                                sd[r] += wi * d;
                                su[r] += (wi * u) * (wi * u);
                            }
                        }
                    }
                } catch (...) {
                    failure[i] = "Error: Not enough memory to merge the dose reports.";
                    ended[i] = 1;
                    std::fill(kind, kind + Block, kFailed);
                }
            }
            if (g == 0) s.consumed0 = in[0].Consumed();
        };

        // Sums the groups of rows [c * kChunk, (c + 1) * kChunk) of slot s and
        // formats those with a data line in every report (no report has ended there).
        const auto sum = [&](Slot& s, int64_t c) {
            const int64_t r0 = c * kChunk, r1 = r0 + kChunk;
            std::fill(s.rows.begin() + r0, s.rows.begin() + r1, 0u);
            std::fill(s.dose.begin() + r0, s.dose.begin() + r1, 0.0);
            std::fill(s.unc.begin() + r0, s.unc.begin() + r1, 0.0);
            for (size_t g = 0; g < G; ++g) {
                const uint32_t* rows = s.groupRows.data() + g * Block;
                const double* sd = s.groupDose.data() + g * Block;
                const double* su = s.groupUnc.data() + g * Block;
                for (int64_t r = r0; r < r1; ++r) {
                    s.rows[r] += rows[r];
                    s.dose[r] += sd[r];
                    s.unc[r] += su[r];
                }
            }
            std::string& text = s.text[c];
            text.clear();
            try {
                for (int64_t r = r0; r < r1; ++r) {
                    if (s.rows[r] == P) text += Format("%3.6e %2.3e\n", {s.dose[r] / N, std::sqrt(s.unc[r]) / N});
                    s.textEnd[r] = static_cast<uint32_t>(text.size());
                }
            } catch (...) {
                s.formatFailed = true;
            }
        };

        // Checks and writes the rows of a block; false when the merge stops
        // there (all reports ended, or an error).
        const auto writeBlock = [&](Slot& s) {
            if (s.formatFailed) {
                error = "Error: Not enough memory to merge the dose reports.";
                ok = false;
                return false;
            }
            const auto kindOf = [&](size_t i, int64_t r) { return s.kind[i * Block + r]; };
            lines.clear();
            for (int64_t r = 0; ok && r < Block; ++r) {
                ++row;
                if (s.rows[r] == P) {
                    // Every report has a data line here: the line is made.
                    if (++data > voxels) {
                        error = Format(
                            "Error: The dose reports hold more data lines than the %d voxels of the CT model.",
                            {voxels});
                        ok = false;
                        break;
                    }
                    const uint32_t beg = r % kChunk == 0 ? 0 : s.textEnd[r - 1];
                    lines.append(s.text[r / kChunk], beg, s.textEnd[r] - beg);
                    continue;
                }
                size_t endedNow = 0;
                bool anyData = false, anyComment = false;
                for (size_t i = 0; i < P; ++i) {
                    const uint8_t k = kindOf(i, r);
                    if (k == kFailed) {
                        error = failure[i];
                        ok = false;
                        break;
                    }
                    if (k == kEnd) {
                        ++endedNow;
                        if (firstEnded == P) {
                            firstEnded = i;
                            endedAfter = row - 1;
                        }
                    } else if (k == kData || k == kBad) {
                        anyData = true;
                    } else {
                        anyComment = true;
                    }
                }
                if (!ok) break;
                if (endedNow == P) {
                    allEnded = true;
                    break;
                }
                if (firstEnded < P && anyData) {
                    // Only comment lines may be left in the reports that go on.
                    size_t i = 0;
                    while (kindOf(i, r) != kData && kindOf(i, r) != kBad) ++i;
                    error = Format("Error: The dose reports have different numbers of data lines: %s ends "
                                   "after line %d, %s has a data line at line %d.",
                                   {in[firstEnded].File().string(), endedAfter, in[i].File().string(), row});
                    ok = false;
                    break;
                }
                if (anyData && anyComment) {
                    const bool comment0 = kindOf(0, r) == kComment || kindOf(0, r) == kTrailer;
                    size_t i = 1;
                    while ((kindOf(i, r) == kComment || kindOf(i, r) == kTrailer) == comment0) ++i;
                    error =
                        Format("Error: The dose reports do not match at line %d: %s holds a %s line, %s a "
                               "%s line.",
                               {row, in[0].File().string(), comment0 ? "comment" : "data",
                                in[i].File().string(), comment0 ? "data" : "comment"});
                    ok = false;
                    break;
                }
                if (!anyData) {
                    if (data > 0)
                        for (size_t i = 0; i < P; ++i)
                            if (kindOf(i, r) == kTrailer) trailer[i] = 1;
                    if (firstEnded == P && copying) {
                        if (kindOf(0, r) == kTrailer) {
                            copying = false;
                        } else {
                            lines += s.text0[r];
                            lines += '\n';
                        }
                    }
                    continue;
                }
                // Data in some reports only: a line that is not a number pair.
                for (size_t i = 0; i < P; ++i) {
                    if (kindOf(i, r) == kBad) {
                        error =
                            Format("Error: Line %d of the dose report %s is not a dose and its uncertainty.",
                                   {row, in[i].File().string()});
                        ok = false;
                        break;
                    }
                }
                if (!ok) break;
                if (++data > voxels) {
                    error = Format(
                        "Error: The dose reports hold more data lines than the %d voxels of the CT model.",
                        {voxels});
                    ok = false;
                    break;
                }
                lines += Format("%3.6e %2.3e\n", {s.dose[r] / N, std::sqrt(s.unc[r]) / N});
            }
            out.Write(lines);
            return ok && out.ok() && !allEnded;
        };

        std::mutex waitMutex, writeMutex;
        std::condition_variable changed;
        std::atomic<int64_t> nextTask{0}, written{0}, shown{0};
        std::atomic<bool> stop{false};
        const auto wake = [&] {
            { std::lock_guard<std::mutex> lock(waitMutex); }
            changed.notify_all();
        };
        // Writes the blocks that are ready, in order, unless another thread does.
        const auto writeReady = [&] {
            const auto ready = [&] { return !stop && slots[written % kSlots].summing.load() == 0; };
            while (ready()) {
                std::unique_lock<std::mutex> lock(writeMutex, std::try_to_lock);
                if (!lock.owns_lock()) return; // the writing thread looks again when it is done
                while (ready()) {
                    const int64_t b = written;
                    Slot& s = slots[b % kSlots];
                    bool goOn = false;
                    try {
                        goOn = writeBlock(s);
                    } catch (...) {
                        error = "Error: Not enough memory to merge the dose reports.";
                        ok = false;
                    }
                    shown = s.consumed0;
                    s.formatFailed = false;
                    s.parsing = Groups;
                    s.summing = Chunks;
                    written = b + 1;
                    if (!goOn) stop = true;
                    wake();
                }
            }
        };
        const int64_t size0 = std::max<int64_t>(1, in[0].Size());
        int64_t nextShow = size0 / 25, polled = 0;
        // Task t: in each round of Groups + Chunks tasks, the groups of block
        // `round` are parsed, then the chunks of block `round - 1` summed.
        const int64_t perRound = Groups + Chunks;
#pragma omp parallel if (P > 1)
        {
            try {
                const bool caller = omp_get_thread_num() == 0;
                while (!stop) {
                    const int64_t t = nextTask++;
                    const int64_t j = t % perRound;
                    const bool parsing = j < Groups;
                    const int64_t b = t / perRound - (parsing ? 0 : 1);
                    if (b < 0) continue;
                    Slot& s = slots[b % kSlots];
                    const size_t g = static_cast<size_t>(j);
                    const auto canStart = [&] {
                        // The slot is free, and the group's block before (parsing) or the block's groups are done.
                        return stop || (written > b - kSlots && (parsing ? groupDone[g] >= b : s.parsing == 0));
                    };
                    if (!canStart()) {
                        std::unique_lock<std::mutex> lock(waitMutex);
                        changed.wait(lock, canStart);
                    }
                    if (stop) break;
                    if (parsing) {
                        parse(s, g);
                        groupDone[g] = b + 1;
                        s.parsing.fetch_sub(1);
                    } else {
                        sum(s, j - Groups);
                        if (s.summing.fetch_sub(1) == 1) writeReady();
                    }
                    wake();
                    if (caller && written > polled) {
                        // Progress and events on the calling thread, once per block written.
                        polled = written;
                        const int64_t consumed = shown;
                        if (consumed >= nextShow) {
                            nextShow = consumed + size0 / 25;
                            const int32_t pct =
                                ClampTruncToInt32(static_cast<double>(consumed) * 100 / size0, 0, 100);
                            if (macro)
                                fb.LineUpdate("", -1);
                            else
                                fb.BarPosition(pct);
                        }
                        fb.Poll();
                    }
                }
            } catch (...) {
                {
                    std::lock_guard<std::mutex> lock(writeMutex);
                    if (ok) error = "Error: Not enough memory to merge the dose reports.";
                    ok = false;
                }
                stop = true;
                wake();
            }
        }
        if (ok && !allEnded && out.ok()) {
            error = "Error: Not enough memory to merge the dose reports.";
            ok = false;
        }
        if (ok && !out.ok()) {
            error = out.error();
            ok = false;
        }
        if (ok && data != voxels) {
            error = Format("Error: The dose reports hold %d data lines; the CT model has %d voxels.",
                           {data, voxels});
            ok = false;
        }
        for (size_t i = 0; ok && i < P; ++i)
            if (!trailer[i]) {
                error = IncompleteText(in[i].File());
                ok = false;
            }
        if (ok) {
            std::vector<TMergeProcess> part;
            for (const TMergeProcess* p : procs) part.push_back(*p);
            out.Write(DoseTail(CalculateFinalDoseParams(part), static_cast<int32_t>(P)));
        }
        if (!out.Close() && ok) {
            error = out.error();
            ok = false;
        }
        if (!out.ok() && error.empty()) error = out.error();
        if (ok && !out.Commit()) {
            error = out.error();
            ok = false;
        }
    }
    if (!ok) return Failed(error, notes);
    TMergeOutcome o;
    o.Ok = true;
    o.Notes = std::move(notes);
    return o;
}

} // namespace voren
