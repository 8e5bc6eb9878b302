// The device functions (power, PWM, voltage probe, pins) against a scripted
// device on a virtual clock: the bytes on the wire, the values read, the time
// each exchange holds the thread, and what is left for the next exchange.

#include "device_rig.h"
#include "texts.h"

#include <QTest>
#include <functional>

using namespace quorvane;
using namespace quorvane::testing;
namespace texts = quorvane::device::texts;

Q_DECLARE_METATYPE(std::string)

namespace {

using Exchange = std::function<void(device::BusPirate&)>;

struct NamedExchange {
    const char* name;
    Exchange run;
};

const std::vector<NamedExchange>& everyExchange() {
    static const std::vector<NamedExchange> all = {
        {"power button on", [](device::BusPirate& bp) { bp.rawWirePowerOn(); }},
        {"power button off", [](device::BusPirate& bp) { bp.rawWirePowerOff(); }},
        {"pwm setup",
         [](device::BusPirate& bp) {
             bp.pwmSetup({1, 2, 3, 4});
         }},
        {"pwm clear", [](device::BusPirate& bp) { bp.pwmClear(); }},
        {"voltage", [](device::BusPirate& bp) { bp.UpdateADC([](int) {}); }},
        {"pins", [](device::BusPirate& bp) { bp.UpdateStatus(); }},
    };
    return all;
}

} // namespace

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

    void textPower_data();
    void textPower();
    void textPowerNotSent_data();
    void textPowerNotSent();
    void textPowerLeavesNothingBehind_data();
    void textPowerLeavesNothingBehind();
    void textPowerCollectionIsBounded();
    void textPowerEndsOnPortFailure();
};

void TestDeviceFunctions::wireBytes_data() {
    QTest::addColumn<int>("exchange");
    QTest::addColumn<std::string>("expected");

    QTest::newRow("power button on") << 0 << bytes({0x05, 0x4B});
    QTest::newRow("power button off") << 1 << bytes({0x05, 0x40, 0x00});
    QTest::newRow("pwm setup 1 2 3 4") << 2 << bytes({0x00, 0x12, 0x00, 1, 2, 3, 4, 0x00});
    QTest::newRow("pwm clear") << 3 << bytes({0x00, 0x13, 0x00});
    QTest::newRow("voltage") << 4 << bytes({0x00, 0x14, 0x00});
    QTest::newRow("pins") << 5 << bytes({0x5F});
    QTest::newRow("text power on") << 6 << bytes({3, 0, 0, 0, 0x0A, 0x57, 0x0A});
    QTest::newRow("text power off") << 7 << bytes({3, 0, 0, 0, 0x0A, 0x77, 0x0A});
    QTest::newRow("pwm setup, sliders at 0") << 8 << bytes({0x00, 0x12, 0, 0, 0, 0, 0, 0x00});
    QTest::newRow("pwm setup, sliders at maximum")
        << 9 << bytes({0x00, 0x12, 0x00, 0x64, 0xFF, 0xFF, 0xFF, 0x00});
}

void TestDeviceFunctions::wireBytes() {
    QFETCH(int, exchange);
    QFETCH(std::string, expected);

    DeviceRig rig;
    rig.device = bitbangDevice();
    rig.device.attach(rig.line);
    rig.connect();
    switch (exchange) {
    case 6:
        rig.bp.BP_PowerOn();
        break;
    case 7:
        rig.bp.BP_PowerOff();
        break;
    case 8:
        rig.bp.pwmSetup({0, 0, 0, 0});
        break;
    case 9:
        rig.bp.pwmSetup({100, 255, 255, 255});
        break;
    default:
        everyExchange()[static_cast<std::size_t>(exchange)].run(rig.bp);
    }
    QCOMPARE(rig.line.sentBytes(), expected);
    // Every reply byte of a binary exchange is read by that exchange.
    if (exchange < 6 || exchange > 7)
        QCOMPARE(rig.ser.bufferedCount(), std::size_t(0));
}

void TestDeviceFunctions::silentDeviceDurations_data() {
    QTest::addColumn<int>("exchange");
    QTest::addColumn<qint64>("durationMs");

    QTest::newRow("power button on") << 0 << qint64(500 + 100);
    QTest::newRow("power button off") << 1 << qint64(500 + 100 + 500);
    QTest::newRow("pwm setup") << 2 << qint64(500 + 100 + 500);
    QTest::newRow("pwm clear") << 3 << qint64(500 + 100 + 500);
    QTest::newRow("voltage") << 4 << qint64(500 + 100 + 100 + 500);
    QTest::newRow("pins") << 5 << qint64(100);
}

void TestDeviceFunctions::silentDeviceDurations() {
    QFETCH(int, exchange);
    QFETCH(qint64, durationMs);

    DeviceRig rig;
    rig.connect();
    everyExchange()[static_cast<std::size_t>(exchange)].run(rig.bp);
    QCOMPARE(rig.sinceConnect(), Clock::duration(std::chrono::milliseconds(durationMs)));
    QVERIFY(rig.view.messages.empty());
}

// Against a device that answers each command after 1 ms, every read ends as
// soon as its reply is in: no exchange waits out a time limit.
void TestDeviceFunctions::responsiveDeviceDurations_data() {
    QTest::addColumn<int>("exchange");
    QTest::addColumn<qint64>("durationMs");

    // 0x05 and its four bytes "RAW1", then the command and its one byte.
    QTest::newRow("power button on") << 0 << qint64(1 + 1);
    QTest::newRow("power button off") << 1 << qint64(1 + 1 + 1);
    QTest::newRow("pwm setup") << 2 << qint64(1 + 1 + 1);
    QTest::newRow("pwm clear") << 3 << qint64(1 + 1 + 1);
    QTest::newRow("voltage") << 4 << qint64(1 + 1 + 1);
    QTest::newRow("pins") << 5 << qint64(1);
}

