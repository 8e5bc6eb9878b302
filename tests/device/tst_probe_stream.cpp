// The probe's stream as a machine: samples joined in every split the line may
// deliver, slips found and counted, every ending (stop, silence, a pulled
// cable, a device that does not stop) with the samples kept, the ring's
// hand-over, the rate; and once through BusPirate on the scripted line, for
// the bytes the device is sent.

#include "device/probe_stream.h"
#include "device/protocol.h"
#include "tests/support/device_rig.h"

#include <QTest>
#include <cstdint>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using quorvane::Clock;
using quorvane::device::LongExchange;
using quorvane::device::Outcome;
using quorvane::device::ProbeStream;
using quorvane::device::SampleRing;
using quorvane::testing::bytes;
using quorvane::testing::DeviceRig;
using Progress = LongExchange::Progress;
using Ending = ProbeStream::Ending;
using Samples = std::vector<std::uint16_t>;

// Lets the expected samples travel through the test tables, whose columns are stored as QVariant.
Q_DECLARE_METATYPE(Samples)

namespace {

// The stream is handed the time with each call and does not wait, so the tests state exact moments
// as offsets from this one.
const Clock::time_point T0{};

// Copies the readings out, so that they can be compared after the stream has moved on. The sample
// numbers are dropped; readings that had already left the ring would simply be absent.
std::vector<std::uint16_t> samplesOf(const ProbeStream& stream, std::uint64_t from = 0) {
    std::vector<std::uint16_t> taken;
    stream.since(from).forEach(
        [&](std::uint64_t, std::uint16_t reading) { taken.push_back(reading); });
    return taken;
}

// Every way of cutting `wire` into pieces that a test runs: whole, a byte at a
// time, and in two at each place.
std::vector<std::vector<std::string>> splitsOf(const std::string& wire) {
    // A wire of n bytes gives n + 1 splits: whole, single bytes and n - 1 cuts. "BBIO1" gives 6.
    // An empty wire gives two, one with a single empty piece and one with no piece at all.
    std::vector<std::vector<std::string>> splits{{wire}};
    std::vector<std::string> single;
    for (const char byte : wire)
        single.emplace_back(1, byte);
    splits.push_back(single);
    // Starting at 1 and stopping before the size keeps both halves non-empty.
    for (std::size_t cut = 1; cut < wire.size(); ++cut)
        splits.push_back({wire.substr(0, cut), wire.substr(cut)});
    return splits;
}

// Feeds the pieces 1 ms apart from T0 + 1 ms; returns the time of the last.
Clock::time_point feedPieces(ProbeStream& stream, const std::vector<std::string>& pieces) {
    Clock::time_point at = T0;
    for (const std::string& piece : pieces) {
        at += 1ms;
        // What feed returns is to be sent to the device. A non-empty answer means that the stream
        // has begun to end by itself, so the remaining pieces are not fed.
        const std::string reply = stream.feed(piece, at);
        if (!reply.empty())
            return at;
    }
    return at;
}

// A stop, its drain and the re-entry answered: the ending every run shares.
void stopInStep(ProbeStream& stream, Clock::time_point at) {
    // The one-byte string is built by count, since std::string("\0") would be empty. A comparison
    // that fails in this helper marks the test failed but leaves only the helper; the caller goes
    // on.
    QCOMPARE(stream.stop(at), std::string(1, '\0'));
    // 60 ms is past the 50 ms of quiet that the stream waits for after the last byte, provided
    // `at` is not earlier than that byte.
    QCOMPARE(stream.feed({}, at + 60ms), std::string(1, '\0')); // quiet: the re-entry
    std::ignore = stream.feed("BBIO1", at + 61ms);
}

} // namespace

class ProbeStreamTest : public QObject {
    Q_OBJECT

private slots:
    void framingHoldsInEverySplit_data();
    void framingHoldsInEverySplit();
    void stopMidSampleReadsTheRestThenReenters_data();
    void stopMidSampleReadsTheRestThenReenters();
    void endings_data();
    void endings();
    void ringHandsOverInPlaceAndCountsWhatWasMissed();
    void rateFollowsTheLine_data();
    void rateFollowsTheLine();
    void rateNominalAndMeasured();
    void throughTheLinkTheDeviceIsSentStartStopAndReentry();
};

