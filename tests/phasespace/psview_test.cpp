// The phase-space window's Qt-free parts: the map panel, the curve panel's
// series and axes, the window's layout, focus, zoom, rings, maps and the
// distribution text pages.
#include "model/Format.h"
#include "phasespace/AnalysisLayout.h"
#include "phasespace/MapView.h"
#include "phasespace/PSFWindowModel.h"
#include "support/iaea_generator.h"
#include "support/testsupport.h"
#include "views/RecordingCanvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace voren;
using namespace voren::phasespace;
namespace gen = vtest::iaea;

namespace {

std::unique_ptr<TSlice> flatMap(int w, int h, double bin, double v) {
    auto s = std::make_unique<TSlice>(AxisX, w, h, bin, bin, w / 2, h / 2, lbDose);
    for (int64_t i = 0; i < s->PixelCount(); ++i) s->SetValueAtOffset(i, v);
    s->SetMaxMin();
    return s;
}

// An analysis of a generated file with the window's layout.
std::shared_ptr<TAnalysis> analysed(const vtest::TempDir& dir, double R2, double RBin) {
    const gen::Layout L = gen::Layout::Linac();
    gen::GenOptions o;
    o.histories = 5000;
    o.seed = 11;
    gen::WritePair(dir.path(), "ps", L, gen::Generate(L, o));
    std::shared_ptr<TAnalysis> a(TAnalysis::Create(dir.path(), "ps").release());
    a->iSetup.R2 = R2;
    a->iSetup.RBin = RBin;
    BuildDistributions(*a);
    a->DoAnalyze();
    return a;
}

struct Sink {
    std::vector<VORENMessage> got;
    VORENNotifyProc proc() {
        return [this](const VORENMessage& m) { got.push_back(m); };
    }
};

} // namespace

TEST(PSMapView, ColourWindowOfFlatMaps) {
    struct Case {
        double v, wmin, wmax;
    } cases[] = {{0, 0, 100}, {3, -497, 3}};
    for (const Case& c : cases) {
        auto m = flatMap(11, 11, 0.2, c.v);
        TMapView p;
        p.SetImage(m.get());
        EXPECT_DOUBLE_EQ(p.State().dosWnd.wmin, c.wmin);
        EXPECT_DOUBLE_EQ(p.State().dosWnd.wmax, c.wmax);
    }
}

TEST(PSMapView, LevelsAtTheWindowEnds) {
    auto m = flatMap(3, 1, 1, 0);
    m->SetValueAtOffset(0, 2);  // the lowest positive value: level 1 when the window starts there
    m->SetValueAtOffset(1, 0);  // black
    m->SetValueAtOffset(2, 10); // top
    m->SetMaxMin();
    TMapView p;
    p.SetClientSize(3, 1);
    p.State().ColorTable = nullptr;
    p.SetImage(m.get());
    p.SetDoseWindow(20, 100, false); // window 2..10
    p.SetImage(m.get());
    p.SetImageViewPort(0, 0, 3, 1);
    auto bmp = p.RenderImage();
    ASSERT_TRUE(bmp);
    ASSERT_EQ(bmp->width, 3);
    EXPECT_EQ(bmp->pixel(0, 0)[0], 1);
    EXPECT_EQ(bmp->pixel(1, 0)[3], 0);
    EXPECT_EQ(bmp->pixel(2, 0)[0], 255);
}

TEST(PSMapView, ZoomedViewportAndCoordinates) {
    auto m = flatMap(101, 101, 0.2, 1);
    TMapView p;
    p.SetClientSize(400, 300);
    p.SetImage(m.get());
    const TFit f = FitMap(101, 101, 400, 300);
    p.SetImageViewPort(f.L, f.T, f.W, f.H);
    p.iTr.zf = 2;
    p.ZoomViewport();
    EXPECT_EQ(p.mVp.L, 200);
    EXPECT_EQ(p.mVp.T, 150);
    EXPECT_EQ(p.mVp.W, 800);
    EXPECT_EQ(p.mVp.H, 600);
    p.iTr.zf = 1;
    p.ZoomViewport();
    // Round trip and the half cell before the first column still in column 0.
    const T2DFPoint s = p.ImageToScreen({12.5, 40.5});
    const T2DFPoint b = p.ScreenToImage(s);
    EXPECT_NEAR(b.X, 12.5, 1e-9);
    EXPECT_NEAR(b.Y, 40.5, 1e-9);
    EXPECT_TRUE(p.InsideImage({-0.5, 3}));
    EXPECT_FALSE(p.InsideImage({-1.0, 3}));
    EXPECT_FALSE(p.InsideImage({101, 3}));
}

