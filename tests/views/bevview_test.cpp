#include "views/BEVView.h"

#include "dose/CTVolume.h"
#include "model/Geometry.h"
#include "model/Machine.h"
#include "views/RecordingCanvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace voren;
using namespace voren::views;

namespace {

// A plan of three beams: two static fields, then a counter-clockwise arc of
// ten control points from 200 down to 110 degrees.
void MakePlan(TMachine& linac) {
    ASSERT_TRUE(linac.ResetFields(12));
    for (int32_t f = 0; f < 12; ++f) {
        TField& F = linac.Field(f);
        F.beamg = f < 2 ? f : 2;
        F.Direction = {0, f < 2 ? 90.0 * f : 200.0 - 10 * (f - 2), 0};
        F.weight = 0.5 + 0.01 * f;
        F.Jaws.Move(4, 5, 3, 6);
    }
    linac.nBeams = 3;
}

struct Msg {
    int32_t code, flag;
    double d1, d2, d3;
};

// A panel with a 100 x 80 CT, a counting stand-in for the DRR computation
// that makes a 64 x 48 picture of 0.6 cm pixels, and a message log.
struct Panel {
    TMachine linac{nullptr, 1, 2};
    std::unique_ptr<TCTVolume> ct;
    BEVView v;
    int computed = 0;
    std::vector<Msg> msgs;
    Panel() {
        MakePlan(linac);
        ct = std::make_unique<TCTVolume>("", "ct", TVolume::Bounds{-10, 10, -8, 8, -5, 5}, 20, 16, 10, lbCT, 0,
                                         TCTVolume::Margin::None);
        v.Compute = [this](const TCTVolume&, const TStrucVolume*, const T3DFPoint&, double, const T3DAngles&,
                           const DRRCfgArray&, std::unique_ptr<TSlice>& img, std::unique_ptr<TStrucSlice>&) {
            ++computed;
            img = std::make_unique<TSlice>(AxisZ, 64, 48, 0.6, 0.6, 0, 0, lbDose);
            for (int64_t i = 0; i < img->PixelCount(); ++i) img->SetValueAtOffset(i, double(i % 64) * 100);
            return ProcessResult{};
        };
        v.State().OnMouseAction = [this](const VORENMessage& m) {
            msgs.push_back({m.MsgCode, m.Param1, m.dParam1, m.dParam2, m.dParam3});
        };
        v.SetClientSize(400, 300);
        v.BEV().CTVol = ct.get();
        v.State().fldd.Linac = &linac;
        v.SetImageViewPort(8, 0);
    }
    std::vector<std::string> Texts(const RecordingCanvas& c) {
        std::vector<std::string> t;
        for (const auto& k : c.calls)
            if (k.kind == CanvasCall::Kind::Text) t.push_back(k.text);
        return t;
    }
};

TEST(BEVView, SixthControlPointOfCounterClockwiseThirdBeam) {
    Panel p;
    p.v.State().fldd.sF = 2;
    p.v.State().fldd.sCP = 7;
    p.v.UpdateDRR(false);
    EXPECT_EQ(p.v.CaptionText(), "F: 3, CP: 5, CCW, G: 150.0, W: 0.5700");
    EXPECT_TRUE(p.v.DRRMismatch());
    RecordingCanvas c(400, 300);
    p.v.Paint(c);
    const auto t = p.Texts(c);
    EXPECT_NE(std::find(t.begin(), t.end(), "The DRR does not match the field!"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "F: 3, CP: 5, CCW, G: 150.0, W: 0.5700"), t.end());
    // The first control point matches its DRR; a static beam has no direction.
    p.v.State().fldd.sCP = 2;
    EXPECT_FALSE(p.v.DRRMismatch());
    p.v.State().fldd = {1, 1, &p.linac};
    EXPECT_EQ(p.v.CaptionText(), "F: 2, CP: 0, G: 90.0, W: 0.5100");
    // During cine playback the warning is not shown.
    p.v.State().fldd = {2, 7, &p.linac};
    p.v.BEV().CineModeFlg = true;
    EXPECT_FALSE(p.v.DRRMismatch());
}

TEST(BEVView, PaintNeverComputesAndHiddenPanelComputesNothing) {
    Panel p;
    RecordingCanvas c(400, 300);
    p.v.Paint(c);
    EXPECT_EQ(p.computed, 0);
    p.v.BEV().Hidden = true;
    for (int32_t b = 0; b < 3; ++b) {
        p.v.State().fldd.sF = b;
        p.v.UpdateDRR(false);
        p.v.UpdateDRR(true);
    }
    EXPECT_EQ(p.computed, 0);
    c.calls.clear();
    p.v.Paint(c);
    EXPECT_TRUE(c.calls.empty());
    p.v.BEV().Hidden = false;
    p.v.UpdateDRR(false);
    p.v.UpdateDRR(false);
    EXPECT_EQ(p.computed, 1);
    p.v.UpdateDRR(true);
    EXPECT_EQ(p.computed, 2);
    // No CT: nothing computed, only the captions painted.
    p.v.BEV().CTVol = nullptr;
    p.v.State().fldd.sF = 0;
    p.v.UpdateDRR(false);
    EXPECT_EQ(p.computed, 2);
}

// The "Bone" DRR of a CT without bone (water in air) has no contrast: every
// line integral is 0. It is shown dark, air included, not as a white
// rectangle; a CT with bone shows the bone bright over dark air.
TEST(BEVView, BoneDRROfACTWithoutBoneStaysDark) {
    for (bool bone : {false, true}) {
        SCOPED_TRACE(bone ? "with bone" : "without bone");
        TMachine linac{nullptr, 1, 2};
        ASSERT_TRUE(linac.ResetFields(1));
        linac.Field(0).beamg = 0;
        linac.Field(0).IsoPos = {0, 0, 0};
        linac.nBeams = 1;
        // 20 x 16 x 20 voxels of 0.5 cm: air around a water box (stored CT numbers are HU + 1000).
        TCTVolume ct("", "ct", TVolume::Bounds{-5, 5, -4, 4, -5, 5}, 20, 16, 20, lbCT, 0, TCTVolume::Margin::None);
        for (int k = 0; k < 20; ++k)
            for (int j = 0; j < 16; ++j)
                for (int i = 0; i < 20; ++i) {
                    const bool inside = i >= 4 && i < 16 && k >= 4 && k < 16;
                    const bool spine = bone && i >= 9 && i < 11 && k >= 9 && k < 11;
                    ct.SetValueAtVoxel(i, j, k, int16_t(spine ? 1700 : inside ? 1000 : 0));
                }
        ct.SetMaxMin();
        BEVView v;
        ASSERT_EQ(v.DRRTName, dtpBones);
        v.SetClientSize(400, 300);
        v.BEV().CTVol = &ct;
        v.State().fldd.Linac = &linac;
        v.UpdateDRR(false);
        const TSlice* d = v.DRR();
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->sMax > d->sMin, bone);
        v.SetImageViewPort(0, 0);
        RecordingCanvas c(400, 300);
        v.Paint(c);
        // The window the panel drew with: every pixel of a flat DRR is black.
        const ColorWindow& w = v.State().ctWnd;
        EXPECT_EQ(ColorIndex(w, d->GetValueAtOffset(0)), 0) << "a corner ray crosses air only";
        if (!bone) {
            for (int64_t i = 0; i < d->PixelCount(); ++i) ASSERT_EQ(ColorIndex(w, d->GetValueAtOffset(i)), 0) << i;
        } else {
            EXPECT_EQ(ColorIndex(w, d->sMax), 255);
        }
    }
}

