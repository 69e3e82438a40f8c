// The main window offscreen: New through the project dialog, enabled states,
// tabs, a structure check box, a drag onto a workspace page, and its picture.
#include "shell/ui/MainForm.h"

#include "setup/ui/FormSetupPh.h"
#include "setup/ui/NewProjectDialog.h"
#include "shell/ui/ProjectDialogEntry.h"

#include "dose/CTVolume.h"
#include "dose/StrucVolume.h"
#include "model/Version.h"
#include "shell/shell_testing.h"
#include "support/clipped.h"
#include "support/projectholder.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/uitest.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

using namespace voren;
using namespace voren::shell;
namespace fs = std::filesystem;

namespace {

// Runs the main window with its file and project dialogs answered from queues. A test pushes its
// answers before triggering a command, and reads afterwards from requests and forms what the
// window asked for.
class MainFormTest : public vtest::UiFixture {
protected:
    void SetUp() override {
        vshell::UseProgramFolder();
        form = std::make_unique<TMainForm>();
        // An empty queue returns false, as a cancelled dialog would, so a question the test did
        // not plan for neither blocks nor picks a file. The project dialog below follows the same
        // rule.
        form->FileChooser = [this](const FileRequest& r, std::vector<std::string>& files) {
            requests.push_back(r);
            if (chosen.empty()) return false;
            files = chosen.front();
            chosen.pop_front();
            return true;
        };
        form->Entries().ProjectDialog = [this](ProjectDialogForm f, ProjectDialogValues& v) {
            forms.push_back(f);
            if (answers.empty()) return false;
            v = answers.front();
            answers.pop_front();
            return true;
        };
        form->EntriesChanged();
        form->show();
        // Structure visibility is global to the process. It is reset here so that a structure
        // hidden by one test does not stay hidden in the next.
        GlobalStructureVisibility() = StructureVisibility{};
        GlobalStructureVisibility().AllVisible = true;
    }
    void TearDown() override {
        // The window is destroyed before the current project is cleared, and the base fixture
        // comes last.
        form.reset();
        SetCurrentProject(nullptr);
        vtest::UiFixture::TearDown();
    }
    // The id also serves as name and file name, so Values("first") leads to first/first.vpj below
    // the temporary folder.
    ProjectDialogValues Values(const std::string& id) {
        ProjectDialogValues v;
        v.Id = id;
        v.Name = id;
        v.Filename = id + ".vpj";
        v.LinacModel = 7;
        v.OpMode = 2;
        v.ParentFolder = dir.path().string();
        return v;
    }
    // Queues one answer and triggers New, which is done when trigger returns. The assertion leaves
    // only this helper when it fails; the calling test goes on.
    void NewProject(const std::string& id) {
        answers.push_back(Values(id));
        form->Act(Action::New)->trigger();
        ASSERT_EQ(form->Model().Project().Id, id);
    }
    // A CT of 8 x 6 x 4 voxels with three structures in the project folder.
    void AddStructures() {
        // The bounds span 8, 6 and 4 units for 8, 6 and 4 voxels, so each voxel has an edge of 1.
        // Both volumes are locals and gone on return: the saved files are what the project keeps,
        // so they are written before the tree is grown again.
        TProject& p = form->Model().Project();
        TCTVolume ct(p.Path, p.Id, TVolume::Bounds{-4, 4, -3, 3, 0, 4}, 8, 6, 4, lbCT);
        ct.SaveToFile();
        TStrucVolume st(ct, p.Path, p.Id);
        st.StrCount = 3;
        const char* names[] = {"BODY", "PTV", "Rectum"};
        const int colours[][3] = {{0, 200, 0}, {230, 40, 40}, {200, 160, 40}};
        for (int i = 0; i < 3; ++i) {
            st.StrList[i].Name = names[i];
            st.StrList[i].ColorR = static_cast<uint8_t>(colours[i][0]);
            st.StrList[i].ColorG = static_cast<uint8_t>(colours[i][1]);
            st.StrList[i].ColorB = static_cast<uint8_t>(colours[i][2]);
        }
        st.SaveToFile();
        p.Patient.Model = pmCT;
        form->GrowTree();
    }
    // Asks the style where it draws an item's check box, with the same kind of option an item view
    // would pass: check mark, 16-pixel icon and text. The result is in viewport coordinates, so
    // clicks on it must go to the tree's viewport.
    QRect CheckRect(QTreeWidgetItem* item) {
        QStyleOptionViewItem opt;
        opt.initFrom(form->TStrTree->viewport());
        opt.rect = form->TStrTree->visualItemRect(item);
        opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration |
                       QStyleOptionViewItem::HasDisplay;
        opt.decorationSize = QSize(16, 16);
        opt.text = item->text(0);
        opt.icon = item->icon(0);
        return form->TStrTree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt,
                                                       form->TStrTree);
    }

