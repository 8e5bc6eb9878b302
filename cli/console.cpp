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

} // namespace quorvane::cli
