#pragma once

// A small long exchange for the rules of holding the link, in the device's
// layer and the window's (the real machines have tables of their own).

#include "device/long_exchange.h"

#include <string>
#include <string_view>

namespace quorvane::testing {

using namespace std::chrono_literals;

// Sends its command, is done once
// `replyLength` bytes came, fails when they have not come within `patience`.
// A stop sends 0xFF and ends it at the next byte.
class FixedReply final : public device::LongExchange {
public:
    explicit FixedReply(std::size_t replyLength, Clock::duration patience = 3s)
        : replyLength_(replyLength)
        , patience_(patience) {}

    std::string start(Clock::time_point now) override {
        deadline_ = now + patience_;
        return "\x16";
    }
    std::string feed(std::string_view bytes, Clock::time_point now) override {
        if (finished())
            return {};
        received += bytes;
        if (stopped_ && !bytes.empty())
            finish(Progress::Done);
        else if (received.size() >= replyLength_)
            finish(Progress::Done);
        else if (now >= deadline_)
            fail(device::Outcome::Reply::Missing);
        return {};
    }
    std::string stop(Clock::time_point) override {
        if (finished() || stopped_)
            return {};
        stopped_ = true;
        return "\xFF";
    }
    void lineLost() override { fail(device::Outcome::Reply::Missing); }
    [[nodiscard]] Progress progress() const override { return progress_; }
    [[nodiscard]] device::Outcome outcome() const override { return outcome_; }

    std::string received;

private:
    void finish(Progress progress) { progress_ = progress; }
    void fail(device::Outcome::Reply reply) {
        if (finished())
            return;
        outcome_.note(reply, "the count");
        progress_ = Progress::Failed;
    }

    std::size_t replyLength_;
    Clock::duration patience_;
    Clock::time_point deadline_{};
    bool stopped_ = false;
    Progress progress_ = Progress::Waiting;
    device::Outcome outcome_;
};

} // namespace quorvane::testing
