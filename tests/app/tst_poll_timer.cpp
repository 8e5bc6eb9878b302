// PollTimer keeps its running period when a property is set to the value it
// already has; a new interval or a fresh start begins a new period at once.

#include "app/poll_timer.h"

#include <QSignalSpy>
#include <QTest>

using quorvane::app::PollTimer;

namespace {

// Long enough that a restarted period is told apart from a running one by
// remainingTime() with a wide margin for a busy machine.
constexpr int LongPeriod = 10000;
constexpr int Elapse = 100; // real ms let pass before touching the timer
constexpr int Slack = 40;   // scheduling slack allowed in the checks

enum class Touch { SameInterval, EnableAgain, NewInterval, DisableThenEnable };

} // namespace

Q_DECLARE_METATYPE(Touch)

class TstPollTimer : public QObject {
    Q_OBJECT

private slots:
    void startsStopped();
    void touchingARunningTimer_data();
    void touchingARunningTimer();
    void enablingStartsTheFirstPeriodThen();
    void ticksEveryIntervalWhileEnabled();
    void disablingStopsTheTicks();
    void newIntervalTakesEffectAtOnce();
    void negativeIntervalCountsAsZero();
};

void TstPollTimer::startsStopped() {
    PollTimer timer;
    timer.setInterval(100);
    QVERIFY(!timer.isEnabled());
    QCOMPARE(timer.interval(), 100);
    QCOMPARE(timer.remainingTime(), -1);
}

void TstPollTimer::touchingARunningTimer_data() {
    QTest::addColumn<Touch>("touch");
    QTest::addColumn<bool>("freshPeriod");
    QTest::addColumn<int>("intervalAfter");

    QTest::newRow("same interval keeps the period") << Touch::SameInterval << false << LongPeriod;
    QTest::newRow("enable again keeps the period") << Touch::EnableAgain << false << LongPeriod;
    QTest::newRow("new interval starts a period")
        << Touch::NewInterval << true << LongPeriod + 5000;
    QTest::newRow("off and on starts a period") << Touch::DisableThenEnable << true << LongPeriod;
}

void TstPollTimer::touchingARunningTimer() {
    QFETCH(Touch, touch);
    QFETCH(bool, freshPeriod);
    QFETCH(int, intervalAfter);

    PollTimer timer;
    timer.setInterval(LongPeriod);
    timer.setEnabled(true);
    QTest::qWait(Elapse);
    const int before = timer.remainingTime();
    QVERIFY2(before <= LongPeriod - Elapse + Slack, qPrintable(QString::number(before)));

    switch (touch) {
    case Touch::SameInterval:
        timer.setInterval(LongPeriod);
        break;
    case Touch::EnableAgain:
        timer.setEnabled(true);
        break;
    case Touch::NewInterval:
        timer.setInterval(intervalAfter);
        break;
    case Touch::DisableThenEnable:
        timer.setEnabled(false);
        timer.setEnabled(true);
        break;
    }

    QVERIFY(timer.isEnabled());
    QCOMPARE(timer.interval(), intervalAfter);
    const int after = timer.remainingTime();
    if (freshPeriod)
        QVERIFY2(after >= intervalAfter - Slack, qPrintable(QString::number(after)));
    else
        QVERIFY2(after <= before, qPrintable(QStringLiteral("%1 > %2").arg(after).arg(before)));
}

void TstPollTimer::enablingStartsTheFirstPeriodThen() {
    PollTimer timer;
    timer.setInterval(LongPeriod);
    QTest::qWait(Elapse); // time passing while stopped counts for nothing
    timer.setEnabled(true);
    QVERIFY(timer.remainingTime() >= LongPeriod - Slack);
}

void TstPollTimer::ticksEveryIntervalWhileEnabled() {
    PollTimer timer;
    QSignalSpy ticks(&timer, &PollTimer::timeout);
    timer.setInterval(20);
    timer.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 2000);
    QVERIFY(timer.isEnabled());
}

void TstPollTimer::disablingStopsTheTicks() {
    PollTimer timer;
    QSignalSpy ticks(&timer, &PollTimer::timeout);
    timer.setInterval(10);
    timer.setEnabled(true);
    QVERIFY(ticks.wait(2000));
    timer.setEnabled(false);
    const auto seen = ticks.count();
    QTest::qWait(60);
    QCOMPARE(ticks.count(), seen);
    QCOMPARE(timer.remainingTime(), -1);
    timer.setEnabled(false); // disabling a stopped timer is harmless
    QVERIFY(!timer.isEnabled());
}

void TstPollTimer::newIntervalTakesEffectAtOnce() {
    PollTimer timer;
    QSignalSpy ticks(&timer, &PollTimer::timeout);
    timer.setInterval(LongPeriod);
    timer.setEnabled(true);
    timer.setInterval(20);
    QVERIFY(timer.remainingTime() <= 20);
    QVERIFY(ticks.wait(2000));
}

void TstPollTimer::negativeIntervalCountsAsZero() {
    PollTimer timer;
    timer.setInterval(-5);
    QCOMPARE(timer.interval(), 0);
}

QTEST_GUILESS_MAIN(TstPollTimer)
#include "tst_poll_timer.moc"
