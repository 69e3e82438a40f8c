// A run of the fast engine from the preparation to the project's dose: the
// runner against the stand-ins on a scaled clock (normal and coarse runs,
// each engine fault, reset and close in every state, a second run), and its
// transitions against fake programs.
#include "kxr_support.h"

#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/ProjectVolumes.h"
#include "geometry/GeometryFiles.h"
#include "geometry/WaterGeometry.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "run/KXRRun.h"
#include "run/SimCoreOutput.h"
#include "support/foldertree.h"
#include "support/iaea_generator.h"
#include "support/killpoints.h"
#include "model/ClaimedResults.h"
#include "model/StagedMove.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace voren;
using namespace simtest;
namespace gen = vtest::iaea;

namespace {

constexpr double Scale = 0.01; // 1 engine second = 10 ms
// Tests that need a fault copy this map, set STANDIN_FAULT in the copy and pass it to ScopedEnv
// before the run starts its programs.
const std::map<std::string, std::string> Clock = {{"STANDIN_TIME_SCALE", "0.01"},
                                                  {"STANDIN_INIT_SECONDS", "1"},
                                                  {"STANDIN_SPEED", "1000"},
                                                  {"STANDIN_FAULT", ""},
                                                  {"STANDIN_FAULT_PROC", ""}};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string LogOf(const TKXRRun& run) {
    std::string s;
    for (const auto& l : run.Log()) s += l + "\n";
    return s;
}

// preKXR and tarvex are real programs whose start does not keep to the
// scaled clock: their limits are a real minute on it.
constexpr int64_t HelperLimitMs = static_cast<int64_t>(60000 / Scale);

KXRRunSettings Settings() {
    KXRRunSettings s;
    s.paths = InstalledPaths();
    // 60000 real ms divided by 0.01 are 6,000,000 nominal ms. An unscaled limit of 60000 would
    // leave the helper only 600 real ms.
    s.timing.tarvexLimitMs = HelperLimitMs;
    s.preprocessorLimitMs = HelperLimitMs;
    return s;
}

// Ticks the run on the scaled clock until it has ended or `until` holds; a
// run still going after two real minutes has hung.
void Drive(TKXRRun& run, const std::function<bool()>& until = {}) {
    const auto hung = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    auto last = std::chrono::steady_clock::now();
    // The loop also ends when the runner switches its timer off, so callers check the status
    // afterwards instead of taking the return as a success.
    while (run.TimerEnabled() && !run.Ended() && last < hung) {
        const int64_t step = run.TimerInterval();
        // An interval of 1000 nominal ms becomes 1000 x 0.01 x 1000 = 10000 microseconds, which is
        // 10 real ms. Sleeping until a point counted from the last tick keeps the time spent
        // inside tick from adding to the pause.
        std::this_thread::sleep_until(last + std::chrono::microseconds(static_cast<int64_t>(step * Scale * 1000.0)));
        const auto now = std::chrono::steady_clock::now();
        // The time that really passed is handed over, not the planned step: after 15000
        // microseconds the division by 10 gives 1500 nominal ms. On a slow machine the runner's
        // limits thus stay in step with the programs' own clock. The minimum of 1 keeps nominal
        // time moving.
        const int64_t ms = std::max<int64_t>(
            1, std::chrono::duration_cast<std::chrono::microseconds>(now - last).count() / int64_t(Scale * 1000.0));
        last = now;
        run.tick(ms);
        // Asked after each tick, including the one that ends the run. A callback that returns
        // false throughout is thus a plain observer, and one that returns true leaves the run as
        // it stands for the test to act on.
        if (until && until()) break;
    }
}

std::string Bytes(const fs::path& f) {
    return vtest::readFile(f);
}

using vtest::HiddenEntries;
using vtest::Tree;

} // namespace

TEST(KXRRun, StatusTexts) {
    const std::vector<std::pair<SimulationStatus, std::string>> table = {
        {ssIdle, "Idle"},       {ssInit, "Initializing"},           {ssRunning, "Simulating"},
        {ssStop, "Finished"},   {ssError, "Error: See the log file"}, {ssReset, "Reset by user...wait"}};
    for (const auto& [st, text] : table) EXPECT_EQ(KXRStatusText(st), text);
}

