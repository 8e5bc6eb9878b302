// TBlockSerial's rules - receive buffer, waiting rule, LastError - over a
// scripted line on a virtual clock, so that every wait is checked exactly.

#include "serial/tblockserial.h"
#include "tests/support/qtest_printers.h"
#include "tests/support/scripted_line.h"
#include "tests/support/virtual_clock.h"

#include <QTest>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using quorvane::Clock;
using quorvane::serial::ErrPortNotOpen;
using quorvane::serial::ErrTimeout;
using quorvane::serial::RecvBound;
using quorvane::serial::TBlockSerial;
using quorvane::testing::ScriptedLine;
using quorvane::testing::VirtualClock;

namespace {

// Bytes the device delivers `at` after the operation under test begins.
struct Arrival {
    std::string bytes;
    // Measured from the moment play() schedules it, so a script must be played right where the
    // measured call starts.
    Clock::duration at;
};
using Script = std::vector<Arrival>;

// One call on the link; its result as bytes (a Boolean as "0" or "1").
using Operation = std::function<std::string(TBlockSerial&)>;

// Gives every byte its own arrival: byte number i, counting from 0, is due at first + i * gap. For
// example, spaced("BBIO1", 0ms, 400ms) delivers at 0, 400, 800, 1200 and 1600 ms.
Script spaced(const std::string& bytes, Clock::duration first, Clock::duration gap) {
    Script script;
    Clock::duration at = first;
    for (const char c : bytes) {
        script.push_back({std::string(1, c), at});
        at += gap;
    }
    return script;
}

std::string allByteValues() {
    std::string bytes;
    // The counter is an int because an eight-bit one could never reach 256. The values come in
    // ascending order, and everyByteValuePasses relies on that.
    for (int value = 0; value < 256; ++value)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

Operation callRecvByte(int timeout) {
    // The timeout is captured by value because the Operation is stored in a table row and runs
    // long after this function has returned.
    return [timeout](TBlockSerial& ser) {
        // The count-and-character constructor keeps a 0x00 result as a string of one byte, so it
        // stays distinct from an empty string.
        return std::string(1, static_cast<char>(ser.RecvByte(timeout)));
    };
}
Operation callRecvBufferStr(int length, int timeout) {
    return [=](TBlockSerial& ser) { return ser.RecvBufferStr(length, timeout); };
}
Operation callRecvString(int timeout) {
    return [timeout](TBlockSerial& ser) { return ser.RecvString(timeout); };
}
Operation callRecvPacket(int timeout) {
    return [timeout](TBlockSerial& ser) { return ser.RecvPacket(timeout); };
}
Operation callSendByte(std::uint8_t byte) {
    return [byte](TBlockSerial& ser) {
        ser.SendByte(byte);
        // A send has no result of its own. The empty string only fits it to Operation, and the
        // tests judge it by LastError and the bytes on the line.
        return std::string{};
    };
}
Operation callSendBlock(std::string data) {
    return [data = std::move(data)](TBlockSerial& ser) {
        ser.SendBlock(data);
        return std::string{};
    };
}

// A connected TBlockSerial over a scripted line. Members are built in order:
// the clock first, then the line, which the serial object takes over.
struct Link {
    // The body runs after all members are initialised, so ser already owns its line here. Every
    // test therefore starts with an open port.
    Link() { ser.Connect("COM1"); }

    void play(const Script& script) {
        for (const Arrival& arrival : script)
            line.arrive(arrival.bytes, arrival.at);
    }
    // Leaves a failure in LastError, so that a test sees whether the next call
    // sets it afresh.
    void dirtyLastError() {
        // With nothing buffered and nothing due, a zero timeout fails without moving the clock.
        // Call this before scheduling arrivals, or it would take a byte that is already due.
        ser.RecvByte(0);
        // A failed QCOMPARE returns from this helper only. The calling test is marked as failed
        // but runs on.
        QCOMPARE(ser.LastError(), ErrTimeout);
    }
    void restartTimer() { start = clock.now(); }
    [[nodiscard]] Clock::duration elapsed() const { return clock.now() - start; }
    // Empties the receive buffer and returns what it held.
    std::string takeBuffered() {
        // Asking for exactly the buffered count means the receive never has to wait. It does set
        // LastError again, so compare LastError before calling this.
        const auto count = static_cast<int>(ser.bufferedCount());
        return count == 0 ? std::string{} : ser.RecvBufferStr(count, 0);
    }

    VirtualClock clock;
    std::unique_ptr<ScriptedLine> lineOwner = std::make_unique<ScriptedLine>(clock);
    // Bound while lineOwner still holds the line. The next member moves the pointer away and
    // leaves lineOwner null, but the object itself stays where it is, so this reference remains
    // good for as long as ser keeps the line.
    ScriptedLine& line = *lineOwner;
    // Declared after clock and line because members are built in this order and destroyed in
    // reverse: ser goes, and the line with it, while the clock both refer to still exists.
    TBlockSerial ser{std::move(lineOwner), clock};
    Clock::time_point start = clock.now();
};

// The columns every receive table ends with: LastError afterwards, the virtual
// time the call took and what it left in the receive buffer.
void addReceiveOutcomeColumns() {
    // Rows are streamed in column order, so call this after a table's own columns and end each row
    // with error, took and leftBuffered. The names and types must match the QFETCH lines in
    // checkReceiveOutcome.
    QTest::addColumn<int>("error");
    QTest::addColumn<Clock::duration>("took");
    QTest::addColumn<std::string>("leftBuffered");
}

// Checks the current row's outcome columns against `link` after the call.
void checkReceiveOutcome(Link& link) {
    QFETCH(int, error);
    QFETCH(Clock::duration, took);
    QFETCH(std::string, leftBuffered);
    // The order matters: emptying the buffer is itself a receive and replaces LastError, so it
    // comes last.
    QCOMPARE(link.ser.LastError(), error);
    QCOMPARE(link.elapsed(), took);
    QCOMPARE(link.takeBuffered(), leftBuffered);
}

// Sets up a receive: a stale error in LastError, the timer from now and the
// device's arrivals scheduled.
void startReceive(Link& link, const Script& script) {
    // The stale error comes first because the call that produces it would swallow arrivals due at
    // 0 ms. The script is played last, so its times and the timer share one starting point.
    link.dirtyLastError();
    link.restartTimer();
    link.play(script);
}

} // namespace

// Qt Test runs each private slot as a test, except init and the slots ending in _data. A _data
// slot fills the table for the slot of the same name without the suffix, which then runs once per
// row.
class TBlockSerialTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void recvByte_data();
    void recvByte();
    void recvBufferStr_data();
    void recvBufferStr();
    void recvBufferStrWithoutLengthDoesNothing_data();
    void recvBufferStrWithoutLengthDoesNothing();
    void recvString_data();
    void recvString();
    void recvStringLeavesRestForNextReceive();
    void recvPacket_data();
    void recvPacket();
    void recvPacketHandsOutTheBufferFirst();
    void recvStringBound_data();
    void recvStringBound();
    void lineErrorKeepsOrDropsBytes_data();
    void lineErrorKeepsOrDropsBytes();
    void portGoneEndsAtOnce_data();
    void portGoneEndsAtOnce();
    void closedPortReportsNotOpen_data();
    void closedPortReportsNotOpen();
    void closeSocketIsHarmlessWhenClosed();
    void connectPassesNameAndEmptiesBuffer();
    void connectFailureLeavesPortClosed();
    void configPassesSettingsAndRefusal();
    void sendBlockFraming_data();
    void sendBlockFraming();
    void sendStallTimesOut_data();
    void sendStallTimesOut();
    void canWrite_data();
    void canWrite();
    void everyByteValuePasses();

private:
    std::unique_ptr<Link> link_;
};

