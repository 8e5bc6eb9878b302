#pragma once

// The voltage probe streamed (0x15) as a long exchange: the device sends
// 2-byte samples back to back at the line's pace until any byte reaches it.
//
// Framing: a sample split across two reads is joined; a high byte above 3
// cannot start a sample, so the framing slipped (a byte was lost on the way):
// bytes are dropped until one can start a sample again, and the event is
// counted. Ending: a stop sends one byte, which the device swallows before
// finishing the sample it is sending; the bytes still on their way are read
// until the line is quiet, then 0x00 answered "BBIO1" shows the line in step.
// A device that falls silent goes the same way to the re-entry (and the
// stream counts as failed); a pulled cable ends it at once. Every ending keeps
// the samples received.
//
// The samples go into a ring of fixed size, each written once. A consumer
// (the command line's writer, the scope) keeps the number of the next sample
// it wants and takes views of the ring after each feed, without copies; one
// that falls further behind than the ring holds is told how many it missed.

#include "device/long_exchange.h"
#include "device/outcome.h"
#include "serial/clock.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::device {

// Consecutive samples seen in place in a ring: `head`, then `tail` where the
// ring wraps. Valid until the ring is fed again.
struct SampleView {
    std::uint64_t first = 0;  // the number of head's first sample (0 is the stream's first)
    std::uint64_t missed = 0; // samples asked for that had already left the ring
    std::span<const std::uint16_t> head;
    std::span<const std::uint16_t> tail;

    [[nodiscard]] std::size_t size() const { return head.size() + tail.size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    // The number after the last sample seen: where the next view starts.
    [[nodiscard]] std::uint64_t end() const { return first + size(); }
    // Calls visit(number, reading) for each sample, oldest first.
    template <class Visit> void forEach(Visit&& visit) const {
        std::uint64_t number = first;
        for (const std::uint16_t reading : head)
            visit(number++, reading);
        for (const std::uint16_t reading : tail)
            visit(number++, reading);
    }
};

// The newest samples, a fixed number of them, numbered from 0 as they came.
class SampleRing {
public:
    // Keeps the newest `capacity` samples, rounded up to a power of two.
    explicit SampleRing(std::size_t capacity);

    void push(std::uint16_t reading);
    // The samples from number `from` on (or from the oldest kept, if that is
    // newer), up to the newest.
    [[nodiscard]] SampleView since(std::uint64_t from) const;
    // How many samples ever came, and the number of the oldest still kept.
    [[nodiscard]] std::uint64_t total() const { return total_; }
    [[nodiscard]] std::uint64_t oldest() const {
        return total_ > slots_.size() ? total_ - slots_.size() : 0;
    }
    // Sample `number`, which must be kept (from oldest() up to total()).
    // A mask, not a division: the scope reads every sample of its page
    // thirty times a second.
    [[nodiscard]] std::uint16_t at(std::uint64_t number) const { return slots_[number & mask_]; }
    [[nodiscard]] std::size_t capacity() const { return slots_.size(); }

private:
    std::vector<std::uint16_t> slots_;
    std::uint64_t mask_;
    std::uint64_t total_ = 0;
};

class ProbeStream final : public LongExchange {
public:
    // A little over ten seconds at the full rate: the scope's widest time base.
    static constexpr std::size_t DefaultCapacity = std::size_t{1} << 16;

    enum class Ending {
        Running,    // not ended yet
        Stopped,    // a stop was asked for
        FellSilent, // the device stopped sending by itself
        LineLost,   // the port failed (a pulled cable)
        Overran,    // the device went on sending after the stop
    };

    explicit ProbeStream(std::size_t capacity = DefaultCapacity);

    [[nodiscard]] std::string start(Clock::time_point now) override;
    [[nodiscard]] std::string feed(std::string_view bytes, Clock::time_point now) override;
    [[nodiscard]] std::string stop(Clock::time_point now) override;
    void lineLost() override;
    [[nodiscard]] Progress progress() const override { return progress_; }
    [[nodiscard]] Outcome outcome() const override { return outcome_; }

    // The samples from number `from` on; see SampleView.
    [[nodiscard]] SampleView since(std::uint64_t from) const { return ring_.since(from); }
    [[nodiscard]] std::uint64_t received() const { return ring_.total(); }
    // Times the framing slipped, and the bytes dropped to find it again
    // (including a last sample cut short at the end).
    [[nodiscard]] std::uint64_t slips() const { return slips_; }
    [[nodiscard]] std::uint64_t droppedBytes() const { return droppedBytes_; }
    [[nodiscard]] Ending ending() const { return ending_; }
    // True once the device was seen back in bitbang mode after the stream.
    [[nodiscard]] bool inStep() const { return inStep_; }

    // Samples a second: what the device's line carries at its 115200
    // setting (114,286 baud: 5,714.29), which the samples' times are
    // counted in; and what came, measured from the arrivals once they span
    // a little while (nullopt before).
    [[nodiscard]] static double nominalRate();
    [[nodiscard]] std::optional<double> measuredRate() const;
    // A sample's time from the stream's start at the nominal rate, in seconds.
    [[nodiscard]] static double secondsOf(std::uint64_t number);

private:
    enum class Phase { Idle, Streaming, Draining, Resyncing, Finished };

    void frame(std::string_view bytes);
    std::string endStreaming(Ending why, Clock::time_point now);
    std::string checkDrain(Clock::time_point now);
    void checkResync(Clock::time_point now);
    void finish(Progress progress);
    void fail(Outcome::Reply reply, std::string_view awaited);
    void noteArrival(Clock::time_point now);

    SampleRing ring_;
    Phase phase_ = Phase::Idle;
    Ending ending_ = Ending::Running;
    Progress progress_ = Progress::Waiting;
    Outcome outcome_;

    // Framing.
    std::optional<std::uint8_t> highByte_;
    bool slipping_ = false;
    std::uint64_t slips_ = 0;
    std::uint64_t droppedBytes_ = 0;

    // Time.
    Clock::time_point lastByte_{};
    Clock::time_point drainStarted_{};
    Clock::time_point resyncDeadline_{};
    std::optional<Clock::time_point> firstArrival_;
    std::uint64_t samplesAtFirstArrival_ = 0;
    Clock::time_point lastArrival_{};

    std::string resyncReply_;
    bool inStep_ = false;
};

} // namespace quorvane::device
