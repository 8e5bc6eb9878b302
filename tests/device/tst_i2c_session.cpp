// I2cSession, byte for byte: the line check, the entry and configuration, each
// transfer's framing with an ACK or a NACK at every position, the device's
// 0x00 for a refused write-then-read and the stop that follows it, the way
// out, a stop request, and a wrong answer, fed in every split. The device's
// side is the emulated device's own model, and the wire between checks that
// the machine never has more than four bytes waiting behind one the device
// is still working on.

#include "chips/i2c_registers.h"
#include "chips/i2c_scan.h"
#include "device/device_state.h"
#include "device/i2c_session.h"
#include "sim/bus_pirate_model.h"
#include "tests/support/byte_values.h"

#include <QTest>

using namespace quorvane;
using chips::Bytes;
using chips::I2cResult;
using device::I2cSession;
using device::LongExchange;

// Both types are table columns below and need registering with Qt at global scope before QFETCH
// can read them back.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(chips::I2cTransfer)

using quorvane::testing::bytes;

namespace {

// Turns bytes into spaced hex, so {0x5F, 0x02} reads "5f 02" and a failed comparison shows the
// bytes that differ.
QByteArray hex(const std::string& text) {
    return QByteArray::fromStdString(text).toHex(' ');
}

// The device as the machine's far end: every byte sent goes to the model,
// its answers come back in pieces of `split` bytes.
class Wire {
public:
    // Parts answer at 0x50, 0x20 and 0x48 only; the tables use other addresses, such as 0x51 or
    // 0x33, to stand for nobody. A part added here must not take one of those.
    explicit Wire(bool pulledUp = true)
        : model_(sim::StartState::Bitbang) {
        std::string why;
        // Each cell holds 0xFF minus its address, so the data tell where a read began: from 0x00
        // come FF FE FD, from 0x10 come EF EE.
        std::vector<std::uint8_t> eeprom(256);
        for (std::size_t i = 0; i < eeprom.size(); ++i)
            eeprom[i] = static_cast<std::uint8_t>(0xFF - i);
        // The chain stops at the first part that cannot be attached, so `why` holds that part's
        // reason.
        const bool attached = model_.attachI2cPart({0x50, "24C02", eeprom}, why) &&
                              model_.attachI2cPart({0x20, "registers", {}}, why) &&
                              model_.attachI2cPart({0x48, "repeated-start", {}}, why);
        if (!attached)
            qFatal("%s", why.c_str());
        model_.setI2cPulledUp(pulledUp);
    }

