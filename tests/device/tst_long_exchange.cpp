// How BusPirate holds the link for a long exchange: the blocking exchanges
// refuse while it runs, the line's bytes reach it in whatever pieces they
// come, and a finished, failed or cut-off exchange gives the link back.

#include "device/board_test.h"
#include "device/frequency_count.h"
#include "tests/support/device_rig.h"
#include "tests/support/fixed_reply.h"

#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using quorvane::Clock;
using quorvane::device::LongExchange;
using quorvane::device::Outcome;
using quorvane::testing::bytes;
using quorvane::testing::DeviceRig;
using quorvane::testing::FixedReply;
using Progress = LongExchange::Progress;

namespace {

// Pumps in slices until the exchange finishes or `limit` passes.
Progress pumpUntilFinished(DeviceRig& rig, Clock::duration slice, Clock::duration limit = 10s) {
    // The limit is measured on the rig's clock, so it only takes effect if pumping moves that
    // clock. A slice of zero leaves it still, and an exchange that kept waiting would then loop
    // here for good; use zero only when the bytes are already due.
    const Clock::time_point giveUp = rig.clock.now() + limit;
    Progress progress = Progress::Waiting;
    while (progress == Progress::Waiting && rig.clock.now() < giveUp)
        progress = rig.bp.pump(slice);
    // Waiting here means the limit passed first, so a caller's comparison with Done or Failed
    // fails instead of hanging.
    return progress;
}

using Call = std::function<Outcome(quorvane::device::BusPirate&)>;
using MakeExchange = std::function<std::unique_ptr<LongExchange>()>;

// Bytes the device sends, this long after the exchange began.
struct Arrival {
    std::string bytes;
    Clock::duration at;
};
using Arrivals = std::vector<Arrival>;

} // namespace

// Test columns need their types known to Qt's metatype system. The macro specialises a Qt
// template, so it has to stand at global scope, after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(MakeExchange)
Q_DECLARE_METATYPE(Arrivals)

class LongExchangeTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: the one ending in _data fills the table, then its partner
    // runs once for each row.
    void blockingExchangesRefuseWhileHeld_data();
    void blockingExchangesRefuseWhileHeld();
    void bytesReachTheExchangeInAnySplit_data();
    void bytesReachTheExchangeInAnySplit();
    void aLookDoesNotWait();
    void silenceEndsItAtItsDeadline();
    void aPulledCableEndsTheHoldAtOnce();
    void closingTheLinkEndsTheHold();
    void withoutALinkNothingStarts();
    void aStopSendsWhatTheExchangeNeeds();
    void leavingEndsItByOneRule_data();
    void leavingEndsItByOneRule();

private:
    // The exchange the "a second long exchange" row tries to begin.
    FixedReply secondExchange_{4};
};

void LongExchangeTest::blockingExchangesRefuseWhileHeld_data() {
    QTest::addColumn<Call>("call");
    using quorvane::device::BusPirate;
    // The reads return a struct that carries an outcome and the other calls return the outcome
    // itself; the lambdas reduce both to an Outcome, so one test body serves every row.
    QTest::newRow("voltage") << Call{[](BusPirate& bp) { return bp.readVoltage().outcome; }};
    QTest::newRow("pins") << Call{[](BusPirate& bp) { return bp.readPins().outcome; }};
    QTest::newRow("info") << Call{[](BusPirate& bp) { return bp.readInfo().outcome; }};
    QTest::newRow("entry") << Call{[](BusPirate& bp) { return bp.enterBinaryMode(); }};
    QTest::newRow("reset") << Call{[](BusPirate& bp) { return bp.resetToTerminal(); }};
    QTest::newRow("re-entry") << Call{[](BusPirate& bp) { return bp.bitbangReentry(); }};
    QTest::newRow("raw-wire power on") << Call{[](BusPirate& bp) { return bp.rawWirePowerOn(); }};
    QTest::newRow("raw-wire power off") << Call{[](BusPirate& bp) { return bp.rawWirePowerOff(); }};
    QTest::newRow("bitbang power") << Call{[](BusPirate& bp) { return bp.bitbangPower(true); }};
    QTest::newRow("text power") << Call{[](BusPirate& bp) { return bp.textPower(true); }};
    QTest::newRow("pwm") << Call{[](BusPirate& bp) { return bp.pwmSetup({1, 2, 3, 4, 0}); }};
    QTest::newRow("pwm off") << Call{[](BusPirate& bp) { return bp.pwmClear(); }};
    // This lambda runs after the _data function has returned, so the exchange it passes by
    // reference must be a member; a local would be gone by then.
    QTest::newRow("a second long exchange")
        << Call{[this](BusPirate& bp) { return bp.begin(secondExchange_); }};
}

