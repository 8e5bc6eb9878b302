// An hour of polling: the voltage reading and the pin reading each every
// 100 ms, on the virtual clock, through the real window's tick handlers, with
// the emulated device's model answering and its probe and pins changing all
// the while. Every ten minutes of device time the window must show the latest
// values, the receive buffer must be empty, and neither the heap in use nor the
// window's objects may have grown since the first ten minutes.
//
// QUORVANE_LONG_RUN_MINUTES shortens the run (scripts/test-robustness.sh runs
// a short one under valgrind; the sanitize build runs the whole hour under
// LeakSanitizer).

#include "tests/robustness/window_driver.h"
#include "tests/support/form_rig.h"
#include "tests/support/window_texts.h"

#include <QCheckBox>
#include <QTest>
#include <malloc.h>

using namespace quorvane::testing;
using namespace quorvane::testing::window_texts;
using namespace std::chrono_literals;
using quorvane::Clock;

namespace {

constexpr auto Tick = 100ms;
constexpr int TicksPerCheck = 6000; // ten minutes
// Room for allocator noise; a leak of even 8 bytes a tick is 48 000 bytes a
// check, and one of a typical small allocation several times that.
constexpr long HeapSlackBytes = 256 * 1024;

int minutesToRun() {
    bool ok = false;
    const int minutes = qEnvironmentVariableIntValue("QUORVANE_LONG_RUN_MINUTES", &ok);
    return ok && minutes > 0 ? minutes : 60;
}

long heapInUse() {
    return static_cast<long>(mallinfo2().uordblks);
}

// The five pin boxes in bit order, as a byte.
int shownPins(const TForm1& form) {
    int levels = 0;
    const char* const boxes[] = {"Pin9", "Pin10", "Pin7", "Pin8", "Pin6"};
    for (int bit = 0; bit < 5; ++bit) {
        if (control<QCheckBox>(form, boxes[bit])->isChecked())
            levels |= 1 << bit;
    }
    return levels;
}

} // namespace

class TstLongRun : public QObject {
    Q_OBJECT

private slots:
    void anHourOfPolling();
};

void TstLongRun::anHourOfPolling() {
    FormRig<> rig;
    TForm1& form = *rig.form;
    form.show();
    ModelDevice device;
    device.latency = std::chrono::milliseconds{1}; // a turnaround on the wire
    device.attach(*rig.line);
    mouseClick(form, "ButtonConnect");
    QCOMPARE(messageText(form), InBinaryMode);

    const int ticks = minutesToRun() * 600;
    const Clock::time_point start = rig.clock.now();
    long heapBaseline = -1;
    qsizetype objectsBaseline = -1;
    int checks = 0;

    for (int tick = 1; tick <= ticks; ++tick) {
        // The outside world changes: a probe value and pin levels for this tick.
        const auto probe = static_cast<std::uint16_t>((tick * 7) % 1024);
        const auto pins = static_cast<std::uint8_t>(tick % 32);
        device.model.setProbeValue(probe);
        device.model.setInputLevels(pins);

        rig.clock.advanceTo(start + tick * Tick);
        emit timer2(form).timeout();
        emit timer1(form).timeout();

        if (tick % 100 == 0)
            rig.line->clearRecord(); // the test's own record of the wire, not the program's

        if (tick % TicksPerCheck != 0 && tick != ticks)
            continue;
        ++checks;
        QCOMPARE(readingBar(form).value(), std::min<int>(probe, 512));
        QCOMPARE(shownPins(form), int{pins});
        QCOMPARE(rig.link->bufferedCount(), std::size_t{0});
        QVERIFY(rig.connected());
        QCOMPARE(messageText(form), InBinaryMode);

        const long heap = heapInUse();
        const qsizetype objects = form.findChildren<QObject*>().size();
        if (heapBaseline < 0) {
            heapBaseline = heap;
            objectsBaseline = objects;
            continue;
        }
        QVERIFY2(heap <= heapBaseline + HeapSlackBytes,
                 qPrintable(QStringLiteral("heap in use grew from %1 to %2 bytes by tick %3")
                                .arg(heapBaseline)
                                .arg(heap)
                                .arg(tick)));
        QCOMPARE(objects, objectsBaseline);
    }
    QVERIFY(checks >= 1);
    QVERIFY(rig.clock.now() - start >= ticks * Tick);
}

QTEST_MAIN(TstLongRun)
#include "tst_long_run.moc"
