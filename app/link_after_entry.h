#pragma once

// What the window's Connect does after its own entry (the 21 tries): a
// device that did not answer is brought back from whatever state it was
// left in (device/recovery.h), and the line is switched to the speed
// --speed asks for. No Qt: the window shows the text it returns.

#include "device/bus_pirate.h"
#include "serial/clock.h"
#include "serial/tblockserial.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::app {

struct AfterEntry {
    bool inBitbang = false;
    std::string message; // for the message panel; empty: the entry's own stands
};

// `entry`: the window's own entry. Only a device that gave no answer at all
// is looked for further: one that answers wrongly is not stuck.
[[nodiscard]] AfterEntry completeEntry(serial::TBlockSerial& ser, Clock& clock,
                                       device::BusPirate& pirate, const device::Outcome& entry,
                                       std::optional<std::uint32_t> lineSpeed);

} // namespace quorvane::app
