/*
 * Reads a program's output in bounded pieces and works on its lines. One class keeps the first and
 * last bytes of a stream; the other watches for four summary keys and holds the line below each.
 * Both take their bytes through Add in pieces that may be cut anywhere, so whatever spans a cut,
 * such as a half-matched mark, a CR awaiting its LF or an open line, lives in members.
 * ScanEngineSummary drives the scanner: it adds each block read, then calls Finish once. Two free
 * functions split off whole lines and append lines to a log.
 */
#include "run/SimCoreOutput.h"

#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/TextFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <optional>
#include <unistd.h>

namespace voren {

namespace {

bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// The position here is the index into keySeen_, valueSeen_ and values_, and Finish reads them by
// the literals 0 to 3, so a change of order must be made there too.
constexpr std::array<std::string_view, 4> SummaryKeys = {OutKeyHistories, OutKeyCpuTime, OutKeySpeed,
                                                         OutKeySeeds};

} // namespace

// ---- head and tail --------------------------------------------------------------

TOutputHeadTail::TOutputHeadTail(std::size_t head, std::size_t tail) : headMax_(head), tailMax_(tail) {}

// The head fills first and only the rest reaches the tail. With head 4 and tail 3, "abcdefghij"
// leaves "abcd" in head_ and "hij" in ring_, with 'g' as lastDropped_.
void TOutputHeadTail::Add(std::string_view bytes) {
    total_ += bytes.size();
    if (head_.size() < headMax_) {
        const std::size_t take = std::min(bytes.size(), headMax_ - head_.size());
        head_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
    }
    if (!bytes.empty()) PushTail(bytes);
}

// `b` must not be empty, since back() is taken from it; Add checks this.
void TOutputHeadTail::PushTail(std::string_view b) {
    if (tailMax_ == 0) {
        dropped_ = true;
        lastDropped_ = b.back();
        return;
    }
    const std::size_t fill = ring_.size();
    if (b.size() >= tailMax_) {
        // All that is held and the front of these bytes fall out.
        const std::size_t cut = b.size() - tailMax_;
        if (cut > 0) {
            lastDropped_ = b[cut - 1];
            dropped_ = true;
        } else if (fill > 0) {
            // The new bytes fill the ring exactly, so the byte before them is the newest one held,
            // which sits just before start_ in the circle.
            lastDropped_ = ring_[(start_ + fill - 1) % fill];
            dropped_ = true;
        }
        ring_.assign(b.substr(cut));
        start_ = 0;
        return;
    }
    if (fill + b.size() <= tailMax_) {
        // Still filling: the ring is in order from 0.
        ring_.append(b);
        return;
    }
    if (fill < tailMax_) {
        // Fill it up first; the rest goes round.
        const std::size_t room = tailMax_ - fill;
        ring_.append(b.substr(0, room));
        b.remove_prefix(room);
    }
    // Full: each new byte replaces the oldest.
    lastDropped_ = ring_[(start_ + b.size() - 1) % tailMax_];
    // lastDropped_ had to be read before the copy below overwrites it. With a full ring "abc",
    // start_ 0 and "de" coming in, 'b' is the last to go, the ring becomes "dec" and start_ 2,
    // which TailText reads as "cde".
    dropped_ = true;
    std::size_t pos = start_;
    while (!b.empty()) {
        // The copy stops at the ring's end and goes on from 0, so it takes at most two rounds.
        const std::size_t n = std::min(b.size(), tailMax_ - pos);
        std::memcpy(ring_.data() + pos, b.data(), n);
        b.remove_prefix(n);
        pos = (pos + n) % tailMax_;
    }
    start_ = pos;
}

std::string TOutputHeadTail::TailText() const {
    std::string t;
    t.reserve(ring_.size());
    t.append(ring_, start_, std::string::npos);
    t.append(ring_, 0, start_);
    return t;
}

std::vector<std::string> TOutputHeadTail::Lines(uint64_t* leftOut) const {
    if (leftOut) *leftOut = 0;
    // Nothing fell out, so head and tail are adjacent bytes and a line cut between them joins up
    // again.
    if (!dropped_) return SplitTextLines(head_ + TailText());
    // The head up to its last line end, the tail from its first whole line.
    std::string_view head(head_);
    const std::size_t headEnd = head.find_last_of("\r\n");
    if (headEnd != std::string_view::npos) head = head.substr(0, headEnd + 1);
    const std::string tailAll = TailText();
    std::string_view tail(tailAll);
    if (lastDropped_ == '\r' && !tail.empty() && tail.front() == '\n') {
        tail.remove_prefix(1); // the end of a CR LF that fell out
    } else if (!IsLineEnd(lastDropped_)) {
        const std::size_t first = tail.find_first_of("\r\n");
        // A tail without a line end is kept as it is, though its line may have begun in the
        // dropped bytes.
        if (first != std::string_view::npos) {
            std::size_t skip = first + 1;
            if (tail[first] == '\r' && skip < tail.size() && tail[skip] == '\n') ++skip;
            tail.remove_prefix(skip);
        }
    }
    // The partial lines trimmed above count as left out too. With head 4 and tail 3,
    // "ab\ncdefg\nhi" drops 4 bytes, but "ab\n" and "hi" remain of 11, so 6 are reported.
    const uint64_t left = total_ - head.size() - tail.size();
    if (leftOut) *leftOut = left;
    std::vector<std::string> lines = SplitTextLines(head);
    lines.push_back(Format("> \u2026 %d bytes left out \u2026", {static_cast<int64_t>(left)}));
    for (std::string& l : SplitTextLines(tail)) lines.push_back(std::move(l));
    return lines;
}

// ---- the engine's summary -----------------------------------------------------------

void TEngineSummaryScanner::Add(std::string_view bytes) {
    // A byte-order mark at the very start is no part of the first line.
    static constexpr std::string_view Bom = "\xEF\xBB\xBF";
    while (!started_ && !bytes.empty()) {
        if (bytes.front() == Bom[bomSeen_]) {
            bytes.remove_prefix(1);
            if (++bomSeen_ == Bom.size()) started_ = true;
            continue;
        }
        // Not a mark: the bytes taken for one belong to the text.
        started_ = true;
        const std::size_t held = bomSeen_;
        bomSeen_ = 0;
        // The held bytes go in before the rest to keep the stream's order. started_ is already
        // true, so the inner call passes over this loop.
        if (held > 0) Add(Bom.substr(0, held));
    }
    while (!bytes.empty()) {
        if (afterCR_) {
            afterCR_ = false;
            // This LF may arrive in a later call than its CR. Taken as a line end of its own, it
            // would make an empty line that EndLine stores as the value of a key just seen.
            if (bytes.front() == '\n') {
                bytes.remove_prefix(1);
                continue;
            }
        }
        std::size_t i = 0;
        while (i < bytes.size() && !IsLineEnd(bytes[i])) ++i;
        if (i > 0) AddToLine(bytes.substr(0, i));
        if (i == bytes.size()) break;
        afterCR_ = bytes[i] == '\r';
        EndLine();
        bytes.remove_prefix(i + 1);
    }
}

void TEngineSummaryScanner::AddToLine(std::string_view part) {
    lineOpen_ = true;
    // Only enough is held to compare with a key; a longer line cannot match one, and EndLine skips
    // the comparison.
    if (!lineLong_) {
        const std::size_t room = MaxKeyBytes - line_.size();
        if (part.size() > room) {
            line_.append(part.substr(0, room));
            lineLong_ = true;
        } else {
            line_.append(part);
        }
    }
    if (capture_ < 0 || valueLong_) return;
    for (const char c : part) {
        if (c == '#') continue;
        // Removed "#" characters do not break a run of blanks: "# # 5" becomes " 5".
        if (c == ' ' && !value_.empty() && value_.back() == ' ') continue;
        if (value_.size() >= MaxValueBytes) {
            valueLong_ = true;
            return;
        }
        value_.push_back(c);
    }
}

// The captured value is stored before the line is tested as a key, so a line can be both the value
// of the key above it and a key itself.
void TEngineSummaryScanner::EndLine() {
    if (capture_ >= 0) {
        const auto k = static_cast<std::size_t>(capture_);
        // A value too long to hold is one that does not convert.
        valueSeen_[k] = !valueLong_;
        values_[k] = value_;
        capture_ = -1;
    }
    if (!lineLong_) {
        for (std::size_t k = 0; k < KeyCount; ++k) {
            // The first occurrence of a key counts; later ones start no capture.
            if (keySeen_[k] || !SameNameNoCase(line_, SummaryKeys[k])) continue;
            keySeen_[k] = true;
            capture_ = static_cast<int>(k);
            break;
        }
    }
    value_.clear();
    valueLong_ = false;
    line_.clear();
    lineLong_ = false;
    lineOpen_ = false;
}

EngineSummary TEngineSummaryScanner::Finish() {
    if (!started_ && bomSeen_ > 0) {
        // The output is the start of a mark and nothing else.
        started_ = true;
        const std::size_t held = bomSeen_;
        bomSeen_ = 0;
        Add(std::string_view("\xEF\xBB\xBF").substr(0, held));
    }
    // A last line without a line end is still open here and would otherwise be lost, often with
    // the value it holds.
    if (lineOpen_) EndLine();
    // Each value is read from its key and the line below it, as ReadEngineSummary
    // reads it; a key on the last line has none.
    auto pair = [&](std::size_t k) { return std::vector<std::string>{std::string(SummaryKeys[k]), values_[k]}; };
    auto value = [&](std::size_t k) -> std::optional<double> {
        if (!valueSeen_[k]) return std::nullopt;
        return ValueAfterKey(SummaryKeys[k], pair(k));
    };
    EngineSummary s;
    s.hasHistories = keySeen_[0];
    s.hasCpuTime = keySeen_[1];
    s.hasSpeed = keySeen_[2];
    s.hasSeeds = keySeen_[3];
    s.histories = value(0);
    s.cpuTime = value(1);
    s.speed = value(2);
    if (valueSeen_[3]) s.seedsRead = GetSeedsFromReport(pair(3), s.seed1, s.seed2);
    return s;
}

bool ScanEngineSummary(const std::filesystem::path& file, EngineSummary& summary, std::string* error) {
    // Cleared first, so a failed call leaves an empty summary and not the caller's earlier one.
    summary = EngineSummary{};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "Cannot open file " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    TEngineSummaryScanner scanner;
    std::string block(OutputReadBlock, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = "Cannot read file " + file.string() + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        scanner.Add(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    summary = scanner.Finish();
    return true;
}

// With "ab" in `carry` and "c\nde" in `more`, "abc\n" is returned and "de" stays in `carry`.
// Without a line end the result is empty and `carry` grows by `more`.
std::string TakeWholeLines(std::string& carry, std::string_view more) {
    std::string text = std::move(carry);
    text.append(more);
    const auto cut = text.find_last_of("\r\n");
    if (cut == std::string::npos) {
        carry = std::move(text);
        return {};
    }
    carry = text.substr(cut + 1);
    text.resize(cut + 1);
    return text;
}

bool AppendLogLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    if (lines.empty()) return true;
    // Without O_CREAT a missing file is an error, and O_NOFOLLOW refuses a symbolic link as the
    // last part of the path. Reading is needed for the last byte, checked below.
    const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // The length before the write serves twice: to find the last byte and to cut the file back
    // after a failure.
    const off_t size = st.st_size;
    std::string bytes;
    if (size > 0) {
        char last = '\n';
        ssize_t n;
        do {
            n = ::pread(fd, &last, 1, size - 1);
        } while (n < 0 && errno == EINTR);
        if (n == 1 && !IsLineEnd(last)) bytes.push_back('\n');
    }
    for (const std::string& l : lines) {
        bytes += l;
        bytes.push_back('\n');
    }
    bool ok = true;
    std::string_view left(bytes);
    while (!left.empty()) {
        const ssize_t w = ::write(fd, left.data(), left.size());
        if (w < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure, since trying again could loop forever.
        if (w <= 0) {
            ok = false;
            break;
        }
        left.remove_prefix(static_cast<std::size_t>(w));
    }
    if (!ok) {
        // Half a line at the end would run into the next one: the file goes back as it was.
        const int undone = ::ftruncate(fd, size);
        static_cast<void>(undone);
    }
    // close can report a late write error; the result is then false, but the file is not cut back.
    if (::close(fd) != 0) ok = false;
    return ok;
}

} // namespace voren
