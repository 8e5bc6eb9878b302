#pragma once

// A few transfers in a row to one part: a register read (write the register
// number, then read, with a stop and a start between or a repeated start), a
// register write, a plain read or write for parts without registers. The
// first refusal ends it, named.

#include "chips/i2c_transfer.h"

namespace quorvane::chips {

class I2cSequence final : public I2cJob {
public:
    explicit I2cSequence(std::vector<I2cTransfer> transfers);

    [[nodiscard]] std::optional<I2cTransfer> next() override;
    void take(const I2cResult& result) override;
    [[nodiscard]] std::size_t done() const override { return next_; }
    [[nodiscard]] std::size_t total() const override { return transfers_.size(); }

    // Every byte read, in order.
    [[nodiscard]] const Bytes& data() const { return data_; }
    // The refused transfer's result, when one was refused.
    [[nodiscard]] const std::optional<I2cResult>& refused() const { return refused_; }

private:
    std::vector<I2cTransfer> transfers_;
    std::size_t next_ = 0;
    Bytes data_;
    std::optional<I2cResult> refused_;
};

// COUNT registers from REG on: the part's pointer moves on after each byte.
[[nodiscard]] I2cSequence registerRead(std::uint8_t address, std::uint8_t reg, std::size_t count,
                                       bool repeatedStart);
[[nodiscard]] I2cSequence registerWrite(std::uint8_t address, std::uint8_t reg,
                                        const Bytes& values);
[[nodiscard]] I2cSequence plainRead(std::uint8_t address, std::size_t count);
[[nodiscard]] I2cSequence plainWrite(std::uint8_t address, const Bytes& bytes);

} // namespace quorvane::chips
