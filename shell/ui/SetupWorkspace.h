#pragma once
// Page 0 of the main window: the Simulation Setup workspace over the shell's
// current project. Owned by the main window (a child object).
#include "shell/MainModel.h"

#include <QObject>

#include <memory>

namespace voren {
class TSetupModel;
}
namespace voren::setup {
class TFormSetupPh;
}

namespace voren::shell {

class TMainForm;

class TSetupWorkspace : public QObject, public IWorkspace {
public:
    // Registers the workspace as page 0 of `form`; its window is made and
    // docked when the form is first shown or when Window() is first called.
    explicit TSetupWorkspace(TMainForm& form);
    ~TSetupWorkspace() override;

    setup::TFormSetupPh* Window();

    void RefreshProject() override;
    void InitInterface() override;
    void InitLogs() override;
    bool IsOn() const override { return true; }

private:
    TMainForm& form_;
    std::unique_ptr<TSetupModel> model_;
    setup::TFormSetupPh* window_ = nullptr;
};

} // namespace voren::shell