void LongExchangeTest::blockingExchangesRefuseWhileHeld() {
    QFETCH(Call, call);
    DeviceRig rig;
    rig.connect();
    FixedReply count(4);
    QVERIFY(rig.bp.begin(count).answered());
    QVERIFY(rig.bp.busy());
    // Starting the exchange has already sent its own byte. Clearing the record leaves only what
    // the refused call might send.
    rig.line.clearRecord();
    const Clock::time_point before = rig.clock.now();

    const Outcome outcome = call(rig.bp);

    QCOMPARE(outcome.reply, Outcome::Reply::Busy);
    QCOMPARE(rig.line.sentBytes(), std::string{});
    // An unchanged clock shows that the refusal came without waiting for the held exchange.
    QCOMPARE(rig.clock.now(), before);
    QVERIFY(rig.bp.busy());
    QVERIFY(!rig.bp.UpdateStatus().has_value());
}

void LongExchangeTest::bytesReachTheExchangeInAnySplit_data() {
    QTest::addColumn<std::string>("reply");
    QTest::addColumn<Clock::duration>("gap");
    QTest::addColumn<Clock::duration>("slice");

    const std::string count = bytes({0x00, 0x00, 0x03, 0xE8});
    QTest::newRow("whole, pumped with a look")
        << count << Clock::duration{0ms} << Clock::duration{0ms};
    // The later bytes come 7, 14 and 21 ms after the first, so the four span more than one 16 ms
    // slice and the exchange has to keep a partial reply between pumps.
    QTest::newRow("a byte at a time, pumped in frames")
        << count << Clock::duration{7ms} << Clock::duration{16ms};
    // With 40 ms between bytes, whole slices pass with nothing received; such a slice must report
    // Waiting, not end the exchange.
    QTest::newRow("slower than the slice")
        << count << Clock::duration{40ms} << Clock::duration{16ms};
    // The reply is complete by its length of four, so neither value may be taken for an end mark
    // or skipped.
    QTest::newRow("0xFF and 0x00 are data")
        << bytes({0xFF, 0x00, 0xFF, 0x00}) << Clock::duration{1ms} << Clock::duration{100ms};
}

void LongExchangeTest::bytesReachTheExchangeInAnySplit() {
    QFETCH(std::string, reply);
    QFETCH(Clock::duration, gap);
    QFETCH(Clock::duration, slice);
    DeviceRig rig;
    rig.connect();
    FixedReply count(4);
    QVERIFY(rig.bp.begin(count).answered());
    // The bytes are scheduled before the clock jumps, so the first is due at once. In the row with
    // no gap all four are, which lets pumps of zero length finish the exchange.
    rig.line.arriveSpaced(reply, 1s, gap);
    rig.clock.advance(1s); // the device counts; the window paints meanwhile

    QCOMPARE(pumpUntilFinished(rig, slice), Progress::Done);

    QCOMPARE(count.received, reply);
    QCOMPARE(rig.line.sentBytes(), std::string("\x16"));
    QVERIFY(!rig.bp.busy());
    // The line needs a device that answers pin reads. It is swapped in only after the check of the
    // sent bytes, because readPins sends bytes of its own.
    rig.device = quorvane::testing::bitbangDevice();
    rig.device.attach(rig.line);
    QVERIFY(rig.bp.readPins().outcome.answered()); // the link is free again
}

