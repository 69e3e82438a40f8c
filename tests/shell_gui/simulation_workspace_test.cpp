// Page 5 of the main window holds the Simulation Manager and its run control.
#include "shell/ui/MainForm.h"
#include "shell/ui/SimulationWorkspace.h"
#include "support/uitest.h"

#include <QStackedWidget>

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::shell;

class SimulationWorkspaceTest : public vtest::UiFixture {};

TEST_F(SimulationWorkspaceTest, ManagerIsDockedOnPageFiveOnce) {
    TMainForm w;
    TSimulationWorkspace& ws = DockSimulationManager(w);
    EXPECT_EQ(&DockSimulationManager(w), &ws) << "created once";
    EXPECT_EQ(w.Model().Workspace(Page::Simulation), &ws);
    auto* pages = w.findChild<QStackedWidget*>("ChildPages");
    ASSERT_NE(pages, nullptr);
    QWidget* page = pages->widget(static_cast<int>(Page::Simulation));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->findChild<run::TFSimuManager*>("FSimuManager"), &ws.Window());
    EXPECT_FALSE(ws.IsOn());
    EXPECT_FALSE(ws.Runner().InProgress());
    EXPECT_TRUE(ws.Runner().MasterReset()) << "nothing to reset";
}
