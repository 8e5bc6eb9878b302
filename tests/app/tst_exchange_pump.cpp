// The window's pump for long exchanges: when it looks at the line next. An
// exchange that awaits an answer of a known length (an SPI flash's commands)
// is looked at when the answer is due or as its bytes come, not a frame
// later; one that awaits nothing known (a count) is looked at once a frame
// and no more, so a silent count does not wake the window.

#include "app/exchange_pump.h"
#include "app/look_schedule.h"
#include "chips/spi_flash_job.h"
#include "device/frequency_count.h"
#include "device/spi_flash_exchange.h"
#include "serial/tblockserial.h"
#include "sim/pty_device.h"
#include "tests/support/device_rig.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using quorvane::Clock;
using quorvane::app::Look;
using quorvane::app::LookPlan;
using quorvane::app::LookSchedule;
using quorvane::device::LongExchange;

Q_DECLARE_METATYPE(std::vector<Look>)
Q_DECLARE_METATYPE(LookPlan)

namespace {

constexpr Clock::duration Frame = 16ms;
constexpr Clock::duration ByteTime = 100us; // a round figure near 115200's 86.8 us

Clock::time_point at(Clock::duration since) {
    return Clock::time_point{} + 1h + since;
}

LookPlan lookIn(Clock::duration wait, bool watch = true) {
    return {wait, watch};
}

constexpr LookPlan FramesPace{std::nullopt, true};

} // namespace

class ExchangePumpTest : public QObject {
    Q_OBJECT

private slots:
    // The plan after the last of the looks.
    void plansTheNextLook_data() {
        QTest::addColumn<std::vector<Look>>("looks");
        QTest::addColumn<LookPlan>("plan");
        // A 1-byte command answered in 2 bytes: due in 0.3 ms, sooner than the first retry.
        QTest::newRow("short answer: when it is due")
            << std::vector<Look>{{at(0ms), 1, false, 2}} << lookIn(300us);
        // A page program (260 bytes sent, 1 awaited): due in 26 ms, later than a frame;
        // a faster line may answer sooner, so the retries come first.
        QTest::newRow("long command: 1 ms, not a frame")
            << std::vector<Look>{{at(0ms), 260, false, 1}} << lookIn(1ms);
        QTest::newRow("long command, nothing yet: 1 ms again")
            << std::vector<Look>{{at(0ms), 260, false, 1}, {at(1ms), 0, false, 1}} << lookIn(1ms);
        QTest::newRow("retries double up to the due time")
            << std::vector<Look>{{at(0ms), 260, false, 1}, {at(1ms), 0, false, 1},
                                 {at(2ms), 0, false, 1},   {at(4ms), 0, false, 1},
                                 {at(8ms), 0, false, 1},   {at(16ms), 0, false, 1}}
            << lookIn(10100us);
        QTest::newRow("retries reach the frame's pace")
            << std::vector<Look>{{at(0ms), 1, false, 1}, {at(1ms), 0, false, 1},
                                 {at(2ms), 0, false, 1}, {at(4ms), 0, false, 1},
                                 {at(8ms), 0, false, 1}, {at(16ms), 0, false, 1}}
            << FramesPace;
        QTest::newRow("a late answer: 1 ms after the command that follows")
            << std::vector<Look>{{at(0ms), 1, false, 1},
                                 {at(1ms), 0, false, 1},
                                 {at(3ms), 0, false, 1},
                                 {at(7ms), 5, true, 2}}
            << lookIn(700us);
        // A 4 KiB read's answer at the line's pace: 400 ms, taken in a frame's pieces.
        QTest::newRow("flowing answer: the frame's pace, unwatched")
            << std::vector<Look>{{at(0ms), 9, false, 4097}, {at(12ms), 0, true, 4000}}
            << LookPlan{std::nullopt, false};
        QTest::newRow("flowing answer, its end due within a frame: watched, looked for then")
            << std::vector<Look>{{at(0ms), 9, false, 4097}, {at(400ms), 0, true, 50}}
            << lookIn(5ms);
        QTest::newRow("flowing answer past its due time: 1 ms")
            << std::vector<Look>{{at(0ms), 9, false, 4097}, {at(400ms), 0, true, 5}} << lookIn(1ms);
        QTest::newRow("nothing awaited: the frame's pace, unwatched")
            << std::vector<Look>{{at(0ms), 1, false, 0}} << LookPlan{};
        QTest::newRow("the answer whole, nothing sent: the frame's pace")
            << std::vector<Look>{{at(0ms), 1, false, 2}, {at(1ms), 0, true, 0}} << LookPlan{};
    }
    void plansTheNextLook() {
        QFETCH(std::vector<Look>, looks);
        QFETCH(LookPlan, plan);
        LookSchedule schedule(Frame, ByteTime);
        LookPlan last;
        for (const Look& look : looks)
            last = schedule.after(look);
        QCOMPARE(last.watchLine, plan.watchLine);
        QCOMPARE(last.lookIn.has_value(), plan.lookIn.has_value());
        if (plan.lookIn)
            QCOMPARE(last.lookIn->count(), plan.lookIn->count());
    }

