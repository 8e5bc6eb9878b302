#include "sim/line_timing.h"

#include <algorithm>

namespace quorvane::sim {

std::chrono::nanoseconds wireByteTime(std::uint32_t baud) {
    constexpr std::int64_t BitsPerByte = 10; // start, 8 data, stop
    constexpr std::int64_t NsPerSecond = 1'000'000'000;
    return std::chrono::nanoseconds{(BitsPerByte * NsPerSecond + baud / 2) / baud};
}

ReadByte readAtSpeed(std::uint8_t value, std::uint32_t sentAt, std::uint32_t readAt) {
    if (sentAt == readAt || sentAt == 0 || readAt == 0)
        return {value, false};
    // The sender's bit under the receiver's sample at `readBit` and a half:
    // 0 the start bit, 1 to 8 the data, then the stop bit and the idle line.
    const auto levelAt = [&](int readBit) {
        const std::uint64_t sentBit = (static_cast<std::uint64_t>(2 * readBit + 1) * sentAt) /
                                      (2 * static_cast<std::uint64_t>(readAt));
        if (sentBit == 0)
            return 0U;
        if (sentBit <= 8)
            return (unsigned{value} >> (sentBit - 1)) & 1U;
        return 1U;
    };
    unsigned read = 0;
    for (int bit = 0; bit < 8; ++bit)
        read |= levelAt(bit + 1) << bit;
    return {static_cast<std::uint8_t>(read), levelAt(9) == 0};
}

LineTiming::LineTiming(LineTimingOptions options)
    : options_(options) {
    options_.batchBytes = std::max<std::size_t>(options_.batchBytes, 1);
}

LineClock::time_point LineTiming::arrival(LineClock::time_point written) {
    if (!options_.paceBytes)
        return written;
    inputFree_ = std::max(written, inputFree_) + options_.byteTime;
    return inputFree_;
}

void LineTiming::queue(std::deque<ScheduledByte>& queue, std::string_view bytes,
                       LineClock::time_point earliest) {
    for (const char byte : bytes) {
        const LineClock::time_point start = std::max(earliest, outputFree_);
        outputFree_ = options_.paceBytes ? start + options_.byteTime : start;
        const LineClock::time_point due = handOver(queue, outputFree_);
        queue.push_back(ScheduledByte{due, static_cast<std::uint8_t>(byte)});
    }
}

LineClock::time_point LineTiming::handOver(std::deque<ScheduledByte>& queue,
                                           LineClock::time_point offWire) {
    if (!options_.latencyTimer)
        return offWire;
    if (batchCount_ == 0 || offWire > batchDue_) {
        // The last batch has gone (or there was none): this byte starts one.
        batchCount_ = 0;
        batchDue_ = offWire + *options_.latencyTimer;
    }
    if (++batchCount_ < options_.batchBytes)
        return batchDue_;
    // A full packet goes at once, with the bytes gathered before this one.
    for (auto queued = queue.rbegin(); queued != queue.rend() && queued->due > offWire; ++queued)
        queued->due = offWire;
    batchCount_ = 0;
    return offWire;
}

} // namespace quorvane::sim
