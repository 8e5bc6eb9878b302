// The device functions (power, PWM, voltage probe, pins) against a scripted
// device on a virtual clock: the bytes on the wire, the values read, the time
// each exchange holds the thread, and what is left for the next exchange.

#include "tests/support/device_rig.h"
#include "tests/support/window_texts.h"

#include <QTest>
#include <functional>

using namespace quorvane;
using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;

// Table cells pass through Qt's meta-type system, so a type used in addColumn and QFETCH is
// declared here. That is why even a plain std::string, and each function type below, has its own
// declaration.
Q_DECLARE_METATYPE(std::string)

using Exchange = std::function<void(device::BusPirate&)>;
// Drops whatever the call returns. Tables built on this type look only at the wire, the clock and
// the buffer.
Q_DECLARE_METATYPE(Exchange)
using CheckedExchange = std::function<device::Outcome(device::BusPirate&)>;
// Keeps the Outcome the call returns, for the table that checks how each reply was judged.
Q_DECLARE_METATYPE(CheckedExchange)
using DeviceChange = std::function<void(ScriptedDevice&)>;
// Edits the scripted device before it is attached, so a row can spoil one reply and leave the rest
// of the script as it was.
Q_DECLARE_METATYPE(DeviceChange)
Q_DECLARE_METATYPE(device::Outcome::Reply)

namespace {

// The binary exchanges, each as a table row can carry it.
const Exchange PowerButtonOn = [](device::BusPirate& bp) { bp.rawWirePowerOn(); };
const Exchange PowerButtonOff = [](device::BusPirate& bp) { bp.rawWirePowerOff(); };
// Only four values are given. The fifth, the prescaler, is left at its default and goes out as
// 0x00 right after 0x12, ahead of these four.
const Exchange PwmSetup = [](device::BusPirate& bp) { bp.pwmSetup({1, 2, 3, 4}); };
const Exchange PwmClear = [](device::BusPirate& bp) { bp.pwmClear(); };
// The display callback does nothing here. What it receives, and when, is checked by the voltage
// tests further down.
const Exchange Voltage = [](device::BusPirate& bp) { bp.UpdateADC([](int) {}); };
const Exchange Pins = [](device::BusPirate& bp) { bp.UpdateStatus(); };
const Exchange BitbangPowerOn = [](device::BusPirate& bp) { bp.bitbangPower(true); };
const Exchange BitbangPowerOff = [](device::BusPirate& bp) { bp.bitbangPower(false); };

} // namespace

// Qt Test runs the private slots. A slot ending in _data is not a test of its own: it fills the
// table for the slot it is named after, which then runs once per row. Since the class sits in a
// .cpp file with Q_OBJECT, the generated .moc has to be included at the end.
class TestDeviceFunctions : public QObject {
    Q_OBJECT

private slots:
    void wireBytes_data();
    void wireBytes();
    void silentDeviceDurations_data();
    void silentDeviceDurations();
    void responsiveDeviceDurations_data();
    void responsiveDeviceDurations();
    void notConnectedSendsNothing_data();
    void notConnectedSendsNothing();

    void voltageValues_data();
    void voltageValues();
    void voltageShownBeforeClosingReentry();
    void pinAnswers_data();
    void pinAnswers();
    void lateAnswerIsLeftForNextExchange();
    void outcomes_data();
    void outcomes();
    void outcomeWithoutLink();

    void textPower_data();
    void textPower();
    void textPowerNotSent_data();
    void textPowerNotSent();
    void textPowerLeavesNothingBehind_data();
    void textPowerLeavesNothingBehind();
    void textPowerCollectionIsBounded();
    void textPowerEndsOnPortFailure();
};

