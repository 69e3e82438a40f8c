/*
 * Draws a CT volume's three cursor planes, its dose cloud, contours, beams and two small icons on
 * a canvas, and turns mouse drags into view angles and zoom. Paint drives the drawing: it calls
 * UpdateScale first, because VolumeToScene reads the factors stored there, then rebuilds the cloud
 * if that was flagged and draws the parts in a fixed order. A drag changes polar, azth, roll or
 * zf_ and asks for a repaint, and MainView turns these values into the view.
 */
#include "views/Scene3DView.h"

#include "dose/DosVolume.h"
#include "dose/PatientAxes.h"
#include "model/ColorLUT.h"
#include "model/Format.h"
#include "model/Geometry.h"
#include "model/Machine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voren::views {

namespace {

constexpr double RadToDeg = 57.29577951308232;
// Out of 255: a single point is faint, and overlapping points build up opacity when blended.
constexpr uint8_t CloudAlpha = 24;
constexpr uint8_t PlaneAlpha = 120;

// Without a table, or with a gray one, the index itself is the brightness, so idx must already lie
// in 0..255 or the cast wraps.
void Rgb(const TColorLUT* lut, int32_t idx, uint8_t& r, uint8_t& g, uint8_t& b) {
    if (!lut || lut->Gray) {
        r = g = b = static_cast<uint8_t>(idx);
        return;
    }
    const ARGB a = TColorToARGB(lut->GetColor(idx));
    r = uint8_t(a >> 16);
    g = uint8_t(a >> 8);
    b = uint8_t(a);
}

double Wrap360(double v) { return (v >= 360 || v <= -360) ? std::fabs(v) - 360 : v; }

} // namespace