TEST(BEVView, TemplateChangeEmptiesTheCache) {
    Panel p;
    EXPECT_EQ(p.v.DRRTName, dtpBones);
    for (int32_t b = 0; b < 3; ++b) {
        p.v.State().fldd.sF = b;
        p.v.UpdateDRR(false);
    }
    EXPECT_EQ(p.v.CachedCount(), 3u);
    p.v.SetDRRTemplate(dtpBones, true); // the current one: nothing happens
    EXPECT_EQ(p.v.CachedCount(), 3u);
    EXPECT_EQ(p.computed, 3);
    p.v.SetDRRTemplate(dtpLung, false);
    EXPECT_EQ(p.v.CachedCount(), 0u);
    EXPECT_EQ(p.v.DRRTemplateCfg[0].CTmin, DRRTemplate(dtpLung)[0].CTmin);
    p.v.SetDRRTemplate(dtpSoft, true); // redraw computes the selected beam again
    EXPECT_EQ(p.v.CachedCount(), 1u);
    EXPECT_EQ(p.computed, 4);
}

TEST(BEVView, CacheHoldsAnyBeamIndexAndDropsTheLeastRecentlyUsed) {
    Panel p;
    ASSERT_TRUE(p.linac.ResetFields(140));
    for (int32_t b = 0; b < 140; ++b) {
        p.v.State().fldd.sF = b;
        p.v.UpdateDRR(false);
        if (b == 100) {
            p.v.State().fldd.sF = 0; // beam 0 used again: it stays
            p.v.UpdateDRR(false);
        }
    }
    EXPECT_EQ(p.v.CachedCount(), DRRCacheCapacity);
    EXPECT_TRUE(p.v.IsCached(139));
    EXPECT_TRUE(p.v.IsCached(0));
    EXPECT_FALSE(p.v.IsCached(1));
    EXPECT_EQ(p.computed, 140);
    p.v.State().fldd.sF = 139;
    ASSERT_NE(p.v.DRR(), nullptr);
    EXPECT_EQ(p.v.DRR()->Wdt, 64);
}

