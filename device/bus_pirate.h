#pragma once

// The device exchanges: opening and closing the link, binary mode entry and
// exit, device information, power, PWM, the voltage probe and the pin levels.
//
// Every call blocks the calling (user-interface) thread until its exchange is
// done; pauses are blocking sleeps on the Clock. Exchanges never overlap: the
// caller runs one at a time. Failures are never thrown: the serial link reports
// them through LastError, and the exchanges through their results and the
// message panel.

#include "device/device_state.h"
#include "device/long_exchange.h"
#include "device/outcome.h"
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
// and low byte. Each is sent as its low 8 bits, after the prescaler byte (0 =
// 1:1, 1 = 1:8, 2 = 1:64, 3 = 1:256; the window always sends 0).
struct PwmSetting {
    int dutyHigh = 0;
    int dutyLow = 0;
    int periodHigh = 0;
    int periodLow = 0;
    int prescaler = 0;
};

// Every exchange has one form: it returns its reading with its Outcome (or
// the bare Outcome when it reads nothing). The window's own method names
// (BP_..., UpdateADC, UpdateStatus) are thin views over them.

// One voltage reading with its outcome: 0 to 1023 (a byte that did not come
// counts as 0).
struct VoltageReading {
    int reading = 0;
    Outcome outcome;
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

    // What the device is believed to hold; every exchange updates it and the
    // front ends observe it.
    [[nodiscard]] const DeviceState& state() const { return state_; }
    [[nodiscard]] DeviceState& state() { return state_; }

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

    // Asked between binary-mode entry attempts: true ends the entry at once
    // (as failed). None by default: every attempt is made.
    void setStopCheck(std::function<bool()> stopRequested);

    // How bitbang mode is entered. Standard: as the window's Connect does,
    // 0x00 up to 21 times until "BBIO1", a reply's wait each (some ten
    // seconds from the text terminal). Quick, for quorvane-cli: one 0x00
    // looked at briefly, then zeros in steps the receive buffer holds, as
    // fast as the line brings them (the text terminal counts every zero
    // since its reset): well under a second.
    enum class EntryPace { Standard, Quick };
    void setEntryPace(EntryPace pace) { entryPace_ = pace; }

    // Binary bitbang mode, entered at the pace set (Standard by default).
    Outcome enterBinaryMode();
    // Whether the last entry was answered at its first 0x00: the device was
    // in a binary mode already, so it kept what earlier runs set. A device at
    // its text terminal (plugged in, reset) has every pin an input.
    [[nodiscard]] bool enteredAtFirstZero() const { return enteredAtFirstZero_; }
    // Back to the text terminal (0x0F, its pause, the 0x01 acknowledgement,
    // the identification text drained), as the window's Disconnect does.
    Outcome resetToTerminal();
    // The same: 1 on success, 0 otherwise.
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
    // The text-terminal power commands. The outcome says whether the port took
    // the command (the reply is shown, not judged); when it did not, an error
    // text stays in the message panel.
    Outcome textPower(bool on);
    // The same: whether the port took the command.
    bool BP_PowerOn();
    bool BP_PowerOff();

    // Outcomes cover both re-entries' "BBIO1" and the 0x01 acknowledgement.
    Outcome pwmSetup(const PwmSetting& setting);
    Outcome pwmClear();

    // One voltage reading: `show` (if given) gets high * 256 + low before the
    // closing re-entry, so it can be painted while that still waits; it is
    // called whatever came (0 for a byte that did not). The outcome says
    // whether both bytes came in time as a 10-bit reading and both re-entries
    // were answered.
    VoltageReading readVoltage(const std::function<void(int)>& show = {});
    // The same, for the window: the outcome alone.
    Outcome UpdateADC(const std::function<void(int)>& show);

    // One pin reading: the byte came in time with bits 5 to 7 as the device
    // answers 0x5F (010), to a device known to be in bitbang mode (sent in
    // another mode the answer is no pin levels: the outcome says Wrong, and
    // nothing is re-entered first, so that the window's monitor shows what
    // came). Without a link nothing is sent and the outcome says so.
    PinReading readPins();
    // The same, for the window: the answer byte (0 when none came in time),
    // or nullopt when not connected.
    std::optional<std::uint8_t> UpdateStatus();

    // Bitbang mode's pin commands, each one byte and its answer: the
    // directions (010xxxxx, a set bit an input) and the supplies, pull-ups
    // and driven levels (1xxxxxxx). The reading's levels are the five pins
    // alone, read through the mask 0x1F; an answer is either form the
    // firmware gives (bits 5 to 7 echoed, or clear on 7.1 and later).
    PinReading setDirections(std::uint8_t directionByte);
    PinReading setLevels(std::uint8_t levelByte);
    // The whole pin state, without a glitch: a pin made an output goes from
    // the level it read to the level asked with no other level between, and
    // a pin let go keeps driving its level until it is an input. The device
    // writes its output latches one pin after another (AUX, MOSI, CLK, MISO,
    // CS), and every write sets the latch of each input to what it reads; so
    // the levels go first (CS, written last, keeps its asked level), then
    // the directions (each new output drives its latch: CS the level asked,
    // the others what they read), then the levels again when a pin other
    // than CS became an output. The PWM's hold on AUX is kept. What is
    // acknowledged is in state(); the reading is the last answer's.
    PinReading applyPins(const PinState& wanted);

