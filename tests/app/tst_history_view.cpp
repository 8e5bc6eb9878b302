// The history of readings: where readings land in the picture, gaps, pause,
// span and cursor, the text readouts and their accessibility, saving, and the
// window's ways of showing it. Real widgets on the offscreen platform; the
// window's device is the emulated one's model on a scripted line.

#include "app/pages/history_view.h"
#include "app/pages/pages_area.h"
#include "tests/support/comma_locale.h"
#include "tests/support/handler_rig.h"

#include <QAccessible>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QScopeGuard>
#include <QScreen>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <vector>

using namespace quorvane;
using namespace quorvane::testing;
using namespace std::chrono_literals;
using app::HistoryModel;
using app::HistoryView;
using device::ReadingKind;
using device::protocol::Pin;

namespace {

// Readings at milliseconds since the first; a negative value ends the run.
struct Timed {
    int ms;
    int value;
};
using Readings = std::vector<Timed>;

const Clock::time_point Start = Clock::time_point{} + 500s;
const auto Wall = std::chrono::system_clock::time_point{} + 1'797'521'400'123ms;

void recordProbe(HistoryModel& model, const Readings& readings) {
    for (const auto& [ms, value] : readings) {
        if (value < 0)
            model.endRun(ReadingKind::Probe, Start + std::chrono::milliseconds{ms});
        else
            model.recordProbe(Start + std::chrono::milliseconds{ms}, Wall, value);
    }
}

void recordPins(HistoryModel& model, const Readings& readings) {
    for (const auto& [ms, value] : readings) {
        if (value < 0)
            model.endRun(ReadingKind::Pins, Start + std::chrono::milliseconds{ms});
        else
            model.recordPins(Start + std::chrono::milliseconds{ms}, Wall,
                             static_cast<std::uint8_t>(value));
    }
}

// Both kinds in the order of their times, as the window takes them.
void recordBoth(HistoryModel& model, const Readings& probe, const Readings& pins) {
    std::size_t p = 0;
    std::size_t q = 0;
    while (p < probe.size() || q < pins.size()) {
        if (q == pins.size() || (p < probe.size() && probe[p].ms <= pins[q].ms))
            recordProbe(model, {probe[p++]});
        else
            recordPins(model, {pins[q++]});
    }
}

// What the view's half-second update does, at once (its timer's signal is
// private: invoked by name).
void showNow(HistoryView& view) {
    auto* screenUpdate = view.findChild<QTimer*>(QStringLiteral("HistoryScreenUpdate"));
    QVERIFY(screenUpdate);
    QMetaObject::invokeMethod(screenUpdate, "timeout");
}

// A view whose picture is 100 columns wide and whose trace is 116 rows high:
// at a 10 s span each column is 100 ms, and reading r lies
// round(r x 115 / 1023) rows above the trace's bottom row.
struct ViewRig {
    explicit ViewRig(bool shown = true) {
        view.resize(48 + 100 + 8, HistoryView::PreferredHeight);
        view.setSpanSeconds(10);
        if (shown) {
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
        }
    }
    // The view as the screen shows it once it has caught up.
    [[nodiscard]] QImage picture() {
        showNow(view);
        return view.grab().toImage();
    }
    // The colour at a column and row of the trace, counted from its top left.
    [[nodiscard]] QRgb traceAt(int column, int row) {
        const QRect trace = view.traceArea();
        return picture().pixel(trace.left() + column, trace.top() + row);
    }
    // The colour in the middle row of a pin's lane at a column.
    [[nodiscard]] QRgb laneAt(Pin pin, int column) {
        const QRect lane = view.laneArea(pin);
        return picture().pixel(lane.left() + column, lane.top() + 8);
    }
    [[nodiscard]] QRgb traceColour() const {
        return view.palette().color(QPalette::Highlight).rgb();
    }
    [[nodiscard]] QRgb background() const { return view.palette().color(QPalette::Base).rgb(); }

    HistoryModel model; // the window's, which the view observes
    HistoryView view{model};
};

} // namespace

Q_DECLARE_METATYPE(Readings)
Q_DECLARE_METATYPE(Pin)

