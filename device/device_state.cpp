/*
 * Holds the believed device state as one value and moves it through the transitions the exchanges
 * report. Each transition works out the complete next facts and hands them to change(), which
 * stores them and tells the observers only when something differs. A transition that alters
 * several fields is therefore heard as one step, and repeating it is silent. The mode names are
 * also searched in reverse, so each must stay unique.
 */
#include "device/device_state.h"

#include <algorithm>
#include <utility>

namespace quorvane::device {

std::string_view modeName(DeviceMode mode) {
    switch (mode) {
    case DeviceMode::Unknown:
        return "unknown";
    case DeviceMode::TextTerminal:
        return "text terminal";
    case DeviceMode::Bitbang:
        return "binary bitbang mode";
    case DeviceMode::RawWire:
        return "raw-wire mode";
    case DeviceMode::Spi:
        return "SPI mode";
    case DeviceMode::I2c:
        return "I2C mode";
    case DeviceMode::Uart:
        return "UART mode";
    case DeviceMode::OneWire:
        return "1-Wire mode";
    case DeviceMode::SelfTestLoop:
        return "the self-test's echo loop";
    case DeviceMode::Streaming:
        return "the probe's stream";
    case DeviceMode::LogicAnalyzer:
        return "logic analyzer mode";
    }
    // Reached only by a value outside the enumeration. With no default label above, a compiler can
    // warn when a new mode has no name.
    return "unknown";
}

int DeviceState::observe(Observer observer) {
    const int id = nextId_++;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

void DeviceState::unobserve(int id) {
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void DeviceState::change(const DeviceFacts& next) {
    if (next == facts_)
        return;
    // Stored before anyone is told, so an observer that reads facts() sees the new state. If an
    // observer causes another change, the rest of this round receives the newer facts.
    facts_ = next;
    // A copy: an observer may add or take away observers.
    const auto observers = observers_;
    // An observer removed during this round is still called in it, so what it captures must live
    // until the round ends.
    for (const auto& [id, observer] : observers)
        observer(facts_);
}

std::optional<DeviceMode> modeNamed(std::string_view name) {
    // Relies on the enumerators running from 0 without gaps and on LogicAnalyzer staying last; a
    // mode added after it would not be found.
    for (int value = 0; value <= static_cast<int>(DeviceMode::LogicAnalyzer); ++value)
        if (const auto mode = static_cast<DeviceMode>(value); modeName(mode) == name)
            return mode;
    return std::nullopt;
}

bool isProtocolMode(DeviceMode mode) {
    switch (mode) {
    case DeviceMode::RawWire:
    case DeviceMode::Spi:
    case DeviceMode::I2c:
    case DeviceMode::Uart:
    case DeviceMode::OneWire:
        return true;
    default:
        return false;
    }
}

namespace {

// What entering or leaving a protocol mode leaves: the safe state, with a
// running PWM left running.
PinState safePinsKeepingPwm(const PinState& before) {
    PinState pins;
    pins.pwmOnAux = before.pwmOnAux;
    return pins;
}

} // namespace

void DeviceState::enteredBitbang(DeviceMode from) {
    DeviceFacts next = facts_;
    next.mode = DeviceMode::Bitbang;
    // Logic analyzer mode is left for the text terminal, so bitbang mode is then reached from
    // there, with the PWM off too.
    if (from == DeviceMode::TextTerminal || from == DeviceMode::LogicAnalyzer)
        next.pins = {};
    else if (isProtocolMode(from))
        next.pins = safePinsKeepingPwm(facts_.pins);
    change(next);
}

void DeviceState::enteredMode(DeviceMode mode) {
    DeviceFacts next = facts_;
    next.mode = mode;
    next.pins = safePinsKeepingPwm(facts_.pins);
    change(next);
}

void DeviceState::rawWireSupplies(bool on) {
    DeviceFacts next = facts_;
    next.pins.power = on;
    change(next);
}

void DeviceState::wasReset(bool stayedInBitbang) {
    DeviceFacts next = facts_;
    if (stayedInBitbang) {
        next.mode = DeviceMode::Bitbang;
    } else {
        next.mode = DeviceMode::TextTerminal;
        next.pins = {};
        next.lineBaud = 115200;
    }
    change(next);
}

void DeviceState::pinsAcknowledged(const PinState& pins) {
    DeviceFacts next = facts_;
    next.pins = pins;
    next.pins.pwmOnAux = facts_.pins.pwmOnAux; // a pin command never routes the PWM
    change(next);
}

void DeviceState::pinByteAcknowledged(std::uint8_t command, std::uint8_t answerLevels) {
    namespace p = protocol;
    PinState pins = facts_.pins;
    if ((command & p::PinCommand) != 0) {
        pins.power = (command & p::PinCommandPower) != 0;
        pins.pullUps = (command & p::PinCommandPullUps) != 0;
        // Only outputs keep a level: low bits 10110 with inputs 00011 give levels 10100.
        pins.levels = static_cast<std::uint8_t>(command & p::AllPins & ~pins.inputs);
    } else if ((command & 0xC0) == p::PinDirections) {
        auto inputs = static_cast<std::uint8_t>(command & p::AllPins);
        if (pins.pwmOnAux) // AUX sent as an output only to keep the PWM's pin
            inputs = static_cast<std::uint8_t>((inputs & ~pinBit(p::Pin::Aux)) |
                                               (pins.inputs & pinBit(p::Pin::Aux)));
        // Both masks need the old directions, so pins.inputs is replaced last. Without a PWM, old
        // inputs 11100, levels 00011 and new inputs 01110 give madeOutputs 10000 and keptOutputs
        // 00001; an answer of 10110 then makes the levels 10001.
        const auto madeOutputs = static_cast<std::uint8_t>(pins.inputs & ~inputs);
        const auto keptOutputs = static_cast<std::uint8_t>(~pins.inputs & ~inputs & p::AllPins);
        pins.levels =
            static_cast<std::uint8_t>((pins.levels & keptOutputs) | (answerLevels & madeOutputs));
        pins.inputs = inputs;
    }
    DeviceFacts next = facts_;
    next.pins = pins;
    change(next);
}

void DeviceState::pwmChanged(bool onAux) {
    DeviceFacts next = facts_;
    next.pins.pwmOnAux = onAux;
    change(next);
}

void DeviceState::auxTakenByCount() {
    DeviceFacts next = facts_;
    next.pins.pwmOnAux = false;
    next.pins.makeInput(protocol::Pin::Aux);
    change(next);
}

void DeviceState::boardTestRan() {
    DeviceFacts next = facts_;
    next.pins = {};
    next.mode = DeviceMode::Bitbang;
    change(next);
}

// Only the mode is dropped; a later enteredBitbang(Unknown) keeps the pins as well.
void DeviceState::lost() {
    DeviceFacts next = facts_;
    next.mode = DeviceMode::Unknown;
    change(next);
}

void DeviceState::forget() {
    change(DeviceFacts{});
}

void DeviceState::restore(const DeviceFacts& facts) {
    change(facts);
}

void DeviceState::setLineBaud(std::uint32_t baud) {
    DeviceFacts next = facts_;
    next.lineBaud = baud;
    change(next);
}

// Nothing here watches the clock: a time that has passed stays in the facts until it is replaced
// or cleared with nullopt.
void DeviceState::setAnswerOwed(std::optional<Clock::time_point> until) {
    DeviceFacts next = facts_;
    next.answerOwedUntil = until;
    change(next);
}

} // namespace quorvane::device
