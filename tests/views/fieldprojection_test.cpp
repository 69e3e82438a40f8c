// Field projections of the slice panel on the recording canvas: the beam fan
// cut by the depth slab of the shown plane.
#include "views/SliceView.h"

#include "model/Machine.h"
#include "model/Project.h"
#include "views/RecordingCanvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace voren;
using namespace voren::views;

namespace {

struct Box {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    bool empty() const { return x0 > x1; }
    void add(float x, float y) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
};

// A 200 x 200 panel over a 200 x 200 plane of a 200-plane volume with 1 cm
// voxels; the isocentre (0, 0, 0) lies at plane position (100, 100), plane 100.
struct FieldPanel {
    TProject project{"Demo", "Demo", "", 1, 2};
    TMachine linac{nullptr, 1, 2};
    SliceView v;
    std::unique_ptr<TSlice> ct;
    FieldPanel(Axes axis, double gantry, double planeIndex) {
        ct = std::make_unique<TSlice>(axis, 200, 200, 1, 1, 0, 0, lbCT);
        EXPECT_TRUE(linac.ResetFields(1));
        TField& f = linac.Field(0);
        f.Jaws.Move(5, 5, 5, 5);
        f.IsoPos = {0, 0, 0};
        f.Direction = {0, gantry, 0};
        f.weight = 1;
        v.Slice().Project = &project;
        v.SetClientSize(200, 200);
        ImageViewData& d = v.State().imgD;
        d.Axis = axis;
        d.pimage[size_t(axis)] = ct.get();
        d.Size3D = {200, 200, 200};
        d.Res3D = {1, 1, 1};
        d.Min3D = {-100, axis == AxisY ? 100.0 : -100.0, -100};
        d.iPos = {100, 100, planeIndex};
        v.SetImageViewPort(0, 0, 0, 0);
        v.FitViewport();
        v.State().fldd = {0, 0, &linac};
    }
    RecordingCanvas Draw() {
        RecordingCanvas c(200, 200);
        v.DrawFieldProjections(c);
        return c;
    }
};

Box FanBox(const RecordingCanvas& c, bool axis) {
    Box b;
    for (const CanvasCall& k : c.calls) {
        if (k.kind != CanvasCall::Kind::Outline3D || !k.fan) continue;
        if ((k.stippleFactor == 1 && k.stipplePattern == 0xF0F0) != axis) continue;
        for (size_t i = 0; i + 1 < k.coords.size(); i += 2) b.add(k.coords[i], k.coords[i + 1]);
    }
    return b;
}

} // namespace

TEST(FieldProjection, GantryZeroOnAxisZShowsTheJawsScaledByDepth) {
    // The beam runs along the depth of an AxisZ panel at gantry 0: plane 100
    // holds the isocentre (the 10 x 10 cm jaw square), plane 50 lies halfway to the source.
    {
        FieldPanel p(AxisZ, 0, 100);
        const RecordingCanvas c = p.Draw();
        const Box b = FanBox(c, false);
        ASSERT_FALSE(b.empty());
        EXPECT_NEAR(b.x0, 95, 0.1);
        EXPECT_NEAR(b.x1, 105, 0.1);
        EXPECT_NEAR(b.y0, 95, 0.1);
        EXPECT_NEAR(b.y1, 105, 0.1);
        // The slab: normalised depth 0.5 +- 0.008.
        const auto slab = std::find_if(c.calls.begin(), c.calls.end(),
                                       [](const CanvasCall& k) { return k.kind == CanvasCall::Kind::Slab; });
        ASSERT_NE(slab, c.calls.end());
        EXPECT_NEAR(slab->coords[0], -0.508, 1e-6);
        EXPECT_NEAR(slab->coords[1], -0.492, 1e-6);
        EXPECT_EQ(c.calls.back().kind, CanvasCall::Kind::Slab); // projection reset
        EXPECT_TRUE(c.calls.back().coords.empty());
        // Selected beam: opaque yellow fan; the central axis red and stippled through the isocentre.
        const Box axisBox = FanBox(c, true);
        ASSERT_FALSE(axisBox.empty());
        EXPECT_NEAR(axisBox.x0, 100, 0.1);
        EXPECT_NEAR(axisBox.y0, 100, 0.1);
    }
    {
        FieldPanel p(AxisZ, 0, 50);
        const Box b = FanBox(p.Draw(), false);
        ASSERT_FALSE(b.empty());
        EXPECT_NEAR(b.x1 - b.x0, 5, 0.2);
        EXPECT_NEAR(b.y1 - b.y0, 5, 0.2);
        EXPECT_NEAR((b.x0 + b.x1) / 2, 100, 0.1);
    }
    {
        // Beyond the isocentre the fan (source to jaws) is not cut.
        FieldPanel p(AxisZ, 0, 150);
        EXPECT_TRUE(FanBox(p.Draw(), false).empty());
    }
}