    // Runs `session` to its end; false (with a failed check) when the
    // machine sent more than the receive buffer takes, or hung.
    bool run(I2cSession& session, std::size_t split, std::optional<int> stopAfterFeeds = {}) {
        // Time is simulated and moves 1 ms per feed, so a run does not depend on how fast the test
        // machine is.
        Clock::time_point now{};
        send(session.start(now));
        for (int feeds = 0; !session.finished(); ++feeds) {
            // Ends a session that never finishes, after 100,000 feeds or 100 simulated seconds.
            if (feeds > 100'000)
                return false;
            now += std::chrono::milliseconds{1};
            model_.setByteTime(sim::I2cClock::time_point{} + now.time_since_epoch());
            // Feeds count from zero, so a value of 20 asks for the stop after twenty pieces were
            // delivered and before the next one.
            if (stopAfterFeeds && feeds == *stopAfterFeeds)
                send(session.stop(now));
            // When no answer is waiting the piece is empty, and the session is still fed so that
            // it sees the time move on.
            const std::size_t piece = std::min(split, answers_.size() - delivered_);
            const std::string answer = answers_.substr(delivered_, piece);
            // Must be counted before the reply is sent: send() judges by delivered_ which bytes
            // the device has finished, and an old value would count answered bytes as still
            // waiting.
            delivered_ += piece;
            send(session.feed(answer, now));
            if (overran_)
                return false;
        }
        return true;
    }

    [[nodiscard]] const std::string& sent() const { return sent_; }
    [[nodiscard]] sim::BusPirateModel& model() { return model_; }

private:
    void send(const std::string& out) {
        for (const char c : out) {
            sent_.push_back(c);
            for (const sim::Output& output : model_.feed(static_cast<std::uint8_t>(c)))
                answers_ += output.bytes;
            // Records how long answers_ is once this byte has been answered. The byte counts as
            // dealt with when delivered_ reaches that length; one that gets no answer shares the
            // length of the byte before it.
            answeredBy_.push_back(answers_.size());
            // The first byte whose answer has not been delivered is the one
            // the device may still work on; the bytes after it wait.
            std::size_t working = 0;
            // The recorded lengths never shrink, so the first one beyond delivered_ marks the byte
            // being worked on.
            while (working < answeredBy_.size() && answeredBy_[working] <= delivered_)
                ++working;
            // One byte in work and four behind it are allowed. With nothing delivered yet, five
            // bytes sent pass and the sixth sets the flag, which stays set until run() sees it
            // after the next feed.
            if (answeredBy_.size() > working + 1 + 4)
                overran_ = true;
        }
    }

    sim::BusPirateModel model_;
    std::string sent_;
    // Grows with everything the model answers and is never cut; delivered_ marks how much of it
    // the session has been given.
    std::string answers_;
    std::vector<std::size_t> answeredBy_;
    std::size_t delivered_ = 0;
    bool overran_ = false;
};

// From one byte at a time, where a reply such as "I2C1" arrives in four pieces, up to everything
// that is waiting at once.
constexpr std::size_t Splits[] = {1, 2, 3, 5, 4096};

// The line check, the entry, 100 kHz and the peripherals off.
const std::string Opening = bytes({0x5F, 0x02, 0x62, 0x40});
// A stop, then the return to bitbang mode. A transfer sends its own 0x03 before this one where its
// framing needs it.
const std::string Closing = bytes({0x03, 0x00});

} // namespace

class TestI2cSession : public QObject {
    Q_OBJECT

private slots:
    void transfers_data();
    void transfers();
    void withoutPullUpsNothingIsEntered_data();
    void withoutPullUpsNothingIsEntered();
    void aFailedCheckPutsTheSuppliesBack();
    void settingsGoOut();
    void stopEndsAfterTheTransferUnderWay();
    void wrongAnswersFail_data();
    void wrongAnswersFail();
};

void TestI2cSession::transfers_data() {
    // A transfer is the address, the bytes to write, the number of bytes to read and whether a
    // repeated start joins the two.
    QTest::addColumn<chips::I2cTransfer>("transfer");
    QTest::addColumn<std::string>("framing"); // between the opening and the closing
    QTest::addColumn<int>("ack");
    QTest::addColumn<int>("nackedByte");
    QTest::addColumn<std::string>("data");
    using T = chips::I2cTransfer;
    const int acked = int(I2cResult::Ack::Acked);
    const int addressNack = int(I2cResult::Ack::AddressNack);
    const int dataNack = int(I2cResult::Ack::DataNack);
    const int somewhere = int(I2cResult::Ack::NackSomewhere);

    // 0x02 is the start, 0x03 the stop, and 0x10 announces one byte, its low digit being the count
    // less one. The address goes out shifted left: 0x50 becomes 0xA0 for a write and 0xA1 for a
    // read.
    QTest::newRow("the address alone, answered")
        << T{0x50, {}, 0, false} << bytes({0x02, 0x10, 0xA0, 0x03}) << acked << 0 << std::string();
    QTest::newRow("the address alone, nobody")
        << T{0x51, {}, 0, false} << bytes({0x02, 0x10, 0xA2, 0x03}) << addressNack << 0
        << std::string();
    // The address counts as a byte of the bulk write, so three data bytes make four and the
    // command is 0x13.
    QTest::newRow("a short write, every byte acknowledged")
        << T{0x20, {0x10, 0xAB, 0xCD}, 0, false}
        << bytes({0x02, 0x13, 0x40, 0x10, 0xAB, 0xCD, 0x03}) << acked << 0 << std::string();
    QTest::newRow("a short write to nobody")
        << T{0x21, {0x10, 0xAB}, 0, false} << bytes({0x02, 0x12, 0x42, 0x10, 0xAB, 0x03})
        << addressNack << 0 << std::string();
    // nackedByte counts the data from zero without the address: 0xFD is byte 0 and the refused
    // 0x01 is byte 1. The framing is still sent to its end and closed with a stop.
    QTest::newRow("a short write, its second byte refused")
        << T{0x20, {0xFD, 0x01}, 0, false} << bytes({0x02, 0x12, 0x40, 0xFD, 0x01, 0x03})
        << dataNack << 1 << std::string();
    // The first byte picks register 0xFB, so the next three go to 0xFB, 0xFC and 0xFD. The last of
    // them is refused, as the write to 0xFD was in the row above.
    QTest::newRow("a short write, its last byte refused")
        << T{0x20, {0xFB, 0x01, 0x02, 0x03}, 0, false}
        << bytes({0x02, 0x14, 0x40, 0xFB, 0x01, 0x02, 0x03, 0x03}) << dataNack << 3
        << std::string();
    // Sixteen data bytes and the address make seventeen, one more than a bulk command can carry,
    // so the write has to go by 0x08 instead.
    Bytes sixteen(16, 0x5A);
    sixteen[0] = 0x00;
    // After 0x08 come two counts, high byte first: 0x0011 bytes to write, address included, and
    // 0x0000 to read. The command makes its own start and stop, so no 0x03 follows when it
    // succeeds.
    std::string longWrite = bytes({0x08, 0x00, 0x11, 0x00, 0x00, 0xA0});
    longWrite.append(sixteen.begin(), sixteen.end());
    QTest::newRow("a long write, acknowledged")
        << T{0x50, sixteen, 0, false} << longWrite << acked << 0 << std::string();
    std::string longToNobody = bytes({0x08, 0x00, 0x11, 0x00, 0x00, 0xA6});
    longToNobody.append(sixteen.begin(), sixteen.end());
    // The device answers a refused 0x08 with a single 0x00, which does not tell the byte, hence
    // NackSomewhere even though nobody is at the address.
    QTest::newRow("a long write to nobody: 0x00, and a stop")
        << T{0x53, sixteen, 0, false} << longToNobody + bytes({0x03}) << somewhere << 0
        << std::string();
    // Fifteen bytes from register 0xF0 on reach 0xFE and so run across 0xFD, which refuses writes.
    Bytes intoReadOnly(16, 0x77);
    intoReadOnly[0] = 0xF0;
    std::string refusedWrite = bytes({0x08, 0x00, 0x11, 0x00, 0x00, 0x40});
    refusedWrite.append(intoReadOnly.begin(), intoReadOnly.end());
    QTest::newRow("a long write into read-only registers: 0x00, and a stop")
        << T{0x20, intoReadOnly, 0, false} << refusedWrite + bytes({0x03}) << somewhere << 0
        << std::string();
    QTest::newRow("a read") << T{0x50, {}, 3, false} << bytes({0x08, 0x00, 0x01, 0x00, 0x03, 0xA1})
                            << acked << 0 << bytes({0xFF, 0xFE, 0xFD});
    // The read address is the one byte written here, so the 0x00 can be put down to it and the
    // result is AddressNack rather than NackSomewhere.
    QTest::newRow("a read from nobody: 0x00, and a stop")
        << T{0x52, {}, 3, false} << bytes({0x08, 0x00, 0x01, 0x00, 0x03, 0xA5, 0x03}) << addressNack
        << 0 << std::string();
    QTest::newRow("a register read with a stop between")
        << T{0x50, {0x10}, 2, false}
        << bytes({0x02, 0x11, 0xA0, 0x10, 0x03, 0x08, 0x00, 0x01, 0x00, 0x02, 0xA1}) << acked << 0
        << bytes({0xEF, 0xEE});
    QTest::newRow("a register read from nobody: no read made")
        << T{0x33, {0x10}, 2, false} << bytes({0x02, 0x11, 0x66, 0x10, 0x03}) << addressNack << 0
        << std::string();
    // No 0x03 stands between the two starts. Each 0x04 reads a byte and 0x06 acknowledges it; the
    // last one gets 0x07, which tells the part to let go of the line before the stop.
    QTest::newRow("a register read with a repeated start")
        << T{0x48, {0x10}, 3, true}
        << bytes(
               {0x02, 0x11, 0x90, 0x10, 0x02, 0x10, 0x91, 0x04, 0x06, 0x04, 0x06, 0x04, 0x07, 0x03})
        << acked << 0 << bytes({0xB0, 0xB1, 0xB2});
    // The read is carried through even though no part took the address. The 0xFF given as data is
    // not compared, because transfers() looks at the data of acknowledged transfers only.
    QTest::newRow("a repeated start to nobody")
        << T{0x49, {0x10}, 1, true}
        << bytes({0x02, 0x11, 0x92, 0x10, 0x02, 0x10, 0x93, 0x04, 0x07, 0x03}) << addressNack << 0
        << bytes({0xFF});
}

void TestI2cSession::transfers() {
    QFETCH(chips::I2cTransfer, transfer);
    QFETCH(std::string, framing);
    QFETCH(int, ack);
    QFETCH(int, nackedByte);
    QFETCH(std::string, data);
    for (const std::size_t split : Splits) {
        // A new Wire for each split, so that the EEPROM's read position and the registers'
        // contents do not carry over from the run before.
        Wire wire;
        chips::I2cSequence job({transfer});
        I2cSession session(job, {});
        QVERIFY2(wire.run(session, split), "more than the receive buffer holds, or a hang");
        QCOMPARE(session.progress(), LongExchange::Progress::Done);
        QCOMPARE(hex(wire.sent()), hex(Opening + framing + Closing));
        // With nothing refused a default I2cResult stands in, so rows that succeed expect Acked
        // and byte 0.
        const I2cResult result = job.refused().value_or(I2cResult{});
        QCOMPARE(int(result.ack), ack);
        QCOMPARE(int(result.nackedByte), nackedByte);
        if (ack == int(I2cResult::Ack::Acked))
            QCOMPARE(std::string(job.data().begin(), job.data().end()), data);
        QCOMPARE(wire.model().state().mode, sim::DeviceMode::Bitbang);
        device::DeviceState state;
        // The session works on its own and reports to a DeviceState only here, after its end; the
        // mode it reports has to match the model's, checked above.
        session.settle(state);
        QCOMPARE(state.mode(), device::DeviceMode::Bitbang);
    }
}

void TestI2cSession::withoutPullUpsNothingIsEntered_data() {
    QTest::addColumn<bool>("askPullUps");
    QTest::addColumn<std::string>("start"); // what is sent first
    QTest::addColumn<bool>("scanned");
    QTest::newRow("lines low: nothing more sent") << false << bytes({0x5F}) << false;
    // The device's own pull-ups, fed from its supplies, pull the bus up.
    QTest::newRow("the device's pull-ups on: the scan runs")
        << true << bytes({0x5F, 0xE0, 0x02, 0x62, 0x4C}) << true;
}

void TestI2cSession::withoutPullUpsNothingIsEntered() {
    QFETCH(bool, askPullUps);
    QFETCH(std::string, start);
    QFETCH(bool, scanned);
    Wire wire(false);
    chips::I2cScan scan;
    // Both flags shape two bytes: 0xE0 in bitbang mode is 0x80 with supplies 0x40 and pull-ups
    // 0x20, and 0x4C in I2C mode is 0x40 with supplies 0x08 and pull-ups 0x04.
    device::I2cSettings settings;
    settings.power = askPullUps;
    settings.pullUps = askPullUps;
    I2cSession session(scan, settings);
    QVERIFY(wire.run(session, 1));
    // Lines that stay low are a finding, not a failure: the session ends as Done and noPullUps()
    // tells the two endings apart.
    QCOMPARE(session.progress(), LongExchange::Progress::Done);
    QCOMPARE(session.noPullUps(), !scanned);
    QCOMPARE(hex(wire.sent().substr(0, start.size())), hex(start));
    QCOMPARE(scan.done(), scanned ? scan.total() : std::size_t{0});
    if (!scanned)
        QCOMPARE(wire.sent().size(), start.size());
}

// Lines low even with the device's pull-ups on (nothing on Vpu): the supplies
// and pull-ups go back to what they were, here the supplies on.
void TestI2cSession::aFailedCheckPutsTheSuppliesBack() {
    // Answers are fed by hand, because the model behind Wire would raise the lines once the
    // pull-ups go on.
    chips::I2cScan scan;
    device::I2cSettings settings;
    settings.power = true;
    settings.pullUps = true;
    settings.pinsBefore.power = true;
    I2cSession session(scan, settings);
    Clock::time_point now{};
    QCOMPARE(hex(session.start(now)), hex(bytes({0x5F, 0xE0})));
    // Neither 0x40 nor 0xE0 has the bits of the two bus lines, 0x04 and 0x08, so both checks find
    // them low. The way back is 0xC0: the supplies, on before, stay on and the pull-ups go off.
    QCOMPARE(hex(session.feed(bytes({0x40, 0xE0}), now)), hex(bytes({0xC0})));
    QCOMPARE(hex(session.feed(bytes({0xC0}), now)), QByteArray());
    QCOMPARE(session.progress(), LongExchange::Progress::Done);
    QVERIFY(session.noPullUps());
    device::DeviceState state;
    session.settle(state);
    QVERIFY(state.pins().power);
    QVERIFY(!state.pins().pullUps);
}

void TestI2cSession::settingsGoOut() {
    Wire wire;
    // First and last address are the same, so the scan makes a single probe and the bytes sent can
    // be compared in full.
    chips::I2cScan scan(0x50, 0x50);
    device::I2cSettings settings;
    // The speed is the low part of the configuration byte: 3 gives 0x63, where the default gives
    // 0x62. Supplies without pull-ups give 0xC0 and later 0x48.
    settings.speed = 3;
    settings.power = true;
    I2cSession session(scan, settings);
    QVERIFY(wire.run(session, 4096));
    QCOMPARE(hex(wire.sent()),
             hex(bytes({0x5F, 0xC0, 0x02, 0x63, 0x48, 0x02, 0x10, 0xA0, 0x03}) + Closing));
    QVERIFY(scan.answering().test(0x50));
}

void TestI2cSession::stopEndsAfterTheTransferUnderWay() {
    for (const std::size_t split : Splits) {
        Wire wire;
        chips::I2cScan scan;
        I2cSession session(scan, {});
        // In one-byte pieces the opening takes seven answers and each address four, so after
        // twenty feeds three addresses are done and the fourth is under way.
        QVERIFY(wire.run(session, split, 20));
        QCOMPARE(session.progress(), LongExchange::Progress::Done);
        QVERIFY(session.stopped());
        QVERIFY(scan.done() > 0);
        QVERIFY(scan.done() < scan.total());
        // The first 0x03 is the stop of the transfer that was allowed to finish; the other two
        // bytes are the closing.
        QVERIFY(wire.sent().ends_with(bytes({0x03, 0x03, 0x00})));
        QCOMPARE(wire.model().state().mode, sim::DeviceMode::Bitbang);
    }
}

void TestI2cSession::wrongAnswersFail_data() {
    QTest::addColumn<std::string>("answers");
    QTest::addColumn<QString>("awaited");
    // 0x4C has both line bits, 0x04 and 0x08, set, so the line check passes and the four zeros are
    // read in place of "I2C1".
    QTest::newRow("no I2C mode") << bytes({0x4C, 0x00, 0x00, 0x00, 0x00}) << "I2C1 to 0x02";
    QTest::newRow("configuration refused")
        << bytes({0x4C}) + "I2C1" + bytes({0x01, 0x00}) << "0x01 to the speed and the peripherals";
    // The answers are used up in order: one 0x01 for the speed, one for the peripherals, then the
    // 0x00 falls to the start. The next row goes two answers further, to the address byte.
    QTest::newRow("a start refused")
        << bytes({0x4C}) + "I2C1" + bytes({0x01, 0x01, 0x00}) << "0x01 to an I2C command";
    QTest::newRow("a byte's answer garbled")
        << bytes({0x4C}) + "I2C1" + bytes({0x01, 0x01, 0x01, 0x01, 0x07})
        << "0x00 or 0x01 to a byte written";
}

void TestI2cSession::wrongAnswersFail() {
    QFETCH(std::string, answers);
    QFETCH(QString, awaited);
    chips::I2cScan scan;
    I2cSession session(scan, {});
    // The time stands still here, so the failure must come from the answers and not from a wait
    // that ran out.
    Clock::time_point now{};
    static_cast<void>(session.start(now));
    for (const char c : answers)
        static_cast<void>(session.feed(std::string(1, c), now));
    QCOMPARE(session.progress(), LongExchange::Progress::Failed);
    QCOMPARE(QString::fromStdString(session.outcome().awaited), awaited);
    device::DeviceState state;
    session.settle(state);
    // After a wrong answer the device may be in either mode, so the session must not leave the
    // state claiming one.
    QCOMPARE(state.mode(), device::DeviceMode::Unknown);
}

// Supplies a main() that needs no display. The moc file has to be included after it because the
// Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestI2cSession)
#include "tst_i2c_session.moc"
