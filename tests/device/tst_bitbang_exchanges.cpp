// Bitbang mode's pin commands, the frequency count and the board's self-test,
// byte for byte: the long exchanges are fed their replies in every split the
// line could deliver them in.

#include "device/board_test.h"
#include "device/device_version.h"
#include "device/frequency_count.h"
#include "device/pin_state.h"
#include "tests/support/device_rig.h"

#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using quorvane::Clock;
using quorvane::device::BoardTest;
using quorvane::device::FrequencyCount;
using quorvane::device::LongExchange;
using quorvane::device::Outcome;
using quorvane::device::PinState;
using quorvane::testing::bytes;
using quorvane::testing::DeviceRig;
using Progress = LongExchange::Progress;
using Pin = quorvane::device::protocol::Pin;

namespace {

// What the line delivers `at` after the start; a stop request instead when
// `stop` is set.
struct Event {
    // Counted from the exchange's start, not from the event before. All pieces of one event are
    // fed with this same time, however its bytes are cut.
    Clock::duration at;
    // May be empty: the event is then a bare passing of time, which is how a row lets a deadline
    // expire.
    std::string bytes;
    bool stop = false;
};
using Script = std::vector<Event>;

// Carries no bytes, so a stop adds nothing to the number of splits and does not shift the bit
// positions of the bytes after it.
Event stopAt(Clock::duration at) {
    return {at, {}, true};
}

using MakeExchange = std::function<std::unique_ptr<LongExchange>()>;

// Runs `script` with each event's bytes cut where `cuts` has a bit set (bit i:
// a cut after byte i of the script's bytes taken together); returns every
// byte the exchange asked to send.
std::string runSplit(LongExchange& exchange, const Script& script, unsigned cuts) {
    // The exchanges take the time as an argument instead of reading a clock, so any fixed point
    // serves as the start and no test here waits for real.
    const Clock::time_point start{};
    std::string sent = exchange.start(start);
    // Runs on across the events: with 4 bytes in the first event and 5 in the second, bit 4 cuts
    // after the second event's first byte.
    unsigned position = 0;
    for (const Event& event : script) {
        const Clock::time_point now = start + event.at;
        if (event.stop) {
            sent += exchange.stop(now);
            continue;
        }
        std::string piece;
        for (const char byte : event.bytes) {
            piece.push_back(byte);
            // The bit is used up for each byte, cut or not. With cuts = 0b0101 and four bytes, the
            // pieces are byte 0, bytes 1 and 2, and byte 3.
            if ((cuts >> position++) & 1U) {
                sent += exchange.feed(piece, now);
                piece.clear();
            }
        }
        // Fed even when empty, after a cut behind the last byte or for an event without bytes. The
        // exchange has to bear an empty read, and needs one to notice a deadline that passed in
        // silence.
        sent += exchange.feed(piece, now);
    }
    return sent;
}

// The number of bits `cuts` needs. The callers try 2 to the power of it, so a long script gets
// costly fast: the 9 bytes of a count and a BBIO1 already make 512 runs, and the shift needs it
// below 32.
unsigned scriptBytes(const Script& script) {
    unsigned total = 0;
    for (const Event& event : script)
        total += static_cast<unsigned>(event.bytes.size());
    return total;
}

} // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template, which has to
// happen at global scope.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(Progress)

class BitbangExchangesTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: a test runs once for each row its `_data` slot adds, so
    // both have to be renamed together.
    void frequencyCount_data();
    void frequencyCount();
    void boardTest_data();
    void boardTest();
    void aLostLineFailsEither();
    void pinState_data();
    void pinState();
    void pinNames_data();
    void pinNames();
    void pinCommands_data();
    void pinCommands();
    void pinCommandsWait();
    void identification_data();
    void identification();
    void aLateAnswerIsAbsorbed_data();
    void aLateAnswerIsAbsorbed();
};

