#pragma once

// The v3's receive buffer: 4 bytes wait there while the device works on a
// command (an SPI transfer, sending an answer longer than its transmit
// buffer) and takes nothing from the line. A fifth byte arriving meanwhile
// overruns it, and in binary mode the device then hears nothing more until
// it is unplugged. Pure arithmetic on time points, like LineTiming.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace quorvane::sim {

class ReceiveBuffer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::size_t V3Capacity = 4;

    // `limited` false: no such limit (hardware v4 speaks USB with flow control).
    explicit ReceiveBuffer(bool limited = true, std::size_t capacity = V3Capacity)
        : limited_(limited)
        , capacity_(capacity) {}

    // A byte whole off the wire at `arrival`: when the device takes it, or
    // nullopt when it overran the buffer (and every byte after it).
    [[nodiscard]] std::optional<TimePoint> take(TimePoint arrival) {
        if (overrun_)
            return std::nullopt;
        while (!waiting_.empty() && waiting_.front() <= arrival)
            waiting_.pop_front();
        if (limited_ && waiting_.size() >= capacity_) {
            overrun_ = true;
            return std::nullopt;
        }
        const TimePoint taken = arrival < free_ ? free_ : arrival;
        if (taken > arrival)
            waiting_.push_back(taken);
        return taken;
    }

    // The device reads nothing from the buffer before `until`.
    void busyUntil(TimePoint until) {
        if (until > free_)
            free_ = until;
    }

    [[nodiscard]] bool overrun() const { return overrun_; }

private:
    bool limited_;
    std::size_t capacity_;
    bool overrun_ = false;
    TimePoint free_ = TimePoint::min();
    std::deque<TimePoint> waiting_; // when each waiting byte will be taken
};

} // namespace quorvane::sim
