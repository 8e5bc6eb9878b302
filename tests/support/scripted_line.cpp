/*
 * Keeps the far end's pending bytes in a map ordered by due time and moves the virtual clock only
 * inside waits, stalled writes and drains. A write records each byte and hands it to the
 * responder, which can queue answers through arrive(). The next waitAndRead() then jumps the clock
 * to the earliest answer, or to its timeout when nothing is due by then.
 */
#include "tests/support/scripted_line.h"

#include <cerrno>

namespace quorvane::testing {

void ScriptedLine::arrive(std::string bytes, Clock::duration after) {
    // A negative delay counts as now; chunks due at the same instant keep the order they were
    // queued in.
    arrivals_.emplace(clock_.now() + std::max(after, Clock::duration::zero()), std::move(bytes));
}

void ScriptedLine::arriveSpaced(const std::string& bytes, Clock::duration first,
                                Clock::duration gap) {
    auto at = first;
    for (const char c : bytes) {
        arrive(std::string(1, c), at);
        at += gap;
    }
}

void ScriptedLine::withdrawAfter(Clock::duration after) {
    // upper_bound spares bytes due exactly at the cutoff.
    arrivals_.erase(arrivals_.upper_bound(clock_.now() + after), arrivals_.end());
}

std::string ScriptedLine::sentBytes() const {
    std::string bytes;
    bytes.reserve(sent_.size());
    for (const Sent& s : sent_)
        bytes.push_back(static_cast<char>(s.byte));
    return bytes;
}

int ScriptedLine::open(const std::string& name) {
    if (openError_ != 0)
        return openError_;
    openedName_ = name;
    open_ = true;
    gone_ = false;
    ++openCount_;
    return 0;
}

void ScriptedLine::close() {
    open_ = false;
    arrivals_.clear();
}

int ScriptedLine::configure(const serial::LineSettings& settings) {
    // Refused before the assignment, so settings() still shows the previous speed.
    if (fastestBaud_ > 0 && settings.baud > fastestBaud_)
        return EINVAL;
    settings_ = settings;
    return configureError_;
}

bool ScriptedLine::takeDue(std::string& into) {
    bool took = false;
    while (!arrivals_.empty() && arrivals_.begin()->first <= clock_.now()) {
        // The filter runs at delivery, once per byte in arrival order, so a filter may keep its
        // own queue in step.
        for (const char c : arrivals_.begin()->second)
            into.push_back(receiveFilter_
                               ? static_cast<char>(receiveFilter_(static_cast<std::uint8_t>(c)))
                               : c);
        arrivals_.erase(arrivals_.begin());
        took = true;
    }
    return took;
}

serial::WaitResult ScriptedLine::waitAndRead(Clock::duration timeout, std::string& into) {
    waits_.push_back(timeout);
    if (gone_)
        return {serial::WaitOutcome::Gone, EIO};
    if (!takeDue(into)) {
        const auto limit = clock_.now() + timeout;
        // The limit is inclusive: with a 10 ms timeout, a byte due in 10 ms is read, one due in 11
        // ms times out.
        if (arrivals_.empty() || arrivals_.begin()->first > limit) {
            clock_.advanceTo(limit);
            return {serial::WaitOutcome::TimedOut, 0};
        }
        clock_.advanceTo(arrivals_.begin()->first);
        takeDue(into);
    }
    if (pendingLineError_ != 0) {
        const int code = pendingLineError_;
        // Cleared so that it is reported once; the bytes are already in `into`.
        pendingLineError_ = 0;
        return {serial::WaitOutcome::LineError, code};
    }
    return {serial::WaitOutcome::Data, 0};
}

int ScriptedLine::write(std::string_view data, Clock::duration timeout, int timeoutCode) {
    if (gone_)
        return EIO;
    if (outputStalled_) {
        // A stalled write uses up its whole timeout; nothing is recorded or answered.
        clock_.advance(timeout);
        return timeoutCode;
    }
    for (const char c : data) {
        const auto byte = static_cast<std::uint8_t>(c);
        sent_.push_back({clock_.now(), byte});
        if (responder_)
            responder_(byte, *this);
    }
    // Restarts with each write: with 5 ms, writes at 0 and 3 ms drain at 8 ms.
    drainedAt_ = clock_.now() + drainTime_;
    return 0;
}

bool ScriptedLine::waitOutputDrained(Clock::duration timeout) {
    if (outputStalled_) {
        clock_.advance(timeout);
        return false;
    }
    if (drainedAt_ <= clock_.now())
        return true;
    if (drainedAt_ - clock_.now() > timeout) {
        clock_.advance(timeout);
        return false;
    }
    clock_.advanceTo(drainedAt_);
    return true;
}

} // namespace quorvane::testing
