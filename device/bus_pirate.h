#pragma once

// The device exchanges: opening and closing the link, binary mode entry and
// exit, device information, power, PWM, the voltage probe and the pin levels.
//
// Every call blocks the calling (user-interface) thread until its exchange is
// done; pauses are blocking sleeps on the Clock. Exchanges never overlap: the
// caller runs one at a time. Failures are never thrown: the serial link reports
// them through LastError, and the exchanges through their results and the
// message panel.

#include "device/status_view.h"
#include "serial/clock.h"
#include "serial/tblockserial.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvane::device {

// Positions of the four PWM sliders: duty cycle high and low byte, period high
// and low byte. Each is sent as its low 8 bits.
struct PwmSetting {
    int dutyHigh = 0;
    int dutyLow = 0;
    int periodHigh = 0;
    int periodLow = 0;
};

class BusPirate {
public:
    // `ser`, `clock` and `view` must outlive this object.
    BusPirate(serial::TBlockSerial& ser, Clock& clock, StatusView& view);

    // True exactly while the port is open after a successful openLink.
    [[nodiscard]] bool connected() const { return connected_; }

    // Opens and configures the named port at 115200 8N1 with no flow control.
    // Returns 0 when the link is up (`connected` is true). Otherwise returns the
    // code the failing call left in LastError (an OS error code or one of the
    // link's own), taken before closing resets it; the port is then already
    // closed again and `connected` is false.
    int openLink(const std::string& portName);
    // Closes the port; `connected` becomes false. Harmless when closed.
    void closeLink();

    // Binary bitbang mode: 1 on success, 0 otherwise.
    int BP_EnterBinMode();
    int BP_ExitBinMode();
    // 0x00 and a five-byte read, discarded: back to bitbang mode from any
    // binary mode.
    void bitbangReentry();

    // The identification text the device prints when reset; "" when not
    // connected or when nothing came.
    std::string BP_GetInfo();

    // The "Power ON"/"Power OFF" buttons: through raw-wire mode.
    void rawWirePowerOn();
    void rawWirePowerOff();
    // The text-terminal power commands. Return whether the port took the
    // command; when it did not, an error text stays in the message panel.
    bool BP_PowerOn();
    bool BP_PowerOff();

    void pwmSetup(const PwmSetting& setting);
    void pwmClear();

    // One voltage reading: `show` gets high * 256 + low before the closing
    // re-entry, so it can be painted while that still waits.
    void UpdateADC(const std::function<void(int)>& show);

    // One pin reading: the device's answer byte (0 when none came in time), or
    // nullopt when not connected.
    std::optional<std::uint8_t> UpdateStatus();

private:
    bool textPowerCommand(std::string_view command);
    // Reads one byte at a time until the device is silent for `timeout`, an
    // error occurs or the collection bound is reached.
    std::string collectBytes(int timeout);
    bool guard();

    serial::TBlockSerial& ser_;
    Clock& clock_;
    StatusView& view_;
    bool connected_ = false;
};

} // namespace quorvane::device
