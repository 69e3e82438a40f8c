/*
 * Writes two text dose reports, one that spells out each voxel's position and one that holds only
 * the values. Both writers check the sizes before they create an AtomicFileWriter, so a bad call
 * touches no file. They then send the header, the voxel lines and the shared trailer through it,
 * and Finish commits. Writes are not checked one by one; a failure is reported at the end through
 * Finish.
 */
#include "dose/DoseReport.h"

#include "model/Format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace voren {

namespace fs = std::filesystem;

// The result of Open is not looked at here, so a caller learns of a failed open from ok(),
// Commit() or error().
AtomicFileWriter::AtomicFileWriter(fs::path target) : file_(std::move(target)) {
    file_.Open();
}

std::string AtomicFileWriter::error() const {
    switch (file_.FailedStep()) {
    case StagedFile::Step::None:
        return {};
    case StagedFile::Step::Create:
    case StagedFile::Step::Permissions:
        return file_.ErrorText("cannot create");
    case StagedFile::Step::Write:
    case StagedFile::Step::Verify:
        return file_.ErrorText("cannot write");
    case StagedFile::Step::Sync:
        return file_.ErrorText("cannot sync");
    case StagedFile::Step::Close:
        return file_.ErrorText("cannot close");
    case StagedFile::Step::Rename:
        return file_.ErrorText("cannot rename to");
    }
    // Reached only by a value outside the enumerators; with no default case, a compiler can warn
    // when a new Step is not handled.
    return {};
}

// The count must stay on the line right after the key, because that is where it is looked for.
std::string DoseReportTrailer(int64_t histories) {
    std::string s = "# Performance report\n";
    s += std::string(kHistoriesKey) + "\n";
    s += Format("#      %d\n", {histories});
    s += "# End of report\n";
    return s;
}

namespace {

bool CheckSizes(const DoseReportGrid& g, std::span<const double> dose, std::span<const double> unc,
                std::string* error) {
    const int64_t n = g.VoxelCount();
    // Each count is tested by itself because a product can hide bad ones: -2 * -3 * 4 gives 24. An
    // empty grid with empty spans is refused too.
    if (g.Nx <= 0 || g.Ny <= 0 || g.Nz <= 0 || static_cast<int64_t>(dose.size()) != n ||
        static_cast<int64_t>(unc.size()) != n) {
        if (error) *error = "dose and uncertainty do not match the grid";
        return false;
    }
    return true;
}

bool Finish(AtomicFileWriter& w, std::string* error) {
    if (w.Commit()) return true;
    if (error) *error = w.error();
    return false;
}

// Index, lower bound and centre of every voxel along an axis, formatted once.
std::vector<std::string> AxisColumns(int32_t n, double lo, double d) {
    std::vector<std::string> v(n);
    // With lo = -10 and d = 0.5, voxel 2 gives "2 -9.00000 -8.75000". Multiplying by i, not adding
    // d repeatedly, keeps rounding errors from building up.
    for (int32_t i = 0; i < n; ++i) v[i] = Format("%d %.5f %.5f", {i, lo + i * d, lo + (i + 0.5) * d});
    return v;
}

} // namespace

bool WriteTallyReport(const fs::path& file, const DoseReportGrid& g, std::span<const double> dose,
                      std::span<const double> unc, int64_t histories, std::string* error) {
    if (!CheckSizes(g, dose, unc, error)) return false;
    AtomicFileWriter w(file);
    w.Write("# [SECTION REPORT VOXEL DOSE]\n");
    w.Write("# Units are eV/g per history\n");
    w.Write("# No. of voxels in x,y,z:\n");
    w.Write(Format("#  %d %d %d\n", {g.Nx, g.Ny, g.Nz}));
    w.Write("# Voxel size dx,dy,dz (cm):\n");
    w.Write(Format("#  %.5f %.5f %.5f\n", {g.dx, g.dy, g.dz}));
    w.Write("# xVoxIndex xLow(cm) xMiddle(cm) yVoxIndex yLow(cm) yMiddle(cm) zVoxIndex zLow(cm) zMiddle(cm) "
            "dose +-2sigma\n");
    // Formatting per axis needs Nx + Ny + Nz strings instead of three for every voxel.
    const auto xs = AxisColumns(g.Nx, g.xMin, g.dx), ys = AxisColumns(g.Ny, g.yMin, g.dy),
               zs = AxisColumns(g.Nz, g.zMin, g.dz);
    std::string line;
    // Runs along with the loops and equals i + Nx * (j + Ny * k), so the loop order must match the
    // order of the arrays.
    int64_t n = 0;
    for (int32_t k = 0; k < g.Nz; ++k)
        for (int32_t j = 0; j < g.Ny; ++j)
            for (int32_t i = 0; i < g.Nx; ++i, ++n) {
                line = xs[i];
                line += ' ';
                line += ys[j];
                line += ' ';
                line += zs[k];
                line += ' ';
                line += Format("%.6e %.3e\n", {dose[n], unc[n]});
                w.Write(line);
            }
    w.Write(DoseReportTrailer(histories));
    return Finish(w, error);
}

// The voxel lines carry no indices or coordinates, so their order and the counts in the header are
// all that place a value.
bool WriteCTDoseReport(const fs::path& file, const DoseReportGrid& g, std::span<const double> dose,
                       std::span<const double> unc, int64_t histories, std::string* error) {
    if (!CheckSizes(g, dose, unc, error)) return false;
    AtomicFileWriter w(file);
    w.Write("# [SECTION REPORT VOXEL DOSE]\n");
    w.Write(Format("#  %d %d %d\n", {g.Nx, g.Ny, g.Nz}));
    w.Write("# dose : +-2sigma\n");
    const int64_t count = g.VoxelCount();
    for (int64_t n = 0; n < count; ++n) w.Write(Format("%3.6e %2.3e\n", {dose[n], unc[n]}));
    w.Write(DoseReportTrailer(histories));
    return Finish(w, error);
}

} // namespace voren
