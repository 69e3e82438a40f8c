/*
 * Drives the about box, the splash made from the same TAboutBox class, and the list window through
 * their public child widgets, and checks what they show. The modal calls block until their window
 * closes, so each test of one queues a zero-delay timer first, whose slot inspects the window and
 * clicks its button from inside the nested event loop. Message boxes are read back from the
 * fixture's Ui.Messages. The last three tests render the windows to pictures.
 */
#include "model/PathsConfig.h"
#include "model/UiServices.h"
#include "shell/ui/AboutBox.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/uitest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace voren;
using namespace voren::shell;

namespace {

class AboutBoxGui : public vtest::UiFixture {};

// Serves both as the probe's answer and as the input of the expected report. Its version, 2.1, is
// below 3.0, so the report has to carry the warning.
GLDriverStrings OldDriver() {
    return {"VendorX", "RendererY", "2.1 Mesa 20.0", "GL_EXT_a GL_EXT_b"};
}

} // namespace

TEST_F(AboutBoxGui, ShowsTheVersionLineOnThePanel) {
    TAboutBox box;
    box.show();
    EXPECT_EQ(box.windowTitle(), "About V O R E N ");
    EXPECT_EQ(box.size(), QSize(583, 486));
    EXPECT_EQ(box.Version->text().toStdString(), TAboutBoxModel::BuildVersionLine());
    // The panel takes 440 of the 486 pixels of height, which leaves a strip of 46 below it.
    EXPECT_EQ(box.Panel1->geometry(), QRect(0, 0, 583, 440));
    EXPECT_EQ(box.Panel1->palette().color(QPalette::Window), QColor(0, 110, 177));
    EXPECT_TRUE(box.Version->font().bold());
    EXPECT_EQ(box.Version->font().styleHint(), QFont::TypeWriter);
    // A child of a hidden window is never visible, so this check tells something only because the
    // box has been shown.
    EXPECT_FALSE(box.CountTxt->isVisible());
    EXPECT_TRUE(box.Memo1->isReadOnly());
    EXPECT_TRUE(box.Memo1->toPlainText().contains(QString::fromStdString(GetFileVersionString())));
    EXPECT_EQ(box.ProgramIcon->pixmap().size(), QSize(128, 128));
    EXPECT_EQ(box.Image1->size(), QSize(400, 93));
    EXPECT_TRUE(box.OKButton->isDefault());
}

TEST_F(AboutBoxGui, OpenGLButtonReportsTheDriverOrItsAbsence) {
    TAboutBox box;
    // The injected probe makes the result independent of the driver on the machine that runs the
    // test.
    box.SetGLProbe([] { return std::optional<GLDriverStrings>(OldDriver()); });
    box.show();
    QTest::mouseClick(box.btOpenGL, Qt::LeftButton);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Text, OpenGLReport(OldDriver(), GetFileVersionString()));
    // The comparison above uses the same report function as its expected value, so it would still
    // hold if the warning were dropped; this line pins the warning itself.
    EXPECT_NE(Ui.Messages[0].Text.find("Warning: OpenGL version 3.0"), std::string::npos);

    // An empty optional stands for a computer without OpenGL. The same box is clicked again, so
    // the probe must be asked on each click and not just once.
    box.SetGLProbe([] { return std::optional<GLDriverStrings>(); });
    QTest::mouseClick(box.btOpenGL, Qt::LeftButton);
    ASSERT_EQ(Ui.Messages.size(), 2u);
    EXPECT_EQ(Ui.Messages[1].Text, "OpenGL not found in this computer");
}

TEST_F(AboutBoxGui, HelpAboutShowsOneBoxModallyAndKeepsIt) {
    QWidget owner;
    owner.show();
    // The second round shows that the box is reused: the owner still has exactly one TAboutBox
    // child after it.
    for (int round = 0; round < 2; ++round) {
        QTimer::singleShot(0, &owner, [&] {
            auto* box = owner.findChild<TAboutBox*>("AboutBox");
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(box->isModal());
            EXPECT_TRUE(box->btOpenGL->isEnabled());
            QTest::mouseClick(box->OKButton, Qt::LeftButton);
        });
        EXPECT_EQ(ShowAboutBox(&owner), QDialog::Accepted);
        EXPECT_EQ(owner.findChildren<TAboutBox*>().size(), 1);
    }
}

