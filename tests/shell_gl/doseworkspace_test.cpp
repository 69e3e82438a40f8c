// Page 2 of the main window: the Dose Evaluation window made at the first
// visit, reloading at every visit, closed when another page is chosen.
#include "shell/ui/DoseWorkspace.h"

#include "dose/DoseReport.h"
#include "evaluation/ui/FormDose3D.h"
#include "model/Project.h"
#include "shell/shell_testing.h"
#include "shell/ui/MainForm.h"
#include "support/uitest.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::shell;

TEST(DoseWorkspaceGl, MadeAtTheFirstVisitAndReloadedAtEach) {
    vshell::UseProgramFolder();
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto form = std::make_unique<TMainForm>();
    form->show();
    auto* ws = form->findChild<TDoseWorkspace*>("DoseWorkspace");
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->Window(), nullptr);
    EXPECT_TRUE(form->Entries().DoseProperties);

    // A water phantom with a dose.
    vtest::TempDir dir;
    TProject& p = form->Model().Project();
    p.Path = dir.path().string();
    p.Id = "W";
    p.Patient.Model = pmPhantom;
    auto& ph = p.Patient.Phantom;
    ph.Xmin = -2, ph.Xmax = 2, ph.Ymin = -2, ph.Ymax = 2, ph.Zmin = 0, ph.Zmax = 4;
    ph.Nx = ph.Ny = ph.Nz = 4;
    p.Linac().ResetFields(1);
    std::vector<double> d(64, 2.0), u(64, 0.02);
    ASSERT_TRUE(WriteTallyReport(dir / "W-dose.f0", DoseReportGrid{4, 4, 4, -2, -2, 0, 1, 1, 1}, d, u, 100));
    p.ChangeStatus(Segments::s3, StatusCalculated, false); // the project's dose

    form->Model().SwitchTo(Page::Dose);
    ASSERT_NE(ws->Window(), nullptr);
    EXPECT_TRUE(ws->IsOn());
    EXPECT_TRUE(ws->Window()->Model().flgDose);
    EXPECT_DOUBLE_EQ(ws->Window()->Model().Dose()->fMax, 2.0);
    // Another page closes it; the next visit reloads.
    form->Model().SwitchTo(Page::Setup);
    EXPECT_FALSE(ws->IsOn());
    auto* window = ws->Window();
    form->Model().SwitchTo(Page::Dose);
    EXPECT_EQ(ws->Window(), window);
    EXPECT_TRUE(ws->IsOn());
    form.reset();
}
