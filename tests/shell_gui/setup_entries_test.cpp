// The Setup menu's Configure, Variance Reduction and Transport commands of
// the main window open their dialogs over the current project.
#include "shell/ui/MainForm.h"

#include "phasespace/ui/PSFImportDialog.h"
#include "setup/ui/SimCfgDialog.h"
#include "setup/ui/VRDialog.h"
#include "shell/shell_testing.h"
#include "support/iaea_generator.h"
#include "support/waituntil.h"
#include "support/uitest.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QCheckBox>
#include <QLabel>
#include <QTest>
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

TEST_F(SetupEntriesTest, ImportFromAPhaseSpaceReplacesTheS1PairAndClearsTheLink) {
    namespace gen = vtest::iaea;
    std::vector<std::string> sources;
    for (int i = 0; i < 2; ++i) {
        const gen::Layout L = gen::Layout::Linac();
        gen::GenOptions o;
        o.histories = 1000 * (i + 1);
        o.seed = static_cast<uint32_t>(i + 1);
        gen::HeaderOptions h;
        h.origHistories = o.histories;
        const std::string stem = i == 0 ? "outside_a" : "outside_b";
        gen::WritePair(dir.path(), stem, L, gen::Generate(L, o), h);
        sources.push_back((dir / (stem + ".IAEAheader")).string());
    }
    TProject& p = form->Model().Project();
    p.Linac().Beam.PSFname = (dir / "linked").string();
    // The import is offered while only the upper linac part is active.
    for (Segments s : {Segments::s2, Segments::s3}) p.SimData.Setup(s).Active = false;
    form->UpdateActions();
    ASSERT_TRUE(form->Act(Action::ImpPh)->isEnabled());
    form->FileChooser = [&](const FileRequest& r, std::vector<std::string>& files) {
        EXPECT_TRUE(r.Multi);
        files = sources;
        return true;
    };
    ASSERT_TRUE(form->Entries().PSFImport);
    ASSERT_TRUE(form->Entries().PhspProperties);
    bool clicked = false;
    QTimer::singleShot(0, [&] {
        phasespace::TFormPSFImport* d = nullptr;
        ASSERT_TRUE(vtest::WaitUntil([&] {
            d = dynamic_cast<phasespace::TFormPSFImport*>(QApplication::activeModalWidget());
            return d != nullptr;
        }));
        // Ok is enabled once the import's thread has returned, which can be
        // after the status line shows the outcome.
        ASSERT_TRUE(vtest::WaitUntil([&] {
            return d->findChild<QLabel*>("StatusLbl")->text() == "Imported successfully!" &&
                   d->findChild<QPushButton*>("cfgokBtn")->isEnabled();
        }));
        QTest::mouseClick(d->findChild<QPushButton*>("cfgokBtn"), Qt::LeftButton);
        clicked = true;
    });
    form->Act(Action::ImpPh)->trigger();
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(p.Linac().Beam.PSFname.empty());
    for (const auto& s : p.SimData.SimSetups) EXPECT_EQ(s.nHistories, 3000);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(p.Path) / "Cfgs1.IAEAheader"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(p.Path) / "Cfgs1.IAEAphsp"));
}
