// The voltage bar puts its pictures together from a few the style painted;
// every value must look exactly as a plain QProgressBar in the same style
// paints it, or the window's look would change.

#include "app/appearance.h"
#include "app/reading_bar.h"

#include <QApplication>
#include <QImage>
#include <QProgressBar>
#include <QTest>
#include <QWidget>

using quorvane::app::ReadingBar;

class TstReadingBar : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void looksLikeAPlainProgressBar_data();
    void looksLikeAPlainProgressBar();
};

void TstReadingBar::initTestCase() {
    quorvane::app::applyAppearance(); // Fusion, as the program runs
}

void TstReadingBar::looksLikeAPlainProgressBar_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("textVisible");
    QTest::addColumn<bool>("putTogether"); // mostly from the pictures, not by the style

    QTest::newRow("the window's bar: 320 x 24, 0 to 512")
        << QSize(320, 24) << 512 << true << false << true;
    QTest::newRow("disabled") << QSize(320, 24) << 512 << false << false << true;
    QTest::newRow("more values than pixels") << QSize(60, 16) << 1000 << true << false << true;
    QTest::newRow("fewer values than pixels") << QSize(200, 30) << 7 << true << false << false;
    QTest::newRow("too narrow to put together") << QSize(12, 24) << 512 << true << false << false;
    QTest::newRow("with its text") << QSize(320, 24) << 512 << true << true << false;
}

void TstReadingBar::looksLikeAPlainProgressBar() {
    QFETCH(QSize, size);
    QFETCH(int, maximum);
    QFETCH(bool, enabled);
    QFETCH(bool, textVisible);
    QFETCH(bool, putTogether);

    QWidget window;
    window.resize(size.width() + 20, 2 * size.height() + 30);
    QProgressBar plain(&window);
    ReadingBar reading(&window);
    for (QProgressBar* bar : {&plain, static_cast<QProgressBar*>(&reading)}) {
        bar->setRange(0, maximum);
        bar->setTextVisible(textVisible);
        bar->setEnabled(enabled);
        bar->resize(size);
    }
    plain.move(10, 10);
    reading.move(10, size.height() + 20);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Up, then down again, so that the pictures are reused both ways.
    QList<int> values;
    for (int value = 0; value <= maximum; ++value)
        values << value;
    for (int value = maximum; value >= 0; value -= 3)
        values << value;
    for (const int value : values) {
        plain.setValue(value);
        reading.setValue(value);
        const QImage expected = plain.grab().toImage();
        const QImage shown = reading.grab().toImage();
        QVERIFY2(shown == expected, qPrintable(QStringLiteral("value %1").arg(value)));
    }
    const int byStyle = reading.paintsByStyle();
    QVERIFY2(
        putTogether ? byStyle * 2 < values.size() : byStyle >= values.size(),
        qPrintable(QStringLiteral("%1 of %2 paints by the style").arg(byStyle).arg(values.size())));
}

QTEST_MAIN(TstReadingBar)
#include "tst_reading_bar.moc"
