#pragma once

// Command bytes and timing of the device's binary bitbang protocol and text
// terminal, as this program uses them.

#include "serial/clock.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvane::device::protocol {

// Binary bitbang mode.
inline constexpr std::uint8_t EnterBitbang = 0x00; // answered by "BBIO1"
inline constexpr std::uint8_t Reset = 0x0F;        // answered by 0x01, then the id text
inline constexpr std::uint8_t EnterRawWire = 0x05; // answered by "RAW1"
inline constexpr std::uint8_t PwmSetup = 0x12;     // + prescaler, duty hi/lo, period hi/lo
inline constexpr std::uint8_t PwmClear = 0x13;
inline constexpr std::uint8_t ReadVoltage = 0x14;  // answered by 2 bytes, high first
inline constexpr std::uint8_t AllPinsInput = 0x5F; // answered by the pin levels
inline constexpr std::uint8_t BoardTestShort =
    0x10;                                           // the count of failed checks, then an echo loop
inline constexpr std::uint8_t BoardTestLong = 0x11; // the same, with the jumpers' checks
inline constexpr std::uint8_t EchoLoopEnd = 0xFF;   // leaves the test's echo loop, answered 0x01
inline constexpr std::uint8_t CountFrequency =
    0x16;                                         // after 2 s (1 s from 65.5 kHz), 4 bytes of hertz
inline constexpr std::uint8_t StreamProbe = 0x15; // 2-byte samples until any byte comes

// The pins in AllPinsInput's answer, bit 0 upwards.
enum class Pin : unsigned { Cs, Miso, Clk, Mosi, Aux };
inline constexpr std::array<Pin, 5> PinsInBitOrder{Pin::Cs, Pin::Miso, Pin::Clk, Pin::Mosi,
                                                   Pin::Aux};
inline constexpr std::array<std::string_view, 5> PinNames{"CS", "MISO", "CLK", "MOSI", "AUX"};

[[nodiscard]] constexpr bool pinLevel(std::uint8_t levels, Pin pin) {
    return ((unsigned{levels} >> static_cast<unsigned>(pin)) & 1U) != 0;
}
[[nodiscard]] constexpr std::string_view pinName(Pin pin) {
    return PinNames[static_cast<std::size_t>(pin)];
}

// Raw-wire configure peripherals, 0100wxyz: w power, x pull-ups, y AUX, z CS.
inline constexpr std::uint8_t RawPowerOnAuxCsHigh = 0x4B;
inline constexpr std::uint8_t RawAllOff = 0x40;

// Bitbang mode's pin command, 1wxyzabc: w power supplies, x pull-ups, the
// rest output levels. Answered by the same form, its low five bits replaced
// by the pin levels. Supplies set this way last until the next such byte, a
// protocol mode or a reset.
inline constexpr std::uint8_t PinCommand = 0x80;
inline constexpr std::uint8_t PinCommandPower = 0x40;
inline constexpr std::uint8_t PinCommandPullUps = 0x20;
inline constexpr std::uint8_t PinCommandAnswerMask = 0xE0;
// Bitbang mode's direction command, 010xxxxx: a set bit makes that pin an
// input. Answered like the pin command.
inline constexpr std::uint8_t PinDirections = 0x40;
inline constexpr std::uint8_t AllPins = 0x1F;

inline constexpr std::string_view BitbangReply = "BBIO1";
inline constexpr std::string_view RawWireReply = "RAW1";
inline constexpr std::uint8_t ResetAck = 0x01;
inline constexpr std::uint8_t CommandAck = 0x01; // PWM, raw-wire configure

// The probe's reading has 10 bits.
inline constexpr int MaxReading = 1023;
// Probe volts per step of the 10-bit reading: the 6.6 V range over 1024 steps.
inline constexpr double ProbeVoltsPerStep = 6.6 / 1024.0;
// AllPinsInput is answered by 010 and the five pin levels.
inline constexpr std::uint8_t PinAnswerMask = 0xE0;
inline constexpr std::uint8_t PinAnswerForm = 0x40;
// Firmware 7.1 and later answers both pin commands with the levels alone,
// bits 5 to 7 clear.
inline constexpr std::uint8_t BareLevelsForm = 0x00;

