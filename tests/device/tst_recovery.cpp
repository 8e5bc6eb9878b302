// Getting the device back, and switching its line's speed, against the
// emulated device's own model on the scripted line: each byte reaches the
// model as its UART reads it at the port's speed, each reply the port as the
// program's side reads it, on a virtual clock. Tables of the states the
// device can be found in, with the bytes sent at each speed, byte for byte.

#include "device/line_speed.h"
#include "device/recovery.h"
#include "sim/bus_pirate_model.h"
#include "sim/line_timing.h"
#include "tests/support/device_rig.h"
#include "tests/support/model_on_line.h"

#include <QTest>
#include <deque>
#include <functional>

using namespace quorvane;
using namespace quorvane::testing;
using namespace std::chrono_literals;

namespace {

std::string describe(const Sends& sends) {
    std::string text;
    for (const AtSpeed& s : sends) {
        text += std::to_string(s.baud) + ":";
        std::size_t i = 0;
        while (i < s.bytes.size()) {
            std::size_t run = 1;
            while (i + run < s.bytes.size() && s.bytes[i + run] == s.bytes[i])
                ++run;
            char hex[16];
            std::snprintf(hex, sizeof hex, " %02X",
                          unsigned(static_cast<unsigned char>(s.bytes[i])));
            text += hex;
            if (run > 1)
                text += "x" + std::to_string(run);
            i += run;
        }
        text += "; ";
    }
    return text;
}

// How the device is left before the program looks.
using Prepare = std::function<void(ModelOnLine&, ScriptedLine&)>;

std::string zeros(std::size_t count) {
    return std::string(count, '\0');
}

// The four probes above 115200, one 0x00 each.
Sends probesAbove() {
    return {{250000, zeros(1)}, {500000, zeros(1)}, {1000000, zeros(1)}, {2000000, zeros(1)}};
}

Sends join(Sends a, const Sends& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void feed(sim::BusPirateModel& model, const std::string& bytes) {
    for (const char c : bytes)
        model.feed(static_cast<std::uint8_t>(c));
}

} // namespace

Q_DECLARE_METATYPE(Prepare)
Q_DECLARE_METATYPE(Sends)
Q_DECLARE_METATYPE(device::FoundState)

class TestRecovery : public QObject {
    Q_OBJECT

private slots:
    void recovers_data();
    void recovers();
    void switchesSpeed_data();
    void switchesSpeed();
    void fastestPortSpeed_data();
    void fastestPortSpeed();
    void parsesSpeeds_data();
    void parsesSpeeds();
};

void TestRecovery::recovers_data() {
    QTest::addColumn<Prepare>("prepare");
    QTest::addColumn<device::FoundState>("found");
    QTest::addColumn<int>("baud");
    QTest::addColumn<Sends>("sends");
    QTest::addColumn<int>("mostMs"); // virtual time it may take

    using device::FoundState;
    const Prepare bitbang = [](ModelOnLine& d, ScriptedLine&) { feed(d.model, zeros(20)); };
    QTest::newRow("bitbang mode") << bitbang << FoundState::Bitbang << 115200
                                  << Sends{{115200, zeros(1)}} << 50;
    QTest::newRow("SPI mode") << Prepare([](ModelOnLine& d, ScriptedLine&) {
        feed(d.model, zeros(20) + "\x01");
    }) << FoundState::Bitbang << 115200
                              << Sends{{115200, zeros(1)}} << 50;
    QTest::newRow("self-test's echo loop")
        << Prepare([](ModelOnLine& d, ScriptedLine&) { feed(d.model, zeros(20) + "\x10"); })
        << FoundState::EchoLoop << 115200 << Sends{{115200, bytes({0x00, 0x00, 0xFF, 0x00})}}
        << 200;
    QTest::newRow("the stream") << Prepare([](ModelOnLine& d, ScriptedLine& line) {
        feed(d.model, zeros(20));
        d.startStream(line);
    }) << FoundState::Stream << 115200
                                << Sends{{115200, zeros(2)}} << 300;
    // The probes' zero counts at the terminal; those from faster ports reach
    // it as bytes of ones it ignores.
    QTest::newRow("text terminal, plugged in")
        << Prepare([](ModelOnLine&, ScriptedLine&) {}) << FoundState::TextTerminal << 115200
        << join(join({{115200, zeros(1)}}, probesAbove()), {{115200, zeros(20)}}) << 300;
    QTest::newRow("text terminal, zeros counted before")
        << Prepare([](ModelOnLine& d, ScriptedLine&) { feed(d.model, zeros(13) + "i\r"); })
        << FoundState::TextTerminal << 115200
        << join(join({{115200, zeros(1)}}, probesAbove()), {{115200, zeros(8)}}) << 300;
    QTest::newRow("logic analyzer")
        << Prepare([](ModelOnLine& d, ScriptedLine&) { feed(d.model, zeros(6) + "\x02"); })
        << FoundState::TextTerminal << 115200
        << join(join({{115200, zeros(1)}}, probesAbove()), {{115200, zeros(20)}}) << 300;
    QTest::newRow("bitbang mode at 2M")
        << Prepare([](ModelOnLine& d, ScriptedLine&) { feed(d.model, "b 10 1\r " + zeros(20)); })
        << FoundState::Bitbang << 2000000 << join({{115200, zeros(1)}}, probesAbove()) << 200;
    // Zeros from slower ports reach its UART as zeros, and count: it enters
    // bitbang mode at 500000 and answers garbled (one long look at 115200
    // more, for a slow answer there), until a 0x00 comes at 500000.
    QTest::newRow("text terminal at 500000")
        << Prepare([](ModelOnLine& d, ScriptedLine&) { feed(d.model, "b 10 7\r "); })
        << FoundState::TextTerminal << 500000
        << join(join({{115200, zeros(1)}}, probesAbove()),
                {{115200, zeros(24 + 1)}, {250000, zeros(1)}, {500000, zeros(1)}})
        << 600;
    // Its data: the probe's zero, bytes of ones from the faster probes, then
    // zeros to the end of its 4096 bytes; the 0x00 after them leaves SPI mode.
    QTest::newRow("a write-then-read waiting for 4096 bytes")
        << Prepare([](ModelOnLine& d, ScriptedLine&) { d.model.leaveWaitingForData(4096, 16); })
        << FoundState::WaitingForData << 115200
        << join(join({{115200, zeros(1)}}, probesAbove()), {{115200, zeros(24 + 4068)}}) << 2000;
    // Its three bytes: the probes' at 115200, 250000 and 500000. Its answer
    // is garbled at 500000; the faster ports then read SPI mode's one-byte
    // answers as an echo loop might answer, and the 0xFF tried on it is no
    // SPI command. The first step of zeros at 115200 leaves SPI mode.
    QTest::newRow("a write-then-read waiting for 3 bytes")
        << Prepare([](ModelOnLine& d, ScriptedLine&) { d.model.leaveWaitingForData(3, 1); })
        << FoundState::TextTerminal << 115200
        << Sends{{115200, zeros(1)},
                 {250000, zeros(1)},
                 {500000, zeros(1)},
                 {1000000, bytes({0x00, 0x00, 0xFF})},
                 {2000000, bytes({0x00, 0x00, 0xFF})},
                 {115200, zeros(4)}}
        << 300;
    // The probes, the terminal's zeros and a write-then-read's, each step
    // unanswered; the port is left at 115200.
    const Sends everything =
        join(join({{115200, zeros(1)}}, probesAbove()), {{115200, zeros(24 + 4100)}});
    QTest::newRow("overrun: deaf") << Prepare([](ModelOnLine& d, ScriptedLine&) {
        d.model = sim::BusPirateModel(sim::StartState::Overrun);
    }) << FoundState::NoAnswer << 115200
                                   << everything << 3000;
    QTest::newRow("UART bridge") << Prepare([](ModelOnLine& d, ScriptedLine&) {
        feed(d.model, zeros(20) + "\x03\x0F");
    }) << FoundState::NoAnswer << 115200
                                 << everything << 3000;
}

void TestRecovery::recovers() {
    QFETCH(Prepare, prepare);
    QFETCH(device::FoundState, found);
    QFETCH(int, baud);
    QFETCH(Sends, sends);
    QFETCH(int, mostMs);

    DeviceRig rig;
    rig.connect();
    ModelOnLine far;
    prepare(far, rig.line);
    far.attach(rig.line);
    const auto started = rig.clock.now();
    const device::Recovery recovery = device::recoverBitbang(rig.ser, rig.clock, rig.bp.state());
    const auto took = rig.clock.now() - started;

    const Sends& wanted = sends;
    QVERIFY2(far.sends == wanted,
             ("sent " + describe(far.sends) + "\nwant " + describe(wanted)).c_str());
    QCOMPARE(int(recovery.found), int(found));
    QCOMPARE(rig.line.settings().baud, baud);
    QVERIFY2(took <= std::chrono::milliseconds(mostMs),
             (std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
              " ms")
                 .c_str());
    QCOMPARE(far.model.state().power, false);
    QCOMPARE(far.model.state().pullUps, false);
    if (recovery.recovered()) {
        QCOMPARE(int(far.model.state().mode), int(sim::DeviceMode::Bitbang));
        QCOMPARE(rig.bp.state().mode(), device::DeviceMode::Bitbang);
        QCOMPARE(rig.bp.state().facts().lineBaud, std::uint32_t(baud));
        // In step: one 0x00, one "BBIO1".
        rig.ser.ClearRecvBuffer();
        rig.ser.SendByte(0x00);
        QCOMPARE(rig.ser.RecvBufferStr(5, 100), std::string("BBIO1"));
    } else {
        QCOMPARE(rig.bp.state().mode(), device::DeviceMode::Unknown);
        QCOMPARE(recovery.describe(),
                 std::string("the Bus Pirate no longer answers: unplug it and plug it in again"));
    }
}

void TestRecovery::switchesSpeed_data() {
    QTest::addColumn<sim::Firmware>("firmware");
    QTest::addColumn<int>("from"); // the device's speed before, in bitbang mode
    QTest::addColumn<int>("to");
    QTest::addColumn<Sends>("sends");
    QTest::addColumn<int>("deviceBaud"); // after

    const std::string reset = bytes({0x0F});
    QTest::newRow("115200 to 2M") << sim::Firmware::V5_10 << 115200 << 2000000
                                  << Sends{{115200, reset + "b 10 1\r"}, {2000000, " " + zeros(20)}}
                                  << 2000000;
    QTest::newRow("115200 to 1M") << sim::Firmware::V6_1 << 115200 << 1000000
                                  << Sends{{115200, reset + "b 10 3\r"}, {1000000, " " + zeros(20)}}
                                  << 1000000;
    QTest::newRow("115200 to 250000")
        << sim::Firmware::V5_10 << 115200 << 250000
        << Sends{{115200, reset + "b 10 15\r"}, {250000, " " + zeros(20)}} << 250000;
    // The reset's acknowledgement at the old speed, its text at 115200.
    QTest::newRow("2M to 500000") << sim::Firmware::V5_10 << 2000000 << 500000
                                  << Sends{{2000000, reset},
                                           {115200, "b 10 7\r"},
                                           {500000, " " + zeros(20)}}
                                  << 500000;
    QTest::newRow("2M back to 115200: the reset is enough")
        << sim::Firmware::V5_10 << 2000000 << 115200 << Sends{{2000000, reset}, {115200, zeros(20)}}
        << 115200;
    // Hardware v4: no command, no UART; the port's speed changes nothing.
    QTest::newRow("v4 to 2M") << sim::Firmware::V7_1 << 115200 << 2000000
                              << Sends{{115200, reset}, {2000000, zeros(20)}} << 115200;
}

void TestRecovery::switchesSpeed() {
    QFETCH(sim::Firmware, firmware);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(Sends, sends);
    QFETCH(int, deviceBaud);

    DeviceRig rig;
    rig.connect();
    ModelOnLine far;
    sim::BitbangWorld world;
    world.firmware = firmware;
    far.model.setBitbangWorld(world);
    far.hasUart = firmware != sim::Firmware::V7_1;
    if (from != 115200) {
        feed(far.model, device::speedCommandLine(std::uint32_t(from)) + " ");
        QCOMPARE(device::setPortSpeed(rig.ser, std::uint32_t(from)), 0);
        rig.bp.state().setLineBaud(std::uint32_t(from));
    }
    feed(far.model, zeros(20));
    far.attach(rig.line);

    const auto started = rig.clock.now();
    const device::LineSpeedSwitch result =
        device::switchLineSpeed(rig.ser, rig.bp.state(), std::uint32_t(to));
    QVERIFY2(result.switched, result.failure.c_str());
    QVERIFY(rig.clock.now() - started < 300ms);
    QVERIFY2(far.sends == sends,
             ("sent " + describe(far.sends) + "\nwant " + describe(sends)).c_str());
    QCOMPARE(result.usbDirect, firmware == sim::Firmware::V7_1);
    QCOMPARE(far.model.state().lineBaud, std::uint32_t(deviceBaud));
    QCOMPARE(rig.line.settings().baud, to);
    QCOMPARE(rig.bp.state().facts().lineBaud, std::uint32_t(to));
    QCOMPARE(rig.bp.state().mode(), device::DeviceMode::Bitbang);
    QCOMPARE(int(far.model.state().mode), int(sim::DeviceMode::Bitbang));
}

void TestRecovery::fastestPortSpeed_data() {
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("portsFastest"); // 0: the port takes any rate
    QTest::addColumn<int>("fastest");

    QTest::newRow("a port that takes any rate") << 115200 << 0 << 2000000;
    QTest::newRow("a port up to 1M") << 115200 << 1000000 << 1000000;
    QTest::newRow("a port up to 1.5M") << 115200 << 1500000 << 1000000;
    QTest::newRow("a port that takes nothing faster") << 115200 << 115200 << 115200;
    QTest::newRow("at 2M already") << 2000000 << 0 << 2000000;
    QTest::newRow("faster than the port would take now") << 500000 << 250000 << 500000;
}

// Only the port is asked: nothing reaches the device, and the port is left
// at the speed the device runs at.
void TestRecovery::fastestPortSpeed() {
    QFETCH(int, current);
    QFETCH(int, portsFastest);
    QFETCH(int, fastest);

    DeviceRig rig;
    rig.connect();
    QCOMPARE(device::setPortSpeed(rig.ser, std::uint32_t(current)), 0);
    rig.line.refuseBaudAbove(portsFastest);

    QCOMPARE(device::fastestPortSpeed(rig.ser, std::uint32_t(current)), std::uint32_t(fastest));
    QCOMPARE(rig.line.settings().baud, current);
    QVERIFY(rig.line.sent().empty());
}

void TestRecovery::parsesSpeeds_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("baud"); // 0: refused

    QTest::newRow("115200") << "115200" << 115200;
    QTest::newRow("250000") << "250000" << 250000;
    QTest::newRow("500000") << "500000" << 500000;
    QTest::newRow("1000000") << "1000000" << 1000000;
    QTest::newRow("1M") << "1M" << 1000000;
    QTest::newRow("2000000") << "2000000" << 2000000;
    QTest::newRow("2M") << "2M" << 2000000;
    QTest::newRow("a rate the divider does not make") << "230400" << 0;
    QTest::newRow("lower-case m") << "2m" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("trailing text") << "115200x" << 0;
    QTest::newRow("negative") << "-115200" << 0;
}

void TestRecovery::parsesSpeeds() {
    QFETCH(QString, text);
    QFETCH(int, baud);
    const auto parsed = device::parseLineSpeed(text.toStdString());
    QCOMPARE(parsed.value_or(0), std::uint32_t(baud));
}

QTEST_GUILESS_MAIN(TestRecovery)
#include "tst_recovery.moc"
