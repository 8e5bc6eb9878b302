#pragma once

// Readable QCOMPARE failure messages for the standard types and the serial
// layer's values the tests compare.

#include "serial/line_backend.h"

#include <QTest>
#include <chrono>
#include <string>

namespace QTest {

template <> inline char* toString(const std::chrono::nanoseconds& d) {
    return qstrdup(QByteArray::number(static_cast<double>(d.count()) / 1e6, 'f', 3).append(" ms"));
}

template <> inline char* toString(const std::string& s) {
    QByteArray shown;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '\\')
            shown.append(c);
        else
            shown.append(QByteArray("\\x") + QByteArray::number(u, 16).rightJustified(2, '0'));
    }
    return qstrdup(QByteArray("\"").append(shown).append('"'));
}

template <> inline char* toString(const quorvane::serial::LineSettings& s) {
    return qstrdup(QByteArray::number(s.baud) + " baud, " + QByteArray::number(s.dataBits) +
                   " data bits, parity " + QByteArray(1, s.parity) + ", stop bit code " +
                   QByteArray::number(s.stopBitCode) + (s.softFlow ? ", XON/XOFF" : "") +
                   (s.hardFlow ? ", RTS/CTS" : ""));
}

} // namespace QTest

namespace quorvane::testing {

// The line the Bus Pirate talks on: 115200 baud 8N1, no flow control.
inline constexpr serial::LineSettings BusPirateLine{115200, 8, 'N', 0, false, false};

} // namespace quorvane::testing
