#include "cli/watch.h"

#include "device/protocol.h"

#include <cstdio>
#include <ctime>

namespace quorvane::cli {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Probe volts: the 10-bit reading over 1024 of the probe's 6.6 V range.
constexpr double ProbeRange = 6.6;
constexpr double ReadingSteps = 1024.0;

std::string utcText(std::chrono::system_clock::time_point at) {
    const auto sinceEpoch = duration_cast<milliseconds>(at.time_since_epoch());
    const std::time_t seconds = static_cast<std::time_t>(sinceEpoch.count() / 1000);
    const long long millis = sinceEpoch.count() % 1000;
    const std::tm utc = *std::gmtime(&seconds); // one thread: the shared result is safe here
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03lldZ", millis);
    return text;
}

} // namespace

std::string watchHeader(const WatchOptions& options) {
    std::string header = "seconds,utc";
    if (options.voltage)
        header += ",reading,volts";
    if (options.pins)
        for (const device::protocol::Pin pin : device::protocol::PinsInBitOrder)
            header += "," + std::string{device::protocol::pinName(pin)};
    return header + '\n';
}

std::string watchLine(const WatchOptions& options, Clock::duration sinceFirst,
                      std::chrono::system_clock::time_point at, const Sample& sample) {
    const long long millis = duration_cast<milliseconds>(sinceFirst).count();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld", millis / 1000, millis % 1000);
    std::string line = seconds;
    line += ',' + utcText(at);
    if (options.voltage) {
        char volts[16];
        std::snprintf(volts, sizeof volts, "%.2f", sample.reading / ReadingSteps * ProbeRange);
        line += ',' + std::to_string(sample.reading) + ',' + volts;
    }
    if (options.pins)
        for (const device::protocol::Pin pin : device::protocol::PinsInBitOrder)
            line += device::protocol::pinLevel(sample.pins, pin) ? ",1" : ",0";
    return line + '\n';
}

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