TEST(FieldProjection, GantryNinetyOnAxisZLiesInThePlane) {
    // Turned by 90 degrees the fan lies in the plane of the isocentre: a
    // triangle from the source, 100 cm away, to the 10 cm jaw edge at the isocentre.
    FieldPanel p(AxisZ, 90, 100);
    const Box b = FanBox(p.Draw(), false);
    ASSERT_FALSE(b.empty());
    EXPECT_NEAR(b.x1 - b.x0, 100, 0.5);
    EXPECT_TRUE(std::fabs(b.x0 - 100) < 0.5 || std::fabs(b.x1 - 100) < 0.5);
    EXPECT_NEAR(b.y0, 95, 0.2);
    EXPECT_NEAR(b.y1, 105, 0.2);
}

TEST(FieldProjection, EveryAxisCutsTheBeamAtTheIsocentre) {
    for (Axes axis : {AxisX, AxisY, AxisZ}) {
        for (double g : {0.0, 90.0}) {
            FieldPanel p(axis, g, 100);
            const RecordingCanvas c = p.Draw();
            const Box fan = FanBox(c, false);
            ASSERT_FALSE(fan.empty()) << axis << " " << g;
            // The isocentre's view position lies in the cut (or on its edge).
            EXPECT_LE(fan.x0, 100.1) << axis << " " << g;
            EXPECT_GE(fan.x1, 99.9) << axis << " " << g;
            EXPECT_LE(fan.y0, 100.1) << axis << " " << g;
            EXPECT_GE(fan.y1, 99.9) << axis << " " << g;
            // The cut is the jaw square (10 cm) or the fan's side (100 cm long).
            const float w = fan.x1 - fan.x0, h = fan.y1 - fan.y0;
            EXPECT_TRUE(std::fabs(std::max(w, h) - 10) < 0.5 || std::fabs(std::max(w, h) - 100) < 0.5)
                << axis << " " << g << " " << w << " x " << h;
        }
    }
}

TEST(FieldProjection, WeightBarsAndColours) {
    FieldPanel p(AxisZ, 90, 100);
    ASSERT_TRUE(p.linac.ResetFields(2));
    for (int i = 0; i < 2; ++i) {
        p.linac.Field(i).Direction = {0, 90, 0};
        p.linac.Field(i).weight = 1;
    }
    p.v.State().fldd.sF = 1;
    const RecordingCanvas c = p.Draw();
    int fans = 0, bars = 0, opaque = 0;
    for (const CanvasCall& k : c.calls) {
        if (k.kind != CanvasCall::Kind::Outline3D) continue;
        if (k.fan && k.stippleFactor == 0) {
            ++fans;
            if (k.color.a > 0.99f) ++opaque;
        }
        if (!k.fan) {
            ++bars;
            EXPECT_NEAR(k.color.a, 0x80 / 255.0, 1e-3); // first control point of its beam
            EXPECT_NEAR(k.color.g, 1, 1e-3);
        }
    }
    EXPECT_EQ(fans, 2);
    EXPECT_EQ(opaque, 1); // only the selected beam
    EXPECT_EQ(bars, 2);
    // A beam whose largest weight is 0 gets no bar.
    p.linac.Field(0).weight = 0;
    p.linac.Field(1).weight = 0;
    const RecordingCanvas z = p.Draw();
    EXPECT_EQ(std::count_if(z.calls.begin(), z.calls.end(),
                            [](const CanvasCall& k) { return k.kind == CanvasCall::Kind::Outline3D && !k.fan; }),
              0);
    // No linac: nothing.
    p.v.State().fldd.Linac = nullptr;
    EXPECT_TRUE(p.Draw().calls.empty());
}
