// The history's model without a view: what it keeps of the probe (its one
// clamp), what its observers hear as runs go on and end, the probe's figures
// over a span, and what was read last at a moment.

#include "app/pages/history_model.h"

#include <QTest>
#include <vector>

using namespace quorvane;
using namespace std::chrono_literals;
using app::HistoryChange;
using app::HistoryModel;
using app::ProbeSummary;
using app::ReadAt;
using device::ReadingKind;

namespace {

// Recordings begin well away from the clock's zero, so a model that reported raw clock times
// instead of time since its first reading would fail the tables below.
const Clock::time_point Start = Clock::time_point{} + 500s;
// Every reading is given this same wall time; no check here depends on it.
const auto Wall = std::chrono::system_clock::time_point{} + 1'797'521'400'123ms;

// One step of a recording: a probe reading ('p'), a pin reading ('i'), or the
// end of the probe's or the pins' run ('P', 'I'), at milliseconds since Start.
struct Step {
    // The value defaults to 0 so that the end of a run can be written with just its letter and
    // time.
    char what;
    int ms;
    int value = 0;
};
using Steps = std::vector<Step>;

// Feeds the steps to the model in the order listed, without sorting them, so a table can also hold
// a time that goes back. Pin values are cut to eight bits on the way.
void play(HistoryModel& model, const Steps& steps) {
    for (const auto& [what, ms, value] : steps) {
        const Clock::time_point at = Start + std::chrono::milliseconds{ms};
        switch (what) {
        case 'p':
            model.recordProbe(at, Wall, value);
            break;
        case 'i':
            model.recordPins(at, Wall, static_cast<std::uint8_t>(value));
            break;
        case 'P':
            model.endRun(ReadingKind::Probe, at);
            break;
        default:
            model.endRun(ReadingKind::Pins, at);
            break;
        }
    }
}

using Changes = std::vector<HistoryChange>;
// A reading as observers should hear it. Leaving out from means it starts a run; otherwise from is
// the time of the previous reading of the same kind.
HistoryChange reading(ReadingKind kind, Clock::duration at,
                      std::optional<Clock::duration> from = std::nullopt) {
    return {kind, true, at, from};
}
// The end of a run, where from is required: a run that ends has at least one reading, and from is
// the time of its last.
HistoryChange ending(ReadingKind kind, Clock::duration at, Clock::duration from) {
    return {kind, false, at, from};
}

} // namespace

// Qt Test can carry these types in table columns only once they are known as metatypes.
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(Changes)
Q_DECLARE_METATYPE(ProbeSummary)
Q_DECLARE_METATYPE(ReadAt)

class TstHistoryModel : public QObject {
    Q_OBJECT

private slots:
    void probeIsKeptWithinTheRingsRange_data();
    void probeIsKeptWithinTheRingsRange();
    void observersHearEachChange_data();
    void observersHearEachChange();
    void anObserverTakenAwayHearsNoMore();
    void probeSummaryOverASpan_data();
    void probeSummaryOverASpan();
    void whatWasReadAtAMoment_data();
    void whatWasReadAtAMoment();
};

// Values outside 0 to 65535 must stop at the nearer limit and not wrap: 70000 cut to 16 bits would
// be kept as 4464 instead of 65535.
void TstHistoryModel::probeIsKeptWithinTheRingsRange_data() {
    QTest::addColumn<int>("reading");
    QTest::addColumn<int>("kept");
    QTest::newRow("the probe's top") << 1023 << 1023;
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("below zero") << -5 << 0;
    QTest::newRow("beyond 16 bits") << 70'000 << 0xFFFF;
}

void TstHistoryModel::probeIsKeptWithinTheRingsRange() {
    QFETCH(int, reading);
    QFETCH(int, kept);
    HistoryModel model;
    model.recordProbe(Start, Wall, reading);
    QCOMPARE(model.readings().size(), std::size_t(1));
    QCOMPARE(int{model.readings()[0].value}, kept);
}

