#include "shell/ui/ProjectDialogEntry.h"

#include "shell/ui/AboutBox.h"

#include <QDialog>

namespace voren::shell {

bool RunProjectDialog(setup::TDialogNewProject& dlg, ProjectDialogForm form, ProjectDialogValues& v) {
    TNewProjectModel& m = dlg.Model();
    int result = QDialog::Rejected;
    switch (form) {
    case ProjectDialogForm::New:
        result = dlg.ShowAsNew(v.ParentFolder);
        break;
    case ProjectDialogForm::Properties:
        m.FillFrom(v.Id, v.Name, v.Notes, v.LinacModel, v.OpMode, v.ParentFolder);
        result = dlg.ShowAsProperties();
        break;
    case ProjectDialogForm::SaveAs:
        result = dlg.ShowAsSaveAs(v.ParentFolder, v.LinacModel, v.OpMode, &v.Notes);
        break;
    }
    if (result != QDialog::Accepted) return false;
    const NewProjectResult r = m.Result();
    v.Id = r.Id;
    v.Name = r.Name;
    v.Notes = r.Notes;
    v.Filename = r.FileName;
    v.LinacModel = r.LinacModel;
    v.OpMode = r.OpMode;
    v.ParentFolder = r.Path.string();
    return true;
}

std::function<bool(ProjectDialogForm, ProjectDialogValues&)> ProjectDialogEntry(setup::TDialogNewProject& dlg) {
    return [&dlg](ProjectDialogForm form, ProjectDialogValues& v) { return RunProjectDialog(dlg, form, v); };
}

std::function<void()> AboutEntry(QWidget* owner) {
    return [owner] { ShowAboutBox(owner); };
}

} // namespace voren::shell
