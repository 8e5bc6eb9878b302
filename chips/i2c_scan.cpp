/*
 * Probes a range of bus addresses with transfers that carry no bytes, gathers the ones that
 * acknowledge in a bit set, and prints such a set as a 16-column grid.
 */
#include "chips/i2c_scan.h"

#include <algorithm>
#include <cstdio>

namespace quorvane::chips {

// The bounds settle in turn, last_ against the clamped first_: a last below first becomes first,
// so at least one address is probed.
I2cScan::I2cScan(std::uint8_t first, std::uint8_t last)
    : first_(std::min(first, LastAddress))
    , last_(std::clamp(last, first_, LastAddress))
    , next_(first_) {}

std::optional<I2cTransfer> I2cScan::next() {
    if (next_ > last_)
        return std::nullopt;
    return I2cTransfer{static_cast<std::uint8_t>(next_), {}, 0, false};
}

// next() gives the same address until a result arrives here; a refusal of whatever kind counts as
// no answer.
void I2cScan::take(const I2cResult& result) {
    if (next_ > last_)
        return;
    if (result.acked())
        answering_.set(next_);
    ++next_;
}

std::string scanGrid(const AddressSet& answering, std::uint8_t first, std::uint8_t last) {
    std::string grid = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
    char cell[8];
    for (unsigned row = 0; row < 128; row += 16) {
        std::snprintf(cell, sizeof cell, "%02x: ", row);
        grid += cell;
        for (unsigned column = 0; column < 16; ++column) {
            const unsigned address = row + column;
            if (address < first || address > last) {
                grid += "   ";
            } else if (answering.test(address)) {
                std::snprintf(cell, sizeof cell, "%02x ", address);
                grid += cell;
            } else {
                grid += "-- ";
            }
        }
        grid += '\n';
    }
    return grid;
}

} // namespace quorvane::chips