// The expected strings are whole conversations, so they also fix the order. The power buttons open
// with 0x05, and only "off" closes with 0x00. PWM and voltage are framed by 0x00 on both sides,
// while pins and bitbang power send a single byte with no mode change.
void TestDeviceFunctions::wireBytes_data() {
    QTest::addColumn<Exchange>("exchange");
    QTest::addColumn<std::string>("expected");
    QTest::addColumn<bool>("binary"); // every reply byte is read by the exchange

    QTest::newRow("power button on") << PowerButtonOn << bytes({0x05, 0x4B}) << true;
    QTest::newRow("power button off") << PowerButtonOff << bytes({0x05, 0x40, 0x00}) << true;
    QTest::newRow("pwm setup 1 2 3 4")
        << PwmSetup << bytes({0x00, 0x12, 0x00, 1, 2, 3, 4, 0x00}) << true;
    QTest::newRow("pwm clear") << PwmClear << bytes({0x00, 0x13, 0x00}) << true;
    QTest::newRow("voltage") << Voltage << bytes({0x00, 0x14, 0x00}) << true;
    QTest::newRow("pins") << Pins << bytes({0x5F}) << true;
    QTest::newRow("bitbang power on") << BitbangPowerOn << bytes({0xC0}) << true;
    QTest::newRow("bitbang power off") << BitbangPowerOff << bytes({0x80}) << true;
    // Gives all five values. The last one, 3, travels first after 0x12, and the other four follow
    // in the order they were written.
    QTest::newRow("pwm setup, prescaler 1:256") << Exchange([](device::BusPirate& bp) {
        bp.pwmSetup({0x1E, 0x84, 0x3D, 0x08, 3});
    }) << bytes({0x00, 0x12, 0x03, 0x1E, 0x84, 0x3D, 0x08, 0x00})
                                                << true;
    // The text command is seven bytes ending in a line feed, with 'W' for on and 'w' for off. It
    // is no binary exchange with replies of fixed length, so the buffer check is switched off for
    // these two rows.
    QTest::newRow("text power on") << Exchange([](device::BusPirate& bp) { bp.BP_PowerOn(); })
                                   << bytes({3, 0, 0, 0, 0x0A, 0x57, 0x0A}) << false;
    QTest::newRow("text power off") << Exchange([](device::BusPirate& bp) { bp.BP_PowerOff(); })
                                    << bytes({3, 0, 0, 0, 0x0A, 0x77, 0x0A}) << false;
    // Zeros are data here and must all be sent. The comparison is between std::string values,
    // which includes embedded zero bytes and the length, so a dropped zero would fail the row.
    QTest::newRow("pwm setup, sliders at 0") << Exchange([](device::BusPirate& bp) {
        bp.pwmSetup({0, 0, 0, 0});
    }) << bytes({0x00, 0x12, 0, 0, 0, 0, 0, 0x00})
                                             << true;
    QTest::newRow("pwm setup, sliders at maximum") << Exchange([](device::BusPirate& bp) {
        bp.pwmSetup({100, 255, 255, 255});
    }) << bytes({0x00, 0x12, 0x00, 0x64, 0xFF, 0xFF, 0xFF, 0x00})
                                                   << true;
}

void TestDeviceFunctions::wireBytes() {
    QFETCH(Exchange, exchange);
    QFETCH(std::string, expected);
    QFETCH(bool, binary);

    DeviceRig rig;
    rig.device = bitbangDevice();
    rig.device.attach(rig.line);
    rig.connect();
    exchange(rig.bp);
    QCOMPARE(rig.line.sentBytes(), expected);
    // A byte left in the buffer would be taken as the reply to the next command, so a binary
    // exchange has to read exactly what it caused.
    if (binary)
        QCOMPARE(rig.ser.bufferedCount(), std::size_t(0));
}

// Each sum lists the time limits in wire order: 500 ms for a mode answer, 100 ms for a single
// byte. A missing reply does not end the exchange, so the limits add up. Voltage, for example,
// waits 500 for 0x00, 100 for each byte of the reading and 500 for the closing 0x00, 1200 ms in
// all.
void TestDeviceFunctions::silentDeviceDurations_data() {
    QTest::addColumn<Exchange>("exchange");
    QTest::addColumn<qint64>("durationMs");

    QTest::newRow("power button on") << PowerButtonOn << qint64(500 + 100);
    QTest::newRow("power button off") << PowerButtonOff << qint64(500 + 100 + 500);
    QTest::newRow("pwm setup") << PwmSetup << qint64(500 + 100 + 500);
    QTest::newRow("pwm clear") << PwmClear << qint64(500 + 100 + 500);
    QTest::newRow("voltage") << Voltage << qint64(500 + 100 + 100 + 500);
    QTest::newRow("pins") << Pins << qint64(100);
}

