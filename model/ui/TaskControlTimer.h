#pragma once
// The global busy timer: Enable shows the hourglass and starts a 2 s timer
// whose tick lets pending events run; Disable stops it and restores the
// cursor. Enable and Disable do not count: one Disable ends any number of
// Enables.
#include <QObject>
#include <QTimer>

namespace voren::model {

class TTaskControlTimer : public QObject {
    Q_OBJECT
public:
    explicit TTaskControlTimer(QObject* parent = nullptr);
    ~TTaskControlTimer() override;
    void Enable();
    void Disable();
    bool Enabled() const { return timer0->isActive(); }
    void TimerTick();

    QTimer* timer0 = nullptr;

private:
    bool cursorSet_ = false;
};

// The one busy timer of the application (made on first use, owned by the application object).
TTaskControlTimer& TaskControlTimer();

// Enables the busy timer for the lifetime of the object and disables it after.
class BusyScope {
public:
    BusyScope() { TaskControlTimer().Enable(); }
    ~BusyScope() { TaskControlTimer().Disable(); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

} // namespace voren::model
