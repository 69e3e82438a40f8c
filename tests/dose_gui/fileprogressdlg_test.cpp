// The dose loading progress window, offscreen: a dose load through it, a
// failed load that closes it with abort, the bar, caption and animation of a
// running load, and its screenshot.
#include "dose/DoseReport.h"
#include "dose/ProjectVolumes.h"
#include "dose/ui/FileProgressDlg.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/testsupport.h"
#include "support/uitest.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace voren;
using voren::dose::TFileProgressDlg;

namespace {

// UI services whose file progress is the window.
struct WindowUi : HeadlessUiServices {
    // The tests read LastResult() from this same sink once the load has returned.
    IProgressSink& FileProgress() override { return dose::FileProgressSink(); }
};

class FileProgressDlgTest : public vtest::UiFixture {
protected:
    WindowUi WinUi;
    // Declared after WinUi because members are destroyed in reverse order, so the scope ends while
    // the services it refers to still exist.
    ScopedUiServices WinScope{WinUi};

    // Describes a project of 4 x 2 x 3 voxels with edges of length 1 (x runs from -2 to 2 in 4
    // steps). Without withDose no report is written to the directory, which is what makes the load
    // fail.
    ProjectVolumeInfo Phantom(bool withDose) {
        ProjectVolumeInfo info;
        info.Path = dir.path().string();
        info.Id = "PRJ";
        info.Model = 0;
        info.Grid = {-2, 2, -1, 1, 0, 3};
        info.Nx = 4;
        info.Ny = 2;
        info.Nz = 3;
        info.FieldWeights = {1.0};
        if (withDose) {
            // Has to agree with the grid in info: voxel counts, lower corner, voxel sizes. 4 * 2 *
            // 3 gives the 24 values of each vector below.
            const DoseReportGrid g{4, 2, 3, -2, -1, 0, 1, 1, 1};
            EXPECT_TRUE(WriteTallyReport(dir / "PRJ-dose.f0", g, std::vector<double>(24, 2.0),
                                         std::vector<double>(24, 0.04), 100));
        }
        return info;
    }
    // Fails a test that left an error message behind, except the one for the missing dose file,
    // which is matched to the letter, leading space included.
    void TearDown() override {
        for (const auto& m : WinUi.Messages)
            if (m.Kind == MessageKind::Error && m.Text != " Error: Dose file not found")
                ADD_FAILURE() << "unexpected error message: " << m.Text;
        vtest::UiFixture::TearDown();
    }
    vtest::TempDir dir;
};

// Work whose progress the test sets; it ends when the test lets it.
class HeldWork : public TProcessEngine {
public:
    HeldWork() : TProcessEngine("Loading the 3D dose distribution", true) {}
    // Atomic because the test sets it on the GUI thread while DoProcess polls it on another. On
    // the GUI thread the loop would block the very callback that ends it.
    std::atomic<bool> release{false};
    std::atomic<bool> running{false};
    void DoProcess() override {
        running = true;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        StopProcess();
    }
};

} // namespace

TEST_F(FileProgressDlgTest, ADoseLoadRunsThroughTheWindow) {
    ProjectVolumeInfo info = Phantom(true);
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = true, loadDose = true, loadUnc = true;
    ASSERT_TRUE(LoadProjectVolumes(info, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0));
    EXPECT_EQ(dose::FileProgressSink().LastResult(), TFileProgressModel::ResultOk);
    ASSERT_TRUE(dose);
    ASSERT_TRUE(unc);
    EXPECT_DOUBLE_EQ(dose->dose()[0], 2.0);
    EXPECT_DOUBLE_EQ(unc->dose()[0], 0.04);
    EXPECT_TRUE(WinUi.Messages.empty());
}

