#include "shell/ui/SetupWorkspace.h"

#include "setup/SetupModel.h"
#include "setup/ui/FormSetupPh.h"
#include "shell/ui/MainForm.h"

namespace voren::shell {

TSetupWorkspace::TSetupWorkspace(TMainForm& form) : QObject(&form), form_(form) {
    setObjectName("SetupWorkspace");
    model_ = std::make_unique<TSetupModel>(form.Model().Project());
    window_ = new setup::TFormSetupPh(*model_);
    form.DockWorkspace(Page::Setup, window_, this);
}

// Destroyed with the form's children, after the form's model.
TSetupWorkspace::~TSetupWorkspace() = default;

void TSetupWorkspace::RefreshProject() {
    window_->RefreshProject(form_.Model().Project());
}

void TSetupWorkspace::InitInterface() {
    model_->InitInterface();
    window_->Refresh();
}

void TSetupWorkspace::InitLogs() {
    window_->InitLogs();
}

} // namespace voren::shell
