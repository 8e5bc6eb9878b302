// The window's ring of readings: its bound, its runs and gaps, and its CSV form,
// which is quorvane-cli watch's.

#include "device/reading_csv.h"
#include "device/reading_ring.h"
#include "tests/support/comma_locale.h"

#include <QScopeGuard>
#include <QTest>
#include <vector>

using namespace quorvane;
using namespace std::chrono_literals;
using device::ReadingKind;
using device::ReadingRing;
using device::RingEntry;

namespace {

// A steady time some way into the process's life, and 2026-12-17 15:30:00.123 UTC.
const Clock::time_point Start = Clock::time_point{} + 1000s;
// The odd 123 ms shows that the CSV adds offsets to the full wall time: a reading at 1.234 s must
// come out as 01.357.
const std::chrono::system_clock::time_point WallStart =
    std::chrono::system_clock::time_point{} + 1'797'521'400'123ms;

// One entry of a script for the ring. `at` counts from Start, and the two End types leave `value`
// at 0, as it is not used for them.
struct Step {
    enum Type { Probe, Pins, EndProbe, EndPins } type;
    std::chrono::milliseconds at;
    int value = 0;
};

// Scripts with readings have to open with one at 0 ms, since that reading alone is given the true
// wall time.
void play(ReadingRing& ring, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        const Clock::time_point at = Start + step.at;
        // The system's clock is only read at the first reading.
        const auto wall = WallStart + step.at + 7s;
        switch (step.type) {
        case Step::Probe:
            // Later readings come with a wall clock 7 s ahead. If the ring used it, the reading at
            // 100 ms would be written as 15:30:07.223 and not 15:30:00.223.
            ring.record(ReadingKind::Probe, at, step.at == 0ms ? WallStart : wall,
                        static_cast<std::uint16_t>(step.value));
            break;
        case Step::Pins:
            ring.record(ReadingKind::Pins, at, step.at == 0ms ? WallStart : wall,
                        static_cast<std::uint16_t>(step.value));
            break;
        case Step::EndProbe:
            ring.endRun(ReadingKind::Probe, at);
            break;
        case Step::EndPins:
            ring.endRun(ReadingKind::Pins, at);
            break;
        }
    }
}

} // namespace

// Lets a whole script be a column of the test table.
Q_DECLARE_METATYPE(std::vector<Step>)

class TstReadingRing : public QObject {
    Q_OBJECT

private slots:
    void oldestMakesRoomForTheNewest();
    void runsEndOnlyWhileGoing();
    void timesNeverGoBack();
    void csvInWatchForm_data();
    void csvInWatchForm();
    void holdsAnHourOfTheFastestPolling();
};

void TstReadingRing::oldestMakesRoomForTheNewest() {
    ReadingRing ring(4);
    // Even turns record the probe and odd ones the pins, with the values 10 to 15 at 0 to 500 ms.
    for (int i = 0; i < 6; ++i)
        ring.record(i % 2 == 0 ? ReadingKind::Probe : ReadingKind::Pins, Start + i * 100ms,
                    WallStart, static_cast<std::uint16_t>(10 + i));
    QCOMPARE(ring.size(), std::size_t(4));
    // kept() counts what was ever recorded, size() what is still held.
    QCOMPARE(ring.kept(), std::uint64_t(6));
    // Readings 2 to 5 stay, untouched and in order; 0 and 1 are gone.
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const int n = static_cast<int>(i);
        // Index 0 is the oldest entry held, here reading 2 at 200 ms with value 12. Two were
        // dropped, an even number, so even indexes are still the probe's.
        const RingEntry expected{200ms + 100ms * n, static_cast<std::uint16_t>(12 + n),
                                 i % 2 == 0 ? ReadingKind::Probe : ReadingKind::Pins, false};
        QCOMPARE(ring[i], expected);
    }
    QCOMPARE(ring.firstAtOrAfter(0ms), std::size_t(0));
    // The entries lie at 200, 300, 400 and 500 ms, so the first at or after 350 ms is index 2.
    QCOMPARE(ring.firstAtOrAfter(350ms), std::size_t(2));
    // With no entry late enough the answer is size(), one past the last, so it must be checked
    // before it is used as an index.
    QCOMPARE(ring.firstAtOrAfter(600ms), std::size_t(4));
    // The origin stays the first reading's, though it is gone.
    QCOMPARE(*ring.origin(), Start);
}

