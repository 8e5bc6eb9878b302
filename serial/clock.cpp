#include "serial/clock.h"

#include <algorithm>
#include <thread>

namespace quorvane {

Clock::time_point SteadyClock::now() const {
    return std::chrono::steady_clock::now();
}

void SteadyClock::sleepFor(duration pause) {
    // sleep_for resumes after signals and sleeps at least the whole pause.
    if (pause > duration::zero())
        std::this_thread::sleep_for(pause);
}

SteadyClock& SteadyClock::instance() {
    static SteadyClock clock;
    return clock;
}

namespace {

// now + timeout, saturated: a "no limit" timeout such as duration::max() must
// not overflow into the past.
Clock::time_point endAfter(Clock::time_point now, Clock::duration timeout) {
    if (timeout <= Clock::duration::zero())
        return now;
    if (timeout > Clock::time_point::max() - now)
        return Clock::time_point::max();
    return now + timeout;
}

} // namespace

Deadline::Deadline(const Clock& clock, Clock::duration timeout)
    : clock_(clock)
    , end_(endAfter(clock.now(), timeout)) {}

bool Deadline::expired() const {
    return clock_.now() >= end_;
}

Clock::duration Deadline::remaining() const {
    return std::max(end_ - clock_.now(), Clock::duration::zero());
}

} // namespace quorvane
