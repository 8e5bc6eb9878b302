// The wire's pace and the USB serial chip's batching, on a virtual clock: when
// each reply byte reaches the host and when the device has the host's bytes.

#include "sim/line_timing.h"

#include <QTest>
#include <string>
#include <vector>

using namespace quorvane::sim;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

constexpr nanoseconds Byte = WireByteTime115200;
const LineClock::time_point Start = LineClock::time_point{} + 1h;

// A reply the device sends: `count` bytes, none on the wire before `at`.
struct Send {
    nanoseconds at;
    std::size_t count;
};
using Sends = std::vector<Send>;
using Offsets = std::vector<nanoseconds>;

// Without an argument the bytes are paced but no latency timer is set, so each is due as soon as
// it is in.
LineTimingOptions paced(std::optional<std::chrono::microseconds> latency = std::nullopt) {
    LineTimingOptions options;
    options.paceBytes = true;
    options.latencyTimer = latency;
    return options;
}

// `count` times `first`, then on.
Offsets repeated(std::size_t count, nanoseconds value, Offsets then = {}) {
    Offsets offsets(count, value);
    offsets.insert(offsets.end(), then.begin(), then.end());
    return offsets;
}

// first, first + step, first + 2 step, ... (`count` values)
Offsets steps(std::size_t count, nanoseconds first, nanoseconds step) {
    Offsets offsets;
    for (std::size_t i = 0; i < count; ++i)
        offsets.push_back(first + step * static_cast<long>(i));
    return offsets;
}

} // namespace

// The test tables find these types through Qt's metatype system. The macro specialises a Qt
// template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(LineTimingOptions)
Q_DECLARE_METATYPE(Sends)
Q_DECLARE_METATYPE(Offsets)

class TestLineTiming : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: it calls the one ending in `_data` first and then runs its
    // partner once per row. Renaming one of a pair means renaming the other.
    void replyBytesFallDue_data();
    void replyBytesFallDue();
    void hostBytesArriveAtTheWiresPace_data();
    void hostBytesArriveAtTheWiresPace();
    void theDevicesLineCarriesItsOwnRate();
};

void TestLineTiming::replyBytesFallDue_data() {
    QTest::addColumn<LineTimingOptions>("options");
    QTest::addColumn<Sends>("sends");
    QTest::addColumn<Offsets>("due"); // every byte's, from Start

    QTest::newRow("no timing: at once")
        << LineTimingOptions{} << Sends{{0ns, 3}, {5ms, 2}} << Offsets{0ns, 0ns, 0ns, 5ms, 5ms};
    QTest::newRow("paced: one byte time each")
        << paced() << Sends{{0ns, 5}} << steps(5, Byte, Byte);
    // The second reply is handed over at Byte, while the first one's second byte occupies the wire
    // until 2 * Byte. Its own bytes are therefore in at 3 and 4 * Byte.
    QTest::newRow("paced: a reply waits for the wire")
        << paced() << Sends{{0ns, 2}, {Byte, 2}} << steps(4, Byte, Byte);
    QTest::newRow("paced: a later reply starts afresh")
        << paced() << Sends{{0ns, 1}, {10ms, 2}} << Offsets{Byte, 10ms + Byte, 10ms + 2 * Byte};
    // The timer runs from the batch's first byte, in at Byte, and not from the last. The other
    // four, in by 5 * Byte, go out with it.
    QTest::newRow("16 ms timer: a short reply is held")
        << paced(16ms) << Sends{{0ns, 5}} << repeated(5, Byte + 16ms);
    QTest::newRow("1 ms timer: a short reply is held")
        << paced(1ms) << Sends{{0ns, 2}} << repeated(2, Byte + 1ms);
    // With pacing off the first byte is in at 0 and starts the timer there; the one sent at 3 ms
    // joins and leaves with it at 16 ms.
    LineTimingOptions unpacedWithTimer;
    unpacedWithTimer.latencyTimer = 16ms;
    QTest::newRow("timer without pacing")
        << unpacedWithTimer << Sends{{0ns, 1}, {3ms, 1}} << repeated(2, 16ms);
    // The first batch goes at 1.0875 ms, before the second byte is sent at 2 ms, so that byte
    // starts a timer of its own.
    QTest::newRow("a byte after the batch went starts a new one")
        << paced(1ms) << Sends{{0ns, 1}, {2ms, 1}} << Offsets{Byte + 1ms, 2ms + Byte + 1ms};
    QTest::newRow("a byte while the batch gathers joins it")
        << paced(16ms) << Sends{{0ns, 1}, {10ms, 1}} << repeated(2, Byte + 16ms);
    // The 62nd byte is in at 5.425 ms, long before the timer would end at 16.0875 ms. The eight
    // left over form a new batch, timed from byte 63.
    QTest::newRow("62 bytes go as soon as the last is in")
        << paced(16ms) << Sends{{0ns, 70}}
        << repeated(62, 62 * Byte, repeated(8, 63 * Byte + 16ms));
    // Alone, the first 30 bytes would be held until Byte + 16ms. The second call fills the batch
    // to 62, so the due times of entries already in the queue have to move forward.
    QTest::newRow("a full batch hands over bytes queued earlier")
        << paced(16ms) << Sends{{0ns, 30}, {0ns, 32}} << repeated(62, 62 * Byte);
    // Bytes are in at 87.5, 175, 262.5 and 350 us. The first batch goes at 187.5 us with two of
    // them; the third starts another, which goes at 362.5 us.
    QTest::newRow("a timer shorter than the reply splits it")
        << paced(100us) << Sends{{0ns, 4}}
        << Offsets{Byte + 100us, Byte + 100us, 3 * Byte + 100us, 3 * Byte + 100us};
}

