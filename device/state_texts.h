#pragma once

// What the front ends say when keeping the device's state costs something
// the user should know, the same words in the window and in quorvane-cli.

#include <string_view>

namespace quorvane::device::texts {

// A count while the PWM runs: its output, routed to AUX, would hold the pin.
inline constexpr std::string_view PwmClearedForCount =
    "The PWM output on AUX was cleared (0x13) before the count, which takes AUX: it is off now.";
// A page's exchange or pin command after raw-wire mode (the window's Power ON).
inline constexpr std::string_view SuppliesOffByReentry =
    "Back to bitbang mode from raw-wire mode: the supplies and pull-ups are off, every pin "
    "an input.";

} // namespace quorvane::device::texts
