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
    if (due > tick_)
        tick_ = due;
    return start_ + interval_ * tick_;
}

WatchEnd watch(const WatchOptions& options, WatchIo& io) {
    const auto written = [&io](const std::string& text) {
        io.out << text << std::flush;
        return io.out.good();
    };
    if (options.header && !written(watchHeader(options)))
        return WatchEnd::OutputClosed;
    const Clock::time_point start = io.clock.now();
    TickSchedule schedule(start, options.interval);
    Clock::time_point deadline = start;
    for (std::uint64_t ticks = 0;; ++ticks) {
        if ((options.count && ticks >= *options.count) ||
            (options.duration && deadline - start >= *options.duration))
            return WatchEnd::Finished;
        if (!io.waitUntil(deadline))
            return WatchEnd::Stopped;
        const Clock::duration sinceFirst = io.clock.now() - start;
        const std::optional<Sample> sample = io.readTick();
        if (!sample)
            return WatchEnd::NoAnswer;
        const auto at =
            io.wallStart + duration_cast<std::chrono::system_clock::duration>(sinceFirst);
        if (!written(watchLine(options, sinceFirst, at, *sample)))
            return WatchEnd::OutputClosed;
        deadline = schedule.nextAfter(io.clock.now());
    }
}

} // namespace quorvane::cli