void TestDeviceFunctions::silentDeviceDurations() {
    QFETCH(Exchange, exchange);
    QFETCH(qint64, durationMs);

    DeviceRig rig;
    // No device is attached to the line, so nothing ever answers and every read runs to its limit
    // on the virtual clock.
    rig.connect();
    exchange(rig.bp);
    QCOMPARE(rig.sinceConnect(), Clock::duration(std::chrono::milliseconds(durationMs)));
    // Silence from the device puts no message before the user; it shows up only in the returned
    // values and outcomes.
    QVERIFY(rig.view.messages.empty());
}

// Against a device that answers each command after 1 ms, every read ends as
// soon as its reply is in: no exchange waits out a time limit.
void TestDeviceFunctions::responsiveDeviceDurations_data() {
    QTest::addColumn<Exchange>("exchange");
    QTest::addColumn<qint64>("durationMs");

    // 0x05 and its four bytes "RAW1", then the command and its one byte.
    QTest::newRow("power button on") << PowerButtonOn << qint64(1 + 1);
    QTest::newRow("power button off") << PowerButtonOff << qint64(1 + 1 + 1);
    // The six bytes of the setting, 0x12 to the last value, get one acknowledgement between them.
    // They cost 1 ms, not 1 ms each.
    QTest::newRow("pwm setup") << PwmSetup << qint64(1 + 1 + 1);
    QTest::newRow("pwm clear") << PwmClear << qint64(1 + 1 + 1);
    // Both bytes of the reading arrive together 1 ms after 0x14, so the second read adds no time.
    QTest::newRow("voltage") << Voltage << qint64(1 + 1 + 1);
    QTest::newRow("pins") << Pins << qint64(1);
}

void TestDeviceFunctions::responsiveDeviceDurations() {
    QFETCH(Exchange, exchange);
    QFETCH(qint64, durationMs);

    DeviceRig rig;
    rig.device = bitbangDevice();
    rig.device.attach(rig.line);
    rig.connect();
    exchange(rig.bp);
    QCOMPARE(rig.sinceConnect(), Clock::duration(std::chrono::milliseconds(durationMs)));
    // Ending early must not mean leaving early: a read that returned before its whole reply was
    // taken would pass the duration check and fail here.
    QCOMPARE(rig.ser.bufferedCount(), std::size_t(0));
}

void TestDeviceFunctions::notConnectedSendsNothing_data() {
    QTest::addColumn<Exchange>("exchange");

    QTest::newRow("power button on") << PowerButtonOn;
    QTest::newRow("power button off") << PowerButtonOff;
    QTest::newRow("pwm setup") << PwmSetup;
    QTest::newRow("pwm clear") << PwmClear;
    // Without a link the callback must not run at all. That differs from a connected but silent
    // device, for which it runs with 0.
    QTest::newRow("voltage") << Exchange([](device::BusPirate& bp) {
        bp.UpdateADC([](int) { QFAIL("a reading shown without a link"); });
    });
    QTest::newRow("pins") << Pins;
    QTest::newRow("bitbang power on") << BitbangPowerOn;
}

void TestDeviceFunctions::notConnectedSendsNothing() {
    QFETCH(Exchange, exchange);

    DeviceRig rig;
    // The rig is never connected, so the exchange has to stop at its guard: no byte sent and no
    // time spent waiting.
    exchange(rig.bp);
    QVERIFY(rig.line.sent().empty());
    QVERIFY(rig.view.messages.empty()); // these guards are silent
    QCOMPARE(rig.clock.elapsed(), Clock::duration::zero());
    // An empty optional stands for "no link". A silent device gives a filled one holding 0, as the
    // pin answers below show.
    QVERIFY(!rig.bp.UpdateStatus().has_value());
}

