// The cable pulled in the middle of each kind of exchange: the emulated Bus
// Pirate on a real pseudo-terminal hangs up at a byte inside the exchange, as a
// USB adapter does when it is pulled, while the real window with its real
// serial link runs the exchange. The exchange ends promptly, the window stays
// usable, the poll timers keep ticking on the dead port without harm,
// "Disconnect" still closes the port, and a new device on a new port connects.
//
// Real time on purpose: the hang-up's effect on a real port is the point, and
// the exchanges' own pauses (2 s in the exit, 1 s in the info) are part of what
// is measured; each row takes about three seconds.

#include "app/poll_timer.h"
#include "sim/pty_device.h"
#include "tests/robustness/window_driver.h"
#include "tests/support/window_texts.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;
using namespace std::chrono_literals;
using quorvane::app::PollTimer;
using quorvane::sim::PtyDevice;
using quorvane::sim::StartState;

namespace {

// The disconnect's own 2 s pause, and a second of slack for a loaded machine.
constexpr qint64 DisconnectLimitMs = 3000;

} // namespace

Q_DECLARE_METATYPE(StartState)

class TstPulledCable : public QObject {
    Q_OBJECT

private slots:
    void midExchange_data();
    void midExchange();
    void powerListOnAPulledCable();
};

void TstPulledCable::midExchange_data() {
    QTest::addColumn<Exchange>("exchange");
    QTest::addColumn<StartState>("start");
    // The device hangs up on receiving its n-th byte; connecting sends one
    // 0x00 to a device in bitbang mode, so n = 2 is the exchange's first byte.
    QTest::addColumn<int>("hangUpAfter");
    QTest::addColumn<qint64>("limitMs");
    QTest::addColumn<QStringList>("messages"); // the message panel afterwards: one of these
    QTest::addColumn<int>("boxes");            // message boxes shown

    // Two unanswered 0x00 at the text terminal (about 0.5 s each), then the third is cut.
    QTest::newRow("binary mode entry") << Exchange::Entry << StartState::TextTerminal << 3
                                       << qint64{2500} << QStringList{FailedBinaryMode} << 0;
    QTest::newRow("binary mode exit, on the reset command")
        << Exchange::Exit << StartState::Bitbang << 2 << DisconnectLimitMs
        << QStringList{UnknownError} << 0;
    // Entry answered, then cut on the reset command: the 1 s pause, nothing more.
    QTest::newRow("info, on the reset command")
        << Exchange::Info << StartState::Bitbang << 3 << qint64{2500}
        << QStringList{FailedBinaryMode} << 1;
    QTest::newRow("Power ON button, on 0x05") << Exchange::PowerOnButton << StartState::Bitbang << 2
                                              << qint64{1000} << QStringList{InBinaryMode} << 0;
    QTest::newRow("Power OFF button, on 0x40")
        << Exchange::PowerOffButton << StartState::Bitbang << 3 << qint64{1000}
        << QStringList{InBinaryMode} << 0;
    // Cut inside the command: whether the port still took its last bytes is
    // a race with the device's hang-up, so either outcome is honest here; the
    // cases after it pin each one down.
    QTest::newRow("power list, inside the length prefix")
        << Exchange::PowerList << StartState::Bitbang << 4 << qint64{1500}
        << QStringList{PowerTurnedOn, UnknownError} << 0;
    // The device took the whole command before it went.
    QTest::newRow("power list, on its last byte")
        << Exchange::PowerList << StartState::Bitbang << 8 << qint64{1500}
        << QStringList{PowerTurnedOn} << 0;
    QTest::newRow("PWM setup, inside the setup bytes")
        << Exchange::Pwm << StartState::Bitbang << 4 << qint64{1000} << QStringList{InBinaryMode}
        << 0;
    QTest::newRow("PWM clear, on 0x13") << Exchange::PwmClear << StartState::Bitbang << 3
                                        << qint64{1000} << QStringList{InBinaryMode} << 0;
    QTest::newRow("voltage reading, on 0x14") << Exchange::Voltage << StartState::Bitbang << 3
                                              << qint64{1000} << QStringList{InBinaryMode} << 0;
    QTest::newRow("pin reading, on 0x5F") << Exchange::Pins << StartState::Bitbang << 2
                                          << qint64{1000} << QStringList{InBinaryMode} << 0;
}

