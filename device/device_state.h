#pragma once

// What Quorvane believes the device holds, kept in one place: the mode it is
// in, the pins' directions and levels, the supplies and pull-ups, the PWM on
// AUX, an answer it still owes and the speed of its line. The device cannot
// be asked for most of this, so every exchange tells this object what it did
// and what the device acknowledged; the window, its pages and quorvane-cli's
// record read it and never keep copies. What resets what is decided here, in
// the transitions below, and nowhere else.

#include "device/pin_state.h"
#include "serial/clock.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvane::device {

enum class DeviceMode {
    Unknown,       // not known yet, or an answer went missing
    TextTerminal,  // power-up, after a reset
    Bitbang,       // binary bitbang mode
    RawWire,       // "RAW1"
    Spi,           // "SPI1"
    I2c,           // "I2C1"
    Uart,          // "ART1"
    OneWire,       // "1W01"
    SelfTestLoop,  // the board test's echo loop, left by 0xFF
    Streaming,     // the probe's stream, left by any byte
    LogicAnalyzer, // "1ALS", left by 0x00 for the text terminal
};

[[nodiscard]] std::string_view modeName(DeviceMode mode);
// The inverse of modeName; nullopt for any other text.
[[nodiscard]] std::optional<DeviceMode> modeNamed(std::string_view name);
// The binary protocol modes, which 0x00 leaves for bitbang mode with every
// pin reset.
[[nodiscard]] bool isProtocolMode(DeviceMode mode);

// The facts themselves, a plain value: comparable, and saved whole by
// quorvane-cli's record.
struct DeviceFacts {
    DeviceMode mode = DeviceMode::Unknown;
    PinState pins;
    // The line's speed the device runs at (its UART; hardware v4 ignores it).
    std::uint32_t lineBaud = 115200;
    // An answer still on its way (a count stopped early): until when.
    std::optional<Clock::time_point> answerOwedUntil;

    friend bool operator==(const DeviceFacts&, const DeviceFacts&) = default;
};

class DeviceState {
public:
    using Observer = std::function<void(const DeviceFacts&)>;

    [[nodiscard]] const DeviceFacts& facts() const { return facts_; }
    [[nodiscard]] DeviceMode mode() const { return facts_.mode; }
    [[nodiscard]] const PinState& pins() const { return facts_.pins; }
    [[nodiscard]] bool inBitbang() const { return facts_.mode == DeviceMode::Bitbang; }

    // Observers hear every change, after it is made. The returned number
    // takes one away again.
    int observe(Observer observer);
    void unobserve(int id);

    // --- transitions: the one place that decides what resets what ----------
    // "BBIO1" came. From the text terminal (plugged in, reset) every pin is an
    // input and the supplies and the PWM are off; from a protocol mode the
    // device reset its pins, supplies and pull-ups (the PWM runs on); from
    // bitbang mode, or a mode not known, nothing is known to have changed.
    void enteredBitbang(DeviceMode from);
    // A protocol mode's name came: entering one resets the pins, supplies and
    // pull-ups; a PWM runs on.
    void enteredMode(DeviceMode mode);
    // Raw-wire mode acknowledged its peripherals byte: the supplies as set.
    void rawWireSupplies(bool on);
    // The device reset itself to its text terminal (0x0F acknowledged): every
    // pin an input, all off, the line back at 115200. `stayedInBitbang`: a v4
    // build that answers the reset and stays as it was.
    void wasReset(bool stayedInBitbang = false);
    // A pin command the device acknowledged: this is in force now.
    void pinsAcknowledged(const PinState& pins);
    // One pin byte acknowledged in bitbang mode, as the device applies it: a
    // direction byte (010xxxxx) makes outputs of its clear bits, which drive
    // what they read (`answerLevels`); a level byte (1xxxxxxx) sets the
    // supplies, the pull-ups and the outputs' levels.
    void pinByteAcknowledged(std::uint8_t command, std::uint8_t answerLevels);
    // The PWM output went on or off on AUX (acknowledged).
    void pwmChanged(bool onAux);
    // A count made AUX an input and took the PWM's timer.
    void auxTakenByCount();
    // The board test ran: it ends with every pin an input, supplies and
    // pull-ups off, the PWM off, and (left by 0xFF) in bitbang mode.
    void boardTestRan();
    // What the device does is no longer known (no answer where one was due).
    // What it was last known to hold stays: the best guess there is.
    void lost();
    // The link went down: nothing is known of the next device.
    void forget();
    // Loaded from a record (quorvane-cli): the facts as a previous run left them.
    void restore(const DeviceFacts& facts);
    void setLineBaud(std::uint32_t baud);
    void setAnswerOwed(std::optional<Clock::time_point> until);

private:
    void change(const DeviceFacts& next);

    DeviceFacts facts_;
    std::vector<std::pair<int, Observer>> observers_;
    int nextId_ = 1;
};

} // namespace quorvane::device