// The high byte comes first: 0x01 0xFF is 1 * 256 + 255 = 511. A byte that does not arrive counts
// as 0, so a lone 0x01 reads 256. Values beyond ten bits are passed on unclamped, up to 65535; it
// is the outcome that tells they are no proper reading.
void TestDeviceFunctions::voltageValues_data() {
    QTest::addColumn<std::string>("answer");
    QTest::addColumn<int>("reading");
    QTest::addColumn<qint64>("durationMs"); // replies come 1 ms after each command

    QTest::newRow("0x01 0xFF: 511") << bytes({0x01, 0xFF}) << 511 << qint64(3);
    QTest::newRow("0x02 0x00: 512") << bytes({0x02, 0x00}) << 512 << qint64(3);
    QTest::newRow("0x03 0xFF: 1023") << bytes({0x03, 0xFF}) << 1023 << qint64(3);
    QTest::newRow("0xFF 0xFF: 65535") << bytes({0xFF, 0xFF}) << 65535 << qint64(3);
    // The low byte's read waits its 100 ms in vain.
    QTest::newRow("lone 0x01: 256") << bytes({0x01}) << 256 << qint64(3 + 100);
    // The low byte is waited for even when the high byte has already timed out, hence two waits of
    // 100 ms. The other 2 ms are the answers to the opening and closing 0x00.
    QTest::newRow("silence: 0") << std::string() << 0 << qint64(2 + 100 + 100);
}

void TestDeviceFunctions::voltageValues() {
    QFETCH(std::string, answer);
    QFETCH(int, reading);
    QFETCH(qint64, durationMs);

    DeviceRig rig;
    rig.device = bitbangDevice();
    rig.device.replies[0x14] = answer;
    if (answer.empty())
        rig.device.replies.erase(0x14);
    rig.device.attach(rig.line);
    rig.connect();

    // Starts at a value that two bytes cannot form. Starting at 0 would let the silence row pass
    // even if the callback were never called.
    int shown = -1;
    const device::VoltageReading voltage =
        rig.bp.readVoltage([&shown](int value) { shown = value; });
    QCOMPARE(shown, reading);
    QCOMPARE(voltage.reading, reading); // the reading returned is the one shown
    QCOMPARE(rig.ser.bufferedCount(), std::size_t(0));
    QCOMPARE(rig.sinceConnect(), Clock::duration(std::chrono::milliseconds(durationMs)));
}

void TestDeviceFunctions::voltageShownBeforeClosingReentry() {
    DeviceRig rig;
    rig.device = bitbangDevice();
    rig.device.attach(rig.line);
    rig.connect();

    std::size_t sentWhenShown = 0;
    // The count is taken inside the callback, because once the call returns the closing 0x00 has
    // been sent and the order can no longer be seen.
    rig.bp.UpdateADC([&](int) { sentWhenShown = rig.line.sent().size(); });
    QCOMPARE(sentWhenShown, std::size_t(2)); // 0x00 and 0x14, not yet the closing 0x00
    QCOMPARE(rig.line.sent().size(), std::size_t(3));
}

// The byte is returned as received, with no bits masked off: 0xE0 keeps its top three bits.
// Silence gives 0, the same value as an answer of 0x00, so a caller who must tell them apart needs
// the outcome from readPins.
void TestDeviceFunctions::pinAnswers_data() {
    QTest::addColumn<std::string>("answer");
    QTest::addColumn<int>("pins");

    QTest::newRow("0x1F") << bytes({0x1F}) << 0x1F;
    QTest::newRow("0xE0") << bytes({0xE0}) << 0xE0;
    QTest::newRow("0x01") << bytes({0x01}) << 0x01;
    QTest::newRow("silence") << std::string() << 0;
}

void TestDeviceFunctions::pinAnswers() {
    QFETCH(std::string, answer);
    QFETCH(int, pins);

    DeviceRig rig;
    rig.device.replies[0x5F] = answer;
    rig.device.attach(rig.line);
    rig.connect();

    const auto read = rig.bp.UpdateStatus();
    QVERIFY(read.has_value());
    QCOMPARE(int(*read), pins);
}