// Qt Test calls this before every test function and before each row of a table, so no row sees the
// clock, buffer or error of the one before.
void TBlockSerialTest::init() {
    link_ = std::make_unique<Link>();
    QCOMPARE(link_->ser.LastError(), 0);
    QVERIFY(link_->ser.isOpen());
}

void TBlockSerialTest::recvByte_data() {
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("timeout");
    // A timeout returns 0, the same as a received 0x00, so only the error column tells the two
    // apart. An int column also lets 0xFF be compared as 255.
    QTest::addColumn<int>("value");
    addReceiveOutcomeColumns();

    const Clock::duration none{0};
    // Built with a count because a plain "\0" literal would convert to an empty string.
    QTest::newRow("a 0x00 byte is data")
        << Script{{std::string(1, '\0'), none}} << 100 << 0 << 0 << none << std::string{};
    QTest::newRow("silent line times out")
        << Script{} << 100 << 0 << ErrTimeout << Clock::duration{100ms} << std::string{};
    QTest::newRow("returns as soon as a byte comes")
        << Script{{"A", 60ms}} << 100 << int{'A'} << 0 << Clock::duration{60ms} << std::string{};
    // The call gives up at 100 ms, before the byte is due at 150 ms, so nothing has reached the
    // receive buffer either.
    QTest::newRow("a byte after the timeout is too late")
        << Script{{"A", 150ms}} << 100 << 0 << ErrTimeout << Clock::duration{100ms}
        << std::string{};
    // One wait fetches all three bytes. RecvByte hands out the first and leaves "BC" for later
    // calls.
    QTest::newRow("the rest of a burst stays buffered")
        << Script{{"ABC", 10ms}} << 100 << int{'A'} << 0 << Clock::duration{10ms}
        << std::string("BC");
    QTest::newRow("0xFF") << Script{{"\xFF", none}} << 100 << 0xFF << 0 << none << std::string{};
    // Treated like a zero timeout: the byte due at 1 ms is not waited for, and no time passes.
    QTest::newRow("negative timeout looks once")
        << Script{{"A", 1ms}} << -5 << 0 << ErrTimeout << none << std::string{};
}

