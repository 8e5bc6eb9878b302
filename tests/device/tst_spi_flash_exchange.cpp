// A flash job through the device's SPI mode: the exchange against the
// emulated device's model with a flash chip on its pins, every answer handed
// over in every split, never a transfer sent while an answer is still owed;
// and scripted answers for the device's error byte, a slip, extra bytes and
// silence, each ending with the device's mode known or marked lost.

#include "chips/spi_flash_job.h"
#include "device/device_state.h"
#include "device/spi_flash_exchange.h"
#include "sim/bus_pirate_model.h"
#include "sim/spi_flash_chip.h"
#include "tests/support/flash_jobs.h"

#include <QTest>

using namespace quorvane;
using chips::SpiFlashJob;
using device::DeviceMode;
using device::LongExchange;
using device::SpiFlashExchange;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::string)

using namespace quorvane::testing;

namespace {

// The emulated device in bitbang mode with a W25Q16 on its SPI pins.
struct Device {
    sim::SpiFlashChip chip{[] {
        sim::SpiFlashOptions options;
        options.model = "W25Q16";
        options.busyScale = 0.01;
        return options;
    }()};
    sim::BusPirateModel model{sim::StartState::Bitbang};
    Device() { model.attachSpiFlash(&chip); }

    std::string take(std::string_view bytes, Clock::time_point now) {
        std::string answer;
        for (const char byte : bytes) {
            model.setByteTime(now);
            for (const sim::Output& output : model.feed(static_cast<std::uint8_t>(byte)))
                answer += output.bytes;
        }
        return answer;
    }
};

// Runs the exchange against the device, handing its answers over `split`
// bytes at a time; `stopAfter` feeds asks it to stop. Fails the test when a
// transfer goes out while an answer is still owed, when the exchange awaits
// other than what the device still owes (the window looks for an answer by
// that count), or the exchange stalls.
void runAgainst(Device& device, SpiFlashExchange& exchange, std::size_t split,
                std::optional<int> stopAfter = {}) {
    Clock::time_point now{};
    std::string owed = device.take(exchange.start(now), now);
    for (int feeds = 0; !exchange.finished(); ++feeds) {
        if (owed.empty())
            QFAIL("the exchange waits for an answer the device does not owe");
        QCOMPARE(exchange.bytesAwaited(), owed.size());
        const std::string piece = owed.substr(0, split);
        owed.erase(0, piece.size());
        now += piece.size() * 87us; // the pieces come at the line's pace
        const std::string sent = exchange.feed(piece, now);
        if (!sent.empty() && !owed.empty())
            QFAIL("sent ahead of the device's answer: its receive buffer would overrun");
        if (stopAfter && feeds == *stopAfter)
            QVERIFY(exchange.stop(now).empty()); // the transfer under way is never cut short
        owed += device.take(sent, now);
        QVERIFY(feeds < 1'000'000);
    }
    QVERIFY(owed.empty());
}

DeviceMode settledMode(const SpiFlashExchange& exchange) {
    device::DeviceState state;
    state.enteredBitbang(DeviceMode::TextTerminal);
    exchange.settle(state);
    return state.mode();
}

// The bytes the exchange starts with, up to its first write-then-read.
std::string entryAndSettings(SpiFlashExchange& exchange, Clock::time_point now) {
    std::string sent = exchange.start(now);
    for (const char* answer : {"SPI1", "\x01", "\x01", "\x01"})
        sent += exchange.feed(answer, now);
    return sent;
}

} // namespace

