// The SPI flash logic: JEDEC ID and SFDP parsing, the table of parts, the
// erase and program plan, and whole jobs run against the emulated device's
// flash chip alone, each transfer carried straight to its pins on a virtual
// time line.

#include "chips/spi_flash_job.h"
#include "sim/spi_flash_chip.h"
#include "tests/support/flash_jobs.h"

#include <QTest>
#include <optional>

using namespace quorvane::chips;
using quorvane::sim::SpiFlashChip;
using quorvane::sim::SpiFlashOptions;
using namespace std::chrono_literals;

// A std::string column can hold binary tables with 0x00 in them, because it carries its own
// length.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(SpiFlashJob::Failure)

using namespace quorvane::testing;

namespace {

// Lays each value out with its low byte first, as SFDP stores its DWORDs: 0xFFF920E5 becomes E5 20
// F9 FF.
std::string dwords(std::initializer_list<std::uint32_t> values) {
    std::string bytes;
    for (const std::uint32_t value : values)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
    return bytes;
}

// Carries each transfer to the chip's pins: CS low, the bytes written, the
// bytes read (0xFF sent), CS high; then the virtual time moves on.
struct Pins {
    // Empty stands for a board with no chip; carry() then answers every read from floating.
    // memory() needs a chip to be there.
    std::optional<SpiFlashChip> chip;
    std::uint8_t floating = 0xFF; // what MISO reads without a chip
    SpiFlashChip::TimePoint now{};
    std::chrono::microseconds perTransfer{200};
    // Counts over every job run on these pins, not per job. run() compares its stop point with
    // this total.
    std::uint64_t transfers = 0;
    std::uint64_t enablesAlone = 0;  // write enables in a transfer of their own
    std::uint64_t commandsAlong = 0; // commands taken along by a transfer

    explicit Pins(std::optional<SpiFlashOptions> options) {
        if (options)
            chip.emplace(*options);
    }

    // Returns exactly readLength bytes, and what the chip sends while bytes are written to it is
    // dropped. A command taken along adds neither time nor a transfer to the count.
    std::string carry(const SpiTransfer& transfer) {
        std::string read;
        if (!chip) {
            read.assign(transfer.readLength, static_cast<char>(floating));
        } else {
            chip->select(now);
            for (const char byte : transfer.write)
                chip->exchange(static_cast<std::uint8_t>(byte), now);
            for (std::size_t i = 0; i < transfer.readLength; ++i)
                read.push_back(static_cast<char>(chip->exchange(0xFF, now)));
            chip->deselect(now);
            // The command gets a chip select of its own, since a flash chip takes a new opcode
            // only after CS has fallen again. It follows at the same instant, so a chip busy
            // during the transfer is still busy for the command.
            if (transfer.thenCommand) {
                chip->select(now);
                chip->exchange(*transfer.thenCommand, now);
                chip->deselect(now);
            }
        }
        now += perTransfer;
        ++transfers;
        // Only a transfer whose sole byte is 0x06 counts here; an enable sent through thenCommand
        // is counted as a command taken along.
        if (transfer.write == std::string(1, '\x06'))
            ++enablesAlone;
        if (transfer.thenCommand)
            ++commandsAlong;
        return read;
    }

    // Runs `job` to its end; `stopAfter` transfers asks it to stop.
    void run(SpiFlashJob& job, std::optional<std::uint64_t> stopAfter = {}) {
        // The job decides each step from the answer to the last, so next() and complete() have to
        // take turns; an empty result from next() means it has ended.
        while (const auto transfer = job.next(now)) {
            const std::string read = carry(*transfer);
            job.complete(read, now);
            // The stop is asked for after complete(), so the job has already taken in the answer
            // of that transfer. The comparison is for equality: a total already past stopAfter
            // never triggers it.
            if (stopAfter && transfers == *stopAfter)
                job.stop();
            // Bounds the loop. A failed check returns from run() alone, so the calling test goes
            // on to its own checks.
            QVERIFY2(transfers < 2'000'000, "the job never ends");
        }
    }