class TstHistoryView : public QObject {
    Q_OBJECT

private slots:
    void geometryOfTheTestView();
    void probeReadingsLandInPlace_data();
    void probeReadingsLandInPlace();
    void pinLevelsLandInTheirLanes_data();
    void pinLevelsLandInTheirLanes();
    void drawnAsReadingsComeAsDrawnAfresh();
    void aTickDrawsOnlyNewColumns();
    void aReadingThatIsDueShowsItself();
    void screenMovesWithThePicture_data();
    void screenMovesWithThePicture();
    void gapIsNotBridged();
    void pauseFreezesThePictureWhileRecording();
    void spanFromKeysAndWheel_data();
    void spanFromKeysAndWheel();
    void cursorReadsOut_data();
    void cursorReadsOut();
    void summaryOverTheSpan();
    void textsFitTheirWordsAndFont();
    void readoutsThroughAccessibility();
    void savesCsvAndPicture();
    void failedSaveSaysWhyAndKeepsRecording_data();
    void failedSaveSaysWhyAndKeepsRecording();

    // In the window.
    void defaultWindowHidesIt();
    void gesturesGrowAndShrinkTheWindow_data();
    void gesturesGrowAndShrinkTheWindow();
    void windowRecordsItsReadings();
    void aViewOnlyObservesTheRecording();
};

void TstHistoryView::geometryOfTheTestView() {
    ViewRig rig;
    QCOMPARE(rig.view.traceArea().width(), 100);
    QCOMPARE(rig.view.traceArea().height(), 116);
    QCOMPARE(rig.view.laneArea(Pin::Cs).top(), rig.view.traceArea().bottom() + 1);
    QCOMPARE(rig.view.laneArea(Pin::Aux).height(), 16);
}

void TstHistoryView::probeReadingsLandInPlace_data() {
    QTest::addColumn<Readings>("readings");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("offRow"); // a row of the same column the trace does not touch
    // The newest reading is always at column 99.
    QTest::newRow("oldest at the left edge, mid-range")
        << Readings{{0, 512}, {9900, 0}} << 0 << 57 << 60;
    QTest::newRow("newest at the right edge, bottom")
        << Readings{{0, 512}, {9900, 0}} << 99 << 115 << 112;
    QTest::newRow("full scale on the top row")
        << Readings{{0, 1023}, {5000, 1023}, {9950, 1023}} << 50 << 0 << 3;
    QTest::newRow("moved left as time goes on")
        << Readings{{0, 0}, {2500, 256}, {12000, 1023}} << 4 << 86 << 89;
    QTest::newRow("above the range held at the top")
        << Readings{{0, 0}, {9900, 4000}} << 99 << 0 << 3;
}

void TstHistoryView::probeReadingsLandInPlace() {
    QFETCH(Readings, readings);
    QFETCH(int, column);
    QFETCH(int, row);
    QFETCH(int, offRow);
    ViewRig rig;
    recordProbe(rig.model, readings);
    QCOMPARE(rig.traceAt(column, row), rig.traceColour());
    // Only the trace there: a row just off it is not the trace's.
    QVERIFY(rig.traceAt(column, offRow) != rig.traceColour());
}

void TstHistoryView::pinLevelsLandInTheirLanes_data() {
    QTest::addColumn<Readings>("readings");
    QTest::addColumn<Pin>("pin");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("high");
    const Readings readings{{0, 0x01}, {5000, 0x10}, {9900, 0x10}};
    QTest::newRow("CS high at first") << readings << Pin::Cs << 20 << true;
    // (Columns 0, 20, 40, 60 and 80 carry the axis's marks.)
    QTest::newRow("CS low after 5 s") << readings << Pin::Cs << 65 << false;
    QTest::newRow("AUX low at first") << readings << Pin::Aux << 25 << false;
    QTest::newRow("AUX high from 5 s") << readings << Pin::Aux << 50 << true;
    QTest::newRow("AUX high up to now") << readings << Pin::Aux << 99 << true;
    QTest::newRow("MISO never high") << readings << Pin::Miso << 70 << false;
}

void TstHistoryView::pinLevelsLandInTheirLanes() {
    QFETCH(Readings, readings);
    QFETCH(Pin, pin);
    QFETCH(int, column);
    QFETCH(bool, high);
    ViewRig rig;
    recordPins(rig.model, readings);
    QCOMPARE(rig.laneAt(pin, column) != rig.background(), high);
}