// The answer takes 150 ms but the read gives up after 100, so the first call returns 0. The second
// call reads from 100 to 200 ms and picks up the byte arriving at 150, which belongs to the first
// command. Input is therefore not thrown away before a pin read.
void TestDeviceFunctions::lateAnswerIsLeftForNextExchange() {
    DeviceRig rig;
    rig.device.replies[0x5F] = bytes({0x1F});
    rig.device.latency = 150ms;
    rig.device.attach(rig.line);
    rig.connect();

    QCOMPARE(int(*rig.bp.UpdateStatus()), 0);
    rig.device.replies.clear();
    QCOMPARE(int(*rig.bp.UpdateStatus()), 0x1F);
}

// Each row spoils at most one part of the script and expects the outcome to name that reply in its
// awaited text, which stays empty when all went well. Replies after the spoiled one are still
// good, so these rows also check that a later success does not hide an earlier failure.
void TestDeviceFunctions::outcomes_data() {
    QTest::addColumn<CheckedExchange>("exchange");
    QTest::addColumn<DeviceChange>("change");
    QTest::addColumn<device::Outcome::Reply>("reply");
    QTest::addColumn<std::string>("awaited");

    using Reply = device::Outcome::Reply;
    const CheckedExchange powerOn = [](device::BusPirate& bp) { return bp.rawWirePowerOn(); };
    const CheckedExchange powerOff = [](device::BusPirate& bp) { return bp.rawWirePowerOff(); };
    const CheckedExchange pwmSetup = [](device::BusPirate& bp) {
        return bp.pwmSetup({1, 2, 3, 4});
    };
    const CheckedExchange pwmClear = [](device::BusPirate& bp) { return bp.pwmClear(); };
    const CheckedExchange voltage = [](device::BusPirate& bp) { return bp.UpdateADC([](int) {}); };
    const CheckedExchange pins = [](device::BusPirate& bp) { return bp.readPins().outcome; };
    // Captures by value, because the change runs in outcomes(), after this function and its locals
    // are gone.
    const auto reply = [](std::uint8_t command, std::string answer) {
        return DeviceChange([=](ScriptedDevice& d) { d.replies[command] = answer; });
    };
    const auto silent = [](std::uint8_t command) {
        return DeviceChange([=](ScriptedDevice& d) { d.replies.erase(command); });
    };
    const DeviceChange asItShould = [](ScriptedDevice&) {};

    QTest::newRow("power on") << powerOn << asItShould << Reply::Answered << std::string();
    QTest::newRow("power on, no RAW1")
        << powerOn << silent(0x05) << Reply::Missing << std::string("RAW1 to 0x05");
    QTest::newRow("power on, RAW2")
        << powerOn << reply(0x05, "RAW2") << Reply::Wrong << std::string("RAW1 to 0x05");
    QTest::newRow("power on, 0x00 for 0x01")
        << powerOn << reply(0x4B, bytes({0x00})) << Reply::Wrong << std::string("0x01 to 0x4B");
    QTest::newRow("power off") << powerOff << asItShould << Reply::Answered << std::string();
    QTest::newRow("power off, no acknowledgement")
        << powerOff << silent(0x40) << Reply::Missing << std::string("0x01 to 0x40");
    // Differs from the expected text only in its last character, so a match on the beginning is
    // not enough.
    QTest::newRow("power off, BBIO2")
        << powerOff << reply(0x00, "BBIO2") << Reply::Wrong << std::string("BBIO1 to 0x00");
    QTest::newRow("pwm setup") << pwmSetup << asItShould << Reply::Answered << std::string();
    // The script keeps the acknowledgement of the PWM setting in a field of its own, not among the
    // replies by command byte, so the silent() helper is not used here.
    QTest::newRow("pwm setup, no acknowledgement")
        << pwmSetup << DeviceChange([](ScriptedDevice& d) { d.pwmAck.clear(); }) << Reply::Missing
        << std::string("0x01 to the PWM setting");
    // 0x00 is sent both before and after the setting, and this silences both. The awaited text is
    // the same for either.
    QTest::newRow("pwm setup, silent re-entry")
        << pwmSetup << silent(0x00) << Reply::Missing << std::string("BBIO1 to 0x00");
    QTest::newRow("pwm clear") << pwmClear << asItShould << Reply::Answered << std::string();
    QTest::newRow("pwm clear, 0x00 for 0x01")
        << pwmClear << reply(0x13, bytes({0x00})) << Reply::Wrong << std::string("0x01 to 0x13");
    QTest::newRow("voltage") << voltage << asItShould << Reply::Answered << std::string();
    QTest::newRow("voltage 1023") << voltage << reply(0x14, bytes({0x03, 0xFF})) << Reply::Answered
                                  << std::string();
    // 0x04 0x00 is 4 * 256 = 1024, one more than ten bits can hold. Both bytes arrived, so the
    // reply is Wrong and not Missing, and the high byte is named because it alone shows the
    // excess.
    QTest::newRow("voltage 1024, no 10-bit reading")
        << voltage << reply(0x14, bytes({0x04, 0x00})) << Reply::Wrong
        << std::string("the reading's high byte to 0x14");
    QTest::newRow("voltage, one byte only")
        << voltage << reply(0x14, bytes({0x01})) << Reply::Missing
        << std::string("the reading's low byte to 0x14");
    QTest::newRow("voltage, no reading") << voltage << silent(0x14) << Reply::Missing
                                         << std::string("the reading's high byte to 0x14");
    QTest::newRow("pins") << pins << asItShould << Reply::Answered << std::string();
    const CheckedExchange powerOnBitbang = [](device::BusPirate& bp) {
        return bp.bitbangPower(true);
    };
    const CheckedExchange powerOffBitbang = [](device::BusPirate& bp) {
        return bp.bitbangPower(false);
    };
    QTest::newRow("bitbang power on")
        << powerOnBitbang << asItShould << Reply::Answered << std::string();
    // The commands 0xC0 and 0x80 differ only in bit 6, the power bit. 0x95 is 1001 0101: bit 7 is
    // set as in an answer, but bit 6 is clear, so it does not confirm that power is on.
    QTest::newRow("bitbang power on, answered as if off")
        << powerOnBitbang << reply(0xC0, bytes({0x95})) << Reply::Wrong
        << std::string("the pin levels to 0xC0");
    QTest::newRow("bitbang power on, unknown command's 0x00")
        << powerOnBitbang << reply(0xC0, bytes({0x00})) << Reply::Wrong
        << std::string("the pin levels to 0xC0");
    QTest::newRow("bitbang power off")
        << powerOffBitbang << asItShould << Reply::Answered << std::string();
    QTest::newRow("bitbang power off, no answer")
        << powerOffBitbang << silent(0x80) << Reply::Missing
        << std::string("the pin levels to 0x80");
    // This row and the next three keep the low five bits at 1 and vary only the top three. 010
    // (0x5F) and 000 (0x1F) are accepted; 100 (0x9F) and 001 (0x3F) are not.
    QTest::newRow("pins 0x5F, all high")
        << pins << reply(0x5F, bytes({0x5F})) << Reply::Answered << std::string();
    QTest::newRow("pins 0x1F, the bare levels of firmware 7.1 and later")
        << pins << reply(0x5F, bytes({0x1F})) << Reply::Answered << std::string();
    QTest::newRow("pins 0x9F, not the answer's form")
        << pins << reply(0x5F, bytes({0x9F})) << Reply::Wrong
        << std::string("the pin levels to 0x5F");
    QTest::newRow("pins 0x3F, not the answer's form")
        << pins << reply(0x5F, bytes({0x3F})) << Reply::Wrong
        << std::string("the pin levels to 0x5F");
    QTest::newRow("pins, no answer")
        << pins << silent(0x5F) << Reply::Missing << std::string("the pin levels to 0x5F");
}

