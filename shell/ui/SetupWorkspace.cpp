#include "shell/ui/SetupWorkspace.h"

#include "setup/SetupModel.h"
#include "setup/ui/FormSetupPh.h"
#include "shell/ui/MainForm.h"

namespace voren::shell {

TSetupWorkspace::TSetupWorkspace(TMainForm& form) : QObject(&form), form_(form) {
    setObjectName("SetupWorkspace");
    model_ = std::make_unique<TSetupModel>(form.Model().Project());
    // The window shows the model: it is made when the main window is first
    // shown (a batch never shows it) or when asked for.
    form.DockWorkspace(Page::Setup, nullptr, this);
    form.WhenFirstShown([this] { Window(); });
}

// Destroyed with the form's children, after the form's model.
TSetupWorkspace::~TSetupWorkspace() = default;

setup::TFormSetupPh* TSetupWorkspace::Window() {
    if (!window_) {
        window_ = new setup::TFormSetupPh(*model_);
        form_.DockWindow(Page::Setup, window_);
    }
    return window_;
}

void TSetupWorkspace::RefreshProject() {
    if (window_)
        window_->RefreshProject(form_.Model().Project());
    else
        model_->RefreshProject(form_.Model().Project());
}

void TSetupWorkspace::InitInterface() {
    model_->InitInterface();
    if (window_) window_->Refresh();
}

void TSetupWorkspace::InitLogs() {
    if (window_)
        window_->InitLogs();
    else
        model_->InitLogs();
}

} // namespace voren::shell
