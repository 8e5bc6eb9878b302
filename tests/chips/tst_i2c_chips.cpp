// The I2C jobs of chips/ against the parts of the emulated device's bus, each
// transfer carried as the bus sees it: start, the address, the bytes, a stop
// (or a repeated start), on a time line that moves on with every transfer.

#include "chips/i2c_eeprom.h"
#include "chips/i2c_registers.h"
#include "chips/i2c_scan.h"
#include "sim/i2c_parts.h"

#include <QTest>
#include <random>

using namespace quorvane;
using chips::Bytes;
using chips::I2cResult;
using chips::I2cTransfer;

// Lets Bytes be a column type: QFETCH takes each cell out of a QVariant, which needs the type
// declared to the meta-type system.
Q_DECLARE_METATYPE(chips::Bytes)

namespace {

// Runs a job's transfers against emulated parts with no device in between. The tests read its
// public members afterwards: the transfer count, and the parts' contents through the bus.
class PartCarrier final : public chips::I2cCarrier {
public:
    // A part the bus will not take ends the program through qFatal, so no test goes on with a bus
    // that lacks one of its parts.
    explicit PartCarrier(std::vector<sim::I2cPartSpec> parts,
                         std::chrono::microseconds perTransfer = std::chrono::microseconds{1000}) {
        for (const sim::I2cPartSpec& part : parts) {
            std::string why;
            if (!bus.attach(part, why))
                qFatal("%s", why.c_str());
        }
        step = perTransfer;
    }

    // The write phase comes first, then the read phase under a start of its own. Both phases see
    // the same instant, as the clock moves only once per transfer, before the first start.
    I2cResult carry(const I2cTransfer& transfer) override {
        ++transfers;
        now += step;
        I2cResult result;
        // The 7-bit address sits in the upper bits and bit 0 gives the direction: 0x50 goes out as
        // 0xA0 for writing and as 0xA1 for reading.
        const auto address = static_cast<std::uint8_t>(transfer.address << 1);
        bus.start(now);
        // A transfer with nothing to write and nothing to read also comes in here. It sends the
        // address alone and stops, which tells whether a part answers there.
        if (!transfer.write.empty() || transfer.read == 0) {
            if (!bus.write(address, now))
                return refused(I2cResult::Ack::AddressNack, 0);
            // The index of a refused byte counts from 0 and leaves out the address, so the first
            // data byte is 0.
            for (std::size_t i = 0; i < transfer.write.size(); ++i)
                if (!bus.write(transfer.write[i], now))
                    return refused(I2cResult::Ack::DataNack, i);
            if (transfer.read == 0) {
                bus.stop(now);
                return result;
            }
            // Without a repeated start the part sees a stop between the two phases, and a part
            // that drops its register pointer at a stop then reads from elsewhere.
            if (!transfer.repeatedStart)
                bus.stop(now);
            bus.start(now);
        }
        // The read phase addresses the part afresh, so it can be refused here even after its
        // written bytes were taken. That is reported as an address refusal too.
        if (!bus.write(static_cast<std::uint8_t>(address | 1), now))
            return refused(I2cResult::Ack::AddressNack, 0);
        for (std::size_t i = 0; i < transfer.read; ++i)
            result.data.push_back(bus.read());
        bus.stop(now);
        return result;
    }

    // Sends the stop before reporting, so a refused transfer leaves the bus free for the next one.
    // The result carries no data.
    I2cResult refused(I2cResult::Ack ack, std::size_t byte) {
        bus.stop(now);
        return I2cResult{ack, byte, {}};
    }

    sim::I2cBus bus;
    // Virtual time, advanced by step in carry() and by nothing else, so write cycles last the same
    // number of transfers on every run.
    sim::I2cClock::time_point now{};
    std::chrono::microseconds step{};
    int transfers = 0;
};

// A fixed seed gives the same bytes on every run and platform, since the standard fixes the
// sequence of mt19937; the cast keeps the low eight bits of each number.
Bytes randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

} // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data supplies the rows for
// the slot of the same name.
class TestI2cChips : public QObject {
    Q_OBJECT

private slots:
    void scanFindsTheAnsweringAddresses();
    void scanGridIsI2cdetects();
    void geometryOfEachPart_data();
    void geometryOfEachPart();
    void sizesParsed_data();
    void sizesParsed();
    void eepromReadsTheWholePart_data();
    void eepromReadsTheWholePart();
    void eepromWriteFillsEveryPage_data();
    void eepromWriteFillsEveryPage();
    void eepromWriteGivesUpOnAPartThatStaysBusy();
    void verifyNamesTheFirstDifference();
    void registerReadNeedsRepeatedStartWhereThePartDoes();
    void refusalsNameAddressOrByte_data();
    void refusalsNameAddressOrByte();
};

