#pragma once

// The device's binary SPI mode ("SPI1"), apart from what every protocol mode
// shares (0x00 back to bitbang mode, 0x01 the name, 0x4x the peripherals):
// CS, the write-then-read commands 0x04 and 0x05, the bulk transfer 0x1n, the
// speed 0x6x and the pin setup 0x8x. The device writes and reads one byte at
// a time, each taking its 8 clock periods plus about a microsecond of its own
// loop, none of it overlapped with the line: a transfer's answer comes only
// after all of it, and the device reads nothing from the line meanwhile.

#include <chrono>
#include <cstdint>
#include <vector>

namespace quorvane::sim {

class SpiFlashChip;
struct Output;

class SpiMode {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The device's own loop per SPI byte.
    static constexpr std::chrono::nanoseconds LoopPerByte{1000};
    // Longest write and read of one write-then-read.
    static constexpr std::size_t MaxTransfer = 4096;

    // `chip` (may be none: nothing on the pins) must outlive this.
    void attach(SpiFlashChip* chip) { chip_ = chip; }

    // Entering the mode: 125 kHz, CS high.
    void enter();
    // True while a command takes more bytes (lengths, data).
    [[nodiscard]] bool awaitingData() const { return pending_ != Pending::None; }

    // One byte other than the shared commands (or any byte while data is
    // awaited), taken at `at`. `busy` gets how long the device works before
    // it reads the line again (zero for a short answer).
    std::vector<Output> feed(std::uint8_t byte, TimePoint at, std::chrono::microseconds& busy);

    [[nodiscard]] unsigned speedSetting() const { return speed_; }
    [[nodiscard]] std::chrono::nanoseconds byteTime() const;
    [[nodiscard]] bool csLow() const { return csLow_; }

private:
    std::vector<Output> transfer(TimePoint at, std::chrono::microseconds& busy);
    std::uint8_t clock(std::uint8_t mosi, TimePoint at);

    enum class Pending { None, Lengths, Data, Bulk };
    SpiFlashChip* chip_ = nullptr;
    unsigned speed_ = 1;
    bool csLow_ = false;
    bool withCs_ = true;
    Pending pending_ = Pending::None;
    std::vector<std::uint8_t> lengths_;
    std::size_t writeLength_ = 0;
    std::size_t readLength_ = 0;
    std::vector<std::uint8_t> data_;
    std::size_t bulkLeft_ = 0;
};

} // namespace quorvane::sim
