#pragma once

// ScopeModel: what the scope page shows, without Qt. The probe's samples as
// runs of their own (a segment each), the time base and the trigger, the
// frame chosen to show, the cursor, the statistics of the frame and its CSV
// rows. The page feeds it and asks it; the trace draws its frame.
//
// Samples are numbered as they came into the model, over every run. Each run
// starts a segment: a frame, a crossing of the trigger, the statistics and
// the saved rows all lie within one segment, never across the gap between
// two runs (a stop, then a run again), where the signal did not do what the
// two samples either side of it suggest.

#include "device/probe_stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::app {

class ScopeModel {
public:
    // Time across the page, in milliseconds: 10 ms to 10 s in 1-2-5 steps.
    static constexpr std::array<int, 10> TimeBasesMs{10,  20,   50,   100,  200,
                                                     500, 1000, 2000, 5000, 10000};
    static constexpr int DefaultTimeBaseMs = 50;
    // Two screens of the widest time base: a held frame outlives new samples.
    static constexpr std::size_t RingSamples = std::size_t{1} << 17;
    // The trigger point lies this far into the page (a tenth shows what led up to it).
    static constexpr double PreTrigger = 0.1;
    // A crossing counts once the signal was this many steps on the other side.
    static constexpr int TriggerHysteresis = 8;

    enum class Edge { Off, Rising, Falling };

    // The samples on the page: the number of the first, how many, and where
    // the trigger fired (nullopt when free-running or not yet triggered).
    struct Frame {
        std::uint64_t first = 0;
        std::size_t count = 0;
        std::optional<std::uint64_t> trigger;
        friend bool operator==(const Frame&, const Frame&) = default;
    };

    struct Statistics {
        int low = 0;
        int high = 0;
        double mean = 0;
        // From the trigger's crossings on the page; nullopt without a
        // trigger or with fewer than two crossings.
        std::optional<double> hertz;
    };

    // The sample under the cursor: its time (from the trigger when it fired,
    // else from the page's first sample) and its reading.
    struct CursorSample {
        double seconds = 0;
        int reading = 0;
        bool fromTrigger = false;
    };

    // --- the samples ---------------------------------------------------------------------
    // A new run: the samples from here on are a segment of their own.
    void startSegment();
    void append(const device::SampleView& samples);
    void append(std::uint16_t reading) { ring_.push(reading); }
    [[nodiscard]] std::uint64_t total() const { return ring_.total(); }
    // The oldest sample still kept: newer ones overwrite the oldest.
    [[nodiscard]] std::uint64_t oldest() const { return ring_.oldest(); }
    // The first sample of the newest segment that is still kept.
    [[nodiscard]] std::uint64_t segmentStart() const;
    // Whether sample `number` is kept, and its reading (kept ones only).
    [[nodiscard]] bool keeps(std::uint64_t number) const {
        return number >= ring_.oldest() && number < ring_.total();
    }
    [[nodiscard]] std::uint16_t at(std::uint64_t number) const { return ring_.at(number); }

    // --- settings ------------------------------------------------------------------------
    // The offered time base nearest `ms`.
    [[nodiscard]] static int nearestTimeBase(int ms);
    // The time base `steps` offered ones on from the present one, within those offered.
    [[nodiscard]] int timeBaseSteppedBy(int steps) const;
    void setTimeBaseMs(int ms); // to the nearest offered time base
    [[nodiscard]] int timeBaseMs() const { return timeBaseMs_; }
    // Samples across the page at the stream's nominal rate (at least two).
    [[nodiscard]] std::size_t samplesAcross() const;
    void setTrigger(Edge edge, int level); // level as a reading, 0 to 1023
    [[nodiscard]] Edge triggerEdge() const { return edge_; }
    [[nodiscard]] int triggerLevel() const { return level_; }
    // Single: only a crossing from the next sample on counts, until
    // disarmed; the trigger is waited for from now.
    void arm() {
        armedAt_ = ring_.total();
        waitingForTrigger_ = true;
    }
    void disarm() { armedAt_.reset(); }

    // --- the frame -----------------------------------------------------------------------
    // Chooses the frame from the newest segment: its newest page (trigger
    // off), or the page around its newest crossing with a whole page around
    // it (the frame stays as it was until there is one). True when the
    // frame is a triggered one.
    bool chooseFrame();
    [[nodiscard]] const Frame& frame() const { return frame_; }
    // Whether the trigger is on and no crossing was found at the last choice.
    [[nodiscard]] bool waitingForTrigger() const { return waitingForTrigger_; }
    // Whether every sample of the frame is still kept (none when empty).
    [[nodiscard]] bool frameKept() const;

    // The trigger's crossings in [from, to) of kept samples; none when it is off.
    [[nodiscard]] std::vector<std::uint64_t> crossings(std::uint64_t from, std::uint64_t to) const;
    // The newest crossing in [from, to), if any.
    [[nodiscard]] std::optional<std::uint64_t> lastCrossing(std::uint64_t from,
                                                            std::uint64_t to) const;

    // --- what is read from it ------------------------------------------------------------
    // The frame's minimum, maximum, mean and frequency; nullopt when the
    // frame has no samples or lost some to newer ones.
    [[nodiscard]] std::optional<Statistics> statistics() const;
    [[nodiscard]] std::optional<double> frequency() const;

    // The cursor as a fraction of the page (0 to 1), or none.
    void setCursor(std::optional<double> fraction);
    [[nodiscard]] std::optional<double> cursor() const { return cursor_; }
    [[nodiscard]] std::optional<CursorSample> cursorSample() const;
    // The cursor moved by `samples` steps of a hundredth of the page (a
    // sample at least), from the middle when there was none.
    [[nodiscard]] double cursorSteppedBy(int samples) const;

    // The frame as `quorvane-cli stream` writes it: its header, then a row a
    // sample, numbered and timed from the page's first.
    [[nodiscard]] std::string csv() const;

private:
    device::SampleRing ring_{RingSamples};
    std::uint64_t segmentStart_ = 0;
    int timeBaseMs_ = DefaultTimeBaseMs;
    Edge edge_ = Edge::Off;
    int level_ = 512;
    std::optional<std::uint64_t> armedAt_;
    Frame frame_;
    bool waitingForTrigger_ = false;
    std::optional<double> cursor_;
};

} // namespace quorvane::app