TEST(KXRRun, NormalRunCopiesTheEnginesDoseUnchanged) {
    ScopedEnv env(Clock);
    FastProject fp;
    // A main-engine dose of an earlier run must not shadow the new one.
    vtest::writeFile(fp.dir / "proj-dose.f0", "old main-engine dose");
    TKXRRun run(Settings());
    ASSERT_TRUE(run.Start(*fp.project)) << LogOf(run);
    // Start returns with the pre-processor under way and no tick passed yet; all later phases are
    // reached through tick.
    EXPECT_EQ(run.status(), ssInit);
    EXPECT_EQ(run.Phase(), KXRPhase::Preprocessor);
    bool sawRunning = false, sawProgress = false;
    // Observes only: it returns false, so the run is driven to its end while the states in between
    // are noted.
    Drive(run, [&] {
        sawRunning |= run.status() == ssRunning;
        // The status turns to ssStop while the phase is still Engine, and the finish follows on a
        // later tick. In this gap the engine's file is complete and the project has not taken it
        // over yet.
        if (run.Phase() == KXRPhase::Engine && run.status() == ssStop) {
            // The engine's file is complete now; keep a copy before the finish.
            // Exit waits for the finish.
            EXPECT_FALSE(run.ExitEnabled());
            vtest::writeFile(fp.tmp / "engine.bin", Bytes(run.GetSimFolderPath() / kxr::DoseFile));
        }
        // Latched with |=, because it is enough that the count and the grid row showed progress
        // together after one of the ticks.
        sawProgress |= run.ProgressCount > 0 && run.GridRow()[0] != "0";
        return false;
    });
    const std::string log = LogOf(run);
    ASSERT_EQ(run.status(), ssStop) << log;
    EXPECT_TRUE(run.Ended());
    EXPECT_TRUE(sawRunning);
    EXPECT_TRUE(sawProgress);
    EXPECT_EQ(run.ExitEnabled(), true);
    EXPECT_EQ(run.ResetEnabled(), false);
    EXPECT_EQ(run.progress, 100);
    EXPECT_EQ(run.GridRow()[4], "100%");
    EXPECT_EQ(run.CPTotal, 1);
    EXPECT_EQ(run.sP.sHist, 4000);
    // Compared with the copy taken before the finish, so a conversion or a rewrite on the way into
    // the project would show.
    EXPECT_EQ(Bytes(fp.dir / "proj-dose.bin"), Bytes(fp.tmp / "engine.bin"));
    // 4 x 4 x 3 voxels of 16 bytes each are 768 bytes.
    EXPECT_EQ(fs::file_size(fp.dir / "proj-dose.bin"), 4u * 4u * 3u * 16u);
    EXPECT_FALSE(fs::exists(fp.dir / "proj-dose.f0"));
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(HiddenEntries(fp.dir).empty()) << HiddenEntries(fp.dir).front();
    // The texts are matched as the log writes them, spelling included, so a changed wording in the
    // runner has to be changed here as well.
    for (const char* line : {" S i m u l a t i o n   L o g   F i l e ", " Simulation engine: KXR engine (KXR)",
                             "*** preKXR input file ***", "preKXR executed sucessfully",
                             "File VORENpreKXR.brecon copied to simulation folder", "tarvex executed sucessfully",
                             "*** Coarse dose distribution ***", "Not requested",
                             "Material.bin was copied to simulation folder", "*** KXR input file ***",
                             "pKXR was copied to simulation folder", "libiomp5.so was copied to simulation folder",
                             ">>>> Initialization ended successfully", "*** Running KXR...",
                             "*** Simulation finished successfully "})
        EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
    // The log is saved last and ends with the finish.
    std::vector<std::string> saved;
    // Equality with the log in memory shows that no line was added after the file was written.
    ASSERT_TRUE(ReadTextLines(fp.dir / "projs3.log", saved));
    EXPECT_EQ(saved, run.Log());
    // The installation's folder is only read.
    for (const char* ext : kxr::DataExtensions)
        EXPECT_FALSE(fs::exists(fs::path(InstalledPaths().KXRMaterialsDir) / (std::string(kxr::FilePrefix) + ext)));
    // The run is recorded in the project file with its dose, which loads
    // back on the CT grid.
    EXPECT_TRUE(fp.project->QueryStatus(Segments::s3, StatusCalculated));
    // The text on disk is looked at besides the project object, as a status held only in memory
    // would be lost on the next opening.
    EXPECT_TRUE(vtest::readFile(fp.dir / "proj.vpj").find("SEGMENT(4)calculated=1") != std::string::npos);
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool lc = true, ld = true, lu = true;
    {
        HeadlessUiServices ui;
        ScopedUiServices scope(ui);
        EXPECT_TRUE(LoadProjectVolumes(*fp.project, ct, dose, unc, lc, ld, lu, 0, 0));
    }
    ASSERT_TRUE(dose);
    EXPECT_EQ(dose->VoxelCount(), 4 * 4 * 3);
    // Closing removes the simulation folder; the result stays.
    run.Close();
    // The path can still be asked for after Close; only the folder behind it is gone.
    EXPECT_FALSE(fs::exists(run.GetSimFolderPath()));
    // A window closed by hand reports Cancel even after a successful run. Ok comes from the
    // automatic close, as AutoCloseEndsWithOk shows.
    EXPECT_EQ(run.Result(), KXRResult::Cancel);
}

