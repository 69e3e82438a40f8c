#include "shell/ui/PlanDoseWorkspace.h"

#include "shell/ui/MainForm.h"
#include "views/ui/PlanDoseView.h"

namespace voren::shell {

TPlanDoseWorkspace::TPlanDoseWorkspace(TMainForm& form) : QObject(&form) {
    setObjectName("PlanDoseWorkspace");
    TMainForm* f = &form;
    window_ = new views::TOGLView([f]() -> TProject* { return &f->Model().Project(); });
    form.DockWorkspace(Page::Plan, window_, this);
}

TPlanDoseWorkspace::~TPlanDoseWorkspace() = default;

// The page's show event loads the window; leaving the page closes it.
void TPlanDoseWorkspace::Close() {
    if (window_) window_->CloseWindow();
}

void TPlanDoseWorkspace::RefreshProject() {
    if (window_) window_->RefreshProject();
}

void TPlanDoseWorkspace::RefreshAnalysis() {
    if (window_) window_->RefreshAnalysis();
}

void TPlanDoseWorkspace::ChangeColorNotify() {
    if (window_) window_->ChangeColorNotify();
}

bool TPlanDoseWorkspace::IsOn() const {
    return window_ && window_->IsOn();
}

bool TPlanDoseWorkspace::ShowsDose() const {
    return window_ && window_->ShowsDose();
}

} // namespace voren::shell