class TestSpiFlashExchange : public QObject {
    Q_OBJECT

private slots:
    void framing_data() {
        QTest::addColumn<int>("split");
        for (const int split : {1, 2, 3, 4, 5, 7, 64, 100'000})
            QTest::addRow("%d bytes a piece", split) << split;
    }
    // Entry, settings, every transfer and the exit, whatever the pieces.
    void framing() {
        QFETCH(int, split);
        Device device;
        const std::string image = flashPattern(10'000);
        std::copy(image.begin(), image.end(),
                  const_cast<std::uint8_t*>(device.chip.memory().data()) + 0x100);
        std::string read;
        SpiFlashJob job(flashRange(SpiFlashJob::Kind::Read, 0x100, image.size()),
                        [&](std::uint64_t, std::string_view bytes) {
                            read += bytes;
                            return true;
                        });
        SpiFlashExchange exchange(job, {});
        runAgainst(device, exchange, static_cast<std::size_t>(split));
        QCOMPARE(exchange.progress(), LongExchange::Progress::Done);
        QCOMPARE(job.state(), SpiFlashJob::State::Done);
        QCOMPARE(read, image);
        QCOMPARE(device.model.state().mode, sim::DeviceMode::Bitbang);
        QCOMPARE(settledMode(exchange), DeviceMode::Bitbang);
    }

    void settingsBytes_data() {
        QTest::addColumn<int>("speed");
        QTest::addColumn<bool>("power");
        QTest::addColumn<bool>("pullUps");
        QTest::addColumn<std::string>("sent");
        QTest::newRow("4 MHz, nothing on")
            << 6 << false << false << std::string("\x01\x66\x8A\x41");
        QTest::newRow("8 MHz, supplies") << 7 << true << false << std::string("\x01\x67\x8A\x49");
        QTest::newRow("30 kHz, both") << 0 << true << true << std::string("\x01\x60\x8A\x4D", 4);
    }
    void settingsBytes() {
        QFETCH(int, speed);
        QFETCH(bool, power);
        QFETCH(bool, pullUps);
        QFETCH(std::string, sent);
        SpiFlashJob job({});
        device::SpiSettings settings;
        settings.speed = static_cast<std::uint8_t>(speed);
        settings.power = power;
        settings.pullUps = pullUps;
        SpiFlashExchange exchange(job, settings);
        const std::string all = entryAndSettings(exchange, {});
        QCOMPARE(all.substr(0, 4), sent);
        QCOMPARE(all.substr(4), std::string("\x04\x00\x01\x00\x03\x9F", 6));
    }

    void writeThrough_data() {
        QTest::addColumn<int>("split");
        for (const int split : {1, 2, 3, 5, 100'000})
            QTest::addRow("%d bytes a piece", split) << split;
    }
    // Busy polls take the write enable along: its four bytes and answers
    // split anyhow, and the chip still takes every page.
    void writeThrough() {
        QFETCH(int, split);
        Device device;
        const std::string image = flashPattern(6000);
        SpiFlashJob job(flashRange(SpiFlashJob::Kind::Write, 0x3000, image.size()), {},
                        [&](std::uint64_t offset, std::size_t length, std::string& bytes) {
                            bytes = image.substr(offset, length);
                            return true;
                        });
        SpiFlashExchange exchange(job, {});
        runAgainst(device, exchange, static_cast<std::size_t>(split));
        QCOMPARE(job.state(), SpiFlashJob::State::Done);
        QCOMPARE(exchange.progress(), LongExchange::Progress::Done);
        const auto& memory = device.chip.memory();
        QCOMPARE(std::string(memory.begin() + 0x3000, memory.begin() + 0x3000 + 6000), image);
    }

    // A stop mid-read: the transfer under way completes, the mode is left.
    void stopMidRead() {
        Device device;
        SpiFlashJob job(flashRange(SpiFlashJob::Kind::Read, 0, 64 * 1024),
                        [](std::uint64_t, std::string_view) { return true; });
        SpiFlashExchange exchange(job, {});
        runAgainst(device, exchange, 512, 30);
        QCOMPARE(exchange.progress(), LongExchange::Progress::Done);
        QCOMPARE(job.state(), SpiFlashJob::State::Stopped);
        QVERIFY(job.bytesDone() > 0 && job.bytesDone() < 64 * 1024);
        QCOMPARE(job.bytesDone() % chips::FlashReadChunk, std::uint64_t{0});
        QCOMPARE(settledMode(exchange), DeviceMode::Bitbang);
    }

    // The host goes away mid-job: the 0x00 that leaves the mode goes behind
    // what is under way, and the device, left alone, ends back in bitbang
    // mode; the mode stays unknown to the host that saw none of it.
    void abandonLeavesTheModeBehindTheTransfer_data() {
        QTest::addColumn<int>("feeds"); // pieces of answers taken before
        QTest::newRow("entering") << 0;
        QTest::newRow("configuring") << 1;
        QTest::newRow("mid-read") << 8;
    }
    void abandonLeavesTheModeBehindTheTransfer() {
        QFETCH(int, feeds);
        Device device;
        SpiFlashJob job(flashRange(SpiFlashJob::Kind::Read, 0, 64 * 1024),
                        [](std::uint64_t, std::string_view) { return true; });
        SpiFlashExchange exchange(job, {});
        Clock::time_point now{};
        std::string owed = device.take(exchange.start(now), now);
        for (int i = 0; i < feeds; ++i) {
            const std::string piece = owed.substr(0, 512);
            owed.erase(0, piece.size());
            now += piece.size() * 87us;
            owed += device.take(exchange.feed(piece, now), now);
        }
        QVERIFY(!exchange.finished());
        QVERIFY(!owed.empty()); // an answer is under way
        const LongExchange::Abandoned left = exchange.abandon(now);
        QCOMPARE(left.send, std::string(1, '\0'));
        QVERIFY(left.settledBy > now);
        owed += device.take(left.send, now);
        QVERIFY(owed.ends_with("BBIO1"));
        QCOMPARE(device.model.state().mode, sim::DeviceMode::Bitbang);
        QVERIFY(exchange.abandon(now).send.empty()); // once
        QCOMPARE(settledMode(exchange), DeviceMode::Unknown);
    }

    // Answers that are not the write-then-read's: the device's error byte, a
    // slip, too many bytes. The mode is left with 0x00 and "BBIO1" sought
    // among what still comes; without it the mode is lost.
    void badAnswers_data() {
        QTest::addColumn<std::string>("answer");
        QTest::addColumn<std::string>("after");
        QTest::addColumn<int>("mode");
        QTest::newRow("error byte") << std::string(1, '\0') << std::string("BBIO1")
                                    << static_cast<int>(DeviceMode::Bitbang);
        QTest::newRow("slip") << std::string("\x02\xEF\x40\x17") << std::string("xBBIO1")
                              << static_cast<int>(DeviceMode::Bitbang);
        QTest::newRow("extra bytes") << std::string("\x01\xEF\x40\x17\x55") << std::string("BBIO1")
                                     << static_cast<int>(DeviceMode::Bitbang);
        QTest::newRow("error byte, no way back") << std::string(1, '\0') << std::string("\x01\x01")
                                                 << static_cast<int>(DeviceMode::Unknown);
    }
    void badAnswers() {
        QFETCH(std::string, answer);
        QFETCH(std::string, after);
        QFETCH(int, mode);
        SpiFlashJob job({});
        SpiFlashExchange exchange(job, {});
        Clock::time_point now{};
        static_cast<void>(entryAndSettings(exchange, now));
        QCOMPARE(exchange.feed(answer, now), std::string(1, '\0'));
        QCOMPARE(exchange.outcome().reply, device::Outcome::Reply::Wrong);
        static_cast<void>(exchange.feed(after, now));
        if (!exchange.finished())
            static_cast<void>(exchange.feed({}, now + 60s));
        QCOMPARE(exchange.progress(), LongExchange::Progress::Failed);
        QCOMPARE(static_cast<int>(settledMode(exchange)), mode);
    }

    // A device that stops answering mid-transfer: failed once its patience
    // is out, the mode lost.
    void silence() {
        SpiFlashJob job(flashRange(SpiFlashJob::Kind::Read, 0, 4096),
                        [](std::uint64_t, std::string_view) { return true; });
        SpiFlashExchange exchange(job, {});
        Clock::time_point now{};
        static_cast<void>(entryAndSettings(exchange, now));
        static_cast<void>(exchange.feed("\x01\xEF", now));
        static_cast<void>(exchange.feed({}, now + 1500ms));
        QVERIFY(!exchange.finished());
        static_cast<void>(exchange.feed({}, now + 5s));
        QCOMPARE(exchange.progress(), LongExchange::Progress::Failed);
        QCOMPARE(exchange.outcome().reply, device::Outcome::Reply::Missing);
        QCOMPARE(settledMode(exchange), DeviceMode::Unknown);
    }

    void wrongModeName() {
        SpiFlashJob job({});
        SpiFlashExchange exchange(job, {});
        static_cast<void>(exchange.start({}));
        static_cast<void>(exchange.feed("BBIO", {}));
        QCOMPARE(exchange.progress(), LongExchange::Progress::Failed);
        QCOMPARE(settledMode(exchange), DeviceMode::Unknown);
    }

    void speeds() {
        for (std::uint8_t setting = 0; setting < 8; ++setting)
            QCOMPARE(device::parseSpiSpeed(device::spiSpeedName(setting)),
                     std::optional<std::uint8_t>{setting});
        QCOMPARE(device::parseSpiSpeed("3M"), std::nullopt);
        QCOMPARE(device::spiSpeedHertz(7), 8'000'000U);
    }

    // A read's transfer fits the time a stop may wait for it.
    void readChunks_data() {
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("chunk");
        QTest::newRow("4 MHz at 115200: 4 KiB, 0.37 s") << 6 << 115200 << 4096;
        QTest::newRow("125 kHz at 115200: 2304 bytes") << 1 << 115200 << 2304;
        QTest::newRow("30 kHz: 1 KiB") << 0 << 115200 << 1024;
        QTest::newRow("8 MHz at 2 Mbaud: 4 KiB") << 7 << 2'000'000 << 4096;
    }
    void readChunks() {
        QFETCH(int, speed);
        QFETCH(int, baud);
        QFETCH(int, chunk);
        device::SpiSettings settings;
        settings.speed = static_cast<std::uint8_t>(speed);
        settings.lineBaud = static_cast<std::uint32_t>(baud);
        QCOMPARE(device::readChunkWithin(settings, 380ms), static_cast<std::size_t>(chunk));
    }
};

QTEST_GUILESS_MAIN(TestSpiFlashExchange)
#include "tst_spi_flash_exchange.moc"
