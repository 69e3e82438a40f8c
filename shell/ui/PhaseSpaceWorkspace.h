#pragma once
// Page 3 of the main window: the Phase Space Analysis window over the shell's
// current project. Owned by the main window (a child object).
#include "shell/MainModel.h"

#include <QObject>

#include <functional>

namespace voren::phasespace {
class TFormPSFOGL;
class TProfileDlg;
} // namespace voren::phasespace

namespace voren::shell {

class TMainForm;

class TPhaseSpaceWorkspace : public QObject, public IWorkspace {
public:
    // Registers page 3 of `form`; the window is made and docked when first needed.
    explicit TPhaseSpaceWorkspace(TMainForm& form);

    phasespace::TFormPSFOGL* Window() const { return window_; }

    void Show() override;
    void Close() override;
    void RefreshProject() override;
    void RefreshAnalysis() override {}
    void ChangeColorNotify() override;
    bool IsOn() const override;
    bool HoldsAnalysis() const override;
    bool HasFocusedMap() const override;
    // "Make a profile": the profile window over the focused map.
    void MakeProfile();
    // The modal run of the profile window (replaceable in tests).
    std::function<void(phasespace::TProfileDlg&)> RunProfile;
    void CloseAnalysis() override;
    void PSFDropped(int32_t segment, int32_t field, bool& cancelled) override;
    bool ConfigureAndAnalyze() override;

private:
    phasespace::TFormPSFOGL& Win();
    TMainForm& form_;
    phasespace::TFormPSFOGL* window_ = nullptr;
};

} // namespace voren::shell
