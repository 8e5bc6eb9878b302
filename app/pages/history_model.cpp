/*
 * Records probe and pin readings in one time-ordered ring, tells observers of each change and
 * answers questions about a stretch of time. Readings of both kinds go through record(), and
 * endRun() marks where a run of one kind stops. lastReading_ keeps the time of the latest reading
 * per kind while its run lasts, so a change can say what it continues from.
 */
#include "app/pages/history_model.h"

#include <algorithm>

namespace quorvane::app {

using device::ReadingKind;
using device::RingEntry;

HistoryModel::HistoryModel(std::size_t capacity)
    : ring_(capacity) {}

void HistoryModel::recordProbe(Clock::time_point at, std::chrono::system_clock::time_point wallAt,
                               int reading) {
    // Ring values have 16 bits. Clamping turns -3 into 0 and 70000 into 65535; a bare cast would
    // wrap 70000 round to 4464.
    record(ReadingKind::Probe, at, wallAt,
           static_cast<std::uint16_t>(std::clamp(reading, 0, 0xFFFF)));
}

void HistoryModel::recordPins(Clock::time_point at, std::chrono::system_clock::time_point wallAt,
                              std::uint8_t levels) {
    record(ReadingKind::Pins, at, wallAt, levels);
}

void HistoryModel::record(ReadingKind kind, Clock::time_point at,
                          std::chrono::system_clock::time_point wallAt, std::uint16_t value) {
    ring_.record(kind, at, wallAt, value);
    std::optional<Clock::duration>& last = lastReading_[index(kind)];
    // Built before last is overwritten, so it carries the previous reading's time. Observers are
    // told once both the ring and last are up to date.
    const HistoryChange change{kind, true, ring_.newest(), last};
    last = ring_.newest();
    tell(change);
}

void HistoryModel::endRun(ReadingKind kind, Clock::time_point at) {
    if (!ring_.running(kind))
        return;
    ring_.endRun(kind, at);
    std::optional<Clock::duration>& last = lastReading_[index(kind)];
    const HistoryChange change{kind, false, ring_.newest(), last};
    // The next reading of this kind then has no predecessor, so it is not joined to one from
    // before the gap.
    last.reset();
    tell(change);
}

int HistoryModel::observe(Observer observer) {
    observers_.emplace_back(nextId_, std::move(observer));
    return nextId_++;
}

void HistoryModel::unobserve(int id) {
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

// An observer must not add or remove observers while it is called, as this loop walks the same
// container.
void HistoryModel::tell(const HistoryChange& change) const {
    for (const auto& [id, observer] : observers_)
        observer(change);
}

// Both ends are included. Readings 10, 30 and 20 give lowest 10, highest 30, latest 20 and mean
// 20.0. With no probe reading in the span the count stays 0 and the mean is not computed.
ProbeSummary HistoryModel::probeSummary(Clock::duration from, Clock::duration until) const {
    ProbeSummary summary;
    long long sum = 0;
    for (std::size_t i = ring_.firstAtOrAfter(from); i < ring_.size(); ++i) {
        const RingEntry& entry = ring_[i];
        if (entry.sinceFirst > until)
            break;
        if (entry.kind != ReadingKind::Probe || entry.endsRun)
            continue;
        const int value = entry.value;
        summary.lowest = summary.count == 0 ? value : std::min(summary.lowest, value);
        summary.highest = summary.count == 0 ? value : std::max(summary.highest, value);
        summary.latest = value;
        sum += value;
        ++summary.count;
    }
    if (summary.count > 0)
        summary.mean = static_cast<double>(sum) / summary.count;
    return summary;
}

// Steps back from `from` until an entry of each kind is found or the look-back is used up. With
// from at 10 s, a look-back of 5 s, probes at 7 s and 9 s and pins at 4 s, it returns the entry at
// 7 s.
std::size_t HistoryModel::firstEntryFor(Clock::duration from, Clock::duration lookBack) const {
    std::size_t first = ring_.firstAtOrAfter(from);
    std::array<bool, 2> found{};
    while (first > 0 && !(found[0] && found[1])) {
        const RingEntry& entry = ring_[first - 1];
        if (entry.sinceFirst < from - lookBack)
            break;
        --first;
        found[index(entry.kind)] = true;
    }
    return first;
}

ReadAt HistoryModel::readAt(Clock::duration from, Clock::duration until,
                            Clock::duration lookBack) const {
    ReadAt read;
    std::array<bool, 2> seen{};
    const std::size_t oldest = firstEntryFor(from, lookBack);
    // Back from the last entry before `until`: the newest of each kind tells.
    for (std::size_t i = ring_.firstAtOrAfter(until); i > oldest && !(seen[0] && seen[1]); --i) {
        const RingEntry& entry = ring_[i - 1];
        if (seen[index(entry.kind)])
            continue;
        // Marked as seen before the end-of-run test: a kind whose newest entry ends its run stays
        // unset, and no older reading stands in for it.
        seen[index(entry.kind)] = true;
        if (entry.endsRun)
            continue;
        if (entry.kind == ReadingKind::Probe)
            read.probe = entry.value;
        else
            read.pins = static_cast<std::uint8_t>(entry.value);
    }
    return read;
}

} // namespace quorvane::app
