#pragma once

// The line's speed: the rates the device's divider makes exactly, how they
// are written on a command line, and the switch through the text terminal's
// `b` command. The switch resets the device (0x0F): its pins, supplies and
// PWM start afresh.

#include "device/device_state.h"
#include "serial/clock.h"
#include "serial/tblockserial.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::device {

// The speed after power-up and after every reset.
inline constexpr std::uint32_t PowerUpBaud = 115200;
// 16 MHz / (4 × (N + 1)) for N = 34 (about 115200), 15, 7, 3, 1; in order.
inline constexpr std::array<std::uint32_t, 5> LineSpeeds{115200, 250000, 500000, 1000000, 2000000};

// "115200", "250000", "500000", "1000000" (or "1M"), "2000000" (or "2M").
[[nodiscard]] std::optional<std::uint32_t> parseLineSpeed(std::string_view text);
// The text terminal's command line for one of LineSpeeds, CR included:
// "b 9\r" for 115200, "b 10 N\r" with the divider N for the others.
[[nodiscard]] std::string speedCommandLine(std::uint32_t baud);
// Ten bit times at `baud` (start, eight data bits, stop).
[[nodiscard]] Clock::duration byteTimeAt(std::uint32_t baud);

// Waits of the switch.
inline constexpr int SwitchTextTimeout = 500; // each text the terminal prints

struct LineSpeedSwitch {
    bool switched = false;  // the device and the port run at the speed asked
    bool usbDirect = false; // hardware v4: nothing on the wire changed
    std::string hardware;   // as the identification text names it
    std::string failure;    // what did not come, when not switched
};

// From binary bitbang mode: resets the device (0x0F, its identification text
// read), types the `b` command, sets the port to `baud` once "Space to
// continue" came, answers the space, and enters bitbang mode again with
// zeros (BitbangEntry). `state` follows every step. Hardware v4 speaks USB:
// the command is not typed, the port is set all the same and nothing on the
// wire changes. On a failure the port is back at the speed it had.
[[nodiscard]] LineSpeedSwitch switchLineSpeed(serial::TBlockSerial& ser, DeviceState& state,
                                              std::uint32_t baud);

// Sets the port's speed, 8N1 without flow control, as every link runs.
// Returns LastError (0 when set).
int setPortSpeed(serial::TBlockSerial& ser, std::uint32_t baud);

// The fastest of LineSpeeds the port itself takes (a USB serial chip or its
// driver may refuse some), tried with nothing sent and the port left at
// `current`. `current` when it takes none faster.
[[nodiscard]] std::uint32_t fastestPortSpeed(serial::TBlockSerial& ser, std::uint32_t current);

} // namespace quorvane::device
