// The segmentation dialog's model on a 512 x 512 x 300 CT: the histogram of
// the opening, one marker drag step (bands and colour table recoloured, the
// material plane redrawn, no new histogram), one plane change (CT plane,
// density plane, the three images), and Ok's geometry writing beside the
// plain voxel writer on the same volume.
#include "geometry/Segmentation.h"
#include "model/PathsConfig.h"
#include "model/UiServices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "benchutil.h"

namespace {

namespace fs = std::filesystem;
using namespace voren;

// Times the segmentation model without its dialog, on a synthetic phantom and a small program
// folder written to a temporary directory. The configuration and tables must be on disk before
// LoadPathsConfig, and the volume filled before Open. The opened model then carries its state
// through the marker drags, the plane changes and the final save, so the order of the phases
// matters. Images stands in for the drawing, and its sums gather in one sink that the exit code
// reads.
void WriteText(const fs::path& p, const std::string& text) {
    // Binary mode writes the \r\n endings as given, and the temporary stream closes at the end of
    // the statement, so the file is complete on return.
    std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Minimal project for the model to save into: it supplies folder and name, ignores the dose
// invalidation and reports success without saving, so the Ok time holds no project file writing.
class Project : public ISegmentationProject {
public:
    explicit Project(fs::path folder) : folder_(std::move(folder)) {}
    ProjectGeometry Geometry() const override { return {folder_, "bench", 0}; }
    void SetInvalidDose() override {}
    bool SaveProject() override { return true; }

private:
    fs::path folder_;
};

// The three images of a plane: grey density, material colours, the blend.
uint64_t Images(const TSegmentation& m, const std::vector<double>& ct, const std::vector<double>& dens) {
    uint64_t sum = 0;
    for (size_t n = 0; n < ct.size(); ++n) {
        // Densities from 0 to 2 map to 0..255, with anything outside clamped: 1.0 gives int(0.5 *
        // 255) = 127.
        const int grey = int(std::clamp(dens[n] / 2.0, 0.0, 1.0) * 255);
        // A value a full Range() above hMin would give 256, one past the last colour, hence the
        // clamp.
        const int idx = std::clamp(int((ct[n] - m.hMin) / m.Range() * 256), 0, 255);
        const TColor c = m.matLUT[size_t(idx)];
        // Only the low byte of the colour is used; the shifted term is its even blend with the
        // grey.
        sum += uint64_t(grey) + (c & 0xff) + ((grey + (c & 0xff)) >> 1);
    }
    return sum;
}

} // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / ("voren-seg-bench-" + std::to_string(::getpid()));
    const fs::path program = root / "program", project = root / "project";
    fs::create_directories(program / "zelLinvex" / "CTMaterials");
    fs::create_directories(project);
    WriteText(program / "VOREN.cfg", "[CTMaterialsPath]=\\CTMaterials\r\n");
    // The leading 6 is the number of value pairs that follow.
    WriteText(program / "DefCTDen.dat", "6\r\n0 0.0012\r\n200 0.2\r\n900 0.95\r\n1000 1.0\r\n1200 1.1\r\n3000 2.2\r\n");
    WriteText(program / "zelLinvex" / "CTMaterials" / "MatBase.dat",
              "1 Air % 0.0012 Air.mat\r\n1 Lung % 0.26 Lung.mat\r\n1 Adipose Tissue 0.95 Adipose.mat\r\n"
              "1 Water % 1.0 Water.mat\r\n1 Muscle % 1.05 Muscle.mat\r\n1 Bone % 1.85 Bone.mat\r\n");
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    LoadPathsConfig(program.string());

