#include "sim_support.h"

#include "dose/CTVolume.h"
#include "engines/inputs.h"
#include "model/UiServices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace simtest {

using namespace voren;

fs::path ProgramFolder() {
    return vtest::binDir().parent_path() / "programfolder";
}

ProgramPaths InstalledPaths() {
    ProgramPaths p;
    std::string message;
    EXPECT_TRUE(ReadPathsConfig(ProgramFolder().string(), p, message)) << message;
    p.VorenVersion = "1.2.3.4";
    return p;
}

ScopedEnv::ScopedEnv(const std::map<std::string, std::string>& vars) {
    for (const auto& [k, v] : vars) {
        const char* old = std::getenv(k.c_str());
        saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(k.c_str(), v.c_str(), 1);
    }
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [k, v] : saved_) {
        if (v)
            ::setenv(k.c_str(), v->c_str(), 1);
        else
            ::unsetenv(k.c_str());
    }
}

std::unique_ptr<TProject> MakeProject(const fs::path& folder, const ProjectOptions& o) {
    // The project takes its default material table from the process-wide program folder.
    {
        HeadlessUiServices ui;
        ScopedUiServices scope(ui);
        EXPECT_TRUE(LoadPathsConfig(ProgramFolder().string()));
    }
    fs::create_directories(folder);
    auto p = std::make_unique<TProject>("proj", "Core test", "", o.model, o.opMode);
    p->Path = folder.string();
    p->IdToFilename();
    p->SimData.Setup(Segments::s1).Active = o.s1;
    p->SimData.Setup(Segments::s2).Active = o.s2;
    p->SimData.Setup(Segments::s2e).Active = o.s2e;
    p->SimData.Setup(Segments::s3).Active = o.s3;
    p->Patient.Model = o.patient;
    p->Patient.Sigma = o.sigma;
    TMachine& m = p->Linac();
    if (m.nFields() == 0) {
        EXPECT_TRUE(m.AddField());
    }
    m.Field(0).IsoPos = {0.0, 0.0, 1.5};

    // CT header of a 4 x 4 x 3 cm grid of 1 cm voxels.
    TVolume::Bounds b{-2, 2, -2, 2, 0, 3};
    TCTVolume ct(folder.string(), "proj", b, 4, 4, 3, lbCT, 1000, TCTVolume::Margin::None);
    ct.SaveToFile();
    EXPECT_EQ(ct.Error, 0);
    vtest::writeFile(
        folder / "proj.dspt",
        "MAT# FILE(max_20_char___) EABS(e-)     EABS(ph)  EABS(e+)     C1    C2    WCC          WCR "
        "     DSMAX DESCRIPTION\r\n"
        " 1   Muscle.mat           1.0000E+005   5.000e4   1.0000E+005   0.1   0.1   1.0000E+005   "
        "4.000e4  0.5   MUSCLE\r\n"
        " 2   Bone.mat             1.0000E+005   5.000e4   1.0000E+005   0.1   0.1   1.0000E+005   "
        "4.000e4  0.5   BONE\r\n"
        " 0   (SET MAT=0 TO END LIST)\r\n");
    vtest::writeFile(folder / "proj.vox", etest::voxFile(4, 4, 3, 1.0, 2));
    return p;
}

std::shared_ptr<SimRun> MakeRun(const TProject& project) {
    auto run = std::make_shared<SimRun>();
    run->project = &project;
    run->paths = InstalledPaths();
    run->names.SourceIsPSF = !project.SimData.Setup(Segments::s1).Active;
    run->names.SourcePSFName = "source";
    run->names.TallyPSFName = project.SimData.Setup(Segments::s3).Active ? "" : "tally";
    // tarvex is a real program whose start does not keep to a test's scaled
    // clock (30 s are 0.3 s of real time at scale 0.01): the limit is a real
    // half minute or more.
    run->timing.tarvexLimitMs = 3000000;
    return run;
}

std::unique_ptr<TSimCore> MakeCore(std::shared_ptr<const SimRun> run, int32_t proc, int32_t tProc,
                                   const TSimParams& sP) {
    auto core = std::make_unique<TSimCore>(run);
    SimuProcInfo& pi = core->subProcInfo;
    pi.Proc = proc;
    pi.tProc = tProc;
    pi.sP = sP;
    pi.subFolder = "Proc" + std::to_string(proc);
    pi.matCount = static_cast<int32_t>(VoxelMaterials.size());
    for (std::size_t i = 0; i < VoxelMaterials.size(); ++i) pi.matfNames[i] = VoxelMaterials[i];
    const fs::path project(run->project->Path);
    const fs::path dir = project / pi.subFolder;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(project / "proj.vox", dir / "proj.vox");
    return core;
}

int64_t Drive(TSimCore& core, double scale, int64_t maxNominalMs, const std::function<bool()>& until) {
    // The engines' clock is the wall clock scaled alike: each tick passes the
    // nominal time that really went by, so a slow machine slows both together.
    int64_t t = 0;
    auto last = std::chrono::steady_clock::now();
    while (core.TimerEnabled() && t < maxNominalMs) {
        const int64_t step = core.TimerInterval();
        std::this_thread::sleep_until(last +
                                      std::chrono::microseconds(static_cast<int64_t>(step * scale * 1000.0)));
        const auto now = std::chrono::steady_clock::now();
        const int64_t ms = static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(now - last).count() / (scale * 1000.0));
        last = now;
        core.tick(ms);
        t += ms;
        if (until && until()) break;
    }
    return t;
}

std::string LogText(const TSimCore& core) {
    std::string s;
    for (const auto& l : core.logList) s += l + "\n";
    return s;
}

} // namespace simtest
