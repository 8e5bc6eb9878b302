#pragma once

// Which addresses answer on an I2C bus: each address alone, in order, one
// transfer apiece; and the grid i2cdetect prints of them.

#include "chips/i2c_transfer.h"

#include <bitset>

namespace quorvane::chips {

// 0x08 to 0x77: the addresses i2cdetect scans by default (the others are
// reserved: general call, CBUS, high-speed and 10-bit prefixes).
inline constexpr std::uint8_t FirstUsualAddress = 0x08;
inline constexpr std::uint8_t LastUsualAddress = 0x77;
inline constexpr std::uint8_t LastAddress = 0x7F;

using AddressSet = std::bitset<128>;

class I2cScan final : public I2cJob {
public:
    I2cScan(std::uint8_t first = FirstUsualAddress, std::uint8_t last = LastUsualAddress);

    [[nodiscard]] std::optional<I2cTransfer> next() override;
    void take(const I2cResult& result) override;
    [[nodiscard]] std::size_t done() const override { return next_ - first_; }
    [[nodiscard]] std::size_t total() const override { return std::size_t{last_} + 1 - first_; }

    [[nodiscard]] std::uint8_t first() const { return first_; }
    [[nodiscard]] std::uint8_t last() const { return last_; }
    // The addresses that acknowledged so far.
    [[nodiscard]] const AddressSet& answering() const { return answering_; }

private:
    std::uint8_t first_;
    std::uint8_t last_;
    unsigned next_;
    AddressSet answering_;
};

// i2cdetect's grid: a header of the columns 0 to f, then rows "00:" to
// "70:", each cell "--" for no answer, the address in hex for an answer, and
// blank outside first..last.
[[nodiscard]] std::string scanGrid(const AddressSet& answering, std::uint8_t first,
                                   std::uint8_t last);

} // namespace quorvane::chips