void TBlockSerialTest::recvByte() {
    QFETCH(Script, script);
    QFETCH(int, timeout);
    QFETCH(int, value);

    Link& link = *link_;
    startReceive(link, script);
    QCOMPARE(int{link.ser.RecvByte(timeout)}, value);
    checkReceiveOutcome(link);
}

// Every row here asks for 5 bytes with a timeout of 500 ms; see recvBufferStr.
void TBlockSerialTest::recvBufferStr_data() {
    QTest::addColumn<Script>("script");
    QTest::addColumn<std::string>("result");
    addReceiveOutcomeColumns();

    const Clock::duration none{0};
    QTest::newRow("extra bytes stay buffered")
        << Script{{"BBIO1\x01\x02", none}} << std::string("BBIO1") << 0 << none
        << std::string("\x01\x02");
    // Four of the five bytes came. They are neither returned nor kept, unlike in RecvString, which
    // leaves its bytes buffered.
    QTest::newRow("a partial reply is discarded on a timeout")
        << Script{{"BBIO", none}} << std::string{} << ErrTimeout << Clock::duration{500ms}
        << std::string{};
    // The timeout limits the silence between arrivals, not the whole call: four gaps of 400 ms add
    // up to 1600 ms, yet none reaches 500 ms.
    QTest::newRow("bytes 400 ms apart are all collected")
        << spaced("BBIO1", 0ms, 400ms) << std::string("BBIO1") << 0 << Clock::duration{1600ms}
        << std::string{};
    // The call needs three more bytes after "BB", and the second burst brings four, so it ends at
    // 350 ms with "x" left over.
    QTest::newRow("two bursts") << Script{{"BB", 100ms}, {"IO1x", 350ms}} << std::string("BBIO1")
                                << 0 << Clock::duration{350ms} << std::string("x");
    // The wait that starts after "BB" at 0 ms runs out at 500 ms, 100 ms before the rest is due,
    // and "BB" is dropped.
    QTest::newRow("a pause longer than the timeout")
        << Script{{"BB", none}, {"IO1", 600ms}} << std::string{} << ErrTimeout
        << Clock::duration{500ms} << std::string{};
    QTest::newRow("silent line") << Script{} << std::string{} << ErrTimeout
                                 << Clock::duration{500ms} << std::string{};
    QTest::newRow("0x00 bytes are data")
        << Script{{std::string(5, '\0'), 20ms}} << std::string(5, '\0') << 0
        << Clock::duration{20ms} << std::string{};
}

void TBlockSerialTest::recvBufferStr() {
    QFETCH(Script, script);
    QFETCH(std::string, result);

    Link& link = *link_;
    startReceive(link, script);
    QCOMPARE(link.ser.RecvBufferStr(5, 500), result);
    checkReceiveOutcome(link);
}

void TBlockSerialTest::recvBufferStrWithoutLengthDoesNothing_data() {
    QTest::addColumn<int>("length");
    QTest::newRow("0") << 0;
    QTest::newRow("-1") << -1;
    // The extreme negative value catches code that negates the length or converts it to an
    // unsigned size.
    QTest::newRow("INT_MIN") << INT_MIN;
}

void TBlockSerialTest::recvBufferStrWithoutLengthDoesNothing() {
    QFETCH(int, length);

    Link& link = *link_;
    link.line.arrive("xyz");
    QCOMPARE(link.ser.RecvByte(100), std::uint8_t{'x'});
    // With no CR LF in the buffer, RecvString gives up at once and keeps the bytes. That sets up
    // both things the test needs: a filled buffer and a stale error.
    QCOMPARE(link.ser.RecvString(0), std::string{}); // "yz" stays buffered
    QCOMPARE(link.ser.LastError(), ErrTimeout);
    // Forgets the waits of the preparation, so that waits() below shows only what RecvBufferStr
    // itself did.
    link.line.clearRecord();
    link.restartTimer();

    QCOMPARE(link.ser.RecvBufferStr(length, 500), std::string{});
    // Asking for nothing counts as success, so the stale ErrTimeout must be gone.
    QCOMPARE(link.ser.LastError(), 0);
    QCOMPARE(link.elapsed(), Clock::duration{0});
    QVERIFY(link.line.waits().empty());
    QCOMPARE(link.takeBuffered(), std::string("yz"));
}

