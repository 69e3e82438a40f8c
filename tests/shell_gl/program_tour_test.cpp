// The whole program from a user's side: a batch run of the program itself
// simulates a project on the stand-in engines; the started main window opens
// it, visits every page and runs every enabled command that opens a window,
// with a timer closing what opens. Nothing may crash, hang or report an error,
// and every enabled command must open something.
#include "shell/ui/Startup.h"

#include "model/PathsConfig.h"
#include "shell/MacroState.h"
#include "shell/shell_testing.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/uitest.h"
#include "support/vorenprocess.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

using namespace voren;
using namespace voren::shell;
namespace fs = std::filesystem;

namespace {

struct ProgramResult {
    int exit = -1; // 1000 + signal when killed, -1 when it hung and was killed
    std::string out;
};

// Runs the program (offscreen) in `dir` with its output in a file there.
ProgramResult RunProgram(const fs::path& dir, const std::vector<std::string>& args) {
    vtest::VorenProcess p(args, {dir, dir, dir / "output.txt", {},
                                 {{"VOREN_APPDIR", vtest::ProgramAppDir()},
                                  {"STANDIN_TIME_SCALE", "0.01"},
                                  {"STANDIN_FAULT", ""},
                                  {"STANDIN_FAULT_PROC", ""}}});
    ProgramResult r;
    if (p.Pid() <= 0) return r;
    r.exit = p.Wait(std::chrono::minutes(4));
    r.out = vtest::readFile(dir / "output.txt");
    return r;
}

// Closes every window that opens besides the main window and remembers it.
// The phase-space analysis set-up is confirmed so that an analysis follows.
class WindowCloser {
public:
    explicit WindowCloser(QWidget* main) : main_(main) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start(40);
    }
    void Reset() {
        seen_.clear();
        names_.clear();
    }
    const std::vector<std::string>& Names() const { return names_; }
    // True when no window but the main one is open.
    bool Quiet() const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != main_ && w->isVisible() && !qobject_cast<QMenu*>(w)) return false;
        return true;
    }

private:
    void Tick() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w == main_ || !w->isVisible() || qobject_cast<QMenu*>(w)) continue;
            if (!seen_.count(w)) {
                seen_.insert(w);
                std::string name = w->metaObject()->className();
                if (!w->objectName().isEmpty()) name += "/" + w->objectName().toStdString();
                names_.push_back(name);
            }
            // A running analysis ends by itself.
            if (w->objectName() == "AnalyzeDlg") continue;
            if (w->objectName() == "AnalysisCfgDlg") {
                for (QPushButton* b : w->findChildren<QPushButton*>())
                    if (b->isDefault() || b->text().remove('&') == "OK") {
                        b->click();
                        break;
                    }
                continue;
            }
            if (auto* d = qobject_cast<QDialog*>(w))
                d->reject();
            else
                w->close();
        }
    }
    QWidget* main_;
    QTimer timer_;
    std::set<QWidget*> seen_;
    std::vector<std::string> names_;
};

// What a command did.
struct Outcome {
    std::vector<std::string> windows;  // windows and dialogs that opened
    std::vector<std::string> requests; // file choosers and documents asked for
    std::vector<std::string> errors;   // error messages shown
    std::vector<std::string> infos;    // information messages shown
};

std::string Join(const std::vector<std::string>& list) {
    std::string s;
    for (const auto& x : list) s += (s.empty() ? "" : ", ") + x;
    return s;
}

class ProgramTour : public vtest::UiFixture {
protected:
    void SetUp() override {
        vshell::UseProgramFolder();
        InitMacroEngine();
    }
    void TearDown() override {
        closer.reset();
        app.reset();
        SetCurrentProject(nullptr);
        vtest::UiFixture::TearDown();
    }

    // Runs a command through its action and lets what it opened close.
    Outcome Trigger(Action a) {
        Outcome o;
        closer->Reset();
        requests.clear();
        const size_t before = Ui.Messages.size();
        app->Main().Act(a)->trigger();
        EXPECT_TRUE(vtest::WaitUntil([&] { return closer->Quiet(); }, 120000)) << Command(a).Name;
        QTest::qWait(150);
        EXPECT_TRUE(vtest::WaitUntil([&] { return closer->Quiet(); }, 120000)) << Command(a).Name;
        o.windows = closer->Names();
        o.requests = requests;
        for (size_t i = before; i < Ui.Messages.size(); ++i)
            if (Ui.Messages[i].Kind == MessageKind::Error) o.errors.push_back(Ui.Messages[i].Text);
            else if (Ui.Messages[i].Kind == MessageKind::Information) o.infos.push_back(Ui.Messages[i].Text);
        app->Main().UpdateActions();
        return o;
    }

    bool On(Action a) {
        app->Main().UpdateActions();
        return app->Main().Act(a)->isEnabled();
    }

    vtest::TempDir dir;
    std::unique_ptr<TVorenApp> app;
    std::unique_ptr<WindowCloser> closer;
    std::vector<std::string> requests;
};

