#pragma once
// The beam's-eye-view panel widget: an OpenGL panel hosting the Qt-free
// beam's-eye view. It hides its DRR work while its captioned parent is hidden.
#include "views/BEVView.h"
#include "views/ui/ViewPanels.h"

namespace voren::views {

struct BEVViewHolder {
    BEVView view_;
};

class TBEVPanel : private BEVViewHolder, public TOGLPanel, public IBEVPanel {
public:
    TBEVPanel(QWidget* parent, int child0);

    void SetDRRTemplate(DRRTemplateNames name, bool redraw) override;
    void UpdateDRR(bool force) override;
    void SetImageViewPort(double L, double T) override;
    Image2DTransform& ImgTRF() override { return view_.ImgTRF(); }
    BEVFields& BEV() override { return view_.BEV(); }
    BEVView& View() { return view_; }

protected:
    void paintGL() override;

private:
    void SyncHidden();
};

} // namespace voren::views