TEST(BEVView, ImageAndScreenAreInverse) {
    Panel p;
    p.v.UpdateDRR(false);
    for (const Image2DTransform t : {Image2DTransform{1, 0, 0}, {2.5, 17, -9}, {0.4, -3, 40}}) {
        p.v.ImgTRF() = t;
        p.v.SetMapViewPort();
        for (const T2DFPoint q : {T2DFPoint{0, 0}, {63.5, 1}, {12.25, 40.75}}) {
            const T2DFPoint s = p.v.ImageToScreen(q);
            const T2DFPoint back = p.v.ScreenToImage(s);
            EXPECT_NEAR(back.X, q.X, 1e-9);
            EXPECT_NEAR(back.Y, q.Y, 1e-9);
        }
    }
    // Unzoomed, the image spans the view port.
    p.v.ImgTRF() = {1, 0, 0};
    p.v.SetMapViewPort();
    EXPECT_DOUBLE_EQ(p.v.ImageToScreen({0, 0}).X, 8);
    EXPECT_DOUBLE_EQ(p.v.ImageToScreen({64, 48}).X, 392);
    EXPECT_DOUBLE_EQ(p.v.ImageToScreen({64, 48}).Y, 300);
}

TEST(BEVView, MouseFlagsAndIsocentrePressOutsideTheDRR) {
    Panel p;
    p.v.UpdateDRR(false);
    const struct {
        DispStates st;
        int x, y;
        int32_t flag;
    } cases[] = {{dsZoom, 50, 50, mflag::Zoom},       {dsPan, 50, 50, mflag::Pan},
                 {dsWindow, 50, 50, mflag::Window},   {dsIdle, 50, 50, mflag::None},
                 {dsIsoNav, 200, 150, mflag::IsoNav}, {dsIsoNav, 3, 150, mflag::None}};
    for (const auto& k : cases) {
        p.msgs.clear();
        p.v.State().dstate = k.st;
        p.v.MouseDown(MouseButton::Left, k.x, k.y, 900, 900);
        ASSERT_EQ(p.msgs.size(), 1u);
        EXPECT_EQ(p.msgs[0].code, 1044);
        EXPECT_EQ(p.msgs[0].flag, k.flag) << k.st << " " << k.x;
        EXPECT_EQ(p.msgs[0].d1, k.x);
        p.v.MouseMove(k.x + 3, k.y + 2);
        ASSERT_EQ(p.msgs.size(), 2u);
        EXPECT_EQ(p.msgs[1].code, 1045);
        EXPECT_EQ(p.msgs[1].flag, k.flag);
        EXPECT_EQ(p.msgs[1].d2, k.flag == mflag::Window ? 4.0 : 2.0);
        p.v.MouseUp(MouseButton::Left);
        ASSERT_EQ(p.msgs.size(), 3u);
        EXPECT_EQ(p.msgs[2].code, 1046);
        EXPECT_EQ(p.msgs[2].flag, k.flag == mflag::IsoNav ? mflag::IsoNav : mflag::None);
        EXPECT_EQ(p.v.State().dstate, dsIdle);
    }
    p.msgs.clear();
    p.v.MouseDown(MouseButton::Right, 10, 10, 700, 800);
    ASSERT_EQ(p.msgs.size(), 1u);
    EXPECT_EQ(p.msgs[0].flag, mflag::Context);
    EXPECT_EQ(p.msgs[0].d1, 700);
    p.v.MouseUp(MouseButton::Right); // no left press: no report
    EXPECT_EQ(p.msgs.size(), 1u);
}

