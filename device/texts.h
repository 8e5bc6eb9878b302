#pragma once

// The status texts the device exchanges show, exactly as users see them.

#include <string_view>

namespace quorvane::device::texts {

inline constexpr std::string_view NotConnected = "ERROR: please connect to Bus Pirate first";
inline constexpr std::string_view Switching = "Switching to binary communication mode";
inline constexpr std::string_view InBinaryMode = "Bus Pirate in binary mode";
inline constexpr std::string_view FailedBinaryMode = "Bus Pirate failed to switch to binary mode";
inline constexpr std::string_view SwitchingOut = "Switching out of binary communication mode";
inline constexpr std::string_view OutOfBinaryMode = "Bus Pirate out of binary mode";
inline constexpr std::string_view UnknownError = "ERROR: unknown error";
inline constexpr std::string_view FetchingInfo = "Fetching info";
inline constexpr std::string_view Busy = "ERROR: Bus Pirate is busy";

// What the board test does, and what it needs: the window's Board test page,
// quorvane-cli's help and its boardtest run, and the user guide say these.
inline constexpr std::string_view BoardTestDrivesPins =
    "The test switches the supplies on and drives every pin: disconnect the circuit first.";
inline constexpr std::string_view BoardTestJumpers =
    "The long test needs jumpers: on v3 Vpu to +5V and ADC to +3.3V; on v4 ADC to +3.3V. "
    "Without them it counts failures (a v3 with none fitted reports 6).";
inline constexpr std::string_view BoardTestEeprom =
    "On v4 every run rewrites a byte of the EEPROM: do not run it in a loop.";

// How long the frequency count takes and how exact it is (a second through a
// 1:256 prescaler, and a second one without it below 256 prescaled edges):
// the window's Frequency page, quorvane-cli's help and the user guide say so.
inline constexpr std::string_view CountTiming =
    "The count takes two seconds and is exact to 1 Hz below about 65.5 kHz; from there up it "
    "takes one second, in steps of 256 Hz.";
inline constexpr std::string_view CountClearsPwm =
    "A running PWM output is cleared first: it would hold AUX.";

// What keeping the device's state costs, said the same way in the window and
// in quorvane-cli.
// A count while the PWM runs: its output, routed to AUX, would hold the pin.
inline constexpr std::string_view PwmClearedForCount =
    "The PWM output on AUX was cleared (0x13) before the count, which takes AUX: it is off now.";
// A page's exchange or pin command after raw-wire mode (the window's Power ON).
inline constexpr std::string_view SuppliesOffByReentry =
    "Back to bitbang mode from raw-wire mode: the supplies and pull-ups are off, every pin "
    "an input.";

} // namespace quorvane::device::texts
