#pragma once

// PinsPage: drive the five pins from the window. For each pin its role
// (input, low, high), the level read back and a conflict mark when a driven
// pin reads the other level; switches for the pull-ups and the supplies.
//
// The page holds no link and keeps no copy of the device's state: it is a
// view of device::DeviceState's pins, which the window shows on it whenever
// they change (showState), and of the levels last read (showLevels). A
// change of role or switch asks for the whole pin state through
// pinsRequested; the page then shows what the device acknowledged.
//
// Stepping a role list with the keyboard (input, low, high) passes over
// choices on the way: the step is asked for once the choice rests
// (KeyboardSettle), or at once on Enter or when the list loses the focus,
// so that no level passed over is driven.

#include "app/pages/device_page.h"
#include "device/pin_state.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QTimer;

namespace quorvane::app {

class PinsPage final : public DevicePage {
    Q_OBJECT

public:
    enum Role { Input, Low, High }; // the role lists' rows
    // How long a choice stepped to with the keyboard rests before it is asked.
    static constexpr std::chrono::milliseconds KeyboardSettle{500};
    explicit PinsPage(QWidget* parent = nullptr);

    // What the controls ask the device to hold.
    [[nodiscard]] device::PinState requested() const;

    // The levels read back (the five pins, bits 5 to 7 ignored).
    void showLevels(std::uint8_t levels);
    // What the device holds now, without asking for it; the levels are
    // unknown until the next reading when it changed.
    void showState(const device::PinState& state);
    // "Bus Pirate v3.5, firmware v5.10", or empty when not known.
    void showDeviceVersion(const QString& text);

    // DevicePage
    void linkChanged(bool connected) override;
    void deviceStateChanged(const device::DeviceFacts& facts) override;
    void deviceIdentified(const device::DeviceVersion& version) override;

signals:
    void pinsRequested(const quorvane::device::PinState& state);

private:
    struct PinRow {
        QComboBox* role = nullptr;
        QLabel* level = nullptr;
        QLabel* conflict = nullptr;
    };

    bool eventFilter(QObject* watched, QEvent* event) override;
    // A role list's step with the keyboard: true when the key was one.
    bool stepRole(QComboBox& list, int key);
    void takeControls();
    void takeSettledChoice();
    void showControls(const device::PinState& state);
    void showConflicts();

    // The levels last read; what the device holds is what the controls show.
    std::optional<std::uint8_t> levels_;
    QTimer* settle_ = nullptr;
    std::array<PinRow, 5> rows_{}; // by protocol::Pin
    QCheckBox* pullUps_ = nullptr;
    QCheckBox* power_ = nullptr;
    QLabel* version_ = nullptr;
    bool showing_ = false;
};

} // namespace quorvane::app
