#pragma once
// Shared set-up of the simulation core tests: the test installation with the
// stand-in engines, a small project with its geometry files, and a driver
// that ticks a core on a scaled clock.
#include "model/PathsConfig.h"
#include "model/Project.h"
#include "run/SimCore.h"
#include "support/testsupport.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

namespace fs = std::filesystem;

// build/programfolder, assembled by the build with the stand-in engines.
fs::path ProgramFolder();
// Its folders and names as "VOREN.cfg" gives them.
voren::ProgramPaths InstalledPaths();

// Sets environment variables for the lifetime of the object (the stand-ins
// read their knobs from the environment the core passes on).
class ScopedEnv {
public:
    explicit ScopedEnv(const std::map<std::string, std::string>& vars);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

struct ProjectOptions {
    int32_t model = 6;
    int32_t opMode = 2;
    bool s1 = true, s2 = true, s2e = false, s3 = true;
    voren::PatientModels patient = voren::pmPhantom;
    double sigma = 1.0;
};

// A project "proj" in `folder` with one 10 x 10 cm field centred in a
// 4 x 4 x 3 cm water grid: the CT header, the transport table (two voxel
// materials) and the voxel file are written beside it.
std::unique_ptr<voren::TProject> MakeProject(const fs::path& folder, const ProjectOptions& o = {});

// Voxel material files of that transport table.
inline const std::vector<std::string> VoxelMaterials = {"Muscle.mat", "Bone.mat"};

// A run of the installed stand-ins for the project.
std::shared_ptr<voren::SimRun> MakeRun(const voren::TProject& project);

// A core for process `proc` of `tProc` with its folder made and the voxel
// file copied in (what the simulation manager does before starting it).
std::unique_ptr<voren::TSimCore> MakeCore(std::shared_ptr<const voren::SimRun> run, int32_t proc,
                                          int32_t tProc, const voren::TSimParams& sP);

// Ticks the core about every interval * `scale` real milliseconds, passing
// the real time gone by divided by `scale`, until its timer stops, `until`
// holds (checked after each tick) or `maxNominalMs` have passed. Returns the
// nominal ms ticked.
int64_t Drive(voren::TSimCore& core, double scale, int64_t maxNominalMs,
              const std::function<bool()>& until = {});

// The log as one text.
std::string LogText(const voren::TSimCore& core);

} // namespace simtest
