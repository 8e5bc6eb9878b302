#include "sim/line_timing.h"

#include <algorithm>

namespace quorvane::sim {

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
