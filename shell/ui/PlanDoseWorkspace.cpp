#include "shell/ui/PlanDoseWorkspace.h"

#include "shell/ui/AboutBox.h"
#include "shell/ui/MainForm.h"

#include <QLayout>
#include <QStackedWidget>

namespace voren::shell {

TPlanDoseWorkspace::TPlanDoseWorkspace(TMainForm& form) : QObject(&form), form_(form) {
    setObjectName("PlanDoseWorkspace");
    HasOpenGL = [] {
        static const bool gl = ProbeOpenGL().has_value();
        return gl;
    };
    form.DockWorkspace(Page::Plan, nullptr, this);
}

TPlanDoseWorkspace::~TPlanDoseWorkspace() = default;

// The page's show event loads the window; leaving the page closes it.
void TPlanDoseWorkspace::Show() {
    if (window_ || !HasOpenGL || !HasOpenGL()) return;
    TMainForm* f = &form_;
    auto* w = new views::TOGLView([f]() -> TProject* { return &f->Model().Project(); });
    window_ = w;
    QWidget* host = form_.ChildPages->widget(static_cast<int>(Page::Plan));
    w->setParent(host);
    host->layout()->addWidget(w);
    w->show();
}

void TPlanDoseWorkspace::Close() {
    if (window_) window_->CloseWindow();
}

void TPlanDoseWorkspace::RefreshProject() {
    if (window_) window_->RefreshProject();
}

// A hidden window is closed and reloads when its page is shown again.
void TPlanDoseWorkspace::RefreshAnalysis() {
    if (window_ && window_->isVisible()) window_->RefreshAnalysis();
}

void TPlanDoseWorkspace::ChangeColorNotify() {
    if (window_) window_->ChangeColorNotify();
}

bool TPlanDoseWorkspace::IsOn() const {
    return window_ && window_->IsOn();
}

void TPlanDoseWorkspace::CalibrationChanged() {
    if (window_) window_->CalibrationChanged();
}

bool TPlanDoseWorkspace::ShowsDose() const {
    return window_ && window_->ShowsDose();
}

} // namespace voren::shell
