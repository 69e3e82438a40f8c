// The dose loading progress: the window's model on its ticks and the load of
// a dose volume as a process engine under the file progress sink.
#include "dose/DoseReport.h"
#include "dose/FileProgress.h"
#include "dose/ProjectVolumes.h"
#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace voren;
namespace fs = std::filesystem;

namespace {

using M = TFileProgressModel;

struct TickCase {
    const char* what;
    M::Sample sample;
    const char* caption;
    int64_t barMax, barPos;
    int frame;
    bool done;
    int result;
};

// A phantom project of 4 x 2 x 3 voxels with (optionally) its dose report.
struct Phantom {
    vtest::TempDir dir;
    ProjectVolumeInfo info;
    explicit Phantom(bool withDose) {
        info.Path = dir.path().string();
        info.Id = "PRJ";
        info.Model = 0;
        info.Grid = {-2, 2, -1, 1, 0, 3};
        info.Nx = 4;
        info.Ny = 2;
        info.Nz = 3;
        info.FieldWeights = {1.0};
        if (!withDose) return;
        const DoseReportGrid g{4, 2, 3, -2, -1, 0, 1, 1, 1};
        EXPECT_TRUE(WriteTallyReport(dir / "PRJ-dose.f0", g, std::vector<double>(24, 1.0),
                                     std::vector<double>(24, 0.02), 100));
    }
    std::unique_ptr<TDosVolume> Volume(KindOfData kind = kodRaw) const {
        auto v = std::make_unique<TDosVolume>(info.Path, info.Id, info.Grid, info.Nx, info.Ny, info.Nz, kind);
        v->LoadInfo = DoseLoadInfo{info.Model, info.FieldWeights};
        return v;
    }
};

} // namespace

TEST(FileProgressModel, StartAndTicks) {
    M m;
    const M::View start = m.Start("Loading the 3D dose distribution", 2000);
    EXPECT_EQ(start.Caption, "Loading the 3D dose distribution... 0%");
    EXPECT_EQ(start.BarMax, 2000);
    EXPECT_EQ(start.BarPos, 0);
    EXPECT_EQ(start.Frame, 3);
    EXPECT_FALSE(start.Done);
    // Ticks in order on one load: each row follows the rows before it.
    const TickCase ticks[] = {
        {"a quarter", {false, 500, 2000, 0}, "Loading the 3D dose distribution... 25.0 %", 2000, 500, 3, false, 0},
        {"a fraction of a voxel", {false, 900.7, 2000, 0}, "Loading the 3D dose distribution... 45.0 %", 2000,
         900, 4, false, 0},
        {"a larger load than announced", {false, 1000, 4000.5, 0}, "Loading the 3D dose distribution... 25.0 %",
         4000, 1000, 3, false, 0},
        {"a smaller size keeps the bar", {false, 1200, 100, 0}, "Loading the 3D dose distribution... 30.0 %",
         4000, 1200, 4, false, 0},
        {"beyond the bar", {false, 5000, 4000, 0}, "Loading the 3D dose distribution... 100.0 %", 4000, 4000, 3,
         false, 0},
        {"an error while running", {false, 3000, 4000, 10}, "Loading the 3D dose distribution... 75.0 %", 4000,
         3000, 4, true, M::ResultAbort},
    };
    for (const TickCase& c : ticks) {
        SCOPED_TRACE(c.what);
        const M::View v = m.Tick(c.sample);
        EXPECT_EQ(v.Caption, c.caption);
        EXPECT_EQ(v.BarMax, c.barMax);
        EXPECT_EQ(v.BarPos, c.barPos);
        EXPECT_EQ(v.Frame, c.frame);
        EXPECT_EQ(v.Done, c.done);
        EXPECT_EQ(v.Result, c.result);
    }
}