    // Reads the chip's cells directly, without a transfer and without moving the time.
    [[nodiscard]] std::string memory(std::uint64_t from, std::size_t length) const {
        const auto& bytes = chip->memory();
        return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                           bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
    }
};

// busyScale multiplies the time the chip stays busy: at 1.0 a page takes 0.7 ms, at 0.01 it is
// done before the next transfer 0.2 ms later, at 100 it takes 70 ms.
SpiFlashOptions chipOptions(std::string model, double busyScale = 1.0) {
    SpiFlashOptions options;
    options.model = std::move(model);
    options.busyScale = busyScale;
    return options;
}

} // namespace

class TestSpiFlashJob : public QObject {
    Q_OBJECT

private slots:
    void sfdpBasicTable_data() {
        QTest::addColumn<std::string>("table");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qulonglong>("size");
        QTest::addColumn<bool>("erase4k");
        QTest::addColumn<int>("addresses");
        // DWORD 1 as a W25Q64 gives it: 4 KiB erase 0x20, 3-byte addresses.
        QTest::newRow("8 MiB, bits less one")
            << dwords({0xFFF920E5, 0x03FFFFFF}) << true << qulonglong{8 << 20} << true << 0;
        // Bits 17 and 18 of the first DWORD tell the address width: 0xFB in the third byte sets
        // them to 1, 3 or 4 bytes. The second DWORD is the number of bits less one: 0x10000000
        // bits are 32 MiB.
        QTest::newRow("32 MiB, 3 or 4 bytes")
            << dwords({0xFFFB20E5, 0x0FFFFFFF}) << true << qulonglong{32 << 20} << true << 1;
        // 0xFD in the third byte sets the width bits to 2: this part takes 4-byte addresses and no
        // others.
        QTest::newRow("4-byte addresses only")
            << dwords({0xFFFD20E5, 0x0FFFFFFF}) << true << qulonglong{32 << 20} << true << 2;
        // With the top bit set, the rest is an exponent: 0x21 is 33, and 2^33 bits are 2^30 bytes,
        // 1 GiB.
        QTest::newRow("2^N bits") << dwords({0xFFF920E5, 0x80000021}) << true
                                  << qulonglong{1ULL << 30} << true << 0;
        // The low two bits of the first DWORD are 0 here instead of 1, so no 4 KiB erase is
        // reported even though the opcode byte 0x20 is still there.
        QTest::newRow("no 4 KiB erase")
            << dwords({0xFFF920E4, 0x00FFFFFF}) << true << qulonglong{2 << 20} << false << 0;
        // One byte short of the two DWORDs that the parser needs.
        QTest::newRow("too short")
            << std::string(7, '\xFF') << false << qulonglong{0} << false << 0;
        // All ones is what erased or absent memory reads as, so it must not pass for a part of 512
        // MiB.
        QTest::newRow("erased table")
            << dwords({0xFFFFFFFF, 0xFFFFFFFF}) << false << qulonglong{0} << false << 0;
        // 0x30 is 48, and 2^48 bits are 2^45 bytes, far more than a 4-byte address can reach.
        QTest::newRow("past 4 GiB")
            << dwords({0xFFF920E5, 0x80000030}) << false << qulonglong{0} << false << 0;
    }
    void sfdpBasicTable() {
        QFETCH(std::string, table);
        QFETCH(bool, valid);
        const auto facts = parseSfdpBasicTable(table);
        QCOMPARE(facts.has_value(), valid);
        if (!valid)
            return;
        QFETCH(qulonglong, size);
        QFETCH(bool, erase4k);
        QFETCH(int, addresses);
        QCOMPARE(qulonglong{facts->sizeBytes}, size);
        QCOMPARE(facts->erase4k, erase4k);
        // The opcode means something only where a 4 KiB erase exists, so the other rows leave it
        // out.
        if (erase4k)
            QCOMPARE(facts->erase4kOpcode, std::uint8_t{0x20});
        QCOMPARE(static_cast<int>(facts->addresses), addresses);
    }

