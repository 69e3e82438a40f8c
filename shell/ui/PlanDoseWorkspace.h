#pragma once
// Page 1 of the main window: the "Plan and Dose" window over the shell's
// current project. Owned by the main window (a child object). The window is
// made when the page is first shown, and only where OpenGL can be had: its
// panels need it, and a window holding an OpenGL widget is composed through
// OpenGL from then on.
#include "shell/MainModel.h"
#include "views/ui/PlanDoseView.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace voren::shell {

class TMainForm;

class TPlanDoseWorkspace : public QObject, public IWorkspace {
public:
    // Registers the workspace as page 1 of `form`.
    explicit TPlanDoseWorkspace(TMainForm& form);
    ~TPlanDoseWorkspace() override;

    // Null until the page was first shown with OpenGL at hand.
    views::TOGLView* Window() const { return window_; }
    // Whether OpenGL can be had (probed once; replaceable in tests).
    std::function<bool()> HasOpenGL;

    void Show() override;
    void Close() override;
    void RefreshProject() override;
    void RefreshAnalysis() override;
    void ChangeColorNotify() override;
    bool IsOn() const override;
    bool ShowsDose() const override;
    void CalibrationChanged() override;

private:
    TMainForm& form_;
    QPointer<views::TOGLView> window_;
};

} // namespace voren::shell
