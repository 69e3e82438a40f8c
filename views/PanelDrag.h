#pragma once
// The left-button drag of an image panel: the tool a press starts (zoom, pan,
// window or navigate), the message flag each move sends, the end of the drag.
#include "views/ViewData.h"

#include <cstdint>
#include <functional>

namespace voren::views {

struct PanelDrag {
    bool zoomFlg = false, PanFlg = false, WindFlg = false, NavigateFlg = false, LButDownFlg = false;

    // A left press with tool `tool`: starts its drag and answers its message
    // flag. The navigating tool `navTool` starts only where `grab` takes the
    // point; its flag is `navFlag`.
    int32_t StartDrag(int32_t tool, const std::function<bool()>& grab, int32_t navTool = dsNavigate,
                      int32_t navFlag = mflag::Navigate);
    // The flag of a move by zoom, pan or window (the window counts `dy` twice);
    // None otherwise. Navigation is the panel's own.
    int32_t DragFlag(double& dy) const;
    // Ends the drag; false when no press started one.
    bool EndDrag();
    void ResetDrag() { *this = PanelDrag{}; }
};

} // namespace voren::views
