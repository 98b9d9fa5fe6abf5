#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace mirelo {

// A single-shot timer of a Clock: calls its function once the time given to
// start() has passed on that clock. Destroyed or stopped, it never calls.
class Alarm
{
public:
    virtual ~Alarm() = default;
    virtual void start(std::chrono::milliseconds after) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // Until it rings; zero when it is not active.
    virtual std::chrono::milliseconds remaining() const = 0;
};

// Where fetching reads the time and sets its timers: the steady clock of the
// system, or in tests a clock moved by hand.
class Clock
{
public:
    virtual ~Clock() = default;
    // Monotonic; only differences mean anything.
    virtual std::chrono::milliseconds now() const = 0;
    // The alarm calls ring from the event loop (the system's) or from the
    // call that moves the time past it (a test's).
    virtual std::unique_ptr<Alarm> alarm(std::function<void()> ring) = 0;

    static Clock &system();
};

} // namespace mirelo
