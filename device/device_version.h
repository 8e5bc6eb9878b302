#pragma once

// The hardware and firmware versions, read from the identification text the
// device prints after a reset. In binary mode every version answers "BBIO1",
// so the text is the only way to tell them apart.

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::device {

struct FirmwareVersion {
    int major = 0;
    int minor = 0;
    bool community = false; // "Community Firmware v7.0 ..."

    [[nodiscard]] std::string text() const; // "5.10"
    friend bool operator==(const FirmwareVersion&, const FirmwareVersion&) = default;
};

struct DeviceVersion {
    std::string hardware; // "v3.5", "v3.b", "v4"; empty when the text names none
    std::optional<FirmwareVersion> firmware;

    // Firmware 6.0 and later counts frequencies; nullopt when the firmware
    // is not known.
    [[nodiscard]] std::optional<bool> hasFrequencyCounter() const;
    // "Bus Pirate v3.5, firmware v5.10", naming what is known.
    [[nodiscard]] std::string describe() const;

    friend bool operator==(const DeviceVersion&, const DeviceVersion&) = default;
};

[[nodiscard]] DeviceVersion parseIdentification(std::string_view text);

// Which firmware counts frequencies, for messages.
inline constexpr std::string_view CounterFirmware = "firmware v6.0 and later";

} // namespace quorvane::device