    void sfdpHeader_data() {
        QTest::addColumn<std::string>("header");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<uint>("address");
        QTest::addColumn<uint>("length");
        // The length is given because the text holds 0x00 bytes. Eight bytes of header are
        // followed by the first table's entry: its id at byte 8, its length in DWORDs at byte 11
        // and its address, low byte first, from byte 12. Nine DWORDs make 36 bytes.
        const std::string good("SFDP\x06\x01\x00\xFF\x00\x06\x01\x09\x30\x00\x00\xFF", 16);
        QTest::newRow("basic table at 0x30") << good << true << 0x30U << 36U;
        std::string far = good;
        // 0x80 followed by 0x01 reads as 0x180, so the row fails if the address bytes are taken in
        // the wrong order or only the first one is used.
        far[12] = '\x80';
        far[13] = '\x01';
        far[11] = '\x10';
        QTest::newRow("at 0x180, 16 DWORDs") << far << true << 0x180U << 64U;
        QTest::newRow("no signature (0xFF)") << std::string(16, '\xFF') << false << 0U << 0U;
        // Twelve bytes end just before the table's address, so the signature alone must not be
        // enough.
        QTest::newRow("cut short") << good.substr(0, 12) << false << 0U << 0U;
        std::string other = good;
        // Byte 8 is the id of the first table; any value but that of the basic table is refused,
        // even though the place and length look sound.
        other[8] = '\x81';
        QTest::newRow("first table not the basic one") << other << false << 0U << 0U;
    }
    void sfdpHeader() {
        QFETCH(std::string, header);
        QFETCH(bool, valid);
        const auto place = parseSfdpHeader(header);
        QCOMPARE(place.has_value(), valid);
        if (!valid)
            return;
        QFETCH(uint, address);
        QFETCH(uint, length);
        QCOMPARE(uint{place->address}, address);
        QCOMPARE(uint{place->lengthBytes}, length);
    }

    void parts_data() {
        QTest::addColumn<uint>("id");
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qulonglong>("size");
        QTest::newRow("Winbond") << 0xEF4017U << "Winbond"
                                 << "W25Q64" << qulonglong{8 << 20};
        QTest::newRow("Macronix") << 0xC22016U << "Macronix"
                                  << "MX25L3205" << qulonglong{4 << 20};
        QTest::newRow("GigaDevice") << 0xC84018U << "GigaDevice"
                                    << "GD25Q128" << qulonglong{16 << 20};
        // The last id byte does not always give the size. For Winbond 0x17 means 2^23 bytes, but
        // here 0x16 goes with 8 MiB and not with 2^22, so the size has to come from the table.
        QTest::newRow("Spansion") << 0x010216U << "Spansion"
                                  << "S25FL064A" << qulonglong{8 << 20};
        QTest::newRow("ISSI") << 0x9D6014U << "ISSI"
                              << "IS25LP080" << qulonglong{1 << 20};
        QTest::newRow("Micron") << 0x20BA18U << "Micron"
                                << "N25Q128" << qulonglong{16 << 20};
        QTest::newRow("Atmel") << 0x1F4701U << "Atmel"
                               << "AT25DF321" << qulonglong{4 << 20};
        // Another id whose last byte is no exponent: 0x41 goes with 2 MiB.
        QTest::newRow("SST") << 0xBF2541U << "SST"
                             << "SST25VF016B" << qulonglong{2 << 20};
        QTest::newRow("32 MiB") << 0xEF4019U << "Winbond"
                                << "W25Q256" << qulonglong{32 << 20};
        // Size 0 marks an id that must not be found at all.
        QTest::newRow("unknown") << 0x123456U << ""
                                 << "" << qulonglong{0};
    }
    void parts() {
        QFETCH(uint, id);
        QFETCH(QString, maker);
        QFETCH(QString, name);
        QFETCH(qulonglong, size);
        // Takes the number apart into the three bytes in the order the chip sends them, maker
        // first; each cast keeps the low eight bits.
        const std::string bytes{static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                                static_cast<char>(id)};
        const FlashPart* part = findPart(JedecId::fromBytes(bytes));
        QCOMPARE(part != nullptr, size != 0);
        if (part == nullptr)
            return;
        QCOMPARE(QString::fromStdString(std::string(part->maker)), maker);
        QCOMPARE(QString::fromStdString(std::string(part->name)), name);
        QCOMPARE(qulonglong{part->sizeBytes}, size);
    }

