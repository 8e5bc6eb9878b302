// Deadlines and the poll() timeouts they give on the virtual clock, and a
// sanity check of the real clock.

#include "serial/clock.h"
#include "serial/posix_io/posix_io.h"
#include "tests/support/qtest_printers.h"
#include "tests/support/virtual_clock.h"

#include <QTest>
#include <chrono>
#include <climits>

using namespace std::chrono_literals;
using quorvane::Clock;
using quorvane::Deadline;
using quorvane::SteadyClock;
using quorvane::testing::VirtualClock;

// Runs each data row on its own virtual clock, so rows share no state and take no real time. Only
// the last test uses the shared SteadyClock instance and really sleeps.
class ClockTest : public QObject {
    Q_OBJECT

private slots:
    void deadlineCountsDown_data();
    void deadlineCountsDown();
    void deadlineWithoutLimitNeverExpires();
    void steadyClockMovesForwardAndSleeps();
};

void ClockTest::deadlineCountsDown_data() {
    QTest::addColumn<Clock::duration>("timeout");
    QTest::addColumn<Clock::duration>("passed");
    QTest::addColumn<Clock::duration>("remaining");
    QTest::addColumn<int>("pollMs");
    QTest::addColumn<bool>("expired");

    QTest::newRow("fresh") << Clock::duration{100ms} << Clock::duration{0ms}
                           << Clock::duration{100ms} << 100 << false;
    // 100 ms less 40.5 ms leaves 59.5 ms, which becomes 60: rounding down to 59 would let a poll()
    // time out before the deadline.
    QTest::newRow("part passed, rounds up") << Clock::duration{100ms} << Clock::duration{40'500us}
                                            << Clock::duration{59'500us} << 60 << false;
    // A remainder of 1 ns must give 1, since poll() with 0 does not wait and a caller's loop would
    // spin until expiry.
    QTest::newRow("one nanosecond left") << Clock::duration{100ms} << Clock::duration{100ms - 1ns}
                                         << Clock::duration{1ns} << 1 << false;
    // The end itself counts as expired, so zero remaining and expired() agree.
    QTest::newRow("exactly at the end")
        << Clock::duration{100ms} << Clock::duration{100ms} << Clock::duration{0ms} << 0 << true;
    QTest::newRow("past the end never negative")
        << Clock::duration{100ms} << Clock::duration{250ms} << Clock::duration{0ms} << 0 << true;
    QTest::newRow("zero timeout") << Clock::duration{0ms} << Clock::duration{0ms}
                                  << Clock::duration{0ms} << 0 << true;
    QTest::newRow("negative timeout is zero")
        << Clock::duration{-3s} << Clock::duration{0ms} << Clock::duration{0ms} << 0 << true;
}

void ClockTest::deadlineCountsDown() {
    QFETCH(Clock::duration, timeout);
    QFETCH(Clock::duration, passed);
    QFETCH(Clock::duration, remaining);
    QFETCH(int, pollMs);
    QFETCH(bool, expired);

    VirtualClock clock;
    // Built before the clock advances, because the time passed is counted from the deadline's
    // construction.
    const Deadline deadline(clock, timeout);
    clock.advance(passed);
    QCOMPARE(deadline.remaining(), remaining);
    QCOMPARE(quorvane::posix::ceilToPollMs(deadline.remaining()), pollMs);
    QCOMPARE(deadline.expired(), expired);
}

void ClockTest::deadlineWithoutLimitNeverExpires() {
    VirtualClock clock;
    const Deadline deadline(clock, Clock::duration::max());
    clock.advance(std::chrono::hours(24 * 365 * 100));
    QVERIFY(!deadline.expired());
    QVERIFY(deadline.remaining() > std::chrono::hours(24 * 365 * 100));
    // Over 100 years is more than 3 * 10^12 ms, far beyond an int, so the conversion has to stop
    // at INT_MAX instead of wrapping.
    QCOMPARE(quorvane::posix::ceilToPollMs(deadline.remaining()), INT_MAX);
}

void ClockTest::steadyClockMovesForwardAndSleeps() {
    SteadyClock& clock = SteadyClock::instance();
    // Taken before the first reading of the clock, so a sleep of 5 ms measured from that reading
    // also covers the whole deadline.
    const Deadline deadline(clock, 5ms);
    const Clock::time_point before = clock.now();
    QVERIFY(!deadline.expired());
    clock.sleepFor(5ms);
    const Clock::time_point after = clock.now();
    QVERIFY(after - before >= 5ms);
    QVERIFY(deadline.expired());
    QCOMPARE(quorvane::posix::ceilToPollMs(deadline.remaining()), 0);
    clock.sleepFor(-1s); // a negative pause returns at once
    // Sleeping for the pause's magnitude would take at least 1 s and fail here.
    QVERIFY(clock.now() - after < 1s);
}

QTEST_APPLESS_MAIN(ClockTest)
#include "tst_clock.moc"
