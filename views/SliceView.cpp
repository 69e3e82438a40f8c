/*
 * Paints one slice of a volume with its CT, dose and structure layers, overlay text and field
 * outlines, and turns mouse input into picked positions and notifications. Paint drives the work:
 * it collects the text, lets BuildLayers renew the pictures when asked, fits the viewport to the
 * zoom and draws. The setters change state and raise maprefresh, so their effect shows at the next
 * paint. ImageToScreen and ScreenToImage depend on mVp, which FitViewport must have set for the
 * current zoom. Screen y counts from the top and canvas y from the bottom, hence the many height_
 * - y terms.
 */
#include "views/SliceView.h"

#include "dose/DosVolume.h"
#include "dose/PatientAxes.h"
#include "dose/PlaneImage.h"
#include "model/Format.h"
#include "model/Geometry.h"
#include "model/Machine.h"
#include "model/Project.h"
#include "model/ShownValues.h"
#include "views/SliceLayers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace voren::views {

namespace {

// Colours are 0xAARRGGBB. An unselected field has the same yellow as the selected one but alpha
// 0x50, so it shows fainter.
constexpr ARGB CrossHairColor = 0xA0F0F0F0;
constexpr ARGB OverlayColor = 0xFFA4DFF2;
constexpr ARGB MarkerBoxColor = 0xFFAAAAAA;
constexpr ARGB MarkerRColor = 0xFFFF5500;
constexpr ARGB InvalidDoseColor = 0xFFFFFF00;
constexpr ARGB FieldColor = 0x50FFFF00;
constexpr ARGB SelectedFieldColor = 0xFFFFFF00;
constexpr ARGB AxisColor = 0xFFFF0000;
constexpr ARGB FirstCPBarColor = 0x8000FF00;
constexpr ARGB LastCPBarColor = 0x80FF0000;

// The grey table is built once, on the first call without a table, and lives as long as the
// program, so the returned reference stays valid.
const TColorLUT& TableOr(const TColorLUT* t) {
    if (t) return *t;
    static const TColorLUT grey = [] {
        TColorLUT g;
        g.FillGray();
        return g;
    }();
    return grey;
}

int64_t TruncOr(double v, int64_t fallback) {
    return Trunc(v, fallback);
}

bool Finite(const T2DFPoint& p) {
    return std::isfinite(p.X) && std::isfinite(p.Y);
}

// Each channel is cut to 8 bits so that it cannot spill into its neighbour, and alpha is always
// opaque: (255, 85, 0) gives 0xFFFF5500.
ARGB RgbToARGB(int r, int g, int b) {
    return 0xFF000000u | (uint32_t(r & 0xFF) << 16) | (uint32_t(g & 0xFF) << 8) | uint32_t(b & 0xFF);
}

// Rotations by 90 degrees leave rounding residue where a 0 or 1 is meant, so the marker code
// compares with this tolerance instead of ==.
bool Near(double a, double b) {
    return std::fabs(a - b) < 1e-9;
}

} // namespace

SliceView::SliceView() {
    Initialize();
}

// Returns the panel to its state without data. Planes and volumes are held as plain pointers and
// are just forgotten here, not freed; the layer pictures belong to the panel and are released.
void SliceView::Initialize() {
    PanelBase::Initialize();
    ImageViewData& d = state_.imgD;
    d.pimage.fill(nullptr);
    d.pdose.fill(nullptr);
    d.pstru.fill(nullptr);
    slice_.DosVol = slice_.eDosVol = slice_.gDosVol = nullptr;
    slice_.UncVol = slice_.eUncVol = nullptr;
    slice_.stVol = nullptr;
    d.iPos = d.Min3D = d.CC3D = d.Iso3D = T3DFPoint{};
    d.Res3D = T3DFPoint{1, 1, 1};
    state_.fldd = FieldData{};
    OvLines.clear();
    ResetDrag();
    state_.dstate = dsNavigate;
    slice_.iTr = MakeImage2DTransform(1, 0, 0);
    ScrPos = cipi = T2DFPoint{};
    state_.ColorTable = DoseLUT;
    state_.SetCTWindow(1100, 600, true, false);
    SetDoseWindow(2, 100, false);
    slice_.maprefresh = true;
    slice_.isoflg = false;
    slice_.dosecompflg = false;
    d.Intensity = 1;
    d.ComMax = 1;
    slice_.DoseDispMode = dcmBlend;
    slice_.CoarseFlg = false;
    // A reload without structures must not show the previous ones.
    ibmp.reset();
    dbmp.reset();
    sbmp.reset();
    IsoPol.clear();
    nIsoVertex = 0;
}

// Dropping ibmp is enough to make BuildLayers rebuild at the next paint, even though maprefresh is
// not set here.
void SliceView::Clean() {
    OvLines.clear();
    ibmp.reset();
    dbmp.reset();
    sbmp.reset();
}

// Stores the limits only. The colour window itself also needs the plane's smallest and largest
// dose, so SetImage and BuildLayers compute it.
void SliceView::SetDoseWindow(double low, double hi, bool iso) {
    state_.ldose = low;
    state_.hdose = hi;
    slice_.isoflg = iso;
    slice_.maprefresh = true;
}

