// The simulation configuration dialog offscreen: controls and hints, the stop
// boxes clicked, the fast engine, the close question, the Configure entry and
// its screenshot.
#include "setup/ui/SimCfgDialog.h"
#include "model/SeedJumps.h"
#include "support/modpow.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/uitest.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include <memory>

using namespace voren;
using voren::setup::TSimCfg;

namespace {

// Works the simulation configuration dialog with keys and clicks and checks it against its model
// and the project. The helper builds a project with the given setups switched on, 2 processes and
// Changed cleared, so that a Changed found set later comes from the code under test. Begin loads
// the model from the project and a core count, and has to run before the dialog is built on that
// model. Edits stay in the model until Apply, or OK in the Configure entry, carries them into the
// project.
std::unique_ptr<TProject> MakeProject(std::array<bool, SegmentCount> active, int32_t mode = smHistories) {
    auto p = std::make_unique<TProject>("P", "P", "", 7, 2);
    for (std::size_t i = 0; i < SegmentCount; ++i) {
        p->SimData.SimSetups[i].Active = active[i];
        p->SimData.SimSetups[i].StopMode = mode;
    }
    p->SimProcs = 2;
    p->Changed = false;
    return p;
}

class SimCfgGui : public vtest::UiFixture {
protected:
    static void Retype(QLineEdit* e, const QString& text) {
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }
    // Aims near the left edge, where check boxes and radio buttons have their mark. The middle of
    // a wide one may not take the click.
    static void Click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }
};

} // namespace

TEST_F(SimCfgGui, ControlsAndHints) {
    auto p = MakeProject({true, true, false, true});
    SimCfgModel m;
    // The core count is passed in, so the texts and limits do not depend on the machine that runs
    // the test.
    m.Begin(*p, 4);
    TSimCfg dlg(m);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Simulation Configuration");
    for (const char* n : {"lbSegs", "edProcs", "stMaxCPU", "cbHist", "cbTime", "cbSig", "edHist", "edTime", "edSig",
                          "panStop", "edRTime", "eds1", "eds2", "bts1", "rbZel", "rbKXR", "cbCoarse", "btOk",
                          "btCancel"})
        EXPECT_NE(dlg.findChild<QWidget*>(n), nullptr) << n;
    EXPECT_EQ(dlg.lbSegs->text(), "Setup applied to simulation of segments: (1, 2, 3)");
    EXPECT_EQ(dlg.stMaxCPU->text(), "( CPU cores detected: 4 )");
    EXPECT_EQ(dlg.edProcs->toolTip(), "Maximum 240 processes");
    EXPECT_EQ(dlg.bts1->toolTip(), "Press to generate new random seeds");
    EXPECT_EQ(dlg.edHist->maxLength(), 15);
    EXPECT_EQ(dlg.btOk->text(), "Ok");
    EXPECT_FALSE(dlg.CategoryButton("catSeeds")->isEnabled()); // locked open
    EXPECT_TRUE(dlg.CategoryOpen("catSeeds"));
    // The fast engine is not offered while the first setup is active. With that setup off, the
    // test of the fast engine finds it enabled.
    EXPECT_FALSE(dlg.rbKXR->isEnabled());
    EXPECT_FALSE(dlg.cbCoarse->isEnabled());
    EXPECT_TRUE(dlg.btOk->isEnabled());

    // One below the lower limit: 999 locks OK and 1000 opens it again.
    Retype(dlg.edHist, "999");
    EXPECT_FALSE(dlg.btOk->isEnabled());
    EXPECT_EQ(dlg.edHist->palette().color(QPalette::Text), QColor(Qt::red));
    Retype(dlg.edHist, "1000");
    EXPECT_TRUE(dlg.btOk->isEnabled());
    Retype(dlg.eds1, "0");
    EXPECT_FALSE(dlg.btOk->isEnabled());
    Click(dlg.bts1); // new seeds from the last valid ones
    EXPECT_TRUE(dlg.btOk->isEnabled());
    EXPECT_NE(dlg.eds1->text(), "0");
}

// "New seeds" on a fresh project (seeds 1, 1) shows the pair moved 240 blocks of
// 10^15 numbers: past every process stream of a run from the old pair.
TEST_F(SimCfgGui, NewSeedsMovePastEveryStreamOfTheLastRun) {
    auto p = MakeProject({true, true, false, true});
    SimCfgModel m;
    m.Begin(*p, 4);
    TSimCfg dlg(m);
    dlg.show();
    Click(dlg.bts1);
    // 240 is also the highest process count, so a run of full size with 10^15 numbers for each
    // process ends before the new pair begins. The product is 2.4 x 10^17 steps.
    const vtest::u128 steps = vtest::PowerOfTen(15) * 240;
    // Works out the jump apart from the dialog. The final argument is the old seed, 1, and each
    // seed has its own multiplier and modulus.
    EXPECT_EQ(dlg.eds1->text().toLongLong(), vtest::JumpReference(kSeed1Multiplier, kSeed1Modulus, steps, 1));
    EXPECT_EQ(dlg.eds2->text().toLongLong(), vtest::JumpReference(kSeed2Multiplier, kSeed2Modulus, steps, 1));
    Click(dlg.btOk);
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.result() == QDialog::Accepted; }));
    // OK on its own accepts the dialog; it is Apply that copies the seeds into the project's
    // setups.
    ASSERT_TRUE(m.Apply(*p));
    EXPECT_EQ(p->SimData.SimSetups[3].Seed1, dlg.eds1->text().toInt());
}

