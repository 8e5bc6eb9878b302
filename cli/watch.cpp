#include "cli/watch.h"

namespace quorvane::cli {

using std::chrono::duration_cast;

TickSchedule::TickSchedule(Clock::time_point start, Clock::duration interval)
    : start_(start)
    , interval_(interval) {}

Clock::time_point TickSchedule::nextAfter(Clock::time_point now) {
    ++tick_;
    const Clock::duration since = now - start_;
    // The first deadline at or after `now`, never an earlier one.
    const std::int64_t due = (since.count() + interval_.count() - 1) / interval_.count();
    if (due > tick_) {
        skipped_ += static_cast<std::uint64_t>(due - tick_);
        tick_ = due;
    }
    return start_ + interval_ * tick_;
}

WatchResult watch(const WatchOptions& options, WatchIo& io) {
    WatchResult result;
    // False, with the end noted, when the output did not take the text.
    const auto written = [&io, &result](const std::string& text) {
        OutputResult output = io.write(text);
        switch (output.kind) {
        case OutputResult::Kind::Written:
            return true;
        case OutputResult::Kind::Closed:
            result.end = WatchEnd::OutputClosed;
            break;
        case OutputResult::Kind::Stopped:
            result.end = WatchEnd::Stopped;
            break;
        case OutputResult::Kind::Failed:
            result.end = WatchEnd::OutputFailed;
            result.reason = std::move(output.reason);
            break;
        }
        return false;
    };
    if (options.header && !written(watchHeader(options)))
        return result;
    const Clock::time_point start = io.clock.now();
    TickSchedule schedule(start, options.interval);
    Clock::time_point deadline = start;
    for (std::uint64_t ticks = 0;; ++ticks) {
        result.skipped = schedule.skipped();
        if ((options.count && ticks >= *options.count) ||
            (options.duration && deadline - start >= *options.duration))
            return result; // Finished
        if (!io.waitUntil(deadline)) {
            result.end = WatchEnd::Stopped;
            return result;
        }
        const Clock::duration sinceFirst = io.clock.now() - start;
        const auto at = io.wallNow();
        const std::optional<Sample> sample = io.readTick();
        if (!sample) {
            result.end = WatchEnd::NoAnswer;
            return result;
        }
        if (!written(watchLine(options, sinceFirst, at, *sample)))
            return result;
        deadline = schedule.nextAfter(io.clock.now());
    }
}

} // namespace quorvane::cli
