/*
 * Couples a Scene3DView with the OpenGL widget base, which drives it as its core, and answers the
 * I3DPanel accessors straight from that view.
 */
#pragma once
// The three-dimensional scene panel widget: an OpenGL panel hosting the
// Qt-free scene.
#include "views/Scene3DView.h"
#include "views/ui/ViewPanels.h"

namespace voren::views {

// Listed as the first base, it is built before TOGLPanel, which takes view_ by reference, and
// destroyed after it.
struct Scene3DViewHolder {
    Scene3DView view_;
};

class TOGL3DPanel : private Scene3DViewHolder, public TOGLPanel, public I3DPanel {
public:
    TOGL3DPanel(QWidget* parent, int child0) : TOGLPanel(parent, child0, false, view_) { view_.Initialize(); }

    const TDosVolume*& dVol() override { return view_.dVol(); }
    const TStrucVolume*& sVol() override { return view_.sVol(); }
    bool& showsliceflg() override { return view_.showsliceflg(); }
    bool& updatedoseflg() override { return view_.updatedoseflg(); }
    double& zf() override { return view_.zf(); }
    ScenePlanes& Planes() override { return view_.Planes(); }
    Scene3DView& View() { return view_; }
};

} // namespace voren::views
