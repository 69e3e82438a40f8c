#include "shell/ui/PhaseSpaceWorkspace.h"

#include "model/ColorLUT.h"
#include "phasespace/ui/FormPSFOGL.h"
#include "phasespace/ui/ProfileDlg.h"
#include "shell/ui/MainForm.h"

namespace voren::shell {

TPhaseSpaceWorkspace::TPhaseSpaceWorkspace(TMainForm& form) : QObject(&form), form_(form) {
    setObjectName("PhaseSpaceWorkspace");
    form.DockWorkspace(Page::PhaseSpace, nullptr, this);
    form.Entries().Profile = [this] { MakeProfile(); };
    form.EntriesChanged();
}

// The window (OpenGL panels) is made when an analysis is first asked for.
phasespace::TFormPSFOGL& TPhaseSpaceWorkspace::Win() {
    if (!window_) {
        window_ = new phasespace::TFormPSFOGL();
        form_.DockWorkspace(Page::PhaseSpace, window_, this);
        window_->hide();
    }
    window_->SetProject(&form_.Model().Project());
    return *window_;
}

void TPhaseSpaceWorkspace::Show() {
    if (window_ && window_->HoldsAnalysis()) window_->ShowViewer();
}

void TPhaseSpaceWorkspace::Close() {
    if (!window_) return;
    window_->CloseAnalysis();
    window_->hide();
}

void TPhaseSpaceWorkspace::RefreshProject() {
    if (window_) window_->RefreshProject(&form_.Model().Project());
}

void TPhaseSpaceWorkspace::ChangeColorNotify() {
    if (window_) window_->ChangeColorNotify();
}

bool TPhaseSpaceWorkspace::IsOn() const { return window_ && window_->IsOn(); }

bool TPhaseSpaceWorkspace::HoldsAnalysis() const { return window_ && window_->HoldsAnalysis(); }

bool TPhaseSpaceWorkspace::HasFocusedMap() const { return window_ && window_->FocusedMap(); }

void TPhaseSpaceWorkspace::MakeProfile() {
    const phasespace::T2DProbDistrib* map = window_ ? window_->FocusedMap() : nullptr;
    if (!map) return;
    phasespace::DistProfileModel model;
    model.SetDistribution(map, ImageLUT);
    phasespace::TProfileDlg dlg(&form_, model);
    if (RunProfile)
        RunProfile(dlg);
    else
        dlg.exec();
}

void TPhaseSpaceWorkspace::CloseAnalysis() {
    if (window_) window_->CloseAnalysis();
}

void TPhaseSpaceWorkspace::PSFDropped(int32_t segment, int32_t field, bool& cancelled) {
    if (segment < 0 || segment >= SegmentCount) return;
    Win().PSFDropped(static_cast<Segments>(segment), field, cancelled);
}

bool TPhaseSpaceWorkspace::ConfigureAndAnalyze() { return Win().ConfigureAndAnalyze(); }

} // namespace voren::shell