// The finish of a fast-engine run (its dose with the project file that
// claims it, the old main-engine dose gone with it, the simulation folder
// removed) killed before each of its file calls, then the project opened:
// the new dose claimed, or the project as it was with its simulation folder
// as it was; nothing of the staging left, and a completion said once.
TEST(KXRRun, AKillAtAnyFileCallOfTheFinishLeavesTheDoseClaimedOrTheProjectAsItWas) {
    ScopedEnv env(Clock);
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    FastProject fp;
    // The project starts with a claimed main-engine dose, so "as it was" is a state that can be
    // told from the new one: status set, proj-dose.f0 present, and project bytes kept for
    // comparison.
    fp.project->ChangeStatus(Segments::s3, StatusCalculated, false);
    vtest::writeFile(fp.dir / "proj-dose.f0", "old main-engine dose");
    ASSERT_TRUE(fp.project->SaveToFile());
    const std::string oldProject = Bytes(fp.dir / "proj.vpj");
    TKXRRun run(Settings());
    vtest::KillPoints points(fp.dir, fp.tmp / "kills");
    std::map<std::string, std::string> simFolder;
    bool begun = false;
    ASSERT_TRUE(run.Start(*fp.project)) << LogOf(run);
    // The flag keeps this to one pass although the condition may hold on several ticks: the
    // simulation folder is recorded in its finished state, and only then does the recording of
    // file calls begin.
    Drive(run, [&] {
        // The engine has ended: from its finish on.
        if (!begun && run.Phase() == KXRPhase::Engine && run.status() == ssStop) {
            simFolder = Tree(run.GetSimFolderPath());
            begun = true;
            points.Begin();
        }
        return false;
    });
    ASSERT_EQ(run.status(), ssStop) << LogOf(run);
    ASSERT_TRUE(run.Recorded());
    // Closing while the recording is still on puts the file calls of Close among the kill points
    // too; End comes after it.
    run.Close();
    points.End();
    ASSERT_TRUE(begun);
    ASSERT_FALSE(simFolder.empty());
    const std::string dose = Bytes(fp.dir / "proj-dose.bin");
    EXPECT_FALSE(fs::exists(fp.dir / "proj-dose.f0"));
    EXPECT_NE(Bytes(fp.dir / "proj.vpj"), oldProject);
    // Guards the loop below, which would pass without testing anything if no calls had been
    // recorded.
    ASSERT_GT(points.Calls().size(), 5u);

    const std::string journal = "/" + std::string(StagedMoveJournal);
    std::size_t claimedAfter = 0, keptBefore = 0, completed = 0;
    // Each round opens the copy that stands for a kill just before call i, as a user would open
    // the project after a crash.
    for (std::size_t i = 0; i < points.Calls().size(); ++i) {
        SCOPED_TRACE("killed before " + points.Calls()[i]);
        // The rename of the journal to its final name is the point of no return: from there on,
        // opening the project has to arrive at the new dose.
        const bool committed = points.RenamedBefore(i, journal);
        const fs::path copy = points.Copy(i);
        // Must be read before LoadFromFile, because opening settles the staging and the journal is
        // gone afterwards.
        const bool pending = vtest::HoldsJournal(copy);
        TProject opened("", "", "", 1, 1);
        std::string why;
        std::vector<SettledChange> settled;
        ASSERT_TRUE(opened.LoadFromFile(copy / "proj.vpj", &why, &settled)) << why;
        const ProjectDose found = ProjectDoseOf(opened);
        // Claimed means all of it together: a changed project file, the status set, and the dose
        // found under the new name with the engine's bytes.
        const bool claimed = Bytes(copy / "proj.vpj") != oldProject &&
                             opened.QueryStatus(Segments::s3, StatusCalculated) && found.Readable() &&
                             found.File == copy / "proj-dose.bin" && Bytes(found.File) == dose;
        // The counterpart asks for the old project bytes, the old dose, no new dose file and an
        // untouched simulation folder. A mixture of both states satisfies neither.
        const bool asItWas = Bytes(copy / "proj.vpj") == oldProject && found.Readable() &&
                             found.File == copy / "proj-dose.f0" && Bytes(found.File) == "old main-engine dose" &&
                             !fs::exists(copy / "proj-dose.bin") &&
                             Tree(copy / run.GetSimFolderPath().filename()) == simFolder;
        // Exactly one of the two must hold; both false would be a half-finished project.
        EXPECT_TRUE(claimed != asItWas) << "claimed " << claimed << ", as it was " << asItWas;
        // Checked in one direction only: after the commit the new dose is required, while before
        // it the line above is content with either whole state.
        if (committed) {
            EXPECT_TRUE(claimed);
        }
        ++(committed ? claimedAfter : keptBefore);
        EXPECT_TRUE(HiddenEntries(copy).empty()) << HiddenEntries(copy).front();
        // An ASSERT, since settled[0] is read below. A journal found in the copy must give exactly
        // one report, and a copy without one must give none.
        ASSERT_EQ(settled.size(), pending ? 1u : 0u);
        if (pending) {
            ++completed;
            EXPECT_EQ(settled[0].Kind, StagingKind::Run);
            // A journal that was already in place is carried forward, not undone.
            EXPECT_FALSE(settled[0].RolledBack);
        }
    }
    // These three counts prove that kills fell on both sides of the commit and that at least one
    // left a journal to be completed. Without them the loop could pass while missing the
    // interesting cases.
    EXPECT_GT(claimedAfter, 0u);
    EXPECT_GT(keptBefore, 0u);
    EXPECT_GT(completed, 0u);
}

// A finish whose save fails (a folder stands under the project file's name)
// claims nothing, and the engine's dose stays in the simulation folder until
// the next run: closing the window does not take it.
TEST(KXRRun, AFailedSaveOfTheFinishKeepsTheSimulationFolder) {
    ScopedEnv env(Clock);
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    FastProject fp;
    TKXRRun run(Settings());
    ASSERT_TRUE(run.Start(*fp.project)) << LogOf(run);
    std::string engineDose;
    Drive(run, [&] {
        // The swap is made after the engine has ended and before the finish saves, so the
        // preparation still sees a normal project. Once engineDose is filled, the condition keeps
        // it from happening again.
        if (engineDose.empty() && run.Phase() == KXRPhase::Engine && run.status() == ssStop) {
            engineDose = Bytes(run.GetSimFolderPath() / kxr::DoseFile);
            fs::remove(fp.dir / "proj.vpj");
            // A file cannot be put in place of a folder, so the save fails whatever rights the
            // test runs with.
            fs::create_directory(fp.dir / "proj.vpj");
        }
        return false;
    });
    // Shows that the swap above took place; otherwise a normal finish would be judged here.
    ASSERT_FALSE(engineDose.empty());
    EXPECT_EQ(run.status(), ssError) << LogOf(run);
    EXPECT_FALSE(run.Recorded());
    EXPECT_FALSE(fs::exists(fp.dir / "proj-dose.bin"));
    EXPECT_TRUE(Contains(LogOf(run), "was kept until the next simulation of the project")) << LogOf(run);
    run.Close();
    // Here Close leaves the folder alone, unlike after an engine fault, because it holds the only
    // copy of a complete dose.
    EXPECT_EQ(Bytes(run.GetSimFolderPath() / kxr::DoseFile), engineDose);
    EXPECT_TRUE(HiddenEntries(fp.dir).empty()) << HiddenEntries(fp.dir).front();
}

TEST(KXRRun, AutoCloseEndsWithOk) {
    ScopedEnv env(Clock);
    FastProject fp;
    TKXRRun run(Settings());
    // Set before Start. The test makes no Close call of its own, so the result can only come from
    // the run closing itself.
    run.SetAutoClose(true);
    ASSERT_TRUE(run.Start(*fp.project));
    Drive(run);
    EXPECT_EQ(run.status(), ssStop) << LogOf(run);
    EXPECT_EQ(run.Result(), KXRResult::Ok);
}