// Every row here uses a timeout of 1000 ms; see recvString. The line end is consumed but is not
// part of the result.
void TBlockSerialTest::recvString_data() {
    QTest::addColumn<Script>("script");
    QTest::addColumn<std::string>("result");
    addReceiveOutcomeColumns();

    const Clock::duration none{0};
    QTest::newRow("the bytes after CR LF stay buffered")
        << Script{{"abc\r\ndef", none}} << std::string("abc") << 0 << none << std::string("def");
    // Returns the same empty string as a timeout does; LastError 0 is what marks it as a line.
    QTest::newRow("an empty line")
        << Script{{"\r\n", none}} << std::string{} << 0 << none << std::string{};
    QTest::newRow("a lone CR is an ordinary byte")
        << Script{{"a\rb\r\n", none}} << std::string("a\rb") << 0 << none << std::string{};
    QTest::newRow("a lone LF is an ordinary byte")
        << Script{{"a\nb\r\n", none}} << std::string("a\nb") << 0 << none << std::string{};
    // The second CR must still be tried as the start of a line end after the first one turned out
    // not to be. The first CR belongs to the text.
    QTest::newRow("CR before CR LF")
        << Script{{"\r\r\n", none}} << std::string("\r") << 0 << none << std::string{};
    QTest::newRow("LF CR ends no line") << Script{{"a\n\rb", none}} << std::string{} << ErrTimeout
                                        << Clock::duration{1000ms} << std::string("a\n\rb");
    // The CR that ends the first burst has to be matched with the LF that arrives 300 ms later.
    QTest::newRow("CR LF split across two arrivals")
        << Script{{"ab\r", none}, {"\ncd", 300ms}} << std::string("ab") << 0
        << Clock::duration{300ms} << std::string("cd");
    // The wait starts again when "de" arrives at 400 ms, so the call ends at 400 + 1000 = 1400 ms.
    // Both bursts stay buffered for the next receive.
    QTest::newRow("a timeout keeps everything collected")
        << Script{{"abc", none}, {"de", 400ms}} << std::string{} << ErrTimeout
        << Clock::duration{1400ms} << std::string("abcde");
    // Each gap is 900 ms, just under the timeout, so the call may last 2700 ms in all.
    QTest::newRow("a slow line takes longer than one timeout")
        << Script{{"x", 900ms}, {"y", 1800ms}, {"\r\n", 2700ms}} << std::string("xy") << 0
        << Clock::duration{2700ms} << std::string{};
}

void TBlockSerialTest::recvString() {
    QFETCH(Script, script);
    QFETCH(std::string, result);

    Link& link = *link_;
    startReceive(link, script);
    QCOMPARE(link.ser.RecvString(1000), result);
    checkReceiveOutcome(link);
}

void TBlockSerialTest::recvStringLeavesRestForNextReceive() {
    Link& link = *link_;
    link.line.arrive("abc\r\ndef");
    QCOMPARE(link.ser.RecvString(1000), std::string("abc"));
    QCOMPARE(link.ser.LastError(), 0);

    link.restartTimer();
    // "def" has no line end, so the call waits out its whole timeout and puts nothing in the
    // result, but the three bytes stay buffered.
    QCOMPARE(link.ser.RecvString(1000), std::string{});
    QCOMPARE(link.ser.LastError(), ErrTimeout);
    QCOMPARE(link.elapsed(), Clock::duration{1000ms});

    // "def" starts the next receive, of any kind.
    link.restartTimer();
    QCOMPARE(link.ser.RecvByte(100), std::uint8_t{'d'});
    QCOMPARE(link.ser.RecvBufferStr(2, 100), std::string("ef"));
    QCOMPARE(link.ser.LastError(), 0);
    // Both receives were served from the buffer, so neither needed the line.
    QCOMPARE(link.elapsed(), Clock::duration{0});
}

void TBlockSerialTest::recvPacket_data() {
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<std::string>("result");
    addReceiveOutcomeColumns();

    const Clock::duration none{0};
    // The packet is whatever the first successful wait delivers. "D", due 10 ms later, is not
    // waited for.
    QTest::newRow("one wait brings the first burst whole")
        << Script{{"ABC", 30ms}, {"D", 40ms}} << 100 << std::string("ABC") << 0
        << Clock::duration{30ms} << std::string{};
    QTest::newRow("silence ends with a timeout") << Script{} << 100 << std::string{} << ErrTimeout
                                                 << Clock::duration{100ms} << std::string{};
    QTest::newRow("zero timeout looks once")
        << Script{{"A", 1ms}} << 0 << std::string{} << ErrTimeout << none << std::string{};
    // The explicit length is needed because the literal starts with a 0x00 byte, which would
    // otherwise end the string at once.
    QTest::newRow("bytes already due come with a zero timeout")
        << Script{{std::string("\x00\xFF", 2), none}} << 0 << std::string("\x00\xFF", 2) << 0
        << none << std::string{};
}

