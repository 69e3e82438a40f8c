// WaitUntil runs events until its condition holds.
#include "support/waituntil.h"

#include <QTimer>

#include <gtest/gtest.h>

TEST(WaitUntil, RunsEventsUntilTheConditionHolds) {
    int fired = 0;
    QTimer t;
    QObject::connect(&t, &QTimer::timeout, [&] { ++fired; });
    t.start(1);
    EXPECT_TRUE(vtest::WaitUntil([&] { return fired >= 3; }));
    EXPECT_GE(fired, 3);
}

TEST(WaitUntil, ReportsAConditionThatNeverHolds) {
    bool posted = false;
    QTimer::singleShot(0, [&] { posted = true; });
    EXPECT_FALSE(vtest::WaitUntil([] { return false; }, 20));
    EXPECT_TRUE(posted); // events ran while waiting
}
