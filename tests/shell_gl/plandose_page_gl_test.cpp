// The "Plan and Dose" window as page 1 of the main window: the tab loads it,
// leaving the tab closes it, message 1041 reloads it, a colour table change
// repaints it.
#include "shell/ui/MainForm.h"

#include "model/UiServices.h"
#include "shell/SimulationRuns.h"
#include "shell/shell_testing.h"
#include "shell/ui/PlanDoseWorkspace.h"
#include "support/plandoseproject.h"
#include "support/waituntil.h"
#include "support/slicescene.h"
#include "support/uitest.h"
#include "views/ui/ViewPanels.h"

#include <QStackedWidget>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::shell;

namespace {

class PlanDosePageGL : public vtest::UiFixture {
protected:
    vtest::TempDir dir;
    std::unique_ptr<TMainForm> form;

    void SetUp() override {
        vshell::UseProgramFolder();
        vtest::LoadSceneTables(std::filesystem::path(VOREN_FIXTURES_DIR) / "programfolder");
        form = std::make_unique<TMainForm>();
        form->Entries().ProjectDialog = [this](ProjectDialogForm, ProjectDialogValues& v) {
            v.Id = "pd";
            v.Name = "pd";
            v.Filename = "pd.vpj";
            v.LinacModel = 7;
            v.OpMode = 2;
            v.ParentFolder = dir.path().string();
            return true;
        };
        form->EntriesChanged();
        form->resize(1200, 900);
        form->show();
        GlobalStructureVisibility() = StructureVisibility{};
        GlobalStructureVisibility().AllVisible = true;
        GlobalStructureVisibility().SetMask(~0ull);
    }
    void TearDown() override {
        form.reset();
        SetCurrentProject(nullptr);
        vtest::UiFixture::TearDown();
    }
    views::TOGLView* View() {
        auto* ws = dynamic_cast<TPlanDoseWorkspace*>(form->Model().Workspace(Page::Plan));
        return ws ? ws->Window() : nullptr;
    }
    void Tab(int i) { QTest::mouseClick(form->pgMain, Qt::LeftButton, {}, form->pgMain->tabRect(i).center()); }
};

TEST_F(PlanDosePageGL, TheTabLoadsTheWindowAndLeavingItCloses) {
    form->Act(Action::New)->trigger();
    TProject& p = form->Model().Project();
    ASSERT_EQ(p.Id, "pd");
    vtest::PlanDoseProjectSpec spec;
    spec.nx = 32;
    spec.ny = 20;
    spec.nz = 24;
    vtest::WritePlanDoseFiles(p.Path, p.Id, spec);
    p.Patient.Model = pmCT;
    EXPECT_EQ(View(), nullptr); // made when the page is first shown

    Tab(1);
    views::TOGLView* v = View();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->parentWidget(), form->ChildPages->widget(1));
    ASSERT_TRUE(vtest::WaitUntil([&] { return v->IsOn(); }));
    EXPECT_TRUE(v->ShowsDose());
    EXPECT_TRUE(form->Model().State().PlanOn);
    EXPECT_TRUE(form->Model().State().PlanShowsDose);
    EXPECT_TRUE(v->children[views::pnAxial]->isVisible());
    EXPECT_DOUBLE_EQ(v->Model().ViewPlanes[views::pnAxial].Pos, 10);

    // A colour table change repaints the loaded slices with new layers.
    for (views::TOGLDisplayPanel* s : v->slices) s->maprefresh() = false;
    form->Model().ColorChange(0);
    for (views::TOGLDisplayPanel* s : v->slices) EXPECT_TRUE(s->maprefresh());

    // Message 1041 with Param1 0 reloads: the planes are back at the centre.
    TSimulationRuns runs(form->Model(), form->Commands(), form->Entries()); // the bus listeners
    v->Model().NavigateTo(views::pnAxial, 3, 3);
    EXPECT_DOUBLE_EQ(v->Model().ViewPlanes[views::pnSagittal].Pos, 3);
    SendVorenMessage(nullptr, msg::MacroFileChanged, 0);
    EXPECT_TRUE(v->IsOn());
    EXPECT_DOUBLE_EQ(v->Model().ViewPlanes[views::pnSagittal].Pos, 16);

    Tab(0);
    EXPECT_FALSE(v->IsOn());
    EXPECT_FALSE(form->Model().State().PlanOn);
    // Closed and hidden, it ignores 1041; shown again it loads again.
    SendVorenMessage(nullptr, msg::MacroFileChanged, 0);
    EXPECT_FALSE(v->IsOn());
    Tab(1);
    ASSERT_TRUE(vtest::WaitUntil([&] { return v->IsOn(); }));
    EXPECT_EQ(View(), v);
}

} // namespace