void LongExchangeTest::aLookDoesNotWait() {
    DeviceRig rig;
    rig.connect();
    FixedReply count(4);
    QVERIFY(rig.bp.begin(count).answered());
    const Clock::time_point before = rig.clock.now();

    QCOMPARE(rig.bp.pump(0ms), Progress::Waiting);

    QCOMPARE(rig.clock.now(), before);
    QVERIFY(rig.bp.busy());
}

void LongExchangeTest::silenceEndsItAtItsDeadline() {
    DeviceRig rig;
    rig.connect();
    FixedReply count(4, 2s);
    QVERIFY(rig.bp.begin(count).answered());

    QCOMPARE(pumpUntilFinished(rig, 16ms), Progress::Failed);

    QCOMPARE(count.outcome().reply, Outcome::Reply::Missing);
    QVERIFY(rig.sinceConnect() >= 2s);
    // Two seconds is exactly 125 slices of 16 ms; the bound still accepts an end that is noticed
    // up to one slice late.
    QVERIFY(rig.sinceConnect() < 2s + 16ms);
    QVERIFY(!rig.bp.busy());
}

void LongExchangeTest::aPulledCableEndsTheHoldAtOnce() {
    DeviceRig rig;
    rig.connect();
    FixedReply count(4);
    QVERIFY(rig.bp.begin(count).answered());
    rig.line.arrive(bytes({0x00, 0x01}));
    // This pump takes in the two bytes before the line drops, leaving the exchange half filled,
    // which the check of the kept bytes relies on.
    QCOMPARE(rig.bp.pump(0ms), Progress::Waiting);
    rig.line.hangUp();
    const Clock::time_point before = rig.clock.now();

    // The slice offers 100 ms, but a lost line must end the exchange without using any of it.
    QCOMPARE(rig.bp.pump(100ms), Progress::Failed);

    QCOMPARE(rig.clock.now(), before);
    QCOMPARE(count.received, bytes({0x00, 0x01})); // what came is kept
    QVERIFY(!rig.bp.busy());
}

void LongExchangeTest::closingTheLinkEndsTheHold() {
    DeviceRig rig;
    rig.connect();
    FixedReply count(4);
    QVERIFY(rig.bp.begin(count).answered());

    rig.bp.closeLink();

    // The exchange is failed by closeLink itself; no pump comes between.
    QCOMPARE(count.progress(), Progress::Failed);
    QVERIFY(!rig.bp.busy());
    // With nothing held, pump answers Done rather than Waiting, so a loop like pumpUntilFinished
    // ends.
    QCOMPARE(rig.bp.pump(0ms), Progress::Done); // nothing held
}

void LongExchangeTest::withoutALinkNothingStarts() {
    DeviceRig rig;
    FixedReply count(4);

    QCOMPARE(rig.bp.begin(count).reply, Outcome::Reply::Missing);

    QVERIFY(!rig.bp.busy());
    QVERIFY(rig.line.sent().empty());
}

void LongExchangeTest::aStopSendsWhatTheExchangeNeeds() {
    DeviceRig rig;
    rig.connect();
    FixedReply count(4);
    QVERIFY(rig.bp.begin(count).answered());

    rig.bp.requestStop();
    rig.line.arrive("\x01", 1ms);

    // The stop byte 0xFF is already out before any pump runs. After it, the single byte 0x01 is
    // enough for Done, although the exchange was made for a reply of four.
    QCOMPARE(rig.line.sentBytes(), std::string("\x16\xFF"));
    QCOMPARE(pumpUntilFinished(rig, 16ms), Progress::Done);
    QVERIFY(!rig.bp.busy());
    rig.bp.requestStop(); // harmless with nothing held
    QCOMPARE(rig.line.sentBytes(), std::string("\x16\xFF"));
}