// With chgScr the crosshair's screen position follows iPos, using the mVp of the last FitViewport.
// Axis must name a plane before the call, as it indexes pdose directly.
void SliceView::SetImage(bool chgScr) {
    const ImageViewData& d = state_.imgD;
    if (chgScr) ScrPos = ImageToScreen({d.iPos.X, d.iPos.Y});
    if (const TSlice* dose = d.pdose[size_t(d.Axis)])
        ComputeColorWindow(state_.dosWnd, dose->sMin, dose->sMax, state_.ldose, state_.hdose, false);
    slice_.maprefresh = true;
}

// The last two arguments are ignored: the size follows from equal margins on both sides, so a
// width of 500 with L0 = 10 gives 480.
void SliceView::SetImageViewPort(double L0, double T0, double, double) {
    iVP = MakeImageViewPort(L0, T0, width_ - 2 * L0, height_ - 2 * T0);
    slice_.maprefresh = true;
}

// Null stands for both an axis out of range and a plane not set. Callers test it before they use
// Axis as an index.
const TSlice* SliceView::ImagePlane() const {
    const ImageViewData& d = state_.imgD;
    if (d.Axis < AxisX || d.Axis > AxisZ) return nullptr;
    return d.pimage[size_t(d.Axis)];
}

// Without a plane the size is 0, which makes InsideImage refuse every point.
int SliceView::PlaneW() const {
    const TSlice* p = ImagePlane();
    return p ? p->Wdt : 0;
}

int SliceView::PlaneH() const {
    const TSlice* p = ImagePlane();
    return p ? p->Hgt : 0;
}

const TProject& SliceView::Project() const {
    return slice_.Project ? *slice_.Project : CurrentProject();
}

// ---- Geometry -------------------------------------------------------------------------

void SliceView::FitViewport() {
    // mVp is the zoomed panel, placed so that the zoom keeps the panel's centre fixed: a width of
    // 400 at zoom 2 gives W = 800 and L = 200, at zoom 0.5 W = 200 and L = -100. The upper clamp
    // keeps the int arithmetic on these sizes from overflowing.
    const double zf = slice_.iTr.zf;
    const int32_t zw = ClampTruncToInt32(width_ * zf, 0, INT_MAX / 4);
    const int32_t zh = ClampTruncToInt32(height_ * zf, 0, INT_MAX / 4);
    mVp = MakeImageViewPort((zw - width_) / 2, (zh - height_) / 2, zw, zh);
}

// bw and bh are the size of an image pixel at zoom 1, and cx and cy the margins in whole image
// pixels. In a panel 500 wide with a margin of 10 and 2-pixel columns, cx is 5 and column 100
// lands at 210. At zoom 2, mVp.L is 250 and it lands at 420 - 250 = 170.
T2DFPoint SliceView::ImageToScreen(const T2DFPoint& p) const {
    const double zf = slice_.iTr.zf;
    const double bw = mVp.W / gBinWidth(iVP, PlaneW()) / zf;
    const double cx = double(TruncOr(iVP.L / bw, 0));
    const double bh = mVp.H / gBinHeight(iVP, PlaneH()) / zf;
    const double cy = double(TruncOr(iVP.T / bh, 0));
    return {(p.X * bw + cx * bw) * zf - (mVp.L - slice_.iTr.dx), (p.Y * bh + cy * bh) * zf - (mVp.T + slice_.iTr.dy)};
}

// Exact inverse of ImageToScreen, with the same truncated margins: 170 at zoom 2 goes back to (170
// + 250) / 2 - 10 = 200 and so to column 100. Change the two together, or a click will no longer
// hit the pixel drawn under it.
T2DFPoint SliceView::ScreenToImage(int sx, int sy) const {
    const double zf = slice_.iTr.zf;
    const double bw = mVp.W / gBinWidth(iVP, PlaneW()) / zf;
    const double cx = double(TruncOr(iVP.L / bw, 0));
    const double bh = mVp.H / gBinHeight(iVP, PlaneH()) / zf;
    const double cy = double(TruncOr(iVP.T / bh, 0));
    return {((sx + mVp.L - slice_.iTr.dx) / zf - cx * bw) / bw, ((sy + mVp.T + slice_.iTr.dy) / zf - cy * bh) / bh};
}

// Counterpart of ImageToScreen for the field outlines: y already runs in the canvas direction, so
// iTr.dy has the opposite sign and callers do not subtract from height_. Z passes through as
// depth. The plane must not be empty, because its size is a divisor.
T3DFPoint SliceView::ImageToView(const T3DFPoint& p) const {
    const double zf = slice_.iTr.zf;
    return {(p.X * iVP.W / PlaneW() + iVP.L) * zf - (mVp.L - slice_.iTr.dx),
            (p.Y * iVP.H / PlaneH() + iVP.T) * zf - (mVp.T - slice_.iTr.dy), p.Z};
}

// The fallback of -1 fails the lower bound, so a coordinate that has no integer value counts as
// outside.
bool SliceView::InsideImage(const T2DFPoint& q) const {
    const int64_t x = TruncOr(q.X, -1), y = TruncOr(q.Y, -1);
    return x >= 0 && x < PlaneW() && y >= 0 && y < PlaneH();
}

// ---- Layers -----------------------------------------------------------------------------

