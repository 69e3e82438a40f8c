#pragma once
// The map panel of the phase-space window without its widget: one fluence map
// through the image colour table and a colour window, centre axes with 0.5 cm
// and 1 cm ticks, the ring circles (the current ring's two in yellow), a
// cross-hair at the selected cell and an overlay of text lines, drawn on any
// canvas; the mouse reported through the panel protocol (1044, 1045, 1046).
#include "dose/Slice.h"
#include "phasespace/AnalysisSetup.h"
#include "views/Canvas.h"
#include "views/PanelDrag.h"
#include "views/SliceView.h"
#include "views/ViewPanel.h"

#include <memory>
#include <string>
#include <vector>

namespace voren::phasespace {

class TMapView : public views::PanelBase, public views::PanelDrag {
public:
    TMapView();

    void Initialize() override;
    void SetDoseWindow(double low, double hi, bool iso) override;
    // A map (not owned) or none; the cross-hair goes to its centre.
    void SetImage(const TSlice* image0);
    const TSlice* Image() const { return image_; }
    void SetImageViewPort(double L0, double T0, double W0, double H0);
    void SetImageViewPortExt(double L0, double L1, double T0, double T1, double W0, double H0);

    void Paint(ICanvas& canvas) override;
    void MouseDown(views::MouseButton b, int x, int y, int globalX, int globalY) override;
    void MouseMove(int x, int y) override;
    void MouseUp(views::MouseButton b) override;

    void ZoomViewport();
    T2DFPoint ImageToScreen(const T2DFPoint& p) const;
    T2DFPoint ScreenToImage(const T2DFPoint& q) const;
    bool InsideImage(const T2DFPoint& p) const;
    bool SetScreenPos(const T2DFPoint& q);
    // The map as a picture with its margins, one pixel per cell (null: no values).
    std::unique_ptr<RgbaImage> RenderImage() const;
    void BuildOverlay();

    TFluenceTypes FType = ftParticle;
    int32_t sRing = 0;
    TSetUp dSetup;
    std::string ProjectId;
    views::ImageViewPort iVP, mVp;
    T2DFPoint ScrPos{}, ImgPos{};
    views::IntPoint cpi{};
    std::vector<std::string> OvLines;
    views::Image2DTransform iTr;

private:
    void DrawAxesAndRings(ICanvas& c);
    void DrawOverlay(ICanvas& c);
    const TSlice* image_ = nullptr;
};

} // namespace voren::phasespace
