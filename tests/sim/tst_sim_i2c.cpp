// The emulated device's binary I2C mode and the parts on its bus: every
// command's answer, a refusal at each position of a write-then-read, the bulk
// write's acknowledgement per byte, the bus time at each speed, the EEPROM's
// write cycle, a bus without pull-ups, and the receive buffer overrun when a
// client sends more than four bytes ahead of a transfer.

#include "serial/tblockserial.h"
#include "sim/bus_pirate_model.h"
#include "sim/i2c_mode.h"
#include "sim/pty_device.h"
#include "sim/sim_command_line.h"
#include "tests/support/byte_values.h"

#include <QTest>

using namespace quorvane::sim;
using namespace std::chrono_literals;

using quorvane::testing::bytes;

namespace {

struct Reply {
    std::string bytes;
    std::chrono::microseconds lastDelay{0};
    // How long the device read nothing from the line after the last byte.
    std::chrono::microseconds readsNothing{0};
};

Reply feedAll(BusPirateModel& model, const std::string& input) {
    Reply reply;
    for (const char c : input)
        for (const Output& output : model.feed(static_cast<std::uint8_t>(c))) {
            reply.bytes += output.bytes;
            reply.lastDelay = output.delay;
        }
    reply.readsNothing = model.readsNothingFor();
    return reply;
}

// In I2C mode with a 24C02 at 0x50 (bytes 0..255 = their address) and the
// register file at 0x20.
BusPirateModel i2cModel(bool pulledUp = true) {
    BusPirateModel model(StartState::Bitbang);
    std::string why;
    std::vector<std::uint8_t> image(256);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i);
    if (!model.attachI2cPart({0x50, "24C02", image}, why) ||
        !model.attachI2cPart({0x20, "registers", {}}, why))
        qFatal("%s", why.c_str());
    model.setI2cPulledUp(pulledUp);
    feedAll(model, bytes({0x02}));
    return model;
}

} // namespace

Q_DECLARE_METATYPE(std::string)

class SimI2cTest : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void busTimeFollowsTheSpeed_data();
    void busTimeFollowsTheSpeed();
    void writeCycleRefusesTheAddress();
    void busLinesInBitbangMode_data();
    void busLinesInBitbangMode();
    void commandLineAttachesParts_data();
    void commandLineAttachesParts();
    void moreThanFourBytesAheadOverrunsTheBuffer();
};

void SimI2cTest::answers_data() {
    QTest::addColumn<bool>("pulledUp");
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::string>("reply");

    QTest::newRow("entered") << true << bytes({0x01}) << std::string("I2C1");
    QTest::newRow("start, stop, ACK, NACK")
        << true << bytes({0x02, 0x03, 0x06, 0x07}) << bytes({1, 1, 1, 1});
    QTest::newRow("speeds") << true << bytes({0x60, 0x61, 0x62, 0x63, 0x64})
                            << bytes({1, 1, 1, 1, 0});
    QTest::newRow("peripherals") << true << bytes({0x4C}) << bytes({1});
    QTest::newRow("unknown") << true << bytes({0x05, 0x09, 0x30, 0xFF}) << bytes({0, 0, 0, 0});
    QTest::newRow("back to bitbang") << true << bytes({0x00}) << std::string("BBIO1");
    // 0x08: the register write, then the read, each with its own start and stop.
    QTest::newRow("write-then-read: set the address")
        << true << bytes({0x08, 0, 2, 0, 0, 0xA0, 0x10}) << bytes({1});
    QTest::newRow("write-then-read: read on from there")
        << true << bytes({0x08, 0, 2, 0, 0, 0xA0, 0x10, 0x08, 0, 1, 0, 3, 0xA1})
        << bytes({1, 1, 0x10, 0x11, 0x12});
    QTest::newRow("write-then-read: the address refused")
        << true << bytes({0x08, 0, 2, 0, 1, 0xA2, 0x10}) << bytes({0});
    QTest::newRow("write-then-read: a data byte refused")
        << true << bytes({0x08, 0, 3, 0, 0, 0x40, 0xFD, 0x55}) << bytes({0});
    QTest::newRow("write-then-read: the last byte refused")
        << true << bytes({0x08, 0, 4, 0, 0, 0x40, 0xFC, 0x55, 0x66}) << bytes({0});
    QTest::newRow("write-then-read: too long")
        << true << bytes({0x08, 0x10, 0x01, 0, 0}) << bytes({0});
    QTest::newRow("write-then-read: a zero is data while it waits")
        << true << bytes({0x08, 0, 2, 0, 0, 0x40, 0x00}) << bytes({1});
    // 0x1n: an answer per byte, 0x00 ACK, 0x01 NACK.
    QTest::newRow("bulk: address and register acknowledged")
        << true << bytes({0x02, 0x11, 0x40, 0x05, 0x03}) << bytes({1, 1, 0, 0, 1});
    QTest::newRow("bulk: nobody at the address")
        << true << bytes({0x02, 0x10, 0x42, 0x03}) << bytes({1, 1, 1, 1});
    QTest::newRow("bulk: read-only register refused")
        << true << bytes({0x02, 0x12, 0x40, 0xFE, 0x01, 0x03}) << bytes({1, 1, 0, 0, 1, 1});
    QTest::newRow("bytes read one by one")
        << true << bytes({0x02, 0x11, 0xA0, 0x20, 0x02, 0x10, 0xA1, 0x04, 0x06, 0x04, 0x07, 0x03})
        << bytes({1, 1, 0, 0, 1, 1, 0, 0x20, 1, 0x21, 1, 1});
    QTest::newRow("no pull-ups: everybody answers, reads are low")
        << false << bytes({0x02, 0x10, 0x42, 0x04, 0x03}) << bytes({1, 1, 0, 0, 1});
    QTest::newRow("no pull-ups: write-then-read")
        << false << bytes({0x08, 0, 1, 0, 2, 0x77}) << bytes({1, 0, 0});
}