void SliceView::BuildLayers() {
    // Both early returns leave maprefresh as it was, so a requested rebuild stays pending until
    // there is a picture to build.
    ImageViewData& d = state_.imgD;
    const TSlice* image = ImagePlane();
    if (!image) return;
    const size_t a = size_t(d.Axis);
    const TSlice* dose = d.pdose[a];
    // pdose holds the calculated planes first and the external ones three places further on, in
    // the same axis order.
    const TSlice* ext = d.pdose[3 + a];
    const TStrucSlice* stru = d.pstru[a];
    // Layers stay while nothing asked for a rebuild.
    const bool rebuild = slice_.maprefresh || !ibmp;
    if (rebuild) {
        // The image table stays the current one unless a dose mode below replaces it; blending
        // does not, as it uses no table.
        state_.ColorTable = ImageLUT;
        ibmp = MakeLayerBitmap(*image, iVP, state_.ctWnd, TableOr(ImageLUT), true, false, false);
        if (!ibmp) return;
        if (stru) {
            // A plane with cloudflg set gets no filled layer. Its contours are still drawn by
            // DrawStructureContours.
            if (stru->cloudflg)
                sbmp.reset();
            else
                sbmp = MakeStructureBitmap(*stru, iVP, d.pslist, d.scount);
        }
        // The dose picture goes before the mode is looked at, so a switch to iso lines or to a
        // hidden dose leaves no old colour wash on screen.
        dbmp.reset();
    }
    // Iso segments are searched again on every paint, rebuild or not, because DrawIsoLines empties
    // the list once it has drawn it.
    nIsoVertex = 0;
    IsoPol.clear();
    if (dose && state_.ShowDoseFlg) {
        if (slice_.isoflg) {
            if (IsoLUT) SearchIsoCurves(*dose, *IsoLUT, IsoPol, nIsoVertex);
        } else if (rebuild) {
            ComputeColorWindow(state_.dosWnd, dose->sMin, dose->sMax, state_.ldose, state_.hdose, false);
            if (slice_.dosecompflg && slice_.DoseDispMode == dcmBlend) {
                // Without an external plane the weight is 1, which gives the calculated dose its
                // full share.
                dbmp = MakeBlendBitmap(*dose, ext, iVP, state_.dosWnd, ext ? d.Intensity : 1);
            } else if (slice_.dosecompflg && slice_.DoseDispMode == dcmSubstract) {
                state_.ColorTable = PolarLUT;
                // The last argument makes a difference of exactly 0 transparent, so the CT shows
                // through where the two doses agree.
                dbmp = MakeLayerBitmap(*dose, iVP, state_.dosWnd, TableOr(PolarLUT), false, false, true);
            } else if (slice_.dosecompflg && slice_.DoseDispMode == dcmGamma) {
                state_.ColorTable = PolarLUT;
                dbmp = MakeGammaBitmap(*dose, iVP);
            } else {
                state_.ColorTable = DoseLUT;
                dbmp = MakeLayerBitmap(*dose, iVP, state_.dosWnd, TableOr(DoseLUT), false, false, false);
            }
        }
    }
    slice_.maprefresh = false;
}

// ---- Painting ---------------------------------------------------------------------------

void SliceView::DisplayImages(ICanvas& c) {
    FitViewport();
    // Only the image layer is required. The dose and structure pictures may be absent and are then
    // passed as null.
    if (!ibmp) return;
    c.Draw3BlendBitmapTex(ibmp.get(), dbmp.get(), sbmp.get(), slice_.iTr.dx - mVp.L, slice_.iTr.dy - mVp.T, 0,
                          mVp.W, mVp.H, slice_.CoarseFlg);
}

void SliceView::DrawIsoLines(ICanvas& c) {
    // Uses up the segments: whichever way the method ends, IsoPol is empty and nIsoVertex is 0,
    // ready for the next BuildLayers.
    if (nIsoVertex <= 0 || !IsoLUT) {
        IsoPol.clear();
        nIsoVertex = 0;
        return;
    }
    const ImageViewData& d = state_.imgD;
    c.SetPenWidth(1);
    for (const TSegment& s : IsoPol) {
        // h is the segment's level and indexes Status and Colors, so its range is checked first.
        // Levels whose status is not 1 are left out.
        if (s.h < 0 || s.h >= MaxIsoLevels || IsoLUT->Status[size_t(s.h)] != 1) continue;
        c.SetPenColorWin(IsoLUT->Colors[size_t(s.h)], 255, false);
        // Segment ends are in cm and become image pixels first: with a lower bound of -20 and a
        // voxel of 0.25, x = 5 is column 100.
        const T2DFPoint p0 = ImageToScreen({(s.x0 - d.Min3D.X) / d.Res3D.X, (s.y0 - d.Min3D.Y) / d.Res3D.Y});
        const T2DFPoint p1 = ImageToScreen({(s.x1 - d.Min3D.X) / d.Res3D.X, (s.y1 - d.Min3D.Y) / d.Res3D.Y});
        c.BeginLines();
        c.Lines(float(p0.X), float(height_ - p0.Y), float(p1.X), float(height_ - p1.Y));
        c.EndLines();
    }
    IsoPol.clear();
    nIsoVertex = 0;
}

void SliceView::DrawStructureContours(ICanvas& c, const TStrucSlice& plane) {
    const ImageViewData& d = state_.imgD;
    // The count is limited to the entries in pslist. sCtrs is indexed by the same i and must have
    // a contour set for each of them.
    const int32_t count = std::clamp<int32_t>(d.scount, 0, int32_t(d.pslist.size()));
    c.SetPenWidth(2);
    for (int32_t i = 0; i < count; ++i) {
        const StructureItem& s = d.pslist[size_t(i)];
        const TSegArray& segs = plane.sCtrs[size_t(i)].Segs;
        if (segs.empty() || !s.IsActive) continue;
        c.SetPenColor(RgbToARGB(s.ColorR, s.ColorG, s.ColorB));
        c.BeginLines();
        for (const TSegment& g : segs) {
            const T2DFPoint p0 = ImageToScreen({(g.x0 - d.Min3D.X) / d.Res3D.X, (g.y0 - d.Min3D.Y) / d.Res3D.Y});
            const T2DFPoint p1 = ImageToScreen({(g.x1 - d.Min3D.X) / d.Res3D.X, (g.y1 - d.Min3D.Y) / d.Res3D.Y});
            c.Lines(float(p0.X), float(height_ - p0.Y), float(p1.X), float(height_ - p1.Y));
        }
        c.EndLines();
    }
    c.SetPenWidth(1);
}

