#pragma once
// A program's standard output read in bounded pieces, whatever its length:
// the engine's summary is picked out as the bytes go by, and the process log
// keeps only the first and the last bytes of the output.
#include "run/EngineReports.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// Bytes of one program's output kept in the process log: the first and the last.
inline constexpr std::size_t LogOutputHeadBytes = 64 * 1024;
inline constexpr std::size_t LogOutputTailBytes = 64 * 1024;
// Bytes read from an output file at a time.
inline constexpr std::size_t OutputReadBlock = 64 * 1024;

// The first `head` and the last `tail` bytes of a stream of any length; it
// never holds more than head + tail bytes.
class TOutputHeadTail {
public:
    TOutputHeadTail(std::size_t head, std::size_t tail);

    void Add(std::string_view bytes);
    // Bytes added so far.
    uint64_t Total() const { return total_; }
    // Bytes held now.
    std::size_t Held() const { return head_.size() + ring_.size(); }
    // Bytes between head and tail that are not kept.
    bool LeftOut() const { return dropped_; }

    // The lines of what is kept. When nothing was left out, every line of the
    // output; otherwise the head up to its last line end, the line
    // "> … n bytes left out …" and the tail from its first whole line on.
    // `leftOut` receives n (0 when nothing was left out).
    std::vector<std::string> Lines(uint64_t* leftOut = nullptr) const;

private:
    void PushTail(std::string_view bytes);
    std::string TailText() const;

    std::size_t headMax_, tailMax_;
    std::string head_;
    std::string ring_;        // the tail, circular once full
    std::size_t start_ = 0;   // oldest byte of the ring
    uint64_t total_ = 0;
    bool dropped_ = false;    // bytes fell out between head and tail
    char lastDropped_ = '\n'; // the byte just before the tail's first one
};

// The engine's summary picked out of its standard output as the bytes go
// by: the same values ReadEngineSummary finds in all its lines, holding no
// more than a line's first bytes. Lines end with LF, CR LF or CR; a UTF-8
// byte-order mark at the start is skipped. A value line longer than
// MaxValueBytes (after its "#" are removed and its runs of blanks made one)
// counts as a value that does not convert.
class TEngineSummaryScanner {
public:
    static constexpr std::size_t MaxValueBytes = 4096;

    void Add(std::string_view bytes);
    // The summary of everything added; call once after the last bytes.
    EngineSummary Finish();

private:
    void AddToLine(std::string_view part);
    void EndLine();

    static constexpr std::size_t KeyCount = 4;
    static constexpr std::size_t MaxKeyBytes = 64; // longer than every key
    std::string line_;          // the first bytes of the current line
    bool lineLong_ = false;     // the line has more than MaxKeyBytes
    bool lineOpen_ = false;     // bytes since the last line end
    bool afterCR_ = false;      // the last line ended with CR (an LF next belongs to it)
    std::size_t bomSeen_ = 0;   // bytes of a leading byte-order mark matched so far
    bool started_ = false;      // past the place of a byte-order mark
    int capture_ = -1;          // key whose value line is being read
    std::string value_;         // that value line, "#" removed, blanks made one
    bool valueLong_ = false;
    std::array<bool, KeyCount> keySeen_{};
    std::array<bool, KeyCount> valueSeen_{};
    std::array<std::string, KeyCount> values_{};
};

// The whole lines of `carry` followed by `more`, line ends included; what
// follows the last line end (CR or LF) is left in `carry` for the next read.
std::string TakeWholeLines(std::string& carry, std::string_view more);

// Appends lines, each ended by LF, to an existing log file without reading
// it: the bytes already there stay as they are, and a last line without an
// end gets one first. A write that fails takes the file back to its old
// length. False when the file is missing or the lines could not be written.
bool AppendLogLines(const std::filesystem::path& file, const std::vector<std::string>& lines);

// Reads the engine's standard-output file in pieces of OutputReadBlock bytes
// through the scanner. False, with `error` set, when it cannot be opened or read.
bool ScanEngineSummary(const std::filesystem::path& file, EngineSummary& summary, std::string* error = nullptr);

} // namespace voren
