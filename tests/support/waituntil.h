#pragma once
// Waiting on a condition while Qt events run, for widget tests (tests without
// an event loop use PollUntil of support/testsupport.h).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace vtest {

// Runs events until `pred` holds; false when it still does not after
// `timeoutMs`. Events run as fast as they come (a chain of zero-time timers
// is not held up by a sleep between its steps); when none is pending it waits
// for one, at most 10 ms between looks at `pred`. The deadline only ends a
// wait that failed: it is generous, so work that a busy machine makes slow
// (decoding, painting, a process) still counts as done.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 60000) {
    if (pred()) return true;
    const QDeadlineTimer deadline(timeoutMs);
    QTimer look;
    look.start(10);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (pred()) return true;
        if (deadline.hasExpired()) return false;
    }
}

} // namespace vtest