void TstReadingRing::runsEndOnlyWhileGoing() {
    ReadingRing ring;
    ring.endRun(ReadingKind::Probe, Start); // nothing recorded yet
    QVERIFY(ring.empty());
    ring.record(ReadingKind::Probe, Start, WallStart, 100);
    QVERIFY(ring.running(ReadingKind::Probe));
    QVERIFY(!ring.running(ReadingKind::Pins));
    // Runs are tracked for each kind by itself, so this leaves the probe's run going.
    ring.endRun(ReadingKind::Pins, Start + 50ms); // no pin run going on
    ring.endRun(ReadingKind::Probe, Start + 100ms);
    ring.endRun(ReadingKind::Probe, Start + 200ms); // already ended
    // Of the four calls to endRun only the one at 100 ms met a run of its kind, and only that one
    // added an entry.
    QCOMPARE(ring.size(), std::size_t(2));
    // The end of a run takes a place in the ring like a reading does, with the value 0 and its
    // last field set.
    QCOMPARE(ring[1], (RingEntry{100ms, 0, ReadingKind::Probe, true}));
    QVERIFY(!ring.running(ReadingKind::Probe));
}

void TstReadingRing::timesNeverGoBack() {
    ReadingRing ring;
    ring.record(ReadingKind::Probe, Start + 500ms, WallStart, 1);
    ring.record(ReadingKind::Pins, Start + 900ms, WallStart, 2);
    ring.record(ReadingKind::Probe, Start + 700ms, WallStart, 3); // a clock that went back
    // The origin is 500 ms, so the pins lie at 400 ms and the probe's reading would lie at 200 ms.
    // It is held at 400 ms, which keeps the entries in time order across both kinds.
    QCOMPARE(ring[2].sinceFirst, Clock::duration{400ms});
    QCOMPARE(ring.newest(), Clock::duration{400ms});
}

void TstReadingRing::csvInWatchForm_data() {
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<QString>("csv");
    using S = Step;
    // The volts fit reading * 6.6 / 1024, rounded to two places: 512 gives 3.30, and the top
    // reading, 1023, gives 6.59 and not 6.60.
    QTest::newRow("probe only: watch voltage's columns")
        << std::vector<Step>{{S::Probe, 0ms, 512}, {S::Probe, 100ms, 1023}, {S::Probe, 1234ms, 0}}
        << "seconds,utc,reading,volts\n"
           "0.000,2026-12-17T15:30:00.123Z,512,3.30\n"
           "0.100,2026-12-17T15:30:00.223Z,1023,6.59\n"
           "1.234,2026-12-17T15:30:01.357Z,0,0.00\n";
    // The columns take the bits from the lowest up: 0x15 is 10101, so CS, CLK and AUX are 1. Of
    // 0xEA the low five bits are 01010; the three above them are ignored.
    QTest::newRow("pins only: watch pins's columns")
        << std::vector<Step>{{S::Pins, 0ms, 0x15}, {S::Pins, 20ms, 0xEA}}
        << "seconds,utc,CS,MISO,CLK,MOSI,AUX\n"
           "0.000,2026-12-17T15:30:00.123Z,1,0,1,0,1\n"
           "0.020,2026-12-17T15:30:00.143Z,0,1,0,1,0\n";
    // Once both kinds are held the header has all the columns, and each line must have as many
    // fields: a probe line ends in five empty ones, a pin line has two before CS.
    QTest::newRow("both: a line per reading, the other kind's fields empty")
        << std::vector<Step>{{S::Probe, 0ms, 100},
                             {S::Pins, 40ms, 0x01},
                             {S::Probe, 100ms, 200},
                             {S::Pins, 140ms, 0x02}}
        << "seconds,utc,reading,volts,CS,MISO,CLK,MOSI,AUX\n"
           "0.000,2026-12-17T15:30:00.123Z,100,0.64,,,,,\n"
           "0.040,2026-12-17T15:30:00.163Z,,,1,0,0,0,0\n"
           "0.100,2026-12-17T15:30:00.223Z,200,1.29,,,,,\n"
           "0.140,2026-12-17T15:30:00.263Z,,,0,1,0,0,0\n";
    // The ends of the runs at 50 ms write no line. In the CSV a gap shows only as a jump in the
    // seconds, here from 0.010 to 5.000.
    QTest::newRow("a gap: every reading on both sides of it")
        << std::vector<Step>{{S::Probe, 0ms, 100},    {S::Pins, 10ms, 0x1F},
                             {S::EndProbe, 50ms},     {S::EndPins, 50ms},
                             {S::Pins, 5000ms, 0x00}, {S::Probe, 5010ms, 300},
                             {S::Pins, 5100ms, 0x10}}
        << "seconds,utc,reading,volts,CS,MISO,CLK,MOSI,AUX\n"
           "0.000,2026-12-17T15:30:00.123Z,100,0.64,,,,,\n"
           "0.010,2026-12-17T15:30:00.133Z,,,1,1,1,1,1\n"
           "5.000,2026-12-17T15:30:05.123Z,,,0,0,0,0,0\n"
           "5.010,2026-12-17T15:30:05.133Z,300,1.93,,,,,\n"
           "5.100,2026-12-17T15:30:05.223Z,,,0,0,0,0,1\n";
    // The probe's columns stay although its run is over, because its reading at 0 ms is still in
    // the ring.
    QTest::newRow("the probe's run ended: the pins' readings go on being saved")
        << std::vector<Step>{{S::Probe, 0ms, 512},
                             {S::Pins, 50ms, 0x01},
                             {S::EndProbe, 100ms},
                             {S::Pins, 150ms, 0x03},
                             {S::Pins, 250ms, 0x07}}
        << "seconds,utc,reading,volts,CS,MISO,CLK,MOSI,AUX\n"
           "0.000,2026-12-17T15:30:00.123Z,512,3.30,,,,,\n"
           "0.050,2026-12-17T15:30:00.173Z,,,1,0,0,0,0\n"
           "0.150,2026-12-17T15:30:00.273Z,,,1,1,0,0,0\n"
           "0.250,2026-12-17T15:30:00.373Z,,,1,1,1,0,0\n";
    // The probe lines after 0.030 leave the pin fields empty; filling in the last levels would
    // show pin readings that were not taken.
    QTest::newRow("one pin reading among probe readings: its levels are not repeated")
        << std::vector<Step>{{S::Probe, 0ms, 10},
                             {S::Pins, 30ms, 0x1F},
                             {S::Probe, 100ms, 20},
                             {S::Probe, 200ms, 30}}
        << "seconds,utc,reading,volts,CS,MISO,CLK,MOSI,AUX\n"
           "0.000,2026-12-17T15:30:00.123Z,10,0.06,,,,,\n"
           "0.030,2026-12-17T15:30:00.153Z,,,1,1,1,1,1\n"
           "0.100,2026-12-17T15:30:00.223Z,20,0.13,,,,,\n"
           "0.200,2026-12-17T15:30:00.323Z,30,0.19,,,,,\n";
    // With no reading to choose the columns by, the header is the full one for both kinds.
    QTest::newRow("nothing recorded: the header alone")
        << std::vector<Step>{} << "seconds,utc,reading,volts,CS,MISO,CLK,MOSI,AUX\n";
}