TEST_F(FileProgressDlgTest, AFailedLoadClosesWithAbortAndFreesTheDose) {
    ProjectVolumeInfo info = Phantom(false);
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = true, loadDose = true, loadUnc = true;
    EXPECT_FALSE(LoadProjectVolumes(info, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0));
    EXPECT_EQ(dose::FileProgressSink().LastResult(), TFileProgressModel::ResultAbort);
    EXPECT_FALSE(dose);
    // Both flags went in as true, so the load itself cleared them; the CT survives the failed
    // dose.
    EXPECT_FALSE(loadDose);
    EXPECT_FALSE(loadUnc);
    EXPECT_TRUE(ct);
    ASSERT_EQ(WinUi.Messages.size(), 1u);
    EXPECT_EQ(WinUi.Messages[0].Text, " Error: Dose file not found");
}

TEST_F(FileProgressDlgTest, ShowsTheRunningLoad) {
    TFileProgressDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), "Dose loading progress");
    EXPECT_EQ(dlg.size(), QSize(538, 114));
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_NEAR(dlg.windowOpacity(), 240.0 / 255.0, 0.01);
    for (const char* name : {"Panel1", "lbTitle", "pbFile", "imgBird"})
        EXPECT_TRUE(dlg.findChild<QWidget*>(name)) << name;
    EXPECT_EQ(dlg.lbTitle->text(), "Loading dose file...");

    HeldWork work;
    bool checked = false;
    std::vector<qint64> frames;
    // RunEngine blocks until the work ends, so the checks are queued beforehand and run from its
    // event loop. They use EXPECT because a failed ASSERT would return from the lambda before
    // release is set, and the work would never end.
    QTimer::singleShot(0, &dlg, [&] {
        EXPECT_TRUE(vtest::WaitUntil([&] { return work.running.load() && dlg.IAmActive(); }));
        EXPECT_EQ(dlg.lbTitle->text(), "Loading the 3D dose distribution... 0%");
        work.Position = 45.0;
        EXPECT_TRUE(vtest::WaitUntil([&] { return dlg.pbFile->value() == 45; }));
        EXPECT_EQ(dlg.pbFile->maximum(), 100);
        EXPECT_EQ(dlg.lbTitle->text(), "Loading the 3D dose distribution... 45.0 %");
        // The animation alternates two frames while the load runs.
        for (int i = 0; i < 3; ++i) {
            // The key is taken anew in each round, so every wait ends at the next change of
            // picture.
            const qint64 key = dlg.imgBird->pixmap().cacheKey();
            EXPECT_TRUE(vtest::WaitUntil([&] { return dlg.imgBird->pixmap().cacheKey() != key; }));
            frames.push_back(dlg.imgBird->pixmap().cacheKey());
        }
        // Escape does not close the window while the work runs.
        dlg.reject();
        EXPECT_TRUE(dlg.isVisible());
        checked = true;
        work.release = true;
    });
    EXPECT_EQ(dlg.RunEngine(work), TFileProgressModel::ResultOk);
    // Without this, a callback that never got to its end could pass unnoticed.
    EXPECT_TRUE(checked);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.IAmActive());
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_NE(frames[0], frames[1]);
    // Three changes in a row must give A, B, A. Equal cache keys also mean that the same pixmap
    // came back, not a newly drawn one with the same look.
    EXPECT_EQ(frames[0], frames[2]);
    EXPECT_EQ(dlg.ProgressTimer->isActive(), false);
}

TEST_F(FileProgressDlgTest, ShotFileProgressDlg) {
    TFileProgressDlg dlg;
    HeldWork work;
    QTimer::singleShot(0, &dlg, [&] {
        EXPECT_TRUE(vtest::WaitUntil([&] { return work.running.load(); }));
        work.Position = 42.0;
        // The bar follows Position with a delay, so the shot waits for it; release comes after the
        // shot to keep the window open.
        EXPECT_TRUE(vtest::WaitUntil([&] { return dlg.pbFile->value() == 42; }));
        vtest::Shot(&dlg, "FileProgressDlg");
        work.release = true;
    });
    EXPECT_EQ(dlg.RunEngine(work), TFileProgressModel::ResultOk);
}
