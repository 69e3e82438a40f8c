/*
 * Remembers which tool a left-button drag uses, from StartDrag through DragFlag to EndDrag.
 */
#include "views/PanelDrag.h"

namespace voren::views {

int32_t PanelDrag::StartDrag(int32_t tool, const std::function<bool()>& grab, int32_t navTool, int32_t navFlag) {
    int32_t flag = mflag::None;
    if (tool == dsZoom) {
        zoomFlg = true;
        flag = mflag::Zoom;
    } else if (tool == dsPan) {
        PanFlg = true;
        flag = mflag::Pan;
    } else if (tool == dsWindow) {
        WindFlg = true;
        // grab runs only for the navigation tool; if it refuses, the button still counts as down
        // and EndDrag still answers true.
        flag = mflag::Window;
    } else if (tool == navTool && grab()) {
        NavigateFlg = true;
        flag = navFlag;
    }
    LButDownFlg = true;
    return flag;
}

int32_t PanelDrag::DragFlag(double& dy) const {
    if (WindFlg) {
        // Doubles the caller's dy in place, for window drags only.
        dy *= 2.0;
        return mflag::Window;
    }
    if (PanFlg) return mflag::Pan;
    if (zoomFlg) return mflag::Zoom;
    return mflag::None;
}

bool PanelDrag::EndDrag() {
    if (!LButDownFlg) return false;
    ResetDrag();
    return true;
}

} // namespace voren::views
