/*
 * Renders the beam's-eye view of a treatment field and turns mouse drags into isocentre shifts.
 * UpdateDRR casts a projection for the selected beam's first control point and keeps it in cache_,
 * keyed by beam index. Paint reads that entry through DRR(), makes a bitmap from it and then draws
 * jaws, leaves, cross-hair and captions for the current control point. Bitmap and overlays share
 * ImgVP, MapVP and imgTRF_, so both view ports must be up to date before points are converted. A
 * drag stores its offset in ISODelta, which moves the overlays while it lasts and is reported as a
 * CT-frame shift on release.
 */
#include "views/BEVView.h"

#include "dose/CTVolume.h"
#include "model/Format.h"
#include "model/Geometry.h"
#include "model/LinacCatalogue.h"
#include "model/Machine.h"

#include <algorithm>
#include <cmath>

namespace voren::views {

namespace {

constexpr double M = DRRMagnification;
constexpr ARGB LabelBoxColor = 0x80403060; // (0.25, 0.1875, 0.375, 0.5)

// Margins of a view port in image pixels (0 without a positive extent).
int32_t Margin(double res, double vpL, double vpW) {
    // Both sides together, scaled from screen to image pixels. With res 512, vpL 50 and vpW 400
    // this is 2 * 512 / 400 * 50 = 128, so the bitmap becomes 640 wide and the image starts at
    // column 64. Stretched over a 500 pixel panel, column 64 lands on 50 again, which is vpL. The
    // clamp drops negative margins and bounds the bitmap size.
    return vpW > 0 ? ClampTruncToInt32(2 * res / vpW * vpL, 0, 1 << 20) : 0;
}

} // namespace

std::unique_ptr<RgbaImage> DRRToBitmap(const TSlice& s, const ColorWindow& w, const ImageViewPort& vp, bool invert) {
    if (s.data.empty() || s.Wdt <= 0 || s.Hgt <= 0) return nullptr;
    const int bw = s.Wdt + Margin(s.Wdt, vp.L, vp.W);
    const int bh = s.Hgt + Margin(s.Hgt, vp.T, vp.H);
    auto bmp = std::make_unique<RgbaImage>(bw, bh);
    // Halving both sizes separately keeps the image within the bitmap, because bw and bh are never
    // smaller than the slice.
    const int ox = bw / 2 - s.Wdt / 2, oy = bh / 2 - s.Hgt / 2;
    for (int32_t r = 0; r < s.Hgt; ++r) {
        const int row = oy + r; // DRR row 0 at the top: the view from the source
        for (int32_t c = 0; c < s.Wdt; ++c) {
            int32_t idx = ColorIndex(w, s.GetValueAtOffset(int64_t(r) * s.Wdt + c));
            if (invert) idx = 255 - idx;
            const auto g = static_cast<uint8_t>(idx);
            bmp->setPixel(ox + c, row, g, g, g, 255);
        }
    }
    return bmp;
}

std::unique_ptr<RgbaImage> StructureDRRToBitmap(const TStrucSlice& s, const StructList& items, int32_t count,
                                                const ImageViewPort& vp) {
    if (s.data.empty() || s.Wdt <= 0 || s.Hgt <= 0 || !s.masks()) return nullptr;
    // Same layout as the DRR bitmap for a positive view port: n 512, l 50 and w 400 give an extent
    // of 640 and a start of 64. The two pictures are drawn into one rectangle, so a different
    // layout would shift the structures against the DRR.
    const auto extent = [](int32_t n, double l, double w) {
        return ClampTruncToInt32(w > 0 ? n + 2 * l * n / w : n + 2 * l, 0, 1 << 21);
    };
    const auto start = [](int32_t n, double l, double w) {
        return ClampTruncToInt32(w > 0 ? l * n / w : l, 0, 1 << 20);
    };
    const int bw = std::max(extent(s.Wdt, vp.L, vp.W), s.Wdt);
    const int bh = std::max(extent(s.Hgt, vp.T, vp.H), s.Hgt);
    // The limit keeps ox + Wdt within bw even when the clamps above have cut the extent, so
    // setPixel stays inside the bitmap.
    const int ox = std::min(start(s.Wdt, vp.L, vp.W), bw - s.Wdt);
    const int oy = std::min(start(s.Hgt, vp.T, vp.H), bh - s.Hgt);
    auto bmp = std::make_unique<RgbaImage>(bw, bh);
    // A count beyond the list, or a negative one, must not index outside items.
    const int32_t n = std::clamp<int32_t>(count, 0, static_cast<int32_t>(items.size()));
    const uint64_t* masks = s.masks();
    for (int32_t r = 0; r < s.Hgt; ++r) {
        const int row = oy + r;
        for (int32_t c = 0; c < s.Wdt; ++c) {
            const uint64_t m = masks[int64_t(r) * s.Wdt + c];
            if (m == 0) continue;
            double ch[3] = {0, 0, 0};
            for (int32_t i = 0; i < n; ++i) {
                const StructureItem& it = items[size_t(i)];
                if (!it.IsActive || !(m & (uint64_t(1) << (i % 64)))) continue;
                const double f = s.IsContour(c, r, i) ? 1.0 : 0.5;
                const double col[3] = {double(it.ColorR), double(it.ColorG), double(it.ColorB)};
                // Blending follows list order, starting from black. A structure with red 255 gives
                // 127 inside its outline; a second one with green 200 over it leaves red 63 and
                // green 100. On an outline f is 1, so the later structure replaces what was there.
                for (int k = 0; k < 3; ++k) ch[k] = std::trunc(ch[k] * (1 - f) + col[k] * f);
            }
            if (ch[0] + ch[1] + ch[2] == 0) continue;
            bmp->setPixel(ox + c, row, uint8_t(ch[0]), uint8_t(ch[1]), uint8_t(ch[2]), 180);
        }
    }
    return bmp;
}

BEVView::BEVView() : Compute(ComputeDRR) { Initialize(); }

void BEVView::Initialize() {
    PanelBase::Initialize();
    ResetDrag();
    DRRbmp.reset();
    sDRRbmp.reset();
    // Zoom 1 without a pan.
    imgTRF_ = {1, 0, 0};
    state_.dstate = dsIdle;
    // SetDRRTemplate returns early when the name is unchanged. Resetting it first makes sure that
    // the bone windows are loaded and the cache is emptied even if bones were selected before.
    DRRTName = dtpNone;
    SetDRRTemplate(dtpBones, false);
    bev_.InvertFlg = bev_.ShowStrFlg = bev_.ShowJawFlg = bev_.solidMLCFlg = bev_.CineModeFlg = false;
    ISODelta = {0, 0};
    state_.fldd = {};
}

// Frees the pictures and projections but keeps the template, the flags and the volume pointers, so
// a later UpdateDRR can fill the cache again.
void BEVView::Clean() {
    DRRbmp.reset();
    sDRRbmp.reset();
    cache_.clear();
}

void BEVView::SetDRRTemplate(DRRTemplateNames name, bool redraw) {
    if (name == DRRTName) return;
    DRRTName = name;
    // dtpNone has no windows of its own here; the previous configuration stays in place.
    if (name != dtpNone) DRRTemplateCfg = DRRTemplate(name);
    // Every cached DRR belongs to the old windows.
    cache_.clear();
    if (redraw) {
        UpdateDRR(true);
        Repaint();
    }
}

void BEVView::UpdateDRR(bool force) {
    // A forced update drops the cache also while the panel is hidden: the
    // cached DRRs belong to fields that have changed.
    if (force) cache_.clear();
    const TMachine* linac = state_.fldd.Linac;
    if (bev_.Hidden || !linac || linac->nFields() == 0 || !bev_.CTVol) return;
    const int32_t beam = state_.fldd.sF;
    // A cached beam only gets a fresh use stamp, which protects it from eviction below. Painting
    // does not stamp entries, so age is counted in UpdateDRR calls.
    if (!force) {
        auto it = cache_.find(beam);
        if (it != cache_.end()) {
            it->second.used = ++clock_;
            return;
        }
    }
    const TField* F = linac->FieldAt(linac->GetFirstCP(beam));
    if (!F || !Compute) return;
    const TCTVolume& ct = *bev_.CTVol;
    // The isocentre is passed relative to the CT's minimum corner, not in absolute CT coordinates.
    const T3DFPoint iso{F->IsoPos.X - ct.xMin, F->IsoPos.Y - ct.yMin, F->IsoPos.Z - ct.zMin};
    Entry e;
    Compute(ct, bev_.STVol, iso, 100, F->Direction, DRRTemplateCfg, e.drr, e.sdrr);
    // Without a projection nothing is stored, so the next unforced update tries this beam again.
    if (!e.drr) return;
    // DrawDRR takes its window from sMin and sMax, so they have to be set before the entry is
    // stored.
    e.drr->SetMaxMin();
    e.used = ++clock_;
    cache_[beam] = std::move(e);
    // Evicts the least recently used beams. The entry just added has the highest stamp and
    // therefore survives while older ones exist. Erasing frees the slices, so a pointer obtained
    // from DRR() or sDRR() must not be kept across an update.
    while (cache_.size() > DRRCacheCapacity) {
        auto oldest = std::min_element(cache_.begin(), cache_.end(), [](const auto& a, const auto& b) {
            return a.second.used < b.second.used;
        });
        cache_.erase(oldest);
    }
}

const BEVView::Entry* BEVView::Current() const {
    auto it = cache_.find(state_.fldd.sF);
    return it == cache_.end() ? nullptr : &it->second;
}

const TSlice* BEVView::DRR() const {
    const Entry* e = Current();
    return e ? e->drr.get() : nullptr;
}

const TStrucSlice* BEVView::sDRR() const {
    const Entry* e = Current();
    return e ? e->sdrr.get() : nullptr;
}

// Leaves L pixels free on the left and right and T at the top and bottom. It uses the panel size
// at the time of the call, so a resize needs another call. Large margins make W or H zero or
// negative, which the bitmap builders and ScreenToImage check for.
void BEVView::SetImageViewPort(double L, double T) { ImgVP = {L, T, width_ - 2 * L, height_ - 2 * T}; }

// Size of the zoomed panel and how far it overhangs on each side. A width of 500 at zoom 1.5 gives
// W 750 and L 125; at zoom 0.5 it gives W 250 and L -125, which centres the smaller picture.
void BEVView::SetMapViewPort() {
    const int32_t a = ClampTruncToInt32(width_ * imgTRF_.zf, 0, 1 << 24);
    const int32_t b = ClampTruncToInt32(height_ * imgTRF_.zf, 0, 1 << 24);
    MapVP = {double((a - width_) / 2), double((b - height_) / 2), double(a), double(b)};
}

T2DFPoint BEVView::ImageToScreen(const T2DFPoint& p) const {
    const TSlice* d = DRR();
    if (!d || d->Wdt <= 0 || d->Hgt <= 0) return p;
    const double zf = imgTRF_.zf;
    return {(p.X * ImgVP.W / d->Wdt + ImgVP.L) * zf - (MapVP.L - imgTRF_.dx),
            (p.Y * ImgVP.H / d->Hgt + ImgVP.T) * zf - (MapVP.T - imgTRF_.dy)};
}

// Undoes ImageToScreen step by step in reverse order; the checks rule out the divisions by zero.
// MapVP must be the one used for the last drawing, or a click would miss the spot the user sees.
T2DFPoint BEVView::ScreenToImage(const T2DFPoint& s) const {
    const TSlice* d = DRR();
    if (!d || d->Wdt <= 0 || d->Hgt <= 0 || !(ImgVP.W != 0) || !(ImgVP.H != 0) || !(imgTRF_.zf != 0)) return s;
    const double zf = imgTRF_.zf;
    return {((s.X + MapVP.L - imgTRF_.dx) / zf - ImgVP.L) / (ImgVP.W / d->Wdt),
            ((s.Y + MapVP.T - imgTRF_.dy) / zf - ImgVP.T) / (ImgVP.H / d->Hgt)};
}

bool BEVView::GrabIsocenter(const T2DFPoint& s) {
    const TSlice* d = DRR();
    if (!d) return false;
    const T2DFPoint p = ScreenToImage(s);
    if (!(p.X > 0 && p.X < d->Wdt && p.Y > 0 && p.Y < d->Hgt)) return false;
    // Kept in DRR pixels from the picture's centre. A point outside the picture returns before
    // this, so the offset of the last valid point remains.
    ISODelta = {p.X - d->Wdt / 2.0, p.Y - d->Hgt / 2.0};
    return true;
}

T3DFPoint BEVView::IsocenterShift() const {
    const TSlice* d = DRR();
    const TMachine* linac = state_.fldd.Linac;
    if (!d || !linac) return {0, 0, 0};
    // The first control point again, because the DRR was cast from its direction; the current one
    // may have another gantry angle.
    const TField* F = linac->FieldAt(linac->GetFirstCP(state_.fldd.sF));
    if (!F) return {0, 0, 0};
    // The offset on the detector, back at the isocentre plane, turned from the
    // beam frame into the CT frame by the rotation the DRR itself was cast with.
    // The picture's up is the detector's -y (DRR row 0 at the top).
    T3DFPoint s{d->wRes * ISODelta.X / M, -d->hRes * ISODelta.Y / M, 0};
    const TMatrix3 R = bev_.CTVol ? DRRSetup(*bev_.CTVol, {}, 100, F->Direction).R
                                  : RotationMatrix(0, -F->Direction.G, -F->Direction.T);
    RotateVector(s, R);
    return s;
}

void BEVView::Paint(ICanvas& c) {
    if (bev_.Hidden || !state_.fldd.Linac) return;
    c.RenderingBegin(0x000000);
    // In cine mode a VMAT beam shows its moving apertures without the picture. DrawOverlays
    // therefore sets the map view port itself instead of relying on DrawDRR.
    if (!(bev_.CineModeFlg && state_.fldd.Linac->IsVMAT())) DrawDRR(c);
    DrawOverlays(c);
    DrawCaptions(c);
    c.RenderingEnd();
}

void BEVView::DrawDRR(ICanvas& c) {
    DRRbmp.reset();
    const TSlice* d = DRR();
    if (!d) return;
    // A DRR without contrast (a template whose tissue the CT does not hold:
    // every line integral 0) has a window of no width, which would show it
    // white; it gets a window one unit wide above its value, so it stays dark.
    const bool flat = !(d->sMax > d->sMin);
    SetCTWindow(d->sMin, flat ? d->sMin + 1 : d->sMax, false, false);
    // Built anew at each paint, since window, view port and inversion may have changed in between.
    DRRbmp = DRRToBitmap(*d, state_.ctWnd, ImgVP, bev_.InvertFlg);
    if (!DRRbmp) return;
    SetMapViewPort();
    if (bev_.ShowStrFlg) {
        // Cleared first so that a beam without a structure projection does not show the previous
        // beam's.
        sDRRbmp.reset();
        if (const TStrucSlice* sd = sDRR())
            sDRRbmp = StructureDRRToBitmap(*sd, state_.imgD.pslist, state_.imgD.scount, ImgVP);
    }
    // The offset is the same as in ImageToScreen, which keeps the overlays aligned with the
    // picture under zoom and pan.
    c.Draw3BlendBitmapTex(DRRbmp.get(), nullptr, bev_.ShowStrFlg ? sDRRbmp.get() : nullptr,
                          imgTRF_.dx - MapVP.L, imgTRF_.dy - MapVP.T, 0, MapVP.W, MapVP.H, false);
}

void BEVView::DrawOverlays(ICanvas& c) {
    const TSlice* d = DRR();
    const TMachine* linac = state_.fldd.Linac;
    if (!d || !linac) return;
    // The current control point, unlike the DRR's, so jaws and leaves follow the arc over a fixed
    // picture.
    const TField* F = linac->FieldAt(state_.fldd.sCP);
    if (!F || !(d->wRes > 0) || !(d->hRes > 0)) return;
    SetMapViewPort();
    // The overlay origin in the isocentre plane, measured from the picture's corner; dividing by M
    // brings detector lengths back to that plane. During an isocentre drag it follows the mouse.
    const T2DFPoint centre =
        NavigateFlg ? T2DFPoint{d->wRes * (ISODelta.X + d->Wdt / 2.0) / M, d->hRes * (ISODelta.Y + d->Hgt / 2.0) / M}
                    : T2DFPoint{d->wRes * d->Wdt / 2.0 / M, d->hRes * d->Hgt / 2.0 / M};
    // Overlay points are in the collimator's frame as seen from the source:
    // x towards X2 (right), y towards Y2 (up, as the picture's top row).
    const double C = F->Direction.C;
    // Rotates before adding the centre, so the collimator turns about the isocentre and not about
    // the picture's corner. M / wRes then converts plane lengths to DRR pixels.
    const auto S = [&](double x, double y) {
        T2DFPoint p{x, y};
        Rotate2D(p, C);
        p = {(p.X + centre.X) * M / d->wRes, (p.Y + centre.Y) * M / d->hRes};
        const T2DFPoint s = ImageToScreen(p);
        return TGLPointF{float(s.X), float(s.Y)};
    };
    const auto quad = [&](double x1, double y1, double x2, double y2) {
        return TGLPointsF{S(x1, y1), S(x2, y1), S(x2, y2), S(x1, y2)};
    };
    const auto line = [&](double x1, double y1, double x2, double y2) {
        const TGLPointF a = S(x1, y1), b = S(x2, y2);
        c.Lines(a.X, a.Y, b.X, b.Y);
    };
    const auto outline = [&](const TGLPointsF& q) {
        TGLPointsF closed = q;
        closed.push_back(q.front());
        c.Polyline(closed, int(closed.size()));
    };
    const TJaws& J = F->Jaws;
    const double u = M * d->wRes * d->Wdt, v = M * d->hRes * d->Hgt;

    if (bev_.ShowJawFlg) {
        c.SetPenWidth(2);
        c.SetPenColor(0xF0403060);
        // x1 and y1 count positive away from the axis on the negative side. With x1 = 5 the jaw
        // edge is at -5 and the shade covers -25 to -5.
        c.FillPolygon(quad(-20 - J.x1, -20, -J.x1, 20));
        c.FillPolygon(quad(J.x2, -20, J.x2 + 20, 20));
        c.SetPenColor(0xE0262046);
        c.FillPolygon(quad(-20, -20 - J.y1, 20, -J.y1));
        c.FillPolygon(quad(-20, J.y2, 20, J.y2 + 20));
    }
    if (!NavigateFlg) {
        const TMLC& mlc = F->MLC;
        const int32_t entry = LeafWidthIndexOfCode(mlc.Code);
        // Number of leaf pairs per half of the bank. Limiting NLeaves to the size of bA keeps the
        // index L below 2 * w inside the array.
        const int32_t w = std::clamp<int32_t>(mlc.NLeaves, 0, int32_t(mlc.bA.size())) / 2;
        c.SetPenWidth(1);
        const auto leaf = [&](int32_t L, double y0, double y1) {
            // A leaf body reaches 30 outwards from its tip. bB is positive towards the negative
            // side, so bB = 3 draws from -33 to -3.
            for (const TGLPointsF& q : {quad(mlc.bA[size_t(L)], y0, mlc.bA[size_t(L)] + 30, y1),
                                        quad(-30 - mlc.bB[size_t(L)], y0, -mlc.bB[size_t(L)], y1)}) {
                if (bev_.solidMLCFlg) {
                    c.SetPenColor(0xB06660FA);
                    c.FillPolygon(q);
                    c.SetPenColor(0x9066FCFC);
                } else {
                    c.SetPenColor(0x906660FC);
                }
                outline(q);
            }
        };
        // An MLC code without a leaf width entry draws no leaves.
        if (entry >= 0) {
            double y = 0;
            // Widths are summed outwards from the centre line, because they may differ between
            // leaves. With w = 2 and widths 1, 0.5, 0.5, 1, index 2 covers 0 to 0.5 and index 3
            // covers 0.5 to 1.5; the second loop mirrors this downwards. LeafWidthOf takes leaf
            // numbers from 1, hence L + 1.
            for (int32_t L = w; L < 2 * w; ++L) {
                const double lw = LeafWidthOf(entry, L + 1);
                if (lw > 0) leaf(L, y, y + lw);
                y += lw;
            }
            y = 0;
            for (int32_t L = w - 1; L >= 0; --L) {
                const double lw = LeafWidthOf(entry, L + 1);
                if (lw > 0) leaf(L, y - lw, y);
                y -= lw;
            }
        }
    }
    // Cross-hair with 1 cm ticks.
    c.SetPenWidth(1);
    c.SetPenColor(NavigateFlg ? 0x90FFFF00 : 0x90FF0000);
    c.BeginLines();
    line(-u / 2, 0, u / 2, 0);
    line(0, v / 2, 0, -v / 2);
    // The cap limits the ticks to 49 on each side. A u of 40.5 gives nx = 41 and ticks at 1 to 19
    // in both directions.
    const int32_t nx = std::min(ClampTruncToInt32(u, 0, 1 << 20) + 1, 100);
    const int32_t ny = std::min(ClampTruncToInt32(v, 0, 1 << 20) + 1, 100);
    for (int32_t i = 1; i < nx / 2; ++i)
        for (double x : {double(i), -double(i)}) line(x, 0.5, x, -0.5);
    for (int32_t i = 1; i < ny / 2; ++i)
        for (double y : {double(i), -double(i)}) line(0.5, y, -0.5, y);
    c.EndLines();
    // Jaw opening.
    c.SetPenWidth(2);
    c.SetPenColor(0x90FF0000);
    // The corners go round the rectangle in order, otherwise the closed line would cross itself.
    outline({S(-J.x1, -J.y1), S(-J.x1, J.y2), S(J.x2, J.y2), S(J.x2, -J.y1)});
    // Labels in 18 x 18 boxes centred on their anchors.
    c.SetPenWidth(1);
    TGLFont& font = c.DefaultFont();
    const struct {
        double x, y;
        const char* text;
    } labels[] = {{-u / 6, 0, "X1"}, {u / 6, 0, "X2"}, {0, v / 6, "Y2"}, {0, -v / 6, "Y1"}};
    for (const auto& l : labels) {
        const TGLPointF a = S(l.x, l.y);
        c.SetPenColor(LabelBoxColor);
        c.FillPolygon({{a.X - 9, a.Y - 9}, {a.X + 9, a.Y - 9}, {a.X + 9, a.Y + 9}, {a.X - 9, a.Y + 9}});
        font.SetColor(0xFFFFEEEE);
        c.TextOut(l.text, int(std::lround(a.X)) - 7, int(std::lround(a.Y)) - 4);
    }
}

// Compares only the gantry angle, and exactly. A collimator turn needs no new DRR because the
// overlays are rotated by it. Cine mode never warns.
bool BEVView::DRRMismatch() const {
    const TMachine* linac = state_.fldd.Linac;
    if (!linac || bev_.CineModeFlg) return false;
    const TField* f0 = linac->FieldAt(linac->GetFirstCP(state_.fldd.sF));
    const TField* f = linac->FieldAt(state_.fldd.sCP);
    return f0 && f && f0->Direction.G != f->Direction.G;
}

std::string BEVView::CaptionText() const {
    const TMachine* linac = state_.fldd.Linac;
    if (!linac) return {};
    const int32_t f0 = linac->GetFirstCP(state_.fldd.sF);
    const TField* f = linac->FieldAt(state_.fldd.sCP);
    if (!f) return {};
    const int32_t dir = linac->GetBeamDir(state_.fldd.sF);
    const char* prefix = dir > 0 ? "CCW, " : dir < 0 ? "CW, " : "";
    // Beams are numbered from 1, control points from 0 within their beam: sF 0, sCP 5 and a first
    // control point of 3 read "F: 1, CP: 2".
    return Format("F: %d, CP: %d, %sG: %3.1f, W: %2.4f",
                  {state_.fldd.sF + 1, state_.fldd.sCP - f0, prefix, f->Direction.G, f->weight});
}

void BEVView::DrawCaptions(ICanvas& c) {
    if (!state_.fldd.Linac) return;
    TGLFont& font = c.DefaultFont();
    if (DRRMismatch()) {
        c.SetPenColor(LabelBoxColor);
        const float y0 = float(height_ - 20);
        c.FillPolygon({{10, y0}, {210, y0}, {210, y0 + 14}, {10, y0 + 14}});
        font.SetColor(0xFFFF0000);
        c.TextOut("The DRR does not match the field!", 15, height_ - 18);
    }
    const std::string text = CaptionText();
    if (text.empty()) return;
    // Estimates the text width as half the font size per character, less 20: 40 characters at size
    // 12 give 220, so the box starts 220 pixels from the right edge.
    const int32_t e = ClampTruncToInt32(double(text.size()) * font.Size / 2, 0, 1 << 20) - 20;
    if (e > 0) {
        const float x0 = float(width_ - e);
        c.SetPenColor(LabelBoxColor);
        c.FillPolygon({{x0, 10}, {float(width_), 10}, {float(width_), 24}, {x0, 24}});
    }
    font.SetColor(0xFFDDDDDD);
    c.TextOut(text, width_ - e + 5, 12);
}

void BEVView::MouseDown(MouseButton b, int x, int y, int globalX, int globalY) {
    if (b != MouseButton::Left) {
        state_.Notify(1044, mflag::Context, globalX, globalY);
        return;
    }
    // MouseMove measures from the previous event, so the press has to set the starting point.
    cpiX = x;
    cpiY = y;
    const int32_t flag = StartDrag(
        state_.dstate, [&] { return GrabIsocenter({double(x), double(height_ - y)}); }, dsIsoNav, mflag::IsoNav);
    state_.Notify(1044, flag, x, y);
}

void BEVView::MouseMove(int x, int y) {
    const int dx = x - cpiX, dy = y - cpiY;
    cpiX = x;
    cpiY = y;
    const double d1 = dx;
    double d2 = dy;
    int32_t flag = DragFlag(d2);
    // While the isocentre is dragged, a position on the picture updates ISODelta and overrides the
    // flag. Off the picture the last offset stays and the flag from DragFlag is sent.
    if (NavigateFlg && GrabIsocenter({double(x), double(height_ - y)})) flag = mflag::IsoNav;
    state_.Notify(1045, flag, d1, d2);
    if (flag == mflag::None) Repaint();
}

void BEVView::MouseUp(MouseButton) {
    // A release without a left press before it reports nothing.
    if (!LButDownFlg) return;
    if (NavigateFlg) {
        // The shift has to be read before ISODelta is zeroed below; afterwards it would be zero.
        const T3DFPoint s = IsocenterShift();
        state_.Notify(1046, mflag::IsoNav, s.X, s.Y, s.Z);
    } else {
        state_.Notify(1046, mflag::None);
    }
    EndDrag();
    state_.dstate = dsIdle;
    ISODelta = {0, 0};
    SetCursor(PanelCursor::Default);
}

} // namespace voren::views
