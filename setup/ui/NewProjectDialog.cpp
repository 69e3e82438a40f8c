/*
 * Asks for a project's id, name, notes, folder, linac and operation mode in one dialog that serves
 * new projects, properties and save-as. The Run functions at the end prepare the model through the
 * matching ShowAs call, run the dialog modally and return the model's result, or nothing if it was
 * not accepted. Edits go into the model, and Refresh copies its view back with signals blocked so
 * that the copying isn't taken for new edits. Leaving by Ok or the close box needs the consent of
 * the model's CloseQuery, while Cancel closes regardless.
 */
#include "setup/ui/NewProjectDialog.h"

#include "model/Machine.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "model/ui/Forms.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace voren::setup {

namespace {

using M = TNewProjectModel;

// A string_view need not end in a null, so the length is passed along; the bytes are read as
// UTF-8.
QString ToQ(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QLabel* MandatoryMark(QWidget* parent) {
    auto* star = new QLabel(QStringLiteral("*"), parent);
    QPalette pal = star->palette();
    pal.setColor(QPalette::WindowText, QColor(220, 40, 40));
    star->setPalette(pal);
    star->setToolTip(ToQ(M::MandatoryHint));
    return star;
}

// Runs a slot body; nothing escapes into Qt.
template <class F>
void Guarded(F&& f) {
    // Qt doesn't support exceptions passing through its signal delivery. A throw also skips the
    // rest of the body, so a Refresh placed after the failing call doesn't run.
    try {
        f();
    } catch (...) {
        ReportToUser(koError, "Unexpected error");
    }
}

} // namespace

// Builds and fills the widgets before connecting them, so filling the linac combo doesn't reach
// the model as a choice. The final Refresh then shows the model's state.
TDialogNewProject::TDialogNewProject(TNewProjectModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName(QStringLiteral("DialogNewProject"));
    setWindowTitle(ToQ(M::FormCaption));
    setModal(true);
    setToolTip(ToQ(M::MandatoryHint));
    // Returns an empty string when the user cancels, which Browse takes as no change.
    chooser_ = [](QWidget* p, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(p, title, start);
    };

    auto* top = new QVBoxLayout(this);

    auto* ids = new QGridLayout;
    LabeledEditId = model::AddLabelledEdit(ids, 0, ToQ(M::IdLabel), QStringLiteral("LabeledEditId"));
    LabeledEditId->setMaxLength(M::MaxIdLength);
    ids->addWidget(MandatoryMark(this), 0, 2);
    IdHint = new QLabel(this);
    IdHint->setObjectName(QStringLiteral("IdHint"));
    QPalette red = IdHint->palette();
    red.setColor(QPalette::WindowText, QColor(230, 60, 60));
    IdHint->setPalette(red);
    ids->addWidget(IdHint, 1, 1);
    LabeledEditName = model::AddLabelledEdit(ids, 2, QStringLiteral("Project name"), QStringLiteral("LabeledEditName"));
    LabeledEditName->setMaxLength(M::MaxNameLength);
    ids->setColumnStretch(1, 1);
    top->addLayout(ids);

    auto* where = new QGridLayout;
    where->addWidget(new QLabel(QStringLiteral("Path: "), this), 0, 0);
    TextPath = new QLabel(this);
    TextPath->setObjectName(QStringLiteral("TextPath"));
    TextPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    where->addWidget(TextPath, 0, 1);
    where->addWidget(new QLabel(QStringLiteral("Filename: "), this), 1, 0);
    TextFname = new QLabel(this);
    TextFname->setObjectName(QStringLiteral("TextFname"));
    TextFname->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* fnameRow = new QHBoxLayout;
    fnameRow->addWidget(TextFname);
    fnameRow->addWidget(MandatoryMark(this));
    fnameRow->addStretch(1);
    where->addLayout(fnameRow, 1, 1);
    actBrowsePath = new QAction(ToQ(M::BrowseTitle), this);
    actBrowsePath->setObjectName(QStringLiteral("actBrowsePath"));
    btnBrowse = new QPushButton(QStringLiteral("Browse"), this);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    btnBrowse->setToolTip(ToQ(M::BrowseTitle));
    where->addWidget(btnBrowse, 0, 2, 2, 1, Qt::AlignVCenter);
    where->setColumnStretch(1, 1);
    top->addLayout(where);

    top->addWidget(new QLabel(QStringLiteral("Notes"), this));
    MemoNotes = new QPlainTextEdit(this);
    MemoNotes->setObjectName(QStringLiteral("MemoNotes"));
    MemoNotes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoNotes->setMinimumHeight(90);
    top->addWidget(MemoNotes, 1);

    auto* machine = new QHBoxLayout;
    auto* linacGrid = new QGridLayout;
    QStringList linacs;
    // Rows follow the order of LinacItems(), and the row number itself is what SetLinacItem
    // receives and the view returns.
    for (const auto& name : M::LinacItems()) linacs << ToQ(name);
    CBoxLinac = model::AddLabelledCombo(linacGrid, 0, QStringLiteral("Linac model"), QStringLiteral("CBoxLinac"), linacs);
    linacGrid->setRowStretch(1, 1);
    machine->addLayout(linacGrid, 1);
    const model::GroupGrid opMode = model::AddGroupGrid(this, QStringLiteral("Operation mode"), QStringLiteral("RadioGroupOpMode"));
    RadioGroupOpMode = opMode.Box;
    rbElectron = new QRadioButton(QStringLiteral("Electron"), RadioGroupOpMode);
    rbElectron->setObjectName(QStringLiteral("rbElectron"));
    rbPhoton = new QRadioButton(QStringLiteral("Photon"), RadioGroupOpMode);
    rbPhoton->setObjectName(QStringLiteral("rbPhoton"));
    opMode.Grid->addWidget(rbElectron, 0, 0); // two columns
    opMode.Grid->addWidget(rbPhoton, 0, 1);
    machine->addWidget(RadioGroupOpMode, 1);
    top->addLayout(machine);

    const model::ButtonRow buttons = model::AddOkCancelRow(this, QStringLiteral("NewOkBtn"), QStringLiteral("CancelBtn"), false);
    NewOkBtn = buttons.Ok;
    NewOkBtn->setText(QStringLiteral("Ok"));
    CancelBtn = buttons.Cancel;
    top->addWidget(buttons.Row);
    resize(520, 500);

    // Each keystroke goes to the model and the whole view comes back, which keeps the id hint and
    // the file name in step with the typing.
    connect(LabeledEditId, &QLineEdit::textEdited, this, [this](const QString& t) {
        Guarded([&] {
            model_.SetId(t.toStdString());
            Refresh();
        });
    });
    connect(LabeledEditName, &QLineEdit::textEdited, this, [this](const QString& t) {
        Guarded([&] {
            model_.SetName(t.toStdString());
            Refresh();
        });
    });
    // textChanged also fires for setPlainText, unlike textEdited on the line edits, so Refresh has
    // to block it. No Refresh follows here.
    connect(MemoNotes, &QPlainTextEdit::textChanged, this, [this] {
        Guarded([&] { model_.SetNotes(MemoNotes->toPlainText().toStdString()); });
    });
    // This signal fires for changes made in code too; the blocker in Refresh keeps them from
    // coming back as a user's choice.
    connect(CBoxLinac, &QComboBox::currentIndexChanged, this, [this](int item) {
        Guarded([&] {
            model_.SetLinacItem(item);
            Refresh();
        });
    });
    // clicked, not toggled: the group unchecks the other button on the way.
    connect(rbElectron, &QRadioButton::clicked, this, [this] {
        Guarded([&] {
            model_.SetOpModeIndex(0);
            Refresh();
        });
    });
    connect(rbPhoton, &QRadioButton::clicked, this, [this] {
        Guarded([&] {
            model_.SetOpModeIndex(1);
            Refresh();
        });
    });
    // The button works through the action, and a disabled action ignores trigger(), so Refresh
    // sets the enabled state of both.
    connect(btnBrowse, &QPushButton::clicked, actBrowsePath, &QAction::trigger);
    connect(actBrowsePath, &QAction::triggered, this, [this] { Guarded([&] { Browse(); }); });
    connect(NewOkBtn, &QPushButton::clicked, this, [this] { Guarded([&] { NewOkBtnClick(); }); });
    Refresh();
}

void TDialogNewProject::Refresh() {
    const M::View& v = model_.GetView();
    const QSignalBlocker b1(LabeledEditId), b2(LabeledEditName), b3(MemoNotes), b4(CBoxLinac), b5(rbElectron),
        b6(rbPhoton);
    setWindowTitle(ToQ(v.Caption));
    // Setting a text again would send the cursor to the end. Someone typing in the middle of "AB"
    // would lose their place after one letter, so equal text is left alone; the name and the notes
    // get the same care.
    if (LabeledEditId->text() != ToQ(v.Id)) LabeledEditId->setText(ToQ(v.Id));
    LabeledEditId->setEnabled(v.IdEnabled);
    IdHint->setText(ToQ(v.IdHint));
    if (LabeledEditName->text() != ToQ(v.Name)) LabeledEditName->setText(ToQ(v.Name));
    if (MemoNotes->toPlainText() != ToQ(v.Notes)) MemoNotes->setPlainText(ToQ(v.Notes));
    TextPath->setText(ToQ(v.TextPath));
    TextPath->setToolTip(ToQ(v.TextPathHint));
    TextFname->setText(ToQ(v.TextFname));
    TextFname->setToolTip(ToQ(v.TextFnameHint));
    btnBrowse->setEnabled(v.BrowseEnabled);
    actBrowsePath->setEnabled(v.BrowseEnabled);
    CBoxLinac->setCurrentIndex(v.LinacItem);
    CBoxLinac->setEnabled(v.LinacEnabled);
    // Radio buttons of one group: clearing both needs the exclusive flag off.
    rbElectron->setAutoExclusive(false);
    rbPhoton->setAutoExclusive(false);
    // Index 0 is electron and 1 is photon; any other value leaves both unchecked, meaning no mode
    // is chosen.
    rbElectron->setChecked(v.OpModeIndex == 0);
    rbPhoton->setChecked(v.OpModeIndex == 1);
    rbElectron->setAutoExclusive(true);
    rbPhoton->setAutoExclusive(true);
    RadioGroupOpMode->setEnabled(v.OpModeEnabled);
}

// The model switches to its mode first, because ShowFromTheTop draws from the view. The return
// value is the dialog code of exec(), as in the two calls below.
int TDialogNewProject::ShowAsNew(const std::filesystem::path& currentFolder) {
    model_.ShowAsNew(currentFolder);
    return ShowFromTheTop();
}

int TDialogNewProject::ShowAsProperties() {
    model_.ShowAsProperties();
    return ShowFromTheTop();
}

int TDialogNewProject::ShowAsSaveAs(const std::filesystem::path& currentFolder, int projectModel, int projectOpMode,
                                    const std::vector<std::string>* notes) {
    model_.ShowAsSaveAs(currentFolder, projectModel, projectOpMode, notes);
    return ShowFromTheTop();
}

// Starts a run with the view up to date and the cursor in the id, or in the name if the id is
// locked. The text is selected so that typing replaces it. Blocks until the dialog closes.
int TDialogNewProject::ShowFromTheTop() {
    Refresh();
    QLineEdit* first = LabeledEditId->isEnabled() ? LabeledEditId : LabeledEditName;
    first->setFocus(Qt::OtherFocusReason);
    first->selectAll();
    return exec();
}

void TDialogNewProject::NewOkBtnClick() {
    // Refresh runs before the outcome is looked at, so changes the check made to the view show up
    // after a failure too. On failure the hint is reported and the dialog stays open for another
    // try.
    const EditCheck check = model_.Ok();
    Refresh();
    if (!check.Ok) {
        ReportToUser(koError, check.Hint);
        return;
    }
    // This is the override below, which still asks the model before closing.
    accept();
}

void TDialogNewProject::Browse() {
    const QString folder =
        chooser_ ? chooser_(this, ToQ(M::BrowseTitle), ToQ(model_.CurrentFolder().string())) : QString();
    // Cancelling keeps the folder chosen before.
    if (folder.isEmpty()) return;
    model_.ChooseFolder(folder.toStdString());
    Refresh();
}

// Returning without the base call leaves the dialog open and exec() running.
void TDialogNewProject::accept() {
    if (!model_.CloseQuery()) return;
    QDialog::accept();
}

void TDialogNewProject::reject() {
    // "Cancel" and Escape: the dialog may close.
    model_.Cancel();
    // The answer is unused: this way out closes the dialog whatever the model says.
    model_.CloseQuery();
    QDialog::reject();
}

void TDialogNewProject::closeEvent(QCloseEvent* e) {
    // The close box: only when a button allowed it (now or in an earlier use).
    if (!model_.CloseQuery()) {
        // An ignored close event keeps the window open.
        e->ignore();
        return;
    }
    // For a visible dialog the base class turns the close into reject(), so the Run functions see
    // it as not accepted.
    QDialog::closeEvent(e);
}

// The result is read only after acceptance; an empty optional tells the caller to create nothing.
std::optional<NewProjectResult> RunNewProject(TDialogNewProject& dlg, const std::filesystem::path& currentFolder) {
    if (dlg.ShowAsNew(currentFolder) != QDialog::Accepted) return std::nullopt;
    return dlg.Model().Result();
}

std::optional<NewProjectResult> RunProjectProperties(TDialogNewProject& dlg, const TProject& project) {
    std::filesystem::path folder(project.Path);
    if (!folder.has_filename()) folder = folder.parent_path(); // a trailing separator
    // The model gets the folder that holds the project's own. For "/data/P1/" there is no file
    // name, so the line above makes it "/data/P1", and "/data" is passed on; without that step the
    // trailing separator would yield "/data/P1".
    dlg.Model().FillFrom(project.Id, project.Name, project.Notes, project.Linac().Id, project.Linac().OpMode,
                         folder.parent_path());
    if (dlg.ShowAsProperties() != QDialog::Accepted) return std::nullopt;
    return dlg.Model().Result();
}

std::optional<NewProjectResult> RunProjectSaveAs(TDialogNewProject& dlg, const TProject& project,
                                                 const std::filesystem::path& currentFolder) {
    // Linac, mode and notes carry over from the project, while its id and name are not passed. The
    // notes go by pointer into the project, which must stay alive during the call.
    if (dlg.ShowAsSaveAs(currentFolder, project.Linac().Id, project.Linac().OpMode, &project.Notes) !=
        QDialog::Accepted)
        return std::nullopt;
    return dlg.Model().Result();
}

} // namespace voren::setup
