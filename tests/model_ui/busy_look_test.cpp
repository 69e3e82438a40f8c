/*
 * Checks the window dressing and the bird pictures of the busy display without showing a window: a
 * dialog is made frameless and modal with a panel in it, and a wing is drawn at several angles.
 */
#include "model/ui/BusyLook.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QFrame>
#include <QImage>

using namespace voren;

TEST(BusyLookTest, ABorderlessWindowShowsItsPanel) {
    QDialog d;
    model::MakeBorderless(&d, 300, 120, 80);
    QFrame* panel = model::MakePanel(&d, 300, 80);
    EXPECT_TRUE(d.isModal());
    EXPECT_TRUE(d.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(d.size(), QSize(300, 120));
    EXPECT_EQ(panel->objectName(), "Panel1");
    // The panel covers the top 80 of the window's 120 pixels.
    EXPECT_EQ(panel->geometry(), QRect(0, 0, 300, 80));
    EXPECT_EQ(panel->parent(), &d);
}

TEST(BusyLookTest, TheBirdsWingMovesFromFrameToFrame) {
    const model::BirdShape s{QRectF(16, 28, 32, 11), QRectF(44, 24, 11, 10),
                             {QPointF(54, 28), QPointF(61, 30), QPointF(54, 32)},
                             {QPointF(18, 33), QPointF(4, 27), QPointF(6, 40)},
                             QPointF(24, 32), 24, 4, 40};
    const auto frames = model::BirdFrames(s, {0, 0, -55}, 64);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].size(), QSize(64, 64));
    // The angles 0 and 0 give the same picture and -55 a different one.
    EXPECT_EQ(frames[0].toImage(), frames[1].toImage());
    EXPECT_NE(frames[0].toImage(), frames[2].toImage());
    // Transparent around the bird, painted on its body.
    const QImage img = frames[0].toImage();
    EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);
    // The body spans x 16 to 48 and y 28 to 39, which takes in (30, 33).
    EXPECT_EQ(qAlpha(img.pixel(30, 33)), 255);
}
