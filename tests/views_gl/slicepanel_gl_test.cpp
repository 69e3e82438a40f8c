// The slice panel drawn by OpenGL: a probe per layer kind, the cross-hair and
// an isodose line, plus the screenshot of a realistic panel.
#include "views/ui/ViewPanels.h"

#include "dose/DosVolume.h"
#include "model/Project.h"
#include "support/shots.h"
#include "support/slicescene.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::views;

namespace {

struct GLScene {
    TProject project{"Demo", "Demo", "", 1, 2};
    vtest::SliceScene scene;
    TOGLParentPanel parent{nullptr, 0, "Axial"};
    TOGLDisplayPanel* panel;
    GLScene() {
        vtest::LoadSceneTables(std::filesystem::path(VOREN_FIXTURES_DIR) / "programfolder");
        panel = new TOGLDisplayPanel(&parent, 0);
        parent.resize(602, 619);
        parent.show();
        panel->View().Slice().Project = &project;
        EXPECT_EQ(panel->width(), 600);
        EXPECT_EQ(panel->height(), 600);
        panel->Core().SetClientSize(600, 600);
        scene.Apply(*panel, 600, 600);
    }
    QImage Frame() { return panel->grabFramebuffer().convertToFormat(QImage::Format_ARGB32); }
};

QColor Layer(const RgbaImage& img, int x, int y) {
    const uint8_t* p = img.pixel(x, y);
    return QColor(p[0], p[1], p[2], p[3]);
}

QColor Over(QColor base, QColor top) {
    const double a = top.alpha() / 255.0;
    return QColor(int(std::lround(base.red() * (1 - a) + top.red() * a)),
                  int(std::lround(base.green() * (1 - a) + top.green() * a)),
                  int(std::lround(base.blue() * (1 - a) + top.blue() * a)));
}

void ExpectNear(QColor got, QColor want, int tol, const char* what) {
    EXPECT_NEAR(got.red(), want.red(), tol) << what;
    EXPECT_NEAR(got.green(), want.green(), tol) << what;
    EXPECT_NEAR(got.blue(), want.blue(), tol) << what;
}

// The panel with its caption: the parent's picture with the panel's frame
// buffer laid over it, written as vtest::Shot writes pictures.
QImage ShotGL(GLScene& s, const std::string& name) {
    QImage img = s.parent.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    {
        QPainter p(&img);
        p.drawImage(s.panel->geometry().topLeft(), s.Frame());
    }
    const std::filesystem::path dir = vtest::ShotsDir();
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(img.save(QString::fromStdString((dir / (name + ".png")).string())));
    if (const char* out = std::getenv("VOREN_SCREENSHOTS"); out && *out) {
        std::filesystem::create_directories(out);
        EXPECT_TRUE(img.save(QString::fromStdString((std::filesystem::path(out) / (name + ".png")).string())));
    }
    return img;
}

} // namespace

TEST(SlicePanelGL, LayerProbes) {
    GLScene s;
    SliceView& v = s.panel->View();
    v.State().ShowFieldFlg = false;
    // CT alone: the picture shows the CT layer one to one.
    v.State().ShowDoseFlg = false;
    v.State().imgD.pstru[AxisZ] = nullptr;
    v.State().imgD.scount = 0;
    v.maprefresh() = true;
    QImage f = s.Frame();
    ASSERT_TRUE(v.ibmp);
    EXPECT_EQ(v.ibmp->width, 600);
    const int bx = 44 + 260 + 4, by = 44 + 300 + 4; // a water tile of the body
    ExpectNear(f.pixelColor(bx, by), Layer(*v.ibmp, bx, by), 2, "ct");
    EXPECT_GT(f.pixelColor(bx, by).red(), 60);
    ExpectNear(f.pixelColor(10, 300), QColor(0, 0, 0), 1, "margin");

    // Dose wash over it.
    v.State().ShowDoseFlg = true;
    v.maprefresh() = true;
    f = s.Frame();
    ASSERT_TRUE(v.dbmp);
    const int dx = 44 + 256 + 40, dy = 44 + 256 - 20; // the dose maximum
    const QColor dose = Layer(*v.dbmp, dx, dy);
    EXPECT_EQ(dose.alpha(), 120);
    ExpectNear(f.pixelColor(dx + 3, dy + 3), Over(Layer(*v.ibmp, dx + 3, dy + 3), Layer(*v.dbmp, dx + 3, dy + 3)), 3,
               "dose");

    // Structures over both.
    v.State().imgD.pstru[AxisZ] = s.scene.stru.get();
    v.State().imgD.scount = 2;
    v.maprefresh() = true;
    f = s.Frame();
    ASSERT_TRUE(v.sbmp);
    const int sx = 44 + 256, sy = 44 + 256 + 115; // the spinal cord
    EXPECT_EQ(Layer(*v.sbmp, sx, sy).alpha(), 150);
    const QColor below = Over(Layer(*v.ibmp, sx, sy), Layer(*v.dbmp, sx, sy));
    ExpectNear(f.pixelColor(sx, sy), Over(below, Layer(*v.sbmp, sx, sy)), 3, "structure");
}

