// The Setup menu's Configure, Variance Reduction and Transport commands of
// the main window open their dialogs over the current project.
#include "shell/ui/MainForm.h"

#include "setup/ui/SimCfgDialog.h"
#include "setup/ui/VRDialog.h"
#include "shell/shell_testing.h"
#include "support/shots.h"
#include "support/uitest.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QCheckBox>
#include <QTimer>

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::shell;

namespace {

class SetupEntriesTest : public vtest::UiFixture {
protected:
    void SetUp() override {
        vshell::UseProgramFolder();
        form = std::make_unique<TMainForm>();
        form->Entries().ProjectDialog = [this](ProjectDialogForm, ProjectDialogValues& v) {
            v.Id = "Cfg";
            v.Name = "Cfg";
            v.Filename = "Cfg.vpj";
            v.LinacModel = 7;
            v.OpMode = 2;
            v.ParentFolder = dir.path().string();
            return true;
        };
        form->EntriesChanged();
        form->show();
        form->Act(Action::New)->trigger();
        ASSERT_EQ(form->Model().Project().Id, "Cfg");
        TProject& p = form->Model().Project();
        for (Segments s : {Segments::s1, Segments::s2, Segments::s3}) p.SimData.Setup(s).Active = true;
        form->UpdateActions();
    }
    void TearDown() override {
        form.reset();
        SetCurrentProject(nullptr);
        vtest::UiFixture::TearDown();
    }
    // Runs `body` on the modal dialog of type D once it shows.
    template <class D>
    static void OnModal(std::function<void(D&)> body) {
        QTimer::singleShot(0, [body] {
            ASSERT_TRUE(vtest::WaitUntil([] { return qobject_cast<D*>(QApplication::activeModalWidget()); }));
            auto* dlg = qobject_cast<D*>(QApplication::activeModalWidget());
            body(*dlg);
            if (dlg->isVisible()) dlg->done(QDialog::Rejected);
        });
    }

    vtest::TempDir dir;
    std::unique_ptr<TMainForm> form;
};

} // namespace

TEST_F(SetupEntriesTest, TheThreeCommandsAreRegistered) {
    for (Action a : {Action::Config, Action::VRd, Action::SP}) {
        ASSERT_NE(form->Act(a), nullptr);
        EXPECT_TRUE(form->Act(a)->isEnabled()) << static_cast<int>(a);
    }
    EXPECT_TRUE(form->Entries().Configure);
    EXPECT_TRUE(form->Entries().VarianceReduction);
    EXPECT_TRUE(form->Entries().Transport);
}

TEST_F(SetupEntriesTest, ConfigureWritesTheActiveSegments) {
    OnModal<setup::TSimCfg>([](setup::TSimCfg& d) {
        d.eds1->selectAll();
        QTest::keyClicks(d.eds1, "97531");
        d.edProcs->selectAll();
        QTest::keyClicks(d.edProcs, "1");
        QTest::mouseClick(d.btOk, Qt::LeftButton);
    });
    form->Act(Action::Config)->trigger();
    const TProject& p = form->Model().Project();
    EXPECT_EQ(p.SimData.Setup(Segments::s1).Seed1, 97531);
    EXPECT_EQ(p.SimData.Setup(Segments::s3).Seed1, 97531);
    EXPECT_EQ(p.SimProcs, 1);
}

TEST_F(SetupEntriesTest, VarianceReductionAndTransport) {
    OnModal<setup::TVRDialog>([](setup::TVRDialog& d) {
        d.vrGroup->button(VRDialogModel::vrRoulette)->click();
        QTest::mouseClick(d.btOk, Qt::LeftButton);
    });
    form->Act(Action::VRd)->trigger();
    TProject& p = form->Model().Project();
    EXPECT_EQ(p.SimData.Setup(Segments::s1).Splitting.Model, 6);
    EXPECT_TRUE(p.SimData.Setup(Segments::s1).Splitting.Active);

    ASSERT_GT(p.MatSimTable.nMat, 1);
    OnModal<setup::TVRDialog>([](setup::TVRDialog& d) {
        d.cbEdit->click();
        d.sgTable->item(1, 9)->setText("0.125");
        QTest::mouseClick(d.btOk, Qt::LeftButton);
    });
    form->Act(Action::SP)->trigger();
    EXPECT_EQ(p.MatSimTable.SPTxM[1].dsmax, 0.125);
    EXPECT_TRUE(p.Changed);
    EXPECT_NE(p.MatSimTable.dList[static_cast<std::size_t>(p.MatSimTable.SPTxM[1].index)].find("0.125"),
              std::string::npos);
}