void TestI2cChips::scanFindsTheAnsweringAddresses() {
    // The 24C08 holds 1024 bytes in four blocks of 256, each with an address of its own, so one
    // part at 0x54 answers at 0x54 to 0x57.
    PartCarrier carrier({{0x20, "registers", {}}, {0x54, "24C08", {}}, {0x77, "24C02", {}}});
    chips::I2cScan scan;
    QVERIFY(chips::runJob(scan, carrier));
    // The default range runs from 0x08 to 0x77, both included, which makes 112 transfers.
    QCOMPARE(carrier.transfers, 0x77 - 0x08 + 1); // one transfer an address, none more
    chips::AddressSet expected;
    for (const unsigned address : {0x20u, 0x54u, 0x55u, 0x56u, 0x57u, 0x77u})
        expected.set(address);
    QCOMPARE(scan.answering(), expected);
    QCOMPARE(scan.done(), scan.total());
}

void TestI2cChips::scanGridIsI2cdetects() {
    chips::AddressSet answering;
    answering.set(0x08);
    answering.set(0x50);
    // Lies above 0x77, so it must not show in the grid of the usual range; only the full range
    // further down prints it as 7f.
    answering.set(0x7F);
    const std::string usual = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
                              "00:                         08 -- -- -- -- -- -- -- \n"
                              "10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
                              "20: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
                              "30: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
                              "40: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
                              "50: 50 -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
                              "60: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
                              "70: -- -- -- -- -- -- -- --                         \n";
    // Addresses outside the range are printed as blanks, not as dashes, so the columns stay in
    // line. The trailing spaces are part of the expected text.
    QCOMPARE(chips::scanGrid(answering, 0x08, 0x77), usual);
    const std::string all = chips::scanGrid(answering, 0x00, 0x7F);
    QVERIFY(all.find("00: -- -- -- -- -- -- -- -- 08 --") != std::string::npos);
    QVERIFY(all.find("70: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- 7f \n") !=
            std::string::npos);
}

void TestI2cChips::geometryOfEachPart_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("addressBytes");
    QTest::addColumn<int>("memoryAddress");
    QTest::addColumn<int>("deviceAddress");
    QTest::addColumn<Bytes>("sent");
    QTest::newRow("24C01") << 128 << "24C01" << 8 << 1 << 0x7F << 0x50 << Bytes{0x7F};
    QTest::newRow("24C02") << 256 << "24C02" << 8 << 1 << 0xFF << 0x50 << Bytes{0xFF};
    // Small parts take one address byte, and the bits above it go into the device address: 0x1A5
    // is block 1, offset 0xA5, so the part is addressed at 0x51 and sent 0xA5.
    QTest::newRow("24C04 block 1") << 512 << "24C04" << 16 << 1 << 0x1A5 << 0x51 << Bytes{0xA5};
    QTest::newRow("24C08 block 3") << 1024 << "24C08" << 16 << 1 << 0x3FF << 0x53 << Bytes{0xFF};
    // The largest part with one address byte: 0x712 is block 7, offset 0x12, which gives 0x57, the
    // last of its eight addresses.
    QTest::newRow("24C16 block 7") << 2048 << "24C16" << 16 << 1 << 0x712 << 0x57 << Bytes{0x12};
    // From here on two address bytes are sent, the high one first, and the device address stays at
    // 0x50 wherever the memory address lies.
    QTest::newRow("24C32") << 4096 << "24C32" << 32 << 2 << 0xABC << 0x50 << Bytes{0x0A, 0xBC};
    QTest::newRow("24C64") << 8192 << "24C64" << 32 << 2 << 0x1FFF << 0x50 << Bytes{0x1F, 0xFF};
    QTest::newRow("24C128") << 16384 << "24C128" << 64 << 2 << 0x3000 << 0x50 << Bytes{0x30, 0x00};
    QTest::newRow("24C256") << 32768 << "24C256" << 64 << 2 << 0x7FC0 << 0x50 << Bytes{0x7F, 0xC0};
    QTest::newRow("24C512") << 65536 << "24C512" << 128 << 2 << 0xFF80 << 0x50 << Bytes{0xFF, 0x80};
}

void TestI2cChips::geometryOfEachPart() {
    QFETCH(int, size);
    QFETCH(QString, name);
    QFETCH(int, page);
    QFETCH(int, addressBytes);
    QFETCH(int, memoryAddress);
    QFETCH(int, deviceAddress);
    QFETCH(Bytes, sent);
    const auto geometry = chips::EepromGeometry::forSize(static_cast<std::size_t>(size));
    QVERIFY(geometry);
    QCOMPARE(QString::fromStdString(geometry->name()), name);
    QCOMPARE(geometry->pageSize, static_cast<std::size_t>(page));
    QCOMPARE(geometry->addressBytes, addressBytes);
    const auto at = static_cast<std::size_t>(memoryAddress);
    QCOMPARE(int{geometry->deviceAddress(0x50, at)}, deviceAddress);
    QCOMPARE(geometry->addressBytesFor(at), sent);
}

