// Whole runs: simulation cores drive the stand-in engines in their process
// folders, then the results are merged, loaded back and the folders removed.
#include "dose/DosVolume.h"
#include "merge_support.h"
#include "phasespace/IAEAPhaseSpace.h"
#include "run_sim/sim_support.h"

#include <cmath>

using namespace voren;
namespace fs = std::filesystem;
using mtest::RecordingFeedback;

namespace {

constexpr double Scale = 0.01; // 1 engine second = 10 ms
const std::map<std::string, std::string> FastEngine = {
    {"STANDIN_TIME_SCALE", "0.01"}, {"STANDIN_FAULT", ""}, {"STANDIN_FAULT_PROC", ""}};

TSimParams Params(double hist, int32_t proc) {
    TSimParams sP;
    sP.sHist = hist;
    sP.sTime = 1e8;
    sP.uTime = 10;
    sP.ssMode = smHistories;
    sP.s1 = 12345 + proc;
    sP.s2 = 67890 + 7 * proc;
    return sP;
}

// Runs `n` cores one after the other to their end.
std::vector<std::unique_ptr<TSimCore>> RunCores(std::shared_ptr<SimRun> run, int n) {
    std::vector<std::unique_ptr<TSimCore>> cores;
    for (int k = 1; k <= n; ++k) {
        cores.push_back(simtest::MakeCore(run, k, n, Params(40000.0 * (k + 1), k)));
        cores.back()->ProcStart();
        simtest::Drive(*cores.back(), Scale, 3600000);
        EXPECT_EQ(cores.back()->subProcInfo.Status, ssStop) << simtest::LogText(*cores.back());
    }
    return cores;
}

std::vector<const TSimCore*> View(const std::vector<std::unique_ptr<TSimCore>>& cores) {
    std::vector<const TSimCore*> v;
    for (const auto& c : cores) v.push_back(c.get());
    return v;
}

} // namespace

TEST(RunRoad, DoseOfThreeProcessesIsMergedAndLoads) {
    vtest::TempDir tmp;
    simtest::ScopedEnv env(FastEngine);
    auto project = simtest::MakeProject(tmp / "project");
    auto run = simtest::MakeRun(*project);
    const auto cores = RunCores(run, 3);
    const TMergeRequest req = MergeRequestOf(View(cores));
    ASSERT_TRUE(req.DoseTally);
    ASSERT_EQ(req.Processes.size(), 3u);
    EXPECT_EQ(req.LogName, "projs3.log");
    for (const TMergeProcess& p : req.Processes) EXPECT_TRUE(p.lastSeedsRead) << "seeds read from the summary";
    std::string error;
    ASSERT_TRUE(WriteCombinedLog(req, error)) << error;
    RecordingFeedback fb;
    const TMergeOutcome out = IntegrateResults(req, fb);
    ASSERT_TRUE(out.Ok) << out.Message;

    // The merged dose from the three reports, weighted by their histories.
    std::vector<std::vector<std::pair<double, double>>> reports;
    double N = 0;
    for (const TMergeProcess& p : req.Processes) {
        reports.push_back(mtest::DataOf(p.Folder / req.ReportName));
        ASSERT_EQ(reports.back().size(), 48u);
        N += static_cast<double>(p.lastHist);
    }
    EXPECT_EQ(N, 40000.0 * (2 + 3 + 4));
    const auto merged = mtest::DataOf(tmp / "project" / "proj-dose.f0");
    ASSERT_EQ(merged.size(), 48u);
    TDosVolume dose((tmp / "project").string(), "proj", {-2, 2, -2, 2, 0, 3}, 4, 4, 3, kodRaw);
    dose.LoadFromVoxels();
    ASSERT_EQ(dose.Error, 0);
    for (size_t i = 0; i < 48; ++i) {
        double d = 0, u = 0;
        for (size_t k = 0; k < 3; ++k) {
            const double h = static_cast<double>(req.Processes[k].lastHist);
            d += h * reports[k][i].first;
            u += std::pow(h * reports[k][i].second, 2);
        }
        EXPECT_NEAR(merged[i].first, d / N, 6e-6 * d / N + 1e-300) << i;
        EXPECT_NEAR(merged[i].second, std::sqrt(u) / N, 6e-3 * std::sqrt(u) / N + 1e-300) << i;
        EXPECT_EQ(dose.dose()[i], merged[i].first) << i;
    }
    EXPECT_EQ(TDosVolume::ReadHistories(tmp / "project" / "proj-dose.f0"), N);
    const std::string log = vtest::readFile(tmp / "project" / "projs3.log");
    EXPECT_NE(log.find(" Simulation Process number: 3"), std::string::npos);
    EXPECT_NE(log.find("> Integrated dose report:"), std::string::npos);

    EXPECT_TRUE(RemoveProcessFoldersAfterMerge(out, req.Processes));
    for (const TMergeProcess& p : req.Processes) EXPECT_FALSE(fs::exists(p.Folder));
}

