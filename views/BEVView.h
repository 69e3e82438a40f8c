#pragma once
// The beam's-eye view without its widget: the DRR of the selected beam from
// a per-beam cache, the structure projection, the cross-hair with ticks, jaw
// shades, leaves, the jaw opening with its labels and the captions, drawn on
// any canvas, and the mouse protocol (zoom, pan, window, isocentre drag).
// DRRs are computed only by UpdateDRR, which the owning window calls before
// it repaints; painting never computes one.
#include "dose/DRR.h"
#include "views/Canvas.h"
#include "views/PanelDrag.h"
#include "views/ViewPanel.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace voren {
class TCTVolume;
class TStrucVolume;
} // namespace voren

namespace voren::views {

// What a window sets on a beam's-eye view besides the panel state.
struct BEVFields {
    const TCTVolume* CTVol = nullptr;   // not owned
    const TStrucVolume* STVol = nullptr; // not owned
    bool ShowJawFlg = false;
    bool ShowStrFlg = false;
    bool solidMLCFlg = false;
    bool InvertFlg = false;
    bool CineModeFlg = false;
    bool Hidden = false; // the hosting parent panel is hidden
};

class IBEVPanel : public virtual IViewPanel {
public:
    virtual void SetDRRTemplate(DRRTemplateNames name, bool redraw) = 0;
    virtual void UpdateDRR(bool force) = 0;
    virtual void SetImageViewPort(double L, double T) = 0;
    virtual Image2DTransform& ImgTRF() = 0;
    virtual BEVFields& BEV() = 0;
};

// The DRR computation the panel calls (ComputeDRR; tests count calls).
using DRRComputeFn =
    std::function<ProcessResult(const TCTVolume&, const TStrucVolume*, const T3DFPoint&, double, const T3DAngles&,
                                const DRRCfgArray&, std::unique_ptr<TSlice>&, std::unique_ptr<TStrucSlice>&)>;

// The DRR as a picture of the view port's size: the image centred, margins
// transparent, grey from the window (inverted on request), opaque. DRR row 0
// (the detector's -y, the gantry side at gantry and couch 0) is
// the picture's top row, so that with columns to the right the picture is the
// patient as seen from the source, on which the jaws and leaves are drawn with
// y2 and the last leaf pair up, as the plan and the engine have them. Null
// without data.
std::unique_ptr<RgbaImage> DRRToBitmap(const TSlice& s, const ColorWindow& w, const ImageViewPort& vp, bool invert);
// The structure projection as a picture laid out as DRRToBitmap's: each
// active crossed structure blends its colour (fully on its outline, half
// inside), alpha 180; pixels crossing none, or black, are transparent.
std::unique_ptr<RgbaImage> StructureDRRToBitmap(const TStrucSlice& s, const StructList& items, int32_t count,
                                                const ImageViewPort& vp);

inline constexpr size_t DRRCacheCapacity = 128;

class BEVView : public PanelBase, public IBEVPanel, public PanelDrag {
public:
    BEVView();

    void Initialize() override;
    void Clean() override;
    void SetDRRTemplate(DRRTemplateNames name, bool redraw) override;
    void UpdateDRR(bool force) override;
    void SetImageViewPort(double L, double T) override;
    Image2DTransform& ImgTRF() override { return imgTRF_; }
    BEVFields& BEV() override { return bev_; }
    using PanelBase::State;

    void SetMapViewPort();
    T2DFPoint ImageToScreen(const T2DFPoint& p) const;
    T2DFPoint ScreenToImage(const T2DFPoint& s) const;
    bool GrabIsocenter(const T2DFPoint& s);
    // The isocentre shift (cm, CT frame) of the current drag offset.
    T3DFPoint IsocenterShift() const;

    void Paint(ICanvas& canvas) override;
    void MouseDown(MouseButton b, int x, int y, int globalX, int globalY) override;
    void MouseMove(int x, int y) override;
    void MouseUp(MouseButton b) override;

    // The DRR (and structure projection) of beam sF, or null.
    const TSlice* DRR() const;
    const TStrucSlice* sDRR() const;
    size_t CachedCount() const { return cache_.size(); }
    bool IsCached(int32_t beam) const { return cache_.count(beam) != 0; }
    // The caption and whether the mismatch warning shows.
    std::string CaptionText() const;
    bool DRRMismatch() const;

    DRRComputeFn Compute;
    DRRTemplateNames DRRTName = dtpNone;
    DRRCfgArray DRRTemplateCfg{};
    ImageViewPort ImgVP, MapVP;
    T2DFPoint ISODelta{};
    int32_t cpiX = 0, cpiY = 0; // last mouse position (client pixels)

private:
    struct Entry {
        std::unique_ptr<TSlice> drr;
        std::unique_ptr<TStrucSlice> sdrr;
        uint64_t used = 0;
    };
    const Entry* Current() const;
    void DrawDRR(ICanvas& c);
    void DrawOverlays(ICanvas& c);
    void DrawCaptions(ICanvas& c);
    BEVFields bev_;
    Image2DTransform imgTRF_;
    std::map<int32_t, Entry> cache_;
    uint64_t clock_ = 0;
    std::unique_ptr<RgbaImage> DRRbmp, sDRRbmp;
};

} // namespace voren::views
