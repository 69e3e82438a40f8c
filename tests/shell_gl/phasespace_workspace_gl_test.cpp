// Page 3 of the main window: the Phase Space Analysis window made on the
// first drop, "Analyze" running the set-up and the analysis again, and the
// page closing the analysis.
#include "model/Project.h"
#include "model/UiServices.h"
#include "phasespace/ui/FormPSFOGL.h"
#include "phasespace/ui/ProfileDlg.h"
#include "support/waituntil.h"
#include "views/ui/ChartView.h"
#include "shell/commands/Commands.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/PhaseSpaceWorkspace.h"
#include "support/iaea_generator.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::shell;
namespace gen = vtest::iaea;

// Writes a generated phase space for s1 into the project's folder, drops that segment on the page,
// then drives Analyze and Profile through the main window's commands and closes the page.
TEST(PhaseSpaceWorkspaceGl, DropAndAnalyzeThroughTheMainWindow) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    vtest::TempDir dir;
    TMainForm form;
    TProject& p = form.Model().Project();
    p.Path = dir.path().string();
    const gen::Layout L = gen::Layout::Linac();
    gen::GenOptions o;
    o.histories = 3000;
    gen::WritePair(dir.path(), p.Id + "s1", L, gen::Generate(L, o));
    auto* ws = new TPhaseSpaceWorkspace(form);
    EXPECT_EQ(form.Model().Workspace(Page::PhaseSpace), ws);
    EXPECT_EQ(ws->Window(), nullptr);
    EXPECT_FALSE(ws->HoldsAnalysis());
    form.show();

    // The set-up dialog is accepted as it comes up.
    int setups = 0;
    // A modal dialog holds up the call that opened it, so the click has to come from a timer. It
    // keeps polling after the drop because Analyze brings the dialog up a second time.
    QTimer ok;
    ok.setInterval(20);
    QObject::connect(&ok, &QTimer::timeout, [&] {
        if (auto* d = dynamic_cast<phasespace::TAnalysisCfgDlg*>(QApplication::activeModalWidget())) {
            ++setups;
            d->findChild<QPushButton*>("NewOkBtn")->click();
        }
    });
    ok.start();
    // Starts as true so that the check below shows the drop itself cleared it.
    bool cancelled = true;
    ws->PSFDropped(static_cast<int32_t>(Segments::s1), 0, cancelled);
    EXPECT_FALSE(cancelled);
    ASSERT_TRUE(ws->Window());
    EXPECT_TRUE(ws->HoldsAnalysis());
    EXPECT_TRUE(ws->IsOn());
    const phasespace::TAnalysis* first = ws->Window()->Model().AnEngine.get();
    form.Commands().Execute(Action::Analyze);
    // One set-up from the drop and one from Analyze.
    EXPECT_EQ(setups, 2);
    EXPECT_NE(ws->Window()->Model().AnEngine.get(), first);

    // "Make a profile": on no menu; run from code it is enabled on page 3 with a focused map.
    EXPECT_EQ(Command(Action::Profile).Name, std::string("ActnProfile"));
    EXPECT_EQ(Command(Action::Profile).InMenu, Menu::None);
    const phasespace::T2DProbDistrib* map = ws->Window()->FocusedMap();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(ws->HasFocusedMap());
    // A copy of the state, so the active page can be varied for Enabled without switching the
    // window's page.
    MainState s = form.Model().State();
    s.Active = Page::PhaseSpace;
    EXPECT_TRUE(Enabled(Action::Profile, s));
    s.Active = Page::Setup;
    EXPECT_FALSE(Enabled(Action::Profile, s));
    {
        int shown = 0;
        // Stands in for the dialog's normal run. The curve may arrive after show, hence the wait;
        // it then has one point per column of the map, MaxCountX in all.
        ws->RunProfile = [&](phasespace::TProfileDlg& d) {
            ++shown;
            d.show();
            EXPECT_TRUE(vtest::WaitUntil([&] { return d.Chart()->Points(0).size() > 0; }));
            EXPECT_EQ(d.Chart()->Points(0).size(), size_t(map->MaxCountX));
            d.close();
        };
        form.Commands().Execute(Action::Profile);
        EXPECT_EQ(shown, 1);
    }
    ws->Close();
    EXPECT_FALSE(ws->HoldsAnalysis());
    // Closing hides the window but keeps the object, so it can still be asked.
    EXPECT_FALSE(ws->Window()->isVisible());
    // Messages are only recorded here, so an unexpected one would pass unnoticed without this
    // loop.
    for (const auto& m : ui.Messages) ADD_FAILURE() << m.Text;
}
