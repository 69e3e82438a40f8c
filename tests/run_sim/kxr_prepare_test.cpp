// The fast engine's preparation pieces against the stand-ins: a fresh
// simulation folder, the pre-processor in its own folder beside links to the
// installation's material files, and a helper program waited for by ticks
// with a time limit and a stop.
#include "sim_support.h"

#include "run/KXRFiles.h"
#include "run/KXRPrepare.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace voren;
using namespace simtest;

namespace {

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

fs::path PreKXR() {
    return fs::path(InstalledPaths().KXRMaterialsDir) / kxr::PreprocessorProgram;
}

// Ticks every 10 real ms, passing 1000 nominal ms, until the run has ended
// or `maxTicks` ticks have passed.
KXRHelperRun::State Drive(KXRHelperRun& run, int maxTicks) {
    // The limit counts ticks, not time: 6000 ticks of at least 10 ms are about a real minute,
    // while the run is told that 1000 ms have passed on each. A nominal limit of 3000 ms is
    // therefore reached within a few ticks.
    for (int i = 0; i < maxTicks && !run.Finished(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        run.tick(1000);
    }
    return run.state();
}

// A pre-processor folder for an electron linac: links and "preKXR.in".
fs::path PreprocessorFolder(const vtest::TempDir& tmp) {
    ProjectOptions o;
    o.opMode = 1;
    auto project = MakeProject(tmp / "project", o);
    const fs::path dir = tmp / "project" / kxr::SimFolder / kxr::PreprocessorFolder;
    fs::create_directories(dir);
    std::string why;
    // ASSERT_ macros need a function returning void, so a failure here is only recorded and the
    // folder is returned all the same.
    EXPECT_TRUE(LinkPreprocessorMaterials(InstalledPaths().KXRMaterialsDir, dir, why)) << why;
    std::vector<std::string> lines;
    EXPECT_TRUE(PreprocessorInputLines(project->Linac(), VoxelMaterials, lines, &why)) << why;
    vtest::writeFile(dir / kxr::PreprocessorInput, Joined(lines));
    return dir;
}

} // namespace

TEST(KXRPrepare, FreshFolderDropsAnEarlierRun) {
    vtest::TempDir tmp;
    const fs::path folder = tmp / "KXRProc";
    // A subfolder beside the files makes the clean-up remove a whole tree, not just plain files.
    fs::create_directories(folder / "preKXR");
    for (const char* f : {kxr::ProgressFile, kxr::DoseFile, kxr::InitMarker})
        vtest::writeFile(folder / f, "old run");
    std::string why;
    ASSERT_TRUE(FreshSimFolder(folder, why)) << why;
    // is_empty is also true for a regular file of zero bytes, so the folder is checked to be a
    // folder first.
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    // A folder that never existed is made.
    ASSERT_TRUE(FreshSimFolder(tmp / "other" / "KXRProc", why)) << why;
    EXPECT_TRUE(fs::is_empty(tmp / "other" / "KXRProc"));
}

TEST(KXRPrepare, FreshFolderFailsUnderARegularFile) {
    vtest::TempDir tmp;
    // A regular file as the parent makes creation fail whatever rights the test runs with.
    vtest::writeFile(tmp / "project", "a file, not a folder");
    std::string why;
    EXPECT_FALSE(FreshSimFolder(tmp / "project" / "KXRProc", why));
    EXPECT_EQ(why, "Unable to create simulation folder: " + (tmp / "project" / "KXRProc").string());
    // The failed call must not have replaced the file to make room for the folder.
    EXPECT_EQ(vtest::readFile(tmp / "project"), "a file, not a folder");
}

TEST(KXRPrepare, MaterialLinksLeaveTheInstallationAlone) {
    vtest::TempDir tmp;
    const fs::path installed = InstalledPaths().KXRMaterialsDir;
    std::vector<fs::path> before;
    for (const auto& e : fs::directory_iterator(installed)) before.push_back(e.path());
    std::string why;
    ASSERT_TRUE(LinkPreprocessorMaterials(installed, tmp.path(), why)) << why;
    std::size_t mats = 0;
    for (const auto& e : fs::directory_iterator(installed)) {
        if (e.path().extension() != ".mat") continue;
        ++mats;
        // Reading goes through a link to its target, so equal bytes show that each name leads to
        // the right material.
        EXPECT_EQ(vtest::readFile(tmp / e.path().filename().string()), vtest::readFile(e.path()));
    }
    // Without a single .mat file the loop above would compare nothing and still pass.
    EXPECT_GT(mats, 0u);
    // The program itself is not brought along: the tests start it by its installed path, with this
    // folder as the working folder.
    EXPECT_FALSE(fs::exists(tmp / kxr::PreprocessorProgram));
    std::vector<fs::path> after;
    for (const auto& e : fs::directory_iterator(installed)) after.push_back(e.path());
    // Only the number of entries is compared, because directory_iterator gives them in no fixed
    // order.
    EXPECT_EQ(after.size(), before.size());
    // A folder without material files is refused.
    vtest::TempDir empty;
    // The target is the folder already filled above, so the refusal comes from the empty source.
    EXPECT_FALSE(LinkPreprocessorMaterials(empty.path(), tmp.path(), why));
}

TEST(KXRPrepare, PreprocessorRunsInItsOwnFolder) {
    ScopedEnv env({{"STANDIN_FAULT", ""}, {"STANDIN_FAULT_PROC", ""}});
    vtest::TempDir tmp;
    const fs::path dir = PreprocessorFolder(tmp);
    KXRHelperRun run;
    std::string error;
    ASSERT_TRUE(run.Start(PreKXR(), dir, kxr::PreprocessorInput, kxr::PreprocessorOutput,
                          kxr::PreprocessorLimitMs, error))
        << error;
    EXPECT_EQ(Drive(run, 6000), KXRHelperRun::State::Succeeded) << vtest::readFile(dir / kxr::PreprocessorOutput);
    EXPECT_TRUE(run.Exit().Success());
    for (const char* ext : kxr::DataExtensions)
        EXPECT_TRUE(fs::exists(dir / (std::string(kxr::FilePrefix) + ext))) << ext;
    // These files would turn up here if the program ran in its installed folder instead of its
    // own.
    for (const char* ext : kxr::DataExtensions)
        EXPECT_FALSE(fs::exists(fs::path(InstalledPaths().KXRMaterialsDir) / (std::string(kxr::FilePrefix) + ext)))
            << ext;
}

TEST(KXRPrepare, HelperFailuresAndStops) {
    struct Row {
        const char* name;
        const char* fault;
        int64_t limitMs;
        bool stop;
        KXRHelperRun::State end;
    };
    // The hang appears twice: with 3000 ms the limit ends it after a few ticks, and with the full
    // limit the Stop call ends it first.
    const Row rows[] = {
        {"exit code 1", "prekxr_exit1", kxr::PreprocessorLimitMs, false, KXRHelperRun::State::Failed},
        {"hang beyond the limit", "prekxr_hang", 3000, false, KXRHelperRun::State::TimedOut},
        {"stopped while running", "prekxr_hang", kxr::PreprocessorLimitMs, true, KXRHelperRun::State::Stopped},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Set before Start, because a child process takes its environment at launch.
        ScopedEnv env({{"STANDIN_FAULT", r.fault}, {"STANDIN_FAULT_PROC", ""}});
        vtest::TempDir tmp;
        const fs::path dir = PreprocessorFolder(tmp);
        KXRHelperRun run;
        std::string error;
        ASSERT_TRUE(run.Start(PreKXR(), dir, kxr::PreprocessorInput, kxr::PreprocessorOutput, r.limitMs, error))
            << error;
        if (r.stop) {
            // One tick shows that the program is alive, so Stop acts on a running helper and not
            // on one that has already ended.
            run.tick(1000);
            EXPECT_EQ(run.state(), KXRHelperRun::State::Running);
            run.Stop();
        }
        // After a stop, Drive returns at once if the run already counts as finished and otherwise
        // ticks until it does.
        EXPECT_EQ(Drive(run, 6000), r.end);
        EXPECT_FALSE(run.Exit().Success());
        EXPECT_FALSE(fs::exists(dir / (std::string(kxr::FilePrefix) + ".step")));
    }
}

TEST(KXRPrepare, HelperRefusesARelativeProgramOrAMissingInput) {
    vtest::TempDir tmp;
    KXRHelperRun run;
    std::string error;
    EXPECT_FALSE(run.Start("preKXR", tmp.path(), kxr::PreprocessorInput, kxr::PreprocessorOutput, 1000, error));
    EXPECT_EQ(run.state(), KXRHelperRun::State::Failed);
    // A second object, since the first has already ended as Failed and would show that state
    // whatever this call did.
    KXRHelperRun missing;
    EXPECT_FALSE(missing.Start(PreKXR(), tmp.path(), kxr::PreprocessorInput, kxr::PreprocessorOutput, 1000, error));
    EXPECT_EQ(missing.state(), KXRHelperRun::State::Failed);
}