void ProbeStreamTest::framingHoldsInEverySplit_data() {
    QTest::addColumn<std::string>("wire");
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<int>("slips");
    QTest::addColumn<int>("dropped");

    // A sample is two bytes, high byte first, and the high byte is 3 at most: 03 FF is 1023 and 01
    // 2C is 256 + 44 = 300.
    QTest::newRow("clean") << bytes({0x00, 0x00, 0x03, 0xFF, 0x01, 0x2C}) << Samples{0, 1023, 300}
                           << 0 << 0;
    // The place in the pair decides, not the value: 02 03 is one sample, 0x203, although 03 could
    // start one too.
    QTest::newRow("low bytes that look like high bytes")
        << bytes({0x02, 0x03, 0x00, 0x01, 0x03, 0x00}) << Samples{0x203, 0x001, 0x300} << 0 << 0;
    // 0xFF is above 3 and so cannot be a high byte. It is dropped, and the next byte starts the
    // first sample.
    QTest::newRow("started mid-sample: a low byte first")
        << bytes({0xFF, 0x01, 0x00}) << Samples{0x100} << 1 << 1;
    QTest::newRow("a high byte lost in the middle")
        << bytes({0x01, 0x00, 0x80, 0x02, 0x10}) << Samples{0x100, 0x210} << 1 << 1;
    // Slips count the places where step was lost, dropped bytes count what it cost: 40, 41 and 42
    // are three bytes but one slip.
    QTest::newRow("a run of bytes that cannot start a sample is one slip")
        << bytes({0x01, 0x00, 0x40, 0x41, 0x42, 0x02, 0x10}) << Samples{0x100, 0x210} << 1 << 3;
    // The good sample 01 00 between the two stray bytes ends the first run, so the second 04
    // counts as a new slip.
    QTest::newRow("two slips apart")
        << bytes({0x04, 0x01, 0x00, 0x04, 0x02, 0x10}) << Samples{0x100, 0x210} << 2 << 2;
    // The bytes pair up as 01 00, 02 01 and 02 10, and each pair starts with 3 or less, so nothing
    // looks wrong. The slip count is therefore a lower bound on what the line lost.
    QTest::newRow("a lost byte the framing cannot see: low bytes of 3 or less")
        << bytes({0x01, 0x00, 0x02, 0x01, 0x02, 0x10}) << Samples{0x100, 0x201, 0x210} << 0 << 0;
}

void ProbeStreamTest::framingHoldsInEverySplit() {
    QFETCH(std::string, wire);
    QFETCH(Samples, samples);
    QFETCH(int, slips);
    QFETCH(int, dropped);

    // A cut may fall inside a sample or inside a run of stray bytes. Both the half sample and the
    // open slip must outlast a call to feed: 40, then 41 42, is still one slip.
    for (const std::vector<std::string>& pieces : splitsOf(wire)) {
        ProbeStream stream;
        QCOMPARE(stream.start(T0), std::string("\x15"));
        const Clock::time_point last = feedPieces(stream, pieces);

        QCOMPARE(samplesOf(stream), samples);
        QCOMPARE(stream.slips(), std::uint64_t(slips));
        QCOMPARE(stream.droppedBytes(), std::uint64_t(dropped));
        // A slip does not end the stream: it finds its step again and goes on until it is stopped.
        QCOMPARE(stream.progress(), Progress::Waiting);
        stopInStep(stream, last);
        QCOMPARE(stream.progress(), Progress::Done);
    }
}

void ProbeStreamTest::stopMidSampleReadsTheRestThenReenters_data() {
    QTest::addColumn<std::string>("afterStop");
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<int>("slips");

    // Before the stop came: 0x0123, and the high byte 0x02 of the next.
    QTest::newRow("the rest of the sample") << bytes({0x45}) << Samples{0x123, 0x245} << 0;
    // 45 completes the 0x02 that came before the stop, giving 0x245. The bytes behind it are still
    // whole samples, 0x300 and 0x007, and are kept.
    QTest::newRow("the rest and samples on their way")
        << bytes({0x45, 0x03, 0x00, 0x00, 0x07}) << Samples{0x123, 0x245, 0x300, 0x007} << 0;
    // The lone high byte can be given up only once the line is quiet. Dropping it at the stop
    // would lose the sample in the rows above.
    QTest::newRow("the rest never came: the sample is dropped")
        << std::string{} << Samples{0x123} << 1;
}