// A red edit's hint names the range it accepts; a valid edit has its own hint back.
TEST_F(SimCfgGui, RedEditsShowTheirRangeInTheHint) {
    auto p = MakeProject({true, true, false, true});
    SimCfgModel m;
    m.Begin(*p, 4);
    TSimCfg dlg(m);
    dlg.show();
    // One round for a field: a value it refuses, a value it takes, and the range its hint must
    // name in between.
    struct Row {
        QLineEdit* edit;
        const char* bad;
        const char* good;
        const char* range;
    };
    // The running time comes twice, because a number out of range and a text that is no number
    // must end in the same hint.
    for (const Row& r : {Row{dlg.edRTime, "10", "60", "Allowed: 30 .. 20000000 s"},
                         Row{dlg.edRTime, "ten", "60", "Allowed: 30 .. 20000000 s"},
                         Row{dlg.edProcs, "300", "2", "Allowed: 1 .. 240"},
                         Row{dlg.edHist, "999", "1000", "Allowed: 1000 .. 100000000000000"},
                         Row{dlg.eds1, "0", "12345", "Allowed: 1 .. 2147483562"}}) {
        SCOPED_TRACE(r.edit->objectName().toStdString() + " " + r.bad);
        // Taken before the bad entry, so that the last check can tell whether the field's own hint
        // has come back.
        const QString own = r.edit->toolTip();
        Retype(r.edit, r.bad);
        EXPECT_EQ(r.edit->palette().color(QPalette::Text), QColor(Qt::red));
        // Looks for the range inside the hint, which may hold more text than that.
        EXPECT_TRUE(r.edit->toolTip().contains(r.range)) << r.edit->toolTip().toStdString();
        Retype(r.edit, r.good);
        EXPECT_NE(r.edit->palette().color(QPalette::Text), QColor(Qt::red));
        EXPECT_EQ(r.edit->toolTip(), own);
    }
}

TEST_F(SimCfgGui, StopBoxesClicked) {
    auto p = MakeProject({false, true, false, true}, smHistories);
    SimCfgModel m;
    m.Begin(*p, 4);
    TSimCfg dlg(m);
    dlg.show();
    EXPECT_EQ(dlg.panStop->text(), "Stop condition is: Histories");
    // One condition has to remain, so unticking the last one has no effect.
    Click(dlg.cbHist); // the only condition comes back
    EXPECT_TRUE(dlg.cbHist->isChecked());
    // Time and histories can be on together, and whichever is reached first ends the run.
    Click(dlg.cbTime);
    EXPECT_EQ(dlg.panStop->text(), "Stop condition is: Time or Histories");
    EXPECT_TRUE(dlg.edTime->isEnabled());
    // Dose uncertainty stands alone: ticking it clears the other two and locks the histories
    // field.
    Click(dlg.cbSig);
    EXPECT_FALSE(dlg.cbHist->isChecked());
    EXPECT_FALSE(dlg.cbTime->isChecked());
    EXPECT_TRUE(dlg.cbSig->isChecked());
    EXPECT_TRUE(dlg.edSig->isEnabled());
    EXPECT_FALSE(dlg.edHist->isEnabled());
    EXPECT_EQ(dlg.panStop->text(), "Stop condition is: Dose uncertainty");
    EXPECT_EQ(m.StopMode(), smUncertainty);
}