void TBlockSerialTest::recvPacket() {
    QFETCH(Script, script);
    QFETCH(int, timeout);
    QFETCH(std::string, result);

    Link& link = *link_;
    startReceive(link, script);
    QCOMPARE(link.ser.RecvPacket(timeout), result);
    checkReceiveOutcome(link);
}

void TBlockSerialTest::recvPacketHandsOutTheBufferFirst() {
    Link& link = *link_;
    link.line.arrive("ABC");
    QCOMPARE(link.ser.RecvByte(0), std::uint8_t{'A'});
    link.line.arrive("late", 5ms);
    link.restartTimer();
    // Buffered bytes are returned at once and alone; the call does not wait to add "late" to them.
    QCOMPARE(link.ser.RecvPacket(100), std::string("BC"));
    QCOMPARE(link.ser.LastError(), 0);
    QCOMPARE(link.elapsed(), Clock::duration{0});
    QCOMPARE(link.ser.RecvPacket(100), std::string("late"));
    // The timer still runs from before the first RecvPacket, so 5 ms is the time of both calls
    // together, all of it spent in the second.
    QCOMPARE(link.elapsed(), Clock::duration{5ms});
}

void TBlockSerialTest::recvStringBound_data() {
    QTest::addColumn<Script>("script");
    QTest::addColumn<RecvBound>("bound");
    QTest::addColumn<std::string>("result");
    addReceiveOutcomeColumns();

    // The largest duration there is, so that in these rows only maxBytes can end the call.
    const auto noTimeLimit = Clock::duration::max();
    // The bound is checked against whole arrivals: all 100 bytes are kept although the limit is
    // 64. Reaching a bound reports ErrTimeout, like silence does.
    QTest::newRow("a burst beyond maxBytes")
        << Script{{std::string(100, 'x'), 0ms}} << RecvBound{64, noTimeLimit} << std::string{}
        << ErrTimeout << Clock::duration{0} << std::string(100, 'x');
    // Byte n arrives at n * 10 ms, so the 50th comes at 500 ms. Reaching maxBytes exactly is
    // enough to end the call.
    QTest::newRow("maxBytes reached byte by byte")
        << spaced(std::string(200, 'x'), 10ms, 10ms) << RecvBound{50, noTimeLimit} << std::string{}
        << ErrTimeout << Clock::duration{500ms} << std::string(50, 'x');
    // Gaps of 100 ms never use up the 1000 ms timeout, so only maxDuration stops this. The byte
    // due exactly at 2 s still counts, which makes 20.
    QTest::newRow("maxDuration against a line that never pauses")
        << spaced(std::string(100, 'x'), 100ms, 100ms) << RecvBound{SIZE_MAX, 2s} << std::string{}
        << ErrTimeout << Clock::duration{2s} << std::string(20, 'x');
    // Bytes come at 900 and 1800 ms. A full wait from there would last until 2800 ms and catch the
    // third byte at 2700 ms, but only 200 ms of the two seconds remain.
    QTest::newRow("maxDuration cuts the last wait short")
        << spaced(std::string(5, 'x'), 900ms, 900ms) << RecvBound{SIZE_MAX, 2s} << std::string{}
        << ErrTimeout << Clock::duration{2s} << std::string(2, 'x');
    QTest::newRow("a line within the bounds")
        << Script{{"ab\r\ncd", 100ms}} << RecvBound{64, 2s} << std::string("ab") << 0
        << Clock::duration{100ms} << std::string("cd");
}

void TBlockSerialTest::recvStringBound() {
    QFETCH(Script, script);
    QFETCH(RecvBound, bound);
    QFETCH(std::string, result);

    Link& link = *link_;
    // The timer is not restarted: it runs from the building of Link, and the clock has not moved
    // since then.
    link.play(script);
    QCOMPARE(link.ser.RecvString(1000, bound), result);
    checkReceiveOutcome(link);
}

void TBlockSerialTest::lineErrorKeepsOrDropsBytes_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<std::string>("result");
    QTest::addColumn<std::string>("leftBuffered");

    // Even the byte RecvByte could have returned stays buffered: it reports the error with a
    // result of 0 and leaves "AB" whole.
    QTest::newRow("RecvByte keeps the bytes that came")
        << callRecvByte(100) << std::string(1, '\0') << std::string("AB");
    QTest::newRow("RecvBufferStr drops what it collected")
        << callRecvBufferStr(5, 100) << std::string{} << std::string{};
    QTest::newRow("RecvString keeps what it collected")
        << callRecvString(100) << std::string{} << std::string("AB");
}