// The commands that open a window, a dialog, a file chooser or a document.
const std::vector<Action> kWindowCommands = {
    Action::New,      Action::Open,    Action::SaveAs,   Action::CTImport,   Action::ImpPh,   Action::StrImport,
    Action::PlanImp,  Action::PSFLink, Action::DynaLog,  Action::NewSlabs,   Action::Seg,     Action::Config,
    Action::VRd,      Action::SP,      Action::Calib,    Action::Analyze,    Action::Comp,    Action::Profile,
    Action::About,    Action::Docu,    Action::QGuide,   Action::QGuideVer,  Action::ProjPP,  Action::Show3D,
};

TEST_F(ProgramTour, BatchSimulatesAProjectAndEveryPageAndCommandOfTheMainWindowWorksOnIt) {
    // The program as a batch: a water phantom project from nothing to a simulated dose.
    const fs::path repo = dir / "repo";
    fs::create_directories(repo);
    vtest::writeFile(dir / "tour.vma", "set.voren.repository \\path=" + repo.string() +
                                           "\n"
                                           "new.project \\id=Tour \\linac=7 \\mode=2\n"
                                           "config.field \\field=1 \\jaws=4,4,5,5 \\mlc=0\n"
                                           "config.simu \\seg=s1 \\histories=2e4 \\cpus=2\n"
                                           "simulate\n"
                                           "config.simu \\seg=s2s3 \\histories=2e4 \\cpus=2\n"
                                           "simulate\n"
                                           "get.env\n");
    const ProgramResult batch = RunProgram(dir.path(), {"p.vpj", "tour.vma"});
    ASSERT_EQ(batch.exit, exitcode::Finished) << batch.out;
    const fs::path vpj = repo / "Tour" / "Tour.vpj";
    ASSERT_TRUE(fs::exists(vpj)) << batch.out;
    ASSERT_TRUE(fs::exists(repo / "Tour" / "Tour-dose.f0")) << batch.out;

    // The started program opens it through File > Open.
    app = std::make_unique<TVorenApp>(StartupParams{});
    TMainForm& w = app->Main();
    w.FileChooser = [this, &vpj](const FileRequest& r, std::vector<std::string>& files) {
        requests.push_back("chooser:" + r.Filter);
        if (r.Filter.find("*.vpj") == std::string::npos) return false;
        files = {vpj.string()};
        return true;
    };
    // The desktop's viewer opens the manuals.
    std::vector<std::string> documents;
    w.DocumentOpener = [this, &documents](const std::string& file) {
        requests.push_back("document:" + file);
        documents.push_back(file);
        return true;
    };
    w.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return w.isVisible(); }));
    closer = std::make_unique<WindowCloser>(&w);
    {
        const Outcome open = Trigger(Action::Open);
        EXPECT_TRUE(open.errors.empty()) << Join(open.errors);
    }
    ASSERT_EQ(w.Model().Project().Id, "Tour");
    ASSERT_TRUE(w.ChildPages->isVisible());
    // Further choosers are cancelled.
    w.FileChooser = [this](const FileRequest& r, std::vector<std::string>&) {
        requests.push_back("chooser:" + r.Filter);
        return false;
    };

    std::map<std::string, Outcome> done; // "page:command"
    auto runEnabled = [&](const std::string& page) {
        for (Action a : kWindowCommands) {
            if (!On(a)) continue;
            const Outcome o = Trigger(a);
            done[page + ":" + Command(a).Name] = o;
            std::printf("%s %s: windows [%s] requests [%s]\n", page.c_str(), Command(a).Name,
                        Join(o.windows).c_str(), Join(o.requests).c_str());
            EXPECT_TRUE(o.errors.empty()) << page << " " << Command(a).Name << ": " << Join(o.errors);
            EXPECT_FALSE(o.windows.empty() && o.requests.empty())
                << page << " " << Command(a).Name << " is enabled but opened nothing";
            ASSERT_EQ(w.Model().Project().Id, "Tour") << Command(a).Name;
        }
    };

    // Every tab in turn, from the user's tab strip.
    const char* pages[] = {"setup", "plan", "dose", "phasespace", "macro"};
    for (int i = 0; i < TabCount; ++i) {
        SCOPED_TRACE(pages[i]);
        w.pgMain->setCurrentIndex(i);
        ASSERT_TRUE(vtest::WaitUntil([&] { return closer->Quiet(); }, 60000));
        QTest::qWait(200);
        EXPECT_EQ(w.ChildPages->currentIndex(), i);
        EXPECT_TRUE(w.ChildPages->currentWidget()->isVisible());
        // The simulated dose is on view in the two dose pages.
        const MainState st = w.Model().State();
        EXPECT_EQ(st.PlanOn && st.PlanShowsDose, i == 1);
        EXPECT_EQ(st.DoseOn, i == 2);
        runEnabled(pages[i]);
    }

    // The project tree's pop-up commands on its phase-space and dose nodes.
    w.pgMain->setCurrentIndex(0);
    const ProjectTreeModel& tree = w.Model().ProjectTree();
    int32_t psfNode = -1, doseNode = -1;
    for (size_t i = 0; i < tree.Nodes().size(); ++i) {
        const TreeNode& n = tree.Nodes()[i];
        if (n.Kind == NodeKind::PhaseSpace && n.Enabled && psfNode < 0) psfNode = static_cast<int32_t>(i);
        if (n.Kind == NodeKind::Dose && n.Enabled && doseNode < 0) doseNode = static_cast<int32_t>(i);
    }
    ASSERT_GE(psfNode, 0);
    ASSERT_GE(doseNode, 0);
    w.Commands().SelectedNode = psfNode;
    for (Action a : {Action::PhspPP, Action::PSFAnalyze}) {
        ASSERT_TRUE(On(a)) << Command(a).Name;
        const Outcome o = Trigger(a);
        std::printf("phase-space node %s: windows [%s]\n", Command(a).Name, Join(o.windows).c_str());
        EXPECT_TRUE(o.errors.empty()) << Command(a).Name << ": " << Join(o.errors);
        EXPECT_FALSE(o.windows.empty()) << Command(a).Name << " opened nothing";
    }
    // The analysis holds on the phase-space page: its own commands.
    EXPECT_EQ(w.Model().ActivePage(), Page::PhaseSpace);
    EXPECT_TRUE(On(Action::Analyze));
    runEnabled("phasespace-analysis");

    w.pgMain->setCurrentIndex(0);
    w.Commands().SelectedNode = doseNode;
    const fs::path rtdose = repo / "Tour" / "Tour-RTDOSE.dcm";
    for (Action a : {Action::DosePP, Action::DoseAnalyze, Action::DoseExport}) {
        ASSERT_TRUE(On(a)) << Command(a).Name;
        const Outcome o = Trigger(a);
        std::printf("dose node %s: windows [%s]\n", Command(a).Name, Join(o.windows).c_str());
        EXPECT_TRUE(o.errors.empty()) << Command(a).Name << ": " << Join(o.errors);
        EXPECT_TRUE(a != Action::DosePP || !o.windows.empty()) << "the dose properties opened nothing";
        // The export says where it wrote and in which units.
        if (a == Action::DoseExport) {
            EXPECT_EQ(o.infos.size(), 1u) << Join(o.infos);
            EXPECT_TRUE(!o.infos.empty() && o.infos[0].find(rtdose.string()) != std::string::npos &&
                        o.infos[0].find("Dose Units: RELATIVE") != std::string::npos)
                << Join(o.infos);
        }
    }
    // The export wrote the project's dose as DICOM.
    EXPECT_TRUE(fs::exists(rtdose));
    EXPECT_EQ(w.Model().ActivePage(), Page::Dose);
    runEnabled("dose-analysis");

    // Segments made active: the set-up commands.
    w.pgMain->setCurrentIndex(0);
    ASSERT_TRUE(vtest::WaitUntil([&] { return closer->Quiet(); }, 60000));
    for (Segments s : AllSegments) w.Model().Project().SimData.Setup(s).Active = true;
    for (Action a : {Action::Config, Action::VRd, Action::SP}) EXPECT_TRUE(On(a)) << Command(a).Name;
    runEnabled("setup-active");
    // Only the upper linac active: the phase-space import and link.
    for (Segments s : AllSegments) w.Model().Project().SimData.Setup(s).Active = s == Segments::s1;
    for (Action a : {Action::ImpPh, Action::PSFLink}) EXPECT_TRUE(On(a)) << Command(a).Name;
    runEnabled("setup-s1");
    for (Segments s : AllSegments) w.Model().Project().SimData.Setup(s).Active = false;

    // Every page and the commands that open something were reached.
    for (const char* key : {"setup:ActnNew", "setup:ActnSaveAs", "setup:ActCTImport", "setup:ActStrImport",
                            "setup:ActPlanImp", "setup:ActNewSlabs", "setup:ActSeg", "setup:ActCalib",
                            "setup:ActnAbout", "setup:ActnDocu", "setup:ActnQGuide", "setup:ActQGuideVer",
                            "setup:ActnProjPP", "plan:ActPlanImp", "phasespace-analysis:ActnAnalyze",
                            "phasespace-analysis:ActnProfile", "setup-active:ActnConfig", "setup-active:ActnVRd",
                            "setup-active:ActnSP", "setup-s1:ActnImpPh", "setup-s1:ActPSFLink", "plan:ActnComp"})
        EXPECT_TRUE(done.count(key)) << key;
    const fs::path docs = fs::path(Paths().VORENPath) / "docs";
    EXPECT_TRUE(std::count(documents.begin(), documents.end(), (docs / "usermanual.pdf").string()));
    EXPECT_TRUE(std::count(documents.begin(), documents.end(), (docs / "quickstart.pdf").string()));
    EXPECT_TRUE(std::count(documents.begin(), documents.end(), (docs / "quickstartver031.pdf").string()));
    vtest::Shot(&w, "tour");
    // Exit closes the window.
    w.pgMain->setCurrentIndex(0);
    app->Main().Act(Action::Exit)->trigger();
    EXPECT_TRUE(vtest::WaitUntil([&] { return !w.isVisible(); }));
}

} // namespace
