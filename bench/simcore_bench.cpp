// Simulation core costs: starting one process (tarvex, the engine inputs, the
// placed programs and material files, the engine) against tarvex's own run,
// placing a 100 MB material file by hard link and by copy, and one round of
// timer ticks over 240 running processes. Uses the test installation
// build/programfolder with the stand-in engines.
#include "dose/CTVolume.h"
#include "model/PathsConfig.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "run/ChildProcess.h"
#include "run/SimCore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace voren;

namespace {

fs::path BinDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

fs::path ProgramFolder() {
    return BinDir().parent_path() / "programfolder";
}

void WriteText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// A project with its geometry files in a scratch folder on the build's file
// system (so that hard links can be made), removed at exit.
struct Scratch {
    fs::path dir = BinDir().parent_path() / ("bench-simcore-" + std::to_string(::getpid()));
    std::unique_ptr<TProject> project;
    ProgramPaths paths;
    bool ok = false;

    Scratch() {
        ::setenv("STANDIN_TIME_SCALE", "1", 1);
        HeadlessUiServices ui;
        ScopedUiServices scope(ui);
        std::string message;
        if (!LoadPathsConfig(ProgramFolder().string()) ||
            !ReadPathsConfig(ProgramFolder().string(), paths, message))
            return;
        fs::create_directories(dir / "project");
        project = std::make_unique<TProject>("proj", "Bench", "", 6, 2);
        project->Path = (dir / "project").string();
        for (Segments s : AllSegments) project->SimData.Setup(s).Active = s != Segments::s2e;
        project->Linac().Field(0).IsoPos = {0, 0, 1.5};
        TCTVolume ct(project->Path, "proj", TVolume::Bounds{-2, 2, -2, 2, 0, 3}, 4, 4, 3, lbCT, 1000,
                     TCTVolume::Margin::None);
        ct.SaveToFile();
        WriteText(dir / "project" / "proj.dspt", "MAT# heading\n"
                                                 " 1   Muscle.mat  1e5 5e4 1e5 0.1 0.1 1e5 4e4 0.5 MUSCLE\n"
                                                 " 2   Bone.mat    1e5 5e4 1e5 0.1 0.1 1e5 4e4 0.5 BONE\n"
                                                 " 0   (SET MAT=0 TO END LIST)\n");
        std::string vox = "# VOREN\r\n# v\r\n# ZelVox file\r\n#\r\n[SECTION VOXELS HEADER v.2008-04-13]\r\n"
                          "4 4 3\r\n1.00000 1.00000 1.00000\r\n1\r\n2\r\n0\r\n[END OF VXH SECTION]\r\n";
        for (int i = 0; i < 48; ++i) vox += "25 1.0000E+000\r\n";
        WriteText(dir / "project" / "proj.vox", vox);
        ok = ct.Error == 0;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Scratch& Shared() {
    static Scratch s;
    return s;
}

std::shared_ptr<SimRun> MakeRun(const Scratch& s) {
    auto run = std::make_shared<SimRun>();
    run->project = s.project.get();
    run->paths = s.paths;
    run->names.TallyPSFName = "";
    return run;
}

std::unique_ptr<TSimCore> MakeCore(std::shared_ptr<const SimRun> run, int32_t proc) {
    auto core = std::make_unique<TSimCore>(std::move(run));
    SimuProcInfo& pi = core->subProcInfo;
    pi.Proc = proc;
    pi.subFolder = "Proc" + std::to_string(proc);
    pi.sP = TSimParams{1e8, 1e9, 60, smHistories, 1, 1};
    pi.matCount = 2;
    pi.matfNames[0] = "Muscle.mat";
    pi.matfNames[1] = "Bone.mat";
    const fs::path dir = fs::path(core->Run().project->Path) / pi.subFolder;
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    fs::copy_file(fs::path(core->Run().project->Path) / "proj.vox", dir / "proj.vox");
    return core;
}

// ProcStart until the engine runs, continuing at once when tarvex ends (tick(0) every 0.2 ms).
void StartToEngine(TSimCore& core, benchmark::State& state) {
    core.ProcStart();
    while (core.subProcInfo.Status == ssInit && core.TimerEnabled()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        core.tick(0);
    }
    if (core.subProcInfo.Status != ssRunning) state.SkipWithError("the engine did not start");
}

void BM_TarvexAlone(benchmark::State& state) {
    Scratch& s = Shared();
    if (!s.ok) return state.SkipWithError("no test installation");
    auto core = MakeCore(MakeRun(s), 1);
    StartToEngine(*core, state);
    core->StopProcess(ssReset);
    const fs::path dir = core->GetSubProcPath();
    for (auto _ : state) {
        ChildProcess p(ChildProcessOptions{dir / "tarvex", {}, dir, "dynaSQ.dat", "tarvex.OUT"});
        while (p.IsRunning()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}
BENCHMARK(BM_TarvexAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartProcess(benchmark::State& state) {
    Scratch& s = Shared();
    if (!s.ok) return state.SkipWithError("no test installation");
    auto run = MakeRun(s);
    run->linkInputs = state.range(0) != 0;
    int32_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto core = MakeCore(run, 1 + (k++ % 8));
        state.ResumeTiming();
        StartToEngine(*core, state);
        state.PauseTiming();
        core->StopProcess(ssReset);
        state.ResumeTiming();
    }
    state.SetLabel(run->linkInputs ? "hard links" : "copies");
}
BENCHMARK(BM_StartProcess)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 100 MB voxel material file placed into each new process folder.
void BM_StartWithLargeMaterial(benchmark::State& state) {
    Scratch& s = Shared();
    if (!s.ok) return state.SkipWithError("no test installation");
    const fs::path engineDir = s.dir / "engine";
    static bool made = false;
    if (!made) {
        fs::create_directories(engineDir / "zelEasy");
        fs::create_directories(engineDir / "CTMaterials");
        fs::copy_file(fs::path(s.paths.ZelLinvexPath + s.paths.ZelEasyPath) / "zelEasy_VOREN_dyna",
                      engineDir / "zelEasy" / "zelEasy_VOREN_dyna");
        std::ofstream big(engineDir / "CTMaterials" / "Muscle.mat", std::ios::binary);
        const std::string block(1 << 20, 'm');
        for (int i = 0; i < 100; ++i) big << block;
        WriteText(engineDir / "CTMaterials" / "Bone.mat", "NAME Bone\n");
        made = true;
    }
    auto run = MakeRun(s);
    run->paths.ZelLinvexPath = engineDir.string();
    run->paths.ZelEasyPath = "/zelEasy";
    run->paths.CTMaterialsPath = "/CTMaterials";
    run->linkInputs = state.range(0) != 0;
    int32_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto core = MakeCore(run, 1 + (k++ % 8));
        state.ResumeTiming();
        StartToEngine(*core, state);
        state.PauseTiming();
        core->StopProcess(ssReset);
        state.ResumeTiming();
    }
    state.SetLabel(run->linkInputs ? "hard links" : "copies");
}
BENCHMARK(BM_StartWithLargeMaterial)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// An engine that runs on and reports a steady CPU time.
class IdleEngine : public IEngineProcess {
public:
    bool IsRunning() override { return true; }
    ExitStatus Status() const override { return {}; }
    bool ReadFromStdOut(std::string&, bool) override { return true; }
    std::optional<int64_t> CpuTimeMs() override { return cpu_ += 3000; }
    void Terminate() override {}

private:
    int64_t cpu_ = 0;
};

// One round of ticks over 240 running processes whose reports are all due;
// with range 1 every report is new (read and parsed), with 0 none changed.
void BM_TickRound240(benchmark::State& state) {
    Scratch& s = Shared();
    if (!s.ok) return state.SkipWithError("no test installation");
    auto run = MakeRun(s);
    run->launch = [](const ChildProcessOptions& o, std::string&) -> std::unique_ptr<IEngineProcess> {
        if (o.program.filename() == "tarvex") {
            WriteText(o.workDir / "DynSQ.in", "END\n");
            struct Done : IdleEngine {
                bool IsRunning() override { return false; }
                ExitStatus Status() const override { return {ExitStatus::Kind::Exited, 0, 0}; }
            };
            return std::make_unique<Done>();
        }
        return std::make_unique<IdleEngine>();
    };
    std::vector<std::unique_ptr<TSimCore>> cores;
    std::string report(2000, '#');
    report +=
        "\n# Performance report\n#   No. of histories simulated [N]:\n#      %H\n#   CPU time [t] (s):\n"
        "#      12.00\n#   Speed (histories/s):\n#      20000.00\n#   Average uncertainty (above 1/2 max "
        "score) in % [uncert]:\n#      1.5\n#   Absolute efficiency [t*uncert^2]^-1:\n#      1.2E-003\n"
        "# End of report\n";
    auto writeReports = [&](int64_t n) {
        std::string r = report;
        r.replace(r.find("%H"), 2, std::to_string(n));
        for (auto& c : cores) WriteText(c->StrRepFile, r);
    };
    for (int32_t k = 1; k <= 240; ++k) {
        cores.push_back(MakeCore(run, k));
        TSimCore& c = *cores.back();
        c.subProcInfo.sP.uTime = 3;
        c.ProcStart();
        c.tick(1000);
        WriteText(c.GetSubProcPath() / "Init.out", "done\n");
    }
    for (auto& c : cores) c->tick(3000); // initialised
    writeReports(1000);
    for (int i = 0; i < 20; ++i)
        for (auto& c : cores) c->tick(3000);
    int64_t n = 2000;
    const bool fresh = state.range(0) != 0;
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            writeReports(n += 1000);
            state.ResumeTiming();
        }
        for (auto& c : cores) c->tick(3000);
    }
    int running = 0;
    for (auto& c : cores) running += c->subProcInfo.Status == ssRunning;
    state.counters["running"] = running;
    state.SetLabel(fresh ? "new reports" : "unchanged reports");
    for (auto& c : cores) c->StopProcess(ssReset);
}
BENCHMARK(BM_TickRound240)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
