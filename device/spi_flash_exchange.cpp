#include "device/spi_flash_exchange.h"

#include "device/protocol.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvane::device {

namespace {

using Reply = Outcome::Reply;

constexpr std::uint8_t EnterSpi = 0x01;
constexpr std::string_view SpiReply = "SPI1";
constexpr std::uint8_t WriteThenRead = 0x04;
constexpr std::uint8_t SpiAck = 0x01;
constexpr std::uint8_t CsLow = 0x02;
constexpr std::uint8_t CsHigh = 0x03;
constexpr std::uint8_t BulkOne = 0x10; // a full-duplex transfer of one byte
constexpr std::size_t CommandAlongAnswer = 4;
constexpr std::uint8_t SpiSpeed = 0x60;
constexpr std::uint8_t SpiPins = 0x80;        // 1000wxyz
constexpr std::uint8_t SpiPushPull = 0x08;    // w: 3.3 V outputs
constexpr std::uint8_t SpiOutputEdge = 0x02;  // y: output on active to idle (mode 0)
constexpr std::uint8_t SpiPeripherals = 0x40; // 0100wxyz
constexpr std::uint8_t SpiPower = 0x08;
constexpr std::uint8_t SpiPullUps = 0x04;
constexpr std::uint8_t SpiCsHigh = 0x01;

// Waits: a short answer, and the room given a transfer over its bytes' time.
constexpr Milliseconds ShortAnswerPatience{500};
// A loaded machine may hold a reply back for a while: give up only on a
// device that is really gone.
constexpr Milliseconds TransferSlack{2000};

struct SpeedName {
    std::string_view name;
    std::uint32_t hertz;
};
constexpr std::array<SpeedName, 8> Speeds{{{"30k", 30'000},
                                           {"125k", 125'000},
                                           {"250k", 250'000},
                                           {"1M", 1'000'000},
                                           {"2M", 2'000'000},
                                           {"2.6M", 2'600'000},
                                           {"4M", 4'000'000},
                                           {"8M", 8'000'000}}};

} // namespace

std::optional<std::uint8_t> parseSpiSpeed(std::string_view text) {
    for (std::size_t i = 0; i < Speeds.size(); ++i) {
        if (Speeds[i].name == text)
            return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

std::string_view spiSpeedName(std::uint8_t setting) {
    return Speeds[setting & 0x07U].name;
}

std::uint32_t spiSpeedHertz(std::uint8_t setting) {
    return Speeds[setting & 0x07U].hertz;
}

std::size_t readChunkWithin(const SpiSettings& settings, Clock::duration budget) {
    const double perByte = 10.0 / settings.lineBaud + 8.0 / spiSpeedHertz(settings.speed) + 1e-6;
    const double bytes = std::chrono::duration<double>(budget).count() / perByte;
    const auto steps = static_cast<std::size_t>(bytes / 256.0);
    return std::clamp<std::size_t>(steps * 256, 256, chips::FlashReadChunk);
}

SpiFlashExchange::SpiFlashExchange(chips::SpiFlashJob& job, SpiSettings settings)
    : job_(job)
    , settings_(settings) {}

std::string SpiFlashExchange::frame(const chips::SpiTransfer& transfer) {
    const auto written = transfer.write.size();
    const auto read = transfer.readLength;
    std::string bytes{static_cast<char>(WriteThenRead), static_cast<char>((written >> 8) & 0xFFU),
                      static_cast<char>(written & 0xFFU), static_cast<char>((read >> 8) & 0xFFU),
                      static_cast<char>(read & 0xFFU)};
    bytes += transfer.write;
    if (transfer.thenCommand) {
        // CS low, one byte out, CS high: four bytes, what the receive
        // buffer holds while the device works on the transfer before them.
        bytes += {static_cast<char>(CsLow), static_cast<char>(BulkOne),
                  static_cast<char>(*transfer.thenCommand), static_cast<char>(CsHigh)};
    }
    return bytes;
}

// What the device answers a transfer: 0x01 and the bytes read; then, for a
// command along, 0x01 to CS low, 0x01 and the byte read to the bulk byte,
// 0x01 to CS high.
std::size_t SpiFlashExchange::answerLength(const chips::SpiTransfer& transfer) {
    return 1 + transfer.readLength + (transfer.thenCommand ? CommandAlongAnswer : 0);
}

// Every byte crosses the line (10 bits) and the SPI pins (8 clocks and the
// device's loop); twice that, and two seconds over.
Clock::duration SpiFlashExchange::patience(std::size_t bytes) const {
    const double lineSeconds = 10.0 / settings_.lineBaud;
    const double spiSeconds = 8.0 / spiSpeedHertz(settings_.speed) + 2e-6;
    const auto perByte = std::chrono::duration<double>(lineSeconds + spiSeconds);
    return TransferSlack +
           std::chrono::duration_cast<Clock::duration>(perByte * 2.0 * static_cast<double>(bytes));
}

std::size_t SpiFlashExchange::bytesAwaited() const {
    const auto rest = [this](std::size_t whole) {
        return whole > received_.size() ? whole - received_.size() : 0;
    };
    switch (step_) {
    case Step::Entering:
        return rest(SpiReply.size());
    case Step::Configuring:
        return rest(1); // a setting is sent as the mode is entered, each after the one before
    case Step::Transferring:
        return rest(awaited_);
    case Step::Leaving:
        return rest(protocol::BitbangReply.size());
    case Step::Recovering:
    case Step::Finished:
        return 0;
    }
    return 0;
}

std::string SpiFlashExchange::start(Clock::time_point now) {
    step_ = Step::Entering;
    awaited_ = SpiReply.size();
    deadline_ = now + ShortAnswerPatience;
    const auto pins =
        static_cast<std::uint8_t>(SpiPins | (settings_.pushPull ? SpiPushPull : 0) | SpiOutputEdge);
    const auto peripherals =
        static_cast<std::uint8_t>(SpiPeripherals | (settings_.power ? SpiPower : 0) |
                                  (settings_.pullUps ? SpiPullUps : 0) | SpiCsHigh);
    configuration_ = {static_cast<char>(SpiSpeed | (settings_.speed & 0x07U)),
                      static_cast<char>(pins), static_cast<char>(peripherals)};
    return std::string(1, static_cast<char>(EnterSpi));
}

std::string SpiFlashExchange::feed(std::string_view bytes, Clock::time_point now) {
    if (finished())
        return {};
    received_ += bytes;
    std::string reply = advance(now);
    if (!finished() && now >= deadline_) {
        switch (step_) {
        case Step::Entering:
            fail(Reply::Missing, "SPI1 to 0x01");
            break;
        case Step::Configuring:
            fail(Reply::Missing, "0x01 to an SPI setting");
            break;
        case Step::Transferring:
            fail(Reply::Missing, "the answer to a write-then-read");
            break;
        case Step::Leaving:
        case Step::Recovering:
            fail(Reply::Missing, "BBIO1 to 0x00");
            break;
        case Step::Finished:
            break;
        }
    }
    return reply;
}

std::string SpiFlashExchange::advance(Clock::time_point now) {
    switch (step_) {
    case Step::Entering:
        if (received_.size() < awaited_)
            return {};
        if (received_ != SpiReply) {
            fail(Reply::Wrong, "SPI1 to 0x01");
            return {};
        }
        entered_ = true;
        received_.clear();
        step_ = Step::Configuring;
        [[fallthrough]];
    case Step::Configuring:
        if (!received_.empty()) {
            if (received_.size() > 1 || static_cast<std::uint8_t>(received_[0]) != SpiAck) {
                fail(Reply::Wrong, "0x01 to an SPI setting");
                return {};
            }
            received_.clear();
        } else if (configuration_.size() < 3) {
            return {}; // the answer to the setting sent is still to come
        }
        if (!configuration_.empty()) {
            std::string setting = configuration_.substr(0, 1);
            configuration_.erase(0, 1);
            deadline_ = now + ShortAnswerPatience;
            return setting;
        }
        step_ = Step::Transferring;
        awaited_ = 0;
        return nextTransfer(now);
    case Step::Transferring: {
        if (received_.empty() || awaited_ == 0)
            return {};
        const auto first = static_cast<std::uint8_t>(received_[0]);
        if (first == 0x00 && received_.size() == 1) {
            // The device refused the lengths and took no data: what it took
            // as commands is not known, so the mode is left with care.
            outcome_.note(Reply::Wrong, "0x01 to a write-then-read (the device refused it)");
            return leave(now, true);
        }
        if (first != SpiAck) {
            outcome_.note(Reply::Wrong, "0x01 to a write-then-read");
            return leave(now, true);
        }
        if (received_.size() < awaited_)
            return {};
        if (received_.size() > awaited_) {
            outcome_.note(Reply::Wrong, "the answer to a write-then-read (more bytes than read)");
            return leave(now, true);
        }
        std::string_view read = std::string_view(received_).substr(1);
        if (commandAlong_) {
            const std::string_view along = read.substr(read.size() - CommandAlongAnswer);
            if (along[0] != SpiAck || along[1] != SpiAck || along[3] != SpiAck) {
                outcome_.note(Reply::Wrong, "0x01 to CS low, a byte and CS high");
                return leave(now, true);
            }
            read.remove_suffix(CommandAlongAnswer);
        }
        ++transfers_;
        job_.complete(read, now);
        received_.clear();
        awaited_ = 0;
        return nextTransfer(now);
    }
    case Step::Leaving:
        if (received_.size() < protocol::BitbangReply.size())
            return {};
        if (received_ != protocol::BitbangReply) {
            fail(Reply::Wrong, "BBIO1 to 0x00");
            return {};
        }
        left_ = true;
        step_ = Step::Finished;
        progress_ = outcome_.answered() ? Progress::Done : Progress::Failed;
        return {};
    case Step::Recovering:
        // After a slip: what was on its way, then "BBIO1".
        if (const auto at = received_.find(protocol::BitbangReply); at != std::string::npos) {
            left_ = true;
            step_ = Step::Finished;
            progress_ = Progress::Failed;
        }
        return {};
    case Step::Finished:
        return {};
    }
    return {};
}

std::string SpiFlashExchange::nextTransfer(Clock::time_point now) {
    const std::optional<chips::SpiTransfer> transfer = job_.next(now);
    if (!transfer)
        return leave(now, false);
    awaited_ = answerLength(*transfer);
    commandAlong_ = transfer->thenCommand.has_value();
    deadline_ = now + patience(5 + transfer->write.size() + awaited_);
    return frame(*transfer);
}

std::string SpiFlashExchange::leave(Clock::time_point now, bool recovering) {
    received_.clear();
    step_ = recovering ? Step::Recovering : Step::Leaving;
    deadline_ = now + (recovering ? patience(protocol::CollectMaxBytes) : ShortAnswerPatience);
    return std::string(1, static_cast<char>(protocol::EnterBitbang));
}

std::string SpiFlashExchange::stop(Clock::time_point) {
    stopped_ = true;
    job_.stop();
    return {};
}

// The 0x00 that leaves the mode waits in the device's receive buffer while it
// finishes what it works on and sends its answer; then "BBIO1" comes.
LongExchange::Abandoned SpiFlashExchange::abandon(Clock::time_point now) {
    const Clock::time_point answered = std::max(now, deadline_);
    if (finished() || std::exchange(abandoned_, true))
        return {{}, finished() ? now : answered};
    if (step_ == Step::Leaving || step_ == Step::Recovering)
        return {{}, answered};
    return {std::string(1, static_cast<char>(protocol::EnterBitbang)),
            answered + ShortAnswerPatience};
}

void SpiFlashExchange::lineLost() {
    if (!finished())
        fail(Reply::Missing, "the device (the port failed)");
}

void SpiFlashExchange::fail(Reply reply, std::string_view awaited) {
    outcome_.note(reply, awaited);
    step_ = Step::Finished;
    progress_ = Progress::Failed;
}

void SpiFlashExchange::settle(DeviceState& state) const {
    if (entered_)
        state.enteredMode(DeviceMode::Spi);
    if (left_)
        state.enteredBitbang(DeviceMode::Spi);
    else
        state.lost(); // still in SPI mode, or a write-then-read waiting for its data
}

} // namespace quorvane::device
