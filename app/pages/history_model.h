#pragma once

// HistoryModel: the history of readings without Qt. The window records into
// it from its first reading on, whether or not a view is shown; a view
// observes it and asks it what to show. It holds the ring of readings, the
// newest reading of each run still going on, and answers what a view needs
// that is not drawing: the probe's statistics over a span of time, and what
// was read last at a moment.

#include "device/reading_ring.h"
#include "serial/clock.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quorvane::app {

// What one recording changed: a reading kept, or the end of its kind's run.
struct HistoryChange {
    device::ReadingKind kind = device::ReadingKind::Probe;
    bool reading = true;  // a reading (true) or the run's end (false)
    Clock::duration at{}; // when, since the recording's first reading
    // The reading of the same run before it, whose line or level runs on to it.
    std::optional<Clock::duration> continuesFrom;

    friend bool operator==(const HistoryChange&, const HistoryChange&) = default;
};

// The probe's readings over a span: how many, and their figures (all 0 when none).
struct ProbeSummary {
    int count = 0;
    int latest = 0;
    int lowest = 0;
    int highest = 0;
    double mean = 0;

    friend bool operator==(const ProbeSummary&, const ProbeSummary&) = default;
};

// What was read last by a moment, of each kind, in a run still going on then.
struct ReadAt {
    std::optional<std::uint16_t> probe;
    std::optional<std::uint8_t> pins;

    friend bool operator==(const ReadAt&, const ReadAt&) = default;
};

class HistoryModel {
public:
    using Observer = std::function<void(const HistoryChange&)>;

    explicit HistoryModel(std::size_t capacity = device::ReadingRing::HourOfReadings);

    // --- recording: what the window read, when ---------------------------------
    // A probe reading beyond the ring's 16 bits (never from the device) is
    // kept as the nearest it can hold.
    void recordProbe(Clock::time_point at, std::chrono::system_clock::time_point wallAt,
                     int reading);
    void recordPins(Clock::time_point at, std::chrono::system_clock::time_point wallAt,
                    std::uint8_t levels);
    // The poll of that kind stopped (or a reading failed): a gap follows.
    // Nothing changes, and no observer hears of it, when no run was going on.
    void endRun(device::ReadingKind kind, Clock::time_point at);

    [[nodiscard]] const device::ReadingRing& readings() const { return ring_; }
    // The newest reading of `kind`'s run still going on; nullopt after its end.
    [[nodiscard]] std::optional<Clock::duration> lastReading(device::ReadingKind kind) const {
        return lastReading_[index(kind)];
    }

    // Observers hear every change, after it is made. The returned number
    // takes one away again.
    int observe(Observer observer);
    void unobserve(int id);

    // --- what a view asks ------------------------------------------------------
    // The probe's readings from `from` to `until`, both included.
    [[nodiscard]] ProbeSummary probeSummary(Clock::duration from, Clock::duration until) const;
    // The first entry whose line or level reaches into the time from `from`
    // on: back from the first entry at or after it to the last one of each
    // kind before it, looking at most `lookBack` before `from`.
    [[nodiscard]] std::size_t firstEntryFor(Clock::duration from, Clock::duration lookBack) const;
    // What was read last before `until`, of each kind, in a run not ended
    // by then; looking back from `from` as firstEntryFor does.
    [[nodiscard]] ReadAt readAt(Clock::duration from, Clock::duration until,
                                Clock::duration lookBack) const;

private:
    [[nodiscard]] static std::size_t index(device::ReadingKind kind) {
        return static_cast<std::size_t>(kind);
    }
    void record(device::ReadingKind kind, Clock::time_point at,
                std::chrono::system_clock::time_point wallAt, std::uint16_t value);
    void tell(const HistoryChange& change) const;

    device::ReadingRing ring_;
    std::array<std::optional<Clock::duration>, 2> lastReading_{};
    std::vector<std::pair<int, Observer>> observers_;
    int nextId_ = 1;
};

} // namespace quorvane::app
