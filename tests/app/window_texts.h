#pragma once

// The window's texts exactly as the user reads them, written out here rather
// than taken from the program, so that a changed text fails the tests.

#include <QString>

namespace quorvane::testing::window_texts {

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
inline const QString ConnectCaption = QStringLiteral("Connect");
inline const QString DisconnectCaption = QStringLiteral("Disconnect");

} // namespace quorvane::testing::window_texts