// Example: 0.0234 has a log10 of about -1.63, floor -2, so 1 + 2 = 3 decimals give 0.023. The
// number of decimals stops at 9. Zero and non-finite values take the first branch, since they have
// no usable logarithm.
std::string OverlaySigmaText(double percent) {
    // One decimal, as the share of the maximum beside it; two significant
    // digits for an uncertainty that would read 0.0.
    std::string digits;
    if (percent == 0 || !(std::fabs(percent) < 0.05) || !std::isfinite(percent))
        digits = Format("%3.1f", {percent});
    else
        digits = FloatToStrF(percent, std::min(1 - int(std::floor(std::log10(std::fabs(percent)))), 9));
    return "(\u00b1" + digits + "%, 2\u03c3)";
}

// Breaks a line into parts no wider than room as measured by width, and indents the continuations.
// With one unit per character and room 22, " Dose: 1.98 Gy (45.0% of max)" could break after
// "(45.0%", but the blank before the parenthesis wins: " Dose: 1.98 Gy" and "   (45.0% of max)".
std::vector<std::string> WrapOverlayLine(const std::string& line, int room,
                                         const std::function<int(const std::string&)>& width) {
    static const std::string indent = "   ";
    const auto trimmed = [](std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    std::vector<std::string> out;
    std::string rest = line;
    for (;;) {
        if (width(trimmed(rest)) <= room) break;
        // The last blank whose text before it fits, one before a parenthesis
        // first; the first blank when none fits (a word wider than the room).
        const size_t lead = rest.find_first_not_of(' ');
        size_t fits = std::string::npos, paren = std::string::npos, first = std::string::npos;
        // The search starts behind the leading blanks. If the indent counted as a place to break,
        // a pass could cut off nothing but blanks and the loop would never end.
        for (size_t i = lead == std::string::npos ? rest.size() : lead; i < rest.size(); ++i) {
            if (rest[i] != ' ') continue;
            if (first == std::string::npos) first = i;
            if (width(trimmed(rest.substr(0, i))) > room) break;
            fits = i;
            if (i + 1 < rest.size() && rest[i + 1] == '(') paren = i;
        }
        const size_t at = paren != std::string::npos ? paren : fits != std::string::npos ? fits : first;
        const size_t next = at == std::string::npos ? std::string::npos : rest.find_first_not_of(' ', at);
        // No word is left to move down, so the rest goes out as it is, even if it is too wide.
        // Otherwise each pass takes at least one word off, which ends the loop.
        if (next == std::string::npos) break;
        out.push_back(trimmed(rest.substr(0, at)));
        rest = indent + rest.substr(next);
    }
    out.push_back(rest);
    return out;
}

void SliceView::DrawOverlayText(ICanvas& c) {
    TGLFont font(PanelFontName, 13, 0, 1);
    font.SetColor(OverlayColor);
    c.DefaultFont().SetColor(OverlayColor);
    // Lines wider than the panel go on below (a unit and a percentage beside
    // a dose do not fit a narrow panel).
    const int room = width_ - 10 - 2;
    const auto measure = [&](const std::string& s) { return c.TextWidth(s, &font); };
    int row = 0;
    // Rows are numbered across all wrapped parts, so a long line pushes the following ones down
    // instead of running into them.
    for (const std::string& line : OvLines)
        for (const std::string& part : WrapOverlayLine(line, room, measure))
            c.TextOut(part, 10, height_ - 13 * ++row, &font);
    // Right-aligns the window text by taking half the font size as the width of a character: at
    // size 12, 20 characters start 120 pixels from the right edge.
    const int step = c.DefaultFont().Size / 2;
    c.TextOut(state_.WndStr, width_ - int(state_.WndStr.size()) * step, 10);
}

void SliceView::DrawOrientationMarker(ICanvas& c) {
    // The letters' patient directions (DICOM: +x left, +y posterior, +z head),
    // placed by the way the CT import laid the patient into the volume. The
    // axial plane shows the volume's x to the right and its z downwards, seen
    // from the side of its +y.
    static const char* const letters[6] = {"F", "A", "L", "P", "R", "H"};
    static const T3DFPoint patientDirs[6] = {{0, 0, -1}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    const CTPatientAxes axes = PatientAxesOf(state_.imgD.Orientation);
    c.SetPenColor(MarkerBoxColor);
    c.FrameRect(20, 60, 60, 20);
    TGLFont font(PanelFontName, 14, 0, 1);
    for (int i = 0; i < 6; ++i) {
        const double d[3] = {patientDirs[i].X, patientDirs[i].Y, patientDirs[i].Z};
        double vol[3];
        // Volume axis a takes the patient component named by Axis[a], with its sign: if Axis[a] is
        // 2 and Sign[a] is -1, the letter H at (0, 0, 1) gets -1 along a.
        for (size_t a = 0; a < 3; ++a) vol[a] = axes.Sign[a] * d[size_t(axes.Axis[a])];
        // Axial view frame: x to the right, y up, negative Z towards the viewer. The volume's +z
        // becomes (0, -1, 0), below the centre, and its +y becomes (0, 0, -1), facing the viewer.
        T3DFPoint v{vol[0], -vol[2], -vol[1]};
        // The other views are turned from the axial one; the coronal view passes through the
        // sagittal position first.
        if (state_.imgD.Axis == AxisX) {
            RotatePoint3D(v, 0, 90, 90);
        } else if (state_.imgD.Axis == AxisZ) {
            RotatePoint3D(v, 0, 90, 90);
            RotatePoint3D(v, 0, -90, 0);
        }
        // Letters on the far side are left out. The one facing the viewer is drawn large in the
        // middle, those in the plane small around the box.
        if (v.Z > 1e-9) continue;
        const bool zZero = Near(v.Z, 0);
        font.Size = Near(v.Z, -1) ? 42 : 14;
        font.SetColor(std::string_view(letters[i]).find('R') != std::string_view::npos ? MarkerRColor : 0xFFFFFFFF);
        font.Update();
        // ox and oy shift the text by roughly a glyph, since TextOut places its corner and not its
        // centre. The box centre is (40, 40): a small letter at v = (1, 0, 0) goes to x = 40 + 5 +
        // 20 = 65 and y = 40 - 4 = 36, just right of the box.
        const int ox = v.X < -1e-9 ? -12 : v.X > 1e-9 ? 5 : (zZero ? -4 : -10);
        const int oy = v.Y < -1e-9 ? -12 : v.Y > 1e-9 ? 5 : (zZero ? -4 : -12);
        c.TextOut(letters[i], 40 + ox + int(TruncOr(20 * v.X, 0)), 40 + oy + int(TruncOr(20 * v.Y, 0)), &font);
    }
}

void SliceView::DrawInvalidDose(ICanvas& c) {
    if (!dbmp || !Project().DoseIsOutdated()) return;
    TGLFont font(PanelFontName, 18, static_cast<TFontStyles>(TFontStyle::fsBold), 1);
    font.SetColor(InvalidDoseColor);
    c.TextOut("Invalid dose!", 100, 30, &font);
    // Why, and what to do, just above it, in lines as wide as the panel has
    // room for (a word longer than that on a line of its own).
    TGLFont why(PanelFontName, 9, static_cast<TFontStyles>(TFontStyle::fsBold), 1);
    why.SetColor(InvalidDoseColor);
    const int room = std::max(Width() - 100 - 6, 1);
    std::vector<std::string> lines;
    const std::string_view text = OutdatedDoseText;
    for (size_t at = 0; at < text.size();) {
        // For the last word find returns npos, which min turns into the text's length; at then
        // passes the end and the loop stops.
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string word(text.substr(at, end - at));
        if (!lines.empty() && c.TextWidth(lines.back() + " " + word, &why) <= room)
            lines.back() += " " + word;
        else
            lines.push_back(word);
        at = end + 1;
    }
    constexpr int lineHeight = 13;
    // Canvas y grows upwards, so the first line starts highest and the last always sits at 52,
    // above the heading: three lines go to 78, 65 and 52.
    int y = 52 + lineHeight * int(lines.size() - 1);
    for (const std::string& l : lines) {
        c.TextOut(l, 100, y, &why);
        y -= lineHeight;
    }
}

void SliceView::DrawFieldProjections(ICanvas& c) {
    const TMachine* linac = state_.fldd.Linac;
    const ImageViewData& d = state_.imgD;
    // The plane size and the plane count are divisors further down, so nothing is drawn when one
    // of them is 0.
    if (!linac || PlaneW() <= 0 || PlaneH() <= 0 || !(d.Size3D.Z != 0)) return;
    // a is the shown plane's place in the stack as a fraction, counted from the other end except
    // for AxisZ. Plane 50 of 200 gives 0.25 or 0.75. The slab reaches 0.008 to either side, which
    // is 1.6 planes of 200.
    const double a = d.Axis == AxisZ ? d.iPos.Z / d.Size3D.Z : 1 - d.iPos.Z / d.Size3D.Z;
    c.SetDepthSlab(-0.008 - a, 0.008 - a);
    c.SetPenWidth(1);
    int32_t beam = -1;
    double e = 15, prevIsoY = 0, maxW = 0;
    int32_t first = 0, last = 0;
    // Turns points from the beam's frame into the panel's, in place, and returns the isocentre
    // with the cut axis last. Two of the views need a second rotation after the first; the order
    // matters, as rotations do not commute.
    const auto rotate = [&](const TField& F, std::vector<T3DFPoint>& pts, T3DFPoint& iso) {
        const T3DAngles& r = F.Direction;
        const T3DFPoint& I = F.IsoPos;
        TMatrix3 m1{}, m2{};
        bool two = true;
        switch (d.Axis) {
        case AxisX:
            m1 = RotationMatrix(r.C, 90 - r.G, 0);
            m2 = RotationMatrix(90, r.T, -90);
            iso = {I.Z, I.Y, I.X};
            break;
        case AxisY:
            m1 = RotationMatrix(r.C - 90, -90, 90 - r.G);
            m2 = RotationMatrix(0, -r.T, 0);
            iso = {I.X, I.Z, I.Y};
            break;
        default:
            m1 = RotationMatrix(r.C, -r.G, r.T);
            two = false;
            iso = {I.X, I.Y, I.Z};
            break;
        }
        for (T3DFPoint& p : pts) {
            RotateVector(p, m1);
            if (two) RotateVector(p, m2);
        }
    };
    for (int32_t f = 0; f < linac->nFields(); ++f) {
        const TField& F = linac->Field(f);
        // The values set here hold for all following fields of the beam, so the fields of a beam
        // must stand together. beam starts at -1 and becomes 0 with the first one.
        if (linac->IsNewBeam(f)) {
            maxW = linac->GetMaxWeight(F.beamg);
            // Successive beams at the same isocentre height get their weight bars 4 further out,
            // at 15, 19, 23, so that the bars do not cover each other.
            e = (f != 0 && F.IsoPos.Y == prevIsoY) ? e + 4 : 15;
            prevIsoY = F.IsoPos.Y;
            first = linac->GetFirstCP(F.beamg);
            last = linac->GetLastCP(F.beamg);
            ++beam;
        }
        const TJaws& J = F.Jaws;
        // The bar's length is the field's share of the beam's largest weight, 3 at most: with e =
        // 15 and half the weight it runs from -15 to -13.5. A beam without weight gets no bar.
        const double barTop = maxW > 0 ? -e + 3 * F.weight / maxW : -e;
        // Corners 0..3, source 4, bar 5..6.
        std::vector<T3DFPoint> pts = {{-J.x1, J.y2, 0}, {J.x2, J.y2, 0}, {J.x2, -J.y1, 0}, {-J.x1, -J.y1, 0},
                                      {0, 0, -100},     {0, 0, -e},      {0, 0, barTop}};
        T3DFPoint iso;
        rotate(F, pts, iso);
        T3DFPoint t{-d.Min3D.X, -d.Min3D.Y, -d.Min3D.Z};
        if (d.Axis == AxisY) t.Y = d.Size3D.Y * d.Res3D.Y - d.Min3D.Y;
        iso = d.Axis == AxisZ ? T3DFPoint{iso.X, -iso.Y, iso.Z} : T3DFPoint{iso.X, -iso.Y, -iso.Z};
        AddToPoint3D(iso, t.X, t.Y, t.Z);
        // Dividing by the voxel size turns cm into pixels. Depth is also divided by the plane
        // count, which puts it on the same scale as the fraction a used for the slab.
        const auto toView = [&](T3DFPoint p) {
            p = {p.X / d.Res3D.X, p.Y / d.Res3D.Y, p.Z / d.Res3D.Z / d.Size3D.Z};
            return ImageToView(p);
        };
        // iso must already be shifted into the volume's frame here, since every point is placed
        // relative to it.
        for (T3DFPoint& p : pts) {
            AddToPoint3D(p, iso.X, iso.Y, iso.Z);
            p = toView(p);
        }
        const T3DFPoint isoV = toView(iso);
        // Depth range of the four jaw corners. The axis line and the weight bar are stretched over
        // it, so they cover the same planes as the field opening.
        double zmin = pts[0].Z, zmax = pts[0].Z;
        for (int i = 1; i < 4; ++i) {
            zmin = std::min(zmin, pts[size_t(i)].Z);
            zmax = std::max(zmax, pts[size_t(i)].Z);
        }
        const bool selectedBeam = beam == state_.fldd.sF;
        const bool isSelectedCP = selectedBeam && f == state_.fldd.sCP;
        // Outlines are limited to the beam's first and last field and the selected one; the weight
        // bars below are drawn for every field.
        if (f == first || f == last || isSelectedCP) {
            c.SetPenColor(selectedBeam ? SelectedFieldColor : FieldColor);
            c.PolygonOutline3D({pts[4], pts[0], pts[1], pts[2], pts[3], pts[0]}, true);
            c.SetPenColor(AxisColor);
            c.SetLineStipple(1, 0xF0F0);
            c.PolygonOutline3D({pts[4], {isoV.X, isoV.Y, zmin}, {isoV.X, isoV.Y, zmax}}, true);
            // Back to a solid line at once, or the weight bar and the next outlines would be
            // dashed too.
            c.SetLineStipple(0, 0xFFFF);
        }
        if (maxW > 0) {
            ARGB col = F.beamg == state_.fldd.sF ? SelectedFieldColor : FieldColor;
            // The first test wins in a short beam: with first = 10 and last = 17, fields 10 to 14
            // get the first colour and 15 to 17 the last.
            if (std::abs(f - first) < 5)
                col = FirstCPBarColor;
            else if (std::abs(last - f) < 5)
                col = LastCPBarColor;
            c.SetPenColor(col);
            const T3DFPoint& b0 = pts[5];
            const T3DFPoint& b1 = pts[6];
            c.PolygonOutline3D({{b0.X, b0.Y, zmin}, {b0.X, b0.Y, zmax}, {b1.X, b1.Y, zmax}, {b1.X, b1.Y, zmin}},
                               false);
        }
    }
    // Undoes the depth slab, which would otherwise still apply to later drawing. The method has no
    // exit between the two calls.
    c.ResetProjection();
}

void SliceView::Paint(ICanvas& c) {
    BuildOverlayText();
    c.RenderingBegin(0x000000);
    BuildLayers();
    const ImageViewData& d = state_.imgD;
    // Needed here as well as in DisplayImages, because the crosshair is placed through mVp even
    // when there is no layer picture.
    FitViewport();
    if (ibmp && ImagePlane()) {
        DisplayImages(c);
        if (slice_.isoflg) DrawIsoLines(c);
        const TStrucSlice* stru = d.Axis >= AxisX && d.Axis <= AxisZ ? d.pstru[size_t(d.Axis)] : nullptr;
        if (stru && d.scount > 0) DrawStructureContours(c, *stru);
    }
    if (ImagePlane()) {
        ScrPos = ImageToScreen({d.iPos.X, d.iPos.Y});
        const T2DFPoint p0 = ImageToScreen({0, 0});
        const T2DFPoint p1 = ImageToScreen({d.Size3D.X, d.Size3D.Y});
        // An empty viewport makes the mapping divide by 0, so the crosshair is drawn only from
        // finite positions.
        if (Finite(ScrPos) && Finite(p0) && Finite(p1)) {
            c.SetPenWidth(1);
            c.SetPenColor(CrossHairColor);
            c.BeginLines();
            c.Lines(float(p0.X - 10), float(height_ - ScrPos.Y), float(p1.X + 10), float(height_ - ScrPos.Y));
            c.Lines(float(ScrPos.X), float(height_ - p0.Y - 10), float(ScrPos.X), float(height_ - p1.Y + 10));
            c.EndLines();
        }
    }
    c.DefaultFont().SetColor(0xFFFFFFFF);
    DrawOverlayText(c);
    DrawOrientationMarker(c);
    DrawInvalidDose(c);
    if (state_.ShowFieldFlg) DrawFieldProjections(c);
    c.RenderingEnd();
}

// ---- Mouse --------------------------------------------------------------------------------

bool SliceView::NavigateTo(int x, int y) {
    // cipi follows the pointer even outside the image, while iPos and the crosshair keep their
    // last valid place.
    cipi = ScreenToImage(x, y);
    if (!InsideImage(cipi)) return false;
    state_.imgD.iPos.X = cipi.X;
    state_.imgD.iPos.Y = cipi.Y;
    ScrPos = {double(x), double(y)};
    return true;
}

void SliceView::MouseDown(MouseButton b, int x, int y, int globalX, int globalY) {
    if (b != MouseButton::Left) {
        // A context press reports global coordinates, whereas a left press reports the image
        // position.
        state_.Notify(msg::MouseDown, mflag::Context, globalX, globalY);
        return;
    }
    cpi = {x, y};
    // StartDrag gets the navigation as a callback that answers false for a press outside the
    // image. iPos is read after it, so the notification carries the new position.
    const int32_t flag = StartDrag(state_.dstate, [&] { return NavigateTo(x, y); });
    if (flag == mflag::Zoom) SetCursor(PanelCursor::Zoom);
    state_.Notify(msg::MouseDown, flag, state_.imgD.iPos.X, state_.imgD.iPos.Y);
}

void SliceView::MouseMove(int x, int y) {
    // dx and dy are the pixels moved since the last event, because cpi is renewed each time. While
    // navigating they are replaced by the absolute image position, so a receiver must look at flag
    // before it reads them.
    double dx = x - cpi.X, dy = y - cpi.Y;
    cpi = {x, y};
    cipi = ScreenToImage(x, y);
    int32_t flag = DragFlag(dy);
    if (NavigateFlg && InsideImage(cipi)) {
        flag = mflag::Navigate;
        state_.imgD.iPos.X = cipi.X;
        state_.imgD.iPos.Y = cipi.Y;
        dx = state_.imgD.iPos.X;
        dy = state_.imgD.iPos.Y;
        ScrPos = {double(x), double(y)};
    }
    state_.Notify(msg::MouseMove, flag, dx, dy);
    // With no drag under way the panel repaints itself, so that the overlay shows the values under
    // the moved pointer. For other flags no repaint is asked for here.
    if (flag == mflag::None) {
        slice_.maprefresh = true;
        Repaint();
    }
}

void SliceView::MouseUp(MouseButton) {
    // A release without a drag changes nothing. After a drag the state returns to navigating, so
    // another mode lasts for one drag only.
    if (!EndDrag()) return;
    state_.dstate = dsNavigate;
    SetCursor(PanelCursor::Default);
    state_.Notify(msg::MouseUp, mflag::None);
}

// ---- Overlay text -----------------------------------------------------------------------

void SliceView::BuildOverlayText() {
    // The order of the lines is their order on screen. Without an image only the project line
    // remains; with the pointer outside it the list ends after the zoom.
    OvLines.clear();
    OvLines.push_back(" " + Project().Id);
    const TSlice* image = ImagePlane();
    if (!image) return;
    const ImageViewData& d = state_.imgD;
    const char* hl = "X";
    const char* vl = "Y";
    if (d.Axis == AxisX) {
        hl = "Z";
        vl = "Y";
    } else if (d.Axis == AxisY) {
        hl = "X";
        vl = "Z";
    }
    const bool coarse = slice_.CoarseFlg;
    // P is the pointer in volume order x, y, z: voxel indices when coarse, otherwise cm. In the
    // AxisX view the horizontal runs along z, so the depth comes first and the horizontal value
    // last.
    T3DFPoint P;
    if (coarse) {
        if (d.Axis == AxisX)
            P = {d.iPos.Z, cipi.Y, cipi.X};
        else if (d.Axis == AxisY)
            P = {cipi.X, d.iPos.Z, cipi.Y};
        else
            P = {cipi.X, cipi.Y, d.iPos.Z};
    } else {
        const double u = d.Min3D.X + cipi.X * d.Res3D.X;
        const double w = d.Min3D.Y + cipi.Y * d.Res3D.Y;
        const double dd = d.Min3D.Z + d.iPos.Z * d.Res3D.Z;
        if (d.Axis == AxisX)
            P = {dd, w, u};
        else if (d.Axis == AxisY)
            P = {u, dd, w};
        else
            P = {u, w, dd};
    }
    const int64_t plane = TruncOr(d.iPos.Z, 0);
    OvLines.push_back(Format(" Image: %d (%3.2f cm)", {plane, d.Min3D.Z + double(plane) * d.Res3D.Z}));
    OvLines.push_back(Format(" %d pix x %d pix", {image->Wdt, image->Hgt}));
    OvLines.push_back(Format(" zoom: %5.2f", {slice_.iTr.zf}));
    if (!InsideImage(cipi)) return;
    const int64_t px = TruncOr(cipi.X, 0), py = TruncOr(cipi.Y, 0);
    OvLines.push_back(Format(" %s: %d pix, %s: %d pix", {hl, px, vl, py}));
    OvLines.push_back(Format(" %s: %3.2f cm, %s: %3.2f cm",
                             {hl, d.Min3D.X + cipi.X * d.Res3D.X, vl, d.Min3D.Y + cipi.Y * d.Res3D.Y}));
    // Stored CT numbers are HU + 1000.
    OvLines.push_back(Format(" HU: %5.0f", {image->GetValueAt(int32_t(px), int32_t(py)) - 1000}));

    // Reads a volume at P in whichever unit P was built. outsideZero turns a point outside into 0;
    // without it the volume's own answer is kept.
    const auto sample = [&](const TDosVolume& V, bool outsideZero) {
        if (coarse)
            return V.GetValueAtVoxel(int32_t(TruncOr(P.X, -1)), int32_t(TruncOr(P.Y, -1)),
                                     int32_t(TruncOr(P.Z, -1)));
        bool out = false;
        const double v = V.getValueAtPoint(P.X, P.Y, P.Z, out);
        return out && outsideZero ? 0.0 : v;
    };
    // The dose's uncertainty at the point relative to the dose there (each
    // volume taken back to the scale it was loaded on, so that a dose
    // normalised or converted apart from its uncertainty still gives its
    // own): none without an uncertainty and for a dose of 0.
    const auto sigmaText = [&](const TDosVolume& V, const TDosVolume* U, double v) {
        if (!U || v == 0 || !std::isfinite(v)) return std::string();
        const double toV = V.dNorm * V.fConv, toU = U->dNorm * U->fConv;
        // Example: a dose of 4 on a scale of 2 was loaded as 2; with an uncertainty of 0.05 on a
        // scale of 1, the result is 100 * 0.05 / 2 = 2.5 percent. A scale of 0 gives a non-finite
        // ratio, and the text is left out.
        const double r = 100 * std::fabs(sample(*U, true) / toU / (v / toV));
        return std::isfinite(r) ? OverlaySigmaText(r) + " " : std::string();
    };
    const auto doseLine = [&](const TDosVolume& V, const TDosVolume* U, const char* label,
                              const std::string& units) {
        const double v = sample(V, true);
        std::string line =
            Format(std::string(" ") + label + ": %6s %s ", {ShownDose(v), units}) + sigmaText(V, U, v);
        // The share is shown only for a positive maximum, which also keeps the division valid.
        if (V.fMax > 0) line += Format("(%3.1f%% of max) ", {v * 100 / V.fMax});
        OvLines.push_back(std::move(line));
    };
    const std::string& extUnits = d.ExtDoseUnits.empty() ? d.DoseUnits : d.ExtDoseUnits;
    const std::string& difUnits = d.DifDoseUnits.empty() ? d.DoseUnits : d.DifDoseUnits;
    if (!slice_.dosecompflg) {
        if (slice_.DosVol) doseLine(*slice_.DosVol, slice_.UncVol, "Dose", d.DoseUnits);
    } else if (slice_.DoseDispMode == dcmBlend) {
        if (slice_.DosVol) doseLine(*slice_.DosVol, slice_.UncVol, "Dose", d.DoseUnits);
        if (slice_.eDosVol) doseLine(*slice_.eDosVol, slice_.eUncVol, "External dose", extUnits);
    } else if (slice_.DoseDispMode == dcmSubstract) {
        // A difference needs both volumes; with one missing there is no line at all, rather than
        // the other dose taken as a difference.
        if (slice_.DosVol && slice_.eDosVol) {
            const double v = sample(*slice_.DosVol, false) - sample(*slice_.eDosVol, false);
            // ComMax is the divisor of the percentage, so a value of 0 gives the line without it.
            if (d.ComMax != 0)
                OvLines.push_back(Format(" Dose difference: %6s %s (%3.1f%% of max) ",
                                         {ShownDose(v, 4), difUnits, v * 100 / d.ComMax}));
            else
                OvLines.push_back(Format(" Dose difference: %6s %s ", {ShownDose(v, 4), difUnits}));
        }
    } else if (slice_.DoseDispMode == dcmGamma) {
        if (slice_.gDosVol) {
            const double g = sample(*slice_.gDosVol, true);
            // A value of exactly 1 still passes. A point outside the volume reads as 0 and so
            // shows as unknown, not as a pass.
            OvLines.push_back(g > 1 ? " Gamma result: fail" : g > 0 ? " Gamma result: pass" : " Gamma result: unknown");
        }
    }
}

} // namespace voren::views