    vtest::TempDir dir;
    std::unique_ptr<TMainForm> form;
    // One entry for each time the file chooser opens; an entry is the list of files picked in it.
    std::deque<std::vector<std::string>> chosen;
    std::vector<FileRequest> requests;
    std::deque<ProjectDialogValues> answers;
    std::vector<ProjectDialogForm> forms;
};

// A workspace page that accepts each drop and notes its segment and field, so a test can tell
// whether a drag arrived and with what.
class FakePage : public IWorkspace {
public:
    std::vector<std::pair<int, int>> drops;
    void PSFDropped(int32_t s, int32_t f, bool& cancelled) override {
        drops.emplace_back(s, f);
        cancelled = false;
    }
    bool HoldsAnalysis() const override { return true; }
};

} // namespace

TEST_F(MainFormTest, LayoutOfThePlaceholderWindow) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("VOREN %1 (Empty)").arg(ProgramVersion()));
    EXPECT_FALSE(form->ChildPages->isVisible());
    EXPECT_FALSE(form->pgMain->isVisible());
    EXPECT_FALSE(form->BitBtn1->isVisible());
    EXPECT_EQ(form->pgMain->count(), 5);
    EXPECT_EQ(form->pgMain->tabText(4), "Macro Mode");
    EXPECT_EQ(form->ChildPages->count(), 6);
    EXPECT_EQ(form->cbColor->count(), 4);
    EXPECT_EQ(form->TreeViewPrj->topLevelItem(0)->text(0), "Project ID");
    EXPECT_EQ(form->paTree->width(), 200);
    EXPECT_EQ(form->tBarFile->actions().size(), 11);
    for (QWidget* w : form->tBarFile->findChildren<QWidget*>(QRegularExpression("^tb")))
        EXPECT_EQ(w->size(), QSize(40, 40)) << w->objectName().toStdString();
    // With no project open the panel shows the working folder with "Empty" added, so the expected
    // text is built from the current path.
    EXPECT_EQ(form->PanelText(1), "Project: " + QString::fromStdString(
                                                    (std::filesystem::path(QDir::currentPath().toStdString()) /
                                                     "Empty").string()));
    // The Analysis menu holds what the user can use: no "Make a profile".
    const QMenu* analysis = form->findChild<QMenu*>("Analysis1");
    ASSERT_NE(analysis, nullptr);
    QStringList items;
    // Separators are written as "-", so the comparison checks the grouping of the menu as well as
    // its entries.
    for (const QAction* a : analysis->actions()) items << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(items, QStringList({"Analyze phase space", "-", "Compare dose curves"}));
    // Only the openers, the about box and the manuals with the placeholder.
    form->UpdateActions();
    for (Action a : {Action::New, Action::Open, Action::Exit, Action::About, Action::Docu, Action::QGuide})
        EXPECT_TRUE(form->Act(a)->isEnabled()) << Command(a).Name;
    for (Action a : {Action::Save, Action::SaveAs, Action::CTImport, Action::Run, Action::StrImport})
        EXPECT_FALSE(form->Act(a)->isEnabled()) << Command(a).Name;
    // The RT Dose export has its entry point: shown.
    EXPECT_TRUE(form->Act(Action::DoseExport)->isVisible());
}