void TestLineTiming::replyBytesFallDue() {
    QFETCH(LineTimingOptions, options);
    QFETCH(Sends, sends);
    QFETCH(Offsets, due);

    // One object serves all of a row's sends, because the busy wire and the gathering batch carry
    // over from call to call.
    LineTiming timing(options);
    std::deque<ScheduledByte> queue;
    // Values run on across the sends, so the check below also catches bytes out of order. The
    // 70-byte row reaches 166, past a signed char, hence the comparison as uint8_t.
    char next = 'a';
    for (const Send& send : sends) {
        std::string bytes;
        for (std::size_t i = 0; i < send.count; ++i)
            bytes.push_back(next++);
        timing.queue(queue, bytes, Start + send.at);
    }
    // Checked first, so that the loop can't index past the end of the queue.
    QCOMPARE(queue.size(), due.size());
    for (std::size_t i = 0; i < due.size(); ++i) {
        QVERIFY2(queue[i].due - Start == due[i],
                 qPrintable(QStringLiteral("byte %1 due at %2 ns, expected %3 ns")
                                .arg(i)
                                .arg((queue[i].due - Start).count())
                                .arg(due[i].count())));
        QCOMPARE(queue[i].value, static_cast<std::uint8_t>('a' + i));
    }
}

void TestLineTiming::hostBytesArriveAtTheWiresPace_data() {
    QTest::addColumn<LineTimingOptions>("options");
    QTest::addColumn<Offsets>("written");
    QTest::addColumn<Offsets>("arrived");

    QTest::newRow("no timing: at once")
        << LineTimingOptions{} << Offsets{0ns, 0ns, 1ms} << Offsets{0ns, 0ns, 1ms};
    QTest::newRow("paced: one after another")
        << paced() << Offsets{0ns, 0ns, 0ns} << steps(3, Byte, Byte);
    QTest::newRow("paced: an idle wire takes the next at once")
        << paced() << Offsets{0ns, 1ms} << Offsets{Byte, 1ms + Byte};
    // Only the way to the host is batched: with a 16 ms timer set, both bytes still arrive after
    // plain byte times.
    QTest::newRow("the chip's timer holds nothing sent to the device")
        << paced(16ms) << Offsets{0ns, 0ns} << Offsets{Byte, 2 * Byte};
}

void TestLineTiming::hostBytesArriveAtTheWiresPace() {
    QFETCH(LineTimingOptions, options);
    QFETCH(Offsets, written);
    QFETCH(Offsets, arrived);

    // Successive calls share the wire's state: two bytes written at 0 arrive at Byte and 2 * Byte.
    LineTiming timing(options);
    for (std::size_t i = 0; i < written.size(); ++i)
        QCOMPARE((timing.arrival(Start + written[i]) - Start).count(), arrived[i].count());
}

// The device's UART divides 16 MHz by 4 x 35 at its 115200 setting: 114,286
// baud, so the probe's stream (two bytes a sample) carries 40,000 samples in
// exactly 7 s, 0.8 % fewer than 115200 baud would.
void TestLineTiming::theDevicesLineCarriesItsOwnRate() {
    // Ten bits a byte at 140 clock cycles each make 1,400 cycles, or 87.5 us at 16 MHz. That is a
    // whole number of nanoseconds, so 80,000 of them add up to 7 s without rounding.
    LineTiming timing(paced());
    std::deque<ScheduledByte> queue;
    timing.queue(queue, std::string(2 * 40'000, '\x01'), Start);
    QCOMPARE(queue.size(), std::size_t(80'000));
    QCOMPARE(queue.back().due - Start, nanoseconds(7s));
}

QTEST_GUILESS_MAIN(TestLineTiming)
#include "tst_line_timing.moc"