void TstReadingRing::csvInWatchForm() {
    QFETCH(std::vector<Step>, steps);
    QFETCH(QString, csv);
    ReadingRing ring;
    play(ring, steps);
    QCOMPARE(QString::fromStdString(ring.csv()), csv);
    // The same in a comma-decimal locale, which the window takes on from a
    // German session: a decimal comma would add a field to the line.
    QVERIFY(testing::useCommaDecimalLocale());
    // A failed comparison returns from the test early. The guard puts the plain locale back on
    // that path too, as the locale belongs to the whole process and the later tests run in it.
    const auto plainAfterwards = qScopeGuard(testing::usePlainLocale);
    QCOMPARE(QString::fromStdString(ring.csv()), csv);
}

void TstReadingRing::holdsAnHourOfTheFastestPolling() {
    // Both polls at their fastest, 100 ms, for an hour: nothing is dropped yet.
    ReadingRing ring;
    // Ten ticks a second for 3600 s are 36,000, and with two readings a tick the ring has to hold
    // 72,000.
    constexpr int Ticks = 10 * 60 * 60;
    for (int tick = 0; tick < Ticks; ++tick) {
        const Clock::time_point at = Start + tick * 100ms;
        ring.record(ReadingKind::Probe, at, WallStart, static_cast<std::uint16_t>(tick % 1024));
        // The 3 ms offset gives the two readings of a tick different times, so that the dropping
        // of the oldest can be seen below.
        ring.record(ReadingKind::Pins, at + 3ms, WallStart, static_cast<std::uint16_t>(tick % 32));
    }
    QCOMPARE(ring.size(), std::size_t(2 * Ticks));
    QCOMPARE(ring[0].sinceFirst, Clock::duration{0ms});
    // One reading beyond the hour shows that the default bound is exactly 72,000: the size stays,
    // and the probe's reading at 0 ms gives way to the pins' at 3 ms.
    ring.record(ReadingKind::Probe, Start + 3600s, WallStart, 7);
    QCOMPARE(ring.size(), std::size_t(2 * Ticks)); // the first reading made room
    QCOMPARE(ring[0].sinceFirst, Clock::duration{3ms});
    // At 16 bytes an entry, the full ring takes 1,152,000 bytes. A field added to RingEntry can
    // break this check.
    QCOMPARE(sizeof(RingEntry), std::size_t(16)); // the user guide's figure
}

// No application object is created, so nothing run by these slots may depend on one, such as an
// event loop.
QTEST_APPLESS_MAIN(TstReadingRing)
#include "tst_reading_ring.moc"
