// The scope's model on its own, without widgets: runs kept apart as
// segments, the trigger's search, the frame chosen, the statistics, the
// cursor and the CSV rows, on readings written out here.

#include "app/pages/scope_model.h"
#include "device/probe_stream.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>
#include <cmath>
#include <vector>

using quorvane::app::ScopeModel;
using Edge = ScopeModel::Edge;

namespace {

// A stretch of readings: `low` all along (period 0), or a square wave from
// `high` (its first half) to `low` of `period` samples; `pages` long at the
// model's time base.
struct Piece {
    int low = 0;
    int high = 0;
    int period = 0;
    double pages = 1;
};

// Gives pages times across readings, rounded to the nearest: at 57 samples across, 0.3 pages is 17
// readings and 1.5 pages (85.5) is 86. A square wave starts on its high half, so with a period of
// 20 samples 0 to 9 are high, 10 to 19 low, and the first rise inside the piece is at 20.
std::vector<std::uint16_t> readingsOf(const Piece& piece, std::size_t across) {
    const auto count = static_cast<std::size_t>(std::lround(piece.pages * double(across)));
    std::vector<std::uint16_t> readings(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The test for a period above 0 has to come first: it keeps a steady piece, whose period
        // is 0, from taking a remainder by zero.
        const bool high = piece.period > 0 && int(i % std::size_t(piece.period)) < piece.period / 2;
        readings[i] = static_cast<std::uint16_t>(high ? piece.high : piece.low);
    }
    return readings;
}

// Starts no segment of its own, so the readings carry on from the ones before. A test that wants a
// separate run calls startSegment() first; the single-shot test relies on its pieces being joined.
void append(ScopeModel& model, const std::vector<std::uint16_t>& readings) {
    for (const std::uint16_t reading : readings)
        model.append(reading);
}

// A model at 10 ms across with the trigger given.
ScopeModel modelWith(Edge edge, int level) {
    ScopeModel model;
    model.setTimeBaseMs(10);
    model.setTrigger(edge, level);
    return model;
}

// How many samples of a page come before its trigger. The cast drops the fraction: a tenth of the
// 57 samples across at 10 ms is 5, which leaves 52 from the trigger on.
std::size_t beforeTrigger(const ScopeModel& model) {
    return static_cast<std::size_t>(double(model.samplesAcross()) * ScopeModel::PreTrigger);
}

} // namespace

// Lets addColumn() and QFETCH carry the type through the data tables. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Piece)
Q_DECLARE_METATYPE(Edge)

class ScopeModelTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls the slot with the _data ending first to fill the table, then runs the test of
    // the same name once for each row. The two names have to stay in step.
    void runsAreNeverJoined_data();
    void runsAreNeverJoined();
    void theTriggerFindsTheNewestCrossing_data();
    void theTriggerFindsTheNewestCrossing();
    void singleCountsOnlyCrossingsAfterItWasArmed();
    void statistics_data();
    void statistics();
    void aFrameOverwrittenHasNoStatistics();
    void cursor_data();
    void cursor();
    void csvRowsAreTheFrameNumberedFromItsFirst();
    void timeBases_data();
    void timeBases();
};

// Two runs, one after the other: what the model shows after the second
// comes from the second alone, whatever the first ended on.
void ScopeModelTest::runsAreNeverJoined_data() {
    QTest::addColumn<Piece>("firstRun");
    QTest::addColumn<Piece>("secondRun");
    QTest::addColumn<Edge>("edge");
    QTest::addColumn<bool>("triggered");
    // Not read in the rows that wait for a trigger: the test returns before it compares the
    // length, so they carry 0.0.
    QTest::addColumn<double>("pagesShown"); // the frame's length, in pages

    QTest::newRow("free-running, the second run shorter than a page")
        << Piece{100, 0, 0, 2} << Piece{900, 0, 0, 0.3} << Edge::Off << false << 0.3;
    QTest::newRow("free-running, the second run longer than a page")
        << Piece{100, 0, 0, 2} << Piece{900, 0, 0, 1.5} << Edge::Off << false << 1.0;
    // A step from one run to the next that the signal never made, with a
    // whole page after it.
    QTest::newRow("rising, low then high")
        << Piece{100, 0, 0, 3} << Piece{900, 0, 0, 1.5} << Edge::Rising << false << 0.0;
    QTest::newRow("falling, high then low")
        << Piece{900, 0, 0, 3} << Piece{100, 0, 0, 1.5} << Edge::Falling << false << 0.0;
    // The second run's own edges, the first of them right at its start.
    QTest::newRow("rising, the second run a square wave")
        << Piece{100, 0, 0, 3} << Piece{100, 900, 20, 3} << Edge::Rising << true << 1.0;
    QTest::newRow("falling, the second run a square wave")
        << Piece{900, 0, 0, 3} << Piece{100, 900, 20, 3} << Edge::Falling << true << 1.0;
}