TEST(KXRRun, CoarseRunRefinesTheDoseToTheCTGrid) {
    ScopedEnv env(Clock);
    FastProject fp({200, 200, 100, 0.1, 0.1, 0.3}, true, false);
    // The same project is run twice, without and with the worker thread, and both runs have to
    // meet the same numbers.
    for (bool worker : {false, true}) {
        SCOPED_TRACE(worker);
        // A recorded run leaves its segments inactive: the next one activates them again.
        for (Segments seg : {Segments::s2, Segments::s3}) fp.project->SimData.Setup(seg).Active = true;
        KXRRunSettings s = Settings();
        s.workerThread = worker;
        TKXRRun run(s);
        ASSERT_TRUE(run.Start(*fp.project)) << LogOf(run);
        std::string coarseDose;
        // Keeps the coarse dose before the finish; each tick in this state reads the same complete
        // file again, which does no harm.
        Drive(run, [&] {
            if (run.Phase() == KXRPhase::Engine && run.status() == ssStop)
                coarseDose = Bytes(run.GetSimFolderPath() / kxr::DoseFile);
            return false;
        });
        const std::string log = LogOf(run);
        ASSERT_EQ(run.status(), ssStop) << log;
        EXPECT_TRUE(run.ReSegFlg);
        // 200 voxels of 0.1 become 80 of 0.25, a factor of 2.5 in x and y with the same extent of
        // 20. In z the 100 voxels of 0.3 stay, with a factor of 1.
        EXPECT_TRUE(Contains(log, "Voxel volume growing factors (x,y,z): 2.50, 2.50, 1.00")) << log;
        EXPECT_TRUE(Contains(log, "The number of voxels of the segmented CT are (x,y,z): 80, 80, 100")) << log;
        const auto& r = run.ResegParams();
        EXPECT_EQ(r.nSizeX * r.nSizeY * r.nSizeZ, 80 * 80 * 100);
        ASSERT_EQ(coarseDose.size(), 80u * 80u * 100u * 16u);
        ASSERT_EQ(fs::file_size(fp.dir / "proj-dose.bin"), 200u * 200u * 100u * 16u);
        // Trilinear interpolation of the coarse grid (the volumes' convention:
        // fine voxel i samples coarse index i x 0.1 / 0.25), on interior voxels.
        const std::string fine = Bytes(fp.dir / "proj-dose.bin");
        // Reads one voxel of the 80 x 80 x 100 grid, x running fastest: 6400 voxels make a slice
        // and 80 a row. A record has 16 bytes and its first 8 are the value compared here. memcpy
        // avoids an unaligned read from the string.
        auto coarse = [&](int i, int j, int k) {
            double v;
            std::memcpy(&v, coarseDose.data() + (size_t(k) * 6400 + size_t(j) * 80 + i) * 16, 8);
            return v;
        };
        int checked = 0;
        // Three slices with 5 rows (10 to 158) and 7 columns (10 to 184) give 105 points, above
        // the 50 demanded below.
        for (int k : {10, 50, 90})
            for (int j = 10; j < 190; j += 37)
                for (int i = 10; i < 190; i += 29) {
                    // For i = 39 this gives 3.9 / 0.25 = 15.6, so the neighbours are 15 and 16
                    // with weights 0.4 and 0.6. The largest i, 184, gives 73.6, so i0 + 1 stays
                    // inside the 80 coarse voxels.
                    const double x = i * 0.1 / 0.25, y = j * 0.1 / 0.25;
                    // If rounding puts x just below a whole number, floor takes the cell before it
                    // with a weight near 1 for the upper neighbour, and the result is practically
                    // the same.
                    const int i0 = int(std::floor(x)), j0 = int(std::floor(y));
                    const double fx = x - i0, fy = y - j0;
                    // Only x and y are mixed: the z factor is 1, so fine slice k is coarse slice k
                    // and the trilinear formula loses its third direction.
                    const double want = (1 - fx) * (1 - fy) * coarse(i0, j0, k) + fx * (1 - fy) * coarse(i0 + 1, j0, k) +
                                        (1 - fx) * fy * coarse(i0, j0 + 1, k) + fx * fy * coarse(i0 + 1, j0 + 1, k);
                    double got;
                    std::memcpy(&got, fine.data() + (size_t(k) * 40000 + size_t(j) * 200 + i) * 16, 8);
                    // The tolerance is relative for values above 1 and absolute below, so a dose
                    // near zero does not ask for an impossible precision.
                    EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::abs(want))) << i << " " << j << " " << k;
                    ++checked;
                }
        EXPECT_GT(checked, 50);
        run.Close();
    }
}

TEST(KXRRun, AlreadyCoarseGeometryIsUsedUnchanged) {
    ScopedEnv env(Clock);
    // Voxels of 1 in x and y, against the 0.25 that the coarse run above arrives at, leave nothing
    // to enlarge.
    FastProject fp({4, 4, 3, 1, 1, 1}, true);
    TKXRRun run(Settings());
    ASSERT_TRUE(run.Start(*fp.project));
    Drive(run);
    const std::string log = LogOf(run);
    ASSERT_EQ(run.status(), ssStop) << log;
    // The run still succeeds, and the flag tells that no refinement back to the CT grid was
    // needed.
    EXPECT_FALSE(run.ReSegFlg);
    EXPECT_TRUE(Contains(log, "The simulation geometry is already coarse and has been not modified")) << log;
    EXPECT_TRUE(Contains(log, "proj.vox")) << log;
}

TEST(KXRRun, EngineFaultsEndInError) {
    struct Case {
        const char* fault;
        const char* line;
    };
    const std::vector<Case> table = {
        {"pkxr_no_dose", "Error: KXR unexpected"},
        {"pkxr_partial_cp", "Error: KXR unexpected"},
        {"pkxr_short_dose", "Error: KXR unexpected"},
        {"pkxr_progress_unreadable", "Error: KXR unexpected"},
        {"prekxr_exit1", "Error: Error found while executing preKXR"},
        {"tarvex_no_dynsq", "Error: KXR unexpected"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.fault);
        // Clock is constant and shared by all tests, so the fault goes into a copy.
        auto vars = Clock;
        vars["STANDIN_FAULT"] = c.fault;
        ScopedEnv env(vars);
        FastProject fp;
        // Two control points, so a run that stops at the first one shows.
        ASSERT_TRUE(fp.project->Linac().AddField());
        // Planted so that a failed run can be seen to leave an existing result alone.
        vtest::writeFile(fp.dir / "proj-dose.bin", "older dose");
        TKXRRun run(Settings());
        // The return value is left out on purpose of the checks: the status and the log below
        // judge the run wherever it failed.
        run.Start(*fp.project);
        Drive(run);
        const std::string log = LogOf(run);
        EXPECT_EQ(run.status(), ssError) << log;
        EXPECT_TRUE(run.Ended());
        EXPECT_TRUE(Contains(log, c.line)) << log;
        // After an error the way out is Reset or Close; Exit belongs to a finished run only.
        EXPECT_FALSE(run.ExitEnabled());
        EXPECT_TRUE(run.ResetEnabled());
        // The older dose survives; the log is kept.
        EXPECT_EQ(Bytes(fp.dir / "proj-dose.bin"), "older dose");
        EXPECT_TRUE(Contains(Bytes(fp.dir / "projs3.log"), c.line));
        run.Close();
        EXPECT_FALSE(fs::exists(run.GetSimFolderPath()));
    }
}