TEST_F(AboutBoxGui, SplashIsClippedAboveTheButtonsAndEndsOnItsFirstTick) {
    // Started before the splash exists, so that the measured time covers the whole 500 ms interval
    // of its timer.
    QElapsedTimer clock;
    clock.start();
    // The QPointer turns null when the splash is deleted, which is how the end of the test sees
    // that it is gone.
    QPointer<TAboutBox> splash = ShowSplash();
    ASSERT_TRUE(splash);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_FALSE(splash->OKButton->isVisible());
    EXPECT_FALSE(splash->btOpenGL->isEnabled());
    EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(splash->Version->text().isEmpty());
    EXPECT_TRUE(splash->Timer1->isActive());
    EXPECT_EQ(splash->Timer1->interval(), 500);
    // The mask keeps the panel and cuts the bottom 62 pixels and the corners.
    const QRegion mask = splash->mask();
    EXPECT_TRUE(mask.contains(QPoint(291, 200)));
    // 486 - 62 = 424 is the cut: y = 422 is still inside the mask and y = 425 is outside.
    EXPECT_TRUE(mask.contains(QPoint(291, 486 - 62 - 2)));
    EXPECT_FALSE(mask.contains(QPoint(291, 486 - 62 + 1)));
    EXPECT_FALSE(mask.contains(splash->OKButton->geometry().center()));
    EXPECT_FALSE(mask.contains(splash->btOpenGL->geometry().center()));
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_TRUE(mask.contains(QPoint(8, 8)));
    // Events before the tick leave it open; the first tick closes and deletes it.
    QCoreApplication::processEvents();
    ASSERT_TRUE(splash);
    TAboutBox* raw = splash.data();
    // Qt calls slots in the order of their connection, so a handler connected before this one has
    // already updated the count. With the box as context, the connection ends when the box is
    // deleted.
    QObject::connect(raw->Timer1, &QTimer::timeout, raw, [raw] {
        EXPECT_EQ(raw->CountTxt->text(), "1");
    });
    EXPECT_TRUE(vtest::WaitUntil([&] { return splash.isNull(); }));
    EXPECT_GE(clock.elapsed(), 500);
}

TEST_F(AboutBoxGui, ListWindowAppendsAndShowsModally) {
    QWidget main;
    main.resize(1200, 800);
    main.show();
    // Declared after its parent and so destroyed first, which takes it off the parent's child
    // list; in the other order the parent would delete an object on the stack.
    TLShower list(&main);
    EXPECT_EQ(list.windowTitle(), "List shower");
    EXPECT_EQ(list.size(), QSize(922, 459));
    EXPECT_FALSE(list.btSave->isEnabled());
    list.AppendList({"one", "two"}, "First");
    QTimer::singleShot(0, &list, [&] {
        EXPECT_TRUE(list.isModal());
        EXPECT_EQ(list.windowTitle(), "Second");
        QTest::mouseClick(list.Button1, Qt::LeftButton);
    });
    EXPECT_EQ(list.ShowList({"three"}, "Second"), QDialog::Accepted);
    // ShowList adds to what AppendList left and replaces only the caption, so "three" follows the
    // two earlier lines.
    EXPECT_EQ(list.Memo1->toPlainText(), "one\ntwo\nthree");
    EXPECT_TRUE(list.Memo1->isReadOnly());
}

TEST_F(AboutBoxGui, ShotAboutBox) {
    TAboutBox box;
    box.show();
    // The version line on the blue panel, the program's icon and picture.
    EXPECT_EQ(box.Version->text().toStdString(), TAboutBoxModel::BuildVersionLine());
    EXPECT_TRUE(box.Version->isVisible());
    EXPECT_EQ(box.ProgramIcon->pixmap().size(), QSize(128, 128));
    const QImage shot = vtest::Shot(&box, "about");
    EXPECT_EQ(shot.size(), box.size());
    // The picture has the size of the box, so widget coordinates serve as pixel coordinates; two
    // pixels inwards keeps the sample off the panel's edge.
    EXPECT_EQ(shot.pixelColor(box.Panel1->geometry().topLeft() + QPoint(2, 2)), QColor(0, 110, 177));
}

TEST_F(AboutBoxGui, ShotSplash) {
    // The splash as it shows on screen: the window clipped by its mask.
    QPointer<TAboutBox> splash = ShowSplash();
    ASSERT_TRUE(splash);
    // Without this the tick could close and delete the splash while it is being drawn.
    splash->Timer1->stop();
    // grab() ignores the widget's mask, so the clipping is done by hand below.
    const QPixmap full = splash->grab();
    QPixmap clipped(full.size());
    clipped.fill(Qt::transparent);
    {
        // The painter lives in its own block because it must have finished before the pixmap is
        // used.
        QPainter p(&clipped);
        p.setClipRegion(splash->mask());
        p.drawPixmap(0, 0, full);
    }
    QLabel view;
    view.setAttribute(Qt::WA_TranslucentBackground);
    view.setPixmap(clipped);
    view.resize(clipped.size());
    view.show();
    vtest::Shot(&view, "splash");
    // With its timer stopped the splash no longer deletes itself, so the test has to.
    delete splash.data();
}

TEST_F(AboutBoxGui, ShotListWindow) {
    TLShower list;
    list.AppendList({"Process 1: 1 000 000 histories", "Process 2: 1 000 000 histories"}, "Simulation processes");
    list.show();
    // The caption and both lines.
    EXPECT_EQ(list.windowTitle(), "Simulation processes");
    EXPECT_EQ(list.Memo1->toPlainText(), "Process 1: 1 000 000 histories\nProcess 2: 1 000 000 histories");
    vtest::Shot(&list, "listshower");
}
