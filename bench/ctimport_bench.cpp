// Import of a 200-slice 512 x 512 CT series (generated here) and the writing
// of its geometry files, phase by phase: reading and checking the images,
// building and saving the volume, the default segmentation, the ".vox" text
// file and the binary set; then the whole import with the default geometry,
// at full size and reduced to 256 x 256.
#include "geometry/CTImport.h"
#include "geometry/DicomHelpers.h"
#include "geometry/GeometryFiles.h"
#include "geometry/Materials.h"
#include "model/PathsConfig.h"
#include "model/UiServices.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "dicom_write.h"

namespace {

namespace fs = std::filesystem;
using namespace voren;
constexpr int kSlices = 200;
constexpr int kSize = 512;

using benchdicom::el;
using benchdicom::put16;
using benchdicom::put32;
using benchdicom::us;
void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The series, a program folder with the materials and a project folder.
struct Setup {
    fs::path root, series, program, project;
    std::vector<std::string> files;
    Setup() {
        root = fs::temp_directory_path() / ("voren-ctimport-bench-" + std::to_string(::getpid()));
        series = root / "series";
        program = root / "program";
        project = root / "project";
        fs::create_directories(series);
        fs::create_directories(program / "zelLinvex" / "CTMaterials");
        fs::create_directories(project);
        writeFile(program / "VOREN.cfg", "[CTMaterialsPath]=\\CTMaterials\r\n");
        writeFile(program / "DefCTDen.dat",
                  "6\r\n0 0.0012\r\n200 0.2\r\n900 0.95\r\n1000 1.0\r\n1200 1.1\r\n3000 2.2\r\n");
        writeFile(program / "zelLinvex" / "CTMaterials" / "MatBase.dat",
                  "1 Air % 0.0012 Air.mat\r\n1 Lung % 0.26 Lung.mat\r\n1 Adipose Tissue 0.95 Adipose.mat\r\n"
                  "1 Water % 1.0 Water.mat\r\n1 Muscle % 1.05 Muscle.mat\r\n1 Bone % 1.85 Bone.mat\r\n");
        LoadPathsConfig(program.string());

        const std::string root = std::string(dicom::DicomUidRoot()) + ".97";
        for (int i = 0; i < kSlices; ++i) {
            // A body of soft tissue with lungs and a spine, in air.
            std::string pixels;
            pixels.reserve(size_t(kSize) * kSize * 2);
            for (int j = 0; j < kSize; ++j)
                for (int k = 0; k < kSize; ++k) {
                    const double x = (k - 256) / 200.0, y = (j - 256) / 150.0;
                    int v = 0; // -1024 HU
                    if (x * x + y * y < 1) v = 1064 + (k * 7 + j * 3 + i) % 40;
                    if ((x - 0.45) * (x - 0.45) * 4 + y * y * 2 < 0.5 ||
                        (x + 0.45) * (x + 0.45) * 4 + y * y * 2 < 0.5)
                        v = 200 + (k + j) % 100;
                    if ((k - 256) * (k - 256) + (j - 330) * (j - 330) < 600) v = 2300 + (k + i) % 200;
                    put16(pixels, static_cast<uint32_t>(v));
                }
            const std::string sop = root + ".3." + std::to_string(i + 1);
            std::string metaBody = el(0x0002, 0x0001, "OB", std::string("\0\1", 2)) +
                                   el(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.2") +
                                   el(0x0002, 0x0003, "UI", sop) +
                                   el(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
            std::string meta;
            put32(meta, static_cast<uint32_t>(metaBody.size()));
            std::string file = std::string(128, '\0') + "DICM" + el(0x0002, 0x0000, "UL", meta) + metaBody;
            file += el(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2") + el(0x0008, 0x0018, "UI", sop) +
                    el(0x0008, 0x0060, "CS", "CT") + el(0x0010, 0x0010, "PN", "Bench^Patient") +
                    el(0x0010, 0x0020, "LO", "BENCH") + el(0x0018, 0x0088, "DS", "2.5") +
                    el(0x0018, 0x5100, "CS", "HFS") + el(0x0020, 0x000D, "UI", root + ".1") +
                    el(0x0020, 0x000E, "UI", root + ".2") +
                    el(0x0020, 0x0032, "DS", "-250\\-250\\" + std::to_string(2.5 * i)) +
                    el(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0") + el(0x0020, 0x0052, "UI", root + ".4") +
                    el(0x0028, 0x0002, "US", us(1)) + el(0x0028, 0x0010, "US", us(kSize)) +
                    el(0x0028, 0x0011, "US", us(kSize)) + el(0x0028, 0x0030, "DS", "0.9765625\\0.9765625") +
                    el(0x0028, 0x0100, "US", us(16)) + el(0x0028, 0x0101, "US", us(12)) +
                    el(0x0028, 0x0102, "US", us(11)) + el(0x0028, 0x0103, "US", us(0)) +
                    el(0x0028, 0x1052, "DS", "-1024") + el(0x0028, 0x1053, "DS", "1") +
                    el(0x7FE0, 0x0010, "OW", pixels);
            char name[32];
            std::snprintf(name, sizeof name, "CT%04d.dcm", i + 1);
            writeFile(series / name, file);
            files.push_back((series / name).string());
        }
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

class BenchProject : public ICTImportProject {
public:
    ProjectGeometry Geometry() const override { return {setup().project, "bench", 10}; }
    bool HasCTModel() const override { return false; }
    bool ConfirmDeleteCurrentCT() override { return true; }
    bool DeleteCurrentCTFiles() override { return true; }
    void SetCommonIso(const T3DFPoint&) override {}
    bool SaveProject() override { return true; }
};

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Phases {
    double read = 0, build = 0, segmentation = 0, vox = 0, binary = 0, total = 0;
    double voxBytes = 0;
};
Phases g_full, g_reduced;

// One import with its geometry, the phases timed apart.
Phases RunPhased(bool reduce) {
    Phases p;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    BenchProject project;
    const ProjectGeometry g = project.Geometry();
    const auto t0 = Clock::now();
    TDicomImport dlg(project);
    dlg.FormShow();
    dlg.Files = setup().files;
    dlg.StartImport();
    const auto t1 = Clock::now();
    dlg.Options = {reduce, false, false};
    if (!dlg.ImportOk || !dlg.Import()) std::fprintf(stderr, "import failed\n");
    const auto t2 = Clock::now();
    TCTVolume vol(g.Folder.string(), g.Id);
    vol.LoadFromFile();
    vol.SetMaxMin();
    const auto t3 = Clock::now();
    ShortMaterialList materials;
    TCTCalibration cal(true);
    if (!MakeDefaultSegmentation(g) || !ReadSegmentationFile(g, {}, materials, nullptr, vol.iMin, vol.iMax) ||
        !WriteTransportTable(g, std::min({vol.resX, vol.resY, vol.resZ}), materials))
        std::fprintf(stderr, "segmentation failed\n");
    const auto t4 = Clock::now();
    if (!WriteZelVoxFile(g, cal, vol, materials)) std::fprintf(stderr, ".vox failed\n");
    const auto t5 = Clock::now();
    if (!WriteBinaryVoxelFiles(g, {}, cal, vol, materials)) std::fprintf(stderr, "binary set failed\n");
    const auto t6 = Clock::now();
    p.read = Seconds(t0, t1);
    p.build = Seconds(t1, t2);
    p.segmentation = Seconds(t3, t4);
    // The .vox writer also writes the binary set; the binary set is timed alone after it.
    p.vox = Seconds(t4, t5);
    p.binary = Seconds(t5, t6);
    p.total = Seconds(t0, t1) + Seconds(t1, t2) + Seconds(t3, t5);
    std::error_code ec;
    p.voxBytes = static_cast<double>(fs::file_size(g.File(".vox"), ec));
    return p;
}

void BM_ImportPhases(benchmark::State& st) {
    const bool reduce = st.range(0) != 0;
    Phases last;
    for (auto _ : st) last = RunPhased(reduce);
    st.counters["read_s"] = last.read;
    st.counters["volume_s"] = last.build;
    st.counters["segmentation_s"] = last.segmentation;
    st.counters["vox_and_binary_s"] = last.vox;
    st.counters["binary_s"] = last.binary;
    st.counters["vox_MBps"] = last.voxBytes / 1e6 / std::max(1e-9, last.vox); // with the binary set
    (reduce ? g_reduced : g_full) = last;
}
BENCHMARK(BM_ImportPhases)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// The whole macro path: search, read, build, save, default geometry, commit.
void BM_MacroImport(benchmark::State& st) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    ui.SetMacroMode(true);
    BenchProject project;
    for (auto _ : st) {
        TDicomImport imp(project);
        if (!imp.Auto_Process({st.range(0) != 0, true, false}, setup().series))
            st.SkipWithError("import failed");
    }
}
BENCHMARK(BM_MacroImport)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    setup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const auto* p : {&g_full, &g_reduced}) {
        if (p->total == 0) continue;
        std::printf("%s: read and check %.2f s, volume built and saved %.2f s, segmentation %.3f s, "
                    ".vox with the binary set %.2f s (.vox %.0f MB), binary set alone %.2f s; total %.2f s\n",
                    p == &g_full ? "512 x 512 x 200" : "reduced to 256 x 256", p->read, p->build,
                    p->segmentation, p->vox, p->voxBytes / 1e6, p->binary, p->total);
    }
    benchmark::Shutdown();
    return 0;
}
