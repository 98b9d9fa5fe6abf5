#pragma once

// A clock that stands still until a test moves it: time limits, stalls and
// waits are tested to the millisecond, however loaded the machine.

#include "clock.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace mirelo::test {

class MockClock final : public Clock
{
public:
    std::chrono::milliseconds now() const override { return m_now; }

    std::unique_ptr<Alarm> alarm(std::function<void()> ring) override
    {
        return std::make_unique<MockAlarm>(*this, std::move(ring));
    }

    // Moves the time on by step, ringing every alarm due on the way at its
    // own time, earliest first (alarms started by a ring included).
    void advance(std::chrono::milliseconds step)
    {
        const auto end = m_now + step;
        while (MockAlarm *next = nextDue(end)) {
            m_now = std::max(m_now, next->m_due);
            next->m_active = false;
            const auto ring = next->m_ring; // the ring may destroy its alarm
            ring(); // and start or stop others
        }
        m_now = end;
    }

    // Alarms set and not yet rung.
    int activeAlarms() const
    {
        return int(std::count_if(m_alarms.begin(), m_alarms.end(), [](const MockAlarm *a) { return a->m_active; }));
    }

private:
    class MockAlarm final : public Alarm
    {
    public:
        MockAlarm(MockClock &clock, std::function<void()> ring) : m_clock(clock), m_ring(std::move(ring))
        {
            m_clock.m_alarms.push_back(this);
        }
        ~MockAlarm() override { std::erase(m_clock.m_alarms, this); }

        void start(std::chrono::milliseconds after) override
        {
            m_due = m_clock.m_now + std::max(after, std::chrono::milliseconds(0));
            m_active = true;
            m_order = ++m_clock.m_started;
        }
        void stop() override { m_active = false; }
        bool isActive() const override { return m_active; }
        std::chrono::milliseconds remaining() const override
        {
            return m_active ? std::max(m_due - m_clock.m_now, std::chrono::milliseconds(0)) : std::chrono::milliseconds(0);
        }

        MockClock &m_clock;
        std::function<void()> m_ring;
        std::chrono::milliseconds m_due{0};
        bool m_active = false;
        unsigned long long m_order = 0; // alarms due at once ring in the order they were set
    };

    MockAlarm *nextDue(std::chrono::milliseconds end) const
    {
        MockAlarm *next = nullptr;
        for (MockAlarm *a : m_alarms) {
            if (a->m_active && a->m_due <= end
                && (!next || a->m_due < next->m_due || (a->m_due == next->m_due && a->m_order < next->m_order)))
                next = a;
        }
        return next;
    }

    std::chrono::milliseconds m_now{1000000}; // not zero: a time of zero hides mistakes
    std::vector<MockAlarm *> m_alarms;
    unsigned long long m_started = 0;
};

} // namespace mirelo::test
