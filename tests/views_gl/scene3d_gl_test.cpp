// The 3-D scene and the beam's-eye view drawn by OpenGL: a slice-plane
// texel, a DRR pixel and a jaw-line pixel, plus the screenshots of both panels.
#include "views/ui/BEVPanel.h"
#include "views/ui/Scene3DPanel.h"

#include "support/shots.h"
#include "support/slicescene.h"
#include "support/volumescene.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::views;

namespace {

// Draws two OpenGL panels in a real window and compares single pixels of the frame with colours
// worked out from the source data, then saves pictures of fuller scenes. GLHost puts a panel in a
// framed parent and fixes its client size; a test then sets data and flags through View(), calls
// UpdateDRR() for the beam's-eye view, and reads the result with Frame(). State has to be in place
// before that call, since the frame shows what the view holds at that moment. The scenes hand over
// raw pointers, so they must live while frames are drawn.
template <class Panel> struct GLHost {
    TOGLParentPanel parent;
    Panel* panel;
    GLHost(const char* caption, int w, int h) : parent(nullptr, 0, caption) {
        vtest::LoadSceneTables(std::filesystem::path(VOREN_FIXTURES_DIR) / "programfolder");
        panel = new Panel(&parent, 0);
        // The parent's frame and caption take 2 pixels of width and 19 of height, so a 400 x 300
        // panel needs a 402 x 319 parent. The checks below are EXPECTs because a constructor
        // cannot hold gtest's ASSERT macros, which return.
        parent.resize(w + 2, h + 19);
        parent.show();
        EXPECT_EQ(panel->width(), w);
        EXPECT_EQ(panel->height(), h);
        panel->Core().SetClientSize(w, h);
    }
    QImage Frame() { return panel->grabFramebuffer().convertToFormat(QImage::Format_ARGB32); }
    void Shot(const std::string& name) {
        QImage img = parent.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        {
            // Lays the panel's own framebuffer over the parent's picture. The block ends the
            // painter before img is saved.
            QPainter p(&img);
            p.drawImage(panel->geometry().topLeft(), Frame());
        }
        const std::filesystem::path dir = vtest::ShotsDir();
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(img.save(QString::fromStdString((dir / (name + ".png")).string())));
        if (const char* out = std::getenv("VOREN_SCREENSHOTS"); out && *out) {
            std::filesystem::create_directories(out);
            EXPECT_TRUE(img.save(QString::fromStdString((std::filesystem::path(out) / (name + ".png")).string())));
        }
    }
};

void ExpectNear(QColor got, int r, int g, int b, int tol, const char* what) {
    EXPECT_NEAR(got.red(), r, tol) << what;
    EXPECT_NEAR(got.green(), g, tol) << what;
    EXPECT_NEAR(got.blue(), b, tol) << what;
}

} // namespace

TEST(Scene3DPanelGL, SlicePlaneTexel) {
    GLHost<TOGL3DPanel> h(" 3D VIEW", 400, 400);
    vtest::VolumeScene vs(64, 32, 0.5);
    Scene3DView& v = h.panel->View();
    vs.Apply(v.State());
    v.State().imgD.scount = 0;
    v.State().imgD.iPos = {5, 5, 16};
    v.State().ShowDoseFlg = false;
    v.Planes().ct = {vs.ctAx.get(), vs.ctSag.get(), vs.ctCor.get()};
    v.polar = 0;
    const QImage img = h.Frame();
    // Converts the slice outside the panel to get the expected colour; (32, 32) is taken as the
    // texel that lands at the centre of the 400 x 400 frame.
    const auto bmp = SliceToBitmap(vs.ctAx.get(), v.State().ctWnd, ImageLUT, true);
    ASSERT_NE(bmp, nullptr);
    const uint8_t* t = bmp->pixel(32, 32);
    ExpectNear(img.pixelColor(200, 200), t[0], t[1], t[2], 8, "axial plane texel at the centre");
    // A black texel would also match a frame in which nothing was drawn.
    EXPECT_GT(t[0], 0);
    // Outside the volume: black.
    ExpectNear(img.pixelColor(200, 20), 0, 0, 0, 2, "outside");
}