TEST_F(MainFormTest, NewProjectThroughTheDialogThenSaveCloseAndOpen) {
    NewProject("first");
    EXPECT_EQ(forms.back(), ProjectDialogForm::New);
    EXPECT_TRUE(form->ChildPages->isVisible());
    EXPECT_TRUE(form->pgMain->isVisible());
    EXPECT_TRUE(form->windowTitle().endsWith("(first)"));
    EXPECT_EQ(form->TreeViewPrj->topLevelItem(0)->text(0), "first");
    ASSERT_NE(form->TreeViewPrj->findItems("Photon mode", Qt::MatchRecursive).size(), 0);
    // A segment not calculated shows in grey.
    QTreeWidgetItem* s1 = form->TreeViewPrj->findItems("S1(upper linac)", Qt::MatchRecursive).front();
    // The expected colour is taken from the form's own palette, so the check holds under another
    // colour scheme too.
    EXPECT_EQ(s1->foreground(0).color(), form->palette().color(QPalette::Disabled, QPalette::Text));
    EXPECT_TRUE(fs::exists(dir / "first" / "first.vpj"));
    EXPECT_TRUE(fs::exists(dir / "first" / "first-ixdicom.dta"));
    form->UpdateActions();
    EXPECT_FALSE(form->Act(Action::Save)->isEnabled());
    EXPECT_TRUE(form->Act(Action::CTImport)->isEnabled());
    EXPECT_TRUE(form->Act(Action::SaveAs)->isEnabled());
    EXPECT_TRUE(form->Act(Action::ProjPP)->isEnabled());
    EXPECT_FALSE(form->Act(Action::Run)->isEnabled()); // no simulation runner registered
    EXPECT_TRUE(form->PanelText(1).endsWith(QString::fromStdString((dir / "first" / "first.vpj").string())));
    // An edit enables Save (on the timer); saving disables it again.
    form->Model().Project().Name = "changed";
    // Set directly in the model, with no signal to the window. Save becomes enabled only when the
    // window's timer looks again, hence the wait.
    form->Model().Project().Changed = true;
    ASSERT_TRUE(vtest::WaitUntil([&] { return form->Act(Action::Save)->isEnabled(); }));
    form->Act(Action::Save)->trigger();
    EXPECT_FALSE(form->Act(Action::Save)->isEnabled());
    // A second project replaces the first, so opening "first" again has to read it from disk. The
    // name "changed" found there shows that Save wrote the edit.
    NewProject("second");
    chosen.push_back({(dir / "first" / "first.vpj").string()});
    form->Act(Action::Open)->trigger();
    EXPECT_EQ(form->Model().Project().Id, "first");
    EXPECT_EQ(form->Model().Project().Name, "changed");
    EXPECT_EQ(requests.back().Filter, "VOREN Project files (*.vpj)| *.vpj");
}

TEST_F(MainFormTest, NewThroughTheProjectDialog) {
    // Replaces the fixture's queued answers by the real dialog for this test.
    form->Entries().ProjectDialog = ProjectDialogEntry(*form->DialogNewProject());
    form->EntriesChanged();
    // The test types no folder into the dialog, so the project's place comes from the model's
    // current folder.
    form->Model().SetCurrentFolder(dir.path().string());
    setup::TDialogNewProject* dlg = form->DialogNewProject();
    // Scheduled before New is triggered, because that call returns only when the dialog closes.
    // With dlg as the context object the callback is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, dlg, [dlg] {
        ASSERT_TRUE(vtest::WaitUntil([dlg] { return dlg->isVisible(); }));
        QTest::keyClicks(dlg->LabeledEditId, "viaDialog");
        QTest::keyClicks(dlg->LabeledEditName, "Made in the dialog");
        QTest::mouseClick(dlg->NewOkBtn, Qt::LeftButton);
        // Closes a dialog that did not accept the values, so that the test fails on its checks
        // instead of hanging in the trigger.
        if (dlg->isVisible()) dlg->reject();
    });
    form->Act(Action::New)->trigger();
    EXPECT_EQ(form->Model().Project().Id, "viaDialog");
    EXPECT_EQ(form->Model().Project().Name, "Made in the dialog");
    EXPECT_TRUE(fs::exists(dir / "viaDialog" / "viaDialog.vpj"));
    EXPECT_EQ(form->TreeViewPrj->topLevelItem(0)->text(0), "viaDialog");
    form->UpdateActions();
    EXPECT_TRUE(form->Act(Action::About)->isEnabled());
    EXPECT_TRUE(form->Act(Action::SaveAs)->isEnabled());
}

