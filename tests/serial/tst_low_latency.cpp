// Low-latency mode on a driver that refuses it: a pseudo-terminal has no
// serial_struct, and neither the request nor the restore may change it or the
// link's use of it.

#include "serial/line_backend.h"
#include "serial/low_latency.h"
#include "serial/posix_line.h"
#include "tests/support/pty.h"
#include "tests/support/qtest_printers.h"

#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstring>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>

using namespace std::chrono_literals;
using quorvane::serial::LowLatency;
using quorvane::testing::Pty;

namespace {

bool sameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

} // namespace

class LowLatencyTest : public QObject {
    Q_OBJECT

private slots:
    void refusalChangesNothing();
    void refusalDoesNotStopTheLink();
};

void LowLatencyTest::refusalChangesNothing() {
    const Pty pty;
    QVERIFY2(pty.ok(), pty.error().c_str());
    const quorvane::posix::UniqueFd slave = pty.openSlave();
    QVERIFY(slave.valid());
    // The premise: this driver refuses the request.
    serial_struct info{};
    QVERIFY(::ioctl(slave.get(), TIOCGSERIAL, &info) != 0);

    termios before{};
    QCOMPARE(::tcgetattr(slave.get(), &before), 0);
    LowLatency lowLatency = LowLatency::request(slave.get());
    QVERIFY(!lowLatency.changed());
    lowLatency.restore(slave.get());
    termios after{};
    QCOMPARE(::tcgetattr(slave.get(), &after), 0);
    QVERIFY(sameTermios(before, after));
}

void LowLatencyTest::refusalDoesNotStopTheLink() {
    const Pty pty;
    QVERIFY2(pty.ok(), pty.error().c_str());
    const QTemporaryDir locks;
    QVERIFY(locks.isValid());
    const auto line = quorvane::serial::makePosixLine(locks.path().toStdString());

    // Open, talk both ways, close and open again, all on a refusing driver.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(line->open(pty.slavePath()), 0);
        QCOMPARE(line->write("ping", 1s, -1), 0);
        QCOMPARE(pty.receive(4, 2000ms), std::string("ping"));
        QVERIFY(pty.send("pong"));
        std::string got;
        while (got.size() < 4 &&
               line->waitAndRead(2000ms, got).outcome == quorvane::serial::WaitOutcome::Data) {
        }
        QCOMPARE(got, std::string("pong"));
        line->close();
        QVERIFY(!line->isOpen());
    }
}

QTEST_GUILESS_MAIN(LowLatencyTest)
#include "tst_low_latency.moc"
