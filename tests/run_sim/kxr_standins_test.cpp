// The fast engine's stand-ins read the golden and the written inputs strictly:
// preKXR makes its 13 data files from "preKXR.in" beside the material files,
// pKXR runs on them with the dynamic geometry of tarvex, the source phase
// space and either voxel geometry, and leaves its dose on the grid; each
// fault knob shows in what they leave.
#include "sim_support.h"

#include "engines/inputs.h"
#include "model/Format.h"
#include "model/Machine.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "run/ChildProcess.h"
#include "run/EngineInputs.h"
#include "run/KXRFiles.h"
#include "support/iaea_generator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

using namespace voren;
using namespace simtest;
namespace gen = vtest::iaea;

namespace {

fs::path KXRGolden() {
    return vtest::fixturesDir() / "run_sim" / "kxr";
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// Runs a program in `dir` until it ends (at most a minute).
std::optional<ExitStatus> RunIn(const fs::path& program, const fs::path& dir, const char* in, const char* out) {
    ChildProcessOptions o;
    o.program = program;
    o.workDir = dir;
    o.stdinFile = dir / in;
    o.stdoutFile = dir / out;
    ChildProcess p;
    EXPECT_TRUE(p.Start(o)) << program;
    for (int i = 0; i < 6000 && p.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool running = p.IsRunning();
    p.Terminate();
    return running ? std::nullopt : std::optional<ExitStatus>(p.Status());
}

// A simulation folder for pKXR made through the writers and the other
// stand-ins: data files, dynamic geometry, source phase space, "KXR.in".
struct KxrFolder {
    vtest::TempDir tmp;
    fs::path dir;
    std::unique_ptr<TProject> project;
    TSimParams sP;

    explicit KxrFolder(bool coarse) {
        ProjectOptions o;
        o.s1 = false;
        project = MakeProject(tmp / "project", o);
        project->Linac().SimGeoData.TranspMat = 9;
        project->Linac().SimGeoData.TransfMat = 21;
        dir = tmp / "project" / "KXRProc";
        fs::create_directories(dir / "preKXR");
        const ProgramPaths paths = InstalledPaths();
        // Pre-processor beside links to the material files.
        std::vector<std::string> lines;
        EXPECT_TRUE(PreprocessorInputLines(project->Linac(), VoxelMaterials, lines));
        for (const auto& e : fs::directory_iterator(paths.KXRMaterialsDir))
            if (e.path().extension() == ".mat") fs::create_symlink(e.path(), dir / "preKXR" / e.path().filename());
        vtest::writeFile(dir / "preKXR" / "preKXR.in", Joined(lines));
        const auto pre = RunIn(fs::path(paths.KXRMaterialsDir) / "preKXR", dir / "preKXR", "preKXR.in", "preKXR.out");
        EXPECT_TRUE(pre && pre->Success()) << vtest::readFile(dir / "preKXR" / "preKXR.out");
        for (const char* ext : kxr::DataExtensions)
            fs::copy_file(dir / "preKXR" / (std::string(kxr::FilePrefix) + ext), dir / (std::string(kxr::FilePrefix) + ext));
        // Dynamic geometry.
        const TVolume::Bounds ct{-2, 2, -2, 2, 0, 3};
        vtest::writeFile(dir / "dynaSQ.dat",
                         Joined(DynamicSequenceLines(*project, paths, "1.2.3.4", ct, {}, true)));
        const auto tv = RunIn(fs::path(paths.TarvexDir) / "tarvex", dir, "dynaSQ.dat", "tarvex.OUT");
        EXPECT_TRUE(tv && tv->Success()) << vtest::readFile(dir / "tarvex.OUT");
        // Source phase space in the project folder.
        gen::GenOptions go;
        go.histories = 4000;
        const gen::Layout L = gen::Layout::Linac(project->Linac().ScreenPlane);
        const auto recs = gen::Generate(L, go);
        gen::HeaderOptions h;
        h.origHistories = go.histories;
        gen::WriteFile(tmp / "project" / "projs1.IAEAheader", gen::MakeHeader(L, recs, h));
        gen::WriteFile(tmp / "project" / "projs1.IAEAphsp", gen::Encode(L, recs));
        project->ChangeStatus(Segments::s1, StatusSimulated, false); // the project's, as its run leaves it
        // Voxel geometry: the text file, or the binary set of the same grid.
        const std::string vox = vtest::readFile(tmp / "project" / "proj.vox");
        if (coarse) {
            std::size_t at = 0;
            for (int i = 0; i < 11; ++i) at = vox.find('\n', at) + 1;
            vtest::writeFile(dir / "proj.vxh", vox.substr(0, at));
            std::string mat, den;
            std::size_t pos = at;
            while (pos < vox.size()) {
                const std::size_t end = vox.find('\n', pos);
                std::string line = vox.substr(pos, end - pos);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                pos = end == std::string::npos ? vox.size() : end + 1;
                const sList w = SplitWords(line);
                int32_t m = 0;
                double dd = 0;
                if (w.size() != 2 || !ParseInt(w[0], m) || !ParseDouble(w[1], dd)) continue;
                const auto d = static_cast<float>(dd);
                mat.append(reinterpret_cast<const char*>(&m), 4);
                den.append(reinterpret_cast<const char*>(&d), 4);
            }
            vtest::writeFile(dir / "Material.bin", mat);
            vtest::writeFile(dir / "Density.bin", den);
        } else {
            fs::copy_file(tmp / "project" / "proj.vox", dir / "proj.vox");
        }
        sP.sHist = 1e9;
        sP.s1 = 11;
        sP.s2 = 22;
        KXRSource src;
        std::string why;
        EXPECT_TRUE(ResolveKXRSource(*project, sP, src, &why)) << why;
        EXPECT_TRUE(KXREngineInputLines(*project, sP, src.stem, coarse, lines, &why)) << why;
        vtest::writeFile(dir / "KXR.in", Joined(lines));
    }

    std::optional<ExitStatus> RunEngine() {
        return RunIn(fs::path(InstalledPaths().KXRDir) / "pKXR", dir, "KXR.in", "KXR.out");
    }
};

constexpr std::size_t GridVoxels = 4 * 4 * 3;

} // namespace

TEST(KXRStandIns, PreprocessorAcceptsTheGoldenInput) {
    ScopedEnv env({{"STANDIN_FAULT", ""}, {"STANDIN_FAULT_PROC", ""}});
    vtest::TempDir tmp;
    for (const auto& e : fs::directory_iterator(InstalledPaths().KXRMaterialsDir))
        if (e.path().extension() == ".mat") fs::copy_file(e.path(), tmp.path() / e.path().filename());
    fs::copy_file(KXRGolden() / "electron4.preKXR.in", tmp / "preKXR.in");
    const auto st =
        RunIn(fs::path(InstalledPaths().KXRMaterialsDir) / "preKXR", tmp.path(), "preKXR.in", "preKXR.out");
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->Success()) << vtest::readFile(tmp / "preKXR.out");
    for (const char* ext : kxr::DataExtensions) EXPECT_TRUE(fs::exists(tmp / (std::string("VORENpreKXR") + ext)));
    EXPECT_NE(vtest::readFile(tmp / "preKXR.out").find("Materials: 21"), std::string::npos);
}

TEST(KXRStandIns, PreprocessorRefusesBadInputs) {
    ScopedEnv env({{"STANDIN_FAULT", ""}, {"STANDIN_FAULT_PROC", ""}});
    const std::string golden = vtest::readFile(KXRGolden() / "electron4.preKXR.in");
    struct Row {
        const char* name;
        std::string text;
        bool withMaterials;
        const char* fault;
        int code;
    };
    std::string longPrefix = golden, wrongCount = golden;
    longPrefix.replace(longPrefix.find("VORENpreKXR"), 11, "VORENpreKXR12");
    wrongCount.replace(wrongCount.find("\n21\n"), 4, "\n22\n");
    const Row rows[] = {{"prefix of 13 characters", longPrefix, true, "", 2},
                        {"count beyond the names", wrongCount, true, "", 2},
                        {"material files missing", golden, false, "", 2},
                        {"fault prekxr_exit1", golden, true, "prekxr_exit1", 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ScopedEnv fault({{"STANDIN_FAULT", std::string(r.fault)}});
        vtest::TempDir tmp;
        if (r.withMaterials)
            for (const auto& e : fs::directory_iterator(InstalledPaths().KXRMaterialsDir))
                if (e.path().extension() == ".mat") fs::copy_file(e.path(), tmp.path() / e.path().filename());
        vtest::writeFile(tmp / "preKXR.in", r.text);
        const auto st =
            RunIn(fs::path(InstalledPaths().KXRMaterialsDir) / "preKXR", tmp.path(), "preKXR.in", "preKXR.out");
        ASSERT_TRUE(st);
        EXPECT_EQ(st->kind, ExitStatus::Kind::Exited);
        EXPECT_EQ(st->code, r.code) << vtest::readFile(tmp / "preKXR.out");
        EXPECT_FALSE(fs::exists(tmp / "VORENpreKXR.step"));
    }
}

TEST(KXRStandIns, EngineRunsOnEitherGeometry) {
    ScopedEnv env({{"STANDIN_TIME_SCALE", "0"}, {"STANDIN_FAULT", ""}, {"STANDIN_FAULT_PROC", ""}});
    for (bool coarse : {false, true}) {
        SCOPED_TRACE(coarse ? "binary set" : "text voxels");
        KxrFolder f(coarse);
        EXPECT_EQ(f.sP.sHist, 4000);
        const auto st = f.RunEngine();
        ASSERT_TRUE(st);
        EXPECT_TRUE(st->Success()) << vtest::readFile(f.dir / "KXR.out");
        EXPECT_TRUE(fs::exists(f.dir / "KXRinit.out"));
        const std::string dose = vtest::readFile(f.dir / "KXRDoseDistrib-binary.dat");
        ASSERT_EQ(dose.size(), 16 * GridVoxels);
        double maxDose = 0;
        for (std::size_t i = 0; i < GridVoxels; ++i) {
            double d = 0;
            std::memcpy(&d, dose.data() + 16 * i, 8);
            maxDose = std::max(maxDose, d);
        }
        EXPECT_GT(maxDose, 0);
        const auto p = ParseProgressLine(vtest::readFile(f.dir / "KXRprogress.dat"), 1, f.sP.sHist);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->cpText, "1/1");
        EXPECT_EQ(p->percent, 100);
    }
}

TEST(KXRStandIns, EngineFaultsShowInItsFiles) {
    struct Row {
        const char* fault;
        std::size_t doseBytes; // 0: no dose file
        bool progressReadable;
        int lastCp;
    };
    const Row rows[] = {{"pkxr_no_dose", 0, true, 1},
                        {"pkxr_short_dose", 8 * GridVoxels, true, 1},
                        {"pkxr_progress_unreadable", 16 * GridVoxels, false, 0},
                        {"pkxr_partial_cp", 16 * GridVoxels, true, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fault);
        ScopedEnv env(
            {{"STANDIN_TIME_SCALE", "0"}, {"STANDIN_FAULT", std::string(r.fault)}, {"STANDIN_FAULT_PROC", ""}});
        KxrFolder f(false);
        const auto st = f.RunEngine();
        ASSERT_TRUE(st);
        EXPECT_TRUE(st->Success()) << vtest::readFile(f.dir / "KXR.out");
        const fs::path dose = f.dir / "KXRDoseDistrib-binary.dat";
        EXPECT_EQ(fs::exists(dose) ? fs::file_size(dose) : 0u, r.doseBytes);
        const auto p = ParseProgressLine(vtest::readFile(f.dir / "KXRprogress.dat"), 1, f.sP.sHist);
        EXPECT_EQ(p.has_value(), r.progressReadable);
        if (p && std::string(r.fault) == "pkxr_partial_cp") { EXPECT_LT(p->percent, 100); }
    }
}

TEST(KXRStandIns, EngineHangsAfterItsInitialisationAndEndsOnTerminate) {
    ScopedEnv env({{"STANDIN_TIME_SCALE", "0"}, {"STANDIN_FAULT", "pkxr_hang"}, {"STANDIN_FAULT_PROC", ""}});
    KxrFolder f(false);
    ChildProcessOptions o;
    o.program = fs::path(InstalledPaths().KXRDir) / "pKXR";
    o.workDir = f.dir;
    o.stdinFile = f.dir / "KXR.in";
    o.stdoutFile = f.dir / "KXR.out";
    ChildProcess p;
    ASSERT_TRUE(p.Start(o));
    for (int i = 0; i < 6000 && !fs::exists(f.dir / "KXRinit.out"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(f.dir / "KXRinit.out"));
    EXPECT_TRUE(p.IsRunning());
    p.Terminate(std::chrono::milliseconds(5000));
    EXPECT_FALSE(fs::exists(f.dir / "KXRDoseDistrib-binary.dat"));
}

TEST(KXRStandIns, EngineRefusesAMissingDataFileOrAKeywordOutOfOrder) {
    ScopedEnv env({{"STANDIN_TIME_SCALE", "0"}, {"STANDIN_FAULT", ""}, {"STANDIN_FAULT_PROC", ""}});
    {
        KxrFolder f(false);
        fs::remove(f.dir / "VORENpreKXR.lammo");
        const auto st = f.RunEngine();
        ASSERT_TRUE(st);
        EXPECT_EQ(st->code, 2);
        EXPECT_NE(vtest::readFile(f.dir / "KXR.out").find("VORENpreKXR.lammo"), std::string::npos);
    }
    {
        KxrFolder f(true);
        fs::resize_file(f.dir / "Density.bin", 4 * GridVoxels - 4);
        const auto st = f.RunEngine();
        ASSERT_TRUE(st);
        EXPECT_EQ(st->code, 2);
    }
    {
        KxrFolder f(false);
        std::string in = vtest::readFile(f.dir / "KXR.in");
        in.replace(in.find("Number of batches"), 17, "Number of batchez");
        vtest::writeFile(f.dir / "KXR.in", in);
        const auto st = f.RunEngine();
        ASSERT_TRUE(st);
        EXPECT_EQ(st->code, 2);
        EXPECT_NE(vtest::readFile(f.dir / "KXR.out").find("Number of batches"), std::string::npos);
    }
}
