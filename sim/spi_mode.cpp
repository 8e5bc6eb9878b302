/*
 * Turns bytes from the line into SPI traffic for an attached flash chip and into timed answers.
 * feed is a small state machine: pending_ says whether the next byte is a command, a length byte,
 * data to send or part of a bulk transfer. A write-then-read collects its lengths and data first
 * and then runs as a whole in transfer, which reports the time spent through busy.
 */
#include "sim/spi_mode.h"

#include "sim/bus_pirate_model.h"
#include "sim/spi_flash_chip.h"

#include <array>

namespace quorvane::sim {

namespace {

constexpr std::uint8_t Ack = 0x01;
constexpr std::uint8_t Fail = 0x00;

// The eight speed settings, in hertz.
constexpr std::array<std::uint32_t, 8> SpiHertz{30'000,    125'000,   250'000,   1'000'000,
                                                2'000'000, 2'600'000, 4'000'000, 8'000'000};

std::vector<Output> at0(std::string bytes) {
    return {Output{{}, std::move(bytes)}};
}

std::string one(std::uint8_t byte) {
    return std::string(1, static_cast<char>(byte));
}

} // namespace

void SpiMode::enter() {
    speed_ = 1;
    csLow_ = false;
    pending_ = Pending::None;
}

// At 125 kHz eight clocks take 64 µs, and with the loop's 1 µs a byte costs 65 µs.
std::chrono::nanoseconds SpiMode::byteTime() const {
    return std::chrono::nanoseconds(8'000'000'000LL / SpiHertz[speed_]) + LoopPerByte;
}

std::uint8_t SpiMode::clock(std::uint8_t mosi, TimePoint at) {
    if (chip_ == nullptr)
        return 0xFF; // nothing drives MISO: the pin reads high
    return chip_->exchange(mosi, at);
}

std::vector<Output> SpiMode::feed(std::uint8_t byte, TimePoint at,
                                  std::chrono::microseconds& busy) {
    busy = {};
    switch (pending_) {
    case Pending::Lengths:
        lengths_.push_back(byte);
        if (lengths_.size() < 4)
            return {};
        // Both lengths come high byte first: 01 00 is 256. A length over the limit is refused
        // here, before data is collected, so the next byte is read as a command again.
        writeLength_ = std::size_t{lengths_[0]} << 8 | lengths_[1];
        readLength_ = std::size_t{lengths_[2]} << 8 | lengths_[3];
        if (writeLength_ > MaxTransfer || readLength_ > MaxTransfer) {
            pending_ = Pending::None;
            return at0(one(Fail));
        }
        data_.clear();
        pending_ = Pending::Data;
        // With nothing to write, no further byte would come to start the transfer.
        if (writeLength_ == 0)
            return transfer(at, busy);
        return {};
    case Pending::Data:
        data_.push_back(byte);
        if (data_.size() < writeLength_)
            return {};
        return transfer(at, busy);
    case Pending::Bulk: {
        if (--bulkLeft_ == 0)
            pending_ = Pending::None;
        const std::uint8_t read = clock(byte, at);
        busy = std::chrono::ceil<std::chrono::microseconds>(byteTime());
        return {Output{busy, one(read)}};
    }
    case Pending::None:
        break;
    }

    if (byte == 0x02 || byte == 0x03) {
        csLow_ = byte == 0x02;
        if (chip_ != nullptr) {
            if (csLow_)
                chip_->select(at);
            else
                chip_->deselect(at);
        }
        return at0(one(Ack));
    }
    if (byte == 0x04 || byte == 0x05) {
        withCs_ = byte == 0x04;
        lengths_.clear();
        pending_ = Pending::Lengths;
        return {};
    }
    if ((byte & 0xF0) == 0x10) {
        // The low four bits hold the count less one: 0x10 announces 1 byte, 0x1F 16.
        bulkLeft_ = (byte & 0x0FU) + 1U;
        pending_ = Pending::Bulk;
        return at0(one(Ack));
    }
    if ((byte & 0xF8) == 0x60) {
        // The mask keeps the index within the eight entries of SpiHertz; 0x63 selects 1 MHz.
        speed_ = byte & 0x07U;
        return at0(one(Ack));
    }
    if ((byte & 0xF0) == 0x80)
        return at0(one(Ack));
    return at0(one(Fail));
}

// CS low, the w bytes out, r bytes in (0xFF sent), CS high; the answer only
// once it is all done.
std::vector<Output> SpiMode::transfer(TimePoint at, std::chrono::microseconds& busy) {
    pending_ = Pending::None;
    const std::chrono::nanoseconds perByte = byteTime();
    if (withCs_ && chip_ != nullptr)
        chip_->select(at);
    TimePoint clocked = at;
    // The time moves on before each byte, so the chip can see a busy time run out during the
    // transfer. One byte out and 3 in take 4 × 65 = 260 µs at 125 kHz. What the chip returns
    // during the write is dropped.
    for (const std::uint8_t byte : data_) {
        clocked += perByte;
        clock(byte, clocked);
    }
    std::string answer = one(Ack);
    answer.reserve(1 + readLength_);
    for (std::size_t i = 0; i < readLength_; ++i) {
        clocked += perByte;
        answer.push_back(static_cast<char>(clock(0xFF, clocked)));
    }
    if (withCs_ && chip_ != nullptr)
        chip_->deselect(clocked);
    // The line's timing counts in microseconds; the answer never comes early.
    busy = std::chrono::ceil<std::chrono::microseconds>(clocked - at);
    return {Output{busy, std::move(answer)}};
}

} // namespace quorvane::sim