TEST(KXRRun, HangingEngineIsStoppedByReset) {
    auto vars = Clock;
    vars["STANDIN_FAULT"] = "pkxr_hang";
    ScopedEnv env(vars);
    FastProject fp;
    TKXRRun run(Settings());
    ASSERT_TRUE(run.Start(*fp.project));
    // Waits for a first output report as well as the running status, so the reset meets an engine
    // that is fully under way.
    Drive(run, [&] { return run.status() == ssRunning && run.OutReportCount > 0; });
    ASSERT_EQ(run.status(), ssRunning) << LogOf(run);
    EXPECT_TRUE(run.EngineRunning());
    ASSERT_TRUE(run.Reset());
    EXPECT_EQ(run.status(), ssReset);
    EXPECT_EQ(run.Result(), KXRResult::Abort);
    EXPECT_FALSE(run.ProgramRunning());
    EXPECT_TRUE(Contains(LogOf(run), "*** Simulation reset "));
    // A reset run keeps its log in memory only; the file is written by a finish or an error.
    EXPECT_FALSE(fs::exists(fp.dir / "projs3.log"));
    run.Close();
    // Close after a reset does not turn Abort into Cancel, so the caller still learns that the run
    // was reset.
    EXPECT_EQ(run.Result(), KXRResult::Abort);
    EXPECT_FALSE(fs::exists(run.GetSimFolderPath()));
}

TEST(KXRRun, ResetInEachStateStopsItsProgram) {
    struct Case {
        const char* fault;
        KXRPhase phase;
        SimulationStatus status;
    };
    // Each hang holds the run in one phase, where it can be caught in a steady state. The last row
    // has no hang: it checks that a run which already ended in an error can still be reset.
    const std::vector<Case> table = {
        {"prekxr_hang", KXRPhase::Preprocessor, ssInit},
        {"tarvex_hang", KXRPhase::Tarvex, ssInit},
        {"pkxr_hang", KXRPhase::Engine, ssRunning},
        {"pkxr_no_dose", KXRPhase::Ended, ssError},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.fault);
        auto vars = Clock;
        vars["STANDIN_FAULT"] = c.fault;
        ScopedEnv env(vars);
        FastProject fp;
        TKXRRun run(Settings());
        ASSERT_TRUE(run.Start(*fp.project));
        Drive(run, [&] { return run.Phase() == c.phase && run.status() == c.status; });
        // Drive also returns on an unexpected end or after its two minutes, so the state is
        // confirmed before it is reset.
        ASSERT_EQ(run.Phase(), c.phase) << LogOf(run);
        ASSERT_EQ(run.status(), c.status);
        ASSERT_TRUE(run.Reset());
        EXPECT_EQ(run.status(), ssReset);
        EXPECT_EQ(run.Result(), KXRResult::Abort);
        EXPECT_FALSE(run.ProgramRunning());
        EXPECT_FALSE(run.TimerEnabled());
        // A late tick must neither revive the run nor turn its status into an error.
        run.tick(1000);
        EXPECT_EQ(run.status(), ssReset);
        run.Close();
        EXPECT_FALSE(fs::exists(run.GetSimFolderPath()));
    }
}

TEST(KXRRun, CloseWhileRunningLeavesNoEngineNorFolder) {
    auto vars = Clock;
    vars["STANDIN_FAULT"] = "pkxr_hang";
    ScopedEnv env(vars);
    FastProject fp;
    TKXRRun run(Settings());
    ASSERT_TRUE(run.Start(*fp.project));
    // Unlike the reset test, Close comes directly on a running engine. It has to end the program
    // before it can clear away the folder the program works in.
    Drive(run, [&] { return run.status() == ssRunning; });
    ASSERT_TRUE(run.EngineRunning());
    run.Close();
    EXPECT_FALSE(run.ProgramRunning());
    // Cancel, not Abort: only a reset gives Abort.
    EXPECT_EQ(run.Result(), KXRResult::Cancel);
    EXPECT_FALSE(fs::exists(run.GetSimFolderPath()));
    EXPECT_FALSE(fs::exists(fp.dir / "proj-dose.bin"));
}

