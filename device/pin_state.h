#pragma once

// What bitbang mode's pin commands set and the device cannot be asked for:
// the directions, the driven levels, the pull-ups and the supplies. Whoever
// drives the pins keeps this and sends it whole, since every pin byte sets
// all of its fields at once.

#include "device/protocol.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::device {

struct PinState {
    std::uint8_t inputs = protocol::AllPins; // a set bit: that pin is an input
    std::uint8_t levels = 0;                 // levels driven where a pin is an output
    bool pullUps = false;
    bool power = false;
    bool pwmOnAux = false; // AUX stays an output while the PWM runs on it

    // As after a reset, a protocol mode or the board test.
    [[nodiscard]] bool isReset() const { return *this == PinState{}; }

    // 010xxxxx: the directions in force (AUX kept an output under the PWM).
    [[nodiscard]] std::uint8_t directionByte() const;
    // 1wxyzabc: supplies, pull-ups, the driven levels.
    [[nodiscard]] std::uint8_t levelByte() const;
    // The driven pins whose read-back levels differ from what they drive.
    [[nodiscard]] std::uint8_t conflicts(std::uint8_t readBack) const;

    void driveOutput(protocol::Pin pin, bool level);
    void makeInput(protocol::Pin pin);

    friend bool operator==(const PinState&, const PinState&) = default;
};

// "AUX", "mosi", ... in any case; nullopt for any other name.
[[nodiscard]] std::optional<protocol::Pin> pinNamed(std::string_view name);

[[nodiscard]] constexpr std::uint8_t pinBit(protocol::Pin pin) {
    return static_cast<std::uint8_t>(1U << static_cast<unsigned>(pin));
}

} // namespace quorvane::device