TEST(RunRoad, TallyPhaseSpacesOfTwoProcessesAreMerged) {
    vtest::TempDir tmp;
    simtest::ScopedEnv env(FastEngine);
    simtest::ProjectOptions o;
    o.s3 = false;
    auto project = simtest::MakeProject(tmp / "project", o);
    auto run = simtest::MakeRun(*project);
    const auto cores = RunCores(run, 2);
    const TMergeRequest req = MergeRequestOf(View(cores));
    ASSERT_FALSE(req.DoseTally);
    ASSERT_EQ(req.TallyPSFName, "tally");
    RecordingFeedback fb;
    const TMergeOutcome out = IntegrateResults(req, fb);
    ASSERT_TRUE(out.Ok) << out.Message;
    std::string joined;
    double particles = 0;
    for (const TMergeProcess& p : req.Processes) {
        joined += vtest::readFile(p.Folder / "tally.IAEAphsp");
        auto part = TIAEAPhaseSpace::Create(p.Folder, "tally");
        ASSERT_EQ(part->Error, 0) << part->ErrorMessage();
        particles += part->headerInfo.tot_particles;
    }
    EXPECT_GT(particles, 0);
    EXPECT_TRUE(vtest::readFile(tmp / "project" / "tally.IAEAphsp") == joined);
    auto m = TIAEAPhaseSpace::Create(tmp / "project", "tally");
    ASSERT_EQ(m->Error, 0) << m->ErrorMessage();
    EXPECT_TRUE(m->SizeMatches()) << m->SizeWarning();
    EXPECT_EQ(m->headerInfo.tot_particles, particles);
    EXPECT_EQ(m->SrcParticles, req.Processes[0].lastHist + req.Processes[1].lastHist);
}

TEST(RunRoad, ReportCutAfterTheRunFailsTheMergeAndKeepsEverything) {
    // A completed process whose report lost its end (a full disk while the
    // engine wrote it): the merge fails, nothing is replaced or removed.
    vtest::TempDir tmp;
    simtest::ScopedEnv env(FastEngine);
    auto project = simtest::MakeProject(tmp / "project");
    auto run = simtest::MakeRun(*project);
    const auto cores = RunCores(run, 3);
    const TMergeRequest req = MergeRequestOf(View(cores));
    const fs::path cut = req.Processes[1].Folder / req.ReportName;
    fs::resize_file(cut, fs::file_size(cut) / 2);
    const std::string cutText = vtest::readFile(cut);
    vtest::writeFile(tmp / "project" / "proj-dose.f0", "the dose of an earlier run\n");
    std::string error;
    ASSERT_TRUE(WriteCombinedLog(req, error)) << error;
    RecordingFeedback fb;
    const TMergeOutcome out = IntegrateResults(req, fb);
    EXPECT_FALSE(out.Ok);
    EXPECT_NE(out.Message.find(req.Processes[1].Folder.string()), std::string::npos) << out.Message;
    EXPECT_EQ(vtest::readFile(tmp / "project" / "proj-dose.f0"), "the dose of an earlier run\n");
    EXPECT_NE(vtest::readFile(tmp / "project" / "projs3.log")
                  .find("> Error: Unable to integrate simulation results"),
              std::string::npos);
    EXPECT_FALSE(RemoveProcessFoldersAfterMerge(out, req.Processes));
    for (const TMergeProcess& p : req.Processes)
        EXPECT_TRUE(fs::exists(p.Folder / req.ReportName)) << p.Folder;
    EXPECT_TRUE(vtest::readFile(cut) == cutText);
}
