#pragma once

// quorvane-cli stream: the probe at the line's full rate, one CSV line per
// sample. The loop looks at the line a few dozen times a second, waiting in
// between on the stop requests (not on the line: at 11520 bytes a second a
// wait that ends on the first byte would wake the process thousands of times
// a second), and hands each look's new samples to the output in one write.
// After a stop it waits on the line in slices until the device is back in
// step. No ports or signals here: tests drive it through StreamIo.

#include "cli/command_line.h"
#include "cli/console.h"
#include "device/bus_pirate.h"
#include "device/probe_stream.h"
#include "serial/clock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane::cli {

// How long the loop waits between two looks at the line while streaming, and
// the slice it waits on the line for once stopping.
inline constexpr Milliseconds StreamLook{20};
inline constexpr Milliseconds StreamSlice{50};

enum class StreamEnd {
    Finished,     // --count or --seconds reached
    Stopped,      // told to stop (a signal)
    NoAnswer,     // the device fell silent, the cable was pulled, or no "BBIO1" after
    OutputClosed, // the output could not take a line (a closed pipe)
    OutputFailed, // the output failed otherwise (a full disk, an I/O error)
};

struct StreamResult {
    StreamEnd end = StreamEnd::Finished;
    std::uint64_t written = 0; // samples written out
    std::uint64_t missed = 0;  // samples that left the ring before they were written
    std::string reason;        // OutputFailed: the system's words
};

struct StreamIo {
    device::BusPirate& pirate;
    Clock& clock;
    // Waits until the deadline; false when told to stop instead.
    std::function<bool(Clock::time_point deadline)> waitUntil;
    // A second stop request: give up on the device's closing steps.
    std::function<bool()> urgent;
    // Writes one piece of output, all of it or with what stopped it.
    std::function<OutputResult(std::string_view)> write;
};

// Runs `stream` on the link until the count, a stop, a failed output or the
// stream's own end; every ending but an urgent one leaves the device back in
// bitbang mode when it answers.
StreamResult streamSamples(const StreamOptions& options, device::ProbeStream& stream, StreamIo& io);

} // namespace quorvane::cli
