#pragma once

// PinsPage: drive the five pins from the window. For each pin its role
// (input, low, high), the level read back and a conflict mark when a driven
// pin reads the other level; switches for the pull-ups and the supplies.
//
// The page holds no link: a change of role or switch asks for the whole pin
// state through pinsRequested, and the window shows what the device answered
// (showLevels) or what it now holds after one of its own controls reset the
// pins (showState). A reset of the device, or the link going down, shows
// what the device then holds: every pin an input, all off.

#include "app/pages/device_page.h"
#include "device/pin_state.h"

#include <array>
#include <cstdint>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;

namespace quorvane::app {

class PinsPage final : public DevicePage {
    Q_OBJECT

public:
    enum Role { Input, Low, High }; // the role lists' rows
    explicit PinsPage(QWidget* parent = nullptr);

    // What the page asks the device to hold.
    [[nodiscard]] const device::PinState& state() const { return state_; }

    // The levels read back (the five pins, bits 5 to 7 ignored).
    void showLevels(std::uint8_t levels);
    // What the device holds now (after a reset: every pin an input, all off),
    // without asking for it; the levels are unknown until the next reading.
    void showState(const device::PinState& state);
    // "Bus Pirate v3.5, firmware v5.10", or empty when not known.
    void showDeviceVersion(const QString& text);

    // DevicePage
    void linkChanged(bool connected) override;
    void deviceReset() override;
    void deviceIdentified(const device::DeviceVersion& version) override;

signals:
    void pinsRequested(const quorvane::device::PinState& state);

private:
    struct PinRow {
        QComboBox* role = nullptr;
        QLabel* level = nullptr;
        QLabel* conflict = nullptr;
    };

    void takeControls();
    void showControls();
    void showConflicts();

    device::PinState state_;
    std::optional<std::uint8_t> levels_;
    std::array<PinRow, 5> rows_{}; // by protocol::Pin
    QCheckBox* pullUps_ = nullptr;
    QCheckBox* power_ = nullptr;
    QLabel* version_ = nullptr;
    bool showing_ = false;
};

} // namespace quorvane::app
