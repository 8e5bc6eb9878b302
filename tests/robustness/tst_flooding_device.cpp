// A device that sends without ever pausing. The exchanges that read until the
// device falls silent (the exit's drain, the info text, the power list's reply
// lines) must end all the same, at their bounds of 64 KiB or 10 s. On the
// virtual clock, with the emulated device's model behind a scripted line that
// starts flooding at a command byte; once on a real pseudo-terminal.

#include "device/protocol.h"
#include "sim/pty_device.h"
#include "tests/robustness/window_driver.h"
#include "tests/support/form_rig.h"
#include "tests/support/window_texts.h"

#include <QTest>

using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;
using namespace std::chrono_literals;
using quorvane::Clock;
using quorvane::sim::PtyDevice;
using quorvane::sim::StartState;
namespace protocol = quorvane::device::protocol;

namespace {} // namespace

class TstFloodingDevice : public QObject {
    Q_OBJECT

private slots:
    void endsAtItsBound_data();
    void endsAtItsBound();
    void disconnectFromRealFlood();
};

void TstFloodingDevice::endsAtItsBound_data() {
    QTest::addColumn<Exchange>("exchange");
    QTest::addColumn<int>("trigger"); // the command byte after which the flood starts
    QTest::addColumn<QString>("pattern");
    // The longest the click may take: its pauses, its fixed receives and the
    // 10 s bound of its read-until-silence loop with one last read.
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<QString>("message"); // the message panel afterwards

    // 2000 ms pause + 500 ms acknowledgement read + 10 s + 500 ms drain.
    QTest::newRow("exit") << Exchange::Exit << 0x0F << QStringLiteral("0123456789ABCDEF") << 13000
                          << OutOfBinaryMode;
    // One entry attempt, 1000 ms pause, 1000 ms acknowledgement read, 10.5 s of
    // collection, and a second entry that fails 21 times (at most 10.542 s).
    QTest::newRow("info") << Exchange::Info << 0x0F
                          << QStringLiteral("Bus Pirate v3.5\r\nFirmware v5.10\r\n") << 23100
                          << FailedBinaryMode;
    // 10 s of reply lines at most.
    QTest::newRow("power list, endless lines")
        << Exchange::PowerList << int{'W'} << QStringLiteral("POWER SUPPLIES ON\r\n") << 10000
        << PowerTurnedOn;
    QTest::newRow("power list, no line end")
        << Exchange::PowerList << int{'W'} << QStringLiteral("0123456789ABCDEF") << 10000
        << PowerTurnedOn;
}

void TstFloodingDevice::endsAtItsBound() {
    QFETCH(Exchange, exchange);
    QFETCH(int, trigger);
    QFETCH(QString, pattern);
    QFETCH(int, limitMs);
    QFETCH(QString, message);

    FormRig<> rig;
    TForm1& form = *rig.form;
    form.show();
    ModelDevice device;
    device.latency = std::chrono::milliseconds{1}; // a turnaround on the wire
    device.floodAfter = static_cast<std::uint8_t>(trigger);
    device.floodPattern = pattern.toStdString();
    device.attach(*rig.line);
    const BoxCloser closer;

    mouseClick(form, "ButtonConnect");
    QCOMPARE(messageText(form), InBinaryMode);

    const Clock::time_point start = rig.clock.now();
    run(form, exchange);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(rig.clock.now() - start);
    QVERIFY2(took <= std::chrono::milliseconds{limitMs},
             qPrintable(QStringLiteral("took %1 ms").arg(took.count())));
    QCOMPARE(messageText(form), message);

    // Closing the port drops what the device still sends; while it is open the
    // flood goes on after the exchange has ended.
    QCOMPARE(rig.line->pendingInput(), exchange != Exchange::Exit);
    switch (exchange) {
    case Exchange::Exit:
        QCOMPARE(linkText(form), Disconnected);
        QVERIFY(!rig.connected());
        break;
    case Exchange::Info:
        // At the line's pace the byte bound comes first: the text is cut there.
        QCOMPARE(closer.texts().size(), 1);
        QCOMPARE(closer.texts().front().size(), qsizetype{protocol::CollectMaxBytes});
        QVERIFY(closer.texts().front().startsWith(pattern));
        QVERIFY(rig.connected());
        break;
    case Exchange::PowerList:
        // The reply's rest is dropped so that it cannot shift later exchanges.
        QCOMPARE(rig.link->bufferedCount(), std::size_t{0});
        QVERIFY(rig.connected());
        break;
    default:
        QFAIL("no row floods during this exchange");
    }
    if (exchange != Exchange::Info)
        QVERIFY(closer.texts().isEmpty());
}

// The emulated device floods from the start on a real pseudo-terminal: the
// entry fails fast (the replies are lost in the flood), and the disconnect's
// drain stops at its bound instead of reading for ever. Real seconds: the 2 s
// reset pause and about 6 s of flood until the 64 KiB bound.
void TstFloodingDevice::disconnectFromRealFlood() {
    PtyDevice::Options options;
    options.start = StartState::Bitbang;
    options.faults.flood = true;
    options.keepByteLog = false;
    PtyDevice device(options);

    OsFormRig<> rig; // the program's own serial link over the OS
    TForm1& form = *rig.form;
    form.show();
    setPortName(form, QString::fromStdString(device.portPath()));
    const qint64 connecting = msTaken([&] { mouseClick(form, "ButtonConnect"); });
    QCOMPARE(linkText(form), Connected);
    QVERIFY2(connecting < 11000, qPrintable(QString::number(connecting)));

    const qint64 disconnecting = msTaken([&] { mouseClick(form, "ButtonConnect"); });
    // 2000 + 500 + 10000 + 500 ms by the algorithm, and a second of slack.
    QVERIFY2(disconnecting <= 14000,
             qPrintable(QStringLiteral("the disconnect took %1 ms").arg(disconnecting)));
    QCOMPARE(linkText(form), Disconnected);
    QVERIFY(!rig.connected());
    QCOMPARE(rig.link->bufferedCount(), std::size_t{0});
}

QTEST_MAIN(TstFloodingDevice)
#include "tst_flooding_device.moc"