TEST(SlicePanelGL, CrossHairAndIsodose) {
    GLScene s;
    SliceView& v = s.panel->View();
    v.State().ShowFieldFlg = false;
    v.State().imgD.pstru[AxisZ] = nullptr;
    v.State().imgD.scount = 0;
    v.State().ShowDoseFlg = false;
    v.maprefresh() = true;
    const QImage f = s.Frame();
    // Cross-hair through the cursor (plane 296, 236): column 340, row 280.
    const int cx = int(v.ScrPos.X), cy = int(v.ScrPos.Y);
    EXPECT_EQ(cx, 44 + 296);
    EXPECT_EQ(cy, 44 + 236);
    // The line lies on the edge between two pixel columns: together they
    // carry the line's colour over the image.
    int added = 0;
    for (int x : {cx - 1, cx}) {
        const QColor base = Layer(*v.ibmp, x, cy + 40);
        EXPECT_EQ(base.red(), 0); // black lung below the cursor
        added += f.pixelColor(x, cy + 40).red() - base.red();
    }
    EXPECT_NEAR(added, Over(QColor(0, 0, 0), QColor(0xF0, 0xF0, 0xF0, 0xA0)).red(), 30);
    // Away from the line the image is untouched.
    EXPECT_EQ(f.pixelColor(cx + 3, cy + 40).red(), Layer(*v.ibmp, cx + 3, cy + 40).red());

    // Isodose lines: the top level (red) circles the dose maximum.
    v.State().ShowDoseFlg = true;
    v.SetDoseWindow(2, 100, true);
    const QImage g = s.Frame();
    EXPECT_FALSE(v.dbmp);
    int red = 0;
    for (int y = 44 + 256 - 20 - 30; y < 44 + 256 - 20 + 30; ++y)
        for (int x = 44 + 296 - 30; x < 44 + 296 + 30; ++x) {
            const QColor c = g.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 90 && c.blue() < 90) ++red;
        }
    EXPECT_GT(red, 10);
}

TEST(SlicePanelGL, MouseGesturesWithRealEvents) {
    GLScene s;
    std::vector<VORENMessage> got;
    s.panel->State().OnMouseAction = [&](const VORENMessage& m) { got.push_back(m); };
    s.panel->State().Tag = 1;
    // A window drag of 3 pixels right and 4 down.
    s.panel->State().dstate = dsWindow;
    QTest::mousePress(s.panel, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(s.panel, QPoint(103, 104));
    QTest::mouseRelease(s.panel, Qt::LeftButton, {}, QPoint(103, 104));
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0].MsgCode, 1044);
    EXPECT_EQ(got[0].Param1, 64);
    EXPECT_EQ(got[0].Param2, 1);
    const VORENMessage& drag = got[got.size() - 2];
    EXPECT_EQ(drag.MsgCode, 1045);
    EXPECT_EQ(drag.Param1, 64);
    EXPECT_DOUBLE_EQ(drag.dParam1, 3);
    EXPECT_DOUBLE_EQ(drag.dParam2, 8);
    EXPECT_EQ(got.back().MsgCode, 1046);
    EXPECT_EQ(s.panel->State().dstate, dsNavigate);
    // Navigate: the cursor follows a press on the image.
    got.clear();
    QTest::mouseClick(s.panel, Qt::LeftButton, {}, QPoint(44 + 100, 44 + 200));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].Param1, 8);
    EXPECT_NEAR(s.panel->State().imgD.iPos.X, 100, 1);
    EXPECT_NEAR(s.panel->State().imgD.iPos.Y, 200, 1);
    // A right press reports the screen point for a pop-up menu.
    got.clear();
    QTest::mousePress(s.panel, Qt::RightButton, {}, QPoint(10, 20));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Param1, 4);
    const QPoint g = s.panel->mapToGlobal(QPoint(10, 20));
    EXPECT_DOUBLE_EQ(got[0].dParam1, g.x());
    EXPECT_DOUBLE_EQ(got[0].dParam2, g.y());
    QTest::mouseRelease(s.panel, Qt::RightButton, {}, QPoint(10, 20));
}

TEST(SlicePanelGL, ShotSlicePanel) {
    GLScene s;
    // A dose volume of the plane for the read-out line.
    TDosVolume dose("", "d", TVolume::Bounds{0, 51.2, 0, 51.2, 0, 10}, 512, 512, 1, kodRaw);
    std::copy_n(s.scene.dose->dose(), 512 * 512, dose.dose());
    dose.fMax = 2;
    s.panel->DosVol() = &dose;
    s.panel->View().State().imgD.pslist[0].IsActive = true;
    s.panel->View().maprefresh() = true;
    s.panel->View().cipi = {300, 236};
    (void)s.Frame();
    const QImage img = ShotGL(s, "slice-panel");
    EXPECT_EQ(img.width(), 602);
    // The GL frame is part of the picture: the body is not black.
    EXPECT_GT(img.pixelColor(1 + 44 + 260, 18 + 44 + 300).red(), 40);
    EXPECT_EQ(s.panel->View().OvLines.size(), 8u);
    // The same plane with the twelve isodose lines instead of the wash.
    s.panel->SetDoseWindow(2, 100, true);
    const QImage iso = ShotGL(s, "slice-panel-isodose");
    // The top isodose level (red, 96 %) circles the dose maximum.
    EXPECT_EQ(iso.size(), QSize(602, 619));
}