void TBlockSerialTest::lineErrorKeepsOrDropsBytes() {
    QFETCH(Operation, operation);
    QFETCH(std::string, result);
    QFETCH(std::string, leftBuffered);

    Link& link = *link_;
    link.line.arrive("AB", 10ms);
    link.line.injectLineError(EOVERFLOW);
    QCOMPARE(operation(link.ser), result);
    // The line's own error code reaches LastError unchanged and is not turned into ErrTimeout.
    QCOMPARE(link.ser.LastError(), EOVERFLOW);
    QCOMPARE(link.takeBuffered(), leftBuffered);

    // The error ends nothing: the next receive starts afresh.
    link.line.arrive("C", 10ms);
    QCOMPARE(link.ser.RecvByte(100), std::uint8_t{'C'});
    QCOMPARE(link.ser.LastError(), 0);
}

void TBlockSerialTest::portGoneEndsAtOnce_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<std::string>("result");
    QTest::addColumn<int>("error");

    // The first three receives report a vanished port as a plain timeout, so only their early
    // return differs from silence.
    QTest::newRow("RecvByte") << callRecvByte(1000) << std::string(1, '\0') << ErrTimeout;
    QTest::newRow("RecvBufferStr") << callRecvBufferStr(5, 1000) << std::string{} << ErrTimeout;
    QTest::newRow("RecvString") << callRecvString(1000) << std::string{} << ErrTimeout;
    // Its callers wait in slices, so it tells a pulled cable from silence.
    QTest::newRow("RecvPacket") << callRecvPacket(1000) << std::string{} << EIO;
    QTest::newRow("SendByte") << callSendByte(0x00) << std::string{} << EIO;
    QTest::newRow("SendBlock") << callSendBlock("\nW\n") << std::string{} << EIO;
}

void TBlockSerialTest::portGoneEndsAtOnce() {
    QFETCH(Operation, operation);
    QFETCH(std::string, result);
    QFETCH(int, error);

    Link& link = *link_;
    link.line.hangUp();
    link.restartTimer();
    // Every call ends at once, so a read-until-timeout loop ends although the
    // port will never deliver again.
    for (int call = 0; call < 3; ++call) {
        QCOMPARE(operation(link.ser), result);
        QCOMPARE(link.ser.LastError(), error);
    }
    // The sum over all three calls, so not one of them waited for any part of its 1000 ms.
    QCOMPARE(link.elapsed(), Clock::duration{0});
    QVERIFY(link.line.sent().empty());
    // A hang-up does not close the port by itself, so isOpen() does not tell whether the device is
    // still there.
    QVERIFY(link.ser.isOpen());
}

void TBlockSerialTest::closedPortReportsNotOpen_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<std::string>("result");

    QTest::newRow("SendByte") << callSendByte(0x00) << std::string{};
    QTest::newRow("SendBlock") << callSendBlock("\nW\n") << std::string{};
    QTest::newRow("RecvByte") << callRecvByte(1000) << std::string(1, '\0');
    QTest::newRow("RecvBufferStr") << callRecvBufferStr(5, 1000) << std::string{};
    // The check for an open port comes before the length. On an open port the same call succeeds
    // with LastError 0.
    QTest::newRow("RecvBufferStr of 0") << callRecvBufferStr(0, 1000) << std::string{};
    QTest::newRow("RecvString") << callRecvString(1000) << std::string{};
    QTest::newRow("RecvPacket") << callRecvPacket(1000) << std::string{};
    // Wrapped in Operation because the streamed value must have the column's type; a bare lambda
    // has a type of its own.
    QTest::newRow("CanWrite") << Operation{[](TBlockSerial& ser) {
        return std::string(ser.CanWrite(1000) ? "1" : "0");
    }} << std::string("0");
    QTest::newRow("Config") << Operation{[](TBlockSerial& ser) {
        ser.Config(115200, 8, 'N', 0, false, false);
        return std::string{};
    }} << std::string{};
}

void TBlockSerialTest::closedPortReportsNotOpen() {
    QFETCH(Operation, operation);
    QFETCH(std::string, result);

    Link& link = *link_;
    // Bytes are on their way when the port closes, so a receive that still looked at the line
    // would show up in the waits or the elapsed time.
    link.line.arrive("BBIO1", 10ms);
    link.ser.CloseSocket();
    // Cleared after closing, so that only the operation under test can leave a trace.
    link.line.clearRecord();
    link.restartTimer();

    QCOMPARE(operation(link.ser), result);
    QCOMPARE(link.ser.LastError(), ErrPortNotOpen);
    QCOMPARE(link.elapsed(), Clock::duration{0});
    QVERIFY(link.line.sent().empty());
    QVERIFY(link.line.waits().empty());
    QVERIFY(!link.ser.isOpen());
}

