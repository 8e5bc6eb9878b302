#include "cli/console.h"

#include <algorithm>
#include <chrono>

namespace quorvane::cli {

bool StopRequests::waitUntil(Clock::time_point deadline) {
    const Clock& clock = SteadyClock::instance();
    while (status() == 0) {
        const Clock::duration left = deadline - clock.now();
        if (left <= Clock::duration::zero())
            return true;
        // Rounded up, so that the wait never ends before the deadline; a long
        // one in slices, each ended early by a stop request.
        const auto ms = std::chrono::ceil<Milliseconds>(left).count();
        sleepUnlessStopped(static_cast<int>(std::min<decltype(ms)>(ms, 60'000)));
    }
    return false;
}

StopRequests::Wake StopRequests::waitForOutputUntil(Clock::time_point deadline) {
    const Clock& clock = SteadyClock::instance();
    while (status() == 0) {
        const Clock::duration left = deadline - clock.now();
        if (left <= Clock::duration::zero())
            return Wake::Deadline;
        const auto ms = std::chrono::ceil<Milliseconds>(left).count();
        if (sleepUntilOutputOrStop(static_cast<int>(std::min<decltype(ms)>(ms, 60'000))))
            return Wake::Output;
    }
    return Wake::Stop;
}

Clock& StopRequests::pauses() {
    return pauses_;
}

Clock::time_point StopRequests::UrgentClock::now() const {
    return SteadyClock::instance().now();
}

// A first stop lets the exchange under way finish its pauses (a reset must be
// given its time); a second ends them.
void StopRequests::UrgentClock::sleepFor(duration pause) {
    const Clock::time_point deadline = now() + pause;
    while (!stops_.urgent()) {
        const Clock::duration left = deadline - now();
        if (left <= Clock::duration::zero())
            return;
        const auto ms = std::chrono::ceil<Milliseconds>(left).count();
        stops_.sleepUnlessStopped(static_cast<int>(std::min<decltype(ms)>(ms, 60'000)));
    }
}

} // namespace quorvane::cli
