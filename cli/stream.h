#pragma once

// quorvane-cli stream: the probe at the line's full rate, one CSV line per
// sample. The loop looks at the line a few dozen times a second, waiting in
// between on the stop requests and on the output (not on the line: at 11,429
// bytes a second a wait that ends on the first byte would wake the process
// thousands of times a second). Each look's new samples become text for the
// output, which takes what it can without holding the loop up: a reader that
// does not read for a while holds the samples back in the stream's ring, and
// the line is read on. Samples that leave the ring before the output took
// them are a gap in the numbers (never renumbered), counted. After a stop it
// waits on the line in slices until the device is back in step. No ports or
// signals here: tests drive it through StreamIo.

#include "cli/command_line.h"
#include "cli/console.h"
#include "device/bus_pirate.h"
#include "device/probe_stream.h"
#include "serial/clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane::cli {

// How long the loop waits between two looks at the line while streaming, and
// the slice it waits on the line for once stopping.
inline constexpr Milliseconds StreamLook{20};
inline constexpr Milliseconds StreamSlice{50};
// The text made ready for the output at most, ahead of what it took; the
// samples behind it wait in the ring.
inline constexpr std::size_t StreamTextAhead = 64 * 1024;

enum class StreamEnd {
    Finished,     // --count or --seconds reached
    Stopped,      // told to stop (a signal)
    NoAnswer,     // the device fell silent, the cable was pulled, or no "BBIO1" after
    OutputClosed, // the output could not take a line (a closed pipe)
    OutputFailed, // the output failed otherwise (a full disk, an I/O error)
};

struct StreamResult {
    StreamEnd end = StreamEnd::Finished;
    std::uint64_t written = 0; // samples whose lines the output took whole
    std::uint64_t missed = 0;  // samples that left the ring before they were written
    std::uint64_t gaps = 0;    // the runs of numbers they left out
    std::string reason;        // OutputFailed: the system's words
};

struct StreamIo {
    device::BusPirate& pirate;
    Clock& clock;
    // Waits until the deadline or a stop request, and when `forOutput` also
    // until the output can take bytes.
    std::function<StopRequests::Wake(Clock::time_point deadline, bool forOutput)> wait;
    // A second stop request: give up on the device's closing steps.
    std::function<bool()> urgent;
    // Writes what the output takes now of the bytes offered (see
    // writeStandardOutputNow).
    std::function<OutputStep(std::string_view)> writeNow;
};

// Runs `stream` on the link until the count, a stop, a failed output or the
// stream's own end; every ending but an urgent one leaves the device back in
// bitbang mode when it answers.
StreamResult streamSamples(const StreamOptions& options, device::ProbeStream& stream, StreamIo& io);

} // namespace quorvane::cli