// The window's close and the command line's stops end a held exchange by one
// rule: a stop, a short allowance to finish in step, then abandoned with what
// settles the device by itself, and by when it has.
void LongExchangeTest::leavingEndsItByOneRule_data() {
    using quorvane::device::BoardTest;
    using quorvane::device::FrequencyCount;
    QTest::addColumn<MakeExchange>("make");
    QTest::addColumn<Arrivals>("arrivals");
    // The answer given by the callback passed to leave: true stands for a second stop.
    QTest::addColumn<bool>("hurry");
    QTest::addColumn<std::string>("sent");
    QTest::addColumn<Clock::duration>("returnedAfter");
    QTest::addColumn<Clock::duration>("settledBy"); // zero: settled when it returned

    // The rows hold factories because column values must be copyable, which a unique_ptr is not;
    // each run also gets a fresh exchange.
    const MakeExchange shortTest = [] {
        return std::make_unique<BoardTest>(BoardTest::Length::Short);
    };
    const MakeExchange longTest = [] {
        return std::make_unique<BoardTest>(BoardTest::Length::Long);
    };
    const MakeExchange count = [] { return std::make_unique<FrequencyCount>(); };
    // The last byte comes at 201 ms, inside the 350 ms allowance seen in the next row, so the test
    // ends in step and no 0x00 follows the stop's 0xFF.
    QTest::newRow("a board test that ends within the allowance")
        << shortTest << Arrivals{{bytes({0}), 200ms}, {bytes({0x01}), 201ms}} << false
        << bytes({0x10, 0xFF}) << Clock::duration{201ms} << Clock::duration::zero();
    // Nothing comes before 1000 ms, so leave gives up at 350 ms and sends 0x00. The device counts
    // as settled 2000 ms after the start, not after the return.
    QTest::newRow("a slower board test: its 0x00 marks the end of what it owes")
        << longTest << Arrivals{{bytes({6, 0x01}) + "BBIO1", 1000ms}} << false
        << bytes({0x11, 0xFF, 0x00}) << Clock::duration{350ms} << Clock::duration{2000ms};
    // The same bytes go out as for the slower test, but with no time spent; the settling time
    // stays at 2000 ms.
    QTest::newRow("a second stop abandons it at once")
        << shortTest << Arrivals{{bytes({0, 0x01}) + "BBIO1", 200ms}} << true
        << bytes({0x10, 0xFF, 0x00}) << Clock::duration::zero() << Clock::duration{2000ms};
    // A count is stopped with 0x00 instead of 0xFF, and giving up at 350 ms adds no second one.
    QTest::newRow("a count: the stop's 0x00 alone, then left to settle")
        << count << Arrivals{{bytes({0, 0, 3, 0xE8}) + "BBIO1", 2000ms}} << false
        << bytes({0x16, 0x00}) << Clock::duration{350ms} << Clock::duration{3500ms};
}

void LongExchangeTest::leavingEndsItByOneRule() {
    QFETCH(MakeExchange, make);
    QFETCH(Arrivals, arrivals);
    QFETCH(bool, hurry);
    QFETCH(std::string, sent);
    QFETCH(Clock::duration, returnedAfter);
    QFETCH(Clock::duration, settledBy);

    DeviceRig rig;
    rig.connect();
    const std::unique_ptr<LongExchange> exchange = make();
    QVERIFY(rig.bp.begin(*exchange).answered());
    // Nothing has moved the clock since the exchange began, so the arrival times and sinceConnect
    // share one origin.
    for (const Arrival& arrival : arrivals)
        rig.line.arrive(arrival.bytes, arrival.at);

    // No pumping is needed here: leave runs the exchange itself until it finishes or is abandoned.
    const auto settled = rig.bp.leave([hurry] { return hurry; });

    QVERIFY(!rig.bp.busy());
    QCOMPARE(rig.line.sentBytes(), sent);
    QCOMPARE(rig.sinceConnect(), returnedAfter);
    QCOMPARE(settled.has_value(), settledBy != Clock::duration::zero());
    if (settled)
        QCOMPARE(*settled - rig.startedAt, settledBy);
    QVERIFY(!rig.bp.leave().has_value()); // nothing held: nothing to do
    QCOMPARE(rig.line.sentBytes(), sent);
}

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(LongExchangeTest)
#include "tst_long_exchange.moc"
