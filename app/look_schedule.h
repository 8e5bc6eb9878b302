#pragma once

// LookSchedule: when the window's pump looks at the line next while the held
// exchange awaits an answer of a known length. An SPI flash write is about a
// thousand short commands, each sent once the answer to the one before came:
// a look a frame after each answer would make the window's write many times
// the command line's, which waits for each answer in poll().
//
// - After a look that sent, the answer is due once the bytes sent and the
//   bytes awaited have crossed the line. Watch the line for its first bytes
//   (where it has a descriptor); else look again 1, 1, 2, 4 ... ms after the
//   last look (a line faster than its speed, a v4 on USB, answers sooner),
//   or when the answer is due if that comes first, up to the frame's pace.
//   The same doubling follows an answer late beyond its due time (the
//   device's own SPI time, the USB chip's latency timer).
// - An answer that flows in at the line's pace for longer than a frame is
//   taken in a frame's pieces, not at every USB packet: no watching, no
//   looks of its own until its end is due within a frame.
// - Nothing awaited (a count, the stream, a slip): the frame's pace alone.
//
// No Qt and no line: the pump gives it what a look did and follows its plan.

#include "serial/clock.h"

#include <cstddef>
#include <optional>

namespace quorvane::app {

struct LookPlan {
    // The next look this soon, for a line that is not watched; none: the
    // frame's look is soon enough.
    std::optional<Clock::duration> lookIn;
    // Look as soon as bytes come, where the line has a descriptor to watch.
    bool watchLine = false;

    bool operator==(const LookPlan&) const = default;
};

// What one look did.
struct Look {
    Clock::time_point at;
    std::size_t sent = 0;    // bytes the exchange answered with
    bool took = false;       // bytes came
    std::size_t awaited = 0; // the answer's bytes still to come, after the look
};

class LookSchedule {
public:
    static constexpr Clock::duration FirstRetry = std::chrono::milliseconds{1};

    // `frame`: the pump's own period; `byteTime`: a byte's time on the line.
    LookSchedule(Clock::duration frame, Clock::duration byteTime);

    [[nodiscard]] LookPlan after(const Look& look);

private:
    Clock::duration frame_;
    Clock::duration byteTime_;
    std::optional<Clock::time_point> due_; // when the answer awaited has crossed the line
    Clock::duration retry_{};              // the last retry's wait
    bool retriedOnce_ = false;             // the first wait is taken twice, then doubled
};

} // namespace quorvane::app