void ProbeStreamTest::stopMidSampleReadsTheRestThenReenters() {
    QFETCH(std::string, afterStop);
    QFETCH(Samples, samples);
    QFETCH(int, slips);

    // The stop byte and the re-entry byte are the same zero byte, so this one string serves for
    // both comparisons.
    const std::string reentry(1, '\0');
    for (const std::vector<std::string>& drained : splitsOf(afterStop)) {
        for (const std::vector<std::string>& answer : splitsOf("BBIO1")) {
            ProbeStream stream;
            std::ignore = stream.start(T0);
            std::ignore = stream.feed(bytes({0x01, 0x23, 0x02}), T0 + 1ms);
            QCOMPARE(stream.stop(T0 + 2ms), reentry); // the stop byte
            QCOMPARE(stream.ending(), Ending::Stopped);

            // What is still on its way is read until the line is quiet...
            Clock::time_point at = T0 + 2ms;
            // Bytes read after the stop get no answer. A re-entry sent while samples still come
            // would have its reply mixed in with them.
            for (const std::string& piece : drained)
                QCOMPARE(stream.feed(piece, at += 1ms), std::string{});
            // Quiet is measured from the last byte received, not from the stop or the last call.
            // With nothing after the stop, an empty piece may still move `at` to T0 + 3 ms, but
            // the last byte came at T0 + 1 ms and the re-entry is due at T0 + 51 ms.
            const Clock::time_point lastByte = afterStop.empty() ? T0 + 1ms : at;
            QCOMPARE(stream.feed({}, lastByte + 49ms), std::string{});
            // ...then the re-entry goes out, and "BBIO1" may come in any split.
            QCOMPARE(stream.feed({}, at = lastByte + 50ms), reentry);
            for (const std::string& piece : answer)
                QCOMPARE(stream.feed(piece, at += 1ms), std::string{});

            QCOMPARE(stream.progress(), Progress::Done);
            QVERIFY(stream.outcome().answered());
            QVERIFY(stream.inStep());
            QCOMPARE(samplesOf(stream), samples);
            QCOMPARE(stream.slips(), std::uint64_t(slips));
        }
    }
}

void ProbeStreamTest::endings_data() {
    QTest::addColumn<int>("how"); // 0 silence, 1 pulled cable, 2 never stops, 3 wrong re-entry
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("ending");
    QTest::addColumn<int>("reply");
    QTest::addColumn<bool>("inStep");

    // inStep is separate from success: the run failed because the device fell silent, yet the
    // answered re-entry leaves the device in a known state.
    QTest::newRow("the device falls silent, then answers the re-entry")
        << 0 << int(Progress::Failed) << int(Ending::FellSilent) << int(Outcome::Reply::Missing)
        << true;
    QTest::newRow("a pulled cable") << 1 << int(Progress::Failed) << int(Ending::LineLost)
                                    << int(Outcome::Reply::Missing) << false;
    QTest::newRow("the device goes on sending after the stop")
        << 2 << int(Progress::Failed) << int(Ending::Overran) << int(Outcome::Reply::Wrong)
        << false;
    // The ending stays Stopped, because the device did obey the stop. The fault shows in the reply
    // and in inStep.
    QTest::newRow("the re-entry answered wrongly")
        << 3 << int(Progress::Failed) << int(Ending::Stopped) << int(Outcome::Reply::Wrong)
        << false;
}

