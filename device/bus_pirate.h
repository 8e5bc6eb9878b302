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
#include <string_view>

namespace quorvane::device {

// Positions of the four PWM sliders: duty cycle high and low byte, period high
// and low byte. Each is sent as its low 8 bits.
struct PwmSetting {
    int dutyHigh = 0;
    int dutyLow = 0;
    int periodHigh = 0;
    int periodLow = 0;
};

// How an exchange's replies came back. The window shows whatever came, as it
// always has; a caller that must not take a failure for success (the command
// line) looks at this.
struct Outcome {
    enum class Reply {
        Answered, // every reply in time and of the form its command is answered with
        Missing,  // a reply did not come in time, the port failed (LastError) or no link
        Wrong,    // a reply came, but not the one its command is answered with
    };
    Reply reply = Reply::Answered;
    std::string awaited; // the reply that failed, e.g. "BBIO1 to 0x00"; empty when answered

    [[nodiscard]] bool answered() const { return reply == Reply::Answered; }
    // Keeps the first failure: the exchange's later steps still run as always.
    void note(Reply what, std::string_view awaitedReply);
};

// One pin reading with its outcome: the levels are the device's byte (0 when
// none came in time), bits 5 to 7 included.
struct PinReading {
    std::uint8_t levels = 0;
    Outcome outcome;
};

// The identification text with its outcome.
struct InfoReading {
    std::string text;
    Outcome outcome;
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
    // 0x00 and a five-byte read: back to bitbang mode from any binary mode.
    // The window discards the answer; the outcome says whether it was "BBIO1".
    Outcome bitbangReentry();

    // The identification text the device prints when reset; "" when not
    // connected or when nothing came.
    std::string BP_GetInfo();
    // The same exchange, with whether the reset was acknowledged, a text came
    // and binary mode was reached again.
    InfoReading readInfo();

    // The "Power ON"/"Power OFF" buttons: through raw-wire mode. The outcome
    // covers "RAW1", the 0x01 acknowledgement and (off) the closing "BBIO1".
    Outcome rawWirePowerOn();
    Outcome rawWirePowerOff();
    // The command line's power switch: bitbang mode's pin command with the
    // power bit set or clear, so the supplies stay as set while the device
    // stays in bitbang mode. The outcome covers the answer's form.
    Outcome bitbangPower(bool on);
    // The text-terminal power commands. Return whether the port took the
    // command; when it did not, an error text stays in the message panel.
    bool BP_PowerOn();
    bool BP_PowerOff();

    // Outcomes cover both re-entries' "BBIO1" and the 0x01 acknowledgement.
    Outcome pwmSetup(const PwmSetting& setting);
    Outcome pwmClear();

    // One voltage reading: `show` gets high * 256 + low before the closing
    // re-entry, so it can be painted while that still waits; it is called
    // whatever came (0 for a byte that did not). The outcome says whether both
    // bytes came in time as a 10-bit reading and both re-entries were answered.
    Outcome UpdateADC(const std::function<void(int)>& show);

    // One pin reading: the device's answer byte (0 when none came in time), or
    // nullopt when not connected.
    std::optional<std::uint8_t> UpdateStatus();
    // The same exchange with its outcome: the byte came in time with bits 5
    // to 7 as the device answers 0x5F (010). Nullopt when not connected.
    std::optional<PinReading> readPins();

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
