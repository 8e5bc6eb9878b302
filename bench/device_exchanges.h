#pragma once

// What the device-layer benchmarks share: the emulated device as they start it
// (in bitbang mode, reporting a known probe value and pin levels), the
// program's side of the link as the window holds it, and the exchanges the
// window runs, each checked against what the device reports.

#include "bench/silent_view.h"
#include "device/bus_pirate.h"
#include "serial/clock.h"
#include "serial/tblockserial.h"
#include "sim/pty_device.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace quorvane::bench {

// What the emulated device reports, so each reply can be checked.
constexpr std::uint16_t ProbeValue = 0x12C;
constexpr std::uint8_t PinLevels = 0x15;
constexpr device::PwmSetting Pwm{50, 128, 200, 255};

// The emulated device started with `options`; nullptr, after saying why, when
// it cannot start.
inline std::unique_ptr<sim::PtyDevice> startDevice(const sim::PtyDeviceOptions& options) {
    try {
        return std::make_unique<sim::PtyDevice>(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cannot start the emulated device: %s\n", error.what());
        return nullptr;
    }
}

// The emulated device in bitbang mode, reporting ProbeValue and PinLevels,
// its bytes crossing as `line` says. No byte log: hundreds of thousands of
// bytes otherwise.
inline std::unique_ptr<sim::PtyDevice> startBitbangDevice(const sim::LineTimingOptions& line = {}) {
    sim::PtyDeviceOptions options;
    options.start = sim::StartState::Bitbang;
    options.probeValue = ProbeValue;
    options.inputLevels = PinLevels;
    options.keepByteLog = false;
    options.line = line;
    return startDevice(options);
}

// The program's side: the link and the exchanges, as the window holds them.
struct DeviceClient {
    explicit DeviceClient(const std::string& port)
        : device(ser, SteadyClock::instance(), view) {
        opened = device.openLink(port) == 0;
        if (!opened)
            std::fprintf(stderr, "cannot open %s\n", port.c_str());
    }
    ~DeviceClient() { device.closeLink(); }
    DeviceClient(const DeviceClient&) = delete;
    DeviceClient& operator=(const DeviceClient&) = delete;

    // Every reply byte of the exchange was read, and the last read was whole.
    [[nodiscard]] bool clean() const { return ser.LastError() == 0 && ser.bufferedCount() == 0; }

    serial::TBlockSerial ser;
    NoStatusView view;
    device::BusPirate device;
    bool opened = false;
};

// --- the exchanges, each true when the device answered as it reports -------------

inline bool deviceVoltage(DeviceClient& client) {
    int shown = -1;
    client.device.UpdateADC([&shown](int reading) { shown = reading; });
    return shown == ProbeValue && client.clean();
}

inline bool devicePins(DeviceClient& client) {
    const auto levels = client.device.UpdateStatus();
    return levels && *levels == (0x40 | PinLevels) && client.clean();
}

inline bool devicePwmSetup(DeviceClient& client) {
    client.device.pwmSetup(Pwm);
    return client.clean();
}

inline bool devicePwmClear(DeviceClient& client) {
    client.device.pwmClear();
    return client.clean();
}

inline bool deviceEntry(DeviceClient& client) {
    return client.device.BP_EnterBinMode() == 1 && client.clean();
}

} // namespace quorvane::bench
