// The File menu's slab phantom and voxelized geometry commands open their
// dialogs over the current project.
#include "shell/ui/MainForm.h"

#include "geometry/MaterialPick.h"
#include "geometry/ui/SegmentationDialog.h"
#include "geometry/ui/SlabPhantomDialog.h"
#include "shell/shell_testing.h"
#include "support/waituntil.h"
#include "support/uitest.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::shell;

namespace {

// Starts a test with a shown main window and a new project "Slab" in a temporary folder, made
// through the New command with the project dialog answered in code.
class GeometryEntriesTest : public vtest::UiFixture {
protected:
    void SetUp() override {
        vshell::UseProgramFolder();
        form = std::make_unique<TMainForm>();
        // Returning true stands for OK in the dialog. EntriesChanged below tells the form about
        // the replaced entry before New is triggered.
        form->Entries().ProjectDialog = [this](ProjectDialogForm, ProjectDialogValues& v) {
            v.Id = "Slab";
            v.Name = "Slab";
            v.Filename = "Slab.vpj";
            v.LinacModel = 7;
            v.OpMode = 2;
            v.ParentFolder = dir.path().string();
            return true;
        };
        form->EntriesChanged();
        form->show();
        form->Act(Action::New)->trigger();
        ASSERT_EQ(form->Model().Project().Id, "Slab");
        form->UpdateActions();
    }
    void TearDown() override {
        // The form goes first and the current project is cleared after it, so no later test starts
        // with this one's project.
        form.reset();
        SetCurrentProject(nullptr);
        vtest::UiFixture::TearDown();
    }
    // Call this before triggering the command, which does not return while its dialog is open. The
    // zero timer fires in the dialog's event loop, waits for a modal D and runs the body on it. A
    // dialog still open afterwards is rejected, so the trigger returns even when the body failed.
    template <class D> static void OnModal(std::function<void(D&)> body) {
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

TEST_F(GeometryEntriesTest, SlabPhantomThenVoxelizedGeometry) {
    ASSERT_TRUE(form->Act(Action::NewSlabs)->isEnabled());
    ASSERT_TRUE(form->Act(Action::Seg)->isEnabled());
    OnModal<geometry::TTFSlabs>([](geometry::TTFSlabs& d) {
        // Picks "Water" by name from the material list, so no second dialog opens on top of this
        // one.
        d.ChooseMaterial = [](MaterialListData& m) {
            TMaterialPick pick;
            if (!pick.FormShow()) return false;
            for (int32_t i = 0; i < pick.matList.Count; ++i)
                if (pick.matList.Entry[size_t(i)].Name == "Water") m = pick.matList.Entry[size_t(i)];
            return !m.Name.empty();
        };
        d.findChild<QAction*>("ActnAdd")->trigger();
        d.findChild<QPushButton*>("NewOkBtn")->click();
    });
    // The new project's water phantom is already a CT: its replacement is asked first.
    Ui.Answers = {Answer::Yes};
    form->Act(Action::NewSlabs)->trigger();
    // The queued Yes has been used up, which shows that the question was really asked.
    EXPECT_TRUE(Ui.Answers.empty());
    TProject& p = form->Model().Project();
    EXPECT_EQ(p.Patient.Model, pmCT);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(p.Path) / "Slab.ctvh"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(p.Path) / "Slab.vpj"));
    EXPECT_DOUBLE_EQ(p.Linac().CommonIso.X, 20.1);

    // Reset so that the 1 expected at the end can only come from the voxelized geometry command.
    p.InvalidDose = 0;
    OnModal<geometry::TSegDlg1>([](geometry::TSegDlg1& d) {
        ASSERT_TRUE(vtest::WaitUntil([&] { return d.Volume() != nullptr; }));
        d.findChild<QPushButton*>("NewOkBtn")->click();
    });
    form->Act(Action::Seg)->trigger();
    EXPECT_EQ(p.InvalidDose, 1);
}
