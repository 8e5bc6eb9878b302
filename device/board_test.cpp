#include "device/board_test.h"

#include "device/protocol.h"

#include <utility>

namespace quorvane::device {

namespace p = protocol;
using Reply = Outcome::Reply;

std::string BoardTest::start(Clock::time_point now) {
    deadline_ = now + p::BoardTestPatience;
    const std::uint8_t command = length_ == Length::Long ? p::BoardTestLong : p::BoardTestShort;
    return {static_cast<char>(command), static_cast<char>(p::EchoLoopEnd)};
}

std::string BoardTest::feed(std::string_view bytes, Clock::time_point now) {
    if (finished())
        return {};
    received_ += bytes;
    if (step_ == Step::Testing && !received_.empty()) {
        failed_ = static_cast<std::uint8_t>(received_.front());
        received_.erase(0, 1);
        step_ = Step::LeavingLoop; // the 0xFF sent with the command is taken now
        deadline_ = now + p::EchoLoopPatience;
    }
    if (step_ == Step::LeavingLoop && !received_.empty()) {
        // As after the count, a byte after the acknowledgement is no part of it.
        if (received_.front() == static_cast<char>(p::CommandAck)) {
            step_ = Step::Finished;
            progress_ = Progress::Done;
        } else {
            fail(Reply::Wrong, "0x01 to 0xFF");
        }
    }
    if (!finished() && now >= deadline_)
        fail(Reply::Missing,
             step_ == Step::Testing ? "the count of failed checks" : "0x01 to 0xFF");
    return {};
}

std::string BoardTest::stop(Clock::time_point) {
    return {}; // the device leaves the loop by itself once its checks ran
}

LongExchange::Abandoned BoardTest::abandon(Clock::time_point) {
    if (finished() || std::exchange(abandoned_, true))
        return {{}, deadline_};
    return {std::string(1, static_cast<char>(p::EnterBitbang)), deadline_};
}

void BoardTest::lineLost() {
    fail(Reply::Missing, step_ == Step::Testing ? "the count of failed checks" : "0x01 to 0xFF");
}

void BoardTest::fail(Reply reply, std::string_view awaited) {
    if (finished())
        return;
    outcome_.note(reply, awaited);
    step_ = Step::Finished;
    progress_ = Progress::Failed;
}

} // namespace quorvane::device
