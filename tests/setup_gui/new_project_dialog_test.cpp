// The new-project dialog offscreen: typing, the linac rule, browsing, OK and Cancel.
#include "model/Project.h"
#include "setup/ui/NewProjectDialog.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/testsupport.h"
#include "support/uitest.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

namespace fs = std::filesystem;
using namespace voren;
using voren::setup::TDialogNewProject;

namespace {

// Drives the new-project dialog with simulated keys and clicks, then checks the widgets, the model
// and the result handed back. The fixture keeps one model and one dialog built on it, so what one
// showing leaves behind is still there in the next showing of the same test. Modal tests first
// queue their steps with WhenShown and then call a run function, which blocks until those steps
// have closed the dialog. The remaining tests fill the dialog with ShowAsNew and Refresh and need
// no modal loop.
const char* const Blank = " The field ID cannot contains space characters";

class NewProjectDialogGui : public vtest::UiFixture {
protected:
    vtest::TempDir dir;
    TNewProjectModel model;
    // Built from model, and members are built in the order of declaration, so model has to stay
    // above this line. It is also destroyed before model.
    TDialogNewProject dlg{model};

    // Runs `body` once the dialog is showing modally.
    void WhenShown(std::function<void()> body) {
        // The timer fires once an event loop turns, which is inside the run function, so WhenShown
        // has to be called before it. The body is copied into the timer, but what the body
        // captures by reference must live until the run function returns.
        QTimer::singleShot(0, &dlg, [this, body] {
            ASSERT_TRUE(vtest::WaitUntil([this] { return dlg.isVisible(); }));
            body();
            // Leave the dialog in any case so that exec() returns.
            if (dlg.isVisible()) {
                // A failed ASSERT in the body returns from the body only, so control still gets
                // here and the modal loop can end. The model is cancelled before the dialog is
                // rejected.
                model.Cancel();
                dlg.done(QDialog::Rejected);
            }
        });
    }

