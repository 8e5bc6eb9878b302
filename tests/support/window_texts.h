#pragma once

// The window's texts exactly as the user reads them, written out here rather
// than taken from the program, so that a changed text fails the tests. Every
// suite that checks a text the window shows takes it from here.

#include <QString>

namespace quorvane::testing::window_texts {

inline const QString WindowTitle = QStringLiteral("Quorvane - the Bus Pirate GUI");

// --- the link panel -------------------------------------------------------------
inline const QString Disconnected = QStringLiteral("Disconnected.");
inline const QString Connecting = QStringLiteral("Connecting...");
inline const QString Connected = QStringLiteral("Connected.");
inline const QString Disconnecting = QStringLiteral("Disconnecting...");
inline const QString CouldNotConnect = QStringLiteral("Error: cound not connect!");

// --- the connect button's caption ------------------------------------------------
inline const QString ConnectCaption = QStringLiteral("Connect");
inline const QString DisconnectCaption = QStringLiteral("Disconnect");

// --- the message panel -------------------------------------------------------------
inline const QString NotConnected = QStringLiteral("ERROR: please connect to Bus Pirate first");
inline const QString Switching = QStringLiteral("Switching to binary communication mode");
inline const QString InBinaryMode = QStringLiteral("Bus Pirate in binary mode");
inline const QString FailedBinaryMode =
    QStringLiteral("Bus Pirate failed to switch to binary mode");
inline const QString SwitchingOut = QStringLiteral("Switching out of binary communication mode");
inline const QString OutOfBinaryMode = QStringLiteral("Bus Pirate out of binary mode");
inline const QString UnknownError = QStringLiteral("ERROR: unknown error");
inline const QString FetchingInfo = QStringLiteral("Fetching info");
inline const QString Busy = QStringLiteral("ERROR: Bus Pirate is busy");
inline const QString SettingOutputPower = QStringLiteral("Setting output power...");
inline const QString PowerTurnedOn = QStringLiteral("External power turned ON");
inline const QString PowerTurnedOff = QStringLiteral("External power turned OFF");
inline const QString SettingUpdateTime = QStringLiteral("Setting new update time...");

// --- the other buttons' and the lists' captions -----------------------------------
inline const QString InfoCaption = QStringLiteral("Info");
inline const QString PwmOnCaption = QStringLiteral("PWM ON");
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