void ProbeStreamTest::endings() {
    QFETCH(int, how);
    QFETCH(int, progress);
    QFETCH(int, ending);
    QFETCH(int, reply);
    QFETCH(bool, inStep);

    ProbeStream stream;
    std::ignore = stream.start(T0);
    std::ignore = stream.feed(bytes({0x01, 0x00, 0x02, 0x00}), T0 + 10ms);
    const Samples kept{0x100, 0x200};

    switch (how) {
    case 0: {
        // The last byte came at T0 + 10 ms, so this is 499 ms of silence; the next line makes it
        // the full 500.
        QCOMPARE(stream.feed({}, T0 + 509ms), std::string{});        // not silent long enough yet
        QCOMPARE(stream.feed({}, T0 + 510ms), std::string(1, '\0')); // a stop, to be sure
        // No fresh 50 ms wait follows this stop, since the quiet is counted from the last byte, by
        // now 501 ms ago.
        QCOMPARE(stream.feed({}, T0 + 511ms), std::string(1, '\0')); // long quiet: re-entry
        std::ignore = stream.feed("BBIO1", T0 + 512ms);
        break;
    }
    case 1:
        stream.lineLost();
        break;
    case 2: {
        std::ignore = stream.stop(T0 + 20ms);
        // A sample every 10 ms keeps the line from ever being quiet for 50 ms, so the drain cannot
        // end that way and the stream must give up by itself. The 2 s bound ends the loop if it
        // does not.
        for (Clock::time_point at = T0 + 21ms; !stream.finished() && at < T0 + 2s; at += 10ms)
            QCOMPARE(stream.feed(bytes({0x00, 0x05}), at), std::string{});
        break;
    }
    case 3: {
        std::ignore = stream.stop(T0 + 20ms);
        QCOMPARE(stream.feed({}, T0 + 80ms), std::string(1, '\0'));
        std::ignore = stream.feed("BB", T0 + 81ms);
        // The re-entry went out at T0 + 80 ms, so this is 499 ms later and T0 + 580 ms is the full
        // 500. The wait runs from the re-entry, not from the "BB" at 81 ms, which does not extend
        // it.
        std::ignore = stream.feed({}, T0 + 579ms);
        QVERIFY(!stream.finished());
        std::ignore = stream.feed({}, T0 + 580ms);
        break;
    }
    }

    QCOMPARE(int(stream.progress()), progress);
    QCOMPARE(int(stream.ending()), ending);
    QCOMPARE(int(stream.outcome().reply), reply);
    QVERIFY(!stream.outcome().awaited.empty());
    QCOMPARE(stream.inStep(), inStep);
    const Samples samples = samplesOf(stream);
    // The overrunning device adds samples of its own, so only the first two are compared. The size
    // is checked first because begin() + 2 needs them to exist.
    QVERIFY(samples.size() >= kept.size());
    QCOMPARE(Samples(samples.begin(), samples.begin() + 2), kept);
    // Finished is final: nothing more is sent or kept.
    QCOMPARE(stream.feed(bytes({0x01, 0x00}), T0 + 5s), std::string{});
    QCOMPARE(stream.stop(T0 + 5s), std::string{});
    QCOMPARE(samplesOf(stream), samples);
}

void ProbeStreamTest::ringHandsOverInPlaceAndCountsWhatWasMissed() {
    SampleRing ring(4);
    for (std::uint16_t reading = 0; reading < 3; ++reading)
        ring.push(reading);

    auto view = ring.since(1);
    QCOMPARE(view.first, std::uint64_t(1));
    QCOMPARE(view.size(), std::size_t(2));
    QCOMPARE(view.missed, std::uint64_t(0));
    // Reading 1 lies in slot 1 of the ring. Its address is kept to show below that later views
    // point into the same memory.
    const std::uint16_t* inPlace = view.head.data();

    // Reading 5 goes to slot 5 % 4 = 1, over reading 1. A view is thus good only until its slots
    // are written again, and has to be used before more is pushed.
    for (std::uint16_t reading = 3; reading < 7; ++reading)
        ring.push(reading);
    view = ring.since(1); // 1 and 2 have left the ring
    QCOMPARE(view.first, std::uint64_t(3));
    QCOMPARE(view.missed, std::uint64_t(2));
    QCOMPARE(view.head.size(), std::size_t(1)); // slot 3, then the wrap to 0..2
    QCOMPARE(view.tail.size(), std::size_t(3));
    QCOMPARE(view.end(), ring.total());
    QVERIFY(view.tail.data() == inPlace - 1); // the ring's own memory, no copy
    Samples seen;
    std::vector<std::uint64_t> numbers;
    view.forEach([&](std::uint64_t number, std::uint16_t reading) {
        numbers.push_back(number);
        seen.push_back(reading);
    });
    QCOMPARE(seen, (Samples{3, 4, 5, 6}));
    QCOMPARE(numbers, (std::vector<std::uint64_t>{3, 4, 5, 6}));
    // 7 is the number the next reading will get, so nothing is there yet. A number far past the
    // end also gives an empty view.
    QVERIFY(ring.since(7).empty());
    QVERIFY(ring.since(100).empty());

    // A capacity between powers of two keeps the next power's worth, in order.
    SampleRing rounded(5);
    QCOMPARE(rounded.capacity(), std::size_t(8));
    for (std::uint16_t reading = 0; reading < 11; ++reading)
        rounded.push(reading);
    // Eleven readings went into eight slots, so 0 to 2 are gone and 3 to 10 remain, still found by
    // their own numbers.
    QCOMPARE(rounded.oldest(), std::uint64_t(3));
    for (std::uint64_t number = 3; number < 11; ++number)
        QCOMPARE(rounded.at(number), static_cast<std::uint16_t>(number));
}

