#include "device/reading_ring.h"

#include <algorithm>

namespace quorvane::device {

ReadingRing::ReadingRing(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)) {
    // Reserved, not filled: the pages are touched as readings arrive.
    slots_.reserve(capacity_);
}

void ReadingRing::keep(const RingEntry& entry) {
    ++kept_;
    if (slots_.size() < capacity_) {
        slots_.push_back(entry);
        ++size_;
        return;
    }
    // Full: the oldest entry makes room.
    slots_[oldest_] = entry;
    oldest_ = (oldest_ + 1) % capacity_;
}

void ReadingRing::record(ReadingKind kind, Clock::time_point at,
                         std::chrono::system_clock::time_point wallAt, std::uint16_t value) {
    if (!origin_) {
        origin_ = at;
        wallOrigin_ = wallAt;
    }
    newest_ = std::max(newest_, at - *origin_);
    running_[index(kind)] = true;
    keep({newest_, value, kind, false});
}

void ReadingRing::endRun(ReadingKind kind, Clock::time_point at) {
    if (!origin_ || !running_[index(kind)])
        return;
    newest_ = std::max(newest_, at - *origin_);
    running_[index(kind)] = false;
    keep({newest_, 0, kind, true});
}

std::size_t ReadingRing::firstAtOrAfter(Clock::duration sinceFirst) const {
    std::size_t low = 0;
    std::size_t high = size_;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if ((*this)[middle].sinceFirst < sinceFirst)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

std::string ReadingRing::csv() const {
    ReadingColumns columns{false, false};
    for (std::size_t i = 0; i < size_; ++i) {
        const RingEntry& entry = (*this)[i];
        if (!entry.endsRun)
            (entry.kind == ReadingKind::Probe ? columns.voltage : columns.pins) = true;
    }
    if (!columns.voltage && !columns.pins)
        columns = {}; // nothing recorded: the header of both
    std::string text = watchHeader(columns);
    for (std::size_t i = 0; i < size_; ++i) {
        const RingEntry& entry = (*this)[i];
        if (entry.endsRun)
            continue;
        const bool probe = entry.kind == ReadingKind::Probe;
        const auto wallAt =
            wallOrigin_ +
            std::chrono::duration_cast<std::chrono::system_clock::duration>(entry.sinceFirst);
        const Sample sample{probe ? entry.value : 0,
                            probe ? std::uint8_t{0} : static_cast<std::uint8_t>(entry.value)};
        text += watchLine(columns, ReadingColumns{probe, !probe}, entry.sinceFirst, wallAt, sample);
    }
    return text;
}

} // namespace quorvane::device