TEST(PSMapView, AxesTicksRingsAndOverlay) {
    auto m = flatMap(101, 101, 0.2, 1);
    TMapView p;
    p.SetClientSize(303, 303);
    p.dSetup.R2 = 5;
    p.dSetup.RBin = 1;
    p.sRing = 2; // the third ring: circles of 2 and 3 cm
    p.ProjectId = "P1";
    p.SetImage(m.get());
    p.SetImageViewPort(0, 0, 101, 101);
    RecordingCanvas c(303, 303);
    p.Paint(c);
    // Axes: the first two segments cross at the centre of cell (50, 50).
    const CanvasCall* axes = nullptr;
    int strips2 = 0, strips1 = 0;
    for (const CanvasCall& k : c.calls) {
        if (k.kind == CanvasCall::Kind::Lines && !axes) axes = &k;
        if (k.kind == CanvasCall::Kind::Strip) (k.width == 2 ? strips2 : strips1) += 1;
    }
    ASSERT_TRUE(axes);
    const T2DFPoint mid = p.ImageToScreen({50.5, 50.5});
    EXPECT_NEAR(axes->coords[1], 303 - mid.Y, 1e-3);
    EXPECT_NEAR(axes->coords[4], mid.X, 1e-3);
    // 2 axes, fine ticks 0..20 and coarse 0..10 on both sides of both axes.
    EXPECT_EQ(axes->coords.size() / 4, 2u + 2 * 2 * 21 + 2 * 2 * 11);
    EXPECT_EQ(strips2, 2);
    EXPECT_EQ(strips1, 3);
    ASSERT_GE(p.OvLines.size(), 7u);
    EXPECT_EQ(p.OvLines[0], " P1");
    EXPECT_EQ(p.OvLines[1], " Particle distribution");
    EXPECT_EQ(p.OvLines[2], " 101 x 101 bins, size: [0.20,0.20] cm");
    EXPECT_EQ(p.OvLines[5], " 5 rings [0.00,5.00] cm");
    EXPECT_EQ(p.OvLines[6], " zoom:  1.00");
}

TEST(PSMapView, PointerReadOutIsThePositionAndValueOfTheCellUnderThePointer) {
    // 20 x 10 cells of 0.2 x 0.5 cm, cell (i, r) holding 1000 (i + 1) + r + 1,
    // shown at two pixels per cell: pixel (15, 7) is cell position (7.5, 3.5).
    auto m = std::make_unique<TSlice>(AxisX, 20, 10, 0.2, 0.5, 10, 5, lbDose);
    for (int r = 0; r < 10; ++r)
        for (int i = 0; i < 20; ++i) m->SetValueAtOffset(r * 20 + i, 1000.0 * (i + 1) + r + 1);
    m->SetMaxMin();
    TMapView p;
    p.SetClientSize(40, 20);
    p.FType = ftEnergy;
    p.dSetup.x1 = -2;
    p.dSetup.y1 = -2.5;
    p.SetImage(m.get());
    p.SetImageViewPort(0, 0, 20, 10);
    p.ZoomViewport();
    p.MouseMove(15, 7);
    RecordingCanvas c(40, 20);
    p.Paint(c);
    ASSERT_EQ(p.OvLines.size(), 9u);
    EXPECT_EQ(p.OvLines[7], " X: -0.50 cm  Y: -0.75 cm");
    EXPECT_EQ(p.OvLines[8], " 8.0040E+003 [MeV per history/cm^2]"); // cell (7, 3)
}

