// The fast-engine runner window offscreen over the stand-ins: it starts by
// itself once shown, shows the grid, the status line and the log, and closes
// with OK, abort or cancel as the user leaves it.
#include "model/UiServices.h"
#include "run/ui/KXREngineForm.h"
#include "run_sim/kxr_support.h"
#include "support/shots.h"
#include "support/waituntil.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace voren;
using namespace voren::run;
using namespace simtest;

namespace {

std::map<std::string, std::string> Clock(const std::string& fault = "", const std::string& speed = "1000",
                                         const std::string& scale = "0.01") {
    return {{"STANDIN_TIME_SCALE", scale},
            {"STANDIN_INIT_SECONDS", "1"},
            {"STANDIN_SPEED", speed},
            {"STANDIN_FAULT", fault},
            {"STANDIN_FAULT_PROC", ""}};
}

// The limits are divided by the scale because they count scaled milliseconds: at 0.01 they become
// 6,000,000, which lasts 60,000 real ones.
KXRRunSettings Settings(double scale = 0.01) {
    KXRRunSettings s;
    s.paths = InstalledPaths();
    s.timeScale = scale;
    // preKXR and tarvex are real programs whose start does not keep to the
    // scaled clock: their limits are a real minute on it.
    s.timing.tarvexLimitMs = s.preprocessorLimitMs = static_cast<int64_t>(60000 / scale);
    return s;
}

// Member order matters: scope is built on ui, so ui has to be constructed first and destroyed
// last.
struct Ui {
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
};

} // namespace

TEST(KXRForm, RunsToTheEndAndExitsWithOk) {
    ScopedEnv env(Clock());
    Ui u;
    FastProject fp;
    TFormKXREng form(Settings());
    EXPECT_EQ(form.windowTitle(), "KXR simulation");
    EXPECT_EQ(form.size(), QSize(788, 210));
    form.Open(*fp.project);
    // An assertion, not an expectation: the cells and labels below mean nothing until the run has
    // ended.
    ASSERT_TRUE(vtest::WaitUntil([&] { return form.Run().Ended(); }, 60000));
    EXPECT_EQ(form.Run().status(), ssStop);
    EXPECT_EQ(form.stLabel->text(), "Simulation status: Finished");
    auto* grid = form.sgProg;
    EXPECT_EQ(grid->item(0, 0)->text(), "Control Point");
    EXPECT_EQ(grid->item(0, 4)->text(), "Progress");
    EXPECT_EQ(grid->columnWidth(0), 120);
    EXPECT_EQ(grid->columnWidth(4), 270);
    EXPECT_EQ(grid->item(1, 0)->text(), "1/1");
    EXPECT_EQ(grid->item(1, 2)->text(), "4000");
    EXPECT_EQ(grid->item(1, 4)->text(), "100%");
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_FALSE(form.btCancel->isEnabled());
    // The log.
    EXPECT_FALSE(form.LogMemo->isVisible());
    // The log opens inside the same window, which grows from 210 to 450 pixels and must return to
    // exactly 210.
    QTest::mouseClick(form.btShowHide, Qt::LeftButton);
    EXPECT_EQ(form.btShowHide->text(), "Hide Log <<");
    EXPECT_EQ(form.height(), 450);
    EXPECT_TRUE(form.LogMemo->isVisible());
    EXPECT_TRUE(form.LogMemo->toPlainText().contains("*** Simulation finished successfully"));
    QTest::mouseClick(form.btShowHide, Qt::LeftButton);
    EXPECT_EQ(form.btShowHide->text(), "Show Log >>");
    EXPECT_EQ(form.height(), 210);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(fs::exists(fp.dir / "proj-dose.bin"));
    // The working folder is gone after a good run, while the dose file beside it stays.
    EXPECT_FALSE(fs::exists(fp.dir / "KXRProc"));
    EXPECT_TRUE(u.ui.Messages.empty());
}

TEST(KXRForm, AutoCloseEndsWithOkByItself) {
    ScopedEnv env(Clock());
    Ui u;
    FastProject fp;
    TFormKXREng form(Settings());
    // Ticked before Open, so the choice is in place however soon the run ends.
    form.cbAutoClose->setChecked(true);
    form.Open(*fp.project);
    ASSERT_TRUE(vtest::WaitUntil([&] { return !form.isVisible(); }, 60000));
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_TRUE(fs::exists(fp.dir / "proj-dose.bin"));
}

