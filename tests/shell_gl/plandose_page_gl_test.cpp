// The "Plan and Dose" window as page 1 of the main window: the tab loads it,
// leaving the tab closes it, message 1041 reloads it, a colour table change
// repaints it; the texts of it and of the Dose Evaluation page at the main
// window's default size and maximised.
#include "shell/ui/MainForm.h"

#include "evaluation/ui/FormDose3D.h"
#include "model/Format.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "shell/SimulationRuns.h"
#include "shell/commands/Commands.h"
#include "shell/shell_testing.h"
#include "shell/ui/DoseWorkspace.h"
#include "shell/ui/PlanDoseWorkspace.h"
#include "support/clipped.h"
#include "support/plandoseproject.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/slicescene.h"
#include "support/uitest.h"
#include "views/ui/ViewPanels.h"

#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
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
        NewProjectsIn(dir.path());
        form->resize(1200, 900);
        form->show();
        GlobalStructureVisibility() = StructureVisibility{};
        GlobalStructureVisibility().AllVisible = true;
        GlobalStructureVisibility().SetMask(~0ull);
    }
    // The project dialog answers a new project "pd" in the folder `parent`.
    void NewProjectsIn(const std::filesystem::path& parent) {
        form->Entries().ProjectDialog = [parent](ProjectDialogForm, ProjectDialogValues& v) {
            v.Id = v.Name = "pd";
            v.Filename = "pd.vpj";
            v.LinacModel = 7;
            v.OpMode = 2;
            v.ParentFolder = parent.string();
            return true;
        };
        form->EntriesChanged();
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
    vtest::ClaimDose(p);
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

// A project whose dose (s3) was calculated for its plan, saved: the Plan and
// Dose page shows it, with the bus listeners of the main window.
class OutdatedDoseGL : public PlanDosePageGL {
protected:
    std::unique_ptr<TSimulationRuns> runs;
    std::filesystem::path doseFile;

    views::TOGLView* OpenWithDose() {
        form->Act(Action::New)->trigger();
        TProject& p = form->Model().Project();
        vtest::PlanDoseProjectSpec spec;
        spec.nx = 32;
        spec.ny = 20;
        spec.nz = 24;
        vtest::WritePlanDoseFiles(p.Path, p.Id, spec);
        doseFile = std::filesystem::path(p.Path) / (p.Id + "-dose.bin");
        p.Patient.Model = pmCT;
        // A run of s3 recorded, as the main window records one.
        for (Segments s : AllSegments) p.SimData.Setup(s).Active = s == Segments::s3;
        p.SetSimulationStatus();
        if (!form->Commands().WriteProject() || !p.QueryStatus(Segments::s3, StatusCalculated)) return nullptr;
        runs = std::make_unique<TSimulationRuns>(form->Model(), form->Commands(), form->Entries());
        Tab(1);
        views::TOGLView* v = View();
        if (!v || !vtest::WaitUntil([&] { return v->IsOn(); }) || !v->ShowsDose()) return nullptr;
        v->UpdateActions();
        return v;
    }
    void Click(views::TOGLView* v, const char* name) {
        v->UpdateActions();
        auto* b = v->findChild<QPushButton*>(name);
        ASSERT_TRUE(b && b->isEnabled()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    std::vector<std::string> Questions() const {
        std::vector<std::string> q;
        for (const auto& x : Ui.Questions) q.push_back(x.Text);
        return q;
    }
    bool SaveEnabled() {
        form->UpdateActions();
        return form->Act(Action::Save)->isEnabled();
    }
};

// "+ Field" and "- Field" give the plan the dose was computed for again: the
// slices show it valid, and leaving the page saves the project without a
// word about deleting it, which stays.
TEST_F(OutdatedDoseGL, AFieldAddedAndDeletedAgainKeepsTheDoseWhenThePageIsLeft) {
    views::TOGLView* v = OpenWithDose();
    ASSERT_NE(v, nullptr);
    TProject& p = form->Model().Project();
    const int32_t fields = p.Linac().nFields();
    Click(v, "btAddField");
    ASSERT_EQ(p.Linac().nFields(), fields + 1);
    EXPECT_EQ(p.InvalidDose, 1);
    Ui.Answers = {Answer::Yes}; // the field is deleted
    Click(v, "btDeleteField");
    ASSERT_EQ(p.Linac().nFields(), fields);
    EXPECT_EQ(p.InvalidDose, 0);
    ASSERT_TRUE(p.Changed);

    Ui.Questions.clear();
    Ui.Answers = {Answer::Yes}; // save the changes
    Tab(0);
    EXPECT_EQ(Questions(), std::vector<std::string>{texts::SaveChanges});
    EXPECT_TRUE(std::filesystem::exists(doseFile));
    EXPECT_TRUE(p.QueryStatus(Segments::s3, StatusCalculated));
    EXPECT_FALSE(p.Changed);
    EXPECT_FALSE(SaveEnabled());
    EXPECT_FALSE(p.DiscardResults());
    // The tree offers the dose.
    const int32_t dose = form->Model().ProjectTree().Find(NodeKind::Dose, 3);
    ASSERT_GE(dose, 0);
    EXPECT_TRUE(form->Model().ProjectTree().Node(dose)->Enabled);
}

// A field added and kept is a real change: leaving the page asks to save and
// then to delete the outdated dose. Declined, nothing is saved or deleted and
// Save stays available while the project holds the change; accepted, the
// dose goes.
TEST_F(OutdatedDoseGL, AFieldAddedAsksToDeleteTheDoseAndNoKeepsTheChangeUnsaved) {
    views::TOGLView* v = OpenWithDose();
    ASSERT_NE(v, nullptr);
    TProject& p = form->Model().Project();
    const std::string saved = vtest::readFile(p.Filename);
    Click(v, "btAddField");
    EXPECT_EQ(p.InvalidDose, 1);

    Ui.Questions.clear();
    Ui.Answers = {Answer::Yes, Answer::No}; // save, but do not delete
    Tab(0);
    ASSERT_EQ(Questions(), (std::vector<std::string>{texts::SaveChanges, texts::FirstDeletionWarning(p.Id)}));
    EXPECT_EQ(Ui.Questions[1].Default, Answer::No);
    EXPECT_TRUE(std::filesystem::exists(doseFile));
    EXPECT_EQ(vtest::readFile(p.Filename), saved);
    EXPECT_TRUE(p.Changed);
    EXPECT_TRUE(SaveEnabled());
    EXPECT_TRUE(p.DiscardResults());

    Ui.Questions.clear();
    Ui.Answers = {Answer::Yes, Answer::Yes};
    form->Act(Action::Save)->trigger();
    EXPECT_EQ(Questions(),
              (std::vector<std::string>{texts::FirstDeletionWarning(p.Id), texts::SecondDeletionWarning}));
    EXPECT_FALSE(std::filesystem::exists(doseFile));
    EXPECT_FALSE(p.QueryStatus(Segments::s3, StatusCalculated));
    EXPECT_FALSE(p.Changed);
    EXPECT_FALSE(SaveEnabled());
}

// Opening a project while Plan and Dose is shown asks only about the changes
// the user made: none for a project untouched (and the project just opened
// is not written), once (before the open) for a field added here.
TEST_F(OutdatedDoseGL, OpeningAProjectWhilePlanAndDoseIsShownAsksOnlyAboutTheUsersChanges) {
    vtest::TempDir other;
    TProject second("second", "second", "second.vpj", 7, 2);
    second.Path = other.path().string();
    ASSERT_TRUE(second.SaveToFile());
    const std::filesystem::path secondFile = other / "second.vpj";
    form->FileChooser = [&](const FileRequest&, std::vector<std::string>& files) {
        files = {secondFile.string()};
        return true;
    };
    // Yes to a question about the project just opened would write it.
    struct Case {
        const char* what;
        bool edit;
        std::vector<Answer> answers;
        std::vector<std::string> asked;
    };
    const Case cases[] = {{"nothing changed", false, {Answer::Yes}, {}},
                          {"a field added, not saved", true, {Answer::No, Answer::Yes}, {texts::SaveChanges}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case's project in a folder of its own.
        vtest::TempDir folder;
        NewProjectsIn(folder.path());
        views::TOGLView* v = OpenWithDose();
        ASSERT_NE(v, nullptr);
        TProject& p = form->Model().Project();
        if (c.edit) Click(v, "btAddField");
        ASSERT_EQ(p.Changed, c.edit);
        const std::string saved = vtest::readFile(secondFile);
        const auto stamp = std::filesystem::last_write_time(secondFile);
        Ui.Questions.clear();
        Ui.Answers.assign(c.answers.begin(), c.answers.end());
        form->Act(Action::Open)->trigger();
        ASSERT_EQ(p.Id, "second");
        EXPECT_EQ(Questions(), c.asked);
        EXPECT_FALSE(p.Changed);
        EXPECT_TRUE(vtest::readFile(secondFile) == saved) << "the project just opened was written";
        EXPECT_EQ(std::filesystem::last_write_time(secondFile), stamp);
        EXPECT_FALSE(v->IsOn());
        Ui.Questions.clear();
    }
}

// The Plan and Dose and Dose Evaluation pages in the main window at its
// default size (1198 x 800) and maximised on a 1920 x 1080 screen: every
// caption, read-out and unit of their windows and side bars can be read,
// with the dose in eV/g and in Gy without a calibration.
class PageTextsGL : public PlanDosePageGL {
protected:
    bool Sized(QSize s) {
        form->resize(s);
        return vtest::WaitUntil([&] { return form->size() == s; });
    }
    // The cut texts of `w` with its side bar `side` at its top and at its bottom.
    static std::vector<std::string> Cut(QWidget* w, QScrollArea* side, const vtest::ClipOptions& o = {}) {
        std::vector<std::string> out;
        for (int y : {0, side->widget()->height()}) {
            side->ensureVisible(0, y);
            for (const std::string& c : vtest::ClippedTexts(w, o)) out.push_back(c);
        }
        return out;
    }
};

// The main window's default size and a maximised window on a 1920 x 1080 screen.
const QSize kSizes[] = {QSize(1198, 800), QSize(1920, 1050)};

TEST_F(PageTextsGL, PlanAndDoseAtTheDefaultSizeAndMaximised) {
    form->Act(Action::New)->trigger();
    TProject& p = form->Model().Project();
    vtest::PlanDoseProjectSpec spec;
    spec.doseScale = 1e-5; // the read-outs' longest texts
    vtest::WritePlanDoseFiles(p.Path, p.Id, spec);
    p.Patient.Model = pmCT;
    vtest::ClaimDose(p);
    Tab(1);
    auto* ws = dynamic_cast<TPlanDoseWorkspace*>(form->Model().Workspace(Page::Plan));
    ASSERT_NE(ws, nullptr);
    ASSERT_TRUE(vtest::WaitUntil([&] { return ws->Window() && ws->Window()->IsOn(); }));
    views::TOGLView* v = ws->Window();
    const auto check = [&](const std::string& state) {
        for (QSize size : kSizes)
            for (int curve = 0; curve < v->cbCurves->count(); ++curve) {
                ASSERT_TRUE(Sized(size));
                v->cbCurves->setCurrentIndex(curve);
                emit v->cbCurves->activated(curve); // as the user picks it
                const std::string where = state + ", " + std::to_string(size.width()) + "x" +
                                          std::to_string(size.height()) + ", " +
                                          v->cbCurves->currentText().toStdString();
                for (int tab = 0; tab < v->pcMenu->count(); ++tab) {
                    v->pcMenu->setCurrentIndex(tab);
                    for (const char* name :
                         {"Field Setup", "BEV View", "3D View", "CT Window", "Dose", "DVHs", "Dose profiles"})
                        if (views::TCategoryPanel* c = v->Category(name); c && c->isEnabled()) c->SetExpanded(true);
                    auto* side = qobject_cast<QScrollArea*>(v->pcMenu->currentWidget());
                    ASSERT_NE(side, nullptr);
                    ASSERT_TRUE(vtest::WaitUntil([&] { return side->isVisible(); }));
                    for (const std::string& c : Cut(v, side)) ADD_FAILURE() << where << ", tab " << tab << ": " << c;
                }
            }
    };
    check("eV/g");
    v->UpdateActions();
    auto* gy = v->findChild<QPushButton*>("btDoseInGy");
    ASSERT_TRUE(gy && gy->isEnabled());
    QTest::mouseClick(gy, Qt::LeftButton);
    Ui.Messages.clear(); // no calibration: the warning
    check("Gy (not calibrated)");
    // A dose profile in uncalibrated Gy at the default size: the dose axis's
    // title over three lines.
    ASSERT_TRUE(Sized(kSizes[0]));
    v->cbCurves->setCurrentIndex(1);
    emit v->cbCurves->activated(1);
    vtest::Shot(form.get(), "plananddose-default-size-profile");
}

TEST_F(PageTextsGL, DoseEvaluationAtTheDefaultSizeAndMaximised) {
    form->Act(Action::New)->trigger();
    TProject& p = form->Model().Project();
    vtest::PlanDoseProjectSpec spec;
    spec.doseScale = 1e-5;
    vtest::WritePlanDoseFiles(p.Path, p.Id, spec);
    p.Patient.Model = pmCT;
    vtest::ClaimDose(p);
    Tab(2);
    auto* ws = form->findChild<TDoseWorkspace*>("DoseWorkspace");
    ASSERT_NE(ws, nullptr);
    ASSERT_TRUE(vtest::WaitUntil([&] { return ws->Window() && ws->IsOn(); }));
    evaluation::TFormDose3D* w = ws->Window();
    auto* curves = w->findChild<QComboBox*>("cbCurves");
    ASSERT_NE(curves, nullptr);
    const auto check = [&](const std::string& state) {
        for (QSize size : kSizes)
            for (int curve = 0; curve < curves->count(); ++curve) {
                ASSERT_TRUE(Sized(size));
                curves->setCurrentIndex(curve);
                auto* side = w->findChild<QScrollArea*>("PanelMenu");
                ASSERT_NE(side, nullptr);
                ASSERT_TRUE(vtest::WaitUntil([&] { return side->isVisible(); }));
                // The external dose's name shows its whole text in its hint.
                for (const std::string& c : Cut(w, side, {{"stExt"}}))
                    ADD_FAILURE() << state << ", " << size.width() << "x" << size.height() << ", "
                                  << curves->currentText().toStdString() << ": " << c;
            }
    };
    check("eV/g");
    w->Model().edFractions = "1";
    auto* gy = w->findChild<QPushButton*>("btGy");
    ASSERT_TRUE(gy && gy->isEnabled());
    QTest::mouseClick(gy, Qt::LeftButton);
    Ui.Messages.clear();
    check("Gy (not calibrated)");
    curves->setCurrentIndex(curves->count() - 1);
    vtest::Shot(form.get(), "doseevaluation-maximised");
    ASSERT_TRUE(Sized(kSizes[0]));
    vtest::Shot(form.get(), "doseevaluation-default-size");
}

// The slice read-outs of the Plan and Dose page at the main window's default
// size, at the dose maximum: the dose, its unit, its uncertainty and its
// share of the maximum, each part whole, on lines below one another where the
// panel is too narrow (picture "plananddose-readout-default-size").
TEST_F(PageTextsGL, ShotPlanAndDoseReadOutsAtTheDefaultSize) {
    form->Act(Action::New)->trigger();
    TProject& p = form->Model().Project();
    vtest::PlanDoseProjectSpec spec;
    spec.doseScale = 1e-5;
    vtest::WritePlanDoseFiles(p.Path, p.Id, spec);
    p.Patient.Model = pmCT;
    vtest::ClaimDose(p);
    Tab(1);
    auto* ws = dynamic_cast<TPlanDoseWorkspace*>(form->Model().Workspace(Page::Plan));
    ASSERT_NE(ws, nullptr);
    ASSERT_TRUE(vtest::WaitUntil([&] { return ws->Window() && ws->Window()->IsOn(); }));
    views::TOGLView* v = ws->Window();
    ASSERT_TRUE(Sized(kSizes[0]));
    const TDosVolume* d = v->Model().Dose();
    ASSERT_TRUE(d && v->Model().Unc());
    const auto at = [](double lo, double res, int32_t i) {
        return voren::Format("%.6f", {lo + (i + 0.5) * res});
    };
    ASSERT_TRUE(v->Model().ApplyPositions(at(d->xMin, d->resX, d->iMax), at(d->yMin, d->resY, d->jmax),
                                          at(d->zMin, d->resZ, d->kmax)));
    for (int i = 0; i < 3; ++i) {
        // The mouse on the cross-hair.
        views::SliceView& view = v->slices[size_t(i)]->View();
        view.cipi = {view.State().imgD.iPos.X, view.State().imgD.iPos.Y};
        view.BuildOverlayText();
        v->slices[size_t(i)]->update();
        ASSERT_FALSE(view.OvLines.empty());
        const std::string& line = view.OvLines.back();
        EXPECT_EQ(line.rfind(" Dose: ", 0), 0u) << line;
        EXPECT_NE(line.find(" eV/g (\u00b1"), std::string::npos) << line;
        EXPECT_NE(line.find("%, 2\u03c3) ("), std::string::npos) << line;
        EXPECT_NE(line.find("% of max) "), std::string::npos) << line;
    }
    vtest::Shot(form.get(), "plananddose-readout-default-size");
}

// The slice read-outs of the Dose Evaluation page at the main window's
// default size, at the dose maximum in Gy without a calibration: the dose,
// its unit, its uncertainty and its share of the maximum go on below where
// the panel is too narrow for one line (picture
// "doseevaluation-readout-default-size").
TEST_F(PageTextsGL, ShotDoseEvaluationReadOutsAtTheDefaultSize) {
    form->Act(Action::New)->trigger();
    TProject& p = form->Model().Project();
    vtest::PlanDoseProjectSpec spec;
    spec.doseScale = 1e-5;
    vtest::WritePlanDoseFiles(p.Path, p.Id, spec);
    p.Patient.Model = pmCT;
    vtest::ClaimDose(p);
    Tab(2);
    auto* ws = form->findChild<TDoseWorkspace*>("DoseWorkspace");
    ASSERT_NE(ws, nullptr);
    ASSERT_TRUE(vtest::WaitUntil([&] { return ws->Window() && ws->IsOn(); }));
    evaluation::TFormDose3D* w = ws->Window();
    w->Model().edFractions = "1";
    auto* gy = w->findChild<QPushButton*>("btGy");
    ASSERT_TRUE(gy && gy->isEnabled());
    QTest::mouseClick(gy, Qt::LeftButton);
    Ui.Messages.clear();
    ASSERT_TRUE(Sized(kSizes[0]));
    const TDosVolume* d = w->Model().Dose();
    ASSERT_NE(d, nullptr);
    w->Model().Views.GoToVoxel(d->iMax, d->jmax, d->kmax);
    w->Refresh();
    for (int i = 0; i < 3; ++i) {
        // The mouse on the cross-hair.
        views::SliceView& view = w->SlicePanel(i)->View();
        view.cipi = {view.State().imgD.iPos.X, view.State().imgD.iPos.Y};
        view.BuildOverlayText();
        w->SlicePanel(i)->update();
        ASSERT_FALSE(view.OvLines.empty());
        const std::string& line = view.OvLines.back();
        EXPECT_EQ(line.rfind(" Dose: ", 0), 0u) << line;
        EXPECT_NE(line.find(" Gy (not calibrated) (\u00b1"), std::string::npos) << line;
        EXPECT_NE(line.find("%, 2\u03c3) ("), std::string::npos) << line;
        EXPECT_NE(line.find("% of max) "), std::string::npos) << line;
        EXPECT_EQ(line.find(" 0.000 "), std::string::npos) << line;
    }
    vtest::Shot(form.get(), "doseevaluation-readout-default-size");
}

} // namespace