    constexpr int N = 512, NZ = 300;
    // Cubic voxels: 51.2 / 512 and 30 / 300 both give 0.1.
    TVolume::Bounds b{-25.6, 25.6, 0, 30, 0, 51.2};
    TCTVolume vol(project.string(), "bench", b, N, NZ, N, lbCT); // y across the slices
    for (int k = 0; k < N; ++k)
        for (int j = 0; j < NZ; ++j)
            for (int i = 0; i < N; ++i) {
                const double x = i - 255.5, z = k - 255.5;
                const double r2 = x * x + z * z;
                // A disc of radius 240 voxels with values 1000 to 1059 and 0 outside. At i = 100,
                // k = 255, j = 0 the sum is 700 + 765 = 1465, and 1465 % 60 = 25 gives 1025.
                int16_t ct = r2 < 240.0 * 240.0 ? int16_t(1000 + (i * 7 + k * 3 + j) % 60) : 0;
                // The core of radius 40 overwrites the disc value with 1700 to 1899, so this test
                // has to come second.
                if (r2 < 40.0 * 40.0) ct = int16_t(1700 + (i + k) % 200);
                // x runs fastest, then the slices, then z, so one step in k skips N * NZ = 153600
                // voxels.
                vol.ct()[int64_t(i) + int64_t(j) * N + int64_t(k) * N * NZ] = ct;
            }
    // The voxels were written directly, so the stored extremes are refreshed before the model
    // opens the volume.
    vol.SetMaxMin();
    std::printf("CT %d x %d x %d (%lld voxels)\n", vol.SizeX, vol.SizeY, vol.SizeZ,
                static_cast<long long>(vol.VoxelCount()));

    TSegmentation m;
    const Project proj(project);
    const double open = benchutil::Seconds([&] { m.Open(vol, proj.Geometry()); });
    std::printf("opening (range, histogram of %zu bars, materials, curve): %.3f s\n", m.HistoCount.size(), open);

    std::vector<double> ct = TSegmentation::PlaneAt(vol, NZ / 2), dens;
    // Images indexes dens by the size of ct, so the density plane must be filled from the same CT
    // plane first.
    m.CalcDensitySlice(ct, dens);
    uint64_t sink = 0;
    const int steps = 50;
    const double drag = benchutil::Seconds([&] {
        for (int s = 0; s < steps; ++s) {
            // The target runs from 30 % to about 69 % of the way between entries 1 and 3, so it
            // does not cross either one. With entries at 10 and 50, step 0 gives 22 and step 25
            // gives 30.
            m.DragMarker(2, m.cScale.Percentages[1] + (m.cScale.Percentages[3] - m.cScale.Percentages[1]) *
                                                          (0.3 + 0.4 * s / steps));
            sink += Images(m, ct, dens);
        }
    });
    std::printf("marker drag step (bands, colour table, images of one plane): %.2f ms\n", drag / steps * 1e3);

    const double plane = benchutil::Seconds([&] {
        for (int s = 0; s < steps; ++s) {
            // The 50 steps visit planes 0 to 49; the modulo would matter only with more than 300
            // steps.
            ct = TSegmentation::PlaneAt(vol, s % NZ);
            m.CalcDensitySlice(ct, dens);
            sink += Images(m, ct, dens);
        }
    });
    std::printf("plane change (CT plane, density plane, three images): %.2f ms\n", plane / steps * 1e3);

    Project p(project);
    const double ok = benchutil::Seconds([&] { m.SaveAsZelVoxLocal(p, vol); });
    TCTCalibration cal = m.Calibration();
    // The baseline gets the same volume, calibration and material list as the save above, so the
    // difference is the work around the voxel writer.
    const double writer = benchutil::Seconds([&] { WriteZelVoxFile(proj.Geometry(), cal, vol, m.smList); });
    std::printf("Ok (voxel geometry, segmentation, transport table): %.2f s; voxel writer alone: %.2f s\n", ok,
                writer);
    std::error_code ec;
    fs::remove_all(root, ec);
    // Reading sink here keeps the image sums observable, so the compiler cannot drop the loops
    // being timed.
    return sink == 42 ? 1 : 0;
}