TEST(PSMapView, MouseProtocol) {
    auto m = flatMap(101, 101, 0.2, 1);
    TMapView p;
    Sink sink;
    p.SetClientSize(101, 101);
    p.State().OnMouseAction = sink.proc();
    p.State().Tag = 1;
    p.SetImage(m.get());
    p.SetImageViewPort(0, 0, 101, 101);
    p.ZoomViewport();
    p.MouseDown(views::MouseButton::Left, 30, 40, 0, 0);
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0].MsgCode, msg::MouseDown);
    EXPECT_EQ(sink.got[0].Param1, 8);
    EXPECT_EQ(sink.got[0].Param2, 1);
    EXPECT_NEAR(sink.got[0].dParam1, 30, 1e-9);
    p.MouseUp(views::MouseButton::Left);
    EXPECT_EQ(sink.got.back().MsgCode, msg::MouseUp);
    p.State().dstate = views::dsZoom;
    p.MouseDown(views::MouseButton::Right, 5, 5, 500, 600);
    EXPECT_EQ(sink.got.back().Param1, 4);
    EXPECT_EQ(sink.got.back().dParam1, 500);
    EXPECT_EQ(p.State().dstate, views::dsZoom); // still armed
    p.MouseDown(views::MouseButton::Left, 50, 50, 0, 0);
    EXPECT_EQ(sink.got.back().Param1, 16);
    p.MouseMove(50, 40);
    EXPECT_EQ(sink.got.back().MsgCode, msg::MouseMove);
    EXPECT_EQ(sink.got.back().Param1, 16);
    EXPECT_EQ(sink.got.back().dParam2, -10);
    p.MouseUp(views::MouseButton::Left);
    EXPECT_EQ(p.State().dstate, views::dsNavigate);
    // Without a map a left press reports flag 0.
    TMapView q;
    q.State().OnMouseAction = sink.proc();
    q.MouseDown(views::MouseButton::Left, 5, 5, 0, 0);
    EXPECT_EQ(sink.got.back().Param1, 0);
}

TEST(PSWindowModel, LayoutMaximiseRestore) {
    TPSFWindowModel w;
    const TMargins m{0, 0, 170, 156};
    auto cells = w.Layout(1000, 756, m);
    EXPECT_EQ(cells[0], (TPanelRect{0, 0, 276, 300}));
    EXPECT_EQ(cells[2], (TPanelRect{552, 0, 276, 300}));
    EXPECT_EQ(cells[4], (TPanelRect{276, 300, 276, 300}));
    const TPanelRect max = w.Maximize(4, cells[4], 1000, 756, m);
    EXPECT_EQ(max, (TPanelRect{0, 0, 830, 600}));
    // A resize while maximised: the slot keeps the working area, its cell follows the size.
    cells = w.Layout(1200, 856, m);
    EXPECT_EQ(cells[4], (TPanelRect{0, 0, 1030, 700}));
    EXPECT_EQ(w.Restore(4), (TPanelRect{343, 350, 343, 350}));
    EXPECT_TRUE(w.Normal[4]);
}

TEST(PSWindowModel, ZoomFocusRingsAndCaptions) {
    struct Z {
        double zf, dy, want;
    } zs[] = {{1, -10, 1.1}, {1, 10, 0.9}, {0.25, 10, 0.2}, {4.95, -10, 5}, {0.2, 5, 0.2}};
    for (const Z& z : zs) EXPECT_NEAR(DraggedZoom(z.zf, z.dy), z.want, 1e-12) << z.zf << " " << z.dy;
    TPSFWindowModel w;
    EXPECT_EQ(w.FocusedPanel(), 0);
    EXPECT_FALSE(w.SetFocusPanel(0, false));
    EXPECT_TRUE(w.SetFocusPanel(4, false));
    EXPECT_EQ(w.FocusedPanel(), 4);
    EXPECT_EQ(RingLabel(1, 0, 5), "1 [0.000-5.000]");
    EXPECT_EQ(RingLabel(3, 0, 0.5), "3 [1.000-1.500]");
    w.SetGraphMode(cmProfile);
    EXPECT_EQ(w.Captions[3], "  ELECTRONS - PROFILES");
    w.SetGraphMode(cmAngle);
    EXPECT_EQ(w.Captions[5], "  POSITRONS - ANGLE DISTRIBUTION");
    const TFit f = FitMap(101, 101, 400, 300);
    EXPECT_NEAR(f.L, 50, 1e-9);
    EXPECT_NEAR(f.T, 0, 1e-9);
    EXPECT_NEAR(f.W, 300, 1e-9);
}

