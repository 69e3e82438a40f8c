// The project dialog behind the main window's New, Properties and Save As.
#include "shell/ui/ProjectDialogEntry.h"
#include "support/waituntil.h"
#include "support/testsupport.h"
#include "support/uitest.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

namespace fs = std::filesystem;
using namespace voren;
using namespace voren::shell;

namespace {

class ProjectDialogEntryGui : public vtest::UiFixture {
protected:
    vtest::TempDir dir;
    TNewProjectModel model;
    setup::TDialogNewProject dlg{model};

    void WhenShown(std::function<void()> body) {
        QTimer::singleShot(0, &dlg, [this, body] {
            ASSERT_TRUE(vtest::WaitUntil([this] { return dlg.isVisible(); }));
            body();
            if (dlg.isVisible()) dlg.reject();
        });
    }
};

} // namespace

TEST_F(ProjectDialogEntryGui, NewFillsTheValuesTheCommandReads) {
    const auto entry = ProjectDialogEntry(dlg);
    ProjectDialogValues v;
    v.ParentFolder = dir.path().string();
    WhenShown([&] {
        EXPECT_EQ(dlg.windowTitle(), "New Project ");
        QTest::keyClicks(dlg.LabeledEditId, "P_1");
        QTest::keyClicks(dlg.LabeledEditName, "Plan one");
        dlg.CBoxLinac->setCurrentIndex(TNewProjectModel::ItemOfModel(5));
        QTest::mouseClick(dlg.NewOkBtn, Qt::LeftButton);
    });
    ASSERT_TRUE(entry(ProjectDialogForm::New, v));
    EXPECT_EQ(v.Id, "P_1");
    EXPECT_EQ(v.Name, "Plan one");
    EXPECT_EQ(v.Filename, "P_1.vpj");
    EXPECT_EQ(v.LinacModel, 5);
    EXPECT_EQ(v.OpMode, 2);
    EXPECT_EQ(v.ParentFolder, dir.path().string());

    // Cancel leaves the values alone.
    ProjectDialogValues untouched;
    untouched.ParentFolder = dir.path().string();
    WhenShown([&] { QTest::mouseClick(dlg.CancelBtn, Qt::LeftButton); });
    EXPECT_FALSE(entry(ProjectDialogForm::New, untouched));
    EXPECT_EQ(untouched.Id, "");
}

TEST_F(ProjectDialogEntryGui, PropertiesAndSaveAsStartFromTheProjectValues) {
    ProjectDialogValues v;
    v.Id = "Case7";
    v.Name = "Case seven";
    v.Notes = {"note"};
    v.LinacModel = 7;
    v.OpMode = 1;
    v.ParentFolder = dir.path().string();
    WhenShown([&] {
        EXPECT_EQ(dlg.windowTitle(), "Project Properties");
        EXPECT_FALSE(dlg.LabeledEditId->isEnabled());
        EXPECT_EQ(dlg.LabeledEditId->text(), "Case7");
        EXPECT_TRUE(dlg.rbElectron->isChecked());
        dlg.MemoNotes->moveCursor(QTextCursor::End);
        QTest::keyClicks(dlg.MemoNotes, " added");
        QTest::mouseClick(dlg.NewOkBtn, Qt::LeftButton);
    });
    ASSERT_TRUE(RunProjectDialog(dlg, ProjectDialogForm::Properties, v));
    EXPECT_EQ(v.Id, "Case7");
    EXPECT_EQ(v.Notes, std::vector<std::string>{"note added"});
    EXPECT_EQ(v.LinacModel, 7);
    EXPECT_EQ(v.OpMode, 1);

    WhenShown([&] {
        EXPECT_EQ(dlg.windowTitle(), "Project Save As");
        EXPECT_EQ(dlg.MemoNotes->toPlainText(), "note added");
        EXPECT_FALSE(dlg.RadioGroupOpMode->isEnabled());
        QTest::keyClicks(dlg.LabeledEditId, "Case8");
        QTest::mouseClick(dlg.NewOkBtn, Qt::LeftButton);
    });
    ASSERT_TRUE(RunProjectDialog(dlg, ProjectDialogForm::SaveAs, v));
    EXPECT_EQ(v.Id, "Case8");
    EXPECT_EQ(v.Filename, "Case8.vpj");
    EXPECT_EQ(v.LinacModel, 7);
    EXPECT_EQ(v.OpMode, 1);
}