TEST_F(MainFormTest, MacroTabHidesTheTreeAndToolBars) {
    NewProject("tabs");
    // Clicks the tab itself instead of setting the index, so the way from the tab bar to the pages
    // is tested too. Tab 4 is Macro Mode.
    QTest::mouseClick(form->pgMain, Qt::LeftButton, {}, form->pgMain->tabRect(4).center());
    EXPECT_EQ(form->ChildPages->currentIndex(), 4);
    EXPECT_FALSE(form->paTree->isVisible());
    EXPECT_FALSE(form->ControlBar1->isVisible());
    QTest::mouseClick(form->pgMain, Qt::LeftButton, {}, form->pgMain->tabRect(1).center());
    EXPECT_EQ(form->ChildPages->currentIndex(), 1);
    EXPECT_TRUE(form->paTree->isVisible());
    EXPECT_TRUE(form->ControlBar1->isVisible());
    form->UpdateActions();
    EXPECT_FALSE(form->Act(Action::CTImport)->isEnabled()); // not on the set-up page
    // Choosing another entry in this box must leave the active page alone: it is still the Plan
    // page selected above.
    form->cbColor->setCurrentIndex(2);
    EXPECT_EQ(form->Model().ActivePage(), Page::Plan);
}

TEST_F(MainFormTest, StructureCheckBoxClickAndLabelClick) {
    NewProject("ct");
    AddStructures();
    QTreeWidgetItem* root = form->TStrTree->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), "Structures");
    ASSERT_EQ(root->childCount(), 3);
    EXPECT_EQ(root->checkState(0), Qt::Checked);
    // Created after the structures are in place, so the messages it holds come from the clicks
    // below and not from building the tree.
    vshell::BusRecorder bus(msg::StructureVisibilityChanged);
    QTreeWidgetItem* ptv = root->child(1);
    // The label: nothing changes.
    const QRect label = form->TStrTree->visualItemRect(ptv);
    // Five pixels inside the right end of the item, well away from the check box at its left.
    QTest::mouseClick(form->TStrTree->viewport(), Qt::LeftButton, {}, QPoint(label.right() - 5, label.center().y()));
    EXPECT_TRUE(bus.Messages.empty());
    EXPECT_TRUE(GlobalStructureVisibility().Visible[1]);
    // The check box: structure 1 hidden and announced.
    QTest::mouseClick(form->TStrTree->viewport(), Qt::LeftButton, {}, CheckRect(ptv).center());
    ASSERT_EQ(bus.Messages.size(), 1u);
    EXPECT_EQ(bus.Messages[0].Param1, -1);
    EXPECT_EQ(bus.Messages[0].dParam1, 1.0);
    EXPECT_FALSE(GlobalStructureVisibility().Visible[1]);
    // The items are fetched from the tree again and not through root and ptv, so the checks hold
    // even if the click rebuilt the tree. The root stays ticked although one of its three
    // structures is now hidden.
    EXPECT_EQ(form->TStrTree->topLevelItem(0)->child(1)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(form->TStrTree->topLevelItem(0)->checkState(0), Qt::Checked);
}