void TstHistoryView::drawnAsReadingsComeAsDrawnAfresh() {
    // Recorded while shown, the picture is drawn a few columns at a time; it
    // must be the picture the readings give when drawn in one go.
    ViewRig rig;
    for (int tick = 0; tick < 150; ++tick) {
        const auto at = Start + tick * 100ms;
        rig.model.recordProbe(at, Wall, (tick * 37) % 1024);
        if (tick % 3 == 0)
            rig.model.recordPins(at + 40ms, Wall, static_cast<std::uint8_t>(tick % 32));
        if (tick == 70) {
            rig.model.endRun(ReadingKind::Probe, at + 50ms);
            rig.model.endRun(ReadingKind::Pins, at + 50ms);
        }
        if (tick % 10 == 0)
            showNow(rig.view); // shown now and then, as the screen is
    }
    const QRect band = rig.view.traceArea().united(rig.view.laneArea(Pin::Aux));
    const QImage asTheyCame = rig.picture().copy(band);
    rig.view.setSpanSeconds(30);
    rig.view.setSpanSeconds(10); // drawn afresh
    QCOMPARE(rig.picture().copy(band), asTheyCame);
}

void TstHistoryView::aTickDrawsOnlyNewColumns() {
    ViewRig rig;
    for (int tick = 0; tick < 200; ++tick)
        rig.model.recordProbe(Start + tick * 100ms, Wall, 300);
    showNow(rig.view); // up to date
    const std::uint64_t before = rig.view.columnsDrawn();
    rig.model.recordProbe(Start + 200 * 100ms, Wall, 600);
    showNow(rig.view);
    // The new column and the one whose line it continues, not the 100 shown.
    QVERIFY2(rig.view.columnsDrawn() - before <= 2,
             qPrintable(QString::number(rig.view.columnsDrawn() - before)));
}

void TstHistoryView::aReadingThatIsDueShowsItself() {
    // The window wakes for its polls anyway: the reading that comes half a
    // second (less the poll's jitter) after those last shown shows them in
    // that wake-up, and the lines of text with them once a second. The
    // timer, a wake-up of its own, shows only the last readings of a poll
    // that stopped.
    ViewRig rig;
    auto* screenUpdate = rig.view.findChild<QTimer*>(QStringLiteral("HistoryScreenUpdate"));
    auto* summary = rig.view.findChild<QLabel*>(QStringLiteral("HistorySummary"));
    QVERIFY(screenUpdate && summary);
    showNow(rig.view); // drawn afresh: nothing recorded yet
    const auto drawnAt = [&rig](int ms, int reading) {
        const std::uint64_t before = rig.view.columnsDrawn();
        rig.model.recordProbe(Start + std::chrono::milliseconds{ms}, Wall, reading);
        return rig.view.columnsDrawn() - before;
    };
    QVERIFY(drawnAt(0, 100) > 0); // the first: at once, the texts too
    QVERIFY(!screenUpdate->isActive());
    QCOMPARE(summary->text(), rig.view.summaryText());
    const QString firstSummary = summary->text();
    for (const int ms : {100, 200, 300, 400}) {
        QCOMPARE(drawnAt(ms, 100 + ms), std::uint64_t(0));
        QVERIFY(screenUpdate->isActive());
    }
    QVERIFY(drawnAt(450, 600) > 0); // due: the five since, drawn and shown
    QVERIFY(!screenUpdate->isActive());
    QCOMPARE(summary->text(), firstSummary); // the texts: not yet a second on
    for (const int ms : {550, 650, 750, 850})
        drawnAt(ms, 600);
    QVERIFY(drawnAt(950, 700) > 0);
    QCOMPARE(summary->text(), rig.view.summaryText()); // a second on: the texts too
    QVERIFY(summary->text() != firstSummary);
    // 700 lies round(700 x 115 / 1023) = 79 rows above the bottom row, 115.
    QCOMPARE(rig.traceAt(99, 36), rig.traceColour());

    QCOMPARE(drawnAt(1000, 700), std::uint64_t(0));
    rig.model.endRun(ReadingKind::Probe,
                     Start + 1050ms); // the poll stopped: the timer shows the rest
    QVERIFY(screenUpdate->isActive());
}

void TstHistoryView::screenMovesWithThePicture_data() {
    QTest::addColumn<int>("cursorColumn"); // -1: no cursor
    QTest::newRow("no cursor") << -1;
    QTest::newRow("the cursor in the band, the picture moving under it") << 49;
}