size_t CountStrips(const RecordingCanvas& c, ARGB colour) {
    size_t n = 0;
    for (const auto& k : c.calls)
        if (k.kind == CanvasCall::Kind::Strip && k.color == ARGBToColorVector(colour)) ++n;
    return n;
}

TEST(BEVView, LeavesOnlyWithinTheWidthTable) {
    Panel p;
    p.v.UpdateDRR(false);
    TMLC& mlc = p.linac.Field(0).MLC;
    mlc.NLeaves = 60; // leaves 41..60 lie beyond the table of code 1 (40 leaves)
    const struct {
        int32_t code;
        size_t outlines;
    } cases[] = {{1, 80}, {999, 0}, {200, 80}};
    for (const auto& k : cases) {
        mlc.Code = k.code;
        RecordingCanvas c(400, 300);
        p.v.Paint(c);
        EXPECT_EQ(CountStrips(c, 0x906660FC), k.outlines) << k.code;
    }
    // Solid leaves: fills and light outlines; none while the isocentre is dragged.
    mlc.Code = 1;
    p.v.BEV().solidMLCFlg = true;
    RecordingCanvas c(400, 300);
    p.v.Paint(c);
    EXPECT_EQ(CountStrips(c, 0x9066FCFC), 80u);
    p.v.NavigateFlg = true;
    c.calls.clear();
    p.v.Paint(c);
    EXPECT_EQ(CountStrips(c, 0x9066FCFC), 0u);
}

TEST(BEVView, JawLineAndShadesFollowTheJaws) {
    Panel p;
    p.v.UpdateDRR(false);
    p.v.BEV().ShowJawFlg = true;
    RecordingCanvas c(400, 300);
    p.v.Paint(c);
    // The opening: x1 4, x2 5, y1 3, y2 6 cm; 1 cm = 1.5 / 0.6 = 2.5 DRR pixels, each
    // 384 / 64 screen pixels wide and 300 / 48 high.
    const CanvasCall* open = nullptr;
    int shades = 0;
    for (const auto& k : c.calls) {
        if (k.kind == CanvasCall::Kind::Strip && k.color == ARGBToColorVector(0x90FF0000)) open = &k;
        if (k.kind == CanvasCall::Kind::Fill && (k.color == ARGBToColorVector(0xF0403060) ||
                                                 k.color == ARGBToColorVector(0xE0262046)))
            ++shades;
    }
    EXPECT_EQ(shades, 4);
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(open->coords.size(), 10u);
    const double cx = 200, cy = 150, s = 2.5 * 6, t = 2.5 * 6.25;
    EXPECT_NEAR(open->coords[0], cx - 4 * s, 1e-3);
    EXPECT_NEAR(open->coords[1], cy - 3 * t, 1e-3);
    EXPECT_NEAR(open->coords[4], cx + 5 * s, 1e-3);
    EXPECT_NEAR(open->coords[5], cy + 6 * t, 1e-3);
    // Collimator 90 turns the opening a quarter turn counter-clockwise.
    p.linac.Field(0).Direction.C = 90;
    c.calls.clear();
    p.v.Paint(c);
    for (const auto& k : c.calls)
        if (k.kind == CanvasCall::Kind::Strip && k.color == ARGBToColorVector(0x90FF0000)) open = &k;
    EXPECT_NEAR(open->coords[0], cx + 3 * s, 1e-3);
    EXPECT_NEAR(open->coords[1], cy - 4 * t, 1e-3);
}

