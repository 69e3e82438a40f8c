#pragma once
// The slice panel without its widget: one plane with CT, dose wash or
// isodose lines, dose comparisons, structures, cross-hair, overlay text,
// orientation marker and field projections, drawn on any canvas, and the
// mouse state machine that reports to the owner through the panel protocol.
#include "views/Canvas.h"
#include "views/PanelDrag.h"
#include "views/ViewPanel.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voren::views {

// An overlay line as lines of at most `room` pixels wide (`width` measures a
// text): broken at the last blank that fits, before a parenthesis where one
// does, each further line indented by three blanks; a word wider than the
// room stays whole. Trailing blanks take no room.
std::vector<std::string> WrapOverlayLine(const std::string& line, int room,
                                         const std::function<int(const std::string&)>& width);

// The relative uncertainty of a dose read-out: "(±3.1%, 2σ)" for 3.1 % at
// two standard deviations, one decimal (two significant digits below 0.05 %).
std::string OverlaySigmaText(double percent);

struct IntPoint {
    int32_t X = 0, Y = 0;
};

class SliceView : public PanelBase, public ISlicePanel, public PanelDrag {
public:
    SliceView();

    // IViewPanel / ISlicePanel
    void Initialize() override;
    void Clean() override;
    void SetDoseWindow(double low, double hi, bool iso) override;
    void SetImage(bool chgScr) override;
    void SetImageViewPort(double L0, double T0, double W0, double H0) override;
    SliceFields& Slice() override { return slice_; }
    const SliceFields& Slice() const { return slice_; }
    using PanelBase::State;

    // Draws the whole panel on the canvas (bracketed by RenderingBegin/End).
    void Paint(ICanvas& canvas) override;

    // Mouse, in client pixels (y down); press also takes the global point for flag 4.
    void MouseDown(MouseButton b, int x, int y, int globalX, int globalY) override;
    void MouseMove(int x, int y) override;
    void MouseUp(MouseButton b) override;
    bool NavigateTo(int x, int y);

    // Geometry (plane point: column, row).
    void FitViewport();
    T2DFPoint ImageToScreen(const T2DFPoint& p) const;
    T2DFPoint ScreenToImage(int sx, int sy) const;
    T3DFPoint ImageToView(const T3DFPoint& p) const;
    bool InsideImage(const T2DFPoint& q) const;

    // Layers and overlays (public for tests).
    void BuildLayers();
    void BuildOverlayText();
    // The overlay lines at the panel's top left, each wider than the panel on lines of its own.
    void DrawOverlayText(ICanvas& c);
    void DrawFieldProjections(ICanvas& c);
    void DrawOrientationMarker(ICanvas& c);

    ImageViewPort iVP, mVp;
    T2DFPoint ScrPos, cipi;
    IntPoint cpi;
    std::vector<std::string> OvLines;
    bool blendingflg = false;
    TSegArray IsoPol;
    int32_t nIsoVertex = 0;
    std::unique_ptr<RgbaImage> ibmp, dbmp, sbmp;

private:
    const TSlice* ImagePlane() const;
    int PlaneW() const;
    int PlaneH() const;
    void DisplayImages(ICanvas& c);
    void DrawIsoLines(ICanvas& c);
    void DrawStructureContours(ICanvas& c, const TStrucSlice& plane);
    void DrawInvalidDose(ICanvas& c);
    const TProject& Project() const;
    SliceFields slice_;
};

// The font face used for the panels' texts.
inline constexpr const char* PanelFontName = "DejaVu Sans";

} // namespace voren::views