// The device's UART runs at 16 MHz / (4 x (divider + 1)); a sample is two
// 8N1 bytes, 20 bits, and its conversion (8 us) overlaps the one before's
// sending, so the line sets the rate up to two megabaud.
void ProbeStreamTest::rateFollowsTheLine_data() {
    QTest::addColumn<int>("divider");
    QTest::addColumn<double>("baud");
    QTest::addColumn<double>("samplesPerSecond");
    QTest::newRow("115200 (divider 34)") << 34 << 16e6 / 140 << 40000.0 / 7;
    QTest::newRow("250000 (divider 15)") << 15 << 250000.0 << 12500.0;
    QTest::newRow("500000 (divider 7)") << 7 << 500000.0 << 25000.0;
    QTest::newRow("1 Mbaud (divider 3)") << 3 << 1e6 << 50000.0;
    QTest::newRow("2 Mbaud (divider 1)") << 1 << 2e6 << 100000.0;
    QTest::newRow("4 Mbaud: the conversion's limit") << 0 << 4e6 << 125000.0;
}

void ProbeStreamTest::rateFollowsTheLine() {
    QFETCH(int, divider);
    QFETCH(double, baud);
    QFETCH(double, samplesPerSecond);
    namespace p = quorvane::device::protocol;
    QCOMPARE(p::lineBaudOf(divider), baud);
    QCOMPARE(p::streamRateAt(baud), samplesPerSecond);
}

void ProbeStreamTest::rateNominalAndMeasured() {
    // The device's 115200 is 114,286 baud: 0.8 % fewer samples a second than
    // 115200 would carry, 40,000 in 7 s, and the times follow it.
    QCOMPARE(ProbeStream::nominalRate(), 40000.0 / 7);
    QCOMPARE(ProbeStream::secondsOf(40000), 7.0);
    QCOMPARE(ProbeStream::secondsOf(17143), 3.00002500);

    ProbeStream stream;
    std::ignore = stream.start(T0);
    const std::string tenMs(2 * 50, '\x01'); // 50 samples every 10 ms: 5000 a second
    Clock::time_point at = T0;
    for (int i = 0; i <= 20; ++i) { // the first batch starts the measure
        std::ignore = stream.feed(tenMs, at += 10ms);
        if (i < 20)
            QVERIFY(!stream.measuredRate().has_value()); // too short a span to tell
    }
    QVERIFY(stream.measuredRate().has_value());
    QCOMPARE(*stream.measuredRate(), 5000.0);
}

void ProbeStreamTest::throughTheLinkTheDeviceIsSentStartStopAndReentry() {
    DeviceRig rig;
    rig.connect();
    ProbeStream stream;
    QVERIFY(rig.bp.begin(stream).answered());
    // Two whole samples and the high byte of a third arrive 1 ms apart, so the stop below falls in
    // the middle of a sample.
    rig.line.arriveSpaced(bytes({0x01, 0x00, 0x01, 0x01, 0x01}), 1ms, 1ms);
    while (rig.clock.now() < rig.startedAt + 10ms)
        QCOMPARE(rig.bp.pump(2ms), Progress::Waiting);
    QVERIFY(rig.bp.readVoltage().outcome.reply == Outcome::Reply::Busy);

    rig.bp.requestStop();
    rig.line.arrive(bytes({0x02}), 1ms); // the rest of the sample
    // Stop and re-entry are both 0x00, so they are told apart by count: 0x15 was the first byte
    // sent, the stop the second, and the third gets the answer.
    rig.line.setResponder([](std::uint8_t byte, quorvane::testing::ScriptedLine& line) {
        if (byte == 0x00 && line.sentBytes().size() == 3)
            line.arrive("BBIO1", 1ms);
    });
    Progress progress = Progress::Waiting;
    // Twenty slices of 16 ms are 320 ms at most, well over the 50 ms of quiet and the answer, and
    // they bound the loop if the stream does not finish.
    for (int slice = 0; slice < 20 && progress == Progress::Waiting; ++slice)
        progress = rig.bp.pump(16ms);

    QCOMPARE(progress, Progress::Done);
    QCOMPARE(rig.line.sentBytes(), bytes({0x15, 0x00, 0x00}));
    QCOMPARE(samplesOf(stream), (Samples{0x100, 0x101, 0x102}));
    QVERIFY(!rig.bp.busy());
}

QTEST_GUILESS_MAIN(ProbeStreamTest)
#include "tst_probe_stream.moc"
