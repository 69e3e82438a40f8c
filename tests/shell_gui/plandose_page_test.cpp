// Page 1 of the main window without OpenGL (the offscreen platform): the
// workspace is registered, the page stays empty and its tab still works.
#include "shell/ui/MainForm.h"

#include "shell/shell_testing.h"
#include "shell/ui/PlanDoseWorkspace.h"
#include "support/uitest.h"

#include <QStackedWidget>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::shell;

class PlanDosePageTest : public vtest::UiFixture {};

TEST_F(PlanDosePageTest, WithoutOpenGLThePageStaysEmpty) {
    vshell::UseProgramFolder();
    TMainForm form;
    auto* ws = dynamic_cast<TPlanDoseWorkspace*>(form.Model().Workspace(Page::Plan));
    ASSERT_NE(ws, nullptr);
    int probes = 0;
    ws->HasOpenGL = [&] {
        ++probes;
        return false;
    };
    form.show();
    form.Model().SwitchTo(Page::Plan);
    EXPECT_EQ(form.ChildPages->currentIndex(), 1);
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(ws->Window(), nullptr);
    EXPECT_FALSE(ws->IsOn());
    EXPECT_FALSE(ws->ShowsDose());
    ws->RefreshAnalysis();
    ws->ChangeColorNotify();
    form.Model().SwitchTo(Page::Setup);
    EXPECT_FALSE(form.Model().State().PlanOn);
}