TEST(PSWindowModel, MapsRingsAndCurves) {
    vtest::TempDir dir;
    TPSFWindowModel w;
    w.AnEngine = analysed(dir, 7.5, 0.5);
    w.IsOn = true;
    EXPECT_EQ(w.Rings(), 15);
    EXPECT_FALSE(w.SetRing(0));
    EXPECT_FALSE(w.SetRing(16));
    EXPECT_TRUE(w.SetRing(15));
    EXPECT_EQ(w.RingText(), "15 [7.000-7.500]");
    ASSERT_TRUE(w.BuildMaps());
    const TSlice& map = *w.maps[1][1];
    EXPECT_EQ(map.Wdt, 101);
    EXPECT_EQ(map.GetValueAt(12, 40), w.AnEngine->Prob2D[4]->GetValueAt(12, 40));
    EXPECT_EQ(w.mapsig[0][2]->GetValueAt(50, 51), w.AnEngine->Prob2D[2]->GetSTUValueAt(50, 51));

    TCurveModel c;
    c.Type = 1;
    c.PSFEngine = w.AnEngine.get();
    c.dSetup = w.AnEngine->iSetup;
    c.image = w.maps[0][1].get();
    c.imagesig = w.mapsig[0][1].get();
    c.iPos = {12.3, 40.7};
    ASSERT_TRUE(c.Force2Update());
    EXPECT_EQ(c.nRings, 15);
    // Profiles through cell (12, 40).
    const auto& px = c.Series[TCurveModel::kProfileX].Points;
    ASSERT_EQ(px.size(), 101u);
    EXPECT_NEAR(px[0].x, -10.1, 1e-9);
    EXPECT_EQ(px[7].y, c.image->GetValueAt(7, 40));
    EXPECT_EQ(c.Series[TCurveModel::kProfileY].Points[33].y, c.image->GetValueAt(12, 33));
    EXPECT_TRUE(c.Series[TCurveModel::kProfileXSig].Points.empty());
    c.BeforeDraw(false);
    EXPECT_EQ(c.Axes.LeftTitle, "particle per history/cm2 ");
    EXPECT_NEAR(c.Axes.Maximum, 1.1 * std::max(c.Profiles[0]->doseMax, c.Profiles[1]->doseMax), 1e-12);

    // All rings of the energy distribution: 15 curves, the current one bright.
    c.ChartMode = cmEnergy;
    c.ShowAllFlg = true;
    c.sRing = 14;
    ASSERT_TRUE(c.Force2Update());
    double lo = 1e30, hi = -1e30;
    for (int i = 0; i < 15; ++i) {
        const auto& s = c.Series[static_cast<size_t>(TCurveModel::kEnergy0 + i)];
        EXPECT_EQ(s.Title, "Energy distribution");
        EXPECT_FALSE(s.Points.empty());
        EXPECT_EQ(s.Colour, i == 14 ? TCurveModel::kEnergyCurrent : TCurveModel::kEnergyOther);
        lo = std::min(lo, c.EnergyOf(i)->dMin);
        hi = std::max(hi, c.EnergyOf(i)->dMax);
    }
    EXPECT_TRUE(c.Series[TCurveModel::kProfileX].Points.empty());
    c.BeforeDraw(false);
    EXPECT_EQ(c.Axes.BottomTitle, "Energy [MeV]");
    EXPECT_DOUBLE_EQ(c.Axes.Minimum, lo);
    EXPECT_DOUBLE_EQ(c.Axes.Maximum, hi + 0.1 * hi);
    c.LogScaleFlg = true;
    c.BeforeDraw(false);
    EXPECT_LE(c.Axes.Maximum, 1.0);
    EXPECT_GE(c.Axes.Minimum, 1e-10);
    EXPECT_TRUE(c.Axes.Logarithmic);
    c.BeforeDraw(true);
    EXPECT_FALSE(c.Axes.Fixed);

    c.ChartMode = cmRProfile;
    c.ShowSigFlg = true;
    ASSERT_TRUE(c.Force2Update());
    EXPECT_EQ(c.Series[TCurveModel::kRadial].Points.size(), 101u);
    EXPECT_EQ(c.Series[TCurveModel::kRadialSig].Points.size(), 101u);
    c.BeforeDraw(false);
    EXPECT_EQ(c.Axes.LeftTitle, "MeV per history/cm2");
    EXPECT_EQ(c.Axes.BottomTitle, "Radius [cm]");

    TCurveModel none;
    EXPECT_FALSE(none.Force2Update());
}