void TstPulledCable::midExchange() {
    QFETCH(Exchange, exchange);
    QFETCH(StartState, start);
    QFETCH(int, hangUpAfter);
    QFETCH(qint64, limitMs);
    QFETCH(QStringList, messages);
    QFETCH(int, boxes);

    PtyDevice::Options options;
    options.start = start;
    options.faults.hangUpAfter = static_cast<std::size_t>(hangUpAfter);
    PtyDevice device(options);

    OsFormRig<> rig; // the program's own serial link over the OS
    TForm1& form = *rig.form;
    form.show();
    const BoxCloser closer;
    setPortName(form, QString::fromStdString(device.portPath()));

    if (exchange != Exchange::Entry) {
        mouseClick(form, "ButtonConnect");
        QCOMPARE(messageText(form), InBinaryMode);
        QVERIFY(!device.hungUp());
    }
    const qint64 ms = msTaken([&] { run(form, exchange); });
    // The device's thread flags the hang-up a moment after the port is gone; on
    // a loaded machine that moment can be long, and waiting costs nothing when
    // the flag is already up.
    QVERIFY2(device.waitForHangUp(10s), "the device was to hang up inside the exchange");
    QVERIFY2(ms <= limitMs, qPrintable(QStringLiteral("the exchange took %1 ms").arg(ms)));
    QVERIFY2(messages.contains(messageText(form)),
             qPrintable(QStringLiteral("shows \"%1\", expected \"%2\"")
                            .arg(messageText(form), messages.join(QStringLiteral("\" or \"")))));
    QCOMPARE(closer.texts().size(), boxes);
    if (boxes > 0)
        QCOMPARE(closer.texts().front(), QString()); // nothing came before the cut
    const bool stillLinked = exchange != Exchange::Exit;
    QCOMPARE(rig.connected(), stillLinked);
    QCOMPARE(linkText(form), stillLinked ? Connected : Disconnected);

    // Both polls on the dead port: they keep ticking, each tick returns at once
    // (several fit in 450 ms), and the link stays as it was.
    QSignalSpy pinTicks(&timer1(form), &PollTimer::timeout);
    QSignalSpy voltageTicks(&timer2(form), &PollTimer::timeout);
    clickListRow(form, "ListBox1", 1); // "0.1 sec"
    mouseClick(form, "ButtonADC");
    QTest::qWait(450);
    QVERIFY2(pinTicks.count() >= 2, qPrintable(QString::number(pinTicks.count())));
    QVERIFY2(voltageTicks.count() >= 2, qPrintable(QString::number(voltageTicks.count())));
    QCOMPARE(linkText(form), stillLinked ? Connected : Disconnected);
    QCOMPARE(rig.connected(), stillLinked);
    mouseClick(form, "ButtonADCOFF");
    clickListRow(form, "ListBox1", 0); // "N/A"

    if (stillLinked) {
        const qint64 closing = msTaken([&] { mouseClick(form, "ButtonConnect"); });
        QVERIFY2(closing <= DisconnectLimitMs,
                 qPrintable(QStringLiteral("the disconnect took %1 ms").arg(closing)));
    }
    QCOMPARE(linkText(form), Disconnected);
    QVERIFY(!rig.connected());
    QCOMPARE(control<QPushButton>(form, "ButtonConnect")->text(), ConnectCaption);

    // A new device on a new port: the same window connects and reads it.
    PtyDevice::Options freshOptions;
    freshOptions.start = StartState::Bitbang;
    freshOptions.inputLevels = 0x01; // CS high
    PtyDevice fresh(freshOptions);
    setPortName(form, QString::fromStdString(fresh.portPath()));
    mouseClick(form, "ButtonConnect");
    QCOMPARE(linkText(form), Connected);
    QCOMPARE(messageText(form), InBinaryMode);
    QVERIFY(rig.connected());
    mouseClick(form, "Button1");
    QVERIFY(control<QCheckBox>(form, "Pin9")->isChecked());
    QVERIFY(!control<QCheckBox>(form, "Pin6")->isChecked());
}

// The cable is already gone when the power list is used: the dead port cannot
// take output, the command is never sent, and the list says so instead of
// reporting a success.
void TstPulledCable::powerListOnAPulledCable() {
    PtyDevice::Options options;
    options.start = StartState::Bitbang;
    options.faults.hangUpAfter = 2; // the pin reading's 0x5F, after connecting's 0x00
    PtyDevice device(options);

    OsFormRig<> rig;
    TForm1& form = *rig.form;
    form.show();
    setPortName(form, QString::fromStdString(device.portPath()));
    click(form, "ButtonConnect");
    QCOMPARE(messageText(form), InBinaryMode);
    click(form, "Button1");
    QVERIFY(device.waitForHangUp(10s));

    clickListRow(form, "ListBox2", 0);
    QCOMPARE(messageText(form), Busy);
    QVERIFY(rig.connected()); // until the user disconnects
    click(form, "ButtonConnect");
    QCOMPARE(linkText(form), Disconnected);
}

QTEST_MAIN(TstPulledCable)
#include "tst_pulled_cable.moc"