void BitbangExchangesTest::frequencyCount_data() {
    QTest::addColumn<Script>("script");
    QTest::addColumn<std::string>("sent");
    QTest::addColumn<Progress>("progress");
    // Wide enough for any four-byte count and still for -1, since 0 is a real result: no signal.
    QTest::addColumn<qint64>("hertz"); // -1: none
    QTest::addColumn<bool>("unsupported");
    QTest::addColumn<std::string>("awaited");

    // The command itself, which start() returns. Rows in which the exchange also sends 0x00 append
    // it as a char, because a '\0' inside a literal would end the string there.
    const std::string count = "\x16";
    // Below about 65.5 kHz after two seconds, exact; from there up after one,
    // in steps of 256 Hz.
    QTest::newRow("1000 Hz after two seconds")
        << Script{{1999ms, {}}, {2000ms, bytes({0x00, 0x00, 0x03, 0xE8})}} << count
        << Progress::Done << qint64{1000} << false << std::string();
    // Cut after its first byte, this begins with a lone 0x00 as old firmware's refusal does. The
    // arrival time tells them apart: at 2000 ms it is the count's high byte, at 1 ms a refusal.
    QTest::newRow("no signal") << Script{{2000ms, bytes({0, 0, 0, 0})}} << count << Progress::Done
                               << qint64{0} << false << std::string();
    QTest::newRow("65,535 Hz, the fastest exact count, after two seconds")
        << Script{{2000ms, bytes({0, 0, 0xFF, 0xFF})}} << count << Progress::Done << qint64{65535}
        << false << std::string();
    // 0x018600 is 390 x 256 = 99840, the step below 100000.
    QTest::newRow("100 kHz after a second, in steps of 256 Hz")
        << Script{{1000ms, bytes({0, 0x01, 0x86, 0x00})}} << count << Progress::Done
        << qint64{99840} << false << std::string();
    // Four different bytes, so that a swapped or dropped one changes the number.
    QTest::newRow("every byte counts, high byte first")
        << Script{{1000ms, bytes({0x01, 0x02, 0x03, 0x04})}} << count << Progress::Done
        << qint64{0x01020304} << false << std::string();
    // The early 0x00 makes the exchange send a 0x00 of its own. The BBIO1 that answers it shows
    // that the device is in bitbang mode again, yet the count itself still failed.
    QTest::newRow("firmware without the counter: back in step")
        << Script{{1ms, bytes({0x00})}, {3ms, "BBIO1"}} << count + '\0' << Progress::Failed
        << qint64{-1} << true << std::string("the count to 0x16 (the firmware has no counter)");
    // `unsupported` is settled by the early 0x00 and stays set, while `awaited` names the later
    // step that went wrong.
    QTest::newRow("firmware without the counter, no BBIO1")
        << Script{{1ms, bytes({0x00})}, {600ms, {}}} << count + '\0' << Progress::Failed
        << qint64{-1} << true << std::string("BBIO1 to 0x00");
    // Only 0x00 is taken as a refusal. Any other early byte fails at once, without a 0x00 sent and
    // without blaming the firmware.
    QTest::newRow("an early byte other than 0x00")
        << Script{{1ms, bytes({0x01})}} << count << Progress::Failed << qint64{-1} << false
        << std::string("the count to 0x16");
    // Three of four bytes are no count: the result stays empty instead of showing a number made of
    // what came.
    QTest::newRow("a short count, then silence")
        << Script{{2000ms, bytes({0, 0, 3})}, {3500ms, {}}} << count << Progress::Failed
        << qint64{-1} << false << std::string("the count to 0x16");
    // With the next row this pins the deadline: still waiting at 3499 ms, failed at exactly 3500
    // ms.
    QTest::newRow("silence") << Script{{3499ms, {}}} << count << Progress::Waiting << qint64{-1}
                             << false << std::string();
    QTest::newRow("silence to the deadline")
        << Script{{3500ms, {}}} << count << Progress::Failed << qint64{-1} << false
        << std::string("the count to 0x16");
    // Cut before the 0x55, it comes in a read of its own once the exchange is done; uncut, it
    // shares the count's read. Both have to give 1000.
    QTest::newRow("a byte after the count, in any read, is no part of it")
        << Script{{2000ms, bytes({0, 0, 3, 0xE8, 0x55})}} << count << Progress::Done << qint64{1000}
        << false << std::string();
    // A stop sends its 0x00 at once but does not end the exchange: the count still comes, and the
    // BBIO1 after it has to be consumed too, or the next command would read it as its answer.
    QTest::newRow("stopped: the count and then the stop's BBIO1")
        << Script{stopAt(300ms), {2000ms, bytes({0, 0, 0, 50}) + "BBIO1"}} << count + '\0'
        << Progress::Done << qint64{50} << false << std::string();
    QTest::newRow("stopped: the BBIO1 apart")
        << Script{stopAt(300ms), {2000ms, bytes({0, 0, 0, 50})}, {2001ms, "BBIO1"}} << count + '\0'
        << Progress::Done << qint64{50} << false << std::string();
    // A second 0x00 would bring a second BBIO1 that nothing waits for.
    QTest::newRow("stopped twice: one 0x00")
        << Script{stopAt(10ms), stopAt(20ms), {2000ms, bytes({0, 0, 0, 1}) + "BBIO1"}}
        << count + '\0' << Progress::Done << qint64{1} << false << std::string();
    // The stop's 0x00 is already out when the refusal arrives, so no other is sent; its BBIO1
    // serves to get back in step.
    QTest::newRow("stopped before old firmware's answer: its 0x00, then the stop's BBIO1")
        << Script{stopAt(0ms), {1ms, bytes({0x00}) + "BBIO1"}} << count + '\0' << Progress::Failed
        << qint64{-1} << true << std::string("the count to 0x16 (the firmware has no counter)");
    // Failed although the frequency is known: the count of 50 was complete and is kept, but
    // without the BBIO1, 500 ms later, the device's state is not.
    QTest::newRow("stopped: no BBIO1 after the count")
        << Script{stopAt(300ms), {2000ms, bytes({0, 0, 0, 50})}, {2500ms, {}}} << count + '\0'
        << Progress::Failed << qint64{50} << false << std::string("BBIO1 to 0x00");
    // Once done the device waits for nothing, so a late stop must not put a stray 0x00 on the
    // line.
    QTest::newRow("a stop once done sends nothing")
        << Script{{2000ms, bytes({0, 0, 0, 7})}, stopAt(2001ms)} << count << Progress::Done
        << qint64{7} << false << std::string();
}