    void absentId() {
        // With no chip on the bus MISO stays at one level, so three equal bytes of 0xFF or 0x00
        // are no id.
        QVERIFY(JedecId::fromBytes(std::string(3, '\xFF')).absent());
        QVERIFY(JedecId::fromBytes(std::string(3, '\0')).absent());
        QVERIFY(!JedecId::fromBytes("\xEF\x40\x17").absent());
        QCOMPARE(JedecId::fromBytes("\xEF\x40\x17").hex(), std::string("EF4017"));
    }

    void sectorPlan_data() {
        QTest::addColumn<std::string>("current");
        QTest::addColumn<std::string>("wanted");
        QTest::addColumn<bool>("erase");
        QTest::addColumn<QList<int>>("pages");
        const std::string erased(FlashSectorBytes, '\xFF');
        const std::string image = flashPattern(FlashSectorBytes);
        // Equal contents need neither an erase nor a page, so writing the same image again costs
        // no wear.
        QTest::newRow("equal") << image << image << false << QList<int>{};
        // Erased cells are all ones and programming can only clear bits, so any image fits without
        // an erase. Each of the 16 pages is listed by its offset in the sector.
        QTest::newRow("erased, image wanted")
            << erased << image << false
            << QList<int>{0,    256,  512,  768,  1024, 1280, 1536, 1792,
                          2048, 2304, 2560, 2816, 3072, 3328, 3584, 3840};
        std::string cleared = image;
        // An AND can only clear bits, so the byte can be programmed over the old one. 770 lies in
        // the page that starts at 3 * 256 = 768.
        cleared[770] = static_cast<char>(cleared[770] & 0x0F);
        QTest::newRow("bits 1 to 0 in page 3") << image << cleared << false << QList<int>{768};
        std::string raised = image;
        raised[4095] = static_cast<char>(0xFF);
        raised[4094] = static_cast<char>(0xFF);
        std::string sparse = erased;
        // 300 lies in the page that starts at 256. Once the sector is erased, the other 15 pages
        // already hold what is wanted.
        sparse[300] = 'x';
        QTest::newRow("a bit 0 to 1: erase, then the pages not blank")
            << image << sparse << true << QList<int>{256};
        // The erase itself leaves the wanted contents, so no page follows it.
        QTest::newRow("to erased: erase alone") << image << erased << true << QList<int>{};
    }
    void sectorPlan() {
        QFETCH(std::string, current);
        QFETCH(std::string, wanted);
        QFETCH(bool, erase);
        QFETCH(QList<int>, pages);
        const SectorPlan plan = planSector(current, wanted);
        QCOMPARE(plan.erase, erase);
        QList<int> got;
        // The offsets go into a QList<int> so that the comparison has the type of the column.
        for (const std::size_t page : plan.pages)
            got.append(static_cast<int>(page));
        QCOMPARE(got, pages);
    }

