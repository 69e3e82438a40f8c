/*
 * Ties the dose evaluation window to the dose page of the main form. The constructor docks the
 * page with no window and fills two of the form's entry points; EnsureWindow makes the window on
 * the first Show that finds OpenGL and docks it on the same page. The other calls are passed on to
 * that window and do nothing while it does not exist.
 */
#include "shell/ui/DoseWorkspace.h"

#include "evaluation/ui/DoseCalDlg.h"
#include "evaluation/ui/FormDose3D.h"
#include "model/Project.h"
#include "shell/ui/MainForm.h"

#include <QOpenGLContext>

namespace voren::shell {

namespace {

// The slice views draw with OpenGL; platforms without it (offscreen batch
// runs) never get the window.
bool OpenGLAvailable() {
    QOpenGLContext c;
    return c.create();
}

} // namespace

TDoseWorkspace::TDoseWorkspace(TMainForm& form) : QObject(&form), form_(form) {
    setObjectName("DoseWorkspace");
    form.DockWorkspace(Page::Dose, nullptr, this);
    form.Entries().DoseProperties = [&form](const std::string& doseName) {
        evaluation::ShowDoseProperties(form.Model().Project().Path, doseName, &form);
    };
    form.Entries().Calibration = [&form] {
        return evaluation::RunDoseCalibration([&form]() -> const TProject& { return form.Model().Project(); }, &form);
    };
    // Comes after both assignments, since this call makes the form's commands and their enabling
    // take in the new entry points.
    form.EntriesChanged();
}

TDoseWorkspace::~TDoseWorkspace() = default;

bool TDoseWorkspace::EnsureWindow() {
    if (window_) return true;
    // A failure is not remembered: window_ stays null, and the next Show tries again.
    if (!OpenGLAvailable()) return false;
    // Made at the first visit; the page owns it from then on.
    window_ = new evaluation::TFormDose3D([this]() -> const TProject& { return form_.Model().Project(); });
    form_.DockWorkspace(Page::Dose, window_, this);
    return true;
}

void TDoseWorkspace::Show() {
    if (!EnsureWindow()) return;
    if (!window_->RefreshAnalysis()) window_->CloseAnalysis();
}

void TDoseWorkspace::Close() {
    if (window_) window_->CloseAnalysis();
}

void TDoseWorkspace::RefreshProject() {
    if (window_) window_->RefreshProject();
}

void TDoseWorkspace::RefreshAnalysis() {
    // Show calls the window without this test, so it can start an analysis; a refresh only renews
    // one that is on.
    if (window_ && window_->IsOn()) window_->RefreshAnalysis();
}

void TDoseWorkspace::ChangeColorNotify() {
    if (window_) window_->ChangeColorNotify();
}

void TDoseWorkspace::CloseAnalysis() {
    if (window_) window_->CloseAnalysis();
}

bool TDoseWorkspace::IsOn() const {
    return window_ && window_->IsOn();
}

} // namespace voren::shell
