#pragma once

// What quorvane-cli set on a device that the device cannot be asked for (the
// pins' directions and levels, the pull-ups, the supplies, a PWM on AUX),
// kept between runs in the user's runtime folder so that calls compose: one
// file per port and device, so that another port or another device never
// inherits it. A missing, foreign or unreadable record reads as "as after a
// reset", with the reason for --verbose.

#include "device/pin_state.h"
#include "serial/usb_ports.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvane::cli {

struct LoadedPins {
    device::PinState state;
    std::string note; // why the record was not used; empty when it was (or was absent)
};

class PinRecord {
public:
    // `folder`: where records live; `port` and `usb` (when the port is on
    // USB) name the device.
    PinRecord(std::filesystem::path folder, const std::string& port,
              const std::optional<serial::PortRecord>& usb);

    // The user's runtime folder ($XDG_RUNTIME_DIR, else the system's
    // temporary folder), with a folder of this program's own; or the folder
    // $QUORVANE_RUNTIME_DIR names.
    [[nodiscard]] static std::filesystem::path defaultFolder();

    [[nodiscard]] LoadedPins load() const;
    // False (with the reason) when it could not be written.
    bool save(const device::PinState& state, std::string& why) const;
    // As after a reset: the record goes.
    void forget() const;

    // A run that ended before the device answered a stop notes until when
    // the answer may still come; the next run absorbs it first.
    void noteAnswerOwed(std::chrono::system_clock::time_point until) const;
    [[nodiscard]] std::optional<std::chrono::system_clock::time_point> answerOwedUntil() const;
    void clearAnswerOwed() const;

    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

private:
    [[nodiscard]] std::filesystem::path owedFile() const;

    std::string key_;
    std::filesystem::path file_;
};

// The record's text, and back (nullopt for a text that is not one for `key`).
[[nodiscard]] std::string recordText(const std::string& key, const device::PinState& state);
[[nodiscard]] std::optional<device::PinState> parseRecord(const std::string& key,
                                                          const std::string& text);

} // namespace quorvane::cli