void BitbangExchangesTest::frequencyCount() {
    QFETCH(Script, script);
    QFETCH(std::string, sent);
    QFETCH(Progress, progress);
    QFETCH(qint64, hertz);
    QFETCH(bool, unsupported);
    QFETCH(std::string, awaited);

    const unsigned total = scriptBytes(script);
    // Every way to cut the script, from 0, each event in one piece, to all bits set, each byte
    // alone. A script without bytes still gets its one run.
    for (unsigned cuts = 0; cuts < (1U << total); ++cuts) {
        // A new exchange for each split, since the one before has reached its end state.
        FrequencyCount exchange;
        QCOMPARE(runSplit(exchange, script, cuts), sent);
        QCOMPARE(exchange.progress(), progress);
        // Compared before the value is read, so that the optional is dereferenced only where a
        // count is expected and present.
        QCOMPARE(exchange.hertz().has_value(), hertz >= 0);
        if (hertz >= 0)
            QCOMPARE(qint64{*exchange.hertz()}, hertz);
        QCOMPARE(exchange.unsupported(), unsupported);
        QCOMPARE(exchange.outcome().awaited, awaited);
    }
}

void BitbangExchangesTest::boardTest_data() {
    QTest::addColumn<BoardTest::Length>("length");
    QTest::addColumn<Script>("script");
    QTest::addColumn<std::string>("sent");
    QTest::addColumn<Progress>("progress");
    // Checked apart from `progress`, as the count can be known although the exchange failed later
    // on.
    QTest::addColumn<int>("failed"); // -1: not said
    QTest::addColumn<std::string>("awaited");

    // The 0xFF that leaves the echo loop goes with the command: the device
    // takes it once its checks ran, whoever is still there.
    using Length = BoardTest::Length;
    const std::string shortTest = "\x10\xFF";
    const std::string longTest = "\x11\xFF";
    QTest::newRow("short, a pass")
        << Length::Short << Script{{200ms, bytes({0})}, {201ms, bytes({0x01})}} << shortTest
        << Progress::Done << 0 << std::string();
    // Done says that the exchange ran to its end, not that the board passed: six failed checks are
    // a valid result.
    QTest::newRow("long without jumpers on v3")
        << Length::Long << Script{{300ms, bytes({6})}, {301ms, bytes({0x01})}} << longTest
        << Progress::Done << 6 << std::string();
    // Unlike the frequency count, the test has no byte to cut it short; its way out was sent with
    // the command. Both stops, before and after the count of failed checks, therefore return
    // nothing.
    QTest::newRow("a stop sends nothing more and lets it finish")
        << Length::Short
        << Script{stopAt(50ms), {200ms, bytes({2})}, stopAt(200ms), {201ms, bytes({0x01})}}
        << shortTest << Progress::Done << 2 << std::string();
    QTest::newRow("no count") << Length::Short << Script{{2000ms, {}}} << shortTest
                              << Progress::Failed << -1
                              << std::string("the count of failed checks");
    // The acknowledgement is missing 500 ms after the count. The 0 failed checks stay readable,
    // but the exchange is not Done.
    QTest::newRow("no way out of the echo loop")
        << Length::Short << Script{{200ms, bytes({0})}, {700ms, {}}} << shortTest
        << Progress::Failed << 0 << std::string("0x01 to 0xFF");
    // A wrong byte fails the exchange on arrival, with no wait for the deadline.
    QTest::newRow("the loop echoes instead of leaving")
        << Length::Long << Script{{300ms, bytes({1})}, {301ms, bytes({0x00})}} << longTest
        << Progress::Failed << 1 << std::string("0x01 to 0xFF");
    QTest::newRow("a byte after the acknowledgement is no part of it")
        << Length::Short << Script{{200ms, bytes({0})}, {201ms, bytes({0x01, 0x55})}} << shortTest
        << Progress::Done << 0 << std::string();
}

