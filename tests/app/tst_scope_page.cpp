// The scope page on its own, offscreen: samples handed over as the window
// hands them, the trigger holding a periodic signal still, the time base, the
// readouts a screen reader reads, run / stop / single and what they ask of
// the window, and saving through the history's writers.

#include "app/pages/scope_page.h"
#include "sim/stream_signal.h"
#include "tests/support/form_rig.h"
#include "tests/support/virtual_clock.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using quorvane::app::ScopePage;
using quorvane::device::SampleRing;
using quorvane::sim::StreamSignal;
using quorvane::testing::PaintWatch;
using Edge = ScopePage::Edge;
using Run = ScopePage::Run;

Q_DECLARE_METATYPE(StreamSignal)
Q_DECLARE_METATYPE(Edge)

namespace {

// A square or sine whose period is 96 whole samples at the line's 5714.29
// samples a second.
constexpr double WholePeriodHz = 40000.0 / 7 / 96;

// A stream of `signal` as the window hands it over: in pieces of a look's
// worth (some 16 ms, 92 samples), numbered on from `first`.
class Feeder {
public:
    // `probe`: the probe's setting, which a Probe signal streams.
    explicit Feeder(StreamSignal signal, std::uint16_t probe = 0)
        : signal_(signal)
        , probe_(probe) {}

    void feed(ScopePage& page, std::size_t samples) {
        constexpr std::size_t Look = 92;
        while (samples > 0) {
            const std::size_t piece = std::min(samples, Look);
            handOver(page, piece);
            samples -= piece;
        }
        page.refreshNow();
    }

    // One piece, as one look of the window hands it over; the page follows
    // it on screen as it would.
    void handOver(ScopePage& page, std::size_t samples) {
        const std::uint64_t from = ring_.total();
        for (std::size_t i = 0; i < samples; ++i)
            ring_.push(quorvane::sim::streamSample(signal_, ring_.total(), probe_));
        page.addSamples(ring_.since(from));
    }

private:
    StreamSignal signal_;
    std::uint16_t probe_;
    SampleRing ring_{1 << 16};
};

std::vector<int> frameSamples(const ScopePage& page, const QString& csvPath) {
    std::vector<int> readings;
    if (!page.saveCsv(csvPath).isEmpty())
        return readings;
    QFile file(csvPath);
    if (!file.open(QIODevice::ReadOnly))
        return readings;
    file.readLine(); // the header
    while (!file.atEnd())
        readings.push_back(file.readLine().split(',').at(2).toInt());
    return readings;
}

template <class Widget> Widget* child(const ScopePage& page, const char* name) {
    return page.findChild<Widget*>(QString::fromLatin1(name));
}

} // namespace

class ScopePageTest : public QObject {
    Q_OBJECT

private slots:
    void triggerHoldsAPeriodicSignalStill_data();
    void triggerHoldsAPeriodicSignalStill();
    void withoutATriggerThePageShowsTheNewest();
    void aTriggerThatNeverFiresHoldsThePage();
    void theScreenFollowsInTheHandOversWakeUp();
    void theScreenPaintsWhatChanged_data();
    void theScreenPaintsWhatChanged();
    void timeBase_data();
    void timeBase();
    void readoutsAreLabelsAndFollowTheCursor();
    void runStopAndSingleAskTheWindow();
    void aNewRunIsNotJoinedToTheLast_data();
    void aNewRunIsNotJoinedToTheLast();
    void anEndedStreamSaysWhy();
    void savesThePageAsCsvAndPicture();
    void aFailedSaveSaysWhyAndKeepsTheOldFile();
    void everyControlHasANameAndKeys();

private:
    QTemporaryDir dir_;
};