// Expected times count from the first reading of either kind, not from Start.
void TstHistoryModel::observersHearEachChange_data() {
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<Changes>("heard");
    constexpr auto P = ReadingKind::Probe;
    constexpr auto I = ReadingKind::Pins;
    QTest::newRow("a run's readings continue from the one before")
        << Steps{{'p', 0, 5}, {'p', 100, 6}, {'p', 200, 7}}
        << Changes{reading(P, 0ms), reading(P, 100ms, 0ms), reading(P, 200ms, 100ms)};
    QTest::newRow("each kind continues from its own")
        << Steps{{'p', 0, 5}, {'i', 40, 1}, {'p', 100, 6}, {'i', 140, 2}}
        << Changes{reading(P, 0ms), reading(I, 40ms), reading(P, 100ms, 0ms),
                   reading(I, 140ms, 40ms)};
    QTest::newRow("an end leaves a gap: the next run continues from nothing")
        << Steps{{'p', 0, 5}, {'P', 150}, {'p', 300, 6}}
        << Changes{reading(P, 0ms), ending(P, 150ms, 0ms), reading(P, 300ms)};
    // The probe's ends at 0 and 20 find no run and are silent. The pin reading at 10 is the first
    // reading, so it becomes time 0, and the end at 30 becomes 20. The end at 40 comes after the
    // run is over and is silent too.
    QTest::newRow("an end with no run going on changes nothing")
        << Steps{{'P', 0}, {'i', 10, 3}, {'P', 20}, {'I', 30}, {'I', 40}}
        << Changes{reading(I, 0ms), ending(I, 20ms, 0ms)};
    // The pin reading at 400 is older than the newest time, 500, so it is moved up to 500, which
    // is time 0. It has no from, because the reading before it is of the other kind.
    QTest::newRow("a time that goes back counts as the newest")
        << Steps{{'p', 500, 5}, {'i', 400, 1}} << Changes{reading(P, 0ms), reading(I, 0ms)};
}

// Two observers are registered to show that each hears the full list in the same order.
void TstHistoryModel::observersHearEachChange() {
    QFETCH(Steps, steps);
    QFETCH(Changes, heard);
    HistoryModel model;
    Changes first;
    Changes second;
    model.observe([&](const HistoryChange& change) { first.push_back(change); });
    model.observe([&](const HistoryChange& change) { second.push_back(change); });
    play(model, steps);
    QCOMPARE(first, heard);
    QCOMPARE(second, heard);
    // Its own word on the runs matches what it told.
    for (const ReadingKind kind : {ReadingKind::Probe, ReadingKind::Pins}) {
        // Works out the expected last reading from the table: a reading sets it and an end clears
        // it. After a reading at 0, an end at 150 and a reading at 300, it is 300 ms; a kind never
        // heard of stays empty.
        std::optional<Clock::duration> last;
        for (const HistoryChange& change : heard)
            if (change.kind == kind)
                last = change.reading ? std::optional{change.at} : std::nullopt;
        QCOMPARE(model.lastReading(kind), last);
    }
}

// The observer that stays hears two readings and one end, three in all. The other hears only the
// reading before its id is given back, which also shows that removing one leaves the other in
// place.
void TstHistoryModel::anObserverTakenAwayHearsNoMore() {
    HistoryModel model;
    int kept = 0;
    int gone = 0;
    model.observe([&](const HistoryChange&) { ++kept; });
    const int id = model.observe([&](const HistoryChange&) { ++gone; });
    play(model, {{'p', 0, 1}});
    model.unobserve(id);
    play(model, {{'p', 100, 2}, {'P', 200}});
    QCOMPARE(kept, 3);
    QCOMPARE(gone, 1);
}

// Summary figures are listed as count, latest, lowest, highest and mean.
void TstHistoryModel::probeSummaryOverASpan_data() {
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<int>("fromMs");
    QTest::addColumn<int>("untilMs");
    QTest::addColumn<ProbeSummary>("summary");
    // The pin value 0x00 at 1050 would pull the lowest figure down to 0 if pins were counted by
    // mistake.
    const Steps mixed{{'p', 0, 100},    {'i', 50, 0x1F},   {'p', 100, 300}, {'P', 150},
                      {'p', 1000, 200}, {'i', 1050, 0x00}, {'p', 2000, 50}};
    // The mean is (100 + 300 + 200 + 50) / 4 = 162.5.
    QTest::newRow("all, pins and ends not counted")
        << mixed << 0 << 2000 << ProbeSummary{4, 50, 50, 300, 162.5};
    // The readings at exactly 100 and 1000 both count: 300 and 200, with a mean of 250.
    QTest::newRow("both ends of the span included")
        << mixed << 100 << 1000 << ProbeSummary{2, 200, 200, 300, 250.0};
    QTest::newRow("a span between readings") << mixed << 1001 << 1999 << ProbeSummary{};
    QTest::newRow("nothing recorded") << Steps{} << 0 << 1000 << ProbeSummary{};
    QTest::newRow("pins only") << Steps{{'i', 0, 3}, {'i', 100, 4}} << 0 << 1000 << ProbeSummary{};
}