void TBlockSerialTest::closeSocketIsHarmlessWhenClosed() {
    Link& link = *link_;
    link.line.arrive("BBIO1");
    QCOMPARE(link.ser.RecvByte(100), std::uint8_t{'B'});
    link.ser.CloseSocket();
    QCOMPARE(link.ser.LastError(), 0);
    QVERIFY(!link.ser.isOpen());
    // RecvByte left "BIO1" buffered, and closing discards it.
    QCOMPARE(link.ser.bufferedCount(), std::size_t{0});

    link.ser.RecvByte(100); // leaves ErrPortNotOpen
    // Closing a closed port counts as success and also clears the earlier error.
    link.ser.CloseSocket();
    QCOMPARE(link.ser.LastError(), 0);
    QVERIFY(!link.ser.isOpen());
}

void TBlockSerialTest::connectPassesNameAndEmptiesBuffer() {
    Link& link = *link_;
    QCOMPARE(link.line.openedName(), std::string("COM1"));
    link.line.arrive("ABC");
    QCOMPARE(link.ser.RecvByte(100), std::uint8_t{'A'});
    QCOMPARE(link.ser.bufferedCount(), std::size_t{2});

    link.ser.CloseSocket();
    // The lower-case name must reach the line exactly as given, with no change of case.
    link.ser.Connect("com3");
    QCOMPARE(link.ser.LastError(), 0);
    QCOMPARE(link.line.openedName(), std::string("com3"));
    QCOMPARE(link.ser.bufferedCount(), std::size_t{0});

    // Connect empties the buffer even on a port still open.
    link.line.arrive("DEF");
    QCOMPARE(link.ser.RecvByte(100), std::uint8_t{'D'});
    link.ser.Connect("COM12");
    QCOMPARE(link.ser.bufferedCount(), std::size_t{0});
    link.restartTimer();
    // "EF" would still be here if Connect had kept the buffer; instead the call finds nothing and
    // times out.
    QCOMPARE(link.ser.RecvByte(100), std::uint8_t{0});
    QCOMPARE(link.ser.LastError(), ErrTimeout);
}

void TBlockSerialTest::connectFailureLeavesPortClosed() {
    Link& link = *link_;
    link.ser.CloseSocket();
    link.line.failOpenWith(EBUSY);
    link.ser.Connect("COM1");
    QCOMPARE(link.ser.LastError(), EBUSY);
    QVERIFY(!link.ser.isOpen());
    link.ser.SendByte(0x00);
    // The failed Connect's EBUSY lasts only until the next call, which reports the closed port
    // instead.
    QCOMPARE(link.ser.LastError(), ErrPortNotOpen);

    // Zero lifts the scripted failure, so the same object can connect again.
    link.line.failOpenWith(0);
    link.ser.Connect("COM1");
    QCOMPARE(link.ser.LastError(), 0);
    QVERIFY(link.ser.isOpen());
}

void TBlockSerialTest::configPassesSettingsAndRefusal() {
    Link& link = *link_;
    // Each setting differs from those in the second call, so a swapped or fixed argument would
    // show. The lower-case parity letter must pass through unchanged.
    link.ser.Config(9600, 7, 'e', 1, true, true);
    QCOMPARE(link.ser.LastError(), 0);
    const auto& settings = link.line.settings();
    QCOMPARE(settings.baud, 9600);
    QCOMPARE(settings.dataBits, 7);
    QCOMPARE(settings.parity, 'e');
    QCOMPARE(settings.stopBitCode, 1);
    QVERIFY(settings.softFlow);
    QVERIFY(settings.hardFlow);

    link.line.failConfigureWith(EINVAL);
    link.ser.Config(115200, 8, 'N', 0, false, false);
    QCOMPARE(link.ser.LastError(), EINVAL);
}

void TBlockSerialTest::sendBlockFraming_data() {
    QTest::addColumn<std::string>("data");
    QTest::addColumn<std::string>("onTheWire");

    // The block is preceded by its length in four bytes, here 3. The literal needs its size of 4 +
    // 3 = 7 spelled out because it contains zero bytes.
    QTest::newRow("LF W LF") << std::string("\nW\n") << std::string("\x03\0\0\0\x0A\x57\x0A", 7);
    // An empty block still sends its length, four zero bytes.
    QTest::newRow("empty") << std::string{} << std::string(4, '\0');
    const std::string long300(300, '\x5A');
    // 300 is 0x012C, so the length goes out as 2C 01 00 00. A length above 255 is needed to show
    // the byte order.
    QTest::newRow("300 bytes, length low byte first")
        << long300 << std::string("\x2C\x01\0\0", 4) + long300;
}

