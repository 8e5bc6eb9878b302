/*
 * Turns the remembered pin settings into the two bytes bitbang mode takes, and checks read-back
 * levels against them. driveOutput and makeInput edit the fields that directionByte and levelByte
 * encode. Nothing is sent from here.
 */
#include "device/pin_state.h"

#include <algorithm>
#include <cctype>

namespace quorvane::device {

namespace p = protocol;

std::uint8_t PinState::directionByte() const {
    std::uint8_t directions = inputs & p::AllPins;
    // Only the byte changes: inputs keeps AUX's bit, so its direction returns once pwmOnAux is
    // cleared.
    if (pwmOnAux)
        directions = static_cast<std::uint8_t>(directions & ~pinBit(p::Pin::Aux));
    return static_cast<std::uint8_t>(p::PinDirections | directions);
}

std::uint8_t PinState::levelByte() const {
    std::uint8_t byte = p::PinCommand | (levels & p::AllPins);
    if (power)
        byte |= p::PinCommandPower;
    if (pullUps)
        byte |= p::PinCommandPullUps;
    return byte;
}

std::uint8_t PinState::conflicts(std::uint8_t readBack) const {
    const unsigned outputs = ~unsigned{inputs} & p::AllPins;
    // With inputs 0x1E and levels 0x01, a read-back of 0x40 gives 0x01: CS is held low. The mask
    // discards the form bits.
    return static_cast<std::uint8_t>((readBack ^ levels) & outputs);
}

void PinState::driveOutput(p::Pin pin, bool level) {
    inputs = static_cast<std::uint8_t>(inputs & ~pinBit(pin));
    levels = level ? static_cast<std::uint8_t>(levels | pinBit(pin))
                   : static_cast<std::uint8_t>(levels & ~pinBit(pin));
}

void PinState::makeInput(p::Pin pin) {
    inputs = static_cast<std::uint8_t>(inputs | pinBit(pin));
    // An input's level bit is cleared, so levelByte sends 0 for it.
    levels = static_cast<std::uint8_t>(levels & ~pinBit(pin));
}

std::optional<p::Pin> pinNamed(std::string_view name) {
    const auto sameLetters = [name](std::string_view known) {
        return std::ranges::equal(name, known, [](char a, char b) {
            // Only the typed letter is raised; the known names are already capitals.
            return std::toupper(static_cast<unsigned char>(a)) == b;
        });
    };
    for (const p::Pin pin : p::PinsInBitOrder)
        if (sameLetters(p::pinName(pin)))
            return pin;
    return std::nullopt;
}

} // namespace quorvane::device
