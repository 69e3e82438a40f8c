#pragma once
// Page 1 of the main window: the "Plan and Dose" window over the shell's
// current project. Owned by the main window (a child object).
#include "shell/MainModel.h"
#include "views/ui/PlanDoseView.h"

#include <QObject>
#include <QPointer>

namespace voren::shell {

class TMainForm;

class TPlanDoseWorkspace : public QObject, public IWorkspace {
public:
    // Creates the window and docks it as page 1 of `form`.
    explicit TPlanDoseWorkspace(TMainForm& form);
    ~TPlanDoseWorkspace() override;

    views::TOGLView* Window() const { return window_; }

    void Close() override;
    void RefreshProject() override;
    void RefreshAnalysis() override;
    void ChangeColorNotify() override;
    bool IsOn() const override;
    bool ShowsDose() const override;

private:
    QPointer<views::TOGLView> window_;
};

} // namespace voren::shell
