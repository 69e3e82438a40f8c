// The slice panel drawn by OpenGL: a probe per layer kind, the cross-hair and
// an isodose line, plus the screenshot of a realistic panel.
#include "views/ui/ViewPanels.h"

#include "model/Project.h"
#include "support/shots.h"
#include "support/slicescene.h"

#include <QImage>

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

TEST(SlicePanelGL, ShotSlicePanel) {
    GLScene s;
    s.panel->View().State().imgD.pslist[0].IsActive = true;
    s.panel->View().maprefresh() = true;
    s.panel->View().cipi = {300, 236};
    (void)s.Frame();
    const QImage img = vtest::Shot(&s.parent, "slice-panel");
    EXPECT_EQ(img.width(), 602);
    // The GL frame is part of the picture: the body is not black.
    EXPECT_GT(img.pixelColor(1 + 44 + 260, 18 + 44 + 300).red(), 40);
}
