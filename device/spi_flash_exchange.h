#pragma once

// A flash job (chips/spi_flash_job.h) run through the device's binary SPI
// mode as a long exchange: 0x01 enters the mode ("SPI1"), the speed, pin and
// peripheral settings follow (each answered 0x01), then every transfer of the
// job as one write-then-read with CS (0x04 wH wL rH rL and the w bytes,
// answered 0x01 and the r bytes after the transfer, or 0x00 for lengths the
// device refuses), and 0x00 leaves the mode again ("BBIO1").
//
// The device reads nothing from the line while it works on a transfer and
// sends its answer, and its receive buffer holds 4 bytes: a transfer is sent
// only once the answer to the one before has come. A stop asks the job to
// end (a read at once, a write once its sector is done); the mode is then
// left as always. The transfer under way is never cut short.

#include "chips/spi_flash_job.h"
#include "device/long_exchange.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::device {

// The device's SPI settings.
struct SpiSettings {
    // 0 = 30 kHz, 1 = 125 kHz, 2 = 250 kHz, 3 = 1 MHz, 4 = 2 MHz, 5 = 2.6 MHz,
    // 6 = 4 MHz, 7 = 8 MHz.
    std::uint8_t speed = 6;
    bool power = false;   // the device's 3.3 V and 5 V supplies
    bool pullUps = false; // the pull-ups on Vpu
    bool pushPull = true; // outputs driven at 3.3 V; else open drain
    // The line's speed, for the patience given a transfer's answer.
    std::uint32_t lineBaud = 115200;
};

// "30k", "125k", "250k", "1M", "2M", "2.6M", "4M", "8M": the setting, or nullopt.
[[nodiscard]] std::optional<std::uint8_t> parseSpiSpeed(std::string_view text);
[[nodiscard]] std::string_view spiSpeedName(std::uint8_t setting);
[[nodiscard]] std::uint32_t spiSpeedHertz(std::uint8_t setting);

// The longest read of one transfer that the line and the SPI pins carry
// within `budget` (a stop waits for the transfer under way), in 256-byte
// steps, 256 to 4096.
[[nodiscard]] std::size_t readChunkWithin(const SpiSettings& settings, Clock::duration budget);

class SpiFlashExchange final : public LongExchange {
public:
    // `job` must outlive the exchange.
    SpiFlashExchange(chips::SpiFlashJob& job, SpiSettings settings);

    [[nodiscard]] std::string start(Clock::time_point now) override;
    [[nodiscard]] std::string feed(std::string_view bytes, Clock::time_point now) override;
    [[nodiscard]] std::string stop(Clock::time_point now) override;
    // Leaves the mode behind the transfer under way, which is never cut short.
    [[nodiscard]] Abandoned abandon(Clock::time_point now) override;
    void lineLost() override;
    [[nodiscard]] Progress progress() const override { return progress_; }
    [[nodiscard]] Outcome outcome() const override { return outcome_; }
    void settle(DeviceState& state) const override;

    [[nodiscard]] bool stopped() const { return stopped_; }
    // Bytes of the answer under way still to come: the mode's name, a
    // setting's 0x01, a transfer's answer, "BBIO1"; 0 when none is awaited
    // (or, after a slip, not known). A feeder may look at the line less
    // often while many are, and as soon as they are due.
    [[nodiscard]] std::size_t bytesAwaited() const override;
    // Transfers the device answered so far.
    [[nodiscard]] std::uint64_t transfers() const { return transfers_; }

    // The write-then-read command for a transfer: 0x04, the lengths (high
    // byte first) and the bytes written.
    [[nodiscard]] static std::string frame(const chips::SpiTransfer& transfer);
    // The bytes the device answers the frame with.
    [[nodiscard]] static std::size_t answerLength(const chips::SpiTransfer& transfer);

private:
    enum class Step { Entering, Configuring, Transferring, Leaving, Recovering, Finished };

    std::string advance(Clock::time_point now);
    std::string nextTransfer(Clock::time_point now);
    std::string leave(Clock::time_point now, bool recovering);
    void fail(Outcome::Reply reply, std::string_view awaited);
    [[nodiscard]] Clock::duration patience(std::size_t bytes) const;

    chips::SpiFlashJob& job_;
    SpiSettings settings_;
    Step step_ = Step::Entering;
    std::string received_;
    std::string configuration_; // the setting bytes still to send, one at a time
    std::size_t awaited_ = 0;   // bytes of the answer awaited
    bool commandAlong_ = false; // the transfer under way took a command along
    Clock::time_point deadline_{};
    bool entered_ = false;
    bool left_ = false;
    bool stopped_ = false;
    bool abandoned_ = false;
    std::uint64_t transfers_ = 0;
    Progress progress_ = Progress::Waiting;
    Outcome outcome_;
};

} // namespace quorvane::device
