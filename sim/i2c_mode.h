#pragma once

// Binary I2C mode ("I2C1") past its way in and out: start, stop, a byte read
// and its ACK or NACK, the bulk write with an acknowledgement per byte, the
// write-then-read, and the speed. The model hands it every byte in I2C mode
// but 0x00, 0x01 and the peripherals' 0x4x (and those too while a command
// takes data).
//
// The device makes I2C itself, bit by bit, and does nothing else meanwhile:
// each reply comes once the bus work behind it is done, and the device reads
// nothing from the line until then (BusPirateModel::readsNothingFor), nor
// while it sends a reply longer than its transmit buffer (PtyDevice). Its
// clock runs slower than its setting: a v3 at about half, a v4 at about 0.3
// of it.

#include "sim/bus_pirate_model.h"
#include "sim/i2c_parts.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace quorvane::sim {

class I2cMode {
public:
    explicit I2cMode(I2cBus& bus)
        : bus_(bus) {}

    // Entering the mode: the slowest speed, no command under way.
    void enter(Firmware firmware);
    [[nodiscard]] bool awaitingData() const { return pending_ != Pending::None; }
    // A byte the device took at `now`.
    std::vector<Output> feed(std::uint8_t byte, I2cClock::time_point now);

    // The bus clock's real period at the present setting.
    [[nodiscard]] std::chrono::nanoseconds bitTime() const;
    // Nominal speeds of the settings 0 to 3, in hertz.
    static constexpr unsigned NominalHertz[4] = {5'000, 50'000, 100'000, 400'000};

private:
    enum class Pending { None, Lengths, WriteData, BulkData };

    std::vector<Output> writeThenRead(I2cClock::time_point now);
    [[nodiscard]] std::chrono::microseconds busTime(std::uint64_t bits, int steps) const;

    I2cBus& bus_;
    Firmware firmware_ = Firmware::V5_10;
    unsigned speed_ = 0;
    Pending pending_ = Pending::None;
    std::vector<std::uint8_t> lengths_;
    std::vector<std::uint8_t> data_;
    std::size_t writeCount_ = 0;
    std::size_t readCount_ = 0;
    int bulkLeft_ = 0;
};

} // namespace quorvane::sim
