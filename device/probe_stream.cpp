/*
 * Runs the stream as a state machine driven by feed: streaming, draining, resyncing, finished.
 * While streaming, bytes are joined into samples and pushed into the ring, and arrival times are
 * noted for the measured rate. A stop or a long silence sends the stop byte and moves to draining,
 * and a quiet line then sends the re-entry byte, whose answer decides the result. The waits are
 * checked inside feed, so it must be called even when no bytes came.
 */
#include "device/probe_stream.h"

#include "device/protocol.h"

#include <algorithm>
#include <bit>
#include <chrono>

namespace quorvane::device {

namespace p = protocol;

// ---- SampleRing ----

SampleRing::SampleRing(std::size_t capacity)
    : slots_(std::bit_ceil(std::max<std::size_t>(capacity, 1)))
    , mask_(slots_.size() - 1) {}

// total_ is both the count and the next write position; the mask wraps it because the slot count
// is a power of two. With 4 slots, sample 4 overwrites sample 0.
void SampleRing::push(std::uint16_t reading) {
    slots_[total_ & mask_] = reading;
    ++total_;
}

// With 4 slots, 6 samples received and `from` 1, the oldest kept is 2: first is 2, missed is 1,
// head covers slots 2 and 3, tail slots 0 and 1. A `from` beyond the newest gives an empty view
// with nothing missed.
SampleView SampleRing::since(std::uint64_t from) const {
    SampleView view;
    view.first = std::clamp(from, oldest(), total_);
    view.missed = view.first - std::min(from, view.first);
    const auto startSlot = static_cast<std::size_t>(view.first & mask_);
    const auto count = static_cast<std::size_t>(total_ - view.first);
    const std::size_t headCount = std::min(count, slots_.size() - startSlot);
    const std::span<const std::uint16_t> all{slots_};
    view.head = all.subspan(startSlot, headCount);
    view.tail = all.first(count - headCount);
    return view;
}

// ---- ProbeStream ----

ProbeStream::ProbeStream(std::size_t capacity)
    : ring_(capacity) {}

double ProbeStream::nominalRate() {
    return p::StreamNominalRate;
}

double ProbeStream::rateAt(std::uint32_t lineBaud) {
    return p::streamRateAt(p::lineBaudAtSetting(lineBaud));
}

double ProbeStream::secondsOf(std::uint64_t number) {
    return secondsOf(number, p::StreamNominalRate);
}

double ProbeStream::secondsOf(std::uint64_t number, double rate) {
    return static_cast<double>(number) / rate;
}

std::optional<double> ProbeStream::measuredRate() const {
    if (!firstArrival_)
        return std::nullopt;
    const std::chrono::duration<double> span = lastArrival_ - *firstArrival_;
    if (span < p::StreamRateWindow)
        return std::nullopt;
    // Samples of the first arrival are left out, since the span begins when they were already
    // here.
    return static_cast<double>(ring_.total() - samplesAtFirstArrival_) / span.count();
}

std::string ProbeStream::start(Clock::time_point now) {
    if (phase_ != Phase::Idle)
        return {};
    phase_ = Phase::Streaming;
    // Silence is measured from the start until a first byte comes.
    lastByte_ = now;
    return std::string(1, static_cast<char>(p::StreamProbe));
}

std::string ProbeStream::feed(std::string_view bytes, Clock::time_point now) {
    if (!bytes.empty())
        lastByte_ = now;
    switch (phase_) {
    case Phase::Idle:
    case Phase::Finished:
        return {};
    case Phase::Streaming:
        frame(bytes);
        noteArrival(now);
        if (now - lastByte_ >= p::StreamSilence)
            return endStreaming(Ending::FellSilent, now);
        return {};
    case Phase::Draining:
        frame(bytes);
        return checkDrain(now);
    case Phase::Resyncing:
        resyncReply_ += bytes;
        checkResync(now);
        return {};
    }
    return {};
}

std::string ProbeStream::stop(Clock::time_point now) {
    if (phase_ != Phase::Streaming)
        return {};
    return endStreaming(Ending::Stopped, now);
}

// An ending already set, such as Stopped, is kept, but the exchange still finishes as Failed.
void ProbeStream::lineLost() {
    if (phase_ == Phase::Finished)
        return;
    if (ending_ == Ending::Running)
        ending_ = Ending::LineLost;
    fail(Outcome::Reply::Missing, "the stream's line (the port failed)");
}

// Joins each sample's two bytes, across reads; a high byte that cannot start
// a sample is dropped with the ones after it until one can.
void ProbeStream::frame(std::string_view bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (highByte_) {
            // 0x02 then 0x9A gives 0x29A, or 666. The low byte may have any value, so a slip shows
            // up at a high byte.
            ring_.push(static_cast<std::uint16_t>((*highByte_ << 8) | byte));
            highByte_.reset();
        } else if (byte > p::StreamMaxHighByte) {
            // A run of dropped bytes counts as one slip.
            if (!slipping_)
                ++slips_;
            slipping_ = true;
            ++droppedBytes_;
        } else {
            highByte_ = byte;
            slipping_ = false;
        }
    }
}

void ProbeStream::noteArrival(Clock::time_point now) {
    if (!firstArrival_) {
        if (ring_.total() == 0)
            return;
        firstArrival_ = now;
        samplesAtFirstArrival_ = ring_.total();
    }
    lastArrival_ = now;
}

// One byte ends the stream (the device swallows it); what is still on its way
// is read before the re-entry.
std::string ProbeStream::endStreaming(Ending why, Clock::time_point now) {
    ending_ = why;
    // Noted now so that a good re-entry later still finishes as Failed.
    if (why == Ending::FellSilent)
        outcome_.note(Outcome::Reply::Missing, "samples to 0x15 (the device fell silent)");
    phase_ = Phase::Draining;
    drainStarted_ = now;
    return std::string(1, static_cast<char>(p::StreamStop));
}

std::string ProbeStream::checkDrain(Clock::time_point now) {
    // Checked before the quiet test, so a device that keeps sending cannot hold the drain open; no
    // re-entry is sent then.
    if (now - drainStarted_ >= p::StreamDrainMax) {
        ending_ = Ending::Overran;
        fail(Outcome::Reply::Wrong, "the stream's end after the stop byte");
        return {};
    }
    if (now - lastByte_ < p::StreamDrainQuiet)
        return {};
    if (highByte_) { // a sample cut short: the device did not finish it
        highByte_.reset();
        ++slips_;
        ++droppedBytes_;
    }
    phase_ = Phase::Resyncing;
    resyncDeadline_ = now + p::StreamResyncTimeout;
    return std::string(1, static_cast<char>(p::EnterBitbang));
}

void ProbeStream::checkResync(Clock::time_point now) {
    // The reply is gathered across feeds, so "BB" then "IO1" matches. It is searched before the
    // deadline is tested, so an answer delivered by a late feed still counts.
    if (resyncReply_.find(p::BitbangReply) != std::string::npos) {
        inStep_ = true;
        if (outcome_.answered())
            finish(Progress::Done);
        else
            finish(Progress::Failed);
        return;
    }
    if (now >= resyncDeadline_)
        fail(resyncReply_.empty() ? Outcome::Reply::Missing : Outcome::Reply::Wrong,
             "BBIO1 to 0x00 after the stream");
}

void ProbeStream::finish(Progress progress) {
    phase_ = Phase::Finished;
    progress_ = progress;
}

void ProbeStream::fail(Outcome::Reply reply, std::string_view awaited) {
    outcome_.note(reply, awaited);
    finish(Progress::Failed);
}

} // namespace quorvane::device