TEST_F(MainFormTest, DragAPhaseSpaceOntoThePhaseSpacePage) {
    NewProject("drag");
    TProject& p = form->Model().Project();
    // The segment has to count as simulated and calculated for the tree to offer a phase space
    // below it; that child is what gets dragged. The flags are set before the tree is grown.
    p.SimData.Setup(Segments::s1).Simulated = p.SimData.Setup(Segments::s1).Calculated = true;
    p.SetAllAsUnchanged();
    form->GrowTree();
    FakePage page;
    auto* label = new QLabel("phase space analysis");
    form->DockWorkspace(Page::PhaseSpace, label, &page);
    QTest::mouseClick(form->pgMain, Qt::LeftButton, {}, form->pgMain->tabRect(3).center());
    ASSERT_EQ(form->Model().ActivePage(), Page::PhaseSpace);
    QTreeWidgetItem* s1 = form->TreeViewPrj->findItems("S1(upper linac)", Qt::MatchRecursive).front();
    QTreeWidgetItem* ps = s1->child(0);
    QWidget* vp = form->TreeViewPrj->viewport();
    const QPoint from = form->TreeViewPrj->visualItemRect(ps).center();
    // The target lies on another widget, but the events are sent to the tree's viewport, where the
    // drag began. The centre of the pages is therefore converted to global and back to viewport
    // coordinates, which puts it outside the viewport.
    const QPoint to = vp->mapFromGlobal(form->ChildPages->mapToGlobal(form->ChildPages->rect().center()));
    // Released over the tree: nothing.
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    EXPECT_TRUE(form->Model().fDragging);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, from);
    EXPECT_TRUE(page.drops.empty());
    EXPECT_FALSE(form->Model().fDragging);
    // Released over the workspace: the phase space of s1, field 0.
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    // The move comes between press and release, so the window sees the pointer travel to the page
    // as in a real drag.
    QTest::mouseMove(vp, to);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
    ASSERT_EQ(page.drops.size(), 1u);
    EXPECT_EQ(page.drops[0], std::make_pair(0, 0));
    // A drag cursor left behind would stay for the whole application, so none may remain after the
    // drop.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainFormTest, ShotMainWindowWithACTProject) {
    NewProject("patient1");
    TProject& p = form->Model().Project();
    for (Segments s : {Segments::s1, Segments::s2})
        p.SimData.Setup(s).Simulated = p.SimData.Setup(s).Calculated = true;
    p.SetAllAsUnchanged();
    AddStructures();
    // Adding structures may mark the project as changed. The flag is cleared before the actions
    // are updated, so the picture shows a saved project.
    form->Model().Project().Changed = false;
    form->UpdateActions();
    // Puts the focus in a known place, so the picture does not depend on which control had it
    // before.
    form->StatusBar1->setFocus();
    ASSERT_TRUE(vtest::WaitUntil([&] { return form->isVisible(); }));
    const QImage img = vtest::Shot(form.get(), "mainwindow");
    EXPECT_EQ(img.size(), form->size());
}

// A project another VOREN holds opens for viewing only: the title and the
// project panel of the status bar say so while it is open.
TEST_F(MainFormTest, ShotMainWindowViewingOnly) {
    NewProject("shared");
    NewProject("mine"); // gives "shared" up
    const fs::path file = dir / "shared" / "shared.vpj";
    // Takes the project's lock under a process id of its own. This works only because the window
    // gave "shared" up when it made "mine"; the assertion below stops the test if the lock was not
    // obtained.
    vtest::ProjectHolder other(file);
    ASSERT_TRUE(other.Held());
    ASSERT_TRUE(form->DirectOpen(file.string()));
    form->UpdateActions();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("VOREN %1 (shared) - [viewing only]").arg(ProgramVersion()));
    EXPECT_EQ(form->PanelText(1), "Project: " + QString::fromStdString(file.string()) +
                                      " - [viewing only]");
    // Why, in the hint of the project's panel.
    auto* panel = form->StatusBar1->findChild<QWidget*>("StatusPanel1");
    ASSERT_NE(panel, nullptr);
    // The hint repeats the panel's text and adds the reason, with the holder's process id and the
    // host name filled in at run time.
    EXPECT_EQ(panel->toolTip(), form->PanelText(1) + "\nThe project " + QString::fromStdString(file.string()) +
                                    " is open for viewing only: it is neither run nor saved here (in use by VOREN "
                                    "process " + QString::number(other.Pid()) + " on host " +
                                    QString::fromStdString(HostName()) + ")");
    ASSERT_TRUE(vtest::WaitUntil([&] { return form->isVisible(); }));
    vtest::Shot(form.get(), "mainwindow-viewing-only");
}

