#include "clock.h"

#include <algorithm>
#include <climits>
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

Deadline::Deadline(const Clock& clock, Clock::duration timeout)
    : clock_(clock)
    , end_(clock.now() + std::max(timeout, Clock::duration::zero())) {}

bool Deadline::expired() const {
    return clock_.now() >= end_;
}

Clock::duration Deadline::remaining() const {
    return std::max(end_ - clock_.now(), Clock::duration::zero());
}

int Deadline::remainingPollMs() const {
    return ceilToPollMs(remaining());
}

int ceilToPollMs(Clock::duration d) {
    if (d <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

} // namespace quorvane