void TestDeviceFunctions::outcomes() {
    QFETCH(CheckedExchange, exchange);
    QFETCH(DeviceChange, change);
    QFETCH(device::Outcome::Reply, reply);
    QFETCH(std::string, awaited);

    DeviceRig rig;
    rig.device = bitbangDevice();
    change(rig.device);
    rig.device.attach(rig.line);
    rig.connect();

    const device::Outcome outcome = exchange(rig.bp);
    QCOMPARE(outcome.reply, reply);
    // answered() must be true for Answered alone; Missing and Wrong both count as not answered.
    QCOMPARE(outcome.answered(), reply == device::Outcome::Reply::Answered);
    QCOMPARE(outcome.awaited, awaited);
}

// There is no outcome of its own for a closed link: it is reported as Missing, like a silent
// device. readVoltage is also called without a callback here, so showing the value is optional.
void TestDeviceFunctions::outcomeWithoutLink() {
    DeviceRig rig;
    QCOMPARE(rig.bp.UpdateADC([](int) {}).reply, device::Outcome::Reply::Missing);
    QCOMPARE(rig.bp.pwmClear().reply, device::Outcome::Reply::Missing);
    QCOMPARE(rig.bp.readPins().outcome.reply, device::Outcome::Reply::Missing);
    QCOMPARE(rig.bp.readVoltage().outcome.reply, device::Outcome::Reply::Missing);
    QCOMPARE(rig.bp.enterBinaryMode().reply, device::Outcome::Reply::Missing);
    QCOMPARE(rig.bp.resetToTerminal().reply, device::Outcome::Reply::Missing);
    QCOMPARE(rig.bp.textPower(true).reply, device::Outcome::Reply::Missing);
    QCOMPARE(rig.bp.bitbangPower(true).reply, device::Outcome::Reply::Missing);
    QVERIFY(rig.line.sent().empty());
    QCOMPARE(rig.bp.readInfo().outcome.reply, device::Outcome::Reply::Missing);
}

