/*
 * Runs a fixed list of I2C transfers in order, gathering the bytes read into one buffer and
 * stopping at the first refusal, and builds such lists for register and plain access.
 */
#include "chips/i2c_registers.h"

namespace quorvane::chips {

I2cSequence::I2cSequence(std::vector<I2cTransfer> transfers)
    : transfers_(std::move(transfers)) {}

std::optional<I2cTransfer> I2cSequence::next() {
    if (failed() || next_ >= transfers_.size())
        return std::nullopt;
    return transfers_[next_];
}

void I2cSequence::take(const I2cResult& result) {
    if (failed() || next_ >= transfers_.size())
        return;
    // next_ moves on even when the transfer is refused; bytes from earlier transfers stay in
    // data_.
    const I2cTransfer& transfer = transfers_[next_++];
    if (!result.acked()) {
        refused_ = result;
        fail(refusal(transfer, result));
        return;
    }
    data_.insert(data_.end(), result.data.begin(), result.data.end());
}

I2cSequence registerRead(std::uint8_t address, std::uint8_t reg, std::size_t count,
                         bool repeatedStart) {
    if (repeatedStart)
        return I2cSequence({I2cTransfer{address, {reg}, count, true}});
    // Without a repeated start the register number goes in a transfer of its own, and the read
    // relies on the device keeping it.
    return I2cSequence(
        {I2cTransfer{address, {reg}, 0, false}, I2cTransfer{address, {}, count, false}});
}

I2cSequence registerWrite(std::uint8_t address, std::uint8_t reg, const Bytes& values) {
    // Writing 1 and 2 to register 0x10 sends the bytes 10 01 02.
    Bytes bytes{reg};
    bytes.insert(bytes.end(), values.begin(), values.end());
    return I2cSequence({I2cTransfer{address, std::move(bytes), 0, false}});
}

I2cSequence plainRead(std::uint8_t address, std::size_t count) {
    return I2cSequence({I2cTransfer{address, {}, count, false}});
}

I2cSequence plainWrite(std::uint8_t address, const Bytes& bytes) {
    return I2cSequence({I2cTransfer{address, bytes, 0, false}});
}

} // namespace quorvane::chips