void TstHistoryView::screenMovesWithThePicture() {
    // Twice a second the screen shows the new readings: what it showed moves
    // left, and only the new columns (and the seconds under them) are painted,
    // not the band. What it then shows is the picture drawn in one go.
    QFETCH(int, cursorColumn);
    ViewRig rig;
    for (int tick = 0; tick < 200; ++tick)
        rig.model.recordProbe(Start + tick * 100ms, Wall, (tick * 37) % 1024);
    rig.model.recordPins(Start + 19'950ms, Wall, 0x15);
    if (cursorColumn >= 0) {
        QTest::keyClick(&rig.view, Qt::Key_End);
        for (int step = 99; step > cursorColumn; --step)
            QTest::keyClick(&rig.view, Qt::Key_Left);
    }
    showNow(rig.view);
    QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
    QCoreApplication::processEvents(); // painted: the screen is up to date

    QRegion painted;
    const PaintWatch watch(rig.view, [&](const QRegion& region) { painted += region; });
    // Half a second of readings: five columns.
    for (int tick = 200; tick < 205; ++tick)
        rig.model.recordProbe(Start + tick * 100ms, Wall, (tick * 37) % 1024);
    showNow(rig.view);
    QTRY_VERIFY(!painted.isEmpty());

    const QRect band = rig.view.traceArea().united(rig.view.laneArea(Pin::Aux));
    const QRect axis(band.left(), band.bottom() + 1, rig.view.width() - band.left(), 16);
    // The five new columns and the one whose line they continue; the seconds
    // centred on marks within 40 pixels of them; the cursor where it stands
    // and where the moved picture took its line.
    QRegion expected(QRect(band.right() - 5, band.top(), 6, band.height()));
    expected += QRect(band.right() - 5 - 40, axis.top(), axis.right() - band.right() + 46, 16);
    if (cursorColumn >= 0) {
        expected += QRect(band.left() + cursorColumn, band.top(), 1, band.height());
        expected += QRect(band.left() + cursorColumn - 5, band.top(), 1, band.height());
    }
    // (Above the band, the line of text whose reading changed repaints too.)
    const QRegion beyond = (painted & QRegion(band.united(axis))) - expected;
    QVERIFY2(beyond.isEmpty(),
             qPrintable(QStringLiteral("painted beyond the new columns: %1 px wide from x %2")
                            .arg(beyond.boundingRect().width())
                            .arg(beyond.boundingRect().left())));

    const QImage onScreen = rig.view.screen()
                                ->grabWindow(rig.view.winId())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
    const QImage drawnInOneGo = rig.picture().convertToFormat(QImage::Format_RGB32);
    const QRect compared = band.united(axis);
    QCOMPARE(onScreen.copy(compared), drawnInOneGo.copy(compared));
}

void TstHistoryView::gapIsNotBridged() {
    ViewRig rig;
    Readings probe;
    Readings pins;
    for (int ms = 0; ms <= 2000; ms += 100) {
        probe.push_back({ms, 512});
        pins.push_back({ms + 10, 0x1F});
    }
    probe.push_back({2050, -1}); // Disconnect
    pins.push_back({2050, -1});
    for (int ms = 6000; ms <= 9900; ms += 100) {
        probe.push_back({ms, 512});
        pins.push_back({ms + 10, 0x1F});
    }
    recordBoth(rig.model, probe, pins);
    QCOMPARE(rig.traceAt(10, 57), rig.traceColour());
    QCOMPARE(rig.traceAt(70, 57), rig.traceColour());
    QVERIFY(rig.laneAt(Pin::Cs, 10) != rig.background());
    for (int column = 21; column < 60; ++column) {
        for (int row = 0; row < 116; ++row)
            QVERIFY2(rig.traceAt(column, row) != rig.traceColour(),
                     qPrintable(QStringLiteral("trace at %1,%2").arg(column).arg(row)));
        if (column % 20 != 0) // not on the axis's marks
            QCOMPARE(rig.laneAt(Pin::Cs, column), rig.background());
    }
}

void TstHistoryView::pauseFreezesThePictureWhileRecording() {
    ViewRig rig;
    for (int tick = 0; tick < 50; ++tick)
        rig.model.recordProbe(Start + tick * 100ms, Wall, tick * 20);
    rig.view.setPaused(true);
    const QRect band = rig.view.traceArea().united(rig.view.laneArea(Pin::Aux));
    const QImage frozen = rig.picture().copy(band);
    const QString summary = rig.view.summaryText();
    for (int tick = 50; tick < 80; ++tick)
        rig.model.recordProbe(Start + tick * 100ms, Wall, 200);
    QCOMPARE(rig.view.readings().size(), std::size_t(80)); // recording went on
    QCOMPARE(rig.picture().copy(band), frozen);
    QCOMPARE(rig.view.summaryText(), summary);
    QVERIFY(summary.startsWith(QStringLiteral("Paused.")));

    QTest::keyClick(&rig.view, Qt::Key_Space); // resume
    QVERIFY(!rig.view.isPaused());
    QVERIFY(rig.picture().copy(band) != frozen);
    // 200 of 1023 lies 22 of the trace's 115 steps above its bottom row.
    QCOMPARE(rig.traceAt(99, 93), rig.traceColour());
}

void TstHistoryView::spanFromKeysAndWheel_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<int>("span");
    QTest::newRow("Up: shorter") << 60 << "Up" << 30;
    QTest::newRow("Down: longer") << 60 << "Down" << 120;
    QTest::newRow("+: shorter") << 60 << "+" << 30;
    QTest::newRow("-: longer") << 60 << "-" << 120;
    QTest::newRow("wheel away: shorter") << 60 << "wheel up" << 30;
    QTest::newRow("wheel toward: longer") << 60 << "wheel down" << 120;
    QTest::newRow("no shorter than 10 s") << 10 << "Up" << 10;
    QTest::newRow("no longer than an hour") << 3600 << "wheel down" << 3600;
    QTest::newRow("an hour from half an hour") << 1800 << "Down" << 3600;
}

