// The window's Connect after its own entry: a device left in a state the
// entry cannot bring back is brought back (or said to be beyond help), and
// --speed switches the line after each Connect; Disconnect brings 115200.
// Real widgets offscreen, over the scripted line with the emulated device's
// own model behind it.

#include "device/recovery.h"
#include "tests/support/box_closer.h"
#include "tests/support/form_rig.h"
#include "tests/support/model_on_line.h"

#include <QTest>
#include <functional>

using namespace quorvane;
using namespace quorvane::testing;

namespace {

using Prepare = std::function<void(sim::BusPirateModel&)>;

// Works on the model directly, so a state can be set up before any line is attached. The cast
// hands over the raw byte value whether or not char is signed.
void feed(sim::BusPirateModel& model, const std::string& bytes) {
    for (const char c : bytes)
        model.feed(static_cast<std::uint8_t>(c));
}

} // namespace

// QFETCH takes each cell out of a QVariant, so the function type has to be known to the meta-type
// system, and the macro has to stand outside every namespace.
Q_DECLARE_METATYPE(Prepare)

class TestWindowRecovery : public QObject {
    Q_OBJECT

private slots:
    void connectBringsTheDeviceBack_data();
    void connectBringsTheDeviceBack();
    void speedAfterConnectAndBackOnDisconnect();
};

void TestWindowRecovery::connectBringsTheDeviceBack_data() {
    QTest::addColumn<Prepare>("prepare");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("inBitbang");
    QTest::addColumn<int>("baud");

    QTest::newRow("a write-then-read waiting for its data")
        << Prepare([](sim::BusPirateModel& m) { m.leaveWaitingForData(4096, 0); })
        << QStringLiteral("Found the Bus Pirate at 115200 baud in a write-then-read waiting for "
                          "its data: zeros as its data brought it back.")
        << true << 115200;
    // The zeros are built by count, since a 0x00 written inside the literal would end the text
    // there. The row expects the device to be found, and left, at 2000000 baud rather than 115200.
    QTest::newRow("bitbang mode at 2M")
        << Prepare([](sim::BusPirateModel& m) { feed(m, "b 10 1\r " + std::string(20, '\0')); })
        << QStringLiteral("Found the Bus Pirate at 2000000 baud in binary bitbang mode or a binary "
                          "protocol mode: one 0x00 brought it back.")
        << true << 2000000;
    // Replaces the whole model, which is possible because the line is attached only after the
    // row's preparation has run.
    QTest::newRow("an overrun") << Prepare([](sim::BusPirateModel& m) {
        m = sim::BusPirateModel(sim::StartState::Overrun);
    }) << QStringLiteral("the Bus Pirate no longer answers: unplug it and plug it in again.")
                                << false << 115200;
}

void TestWindowRecovery::connectBringsTheDeviceBack() {
    QFETCH(Prepare, prepare);
    QFETCH(QString, message);
    QFETCH(bool, inBitbang);
    QFETCH(int, baud);

    FormRig<> rig;
    ModelOnLine far;
    prepare(far.model);
    // Attached only once the model is in the row's state, so the window's Connect meets that state
    // from its first byte.
    far.attach(*rig.line);
    setPortName(*rig.form, QStringLiteral("COM1"));
    click(*rig.form, "ButtonConnect");

    // Holds in the overrun row too: the window counts as connected even though its message says to
    // unplug the device.
    QVERIFY(rig.connected());
    QCOMPARE(messageText(*rig.form), message);
    QCOMPARE(rig.line->settings().baud, baud);
    // For the overrun row this only rules out a device in bitbang mode without an overrun; it does
    // not pin the mode itself.
    QCOMPARE(far.model.state().mode == sim::DeviceMode::Bitbang && !far.model.state().overrun,
             inBitbang);
    QCOMPARE(far.model.state().power, false);
}

void TestWindowRecovery::speedAfterConnectAndBackOnDisconnect() {
    FormRig<> rig;
    // Set before the click, because the switch is part of what Connect does.
    rig.form->setLineSpeed(1000000);
    ModelOnLine far;
    // Twenty 0x00 take the text terminal into binary bitbang mode, so Connect finds the device
    // there already.
    feed(far.model, std::string(20, '\0'));
    far.attach(*rig.line);
    setPortName(*rig.form, QStringLiteral("COM1"));
    click(*rig.form, "ButtonConnect");

    QCOMPARE(messageText(*rig.form),
             QStringLiteral("The line runs at 1000000 baud (the switch reset the device)."));
    QCOMPARE(far.model.state().lineBaud, std::uint32_t{1000000});
    QCOMPARE(rig.line->settings().baud, 1000000);
    QCOMPARE(int(far.model.state().mode), int(sim::DeviceMode::Bitbang));

    // Info's reset brings the device to 115200 for its text, which the port
    // follows; back in binary mode the line is switched again.
    {
        const BoxCloser reader;
        click(*rig.form, "ButtonInfo");
        // Keeps the event loop running until one box text has been gathered, so front() below has
        // something to read.
        QTRY_COMPARE(reader.texts().size(), qsizetype{1});
        QVERIFY2(reader.texts().front().startsWith(QStringLiteral("Bus Pirate v3")),
                 qPrintable(reader.texts().front()));
    }
    QCOMPARE(messageText(*rig.form),
             QStringLiteral("The line runs at 1000000 baud (the switch reset the device)."));
    QCOMPARE(far.model.state().lineBaud, std::uint32_t{1000000});
    QCOMPARE(rig.line->settings().baud, 1000000);
    QCOMPARE(int(far.model.state().mode), int(sim::DeviceMode::Bitbang));

    click(*rig.form, "ButtonConnect"); // Disconnect: the reset brings 115200
    QVERIFY(!rig.connected());
    QCOMPARE(far.model.state().lineBaud, sim::PowerUpBaud);
    QCOMPARE(int(far.model.state().mode), int(sim::DeviceMode::TextTerminal));
}

QTEST_MAIN(TestWindowRecovery)
#include "tst_window_recovery.moc"