TEST(BEVPanelGL, DRRPixelAndJawLine) {
    GLHost<TBEVPanel> h(" BEV VIEW", 400, 300);
    vtest::VolumeScene vs(32, 16, 1);
    BEVView& v = h.panel->View();
    v.Compute = [](const TCTVolume&, const TStrucVolume*, const T3DFPoint&, double, const T3DAngles&,
                   const DRRCfgArray&, std::unique_ptr<TSlice>& img, std::unique_ptr<TStrucSlice>&) {
        img = std::make_unique<TSlice>(AxisZ, 80, 60, 0.6, 0.6, 0, 0, lbDose);
        // The remainder is the column, so the values run from 0 to 7900 along a row and are the
        // same in all 60 rows; column 70 holds the 7000 looked up below.
        for (int64_t i = 0; i < img->PixelCount(); ++i) img->SetValueAtOffset(i, double(i % 80) * 100);
        return ProcessResult::Completed;
    };
    v.BEV().CTVol = vs.ct.get();
    v.State().fldd = {0, 0, &vs.linac};
    vs.linac.Field(0).Direction = {0, 0, 0};
    vs.linac.Field(0).MLC.Code = 999; // no leaves
    vs.linac.Field(0).Jaws.Move(4, 4, 5, 5);
    h.panel->SetImageViewPort(0, 0);
    h.panel->UpdateDRR(false);
    const QImage img = h.Frame();
    // A DRR pixel far from the overlays: column 70 of 80, row 10 of 60.
    const TSlice* d = v.DRR();
    ASSERT_NE(d, nullptr);
    const int g = ColorIndex(v.State().ctWnd, 7000);
    const T2DFPoint s = v.ImageToScreen({70.5, 10.5});
    // ImageToScreen() counts y from the bottom, QImage from the top: y 0 becomes row 299.
    ExpectNear(img.pixelColor(int(s.X), 300 - 1 - int(s.Y)), g, g, g, 10, "DRR pixel");
    // The jaw line X2 at 4 cm: red over the DRR.
    const T2DFPoint j = v.ImageToScreen({40 + 4 * 1.5 / 0.6, 30 + 1.5 / 0.6 * 2});
    // The point is column 40 + 10 = 50 and row 30 + 5 = 35: 4 cm is magnified by 1.5 to 6 cm,
    // which is 10 pixels of 0.6 cm.
    const QColor c = img.pixelColor(int(std::lround(j.X)), 300 - 1 - int(j.Y));
    // Six pixels beside the line the DRR is bare grey, with equal channels; red well above green
    // is thus the line's own colour.
    const QColor under = img.pixelColor(int(std::lround(j.X)) + 6, 300 - 1 - int(j.Y));
    EXPECT_GT(c.red() - c.green(), 60) << c.red() << " " << c.green() << " under " << under.red();
    EXPECT_LT(std::abs(under.red() - under.green()), 12);
    // Hidden: no DRR computed for another beam and nothing painted.
    h.parent.Hidden = true;
    v.State().fldd.sF = 1;
    h.panel->UpdateDRR(false);
    EXPECT_FALSE(v.IsCached(1));
}

// On the screen the DRR's row 0 (the detector's -y: towards the gantry at
// gantry and couch 0) is the top row, as the view from the source has it.
TEST(BEVPanelGL, DRRRowZeroAtTheTop) {
    GLHost<TBEVPanel> h(" BEV VIEW", 400, 300);
    vtest::VolumeScene vs(32, 16, 1);
    BEVView& v = h.panel->View();
    v.Compute = [](const TCTVolume&, const TStrucVolume*, const T3DFPoint&, double, const T3DAngles&,
                   const DRRCfgArray&, std::unique_ptr<TSlice>& img, std::unique_ptr<TStrucSlice>&) {
        img = std::make_unique<TSlice>(AxisZ, 80, 60, 0.6, 0.6, 0, 0, lbDose);
        for (int64_t i = 0; i < img->PixelCount(); ++i) img->SetValueAtOffset(i, double(i / 80) * 100);
        return ProcessResult::Completed;
    };
    v.BEV().CTVol = vs.ct.get();
    v.State().fldd = {0, 0, &vs.linac};
    vs.linac.Field(0).MLC.Code = 999; // no leaves
    h.panel->SetImageViewPort(0, 0);
    h.panel->UpdateDRR(false);
    ASSERT_NE(v.DRR(), nullptr);
    const QImage img = h.Frame();
    // Column 10, 5 pixels below the top and above the bottom: rows 1 and 58 of the DRR.
    const int top = ColorIndex(v.State().ctWnd, 100), bottom = ColorIndex(v.State().ctWnd, 5800);
    // The two greys must differ by far more than the tolerance of 10, or an upside-down picture
    // would pass.
    ASSERT_GT(bottom - top, 100);
    // Both scales are 5 screen pixels to a DRR pixel (400 / 80 and 300 / 60): y 7 falls in row 1,
    // y 292 in row 58, x 50 in column 10.
    ExpectNear(img.pixelColor(50, 7), top, top, top, 10, "near the top");
    ExpectNear(img.pixelColor(50, 300 - 8), bottom, bottom, bottom, 10, "near the bottom");
}

TEST(Scene3DPanelGL, Shot3DScene) {
    GLHost<TOGL3DPanel> h(" 3D VIEW", 600, 600);
    vtest::VolumeScene vs;
    Scene3DView& v = h.panel->View();
    vs.Apply(v.State());
    v.Planes().ct = {vs.ctAx.get(), vs.ctSag.get(), vs.ctCor.get()};
    v.Planes().dose = {vs.dAx.get(), vs.dSag.get(), vs.dCor.get()};
    v.dVol() = vs.dose.get();
    v.updatedoseflg() = true;
    v.SetDoseWindow(30, 100, false);
    v.State().ShowFieldFlg = true;
    v.State().fldd = {1, 4, &vs.linac};
    v.polar = 30;
    v.azth = 30;
    v.zf() = 0.7;
    h.Frame();
    EXPECT_GT(v.Cloud.Count(), 1000u);
    h.Shot("views_3d_scene");
}

TEST(BEVPanelGL, ShotBEV) {
    GLHost<TBEVPanel> h(" BEV VIEW", 600, 600);
    vtest::VolumeScene vs;
    BEVView& v = h.panel->View();
    vs.Apply(v.State());
    vs.sv->StrList[0].IsActive = true;
    vs.sv->StrList[1].IsActive = true;
    v.BEV().CTVol = vs.ct.get();
    v.BEV().STVol = vs.sv.get();
    v.BEV().ShowStrFlg = true;
    v.BEV().ShowJawFlg = true;
    v.State().fldd = {0, 0, &vs.linac};
    // No stub here: the DRR is computed from the scene's CT, with the template set before
    // UpdateDRR() runs.
    v.SetDRRTemplate(dtpSoft, false);
    h.panel->SetImageViewPort(0, 0);
    h.panel->UpdateDRR(false);
    ASSERT_NE(v.DRR(), nullptr);
    h.Frame();
    h.Shot("views_bev");
}
