// The colour-scale bar and the level editor, with real mouse events.
#include "views/ui/ColorControl.h"
#include "views/ui/ColorUtil.h"

#include "support/shots.h"
#include "support/waituntil.h"
#include "support/slicescene.h"
#include "support/uitest.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::views;

namespace {
struct Bar : vtest::UiFixture {
    QWidget host;
    TColorControl* c = nullptr;
    std::vector<VORENMessage> got;
    void SetUp() override {
        vtest::LoadSceneTables(std::filesystem::path(VOREN_FIXTURES_DIR) / "programfolder");
        host.resize(400, 260);
        c = new TColorControl(&host, {300, 20, 355, 220}, true);
        c->SetUserRange(0, 100, "%");
        c->SetUserWindow(0.02, 1);
        c->Model().OnMouseAction = [this](const VORENMessage& m) { got.push_back(m); };
        c->show();
        host.show();
        ASSERT_TRUE(vtest::WaitUntil([&] { return c->isVisible(); }));
    }
};
} // namespace

TEST(ColorUtil, FromTColorSwapsRedAndBlue) {
    EXPECT_EQ(FromTColor(0x780000), QColor(0, 0, 0x78)); // dark blue
    EXPECT_EQ(FromTColor(0x0000FF), QColor(255, 0, 0));
    EXPECT_EQ(ToTColor(QColor(0x12, 0x89, 0x89)), 0x898912u);
    EXPECT_EQ(FromARGB(0x80FF0000), QColor(255, 0, 0, 0x80));
}

TEST_F(Bar, DragTheUpperTrackerSendsOneMessageInPercent) {
    EXPECT_EQ(c->geometry(), QRect(300, 20, 55, 200));
    EXPECT_EQ(c->Model().uppos, 26);
    QTest::mousePress(c, Qt::LeftButton, {}, QPoint(45, 20));
    for (int y = 24; y <= 60; y += 6) QTest::mouseMove(c, QPoint(45, y));
    EXPECT_TRUE(got.empty());
    QTest::mouseRelease(c, Qt::LeftButton, {}, QPoint(45, 60));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].MsgCode, 1046);
    EXPECT_EQ(got[0].Param1, 128);
    EXPECT_EQ(got[0].Param2, 0);
    EXPECT_EQ(c->Model().uppos, 66);
    EXPECT_DOUBLE_EQ(got[0].dParam2, (1 - 40 / 159.0) * 100);
    // The window comes back from the tracker positions: the lower one still at 182.
    EXPECT_EQ(c->Model().downpos, 182);
    EXPECT_DOUBLE_EQ(got[0].dParam1, (200 - 182 - 15) / 159.0 * 100);
    // A click beside the trackers sends nothing.
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(10, 100));
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(Bar, CloseBoxMenuAndLevels) {
    // "Edit levels" does nothing in wash mode.
    int edits = 0;
    c->EditLevels = [&](TIsoLUT& lut, const std::string&, double, double) {
        ++edits;
        lut.Status[0] = 0;
        return true;
    };
    c->MenuAction(1);
    EXPECT_EQ(edits, 0);
    c->SetColorMode(cmIso);
    c->MenuAction(1);
    EXPECT_EQ(edits, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Param2, 1);
    IsoLUT->Status[0] = 1;
    c->MenuAction(2);
    EXPECT_FALSE(c->isVisible());
    c->show();
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(50, 6)); // the close box
    EXPECT_FALSE(c->isVisible());
}

TEST_F(Bar, ShotColorScale) {
    c->Model().sUnits = "Gy";
    c->SetUserRange(0, 2.5, "Gy");
    c->SetUserWindow(0.1, 0.9);
    vtest::Shot(c, "color-scale-wash");
    c->SetColorMode(cmIso);
    const QImage iso = vtest::Shot(c, "color-scale-iso");
    // The top swatch is the last active level's colour.
    const QColor want = FromTColor(IsoLUT->Colors[11]);
    EXPECT_EQ(iso.pixelColor(45, 14 + 7), want);
}