    // Re-enters bitbang mode where the device may have left it (a protocol
    // mode, an answer that went missing): true when it is known to be there.
    // From raw-wire mode the re-entry switches the supplies off.
    bool ensureBitbang();
    // Whether the last long exchange begun had the PWM cleared (0x13) first:
    // the count takes AUX, which a routed PWM would hold.
    [[nodiscard]] bool clearedPwmFirst() const { return clearedPwmFirst_; }

    // Reads and drops what arrives until "BBIO1" ends it or `limit` passes:
    // the answer an exchange given up before its end still owes (a count
    // stopped with 0x00 answers its hertz and then "BBIO1").
    void absorbLateAnswer(Milliseconds limit);

    // The long exchanges (device/long_exchange.h), one at a time. `begin`
    // writes the exchange's first bytes and holds the link for it; without a
    // link, or while another runs, it sends nothing and says so. While one is
    // held every blocking exchange above refuses at once with Reply::Busy and
    // sends nothing. `exchange` must outlive the hold.
    Outcome begin(LongExchange& exchange);
    // Hands the held exchange what the line delivered, waiting at most `wait`
    // for a first byte (zero: a look without waiting), and writes what it
    // answers. The hold ends when the exchange finishes (a failed port ends
    // it at once). Returns its progress; Done when none is held.
    LongExchange::Progress pump(Clock::duration wait);
    // Asks the held exchange to end early and writes what it needs for that;
    // pump on until it finishes. Harmless when none is held.
    void requestStop();
    // The one rule for a host that goes away (the window closing, a stop on
    // the command line): asks the held exchange to stop and pumps it while it
    // finishes within protocol::LeaveAllowance, cut short once `hurry` says so
    // (a second stop); then abandons what is left (below). Returns by when
    // the device is settled, when that is still to come: what it sends until
    // then, the next connection must absorb first (absorbLateAnswer).
    std::optional<Clock::time_point> leave(const std::function<bool()>& hurry = {});
    // Ends the hold without waiting: sends what the held exchange needs to
    // settle the device by itself (LongExchange::abandon). Returns by when it
    // has; now when none is held.
    Clock::time_point abandon();
    // True while a long exchange holds the link.
    [[nodiscard]] bool busy() const { return held_ != nullptr; }
    // How many bytes pump() has handed to long exchanges so far: a caller
    // that looks without waiting tells a look that found bytes from one that
    // found none.
    [[nodiscard]] std::uint64_t bytesPumped() const { return bytesPumped_; }
    // How many bytes the held exchanges answered with so far: a feeder that
    // sees a look send something may look again soon for the reply.
    [[nodiscard]] std::uint64_t bytesSentToHeld() const { return bytesSentToHeld_; }
    // Bytes of the held exchange's answer still to come, where it knows them
    // (LongExchange::bytesAwaited); 0 when none is held.
    [[nodiscard]] std::size_t heldAwaits() const {
        return held_ != nullptr ? held_->bytesAwaited() : 0;
    }

private:
    // The entry's tries at each pace; true once "BBIO1" came.
    bool standardEntry();
    bool quickEntry();
    // The 0x01 to a reset sent, after `pause`; at a line faster than
    // 115200 at once, and the port set back to 115200 once it came.
    Outcome::Reply resetAcknowledgement(Milliseconds pause, int timeout);
    bool textPowerCommand(std::string_view command);
    PinReading pinCommand(std::uint8_t command, std::string_view awaited);
    // Where "BBIO1" to an entry came from: the mode believed, as far as the
    // entry's answer agrees with it.
    [[nodiscard]] DeviceMode entryFrom(bool atFirstZero) const;
    // After an acknowledged reset: the port at the speed the device restarts at.
    void followResetToPowerUpSpeed();
    // Connected and not held by a long exchange.
    [[nodiscard]] bool linkFree() const { return connected_ && !busy(); }
    [[nodiscard]] Outcome refused() const;
    [[nodiscard]] Outcome notInBitbang() const;
    void noteRawWireEntry(const Outcome& outcome);
    void noteRawWireSupplies(const Outcome& outcome, bool on);
    void sendToHeld(const std::string& bytes);
    void releaseHold();
    // Reads one byte at a time until the device is silent for `timeout`, an
    // error occurs or the collection bound is reached.
    std::string collectBytes(int timeout);
    bool guard();

    serial::TBlockSerial& ser_;
    Clock& clock_;
    StatusView& view_;
    bool connected_ = false;
    std::function<bool()> stopRequested_;
    LongExchange* held_ = nullptr;
    std::uint64_t bytesPumped_ = 0;
    std::uint64_t bytesSentToHeld_ = 0;
    bool enteredAtFirstZero_ = false;
    EntryPace entryPace_ = EntryPace::Standard;
    bool clearedPwmFirst_ = false;
    DeviceState state_;
};

} // namespace quorvane::device