void TstHistoryView::spanFromKeysAndWheel() {
    QFETCH(int, start);
    QFETCH(QString, gesture);
    QFETCH(int, span);
    ViewRig rig;
    rig.view.setSpanSeconds(start);
    rig.view.setFocus();
    if (gesture.startsWith(QStringLiteral("wheel"))) {
        const QPoint at = rig.view.traceArea().center();
        QWheelEvent wheel(at, rig.view.mapToGlobal(at), {},
                          {0, gesture.endsWith(u"up") ? 120 : -120}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&rig.view, &wheel);
    } else {
        QTest::keyClicks(&rig.view, gesture == u"Up" || gesture == u"Down" ? QString() : gesture);
        if (gesture == u"Up")
            QTest::keyClick(&rig.view, Qt::Key_Up);
        if (gesture == u"Down")
            QTest::keyClick(&rig.view, Qt::Key_Down);
    }
    QCOMPARE(rig.view.spanSeconds(), span);
    QVERIFY(rig.view.summaryText().contains(span < 60     ? QStringLiteral("%1 s").arg(span)
                                            : span < 3600 ? QStringLiteral("%1 min").arg(span / 60)
                                                          : QStringLiteral("1 h")));
}

void TstHistoryView::cursorReadsOut_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("text");
    const QString newest = QStringLiteral("At 9.90 s: 1.93 V; CS 0, MISO 0, CLK 0, MOSI 0, AUX 1");
    QTest::newRow("Right starts at the newest") << QList<int>{Qt::Key_Right} << newest;
    QTest::newRow("End") << QList<int>{Qt::Key_End} << newest;
    QTest::newRow("Left from the newest")
        << QList<int>{Qt::Key_End, Qt::Key_Left}
        << "At 9.80 s: 1.93 V; CS 0, MISO 0, CLK 0, MOSI 0, AUX 1";
    QTest::newRow("Home: the first readings")
        << QList<int>{Qt::Key_Home} << "At 0.00 s: 0.64 V; CS 1, MISO 0, CLK 1, MOSI 0, AUX 0";
    QTest::newRow("in the gap") << QList<int>{Qt::Key_Home,  Qt::Key_Right, Qt::Key_Right,
                                              Qt::Key_Right, Qt::Key_Right, Qt::Key_Right,
                                              Qt::Key_Right}
                                << "At 0.60 s: no probe reading; no pin reading";
    QTest::newRow("Escape clears it")
        << QList<int>{Qt::Key_End, Qt::Key_Escape}
        << "Cursor: point at the picture, or Left and Right while it has focus";
}

void TstHistoryView::cursorReadsOut() {
    QFETCH(QList<int>, keys);
    QFETCH(QString, text);
    ViewRig rig;
    recordBoth(rig.model, {{0, 100}, {500, 100}, {550, -1}, {1000, 300}, {9900, 300}},
               {{0, 0x05}, {500, 0x05}, {550, -1}, {1000, 0x10}, {9900, 0x10}});
    rig.view.setFocus();
    for (const int key : keys)
        QTest::keyClick(&rig.view, static_cast<Qt::Key>(key));
    QCOMPARE(rig.view.cursorText(), text);
    QCOMPARE(rig.view.findChild<QLabel*>(QStringLiteral("HistoryCursor"))->text(), text);
}