    // Matches the object name and the widget class together: a control with the right name but
    // another class counts as not found.
    template <class W>
    W* Find(const char* name) {
        auto* w = dlg.findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

} // namespace

TEST_F(NewProjectDialogGui, ControlsCarryTheirNamesAndTexts) {
    // The dialog is not shown here. ShowAsNew sets up the model, and Refresh has to follow it so
    // that the widgets show the new state.
    model.ShowAsNew(dir.path());
    dlg.Refresh();
    // The blank at the end belongs to the title.
    EXPECT_EQ(dlg.windowTitle(), "New Project ");
    EXPECT_EQ(Find<QLabel>("LabeledEditIdLabel")->text(), "Project ID   (alphanumeric characters only)");
    EXPECT_EQ(Find<QLineEdit>("LabeledEditId")->maxLength(), 20);
    EXPECT_EQ(Find<QLineEdit>("LabeledEditName")->maxLength(), 80);
    EXPECT_EQ(Find<QPushButton>("btnBrowse")->text(), "Browse");
    EXPECT_EQ(Find<QPlainTextEdit>("MemoNotes")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    auto* linac = Find<QComboBox>("CBoxLinac");
    ASSERT_EQ(linac->count(), 6);
    EXPECT_EQ(linac->itemText(0), "Varian Clinac 600C");
    EXPECT_EQ(linac->itemText(5), "FakeBeam");
    // List positions are not model numbers. An untouched list stands at item 3 and yields
    // LinacModel 6 in the browse test, while model 7 sits at item 4.
    EXPECT_EQ(linac->currentIndex(), 3);
    EXPECT_EQ(Find<QGroupBox>("RadioGroupOpMode")->title(), "Operation mode");
    EXPECT_TRUE(Find<QRadioButton>("rbPhoton")->isChecked());
    EXPECT_EQ(Find<QPushButton>("NewOkBtn")->text(), "Ok");
    EXPECT_TRUE(Find<QPushButton>("NewOkBtn")->isDefault());
    // With no Id typed the label shows the parent folder alone; once there is an Id, it is
    // appended as the last part of the path.
    EXPECT_EQ(Find<QLabel>("TextPath")->text().toStdString(), dir.path().string());
    EXPECT_EQ(dlg.toolTip(), "Project ID is mandatory");
}

TEST_F(NewProjectDialogGui, ABlankInTheIdIsRefusedAndTheDialogStaysOpen) {
    ExpectError(Blank);
    bool stayedOpen = false;
    WhenShown([&] {
        // The hint appears while typing, before OK is pressed, and the file name follows the Id as
        // typed, blank included.
        QTest::keyClicks(dlg.LabeledEditId, "my plan");
        EXPECT_EQ(dlg.IdHint->text(), Blank);
        EXPECT_EQ(dlg.TextFname->text(), "my plan.vpj");
        QTest::mouseClick(dlg.NewOkBtn, Qt::LeftButton);
        // ASSERT, because the next lines index the first message. One click on OK gives exactly
        // one message.
        ASSERT_EQ(Ui.Messages.size(), 1u);
        EXPECT_EQ(Ui.Messages[0].Kind, MessageKind::Error);
        EXPECT_EQ(Ui.Messages[0].Text, Blank);
        // Recorded here and checked after the run, so a body that ended early leaves it false and
        // fails the test.
        stayedOpen = dlg.isVisible();
        // The close box does not close it either.
        EXPECT_FALSE(dlg.close());
        EXPECT_TRUE(dlg.isVisible());
        // Mended Id: OK closes.
        dlg.LabeledEditId->clear();
        // Typing adds to what is in the field, so the old Id had to be cleared first.
        QTest::keyClicks(dlg.LabeledEditId, "my_plan");
        EXPECT_EQ(dlg.IdHint->text(), "");
        QTest::mouseClick(dlg.NewOkBtn, Qt::LeftButton);
    });
    // Returns after the queued steps have closed the dialog. The result holds a value because the
    // last click was an accepted OK.
    const auto r = setup::RunNewProject(dlg, dir.path());
    EXPECT_TRUE(stayedOpen);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Id, "my_plan");
    EXPECT_EQ(r->FileName, "my_plan.vpj");
}

TEST_F(NewProjectDialogGui, LinacChoiceForcesPhotonForFixedModels) {
    WhenShown([&] {
        // Aims 6 pixels from the left edge at half height, where the round mark is. The middle of
        // a wide radio button can lie outside the area that takes clicks.
        QTest::mouseClick(dlg.rbElectron, Qt::LeftButton, {}, QPoint(6, dlg.rbElectron->height() / 2));
        EXPECT_TRUE(dlg.rbElectron->isChecked());
        // ItemOfModel turns a model number into its list position. Choosing this model takes back
        // the electron choice and locks the group on photon.
        dlg.CBoxLinac->setCurrentIndex(TNewProjectModel::ItemOfModel(4)); // "Varian Clinac 600CD"
        EXPECT_TRUE(dlg.rbPhoton->isChecked());
        EXPECT_FALSE(dlg.rbElectron->isChecked());
        EXPECT_FALSE(dlg.RadioGroupOpMode->isEnabled());
        dlg.CBoxLinac->setCurrentIndex(TNewProjectModel::ItemOfModel(6)); // "Varian Clinac 2100"
        EXPECT_TRUE(dlg.RadioGroupOpMode->isEnabled());
        // Unlocking the group does not bring the electron choice back, so it has to be clicked
        // again.
        QTest::mouseClick(dlg.rbElectron, Qt::LeftButton, {}, QPoint(6, dlg.rbElectron->height() / 2));
        QTest::keyClicks(dlg.LabeledEditId, "E1");
        QTest::mouseClick(dlg.NewOkBtn, Qt::LeftButton);
    });
    const auto r = setup::RunNewProject(dlg, dir.path());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->LinacModel, 6);
    // Mode 1 is electron; the untouched photon choice gives 2 in the browse test.
    EXPECT_EQ(r->OpMode, 1);
}

TEST_F(NewProjectDialogGui, BrowseTakesTheChosenFolderAndOkReturnsEverything) {
    QString askedTitle, askedStart;
    // Stands in for the folder dialog, which would otherwise wait for a user. It notes what it was
    // asked, to be checked after the run.
    dlg.SetFolderChooser([&](QWidget*, const QString& title, const QString& start) {
        askedTitle = title;
        askedStart = start;
        return QString::fromStdString((dir / "plans").string());
    });
    WhenShown([&] {
        QTest::keyClicks(dlg.LabeledEditId, "Water-6MV");
        QTest::keyClicks(dlg.LabeledEditName, "Water 6 MV");
        QTest::keyClicks(dlg.MemoNotes, "first");
        QTest::mouseClick(dlg.btnBrowse, Qt::LeftButton);
        // The label shows the chosen folder joined with the Id, while its tooltip holds the chosen
        // folder alone.
        EXPECT_EQ(dlg.TextPath->text().toStdString(), (dir / "plans" / "Water-6MV").string());
        EXPECT_EQ(dlg.TextPath->toolTip().toStdString(), (dir / "plans").string());
        EXPECT_EQ(dlg.TextFname->toolTip(), "Water-6MV.vpj");
        QTest::mouseClick(dlg.NewOkBtn, Qt::LeftButton);
    });
    const auto r = setup::RunNewProject(dlg, dir.path());
    EXPECT_EQ(askedTitle, "Select the new project path");
    // Browsing starts from the folder that was passed to RunNewProject.
    EXPECT_EQ(askedStart.toStdString(), dir.path().string());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Name, "Water 6 MV");
    EXPECT_EQ(r->Notes, std::vector<std::string>{"first"});
    EXPECT_EQ(r->Path, dir / "plans");
    // Path is the parent folder and Folder the project's own one: plans and plans/Water-6MV.
    EXPECT_EQ(r->Folder, dir / "plans" / "Water-6MV");
    EXPECT_EQ(r->LinacModel, 6);
    EXPECT_EQ(r->OpMode, 2);
}

