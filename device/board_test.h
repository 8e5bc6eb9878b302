#pragma once

// The board's own self-test (0x10 short, 0x11 long): the device runs its
// checks for a few hundred milliseconds and answers the number that failed,
// then echoes every byte plus that number until 0xFF, which it answers 0x01
// and is back in bitbang mode. The test drives every pin and switches the
// supplies on; it ends with them off, every pin an input and the PWM off.
//
// While the checks run the device reads nothing from the line, so the 0xFF
// goes with the command: it waits in the receive buffer and the echo loop
// takes it first. The device thus leaves the loop by itself, whether or not
// anyone is still there to read its answers. The checks cannot be cut
// short: a stop lets them finish. Abandoned, the machine adds a 0x00, whose
// "BBIO1" marks the end of all the device still owes.

#include "device/long_exchange.h"

#include <cstdint>
#include <optional>

namespace quorvane::device {

class BoardTest final : public LongExchange {
public:
    enum class Length { Short, Long };
    explicit BoardTest(Length length)
        : length_(length) {}

    [[nodiscard]] std::string start(Clock::time_point now) override;
    [[nodiscard]] std::string feed(std::string_view bytes, Clock::time_point now) override;
    [[nodiscard]] std::string stop(Clock::time_point now) override;
    void lineLost() override;
    [[nodiscard]] Abandoned abandon(Clock::time_point now) override;
    [[nodiscard]] Progress progress() const override { return progress_; }
    [[nodiscard]] Outcome outcome() const override { return outcome_; }

    // Once the checks ran the pins are reset, whatever came after.
    void settle(DeviceState& state) const override {
        if (failed_)
            state.boardTestRan();
    }

    // How many checks failed, once the device said (0: a pass).
    [[nodiscard]] std::optional<int> failedChecks() const { return failed_; }

private:
    enum class Step { Testing, LeavingLoop, Finished };

    void fail(Outcome::Reply reply, std::string_view awaited);

    Length length_;
    Step step_ = Step::Testing;
    Clock::time_point deadline_{};
    std::string received_;
    std::optional<int> failed_;
    bool abandoned_ = false;
    Progress progress_ = Progress::Waiting;
    Outcome outcome_;
};

} // namespace quorvane::device
