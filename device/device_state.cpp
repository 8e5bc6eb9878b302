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
    facts_ = next;
    // A copy: an observer may add or take away observers.
    const auto observers = observers_;
    for (const auto& [id, observer] : observers)
        observer(facts_);
}

namespace {

bool resetsPins(DeviceMode from) {
    return from != DeviceMode::Bitbang;
}

} // namespace

void DeviceState::enteredBitbang(DeviceMode from) {
    DeviceFacts next = facts_;
    next.mode = DeviceMode::Bitbang;
    if (resetsPins(from))
        next.pins = {};
    change(next);
}

void DeviceState::enteredMode(DeviceMode mode) {
    DeviceFacts next = facts_;
    next.mode = mode;
    next.pins = {};
    change(next);
}

void DeviceState::wasReset(bool stayedInBitbang) {
    DeviceFacts next = facts_;
    next.mode = stayedInBitbang ? DeviceMode::Bitbang : DeviceMode::TextTerminal;
    next.pins = {};
    next.lineBaud = 115200;
    change(next);
}

void DeviceState::pinsAcknowledged(const PinState& pins) {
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

void DeviceState::setAnswerOwed(std::optional<Clock::time_point> until) {
    DeviceFacts next = facts_;
    next.answerOwedUntil = until;
    change(next);
}

} // namespace quorvane::device