TEST(BEVView, DRRBitmapIsOpaqueGreyWithTransparentMargins) {
    TSlice s(AxisZ, 4, 2, 1, 1, 0, 0, lbDose);
    for (int i = 0; i < 8; ++i) s.SetValueAtOffset(i, i * 100.0);
    ColorWindow w;
    ComputeColorWindow(w, 0, 700, 0, 100, true); // wide
    ComputeColorWindow(w, 0, 0, 100, 600, false);
    const auto bmp = DRRToBitmap(s, w, {2, 1, 8, 4}, false); // margins 2 * 4 / 8 * 2 = 2 and 2 * 2 / 4 * 1 = 1
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->width, 6);
    EXPECT_EQ(bmp->height, 3);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(bmp->pixel(0, y)[3], 0) << y; // margin
    for (int x = 0; x < 6; ++x) EXPECT_EQ(bmp->pixel(x, 2)[3], 0) << x;  // the margin row below
    // DRR row 0 (the detector's -y) is the picture's top row, so that the
    // picture is seen from the source; values at or below tmin are black yet opaque.
    const uint8_t* low = bmp->pixel(1, 0);
    EXPECT_EQ(low[3], 255);
    EXPECT_EQ(low[0], ColorIndex(w, 0));
    const uint8_t* high = bmp->pixel(4, 1);
    EXPECT_EQ(high[0], ColorIndex(w, 700));
    EXPECT_EQ(high[3], 255);
    const auto inv = DRRToBitmap(s, w, {2, 1, 8, 4}, true);
    EXPECT_EQ(inv->pixel(4, 1)[0], 255 - ColorIndex(w, 700));
    TSlice empty(AxisZ, 0, 0, 1, 1, 0, 0, lbDose);
    EXPECT_EQ(DRRToBitmap(empty, w, {0, 0, 1, 1}, false), nullptr);
}

TEST(BEVView, StructureBitmapBlendsActiveStructures) {
    TStrucSlice s(AxisZ, 5, 5, 1, 1, 0, 0);
    // Structure 0 fills the inner 3 x 3; structure 1 the centre; structure 2 (inactive) one corner.
    for (int r = 1; r < 4; ++r)
        for (int c = 1; c < 4; ++c) s.masks()[r * 5 + c] |= 1;
    s.masks()[2 * 5 + 2] |= 2;
    s.masks()[4] |= 2; // and DRR row 0, column 4: the picture's top right
    s.masks()[0] |= 4;
    StructList items{};
    items[0].IsActive = true;
    items[0].ColorR = 200;
    items[1].IsActive = true;
    items[1].ColorG = 100;
    items[2].IsActive = false;
    items[2].ColorB = 255;
    const auto bmp = StructureDRRToBitmap(s, items, 3, {0, 0, 5, 5});
    ASSERT_NE(bmp, nullptr);
    ASSERT_EQ(bmp->width, 5);
    const auto px = [&](int c, int r) { return bmp->pixel(c, r); }; // laid out as the DRR
    EXPECT_EQ(px(1, 1)[0], 200); // outline of structure 0: its full colour
    EXPECT_EQ(px(1, 1)[3], 180);
    // The centre: inside structure 0 (half of 200), then the outline of structure 1 replaces it.
    EXPECT_EQ(px(2, 2)[0], 0);
    EXPECT_EQ(px(2, 2)[1], 100);
    EXPECT_EQ(px(0, 0)[3], 0); // inactive only: black, transparent
    EXPECT_EQ(px(4, 4)[3], 0); // no structure
    EXPECT_EQ(px(4, 0)[1], 100);
    EXPECT_EQ(px(4, 0)[3], 180);
}

