#include "run/BusyModels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace voren;

namespace {

TEST(BusyModels, ProgressWindowShowsBarAndPercentage) {
    TProcessEngine e("Computing DVHs", true);
    TProgDlgModel::View v = TProgDlgModel::Start(e);
    EXPECT_TRUE(v.BarVisible);
    EXPECT_EQ(v.Bar, 0);
    EXPECT_EQ(v.Label, "Computing DVHs");
    EXPECT_EQ(v.LabelTop, 9);
    struct Case {
        double position;
        int bar;
        const char* label;
    };
    const Case cases[] = {{0, 0, "Computing DVHs... 0.0 %"},
                          {45.9, 45, "Computing DVHs... 45.0 %"},
                          {100, 100, "Computing DVHs... 100.0 %"},
                          {135, 100, "Computing DVHs... 100.0 %"}, // beyond 100: the bar at its maximum
                          {-3, 0, "Computing DVHs... 0.0 %"}};
    for (const Case& c : cases) {
        e.Position = c.position;
        v = TProgDlgModel::Tick(e);
        EXPECT_EQ(v.Bar, c.bar) << c.position;
        EXPECT_EQ(v.Label, c.label) << c.position;
    }
    // Title only: no bar, no percentage, the label lower.
    e.HideProgress();
    v = TProgDlgModel::Tick(e);
    EXPECT_FALSE(v.BarVisible);
    EXPECT_EQ(v.Label, "Computing DVHs... ");
    EXPECT_EQ(v.LabelTop, 88 / 2 - 20);
}

TEST(BusyModels, BusyWindowAnimatesFramesAndDots) {
    TExecDlgModel m;
    m.MSGStr = "Executing denoiser (IRON 64-bit algorithm)";
    ASSERT_TRUE(m.Start());
    EXPECT_FALSE(m.Start()); // a second start while running does nothing
    EXPECT_EQ(m.Label, m.MSGStr);
    std::vector<int> frames;
    std::vector<std::string> labels;
    for (int i = 0; i < 9; ++i) {
        int f = -1;
        ASSERT_FALSE(m.Tick(f));
        frames.push_back(f);
        labels.push_back(m.Label.substr(m.MSGStr.size()));
    }
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 4, 3, 4, 3, 4}));
    EXPECT_EQ(labels, (std::vector<std::string>{".", "..", "...", "", ".", "..", "...", "", "."}));
    EXPECT_EQ(m.Label.substr(0, m.MSGStr.size()), m.MSGStr);
    m.Finished(false);
    EXPECT_TRUE(m.EndExec);
    EXPECT_TRUE(m.ExecErr);
    int f = -1;
    EXPECT_TRUE(m.Tick(f)); // stops on the first tick after the function returned
    EXPECT_FALSE(m.Running());
    // The next run starts from frame 3.
    m.Force2stop = true;
    ASSERT_TRUE(m.Start());
    EXPECT_FALSE(m.Force2stop);
    EXPECT_FALSE(m.EndExec);
    ASSERT_FALSE(m.Tick(f));
    EXPECT_EQ(f, 3);
    ASSERT_FALSE(m.Tick(f));
    EXPECT_EQ(f, 4);
    m.Finished(true);
    EXPECT_FALSE(m.ExecErr);
}

TEST(BusyModels, BackgroundWorkRunsOnItsOwnThread) {
    std::thread::id ran;
    {
        TBackgroundWork w([&] { ran = std::this_thread::get_id(); });
        w.Join();
        EXPECT_TRUE(w.Finished());
    }
    EXPECT_NE(ran, std::this_thread::get_id());
    TBackgroundWork thrower([] { throw std::runtime_error("x"); });
    thrower.Join();
    EXPECT_TRUE(thrower.Finished());
}

} // namespace
