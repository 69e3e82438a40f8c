// The slice panel without a display: coordinates, the mouse protocol, the
// overlay lines, the orientation marker, layers and field projections.
#include "views/SliceView.h"

#include "dose/DosVolume.h"
#include "model/Machine.h"
#include "model/Project.h"
#include "views/RecordingCanvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace voren;
using namespace voren::views;

namespace {

std::unique_ptr<TSlice> CTPlane(int w, int h, int16_t v = 1000) {
    auto s = std::make_unique<TSlice>(AxisZ, w, h, 0.1, 0.1, 0, 0, lbCT);
    std::fill(s->ct(), s->ct() + w * h, v);
    s->SetMaxMin();
    return s;
}

struct Msg {
    int code, flag;
    double d1, d2;
    bool operator==(const Msg&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Msg& m) {
    return o << "{" << m.code << "," << m.flag << "," << m.d1 << "," << m.d2 << "}";
}

// A 100 x 100 panel showing a 50 x 50 plane over the whole panel: screen
// (x, y) is plane (x / 2, y / 2).
struct Panel {
    TProject project{"Demo", "Demo", "", 1, 2};
    SliceView v;
    std::unique_ptr<TSlice> ct = CTPlane(50, 50);
    std::vector<Msg> got;
    int repaints = 0;
    std::vector<PanelCursor> cursors;
    explicit Panel(bool listen = true) {
        v.Slice().Project = &project;
        v.SetClientSize(100, 100);
        v.State().imgD.Axis = AxisZ;
        v.State().imgD.pimage[AxisZ] = ct.get();
        v.State().imgD.Size3D = {50, 50, 10};
        v.SetImageViewPort(0, 0, 0, 0);
        v.FitViewport();
        if (listen)
            v.State().OnMouseAction = [this](const VORENMessage& m) {
                got.push_back({m.MsgCode, m.Param1, m.dParam1, m.dParam2});
                EXPECT_EQ(m.Param2, v.State().Tag);
            };
        v.RepaintHook = [this] { ++repaints; };
        v.CursorHook = [this](PanelCursor c) { cursors.push_back(c); };
    }
};

} // namespace

TEST(SliceView, ScreenToImageInvertsImageToScreen) {
    Panel p;
    for (double zf : {1.0, 1.5, 3.25}) {
        for (auto [dx, dy] : {std::pair{0, 0}, std::pair{7, -3}, std::pair{-20, 11}}) {
            for (auto [L, T] : {std::pair{0.0, 0.0}, std::pair{10.0, 25.0}}) {
                p.v.iTr() = MakeImage2DTransform(zf, dx, dy);
                p.v.SetImageViewPort(L, T, 0, 0);
                p.v.FitViewport();
                for (int sx : {0, 13, 50, 99}) {
                    for (int sy : {0, 31, 77}) {
                        const T2DFPoint q = p.v.ScreenToImage(sx, sy);
                        const T2DFPoint s = p.v.ImageToScreen(q);
                        EXPECT_NEAR(s.X, sx, 1e-9) << zf << " " << dx << " " << L;
                        EXPECT_NEAR(s.Y, sy, 1e-9) << zf << " " << dy << " " << T;
                    }
                }
            }
        }
    }
    // With the whole panel as viewport and no zoom, plane pixel (c, r) is screen (2c, 2r).
    p.v.iTr() = MakeImage2DTransform(1, 0, 0);
    p.v.SetImageViewPort(0, 0, 0, 0);
    p.v.FitViewport();
    const T2DFPoint s = p.v.ImageToScreen({10, 20});
    EXPECT_DOUBLE_EQ(s.X, 20);
    EXPECT_DOUBLE_EQ(s.Y, 40);
    EXPECT_TRUE(p.v.InsideImage({49.9, 0}));
    EXPECT_FALSE(p.v.InsideImage({50, 0}));
    EXPECT_FALSE(p.v.InsideImage({std::nan(""), 0}));
    EXPECT_FALSE(p.v.InsideImage({1e300, 0}));
}

TEST(SliceView, GestureMessages) {
    enum Ev { Down, RDown, Move, Up };
    struct Step {
        Ev ev;
        int x, y;
    };
    struct Case {
        const char* what;
        DispStates state;
        std::vector<Step> steps;
        std::vector<Msg> expect;
        bool repainted;
    };
    const std::vector<Case> cases = {
        {"window drag scales y by 2", dsWindow, {{Down, 10, 10}, {Move, 13, 14}, {Up, 0, 0}},
         {{1044, 64, 0, 0}, {1045, 64, 3, 8}, {1046, 0, 0, 0}}, false},
        {"zoom drag", dsZoom, {{Down, 10, 10}, {Move, 5, 20}, {Up, 0, 0}},
         {{1044, 16, 0, 0}, {1045, 16, -5, 10}, {1046, 0, 0, 0}}, false},
        {"pan drag", dsPan, {{Down, 10, 10}, {Move, 11, 9}, {Up, 0, 0}},
         {{1044, 32, 0, 0}, {1045, 32, 1, -1}, {1046, 0, 0, 0}}, false},
        {"navigate moves the cursor", dsNavigate, {{Down, 40, 60}, {Move, 42, 64}, {Up, 0, 0}},
         {{1044, 8, 20, 30}, {1045, 8, 21, 32}, {1046, 0, 0, 0}}, false},
        {"navigate outside the image", dsNavigate, {{Down, 150, 60}, {Up, 0, 0}},
         {{1044, 0, 0, 0}, {1046, 0, 0, 0}}, false},
        {"idle press", dsIdle, {{Down, 1, 1}, {Up, 0, 0}}, {{1044, 0, 0, 0}, {1046, 0, 0, 0}}, false},
        {"release without press", dsWindow, {{Up, 0, 0}}, {}, false},
        {"right press starts no drag", dsWindow, {{RDown, 5, 6}, {Move, 8, 6}, {Up, 0, 0}},
         {{1044, 4, 505, 606}, {1045, 0, 8, 6}}, true}, // the press kept no point
        {"plain move repaints", dsNavigate, {{Move, 4, 2}}, {{1045, 0, 4, 2}}, true},
    };
    for (const Case& c : cases) {
        Panel p;
        p.v.State().dstate = c.state;
        for (const Step& s : c.steps) {
            switch (s.ev) {
            case Down: p.v.MouseDown(MouseButton::Left, s.x, s.y, s.x + 500, s.y + 600); break;
            case RDown: p.v.MouseDown(MouseButton::Right, s.x, s.y, s.x + 500, s.y + 600); break;
            case Move: p.v.MouseMove(s.x, s.y); break;
            case Up: p.v.MouseUp(MouseButton::Left); break;
            }
        }
        EXPECT_EQ(p.got, c.expect) << c.what;
        EXPECT_EQ(p.repaints > 0, c.repainted) << c.what;
        if (c.repainted) { EXPECT_TRUE(p.v.maprefresh()) << c.what; }
        EXPECT_FALSE(p.v.LButDownFlg) << c.what;
        if (c.state != dsIdle || c.steps.size() > 1) {
            EXPECT_EQ(p.v.State().dstate, c.steps.back().ev == Up && !p.got.empty() && p.got.back().code == 1046
                                              ? dsNavigate
                                              : c.state)
                << c.what;
        }
    }
}

TEST(SliceView, ZoomCursorAndSilentPanel) {
    Panel p;
    p.v.State().dstate = dsZoom;
    p.v.MouseDown(MouseButton::Left, 1, 1, 0, 0);
    p.v.MouseUp(MouseButton::Left);
    EXPECT_EQ(p.cursors, (std::vector<PanelCursor>{PanelCursor::Zoom, PanelCursor::Default}));
    // Without a listener the panel still changes its own state.
    Panel q(false);
    q.v.State().dstate = dsNavigate;
    q.v.MouseDown(MouseButton::Left, 40, 60, 0, 0);
    EXPECT_TRUE(q.v.NavigateFlg);
    EXPECT_DOUBLE_EQ(q.v.State().imgD.iPos.X, 20);
    EXPECT_DOUBLE_EQ(q.v.State().imgD.iPos.Y, 30);
    q.v.MouseUp(MouseButton::Left);
    EXPECT_FALSE(q.v.NavigateFlg);
    EXPECT_TRUE(q.got.empty());
}

namespace {
std::unique_ptr<TDosVolume> UniformDose(double v, double fMax) {
    auto d = std::make_unique<TDosVolume>("", "d", TVolume::Bounds{0, 5, 0, 5, 0, 1}, 50, 50, 10, kodRaw);
    std::fill(d->dose(), d->dose() + d->VoxelCount(), v);
    d->fMax = fMax;
    return d;
}
} // namespace

// Doses of 1e-5 eV/g per history and their differences at the cursor keep
// three significant digits instead of reading 0.000.
TEST(SliceView, TinyDosesAtTheCursor) {
    Panel p;
    auto dose = UniformDose(2.5e-5, 5e-5);
    auto ext = UniformDose(1.25e-5, 5e-5);
    ImageViewData& d = p.v.State().imgD;
    d.Res3D = {0.1, 0.1, 0.1};
    d.Min3D = {0.05, 0.05, 0.05};
    d.iPos = {10, 10, 3};
    d.DoseUnits = "eV/g";
    d.ComMax = 5e-5;
    p.v.cipi = {12.5, 7.25};
    p.v.DosVol() = dose.get();
    p.v.BuildOverlayText();
    EXPECT_EQ(p.v.OvLines.back(), " Dose: 2.50E-5 eV/g (50.0% of max) ");
    p.v.dosecompflg() = true;
    p.v.eDosVol() = ext.get();
    p.v.BuildOverlayText();
    EXPECT_EQ(p.v.OvLines.back(), " External dose: 1.25E-5 eV/g (25.0% of max) ");
    p.v.DoseDispMode() = dcmSubstract;
    p.v.BuildOverlayText();
    EXPECT_EQ(p.v.OvLines.back(), " Dose difference: 1.25E-5 eV/g (25.0% of max) ");
    // A dose of a few hundredths shows its digits in fixed form.
    auto small = UniformDose(0.0123, 0.05);
    p.v.dosecompflg() = false;
    p.v.DosVol() = small.get();
    p.v.BuildOverlayText();
    EXPECT_EQ(p.v.OvLines.back(), " Dose: 0.0123 eV/g (24.6% of max) ");
}

TEST(SliceView, OverlayLines) {
    Panel p;
    auto dose = UniformDose(2.0, 4.0);
    auto ext = UniformDose(1.5, 3.0);
    auto gamma = UniformDose(1.0, 1.0);
    ImageViewData& d = p.v.State().imgD;
    d.Res3D = {0.1, 0.1, 0.1};
    d.Min3D = {0.05, 0.05, 0.05};
    d.iPos = {10, 10, 3};
    d.DoseUnits = "Gy";
    p.v.cipi = {12.5, 7.25};

    p.v.BuildOverlayText();
    const std::vector<std::string> base = {" Demo", " Image: 3 (0.35 cm)", " 50 pix x 50 pix", " zoom:  1.00",
                                           " X: 12 pix, Y: 7 pix", " X: 1.30 cm, Y: 0.78 cm", " HU:     0"};
    EXPECT_EQ(p.v.OvLines, base);

    p.v.DosVol() = dose.get();
    p.v.BuildOverlayText();
    ASSERT_EQ(p.v.OvLines.size(), 8u);
    EXPECT_EQ(p.v.OvLines[7], " Dose:  2.000 Gy (50.0% of max) ");

    p.v.dosecompflg() = true;
    p.v.eDosVol() = ext.get();
    p.v.BuildOverlayText();
    ASSERT_EQ(p.v.OvLines.size(), 9u);
    EXPECT_EQ(p.v.OvLines[8], " External dose:  1.500 Gy (50.0% of max) ");

    p.v.DoseDispMode() = dcmSubstract;
    p.v.BuildOverlayText();
    EXPECT_EQ(p.v.OvLines.back(), " Dose difference: 0.5000 Gy (50.0% of max) ");
    d.ComMax = 0;
    p.v.BuildOverlayText();
    EXPECT_EQ(p.v.OvLines.back(), " Dose difference: 0.5000 Gy ");
    // Each dose with its own units: an uncalibrated MC dose beside a TPS dose in Gy.
    d.DoseUnits = "Gy (not calibrated)";
    d.ExtDoseUnits = "Gy";
    d.DifDoseUnits = "Gy (not calibrated)";
    p.v.DoseDispMode() = dcmBlend;
    p.v.BuildOverlayText();
    ASSERT_EQ(p.v.OvLines.size(), 9u);
    EXPECT_EQ(p.v.OvLines[7], " Dose:  2.000 Gy (not calibrated) (50.0% of max) ");
    EXPECT_EQ(p.v.OvLines[8], " External dose:  1.500 Gy (50.0% of max) ");
    p.v.DoseDispMode() = dcmSubstract;
    p.v.BuildOverlayText();
    EXPECT_EQ(p.v.OvLines.back(), " Dose difference: 0.5000 Gy (not calibrated) ");
    d.DoseUnits = "Gy";
    d.ExtDoseUnits.clear();
    d.DifDoseUnits.clear();

    p.v.DoseDispMode() = dcmGamma;
    p.v.gDosVol() = gamma.get();
    p.v.BuildOverlayText();
    EXPECT_EQ(p.v.OvLines.back(), " Gamma result: pass");
    std::fill(gamma->dose(), gamma->dose() + gamma->VoxelCount(), 0.0);
    p.v.BuildOverlayText();
    EXPECT_EQ(p.v.OvLines.back(), " Gamma result: unknown");
    std::fill(gamma->dose(), gamma->dose() + gamma->VoxelCount(), 1.01);
    p.v.BuildOverlayText();
    EXPECT_EQ(p.v.OvLines.back(), " Gamma result: fail");

    // A read-out point outside the dose volume shows 0.
    p.v.dosecompflg() = false;
    d.iPos.Z = 30; // 3.05 cm: beyond the volume's 1 cm
    p.v.BuildOverlayText();
    EXPECT_EQ(p.v.OvLines.back(), " Dose:  0.000 Gy (0.0% of max) ");

    // Voxel read-out with CoarseFlg.
    p.v.CoarseFlg() = true;
    d.iPos.Z = 3;
    dose->SetValueAtVoxel(12, 7, 3, 3.0);
    p.v.BuildOverlayText();
    EXPECT_EQ(p.v.OvLines.back(), " Dose:  3.000 Gy (75.0% of max) ");

    // Outside the image: exactly four lines.
    p.v.cipi = {-1, 3};
    p.v.BuildOverlayText();
    EXPECT_EQ(p.v.OvLines, std::vector<std::string>(base.begin(), base.begin() + 4));

    // No plane: the project line alone.
    d.pimage[AxisZ] = nullptr;
    p.v.BuildOverlayText();
    EXPECT_EQ(p.v.OvLines, std::vector<std::string>{" Demo"});
}

// A dose read-out gives the dose's uncertainty at the point where one is
// loaded: relative to the dose there, at two standard deviations as the
// uncertainty files hold it; none for a dose without one (a DICOM RT Dose)
// and none for a dose of 0. A dose normalised or converted apart from its
// uncertainty keeps its own relative uncertainty.
TEST(SliceView, DoseReadOutsGiveTheirUncertainty) {
    enum Change { None, DoseConverted, BothConverted, Outside, Coarse };
    struct Case {
        const char* what;
        double dose;
        double unc; // < 0: no uncertainty volume
        Change change;
        std::string line;
    };
    const Case cases[] = {
        {"a dose with its uncertainty", 2.0, 0.062, None,
         " Dose:  2.000 Gy (\u00b13.1%, 2\u03c3) (50.0% of max) "},
        {"a dose without one", 2.0, -1, None, " Dose:  2.000 Gy (50.0% of max) "},
        {"a dose of 0", 0.0, 0.062, None, " Dose:  0.000 Gy (0.0% of max) "},
        {"a point outside the dose", 2.0, 0.062, Outside, " Dose:  0.000 Gy (0.0% of max) "},
        {"a small uncertainty keeps two digits", 2.0, 0.00084, None,
         " Dose:  2.000 Gy (\u00b10.042%, 2\u03c3) (50.0% of max) "},
        {"an uncertainty of 0", 2.0, 0.0, None, " Dose:  2.000 Gy (\u00b10.0%, 2\u03c3) (50.0% of max) "},
        {"the dose converted alone", 2.0, 0.062, DoseConverted,
         " Dose:  4.000 Gy (\u00b13.1%, 2\u03c3) (100.0% of max) "},
        {"both converted", 2.0, 0.062, BothConverted,
         " Dose:  4.000 Gy (\u00b13.1%, 2\u03c3) (100.0% of max) "},
        {"a voxel read-out", 2.0, 0.062, Coarse, " Dose:  3.000 Gy (\u00b12.1%, 2\u03c3) (75.0% of max) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Panel p;
        auto dose = UniformDose(c.dose, 4.0);
        auto unc = UniformDose(std::max(c.unc, 0.0), 0.1);
        ImageViewData& d = p.v.State().imgD;
        d.Res3D = {0.1, 0.1, 0.1};
        d.Min3D = {0.05, 0.05, 0.05};
        d.iPos = {10, 10, 3};
        d.DoseUnits = "Gy";
        p.v.cipi = {12.5, 7.25};
        p.v.DosVol() = dose.get();
        if (c.unc >= 0) p.v.UncVol() = unc.get();
        if (c.change == DoseConverted || c.change == BothConverted) dose->ConvertUnits(2);
        if (c.change == BothConverted) unc->ConvertUnits(2);
        if (c.change == Outside) d.iPos.Z = 30;
        if (c.change == Coarse) {
            p.v.CoarseFlg() = true;
            dose->SetValueAtVoxel(12, 7, 3, 3.0);
        }
        p.v.BuildOverlayText();
        EXPECT_EQ(p.v.OvLines.back(), c.line);
    }
}

// In the comparison of the Dose Evaluation window each dose line has the
// uncertainty of its own dose: another project's dose has one, a DICOM dose
// none; the difference and the gamma lines take none.
TEST(SliceView, ComparedDosesEachWithItsOwnUncertainty) {
    Panel p;
    auto dose = UniformDose(2.0, 4.0);
    auto unc = UniformDose(0.1, 0.1);
    auto ext = UniformDose(1.5, 3.0);
    auto extUnc = UniformDose(0.03, 0.03);
    ImageViewData& d = p.v.State().imgD;
    d.Res3D = {0.1, 0.1, 0.1};
    d.Min3D = {0.05, 0.05, 0.05};
    d.iPos = {10, 10, 3};
    d.DoseUnits = "eV/g";
    d.ComMax = 4;
    p.v.cipi = {12.5, 7.25};
    p.v.dosecompflg() = true;
    p.v.DosVol() = dose.get();
    p.v.UncVol() = unc.get();
    p.v.eDosVol() = ext.get();
    p.v.BuildOverlayText();
    ASSERT_EQ(p.v.OvLines.size(), 9u);
    EXPECT_EQ(p.v.OvLines[7], " Dose:  2.000 eV/g (\u00b15.0%, 2\u03c3) (50.0% of max) ");
    EXPECT_EQ(p.v.OvLines[8], " External dose:  1.500 eV/g (50.0% of max) ");
    p.v.eUncVol() = extUnc.get();
    p.v.BuildOverlayText();
    EXPECT_EQ(p.v.OvLines[8], " External dose:  1.500 eV/g (\u00b12.0%, 2\u03c3) (50.0% of max) ");
    p.v.DoseDispMode() = dcmSubstract;
    p.v.BuildOverlayText();
    EXPECT_EQ(p.v.OvLines.back(), " Dose difference: 0.5000 eV/g (12.5% of max) ");
}

// A read-out line wider than the panel goes on below, broken at a blank
// (before a parenthesis where one fits): here every character is 6 pixels.
TEST(SliceView, OverlayLineWiderThanTheRoomGoesOnBelow) {
    const auto width = [](const std::string& s) { return 6 * int(s.size()); };
    const std::string dose = " Dose: 9.98E-6 Gy (not calibrated) (0.5% of max) ";
    const std::string sigma = " Dose: 9.98E-6 Gy (not calibrated) (\u00b13.1%, 2\u03c3) (0.5% of max) ";
    struct Case {
        std::string line;
        int chars; // the room
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {" HU:  -960", 10, {" HU:  -960"}},
        {dose, 48, {dose}}, // the trailing blank takes no room
        {dose, 34, {" Dose: 9.98E-6 Gy (not calibrated)", "   (0.5% of max) "}},
        {dose, 30, {" Dose: 9.98E-6 Gy", "   (not calibrated)", "   (0.5% of max) "}},
        // The uncertainty stays whole with its "2σ" (here 13 bytes for its 11 characters).
        {sigma, 36, {" Dose: 9.98E-6 Gy (not calibrated)", "   (\u00b13.1%, 2\u03c3) (0.5% of max) "}},
        {sigma,
         20,
         {" Dose: 9.98E-6 Gy", "   (not calibrated)", "   (\u00b13.1%, 2\u03c3)", "   (0.5% of max) "}},
        {" X: 1.30 cm, Y: 0.78 cm", 16, {" X: 1.30 cm, Y:", "   0.78 cm"}},
        {" ab cdefghijkl", 4, {" ab", "   cdefghijkl"}}, // a word wider than the room stays whole
        {"Supercalifragilistic", 5, {"Supercalifragilistic"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrapOverlayLine(c.line, 6 * c.chars, width), c.lines) << c.line << " in " << c.chars;
}

// At the size a panel has in the main window's default size, a dose in
// uncalibrated Gy with its share of the maximum is read in whole: every text
// drawn fits the panel, and the lines together say all of the read-out.
TEST(SliceView, ReadOutOfANarrowPanelFitsItsWidth) {
    Panel p;
    auto dose = UniformDose(9.98e-6, 2e-3);
    ImageViewData& d = p.v.State().imgD;
    d.Res3D = {0.1, 0.1, 0.1};
    d.Min3D = {0.05, 0.05, 0.05};
    d.iPos = {10, 10, 3};
    d.DoseUnits = "Gy (not calibrated)";
    p.v.cipi = {12.5, 7.25};
    p.v.DosVol() = dose.get();
    p.v.SetClientSize(212, 300);
    RecordingCanvas c(212, 300);
    p.v.BuildOverlayText();
    ASSERT_EQ(p.v.OvLines.back(), " Dose: 9.98E-6 Gy (not calibrated) (0.5% of max) ");
    p.v.DrawOverlayText(c);
    std::string said;
    int rows = 0;
    for (const CanvasCall& k : c.calls) {
        if (k.kind != CanvasCall::Kind::Text || k.coords[0] != 10) continue;
        ++rows;
        std::string t = k.text;
        while (!t.empty() && t.back() == ' ') t.pop_back();
        EXPECT_LE(10 + c.TextWidth(t), 212) << k.text;
        said += t.substr(t.find_first_not_of(' ')) + " ";
    }
    EXPECT_GT(rows, int(p.v.OvLines.size())) << "the dose line takes two";
    EXPECT_NE(said.find("Dose: 9.98E-6 Gy (not calibrated) (0.5% of max)"), std::string::npos) << said;
}

TEST(SliceView, OverlayAxisLabelsAndHounsfield) {
    struct Case {
        Axes axis;
        const char* line;
    };
    for (const Case& c : {Case{AxisX, " Z: 12 pix, Y: 7 pix"}, Case{AxisY, " X: 12 pix, Z: 7 pix"},
                          Case{AxisZ, " X: 12 pix, Y: 7 pix"}}) {
        Panel p;
        auto plane = CTPlane(50, 50, 40); // stored CT number 40 is -960 HU
        p.v.State().imgD.Axis = c.axis;
        p.v.State().imgD.pimage[size_t(c.axis)] = plane.get();
        p.v.cipi = {12.5, 7.25};
        p.v.BuildOverlayText();
        ASSERT_EQ(p.v.OvLines.size(), 7u);
        EXPECT_EQ(p.v.OvLines[4], c.line);
        EXPECT_EQ(p.v.OvLines[6], " HU:  -960");
    }
}

TEST(SliceView, DoseReadOutTakesEachAxisFromItsOwnCoordinate) {
    // 10 x 10 x 10 voxels of 0.5 cm; voxel (i, j, k) holds i + j / 10 + k / 100.
    TDosVolume dose("", "d", TVolume::Bounds{0, 5, 0, 5, 0, 5}, 10, 10, 10, kodRaw);
    for (int k = 0; k < 10; ++k)
        for (int j = 0; j < 10; ++j)
            for (int i = 0; i < 10; ++i) dose.SetValueAtVoxel(i, j, k, i + j / 10.0 + k / 100.0);
    dose.fMax = 10;
    // The pointer at plane pixel (2, 5) and the panel's plane 7, all at voxel
    // centres: voxel (7, 5, 2) on a plane along x (pointer in z and y),
    // (2, 7, 5) on a plane along y (pointer in x and z) and (2, 5, 7) on a
    // plane along z.
    struct Case {
        Axes axis;
        const char* line;
    };
    for (bool coarse : {false, true})
        for (const Case& c : {Case{AxisX, " Dose:  7.520 Gy (75.2% of max) "},
                              Case{AxisY, " Dose:  2.750 Gy (27.5% of max) "},
                              Case{AxisZ, " Dose:  2.570 Gy (25.7% of max) "}}) {
            SCOPED_TRACE(std::string(c.line) + (coarse ? " coarse" : ""));
            Panel p;
            auto plane = CTPlane(50, 50);
            ImageViewData& d = p.v.State().imgD;
            d.Axis = c.axis;
            d.pimage[size_t(c.axis)] = plane.get();
            d.Res3D = {0.5, 0.5, 0.5};
            d.Min3D = {0, 0, 0};
            d.iPos = {0, 0, 7.5};
            d.DoseUnits = "Gy";
            p.v.cipi = {2.5, 5.5};
            p.v.CoarseFlg() = coarse;
            p.v.DosVol() = &dose;
            p.v.BuildOverlayText();
            ASSERT_EQ(p.v.OvLines.size(), 8u);
            EXPECT_EQ(p.v.OvLines[7], c.line);
        }
}

namespace {
struct Letter {
    std::string text;
    int x, y, size;
    bool red;
    bool operator==(const Letter&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Letter& l) {
    return o << l.text << "(" << l.x << "," << l.y << "," << l.size << (l.red ? ",red" : "") << ")";
}
std::vector<Letter> Marker(Axes axis, std::array<double, 6> orientation) {
    Panel p;
    p.v.State().imgD.Axis = axis;
    p.v.State().imgD.Orientation = orientation;
    RecordingCanvas c(100, 100);
    p.v.DrawOrientationMarker(c);
    std::vector<Letter> out;
    for (const CanvasCall& k : c.calls)
        if (k.kind == CanvasCall::Kind::Text)
            out.push_back({k.text, int(k.coords[0]), int(k.coords[1]), k.fontSize, k.color.g < 0.5f});
    return out;
}
} // namespace

TEST(SliceView, OrientationLetters) {
    const std::array<double, 6> def{1, 0, 1, 0, 1, 1};
    // Sagittal-free default frame: no turn for AxisY.
    EXPECT_EQ(Marker(AxisY, def), (std::vector<Letter>{{"F", 30, 28, 42, false},
                                                       {"A", 36, 65, 14, false},
                                                       {"L", 65, 36, 14, false},
                                                       {"P", 36, 8, 14, false},
                                                       {"R", 8, 36, 14, true}}));
    // Feet first the import mirrors the columns (whatever o2 says): H faces
    // the viewer and the patient's left is on the left.
    for (double o2 : {1.0, -1.0})
        EXPECT_EQ(Marker(AxisY, {1, 0, o2, 0, 1, -1}), (std::vector<Letter>{{"A", 36, 65, 14, false},
                                                                            {"L", 8, 36, 14, false},
                                                                            {"P", 36, 8, 14, false},
                                                                            {"R", 65, 36, 14, true},
                                                                            {"H", 30, 28, 42, false}}));
    // Feet-first prone as scanners write it (rows mirrored, columns not): the
    // anterior side is down, the left on the right.
    EXPECT_EQ(Marker(AxisY, {1, 0, -1, 0, -1, -1}), (std::vector<Letter>{{"A", 36, 8, 14, false},
                                                                         {"L", 65, 36, 14, false},
                                                                         {"P", 36, 65, 14, false},
                                                                         {"R", 8, 36, 14, true},
                                                                         {"H", 30, 28, 42, false}}));
    // AxisZ: (x, y, z) turns to (x, z, -y): A faces the viewer, H is up.
    EXPECT_EQ(Marker(AxisZ, def), (std::vector<Letter>{{"F", 36, 8, 14, false},
                                                       {"A", 30, 28, 42, false},
                                                       {"L", 65, 36, 14, false},
                                                       {"R", 8, 36, 14, true},
                                                       {"H", 36, 65, 14, false}}));
    const auto x = Marker(AxisX, def);
    ASSERT_EQ(x.size(), 5u);
    EXPECT_EQ(std::count_if(x.begin(), x.end(), [](const Letter& l) { return l.size == 42; }), 1);
}

TEST(SliceView, PaintLayersCrossHairAndCache) {
    Panel p;
    TColorLUT grey;
    grey.FillGray();
    auto dose = std::make_unique<TSlice>(AxisZ, 50, 50, 0.1, 0.1, 0, 0, lbDose);
    std::fill(dose->dose(), dose->dose() + 2500, 1.0);
    dose->SetMaxMin();
    TStrucSlice stru(AxisZ, 50, 50, 0.1, 0.1, 0, 0);
    stru.masks()[0] = 1;
    stru.sCtrs[0].Segs.push_back({0.0, 0.0, 1.0, 1.0, 0});
    ImageViewData& d = p.v.State().imgD;
    d.pdose[AxisZ] = dose.get();
    d.pstru[AxisZ] = &stru;
    d.scount = 1;
    d.pslist[0].IsActive = true;
    d.pslist[0].ColorR = 255;
    d.iPos = {25, 10, 0};
    d.Res3D = {0.1, 0.1, 0.1};
    RecordingCanvas c(100, 100);
    p.v.Paint(c);
    ASSERT_TRUE(p.v.ibmp && p.v.dbmp && p.v.sbmp);
    const auto blend = std::find_if(c.calls.begin(), c.calls.end(),
                                    [](const CanvasCall& k) { return k.kind == CanvasCall::Kind::Blend; });
    ASSERT_NE(blend, c.calls.end());
    EXPECT_EQ(blend->layers, 3);
    EXPECT_EQ(blend->coords, (std::vector<float>{0, 0, 0, 100, 100}));
    // Cross-hair at plane (25, 10): screen x 50, y from the top 20.
    const auto cross = std::find_if(c.calls.begin(), c.calls.end(), [](const CanvasCall& k) {
        return k.kind == CanvasCall::Kind::Lines && std::fabs(k.color.a - 0xA0 / 255.0f) < 1e-3f;
    });
    ASSERT_NE(cross, c.calls.end());
    EXPECT_EQ(cross->coords, (std::vector<float>{-10, 80, 110, 80, 50, 90, 50, 10}));
    // Structure outline: width 2, red, from plane (0, 0) to (10, 10).
    const auto outline = std::find_if(c.calls.begin(), c.calls.end(), [](const CanvasCall& k) {
        return k.kind == CanvasCall::Kind::Lines && k.width == 2;
    });
    ASSERT_NE(outline, c.calls.end());
    EXPECT_EQ(outline->coords, (std::vector<float>{0, 100, 20, 80}));
    EXPECT_FALSE(p.v.maprefresh());

    // Cached layers stay while nothing asks for a rebuild; a request rebuilds them.
    const RgbaImage* before = p.v.ibmp.get();
    RecordingCanvas c2(100, 100);
    p.v.Paint(c2);
    EXPECT_EQ(p.v.ibmp.get(), before);
    p.v.SetImage(false);
    p.v.Paint(c2);
    EXPECT_NE(p.v.ibmp.get(), nullptr);

    // Iso mode: no dose layer, the segments drawn once and emptied.
    p.v.SetDoseWindow(2, 100, true);
    p.v.Paint(c2);
    EXPECT_FALSE(p.v.dbmp);
    EXPECT_EQ(p.v.nIsoVertex, 0);
    EXPECT_TRUE(p.v.IsoPol.empty());

    // Initialize drops every layer, so a reload without structures shows none.
    p.v.Initialize();
    EXPECT_FALSE(p.v.ibmp || p.v.dbmp || p.v.sbmp);
    EXPECT_EQ(p.v.State().dstate, dsNavigate);
    EXPECT_EQ(p.v.State().imgD.pimage[AxisZ], nullptr);
}

// The note over an outdated dose, and beside it why and what to do: the
// project's dose is outdated by its mark or by a plan that differs from its own.
TEST(SliceView, InvalidDoseNote) {
    Panel p;
    // The project's dose: s3 simulated, its plan the one noted for it.
    p.project.ChangeStatus(Segments::s3, StatusCalculated, false);
    p.project.NoteResultsSetup();
    auto dose = std::make_unique<TSlice>(AxisZ, 50, 50, 0.1, 0.1, 0, 0, lbDose);
    std::fill(dose->dose(), dose->dose() + 2500, 1.0);
    p.v.State().imgD.pdose[AxisZ] = dose.get();
    // The note, or the lines beside it (at its left edge) read as one text.
    const auto has = [&](const std::string& text) {
        RecordingCanvas c(300, 100);
        p.v.SetImage(false);
        p.v.Paint(c);
        std::string beside;
        for (const CanvasCall& k : c.calls) {
            if (k.kind != CanvasCall::Kind::Text) continue;
            if (k.text == text) return true;
            if (k.coords.size() == 2 && k.coords[0] == 100 && k.text != "Invalid dose!")
                beside += (beside.empty() ? "" : " ") + k.text;
        }
        return beside == text;
    };
    const std::string why(OutdatedDoseText);
    EXPECT_FALSE(has("Invalid dose!"));
    EXPECT_FALSE(has(why));
    p.project.InvalidDose = 1;
    EXPECT_TRUE(has("Invalid dose!"));
    EXPECT_TRUE(has(why));
    p.v.State().ShowDoseFlg = false; // no dose layer, no note
    EXPECT_FALSE(has("Invalid dose!"));
    p.v.State().ShowDoseFlg = true;
    // Valid again; then a plan edited away from the dose's, without a word to the project.
    p.project.InvalidDose = 0;
    EXPECT_FALSE(has("Invalid dose!"));
    p.project.Linac().Field(0).SetIsocenter(1, 2, 3);
    EXPECT_TRUE(has("Invalid dose!"));
    EXPECT_TRUE(has(why));
}

TEST(PanelDragTest, APressStartsTheToolsDragAndAReleaseEndsIt) {
    struct Case {
        int32_t tool;
        bool grabbed;
        int32_t flag;
        double dy;
    };
    const Case cases[] = {
        {dsZoom, true, mflag::Zoom, 3},        {dsPan, true, mflag::Pan, 3},
        {dsWindow, true, mflag::Window, 6},    {dsNavigate, true, mflag::Navigate, 3},
        {dsNavigate, false, mflag::None, 3},   {dsIdle, true, mflag::None, 3},
        {dsIsoNav, true, mflag::None, 3},
    };
    for (const Case& c : cases) {
        PanelDrag d;
        EXPECT_FALSE(d.EndDrag());
        EXPECT_EQ(d.StartDrag(c.tool, [&] { return c.grabbed; }), c.flag) << c.tool;
        EXPECT_TRUE(d.LButDownFlg);
        EXPECT_EQ(d.NavigateFlg, c.flag == mflag::Navigate);
        double dy = 3;
        EXPECT_EQ(d.DragFlag(dy), c.flag == mflag::Navigate ? mflag::None : c.flag) << c.tool;
        EXPECT_EQ(dy, c.dy);
        EXPECT_TRUE(d.EndDrag());
        EXPECT_FALSE(d.LButDownFlg || d.zoomFlg || d.PanFlg || d.WindFlg || d.NavigateFlg);
    }
    PanelDrag d;
    EXPECT_EQ(d.StartDrag(dsIsoNav, [] { return true; }, dsIsoNav, mflag::IsoNav), mflag::IsoNav);
    EXPECT_TRUE(d.NavigateFlg);
}
