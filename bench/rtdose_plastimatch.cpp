// RT Dose import and export on a 512 x 512 x 300 CT grid (1 mm pixels, 2 mm
// slices): an RT Dose of 2.5 mm voxels over the whole CT placed and resampled
// onto the grid (one thread, then all), beside plastimatch resampling the same
// RT Dose file onto the same grid (convert --fixed); then the 78.6M-voxel dose
// written as an RT Dose, beside plastimatch reading that file back.
// Usage: bench_rtdose_plastimatch
#include "benchutil.h"
#include "dose/CTVolume.h"
#include "geometry/DicomEncoder.h"
#include "geometry/DoseImport.h"
#include "geometry/PatientFrame.h"
#include "model/Format.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <omp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Builds a synthetic CT geometry and a Gaussian dose, encodes that dose to a file, decodes it and
// has DoseOnCTGrid resample it at two thread counts. The volume from the last import pass is what
// the export step encodes, so a failed import ends the run before any export. Run starts
// plastimatch as a child process on the files written here, and when it is missing or fails just
// its own figures are lost. Files pass between the steps through one temporary directory, which a
// run that reaches the end removes, and the exit code then follows the export.
extern char** environ;

namespace {
namespace fs = std::filesystem;
using namespace voren;

constexpr int NX = 512, NY = 300, NZ = 512; // model axes: x columns, y slices, z rows
// Model lengths are in cm while DOSE_MM and the patient coordinates are in mm, hence the factors
// of 10 in the image header further down.
constexpr double RX = 0.1, RY = 0.2, RZ = 0.1;
constexpr double DOSE_MM = 2.5;

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Returns the wall time of the child in seconds, process start included, or -1 if it could not be
// started, was ended by a signal or exited non-zero. Taking args by value gives writable strings
// that outlive the spawn, which the char* array points into.
double Run(std::vector<std::string> args, const fs::path& log) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // posix_spawnp finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), benchutil::AnchorEnvironment());
    // Released before rc is tested, so that the failure path frees the actions too.
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double s = Seconds(t0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

} // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("voren-rtdose-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    TCTVolume ct("", "bench", {-NX * RX / 2, NX * RX / 2, 0, NY * RY, -NZ * RZ / 2, NZ * RZ / 2}, NX, NY, NZ, lbCT, 0,
                 TCTVolume::Margin::None);
    ct.resX = RX;
    ct.resY = RY;
    ct.resZ = RZ;
    ct.vTransform.Orientation = {1, 0, 0, 0, 1, 1};
    const PatientFrame frame = PatientFrame::FromVolume(ct);

    // The dose grid: 2.5 mm over the CT's patient box (its voxel centres), a smooth field.
    const T3DFPoint a = frame.ToPatient({ct.xMin + RX / 2, ct.yMin + RY / 2, ct.zMin + RZ / 2});
    // Centre of the last voxel on each axis: in x, (512 - 0.5) * 0.1 = 51.15 cm from the lower
    // face.
    const T3DFPoint b = frame.ToPatient({ct.xMin + (NX - 0.5) * RX, ct.yMin + (NY - 0.5) * RY, ct.zMin + (NZ - 0.5) * RZ});
    // The patient frame may reverse an axis, so neither corner is sure to be the lower one;
    // sorting per axis gives a valid origin either way.
    const double lo[3] = {std::min(a.X, b.X), std::min(a.Y, b.Y), std::min(a.Z, b.Z)};
    const double hi[3] = {std::max(a.X, b.X), std::max(a.Y, b.Y), std::max(a.Z, b.Z)};
    dicom::DoseGridOut g;
    g.position = {lo[0], lo[1], lo[2]};
    g.orientation = {1, 0, 0, 0, 1, 0};
    g.rowSpacing = g.colSpacing = DOSE_MM;
    // Truncation plus one keeps the last sample inside the box: over 511 mm, 511 / 2.5 = 204.4
    // gives 205 samples, the last at 510 mm.
    g.cols = int32_t((hi[0] - lo[0]) / DOSE_MM) + 1;
    g.rows = int32_t((hi[1] - lo[1]) / DOSE_MM) + 1;
    const int32_t frames = int32_t((hi[2] - lo[2]) / DOSE_MM) + 1;
    for (int32_t f = 0; f < frames; ++f) g.offsets.push_back(f * DOSE_MM);
    g.pixels.resize(size_t(frames) * g.rows * g.cols);
    for (int32_t f = 0; f < frames; ++f)
        for (int32_t r = 0; r < g.rows; ++r)
            for (int32_t c = 0; c < g.cols; ++c) {
                // The peak lies at column 48, row 60, frame 120, where all three offsets cancel
                // (48 * 2.5 = 120). Its value of 60000 fits the 16-bit pixel, and the scaling of
                // 0.001 below turns it into 60.
                const double x = c * DOSE_MM - 120, y = r * DOSE_MM - 150, z = f * DOSE_MM - 300;
                // Columns run fastest, then rows, then frames; the 64-bit factor keeps the index
                // from overflowing an int.
                g.pixels[size_t(c + g.cols * (r + int64_t(g.rows) * f))] =
                    uint16_t(60000 * std::exp(-(x * x + y * y + z * z) / (2 * 80.0 * 80.0)));
            }
    g.scaling = 0.001;
    const fs::path doseFile = dir / "dose.dcm";
    dicom::TDOSEEncoder in(doseFile, {}, g);
    if (!in.EncodeEngine()) {
        std::printf("cannot write the RT Dose: %s\n", in.ErrorText.c_str());
        return 1;
    }
    dicom::RTDoseDecoder dec(doseFile);
    dec.decEngine();
    std::printf("RT Dose %d x %d x %d of %.1f mm onto a CT grid of %d x %d x %d (%.1fM voxels)\n", g.cols, g.rows,
                frames, DOSE_MM, NX, NZ, NY, double(ct.VoxelCount()) / 1e6);

    std::unique_ptr<TDosVolume> onCT;
    // The list is evaluated before the first pass, so the maximum is read before the thread count
    // drops to 1.
    for (int threads : {1, omp_get_max_threads()}) {
        omp_set_num_threads(threads);
        const auto t0 = std::chrono::steady_clock::now();
        std::string error, warning;
        // The second pass holds the first volume until its own result is assigned, and the old one
        // is freed within the timed span.
        onCT = DoseOnCTGrid(dec.Attrib, ct, error, warning);
        if (!onCT) {
            std::printf("import failed: %s\n", error.c_str());
            return 1;
        }
        std::printf("import, %2d thread(s): %.3f s\n", threads, Seconds(t0));
    }
    omp_set_num_threads(omp_get_max_threads());

    // plastimatch onto the same grid: a fixed image of the CT's patient geometry.
    {
        // The enclosing block closes the stream, so the image is fully on disk before plastimatch
        // opens it.
        std::ofstream mha(dir / "ct.mha", std::ios::binary);
        mha << "ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
            << "TransformMatrix = 1 0 0 0 1 0 0 0 1\n"
            << Format("Offset = %.6f %.6f %.6f\n", {lo[0], lo[1], lo[2]})
            << Format("ElementSpacing = %.6f %.6f %.6f\n", {RX * 10, RZ * 10, RY * 10})
            << Format("DimSize = %d %d %d\n", {NX, NZ, NY}) << "ElementType = MET_SHORT\nElementDataFile = LOCAL\n";
        // The voxel values play no part, the image just supplies a grid; one zero slice of 512 x
        // 512 is written 300 times instead of holding the whole volume.
        const std::vector<int16_t> zeros(size_t(NX) * NZ, 0);
        for (int k = 0; k < NY; ++k)
            mha.write(reinterpret_cast<const char*>(zeros.data()), std::streamsize(zeros.size() * 2));
    }
    const double pm = Run({"plastimatch", "convert", "--input", doseFile.string(), "--fixed", (dir / "ct.mha").string(),
                           "--output-img", (dir / "pm.mha").string()},
                          dir / "pm.log");
    if (pm < 0)
        std::printf("plastimatch convert --fixed: not run (plastimatch missing or failed)\n");
    else
        std::printf("plastimatch convert --fixed (all its threads, with file reading and writing): %.3f s\n", pm);

    // Writing the dose on the CT grid.
    const fs::path out = dir / "out.dcm";
    // Started ahead of the constructor, so converting the volume into a pixel grid counts as part
    // of the write.
    const auto t1 = std::chrono::steady_clock::now();
    dicom::TDOSEEncoder enc(out, {}, dicom::DoseGridOfVolume(*onCT, ct, true));
    const bool ok = enc.EncodeEngine();
    std::printf("RT Dose write of %.1fM voxels: %.3f s%s\n", double(onCT->VoxelCount()) / 1e6, Seconds(t1),
                ok ? "" : " (failed)");
    const double back = Run({"plastimatch", "convert", "--input", out.string(), "--output-dose-img",
                             (dir / "back.mha").string()},
                            dir / "back.log");
    if (back >= 0) std::printf("plastimatch reading it back (convert --output-dose-img): %.3f s\n", back);
    std::error_code ec;
    // With the error_code overload a failed clean-up does not throw and leaves the exit code
    // alone.
    fs::remove_all(dir, ec);
    return ok ? 0 : 1;
}