TEST(KXRRun, PreparationFailures) {
    struct Case {
        const char* name;
        std::function<void(FastProject&)> spoil;
        const char* line;
    };
    // Each entry damages a complete project in one place, and the expected line names the step
    // that notices it. The first error therefore has to stop the preparation, or a later message
    // would hide the cause.
    const std::vector<Case> table = {
        {"unsupported linac", [](FastProject& fp) { fp.project->Linac().Id = 2; },
         "Error: The Linac model is not supported"},
        {"missing source",
         [](FastProject& fp) {
             fs::remove(fp.dir / "projs1.IAEAheader");
             fs::remove(fp.dir / "projs1.IAEAphsp");
         },
         "Error: Unable to create the KXR input file"},
        {"no segmentation", [](FastProject& fp) { fs::remove(fp.dir / "proj.seg"); },
         "Error: Error loading segmentation file. Possible cause: The voxelized geometry has not been generated"},
        {"no voxel files", [](FastProject& fp) { fs::remove(fp.dir / "Density.bin"); },
         "Error: Unable to copy density.bin to simulation folder. Possible cause: The voxelized geometry has been not "
         "generated"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        ScopedEnv env(Clock);
        FastProject fp;
        // Applied to a finished project but before Start, so the runner meets the damage when it
        // first reads the files.
        c.spoil(fp);
        TKXRRun run(Settings());
        run.Start(*fp.project);
        // If Start has already ended the run this returns at once; a failure found in a later step
        // is reached by ticking. One body thus serves both kinds.
        Drive(run);
        const std::string log = LogOf(run);
        EXPECT_EQ(run.status(), ssError) << log;
        EXPECT_TRUE(run.Ended());
        EXPECT_TRUE(Contains(log, c.line)) << log;
        // No Close was called: a failed preparation removes its folder itself, while after an
        // engine fault it stays until Close.
        EXPECT_FALSE(fs::exists(run.GetSimFolderPath())) << log;
        EXPECT_FALSE(fs::exists(fp.dir / "proj-dose.bin"));
    }
}

TEST(KXRRun, MissingRuntimeLibraryOnlyLogs) {
    ScopedEnv env(Clock);
    FastProject fp;
    KXRRunSettings s = Settings();
    s.runtimeLibrary = "libmissing.so";
    TKXRRun run(s);
    ASSERT_TRUE(run.Start(*fp.project));
    Drive(run);
    // The line is written as an error, yet the run finishes, because the copy of this library is
    // not a condition for starting the engine.
    EXPECT_EQ(run.status(), ssStop) << LogOf(run);
    EXPECT_TRUE(Contains(LogOf(run), "Error: Unable to copy libmissing.so to simulation folder")) << LogOf(run);
}

TEST(KXRRun, SecondRunStartsFromAnEmptyFolder) {
    ScopedEnv env(Clock);
    FastProject fp;
    {
        // The run goes out of scope without Close, which leaves its simulation folder behind for
        // the second run to meet.
        TKXRRun run(Settings());
        ASSERT_TRUE(run.Start(*fp.project));
        Drive(run);
        ASSERT_EQ(run.status(), ssStop);
    }
    // The folder of the first run is still there with its dose.
    ASSERT_TRUE(fs::exists(fp.dir / "KXRProc" / kxr::DoseFile));
    // Removed so that a dose found at the end could only come from the second run. The engine
    // writes none this time; if the old folder were not emptied first, the dose left in it would
    // pass for a new result.
    fs::remove(fp.dir / "proj-dose.bin");
    auto vars = Clock;
    vars["STANDIN_FAULT"] = "pkxr_no_dose";
    ScopedEnv fault(vars);
    TKXRRun run(Settings());
    ASSERT_TRUE(run.Start(*fp.project));
    Drive(run);
    EXPECT_EQ(run.status(), ssError) << LogOf(run);
    EXPECT_FALSE(fs::exists(fp.dir / "proj-dose.bin"));
}

// ---- transitions against fake programs

namespace {

struct FakeProgram {
    int runTicks = 0; // IsRunning answers true this many times
    int code = 0;
    bool start = true;
    std::function<void(const ChildProcessOptions&)> effect; // what it leaves when it ends
};

// Stands in for a child process without starting one. Time is counted in calls of IsRunning, and
// the files a real program would write appear at the moment the fake one ends, so a transition can
// be tested tick by tick.
class FakeProcess : public IEngineProcess {
public:
    FakeProcess(FakeProgram p, ChildProcessOptions o) : p_(std::move(p)), o_(std::move(o)) {}
    bool IsRunning() override {
        // A terminated program never reaches its effect, so it leaves none of its files behind.
        if (terminated_) return false;
        // With runTicks = 2 the first two calls answer true and the third ends the program; with 0
        // it has ended by the first call.
        if (p_.runTicks-- > 0) return true;
        // The runner may ask again after the end; the flag lets the output and the effect happen
        // once only.
        if (!ended_) {
            ended_ = true;
            vtest::writeFile(o_.stdoutFile, "fake output\n");
            if (p_.effect) p_.effect(o_);
        }
        return false;
    }
    ExitStatus Status() const override {
        ExitStatus s;
        // Termination wins over a normal exit, also when the program had already ended by itself.
        s.kind = terminated_ ? ExitStatus::Kind::Terminated : ExitStatus::Kind::Exited;
        s.code = p_.code;
        return s;
    }
    // Gives success and adds no text; the output goes through stdoutFile instead.
    bool ReadFromStdOut(std::string&, bool) override { return true; }
    std::optional<int64_t> CpuTimeMs() override { return 0; }
    void Terminate() override { terminated_ = true; }

private:
    FakeProgram p_;
    ChildProcessOptions o_;
    bool ended_ = false;
    bool terminated_ = false;
};

void Leave(const fs::path& dir, const std::vector<std::string>& names, const std::string& text = "x") {
    for (const auto& n : names) vtest::writeFile(dir / n, text);
}

// Ends at the first poll with exit code 0 and leaves one small file for each data extension,
// enough for the runner to go on to the next step.
FakeProgram GoodPre() {
    FakeProgram p;
    p.effect = [](const ChildProcessOptions& o) {
        for (const char* ext : kxr::DataExtensions) Leave(o.workDir, {std::string(kxr::FilePrefix) + ext});
    };
    return p;
}

// An empty progress text leaves no progress file and a negative size no dose file, while a size of
// 0 would leave an empty one. The process counts as running for two polls before it ends with the
// code.
FakeProgram Engine(const std::string& progress, int64_t doseBytes, int code) {
    FakeProgram p;
    p.runTicks = 2;
    p.code = code;
    // Captured by value, because the effect is called long after this function has returned.
    p.effect = [=](const ChildProcessOptions& o) {
        Leave(o.workDir, {kxr::InitMarker});
        if (!progress.empty()) vtest::writeFile(o.workDir / kxr::ProgressFile, progress + "\n");
        // Only the size matters to the cases built on this, so the content is plain zero bytes.
        if (doseBytes >= 0) vtest::writeFile(o.workDir / kxr::DoseFile, std::string(size_t(doseBytes), '\0'));
    };
    return p;
}

} // namespace

TEST(KXRRun, EndJudgementTable) {
    struct Case {
        const char* name;
        FakeProgram engine;
        bool engineStarts;
        SimulationStatus want;
        const char* line;
    };
    // 768 bytes: the 4 x 4 x 3 grid of the default project with 16 bytes for each voxel.
    const int64_t whole = 4 * 4 * 3 * 16;
    // The five rows after the first each change one argument of the completed one, so each shows
    // that a single missing sign of success is enough for an error. Progress, dose file, its size
    // and the exit code must all be right. The last row does not get as far as an engine.
    const std::vector<Case> table = {
        {"completed", Engine("1 0 2.0 4000 1.5", whole, 0), true, ssStop, "*** Simulation finished successfully "},
        {"no progress read", Engine("", whole, 0), true, ssError, "Error: KXR unexpected"},
        {"last control point missing", Engine("0 0 2.0 4000 1.5", whole, 0), true, ssError, "Error: KXR unexpected"},
        {"no dose file", Engine("1 0 2.0 4000 1.5", -1, 0), true, ssError, "Error: KXR unexpected"},
        {"short dose file", Engine("1 0 2.0 4000 1.5", whole / 2, 0), true, ssError, "Error: KXR unexpected"},
        {"exit code 3", Engine("1 0 2.0 4000 1.5", whole, 3), true, ssError, "Error: KXR unexpected"},
        {"engine not started", Engine("", -1, 0), false, ssError, "Error: Unable to execute KXR"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        ScopedEnv env(Clock);
        FastProject fp;
        KXRRunSettings s = Settings();
        // Takes the place of the real launch and picks the fake by file name, as the runner starts
        // all its programs through this one function.
        s.launch = [&](const ChildProcessOptions& o, std::string& error) -> std::unique_ptr<IEngineProcess> {
            const std::string name = o.program.filename().string();
            if (name == kxr::PreprocessorProgram) return std::make_unique<FakeProcess>(GoodPre(), o);
            if (name == "tarvex") {
                FakeProgram t;
                t.effect = [](const ChildProcessOptions& o2) { Leave(o2.workDir, {"DynSQ.in"}); };
                return std::make_unique<FakeProcess>(t, o);
            }
            // A null process together with an error text is how a launch reports that the program
            // did not start.
            if (!c.engineStarts) {
                error = "cannot start";
                return nullptr;
            }
            return std::make_unique<FakeProcess>(c.engine, o);
        };
        TKXRRun run(s);
        ASSERT_TRUE(run.Start(*fp.project)) << LogOf(run);
        // No sleeping here: each tick passes the full interval the runner asked for, and the fakes
        // count polls instead of time. The bound of 50 keeps a stuck transition from looping
        // forever.
        for (int i = 0; i < 50 && !run.Ended(); ++i) run.tick(run.TimerInterval());
        const std::string log = LogOf(run);
        EXPECT_TRUE(run.Ended()) << log;
        EXPECT_EQ(run.status(), c.want) << log;
        EXPECT_TRUE(Contains(log, c.line)) << log;
        // The project gets a dose exactly in the one row that succeeds.
        EXPECT_EQ(fs::exists(fp.dir / "proj-dose.bin"), c.want == ssStop);
    }
}

TEST(KXRRun, ProgressFileUnreadableIsLoggedOnce) {
    ScopedEnv env(Clock);
    FastProject fp;
    KXRRunSettings s = Settings();
    bool stop = false;
    s.launch = [&](const ChildProcessOptions& o, std::string&) -> std::unique_ptr<IEngineProcess> {
        const std::string name = o.program.filename().string();
        if (name == kxr::PreprocessorProgram) return std::make_unique<FakeProcess>(GoodPre(), o);
        FakeProgram p;
        // This fake leaves no files at all, and the run still goes on to the engine: a missing
        // DynSQ.in does not hold it back at this point.
        if (name == "tarvex") return std::make_unique<FakeProcess>(p, o);
        // Far more polls than the 20 ticks below can use up, so the engine stays alive throughout.
        p.runTicks = 1000000;
        // A folder where the file should be cannot be read as a file.
        fs::create_directories(o.workDir / kxr::ProgressFile);
        return std::make_unique<FakeProcess>(p, o);
    };
    TKXRRun run(s);
    ASSERT_TRUE(run.Start(*fp.project));
    for (int i = 0; i < 20 && !stop; ++i) run.tick(run.TimerInterval());
    const std::string log = LogOf(run);
    const std::string line = "Unable to open progress file: " + (run.GetSimFolderPath() / kxr::ProgressFile).string();
    const auto first = log.find(line);
    // An ASSERT, because the search for a second copy starts at first + 1 and makes sense only
    // when there is a first.
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);
    EXPECT_TRUE(run.ProgrError);
    // An unreadable progress file does not end a run whose engine is alive; it is judged when the
    // engine ends.
    EXPECT_EQ(run.status(), ssRunning);
    run.Close();
}

TEST(KXRRun, MacroPathRunsAndWritesItsConsoleBlock) {
    ScopedEnv env(Clock);
    FastProject fp;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    ui.SetMacroMode(true);
    KXRRunSettings s = Settings();
    // Auto_Process does its own waiting, so the scale has to go into the settings here instead of
    // being applied by Drive.
    s.timeScale = Scale;
    TKXRRun run(s);
    // Returns only when the run is over, so everything below can be checked at once.
    EXPECT_EQ(run.Auto_Process(*fp.project), TKXRRun::AutoResult::Ok);
    EXPECT_EQ(run.status(), ssStop);
    EXPECT_TRUE(fs::exists(fp.dir / "proj-dose.bin"));
    EXPECT_TRUE(fs::exists(fp.dir / "projs3.log"));
    // The macro path clears away the simulation folder itself; no Close is needed.
    EXPECT_FALSE(fs::exists(fp.dir / "KXRProc"));
    const std::string console = ui.ConsoleLog.Text();
    for (const char* line : {"KXR simulation", "Initializing...", "See the log file for details",
                             "KXR simulation...OK"})
        EXPECT_TRUE(Contains(console, line)) << line << "\n" << console;
    // Emptied so that the OK line of this run cannot be mistaken for one from the failing run.
    ui.ConsoleLog.Clear();
    // A failing run reports its error on the console.
    auto vars = Clock;
    vars["STANDIN_FAULT"] = "pkxr_no_dose";
    ScopedEnv fault(vars);
    // The recorded run left its segments inactive.
    for (Segments seg : {Segments::s2, Segments::s3}) fp.project->SimData.Setup(seg).Active = true;
    TKXRRun failing(s);
    EXPECT_EQ(failing.Auto_Process(*fp.project), TKXRRun::AutoResult::Error);
    EXPECT_TRUE(Contains(ui.ConsoleLog.Text(), "Error: KXR unexpected")) << ui.ConsoleLog.Text();
    EXPECT_FALSE(Contains(ui.ConsoleLog.Text(), "KXR simulation...OK"));
    // The folder goes after a failure too; what remains for the user is the text on the console.
    EXPECT_FALSE(fs::exists(fp.dir / "KXRProc"));
    // Outside macro mode nothing happens.
    ui.SetMacroMode(false);
    TKXRRun none(s);
    EXPECT_EQ(none.Auto_Process(*fp.project), TKXRRun::AutoResult::Error);
    // Still Idle: the call is turned down before anything is prepared, and the Error result is not
    // the outcome of a run.
    EXPECT_EQ(none.Phase(), KXRPhase::Idle);
}

namespace {

// Asks for the macro's abort once `marker` exists.
class AbortingUi : public HeadlessUiServices {
public:
    fs::path marker;
    // Hooks into the wait that Auto_Process uses, so the abort arrives in the middle of a run
    // without a second thread.
    void WaitUntil(const std::function<bool()>& done, const std::function<void()>& step, int64_t periodMs) override {
        HeadlessUiServices::WaitUntil(
            done,
            [&] {
                // Looked at before the step, so the step that follows already finds the request.
                if (fs::exists(marker)) SetMacroAbortRequested(true);
                // The step may be an empty function, and calling one would throw.
                if (step) step();
            },
            periodMs);
    }
};

} // namespace

TEST(KXRRun, MacroAbortEndsTheRunThroughTheResetPath) {
    auto vars = Clock;
    vars["STANDIN_FAULT"] = "pkxr_hang";
    ScopedEnv env(vars);
    FastProject fp;
    AbortingUi ui;
    ScopedUiServices scope(ui);
    ui.SetMacroMode(true);
    // A file inside the simulation folder, so the request cannot come before the run has got as
    // far as writing it. With a hanging engine the run would not end by itself first.
    ui.marker = fp.dir / "KXRProc" / kxr::InitMarker;
    KXRRunSettings s = Settings();
    s.timeScale = Scale;
    TKXRRun run(s);
    EXPECT_EQ(run.Auto_Process(*fp.project), TKXRRun::AutoResult::Aborted);
    // ssReset, not ssError: the abort takes the same way as a reset by the user, which also ends
    // the program and leaves no dose.
    EXPECT_EQ(run.status(), ssReset);
    EXPECT_FALSE(run.ProgramRunning());
    EXPECT_TRUE(Contains(ui.ConsoleLog.Text(), "Abort command received!")) << ui.ConsoleLog.Text();
    EXPECT_FALSE(Contains(ui.ConsoleLog.Text(), "KXR simulation...OK"));
    EXPECT_FALSE(fs::exists(fp.dir / "KXRProc"));
    EXPECT_FALSE(fs::exists(fp.dir / "proj-dose.bin"));
    ui.SetMacroAbortRequested(false);
}

// A real fast engine that writes megabytes of output around its summary: the
// run completes, and its log keeps a bounded head and tail of the output
// with the count of the bytes left out.
TEST(KXRRun, AChattyEngineCompletesWithABoundedLog) {
    // 6 x 1048576 = 6291456 bytes.
    constexpr int64_t Chatter = 6 << 20;
    auto vars = Clock;
    vars["STANDIN_FAULT"] = "chatty";
    vars["STANDIN_CHATTER_BYTES"] = std::to_string(Chatter);
    ScopedEnv env(vars);
    FastProject fp;
    TKXRRun run(Settings());
    ASSERT_TRUE(run.Start(*fp.project)) << LogOf(run);
    Drive(run);
    const std::string log = LogOf(run);
    // The message is cut to 4000 characters to keep a failure readable.
    ASSERT_EQ(run.status(), ssStop) << log.substr(0, 4000);
    EXPECT_TRUE(fs::exists(fp.dir / "proj-dose.bin"));
    // Read before Close, which removes the folder with the engine's output.
    const std::string output = Bytes(run.GetSimFolderPath() / kxr::EngineOutput);
    // Makes sure that the engine really was chatty; a short output would fit into the log and
    // prove nothing about the bound.
    ASSERT_GT(output.size(), static_cast<std::size_t>(Chatter));
    // Twice the head and tail leaves room for the runner's own lines and is still far from the
    // whole output if nothing were cut.
    EXPECT_LT(log.size(), 2 * (LogOutputHeadBytes + LogOutputTailBytes));
    std::vector<std::string> saved;
    ASSERT_TRUE(ReadTextLines(fp.dir / "projs3.log", saved));
    EXPECT_EQ(saved, run.Log());
    // One marker; what it leaves out is the output less at most a head and a tail.
    const std::string mark = "> \u2026 ";
    const auto at = log.find(mark);
    ASSERT_NE(at, std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(log.find(mark, at + 1), std::string::npos);
    // stoull stops at the first character that is not a digit, so only the count after the mark is
    // taken.
    const uint64_t left = std::stoull(log.substr(at + mark.size()));
    // The length is in bytes: 16 for the words with their spaces, 3 for the ellipsis in UTF-8 and
    // 1 for the line break make 20.
    EXPECT_EQ(log.substr(log.find(' ', at + mark.size()), 20), " bytes left out \u2026\n");
    // Also a condition for the next line, where the unsigned difference would wrap round if more
    // were left out than was written.
    EXPECT_LT(left, output.size());
    EXPECT_LE(output.size() - left, LogOutputHeadBytes + LogOutputTailBytes);
    // The first line of the output and its last are there, each once, and
    // the finish follows the output.
    const std::vector<std::string> lines = SplitTextLines(output);
    ASSERT_GT(lines.size(), 2u);
    for (const std::string& l : {lines.front(), lines.back()}) {
        // The line breaks on both sides make it match a whole line, not a part of a longer one.
        const auto first = log.find("\n" + l + "\n");
        EXPECT_NE(first, std::string::npos) << l;
        EXPECT_EQ(log.find("\n" + l + "\n", first + 1), std::string::npos) << l;
    }
    EXPECT_LT(log.find("\n" + lines.back() + "\n"), log.find("*** Simulation finished successfully "));
    // The summary lay in the part left out.
    EXPECT_EQ(log.find("pKXR finished"), std::string::npos);
    run.Close();
}
