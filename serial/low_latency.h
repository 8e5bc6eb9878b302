#pragma once

// Low-latency mode on USB serial adapters. An FT232 and its kind hold short
// replies for their latency timer (16 ms by default) before passing them to
// the host; with one to three round trips per exchange that adds up to tens of
// milliseconds per reading. The Linux serial drivers that have such a timer
// shorten it when asked for ASYNC_LOW_LATENCY.
//
// Drivers without the request (pseudo-terminals, many others) refuse it; that
// is no failure and changes nothing.

namespace quorvane::serial {

class LowLatency {
public:
    // Nothing requested, nothing to put back.
    LowLatency() = default;

    // Asks the driver behind `fd` for low-latency mode and remembers whether
    // it was on before. A refusal is ignored: the result then restores nothing.
    [[nodiscard]] static LowLatency request(int fd);

    // Puts the driver's low-latency flag back as request() found it, on the
    // same `fd`. Harmless when request() changed nothing; refusals are ignored.
    void restore(int fd);

    // Whether request() changed the driver's setting (and restore() has work).
    [[nodiscard]] bool changed() const { return changed_; }

private:
    bool changed_ = false;
};

} // namespace quorvane::serial
