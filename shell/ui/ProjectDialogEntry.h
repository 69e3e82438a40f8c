#pragma once
// The project dialog and the about box as the main window's entry points.
#include "setup/ui/NewProjectDialog.h"
#include "shell/commands/EntryPoints.h"

#include <functional>

class QWidget;

namespace voren::shell {

// Shows `dlg` in the requested form, filled from `v`; after OK `v` holds what
// the user chose (Id, name, notes, file name Id + ".vpj", linac model,
// operation mode, parent folder) and the result is true.
bool RunProjectDialog(setup::TDialogNewProject& dlg, ProjectDialogForm form, ProjectDialogValues& v);

// EntryPoints::ProjectDialog over one dialog that lives as long as the entry.
std::function<bool(ProjectDialogForm, ProjectDialogValues&)> ProjectDialogEntry(setup::TDialogNewProject& dlg);

// EntryPoints::About: the owner's about box.
std::function<void()> AboutEntry(QWidget* owner);

} // namespace voren::shell
