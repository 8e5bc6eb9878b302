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

} // namespace quorvane::testing::window_texts