TEST_F(SimCfgGui, FastEngineCollapsesProcesses) {
    auto p = MakeProject({false, true, false, true}, smTimeOrHistories);
    SimCfgModel m;
    m.Begin(*p, 6);
    TSimCfg dlg(m);
    dlg.show();
    EXPECT_TRUE(dlg.CategoryOpen("catProcs"));
    ASSERT_TRUE(dlg.rbKXR->isEnabled());
    // Choosing this engine folds the processes away and locks the time and uncertainty conditions
    // and the running time.
    Click(dlg.rbKXR);
    EXPECT_TRUE(dlg.rbKXR->isChecked());
    EXPECT_FALSE(dlg.CategoryOpen("catProcs"));
    EXPECT_FALSE(dlg.findChild<QWidget*>("catProcs")->isVisible());
    EXPECT_FALSE(dlg.cbTime->isEnabled());
    EXPECT_FALSE(dlg.cbSig->isEnabled());
    EXPECT_FALSE(dlg.edRTime->isEnabled());
    // The project was made with 2 processes, but the fast engine takes all 6 detected cores.
    EXPECT_EQ(dlg.edProcs->text(), "6");
    ASSERT_TRUE(dlg.cbCoarse->isEnabled());
    Click(dlg.cbCoarse);
    EXPECT_TRUE(m.Row().Coarse);
    // Going back to the other engine drops the coarse choice in the check box and in the model
    // alike.
    Click(dlg.rbZel);
    EXPECT_TRUE(dlg.CategoryOpen("catProcs"));
    EXPECT_FALSE(dlg.cbCoarse->isChecked());
    EXPECT_FALSE(m.Row().Coarse);
}

TEST_F(SimCfgGui, CloseQuestionKeepsTheDialogOpen) {
    auto p = MakeProject({true, true, false, true});
    SimCfgModel m;
    m.Begin(*p, 2);
    TSimCfg dlg(m);
    // Queued before exec(), which blocks until the last click has closed the dialog.
    QTimer::singleShot(0, &dlg, [&] {
        // 8 processes on 2 cores bring up the question. Answering No keeps the dialog open,
        // whichever button was pressed.
        Retype(dlg.edProcs, "8");
        // Set anew before each click, so each question meets an answer of its own.
        Ui.Answers = {Answer::No};
        QTest::mouseClick(dlg.btOk, Qt::LeftButton);
        EXPECT_TRUE(dlg.isVisible());
        Ui.Answers = {Answer::No};
        QTest::mouseClick(dlg.btCancel, Qt::LeftButton); // Cancel asks too
        EXPECT_TRUE(dlg.isVisible());
        Ui.Answers = {Answer::Yes};
        QTest::mouseClick(dlg.btOk, Qt::LeftButton);
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    // Three clicks, three questions: each attempt to close asks exactly once.
    ASSERT_EQ(Ui.Questions.size(), 3u);
    EXPECT_NE(Ui.Questions[0].Text.find("CPU cores (2) detected."), std::string::npos);
}

TEST_F(SimCfgGui, ConfigureEntryAppliesOnOkOnly) {
    auto p = MakeProject({true, true, false, true});
    // Neither the typed seed nor the starting one, so an unwanted write on Cancel would show.
    p->SimData.SimSetups[3].Seed1 = 999;
    auto entry = setup::ConfigureEntry(nullptr, [&]() -> TProject& { return *p; });
    auto drive = [&](bool ok) {
        // No dialog exists yet at this point, since entry() creates it and then blocks. The steps
        // wait for a modal window to turn up and take that one.
        QTimer::singleShot(0, [&, ok] {
            ASSERT_TRUE(vtest::WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
            auto* dlg = qobject_cast<TSimCfg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            Retype(dlg->eds1, "4242");
            // One process cannot exceed the cores of any machine, so the question about too many
            // processes does not get in the way.
            Retype(dlg->edProcs, "1");
            QTest::mouseClick(ok ? dlg->btOk : dlg->btCancel, Qt::LeftButton);
        });
        entry();
    };
    // Cancel goes first, while the project is still untouched. After an OK, Changed would be set
    // already and prove nothing.
    drive(false);
    EXPECT_FALSE(p->Changed);
    EXPECT_EQ(p->SimData.SimSetups[3].Seed1, 999);
    drive(true);
    EXPECT_TRUE(p->Changed);
    EXPECT_EQ(p->SimData.SimSetups[0].Seed1, 4242);
    // Both setups checked here are active, and OK gives them the same seed.
    EXPECT_EQ(p->SimData.SimSetups[3].Seed1, 4242);
    EXPECT_EQ(p->SimProcs, 1);
}

TEST_F(SimCfgGui, ShotSimCfg) {
    auto p = MakeProject({false, true, false, true}, smHistories);
    // Fills all setups alike, so it does not matter which of them the dialog reads its values
    // from.
    for (auto& s : p->SimData.SimSetups) {
        s.SimEngine = 1;
        s.Coarse = true;
        s.nHistories = 2e8;
        s.Seed1 = 12345;
        s.Seed2 = 67890;
    }
    SimCfgModel m;
    m.Begin(*p, 16);
    TSimCfg dlg(m);
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.isVisible(); }));
    // SimEngine 1 in the project is this button, the fast engine.
    EXPECT_TRUE(dlg.rbKXR->isChecked());
    EXPECT_TRUE(dlg.cbCoarse->isChecked());
    // A null image would mean that no picture was taken.
    EXPECT_FALSE(vtest::Shot(&dlg, "simcfg").isNull());
}