// The labels say what the numbers are: integrated over what the label divides
// by, the energy and angular distributions of a ring give its particles per
// history (the ring's statistics).
TEST(PSCurveModel, DistributionLabelsMatchTheirValues) {
    vtest::TempDir dir;
    auto a = analysed(dir, 10, 5);
    TCurveModel c;
    c.Type = 1;
    c.PSFEngine = a.get();
    c.dSetup = a->iSetup;
    for (int32_t ring = 0; ring < 2; ++ring) {
        SCOPED_TRACE(ring);
        c.sRing = ring;
        const TSingleStats& S = a->Statistics[static_cast<size_t>(ring)]->Stats.Prim;
        const double perHistory = S.tWeight[1] / S.shCount;
        ASSERT_GT(perHistory, 0);
        TProbDistrib& e = *a->Prob1D[static_cast<size_t>(3 * EnergyEntry(ring) + 1)];
        TProbDistrib& t = *a->Prob1D[static_cast<size_t>(3 * AngleEntry(ring) + 1)];
        const double area = M_PI * (e.dSetup.R2 * e.dSetup.R2 - e.dSetup.R1 * e.dSetup.R1);
        // Energy: per MeV and cm2.
        double sum = 0;
        for (int32_t i = 0; i < e.MaxCount; ++i) sum += e.GetValueAt(i) * e.dSetup.EBin * area;
        EXPECT_NEAR(sum, perHistory, 1e-9 * perHistory);
        c.ChartMode = cmEnergy;
        c.BeforeDraw(false);
        EXPECT_EQ(c.Axes.LeftTitle, "1/(MeV cm2) per history ");
        std::vector<std::string> text;
        e.Textify(text);
        EXPECT_NE(std::find(text.begin(), text.end(), "# [MeV]           [1/(MeV cm2)]"), text.end());
        // Angle, cosine bands: per steradian, no area.
        ASSERT_EQ(t.dSetup.normType, ntCosine);
        sum = 0;
        for (int32_t i = 0; i < t.MaxCount; ++i) {
            const double t0 = (t.dSetup.Theta1 + i * t.dSetup.ABin) * M_PI / 180, t1 = t0 + t.dSetup.ABin * M_PI / 180;
            sum += t.GetValueAt(i) * 2 * M_PI * (std::cos(t0) - std::cos(t1));
        }
        EXPECT_NEAR(sum, perHistory, 1e-9 * perHistory);
        c.ChartMode = cmAngle;
        c.BeforeDraw(false);
        EXPECT_EQ(c.Axes.LeftTitle, "1/sr per history ");
        // Per degree.
        t.ReNormalize(ntDensity);
        sum = 0;
        for (int32_t i = 0; i < t.MaxCount; ++i) sum += t.GetValueAt(i) * t.dSetup.ABin;
        EXPECT_NEAR(sum, perHistory, 1e-9 * perHistory);
        c.BeforeDraw(false);
        EXPECT_EQ(c.Axes.LeftTitle, "1/deg per history ");
        t.ReNormalize(ntCosine);
    }
}

TEST(PSWindowModel, DistributionPagesAndSaving) {
    vtest::TempDir dir;
    auto a = analysed(dir, 5, 5);
    const std::array<const TProbDistrib*, 3> P = {a->Prob1D[0].get(), a->Prob1D[1].get(), a->Prob1D[2].get()};
    const auto pages = DistributionPages(a.get(), P, "ID7", "Name", "1.2.3.4");
    for (int k = 0; k < 3; ++k) {
        const auto& L = pages[static_cast<size_t>(k)];
        ASSERT_GT(L.size(), 10u);
        EXPECT_EQ(L[0], "# VOREN version 1.2.3.4");
        EXPECT_EQ(L[1], "# ");
        EXPECT_EQ(L[2], "# Project ID  : ID7");
        EXPECT_EQ(L[3], "# Project Name: Name");
    }
    EXPECT_NE(std::find(pages[2].begin(), pages[2].end(), "# Kind of particle considered in the analysis  : Positron"),
              pages[2].end());
    const auto none = DistributionPages(nullptr, P, "", "", "");
    EXPECT_EQ(none[1], std::vector<std::string>{"ERROR: Unable to find the probability distributions"});
    const auto file = dir.path() / "e.dat";
    ASSERT_TRUE(SaveDistrib(file.string(), {"a", "b"}, nullptr));
    EXPECT_EQ(vtest::readFile(file), "a\r\nb\r\n");
    std::string err;
    EXPECT_FALSE(SaveDistrib((file / "x.dat").string(), {"a"}, &err)); // the parent is a regular file
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(vtest::readFile(file), "a\r\nb\r\n");
}
