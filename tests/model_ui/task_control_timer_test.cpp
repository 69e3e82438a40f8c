/*
 * Checks the wait cursor that TaskControlTimer's one shared object puts up and takes down,
 * directly and through BusyScope. The object and the cursor are global to the process, so each
 * test has to leave the timer disabled for the next.
 */
#include "model/ui/TaskControlTimer.h"

#include <QApplication>
#include <QCursor>
#include <gtest/gtest.h>

using namespace voren::model;

TEST(BusyTimer, EnableAndDisableDoNotCount) {
    TTaskControlTimer& t = TaskControlTimer();
    EXPECT_EQ(&t, &TaskControlTimer());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    t.Enable();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_TRUE(t.Enabled());
    EXPECT_EQ(t.timer0->interval(), 2000);
    t.Enable();
    // One Disable ends two Enables: a counter would still hold the cursor here.
    t.Disable();
    EXPECT_FALSE(t.Enabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr); // the default cursor again
    t.Disable();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}


TEST(BusyTimer, BusyScopeShowsTheHourglassForItsLifetime) {
    {
        BusyScope busy;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(TaskControlTimer().Enabled());
    }
    EXPECT_FALSE(TaskControlTimer().Enabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