TEST_F(NewProjectDialogGui, AnExistingProjectFolderKeepsTheDialogOpen) {
    // The folder is "Taken" and the typed Id "TAKEN": the clash must be found whatever the letter
    // case, even where the file system tells the two apart.
    fs::create_directory(dir / "Taken");
    ExpectError("already exists");
    WhenShown([&] {
        QTest::keyClicks(dlg.LabeledEditId, "TAKEN");
        QTest::mouseClick(dlg.NewOkBtn, Qt::LeftButton);
        ASSERT_EQ(Ui.Messages.size(), 1u);
        EXPECT_EQ(Ui.Messages[0].Text, "The project TAKEN already exists.\rUse a different ID.");
        EXPECT_TRUE(dlg.isVisible());
        QTest::mouseClick(dlg.CancelBtn, Qt::LeftButton);
    });
    EXPECT_FALSE(setup::RunNewProject(dlg, dir.path()).has_value());
    // Cancel allowed closing; that survives into the next use.
    EXPECT_TRUE(model.CanClose());
}

TEST_F(NewProjectDialogGui, PropertiesAndSaveAsFillFromTheProject) {
    TProject p("Case7", "Case seven", "Case7.vpj", 7, 1);
    // A project's Path ends in its own folder, unlike the Path of a new-project result, which is
    // the parent.
    p.Path = (dir / "Case7").string();
    p.Notes = {"kept note"};
    WhenShown([&] {
        EXPECT_EQ(dlg.windowTitle(), "Project Properties");
        EXPECT_EQ(dlg.LabeledEditId->text(), "Case7");
        EXPECT_FALSE(dlg.LabeledEditId->isEnabled());
        EXPECT_FALSE(dlg.CBoxLinac->isEnabled());
        EXPECT_FALSE(dlg.RadioGroupOpMode->isEnabled());
        EXPECT_FALSE(dlg.btnBrowse->isEnabled());
        EXPECT_EQ(dlg.CBoxLinac->currentIndex(), 4);
        EXPECT_TRUE(dlg.rbElectron->isChecked());
        EXPECT_EQ(dlg.MemoNotes->toPlainText(), "kept note");
        // With the old name selected, the typed text replaces it instead of being added to it.
        dlg.LabeledEditName->selectAll();
        QTest::keyClicks(dlg.LabeledEditName, "Renamed");
        QTest::mouseClick(dlg.NewOkBtn, Qt::LeftButton);
    });
    const auto props = setup::RunProjectProperties(dlg, p);
    ASSERT_TRUE(props.has_value());
    EXPECT_EQ(props->Name, "Renamed");
    EXPECT_EQ(props->Notes, std::vector<std::string>{"kept note"});

    // Save As of an electron project: "Electron" in the disabled group.
    WhenShown([&] {
        EXPECT_EQ(dlg.windowTitle(), "Project Save As");
        EXPECT_TRUE(dlg.LabeledEditId->isEnabled());
        // The copy needs an Id of its own, so the field starts empty, while the notes are taken
        // over from the project.
        EXPECT_EQ(dlg.LabeledEditId->text(), "");
        EXPECT_TRUE(dlg.rbElectron->isChecked());
        EXPECT_FALSE(dlg.RadioGroupOpMode->isEnabled());
        EXPECT_FALSE(dlg.CBoxLinac->isEnabled());
        EXPECT_EQ(dlg.MemoNotes->toPlainText(), "kept note");
        QTest::keyClicks(dlg.LabeledEditId, "Case8");
        QTest::mouseClick(dlg.NewOkBtn, Qt::LeftButton);
    });
    const auto saveAs = setup::RunProjectSaveAs(dlg, p, dir.path());
    ASSERT_TRUE(saveAs.has_value());
    EXPECT_EQ(saveAs->Id, "Case8");
    EXPECT_EQ(saveAs->Folder, dir / "Case8");
    // The linac and the mode come from the project, since both controls are disabled in this form.
    EXPECT_EQ(saveAs->LinacModel, 7);
    EXPECT_EQ(saveAs->OpMode, 1);
}

