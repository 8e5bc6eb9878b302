/*
 * Defines shared string constants in three groups: status messages with button captions, the
 * accessible names of controls, and the names of the ten pin boxes. There is no logic and no order
 * of use; being inline, each constant is one object for the whole program, however many sources
 * include the header. QString equality is exact, so letter case, full stops and trailing dots all
 * count in a comparison.
 */
#pragma once

// The window's texts exactly as the user reads them, written out here rather
// than taken from the program, so that a changed text fails the tests.

#include <QString>

namespace quorvane::testing::window_texts {

// The endings tell a step from its result: three dots while connecting or disconnecting is under
// way, a full stop once the state is reached. An equality check for "Connected." therefore does
// not pass early on "Connecting...".
inline const QString Disconnected = QStringLiteral("Disconnected.");
inline const QString Connecting = QStringLiteral("Connecting...");
inline const QString Connected = QStringLiteral("Connected.");
inline const QString Disconnecting = QStringLiteral("Disconnecting...");
inline const QString CouldNotConnect = QStringLiteral("Error: cound not connect!");
inline const QString Switching = QStringLiteral("Switching to binary communication mode");
inline const QString InBinaryMode = QStringLiteral("Bus Pirate in binary mode");
inline const QString FailedBinaryMode =
    QStringLiteral("Bus Pirate failed to switch to binary mode");
inline const QString SwitchingOut = QStringLiteral("Switching out of binary communication mode");
inline const QString OutOfBinaryMode = QStringLiteral("Bus Pirate out of binary mode");
inline const QString UnknownError = QStringLiteral("ERROR: unknown error");
// This caption is also the beginning of "Connected." and "Connecting...", so a prefix or substring
// search for it would match those status texts too; only equality tells them apart.
inline const QString ConnectCaption = QStringLiteral("Connect");
inline const QString DisconnectCaption = QStringLiteral("Disconnect");
inline const QString InfoCaption = QStringLiteral("Info");
inline const QString PwmOnCaption = QStringLiteral("PWM ON");
// The capitals differ from those of "ADC OFF" and "Power OFF", and a case-sensitive comparison
// depends on that.
inline const QString PwmOffCaption = QStringLiteral("PWM Off");
inline const QString UpdateNowCaption = QStringLiteral("Update Now");
inline const QString PowerOnCaption = QStringLiteral("Power ON");
inline const QString PowerOffCaption = QStringLiteral("Power OFF");
inline const QString AdcOnCaption = QStringLiteral("ADC ON");
inline const QString AdcOffCaption = QStringLiteral("ADC OFF");
inline const QString OutputPowerCaption = QStringLiteral("Output power");
inline const QString UpdateIntervalCaption = QStringLiteral("Update Interval");

// What assistive tools (screen readers) call the controls whose visible text
// does not say what they are.
inline const QString PortBoxName = QStringLiteral("Serial port");
inline const QString MemoName = QStringLiteral("Notes");
// High and low bytes have names of their own because they are separate controls for one 16-bit
// value, high * 256 + low.
inline const QString DutyHighName = QStringLiteral("Duty cycle, high byte");
inline const QString DutyLowName = QStringLiteral("Duty cycle, low byte");
inline const QString PeriodHighName = QStringLiteral("Period, high byte");
inline const QString PeriodLowName = QStringLiteral("Period, low byte");
inline const QString ReadingBarName = QStringLiteral("Probe voltage");
// The pin boxes, Pin1 to Pin10: the pin and its direction, then the wire.
inline const QString Pin1Name = QStringLiteral("GND pin, power, brown wire");
inline const QString Pin2Name = QStringLiteral("3V3 pin, power, red wire");
inline const QString Pin3Name = QStringLiteral("5V pin, power, orange wire");
inline const QString Pin4Name = QStringLiteral("ADC pin, output, yellow wire");
inline const QString Pin5Name = QStringLiteral("VPU pin, output, green wire");
inline const QString Pin6Name = QStringLiteral("AUX pin, output, blue wire");
inline const QString Pin7Name = QStringLiteral("CLK pin, output, purple wire");
inline const QString Pin8Name = QStringLiteral("MOSI pin, output, gray wire");
inline const QString Pin9Name = QStringLiteral("CS pin, output, white wire");
inline const QString Pin10Name = QStringLiteral("MISO pin, output, black wire");

} // namespace quorvane::testing::window_texts