void TestI2cChips::sizesParsed_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size"); // 0: refused
    QTest::newRow("part name") << "24C256" << 32768;
    // Part names are taken in lower case as well.
    QTest::newRow("small part name") << "24c02" << 256;
    QTest::newRow("bytes") << "2048" << 2048;
    QTest::newRow("K") << "64K" << 65536;
    QTest::newRow("KiB") << "32KiB" << 32768;
    QTest::newRow("k") << "4k" << 4096;
    QTest::newRow("no such part") << "24C1024" << 0;
    // A plain number is taken only if it is the size of a part, and 3000 lies between 2048 and
    // 4096.
    QTest::newRow("odd size") << "3000" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("junk") << "32Kb" << 0;
}

void TestI2cChips::sizesParsed() {
    QFETCH(QString, text);
    QFETCH(int, size);
    const auto geometry = chips::EepromGeometry::parse(text.toStdString());
    // A refused text yields no geometry, which is mapped to 0 to match the table.
    QCOMPARE(geometry ? static_cast<int>(geometry->size) : 0, size);
}

void TestI2cChips::eepromReadsTheWholePart_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("chunk");
    // The chunk is larger than the part, so the read has to be cut to its 256 bytes.
    QTest::newRow("24C02 in one") << "24C02" << 4096;
    // 1000 is no multiple of the 256-byte block, so chunk borders and block borders fall in
    // different places, and each block needs its own device address.
    QTest::newRow("24C16 across its blocks") << "24C16" << 1000;
    // 32768 is no multiple of 700: after 46 whole chunks 568 bytes are left, so the last read is a
    // short one.
    QTest::newRow("24C256 in odd chunks") << "24C256" << 700;
    QTest::newRow("24C512") << "24C512" << 4096;
}

void TestI2cChips::eepromReadsTheWholePart() {
    QFETCH(QString, kind);
    QFETCH(int, chunk);
    const auto geometry = chips::EepromGeometry::parse(kind.toStdString());
    QVERIFY(geometry);
    const Bytes image = randomBytes(geometry->size, 7);
    // The part starts out holding the image, so this test does not depend on the write job.
    PartCarrier carrier({{0x50, kind.toStdString(), image}});
    chips::EepromRead read(*geometry, 0x50, static_cast<std::size_t>(chunk));
    QVERIFY2(chips::runJob(read, carrier), read.failure().c_str());
    QVERIFY(read.data() == image);
}

void TestI2cChips::eepromWriteFillsEveryPage_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("24C01") << "24C01";
    QTest::newRow("24C02") << "24C02";
    QTest::newRow("24C16") << "24C16";
    QTest::newRow("24C64") << "24C64";
    QTest::newRow("24C256") << "24C256";
    QTest::newRow("24C512") << "24C512";
}

void TestI2cChips::eepromWriteFillsEveryPage() {
    QFETCH(QString, kind);
    const auto geometry = chips::EepromGeometry::parse(kind.toStdString());
    QVERIFY(geometry);
    const Bytes image = randomBytes(geometry->size, 11);
    // A millisecond a transfer: each write cycle (5 ms) takes a few polls.
    PartCarrier carrier({{0x50, kind.toStdString(), {}}});
    chips::EepromWrite write(*geometry, 0x50, 1024, image);
    QVERIFY2(chips::runJob(write, carrier), write.failure().c_str());
    // Looks into the part itself rather than reading back through a job, so a fault shared by
    // reading and writing could not hide.
    QVERIFY(carrier.bus.partAt(0x50)->contents() == image);
    const std::size_t pages = geometry->size / geometry->pageSize;
    // With the clock moving 1 ms before each transfer, the fifth poll after a page is the first to
    // come 5 ms later and be answered. A 24C02 has 256 / 8 = 32 pages, so 160 polls.
    QCOMPARE(write.polls(), static_cast<int>(pages) * 5);
    QCOMPARE(write.done(), write.total());
}

void TestI2cChips::eepromWriteGivesUpOnAPartThatStaysBusy() {
    const auto geometry = chips::EepromGeometry::forSize(256);
    // Time stands still: the first write cycle never ends.
    PartCarrier carrier({{0x50, "24C02", {}}}, std::chrono::microseconds{0});
    // The last argument is the number of polls the job may spend on one write cycle; it comes back
    // as 30 in the count and in the message.
    chips::EepromWrite write(*geometry, 0x50, 256, randomBytes(256, 3), 30);
    QVERIFY(!chips::runJob(write, carrier));
    QCOMPARE(write.polls(), 30);
    QCOMPARE(write.failure(),
             std::string("the part at 0x50 did not end its write cycle at 0x0000 (30 polls)"));
}