// Every showing starts in "Project ID" (in "Project name" where the Id is
// fixed), wherever the last one left the focus.
TEST_F(NewProjectDialogGui, EveryShowingStartsInTheFirstField) {
    TProject p("Case7", "Case seven", "Case7.vpj", 7, 1);
    p.Path = (dir / "Case7").string();
    // The second round shows the new-project form after a Save As, and so with the focus that an
    // earlier showing left behind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int form = 0; form < 3; ++form) {
            // Form 0 is New, 1 is Properties and 2 is Save As. In Properties the Id field is
            // disabled, so the name comes first.
            QWidget* expected = form == 1 ? static_cast<QWidget*>(dlg.LabeledEditName) : dlg.LabeledEditId;
            WhenShown([&] {
                // Asks the dialog for its own focus child rather than the application, so the
                // check does not depend on the window being active.
                EXPECT_TRUE(vtest::WaitUntil([&] { return dlg.focusWidget() == expected; }))
                    << form << ": " << (dlg.focusWidget() ? dlg.focusWidget()->objectName().toStdString() : "none");
                if (auto* e = qobject_cast<QLineEdit*>(expected)) {
                    // The text is selected as a whole, so typing replaces it. For an empty field
                    // both sides are empty.
                    EXPECT_EQ(e->selectedText(), e->text());
                }
                // Leave through a button that takes the focus.
                dlg.CancelBtn->setFocus(Qt::MouseFocusReason);
                EXPECT_EQ(dlg.focusWidget(), dlg.CancelBtn);
                QTest::mouseClick(dlg.CancelBtn, Qt::LeftButton);
            });
            // Just the branch for the current form is evaluated, and it blocks until the queued
            // steps have pressed Cancel.
            const bool accepted = form == 0   ? setup::RunNewProject(dlg, dir.path()).has_value()
                                  : form == 1 ? setup::RunProjectProperties(dlg, p).has_value()
                                              : setup::RunProjectSaveAs(dlg, p, dir.path()).has_value();
            EXPECT_FALSE(accepted);
        }
    }
}

TEST_F(NewProjectDialogGui, EscapeCancels) {
    // The key goes to the dialog itself, and the run must then come back without a value, as after
    // the Cancel button.
    WhenShown([&] { QTest::keyClick(&dlg, Qt::Key_Escape); });
    EXPECT_FALSE(setup::RunNewProject(dlg, dir.path()).has_value());
    EXPECT_TRUE(model.CanClose());
}

TEST_F(NewProjectDialogGui, ShotNewProject) {
    // A fixed path keeps the changing name of the temporary folder out of the picture.
    model.ShowAsNew("/home/physicist/projects");
    dlg.Refresh();
    dlg.show();
    // A valid Id: the manuals show this picture.
    QTest::keyClicks(dlg.LabeledEditId, "demo");
    QTest::keyClicks(dlg.LabeledEditName, "Prostate IMRT, 6 MV");
    QTest::keyClicks(dlg.MemoNotes, "Seven-field plan from the DICOM RT Plan export.");
    dlg.CBoxLinac->setCurrentIndex(TNewProjectModel::ItemOfModel(7));
    EXPECT_EQ(dlg.TextFname->text(), "demo.vpj");
    EXPECT_TRUE(dlg.NewOkBtn->isEnabled());
    vtest::Shot(&dlg, "newproject");
}
