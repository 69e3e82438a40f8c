#pragma once
// "New Simulation Project": the one dialog behind New, Properties and Save
// As. It binds its controls to a TNewProjectModel; the caller reads the
// model's result after OK and changes the project itself.
#include "setup/NewProjectModel.h"

#include <QDialog>

#include <functional>
#include <optional>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace voren {
class TProject;
}

namespace voren::setup {

// Picks a folder: (parent, title, start folder) -> the folder, empty when cancelled.
using FolderChooser = std::function<QString(QWidget*, const QString&, const QString&)>;

class TDialogNewProject : public QDialog {
    Q_OBJECT
public:
    explicit TDialogNewProject(TNewProjectModel& model, QWidget* parent = nullptr);

    // The three forms; each returns the modal result.
    int ShowAsNew(const std::filesystem::path& currentFolder);
    int ShowAsProperties();
    int ShowAsSaveAs(const std::filesystem::path& currentFolder, int projectModel, int projectOpMode,
                     const std::vector<std::string>* notes = nullptr);

    // Replaces the folder browser (tests inject their own).
    void SetFolderChooser(FolderChooser chooser) { chooser_ = std::move(chooser); }
    // Renders the model's view.
    void Refresh();
    TNewProjectModel& Model() { return model_; }

    QLineEdit* LabeledEditId = nullptr;
    QLabel* IdHint = nullptr;
    QLineEdit* LabeledEditName = nullptr;
    QLabel* TextPath = nullptr;
    QLabel* TextFname = nullptr;
    QPushButton* btnBrowse = nullptr;
    QAction* actBrowsePath = nullptr;
    QPlainTextEdit* MemoNotes = nullptr;
    QComboBox* CBoxLinac = nullptr;
    QGroupBox* RadioGroupOpMode = nullptr;
    QRadioButton* rbElectron = nullptr;
    QRadioButton* rbPhoton = nullptr;
    QPushButton* NewOkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void NewOkBtnClick();
    void Browse();
    // Refresh, then the focus in the first field to type: the Id, or the
    // name when the Id is fixed (the dialog is shown again and again).
    int ShowFromTheTop();

    TNewProjectModel& model_;
    FolderChooser chooser_;
};

// Entry points for the project commands: the values after OK, nothing otherwise.
// New: strPath starts at the shell's current folder.
std::optional<NewProjectResult> RunNewProject(TDialogNewProject& dlg, const std::filesystem::path& currentFolder);
// Properties: filled from the project; Id, linac and mode cannot change.
std::optional<NewProjectResult> RunProjectProperties(TDialogNewProject& dlg, const TProject& project);
// Save As: the project's linac, mode and notes; a new Id and parent folder.
std::optional<NewProjectResult> RunProjectSaveAs(TDialogNewProject& dlg, const TProject& project,
                                                 const std::filesystem::path& currentFolder);

} // namespace voren::setup
