#pragma once

// What quorvane-cli believes a device holds (device::DeviceFacts: its mode,
// the pins' directions and levels, the pull-ups, the supplies, a PWM on AUX,
// the line's speed and an answer still owed), kept between runs so that calls
// compose: one file per port and device, so that another port or another
// device never inherits it. A run loads it into BusPirate::state() and saves
// what the state then holds, which is only what the device acknowledged. A
// missing, foreign or unreadable record reads as "nothing known", with the
// reason for --verbose.

#include "device/device_state.h"
#include "serial/clock.h"
#include "serial/usb_ports.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvane::cli {

using WallTime = std::chrono::system_clock::time_point;

struct LoadedFacts {
    device::DeviceFacts facts;
    std::string note; // why the record was not used; empty when it was (or was absent)
};

class PinRecord {
public:
    // `folder`: where records live; `port` and `usb` (when the port is on
    // USB) name the device.
    PinRecord(std::filesystem::path folder, const std::string& port,
              const std::optional<serial::PortRecord>& usb);

    // The folder $QUORVANE_RUNTIME_DIR names; else a folder of this
    // program's own in the user's runtime folder ($XDG_RUNTIME_DIR), else in
    // the user's own state folder ($XDG_STATE_HOME, ~/.local/state, or on
    // Windows %LOCALAPPDATA%), never in the shared temporary folder, where
    // another user could plant a folder or a link first. Empty when there is
    // none.
    [[nodiscard]] static std::filesystem::path defaultFolder();

    // The owed answer's time is kept as wall time between runs; `clock`
    // gives the run's own.
    [[nodiscard]] LoadedFacts load(const Clock& clock) const;
    // False (with the reason) when it could not be written. Written whole or
    // not at all, in a folder only its owner may enter, never through a link.
    bool save(const device::DeviceFacts& facts, const Clock& clock, std::string& why) const;
    void forget() const;

    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

private:
    std::string key_;
    std::filesystem::path file_;
};

// The record's text, and back (nullopt for a text that is not one for `key`).
// The owed answer goes as wall time.
struct RecordedFacts {
    device::DeviceFacts facts; // answerOwedUntil unset
    std::optional<WallTime> owedUntil;
    friend bool operator==(const RecordedFacts&, const RecordedFacts&) = default;
};
[[nodiscard]] std::string recordText(const std::string& key, const RecordedFacts& recorded);
[[nodiscard]] std::optional<RecordedFacts> parseRecord(const std::string& key,
                                                       const std::string& text);

} // namespace quorvane::cli
