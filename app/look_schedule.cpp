#include "app/look_schedule.h"

#include <algorithm>
#include <utility>

namespace quorvane::app {

LookSchedule::LookSchedule(Clock::duration frame, Clock::duration byteTime)
    : frame_(frame)
    , byteTime_(byteTime) {}

LookPlan LookSchedule::after(const Look& look) {
    if (look.awaited == 0) {
        due_.reset();
        return {};
    }
    // A look that sent starts the answer's time; one that took part of it
    // says the rest is on its way at the line's pace.
    if (look.sent > 0 || look.took || !due_) {
        const auto bytes = static_cast<Clock::duration::rep>(look.sent + look.awaited);
        due_ = look.at + byteTime_ * bytes;
        retry_ = Clock::duration::zero();
        retriedOnce_ = false;
    }
    const Clock::duration untilDue = *due_ - look.at;
    const bool flowing = look.took && look.sent == 0;
    LookPlan plan;
    plan.watchLine = !(flowing && untilDue > frame_);
    if (flowing) {
        retry_ = Clock::duration::zero();
        retriedOnce_ = false;
        if (untilDue < frame_)
            plan.lookIn = std::max(untilDue, FirstRetry);
        return plan;
    }
    // A line faster than its speed (a v4 on USB) answers before it is due,
    // most often within a millisecond or two: look again 1, 1, 2, 4 ... ms
    // after the last look, or when it is due if that comes sooner.
    if (retry_ == Clock::duration::zero())
        retry_ = FirstRetry;
    else if (std::exchange(retriedOnce_, true))
        retry_ *= 2;
    const Clock::duration next =
        untilDue > Clock::duration::zero() ? std::min(retry_, untilDue) : retry_;
    if (next < frame_)
        plan.lookIn = next;
    return plan;
}

} // namespace quorvane::app