// A CT of water with one dense bead: the DRR of a field at collimator 90 and
// couch 20 is taken, the isocentre dragged onto the bead's shadow and the
// DRR taken again at the shifted isocentre: the bead now lies under the centre.
TEST(BEVView, IsocentreDragBringsThePointUnderTheCentre) {
    Panel p;
    p.v.Compute = ComputeDRR;
    const int n = 40;
    p.ct = std::make_unique<TCTVolume>("", "ct", TVolume::Bounds{-10, 10, -10, 10, -10, 10}, n, n, n, lbCT, 0,
                                       TCTVolume::Margin::None);
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const bool bead = std::abs(i - 27) <= 1 && std::abs(j - 14) <= 1 && std::abs(k - 22) <= 1;
                p.ct->ct()[i + j * n + k * n * n] = int16_t(bead ? 3000 : 1000);
            }
    p.ct->SetMaxMin();
    p.v.BEV().CTVol = p.ct.get();
    p.v.SetDRRTemplate(dtpNone, false);
    for (int32_t f = 0; f < p.linac.nFields(); ++f) {
        p.linac.Field(f).IsoPos = {0, 0, 0};
        p.linac.Field(f).Direction = {90, 30, 20};
    }
    p.v.UpdateDRR(true);
    const TSlice* d = p.v.DRR();
    ASSERT_NE(d, nullptr);
    const auto brightest = [](const TSlice& s) {
        int best = 0;
        for (int i = 1; i < s.PixelCount(); ++i)
            if (s.GetValueAtOffset(i) > s.GetValueAtOffset(best)) best = i;
        return T2DFPoint{double(best % s.Wdt) + 0.5, double(best / s.Wdt) + 0.5};
    };
    const T2DFPoint bead = brightest(*d);
    EXPECT_GT(std::hypot(bead.X - d->Wdt / 2.0, bead.Y - d->Hgt / 2.0), 5); // off-centre at first
    p.v.SetImageViewPort(0, 0);
    p.v.ImgTRF() = {1.5, 12, -7};
    p.v.SetMapViewPort();
    const T2DFPoint centre = p.v.ImageToScreen({d->Wdt / 2.0, d->Hgt / 2.0});
    // Where the picture shows the bead: DRR row 0 at its top, image y upwards.
    const T2DFPoint target = p.v.ImageToScreen({bead.X, d->Hgt - bead.Y});
    p.v.State().dstate = dsIsoNav;
    p.v.MouseDown(MouseButton::Left, int(std::lround(centre.X)), 300 - int(std::lround(centre.Y)), 0, 0);
    p.v.MouseMove(int(std::lround(target.X)), 300 - int(std::lround(target.Y)));
    p.msgs.clear();
    p.v.MouseUp(MouseButton::Left);
    ASSERT_EQ(p.msgs.size(), 1u);
    ASSERT_EQ(p.msgs[0].flag, mflag::IsoNav);
    for (int32_t f = 0; f < p.linac.nFields(); ++f)
        p.linac.Field(f).IsoPos = {p.msgs[0].d1, p.msgs[0].d2, p.msgs[0].d3};
    p.v.UpdateDRR(true);
    const TSlice* d2 = p.v.DRR();
    ASSERT_NE(d2, nullptr);
    const T2DFPoint now = brightest(*d2);
    EXPECT_LE(std::hypot(now.X - d2->Wdt / 2.0, now.Y - d2->Hgt / 2.0), 2.0)
        << now.X << " " << now.Y << " of " << d2->Wdt << " x " << d2->Hgt;
}

} // namespace
