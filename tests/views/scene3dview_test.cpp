/*
 * Drives the 3D scene view without a screen: a recording canvas stores the draw calls, and the
 * tests check their primitives, colours, coordinates and texts. The view tests start from a Scene,
 * whose volume and client size are set before UpdateScale. Mouse tests send press, move and
 * release and read back angles, zoom and the captured messages. Dose tests attach a volume and a
 * slice plane by pointer, then build the point cloud directly or let Paint do it. Beam and
 * structure tests fill the view's state, paint once or twice and filter the recorded calls. The
 * last test turns a slice into a bitmap with no view at all.
 */
#include "views/Scene3DView.h"

#include "dose/DosVolume.h"
#include "model/ColorLUT.h"
#include "model/Machine.h"
#include "views/RecordingCanvas.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voren;
using namespace voren::views;

namespace {

// A scene over a 40 x 20 x 10 cm volume of 1 cm voxels starting at (-20, -10, -5).
struct Scene {
    Scene3DView v;
    std::vector<VORENMessage> msgs;
    Scene() {
        ImageViewData& d = v.State().imgD;
        d.Size3D = {40, 20, 10};
        d.Res3D = {1, 1, 1};
        d.Min3D = {-20, -10, -5};
        v.SetClientSize(400, 300);
        // The callback captures this, so a Scene has to stay where it was constructed; a copy
        // would still push into the original's msgs.
        v.State().OnMouseAction = [this](const VORENMessage& m) { msgs.push_back(m); };
        v.UpdateScale();
    }
};

// The longest side, 40 cm, gets factor 1, and the others scale with it: 20/40 = 0.5 and 10/40 =
// 0.25. The volume is centred on the origin, so each corner lands at plus or minus half its
// factor. The flip argument changes only the sign of z.
TEST(Scene3DView, VolumeCornersMapToHalfTheAspectFactors) {
    Scene s;
    EXPECT_DOUBLE_EQ(s.v.SizeF.X, 1);
    EXPECT_DOUBLE_EQ(s.v.SizeF.Y, 0.5);
    EXPECT_DOUBLE_EQ(s.v.SizeF.Z, 0.25);
    const T3DFPoint lo{-20, -10, -5}, hi{20, 10, 5};
    for (bool flip : {false, true}) {
        const T3DFPoint a = s.v.VolumeToScene(lo, flip), b = s.v.VolumeToScene(hi, flip);
        EXPECT_DOUBLE_EQ(a.X, -0.5);
        EXPECT_DOUBLE_EQ(b.X, 0.5);
        EXPECT_DOUBLE_EQ(a.Y, 0.25); // rows grow downwards: y mirrored
        EXPECT_DOUBLE_EQ(b.Y, -0.25);
        EXPECT_DOUBLE_EQ(a.Z, flip ? 0.125 : -0.125);
        EXPECT_DOUBLE_EQ(b.Z, flip ? -0.125 : 0.125);
    }
}

TEST(Scene3DView, TurningWrapsAnglesAndZoomIsClamped) {
    Scene s;
    // A press near the centre turns; 10 px to the right adds 3 degrees.
    const struct {
        double start;
        int dx;
        double want;
    } cases[] = {{359, 10, 2}, {-359, -10, 2}, {10, 10, 13}, {10, -40, -2}, {-350, -40, 2}};
    // The view is 400 x 300, so (200, 150) is its exact centre and the press selects turning, not
    // rolling. At 0.3 degrees per pixel, 359 + 3 = 362 wraps to 2, while 10 - 12 = -2 stays
    // negative.
    for (const auto& k : cases) {
        s.v.azth = k.start;
        s.v.MouseDown(MouseButton::Left, 200, 150, 0, 0);
        EXPECT_TRUE(s.v.rotFlag);
        EXPECT_FALSE(s.v.rollFlg);
        s.v.MouseMove(200 + k.dx, 150);
        EXPECT_NEAR(s.v.azth, k.want, 1e-9) << k.start;
        s.v.MouseUp(MouseButton::Left);
    }
    EXPECT_EQ(s.v.State().dstate, dsNavigate);
    // The centre press itself: no division by zero, and a finite roll afterwards.
    s.v.MouseDown(MouseButton::Left, 200, 150, 0, 0);
    EXPECT_TRUE(std::isfinite(s.v.lastangle));
    s.v.MouseUp(MouseButton::Left);
    // A press far out rolls.
    const double roll0 = s.v.roll;
    s.v.MouseDown(MouseButton::Left, 390, 150, 0, 0);
    EXPECT_TRUE(s.v.rollFlg);
    // The press was 190 px right of the centre on the same row, so 10 px down changes the angle
    // about the centre. Only a change of roll is checked, not its size or sign.
    s.v.MouseMove(390, 160);
    EXPECT_TRUE(std::isfinite(s.v.roll));
    EXPECT_NE(s.v.roll, roll0);
    s.v.MouseUp(MouseButton::Left);
    // Zoom: stops at 4.5 and 2/9.
    for (const int step : {5000, -5000}) {
        // The mode is set before the press because the press at (10, 10) is far from the centre,
        // where navigation would start a roll. The second pass begins at the 4.5 limit and has to
        // travel the whole range down to 2/9.
        s.v.State().dstate = dsZoom;
        s.v.MouseDown(MouseButton::Left, 10, 10, 0, 0);
        s.v.MouseMove(10, 10 + step);
        EXPECT_DOUBLE_EQ(s.v.zf(), step > 0 ? 4.5 : 2.0 / 9.0);
        s.v.MouseUp(MouseButton::Left);
    }
    // A move without a drag reports 1045 with flag 0; a right press 1044 with flag 4.
    s.msgs.clear();
    s.v.MouseMove(5, 5);
    s.v.MouseDown(MouseButton::Right, 5, 5, 600, 700);
    ASSERT_EQ(s.msgs.size(), 2u);
    EXPECT_EQ(s.msgs[0].MsgCode, 1045);
    EXPECT_EQ(s.msgs[0].Param1, 0);
    EXPECT_EQ(s.msgs[1].MsgCode, 1044);
    EXPECT_EQ(s.msgs[1].Param1, 4);
    EXPECT_EQ(s.msgs[1].dParam1, 600);
}

// Fills a grid over the same box as Scene with the repeating values 0 to 6. SetMaxMin has to
// follow the fill, since percentage dose windows depend on the maximum. The caller keeps ownership
// and must hold the volume for as long as the view paints it.
std::unique_ptr<TDosVolume> MakeDose(int nx, int ny, int nz) {
    auto d = std::make_unique<TDosVolume>("", "d", TVolume::Bounds{-20, 20, -10, 10, -5, 5}, nx, ny, nz, kodRaw);
    for (int64_t i = 0; i < d->VoxelCount(); ++i) d->dose()[i] = double(i % 7);
    d->SetMaxMin();
    return d;
}

TEST(Scene3DView, CloudStepRisesWithTheBudget) {
    Scene s;
    auto dose = MakeDose(40, 20, 10);
    TSlice plane(AxisZ, 40, 20, 1, 1, 0, 0, lbDose);
    s.v.dVol() = dose.get();
    s.v.Planes().dose[0] = &plane;
    const int64_t n1 = Scene3DView::CloudSamples(*dose, 1), n2 = Scene3DView::CloudSamples(*dose, 2),
                  n3 = Scene3DView::CloudSamples(*dose, 3), n4 = Scene3DView::CloudSamples(*dose, 4);
    // Step 1 counts one sample more than there are voxels along each axis: 41 * 21 * 11 = 9471.
    EXPECT_EQ(n1, 41 * 21 * 11);
    // A budget equal to the sample count still fits; one less forces the next coarser step. Step 4
    // is the coarsest, so a budget of n4 - 1 leaves granularity at 4, sets CloudFailed and empties
    // the cloud.
    const struct {
        int64_t budget;
        int32_t step;
        bool failed;
    } cases[] = {{n1, 1, false}, {n1 - 1, 2, false}, {n2 - 1, 3, false}, {n3 - 1, 4, false}, {n4 - 1, 4, true}};
    for (const auto& k : cases) {
        s.v.CloudBudget = k.budget;
        s.v.BuildDoseCloud();
        EXPECT_EQ(s.v.granularity, k.step) << k.budget;
        EXPECT_EQ(s.v.CloudFailed, k.failed);
        EXPECT_EQ(s.v.Cloud.Count() == 0, k.failed);
    }
    // The failed cloud says so in the caption while the dose is shown.
    RecordingCanvas c(400, 300);
    // This paint relies on the failure left by the last table row, so that row must stay last.
    s.v.Paint(c);
    bool warned = false;
    for (const auto& k : c.calls) warned = warned || k.text == "Not enough memory to display the 3D dose!";
    EXPECT_TRUE(warned);
}

TEST(Scene3DView, CloudHoldsEveryVisiblePointInBothOrders) {
    Scene s;
    auto dose = MakeDose(40, 20, 10);
    TSlice plane(AxisZ, 40, 20, 1, 1, 0, 0, lbDose);
    s.v.dVol() = dose.get();
    s.v.Planes().dose[0] = &plane;
    s.v.SetDoseWindow(50, 100, false); // 3 and above of 0..6
    // Raising this flag makes Paint rebuild the cloud; Paint then clears it, as checked below.
    s.v.updatedoseflg() = true;
    RecordingCanvas c(400, 300);
    s.v.Paint(c);
    EXPECT_FALSE(s.v.updatedoseflg());
    // Every sampled voxel (the last row in y is not sampled) at or above the window.
    size_t want = 0;
    // The threshold is read back from the view, so the count uses exactly the limit that the cloud
    // used. It runs over 40 * 19 * 10 = 7600 sampled voxels.
    const double tmin = s.v.State().dosWnd.tmin;
    for (int k = 0; k < 10; ++k)
        for (int j = 0; j < 19; ++j)
            for (int i = 0; i < 40; ++i) want += dose->GetValueAtVoxel(i, j, k) >= tmin;
    EXPECT_GT(want, 0u);
    EXPECT_EQ(s.v.Cloud.Count(), want);
    const CanvasCall* pts = nullptr;
    for (const auto& k : c.calls)
        if (k.kind == CanvasCall::Kind::Points3D) pts = &k;
    ASSERT_NE(pts, nullptr);
    // For point calls the recorder keeps the number of points in layers and four bytes per point
    // in pixels, the fourth being alpha.
    EXPECT_EQ(size_t(pts->layers), want);
    for (size_t i = 0; i < pts->pixels.size(); i += 4) ASSERT_EQ(pts->pixels[i + 3], 24);
    // polar 10: back to front from the last point.
    EXPECT_TRUE(s.v.CloudReversed());
    // The cloud keeps its own order; only the drawing runs backwards. The first x issued is
    // therefore the x of the last stored triple.
    EXPECT_FLOAT_EQ(float(pts->raw[0]), s.v.Cloud.xyz[3 * (want - 1)]);
    // The expected results match the sign of cos(polar) * cos(azth): positive at 10 and 0
    // (reversed), negative at 200 and 0 (forward), positive again at 200 and -100 (reversed).
    s.v.polar = 200;
    EXPECT_FALSE(s.v.CloudReversed());
    s.v.azth = -100;
    EXPECT_TRUE(s.v.CloudReversed());
}

// A plan with three beams: two fields of beam 0, one of beam 1 with no weight.
TEST(Scene3DView, FieldFansApplicatorAndWeightLines) {
    Scene s;
    TMachine linac(nullptr, 1, 1);
    ASSERT_TRUE(linac.ResetFields(3));
    linac.Field(1).beamg = 0;
    linac.Field(2).beamg = 1;
    linac.nBeams = 2;
    linac.Field(2).weight = 0;
    for (int f = 0; f < 3; ++f) linac.Field(f).Jaws.Move(2, 2, 2, 2);
    linac.OpMode = 1;
    auto& a = linac.eAppList.Add();
    a.Update("A10", 10, 10, 10, 5);
    // Selects the entry just added by its index, whatever the list held before.
    linac.eAppList.Select(linac.eAppList.Count() - 1);
    s.v.State().fldd = {0, 1, &linac};
    s.v.State().ShowFieldFlg = true;
    s.v.sMag = 1;
    RecordingCanvas c(400, 300);
    s.v.Paint(c);
    // These pointers refer to elements of c.calls, so the canvas must not be painted on or cleared
    // while they are in use.
    std::vector<const CanvasCall*> fans, quads, loops;
    for (const auto& k : c.calls) {
        if (k.kind != CanvasCall::Kind::Prim3D) continue;
        if (k.layers == int(Prim3D::TriangleFan)) fans.push_back(&k);
        if (k.layers == int(Prim3D::Quads)) quads.push_back(&k);
        if (k.layers == int(Prim3D::LineLoop)) loops.push_back(&k);
    }
    EXPECT_EQ(fans.size(), 3u);
    for (const CanvasCall* f : fans) EXPECT_TRUE(f->wire);
    ASSERT_EQ(quads.size(), 3u);
    // The applicator square lies 3 cm from the isocentre towards the source, 10 cm wide.
    const auto scene = [&](double x, double y, double z) { return s.v.VolumeToScene({x, y, z}, false); };
    const T3DFPoint iso = scene(0, 0, 0);
    // Length of one centimetre in scene units; 40 cm along x span one unit, so 1/40.
    const double cm = s.v.SizeF.X * s.v.VOLRange.X;
    const CanvasCall& q = *quads[0];
    const CanvasCall& fan = *fans[0];
    // The first vertex of a fan is its apex, which is the source position.
    const T3DFPoint src{fan.raw[0], fan.raw[1], fan.raw[2]};
    for (int i = 0; i < 4; ++i) {
        const T3DFPoint p{q.raw[size_t(3 * i)], q.raw[size_t(3 * i + 1)], q.raw[size_t(3 * i + 2)]};
        // Vertices are issued with z negated relative to VolumeToScene, so the z difference is
        // written as a sum. A corner is 5 cm off the axis both ways and 3 cm up, giving sqrt(9 +
        // 25 + 25), about 7.68 cm.
        const double toIso = std::hypot(p.X - iso.X, p.Y - iso.Y, p.Z + iso.Z);
        EXPECT_NEAR(toIso, std::hypot(3, 5, 5) * cm, 1e-9);
        // Its plane is 3 cm above the isocentre along the beam axis.
        const T3DFPoint ax{src.X - iso.X, src.Y - iso.Y, src.Z + iso.Z};
        const double len = std::hypot(ax.X, ax.Y, ax.Z);
        // Projects the corner onto the unit vector from isocentre to source; all four corners
        // giving 3 cm proves the square is perpendicular to the beam.
        EXPECT_NEAR(((p.X - iso.X) * ax.X + (p.Y - iso.Y) * ax.Y + (p.Z + iso.Z) * ax.Z) / len, 3 * cm, 1e-9);
    }
    // Weight lines: green near the first control point; the weightless beam has none.
    size_t weightLines = 0;
    // A stipple factor of 0 tells the weight lines from the other line loops.
    for (const CanvasCall* l : loops)
        if (l->stippleFactor == 0) {
            ++weightLines;
            EXPECT_EQ(l->color, ARGBToColorVector(0x8000FF00));
            for (double v : l->raw) EXPECT_TRUE(std::isfinite(v));
        }
    EXPECT_EQ(weightLines, 2u);
    // Only the first field draws the isocentre spheres.
    int spheres = 0;
    for (const auto& k : c.calls)
        if (k.kind == CanvasCall::Kind::Solid && k.text == "sphere" && k.raw[3] < 0.01) ++spheres;
    EXPECT_EQ(spheres, 2);
}

TEST(Scene3DView, WeightLineColoursAlongAnArc) {
    Scene s;
    TMachine linac(nullptr, 1, 2);
    ASSERT_TRUE(linac.ResetFields(13));
    // Twelve fields form beam 0 with gantry angles 0 to 110 in steps of 10; the thirteenth is beam
    // 1 on its own.
    for (int f = 0; f < 13; ++f) {
        linac.Field(f).beamg = f < 12 ? 0 : 1;
        linac.Field(f).Direction.G = 10.0 * f;
    }
    linac.nBeams = 2;
    s.v.State().fldd = {1, 12, &linac};
    s.v.State().ShowFieldFlg = true;
    RecordingCanvas c(400, 300);
    s.v.Paint(c);
    std::vector<TColorVector> cols;
    for (const auto& k : c.calls)
        if (k.kind == CanvasCall::Kind::Prim3D && k.layers == int(Prim3D::LineLoop) && k.stippleFactor == 0)
            cols.push_back(k.color);
    ASSERT_EQ(cols.size(), 13u);
    // Beam 0 (not selected): first five green, last five red, the rest dim; beam 1 selected: green.
    const ARGB want[13] = {0x8000FF00, 0x8000FF00, 0x8000FF00, 0x8000FF00, 0x8000FF00, 0x50FFFF00, 0x50FFFF00,
                           0x80FF0000, 0x80FF0000, 0x80FF0000, 0x80FF0000, 0x80FF0000, 0x8000FF00};
    for (size_t i = 0; i < 13; ++i) EXPECT_EQ(cols[i], ARGBToColorVector(want[i])) << i;
    // Selects beam 0 instead. Its middle lines keep their yellow but go from alpha 0x50 to 0xFF;
    // the recorded calls are cleared first so that index 6 belongs to the new paint.
    s.v.State().fldd = {0, 0, &linac};
    c.calls.clear();
    s.v.Paint(c);
    cols.clear();
    for (const auto& k : c.calls)
        if (k.kind == CanvasCall::Kind::Prim3D && k.layers == int(Prim3D::LineLoop) && k.stippleFactor == 0)
            cols.push_back(k.color);
    EXPECT_EQ(cols[6], ARGBToColorVector(0xFFFFFF00)); // the selected beam's middle
}

TEST(Scene3DView, PaintOrderAndStructures) {
    Scene s;
    StructureItem& it = s.v.State().imgD.pslist[0];
    it.IsActive = true;
    it.ColorR = 255;
    it.cpolyg.push_back({3, {{-20, -10, -5}, {0, 0, 0}, {20, 10, 5}}});
    s.v.State().imgD.scount = 1;
    TMachine linac(nullptr, 1, 2);
    ASSERT_TRUE(linac.ResetFields(1));
    s.v.State().fldd.Linac = &linac;
    RecordingCanvas c(400, 300);
    s.v.Paint(c);
    std::vector<CanvasCall::Kind> kinds;
    const CanvasCall* strip = nullptr;
    int views = 0;
    for (const auto& k : c.calls) {
        if (k.kind == CanvasCall::Kind::Begin3D) ++views;
        if (k.kind == CanvasCall::Kind::Prim3D && k.layers == int(Prim3D::LineStrip)) strip = &k;
    }
    EXPECT_EQ(views, 3); // scene, figure, icon
    ASSERT_NE(strip, nullptr);
    // Three points of three coordinates; a closed outline would repeat the first point and give 12
    // numbers.
    ASSERT_EQ(strip->raw.size(), 9u); // not closed
    EXPECT_DOUBLE_EQ(strip->raw[0], -0.5);
    // The flip maps z = -5 to +0.125, and issuing it negated gives -0.125.
    EXPECT_DOUBLE_EQ(strip->raw[2], -0.125); // flipped z, issued negated
    EXPECT_NEAR(strip->color.a, 112 / 255.0, 1e-6);
    // Main view: projection from zf, rotations polar, azth, roll.
    const CanvasCall& v0 = *std::find_if(c.calls.begin(), c.calls.end(),
                                         [](const CanvasCall& k) { return k.kind == CanvasCall::Kind::Begin3D; });
    // The half height is 0.5 at the starting zoom, and the half width is that times the 400/300
    // aspect, about 0.667.
    EXPECT_FLOAT_EQ(v0.coords[4], float(-400.0 / 300 * 0.5));
    EXPECT_FLOAT_EQ(v0.coords[7], 0.5f);
    // Three groups of angle and axis: polar 10 about x, azth 0 about y, roll 0 about z. Their
    // order matters, because rotations do not commute.
    EXPECT_EQ(v0.raw, (std::vector<double>{10, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    bool caption = false;
    for (const auto& k : c.calls)
        caption = caption || k.text == "POL(deg): 10.0,  AZTH(deg): 0.0  ROLL(deg): 0.0";
    EXPECT_TRUE(caption);
}

TEST(Scene3DView, SliceBitmapAlphaAndSigmoid) {
    TSlice s(AxisZ, 3, 1, 1, 1, 0, 0, lbDose);
    s.SetValueAtOffset(0, 0);
    s.SetValueAtOffset(1, 50);
    s.SetValueAtOffset(2, 100);
    ColorWindow w;
    ComputeColorWindow(w, 0, 100, 0, 100, false);
    TColorLUT grey;
    grey.FillGray();
    const auto plain = SliceToBitmap(&s, w, &grey, false);
    const auto sig = SliceToBitmap(&s, w, &grey, true);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->pixel(0, 0)[3], 0);
    EXPECT_EQ(plain->pixel(1, 0)[3], 120);
    // The index comes from ColorIndex, so the test holds for whatever rounding that uses; with the
    // grey table the plain pixel equals the index.
    const int idx = ColorIndex(w, 50);
    EXPECT_EQ(plain->pixel(1, 0)[0], idx);
    // The sigmoid is centred on index 90 with width 30: index 90 itself would give int(255 / 2) =
    // 127. The cast truncates, so rounding to nearest would break the match.
    EXPECT_EQ(sig->pixel(1, 0)[0], int(255 / (std::exp(-(idx - 90) / 30.0) + 1)));
    EXPECT_EQ(SliceToBitmap(nullptr, w, &grey, false), nullptr);
}

} // namespace