// Builds a rotation matrix, then reads the angle from its trace and the axis from its off-diagonal
// terms. With Axis {0, 1, 2} and all signs +1 the columns are (1, 0, 0), (0, 0, -1) and (0, 1, 0),
// the trace is 1, and the result is 90 degrees about (-1, 0, 0).
std::array<double, 4> FigureTurn(const std::array<double, 6>& orientation) {
    // The patient's left, anterior and feet (DICOM: +x left, +y posterior,
    // +z head) as the CT import laid them into the volume, then as the scene
    // shows the volume: (x, y, z) -> (x, -z, y).
    const CTPatientAxes axes = PatientAxesOf(orientation);
    static constexpr double dirs[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    double R[3][3]; // column j: where the figure's axis j points in the scene
    for (size_t j = 0; j < 3; ++j) {
        double vol[3];
        for (size_t a = 0; a < 3; ++a) vol[a] = axes.Sign[a] * dirs[j][size_t(axes.Axis[a])];
        R[0][j] = vol[0];
        R[1][j] = -vol[2];
        R[2][j] = vol[1];
    }
    // The rotation as an angle (degrees) about an axis.
    const double cosA = std::clamp((R[0][0] + R[1][1] + R[2][2] - 1) / 2, -1.0, 1.0);
    // The clamp above keeps acos inside its domain; a rounding error past 1 would give NaN.
    const double angle = std::acos(cosA);
    // A zero turn has no defined axis, so any unit vector serves, and the division by the sine
    // below is avoided.
    if (angle < 1e-9) return {0, 0, 0, 1};
    double axis[3];
    if (std::fabs(angle - std::numbers::pi) < 1e-9) {
        // Half a turn: R = 2 n n^T - I; the largest component of n is taken positive.
        size_t m = 0;
        // The sine is zero at half a turn, so the general formula cannot be used. Picking the
        // largest diagonal term keeps the divisor 2 * axis[m] away from zero.
        for (size_t i = 1; i < 3; ++i)
            if (R[i][i] > R[m][m]) m = i;
        axis[m] = std::sqrt((R[m][m] + 1) / 2);
        for (size_t i = 0; i < 3; ++i)
            if (i != m) axis[i] = R[i][m] / (2 * axis[m]);
    } else {
        // R minus its transpose holds the axis times 2 sin(angle), so this division leaves a unit
        // vector.
        const double s = 2 * std::sin(angle);
        axis[0] = (R[2][1] - R[1][2]) / s;
        axis[1] = (R[0][2] - R[2][0]) / s;
        axis[2] = (R[1][0] - R[0][1]) / s;
    }
    return {angle * RadToDeg, axis[0], axis[1], axis[2]};
}

// Returns null for a missing or empty slice. Each value becomes a window index, passes the
// optional curve and is then looked up as a colour.
std::unique_ptr<RgbaImage> SliceToBitmap(const TSlice* s, const ColorWindow& w, const TColorLUT* lut, bool sigmoid) {
    if (!s || s->data.empty() || s->Wdt <= 0 || s->Hgt <= 0) return nullptr;
    auto bmp = std::make_unique<RgbaImage>(s->Wdt, s->Hgt);
    for (int32_t r = 0; r < s->Hgt; ++r)
        for (int32_t c = 0; c < s->Wdt; ++c) {
            const double v = s->GetValueAtOffset(int64_t(r) * s->Wdt + c);
            int32_t idx = ColorIndex(w, v);
            // Index 90 lands at mid-scale (127.5, cut to 127) and 255 at 253. Index 0 bypasses the
            // curve, which would lift it to 12.
            if (sigmoid && idx > 0) idx = static_cast<int32_t>(255 / (std::exp(-(idx - 90) / 30.0) + 1));
            uint8_t R, G, B;
            Rgb(lut, idx, R, G, B);
            bmp->setPixel(c, r, R, G, B, v <= w.tmin ? 0 : PlaneAlpha);
        }
    return bmp;
}

Scene3DView::Scene3DView() { Initialize(); }

// This is also the constructor's only step, so a new object and a reset one start alike. The
// volume and plane pointers are dropped, not deleted, since the scene only borrows them.
void Scene3DView::Initialize() {
    PanelBase::Initialize();
    polar = 10;
    azth = 0;
    roll = 0;
    sMag = 1;
    zf_ = InitialZoom;
    Cloud.Clear();
    CloudFailed = false;
    dVol_ = nullptr;
    sVol_ = nullptr;
    showsliceflg_ = true;
    state_.ShowDoseFlg = true;
    // No cloud is built until a caller sets the flag through updatedoseflg().
    updatedoseflg_ = zoomFlg = rotFlag = rollFlg = LButDownFlg = false;
    SetDoseWindow(2, 100, false);
    granularity = 1;
    planes_ = {};
    // DrawStructures loops up to scount, so zero hides the old contours even though pslist is not
    // cleared here.
    state_.imgD.scount = 0;
    state_.fldd = {};
}

void Scene3DView::Clean() {
    Cloud.Clear();
    // Clearing keeps a vector's capacity. At 12 + 4 + 4 bytes a point, a cloud near the default
    // budget of 20 million holds about 400 MB, so the capacity is given up too.
    Cloud.xyz.shrink_to_fit();
    Cloud.rgba.shrink_to_fit();
    Cloud.reversed.shrink_to_fit();
}

// Extents of 40, 40 and 20 cm with sMag 1 give SizeF (1, 1, 0.5), VOLRange (0.025, 0.025, 0.05)
// and Marg 0: the longest side fills the unit cube and the proportions are kept.
void Scene3DView::UpdateScale() {
    const ImageViewData& d = state_.imgD;
    const T3DFPoint ext{d.Res3D.X * d.Size3D.X, d.Res3D.Y * d.Size3D.Y, d.Res3D.Z * d.Size3D.Z};
    const double largest = std::max({ext.X, ext.Y, ext.Z});
    // An axis without extent gets factor 0 instead of a division by zero, and its scene coordinate
    // then becomes 0.
    const auto safe = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    VOLRange = {safe(sMag, ext.X), safe(sMag, ext.Y), safe(sMag, ext.Z)};
    SizeF = {safe(ext.X, largest), safe(ext.Y, largest), safe(ext.Z, largest)};
    MaxW = safe(sMag, largest);
    MaxZ = d.Min3D.Z + ext.Z;
    Marg = (1 - sMag) / 2;
}

// Each axis is scaled to 0..1 over the volume, centred on 0 and stretched by SizeF. Y is reversed,
// so at sMag 1 the smallest y lands at +SizeF.Y / 2. With a z extent of 20 and a largest side of
// 40, flipZ sends Min3D.Z to +0.25, and without it to -0.25. The result is valid only after
// UpdateScale has run on the current image data.
T3DFPoint Scene3DView::VolumeToScene(const T3DFPoint& p, bool flipZ) const {
    const ImageViewData& d = state_.imgD;
    const double x = SizeF.X * (Marg + (p.X - d.Min3D.X) * VOLRange.X - 0.5);
    const double y = SizeF.Y * (-Marg - (p.Y - d.Min3D.Y) * VOLRange.Y + 0.5);
    const double z = flipZ ? SizeF.Z * (Marg + (MaxZ - p.Z) * VOLRange.Z - 0.5)
                           : SizeF.Z * (Marg + (p.Z - d.Min3D.Z) * VOLRange.Z - 0.5);
    return {x, y, z};
}

// An upper bound on the grid points visited at step g. Widening to 64 bits before multiplying
// keeps large grids from overflowing.
int64_t Scene3DView::CloudSamples(const TDosVolume& v, int32_t g) {
    return (int64_t(v.SizeX / g) + 1) * (int64_t(v.SizeY / g) + 1) * (int64_t(v.SizeZ / g) + 1);
}

// Leaves the cloud empty when the volume, its axial dose plane or its data is missing. Paint
// clears the update flag either way, so the flag must be set again once the data is there.
void Scene3DView::BuildDoseCloud() {
    granularity = 1;
    CloudFailed = false;
    Cloud.Clear();
    if (!dVol_) return;
    UpdateScale();
    if (!planes_.dose[ScenePlanes::Axial]) return;
    const TDosVolume& v = *dVol_;
    if (!v.dose() || v.SizeX <= 0 || v.SizeY <= 0 || v.SizeZ <= 0) return;
    state_.ColorTable = DoseLUT;
    // The window covers the whole volume's range. DrawPlanes later rewrites the same dosWnd from
    // the axial plane, so the cloud's colours have to be fixed during this build.
    ComputeColorWindow(state_.dosWnd, v.fMin, v.fMax, state_.ldose, state_.hdose, false);
    // The step: the finest whose samples fit the budget (1, then 2, 3, 4).
    while (granularity <= 4 && CloudSamples(v, granularity) > CloudBudget) ++granularity;
    if (granularity > 4) {
        // Back to a valid step, since CloudPointSize multiplies by it. The flag set next makes
        // DrawCaption show its message.
        granularity = 4;
        CloudFailed = true;
        return;
    }
    const int32_t g = granularity;
    const ColorWindow& w = state_.dosWnd;
    for (int32_t k = 0; k < v.SizeZ; k += g)
        for (int32_t j = 0; j < v.SizeY - 1; j += g)
            for (int32_t i = 0; i < v.SizeX; i += g) {
                // A NaN voxel is dropped as well, because the test below is written as a negated
                // comparison.
                const double val = v.GetValueAtVoxel(i, j, k);
                // Points below the window are invisible: they are not stored.
                if (!(val >= w.tmin)) continue;
                uint8_t R, G, B;
                Rgb(state_.ColorTable, ColorIndex(w, val), R, G, B);
                // The voxel's centre, in the scene's frame (x, z, y) as the planes and contours.
                const T3DFPoint s = VolumeToScene(
                    {v.xMin + (i + 0.5) * v.resX, v.zMin + (k + 0.5) * v.resZ, v.yMin + (j + 0.5) * v.resY}, true);
                // The three floats and four bytes of a point must be added together, as Count() is
                // derived from the colour array alone.
                Cloud.xyz.insert(Cloud.xyz.end(), {float(s.X), float(s.Y), float(-s.Z)});
                Cloud.rgba.insert(Cloud.rgba.end(), {R, G, B, CloudAlpha});
            }
    const size_t n = Cloud.Count();
    Cloud.reversed.resize(n);
    // Blending depends on the drawing order. For three points this stores 2, 1, 0, so the same
    // arrays can be walked backwards when seen from the other side.
    for (size_t i = 0; i < n; ++i) Cloud.reversed[i] = uint32_t(n - 1 - i);
}

// The size grows with the voxel's size on screen and with the step, so a coarser cloud gets larger
// points. With a span of 1 and 256 voxels on both axes, an 800 x 800 panel, zf_ 0.5 and step 2,
// each term is 6.25 and s is 13.5, cut to 13.
float Scene3DView::CloudPointSize() const {
    const ImageViewData& d = state_.imgD;
    const T3DFPoint a = VolumeToScene({d.Min3D.X, d.Min3D.Y, 0}, true);
    const T3DFPoint b = VolumeToScene({d.Min3D.X + d.Res3D.X * d.Size3D.X, d.Min3D.Y + d.Res3D.Y * d.Size3D.Y, 0}, true);
    // A zero size or zoom would divide by zero below; the negated tests catch NaN too.
    if (!(d.Size3D.X > 0) || !(d.Size3D.Y > 0) || !(zf_ > 0)) return 1;
    const double s = (std::fabs(b.X - a.X) * width_ / (d.Size3D.X * zf_) +
                      std::fabs(b.Y - a.Y) * height_ / (d.Size3D.Y * zf_)) *
                         granularity / 2 +
                     1;
    return float(std::clamp(std::trunc(s), 1.0, 64.0));
}

// Chooses the end of the stored order that is drawn first. The starting angles, polar 10 and azth
// 0, already give true, while polar 0 with azth 0 gives false.
bool Scene3DView::CloudReversed() const {
    return (0 < polar && polar < 180) || (90 < std::fabs(azth) && std::fabs(azth) < 270);
}

View3D Scene3DView::MainView() const {
    View3D v;
    v.vw = width_;
    v.vh = height_;
    // The shorter side spans -zf_..zf_ and the longer one is widened by the aspect ratio, so
    // nothing is stretched: 800 x 400 with zf_ 0.5 gives -1..1 across and -0.5..0.5 up. A smaller
    // zf_ therefore magnifies.
    double r = 1, t = 1;
    if (width_ > height_ && height_ > 0)
        r = double(width_) / height_;
    else if (width_ > 0)
        t = double(height_) / width_;
    v.left = -r * zf_;
    v.right = r * zf_;
    v.bottom = -t * zf_;
    v.top = t * zf_;
    v.zNear = -zf_;
    v.zFar = zf_;
    // DrawFigure repeats these three turns in the same order so that the figure follows the scene;
    // change both together.
    v.rotations = {{polar, 1, 0, 0}, {azth, 0, 1, 0}, {roll, 0, 0, 1}};
    v.clearDepth = true;
    return v;
}

void Scene3DView::Paint(ICanvas& c) {
    UpdateScale();
    c.RenderingBegin(0x000000);
    c.SetBlendState(true);
    c.Begin3D(MainView());
    // While the dose is hidden the flag stays set and the rebuild waits until the dose is shown
    // again.
    if (state_.ShowDoseFlg && updatedoseflg_) {
        BuildDoseCloud();
        updatedoseflg_ = false;
    }
    if (state_.ShowDoseFlg) DrawDoseCloud(c);
    if (showsliceflg_) DrawPlanes(c);
    DrawStructures(c);
    if (state_.ShowFieldFlg) DrawFields(c);
    // Contours and fields leave wireframe on, and blending has been on since the start; the figure
    // and the icon are drawn filled and opaque.
    c.SetBlendState(false);
    c.SetWireframe(false);
    DrawFigure(c);
    if (state_.fldd.Linac) DrawLinacIcon(c);
    c.End3D();
    DrawCaption(c);
    c.RenderingEnd();
}

void Scene3DView::DrawDoseCloud(ICanvas& c) {
    c.SetLighting(0, false);
    if (Cloud.Count() == 0) return;
    c.Points3D(Cloud.xyz, Cloud.rgba, CloudReversed() ? &Cloud.reversed : nullptr, CloudPointSize());
}

// The CT is all or nothing: its three pictures are made before anything is drawn, and one missing
// plane ends the method. Dose pictures may stay null.
void Scene3DView::DrawPlanes(ICanvas& c) {
    const ImageViewData& d = state_.imgD;
    if (!planes_.ct[0]) return;
    state_.ColorTable = ImageLUT;
    std::array<std::unique_ptr<RgbaImage>, 3> ct, dose;
    for (size_t i = 0; i < 3; ++i) {
        ct[i] = SliceToBitmap(planes_.ct[i], state_.ctWnd, state_.ColorTable, true);
        if (!ct[i]) return;
    }
    if (const TSlice* pd = planes_.dose[0]) {
        state_.ColorTable = DoseLUT;
        // All three dose planes share the window taken from the first one, so a dose value has the
        // same colour on each of them.
        ComputeColorWindow(state_.dosWnd, pd->sMin, pd->sMax, state_.ldose, state_.hdose, false);
        for (size_t i = 0; i < 3; ++i) dose[i] = SliceToBitmap(planes_.dose[i], state_.dosWnd, state_.ColorTable, false);
    }
    const T3DFPoint ext{d.Res3D.X * d.Size3D.X, d.Res3D.Y * d.Size3D.Y, d.Res3D.Z * d.Size3D.Z};
    const T3DFPoint& m = d.Min3D;
    const double za = m.Z + d.iPos.Z * d.Res3D.Z;
    const double xs = m.X + d.iPos.X * d.Res3D.X;
    // Counted from the far end because the draw call below negates Y once more. With Size3D.Y 100
    // and iPos.Y 30, yc lies 70 steps up at scene y -0.2 * SizeF.Y, and the negated value, +0.2 *
    // SizeF.Y, is where VolumeToScene puts step 30.
    const double yc = m.Y + (d.Size3D.Y - d.iPos.Y) * d.Res3D.Y;
    T3DFPoint A = VolumeToScene({m.X, m.Y, za}, true), B = VolumeToScene({m.X + ext.X, m.Y + ext.Y, za}, true);
    // A and B are opposite corners of the plane at constant z; the next two calls hold x and then
    // y constant.
    c.Draw3BlendBitmapTex3D(ct[0].get(), dose[0].get(), nullptr, A.X, -A.Y, -A.Z, B.X, -B.Y, -A.Z);
    A = VolumeToScene({xs, m.Y, m.Z}, true);
    B = VolumeToScene({xs, m.Y + ext.Y, m.Z + ext.Z}, true);
    c.Draw3BlendBitmapTex3D(ct[1].get(), dose[1].get(), nullptr, A.X, -B.Y, -B.Z, A.X, -A.Y, -A.Z);
    A = VolumeToScene({m.X, yc, m.Z}, true);
    B = VolumeToScene({m.X + ext.X, yc, m.Z + ext.Z}, true);
    c.Draw3BlendBitmapTex3D(ct[2].get(), dose[2].get(), nullptr, A.X, -A.Y, -B.Z, B.X, -A.Y, -A.Z);
}

void Scene3DView::DrawStructures(ICanvas& c) {
    const ImageViewData& d = state_.imgD;
    c.SetPenWidth(1);
    c.SetWireframe(true);
    c.SetLighting(1, true);
    // The polygon order follows the side the scene is seen from, since blended lines depend on
    // what was drawn before them.
    const bool forward = (90 < std::fabs(polar) && std::fabs(polar) < 270) ||
                         (90 < std::fabs(azth) && std::fabs(azth) < 270);
    // Bounding scount by the list's real size keeps a negative or too large count from indexing
    // outside it.
    const int32_t n = std::clamp<int32_t>(d.scount, 0, int32_t(d.pslist.size()));
    for (int32_t s = 0; s < n; ++s) {
        const StructureItem& it = d.pslist[size_t(s)];
        if (!it.IsActive || it.cpolyg.empty()) continue;
        c.SetPenColorWin(TColor(it.ColorR) | TColor(it.ColorG) << 8 | TColor(it.ColorB) << 16, 112, false);
        const int32_t np = it.npolyg();
        for (int32_t q = 0; q < np; ++q) {
            const T2DContour& ctr = it.cpolyg[size_t(forward ? q : np - 1 - q)];
            // Takes the smaller of the stated and the stored vertex count, and reads a negative
            // count as 0.
            const size_t nv = std::min(ctr.pVertices.size(), size_t(std::max(ctr.nVertices, 0)));
            std::vector<T3DFPoint> pts;
            pts.reserve(nv);
            for (size_t k = 0; k < nv; ++k) {
                const T3DFPoint p = VolumeToScene(ctr.pVertices[k], true);
                pts.push_back({p.X, p.Y, -p.Z});
            }
            if (pts.size() >= 2) c.Primitive3D(Prim3D::LineStrip, pts);
        }
    }
    c.SetLighting(1, false);
}

// Walks the control points once; b, first, last, m and cOff describe the current beam and are
// refreshed where IsNewBeam is true. Outlines are drawn for chosen control points only, weight
// lines for each one whose beam has a positive largest weight.
void Scene3DView::DrawFields(ICanvas& c) {
    const TMachine* linac = state_.fldd.Linac;
    if (!linac) return;
    int32_t b = -1, first = 0, last = 0;
    double cOff = 15, m = 0, prevIsoY = 0;
    c.SetWireframe(true); // fans and applicators as outlines
    const TApplicatorItem* appl = linac->eAppList.Selected();
    const bool withAppl = linac->OpMode == 1 && appl && appl->Width > 0 && appl->Len > 0;
    for (int32_t j = 0; j < linac->nFields(); ++j) {
        const TField& F = linac->Field(j);
        const bool newBeam = linac->IsNewBeam(j);
        if (newBeam) {
            m = linac->GetMaxWeight(F.beamg);
            // Staggers the weight lines of consecutive beams that share IsoPos.Y: three such beams
            // start at 15, 20 and 25 from the isocentre.
            cOff = (j == 0 || F.IsoPos.Y != prevIsoY) ? 15 : cOff + 5;
            prevIsoY = F.IsoPos.Y;
            first = linac->GetFirstCP(F.beamg);
            last = linac->GetLastCP(F.beamg);
            ++b;
        }
        const TJaws& J = F.Jaws;
        // Source 0, jaw corners 1..4, applicator 5..8, weight line 9..10. The
        // turns below take a frame whose z runs from the source to the
        // isocentre; with x towards X2 its y runs towards Y1, away from the
        // gantry at collimator 0 (the frame of the engine's jaws).
        std::vector<T3DFPoint> p = {
            {0, 0, -100}, {-J.x1, -J.y2, 0}, {J.x2, -J.y2, 0}, {J.x2, J.y1, 0}, {-J.x1, J.y1, 0}};
        if (withAppl) {
            const double ax = appl->Width / 2.0, ay = appl->Len / 2.0;
            p.insert(p.end(), {{-ax, ay, -3}, {ax, ay, -3}, {ax, -ay, -3}, {-ax, -ay, -3}});
        }
        // The weight line begins at index 5 without an applicator and at 9 with one, so its place
        // is remembered here.
        const size_t wl = p.size();
        const bool weightLine = m > 0; // no length for a beam without weight
        // The length is 3 times the share of the beam's largest weight: half that weight with cOff
        // 15 runs from -15 to -13.5.
        if (weightLine) p.insert(p.end(), {{0, 0, -cOff}, {0, 0, -cOff + 3 * F.weight / m}});
        const T3DAngles& a = F.Direction;
        const TMatrix3 r1 = RotationMatrix(-90 - a.C, 90, a.G + 90), r2 = RotationMatrix(0, -a.T, 0);
        const T3DFPoint t{F.IsoPos.X, F.IsoPos.Z, -F.IsoPos.Y};
        // The turns act about the origin, which is the isocentre in this frame, so the shift by t
        // must come after them. r1 must also stay before r2, as rotations do not commute.
        const auto place = [&](T3DFPoint q) {
            RotateVector(q, r1);
            RotateVector(q, r2);
            const T3DFPoint s = VolumeToScene({q.X + t.X, q.Y + t.Y, q.Z + t.Z}, false);
            return T3DFPoint{s.X, s.Y, -s.Z};
        };
        for (T3DFPoint& q : p) q = place(q);
        const T3DFPoint iso = place({0, 0, 0});
        // A nonzero r draws the outline: at a beam's ends, at the selected control point, or at
        // the start of an unselected beam. Blending goes off for the selected ones, which makes
        // them opaque, and comes back on after the fan, so the next round starts blended.
        int r = 0;
        if (j == first || j == last) {
            r = 3;
            if (b == state_.fldd.sF) c.SetBlendState(false);
        }
        if (b == state_.fldd.sF && j == state_.fldd.sCP) {
            r = 1;
            c.SetBlendState(false);
        } else if (newBeam && b != state_.fldd.sF) {
            r = 2;
            c.SetBlendState(true);
        }
        if (r > 0) {
            c.SetPenColor(0x50FFFF00);
            c.SetPenWidth(1);
            // The fan starts at the source and repeats corner 1 to close the fourth side.
            c.Primitive3D(Prim3D::TriangleFan, {p[0], p[1], p[2], p[3], p[4], p[1]});
            if (withAppl) c.Primitive3D(Prim3D::Quads, {p[5], p[6], p[7], p[8]});
            c.SetBlendState(true);
            c.SetPenColor(0xFFFF0000);
            c.SetLineStipple(1, 0xF0F0);
            c.Primitive3D(Prim3D::LineLoop, {p[0], iso});
            c.SetLineStipple(0, 0xFFFF);
            if (j == 0) {
                c.SetPenColor(0x10FF0000);
                c.Sphere3D(iso.X, iso.Y, iso.Z, 0.005, 50, 0);
                c.SetPenColor(0x10AAAA00);
                c.Sphere3D(iso.X, iso.Y, iso.Z, 0.007, 50, 0);
                c.SetWireframe(true); // spheres are filled
            }
        }
        if (weightLine) {
            // The tests run in order: with first 0 and last 90, points 0 to 4 are green and 86 to
            // 90 red. In a short beam where both apply, green wins.
            const ARGB col = std::abs(j - first) < 5 ? 0x8000FF00
                             : std::abs(j - last) < 5 ? 0x80FF0000
                             : F.beamg == state_.fldd.sF ? 0xFFFFFF00
                                                         : 0x50FFFF00;
            c.SetPenColor(col);
            c.Primitive3D(Prim3D::LineLoop, {p[wl], p[wl + 1]});
        }
    }
}

void Scene3DView::DrawFigure(ICanvas& c) {
    const std::array<double, 4> turn = FigureTurn(state_.imgD.Orientation);
    View3D v;
    // A fixed pixel size and a fixed unit cube keep the figure independent of zf_.
    v.vw = v.vh = 70;
    v.left = v.bottom = v.zNear = -0.5;
    v.right = v.top = v.zFar = 0.5;
    v.rotations = {{polar, 1, 0, 0}, {azth, 0, 1, 0}, {roll, 0, 0, 1}, turn};
    c.Begin3D(v);
    c.SetLighting(0, true);
    // The red spheres sit at negative x; with the model's left hand along +x they mark the
    // patient's right side.
    const struct {
        ARGB col;
        double x, y, z, r;
        int div;
        double cut;
    } parts[] = {{0xFF99DD99, 0, 0, -0.25, 0.15, 100, 0},    {0xFF0066FF, -0.03, 0.16, -0.29, 0.02, 100, 0},
                 {0xFF0066FF, 0.03, 0.16, -0.29, 0.02, 100, 0}, {0xFF99DD99, 0, 0, 0.1, 0.22, 40, 0.2},
                 {0xFFFF0000, -0.25, 0, -0.03, 0.07, 100, 0},  {0xFF99DD99, 0.25, 0, -0.03, 0.07, 100, 0},
                 {0xFFFFAA33, 0, 0.15, -0.25, 0.04, 100, 0},   {0xFF99DD99, -0.1, 0, 0.32, 0.07, 100, 0},
                 {0xFF99DD99, -0.1, 0, 0.38, 0.07, 100, 0},    {0xFFFF0000, -0.1, 0.06, 0.39, 0.07, 100, 0},
                 {0xFF99DD99, 0.1, 0, 0.32, 0.07, 100, 0},     {0xFF99DD99, 0.1, 0, 0.38, 0.07, 100, 0},
                 {0xFF99DD99, 0.1, 0.06, 0.39, 0.07, 100, 0}};
    for (const auto& p : parts) {
        c.SetPenColor(p.col);
        c.Sphere3D(p.x, p.y, p.z, p.r, p.div, p.cut);
    }
    c.SetLighting(0, false);
}

void Scene3DView::DrawLinacIcon(ICanvas& c) {
    const TMachine* linac = state_.fldd.Linac;
    const TField* F = linac ? linac->FieldAt(state_.fldd.sCP) : nullptr;
    if (!F) return;
    const double G = F->Direction.G, T = F->Direction.T;
    View3D v;
    v.vx = width_ - 80;
    v.vw = v.vh = 80;
    v.left = v.bottom = v.zNear = -0.5;
    v.right = v.top = v.zFar = 0.5;
    c.Begin3D(v);
    c.SetLighting(2, true);
    // The five pieces that take -G share their other angles too, so they turn as one body; the
    // last box turns with T alone.
    c.Box3D(0, 0, -0.36, 0.15, 0.48, 0.12, 20, -40, -G, 0xFFEEEEEE, 0xFFB0B0B0);
    c.Cylinder3D(0, 0, -0.305, 0.06, 0.01, 20, -40, -G, 0xFF772222, 0xFFFFEE00, false, false);
    c.Box3D(0, 0.2, -0.2, 0.15, 0.08, 0.25, 20, -40, -G, 0xFFEEEEEE, 0xFFB0B0B0);
    c.Cylinder3D(0, 0.1, 0, 0.06, 0.02, 20, -40, -G, 0xFF666666, 0xFF666666, false, true);
    c.Cylinder3D(0, 0.25, 0, 0.1, 0.15, 20, -40, -G, 0xFFEEEEEE, 0xFFB0B0B0, false, true);
    c.Box3D(0, 0, 0.2, 0.15, 0.03, 0.4, 20, -40 - T, 0, 0xFFEEEEEE, 0xFFB0B0B0);
    c.SetLighting(2, false);
}

std::string Scene3DView::CaptionText() const {
    return Format("POL(deg): %3.1f,  AZTH(deg): %3.1f  ROLL(deg): %3.1f", {polar, azth, roll});
}

void Scene3DView::DrawCaption(ICanvas& c) {
    TGLFont& font = c.DefaultFont();
    font.SetColor(0xFFAAAAAA);
    c.TextOut(CaptionText(), 80, 10);
    // The dVol_ test hides a failure left over from a volume that has since been removed.
    if (state_.ShowDoseFlg && dVol_ && CloudFailed) {
        font.SetColor(0xFFFF0000);
        c.TextOut("Not enough memory to display the 3D dose!", 80, 30);
    }
}

// A left press starts a zoom when dstate asks for it, a roll when it lands outside a circle around
// the centre, and otherwise a turn. Other buttons only send a notification and start no drag.
void Scene3DView::MouseDown(MouseButton b, int x, int y, int globalX, int globalY) {
    if (b != MouseButton::Left) {
        state_.Notify(1044, mflag::Context, globalX, globalY);
        return;
    }
    cpX = x;
    cpY = y;
    if (state_.dstate == dsZoom) {
        zoomFlg = true;
    } else {
        rotFlag = true;
        double dx = x - width_ / 2;
        const double dy = y - height_ / 2;
        if (dx == 0) dx = 1e-5;
        const double qx = width_ / 4, qy = height_ / 4;
        // In an 800 x 600 panel the limit is 200 * 200 + 150 * 150, a radius of 250 pixels.
        rollFlg = dx * dx + dy * dy > qx * qx + qy * qy;
        lastangle = std::atan2(dx, dy);
    }
    LButDownFlg = true;
}

void Scene3DView::MouseMove(int x, int y) {
    const int dx = x - cpX, dy = y - cpY;
    cpX = x;
    cpY = y;
    if (rotFlag) {
        if (rollFlg) {
            double ax = x - width_ / 2.0;
            if (ax == 0) ax = 1e-5;
            const double angle = std::atan2(ax, y - height_ / 2.0);
            // Dragging across the jump of atan2 at plus or minus pi changes roll by an extra 360
            // degrees, which leaves the scene as it was and shows only in the caption.
            roll -= (lastangle - angle) * RadToDeg;
            lastangle = angle;
        } else {
            azth = Wrap360(azth + 0.3 * dx);
            polar = Wrap360(polar + 0.3 * dy);
        }
        Repaint();
    } else if (zoomFlg) {
        // Dragging down 50 pixels takes zf_ from 0.5 to 1.0, which halves the scene's size on
        // screen.
        zf_ = std::clamp(zf_ + 0.01 * dy, MinSceneZoom, MaxSceneZoom);
        Repaint();
    } else {
        state_.Notify(1045, mflag::None);
    }
}

void Scene3DView::MouseUp(MouseButton) {
    // A release that no left press started must not reset dstate.
    if (!LButDownFlg) return;
    rotFlag = zoomFlg = rollFlg = false;
    // Zoom mode therefore lasts for a single drag.
    state_.dstate = dsNavigate;
    SetCursor(PanelCursor::Default);
    LButDownFlg = false;
}

} // namespace voren::views