void TstHistoryView::textsFitTheirWordsAndFont() {
    // A line of text is as wide as its words, whatever numbers they carry,
    // and the texts follow a new font: the lines above the picture and the
    // seconds under it.
    const auto wide = [](ViewRig& rig) {
        rig.view.resize(48 + 1100 + 8, HistoryView::PreferredHeight);
    };
    ViewRig rig;
    wide(rig);
    auto* summary = rig.view.findChild<QLabel*>(QStringLiteral("HistorySummary"));
    QVERIFY(summary);
    const auto fitsItsText = [summary] {
        const int text = summary->fontMetrics().horizontalAdvance(summary->text());
        return summary->width() >= text && summary->width() <= text + 2;
    };
    const Readings readings{{0, 100}, {100, 120}, {5000, 1000}, {12000, 7}};
    const auto showReading = [&rig](const Timed& reading) {
        recordProbe(rig.model, {reading});
        showNow(rig.view);
    };
    for (const Timed& reading : readings) { // new numbers, the same words
        showReading(reading);
        QVERIFY2(fitsItsText(), qPrintable(summary->text()));
    }
    rig.view.setPaused(true); // new words
    QVERIFY(summary->text().startsWith(QStringLiteral("Paused.")));
    QVERIFY2(fitsItsText(), qPrintable(summary->text()));
    rig.view.setPaused(false);

    QFont bigger = rig.view.font();
    bigger.setPointSizeF(bigger.pointSizeF() * 1.5);
    const int before = summary->width();
    const QImage inOldFont = rig.picture(); // the seconds drawn, and laid out, in the old font
    rig.view.setFont(bigger);
    QVERIFY(summary->width() > before);
    QVERIFY2(fitsItsText(), qPrintable(summary->text()));

    // On screen, the seconds as a view in that font from the start draws them.
    QCoreApplication::processEvents(); // the view repaints in its new font
    const QImage onScreen = rig.view.screen()->grabWindow(rig.view.winId()).toImage();
    ViewRig fresh(false);
    wide(fresh);
    fresh.view.setFont(bigger);
    recordProbe(fresh.model, readings);
    QRect band = rig.view.traceArea();
    for (const Pin pin : quorvane::device::protocol::PinsInBitOrder)
        band |= rig.view.laneArea(pin);
    const QRect axis(0, band.bottom() + 1, rig.view.width(), 16); // the seconds' row
    const auto row = [&axis](const QImage& image) {
        return image.copy(axis).convertToFormat(QImage::Format_RGB32);
    };
    QVERIFY(row(onScreen) != row(inOldFont)); // the font changed what the row shows
    QCOMPARE(row(onScreen), row(fresh.picture()));
}

void TstHistoryView::summaryOverTheSpan() {
    ViewRig rig;
    rig.view.setSpanSeconds(60);
    // The first reading falls out of the minute shown.
    recordProbe(rig.model, {{0, 1023}, {61000, 100}, {62000, 300}, {70000, 200}});
    QCOMPARE(rig.view.summaryText(),
             QStringLiteral("Probe: latest 1.29 V, minimum 0.64 V, maximum 1.93 V, mean 1.29 V "
                            "over the last 1 min"));
    // Pointing at the newest column reads out the latest reading.
    QTest::mouseMove(&rig.view, rig.view.traceArea().topRight() + QPoint(0, 5));
    QVERIFY2(rig.view.cursorText().contains(QStringLiteral(": 1.29 V")),
             qPrintable(rig.view.cursorText()));
    rig.view.setSpanSeconds(3600);
    QVERIFY(rig.view.summaryText().contains(QStringLiteral("maximum 6.59 V")));
}

void TstHistoryView::readoutsThroughAccessibility() {
    ViewRig rig;
    recordProbe(rig.model, {{0, 512}, {100, 512}});
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(&rig.view);
    QVERIFY(view);
    QCOMPARE(view->text(QAccessible::Name), QStringLiteral("Reading history"));
    QVERIFY(view->text(QAccessible::Description).contains(QStringLiteral("Ctrl+S")));
    // The labels follow the readings within a screen update.
    const auto texts = [view] {
        QStringList all;
        for (int i = 0; i < view->childCount(); ++i)
            all << view->child(i)->text(QAccessible::Name);
        return all;
    };
    QTRY_VERIFY2(texts().contains(rig.view.summaryText()), qPrintable(texts().join(u'|')));
    QVERIFY(rig.view.summaryText().contains(QStringLiteral("latest 3.30 V")));
    rig.view.setFocus();
    QTest::keyClick(&rig.view, Qt::Key_End);
    QVERIFY2(texts().contains(rig.view.cursorText()), qPrintable(texts().join(u'|')));
    QVERIFY(rig.view.cursorText().contains(QStringLiteral("3.30 V")));
}