TEST(FileProgressModel, AStoppedLoadClosesWithItsResultAndNothingElse) {
    for (int32_t error : {0, 2, 10}) {
        SCOPED_TRACE(error);
        M m;
        m.Start("Loading the 3D dose uncertainties", 10);
        m.Tick({false, 4, 10, 0});
        const M::View v = m.Tick({true, 9, 10, error});
        EXPECT_TRUE(v.Done);
        EXPECT_EQ(v.Result, error == 0 ? M::ResultOk : M::ResultAbort);
        EXPECT_EQ(v.Caption, "Loading the 3D dose uncertainties... 40.0 %"); // as the last tick left it
        EXPECT_EQ(v.BarPos, 4);
        EXPECT_EQ(v.Frame, -1);
    }
    // Started again, it begins anew.
    M m;
    m.Start("A", 10);
    m.Tick({false, 10, 10, 0});
    const M::View again = m.Start("B", 0);
    EXPECT_EQ(again.Caption, "B... 0%");
    EXPECT_EQ(again.BarMax, 1);
    EXPECT_EQ(again.Frame, 3);
}

TEST(FileProgressModel, OtherEnginesShowTheirPosition) {
    TProcessEngine e("Work", true);
    e.Position = 37.5;
    const M::Sample s = M::SampleOf(e);
    EXPECT_FALSE(s.Stoped);
    EXPECT_DOUBLE_EQ(s.Progress, 37.5);
    EXPECT_DOUBLE_EQ(s.MaxSize, 100);
    EXPECT_EQ(s.Error, 0);
}

TEST(DoseLoadEngine, PublishesTheProgressAndTheErrorOfTheLoad) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    {
        Phantom p(true);
        auto vol = p.Volume();
        TDoseLoadEngine engine("Loading the 3D dose distribution", *vol);
        ASSERT_EQ(engine.InitProcess(0, DirectProgressSink()), ProcessResult::Completed);
        EXPECT_EQ(engine.Error.load(), 0);
        EXPECT_TRUE(engine.Stoped.load());
        EXPECT_DOUBLE_EQ(engine.MaxSize.load(), 24.0);
        EXPECT_GT(engine.Progress.load(), 0.0);
        const M::Sample s = M::SampleOf(engine);
        EXPECT_TRUE(s.Stoped);
        EXPECT_EQ(s.Error, 0);
        EXPECT_FALSE(vol->OnProgress); // the volume no longer calls into the engine
        EXPECT_DOUBLE_EQ(vol->dose()[0], 1.0);
    }
    {
        Phantom p(false);
        auto vol = p.Volume();
        TDoseLoadEngine engine("Loading the 3D dose distribution", *vol);
        ASSERT_EQ(engine.InitProcess(0, DirectProgressSink()), ProcessResult::Completed);
        EXPECT_EQ(engine.Error.load(), 2); // no dose file of the phantom
        EXPECT_EQ(vol->Error, 2);
        EXPECT_EQ(M::SampleOf(engine).Error, 2);
    }
}

TEST(DoseLoadEngine, ProjectLoadsUseTheFileProgressSink) {
    struct Sink : IProgressSink {
        std::vector<std::string> titles;
        void Run(TProcessEngine& e) override {
            titles.push_back(e.Title);
            EXPECT_TRUE(dynamic_cast<TDoseLoadEngine*>(&e));
            e.Execute();
        }
    };
    struct Ui : HeadlessUiServices {
        Sink files, windows;
        IProgressSink& WindowProgress() override { return windows; }
        IProgressSink& FileProgress() override { return files; }
    } ui;
    ScopedUiServices scope(ui);
    Phantom p(true);
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = false, loadDose = true, loadUnc = true;
    ASSERT_TRUE(LoadProjectVolumes(p.info, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0));
    EXPECT_EQ(ui.files.titles,
              (std::vector<std::string>{"Loading the 3D dose distribution", "Loading the 3D dose uncertainties"}));
    EXPECT_TRUE(ui.windows.titles.empty());
}
