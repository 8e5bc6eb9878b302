#pragma once

// The frequency on AUX (0x16): the device counts edges for one second
// through a 1:256 prescaler and, only when that count is under 256 (below
// about 65.5 kHz), a second time without it, then answers four bytes of
// hertz, high byte first (texts::CountTiming). It reads nothing from the line
// meanwhile.
// Firmware without the counter answers 0x00 at once and nothing after; the
// count then brings the line back in step with 0x00 and its "BBIO1".
//
// The count cannot be cut short on the device. A stop sends 0x00 at once,
// which the device answers once its count is out; the count is Done when
// that "BBIO1" came, its hertz kept. Abandoned, it sends the same 0x00: the
// device is settled once that "BBIO1" is out.

#include "device/long_exchange.h"

#include <cstdint>
#include <optional>

namespace quorvane::device {

class FrequencyCount final : public LongExchange {
public:
    [[nodiscard]] std::string start(Clock::time_point now) override;
    [[nodiscard]] std::string feed(std::string_view bytes, Clock::time_point now) override;
    [[nodiscard]] std::string stop(Clock::time_point now) override;
    void lineLost() override;
    [[nodiscard]] Abandoned abandon(Clock::time_point now) override;
    [[nodiscard]] Progress progress() const override { return progress_; }
    [[nodiscard]] Outcome outcome() const override { return outcome_; }

    // The count makes AUX an input (unless the firmware has none).
    void settle(DeviceState& state) const override {
        if (!unsupported_)
            state.auxTakenByCount();
    }
    [[nodiscard]] bool takesAux() const override { return true; }

    // The count in hertz, once it came (0: no signal).
    [[nodiscard]] std::optional<std::uint32_t> hertz() const { return hertz_; }
    // True when the firmware answered the command as unknown.
    [[nodiscard]] bool unsupported() const { return unsupported_; }
    [[nodiscard]] bool stopped() const { return stopped_; }

private:
    enum class Step { Counting, Resync, Finished };

    std::string takeCount(Clock::time_point now);
    void takeResync();
    void fail(Outcome::Reply reply, std::string_view awaited);
    void finish();

    Step step_ = Step::Counting;
    Clock::time_point started_{};
    Clock::time_point deadline_{};
    std::string received_;
    std::optional<std::uint32_t> hertz_;
    bool unsupported_ = false;
    bool stopped_ = false;
    Progress progress_ = Progress::Waiting;
    Outcome outcome_;
};

} // namespace quorvane::device