TEST(KXRForm, ResetAsksWhileTheEngineRuns) {
    // The hanging engine keeps the run in its simulating state for as long as the test needs to
    // answer both questions.
    ScopedEnv env(Clock("pkxr_hang"));
    Ui u;
    FastProject fp;
    TFormKXREng form(Settings());
    form.Open(*fp.project);
    ASSERT_TRUE(vtest::WaitUntil([&] { return form.Run().EngineRunning(); }, 60000));
    // The engine can be up before the window has drawn its first frame, so the label is read only
    // after this second wait.
    ASSERT_TRUE(vtest::WaitUntil([&] { return form.Frame() >= 0; }));
    EXPECT_EQ(form.stLabel->text(), "Simulation status: Simulating");
    EXPECT_FALSE(form.Button1->isEnabled());
    // No keeps the run.
    u.ui.Answers.push_back(Answer::No);
    // The answer is queued before the click, because the question is asked and answered before the
    // click returns.
    QTest::mouseClick(form.btCancel, Qt::LeftButton);
    ASSERT_EQ(u.ui.Questions.size(), 1u);
    EXPECT_EQ(u.ui.Questions[0].Text, kxr::ResetQuestion);
    EXPECT_EQ(u.ui.Questions[0].Default, Answer::No);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.Run().EngineRunning());
    // Yes ends it with abort.
    u.ui.Answers.push_back(Answer::Yes);
    QTest::mouseClick(form.btCancel, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), TFormKXREng::AbortResult);
    // No wait stands between the click and these checks: the programs must have ended and the
    // folder be removed by the time the click returns.
    EXPECT_FALSE(form.Run().ProgramRunning());
    EXPECT_FALSE(fs::exists(fp.dir / "KXRProc"));
    EXPECT_FALSE(fs::exists(fp.dir / "proj-dose.bin"));
}

TEST(KXRForm, ClosingWhileRunningCancels) {
    ScopedEnv env(Clock("pkxr_hang"));
    Ui u;
    FastProject fp;
    TFormKXREng form(Settings());
    form.Open(*fp.project);
    ASSERT_TRUE(vtest::WaitUntil([&] { return form.Run().EngineRunning(); }, 60000));
    // Closing gives Rejected, not the abort result of the reset button, though the engine is
    // stopped and its folder removed just the same.
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_FALSE(form.Run().ProgramRunning());
    EXPECT_FALSE(fs::exists(fp.dir / "KXRProc"));
}

TEST(KXRForm, ErrorShowsTheErrorFrameAndKeepsTheWindow) {
    ScopedEnv env(Clock("pkxr_no_dose"));
    Ui u;
    FastProject fp;
    TFormKXREng form(Settings());
    form.Open(*fp.project);
    // Ended also holds for a failed run, so the label and frame tell the outcome apart.
    ASSERT_TRUE(vtest::WaitUntil([&] { return form.Run().Ended(); }, 60000));
    EXPECT_EQ(form.stLabel->text(), "Simulation status: Error: See the log file");
    EXPECT_EQ(form.Frame(), 9);
    EXPECT_TRUE(form.isVisible());
    // OK stays disabled after an error, so a failed run cannot be accepted; reset is the button
    // left enabled.
    EXPECT_FALSE(form.Button1->isEnabled());
    EXPECT_TRUE(form.btCancel->isEnabled());
    // Reset after an error asks nothing and ends with abort.
    QTest::mouseClick(form.btCancel, Qt::LeftButton);
    EXPECT_TRUE(u.ui.Questions.empty());
    EXPECT_EQ(form.result(), TFormKXREng::AbortResult);
}

TEST(KXRForm, AnimationFramesDiffer) {
    // Converted to images because QImage compares pixel by pixel. Frame 9 is the one the window
    // shows on an error.
    const QImage a = TFormKXREng::AnimationFrame(0).toImage();
    const QImage b = TFormKXREng::AnimationFrame(1).toImage();
    const QImage e = TFormKXREng::AnimationFrame(9).toImage();
    EXPECT_EQ(a.size(), QSize(32, 32));
    EXPECT_NE(a, b);
    EXPECT_NE(a, e);
}

TEST(KXRForm, ShotKXRSimulationMidRun) {
    // A slow engine: 4000 histories at 100 a second of 20 ms.
    ScopedEnv env(Clock("", "100", "0.02"));
    Ui u;
    FastProject fp;
    TFormKXREng form(Settings(0.02));
    form.Open(*fp.project);
    // The whole run takes 40 engine seconds, 800 ms of real time. 30 % is reached after about 240
    // ms, which leaves some 560 ms for opening the log and taking the picture.
    ASSERT_TRUE(vtest::WaitUntil([&] { return form.Run().progress >= 30; }, 60000));
    QTest::mouseClick(form.btShowHide, Qt::LeftButton);
    form.Refresh();
    // Guards the picture: a run that ended too early would show the finished state instead.
    EXPECT_EQ(form.Run().status(), ssRunning);
    vtest::Shot(&form, "kxr_simulation");
    u.ui.Answers.push_back(Answer::Yes);
    QTest::mouseClick(form.btCancel, Qt::LeftButton);
    EXPECT_EQ(form.result(), TFormKXREng::AbortResult);
}