void BitbangExchangesTest::boardTest() {
    QFETCH(BoardTest::Length, length);
    QFETCH(Script, script);
    QFETCH(std::string, sent);
    QFETCH(Progress, progress);
    QFETCH(int, failed);
    QFETCH(std::string, awaited);

    const unsigned total = scriptBytes(script);
    for (unsigned cuts = 0; cuts < (1U << total); ++cuts) {
        BoardTest exchange(length);
        QCOMPARE(runSplit(exchange, script, cuts), sent);
        QCOMPARE(exchange.progress(), progress);
        QCOMPARE(exchange.failedChecks().value_or(-1), failed);
        QCOMPARE(exchange.outcome().awaited, awaited);
    }
}

// lineLost() ends an exchange from outside, with no deadline involved. What was received in full
// before it is kept, and what comes after it is ignored.
void BitbangExchangesTest::aLostLineFailsEither() {
    FrequencyCount count;
    (void)count.start({});
    count.lineLost();
    QCOMPARE(count.progress(), Progress::Failed);
    QCOMPARE(count.outcome().reply, Outcome::Reply::Missing);
    // On a live exchange these bytes would be a count of 1. After the loss they must neither send
    // anything nor bring a result.
    QCOMPARE(count.feed(bytes({0, 0, 0, 1}), Clock::time_point{} + 1s), std::string());
    QVERIFY(!count.hertz().has_value());

    BoardTest test(BoardTest::Length::Short);
    (void)test.start({});
    // The loss comes between the two answers, so the 3 is kept and the outcome names the
    // acknowledgement as the one missing.
    QCOMPARE(test.feed(bytes({3}), Clock::time_point{} + 200ms), std::string());
    test.lineLost();
    QCOMPARE(test.progress(), Progress::Failed);
    QCOMPARE(test.failedChecks().value_or(-1), 3);
    QCOMPARE(test.outcome().awaited, std::string("0x01 to 0xFF"));
}

Q_DECLARE_METATYPE(PinState)

