#pragma once

// A job on the I2C bus (chips/: a scan, register reads and writes, an EEPROM
// dump or write) run through the device's binary I2C mode, as one long
// exchange:
//
//   1. In bitbang mode, the bus lines read while idle (SDA on MOSI, SCL on
//      CLK, the device's pull-ups and supplies switched on first when asked):
//      either low means no pull-ups, and the exchange ends there, the device
//      in bitbang mode, since every address would seem to answer.
//   2. 0x02 enters I2C mode ("I2C1"); 0x6x sets the speed and 0x4x the
//      supplies and pull-ups (each answered 0x01).
//   3. The job's transfers, one at a time, each framed for what it needs:
//        - the address alone (a scan, a poll): 0x02, 0x10 and the address
//          byte, 0x03, four bytes answered one for one;
//        - a short write (up to 15 bytes): 0x02, 0x1n with the address and
//          the bytes, 0x03, so that the device names the byte refused;
//        - a longer write, and every read: 0x08 with its lengths (answered
//          0x01 and the bytes read, or 0x00 at the first refusal, after
//          which 0x03 releases the bus);
//        - a write and a read with a repeated start: 0x02, 0x1n, 0x02, 0x10
//          with the read address, then 0x04 and 0x06 (ACK) per byte, 0x04
//          and 0x07 (NACK) for the last, 0x03.
//      The device takes nothing from the line while it works on the bus and
//      its receive buffer holds four bytes, so no more than four bytes are
//      sent ahead of their answers, and a 0x08 goes alone.
//   4. A stop (0x03) releases the bus and 0x00 leaves for bitbang mode
//      ("BBIO1"). A stop request ends the job after the transfer under way.

#include "chips/i2c_transfer.h"
#include "device/long_exchange.h"
#include "device/pin_state.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace quorvane::device {

struct I2cSettings {
    // 0 = 5 kHz, 1 = 50 kHz, 2 = 100 kHz, 3 = 400 kHz (the device's settings).
    std::uint8_t speed = 2;
    bool power = false;
    bool pullUps = false;
    // The pins in force before (bitbang mode): what a failed line check puts back.
    PinState pinsBefore;
};

class I2cSession final : public LongExchange {
public:
    I2cSession(chips::I2cJob& job, I2cSettings settings);

    [[nodiscard]] std::string start(Clock::time_point now) override;
    [[nodiscard]] std::string feed(std::string_view bytes, Clock::time_point now) override;
    [[nodiscard]] std::string stop(Clock::time_point now) override;
    void lineLost() override;
    [[nodiscard]] Progress progress() const override { return progress_; }
    [[nodiscard]] Outcome outcome() const override { return outcome_; }
    void settle(DeviceState& state) const override;

    // The idle bus read low: no pull-ups (the job did not run).
    [[nodiscard]] bool noPullUps() const { return noPullUps_; }
    // The bus levels read in bitbang mode (bit 3 SDA, bit 2 SCL), once read.
    [[nodiscard]] std::optional<std::uint8_t> lineLevels() const { return lineLevels_; }
    // A stop request ended the job early.
    [[nodiscard]] bool stopped() const { return stopRequested_; }

    // The most a single 0x08 may read or write.
    static constexpr std::size_t MaxTransfer = 4096;

private:
    enum class Stage {
        CheckingLines,
        Restoring,
        Entering,
        Configuring,
        Transfers,
        Leaving,
        Finished
    };

    // One command byte (or a whole 0x08) and what its answer means.
    struct Command {
        enum class Kind { Ack, BulkByte, ReadByte, WriteThenRead };
        Kind kind = Kind::Ack;
        std::string bytes;
        // BulkByte: which byte of the transfer (0 the address, then the data,
        // the read address of a repeated start counts as an address).
        std::size_t index = 0;
        bool address = false;
        // WriteThenRead: bytes read, and bytes written with the address.
        std::size_t reads = 0;
        std::size_t writes = 0;
    };

    std::string sendMore(Clock::time_point now);
    std::string nextTransfer(Clock::time_point now);
    void plan(const chips::I2cTransfer& transfer);
    void planBulk(std::string_view bytes, std::size_t firstIndex, bool startsWithAddress);
    // Takes the answers in received_; false when one was wrong (failed).
    bool takeAnswers();
    void refuse(chips::I2cResult::Ack ack, std::size_t index);
    std::string leave(Clock::time_point now);
    std::string expect(Stage stage, std::string_view bytes, std::size_t answer,
                       Clock::time_point now);
    void fail(Outcome::Reply reply, std::string_view awaited);

    chips::I2cJob& job_;
    I2cSettings settings_;
    Stage stage_ = Stage::CheckingLines;
    Progress progress_ = Progress::Waiting;
    Outcome outcome_;
    std::string received_;
    std::size_t awaitedBytes_ = 0; // for the stages other than the transfers
    Clock::time_point deadline_{};

    std::optional<chips::I2cTransfer> transfer_;
    chips::I2cResult result_;
    std::deque<Command> planned_;
    std::deque<Command> inFlight_;
    bool readingAnswerOf0x08_ = false;

    std::optional<std::uint8_t> lineLevels_;
    bool noPullUps_ = false;
    bool entered_ = false;
    bool left_ = false;
    bool stopRequested_ = false;
};

} // namespace quorvane::device
