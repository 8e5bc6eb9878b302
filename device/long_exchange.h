#pragma once

// An exchange that outlasts a frame: the frequency count (one or two
// seconds), the board's self-test (a pause, then an echo loop to leave) and
// the probe's stream (until stopped). The window must keep painting and
// taking input through them, so they cannot block like the other exchanges.
//
// Each is a small state machine, free of Qt and of the line: it says which
// bytes start it, it is handed whatever the line delivered in whatever
// pieces, and it answers with the bytes to send next (often none). Framing,
// deadlines and the closing steps that leave the device in step live in the
// machine, so that tables of split reads test them without a port.
//
// BusPirate runs one at a time and holds the link for it (begin, pump,
// requestStop, leave): while it runs every blocking exchange refuses at once
// with Reply::Busy and sends nothing. The front ends only decide when to pump:
// the window from a short timer, quorvane-cli from its wait loop; and both
// end one they must leave behind (the window closing, a second stop) by the
// same rule, BusPirate::leave.

#include "device/device_state.h"
#include "device/outcome.h"
#include "serial/clock.h"

#include <string>
#include <string_view>

namespace quorvane::device {

class LongExchange {
public:
    enum class Progress {
        Waiting, // not finished: pump again
        Done,    // finished as it should, the device back in bitbang mode
        Failed,  // finished badly; outcome() says what was awaited
    };

    virtual ~LongExchange() = default;

    // The bytes that start the exchange; `now` starts its deadlines.
    [[nodiscard]] virtual std::string start(Clock::time_point now) = 0;

    // Bytes the line delivered since the last call, in any split (empty when
    // nothing came: deadlines are checked on every call). Returns the bytes
    // to send now, often none.
    [[nodiscard]] virtual std::string feed(std::string_view bytes, Clock::time_point now) = 0;

    // A request to end early: returns the bytes that bring the device back in
    // step. The machine goes on being fed until it is Done or Failed; what it
    // collected so far is kept. Harmless when asked again, and once finished.
    [[nodiscard]] virtual std::string stop(Clock::time_point now) = 0;

    // The port failed underneath (a pulled cable): finish as Failed, keeping
    // what was collected.
    virtual void lineLost() = 0;

    // The host goes away before the end (the window closes, a second stop on
    // the command line): `send` leaves the device to settle by itself, back
    // in bitbang mode with nothing more to say, by `settledBy`. Until then it
    // may still send answers no one reads: a connection made sooner must take
    // them first. The machine is fed no more and keeps its progress. By
    // default the stop's bytes, settled at once.
    struct Abandoned {
        std::string send;
        Clock::time_point settledBy;
    };
    [[nodiscard]] virtual Abandoned abandon(Clock::time_point now) { return {stop(now), now}; }

    [[nodiscard]] virtual Progress progress() const = 0;
    [[nodiscard]] virtual Outcome outcome() const = 0;

    // What the exchange left the device holding, told once when the hold
    // ends (finished, failed or abandoned): its pins. An exchange that did
    // not finish Done leaves the mode unknown (BusPirate says so after this).
    virtual void settle(DeviceState& state) const { static_cast<void>(state); }

    // True for an exchange that takes AUX (the count): a PWM routed there is
    // cleared first, or it would hold the pin.
    [[nodiscard]] virtual bool takesAux() const { return false; }

    // Bytes of the answer under way still to come, where the exchange knows
    // them (0: none awaited, or not known): a feeder may look at the line when
    // they are due rather than at its own pace.
    [[nodiscard]] virtual std::size_t bytesAwaited() const { return 0; }

    [[nodiscard]] bool finished() const { return progress() != Progress::Waiting; }
};

} // namespace quorvane::device
