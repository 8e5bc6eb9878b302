/*
 * Runs a job's transfers over a carrier one by one and puts refusals into words.
 */
#include "chips/i2c_transfer.h"

#include <cstdio>

namespace quorvane::chips {

bool runJob(I2cJob& job, I2cCarrier& carrier) {
    // A failed job also ends the loop by giving no transfer, so failed() has to tell that from
    // success.
    while (const std::optional<I2cTransfer> transfer = job.next())
        job.take(carrier.carry(*transfer));
    return !job.failed();
}

std::string hexAddress(std::uint8_t address) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", unsigned{address});
    return text;
}

std::string refusal(const I2cTransfer& transfer, const I2cResult& result) {
    const std::string who = hexAddress(transfer.address);
    switch (result.ack) {
    case I2cResult::Ack::Acked:
        break;
    case I2cResult::Ack::AddressNack:
        return who + " did not acknowledge its address";
    case I2cResult::Ack::DataNack: {
        const std::size_t byte = result.nackedByte;
        // nackedByte counts from 0 and the text from 1: nackedByte 1 of three bytes reads "byte 2
        // of 3".
        std::string text = who + " did not acknowledge byte " + std::to_string(byte + 1) + " of " +
                           std::to_string(transfer.write.size()) + " written after its address";
        // An index outside the bytes written leaves the value out rather than reading past them.
        if (byte < transfer.write.size()) {
            char value[8];
            std::snprintf(value, sizeof value, " (0x%02x)", unsigned{transfer.write[byte]});
            text += value;
        }
        return text;
    }
    case I2cResult::Ack::NackSomewhere:
        return who + " did not acknowledge a byte written to it";
    }
    return {};
}

} // namespace quorvane::chips