    void identify_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("hex");
        QTest::addColumn<qulonglong>("size");
        QTest::addColumn<bool>("fromSfdp");
        QTest::addColumn<bool>("fourByte");
        QTest::newRow("W25Q64, SFDP") << "W25Q64"
                                      << "EF4017" << qulonglong{8 << 20} << true << false;
        // The chip gives no SFDP, so the size is looked up by the JEDEC ID, and sizeFromSfdp has
        // to be false.
        QTest::newRow("MX25L3205, no SFDP: the table")
            << "MX25L3205"
            << "C22016" << qulonglong{4 << 20} << false << false;
        // 32 MiB is more than the 16 MiB that a 3-byte address can reach.
        QTest::newRow("W25Q256, 4-byte addresses")
            << "W25Q256"
            << "EF4019" << qulonglong{32 << 20} << true << true;
    }
    void identify() {
        QFETCH(QString, model);
        QFETCH(QString, hex);
        QFETCH(qulonglong, size);
        QFETCH(bool, fromSfdp);
        QFETCH(bool, fourByte);
        Pins pins(chipOptions(model.toStdString()));
        // Default options name no range and no data, and no sink or source is passed: the run
        // leaves only the facts about the chip.
        SpiFlashJob job({});
        pins.run(job);
        QCOMPARE(job.state(), SpiFlashJob::State::Done);
        QCOMPARE(QString::fromStdString(job.chip()->id.hex()), hex);
        QCOMPARE(qulonglong{job.chip()->sizeBytes}, size);
        QCOMPARE(job.chip()->sizeFromSfdp, fromSfdp);
        QCOMPARE(job.chip()->fourByteAddresses, fourByte);
    }

    void noChip_data() {
        QTest::addColumn<int>("floating");
        QTest::newRow("MISO pulled high") << 0xFF;
        QTest::newRow("MISO low") << 0x00;
    }
    void noChip() {
        QFETCH(int, floating);
        Pins pins(std::nullopt);
        pins.floating = static_cast<std::uint8_t>(floating);
        SpiFlashJob job(flashRange(SpiFlashJob::Kind::Read));
        pins.run(job);
        QCOMPARE(job.state(), SpiFlashJob::State::Failed);
        QCOMPARE(job.failure(), SpiFlashJob::Failure::NoChip);
        // The job gives up after the first transfer, so a missing chip is not asked for its SFDP
        // or its contents.
        QCOMPARE(pins.transfers, std::uint64_t{1});
    }

    // A read in chunks of at most 4 KiB, in order, from the range's start.
    void readRange() {
        Pins pins(chipOptions("W25Q16"));
        const std::string image = flashPattern(20000);
        {
            // The range begins at 1000, inside a page and a sector. The source is asked by offset
            // into the image, which starts at 0, not by chip address.
            SpiFlashJob write(flashRange(SpiFlashJob::Kind::Write, 1000, image.size()), {},
                              [&](std::uint64_t offset, std::size_t length, std::string& bytes) {
                                  bytes = image.substr(offset, length);
                                  return true;
                              });
            pins.run(write);
            QCOMPARE(write.state(), SpiFlashJob::State::Done);
        }
        std::string read;
        std::uint64_t next = 1000;
        SpiFlashJob::Options options = flashRange(SpiFlashJob::Kind::Read, 1000, image.size());
        // Set below the usual chunk, so the sink can tell that the option is followed.
        options.readChunk = 1024;
        SpiFlashJob job(options, [&](std::uint64_t address, std::string_view bytes) {
            // QCOMPARE leaves the enclosing function with a plain return, which a lambda returning
            // bool does not allow; the inner lambda without a result gives it a place to return
            // from.
            [&] { QCOMPARE(address, next); }();
            next += bytes.size();
            read += bytes;
            // The sink reports whether the chunk kept to the limit of 1024 bytes.
            return bytes.size() <= 1024;
        });
        pins.run(job);
        QCOMPARE(job.state(), SpiFlashJob::State::Done);
        QCOMPARE(read, image);
        QCOMPARE(job.bytesDone(), image.size());
        // Address 1000 shares its sector with the bytes before it, and the write must leave those
        // as they were.
        QCOMPARE(pins.memory(0, 1000), std::string(1000, '\xFF'));
    }

    // The write reads each sector, erases only where a bit must rise, programs
    // only the pages that differ, and verifies.
    void writePlan_data() {
        QTest::addColumn<int>("changeAt");
        QTest::addColumn<int>("newValue");
        QTest::addColumn<qulonglong>("erased");
        QTest::addColumn<qulonglong>("programmed");
        // A changeAt of -1 leaves the image alone, so the second write finds nothing to do.
        QTest::newRow("unchanged") << -1 << 0 << qulonglong{0} << qulonglong{0};
        // Clearing to 0x00 needs no bit to rise, so only the page from 4864 to 5119 that holds
        // byte 5000 is programmed.
        QTest::newRow("a byte's bits down: one page")
            << 5000 << 0x00 << qulonglong{0} << qulonglong{1};
        // Raising bits needs the erase of the sector from 4096 to 8191, which takes all its
        // contents along, so all 16 of its pages have to be programmed again.
        QTest::newRow("a byte's bits up: its sector")
            << 5000 << 0xFF << qulonglong{1} << qulonglong{16};
    }
    void writePlan() {
        QFETCH(int, changeAt);
        QFETCH(int, newValue);
        QFETCH(qulonglong, erased);
        QFETCH(qulonglong, programmed);
        Pins pins(chipOptions("W25Q16", 0.01));
        std::string image = flashPattern(3 * FlashSectorBytes);
        // Holds the image by reference, so the second job reads the byte changed in between.
        const auto source = [&](std::uint64_t offset, std::size_t length, std::string& bytes) {
            bytes = image.substr(offset, length);
            return true;
        };
        // Brings the chip to a known image first; only the second job's work is measured.
        SpiFlashJob first(flashRange(SpiFlashJob::Kind::Write, 0, image.size()), {}, source);
        pins.run(first);
        QCOMPARE(first.state(), SpiFlashJob::State::Done);
        if (changeAt >= 0)
            image[static_cast<std::size_t>(changeAt)] = static_cast<char>(newValue);
        // The chip's counters run on over both jobs, so the second job's share is taken as a
        // difference.
        const std::uint64_t before = pins.chip->pagesProgrammed();
        const std::uint64_t erasesBefore = pins.chip->erases();
        SpiFlashJob job(flashRange(SpiFlashJob::Kind::Write, 0, image.size()), {}, source);
        pins.run(job);
        QCOMPARE(job.state(), SpiFlashJob::State::Done);
        QCOMPARE(qulonglong{job.sectorsErased()}, erased);
        QCOMPARE(qulonglong{job.pagesProgrammed()}, programmed);
        // Compares the chip's own count with the same number as the job's, so the job cannot
        // report work it did not do.
        QCOMPARE(qulonglong{pins.chip->pagesProgrammed() - before}, programmed);
        QCOMPARE(qulonglong{pins.chip->erases() - erasesBefore}, erased);
        QCOMPARE(pins.memory(0, image.size()), image);
    }

    void verify() {
        Pins pins(chipOptions("W25Q16"));
        std::string file(10000, '\xFF');
        file[7000] = 'a';
        // The chip is blank and byte 7001 equals it, so the two differences do not touch: the
        // count must be 2, not the length of the stretch from the first to the last.
        file[7002] = 'b';
        SpiFlashJob job(flashRange(SpiFlashJob::Kind::Verify, 0, file.size()), {},
                        [&](std::uint64_t offset, std::size_t length, std::string& bytes) {
                            bytes = file.substr(offset, length);
                            return true;
                        });
        pins.run(job);
        QCOMPARE(job.failure(), SpiFlashJob::Failure::Mismatch);
        QCOMPARE(job.firstDifference(), std::optional<std::uint64_t>{7000});
        QCOMPARE(job.differingBytes(), std::uint64_t{2});
    }

    // Block protect: refused, cleared on request, or locked.
    void protection_data() {
        QTest::addColumn<bool>("unprotect");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("written");
        QTest::newRow("refused") << false << false << false;
        QTest::newRow("cleared first") << true << false << true;
        QTest::newRow("locked status register") << true << true << false;
    }
    void protection() {
        QFETCH(bool, unprotect);
        QFETCH(bool, locked);
        QFETCH(bool, written);
        SpiFlashOptions options = chipOptions("W25Q16", 0.01);
        // 0x1C sets bits 2 to 4 of the status register, the block protect bits.
        options.status = 0x1C;
        // With the register locked, a request to clear the protection has no effect, so the job
        // has to see this and fail as Protected.
        options.statusLocked = locked;
        Pins pins(options);
        const std::string image = flashPattern(256);
        SpiFlashJob::Options job = flashRange(SpiFlashJob::Kind::Write, 0, image.size());
        job.unprotect = unprotect;
        // The offset can be left unused because the range is the 256 bytes of the image.
        SpiFlashJob write(job, {}, [&](std::uint64_t, std::size_t length, std::string& bytes) {
            bytes = image.substr(0, length);
            return true;
        });
        pins.run(write);
        QCOMPARE(write.state() == SpiFlashJob::State::Done, written);
        if (!written)
            QCOMPARE(write.failure(), SpiFlashJob::Failure::Protected);
        // A refused write must also leave the memory without the image, not merely report a
        // failure.
        QCOMPARE(pins.memory(0, 256) == image, written);
        // True only where the protection was really cleared: the locked row asks for it and still
        // expects false.
        QCOMPARE(write.unprotected(), written);
    }

    // A busy poll takes the next page's write enable along: ignored while the
    // chip is busy, taken once a poll found it idle, so only the first page
    // needs an enable of its own, busy or not.
    void enableGoesAlongWithThePoll_data() {
        QTest::addColumn<double>("busyScale");
        QTest::newRow("idle at the first poll") << 0.01;
        // A page sent at 0 ms is busy until 0.7 ms: the polls at 0.2, 0.4 and 0.6 find it busy and
        // their enables are ignored, while the one at 0.8 finds it idle and its enable counts.
        QTest::newRow("busy for several polls") << 1.0; // 0.7 ms a page, a poll every 0.2
    }
    void enableGoesAlongWithThePoll() {
        QFETCH(double, busyScale);
        Pins pins(chipOptions("W25Q16", busyScale));
        // Four pages in one sector of a blank chip, so no erase comes between them and needs an
        // enable.
        const std::string image = flashPattern(4 * FlashPageBytes);
        SpiFlashJob job(flashRange(SpiFlashJob::Kind::Write, 0, image.size()), {},
                        [&](std::uint64_t offset, std::size_t length, std::string& bytes) {
                            bytes = image.substr(offset, length);
                            return true;
                        });
        pins.run(job);
        QCOMPARE(job.state(), SpiFlashJob::State::Done);
        QCOMPARE(pins.memory(0, image.size()), image);
        QCOMPARE(pins.enablesAlone, std::uint64_t{1});
        // Three pages follow the first, each with at least one poll before it; the busy row sends
        // more, hence no exact number.
        QVERIFY(pins.commandsAlong >= 3);
    }

    // A chip whose busy bit outlasts the patience fails the job, not hangs it.
    void busyPatience() {
        Pins pins(chipOptions("W25Q16", 100.0)); // a page takes 70 ms
        const std::string image = flashPattern(256);
        SpiFlashJob::Options options = flashRange(SpiFlashJob::Kind::Write, 0, image.size());
        // Less than the 70 ms that the page takes, so the limit is reached while the chip is still
        // busy.
        options.patience.page = 10ms;
        SpiFlashJob job(options, {}, [&](std::uint64_t, std::size_t length, std::string& bytes) {
            bytes = image.substr(0, length);
            return true;
        });
        pins.run(job);
        QCOMPARE(job.failure(), SpiFlashJob::Failure::BusyTimeout);
        // 10 ms at 0.2 ms a poll are about 50 transfers; the limit of 200 leaves room for the
        // steps before the program and still shows that the job ends soon.
        QVERIFY(pins.transfers < 200); // a poll every 0.2 ms for the 10 ms
    }

    // Chips above 16 MiB: 4-byte commands reach past the 3-byte alias.
    void fourByteAddresses() {
        Pins pins(chipOptions("W25Q256", 0.01));
        const std::string image = flashPattern(8192);
        // 24 MiB. Cut to three bytes this address would be 0x800000, so a write with 3-byte
        // addresses would land there.
        constexpr std::uint64_t High = 0x1800000;
        SpiFlashJob write(flashRange(SpiFlashJob::Kind::Write, High, image.size()), {},
                          [&](std::uint64_t offset, std::size_t length, std::string& bytes) {
                              bytes = image.substr(offset, length);
                              return true;
                          });
        pins.run(write);
        QCOMPARE(write.state(), SpiFlashJob::State::Done);
        QCOMPARE(pins.memory(High, image.size()), image);
        // Checks that very alias, 16 MiB lower, to be still blank.
        QCOMPARE(pins.memory(High - 0x1000000, image.size()), std::string(image.size(), '\xFF'));
    }

    // A stop: a read ends after the transfer under way; a write and an erase
    // after the sector under way, each sector then whole.
    void stop_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("stopAfter");
        QTest::newRow("read") << static_cast<int>(SpiFlashJob::Kind::Read) << 8;
        // Thirty transfers end inside a sector's run of reads, programs and polls, so the job has
        // to go on for a while before it may stop.
        QTest::newRow("write, mid-sector") << static_cast<int>(SpiFlashJob::Kind::Write) << 30;
        QTest::newRow("erase, mid-sector") << static_cast<int>(SpiFlashJob::Kind::Erase) << 8;
    }
    void stop() {
        QFETCH(int, kind);
        QFETCH(int, stopAfter);
        Pins pins(chipOptions("W25Q16", 0.01));
        const std::string image =
            flashPattern(20 * FlashSectorBytes); // a 64 KiB block and 4 sectors
        // Erasing a blank chip would show nothing, so the erase row first fills the whole range
        // with the image.
        if (kind == static_cast<int>(SpiFlashJob::Kind::Erase)) {
            SpiFlashJob fill(flashRange(SpiFlashJob::Kind::Write, 0, image.size()), {},
                             [&](std::uint64_t offset, std::size_t length, std::string& bytes) {
                                 bytes = image.substr(offset, length);
                                 return true;
                             });
            pins.run(fill);
            // The fill has already used more transfers than stopAfter; without the reset the total
            // would never equal it and the job would run to its end.
            pins.transfers = 0;
        }
        // The same construction serves all three kinds, so both the sink and the source are passed
        // whatever the kind.
        SpiFlashJob job(
            flashRange(static_cast<SpiFlashJob::Kind>(kind), 0, image.size()),
            [](std::uint64_t, std::string_view) { return true; },
            [&](std::uint64_t offset, std::size_t length, std::string& bytes) {
                bytes = image.substr(offset, length);
                return true;
            });
        pins.run(job, static_cast<std::uint64_t>(stopAfter));
        QCOMPARE(job.state(), SpiFlashJob::State::Stopped);
        const std::uint64_t at = job.stoppedAt();
        // Strictly inside the range: some of the work was done, and some was left.
        QVERIFY(at > 0 && at < image.size());
        if (kind == static_cast<int>(SpiFlashJob::Kind::Read)) {
            // For a read no transfer may follow the one after which the stop was asked.
            QCOMPARE(pins.transfers, std::uint64_t(stopAfter));
            return;
        }
        QCOMPARE(at % FlashSectorBytes, std::uint64_t{0});
        // What a finished stretch holds depends on the kind: the image after a write, all ones
        // after an erase.
        const std::string done = kind == static_cast<int>(SpiFlashJob::Kind::Write)
                                     ? image.substr(0, at)
                                     : std::string(at, '\xFF');
        QCOMPARE(pins.memory(0, at), done);
        // Beyond the stop nothing was touched. After an erase that part still holds the image;
        // after a write it is still blank and so differs from it.
        QCOMPARE(pins.memory(at, image.size() - at) == image.substr(at),
                 kind == static_cast<int>(SpiFlashJob::Kind::Erase));
    }

    void outOfRange() {
        Pins pins(chipOptions("W25Q16"));
        // The W25Q16 holds 2 MiB, so 2 << 20 is the first address past its end, and a single byte
        // there is already too much.
        SpiFlashJob past(flashRange(SpiFlashJob::Kind::Read, 2 << 20, 1));
        pins.run(past);
        QCOMPARE(past.failure(), SpiFlashJob::Failure::OutOfRange);
        // An erase works on whole sectors, so a start at 100 is refused even though the length is
        // exactly one sector.
        SpiFlashJob unaligned(flashRange(SpiFlashJob::Kind::Erase, 100, 4096));
        pins.run(unaligned);
        QCOMPARE(unaligned.failure(), SpiFlashJob::Failure::OutOfRange);
    }
};

// Runs with a QCoreApplication and no GUI, which is enough because the jobs need neither widgets
// nor a display.
QTEST_GUILESS_MAIN(TestSpiFlashJob)
#include "tst_spi_flash_job.moc"
