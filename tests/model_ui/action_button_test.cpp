/*
 * Checks that a button built over a QAction takes over the action's text and enabled state and
 * runs it when clicked, and that NamedActions returns its actions by name and in the order of
 * adding.
 */
#include "model/ui/Forms.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <QWidget>

using namespace voren;

TEST(ActionButtonTest, FollowsTheActionAndTriggersIt) {
    QWidget w;
    model::NamedActions actions;
    int runs = 0;
    QAction* a = actions.Add(&w, "ActGo", "Go", [&] { ++runs; });
    QPushButton* b = model::ActionButton(&w, a, "btGo");
    EXPECT_EQ(b->objectName(), "btGo");
    EXPECT_EQ(b->text(), "Go");

    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(runs, 1);

    a->setEnabled(false);
    a->setText("Stop");
    EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(b->text(), "Stop");
    // A disabled button in Qt does not react to the mouse, so the count must stay at 1.
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
}

TEST(ActionButtonTest, NamedActionsAreFoundByName) {
    QWidget w;
    model::NamedActions actions;
    QAction* first = actions.Add(&w, "ActOne", "One", [] {});
    QAction* second = actions.Add(&w, "ActTwo", "Two", [] {});
    EXPECT_EQ(actions.Find("ActOne"), first);
    EXPECT_EQ(actions.Find("ActTwo"), second);
    EXPECT_EQ(actions.Find("ActThree"), nullptr);
    EXPECT_EQ(actions.All(), (std::vector<QAction*>{first, second}));
    // The widget is the QObject parent and so deletes the action.
    EXPECT_EQ(first->parent(), &w);
}