void TstHistoryView::savesCsvAndPicture() {
    ViewRig rig;
    recordBoth(rig.model, {{0, 512}, {100, 1023}}, {{50, 0x15}});
    QTemporaryDir folder;
    const QString csvPath = folder.filePath(QStringLiteral("history.csv"));
    {
        // As in a German session, whose locale QApplication takes on: the
        // volts keep their point, and each line its nine fields.
        QVERIFY(useCommaDecimalLocale());
        const auto plainAfterwards = qScopeGuard(usePlainLocale);
        QCOMPARE(rig.view.saveCsv(csvPath), QString());
    }
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(csv.readAll(), QByteArray("seconds,utc,reading,volts,CS,MISO,CLK,MOSI,AUX\n"
                                       "0.000,2026-12-17T15:30:00.123Z,512,3.30,,,,,\n"
                                       "0.050,2026-12-17T15:30:00.173Z,,,1,0,1,0,1\n"
                                       "0.100,2026-12-17T15:30:00.223Z,1023,6.59,,,,,\n"));

    const QString pngPath = folder.filePath(QStringLiteral("history.png"));
    QCOMPARE(rig.view.savePicture(pngPath), QString());
    const QImage saved(pngPath);
    QCOMPARE(saved.size(), rig.view.size());
    QCOMPARE(saved.pixel(rig.view.traceArea().left() + 99, rig.view.traceArea().top()),
             rig.traceColour());
}

void TstHistoryView::failedSaveSaysWhyAndKeepsRecording_data() {
    QTest::addColumn<QString>("name"); // in a fresh folder
    QTest::addColumn<bool>("picture");
    QTest::newRow("CSV into a missing folder") << "missing/history.csv" << false;
    QTest::newRow("CSV onto a folder") << "folder" << false;
    QTest::newRow("picture into a missing folder") << "missing/history.png" << true;
    QTest::newRow("picture onto a folder") << "folder" << true;
    QTest::newRow("CSV where no file may be made") << "/proc/history.csv" << false;
}

void TstHistoryView::failedSaveSaysWhyAndKeepsRecording() {
    QFETCH(QString, name);
    QFETCH(bool, picture);
    ViewRig rig;
    recordProbe(rig.model, {{0, 512}, {100, 1023}});
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder")));
    const QString path = name.startsWith(u'/') ? name : folder.filePath(name);
    const QString why = picture ? rig.view.savePicture(path) : rig.view.saveCsv(path);
    QVERIFY(!why.isEmpty());
    QVERIFY(!QFileInfo(path).isFile());
    QCOMPARE(rig.view.readings().size(), std::size_t(2));
    // The next save, somewhere it can go, has everything.
    const QString good = folder.filePath(QStringLiteral("again"));
    QCOMPARE(picture ? rig.view.savePicture(good) : rig.view.saveCsv(good), QString());
    if (!picture) {
        QFile csv(good);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll().toStdString(), rig.view.readings().csv());
    }
}

// --- in the window ---------------------------------------------------------------------

void TstHistoryView::defaultWindowHidesIt() {
    FormRig<> rig;
    showWindow(*rig.form);
    QCOMPARE(rig.form->size(), QSize(650, 489));
    // Not even built: the default window pays nothing for the pages below.
    QVERIFY(!rig.form->findChild<QWidget*>(QStringLiteral("Pages")));
    QVERIFY(!rig.form->findChild<HistoryView*>(QStringLiteral("History")));
    QVERIFY(readingBar(*rig.form).toolTip().contains(QStringLiteral("Double-click")));
    QVERIFY(readingBar(*rig.form).toolTip().contains(QStringLiteral("Ctrl+H")));
}

void TstHistoryView::gesturesGrowAndShrinkTheWindow_data() {
    QTest::addColumn<QString>("gesture");
    QTest::newRow("Ctrl+H") << "Ctrl+H";
    QTest::newRow("double-click on the bar") << "double-click";
    QTest::newRow("the program's call (--history)") << "call";
}

