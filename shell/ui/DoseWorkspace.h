#pragma once
// Page 2 of the main window: the Dose Evaluation workspace over the shell's
// current project, and the dose properties entry point. Owned by the main
// window (a child object).
#include "shell/MainModel.h"

#include <QObject>

namespace voren::evaluation {
class TFormDose3D;
}

namespace voren::shell {

class TMainForm;

class TDoseWorkspace : public QObject, public IWorkspace {
public:
    // Registers page 2 of `form` and sets the form's DoseProperties entry
    // point; the window itself is made at the first visit.
    explicit TDoseWorkspace(TMainForm& form);
    ~TDoseWorkspace() override;

    evaluation::TFormDose3D* Window() const { return window_; }

    // Shown: everything reloaded; a project without anything to show closes it again.
    void Show() override;
    void Close() override;
    void RefreshProject() override;
    void RefreshAnalysis() override;
    void ChangeColorNotify() override;
    void CloseAnalysis() override;
    bool IsOn() const override;

private:
    bool EnsureWindow();
    TMainForm& form_;
    evaluation::TFormDose3D* window_ = nullptr;
};

} // namespace voren::shell