void SimI2cTest::answers() {
    QFETCH(bool, pulledUp);
    QFETCH(std::string, input);
    QFETCH(std::string, reply);
    BusPirateModel model = i2cModel(pulledUp);
    QCOMPARE(feedAll(model, input).bytes, reply);
}

void SimI2cTest::busTimeFollowsTheSpeed_data() {
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("firmware");
    QTest::addColumn<int>("bitNs"); // the real clock's period
    QTest::newRow("5 kHz on a v3") << 0 << int(Firmware::V5_10) << 400'000;
    QTest::newRow("100 kHz on a v3") << 2 << int(Firmware::V5_10) << 20'000;
    QTest::newRow("400 kHz on a v3") << 3 << int(Firmware::V5_10) << 5'000;
    QTest::newRow("400 kHz on a v4") << 3 << int(Firmware::V7_1) << 8'333;
}

void SimI2cTest::busTimeFollowsTheSpeed() {
    QFETCH(int, speed);
    QFETCH(int, firmware);
    QFETCH(int, bitNs);
    BusPirateModel model(StartState::Bitbang);
    BitbangWorld world;
    world.firmware = static_cast<Firmware>(firmware);
    model.setBitbangWorld(world);
    std::string why;
    QVERIFY(model.attachI2cPart({0x50, "24C256", {}}, why));
    feedAll(model, bytes({0x02, 0x60 + speed}));
    // A read of 100 bytes: start, the address, 100 bytes, stop: 902 bits,
    // and the device's loop around each of the 103 steps.
    const Reply read = feedAll(model, bytes({0x08, 0, 1, 0, 100, 0xA1}));
    QCOMPARE(read.bytes.size(), std::size_t{101});
    // The device works on the bus until it answers, and reads nothing meanwhile.
    QCOMPARE(read.readsNothing, read.lastDelay);
    const auto expected = std::chrono::ceil<std::chrono::microseconds>(
        std::chrono::nanoseconds{std::int64_t{bitNs} * 911 + 2'000 * 103});
    QVERIFY2(std::chrono::abs(read.lastDelay - expected) <= 1us,
             std::to_string(read.lastDelay.count()).c_str());
}

void SimI2cTest::writeCycleRefusesTheAddress() {
    BusPirateModel model = i2cModel();
    const auto t0 = I2cClock::time_point{} + 1s;
    model.setByteTime(t0);
    // Two bytes into the page that ends at 0x07, wrapping to its start.
    feedAll(model, bytes({0x63})); // 400 kHz: the transfers take well under a millisecond
    QCOMPARE(feedAll(model, bytes({0x08, 0, 4, 0, 0, 0xA0, 0x07, 0xAA, 0xBB})).bytes, bytes({1}));
    model.setByteTime(t0 + 4ms);
    QCOMPARE(feedAll(model, bytes({0x02, 0x10, 0xA0, 0x03})).bytes, bytes({1, 1, 1, 1}));
    model.setByteTime(t0 + 6ms);
    QCOMPARE(feedAll(model, bytes({0x02, 0x10, 0xA0, 0x03})).bytes, bytes({1, 1, 0, 1}));
    const auto& memory = model.i2cBus().partAt(0x50)->contents();
    QCOMPARE(memory[0x07], std::uint8_t{0xAA});
    QCOMPARE(memory[0x00], std::uint8_t{0xBB});
    QCOMPARE(memory[0x08], std::uint8_t{0x08});
}

void SimI2cTest::busLinesInBitbangMode_data() {
    QTest::addColumn<bool>("pulledUp");
    QTest::addColumn<int>("pinByte");
    QTest::addColumn<int>("levels");
    QTest::newRow("pulled up") << true << 0x5F << 0x0C;
    QTest::newRow("no pull-ups") << false << 0x5F << 0x00;
    QTest::newRow("no pull-ups, the device's on without supplies") << false << 0xA0 << 0x00;
    QTest::newRow("no pull-ups, the device's on with the supplies") << false << 0xE0 << 0x0C;
}

void SimI2cTest::busLinesInBitbangMode() {
    QFETCH(bool, pulledUp);
    QFETCH(int, pinByte);
    QFETCH(int, levels);
    BusPirateModel model(StartState::Bitbang);
    std::string why;
    QVERIFY(model.attachI2cPart({0x50, "24C02", {}}, why));
    model.setI2cPulledUp(pulledUp);
    const std::string answer = feedAll(model, bytes({pinByte})).bytes;
    QCOMPARE(answer.size(), std::size_t{1});
    QCOMPARE(static_cast<std::uint8_t>(answer[0]) & 0x1F, levels);
}

void SimI2cTest::commandLineAttachesParts_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::newRow("two parts") << QStringList{"--i2c", "0x50=24C02", "--i2c=0x20=registers"} << "";
    QTest::newRow("no pull-ups") << QStringList{"--i2c-no-pull-ups"} << "";
    QTest::newRow("unknown kind") << QStringList{"--i2c", "0x50=24C03"}
                                  << "bad value for --i2c: '0x50=24C03' (unknown I2C part "
                                     "'24C03' (24C01 to 24C512, registers, repeated-start))";
    QTest::newRow("a 24C16 takes eight addresses")
        << QStringList{"--i2c", "0x50=24C16", "--i2c", "0x53=registers"}
        << "bad value for --i2c: '0x53=registers' (two I2C parts at address 83)";
    QTest::newRow("address too high") << QStringList{"--i2c", "0x80=24C02"}
                                      << "bad value for --i2c: '0x80=24C02' (an address 0x00 to "
                                         "0x7f)";
    QTest::newRow("no image") << QStringList{"--i2c", "0x50=24C02:/nonexistent/image"}
                              << "bad value for --i2c: '0x50=24C02:/nonexistent/image' (cannot "
                                 "read the image '/nonexistent/image')";
}

void SimI2cTest::commandLineAttachesParts() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    std::vector<std::string> args;
    for (const QString& argument : arguments)
        args.push_back(argument.toStdString());
    const SimCommandLineResult result = parseSimCommandLine(args);
    QCOMPARE(QString::fromStdString(result.error), error);
}