void ScopeModelTest::runsAreNeverJoined() {
    QFETCH(Piece, firstRun);
    QFETCH(Piece, secondRun);
    QFETCH(Edge, edge);
    QFETCH(bool, triggered);
    QFETCH(double, pagesShown);

    ScopeModel model = modelWith(edge, 512);
    const std::size_t across = model.samplesAcross();
    model.startSegment();
    append(model, readingsOf(firstRun, across));
    model.chooseFrame();
    // A copy rather than a reference, since the next chooseFrame() may change what frame() refers
    // to and the comparison below needs the page from before it.
    const ScopeModel::Frame held = model.frame();
    model.startSegment();
    // Taken after the new segment starts and before anything is appended, so it is the number of
    // the second run's first sample.
    const std::uint64_t start = model.total();
    const std::vector<std::uint16_t> second = readingsOf(secondRun, across);
    append(model, second);
    QCOMPARE(model.segmentStart(), start);

    QCOMPARE(model.chooseFrame(), triggered);
    const ScopeModel::Frame& frame = model.frame();
    QCOMPARE(frame.trigger.has_value(), triggered);
    // With an edge set and none found, the model must go on waiting and leave the earlier page
    // alone. Without a trigger there is nothing to wait for, so the free-running rows go on to the
    // checks below.
    if (edge != Edge::Off && !triggered) {
        QVERIFY(model.waitingForTrigger());
        QCOMPARE(frame, held); // the page stays as it was
        return;
    }
    QCOMPARE(frame.count, std::size_t(std::lround(pagesShown * double(across))));
    // In the rising square wave the second run is 171 samples with rises at 20, 40 and so on. A
    // page needs 52 samples from its trigger on, so the newest rise that fits is at 100 and the
    // page starts at 95, counted from the run's start. A page around the step between the runs
    // would begin before start.
    QVERIFY2(frame.first >= start, qPrintable(QString::number(frame.first)));
    QVERIFY(frame.first + frame.count <= model.total());
    // What is measured and saved is the second run's alone.
    const std::optional<ScopeModel::Statistics> figures = model.statistics();
    QVERIFY(figures);
    const auto [low, high] = std::minmax_element(second.begin(), second.end());
    // Bounds rather than equal values, because the page may cover only part of the second run. A
    // single reading of the first run would break one of them when it lies outside the second
    // run's range.
    QVERIFY(figures->low >= *low && figures->high <= *high);
    const QStringList rows = QString::fromStdString(model.csv()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(std::size_t(rows.size()), frame.count + 1);
    for (qsizetype row = 1; row < rows.size(); ++row) {
        const int reading = rows[row].split(',').at(2).toInt();
        // Row 0 is the header, so row 1 holds the frame's first sample. Taking start off turns the
        // model's running number into an index into the second run's readings.
        QCOMPARE(reading, int(second[frame.first - start + std::size_t(row - 1)]));
    }
}

void ScopeModelTest::theTriggerFindsTheNewestCrossing_data() {
    QTest::addColumn<Piece>("signal");
    QTest::addColumn<Edge>("edge");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("triggered");

    QTest::newRow("rising square") << Piece{100, 900, 40, 3} << Edge::Rising << 512 << true;
    QTest::newRow("falling square") << Piece{100, 900, 40, 3} << Edge::Falling << 512 << true;
    // The level is just 20 steps above the low half, still further than the hysteresis's 8, so the
    // rise must be found.
    QTest::newRow("rising, low level") << Piece{100, 900, 24, 3} << Edge::Rising << 120 << true;
    QTest::newRow("level above the signal")
        << Piece{100, 900, 40, 3} << Edge::Rising << 1000 << false;
    // 508 and 516 either side of 512, never the hysteresis's 8 steps beyond.
    QTest::newRow("within the hysteresis, rising")
        << Piece{508, 516, 2, 3} << Edge::Rising << 512 << false;
    QTest::newRow("within the hysteresis, falling")
        << Piece{508, 516, 2, 3} << Edge::Falling << 512 << false;
    // Rounds to 51 samples with rises at 10, 20, 30 and 40. Even the first would need a page from
    // 5 up to 62, so no crossing can be shown.
    QTest::newRow("fewer samples than a page")
        << Piece{100, 900, 10, 0.9} << Edge::Rising << 512 << false;
}

void ScopeModelTest::theTriggerFindsTheNewestCrossing() {
    QFETCH(Piece, signal);
    QFETCH(Edge, edge);
    QFETCH(int, level);
    QFETCH(bool, triggered);

    ScopeModel model = modelWith(edge, level);
    append(model, readingsOf(signal, model.samplesAcross()));
    QCOMPARE(model.chooseFrame(), triggered);
    QCOMPARE(model.waitingForTrigger(), !triggered);
    const ScopeModel::Frame& frame = model.frame();
    if (!triggered) {
        // No page was chosen before, so a search that finds nothing leaves the frame as it was
        // made: empty and without a trigger.
        QCOMPARE(frame, ScopeModel::Frame{});
        return;
    }
    const std::uint64_t at = *frame.trigger;
    QCOMPARE(frame.count, model.samplesAcross());
    QCOMPARE(at - frame.first, std::uint64_t(beforeTrigger(model)));
    QVERIFY(frame.first + frame.count <= model.total()); // a whole page
    // On the edge asked for.
    const int was = model.at(at - 1);
    const int is = model.at(at);
    // The sample at the trigger is the first on the far side, and a reading equal to the level
    // counts as having crossed. The one before must be strictly on the near side.
    QVERIFY2(edge == Edge::Rising ? was < level && is >= level : was > level && is <= level,
             qPrintable(QString("%1 then %2").arg(was).arg(is)));
    // The newest that leaves a page after it.
    const std::uint64_t newest = model.total() - (frame.count - beforeTrigger(model));
    for (const std::uint64_t later : model.crossings(at + 1, model.total()))
        QVERIFY2(later > newest, qPrintable(QString::number(later)));
}

void ScopeModelTest::singleCountsOnlyCrossingsAfterItWasArmed() {
    ScopeModel model = modelWith(Edge::Rising, 512);
    const std::size_t across = model.samplesAcross();
    append(model, readingsOf({100, 900, 20, 3}, across));
    QVERIFY(model.chooseFrame());

    model.arm();
    const std::uint64_t armedAt = model.total();
    QVERIFY(model.waitingForTrigger());
    append(model, readingsOf({100, 0, 0, 0.5}, across)); // low: no edge since
    // The half page of lows brings the total to 200, which gives the old rise at 140 a whole page.
    // A search that ignored arm() would now succeed, so this shows that crossings before armedAt
    // are passed over.
    QVERIFY(!model.chooseFrame());
    // Joined to the lows before it and starting high, so its very first sample is a rise, the
    // first since arming. The 86 samples leave room for a whole page after it.
    append(model, readingsOf({100, 900, 20, 1.5}, across));
    QVERIFY(model.chooseFrame());
    QVERIFY(*model.frame().trigger >= armedAt);

    model.disarm(); // running again: any crossing counts
    QVERIFY(model.chooseFrame());
}

void ScopeModelTest::statistics_data() {
    QTest::addColumn<Piece>("signal");
    QTest::addColumn<Edge>("edge");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<double>("mean");
    // The expected spacing of crossings, not the signal's own period: the square wave with the
    // trigger off has a period of 20 samples but expects 0 here, since the frequency comes only
    // with a trigger edge.
    QTest::addColumn<int>("period"); // samples a crossing; 0: no frequency

    QTest::newRow("steady") << Piece{512, 0, 0, 2} << Edge::Off << 512 << 512 << 512.0 << 0;
    QTest::newRow("square, trigger off: no frequency")
        << Piece{100, 900, 20, 2} << Edge::Off << 100 << 900 << 500.0 << 0;
    QTest::newRow("square, rising")
        << Piece{100, 900, 20, 3} << Edge::Rising << 100 << 900 << 500.0 << 20;
    QTest::newRow("square, falling")
        << Piece{200, 600, 10, 3} << Edge::Falling << 200 << 600 << 400.0 << 10;
}

void ScopeModelTest::statistics() {
    QFETCH(Piece, signal);
    QFETCH(Edge, edge);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(double, mean);
    QFETCH(int, period);

    // Level 400 lies between low and high in both triggered rows and is well over 8 steps from
    // either.
    ScopeModel model = modelWith(edge, 400);
    append(model, readingsOf(signal, model.samplesAcross()));
    model.chooseFrame();
    const std::optional<ScopeModel::Statistics> figures = model.statistics();
    QVERIFY(figures);
    QCOMPARE(figures->low, low);
    QCOMPARE(figures->high, high);
    // A page need not hold whole periods: the mean is within a half period's share.
    const double slack =
        signal.period > 0 ? (high - low) * signal.period / 2.0 / double(model.frame().count) : 0.0;
    QVERIFY2(std::abs(figures->mean - mean) <= slack + 1e-9,
             qPrintable(QString::number(figures->mean)));
    QCOMPARE(figures->hertz.has_value(), period > 0);
    if (period > 0)
        QCOMPARE(*figures->hertz, quorvane::device::ProbeStream::nominalRate() / period);
    QCOMPARE(model.frequency(), figures->hertz);
}

void ScopeModelTest::aFrameOverwrittenHasNoStatistics() {
    ScopeModel model = modelWith(Edge::Off, 512);
    QVERIFY(!model.statistics()); // nothing yet
    append(model, readingsOf({300, 0, 0, 1}, model.samplesAcross()));
    model.chooseFrame();
    QVERIFY(model.statistics());
    // As many samples as the ring holds, so none of the page's own are left. chooseFrame() is not
    // called again, which keeps the frame pointing at the overwritten ones.
    for (std::size_t i = 0; i < ScopeModel::RingSamples; ++i)
        model.append(700); // a stopped page is held while newer samples overwrite it
    QVERIFY(!model.frameKept());
    QVERIFY(!model.statistics());
    QVERIFY(!model.cursorSample());
}

void ScopeModelTest::cursor_data() {
    QTest::addColumn<Edge>("edge");
    QTest::addColumn<double>("fraction");
    // -1 stands for the last sample and -2, here and as a fraction, for the trigger's. Both depend
    // on the frame's length, so cursor() replaces them once a frame is chosen.
    QTest::addColumn<int>("offset"); // the sample's place in the frame

    QTest::newRow("free-running, the first") << Edge::Off << 0.0 << 0;
    QTest::newRow("free-running, the last") << Edge::Off << 1.0 << -1;
    QTest::newRow("free-running, beyond the last") << Edge::Off << 3.0 << -1;
    QTest::newRow("triggered, at the trigger") << Edge::Rising << -2.0 << -2;
    QTest::newRow("triggered, before it") << Edge::Rising << 0.0 << 0;
}

void ScopeModelTest::cursor() {
    QFETCH(Edge, edge);
    QFETCH(double, fraction);
    QFETCH(int, offset);

    ScopeModel model = modelWith(edge, 512);
    // A ramp under the level, then a rise through it: each reading tells its place.
    const std::size_t across = model.samplesAcross();
    // 171 samples in all, fewer than 256, so no reading repeats. The ramp runs from 0 to 113 and
    // then jumps to 714 at sample 114: the only rise through 512, with 57 samples from there on
    // for its page.
    for (std::size_t i = 0; i < 3 * across; ++i)
        model.append(static_cast<std::uint16_t>(i < 2 * across ? i % 256 : 600 + i % 256));
    QVERIFY(!model.cursorSample());
    model.chooseFrame();
    const ScopeModel::Frame frame = model.frame();
    QCOMPARE(frame.trigger.has_value(), edge != Edge::Off);
    const auto last = double(frame.count - 1);
    const std::size_t before = beforeTrigger(model);
    // The cursor's fraction runs from the first sample at 0 to the last at 1, hence the division
    // by count - 1: the trigger, 5 samples in, is at 5 / 56.
    if (fraction == -2.0)
        fraction = double(before) / last;
    if (offset == -1)
        offset = int(frame.count) - 1;
    if (offset == -2)
        offset = int(before);
    model.setCursor(fraction);
    // The fraction is held to the page: 3.0 has to end up at 1.0 and so give the last sample.
    QVERIFY(*model.cursor() >= 0.0 && *model.cursor() <= 1.0);

    const std::optional<ScopeModel::CursorSample> at = model.cursorSample();
    QVERIFY(at);
    const std::uint64_t number = frame.first + std::uint64_t(offset);
    QCOMPARE(at->reading, int(model.at(number)));
    QCOMPARE(at->fromTrigger, frame.trigger.has_value());
    const double zero = double(frame.trigger.value_or(frame.first));
    // Both numbers become doubles before the subtraction, because a sample before the trigger has
    // a negative time and unsigned numbers would wrap. The first sample of a triggered page is 5
    // before it, about -0.875 ms.
    QCOMPARE(at->seconds, (double(number) - zero) / quorvane::device::ProbeStream::nominalRate());
    model.setCursor(std::nullopt);
    QVERIFY(!model.cursorSample());
}

void ScopeModelTest::csvRowsAreTheFrameNumberedFromItsFirst() {
    ScopeModel model = modelWith(Edge::Off, 512);
    const std::size_t across = model.samplesAcross();
    // Before a frame is chosen the CSV is the header alone, not an empty text.
    QCOMPARE(QString::fromStdString(model.csv()), QString("sample,seconds,reading,volts\n"));
    for (std::size_t i = 0; i < across + 40; ++i)
        model.append(static_cast<std::uint16_t>(i));
    model.chooseFrame();

    const QStringList rows = QString::fromStdString(model.csv()).split('\n');
    QCOMPARE(rows.first(), QString("sample,seconds,reading,volts"));
    QCOMPARE(rows.last(), QString()); // every row ends its line
    // The header, one row a sample and the empty string after the last line's end. The loop below
    // stops one short to leave that string out.
    QCOMPARE(std::size_t(rows.size()), across + 2);
    for (qsizetype row = 1; row + 1 < rows.size(); ++row) {
        const QStringList fields = rows[row].split(',');
        QCOMPARE(fields.size(), 4);
        const auto onPage = std::uint64_t(row - 1);
        QCOMPARE(fields[0].toULongLong(), onPage);
        QVERIFY(std::abs(fields[1].toDouble() -
                         double(onPage) / quorvane::device::ProbeStream::nominalRate()) < 1e-6);
        QCOMPARE(fields[2].toInt(), int(40 + onPage)); // the page's first is sample 40
        // Volts are worked out from the reading and written with two decimals: 40 x 6.6 / 1024 is
        // 0.258, so the first row says 0.26.
        QCOMPARE(fields[3], QString::number(fields[2].toInt() * 6.6 / 1024, 'f', 2));
    }
}

void ScopeModelTest::timeBases_data() {
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("stepped");

    QTest::newRow("the shortest") << 10 << 10 << 1 << 20;
    QTest::newRow("below the shortest") << -5 << 10 << -1 << 10;
    // 140 is 40 from 100 and 60 from 200; 160 is the other way round. The steps then count places
    // in the list of time bases, not milliseconds: two up from 100 is 500, by way of 200.
    QTest::newRow("to the nearest, down") << 140 << 100 << 2 << 500;
    QTest::newRow("to the nearest, up") << 160 << 200 << -3 << 20;
    QTest::newRow("beyond the longest") << 60000 << 10000 << 1 << 10000;
    // Stepping past either end stops at the end, so 20 down from 5000 is the shortest.
    QTest::newRow("far down") << 5000 << 5000 << -20 << 10;
}

void ScopeModelTest::timeBases() {
    QFETCH(int, asked);
    QFETCH(int, chosen);
    QFETCH(int, steps);
    QFETCH(int, stepped);

    ScopeModel model;
    QCOMPARE(model.timeBaseMs(), ScopeModel::DefaultTimeBaseMs);
    model.setTimeBaseMs(asked);
    QCOMPARE(model.timeBaseMs(), chosen);
    // Only answers which time base the steps would reach. The model keeps the chosen one, as the
    // samples across, compared next, still follow from it.
    QCOMPARE(model.timeBaseSteppedBy(steps), stepped);
    QCOMPARE(
        model.samplesAcross(),
        std::size_t(std::lround(chosen * quorvane::device::ProbeStream::nominalRate() / 1000)));
}

// The model needs neither widgets nor an event loop, so the test runs without an application
// object.
QTEST_APPLESS_MAIN(ScopeModelTest)
#include "tst_scope_model.moc"
