#pragma once

// quorvane-cli's side of the line's speed and of getting the device back:
// the connect that looks first at the speed the record says the last run
// left (DeviceFacts::lineBaud) and then brings the device back from wherever
// it is, and the switch to the speed --speed asks for.

#include "device/device_state.h"
#include "device/recovery.h"
#include "serial/clock.h"
#include "serial/tblockserial.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvane::cli {

// How long the first 0x00 at the recorded speed waits for "BBIO1": a device
// in bitbang mode answers within a USB serial chip's latency timer.
inline constexpr Milliseconds FirstLookWait{100};

struct Connected {
    bool answered = false;
    bool atFirstZero = false; // kept what earlier runs set: it was in bitbang mode there
    std::string note;         // for --verbose: where it was found, what brought it back
};

// The port at `recordedBaud`, one 0x00; unanswered, recovery
// (device::recoverBitbang), the other speeds first.
[[nodiscard]] Connected connectBitbang(serial::TBlockSerial& ser, Clock& clock,
                                       device::DeviceState& state, std::uint32_t recordedBaud,
                                       const std::function<bool()>& stopRequested);

struct SpeedChange {
    bool changed = false;
    std::string note; // for --verbose
    std::string failure;
};

// The device and the port to `baud` through the text terminal: the device
// is reset. Nothing happens when both run at `baud` already.
[[nodiscard]] SpeedChange changeSpeed(serial::TBlockSerial& ser, device::DeviceState& state,
                                      std::uint32_t baud);

} // namespace quorvane::cli