// Line ends are dropped and the lines joined without a separator, so "one" and "two" show as
// "onetwo". The prompt has no line end and is left out. Collection ends after 1000 ms without
// further text, counted anew from the last arrival: a reply at 1 ms gives 1001 ms, silence 1000.
void TestDeviceFunctions::textPower_data() {
    QTest::addColumn<bool>("on");
    QTest::addColumn<std::string>("reply");
    QTest::addColumn<std::string>("shown");
    QTest::addColumn<qint64>("durationMs");

    QTest::newRow("on, two lines") << true << std::string("\r\nPOWER SUPPLIES ON\r\n")
                                   << std::string("POWER SUPPLIES ON") << qint64(1 + 1000);
    QTest::newRow("off, two lines and a prompt")
        << false << std::string("one\r\ntwo\r\nHiZ>") << std::string("onetwo") << qint64(1 + 1000);
    QTest::newRow("silent device") << true << std::string() << std::string() << qint64(1000);
}

void TestDeviceFunctions::textPower() {
    QFETCH(bool, on);
    QFETCH(std::string, reply);
    QFETCH(std::string, shown);
    QFETCH(qint64, durationMs);

    DeviceRig rig;
    std::size_t received = 0;
    // Answers the seventh byte, the one that completes the text command. The reply belongs to the
    // sequence as a whole, so a script keyed by single command bytes would not fit.
    rig.line.setResponder([&](std::uint8_t, ScriptedLine& line) {
        if (++received == 7 && !reply.empty())
            line.arrive(reply, 1ms);
    });
    rig.connect();

    // True means that the command was sent, not that the device replied: the silent row expects it
    // too.
    QVERIFY(on ? rig.bp.BP_PowerOn() : rig.bp.BP_PowerOff());
    QCOMPARE(rig.view.message, shown);
    // The view is painted exactly once per call, even when the text is empty.
    QCOMPARE(rig.view.painted, std::vector<std::string>{shown});
    QCOMPARE(rig.sinceConnect(), Clock::duration(std::chrono::milliseconds(durationMs)));
}

void TestDeviceFunctions::textPowerNotSent_data() {
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("gone"); // the port failed underneath: writes are refused
    QTest::addColumn<std::string>("shown");

    QTest::newRow("not connected") << false << false << NotConnected.toStdString();
    QTest::newRow("output stuck") << true << false << Busy.toStdString();
    QTest::newRow("line gone") << true << true << UnknownError.toStdString();
}