void BitbangExchangesTest::pinState_data() {
    QTest::addColumn<PinState>("state");
    QTest::addColumn<int>("directionByte");
    QTest::addColumn<int>("levelByte");
    QTest::addColumn<int>("readBack");
    // A mask of the pins driven as outputs that read back at the other level.
    QTest::addColumn<int>("conflicts");

    // 0x5F is 0x40 with all five pin bits set, a set bit making an input. All pins read high
    // against levels of 0 and none conflicts, because inputs are not compared.
    QTest::newRow("as after a reset") << PinState{} << 0x5F << 0x80 << 0x1F << 0;
    // CS is bit 0: driving it high clears that bit in the direction byte, 0x5F to 0x5E, and sets
    // it in the level byte, 0x80 to 0x81.
    PinState csHigh;
    csHigh.driveOutput(Pin::Cs, true);
    QTest::newRow("CS driven high, read high") << csHigh << 0x5E << 0x81 << 0x01 << 0;
    QTest::newRow("CS driven high, read low") << csHigh << 0x5E << 0x81 << 0x00 << 0x01;
    PinState mixed{0x1F, 0, true, true, false};
    mixed.driveOutput(Pin::Mosi, false);
    mixed.driveOutput(Pin::Aux, true);
    // 0x47 leaves bits 0 to 2 as inputs. 0xF0 is 0x80, the 0x60 of supplies and pull-ups, and
    // AUX's 0x10. The 0x18 read back has MOSI high though driven low, hence 0x08.
    QTest::newRow("supplies and pull-ups kept, an input's level ignored")
        << mixed << 0x47 << 0xF0 << 0x18 << 0x08;
    PinState underPwm;
    underPwm.pwmOnAux = true;
    // AUX's direction bit is cleared without driveOutput(). It reads high against a level of 0 and
    // still counts as no conflict, since the PWM sets the pin.
    QTest::newRow("AUX an output under the PWM") << underPwm << 0x4F << 0x80 << 0x10 << 0;
    PinState released = csHigh;
    released.makeInput(Pin::Cs);
    // The level CS was driven to is gone from the level byte as well, 0x81 to 0x80, and a low
    // reading no longer conflicts.
    QTest::newRow("made an input again") << released << 0x5F << 0x80 << 0x00 << 0;
}

void BitbangExchangesTest::pinState() {
    QFETCH(PinState, state);
    QFETCH(int, directionByte);
    QFETCH(int, levelByte);
    QFETCH(int, readBack);
    QFETCH(int, conflicts);

    // Widened to int to match the column's type, which QCOMPARE requires.
    QCOMPARE(int{state.directionByte()}, directionByte);
    QCOMPARE(int{state.levelByte()}, levelByte);
    QCOMPARE(int{state.conflicts(static_cast<std::uint8_t>(readBack))}, conflicts);
}

void BitbangExchangesTest::pinNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pin"); // -1: not a pin
    QTest::newRow("AUX") << "AUX" << int(Pin::Aux);
    QTest::newRow("mosi") << "mosi" << int(Pin::Mosi);
    QTest::newRow("Clk") << "Clk" << int(Pin::Clk);
    QTest::newRow("MISO") << "MISO" << int(Pin::Miso);
    QTest::newRow("cS") << "cS" << int(Pin::Cs);
    QTest::newRow("empty") << "" << -1;
    // Letter case is ignored but the whole name has to match, so neither a shortened nor a
    // lengthened pin name is accepted.
    QTest::newRow("a prefix") << "MOS" << -1;
    QTest::newRow("longer") << "CSS" << -1;
    QTest::newRow("ADC") << "ADC" << -1;
}

void BitbangExchangesTest::pinNames() {
    QFETCH(QString, name);
    QFETCH(int, pin);
    const auto found = quorvane::device::pinNamed(name.toStdString());
    QCOMPARE(found ? int(*found) : -1, pin);
}

using PinCall = std::function<quorvane::device::PinReading(quorvane::device::BusPirate&)>;
// Lets a row carry the call it tests, so that one test body serves all three commands.
Q_DECLARE_METATYPE(PinCall)

