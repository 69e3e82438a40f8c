#pragma once
// The data lines of the engines' text dose reports, read in pieces of the file
// and parsed on all threads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace voren {

// Which column of a data line holds its value, and how a line is refused.
// Columns are the words between blanks (" "), the first one 1; a line of
// fewer than `least` columns is refused with `fewCode`, a line whose column
// is missing or is not a number (ParseDouble) with 21.
struct ReportColumn {
    int32_t column = 1;
    int32_t least = 1;
    int32_t fewCode = 21;
};

// The value of one data line as ReadReportValues takes it: 0 and the value,
// or the code that refuses the line.
int32_t ReportColumnValue(std::string_view line, const ReportColumn& column, double& value);

// Reads the first `count` data lines of a report: lines holding "#" or only
// blanks are skipped, lines end with LF, CR LF or CR, a UTF-8 byte-order mark
// at the start is skipped, as the comment-skipping line reader does. The file
// is read in pieces (into buffers of its own: nothing is mapped), each read
// and parsed in place by one of the threads. The values go to `store`, called
// on several threads at once for disjoint runs of data-line indices (each run
// once, none after the first refused line); `progress` is told the number of
// values stored so far from time to time and once at the end, on the calling
// thread, never less than before (it may throw: the exception leaves
// ReadReportValues once the other threads have stopped). Result: 0 when
// `count` values were stored; otherwise the code of the first data line that
// failed, with only the values before it stored: the column's code, 11 when
// that data line was the last line of the file (the reader's code, before any
// parsing), -1 when the file holds fewer data lines; 10 when the file cannot
// be opened or read.
int ReadReportValues(const std::filesystem::path& file, int64_t count, const ReportColumn& column,
                     const std::function<void(int64_t first, const double* values, int64_t n)>& store,
                     const std::function<void(int64_t stored)>& progress);

} // namespace voren