// Where no lock can be had and running and saving without one is not allowed
// (a batch not told it may), the project opens for viewing only: the window
// says why when it is opened and in the hint of its status bar panel, for as
// long as it holds.
TEST_F(MainFormTest, AProjectWithoutALockSaysWhyItIsForViewingOnly) {
    NewProject("nolock");
    NewProject("mine");
    const fs::path file = dir / "nolock" / "nolock.vpj";
    // Puts both settings back when the test ends, also when an assertion leaves it early. They
    // apply beyond this window, so the tests that follow would otherwise meet failing locks.
    struct Restore {
        ~Restore() {
            ProjectLockTesting::FailLocksWith(0);
            SetUnlockedWrites(true);
        }
    } restore;
    // Switched only now, after both projects were made and saved under normal locking. Opening the
    // file below is the first step to meet the failure.
    SetUnlockedWrites(false);
    ProjectLockTesting::FailLocksWith(ENOLCK);
    // Drops anything said while the projects were made, so the single message counted below
    // belongs to the opening.
    Ui.Messages.clear();
    ASSERT_TRUE(form->DirectOpen(file.string()));
    form->UpdateActions();
    const std::string why = form->Model().ViewingOnlyText();
    // Searched for and not compared as a whole, because other text, such as the file's path,
    // stands before this part.
    EXPECT_NE(why.find(" is open for viewing only: it is neither run nor saved here (no lock can be held on it "
                       "(the file system takes no record locks); VOREN_UNLOCKED=1 lets a batch run and save it "
                       "without a lock)"),
              std::string::npos)
        << why;
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Kind, MessageKind::Warning);
    EXPECT_EQ(Ui.Messages[0].Text, "Warning: " + why);
    EXPECT_TRUE(form->windowTitle().endsWith(" - [viewing only]"));
    auto* panel = form->StatusBar1->findChild<QWidget*>("StatusPanel1");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->toolTip().toStdString(), (form->PanelText(1) + "\n" + QString::fromStdString(why)).toStdString());
}

// At the main window's default size the set-up window's field grid shows all
// its 19 columns, every header and value whole, without a horizontal scroll,
// for every linac the new-project dialog offers, the current cell (drawn in
// bold) on the linac's name included.
TEST_F(MainFormTest, TheSetupFieldGridFitsAtTheDefaultSize) {
    auto* setup = form->ChildPages->widget(0)->findChild<setup::TFormSetupPh*>("FormSetupPh");
    ASSERT_NE(setup, nullptr);
    for (int linac = 3; linac <= 8; ++linac) {
        // Adds the linac's number to a failure inside the loop, since the same checks run for each
        // of the six.
        SCOPED_TRACE(linac);
        ProjectDialogValues v = Values("beam" + std::to_string(linac));
        v.LinacModel = linac;
        answers.push_back(v);
        form->Act(Action::New)->trigger();
        ASSERT_EQ(form->Model().Project().Linac().Id, linac);
        setup->pcSetup->setCurrentIndex(1);
        ASSERT_TRUE(vtest::WaitUntil([&] { return setup->sgS2->isVisible(); }));
        // The bold current cell needs more room than a plain one, so the widths are checked with
        // it in column 0 and then in column 1, which holds the linac's name.
        for (int col : {0, 1}) {
            setup->sgS2->setCurrentCell(1, col);
            EXPECT_TRUE(vtest::AllColumnsShown(setup->sgS2));
            vtest::ClipOptions o;
            o.BoldCurrentCell = {"sgS2"};
            // Each cut-off text becomes a failure of its own without ending the test, so one run
            // lists them all.
            for (const std::string& c : vtest::ClippedTexts(setup->sgS2, o)) ADD_FAILURE() << c;
        }
    }
}

