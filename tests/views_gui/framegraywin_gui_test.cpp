// The CT window frame with real controls.
#include "views/ui/FrameGrayWin.h"
#include "views/ui/HistogramBars.h"

#include "support/shots.h"
#include "support/waituntil.h"
#include "support/uitest.h"

#include <QAction>
#include <QMenu>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::views;

namespace {
// Drives the CT window frame through its own controls and checks the messages it reports. SetUp
// fills a small volume with generated voxels, hands it to the frame and only then starts
// collecting messages in got, so nothing sent during Init is counted. The tests trigger presets,
// work the slider and type in a spin box, then compare got with the controls and the model.
struct Frame : vtest::UiFixture {
    // Declared before frame, so it is destroyed after it; Init receives only a raw pointer to the
    // volume.
    std::unique_ptr<TCTVolume> vol;
    TFrameGrayWin frame;
    std::vector<VORENMessage> got;
    void SetUp() override {
        vol = std::make_unique<TCTVolume>("", "CT", TVolume::Bounds{0, 10, 0, 10, 0, 10}, 20, 20, 20, lbCT, 0,
                                          TCTVolume::Margin::None);
        int16_t* ct = vol->ct();
        // Air, lung, soft tissue and bone with a spread of values.
        uint32_t r = 12345;
        for (int64_t i = 0; i < vol->VoxelCount(); ++i) {
            // The fixed seed gives the same voxels on each run, and the unsigned arithmetic wraps
            // modulo 2^32 by definition.
            r = r * 1664525u + 1013904223u;
            const int k = int(r >> 24) % 100, n = int((r >> 8) & 0x3FF);
            // k picks the group and n, 0 to 1023, spreads it: the values run 0-51, 150-405,
            // 900-1070 and 1200-2223, so the groups never overlap and all fit in int16_t.
            ct[i] = int16_t(k < 15 ? n / 20 : k < 35 ? 150 + n / 4 : k < 92 ? 900 + n / 6 : 1200 + n);
        }
        frame.Init(vol.get(), 200);
        frame.SetOnMouseAction([this](const VORENMessage& m) { got.push_back(m); });
        frame.show();
        ASSERT_TRUE(vtest::WaitUntil([&] { return frame.isVisible(); }));
    }
    QAction* Action(const char* name) { return frame.findChild<QAction*>(name); }
};
} // namespace

TEST_F(Frame, LungPresetSendsOneMessageAndRecolours) {
    auto* chart = frame.findChild<HistogramBars*>("gHChart");
    ASSERT_TRUE(chart);
    const auto inside = [&] {
        int n = 0;
        for (const auto& b : chart->Bars()) n += b.color == QColor(0x12, 0x89, 0x89);
        return n;
    };
    const int before = inside();
    Action("AcLung")->trigger();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].MsgCode, 1027);
    EXPECT_EQ(got[0].Param1, 64);
    EXPECT_EQ(got[0].Param2, 0);
    EXPECT_DOUBLE_EQ(got[0].dParam1, 600);
    EXPECT_DOUBLE_EQ(got[0].dParam2, 1300);
    EXPECT_EQ(frame.findChild<QSpinBox*>("seWC")->value(), 600);
    EXPECT_EQ(frame.findChild<QSlider*>("tbWW")->value(), 1300);
    EXPECT_NE(inside(), before);
    const QStringList texts = [&] {
        QStringList t;
        for (QAction* a : frame.Menu()->actions()) t << a->text();
        return t;
    }();
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ(texts, (QStringList{"Bone window", "Lung window", "Brain window", "Abdomen window",
                                  "Soft tissue window"}));
}

TEST_F(Frame, SliderDragAndSpinTyping) {
    auto* tb = frame.findChild<QSlider*>("tbWC");
    ASSERT_TRUE(tb);
    QTest::mousePress(tb, Qt::LeftButton, {}, QPoint(5, 10));
    EXPECT_TRUE(frame.IsEditing());
    tb->setValue(1300); // the drag moves the thumb
    tb->setValue(1400);
    QTest::mouseRelease(tb, Qt::LeftButton, {}, QPoint(60, 10));
    EXPECT_FALSE(frame.IsEditing());
    // The press may add messages of its own, so the checks count back from the end; this assertion
    // also keeps the unsigned size() - 3 from wrapping.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[got.size() - 3].Param2, 1);
    EXPECT_DOUBLE_EQ(got[got.size() - 3].dParam1, 1300);
    EXPECT_EQ(got[got.size() - 2].Param2, 1);
    EXPECT_EQ(got.back().Param2, 0);
    EXPECT_DOUBLE_EQ(got.back().dParam1, frame.Model().wc);
    got.clear();
    auto* se = frame.findChild<QSpinBox*>("seWW");
    se->setFocus();
    // With the old text selected, the first key replaces it, so the box reads 7, 75 and then 750.
    se->selectAll();
    QTest::keyClicks(se, "750");
    ASSERT_EQ(got.size(), 3u); // one per accepted keystroke
    for (const auto& m : got) EXPECT_EQ(m.Param2, 0);
    EXPECT_DOUBLE_EQ(got.back().dParam2, 750);
}

TEST_F(Frame, ShotCTWindowFrame) {
    Action("AcAbdomen")->trigger();
    const QImage img = vtest::Shot(&frame, "ct-window-frame");
    EXPECT_EQ(img.size(), QSize(190, 170));
}