void ScopePageTest::triggerHoldsAPeriodicSignalStill_data() {
    QTest::addColumn<StreamSignal>("signal");
    QTest::addColumn<Edge>("edge");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("tolerance"); // a page may start up to a sample's step apart

    using Kind = StreamSignal::Kind;
    // A period of 96 whole samples (59.52 Hz at 5714.29 a second): the pages
    // match exactly.
    QTest::newRow("square 59.52 Hz, rising at mid")
        << StreamSignal{Kind::Square, WholePeriodHz} << Edge::Rising << 512 << 0;
    QTest::newRow("square 59.52 Hz, falling")
        << StreamSignal{Kind::Square, WholePeriodHz} << Edge::Falling << 512 << 0;
    // A sine moves at most 2 pi f / 5714.29 x 410 steps a sample.
    QTest::newRow("sine 50 Hz, rising at 4 V")
        << StreamSignal{Kind::Sine, 50} << Edge::Rising << 620 << 23;
    QTest::newRow("sine 50 Hz, falling at 2 V")
        << StreamSignal{Kind::Sine, 50} << Edge::Falling << 310 << 23;
    QTest::newRow("sine 440 Hz, rising")
        << StreamSignal{Kind::Sine, 440} << Edge::Rising << 512 << 197;
}

void ScopePageTest::triggerHoldsAPeriodicSignalStill() {
    QFETCH(StreamSignal, signal);
    QFETCH(Edge, edge);
    QFETCH(int, level);
    QFETCH(int, tolerance);

    ScopePage page;
    page.resize(640, 260);
    page.setTimeBaseMs(50);
    page.setTrigger(edge, level);
    page.run();
    page.setStreaming(true);
    Feeder feeder(signal);

    feeder.feed(page, 2000);
    const ScopePage::Frame first = page.frame();
    QVERIFY(first.trigger.has_value());
    const std::vector<int> before = frameSamples(page, dir_.filePath("a.csv"));
    feeder.feed(page, 1237); // an odd amount later: a new page, the same picture
    const ScopePage::Frame later = page.frame();
    QVERIFY(later.trigger > first.trigger);
    const std::vector<int> after = frameSamples(page, dir_.filePath("b.csv"));

    QCOMPARE(later.count, std::size_t(286));                   // 50 ms at 5714.29 a second
    QCOMPARE(*later.trigger - later.first, std::uint64_t(28)); // a tenth before the trigger
    // The crossing is where the trigger says, on the edge asked for.
    const int at = after[28];
    const int previous = after[27];
    if (edge == Edge::Rising)
        QVERIFY2(previous < level && at >= level,
                 qPrintable(QString("%1 %2").arg(previous).arg(at)));
    else
        QVERIFY2(previous > level && at <= level,
                 qPrintable(QString("%1 %2").arg(previous).arg(at)));
    // Still: the same picture, page after page.
    QCOMPARE(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        QVERIFY2(std::abs(after[i] - before[i]) <= tolerance,
                 qPrintable(QString("sample %1: %2 then %3").arg(i).arg(before[i]).arg(after[i])));
    // The frequency from the crossings on the page.
    QVERIFY(page.frequency().has_value());
    QVERIFY2(std::abs(*page.frequency() - signal.hertz) / signal.hertz < 0.02,
             qPrintable(QString::number(*page.frequency())));
}

void ScopePageTest::withoutATriggerThePageShowsTheNewest() {
    ScopePage page;
    page.setTimeBaseMs(10);
    page.run();
    page.setStreaming(true);
    Feeder feeder(StreamSignal{StreamSignal::Kind::Count});

    feeder.feed(page, 30); // fewer than a page: what there is
    QCOMPARE(page.frame().first, std::uint64_t(0));
    QCOMPARE(page.frame().count, std::size_t(30));
    feeder.feed(page, 1000);
    QCOMPARE(page.frame().first, std::uint64_t(1030 - 57));
    QCOMPARE(page.frame().count, std::size_t(57));
    QVERIFY(!page.frame().trigger.has_value());
    QVERIFY(!page.frequency().has_value());
}

void ScopePageTest::aTriggerThatNeverFiresHoldsThePage() {
    ScopePage page;
    page.setTrigger(Edge::Rising, 512);
    page.run();
    page.setStreaming(true);
    Feeder square(StreamSignal{StreamSignal::Kind::Square, 60});
    square.feed(page, 2000);
    const ScopePage::Frame held = page.frame();
    QVERIFY(held.trigger.has_value());

    page.setTrigger(Edge::Rising, 1000); // above the signal: never crossed
    square.feed(page, 2000);

    QCOMPARE(page.frame().first, held.first);
    QVERIFY(page.statusText().startsWith("Waiting for the trigger"));
}

void ScopePageTest::theScreenFollowsInTheHandOversWakeUp() {
    // The window wakes for each look at the line anyway: the page follows the
    // stream in that wake-up once its gap has passed, and a timer of its own
    // (a wake-up more) only shows what came when no look follows in time.
    quorvane::testing::VirtualClock clock;
    ScopePage page(clock);
    page.setTimeBaseMs(10); // 57 samples across
    page.run();
    page.setStreaming(true);
    auto* screen = child<QTimer>(page, "ScopeScreenUpdate");
    QVERIFY(screen);
    Feeder feeder(StreamSignal{StreamSignal::Kind::Count});

    feeder.handOver(page, 20); // the first: at once
    QCOMPARE(page.frame().count, std::size_t(20));
    QVERIFY(!screen->isActive());

    clock.advance(std::chrono::milliseconds(ScopePage::ScreenGapMs)); // not past the gap
    feeder.handOver(page, 20); // left to the timer, or the next look
    QCOMPARE(page.frame().count, std::size_t(20));
    QVERIFY(screen->isActive());
    // What is left of the screen's interval, and a coarse timer may move its
    // time out by up to 5 % to share a wake-up.
    const int left = ScopePage::ScreenUpdateMs - ScopePage::ScreenGapMs;
    QVERIFY2(screen->remainingTime() <= left + ScopePage::ScreenUpdateMs / 20,
             qPrintable(QString::number(screen->remainingTime())));

    // Past the gap (no event handled meanwhile, so the timer cannot fire):
    // the next look brings everything on screen and the timer is not needed.
    clock.advance(std::chrono::milliseconds(1));
    feeder.handOver(page, 20);
    QCOMPARE(page.frame().first, std::uint64_t(60 - 57));
    QCOMPARE(page.frame().count, std::size_t(57));
    QVERIFY(!screen->isActive());

    // No look in time: the timer shows the last samples.
    feeder.handOver(page, 20);
    QCOMPARE(page.frame().first, std::uint64_t(3));
    QVERIFY(screen->isActive());
    QMetaObject::invokeMethod(screen, "timeout");
    QCOMPARE(page.frame().first, std::uint64_t(80 - 57));
}

void ScopePageTest::theScreenPaintsWhatChanged_data() {
    QTest::addColumn<StreamSignal>("signal");
    QTest::addColumn<int>("timeBaseMs");
    QTest::addColumn<bool>("paintsAgain"); // the frames after the first
    // The probe's setting (reading 0 here) all along: nothing to paint again.
    QTest::newRow("a quiet probe, a line through the samples")
        << StreamSignal{StreamSignal::Kind::Probe} << 50 << false;
    QTest::newRow("a quiet probe, a column's lowest to highest")
        << StreamSignal{StreamSignal::Kind::Probe} << 1000 << false;
    // A trace that moves along: what it swept, within the plot.
    QTest::newRow("counting, a line through the samples")
        << StreamSignal{StreamSignal::Kind::Count} << 50 << true;
    QTest::newRow("counting, a column's lowest to highest")
        << StreamSignal{StreamSignal::Kind::Count} << 1000 << true;
    QTest::newRow("a sine held by the trigger")
        << StreamSignal{StreamSignal::Kind::Sine, 50} << 50 << true;
}

void ScopePageTest::theScreenPaintsWhatChanged() {
    // Each frame paints only the rows and columns the trace changed, and
    // what is on screen then is the page drawn in one go.
    QFETCH(StreamSignal, signal);
    QFETCH(int, timeBaseMs);
    QFETCH(bool, paintsAgain);
    ScopePage page;
    page.resize(500, 240);
    page.setTimeBaseMs(timeBaseMs);
    if (signal.kind == StreamSignal::Kind::Sine)
        page.setTrigger(Edge::Rising, 512);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.run();
    page.setStreaming(true);
    Feeder feeder(signal);
    const std::size_t across = static_cast<std::size_t>(timeBaseMs) * 40000 / 7000;
    feeder.feed(page, 2 * across + 100); // a first whole frame
    QCoreApplication::processEvents();

    auto* trace = child<QWidget>(page, "ScopeTrace");
    QRegion painted;
    const PaintWatch watch(*trace, [&](const QRegion& region) { painted += region; });
    for (int frame = 0; frame < 4; ++frame) {
        feeder.feed(page, 92 * 2); // two looks a frame
        QCoreApplication::processEvents();
    }
    const QRect plot = page.traceArea().translated(-trace->pos());
    QCOMPARE(!painted.isEmpty(), paintsAgain);
    QVERIFY2((painted - plot.adjusted(-1, -1, 1, 1)).isEmpty(), "painted beyond the plot");

    const QImage onScreen =
        page.screen()->grabWindow(page.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage drawnInOneGo = page.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect traceInPage = trace->geometry();
    QCOMPARE(onScreen.copy(traceInPage), drawnInOneGo.copy(traceInPage));
}

void ScopePageTest::timeBase_data() {
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("samples");

    // At the line's 5714.29 samples a second, to the nearest sample.
    QTest::newRow("10 ms, the shortest") << 10 << 10 << 57;
    QTest::newRow("below the shortest") << 1 << 10 << 57;
    QTest::newRow("between, to the nearest") << 140 << 100 << 571;
    QTest::newRow("1 s") << 1000 << 1000 << 5714;
    QTest::newRow("10 s, the longest") << 10000 << 10000 << 57143;
    QTest::newRow("beyond the longest") << 60000 << 10000 << 57143;
}

void ScopePageTest::timeBase() {
    QFETCH(int, asked);
    QFETCH(int, chosen);
    QFETCH(int, samples);

    ScopePage page;
    page.run();
    page.setStreaming(true);
    page.setTimeBaseMs(asked);
    Feeder(StreamSignal{StreamSignal::Kind::Count}).feed(page, 60000);

    QCOMPARE(page.timeBaseMs(), chosen);
    QCOMPARE(page.frame().count, std::size_t(samples));
    QCOMPARE(child<QComboBox>(page, "ScopeTimeBase")->currentData().toInt(), chosen);
}

void ScopePageTest::readoutsAreLabelsAndFollowTheCursor() {
    ScopePage page;
    page.resize(640, 260);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.setTrigger(Edge::Rising, 512);
    page.setTimeBaseMs(100);
    page.run();
    page.setStreaming(true, 5710.0);
    Feeder(StreamSignal{StreamSignal::Kind::Square, WholePeriodHz}).feed(page, 3000);

    // A square wave between 102 and 922: 0.66 V to 5.94 V, half the time each.
    QCOMPARE(child<QLabel>(page, "ScopeReadout")->text(), page.readoutText());
    QVERIFY2(page.readoutText().startsWith("Min 0.66 V, max 5.94 V, mean 3."),
             qPrintable(page.readoutText()));
    QVERIFY2(page.readoutText().endsWith("frequency 59.52 Hz"), qPrintable(page.readoutText()));
    QVERIFY2(page.statusText().contains("5714 samples a second") &&
                 page.statusText().contains("5710 measured"),
             qPrintable(page.statusText()));

    const ScopePage::Frame frame = page.frame();
    QCOMPARE(frame.count, std::size_t(571));
    page.setCursorFraction(double(*frame.trigger - frame.first) / 570.0); // time 0, just risen
    QCOMPARE(page.cursorText(), QString("Cursor: +0.00 ms, 5.94 V"));
    QCOMPARE(child<QLabel>(page, "ScopeCursor")->text(), page.cursorText());
    page.setCursorFraction(27.0 / 570.0); // 30 samples before it, in the low half
    QCOMPARE(page.cursorText(), QString("Cursor: -5.25 ms, 0.66 V"));

    // The mouse and the keys move it too.
    auto* trace = child<QWidget>(page, "ScopeTrace");
    const QRect plot = page.traceArea().translated(-trace->geometry().topLeft());
    QTest::mouseMove(trace, QPoint(plot.left() + plot.width() / 10, plot.center().y()));
    QVERIFY2(page.cursorText().startsWith("Cursor: +0.") ||
                 page.cursorText().startsWith("Cursor: -0."),
             qPrintable(page.cursorText()));
    trace->setFocus();
    const QString before = page.cursorText();
    QTest::keyClick(trace, Qt::Key_Right);
    QVERIFY(page.cursorText() != before);
    QTest::keyClick(trace, Qt::Key_Down);
    QCOMPARE(page.timeBaseMs(), 200);
    QTest::keyClick(trace, Qt::Key_Up);
    QTest::keyClick(trace, Qt::Key_Up);
    QCOMPARE(page.timeBaseMs(), 50);
}

void ScopePageTest::runStopAndSingleAskTheWindow() {
    ScopePage page;
    QSignalSpy starts(&page, &quorvane::app::DevicePage::exchangeRequested);
    QSignalSpy stops(&page, &quorvane::app::DevicePage::stopRequested);
    auto* run = child<QPushButton>(page, "ScopeRun");
    auto* stop = child<QPushButton>(page, "ScopeStop");
    auto* single = child<QPushButton>(page, "ScopeSingle");
    QVERIFY(!stop->isEnabled());

    run->click();
    QCOMPARE(starts.count(), 1);
    QVERIFY(page.statusText().startsWith("Running: "));
    QVERIFY(!run->isEnabled());
    stop->click();
    QCOMPARE(stops.count(), 1);
    QCOMPARE(page.runState(), Run::Stopped);

    // Stopped, the page stays as it is while the last samples drain.
    Feeder square(StreamSignal{StreamSignal::Kind::Square, 60});
    const ScopePage::Frame frozen = page.frame();
    square.feed(page, 500);
    QCOMPARE(page.frame().count, frozen.count);
    page.setStreaming(false);

    // Single: from a running page, on until the first crossing after the
    // click has a whole page around it; then it stops by itself.
    page.setTrigger(Edge::Rising, 512);
    run->click();
    QCOMPARE(starts.count(), 2);
    page.setStreaming(true);
    square.feed(page, 300); // crossings before the click do not count
    single->click();
    QCOMPARE(starts.count(), 2); // the stream runs already
    square.feed(page, 40);
    QCOMPARE(page.runState(), Run::Single);
    QVERIFY(page.statusText().startsWith("Single: waiting for the trigger"));
    square.feed(page, 500);
    QCOMPARE(page.runState(), Run::Stopped);
    QCOMPARE(stops.count(), 2);
    QVERIFY(page.frame().trigger.has_value());
    QVERIFY(*page.frame().trigger >= 300);
}

void ScopePageTest::aNewRunIsNotJoinedToTheLast_data() {
    QTest::addColumn<Edge>("edge");
    QTest::addColumn<int>("firstProbe"); // the probe's setting in each run
    QTest::addColumn<int>("secondProbe");
    // A step between the runs that the signal never made: no trigger on it.
    QTest::newRow("rising trigger, low then high") << Edge::Rising << 0 << 900;
    QTest::newRow("falling trigger, high then low") << Edge::Falling << 900 << 0;
    // Counting from 0 in each run: the page shows the second run alone.
    QTest::newRow("free-running, counting") << Edge::Off << -1 << -1;
}

void ScopePageTest::aNewRunIsNotJoinedToTheLast() {
    QFETCH(Edge, edge);
    QFETCH(int, firstProbe);
    QFETCH(int, secondProbe);
    const auto signalOf = [](int probe) {
        return probe < 0 ? Feeder(StreamSignal{StreamSignal::Kind::Count})
                         : Feeder(StreamSignal{StreamSignal::Kind::Probe},
                                  static_cast<std::uint16_t>(probe));
    };
    ScopePage page;
    page.resize(640, 260);
    page.setTimeBaseMs(10);
    page.setTrigger(edge, 512);
    page.run();
    page.setStreaming(true);
    Feeder first = signalOf(firstProbe);
    first.feed(page, 2000);
    page.stop();
    page.setStreaming(false);

    page.run(); // a new stream, numbered from 0 again
    page.setStreaming(true);
    Feeder second = signalOf(secondProbe);
    second.feed(page, edge == Edge::Off ? 20 : 80); // the step with a whole page after it

    const std::vector<int> saved = frameSamples(page, dir_.filePath("second.csv"));
    if (edge != Edge::Off) {
        QVERIFY(!page.frame().trigger.has_value());
        QVERIFY2(page.statusText().startsWith("Waiting for the trigger"),
                 qPrintable(page.statusText()));
        QCOMPARE(page.readoutText(), QString("No samples on the page."));
        QVERIFY(saved.empty());
        return;
    }
    // The second run's 20 samples, 0 to 19: nothing of the first before them.
    QCOMPARE(page.frame().count, std::size_t(20));
    QCOMPARE(saved.size(), std::size_t(20));
    for (std::size_t i = 0; i < saved.size(); ++i)
        QCOMPARE(saved[i], int(i));
    QVERIFY2(page.readoutText().startsWith("Min 0.00 V, max 0.12 V, mean 0.06 V"),
             qPrintable(page.readoutText()));
}

void ScopePageTest::anEndedStreamSaysWhy() {
    ScopePage page;
    page.run();
    page.setStreaming(true);
    page.streamEnded("the device fell silent");

    QCOMPARE(page.runState(), Run::Stopped);
    QCOMPARE(page.statusText(), QString("Stopped: the device fell silent"));
    QCOMPARE(child<QLabel>(page, "ScopeStatus")->text(), page.statusText());
    QVERIFY(child<QPushButton>(page, "ScopeRun")->isEnabled());
}

void ScopePageTest::savesThePageAsCsvAndPicture() {
    ScopePage page;
    page.resize(640, 260);
    page.setTimeBaseMs(10);
    page.run();
    page.setStreaming(true);
    Feeder(StreamSignal{StreamSignal::Kind::Count}).feed(page, 100);

    const QString csv = dir_.filePath("page.csv");
    QCOMPARE(page.saveCsv(csv), QString());
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 57 + 2); // header, 57 samples, the last line's end
    QCOMPARE(lines[0], QByteArray("sample,seconds,reading,volts"));
    QCOMPARE(lines[1], QByteArray("0,0.000000,43,0.28"));   // 100 - 57: the page's first
    QCOMPARE(lines[57], QByteArray("56,0.009800,99,0.64")); // 56 samples at 5714.29 a second

    const QString png = dir_.filePath("page.png");
    QCOMPARE(page.savePicture(png), QString());
    const QImage picture(png);
    QCOMPARE(picture.size(), page.size());
}

void ScopePageTest::aFailedSaveSaysWhyAndKeepsTheOldFile() {
    ScopePage page;
    const QString nowhere = dir_.filePath("missing/folder/page.csv");
    QVERIFY(!page.saveCsv(nowhere).isEmpty());
    QVERIFY(!page.savePicture(dir_.filePath("missing/page.png")).isEmpty());
    QVERIFY(!QFile::exists(nowhere));
}

void ScopePageTest::everyControlHasANameAndKeys() {
    ScopePage page;
    page.show();
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    for (QWidget* control : page.findChildren<QWidget*>()) {
        if (!control->isVisible() || control->focusPolicy() == Qt::NoFocus ||
            qobject_cast<QAbstractSpinBox*>(control->parentWidget()))
            continue; // a spin box's own line edit goes by the spin box's name
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
        QVERIFY(face);
        QVERIFY2(!face->text(QAccessible::Name).isEmpty(), qPrintable(control->objectName()));
    }
    // The buttons' keys: Alt and the underlined letter.
    QSignalSpy starts(&page, &quorvane::app::DevicePage::exchangeRequested);
    QTest::keyClick(&page, Qt::Key_R, Qt::AltModifier);
    QTRY_COMPARE(starts.count(), 1); // a mnemonic clicks after the button's animation
    // The level follows its spin box, in volts.
    auto* level = child<QDoubleSpinBox>(page, "ScopeTriggerLevel");
    child<QComboBox>(page, "ScopeTrigger")->setCurrentIndex(2);
    level->setValue(3.3);
    QCOMPARE(page.triggerEdge(), Edge::Falling);
    QCOMPARE(page.triggerLevel(), 512);
}

QTEST_MAIN(ScopePageTest)
#include "tst_scope_page.moc"
