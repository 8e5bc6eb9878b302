#pragma once

// Readable QCOMPARE failure messages for the standard types the tests compare.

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

} // namespace QTest