void TestDeviceFunctions::responsiveDeviceDurations() {
    QFETCH(int, exchange);
    QFETCH(qint64, durationMs);

    DeviceRig rig;
    rig.device = bitbangDevice();
    rig.device.attach(rig.line);
    rig.connect();
    everyExchange()[static_cast<std::size_t>(exchange)].run(rig.bp);
    QCOMPARE(rig.sinceConnect(), Clock::duration(std::chrono::milliseconds(durationMs)));
    QCOMPARE(rig.ser.bufferedCount(), std::size_t(0));
}

void TestDeviceFunctions::notConnectedSendsNothing_data() {
    QTest::addColumn<int>("exchange");
    for (std::size_t i = 0; i < everyExchange().size(); ++i)
        QTest::newRow(everyExchange()[i].name) << static_cast<int>(i);
}

void TestDeviceFunctions::notConnectedSendsNothing() {
    QFETCH(int, exchange);

    DeviceRig rig;
    bool shown = false;
    if (exchange == 4)
        rig.bp.UpdateADC([&shown](int) { shown = true; });
    else
        everyExchange()[static_cast<std::size_t>(exchange)].run(rig.bp);
    QVERIFY(rig.line.sent().empty());
    QVERIFY(rig.view.messages.empty()); // these guards are silent
    QVERIFY(!shown);
    QCOMPARE(rig.clock.elapsed(), Clock::duration::zero());
    QVERIFY(!rig.bp.UpdateStatus().has_value());
}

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

    int shown = -1;
    rig.bp.UpdateADC([&shown](int value) { shown = value; });
    QCOMPARE(shown, reading);
    QCOMPARE(rig.ser.bufferedCount(), std::size_t(0));
    QCOMPARE(rig.sinceConnect(), Clock::duration(std::chrono::milliseconds(durationMs)));
}

void TestDeviceFunctions::voltageShownBeforeClosingReentry() {
    DeviceRig rig;
    rig.device = bitbangDevice();
    rig.device.attach(rig.line);
    rig.connect();

    std::size_t sentWhenShown = 0;
    rig.bp.UpdateADC([&](int) { sentWhenShown = rig.line.sent().size(); });
    QCOMPARE(sentWhenShown, std::size_t(2)); // 0x00 and 0x14, not yet the closing 0x00
    QCOMPARE(rig.line.sent().size(), std::size_t(3));
}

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
    rig.line.setResponder([&](std::uint8_t, ScriptedLine& line) {
        if (++received == 7 && !reply.empty())
            line.arrive(reply, 1ms);
    });
    rig.connect();

    QVERIFY(on ? rig.bp.BP_PowerOn() : rig.bp.BP_PowerOff());
    QCOMPARE(rig.view.message, shown);
    QCOMPARE(rig.view.painted, std::vector<std::string>{shown});
    QCOMPARE(rig.sinceConnect(), Clock::duration(std::chrono::milliseconds(durationMs)));
}

void TestDeviceFunctions::textPowerNotSent_data() {
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("gone"); // the port failed underneath: writes are refused
    QTest::addColumn<std::string>("shown");

    QTest::newRow("not connected")
        << false << false << std::string("ERROR: please connect to Bus Pirate first");
    QTest::newRow("output stuck") << true << false << std::string("ERROR: Bus Pirate is busy");
    QTest::newRow("line gone") << true << true << std::string("ERROR: unknown error");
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
    rig.line.setDrainTime(5000ms);
    rig.ser.SendByte(0x00); // output that takes far longer than 1000 ms to leave
    rig.line.clearRecord();

    QVERIFY(!rig.bp.BP_PowerOn());
    QVERIFY(!rig.bp.BP_PowerOff());
    QVERIFY(rig.line.sent().empty());
    QCOMPARE(rig.view.message, shown);
    QCOMPARE(rig.view.painted, (std::vector<std::string>{shown, shown}));
}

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
    int reading = -1;
    rig.bp.UpdateADC([&reading](int value) { reading = value; });
    QCOMPARE(reading, 0x012C);
}

void TestDeviceFunctions::textPowerCollectionIsBounded() {
    DeviceRig rig;
    rig.connect();
    // Complete lines that never stop coming, 1 ms apart.
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += "line\r\n";
    rig.line.arriveSpaced(lines, 1ms, 5us);

    QVERIFY(rig.bp.BP_PowerOn());
    QVERIFY(rig.view.message.size() <= 64 * 1024);
    QVERIFY(rig.view.message.size() >= 60 * 1024);
    QCOMPARE(rig.ser.bufferedCount(), std::size_t(0));
    QVERIFY(rig.sinceConnect() <= 10s);
}

void TestDeviceFunctions::textPowerEndsOnPortFailure() {
    DeviceRig rig;
    rig.connect();
    rig.line.arrive("partial\r\n", 1ms);
    rig.line.injectLineError(5);

    QVERIFY(rig.bp.BP_PowerOn());
    QVERIFY(rig.sinceConnect() < 10ms);
}

QTEST_APPLESS_MAIN(TestDeviceFunctions)
#include "tst_device_functions.moc"
