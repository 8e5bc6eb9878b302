#pragma once

// I2C as a part sees it, and a job as a sequence of transfers.
//
// A transfer addresses one part (7-bit address): it writes bytes, reads bytes,
// or writes and then reads (after a stop and a start, or a repeated start for
// the parts that need one); no bytes either way is the address alone, which
// a part answers when it is there and ready (a scan, acknowledgement polling).
// Its result says whether the address and each byte written were
// acknowledged, and gives the bytes read.
//
// A job (a scan, a register read, an EEPROM dump) hands out one transfer at a
// time and takes its result before it hands out the next, so the side that
// carries the transfers (the device's I2C mode, or a part model in a test)
// decides how to frame and pace them. Nothing here knows that side.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::chips {

using Bytes = std::vector<std::uint8_t>;

struct I2cTransfer {
    std::uint8_t address = 0; // 7-bit, 0x00 to 0x7F
    Bytes write;              // after the address byte
    std::size_t read = 0;     // bytes to read after the write
    // Write, then a repeated start and the read; else a stop between them.
    bool repeatedStart = false;

    friend bool operator==(const I2cTransfer&, const I2cTransfer&) = default;
};

struct I2cResult {
    enum class Ack {
        Acked,        // the address and every byte written acknowledged
        AddressNack,  // nobody answered the address
        DataNack,     // the part refused written byte number `nackedByte` (from 0)
        NackSomewhere // refused, but the carrier cannot tell which byte
    };
    Ack ack = Ack::Acked;
    std::size_t nackedByte = 0;
    Bytes data; // the bytes read, when acknowledged

    [[nodiscard]] bool acked() const { return ack == Ack::Acked; }
    friend bool operator==(const I2cResult&, const I2cResult&) = default;
};

// What a job asks of the bus, one transfer after another.
class I2cJob {
public:
    virtual ~I2cJob() = default;

    // The next transfer, or none when the job is finished (done or failed).
    [[nodiscard]] virtual std::optional<I2cTransfer> next() = 0;
    // The result of the transfer next() gave last.
    virtual void take(const I2cResult& result) = 0;

    // Why it ended early; empty while it runs and when it succeeded.
    [[nodiscard]] const std::string& failure() const { return failure_; }
    [[nodiscard]] bool failed() const { return !failure_.empty(); }
    // Progress in the job's own units (addresses, bytes): done of total.
    [[nodiscard]] virtual std::size_t done() const = 0;
    [[nodiscard]] virtual std::size_t total() const = 0;

protected:
    void fail(std::string why) {
        if (failure_.empty())
            failure_ = std::move(why);
    }

private:
    std::string failure_;
};

// Something that carries transfers at once and answers them: a part model in
// a test. (The device's I2C mode carries them as a long exchange instead.)
class I2cCarrier {
public:
    virtual ~I2cCarrier() = default;
    [[nodiscard]] virtual I2cResult carry(const I2cTransfer& transfer) = 0;
};

// Runs `job` to its end over `carrier`; returns whether it succeeded.
bool runJob(I2cJob& job, I2cCarrier& carrier);

// "0x50"
[[nodiscard]] std::string hexAddress(std::uint8_t address);
// Why a transfer to `address` was refused, in words: "0x50 did not
// acknowledge its address", "0x50 did not acknowledge byte 2 of 3 written after
// its address (0x7f)" (counted from 1).
[[nodiscard]] std::string refusal(const I2cTransfer& transfer, const I2cResult& result);

} // namespace quorvane::chips
