/*
 * Provides the system Clock, which reads time from the steady clock and makes alarms out of
 * single-shot Qt timers that ring from the event loop. Clock::system hands out one shared
 * instance.
 */
#include "clock.h"

#include <QTimer>

#include <algorithm>

namespace mirelo {

namespace {

class SystemAlarm final : public Alarm
{
public:
    explicit SystemAlarm(std::function<void()> ring)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire before the time
        QObject::connect(&m_timer, &QTimer::timeout, std::move(ring));
    }

    // A negative delay is clamped to zero, so an alarm set for a time already past rings as soon
    // as the event loop runs.
    void start(std::chrono::milliseconds after) override { m_timer.start(std::max(after, std::chrono::milliseconds(0))); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    std::chrono::milliseconds remaining() const override
    {
        return std::chrono::milliseconds(m_timer.isActive() ? std::max(m_timer.remainingTime(), 0) : 0);
    }

private:
    QTimer m_timer;
};

class SystemClock final : public Clock
{
public:
    std::chrono::milliseconds now() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    }
    std::unique_ptr<Alarm> alarm(std::function<void()> ring) override
    {
        return std::make_unique<SystemAlarm>(std::move(ring));
    }
};

} // namespace

Clock &Clock::system()
{
    // This is a function-local static: it is built on the first call and shared by every caller
    // after that.
    static SystemClock clock;
    return clock;
}

} // namespace mirelo
