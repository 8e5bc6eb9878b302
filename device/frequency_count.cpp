#include "device/frequency_count.h"

#include "device/protocol.h"

#include <utility>

namespace quorvane::device {

namespace p = protocol;
using Reply = Outcome::Reply;

std::string FrequencyCount::start(Clock::time_point now) {
    started_ = now;
    deadline_ = now + p::CountPatience;
    return std::string(1, static_cast<char>(p::CountFrequency));
}

std::string FrequencyCount::feed(std::string_view bytes, Clock::time_point now) {
    if (finished())
        return {};
    received_ += bytes;
    std::string reply;
    if (step_ == Step::Counting)
        reply = takeCount(now);
    if (step_ == Step::Resync)
        takeResync();
    if (!finished() && now >= deadline_)
        fail(Reply::Missing, step_ == Step::Counting ? "the count to 0x16" : "BBIO1 to 0x00");
    return reply;
}

std::string FrequencyCount::takeCount(Clock::time_point now) {
    if (received_.empty())
        return {};
    // No count is out this soon: a lone 0x00 now is the unknown command's answer.
    if (now - started_ < p::EarliestCount && received_.size() < p::CountBytes && !stopped_) {
        if (received_ != std::string(1, '\0')) {
            fail(Reply::Wrong, "the count to 0x16");
            return {};
        }
        unsupported_ = true;
        received_.clear();
        step_ = Step::Resync;
        deadline_ = now + p::ResyncPatience;
        return std::string(1, static_cast<char>(p::EnterBitbang));
    }
    // A stop sent before that answer came already owes the re-entry's "BBIO1".
    if (now - started_ < p::EarliestCount && stopped_ && received_.front() == '\0') {
        unsupported_ = true;
        received_.erase(0, 1);
        step_ = Step::Resync;
        deadline_ = now + p::ResyncPatience;
        return {};
    }
    if (received_.size() < p::CountBytes)
        return {};
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < p::CountBytes; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(received_[i]);
    hertz_ = value;
    received_.erase(0, p::CountBytes);
    if (stopped_) {
        step_ = Step::Resync; // the stop's 0x00 is answered next
        deadline_ = now + p::ResyncPatience;
    } else {
        // A byte after the count is no part of it, in whatever read it came:
        // the next exchange meets it, as after any blocking one.
        finish();
    }
    return {};
}

void FrequencyCount::takeResync() {
    if (received_.size() < p::BitbangReply.size())
        return;
    if (received_.substr(0, p::BitbangReply.size()) != p::BitbangReply ||
        received_.size() > p::BitbangReply.size()) {
        fail(Reply::Wrong, "BBIO1 to 0x00");
        return;
    }
    if (unsupported_)
        outcome_.note(Reply::Wrong, "the count to 0x16 (the firmware has no counter)");
    finish();
}

std::string FrequencyCount::stop(Clock::time_point now) {
    if (finished() || stopped_ || step_ != Step::Counting)
        return {};
    stopped_ = true;
    deadline_ = now + p::CountPatience;
    return std::string(1, static_cast<char>(p::EnterBitbang));
}

LongExchange::Abandoned FrequencyCount::abandon(Clock::time_point now) {
    if (finished())
        return {{}, now};
    std::string send = stop(now);
    return {std::move(send), deadline_};
}

void FrequencyCount::lineLost() {
    fail(Reply::Missing, step_ == Step::Counting ? "the count to 0x16" : "BBIO1 to 0x00");
}

void FrequencyCount::fail(Reply reply, std::string_view awaited) {
    if (finished())
        return;
    outcome_.note(reply, awaited);
    step_ = Step::Finished;
    progress_ = Progress::Failed;
}

void FrequencyCount::finish() {
    step_ = Step::Finished;
    progress_ = outcome_.answered() ? Progress::Done : Progress::Failed;
}

} // namespace quorvane::device