    // Over a real pseudo-terminal: the flash job's answers are watched for, or
    // looked for when due on a line without a descriptor, and the job ends
    // Done; a count, awaiting nothing known, is neither.
    void watchesTheLineOnlyForAnAwaitedAnswer() {
        quorvane::sim::PtyDevice::Options options;
        options.start = quorvane::sim::StartState::Bitbang;
        options.keepByteLog = false;
        quorvane::sim::SpiFlashOptions chip;
        chip.model = "GD25Q80";
        options.spiFlash = chip;
        quorvane::sim::PtyDevice device(options);
        quorvane::serial::TBlockSerial line;
        quorvane::testing::RecordingView view;
        quorvane::device::BusPirate pirate(line, quorvane::SteadyClock::instance(), view);
        QCOMPARE(pirate.openLink(device.portPath()), 0);
        quorvane::app::ExchangePump pump;
        QSignalSpy finished(&pump, &quorvane::app::ExchangePump::finished);

        quorvane::chips::SpiFlashJob job(quorvane::chips::SpiFlashJob::Options{});
        quorvane::device::SpiFlashExchange flash(job, {});
        QVERIFY(pirate.begin(flash).answered());
        pump.start(pirate, line.readinessDescriptor());
        QVERIFY(line.readinessDescriptor() >= 0);
        QVERIFY(pump.watchingLine()); // "SPI1" awaited
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().value<LongExchange::Progress>(),
                 LongExchange::Progress::Done);
        QVERIFY(job.chip().has_value());
        QVERIFY(!pump.watchingLine());

        // A line without a descriptor (Win32's): the look when the answer is due.
        quorvane::chips::SpiFlashJob again(quorvane::chips::SpiFlashJob::Options{});
        quorvane::device::SpiFlashExchange unwatched(again, {});
        QVERIFY(pirate.begin(unwatched).answered());
        pump.start(pirate, -1);
        QVERIFY(!pump.watchingLine());
        QVERIFY(pump.plan().lookIn.has_value());
        QVERIFY(*pump.plan().lookIn <= 1ms);
        QTRY_COMPARE(finished.count(), 2);
        QCOMPARE(finished.last().first().value<LongExchange::Progress>(),
                 LongExchange::Progress::Done);
        QVERIFY(again.chip().has_value());

        quorvane::device::FrequencyCount count;
        QVERIFY(pirate.begin(count).answered());
        pump.start(pirate, line.readinessDescriptor());
        QVERIFY(!pump.watchingLine());
        QVERIFY(!pump.plan().lookIn.has_value());
        QTRY_COMPARE(finished.count(), 3); // firmware 5.10 has no counter: over at once
    }
};

QTEST_MAIN(ExchangePumpTest)
#include "tst_exchange_pump.moc"