void TBlockSerialTest::sendBlockFraming() {
    QFETCH(std::string, data);
    QFETCH(std::string, onTheWire);

    Link& link = *link_;
    link.dirtyLastError();
    link.ser.SendBlock(data);
    QCOMPARE(link.ser.LastError(), 0);
    QCOMPARE(link.line.sentBytes(), onTheWire);
}

void TBlockSerialTest::sendStallTimesOut_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<Clock::duration>("took");

    QTest::newRow("SendByte") << callSendByte(0x00) << Clock::duration{30000ms};
    // Two writes, each with the whole send limit.
    QTest::newRow("SendBlock") << callSendBlock("\nW\n") << Clock::duration{60000ms};
}

void TBlockSerialTest::sendStallTimesOut() {
    QFETCH(Operation, operation);
    QFETCH(Clock::duration, took);

    Link& link = *link_;
    link.line.stallOutput(true);
    link.restartTimer();
    operation(link.ser);
    QCOMPARE(link.ser.LastError(), ErrTimeout);
    QCOMPARE(link.elapsed(), took);
    QVERIFY(link.line.sent().empty());

    link.line.stallOutput(false);
    // A stall leaves no lasting state behind: the next send works, and only its byte is on the
    // record.
    link.ser.SendByte(0x0F);
    QCOMPARE(link.ser.LastError(), 0);
    QCOMPARE(link.line.sentBytes(), std::string("\x0F"));
}

void TBlockSerialTest::canWrite_data() {
    QTest::addColumn<Clock::duration>("drainTime");
    QTest::addColumn<bool>("drained");
    QTest::addColumn<Clock::duration>("took");

    QTest::newRow("nothing queued") << Clock::duration{0} << true << Clock::duration{0};
    QTest::newRow("drains within the timeout")
        << Clock::duration{50ms} << true << Clock::duration{50ms};
    // The boundary belongs to success: output that is gone exactly when the timeout ends counts as
    // drained.
    QTest::newRow("drains just at the timeout")
        << Clock::duration{100ms} << true << Clock::duration{100ms};
    QTest::newRow("still queued at the timeout")
        << Clock::duration{150ms} << false << Clock::duration{100ms};
}

void TBlockSerialTest::canWrite() {
    QFETCH(Clock::duration, drainTime);
    QFETCH(bool, drained);
    QFETCH(Clock::duration, took);

    Link& link = *link_;
    link.line.setDrainTime(drainTime);
    // Puts a byte in the output so that there is something to drain. The drain time has to be set
    // before it.
    link.ser.SendByte(0x00);
    // Must follow SendByte, which would reset the error on success. It takes no virtual time, so
    // the drain time still counts from the timer's start.
    link.dirtyLastError();
    link.restartTimer();
    QCOMPARE(link.ser.CanWrite(100), drained);
    // Holds for the undrained row too: running out of time here is an answer, reported by the
    // return value alone, and not an error.
    QCOMPARE(link.ser.LastError(), 0);
    QCOMPARE(link.elapsed(), took);
}

void TBlockSerialTest::everyByteValuePasses() {
    Link& link = *link_;
    const std::string all = allByteValues();

    link.line.arrive(all);
    QCOMPARE(link.ser.RecvBufferStr(256, 100), all);
    QCOMPARE(link.ser.LastError(), 0);

    link.line.arrive(all);
    for (int value = 0; value < 256; ++value) {
        QCOMPARE(int{link.ser.RecvByte(100)}, value);
        // Checked for each byte because value 0 alone could equally be a timeout.
        QCOMPARE(link.ser.LastError(), 0);
    }

    link.line.arrive(all + "\r\n");
    // In ascending order 0x0D is followed by 0x0E, not 0x0A, so only the CR LF added at the end
    // closes the line.
    QCOMPARE(link.ser.RecvString(100), all); // no CR LF among the 256 values in order
    QCOMPARE(link.ser.LastError(), 0);

    for (const char c : all)
        link.ser.SendByte(static_cast<std::uint8_t>(c));
    QCOMPARE(link.line.sentBytes(), all);
    // Drops the 256 single bytes, so that the comparison below sees the block alone.
    link.line.clearRecord();
    link.ser.SendBlock(all);
    // 256 is 0x0100, so the low byte of the length is 0 and the second byte is 1.
    QCOMPARE(link.line.sentBytes(), std::string("\x00\x01\x00\x00", 4) + all);
}

// No application object is created: the tests need no event loop, since all waiting happens on the
// virtual clock.
QTEST_APPLESS_MAIN(TBlockSerialTest)
#include "tst_tblockserial.moc"
