#pragma once

// quorvane-cli watch: one CSV line per tick, ticks on a fixed schedule. The
// loop knows nothing of ports or signals: it reads through a callback, waits
// through another and takes its time from a Clock, so tests drive it on a
// virtual clock.

#include "cli/command_line.h"
#include "cli/console.h"
#include "device/reading_csv.h"
#include "serial/clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quorvane::cli {

// The CSV writer, shared with the window's history.
using device::Sample;
using device::watchHeader;
using device::watchLine;

// Tick n's deadline is the start plus n intervals, so ticks do not drift. A
// tick that ends late is not made up: the next tick is the first deadline
// not yet passed.
class TickSchedule {
public:
    TickSchedule(Clock::time_point start, Clock::duration interval);
    // The next tick's deadline once the previous tick ended at `now`.
    [[nodiscard]] Clock::time_point nextAfter(Clock::time_point now);
    // Deadlines passed over so far because a tick ended after them.
    [[nodiscard]] std::uint64_t skipped() const { return skipped_; }

private:
    Clock::time_point start_;
    Clock::duration interval_;
    std::int64_t tick_ = 0;
    std::uint64_t skipped_ = 0;
};

enum class WatchEnd {
    Finished,     // --count or --duration reached
    Stopped,      // told to stop (a signal)
    NoAnswer,     // a tick's readings did not come as expected
    OutputClosed, // the output could not take a line (a closed pipe)
    OutputFailed, // the output failed otherwise (a full disk, an I/O error)
};

struct WatchResult {
    WatchEnd end = WatchEnd::Finished;
    std::uint64_t skipped = 0; // readings not taken: a tick outlasted the interval
    std::string reason;        // OutputFailed: the system's words
};

struct WatchIo {
    Clock& clock;
    // Waits until the deadline; false when told to stop instead.
    std::function<bool(Clock::time_point deadline)> waitUntil;
    // One tick's readings; nullopt when the device did not answer as expected.
    std::function<std::optional<Sample>()> readTick;
    // Writes one piece of output, all of it or with what stopped it.
    std::function<OutputResult(std::string_view)> write;
    // The system's time, read at each reading for its UTC column (the
    // monotonic clock above drifts from it over a long watch).
    std::function<std::chrono::system_clock::time_point()> wallNow;
};

// Writes the header (unless left out) and one line per tick until the count
// or duration is reached, a stop, a failed tick or a failed output.
WatchResult watch(const WatchOptions& options, WatchIo& io);

} // namespace quorvane::cli
