#pragma once

// ReadingRing: the window's memory of the probe and pin readings it took, a
// fixed number of them, the oldest making room for new ones. No Qt, so that
// the recording, its gaps and its CSV form can be checked on their own.
//
// Each entry is a reading of one kind (the probe's 10-bit value or the pin
// byte) at a steady time, counted from the recording's first reading; or the
// end of a run of one kind's readings, where a disconnect or a stop of the
// poll leaves a gap in the picture. Times never go back.

#include "device/reading_csv.h"
#include "serial/clock.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::device {

enum class ReadingKind : std::uint8_t { Probe, Pins };

struct RingEntry {
    Clock::duration sinceFirst{}; // since the recording's first reading
    std::uint16_t value = 0;      // the probe reading or the pin byte; 0 for a run's end
    ReadingKind kind = ReadingKind::Probe;
    bool endsRun = false; // no reading: `kind`'s run of readings ended here

    friend bool operator==(const RingEntry&, const RingEntry&) = default;
};

class ReadingRing {
public:
    // One hour of both readings every 100 ms, the window's fastest polling.
    static constexpr std::size_t HourOfReadings = 2 * 10 * 60 * 60;

    // `capacity` entries at least one; the memory is taken as entries arrive.
    explicit ReadingRing(std::size_t capacity = HourOfReadings);

    // Keeps a reading taken at `at` (steady) and `wallAt` (the system's
    // clock). The first reading sets the recording's origin; a time before
    // the newest entry's counts as the newest's, so times never go back.
    void record(ReadingKind kind, Clock::time_point at,
                std::chrono::system_clock::time_point wallAt, std::uint16_t value);
    // `kind`'s readings stop at `at`: the next one starts a new run. Nothing
    // is kept when no run of that kind is going on.
    void endRun(ReadingKind kind, Clock::time_point at);

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    // The i-th entry kept, 0 the oldest.
    [[nodiscard]] const RingEntry& operator[](std::size_t i) const {
        return slots_[(oldest_ + i) % capacity_];
    }
    // How many entries were ever kept, including those since dropped.
    [[nodiscard]] std::uint64_t kept() const { return kept_; }

    // The first entry at or after `sinceFirst`, size() when there is none.
    [[nodiscard]] std::size_t firstAtOrAfter(Clock::duration sinceFirst) const;
    // The newest entry's time; zero before the first reading.
    [[nodiscard]] Clock::duration newest() const { return newest_; }
    // Whether `kind`'s readings are going on (read, and not ended since).
    [[nodiscard]] bool running(ReadingKind kind) const { return running_[index(kind)]; }
    // The time of the recording's first reading, steady and by the system's clock.
    [[nodiscard]] std::optional<Clock::time_point> origin() const { return origin_; }
    [[nodiscard]] std::chrono::system_clock::time_point wallOrigin() const { return wallOrigin_; }

    // The readings kept, in the CSV form of quorvane-cli watch: the columns of
    // the kinds kept, one line per reading, the other kind's fields left empty
    // (it was not read at that moment), so the file holds what the picture
    // shows and nothing read before. "seconds" counts from the recording's
    // first reading; "utc" is the system's time of that reading plus the
    // steady time since.
    [[nodiscard]] std::string csv() const;

private:
    [[nodiscard]] static std::size_t index(ReadingKind kind) {
        return static_cast<std::size_t>(kind);
    }
    void keep(const RingEntry& entry);

    std::vector<RingEntry> slots_;
    std::size_t capacity_;
    std::size_t oldest_ = 0;
    std::size_t size_ = 0;
    std::uint64_t kept_ = 0;
    std::optional<Clock::time_point> origin_;
    std::chrono::system_clock::time_point wallOrigin_;
    Clock::duration newest_{};
    std::array<bool, 2> running_{};
};

} // namespace quorvane::device
