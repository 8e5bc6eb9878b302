#pragma once

// quorvane-cli's side of the line's speed and of getting the device back:
// the speed a run left the device at, kept beside its pin record, the
// connect that looks there first and then brings the device back from
// wherever it is, and the switch to the speed --speed asks for.

#include "device/device_state.h"
#include "device/recovery.h"
#include "serial/clock.h"
#include "serial/tblockserial.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvane::cli {

// The speed the device's line was left at, in a file beside the pin record
// `pinRecordFile` (the same port and device). Missing or unreadable: 115200,
// as after plugging in.
class SpeedRecord {
public:
    explicit SpeedRecord(std::filesystem::path pinRecordFile);
    [[nodiscard]] std::uint32_t load() const;
    // 115200 removes the record. Written whole or not at all.
    void save(std::uint32_t baud) const;

private:
    std::filesystem::path file_;
};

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