// Labels of a small dose and a long unit: the bar widens to the left (its
// right edge stays where the owner put it) until every value fits its column,
// the unit takes two lines across the top, the trackers move with the band,
// and a usual range gives the 55 pixels back.
TEST_F(Bar, ShotColorScaleWidensForItsLabels) {
    const QFontMetrics fm([] {
        QFont f("DejaVu Sans");
        f.setPixelSize(10);
        return f;
    }());
    c->SetUserRange(0, 0.00201, "Gy (not calibrated)");
    const ColorScaleModel& m = c->Model();
    EXPECT_EQ(c->geometry().right(), QRect(300, 20, 55, 200).right());
    EXPECT_EQ(c->width(), m.Width);
    EXPECT_GT(m.Width, 55);
    for (const std::string& t : {m.HighLabel(), m.LowLabel(), m.ValueText(0.0005), m.ValueText(0.00201)})
        EXPECT_LE(fm.horizontalAdvance(QString::fromStdString(t)), m.LabelWidth) << t;
    EXPECT_EQ(m.Width - m.LabelWidth, 20);
    // "Gy (not" left of the close box, "calibrated)" below it; the band below both.
    ASSERT_EQ(c->UnitLines(), QStringList({"Gy (not", "calibrated)"}));
    EXPECT_LE(fm.horizontalAdvance(c->UnitLines()[0]), m.Width - 16);
    EXPECT_LE(fm.horizontalAdvance(c->UnitLines()[1]), m.Width - 4);
    EXPECT_EQ(m.TopPos(), 38);
    EXPECT_EQ(m.uppos, 38); // the window still runs to the top
    vtest::Shot(c, "color-scale-not-calibrated");
    // The upper tracker is where the band is drawn now.
    const int x = m.BandLeft() + 8;
    QTest::mousePress(c, Qt::LeftButton, {}, QPoint(x, m.uppos - 6));
    QTest::mouseMove(c, QPoint(x, m.uppos + 34));
    QTest::mouseRelease(c, Qt::LeftButton, {}, QPoint(x, m.uppos + 34));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_LT(got[0].dParam2, 100);
    c->SetColorMode(cmIso);
    for (int j = 0; j < IsoLUT->nLevels; ++j)
        EXPECT_LE(fm.horizontalAdvance(QString::fromStdString(m.ValueText(IsoLUT->Percentages[size_t(j)] * 0.00201))),
                  m.LabelWidth - 2);
    c->SetUserRange(0, 100, "%");
    EXPECT_EQ(c->geometry(), QRect(300, 20, 55, 200));
    EXPECT_EQ(m.BandLeft(), 37);
    EXPECT_EQ(m.TopPos(), 26);
    EXPECT_EQ(c->UnitLines(), QStringList({"%"}));
}

TEST_F(Bar, ShotLevelEditorAcceptsAndRejects) {
    TIsoLUT lut;
    IsoLevelsModel model(lut, "Gy", 0, 2);
    TIsoLevelsDialog dlg(&host, model);
    dlg.show();
    auto* level = dlg.findChild<QLineEdit*>("Level0");
    auto* ok = dlg.findChild<QPushButton*>("OkBtn");
    ASSERT_TRUE(level && ok);
    level->selectAll();
    QTest::keyClicks(level, "150");
    EXPECT_FALSE(ok->isEnabled());
    level->selectAll();
    QTest::keyClicks(level, "50");
    EXPECT_TRUE(ok->isEnabled());
    auto* active = dlg.findChild<QCheckBox*>("Active3");
    QTest::mouseClick(active, Qt::LeftButton, {}, QPoint(8, active->height() / 2));
    dlg.ChooseColor = [](QColor) { return std::optional<QColor>(QColor(1, 2, 3)); };
    QTest::mouseClick(dlg.findChild<QPushButton*>("Color2"), Qt::LeftButton);
    vtest::Shot(&dlg, "isodose-configuration");
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_TRUE(model.Apply(lut));
    EXPECT_DOUBLE_EQ(lut.Percentages[0], 0.5);
    EXPECT_EQ(lut.Status[3], 0);
    EXPECT_EQ(lut.Colors[2], ToTColor(QColor(1, 2, 3)));
}