// The Setup menu's keys work: none of them is also the mnemonic of a menu
// ("&File", "&Simulation"), which would make both do nothing.
TEST_F(MainFormTest, SetupMenuKeysOpenTheirDialogs) {
    // The two counters replace the dialogs: a key works if its counter goes up. The entries are
    // announced with EntriesChanged before the project is made.
    int configured = 0, transport = 0;
    form->Entries().Configure = [&] { ++configured; };
    form->Entries().Transport = [&](TMatTable&) {
        ++transport;
        return false;
    };
    form->EntriesChanged();
    NewProject("keys");
    TProject& p = form->Model().Project();
    p.SimData.Setup(Segments::s1).Active = true;
    form->UpdateActions();
    ASSERT_TRUE(form->Act(Action::Config)->isEnabled());
    // The keys are sent as real shortcuts, which need the active window.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 60000));
    QTest::keyClick(form.get(), Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(vtest::WaitUntil([&] { return configured == 1; }));
    QTest::keyClick(form.get(), Qt::Key_T, Qt::AltModifier);
    EXPECT_TRUE(vtest::WaitUntil([&] { return transport == 1; }));
    // Checked again after Alt+T, so that the second key is known not to have opened the first
    // dialog as well.
    EXPECT_EQ(configured, 1);
    // Each key of the command table is taken by one command and no menu title.
    QStringList mnemonics;
    for (QAction* m : form->menuBar()->actions()) {
        // The letter behind "&" is the menu's key: "&File" gives "Alt+F", the form in which the
        // command table writes its shortcuts. A title without "&", or with it as the last
        // character, adds nothing.
        const qsizetype amp = m->text().indexOf('&');
        if (amp >= 0 && amp + 1 < m->text().size())
            mnemonics << QString("Alt+") + m->text()[amp + 1].toUpper();
    }
    std::set<std::string> keys;
    for (const CommandInfo& c : CommandTable()) {
        // Commands without a shortcut have an empty string here and are passed over; otherwise
        // they would count as duplicates of each other.
        if (!*c.Shortcut) continue;
        EXPECT_FALSE(mnemonics.contains(QString::fromLatin1(c.Shortcut))) << c.Name << " " << c.Shortcut;
        // insert reports false in second when the key is already in the set, so a shortcut used
        // twice fails at its second command.
        EXPECT_TRUE(keys.insert(c.Shortcut).second) << c.Shortcut;
    }
}

// While a simulation runs the plan import is grey like every other set-up
// command, on the set-up page and on the Plan and Dose page alike: Ctrl+P
// reaches no import then.
TEST_F(MainFormTest, ThePlanImportIsGreyWhileASimulationRuns) {
    int imports = 0;
    form->Entries().PlanImport = [&](const std::string&, const TCTVolume*) {
        ++imports;
        return false;
    };
    form->EntriesChanged();
    NewProject("running");
    form->UpdateActions();
    // Enabled before the simulation flag is set, so the grey state on the set-up page below is due
    // to the flag.
    ASSERT_TRUE(form->Act(Action::PlanImp)->isEnabled());
    for (Page page : {Page::Setup, Page::Plan}) {
        SCOPED_TRACE(static_cast<int>(page));
        form->Model().SwitchTo(page);
        form->Model().OnSimulation = true;
        form->UpdateActions();
        EXPECT_FALSE(form->Act(Action::PlanImp)->isEnabled());
        EXPECT_FALSE(form->Act(Action::CTImport)->isEnabled());
        // Triggering a disabled action does nothing, so the counter must stay at 0. The flag is
        // cleared afterwards, so the next page starts without a running simulation.
        form->Act(Action::PlanImp)->trigger();
        form->Model().OnSimulation = false;
        form->UpdateActions();
    }
    EXPECT_EQ(imports, 0);
}

TEST_F(MainFormTest, SimulationSetupIsPageZero) {
    auto* setup = form->ChildPages->widget(0)->findChild<setup::TFormSetupPh*>("FormSetupPh");
    ASSERT_NE(setup, nullptr);
    ASSERT_NE(form->Model().Workspace(Page::Setup), nullptr);
    NewProject("beam");
    EXPECT_EQ(form->ChildPages->currentIndex(), 0);
    EXPECT_EQ(setup->sgS2->item(1, 1)->text(), QString::fromStdString(form->Model().Project().Linac().Name));
    // Filling the set-up window from the project must not count as an edit.
    EXPECT_FALSE(form->Model().Project().Changed);
    // A primary-beam edit goes straight into the project and enables Save.
    setup->S1Edits[3]->selectAll();
    // The old text is selected beforehand, so the typed "2" replaces it instead of being added to
    // it. The value is in the project without Enter or a change of focus; the Save button follows
    // later on the timer.
    QTest::keyClicks(setup->S1Edits[3], "2");
    EXPECT_DOUBLE_EQ(form->Model().Project().Linac().Beam.Radius, 2.0);
    ASSERT_TRUE(vtest::WaitUntil([&] { return form->Act(Action::Save)->isEnabled(); }));
}
