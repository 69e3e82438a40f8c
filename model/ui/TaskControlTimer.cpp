/*
 * Pairs a repeating 2000 ms QTimer with the wait cursor. Qt keeps override cursors on a stack and
 * each needs its own restore, so cursorSet_ lets repeated Enable calls push just one.
 */
#include "model/ui/TaskControlTimer.h"

#include <QApplication>
#include <QPointer>

namespace voren::model {

TTaskControlTimer::TTaskControlTimer(QObject* parent) : QObject(parent) {
    timer0 = new QTimer(this);
    timer0->setInterval(2000);
    connect(timer0, &QTimer::timeout, this, &TTaskControlTimer::TimerTick);
}

TTaskControlTimer::~TTaskControlTimer() {
    Disable();
}

void TTaskControlTimer::Enable() {
    timer0->start();
    if (!cursorSet_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        cursorSet_ = true;
    }
}

void TTaskControlTimer::Disable() {
    timer0->stop();
    if (cursorSet_) {
        QApplication::restoreOverrideCursor();
        cursorSet_ = false;
    }
}

void TTaskControlTimer::TimerTick() {
    QCoreApplication::processEvents();
}

TTaskControlTimer& TaskControlTimer() {
    static QPointer<TTaskControlTimer> timer;
    // The QPointer turns null once the application object has deleted its child, so a later call
    // makes a new timer.
    if (!timer) timer = new TTaskControlTimer(QCoreApplication::instance());
    return *timer;
}

} // namespace voren::model