void TstHistoryView::gesturesGrowAndShrinkTheWindow() {
    QFETCH(QString, gesture);
    FormRig<> rig;
    TForm1& form = *rig.form;
    showWindow(form);
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const auto toggle = [&] {
        if (gesture == u"Ctrl+H")
            QTest::keyClick(&form, Qt::Key_H, Qt::ControlModifier);
        else if (gesture == u"double-click")
            QTest::mouseDClick(&readingBar(form), Qt::LeftButton);
        else
            form.toggleHistory();
    };
    toggle();
    auto* pages = control<quorvane::app::PagesArea>(form, "Pages");
    auto* history = control<HistoryView>(form, "History");
    const int tabs = pages->tabBar()->height();
    QTRY_COMPARE(form.size(), QSize(650, 489 + tabs + HistoryView::PreferredHeight));
    QVERIFY(history->isVisible());
    QCOMPARE(pages->currentWidget(), history);
    QCOMPARE(QRect(pages->mapTo(&form, QPoint()), pages->size()),
             QRect(0, 466, 650, tabs + HistoryView::PreferredHeight));
    QCOMPARE(QRect(history->mapTo(&form, QPoint()), history->size()),
             QRect(0, 466 + tabs, 650, HistoryView::PreferredHeight));
    // Tab reaches it, after the other controls.
    for (int step = 0; step < 40 && QApplication::focusWidget() != history; ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), history);
    toggle();
    QTRY_COMPARE(form.size(), QSize(650, 489));
    QVERIFY(!history->isVisible());
}

void TstHistoryView::windowRecordsItsReadings() {
    FormRig<> rig;
    ModelDevice device;
    device.attach(*rig.line);
    showWindow(*rig.form);
    connectWindow(rig);
    // Recorded from the first reading, before the history was ever shown.
    const auto& ring = rig.form->readings();
    QVERIFY(ring.empty());

    device.model.setProbeValue(421);
    device.model.setInputLevels(0x15);
    emit timer2(*rig.form).timeout();
    click(*rig.form, "Button1");
    device.model.setProbeValue(99);
    rig.clock.advance(250ms);
    emit timer2(*rig.form).timeout();
    QCOMPARE(ring.size(), std::size_t(3));
    QCOMPARE(ring[0].value, 421);
    QCOMPARE(ring[1].kind, ReadingKind::Pins);
    QCOMPARE(ring[1].value & 0x1F, 0x15); // the device's whole answer, levels in bits 0 to 4
    QCOMPARE(ring[2].value, 99);
    // The times are the exchanges' own, on the window's clock.
    QVERIFY(ring[2].sinceFirst - ring[1].sinceFirst >= 250ms);

    click(*rig.form, "ButtonADCOFF"); // the probe's poll stops: a gap
    QVERIFY(!ring.running(ReadingKind::Probe));
    QVERIFY(ring.running(ReadingKind::Pins));
    click(*rig.form, "ButtonConnect"); // Disconnect
    QVERIFY(!rig.connected());
    QVERIFY(!ring.running(ReadingKind::Pins));
    const std::size_t kept = ring.size();
    emit timer2(*rig.form).timeout(); // nothing read, nothing kept
    click(*rig.form, "Button1");
    QCOMPARE(ring.size(), kept);

    // Shown at last, the history shows what the window recorded: the one
    // ring, not a copy handed over, which goes on recording while shown.
    rig.form->toggleHistory();
    const auto* history = control<HistoryView>(*rig.form, "History");
    QCOMPARE(&history->readings(), &ring);
    QCOMPARE(history->readings()[0].value, 421);
    rig.clock.advance(1s);
    rig.form->readingHistory().recordProbe(rig.clock.now(), Wall, 620);
    QCOMPARE(ring.size(), kept + 1);
    QVERIFY2(history->summaryText().contains(QStringLiteral("latest 4.00 V")),
             qPrintable(history->summaryText()));
}

void TstHistoryView::aViewOnlyObservesTheRecording() {
    HistoryModel model;
    recordProbe(model, {{0, 512}, {100, 600}});
    {
        // Made over readings recorded before it: it shows them, and goes on.
        ViewRig later;
        HistoryView view(model);
        view.resize(later.view.size());
        view.setSpanSeconds(10);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        recordProbe(model, {{200, 700}});
        recordProbe(later.model, {{0, 512}, {100, 600}, {200, 700}});
        showNow(view);
        QCOMPARE(view.grab().toImage(), later.picture());
        QCOMPARE(&view.readings(), &model.readings());
    }
    // Gone, it hears no more: the recording goes on without it.
    recordProbe(model, {{300, 800}, {400, -1}});
    QCOMPARE(model.readings().size(), std::size_t(5));
}

QTEST_MAIN(TstHistoryView)
#include "tst_history_view.moc"