void BitbangExchangesTest::pinCommands_data() {
    QTest::addColumn<PinCall>("call");
    QTest::addColumn<std::string>("replies"); // to each byte sent, in order
    QTest::addColumn<std::string>("sent");
    QTest::addColumn<int>("levels");
    QTest::addColumn<Outcome::Reply>("reply");

    using quorvane::device::BusPirate;
    // 0x5E makes CS an output and leaves the other four pins as inputs.
    const PinCall directions = [](BusPirate& bp) { return bp.setDirections(0x5E); };
    const PinCall levels = [](BusPirate& bp) { return bp.setLevels(0xE1); };
    // CS made an output driving high, the pull-ups and supplies on.
    const PinCall both = [](BusPirate& bp) {
        return bp.applyPins(PinState{0x1E, 0x01, true, true, false});
    };
    using R = Outcome::Reply;
    // The low five bits carry the pin levels: 0x5B is 0x40 with 0x1B. The upper three have to
    // repeat the command's or be all zero.
    QTest::newRow("directions, bits 5 to 7 echoed")
        << directions << bytes({0x5B}) << bytes({0x5E}) << 0x1B << R::Answered;
    QTest::newRow("directions, the bare levels")
        << directions << bytes({0x1B}) << bytes({0x5E}) << 0x1B << R::Answered;
    // Indistinguishable from a bare answer with all pins low, so it has to count as answered.
    QTest::newRow("directions, the unknown command's 0x00 reads as all low")
        << directions << bytes({0x00}) << bytes({0x5E}) << 0x00 << R::Answered;
    // 0xDB has 110 on top, neither the command's 010 nor 000. The reply is Wrong, yet its low five
    // bits are still handed on as levels.
    QTest::newRow("directions, another form")
        << directions << bytes({0xDB}) << bytes({0x5E}) << 0x1B << R::Wrong;
    QTest::newRow("directions, no answer")
        << directions << std::string() << bytes({0x5E}) << 0 << R::Missing;
    QTest::newRow("levels, echoed")
        << levels << bytes({0xE1}) << bytes({0xE1}) << 0x01 << R::Answered;
    QTest::newRow("levels, bare") << levels << bytes({0x01}) << bytes({0xE1}) << 0x01
                                  << R::Answered;
    // All three upper bits count, not just the top one: 0xA1 has 101 where 0xE1 has 111.
    QTest::newRow("levels, another command's form")
        << levels << bytes({0xA1}) << bytes({0xE1}) << 0x01 << R::Wrong;
    // In the other order CS would become an output while its latch still held the old level, and
    // could drive that for a moment. The levels returned are those of the second answer, 0x5A.
    QTest::newRow("both, levels first: CS's latch keeps its level")
        << both << bytes({0xE0, 0x5A}) << bytes({0xE1, 0x5E}) << 0x1A << R::Answered;
    // Without an answer it is unknown whether the levels took effect, so no pin is turned into an
    // output on top of them.
    QTest::newRow("both, no directions after unanswered levels")
        << both << std::string() << bytes({0xE1}) << 0 << R::Missing;
}

void BitbangExchangesTest::pinCommands() {
    QFETCH(PinCall, call);
    QFETCH(std::string, replies);
    QFETCH(std::string, sent);
    QFETCH(int, levels);
    QFETCH(Outcome::Reply, reply);

    DeviceRig rig;
    rig.connect();
    // The nth byte sent gets the nth reply. Once they run out the device is silent, which is how
    // the rows with no answer work.
    std::size_t next = 0;
    rig.line.setResponder([&](std::uint8_t, quorvane::testing::ScriptedLine& line) {
        if (next < replies.size())
            line.arrive(replies.substr(next++, 1), 1ms);
    });
    const quorvane::device::PinReading reading = call(rig.bp);
    QCOMPARE(rig.line.sentBytes(), sent);
    QCOMPARE(int{reading.levels}, levels);
    QCOMPARE(reading.outcome.reply, reply);
}

void BitbangExchangesTest::pinCommandsWait() {
    // One answer's wait, as every other one-byte command's.
    DeviceRig rig;
    rig.connect();
    QCOMPARE(rig.bp.setLevels(0x80).outcome.reply, Outcome::Reply::Missing);
    // Exact, because the rig's clock moves only in virtual time: the wait is 100 ms, not roughly
    // that.
    QCOMPARE(rig.sinceConnect(), Clock::duration{100ms});
    rig.bp.closeLink();
    QCOMPARE(rig.bp.setDirections(0x5F).outcome.reply, Outcome::Reply::Missing);
    // Still just the first command: with the link closed, setDirections() reports a missing answer
    // and puts nothing on the line.
    QCOMPARE(rig.line.sentBytes(), bytes({0x80}));
}