// Fields are compared one by one, so a failure names the figure that is off.
void TstHistoryModel::probeSummaryOverASpan() {
    QFETCH(Steps, steps);
    QFETCH(int, fromMs);
    QFETCH(int, untilMs);
    QFETCH(ProbeSummary, summary);
    HistoryModel model;
    play(model, steps);
    const ProbeSummary got =
        model.probeSummary(std::chrono::milliseconds{fromMs}, std::chrono::milliseconds{untilMs});
    QCOMPARE(got.count, summary.count);
    QCOMPARE(got.latest, summary.latest);
    QCOMPARE(got.lowest, summary.lowest);
    QCOMPARE(got.highest, summary.highest);
    QCOMPARE(got.mean, summary.mean);
}

// Unlike the summary's span, the moment here leaves out its end. The look-back lets a reading from
// before the moment still count, unless its run has ended since.
void TstHistoryModel::whatWasReadAtAMoment_data() {
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<int>("fromMs");
    QTest::addColumn<int>("untilMs");
    QTest::addColumn<int>("lookBackMs");
    QTest::addColumn<ReadAt>("read");
    const Steps runs{{'p', 0, 100}, {'i', 50, 0x15},   {'p', 100, 300},
                     {'P', 150},    {'i', 1050, 0x0A}, {'p', 2000, 50}};
    const int wide = 30'000;
    // The probe's run ends at 150, exactly where the moment does, so that end does not count yet
    // and 300 still holds. The pins' level comes from 50, through the look-back.
    QTest::newRow("the newest of each kind in the moment")
        << runs << 100 << 150 << wide << ReadAt{300, 0x15};
    QTest::newRow("a level read before the moment still holds")
        << runs << 120 << 140 << wide << ReadAt{300, 0x15};
    // The probe's last reading, at 100, is well within the look-back, but the end at 150 cancels
    // it.
    QTest::newRow("a run ended by then reads nothing")
        << runs << 1000 << 1100 << wide << ReadAt{std::nullopt, 0x0A};
    // The pin reading at 1050 falls on the excluded end, so the level from 50 is still the one
    // that holds.
    QTest::newRow("what comes at the moment's end is not yet read")
        << runs << 1000 << 1050 << wide << ReadAt{std::nullopt, 0x15};
    // The newest pin reading is at 1050, more than 100 ms before the moment begins at 1500, so
    // nothing is left to report.
    QTest::newRow("no further back than the look-back") << runs << 1500 << 1600 << 100 << ReadAt{};
    // The first reading is at 0, which is this moment's excluded end.
    QTest::newRow("before the first reading") << runs << -100 << 0 << wide << ReadAt{};
    QTest::newRow("nothing recorded") << Steps{} << 0 << 100 << wide << ReadAt{};
}

// An absent value is an empty optional, so a kind with nothing read stays distinct from one that
// read 0.
void TstHistoryModel::whatWasReadAtAMoment() {
    QFETCH(Steps, steps);
    QFETCH(int, fromMs);
    QFETCH(int, untilMs);
    QFETCH(int, lookBackMs);
    QFETCH(ReadAt, read);
    HistoryModel model;
    play(model, steps);
    const ReadAt got =
        model.readAt(std::chrono::milliseconds{fromMs}, std::chrono::milliseconds{untilMs},
                     std::chrono::milliseconds{lookBackMs});
    QCOMPARE(got.probe, read.probe);
    QCOMPARE(got.pins, read.pins);
}

// The model needs no widgets or event loop, so the test runs without an application object.
QTEST_APPLESS_MAIN(TstHistoryModel)
#include "tst_history_model.moc"