void TestI2cChips::verifyNamesTheFirstDifference() {
    Bytes image = randomBytes(4096, 5);
    PartCarrier carrier({{0x50, "24C32", image}});
    const auto geometry = chips::EepromGeometry::forSize(4096);
    chips::EepromVerify same(*geometry, 0x50, 512, image);
    QVERIFY(chips::runJob(same, carrier));
    // XOR with a nonzero value changes the byte whatever the random image holds there, so there
    // are two differences for certain.
    image[0x123] = static_cast<std::uint8_t>(image[0x123] ^ 0xFF);
    // 0x123 lies in the first 512 bytes and 0xF00 in the last, so the count of 2 shows that the
    // comparison goes on past the first difference.
    image[0xF00] = static_cast<std::uint8_t>(image[0xF00] ^ 0x01);
    chips::EepromVerify changed(*geometry, 0x50, 512, image);
    QVERIFY(!chips::runJob(changed, carrier));
    QCOMPARE(changed.differences(), std::size_t{2});
    // The value read depends on the random image, so the text is checked only up to that point.
    QVERIFY2(changed.failure().starts_with("2 bytes differ, the first at 0x0123: it reads 0x"),
             changed.failure().c_str());
}

void TestI2cChips::registerReadNeedsRepeatedStartWhereThePartDoes() {
    PartCarrier carrier({{0x20, "registers", {}}, {0x48, "repeated-start", {}}});
    auto plain = chips::registerRead(0x20, 0x10, 4, false);
    QVERIFY(chips::runJob(plain, carrier));
    // On this part an untouched register reads as its own number, so the data shows at which
    // register the read began.
    QCOMPARE(plain.data(), (Bytes{0x10, 0x11, 0x12, 0x13}));
    // The part that forgets its pointer at a stop reads from register 0 after one.
    auto stopped = chips::registerRead(0x48, 0x10, 2, false);
    QVERIFY(chips::runJob(stopped, carrier));
    QCOMPARE(stopped.data(), (Bytes{0xA0, 0xA1}));
    auto repeated = chips::registerRead(0x48, 0x10, 2, true);
    QVERIFY(chips::runJob(repeated, carrier));
    // The same read as before except for the repeated start: the pointer 0x10 survives, and the
    // data starts at 0xB0 instead of 0xA0.
    QCOMPARE(repeated.data(), (Bytes{0xB0, 0xB1}));
    auto set = chips::registerWrite(0x20, 0x80, {0xDE, 0xAD});
    QVERIFY(chips::runJob(set, carrier));
    // The register number moves on with each byte: 0xDE goes to 0x80 and 0xAD to 0x81.
    QCOMPARE(carrier.bus.partAt(0x20)->contents()[0x81], std::uint8_t{0xAD});
}

void TestI2cChips::refusalsNameAddressOrByte_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<QString>("failure");
    QTest::newRow("nobody there") << 0x21 << Bytes{0x00, 0x01}
                                  << "0x21 did not acknowledge its address";
    // The first byte only selects register 0xFD and is taken; the value for it is the second byte,
    // which is refused. The message counts from 1.
    QTest::newRow("read-only register")
        << 0x20 << Bytes{0xFD, 0x01}
        << "0x20 did not acknowledge byte 2 of 2 written after its address (0x01)";
    // 0xFB selects the register, 0x01 and 0x02 go into 0xFB and 0xFC, and 0x03 reaches 0xFD, so
    // the refusal falls on the fourth byte.
    QTest::newRow("into the read-only ones")
        << 0x20 << Bytes{0xFB, 0x01, 0x02, 0x03}
        << "0x20 did not acknowledge byte 4 of 4 written after its address (0x03)";
}

void TestI2cChips::refusalsNameAddressOrByte() {
    QFETCH(int, address);
    QFETCH(Bytes, bytes);
    QFETCH(QString, failure);
    PartCarrier carrier({{0x20, "registers", {}}});
    auto write = chips::plainWrite(static_cast<std::uint8_t>(address), bytes);
    QVERIFY(!chips::runJob(write, carrier));
    QCOMPARE(QString::fromStdString(write.failure()), failure);
    // Tells that the job ended because a part refused, which holds for an address and for a data
    // byte alike.
    QVERIFY(write.refused());
}

QTEST_GUILESS_MAIN(TestI2cChips)
#include "tst_i2c_chips.moc"