void BitbangExchangesTest::identification_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hardware");
    QTest::addColumn<QString>("firmware"); // empty: not named
    QTest::addColumn<bool>("community");
    QTest::addColumn<int>("counter"); // 1 yes, 0 no, -1 not known

    // The minor number is read whole: 5.10 is kept as "5.10", not shortened to 5.1.
    QTest::newRow("v3.5, 5.10") << "Bus Pirate v3.5\r\nFirmware v5.10 (r559)  Bootloader v4.4\r\n"
                                   "DEVID:0x0447 REVID:0x3046 (24FJ64GA002 B8)\r\nHiZ>"
                                << "v3.5"
                                << "5.10" << false << 0;
    QTest::newRow("v3.b, 6.1") << "Bus Pirate v3.b\r\nFirmware v6.1 r1676  Bootloader v4.4\r\n"
                               << "v3.b"
                               << "6.1" << false << 1;
    QTest::newRow("v4, community 7.0")
        << "Bus Pirate v4\r\nCommunity Firmware v7.0 - goo.gl/gCzQnW [HiZ 1-WIRE UART I2C "
           "SPI 2WIRE 3WIRE KEYB LCD PIC DIO] Bootloader v4.5\r\n"
        << "v4"
        << "7.0" << true << 1;
    // A blank line ahead and bare line feeds must not hide either line.
    QTest::newRow("v4, community 7.1")
        << "\r\nBus Pirate v4\nCommunity Firmware v7.1 - goo.gl/gCzQnW\n"
        << "v4"
        << "7.1" << true << 1;
    // The two lines are read independently, so the firmware is found without a hardware line.
    QTest::newRow("the firmware line alone") << "Firmware v5.9 (r542)\r\n"
                                             << ""
                                             << "5.9" << false << 0;
    QTest::newRow("no version numbers") << "Bus Pirate v\r\nFirmware v\r\nHiZ>"
                                        << ""
                                        << "" << false << -1;
    // An incomplete version is treated as none. The counter is then not known, even though the
    // major number 6 was there.
    QTest::newRow("a major without a minor") << "Firmware v6 r1\r\n"
                                             << ""
                                             << "" << false << -1;
    // fromLatin1 keeps 0xFF as one character; the plain conversion from a literal would decode it
    // as UTF-8.
    QTest::newRow("noise") << QString::fromLatin1("\x01\xFF garbage") << ""
                           << "" << false << -1;
    QTest::newRow("empty") << ""
                           << ""
                           << "" << false << -1;
}

void BitbangExchangesTest::identification() {
    QFETCH(QString, text);
    QFETCH(QString, hardware);
    QFETCH(QString, firmware);
    QFETCH(bool, community);
    QFETCH(int, counter);

    const auto version = quorvane::device::parseIdentification(text.toLatin1().toStdString());
    QCOMPARE(QString::fromStdString(version.hardware), hardware);
    QCOMPARE(version.firmware ? QString::fromStdString(version.firmware->text()) : QString(),
             firmware);
    QCOMPARE(version.firmware && version.firmware->community, community);
    // Three answers: yes, no, and none at all when no firmware version was read. The -1 keeps the
    // last apart from a plain no.
    const auto hasCounter = version.hasFrequencyCounter();
    QCOMPARE(hasCounter ? int(*hasCounter) : -1, counter);
}

void BitbangExchangesTest::aLateAnswerIsAbsorbed_data() {
    QTest::addColumn<std::string>("late");
    QTest::addColumn<Clock::duration>("after");
    QTest::addColumn<Clock::duration>("waited");
    QTest::addColumn<std::string>("left");

    // The BBIO1 ends the wait at once, 2000 ms short of the limit.
    QTest::newRow("the count and the stop's BBIO1")
        << bytes({0, 0, 0, 100}) + "BBIO1" << Clock::duration{1500ms} << Clock::duration{1500ms}
        << std::string();
    QTest::newRow("nothing comes: the limit")
        << std::string() << Clock::duration{0ms} << Clock::duration{3500ms} << std::string();
    // The count is discarded, but without a BBIO1 more could follow, so the wait goes on to the
    // limit.
    QTest::newRow("no BBIO1 in what comes") << bytes({0, 0, 0, 100}) << Clock::duration{1000ms}
                                            << Clock::duration{3500ms} << std::string();
}

void BitbangExchangesTest::aLateAnswerIsAbsorbed() {
    QFETCH(std::string, late);
    QFETCH(Clock::duration, after);
    QFETCH(Clock::duration, waited);
    QFETCH(std::string, left);

    DeviceRig rig;
    rig.connect();
    if (!late.empty())
        rig.line.arrive(late, after);
    rig.bp.absorbLateAnswer(3500ms);
    // Up to 20 ms more is allowed, as the reads need not end exactly on the arrival.
    QCOMPARE(rig.sinceConnect() >= waited && rig.sinceConnect() < waited + 20ms, true);
    QCOMPARE(rig.line.sentBytes(), std::string());
    // Nothing may remain to be read, or the next command would take it for its own answer.
    QCOMPARE(rig.ser.RecvPacket(0), left);
}

// Runs the tests under a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(BitbangExchangesTest)
#include "tst_bitbang_exchanges.moc"
