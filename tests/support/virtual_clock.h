#pragma once

// A clock that moves only when told to: sleeps and scripted waits advance it by
// exactly their length, so tests check durations to the nanosecond and run in
// no real time.

#include "serial/clock.h"

namespace quorvane::testing {

class VirtualClock final : public Clock {
public:
    [[nodiscard]] time_point now() const override { return now_; }
    void sleepFor(duration pause) override { advance(pause); }

    void advance(duration by) {
        if (by > duration::zero())
            now_ += by;
    }
    void advanceTo(time_point t) {
        if (t > now_)
            now_ = t;
    }
    // Time since the clock was made, for readable assertions.
    [[nodiscard]] duration elapsed() const { return now_ - start_; }

private:
    time_point start_{std::chrono::hours(1)};
    time_point now_{start_};
};

} // namespace quorvane::testing
