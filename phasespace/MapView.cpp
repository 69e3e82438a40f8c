/*
 * Shows a borrowed slice as a colour-mapped bitmap with axes, rings, text and a crosshair, and
 * turns mouse events into notifications. Positions live in two systems, slice bins and panel
 * pixels with y counted upward; ImageToScreen and ScreenToImage convert between them from the
 * shared margins (iVP), zoomed area (mVp) and shift (iTr). Paint refreshes the colour window and
 * mVp before it renders the bitmap and places the lines over it. ImgPos holds the cursor in bins,
 * so the crosshair stays on its bin when the view is moved or zoomed.
 */
#include "phasespace/MapView.h"

#include "model/ColorLUT.h"
#include "model/Format.h"
#include "views/SliceLayers.h"

#include <algorithm>
#include <cmath>

namespace voren::phasespace {

using namespace views;

namespace {

constexpr ARGB kBlack = 0xFF000000u;
constexpr ARGB kWhite = 0xFFFFFFFFu;
constexpr ARGB kAxis = 0xFFA00000u;
constexpr ARGB kCurrentRing = 0xFFFFFF00u;
constexpr ARGB kOverlay = 0xFFAAAAFFu;

int64_t trunc64(double v) { return Trunc(v); }

} // namespace

TMapView::TMapView() { Initialize(); }

void TMapView::Initialize() {
    PanelBase::Initialize();
    image_ = nullptr;
    OvLines.clear();
    ResetDrag();
    state_.dstate = dsNavigate;
    iTr = MakeImage2DTransform(1, 0, 0);
    ScrPos = {0, 0};
    ImgPos = {0, 0};
    state_.ColorTable = DoseLUT;
    SetDoseWindow(0, 100, false);
}

// Only stores the limits; the colours follow when SetImage or Paint next computes the colour
// window from them.
void TMapView::SetDoseWindow(double low, double hi, bool) {
    state_.ldose = low;
    state_.hdose = hi;
}

// Keeps the pointer, not a copy, so the slice must outlive its use here. The cursor starts at the
// middle of the slice. With null, the cursor and colour window keep their old values and the
// methods that need a slice return early.
void TMapView::SetImage(const TSlice* image0) {
    image_ = image0;
    state_.dstate = dsNavigate;
    if (image_) {
        ImgPos = {image_->Wdt / 2.0, image_->Hgt / 2.0};
        ComputeColorWindow(state_.dosWnd, image_->sMin, image_->sMax, state_.ldose, state_.hdose, false);
    }
}

// L0 and T0 are taken off both sides: a width of 500 with L0 = 20 leaves 460. The result depends
// on the panel size at the time of the call, and the last two arguments are ignored.
void TMapView::SetImageViewPort(double L0, double T0, double, double) {
    iVP = MakeImageViewPort(L0, T0, width_ - 2 * L0, height_ - 2 * T0);
}

void TMapView::SetImageViewPortExt(double L0, double L1, double T0, double T1, double, double) {
    iVP = MakeImageViewPort(L0, T0, width_ - (L0 + L1), height_ - (T0 + T1));
}

// Zooms about the panel's centre. At width 400 and zf 1.5 the area is 600 wide with L = 100, so
// 100 pixels fall outside on each side; at zf 0.5, L is -100 and the image is inset.
void TMapView::ZoomViewport() {
    const int64_t zw = trunc64(width_ * iTr.zf), zh = trunc64(height_ * iTr.zf);
    mVp = MakeImageViewPort(static_cast<double>((zw - width_) / 2), static_cast<double>((zh - height_) / 2),
                            static_cast<double>(zw), static_cast<double>(zh));
}

T2DFPoint TMapView::ImageToScreen(const T2DFPoint& p) const {
    if (!image_) return p;
    // c and f are the padded bitmap's size in bins, e and h its left and top padding. They are
    // truncated exactly as in RenderImage, or the lines would drift off the pixels: L = 50, 100
    // bins and W = 400 give 12.5, so e = 12.
    const double c = static_cast<double>(trunc64(gBinWidth(iVP, image_->Wdt)));
    const double e = iVP.W != 0 ? static_cast<double>(trunc64(iVP.L * image_->Wdt / iVP.W)) : 0;
    const double f = static_cast<double>(trunc64(gBinHeight(iVP, image_->Hgt)));
    const double h = iVP.H != 0 ? static_cast<double>(trunc64(iVP.T * image_->Hgt / iVP.H)) : 0;
    T2DFPoint q{};
    q.X = (c != 0 ? mVp.W / c : 0) * (p.X + e) - mVp.L + iTr.dx;
    q.Y = (f != 0 ? mVp.H / f : 0) * (p.Y + h) - mVp.T - iTr.dy;
    return q;
}

// Solves the equations of ImageToScreen for p, so a change to one must be made in the other. An
// empty zoomed area yields 0 instead of a division by zero.
T2DFPoint TMapView::ScreenToImage(const T2DFPoint& q) const {
    if (!image_) return q;
    const double c = static_cast<double>(trunc64(gBinWidth(iVP, image_->Wdt)));
    const double e = iVP.W != 0 ? static_cast<double>(trunc64(iVP.L * image_->Wdt / iVP.W)) : 0;
    const double f = static_cast<double>(trunc64(gBinHeight(iVP, image_->Hgt)));
    const double h = iVP.H != 0 ? static_cast<double>(trunc64(iVP.T * image_->Hgt / iVP.H)) : 0;
    T2DFPoint p{};
    p.X = mVp.W != 0 ? (q.X + mVp.L - iTr.dx) * c / mVp.W - e : 0;
    p.Y = mVp.H != 0 ? (q.Y + mVp.T + iTr.dy) * f / mVp.H - h : 0;
    return p;
}

bool TMapView::InsideImage(const T2DFPoint& p) const {
    // NaN and infinity are refused first because they have no integer value to truncate to.
    if (!image_ || !std::isfinite(p.X) || !std::isfinite(p.Y)) return false;
    const int64_t x = trunc64(p.X), y = trunc64(p.Y);
    return 0 <= x && x < image_->Wdt && 0 <= y && y < image_->Hgt;
}

// ImgPos is updated even when the point lies off the slice; the result tells the caller which case
// it is.
bool TMapView::SetScreenPos(const T2DFPoint& q) {
    ScrPos = q;
    if (!image_) return false;
    ImgPos = ScreenToImage(q);
    return InsideImage(ImgPos);
}

// Draws one pixel per bin, padding included, and leaves the scaling to DrawBitmapTex. Null means
// there is nothing to draw, and Paint then skips the bitmap.
std::unique_ptr<RgbaImage> TMapView::RenderImage() const {
    if (!image_ || image_->PixelCount() <= 0) return nullptr;
    const int64_t bw = trunc64(gBinWidth(iVP, image_->Wdt)), bh = trunc64(gBinHeight(iVP, image_->Hgt));
    // Bounds each side to 32768 pixels, which also makes the narrowing to int below lossless.
    if (bw <= 0 || bh <= 0 || bw > 1 << 15 || bh > 1 << 15) return nullptr;
    const int64_t lb = iVP.W != 0 ? trunc64(iVP.L * image_->Wdt / iVP.W) : 0;
    const int64_t tb = iVP.H != 0 ? trunc64(iVP.T * image_->Hgt / iVP.H) : 0;
    auto bmp = std::make_unique<RgbaImage>(static_cast<int>(bw), static_cast<int>(bh));
    const ColorWindow& w = state_.dosWnd;
    const TColorLUT* lut = state_.ColorTable;
    const int64_t n = image_->PixelCount();
    for (int64_t r = 0; r < image_->Hgt; ++r) {
        const int64_t py = tb + r;
        // Rows that the padding pushes out of the bitmap are clipped, as are columns below.
        if (py < 0 || py >= bh) continue;
        for (int64_t i = 0; i < image_->Wdt; ++i) {
            const int64_t px = lb + i;
            if (px < 0 || px >= bw) continue;
            const int64_t off = r * image_->Wdt + i;
            const double v = off < n ? image_->GetValueAtOffset(off) : 0.0;
            // A positive value exactly at the window's lower limit is forced to level 1, so it
            // stays visible whatever ColorIndex returns for it.
            const int32_t l = v == w.tmin && v > 0 ? 1 : ColorIndex(w, v);
            if (l <= 0) continue; // level 0: all bytes 0
            // Without a table, or with a gray one, the level itself serves as all three channels.
            uint8_t R = static_cast<uint8_t>(l), G = R, B = R;
            if (lut && !lut->Gray) {
                const cRGB& e = lut->LUT[static_cast<size_t>(l)];
                R = static_cast<uint8_t>(e.Red), G = static_cast<uint8_t>(e.Green), B = static_cast<uint8_t>(e.Blue);
            }
            bmp->setPixel(static_cast<int>(px), static_cast<int>(py), R, G, B, 255);
        }
    }
    return bmp;
}

void TMapView::BuildOverlay() {
    OvLines.clear();
    if (!image_) return;
    const TSetUp& s = dSetup;
    OvLines.push_back(" " + ProjectId);
    OvLines.push_back(FType == ftParticle ? " Particle distribution" : " Energy distribution");
    OvLines.push_back(Format(" %d x %d bins, size: [%3.2f,%3.2f] cm",
                             {int64_t{image_->Wdt}, int64_t{image_->Hgt}, image_->wRes, image_->hRes}));
    OvLines.push_back(Format(" X: [%3.2f,%3.2f] cm", {s.x1, s.x2}));
    OvLines.push_back(Format(" Y: [%3.2f,%3.2f] cm", {s.y1, s.y2}));
    int64_t rings = 0;
    // R2 = 10 with RBin = 2.5 gives 4 rings; a bin of 0 gives none rather than a division by zero.
    if (s.RBin > 0) rings = Trunc(s.R2 / s.RBin);
    OvLines.push_back(Format(" %d rings [%3.2f,%3.2f] cm", {rings, s.R1, s.R2}));
    OvLines.push_back(Format(" zoom: %5.2f", {iTr.zf}));
    const T2DFPoint p = ScreenToImage(ScrPos);
    if (InsideImage(p)) {
        // Bins become cm from the lower edge: x1 = -10, wRes = 0.1 and p.X = 25 give -7.5.
        OvLines.push_back(Format(" X: %3.2f cm  Y: %3.2f cm", {s.x1 + p.X * image_->wRes, s.y1 + p.Y * image_->hRes}));
        const double v = image_->GetValueAt(static_cast<int32_t>(Trunc(p.X)), static_cast<int32_t>(Trunc(p.Y)));
        OvLines.push_back(Format(" %6.5e [%s/cm^2]", {v, FType == ftParticle ? "part. per history" : "MeV per history"}));
    }
}

void TMapView::DrawAxesAndRings(ICanvas& c) {
    if (!image_) return;
    const double H = height_;
    const int32_t W0 = image_->Wdt, H0 = image_->Hgt;
    // The integer division picks the middle bin and the half bin added below moves to its centre:
    // 101 bins give 50, then 50.5. d is the size of one bin in pixels.
    T2DFPoint m = ImageToScreen({static_cast<float>(W0 / 2), static_cast<float>(H0 / 2)});
    const T2DFPoint o0 = ImageToScreen({0, 0});
    const T2DFPoint o1 = ImageToScreen({1, 1});
    const T2DFPoint d{o1.X - o0.X, o1.Y - o0.Y};
    const T2DFPoint o2 = ImageToScreen({static_cast<float>(W0), static_cast<float>(H0)});
    m.X += d.X / 2;
    m.Y += d.Y / 2;
    const double bin = dSetup.Bin > 0 ? dSetup.Bin : 1;
    c.SetPenColor(kAxis).SetPenWidth(2);
    c.BeginLines();
    // H - y turns the upward y of ImageToScreen into the canvas's downward y.
    c.Lines(o0.X, H - m.Y, o2.X, H - m.Y);
    c.Lines(m.X, H - o0.Y, m.X, H - o2.Y);
    // Ticks every 0.5 cm (3 pixels) and every 1 cm (5 pixels).
    for (int pass = 0; pass < 2; ++pass) {
        // With 4 pixels per bin and bins of 0.2 cm, the step is 10 pixels in the first pass and 20
        // in the second.
        const double sx = d.X / bin / 2 * (pass + 1), sy = d.Y / bin / 2 * (pass + 1);
        // Ticks per side: 100 bins of 0.2 cm give 20 half-centimetre ticks, then 10 whole ones,
        // both reaching 10 cm. The loops stop at 100000 to bound the work for extreme setups.
        const int64_t nx = Trunc(W0 * bin / (pass + 1)), ny = Trunc(H0 * bin / (pass + 1));
        const float a = pass == 0 ? 3 : 5;
        for (int64_t i = 0; i <= nx && i <= 100000; ++i)
            for (int sgn : {-1, 1}) {
                const float x = static_cast<float>(m.X + sgn * i * sx);
                c.Lines(x, static_cast<float>(H - m.Y - a), x, static_cast<float>(H - m.Y + a));
            }
        for (int64_t i = 0; i <= ny && i <= 100000; ++i)
            for (int sgn : {-1, 1}) {
                const float y = static_cast<float>(H - (m.Y + sgn * i * sy));
                c.Lines(static_cast<float>(m.X - a), y, static_cast<float>(m.X + a + 1), y);
            }
    }
    c.EndLines();
    // Rings: pixels per cm s = d / Bin.
    const double px = d.X / bin, py = d.Y / bin;
    int64_t rings = 0;
    if (dSetup.RBin > 0) rings = std::min<int64_t>(Trunc(dSetup.R2 / dSetup.RBin), 1000);
    for (int64_t i = 1; i <= rings; ++i) {
        // Circle i has radius i * RBin, so these two bound the selected ring: sRing = 3 with RBin
        // = 0.5 highlights 1.5 and 2 cm. For sRing = 0 only the outer circle exists.
        const bool current = i == sRing || i == sRing + 1;
        c.SetPenColor(current ? kCurrentRing : kAxis).SetPenWidth(current ? 2 : 1);
        const double r = i * dSetup.RBin;
        // Separate x and y radii keep the rings true to scale when bins are not square on screen.
        c.Arc(static_cast<float>(m.X), static_cast<float>(H - m.Y), static_cast<float>(std::fabs(r * px)),
              static_cast<float>(std::fabs(r * py)), 0, 360);
    }
}

void TMapView::DrawOverlay(ICanvas& c) {
    TGLFont font(PanelFontName, 13, 0, 1);
    font.SetColor(kOverlay);
    for (size_t i = 0; i < OvLines.size(); ++i) c.TextOut(OvLines[i], 10, height_ - 13 * static_cast<int>(i) - 13, &font);
}

void TMapView::Paint(ICanvas& c) {
    BuildOverlay();
    c.RenderingBegin(0x000000);
    if (image_) {
        if (ImageLUT) state_.ColorTable = ImageLUT;
        // Must precede RenderImage, which reads dosWnd; likewise ZoomViewport sets the mVp used by
        // the bitmap and by the lines after it.
        ComputeColorWindow(state_.dosWnd, image_->sMin, image_->sMax, state_.ldose, state_.hdose, false);
        ZoomViewport();
        if (auto bmp = RenderImage())
            c.DrawBitmapTex(bmp.get(), iTr.dx - mVp.L, iTr.dy - mVp.T, 0, mVp.W, mVp.H, true);
    }
    DrawAxesAndRings(c);
    if (InsideImage(ImgPos)) {
        const double H = height_;
        // Recomputed from ImgPos, because a pan or zoom since the last mouse event moves the bin
        // on screen.
        ScrPos = ImageToScreen(ImgPos);
        const T2DFPoint o2 = ImageToScreen({0, 0});
        const T2DFPoint o3 = ImageToScreen({static_cast<float>(image_->Wdt), static_cast<float>(image_->Hgt)});
        c.SetPenColor(kWhite).SetPenWidth(1);
        c.BeginLines();
        c.Lines(o2.X - 10, H - ScrPos.Y, o3.X + 10, H - ScrPos.Y);
        c.Lines(ScrPos.X, H - o2.Y - 10, ScrPos.X, H - o3.Y + 10);
        c.EndLines();
    }
    DrawOverlay(c);
    c.RenderingEnd();
    (void)kBlack;
}

void TMapView::MouseDown(MouseButton b, int x, int y, int globalX, int globalY) {
    if (b != MouseButton::Left) {
        state_.Notify(msg::MouseDown, mflag::Context, globalX, globalY);
        return;
    }
    cpi = {x, y};
    ScrPos = {static_cast<float>(x), static_cast<float>(y)};
    // The callback, when run, also sets ImgPos, which the notification below sends.
    const int32_t flag = StartDrag(state_.dstate, [&] { return SetScreenPos(ScrPos); });
    if (flag == mflag::Zoom) SetCursor(PanelCursor::Zoom);
    state_.Notify(msg::MouseDown, flag, ImgPos.X, ImgPos.Y);
}

void TMapView::MouseMove(int x, int y) {
    ScrPos = {static_cast<float>(x), static_cast<float>(y)};
    double dx = x - cpi.X, dy = y - cpi.Y;
    // Moving the reference point makes each delta a step since the last event: x at 100, 104, 110
    // sends 4, then 6.
    cpi = {x, y};
    int32_t flag = DragFlag(dy);
    if (NavigateFlg) {
        ImgPos = ScreenToImage(ScrPos);
        if (InsideImage(ImgPos)) {
            flag = mflag::Navigate;
            // For Navigate the two values change meaning, from a step in pixels to a position in
            // bins. Off the slice the flag from DragFlag and the pixel step are sent instead.
            dx = ImgPos.X;
            dy = ImgPos.Y;
        }
    }
    state_.Notify(msg::MouseMove, flag, dx, dy);
    if (flag == mflag::None) Repaint();
}

void TMapView::MouseUp(MouseButton) {
    // A release that ends no drag changes nothing and sends no notification.
    if (!EndDrag()) return;
    state_.dstate = dsNavigate;
    SetCursor(PanelCursor::Default);
    state_.Notify(msg::MouseUp, mflag::None);
}

} // namespace voren::phasespace
