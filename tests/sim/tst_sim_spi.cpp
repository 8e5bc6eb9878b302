// The emulated device's SPI mode: the write-then-read answered only after its
// transfer, which takes each byte's clocks plus the device's loop at the
// chosen speed, and read nothing from the line meanwhile; lengths past 4096
// refused at once; an overrun kept by the binary modes alone. (PtyDevice's
// receive buffer: tst_sim_pty.)

#include "sim/bus_pirate_model.h"
#include "sim/spi_flash_chip.h"
#include "tests/support/qtest_printers.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace quorvane::sim;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(StartState)

namespace {

std::string feedAll(BusPirateModel& model, std::string_view bytes,
                    std::chrono::microseconds* lastDelay = nullptr) {
    std::string answer;
    for (const char byte : bytes) {
        for (const Output& output : model.feed(static_cast<std::uint8_t>(byte))) {
            answer += output.bytes;
            if (lastDelay != nullptr)
                *lastDelay = output.delay;
        }
    }
    return answer;
}

} // namespace

class TestSimSpi : public QObject {
    Q_OBJECT

private slots:
    void transfers_data() {
        QTest::addColumn<std::string>("setup");
        QTest::addColumn<std::string>("command");
        QTest::addColumn<std::string>("answer");
        QTest::addColumn<qint64>("microseconds");
        // 125 kHz on entry: 64 us of clocks and 1 us of loop a byte.
        QTest::newRow("JEDEC ID at 125 kHz")
            << std::string{} << std::string("\x04\x00\x01\x00\x03\x9F", 6)
            << std::string("\x01\xEF\x40\x17") << qint64{4 * 65};
        QTest::newRow("JEDEC ID at 8 MHz")
            << std::string("\x67") << std::string("\x04\x00\x01\x00\x03\x9F", 6)
            << std::string("\x01\xEF\x40\x17") << qint64{4 * 2};
        QTest::newRow("status read without CS, chip not selected")
            << std::string("\x67") << std::string("\x05\x00\x01\x00\x01\x05", 6)
            << std::string("\x01\xFF") << qint64{2 * 2};
        QTest::newRow("lengths past 4096 refused at once")
            << std::string{} << std::string("\x04\x10\x01\x00\x00", 5) << std::string(1, '\0')
            << qint64{0};
        QTest::newRow("a speed setting")
            << std::string{} << std::string("\x63") << std::string("\x01") << qint64{0};
        QTest::newRow("unknown command")
            << std::string{} << std::string("\x0E") << std::string(1, '\0') << qint64{0};
    }
    void transfers() {
        QFETCH(std::string, setup);
        QFETCH(std::string, command);
        QFETCH(std::string, answer);
        QFETCH(qint64, microseconds);
        SpiFlashOptions options;
        SpiFlashChip chip(options);
        BusPirateModel model(StartState::Bitbang);
        model.attachSpiFlash(&chip);
        QCOMPARE(feedAll(model, "\x01"), std::string("SPI1"));
        feedAll(model, setup);
        std::chrono::microseconds delay{-1};
        QCOMPARE(feedAll(model, command, &delay), answer);
        QCOMPARE(qint64{delay.count()}, microseconds);
        QCOMPARE(qint64{model.readsNothingFor().count()}, microseconds);
        QVERIFY(!model.awaitingData());
        QCOMPARE(feedAll(model, std::string(1, '\0')), std::string("BBIO1"));
    }

    // Data bytes of a write-then-read are data, 0x00 included.
    void zerosAsData() {
        SpiFlashChip chip(SpiFlashOptions{});
        BusPirateModel model(StartState::Bitbang);
        model.attachSpiFlash(&chip);
        feedAll(model, "\x01");
        feedAll(model, std::string("\x04\x00\x05\x00\x02\x03\x00\x00\x00", 9));
        QVERIFY(model.awaitingData());
        QCOMPARE(feedAll(model, std::string(1, '\0')), std::string("\x01\xFF\xFF"));
        QCOMPARE(model.state().mode, DeviceMode::Spi);
    }

    // The text terminal clears an overrun and goes on; a binary mode stays
    // deaf (PtyDevice takes no byte after it) and reports it.
    void overrunKeptInBinaryModes_data() {
        QTest::addColumn<StartState>("start");
        QTest::addColumn<std::string>("entry");
        QTest::addColumn<bool>("kept");
        QTest::newRow("text terminal") << StartState::TextTerminal << std::string{} << false;
        QTest::newRow("bitbang") << StartState::Bitbang << std::string{} << true;
        QTest::newRow("SPI") << StartState::Bitbang << std::string("\x01") << true;
    }
    void overrunKeptInBinaryModes() {
        QFETCH(StartState, start);
        QFETCH(std::string, entry);
        QFETCH(bool, kept);
        BusPirateModel model(start);
        feedAll(model, entry);
        model.overrun();
        QCOMPARE(model.state().overrun, kept);
        QCOMPARE(stateReport(model.state()).ends_with(" overrun"), kept);
    }

    // What the chip keeps: protection refuses a program, a busy chip ignores
    // all but the status read, and the image written back whole.
    void chipImage() {
        const QString path = QDir::temp().filePath("quorvane-tst-sim-spi.bin");
        QFile::remove(path);
        {
            QFile image(path);
            QVERIFY(image.open(QIODevice::WriteOnly));
            image.write(QByteArray(300, 'a'));
        }
        SpiFlashOptions options;
        options.model = "W25Q16";
        options.imagePath = path.toStdString();
        options.writeBack = true;
        SpiFlashChip chip(options);
        QCOMPARE(chip.memory()[299], std::uint8_t{'a'});
        QCOMPARE(chip.memory()[300], std::uint8_t{0xFF});
        const SpiFlashChip::TimePoint t0{};
        const auto command = [&](std::string bytes, SpiFlashChip::TimePoint at) {
            chip.select(at);
            for (const char byte : bytes)
                chip.exchange(static_cast<std::uint8_t>(byte), at);
            chip.deselect(at);
        };
        command("\x06", t0);
        command(std::string("\x20\x00\x00\x00", 4), t0);
        QVERIFY(chip.busy(t0 + 1ms));
        command(std::string("\x06", 1), t0 + 1ms);
        QCOMPARE(chip.status(t0 + 1ms) & 0x03, 0x01); // busy: write enable ignored
        QVERIFY(!chip.busy(t0 + 46ms));
        QCOMPARE(chip.memory()[0], std::uint8_t{0xFF});
        QVERIFY(chip.flush());
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.size(), qint64{2 << 20});
        QCOMPARE(written.read(1), QByteArray(1, '\xFF'));
        QFile::remove(path);
    }
};

QTEST_GUILESS_MAIN(TestSimSpi)
#include "tst_sim_spi.moc"