// A scan of one address is four bytes, within the buffer; a client that
// sends a fifth before the first transfer's answer overruns it, and the
// device then hears nothing more.
void SimI2cTest::moreThanFourBytesAheadOverrunsTheBuffer() {
    PtyDevice::Options options;
    options.start = StartState::Bitbang;
    options.i2cParts = {{0x50, "24C02", {}}};
    PtyDevice device(options);
    quorvane::serial::TBlockSerial ser;
    ser.Connect(device.portPath());
    ser.Config(115200, 8, 'N', 0, false, false);
    QCOMPARE(ser.LastError(), 0);
    const auto exchange = [&](const std::string& out, std::size_t answer) {
        for (const char c : out)
            ser.SendByte(static_cast<std::uint8_t>(c));
        std::string got;
        while (got.size() < answer) {
            const std::uint8_t byte = ser.RecvByte(500);
            if (ser.LastError() != 0)
                break;
            got.push_back(static_cast<char>(byte));
        }
        return got;
    };
    QCOMPARE(exchange(bytes({0x02}), 4), std::string("I2C1"));
    QCOMPARE(exchange(bytes({0x60}), 1), bytes({1})); // 5 kHz: 0.4 ms a bit
    QCOMPARE(exchange(bytes({0x02, 0x10, 0xA0, 0x03}), 4), bytes({1, 1, 0, 1}));
    QVERIFY(!device.state().overrun);
    // A start, and five bytes while it makes the start: the four that wait
    // are answered, the fifth is lost, and so is everything after.
    QCOMPARE(exchange(bytes({0x02, 0x10, 0xA0, 0x03, 0x02, 0x03}), 6), bytes({1, 1, 0, 1, 1}));
    QVERIFY(device.state().overrun);
    QCOMPARE(exchange(bytes({0x01}), 1), std::string());
}

QTEST_GUILESS_MAIN(SimI2cTest)
#include "tst_sim_i2c.moc"