// Text-terminal power commands: LF, letter, LF.
inline constexpr std::string_view TextPowerOn = "\nW\n";
inline constexpr std::string_view TextPowerOff = "\nw\n";

// Timing, in milliseconds where a receive takes an int.
inline constexpr int EntryAttempts = 21;
inline constexpr Milliseconds EntryPause{2};
inline constexpr int ReplyTimeout = 500;
inline constexpr Milliseconds ExitPause{2000};
inline constexpr int AckTimeout = 500;
inline constexpr int DrainTimeout = 500;
inline constexpr Milliseconds InfoPause{1000};
inline constexpr int InfoAckTimeout = 1000;
inline constexpr int InfoTextTimeout = 500;
inline constexpr int CommandAckTimeout = 100;
inline constexpr int RawWireIdLength = 4;
inline constexpr int OutputIdleTimeout = 1000;
inline constexpr int TextReplyTimeout = 1000;

// The long exchanges' waits, measured from their first byte. The board test
// runs some 0.3 s; the counter answers after 2 s, or 1 s from about 65.5 kHz.
// Firmware without the counter answers 0x00 at once: a first byte sooner than
// any count can be is that answer.
inline constexpr Milliseconds BoardTestPatience{2000};
inline constexpr Milliseconds EchoLoopPatience{500};
inline constexpr Milliseconds CountPatience{3500};
inline constexpr Milliseconds EarliestCount{500};
inline constexpr Milliseconds ResyncPatience{500};
inline constexpr std::size_t CountBytes = 4;
// The device's line: its UART runs at 16 MHz / (4 x (divider + 1)). The setting
// called 115200 is divider 34: 114,286 baud, 0.8 % under its name.
inline constexpr double LineClockHz = 16'000'000.0;
constexpr double lineBaudOf(int divider) {
    return LineClockHz / (4.0 * (divider + 1));
}
inline constexpr int Divider115200 = 34;
inline constexpr double LineBaud115200 = lineBaudOf(Divider115200);
// A host that goes away (the window closing, a stop on the command line)
// pumps the exchange it holds this long, in slices of this, for it to finish
// in step before it is abandoned (BusPirate::leave): a stream ends within a
// sample and an answer; a count or a board test is left to settle by itself.
inline constexpr Milliseconds LeaveAllowance{350};
inline constexpr Milliseconds LeaveSlice{20};
// What an abandoned exchange sends is given this long to leave the port's
// queue before the host closes it.
inline constexpr int AbandonDrainTimeout = 100;
// The probe's stream. Its samples are 2 bytes, high first, back to back at the
// line's pace (20 bits a sample at 8N1); each conversion (about 8 us) overlaps
// the sending of the sample before, so up to two megabaud the line, not the
// conversion, sets the rate.
inline constexpr double StreamConversionSeconds = 8e-6;
constexpr double streamRateAt(double baud) {
    return std::min(baud / 20.0, 1.0 / StreamConversionSeconds);
}
// At the device's 115200 setting: 5,714 samples a second (40,000 in 7 s).
inline constexpr double StreamNominalRate = streamRateAt(LineBaud115200);
// A sample's high byte holds 2 bits; a larger one means the framing slipped.
inline constexpr std::uint8_t StreamMaxHighByte = 0x03;
// Any byte ends the stream; the device swallows it and finishes its sample.
inline constexpr std::uint8_t StreamStop = 0x00;
// No byte for this long while streaming: the device fell silent. A USB serial
// chip holds bytes back up to its latency timer (16 ms), so gaps of that size
// are normal.
inline constexpr Milliseconds StreamSilence{500};
// After the stop byte, the bytes still on their way are read until the line
// has been quiet this long...
inline constexpr Milliseconds StreamDrainQuiet{50};
// ...but not for longer than this: a device that goes on sending did not stop.
inline constexpr Milliseconds StreamDrainMax{1000};
// The re-entry that shows the line in step after the stream.
inline constexpr Milliseconds StreamResyncTimeout{ReplyTimeout};
// The stream's measured rate is told once samples have come in for this long.
inline constexpr Milliseconds StreamRateWindow{200};

// Bounds on the loops that read until the device falls silent, against a
// device that never pauses.
inline constexpr std::size_t CollectMaxBytes = 64 * 1024;
inline constexpr Milliseconds CollectMaxDuration{10000};

} // namespace quorvane::device::protocol
