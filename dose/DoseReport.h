#pragma once
// Writers of the dose reports the dose loaders read: the per-field tally
// report ("<Id>-dose.f<n>", "<Id>-dose.dat": at least 11 columns, dose in
// column 10, its 2-sigma uncertainty in column 11) and the CT-model report
// ("<Id>-dose.f0": dose and uncertainty). Each report is comment lines, one
// data line per voxel (x fastest, then y, then z) and a trailer of comment
// lines that holds the history count within the last bytes of the file, so
// that the last data line is never the last line of the file.
//
// The files are written through a temporary file in the same folder and
// renamed over the target.
#include "model/StagedFile.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace voren {

// The trailer line after which the next line holds the number of histories.
inline constexpr std::string_view kHistoriesKey = "#   No. of histories simulated [N]:";
// Bytes at the end of a report in which the history count is looked for.
inline constexpr int32_t kHistoriesTailBytes = 370;

// Grid of a report: counts, lower bounds and voxel sizes (cm).
struct DoseReportGrid {
    int32_t Nx = 0, Ny = 0, Nz = 0;
    double xMin = 0, yMin = 0, zMin = 0;
    double dx = 0, dy = 0, dz = 0;
    int64_t VoxelCount() const { return int64_t(Nx) * Ny * Nz; }
};

// The trailer of every report: the history count and closing comment lines
// (well under kHistoriesTailBytes).
std::string DoseReportTrailer(int64_t histories);

// The per-field tally report. `dose` and `unc` hold one value per voxel.
// False (`error` set) when the sizes disagree with the grid or the file cannot be written.
bool WriteTallyReport(const std::filesystem::path& file, const DoseReportGrid& grid,
                      std::span<const double> dose, std::span<const double> unc, int64_t histories,
                      std::string* error = nullptr);

// The CT-model report: per voxel Format("%3.6e %2.3e", dose, uncertainty).
bool WriteCTDoseReport(const std::filesystem::path& file, const DoseReportGrid& grid,
                       std::span<const double> dose, std::span<const double> unc, int64_t histories,
                       std::string* error = nullptr);

// A file written in pieces into a temporary file of the target's folder; Commit
// flushes, syncs and renames it over the target. Without Commit (or when any
// write failed) the temporary file is removed and the target left as it was.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::filesystem::path target);
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool ok() const { return file_.Ok(); }
    // The first failure: "cannot write <target>: <reason>".
    std::string error() const;
    // Buffered; errors show in ok().
    void Write(const void* bytes, std::size_t n) { file_.Write(bytes, n); }
    void Write(std::string_view s) { Write(s.data(), s.size()); }
    bool Commit() { return file_.Commit(); }

private:
    StagedFile file_;
};

} // namespace voren