void TestDeviceFunctions::textPowerNotSent() {
    QFETCH(bool, connected);
    QFETCH(bool, gone);
    QFETCH(std::string, shown);

    DeviceRig rig;
    if (connected)
        rig.connect();
    if (gone)
        rig.line.hangUp();
    // The drain time has to be set before the byte is sent, so that this byte is the one blocking
    // the output. The record is cleared afterwards, so whatever it holds later comes from the
    // power calls.
    rig.line.setDrainTime(5000ms);
    rig.ser.SendByte(0x00); // output that takes far longer than 1000 ms to leave
    rig.line.clearRecord();

    QVERIFY(!rig.bp.BP_PowerOn());
    QVERIFY(!rig.bp.BP_PowerOff());
    // A refused command is withheld whole. If part of the seven bytes went out, the device would
    // be left in the middle of an input line.
    QVERIFY(rig.line.sent().empty());
    QCOMPARE(rig.view.message, shown);
    QCOMPARE(rig.view.painted, (std::vector<std::string>{shown, shown}));
}

// In the second row the literal is split before "ART1" because a hex escape takes every hex digit
// that follows: \x01A would be read as the single byte 0x1A.
void TestDeviceFunctions::textPowerLeavesNothingBehind_data() {
    QTest::addColumn<std::string>("reply");

    // A device at its terminal ends with a prompt that has no line end.
    QTest::newRow("terminal prompt") << std::string("\r\nPOWER SUPPLIES ON\r\nHiZ>");
    // A device in bitbang mode answers the seven bytes with bytes of its own.
    QTest::newRow("bitbang answers") << std::string("BBIO1\x01\x01\x01\x01"
                                                    "ART1BBIO1\x01");
}

void TestDeviceFunctions::textPowerLeavesNothingBehind() {
    QFETCH(std::string, reply);

    DeviceRig rig;
    std::size_t received = 0;
    // The first branches depend on the count: the text command contains 0x00 bytes of its own, and
    // these must not be answered with BBIO1. Only after the seventh byte does the line behave like
    // a device in bitbang mode.
    rig.line.setResponder([&](std::uint8_t byte, ScriptedLine& line) {
        if (++received == 7)
            line.arrive(reply, 1ms);
        else if (received > 7 && byte == 0x00)
            line.arrive("BBIO1", 1ms);
        else if (byte == 0x14)
            line.arrive(bytes({0x01, 0x2C}), 1ms);
    });
    rig.connect();
    rig.bp.BP_PowerOn();

    QCOMPARE(rig.ser.bufferedCount(), std::size_t(0));
    // A full voltage exchange follows as the practical proof. A stray byte ahead of its replies
    // would shift them and change the reading from 0x012C, which is 300.
    int reading = -1;
    rig.bp.UpdateADC([&reading](int value) { reading = value; });
    QCOMPARE(reading, 0x012C);
}

void TestDeviceFunctions::textPowerCollectionIsBounded() {
    DeviceRig rig;
    rig.connect();
    // Complete lines that never stop coming, 1 ms apart.
    std::string lines;
    // 20000 lines carry 80000 characters without their line ends, more than the 65536 allowed, so
    // the limit is sure to be reached.
    for (int i = 0; i < 20000; ++i)
        lines += "line\r\n";
    rig.line.arriveSpaced(lines, 1ms, 5us);

    QVERIFY(rig.bp.BP_PowerOn());
    QVERIFY(rig.view.message.size() <= 64 * 1024);
    // The lower bound shows that the limit applies to the collected text. Counting the line ends
    // as well would stop at about 43690 characters, well below 61440.
    QVERIFY(rig.view.message.size() >= 60 * 1024);
    QCOMPARE(rig.ser.bufferedCount(), std::size_t(0));
    QVERIFY(rig.sinceConnect() <= 10s);
}

// A failed port has to end the collection at once instead of after the 1000 ms of quiet. The call
// still returns true, since the command had already been sent.
void TestDeviceFunctions::textPowerEndsOnPortFailure() {
    DeviceRig rig;
    rig.connect();
    rig.line.arrive("partial\r\n", 1ms);
    rig.line.injectLineError(5);

    QVERIFY(rig.bp.BP_PowerOn());
    QVERIFY(rig.sinceConnect() < 10ms);
}

// No application object is created. The tests run on the rig's virtual clock and need no event
// loop, so the long waits cost no real time.
QTEST_APPLESS_MAIN(TestDeviceFunctions)
#include "tst_device_functions.moc"
