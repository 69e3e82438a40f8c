/*
 * Implements what all panels share: the CT window, the messages to the owner, and the default
 * start-up and paint.
 */
#include "views/ViewPanel.h"

#include "model/Format.h"

namespace voren::views {

void PanelState::SetCTWindow(double wc0, double ww0, bool windflag, bool addflg) {
    // With addflg the arguments are increments: 1100 and 600 changed by 10 and -20 become 1110 and
    // 580.
    if (addflg) {
        wc += wc0;
        ww += ww0;
    } else {
        wc = wc0;
        ww = ww0;
    }
    // Without windflag the percent mode on the range 0..100 takes wc, ww as the window ends.
    ComputeColorWindow(ctWnd, 0, 0, wc, ww, windflag);
    WndStr = Format(" WC: %5.0f, WW: %5.0f", {wc, ww});
}

void PanelState::Notify(int32_t code, int32_t flag, double d1, double d2, double d3) const {
    if (!OnMouseAction) return;
    VORENMessage m = MakeVorenMessage(code, flag, Tag, d1, d2, d3);
    OnMouseAction(m);
}

void PanelBase::Initialize() {
    // This drops the listener, so an owner must set OnMouseAction after Initialize or Notify sends
    // nothing.
    state_.OnMouseAction = nullptr;
    state_.SetCTWindow(1100, 600, true, false);
    state_.ShowDoseFlg = true;
    state_.dstate = dsIdle;
}

void PanelBase::Paint(ICanvas& canvas) {
    canvas.RenderingBegin(0x000000);
    canvas.RenderingEnd();
}

void PanelBase::SetDoseWindow(double low, double hi, bool) {
    state_.ldose = low;
    state_.hdose = hi;
}

} // namespace voren::views
