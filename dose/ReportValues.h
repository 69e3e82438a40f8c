#pragma once
// The data lines of the engines' text dose reports, read in pieces of the file
// and parsed on all threads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace voren {

// What a line parser gives: the value of the line, or the code that refuses it.
struct ReportValue {
    double value = 0;
    int32_t code = 0;
};

// Reads the first `count` data lines of a report: lines holding "#" or only
// blanks are skipped, lines end with LF, CR LF or CR, a UTF-8 byte-order mark
// at the start is skipped, as the comment-skipping line reader does. The file
// is read in pieces (into buffers of its own: nothing is mapped) whose lines
// are parsed on all threads with `parse`, which must not throw. The values go
// to `store`, called on several threads at once for disjoint runs of data-line
// indices; `progress` is told the number of values stored after each piece, on
// the calling thread (it may throw). Result: 0 when `count` values were stored;
// otherwise the code of the first data line that failed, with only the values
// before it stored: the parser's code, 11 when that data line was the last line
// of the file (the reader's code, before any parsing), -1 when the file holds
// fewer data lines; 10 when the file cannot be opened or read.
int ReadReportValues(const std::filesystem::path& file, int64_t count,
                     const std::function<ReportValue(std::string_view line)>& parse,
                     const std::function<void(int64_t first, const double* values, int64_t n)>& store,
                     const std::function<void(int64_t stored)>& progress);

} // namespace voren
