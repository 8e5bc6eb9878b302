#pragma once

// Time for the whole program: one monotonic clock, one way to pause, and
// deadlines built on them. Everything that waits (the serial line, the device
// exchanges' pauses, the loop bounds) takes its time from a Clock, so that tests
// can drive the same code on a virtual clock and check waits to the millisecond.

#include <chrono>

namespace quorvane {

using Milliseconds = std::chrono::milliseconds;

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    // Monotonic time; never goes back.
    [[nodiscard]] virtual time_point now() const = 0;

    // Blocks the calling thread for at least `pause`. Not an event-loop spin:
    // nothing else runs on this thread meanwhile.
    virtual void sleepFor(duration pause) = 0;
};

// The real clock: std::chrono::steady_clock and a blocking sleep.
class SteadyClock final : public Clock {
public:
    [[nodiscard]] time_point now() const override;
    void sleepFor(duration pause) override;

    // One shared instance: the clock has no state.
    static SteadyClock& instance();
};

// A point in time by which a wait must end.
class Deadline {
public:
    Deadline(const Clock& clock, Clock::duration timeout);

    [[nodiscard]] bool expired() const;

    // Time left, never negative.
    [[nodiscard]] Clock::duration remaining() const;

private:
    const Clock& clock_;
    Clock::time_point end_;
};

} // namespace quorvane
